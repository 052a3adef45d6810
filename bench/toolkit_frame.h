// What the toolkit programs of the start-up benchmark share: tumble's GL
// state and frame, drawn by tumble's own camera(), oggetto() and
// rotazione(), so that each toolkit draws exactly what tumble draws.
#pragma once

// The GL state tumble sets once, before its first frame: the window's
// alpha kept opaque, then main's own.
void set_tumble_gl_state();

// One frame, as tumble's loop draws it: clear, draw, present, step.
void draw_tumble_frame();
