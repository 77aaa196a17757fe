#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "client/app/app.h"
#include "client/ui/ui_manager.h"
#include "core/log.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

void log_slow(const char* phase, int64_t ms) {
    if (ms > 50) log::write(log::Level::Debug, "Perf", "%s: %llu ms", phase, static_cast<unsigned long long>(ms));
}

}  // namespace

// Unfocused or in the tray nothing is drawn, so the loop sleeps until an event (the network
// thread's wake-up included) or the next timer of the pumps; only while sound, video, a call or
// a transfer runs does it keep passing every 30 ms. The cap bounds the timers of pumps that do
// not report their own deadline.
int64_t App::background_wait_ms() const {
    constexpr int64_t kBusyWaitMs = 30, kIdleCapMs = 1000, kTrayCapMs = 200;
    const int s = state.connection_state;
    const bool busy = voice.is_running() || state.video_streaming || state.dm_call.state != 0 ||
                      !state.pending_uploads.empty() || (s >= 1 && s <= 4) || s == 6 || FileDialogTask::any_open();
    if (busy) return kBusyWaitMs;
    // The tray's clicks reach it on a connection of its own that does not end SDL's wait.
    return next_timer_wait_ms(tray.initialised ? kTrayCapMs : kIdleCapMs);
}

// Focused with nothing moving the window redraws only when something happens: an event (the
// network's wake-up included) or a timer of the pumps, at least once a second. Whatever changes
// on its own on screen (toasts fading, typing lines expiring, a connection under way, the
// reconnect countdown) keeps the usual pace.
int64_t App::focused_wait_ms() const {
    constexpr int64_t kPaceMs = 66, kIdleCapMs = 1000;
    const int s = state.connection_state;
    const bool on_screen_clock = !state.toasts.empty() || !state.channel_typing.empty() || !state.dm_typing.empty() ||
                                 !state.thread_typing.empty() || (s != 0 && s != 5);
    if (on_screen_clock) return kPaceMs;
    return std::max<int64_t>(1, std::min(background_wait_ms(), kIdleCapMs));
}

void App::run() {
    while (running) {
        if (!window_focused || hidden_in_tray) {
            SDL_WaitEventTimeout(nullptr, static_cast<int>(background_wait_ms()));
            process_events();
            update();
            // An uncovered window must not keep showing whatever covered it.
            if (expose_pending_ && !hidden_in_tray) {
                state.animating = false;
                render();
            }
            continue;
        }
        const bool anim = needs_animation();
        if (!anim) SDL_WaitEventTimeout(nullptr, static_cast<int>(focused_wait_ms()));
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
        if (t3 - t0 <= 14 && anim) SDL_Delay(static_cast<uint32_t>(15 - (t3 - t0)));
    }
}

bool App::step() {
    if (!running) return false;
    process_events();
    update();
    state.animating = false;
    render();
    return running;
}

bool App::needs_animation() const {
    if (now() - last_input_ms < 250) return true;
    if (state.animating) return true;
    if (!state.toasts.empty()) return true;
    if (!state.effect_particles.empty() || state.dvd_effect_started_at > 0) return true;
    if (screensaver_active) return true;
    const int s = state.connection_state;
    if (s == 1 || s == 2 || s == 3 || s == 6) return true;
    // Media work finishes a little each frame: decodes, jobs, uploads and the playing file.
    if (state.media_cache.busy() || state.media_cache.player) return true;
    if (!state.pending_uploads.empty() || state.uploads_preparing > 0) return true;
    if (ui_decoder && ui_decoder->pending() > 0) return true;
    return false;
}

void App::request_frame() {
    if (wake_event_type == 0 || wake_event_type == 0xFFFFFFFFu) return;
    SDL_Event ev{};
    ev.type = wake_event_type;
    SDL_PushEvent(&ev);
}

void App::update() {
    end_retired_connections();
    update_file_dialogs();
    if (!update_pending_requests()) return;
    while (auto msg = net->poll()) {
        const uint16_t type = static_cast<uint16_t>(msg->type & 0xFFFF);
        try {
            state.handle_message(static_cast<MessageType>(type), msg->payload.data(), msg->payload.size());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[App] Dropped message 0x%04X: %s\n", type, e.what());
        }
    }
    send_pending_auth();
    update_session_housekeeping();
    update_ui_images();
    if (state.server_theme_pending) {
        if (config.use_server_theme) update_pending_images();
        else state.server_theme_pending = false;
    }
    state.cleanup_typing_indicators();
    update_direct();
    if (!update_connection_state()) return;
    update_session_requests();
    complete_password_change();
    expire_custom_status();
    expire_avatar_upload();
    // A Direct call owns the running voice engine; the server voice pump leaves it alone.
    if (state.direct_call_state != 3) update_voice();
    update_media_and_uploads();
    update_p2p();
    update_dm_crypto();
    update_video();
    update_presence_and_notifications();
}

void App::render() {
    if (!test_mode && (hidden_in_tray || (!window_focused && !expose_pending_))) return;
    expose_pending_ = false;
    ImGuiIO& io = ImGui::GetIO();
    if (fonts_dirty) {
        fonts_dirty = false;
        io.Fonts->Clear();
        const float scale = config.font_scale;
        load_fonts(true);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        io.Fonts->Build();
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
    if (test_input_hook) test_input_hook();
    ImGui::NewFrame();
    state.theme = theme;
    state.bold_font = font_bold;
    state.mono_font = font_mono;
    state.italic_font = font_italic;
    ui->render(state, *net, voice, config, soundboard, theme, dm_history);
    render_motd();
    render_shortcuts_window();
    render_logo_and_screensaver();
    if (test_frame_hook) test_frame_hook();
    ImGui::Render();

    const int w = static_cast<int>(io.DisplaySize.x), h = static_cast<int>(io.DisplaySize.y);
    const auto draw = [&] {
        glViewport(0, 0, w, h);
        glClearColor(theme.window_bg.r, theme.window_bg.g, theme.window_bg.b, theme.window_bg.a);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    };
    if (test_mode) {
        const bool began = test_frames && test_frames->begin(w, h);
        draw();
        if (began) {
            test_frames->end();
            if (!test_frame_path.empty()) test_frames->save_png(test_frame_path);
            test_frames->record();
        }
        test_frame_path.clear();
        // Never swapped, so the driver would keep every frame's commands queued otherwise.
        glFlush();
        return;
    }
    draw();
    SDL_GL_SwapWindow(window);
    note_frame_presented();
}

}  // namespace quarn::client
