// What tumble shows that its tests and benchmarks need to know as well: the
// display's size and the background colour each frame is cleared to.  They
// are written here only, so that a change is one edit; the end-to-end
// tests find tumble's window by this background and this size.
#pragma once

// The display: 640x480, full-screen or a window.
constexpr int display_width = 640, display_height = 480;

// The background: mid-green, with alpha 0.5 (the window's alpha is kept
// opaque apart from it, see opaque_alpha.h).
constexpr float background_red = 0.0f, background_green = 0.5f, background_blue = 0.0f,
                background_alpha = 0.5f;
