#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl2.h>
#include <imgui.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "client/app/app.h"
#include "client/app/app_requests.h"
#include "client/app/frame_fragments.h"
#include "client/chat/live_effects.h"
#include "client/media/texture_manager.h"
#include "client/state/connection_codes.h"
#include "client/ui/opaque_cover.h"
#include "client/ui/ui_manager.h"
#include "core/log.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

constexpr int64_t kCaretBlinkForMs = 10000;

void log_slow(const char* phase, int64_t ms) {
    if (ms > 50) log::write(log::Level::Debug, "Perf", "%s: %llu ms", phase, static_cast<unsigned long long>(ms));
}

// An occlusion query around a frame's drawing, for the tests' paint figures.
struct FragmentQuery {
    using Gen = void (*)(GLsizei, GLuint*);
    using Begin = void (*)(GLenum, GLuint);
    using End = void (*)(GLenum);
    using Get = void (*)(GLuint, GLenum, GLuint*);
    Gen gen = nullptr;
    Begin begin = nullptr;
    End end = nullptr;
    Get get = nullptr;
    GLuint id = 0;
    static constexpr GLenum kSamplesPassed = 0x8914, kResult = 0x8866;

    bool ready() {
        if (id) return true;
        gen = reinterpret_cast<Gen>(SDL_GL_GetProcAddress("glGenQueries"));
        begin = reinterpret_cast<Begin>(SDL_GL_GetProcAddress("glBeginQuery"));
        end = reinterpret_cast<End>(SDL_GL_GetProcAddress("glEndQuery"));
        get = reinterpret_cast<Get>(SDL_GL_GetProcAddress("glGetQueryObjectuiv"));
        if (!gen || !begin || !end || !get) return false;
        gen(1, &id);
        return id != 0;
    }
};

}  // namespace

constexpr int64_t kVoiceFrameMs = 50;

FrameFragments& frame_fragments() {
    static FrameFragments f;
    return f;
}

// Hidden in the tray or minimised nothing is drawn, so the loop sleeps until an event (the
// network thread's wake-up included) or the next timer of the pumps; only while sound, video, a
// call, a transfer or the making of a Direct link runs does it keep passing every 30 ms. The cap
// bounds the timers of pumps that do not report their own deadline.
int64_t App::background_wait_ms() const {
    constexpr int64_t kBusyWaitMs = 30, kIdleCapMs = 1000, kTrayCapMs = 200;
    const int s = state.connection_state;
    // A voice room with nobody speaking rests: the voice threads wake the loop when someone starts.
    if (voice.is_running() && state.voice_moving) return kVoiceFrameMs;
    const bool busy = state.video_streaming || state.dm_call.state != dm_call::kIdle || !state.pending_uploads.empty() ||
                      (s >= conn::kConnecting && s <= conn::kSecondFactor) || s == conn::kReconnectWait ||
                      FileDialogTask::any_open() || direct_settling();
    if (busy) return kBusyWaitMs;
    // The tray's clicks reach it on a connection of its own that does not end SDL's wait.
    return next_timer_wait_ms(tray.initialised ? kTrayCapMs : kIdleCapMs);
}

// A shown window with nothing moving sleeps until an event (the network's wake-up included),
// a timer of the pumps, or the next moment its picture changes by itself: a toast starting to
// fade, a typing line expiring, the caret of the active field blinking, a time a view asked for.
// The cap bounds what changes on the minute (relative times) and reports no deadline.
int64_t App::idle_wait_ms() const {
    constexpr int64_t kIdleCapMs = 1000;
    int64_t wait = std::min(background_wait_ms(), kIdleCapMs);
    const int64_t t = now_ms();
    const auto due_at = [&](int64_t at) { wait = std::min(wait, at - t); };
    for (const Toast& toast : state.toasts) {
        const int64_t life = toast_lifetime_ms(toast);
        due_at(toast.created_at + life - kToastFadeMs);
        due_at(toast.created_at + life + 1);
    }
    // Typing lines live 5000 ms after the last notice, on the model's clock.
    const int64_t model_now = state.now();
    const auto typing_due = [&](const auto& lists) {
        for (const auto& [id, users] : lists)
            for (const AppState::TypingUser& u : users) wait = std::min(wait, u.last_typed_at + 5001 - model_now);
    };
    typing_due(state.channel_typing);
    typing_due(state.dm_typing);
    typing_due(state.thread_typing);
    if (state.frame_due_ms != 0) due_at(state.frame_due_ms);
    // Moving meters are drawn 20 times a second, counted from the last frame built.
    if (voice.is_running() && state.voice_moving) due_at(last_built_ms_ + kVoiceFrameMs);
    // Dear ImGui shows the caret for 0.8 s of every 1.2 s, and always for a moment after an edit.
    const ImGuiContext& g = *GImGui;
    if (window_focused && ImGui::GetIO().ConfigInputTextCursorBlink && g.ActiveId != 0 &&
        g.InputTextState.ID == g.ActiveId) {
        const float a = g.InputTextState.CursorAnim;
        float next = 0.8f;
        if (a >= 0.8f) {
            const float m = std::fmod(a, 1.2f);
            next = a - m + (m <= 0.8f ? 0.8f : 1.2f);
        }
        due_at(last_built_ms_ + static_cast<int64_t>((next - a) * 1000.0f) + 2);
    }
    return std::max<int64_t>(1, wait);
}

// A window hidden in the tray or minimised shows nothing; one merely behind another may show.
bool App::window_drawable() const {
    if (hidden_in_tray || !window) return false;
    return (SDL_GetWindowFlags(window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

// Sleeps for the rest of a frame while X's events are still taken in as they come: a program that
// types a character the keyboard lacks (xdotool, an on-screen keyboard) maps a spare key to it only
// for a few milliseconds, and without the keymap's history a key event looked up after the mapping
// is undone types nothing.
static void rest_pumping(int64_t ms) {
    constexpr int64_t kPumpEveryMs = 2;
    const uint64_t end = SDL_GetTicks64() + static_cast<uint64_t>(ms);
    for (uint64_t t = SDL_GetTicks64(); t < end; t = SDL_GetTicks64()) {
        SDL_Delay(static_cast<uint32_t>(std::min<uint64_t>(kPumpEveryMs, end - t)));
        SDL_PumpEvents();
    }
}

void App::run() {
    while (running) {
        if (!window_drawable()) {
            SDL_WaitEventTimeout(nullptr, static_cast<int>(background_wait_ms()));
            process_events();
            update();
            continue;
        }
        // A changed frame is followed by one more, until what it shows stops changing.
        // While a voice room's meters move, the next paced frame is the settling one: the
        // meters are drawn at their rate, not twice per change.
        const bool voice_paced = voice.is_running() && state.voice_moving;
        const bool anim = needs_animation() || (frame_settling_ && !voice_paced);
        if (!anim) SDL_WaitEventTimeout(nullptr, static_cast<int>(idle_wait_ms()));
        const int64_t t0 = now_ms();
        process_events();
        const int64_t t1 = now_ms();
        update();
        const int64_t t2 = now_ms();
        state.animating = false;
        render();
        const int64_t t3 = now_ms();
        log_slow("process_events", t1 - t0);
        log_slow("update", t2 - t1);
        log_slow("render", t3 - t2);
        log_slow("frame_total", t3 - t0);
        if (t3 - t0 <= 14 && anim) {
            // With the keymap's history, a key looked up late still gets the map of its time.
            if (keymap_history_) SDL_Delay(static_cast<uint32_t>(15 - (t3 - t0)));
            else rest_pumping(15 - (t3 - t0));
        }
    }
}

bool App::step() {
    if (!running) return false;
    process_events();
    update();
    state.animating = false;
    draw_every_frame_ = true;
    render();
    draw_every_frame_ = false;
    return running;
}

bool App::needs_animation() const {
    if (now() - last_input_ms < 250) return true;
    // Keys and text that came faster than frames wait in the library's queue, which takes a key's
    // press and release in frames of their own: pass until it has taken them all.
    if (const ImGuiContext* g = ImGui::GetCurrentContext(); g && !g->InputEventsQueue.empty()) return true;
    if (state.animating) return true;
    // A toast only moves while it fades.
    const int64_t t = now_ms();
    for (const Toast& toast : state.toasts)
        if (t - toast.created_at >= toast_lifetime_ms(toast) - kToastFadeMs) return true;
    if (!state.effect_particles.empty() || state.dvd_effect_started_at > 0) return true;
    if (screensaver_active) return true;
    const int s = state.connection_state;
    if (s == conn::kConnecting || s == conn::kLoginSent || s == conn::kRegistrationSent || s == conn::kReconnectWait) return true;
    // Media work finishes a little each frame: decodes, jobs, uploads and the playing file.
    if (state.media_cache.busy() || state.media_cache.player) return true;
    if (!state.pending_uploads.empty() || state.uploads_preparing > 0) return true;
    if (ui_decoder && ui_decoder->pending() > 0) return true;
    return false;
}

// The built frame against the last one drawn: its draw lists and whatever else decides the
// pixels (the window's size, the clear colour, the textures' contents).
FrameDamage::Result App::frame_damage() {
    const float bg[4] = {theme.window_bg.r, theme.window_bg.g, theme.window_bg.b, theme.window_bg.a};
    return damage_.compare(ImGui::GetDrawData(), texture_generation(), bg);
}

void App::request_frame() {
    if (wake_event_type == 0 || wake_event_type == 0xFFFFFFFFu) return;
    SDL_Event ev{};
    ev.type = wake_event_type;
    SDL_PushEvent(&ev);
}

void App::update() {
    process_second_starts();
    end_retired_connections();
    update_file_dialogs();
    if (!update_pending_requests()) return;
    answer_plaintext_prompt();
    const auto take_received = [this] {
        while (auto msg = net->poll()) {
            const uint16_t type = static_cast<uint16_t>(msg->type & 0xFFFF);
            try {
                state.handle_received(type, msg->payload.data(), msg->payload.size());
                settle_admin_answer(state, type);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[App] Dropped message 0x%04X: %s\n", type, e.what());
            }
        }
    };
    take_received();
    send_pending_auth();
    update_session_housekeeping();
    update_ui_images();
    state.texture_manager.pump_animations();
    if (state.server_theme_pending) {
        if (config.use_server_theme) update_pending_images();
        else state.server_theme_pending = false;
    }
    state.cleanup_typing_indicators();
    update_direct();
    // The network thread hands over a peer's last frames before it marks the link down: a link
    // that went down since the loop above still has them queued, and the end is judged after them
    // (a refused login followed by the server's close reads as the refusal, not as a lost link).
    if (!net->connected) take_received();
    if (!update_connection_state()) return;
    update_session_requests();
    complete_password_change();
    expire_custom_status();
    expire_avatar_upload();
    // A Direct call owns the running voice engine; the server voice pump leaves it alone.
    if (state.direct_call_state != direct_call::kInCall) update_voice();
    update_media_and_uploads();
    update_p2p();
    update_dm_crypto();
    update_video();
    update_presence_and_notifications();
}

void App::render() {
    if (!test_mode && !window_drawable()) {
        // No frame is drawn: the effects of what arrived still start now, as they would in one.
        ui::start_live_effects(state);
        return;
    }
    const bool exposed = expose_pending_;
    expose_pending_ = false;
    if (glyphs && glyphs->pending() && glyphs->take_pending()) {
        fonts_dirty = true;
        log::write(log::Level::Debug, "Fonts", "Atlas grows to %zu characters beyond the base ranges (%zu have no font)",
                   glyphs->covered(), glyphs->uncovered());
    }
    if (emoji_glyphs && emoji_glyphs->pending() && emoji_glyphs->take_pending()) {
        fonts_dirty = true;
        log::write(log::Level::Debug, "Fonts", "Atlas grows to %zu emoji pictures", emoji_glyphs->taken());
    }
    const bool fonts_rebuilt = fonts_dirty;
    ImGuiIO& io = ImGui::GetIO();
    if (fonts_dirty) {
        fonts_dirty = false;
        io.Fonts->Clear();
        const float scale = config.font_scale;
        load_fonts(true);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        io.Fonts->Build();
        if (emoji_glyphs) emoji_glyphs->paint(io.Fonts);
        ImGui_ImplOpenGL3_CreateFontsTexture();
        if (applied_style_scale > 0 && applied_style_scale != scale) {
            ImGui::GetStyle().ScaleAllSizes(scale / applied_style_scale);
            applied_style_scale = scale;
        }
        set_ui_scale(scale);
        std::printf("[App] Font atlas rebuilt at scale %.2f\n", scale);
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The backend reads the pointer from SDL's global mouse state, which on X11 (XInput2) only a
    // device's raw motion or a click refreshes: a pointer that was warped (xdotool, a remote
    // desktop) kept the place of the last click, so nothing under it was hovered until the next
    // click. Over the window, the place its own motion events gave is the current one.
    if (window && SDL_GetMouseFocus() == window) {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        io.AddMousePosEvent(static_cast<float>(x), static_cast<float>(y));
    }
    apply_held_pointer();
    if (test_input_hook) test_input_hook();
    // Each blink draws a frame, which wakes every thread of a software renderer, so the caret
    // stops blinking and stays shown once nobody has touched the window for a while (as GTK's
    // does); the next input starts it again.
    io.ConfigInputTextCursorBlink = now() - last_input_ms < kCaretBlinkForMs;
    ImGui::NewFrame();
    state.theme = theme;
    state.bold_font = font_bold;
    state.mono_font = font_mono;
    state.italic_font = font_italic;
    state.frame_due_ms = 0;
    const int cs = state.connection_state;
    state.reconnecting = cs == conn::kReconnectWait || (reconnecting && cs >= conn::kConnecting && cs <= conn::kRegistrationSent);
    ui->render(state, *net, voice, config, soundboard, theme, dm_history);
    render_motd();
    render_shortcuts_window();
    render_logo_and_screensaver();
    if (test_frame_hook) test_frame_hook();
    // Characters the text drawn this frame lacked get their glyphs on the next frame.
    if ((glyphs && glyphs->pending()) || (emoji_glyphs && emoji_glyphs->pending())) request_frame();
    ImGui::Render();
    last_built_ms_ = now_ms();
    // Built whatever happens, so that the model's and Dear ImGui's state move on; drawn only
    // when its pixels differ, or when the window lost them (uncovered) or a test asks for it.
    const FrameDamage::Result damage = frame_damage();
    frame_settling_ = damage.changed;
    if (!damage.changed && !exposed && !fonts_rebuilt && !draw_every_frame_ && test_frame_path.empty()) return;
    damage_.accept();

    const int w = static_cast<int>(io.DisplaySize.x), h = static_cast<int>(io.DisplaySize.y);
    if (!test_mode && !sub_present_checked_) {
        sub_present_checked_ = true;
        sub_present_.init(window);
    }
    // The back buffer (or the test frames) still holds the last frame: only the changed
    // rectangle is drawn again, or nothing when the frame is the same. Counted fragments are the
    // whole window's.
    bool in_part = !damage.whole && !exposed && !fonts_rebuilt && !frame_fragments().counting;
    if (test_mode) in_part = in_part && test_frames_in_part && test_frames && test_frames_w_ == w && test_frames_h_ == h;
    else in_part = in_part && sub_present_.holds(w, h);
    const bool nothing = in_part && damage.rect.z <= damage.rect.x;
    ImDrawData* data = ImGui::GetDrawData();
    const ImVec2 fb_scale = data ? data->FramebufferScale : ImVec2(1, 1);
    const ImVec2 origin = data ? data->DisplayPos : ImVec2(0, 0);
    // The rectangle in the framebuffer's pixels, origin bottom left.
    const int sx = static_cast<int>((damage.rect.x - origin.x) * fb_scale.x);
    const int sw = static_cast<int>((damage.rect.z - damage.rect.x) * fb_scale.x);
    const int sh = static_cast<int>((damage.rect.w - damage.rect.y) * fb_scale.y);
    const int sy = static_cast<int>(h * fb_scale.y) - static_cast<int>((damage.rect.w - origin.y) * fb_scale.y);
    if (!nothing) {
        ++frames_drawn;
        if (in_part) ++frames_drawn_in_part;
    }
    last_drawn_frame = ImGui::GetFrameCount();

    const auto draw = [&] {
        if (nothing) return;
        glViewport(0, 0, w, h);
        glClearColor(theme.window_bg.r, theme.window_bg.g, theme.window_bg.b, theme.window_bg.a);
        if (in_part) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(sx, sy, sw, sh);
            // Every command is cut to the rectangle; the backend sets its scissor from them.
            for (int i = 0; data && i < data->CmdListsCount; ++i)
                for (ImDrawCmd& c : data->CmdLists[i]->CmdBuffer) {
                    c.ClipRect.x = std::max(c.ClipRect.x, damage.rect.x);
                    c.ClipRect.y = std::max(c.ClipRect.y, damage.rect.y);
                    c.ClipRect.z = std::min(c.ClipRect.z, damage.rect.z);
                    c.ClipRect.w = std::min(c.ClipRect.w, damage.rect.w);
                }
        }
        glClear(GL_COLOR_BUFFER_BIT);
        if (in_part) glDisable(GL_SCISSOR_TEST);
        static FragmentQuery query;
        FrameFragments& fragments = frame_fragments();
        const bool counted = fragments.counting && query.ready();
        if (!fragments.draw_covered) ui::leave_out_covered(data);
        if (counted) query.begin(FragmentQuery::kSamplesPassed, query.id);
        ImGui_ImplOpenGL3_RenderDrawData(data);
        if (counted) {
            query.end(FragmentQuery::kSamplesPassed);
            GLuint n = 0;
            query.get(query.id, FragmentQuery::kResult, &n);
            fragments.count = n;
        }
    };
    if (test_mode) {
        const bool began = test_frames && test_frames->begin(w, h);
        if (began && (test_frames->width != test_frames_w_ || test_frames->height != test_frames_h_)) {
            test_frames_w_ = test_frames->width;
            test_frames_h_ = test_frames->height;
        }
        draw();
        if (began) {
            test_frames->end();
            if (!test_frame_path.empty()) test_frames->save_png(test_frame_path);
            test_frames->record();
        } else {
            test_frames_w_ = test_frames_h_ = 0;
        }
        test_frame_path.clear();
        // Never swapped, so the driver would keep every frame's commands queued otherwise.
        glFlush();
        return;
    }
    if (nothing) return;
    draw();
    if (in_part) sub_present_.present(sx, sy, sw, sh);
    else if (sub_present_.available()) sub_present_.swap(w, h);
    else SDL_GL_SwapWindow(window);
    note_frame_presented();
}

}  // namespace quarn::client
