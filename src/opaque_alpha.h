// The window's alpha, which a compositor blends the window with: the
// frames clear the background with an alpha of 0.5 (opaque_alpha.cpp).
#pragma once

// Once, right after the display opens and before the frames' own GL state
// is set: both buffers get an alpha of 1, and alpha is kept from every
// later write, so that a compositor shows the window opaque whatever
// alpha the frames clear it with.  The frames' own GL calls stay as they
// are.
void keep_alpha_opaque();

// When the window's size has changed, after the frame that saw it: the
// buffers the GL driver has made for the new size get an alpha of 1, which
// the frames then keep.  Only alpha is written: the picture stays, and
// every GL state the frames rely on is as it was.
void keep_alpha_opaque_after_resize();
