// The animation state: two angles stepped once per presented frame.
#include "tumble.h"

int rtri = 0;
int rquad = 0;

void rotazione()
{
    rtri += 5;
    rquad += 5;
    // Wrap to 0, never to angle - 360: the cycle is 0, 5, ..., 355, 0.
    if (rtri > 359)
        rtri = 0;
    if (rquad > 359)
        rquad = 0;
}
