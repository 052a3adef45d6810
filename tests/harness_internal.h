// What the harness's own files share and the tests need not see.
#pragma once

#include "harness.h"

#include <chrono>
#include <string>

namespace harness::internal {

using Clock = std::chrono::steady_clock;

// A new private directory under $TMPDIR (else /tmp).
std::string make_temp_dir();
// The whole of a file, or "" when it cannot be read.
std::string slurp(const std::string &path);
// Whether the program at path is built for a machine other than this one.
bool built_for_another_machine(const std::string &path);
// The emulator TUMBLE_EMULATOR names ("" for none).
std::string emulator();

}  // namespace harness::internal
