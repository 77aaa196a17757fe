// What a key typed by the keyboard map as it stood when the X server handled the key. A program
// that types a character the keyboard lacks (xdotool, an on-screen keyboard) maps a spare key to
// the character, sends the key through XTEST and maps the key back, all within a few
// milliseconds; Xlib looks a key up when the window reads its event, by which time the map may
// say nothing for the key, or already the next character. The server's RECORD extension reports
// each keyboard-map change and each XTEST key with its data, in the order the server made them,
// on a connection of its own; the history reads it when the window asks, on the window's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quarn::platform {

// A key press as the window system reported it.
struct RawKeyPress {
    uint8_t keycode = 0;
    uint32_t state = 0;  // modifiers and keyboard group
    uint32_t time = 0;   // the server's, in milliseconds
};

class KeymapHistory {
public:
    // Null without an X display, or when the server has no RECORD or XTEST extension (then
    // nothing can send a key from a changed map either).
    static std::unique_ptr<KeymapHistory> start();
    ~KeymapHistory();
    KeymapHistory(const KeymapHistory&) = delete;
    KeymapHistory& operator=(const KeymapHistory&) = delete;

    // Reads one of SDL's window-system messages (an SDL_SYSWMEVENT's `msg`, which SDL keeps only
    // until its next poll). Notes the keys a keyboard-map change names; true for a press of a key
    // whose map changed within the last second, put in `press`. Other presses are left to the
    // window system's own lookup, which is right for them.
    bool remapped_press(const void* sdl_syswm_msg, RawKeyPress& press);
    // Takes in what the recording brought so far, without waiting: called each frame, so that the
    // server holds little for it while other windows get the keys.
    void keep_up();
    // Waits until everything the server did before this call has been read, at most
    // `timeout_ms`; false when it was not.
    bool catch_up(int timeout_ms);
    // For a press read by `remapped_press` (in the order they came), after `catch_up`: what it
    // typed by the map in force when a program sent it through XTEST, "" when that map gave no
    // character; nullopt when no program sent it so (a key of the keyboard itself).
    std::optional<std::string> text_at_press(const RawKeyPress& press);

    struct Recorder;

private:
    KeymapHistory() = default;
    std::unique_ptr<Recorder> r_;
};

}  // namespace quarn::platform
