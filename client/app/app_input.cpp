#include <SDL.h>
#include <backends/imgui_impl_sdl2.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "client/app/app.h"
#include "client/app/connection_info.h"
#include "client/media/upload.h"
#include "client/state/connection_codes.h"
#include "client/state/interface_codes.h"
#include "client/state/voice_codes.h"
#include "client/ui/ui_manager.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/records_voice.h"
#include "platform/global_input.h"
#include "platform/keymap_history.h"

namespace quarn::client {

namespace {

constexpr SDL_Scancode kKonami[10] = {SDL_SCANCODE_UP,   SDL_SCANCODE_UP,    SDL_SCANCODE_DOWN, SDL_SCANCODE_DOWN,
                                      SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
                                      SDL_SCANCODE_B,    SDL_SCANCODE_A};

constexpr uint32_t kConfetti[8] = {
    0xFF503CFF, 0xFFFFC83C, 0xFF28DCFF, 0xFF78FF50, 0xFFFF50DC, 0xFF288CFF, 0xFFDCDC28, 0xFFC864FF,
};

const char* kNoWhisperTargets = "No whisper targets \u2014 right-click a user in voice to set one";

bool is_text_editing_key(SDL_Scancode sc) {
    switch (sc) {
        case SDL_SCANCODE_A: case SDL_SCANCODE_B: case SDL_SCANCODE_C: case SDL_SCANCODE_I: case SDL_SCANCODE_U:
        case SDL_SCANCODE_V: case SDL_SCANCODE_X: case SDL_SCANCODE_Y: case SDL_SCANCODE_Z: case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_BACKSPACE: case SDL_SCANCODE_HOME: case SDL_SCANCODE_DELETE: case SDL_SCANCODE_END:
        case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_LEFT: case SDL_SCANCODE_KP_ENTER:
            return true;
        default:
            return false;
    }
}

uint16_t modifier_of(SDL_Scancode sc) {
    switch (sc) {
        case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return KMOD_CTRL;
        case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return KMOD_SHIFT;
        case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return KMOD_ALT;
        case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI: return KMOD_GUI;
        default: return 0;
    }
}

// The modifiers as the keyboard holds them; the backend takes them from key events only, so a
// chord whose modifiers' own releases were never seen (an event put in by another program, a
// release while the window had no focus) would leave them held.
void sync_modifiers(uint16_t mod) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, mod & KMOD_CTRL);
    io.AddKeyEvent(ImGuiMod_Shift, mod & KMOD_SHIFT);
    io.AddKeyEvent(ImGuiMod_Alt, mod & KMOD_ALT);
    io.AddKeyEvent(ImGuiMod_Super, mod & KMOD_GUI);
}

// SDL gives a key's press and then the text it typed. Dear ImGui, to keep the two in order, takes
// text that follows a key change in the same frame only in the next frame, so every typed
// character would reach the field a frame late. The text goes first instead: the field has the
// character this frame, and the press (and the modifiers held for it) come a frame after it, which
// nothing that types needs sooner.
void text_before_its_key(std::vector<SDL_Event>& batch) {
    for (size_t i = 1; i < batch.size(); ++i) {
        if (batch[i].type != SDL_TEXTINPUT) continue;
        size_t j = i;
        const auto key_down = [&](size_t k) { return batch[k].type == SDL_KEYDOWN; };
        if (!key_down(j - 1) || modifier_of(batch[j - 1].key.keysym.scancode) ||
            batch[j - 1].key.keysym.scancode == SDL_SCANCODE_TAB)
            continue;
        std::swap(batch[j - 1], batch[j]);
        --j;
        while (j > 0 && key_down(j - 1) && modifier_of(batch[j - 1].key.keysym.scancode)) {
            std::swap(batch[j - 1], batch[j]);
            --j;
        }
    }
}

// A press of a key whose map a typing program had changed around it, and where SDL's events of
// it start and end in the batch.
struct RemappedPress {
    platform::RawKeyPress key;
    size_t begin = 0, end = 0;
};
// The end of a press whose SDL events are still being taken.
constexpr size_t kOpenEnd = SIZE_MAX;

// Everything before the history's mark has been read within this, or the press keeps SDL's text.
constexpr int kCatchUpMs = 2000;

// SDL looked each such press up in the keyboard map as it stood when SDL read the event, and the
// program that typed it may have changed the map again by then: a press takes the text of the
// map the server had when it handled the key instead, or none when that map had none.
void retype_remapped_presses(platform::KeymapHistory& history, std::vector<SDL_Event>& batch,
                             const std::vector<RemappedPress>& presses, Uint32 window_id) {
    if (presses.empty()) return;
    if (!history.catch_up(kCatchUpMs)) {
        static bool said = false;
        if (!said) log::write(log::Level::Warn, "Input", "The keyboard map's history lags; typed keys keep their own lookup");
        said = true;
        return;
    }
    struct Retyped {
        size_t at;
        bool sdl_typed;
        std::string text;
    };
    std::vector<Retyped> retyped;
    for (const RemappedPress& p : presses) {
        const std::optional<std::string> text = history.text_at_press(p.key);
        if (!text) continue;
        size_t at = p.begin;
        while (at < p.end && batch[at].type != SDL_TEXTINPUT) ++at;
        retyped.push_back({at, at < p.end, *text});
    }
    for (auto r = retyped.rbegin(); r != retyped.rend(); ++r) {
        if (r->text.empty()) {
            if (r->sdl_typed) batch.erase(batch.begin() + static_cast<ptrdiff_t>(r->at));
            continue;
        }
        SDL_Event t{};
        t.type = SDL_TEXTINPUT;
        t.text.timestamp = SDL_GetTicks();
        t.text.windowID = window_id;
        std::snprintf(t.text.text, sizeof t.text.text, "%s", r->text.c_str());
        if (r->sdl_typed) batch[r->at] = t;
        else batch.insert(batch.begin() + static_cast<ptrdiff_t>(r->at), t);
    }
}

bool ends_with_jev(const std::string& path) {
    if (path.size() <= 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".jev";
}

}  // namespace

bool matches_keybind(const SDL_KeyboardEvent& event, int keybind) {
    if (keybind == 0) return false;
    if (static_cast<int>(event.keysym.scancode) != (keybind & 0xFFFF)) return false;
    const uint16_t mod = event.keysym.mod;
    const bool ctrl = mod & KMOD_CTRL, shift = mod & KMOD_SHIFT, alt = mod & KMOD_ALT;
    return ((keybind >> 16) & 1) == ctrl && ((keybind >> 17) & 1) == shift && ((keybind >> 18) & 1) == alt;
}

bool global_key_down(int scancode) { return platform::global_key_down(scancode); }

// SDL has pointer events that have not been delivered yet.
static bool pointer_queued() {
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEWHEEL) > 0;
}

void App::process_events() {
    SDL_Event e;
    // A press and its release in the same batch would be one frame's tap at best, and a view that
    // reads the key as held (a chord, a drag) would miss it: such a release waits for the next frame. And a key that
    // moves the focus (Tab) reaches the next field only a frame later, so the input that follows
    // it in the same batch waits two frames, in order, or it would land in the field being left.
    // The Tab's own release waits one frame only: Dear ImGui repeats a key held longer than its
    // repeat delay (275 ms), which one frame of a loaded machine can take, and a Tab held through
    // two frames would move the focus again, past the field that input is for.
    // A quick chord (Ctrl down, A down, Ctrl up, A up) in one batch: the modifier let go in the
    // batch that used it waits for the next frame with all that follows it, so that the frame sees
    // the chord whole.
    // Dear ImGui takes a press on an item that lets others overlap it (a tab) only when the
    // pointer was over it the frame before, so a move and a click in one batch would lose the
    // click: a button event away from where the last frame had the pointer waits for the next
    // frame, which then has the pointer there. A release after a press in the same batch waits
    // too, so that one frame has the button down; the pointer events after either wait with it.
    std::vector<SDL_Event> batch;
    // With nothing held back, the keyboard as it stands is where this frame's events start from.
    if (held_input_.empty()) sync_modifiers(static_cast<uint16_t>(SDL_GetModState()));
    const bool replay = input_hold_frames_ == 0;
    if (replay) batch = std::move(held_input_), held_input_.clear();
    else --input_hold_frames_;
    // The window system's own events come only for the keyboard map's history. SDL keeps one
    // only until its next poll, and what SDL made of it follows it up to the next.
    std::vector<RemappedPress> remapped;
    if (keymap_history_) keymap_history_->keep_up();
    const auto end_remapped = [&] {
        if (!remapped.empty() && remapped.back().end == kOpenEnd) remapped.back().end = batch.size();
    };
    const auto take = [&](const SDL_Event& ev) {
        if (ev.type != SDL_SYSWMEVENT) return batch.push_back(ev);
        end_remapped();
        platform::RawKeyPress key;
        if (keymap_history_ && keymap_history_->remapped_press(ev.syswm.msg, key))
            remapped.push_back({key, batch.size(), kOpenEnd});
    };
    while (SDL_PollEvent(&e)) take(e);
    // A wait that ends on an event leaves it behind the mark where SDL's polling round ends, so the
    // first poll after the wait returns nothing while SDL's own mouse and keyboard state already
    // have the event: the frame would see a press without its event (and lose the click). The
    // events behind the mark are taken now too.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) take(e);
    end_remapped();
    if (keymap_history_) retype_remapped_presses(*keymap_history_, batch, remapped, window ? SDL_GetWindowID(window) : 0);
    text_before_its_key(batch);
    pointer_pressed_now_ = 0;
    const auto deliver = [this](SDL_Event& ev) {
        ImGui_ImplSDL2_ProcessEvent(&ev);
        if (ev.type == SDL_MOUSEMOTION) pointer_x_ = ev.motion.x, pointer_y_ = ev.motion.y;
        if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP) {
            pointer_x_ = ev.button.x, pointer_y_ = ev.button.y;
            const uint32_t bit = SDL_BUTTON(ev.button.button);
            if (ev.type == SDL_MOUSEBUTTONDOWN) pointer_buttons_ |= bit, pointer_pressed_now_ |= bit;
            else pointer_buttons_ &= ~bit;
        }
        handle_input_activity(ev);
        if (ev.type == SDL_QUIT) running = false;
        else if (ev.type == SDL_WINDOWEVENT) handle_window_event(ev);
        handle_voice_hotkeys(ev);
        handle_shortcut_keys(ev);
        handle_drop_event(ev);
    };
    if (!replay) {
        // The frame after a Tab: its release, if it is the next Tab event, comes now.
        const auto is_tab = [](const SDL_Event& ev) {
            return (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) && ev.key.keysym.scancode == SDL_SCANCODE_TAB;
        };
        for (std::vector<SDL_Event>* queue : {&held_input_, &batch}) {
            const auto tab = std::find_if(queue->begin(), queue->end(), is_tab);
            if (tab == queue->end()) continue;
            if (tab->type == SDL_KEYUP) {
                e = *tab;
                queue->erase(tab);
                deliver(e);
            }
            break;
        }
    }
    std::vector<SDL_Event> later;
    std::vector<SDL_Scancode> pressed, released_later;
    bool focus_moved = !replay, pointer_waits = false;
    uint16_t chord_mods = 0;
    for (SDL_Event& ev : batch) {
        e = ev;
        const bool button = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
        if (pointer_waits && (button || e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEWHEEL)) {
            later.push_back(e);
            continue;
        }
        if (button && !focus_moved &&
            ((e.button.x != frame_pointer_x_ || e.button.y != frame_pointer_y_) ||
             (e.type == SDL_MOUSEBUTTONUP && (pointer_pressed_now_ & SDL_BUTTON(e.button.button))))) {
            // This frame has the pointer where the button event happened, so the event comes
            // next time, drawn or not.
            pointer_x_ = frame_pointer_x_ = e.button.x, pointer_y_ = frame_pointer_y_ = e.button.y;
            focus_moved = pointer_waits = true;
            later.push_back(e);
            continue;
        }
        const bool input = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT ||
                           e.type == SDL_TEXTEDITING || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
        if (focus_moved && input) {
            later.push_back(e);
            continue;
        }
        if (e.type == SDL_KEYUP && (modifier_of(e.key.keysym.scancode) & chord_mods)) {
            focus_moved = true;
            later.push_back(e);
            continue;
        }
        // The same key pressed again while its first release waits (Enter twice, a letter typed
        // twice): the frame would see one press, so this press and all after it wait for that release.
        if (e.type == SDL_KEYDOWN &&
            std::find(released_later.begin(), released_later.end(), e.key.keysym.scancode) != released_later.end()) {
            focus_moved = true;
            later.push_back(e);
            continue;
        }
        if (e.type == SDL_KEYDOWN) {
            pressed.push_back(e.key.keysym.scancode);
            if (!modifier_of(e.key.keysym.scancode)) chord_mods |= e.key.keysym.mod;
        }
        if (e.type == SDL_KEYUP && std::find(pressed.begin(), pressed.end(), e.key.keysym.scancode) != pressed.end()) {
            released_later.push_back(e.key.keysym.scancode);
            later.push_back(e);
            continue;
        }
        if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_TAB) {
            focus_moved = true;
            input_hold_frames_ = 1;
        }
        deliver(e);
    }
    if (replay) held_input_ = std::move(later);
    else held_input_.insert(held_input_.end(), later.begin(), later.end());
    pointer_held_ = false;
    for (const SDL_Event& ev : held_input_)
        pointer_held_ = pointer_held_ || ev.type == SDL_MOUSEMOTION || ev.type == SDL_MOUSEBUTTONDOWN ||
                        ev.type == SDL_MOUSEBUTTONUP || ev.type == SDL_MOUSEWHEEL;
    // With nothing of the pointer held or queued, SDL's state is where the delivered events left it.
    if (!pointer_held_ && !pointer_queued()) pointer_buttons_ = SDL_GetMouseState(&pointer_x_, &pointer_y_);
    if (!held_input_.empty()) request_frame();
    process_tray();
    poll_global_voice_keys();
}

// Called after the backend's new frame: while pointer events wait, the frame has the pointer
// where the delivered ones put it (a press delivered now counts as down for this frame).
void App::apply_held_pointer() {
    ImGuiIO& io = ImGui::GetIO();
    // SDL takes in events of its own accord too, and its state then runs ahead of what this frame
    // delivered until they are polled.
    // Queued after the backend's, which reads SDL's state as it is now.
    if (pointer_held_ || pointer_queued()) {
        io.AddMousePosEvent(static_cast<float>(pointer_x_), static_cast<float>(pointer_y_));
        const uint32_t down = pointer_buttons_ | pointer_pressed_now_;
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, down & SDL_BUTTON(SDL_BUTTON_LEFT));
        io.AddMouseButtonEvent(ImGuiMouseButton_Right, down & SDL_BUTTON(SDL_BUTTON_RIGHT));
        io.AddMouseButtonEvent(ImGuiMouseButton_Middle, down & SDL_BUTTON(SDL_BUTTON_MIDDLE));
    }
    frame_pointer_x_ = pointer_x_;
    frame_pointer_y_ = pointer_y_;
}

// A dialog's window takes the focus, and an unfocused window draws nothing, so its view could not
// take the choice: the dialog is moved on here. Windows hands the focus back to the window below
// a closed dialog; with no window manager nobody would, so the window takes it back itself.
void App::update_file_dialogs() {
    std::vector<std::string> failures;
    const bool closed = FileDialogTask::poll_all(failures);
    for (const std::string& f : failures) {
        log::write(log::Level::Warn, "Dialog", "%s", f.c_str());
        state.toast_error(f);
    }
    if (!closed || !window) return;
    if (!hidden_in_tray) {
        SDL_RaiseWindow(window);
        SDL_SetWindowInputFocus(window);
    }
    ++dialog_focus_returns;
    request_frame();
}

void App::handle_input_activity(const SDL_Event& e) {
    if (e.type != SDL_KEYDOWN && e.type != SDL_MOUSEMOTION && e.type != SDL_MOUSEBUTTONDOWN && e.type != SDL_MOUSEWHEEL)
        return;
    last_input_ms = now();
    if (screensaver_active) {
        screensaver_active = false;
        logo_pos[0] = static_cast<float>(50 + std::rand() % 400);
        logo_pos[1] = static_cast<float>(50 + std::rand() % 300);
    }
    if (e.type == SDL_MOUSEBUTTONDOWN && state.dvd_effect_started_at > 0) state.dvd_effect_started_at = 0;
}

void App::handle_window_event(const SDL_Event& e) {
    const bool ours = window && e.window.windowID == SDL_GetWindowID(window);
    switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            if (ours) running = false;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            window_focused = false;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            window_focused = true;
            stop_flash_taskbar();
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            expose_pending_ = true;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            if (ours && config.minimize_to_tray && tray.initialised) {
                SDL_HideWindow(window);
                hidden_in_tray = true;
            }
            break;
        default:
            break;
    }
}

void App::handle_voice_hotkeys(const SDL_Event& e) {
    const int ptt = config.ptt_key, whisper = config.whisper_key;
    if (e.type == SDL_KEYDOWN) {
        if (e.key.repeat || !voice.running) return;
        const int sc = e.key.keysym.scancode;
        if (config.voice_mode == talk::kPushToTalk && ptt != 0 && ptt == sc) {
            voice.talk_key_up = false;
            ptt_held = true;
        }
        if (whisper != 0 && whisper == sc && !whisper_held && config.voice_mode == talk::kPushToTalk) {
            if (!state.whisper_targets.empty()) {
                whisper_held = true;
                voice.talk_key_up = false;
                send_whisper_targets(false);
            } else {
                state.toasts.push_back({kNoWhisperTargets, now_ms(), {1.0f, 0.8f, 0.3f}});
            }
        }
        if (!ImGui::GetIO().WantCaptureKeyboard) {
            if (config.mute_toggle_key != 0 && config.mute_toggle_key == sc) {
                // A Direct call keeps its own mute, which its bar shows.
                if (state.direct_call_state == direct_call::kInCall) {
                    state.direct_call_toggle_mute = true;
                } else {
                    voice.set_muted(!voice.muted.load());
                    send_voice_state();
                }
            }
            if (config.deafen_toggle_key != 0 && config.deafen_toggle_key == sc) {
                voice.set_deafened(!voice.deafened.load());
                send_voice_state();
            }
        }
    } else if (e.type == SDL_KEYUP) {
        const int sc = e.key.keysym.scancode;
        if (ptt_held && ptt != 0 && ptt == sc) {
            voice.talk_key_up = true;
            ptt_held = false;
        }
        if (whisper_held && whisper != 0 && whisper == sc) {
            whisper_held = false;
            if (!ptt_held) voice.talk_key_up = true;
            send_whisper_targets(true);
        }
    } else if (e.type == SDL_MOUSEBUTTONDOWN) {
        if (voice.running && config.voice_mode == talk::kPushToTalk && ptt >= 1001 && ptt <= 1005 && e.button.button == ptt - 1000) {
            voice.talk_key_up = false;
            ptt_held = true;
        }
    } else if (e.type == SDL_MOUSEBUTTONUP) {
        if (ptt_held && ptt >= 1001 && ptt <= 1005 && e.button.button == ptt - 1000) {
            voice.talk_key_up = true;
            ptt_held = false;
        }
    }
}

void App::send_whisper_targets(bool clear) {
    VoiceWhisperSet rec;
    if (!clear)
        for (uint32_t id : state.whisper_targets) rec.targets.push_back(id);
    BinaryWriter w;
    serialize(w, rec);
    net->send(MessageType::VoiceWhisperSet, w);
}

void App::poll_global_voice_keys() {
    if (!voice.running) {
        whisper_held = false;
        whisper_warned = false;
        return;
    }
    const int ptt = config.ptt_key, whisper = config.whisper_key;
    if (config.voice_mode == talk::kPushToTalk && ptt != 0) {
        bool down;
        if (ptt >= 1001 && ptt <= 1005) down = platform::global_mouse_buttons() & (1u << (ptt - 1001));
        else down = global_key_down(ptt);
        if (down && !ptt_held) {
            voice.talk_key_up = false;
            ptt_held = true;
        } else if (!down && ptt_held) {
            voice.talk_key_up = true;
            ptt_held = false;
        }
    }
    if (whisper != 0 && !(whisper >= 1001 && whisper <= 1005)) {
        const bool down = global_key_down(whisper);
        if (config.voice_mode != talk::kPushToTalk || !down) {
            if (whisper_held) {
                whisper_held = false;
                if (!ptt_held) voice.talk_key_up = true;
                send_whisper_targets(true);
            }
            whisper_warned = false;
        } else if (!whisper_held && !whisper_warned) {
            if (!state.whisper_targets.empty()) {
                whisper_held = true;
                voice.talk_key_up = false;
                send_whisper_targets(false);
            } else {
                state.toasts.push_back({kNoWhisperTargets, now_ms(), {1.0f, 0.8f, 0.3f}});
                whisper_warned = true;
            }
        }
    }
}

void App::handle_shortcut_keys(const SDL_Event& e) {
    if (e.type != SDL_KEYDOWN) return;
    const SDL_Scancode sc = e.key.keysym.scancode;
    const uint16_t mod = e.key.keysym.mod;
    bool try_shortcuts = !e.key.repeat;
    // F1 types nothing, and the channel view keeps the caret in its composer, so F1 is the help
    // key in a text field too; only a dialog other than the help itself holds it back.
    const bool free_f1 = sc == SDL_SCANCODE_F1 && (ImGui::GetTopMostPopupModal() == nullptr || state.shortcuts_window_open);
    if (try_shortcuts && ImGui::GetIO().WantCaptureKeyboard)
        try_shortcuts = ((mod & (KMOD_CTRL | KMOD_ALT)) && !is_text_editing_key(sc)) || free_f1;
    if (try_shortcuts) {
        const SDL_KeyboardEvent& k = e.key;
        if (matches_keybind(k, config.key_quick_switcher)) state.quick_switcher_open = true;
        else if (matches_keybind(k, config.key_prev_channel)) ui->switch_prev_channel(state, *net, config);
        else if (matches_keybind(k, config.key_next_channel)) ui->switch_next_channel(state, *net, config);
        else if (matches_keybind(k, config.key_prev_unread)) ui->jump_to_prev_unread(state, *net, config);
        else if (matches_keybind(k, config.key_next_unread)) ui->jump_to_next_unread(state, *net, config);
        else if (matches_keybind(k, config.key_settings)) ui->settings_open = true;
        else if (matches_keybind(k, config.key_search)) {
            state.right_panel_tab = right_tab::kSearch;
            state.right_panel_tab_requested = true;
        } else if (matches_keybind(k, config.key_toggle_sidebar)) config.show_sidebar = !config.show_sidebar;
        else if (matches_keybind(k, config.key_toggle_userlist)) ui->toggle_right_pane(config);
        else if (matches_keybind(k, config.key_fullscreen)) {
            const uint32_t flags = SDL_GetWindowFlags(window);
            SDL_SetWindowFullscreen(window, (flags & SDL_WINDOW_FULLSCREEN) ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else if (sc == SDL_SCANCODE_F1 || (sc == SDL_SCANCODE_SLASH && (mod & KMOD_CTRL)))
            state.shortcuts_window_open = !state.shortcuts_window_open;
        handle_konami_key(sc);
    }
    if (sc == SDL_SCANCODE_ESCAPE && state.quick_switcher_open) state.quick_switcher_open = false;
}

void App::handle_konami_key(SDL_Scancode sc) {
    if (sc == kKonami[konami_index]) {
        if (++konami_index < 10) return;
        konami_index = 0;
        const int vw = static_cast<int>(ImGui::GetMainViewport()->Size.x);
        const int w = vw > 0 ? vw : 1;
        const int64_t now = now_ms();
        for (int i = 0; i < 200; ++i) {
            AppState::EffectParticle p;
            p.x = static_cast<float>(std::rand() % w);
            p.y = static_cast<float>(-20 - std::rand() % 200);
            p.vx = static_cast<float>(std::rand() % 200 - 100);
            p.vy = static_cast<float>(std::rand() % 200 + 100);
            p.angle = static_cast<float>(std::rand() % 360) * 3.14159f / 180.0f;
            p.spin = static_cast<float>(std::rand() % 600 - 300) * 0.01f;
            p.width = static_cast<float>(std::rand() % 6 + 4);
            p.height = static_cast<float>(std::rand() % 10 + 6);
            p.color = kConfetti[std::rand() % 8];
            p.spawned_at = now;
            state.effect_particles.push_back(p);
        }
        state.toasts.push_back({"You found the secret!", now, {1.0f, 0.85f, 0.4f}});
        return;
    }
    konami_index = sc == SDL_SCANCODE_UP ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Dropped files

void App::handle_drop_event(const SDL_Event& e) {
    if (e.type == SDL_DROPBEGIN) {
        log::write(log::Level::Info, "DnD", "SDL_DROPBEGIN received");
        drag_active = true;
        state.drag_active = true;
    } else if (e.type == SDL_DROPCOMPLETE) {
        log::write(log::Level::Info, "DnD", "SDL_DROPCOMPLETE received");
        drag_active = false;
        state.drag_active = false;
    } else if (e.type == SDL_DROPFILE && e.drop.file) {
        const std::string path = e.drop.file;
        SDL_free(e.drop.file);
        log::write(log::Level::Info, "DnD", "SDL_DROPFILE: %s", path.c_str());
        handle_dropped_file(path);
    }
}

bool App::offer_connection(const ConnectionInfo& info, const std::string& refusal) {
    if (state.connection_state == conn::kLoggedIn) {
        state.toasts.push_back({refusal, now_ms(), {1.0f, 0.8f, 0.3f}});
        return false;
    }
    state.pending_connect = AppState::ConnectRequest{info.host, info.port, info.server_name, info.fingerprint};
    return true;
}

void App::handle_dropped_file(const std::string& path) {
    if (ends_with_jev(path)) {
        const std::optional<ConnectionInfo> info = parse_connection_file(path);
        if (!info) {
            state.toasts.push_back({"Failed to parse .jev file", now_ms(), {1.0f, 0.4f, 0.4f}});
            return;
        }
        if (offer_connection(*info, "Disconnect first to load a connection file"))
            state.toasts.push_back({"Connection loaded: " + info->host, now_ms(), {0.4f, 1.0f, 0.4f}});
        return;
    }
    if (state.connection_state != conn::kLoggedIn) {
        log::write(log::Level::Warn, "DnD", "Not authenticated, ignoring drop");
        return;
    }
    // One upload at a time: a second drop would race the first for the composer's progress line.
    // A finished upload that waits to go out with its message no longer counts.
    bool uploading = state.uploads_preparing > 0 || !state.prepared_uploads.empty();
    for (const auto& [key, u] : state.pending_uploads) uploading = uploading || !u.done;
    if (uploading) {
        log::write(log::Level::Warn, "DnD", "Drop ignored \u2014 upload already in progress");
        state.toasts.push_back({"Upload already in progress", now_ms(), {1.0f, 0.8f, 0.3f}});
        return;
    }
    if (state.dm_area_open) {
        // A Direct contact's chat sends the file over the peer link, as its own file button does.
        if (!state.selected_direct_key.empty()) {
            for (const AppState::DirectRow& row : state.direct_rows) {
                if (row.fingerprint != state.selected_direct_key) continue;
                AppState::P2pFileAction a;
                a.kind = AppState::P2pFileAction::Send;
                a.users = {row.peer_id};
                a.path = path;
                state.direct_file_actions.push_back(a);
                break;
            }
            return;
        }
        // An open DM conversation's composer decides how the file travels.
        if (state.current_dm_id != 0 && !state.friends_view_open && !state.saved_notes_view_open) {
            state.dropped_dm_file = path;
            state.dropped_dm_file_conversation = state.current_dm_id;
            return;
        }
    }
    // With no conversation open the file goes to the current channel; the toast says it is on its way.
    if (state.current_channel_id == 0) return;
    const std::string refusal = start_channel_upload(path, state, *net, false);
    if (!refusal.empty()) {
        log::write(log::Level::Error, "DnD", "Upload failed: %s", refusal.c_str());
        state.toasts.push_back({refusal, now_ms(), {1.0f, 0.4f, 0.4f}});
        return;
    }
    const size_t cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    log::write(log::Level::Info, "DnD", "Upload started: %s", name.c_str());
    state.toasts.push_back({"Uploading " + name + "...", now_ms(), {0.5f, 0.7f, 1.0f}});
}

// ---------------------------------------------------------------------------
// Tray

void App::bring_to_front() {
    hidden_in_tray = false;
    SDL_ShowWindow(window);
    SDL_RestoreWindow(window);
    SDL_RaiseWindow(window);
}

void App::process_tray() {
    tray.process_events();
    if (tray.show_requested) {
        tray.show_requested = false;
        if (hidden_in_tray) bring_to_front();
    }
    if (tray.quit_requested) {
        tray.quit_requested = false;
        running = false;
    }
}

}  // namespace quarn::client
