// The window's alpha, which a compositor blends the window with: the
// frames clear the background with an alpha of 0.5 (opaque_alpha.cpp).
#pragma once

// Right after the display opens, and again whenever the window's size has
// changed (the GL driver's new buffers): both buffers get an alpha of 1,
// and alpha is kept from every later write, so that a compositor shows the
// window opaque whatever alpha the frames clear it with.  Only alpha is
// written, so the picture stays; every other GL state (the clear colour,
// the draw buffer) is left as it was found.
void keep_alpha_opaque();
