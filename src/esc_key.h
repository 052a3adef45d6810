// Esc as the frame loop reads it, beside Allegro's key[] (esc_key.cpp).
// key[KEY_ESC] is set only while Esc is down and only once the keyboard is
// installed: a press and its release that reach the library together (a
// tap from a remote desktop, an on-screen keyboard or a test tool), or a
// press made while the display was still opening, never show in it.
#pragma once

// Before the display is opened, and before key events are held
// (DisplayLockHeld): from now on every Esc press is kept, however short,
// also one made while the display opens.
void catch_esc_presses();

// Right after install_keyboard(), while key events are still held: an Esc
// that is already down counts as pressed.
void keyboard_installed();

// True once Esc has been pressed.
bool esc_pressed();
