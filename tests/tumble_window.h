// The GoogleTest side of waiting for tumble's window: one helper, one set
// of failure messages, for every test that runs the program.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

namespace harness {

// tumble's window once it shows its first frame, or 0 after recording a
// test failure that says what did not happen.
inline Window tumble_window(Display *dpy, const Process &demo, Seconds timeout)
{
    std::string why;
    std::optional<Window> w = wait_for_tumble(dpy, demo, timeout, &why);
    if (!w)
        ADD_FAILURE() << why;
    return w.value_or(0);
}

}  // namespace harness
