// The pieces of tumble that main's frame loop calls, kept apart from main
// so that tests and the benchmark's floor program can link them on their own.
#pragma once

// Whole degrees; always equal, always a multiple of 5 from 0 to 355.
extern int rtri;   // turns the pyramid about x
extern int rquad;  // turns the cube about y

void camera();     // load the projection, select the model-view, clear
void oggetto();    // draw the pyramid and the cube, then present the frame
void rotazione();  // advance both angles by one 5-degree step
