// Esc, read so that no press is lost: Allegro calls the keyboard's low-level
// callback for every key event it handles, on its input thread, so a press
// is seen there even when its release follows in the same batch of events.
#include "esc_key.h"
#include "platform.h"

#include <allegro.h>

#include <atomic>

namespace {

std::atomic<bool> esc_was_pressed{false};

// Allegro's input thread; a release comes with the top bit set.
void on_key_event(int scancode)
{
    if (scancode == KEY_ESC) {
        esc_was_pressed = true;
        wake_frame_loop();
    }
}

}  // namespace

void catch_esc_presses()
{
    remember_keyboard_focus();
    keyboard_lowlevel_callback = on_key_event;
}

void keyboard_installed()
{
    if (esc_held_down())
        esc_was_pressed = true;
}

bool esc_pressed() { return esc_was_pressed; }
