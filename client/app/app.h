// The program: one window, one main loop, the server connection's state machine, input, the
// tray and an orderly shutdown. Everything here runs on the main thread; the network thread
// only pushes the wake-up event.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <imgui.h>

#include "client/app/auto_dnd.h"
#include "client/app/client_config.h"
#include "client/app/connection_info.h"
#include "client/app/frame_damage.h"
#include "client/app/network_client.h"
#include "client/app/sub_present.h"
#include "client/app/system_tray.h"
#include "client/app/test_frames.h"
#include "client/av/notification_player.h"
#include "client/av/screen_audio_streamer.h"
#include "client/av/soundboard_player.h"
#include "client/av/stream_bitrate.h"
#include "client/av/video_streamer.h"
#include "client/av/video_watch.h"
#include "client/av/voice_client.h"
#include "client/direct/direct_chats.h"
#include "client/direct/direct_mode.h"
#include "client/direct/server_rendezvous_link.h"
#include "client/dm/dm_history.h"
#include "client/e2e/dm_decryption_pump.h"
#include "client/media/image_decoder.h"
#include "client/p2p/p2p_files.h"
#include "client/p2p/p2p_links.h"
#include "client/p2p/p2p_voice_path.h"
#include "client/settings/server_prober.h"
#include "client/state/app_state.h"
#include "client/ui/emoji_glyphs.h"
#include "client/ui/glyph_coverage.h"
#include "client/ui/theme.h"
#include "client/ui/ui_scale.h"
#include "core/paths.h"
#include "platform/keymap_history.h"

namespace quarn::platform {
class InstanceListener;
}

namespace quarn::client {

class UIManager;

// Reconnect wait for attempt count n: 750-1250 ms at n <= 1, doubling to 12-20 s from n = 5 on.
// `random` is any non-negative value from a uniform source.
int64_t reconnect_backoff_delay(int n, unsigned random);

// Keybind: SDL scancode in bits 0-15, then Ctrl (16), Shift (17), Alt (18), matched exactly.
bool matches_keybind(const SDL_KeyboardEvent& event, int keybind);
// Whether the key is down system-wide (push-to-talk while another program has the focus).
bool global_key_down(int scancode);

// The size the window opens at: the saved size, or 1280 x 720 where the saved one cannot be
// used (zero, negative, smaller than 320 x 240), then fitted into the display's usable area.
void initial_window_size(int saved_w, int saved_h, int display_w, int display_h, int& w, int& h);

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    bool init(int argc, char** argv);
    void run();
    // One frame without the waits: events, update, render. False once the program should end.
    bool step();
    void shutdown();

    void update();
    void render();
    bool needs_animation() const;
    void request_frame();
    // Frames whose pixels reached the window (or the test frames), and the Dear ImGui frame
    // number of the last; a frame that would draw what the last one drew is built but not drawn.
    std::atomic<uint64_t> frames_drawn{0};
    std::atomic<int> last_drawn_frame{0};
    // Of those, the ones drawn for the rectangle that changed and not the whole window.
    std::atomic<uint64_t> frames_drawn_in_part{0};

    void flash_taskbar();
    void stop_flash_taskbar();
    void apply_title_bar_color();

    bool test_start_recording(const std::string& command);
    void test_stop_recording();

    // ---- connection (app_connection.cpp)
    bool update_pending_requests();
    void send_pending_auth();
    void update_session_housekeeping();
    bool update_connection_state();
    void schedule_reconnect_backoff();
    void upload_public_key();
    void end_session();
    // Ends the connection or attempt without waiting on a network thread that is stuck.
    void drop_connection();
    // Retires the network client with whatever it still holds and starts a fresh one.
    void replace_connection();
    // What threads call to wake the frame loop: posts the loop's wake event.
    std::function<void()> wake_callback() const;
    // The connection's wake-up, set again on each new connection object.
    void install_wake_callback();
    // The plain-connection rule of each server, from the server key log.
    void install_plaintext_rule();
    void note_tls_reach();
    void answer_plaintext_prompt();
    void end_retired_connections();
    void reset_session_state();

    // ---- input (app_input.cpp)
    void process_events();
    // Moves every file dialog on, drawn or not, and gives the window its focus back after one.
    void update_file_dialogs();
    void handle_input_activity(const SDL_Event& e);
    void handle_window_event(const SDL_Event& e);
    void handle_voice_hotkeys(const SDL_Event& e);
    void handle_shortcut_keys(const SDL_Event& e);
    void handle_konami_key(SDL_Scancode sc);
    void poll_global_voice_keys();
    void send_whisper_targets(bool clear);
    void handle_drop_event(const SDL_Event& e);
    void handle_dropped_file(const std::string& path);
    // The login window's "Connect to Server?" for `info`; while logged in, `refusal` as a toast.
    bool offer_connection(const ConnectionInfo& info, const std::string& refusal);
    void process_tray();
    void bring_to_front();

    // ---- later starts in the same folder (app_instance.cpp)
    // Set by main before init: the socket later starts hand their link to, or why there is none.
    std::unique_ptr<platform::InstanceListener> instance_listener;
    std::string instance_error;
    void start_instance_listener();
    void process_second_starts();

    // ---- overlays (app_overlays.cpp)
    void render_motd();
    void render_shortcuts_window();
    void render_logo_and_screensaver();

    // Pumps whose subsystems have not been built yet do nothing.
    // ---- session start, reset, request pump and DM decryption (app_session*.cpp)
    void update_session_requests();
    void handle_key_lock_requests();
    void update_dm_crypto();
    void update_voice();
    void update_p2p();
    void update_video();
    // ---- media store: the media pump and uploads (app_media.cpp), interface images (app_ui_images.cpp)
    void update_media_and_uploads();
    void start_prepared_uploads();
    bool finish_upload(uint64_t key, PendingUpload& upload);
    void update_ui_images();
    void update_pending_images();
    // What a submitted interface decode is for.
    enum class UiPicture : uint8_t { Avatar, LinkPicture, CustomEmoji, ServerIcon, ServerBanner, RoleIcon, UserBanner };
    struct UiDecodeTarget {
        UiPicture kind = UiPicture::Avatar;
        uint32_t user_id = 0;
        std::string name;
        uint32_t role_id = 0;
        uint64_t generation = 0;
    };
    std::unique_ptr<AsyncImageDecoder> ui_decoder;
    std::unordered_map<uint64_t, UiDecodeTarget> ui_decode_targets;
    uint64_t next_ui_decode_id = 1;
    uint64_t server_icon_generation = 0;
    uint64_t server_banner_generation = 0;
    uint64_t role_icons_generation = 0;
    int64_t last_link_sweep_ms = 0;
    // ---- presence, notifications and automatic do-not-disturb (app_presence.cpp)
    void update_presence_and_notifications();
    void cleanup_all_video();
    void p2p_teardown();

    // ---- members, in construction order
    SDL_Window* window = nullptr;
    SDL_GLContext gl_context = nullptr;
    bool running = false;
    bool test_mode = false;
    // Times the window asked for the focus back after a file dialog closed.
    int dialog_focus_returns = 0;
    std::string test_frame_path;
    std::unique_ptr<TestFrames> test_frames;
    // Test hook: the test frames, too, are drawn only where a frame changed, as the window is
    // on a software renderer.
    bool test_frames_in_part = false;
    std::function<void()> test_frame_hook;
    // Test hook: runs after the platform backend read the input, before the frame starts, so
    // that a test can set Dear ImGui's mouse and keys.
    std::function<void()> test_input_hook;
    ClientConfig config;
    Theme theme;
    AppState state;
    std::unique_ptr<NetworkClient> net;
    std::unique_ptr<UIManager> ui;
    VoiceClient voice;
    SoundboardPlayer soundboard;
    SystemTray tray;
    DmHistory dm_history;
    // ---- session members (app_session*.cpp)
    // The first block of update_session_requests, once per login.
    void start_session();
    // The text that protects the account's key files: this login's secret, else the saved one.
    std::string key_password() const;
    // The signing-key book, the DM key pins and the channel member log to their files.
    void save_key_books();
    // Carried between frames by the DM decryption pump.
    DmDecryptionPump dm_pump;
    // What the pump calls back into, made on its first frame; each call reads the App's members then.
    DmPumpHooks dm_pump_hooks;

    // ---- presence members (app_presence.cpp)
    // Milliseconds since the epoch for the App's timers; tests replace `clock` to drive them.
    std::function<int64_t()> clock;
    int64_t now() const { return clock ? clock() : now_ms(); }
    void send_presence(uint8_t presence);
    void update_auto_dnd(int64_t now);
    // How long the main loop may wait before a timer of the pumps is due, in ms (at most `cap`).
    int64_t next_timer_wait_ms(int64_t cap) const;
    // The main loop's wait while nothing is drawn (app_loop.cpp).
    int64_t background_wait_ms() const;
    // The sleep of a shown window with nothing moving: until the next change on screen.
    int64_t idle_wait_ms() const;
    NotificationPlayer notification_player;
    ServerProber prober;
    AutoDnd auto_dnd;
    bool auto_away_applied = false;
    uint8_t presence_to_restore = 0;
    int64_t last_heartbeat_ms = 0;
    int prev_dm_call_state = dm_call::kIdle;
    bool prev_voice_running = false;
    uint64_t screensaver_started_ticks = 0;
    int64_t last_server_probe_ms = 0;
    // ---- settings window
    // After an accepted password change: the key files sealed again under the new password
    // hash, which becomes the current one, and the remembered login updated.
    void complete_password_change();
    // A custom status whose expiry has passed is cleared, and the server told.
    void expire_custom_status();
    void expire_avatar_upload();
    int64_t last_focus_sample_ms = 0;
    bool focus_fullscreen = false;
    std::string focus_program;
    bool dnd_status_applied = false;
    bool dnd_user_overrode = false;
    int presence_seen_state = 0;

    // ---- screen sharing and calls (app_video.cpp)
    // The own stream through the server: started once the server accepted it, stopped with
    // the stream or the voice session.
    void start_video_streaming();
    void stop_video_streaming();
    // The bitrate step from the viewers' latest loss reports.
    void adapt_video_bitrate();
    VideoStreamer video_streamer;
    ScreenAudioStreamer screen_audio_streamer;
    // Watching: one viewer process per watched stream, fed from the voice client's receive
    // thread under viewers_mutex.
    void ensure_video_callback();
    void start_watching(uint32_t streamer_id);
    void stop_watching(uint32_t streamer_id);
    void on_video_datagram(const uint8_t* d, int length);
    void on_screen_audio_datagram(const uint8_t* d, int length);
    void send_quality_reports();
    void handle_viewer_replies();
    void keyframe_for_reports();
    // The voice pump hands the media keys of the voice session over here: the streamers' and
    // the copy that opens watched streams.
    void set_stream_keys(const std::vector<uint8_t>& current, const std::vector<uint8_t>& previous);
    std::mutex viewers_mutex;
    std::unordered_map<uint32_t, std::unique_ptr<VideoPlayerProcess>> viewers;
    std::unordered_map<uint32_t, SessionToken> stream_tokens;
    uint16_t next_viewer_port = 50001;
    std::mutex stream_key_mutex;
    std::vector<uint8_t> stream_key;
    std::vector<uint8_t> stream_prev_key;
    std::atomic<uint32_t> retransmit_request_counter{0};
    std::chrono::steady_clock::time_point last_quality_report{};
    // The own stream's reports already looked at for key frames, and the limit on those.
    std::chrono::steady_clock::time_point reports_checked_through{};
    ReportedKeyframes reported_keyframes;

    bool hidden_in_tray = false;
    bool window_focused = true;
    float applied_style_scale = 1.0f;
    void* hwnd = nullptr;  // the X11 window id, when SDL reports one
    uint32_t title_bar_color = 0;
    int64_t key_books_saved_ms = 0;
    int64_t reconnect_last_attempt_ms = 0;
    int64_t reconnect_delay_ms = 0;
    bool reconnecting = false;
    bool session_started = false;
    bool signing_key_loaded = false;
    bool enc_members_requested = false;  // the key holders of encrypted channels, once a session
    int64_t last_input_ms = 0;
    bool ptt_held = false;
    bool whisper_held = false;
    bool whisper_warned = false;
    int konami_index = 0;
    uint32_t wake_event_type = 0;
    bool screensaver_active = false;
    float logo_pos[2] = {100, 100};
    float logo_velocity[2] = {120, 90};
    uint32_t logo_tint = 0xFFFFFFFF;
    uint32_t logo_texture = 0;
    int logo_width = 0, logo_height = 0;
    uint64_t logo_last_tick = 0;
    bool motd_shown = false;
    bool fonts_dirty = false;
    // The characters beyond the interface font's ranges that text on screen needs.
    std::unique_ptr<ui::GlyphCoverage> glyphs;
    // The emoji pictures of the pack beside the client, and those the atlas holds.
    std::unique_ptr<ui::EmojiSet> emoji_set;
    std::unique_ptr<ui::EmojiGlyphs> emoji_glyphs;
    bool drag_active = false;
    ImFont* font_custom = nullptr;
    ImFont* font_mono = nullptr;
    ImFont* font_bold = nullptr;
    ImFont* font_italic = nullptr;

    // ---- peer links (app_p2p.cpp)
    struct PendingTurn {
        uint32_t user = 0;
        uint64_t conversation = 0;
        int64_t deadline = 0;
    };
    struct Initiated {
        uint64_t conversation = 0;
        int32_t attempts = 0;
    };
    void p2p_start(uint32_t user, uint64_t conversation);
    void p2p_link_for(uint32_t user, uint64_t conversation);
    void p2p_turn_ready(uint32_t link_id, PendingTurn& turn, const std::vector<std::string>& ice);
    std::vector<std::string> p2p_ice_servers() const;
    std::string p2p_user_name(uint32_t user) const;
    uint32_t p2p_dm_partner(uint64_t conversation) const;
    void send_typing_to_server(uint64_t conversation);
    void update_p2p_call();
    void update_p2p_files();
    void update_p2p_otr();
    void p2p_dm_text(uint32_t user, const std::string& text);
    void p2p_stream_message(uint32_t user, const std::string& text);
    // Screen sharing with the call partner over the link (app_p2p_share.cpp).
    bool p2p_share_begin(uint32_t user);
    void p2p_share_end(const char* reason);
    bool p2p_stream_ctl(uint32_t user, const std::string& text);
    void update_p2p_share(uint32_t partner);
    void p2p_link_event(const P2pLinks::Event& event, int64_t now);
    void p2p_give_up(uint32_t user, const std::string& text);
    void p2p_retry(uint32_t user);
    std::unique_ptr<P2pLinks> p2p_links;
    std::unique_ptr<P2pFiles> p2p_files;
    std::unique_ptr<P2pVoicePath> p2p_voice;

    // ---- Direct mode (app_direct.cpp)
    void update_direct();
    // Whether Direct mode is making a peer link or delivering a line, which takes several rounds
    // through the relay that wake no frame of their own.
    bool direct_settling() const { return direct_settling_; }
    void run_direct();
    void note_direct_settling();
    bool direct_settling_ = false;
    int64_t direct_settling_since_ = 0;
    void direct_stop();
    void update_server_rendezvous();
    bool direct_send_frame(const std::vector<uint8_t>& frame);
    std::string direct_display_name() const;
    std::unique_ptr<DirectMode> direct_mode;
    std::unique_ptr<DirectChats> direct_chats;
    std::unique_ptr<P2pFiles> direct_files;
    std::unique_ptr<P2pVoicePath> direct_voice;
    std::string direct_start_signature;
    std::vector<std::string> direct_last_rendezvous;
    ServerRendezvousLink* direct_server_link = nullptr;
    std::string direct_server_link_name;
    // Where the Direct files live, relative to the working directory; tests give each App its own.
    std::string direct_folder = "direct";

    // ---- Direct calls (app_direct_call.cpp)
    bool direct_call_text(uint32_t peer, const std::string& text);
    void update_direct_call(int64_t now);
    void direct_voice_start();
    void direct_call_end(const char* message, bool tell_peer);
    bool direct_ring_sent = false;

    uint32_t p2p_call_id = 0;
    std::set<uint32_t> p2p_call_asked;
    uint32_t p2p_share_peer = 0;
    uint32_t p2p_self_id = 0;
    std::unordered_map<uint32_t, PendingTurn> pending_turns;
    std::unordered_map<uint32_t, int64_t> link_started;
    std::unordered_map<uint32_t, Initiated> initiated;
    std::unordered_set<uint32_t> toast_users;
    // ---- voice engine (app_voice.cpp)
    // Appends the ended channel session to the session log, then forgets its start.
    void save_voice_session();
    // Today's figures of the session log into AppState.
    void refresh_session_stats();
    // Mute and deafen to the server while in a voice channel.
    void send_voice_state();
    // Media keys for the video and screen-sound streamers and the stream-decryption copy.
    void hand_over_stream_keys(const std::vector<uint8_t>& key, const std::vector<uint8_t>& prev_key);
    // The DM conversation's media key for a call (the media store answers it).
    std::function<std::vector<uint8_t>(uint64_t conversation_id)> dm_call_key;
    bool ptt_mode_last_frame = false;
    // Folder of "voice_sessions.log"; empty: the program's folder.
    std::string voice_log_dir;
    std::string voice_log_path() const;

    // Test hook: multiplies every reconnect wait (1 in normal runs).
    double test_backoff_scale = 1.0;
    // Why init returned false, for the terminal (the log has it too).
    std::string start_failure;

    // What later starts handed over, taken by the main thread each frame.
    std::mutex second_starts_mutex;
    std::vector<std::string> second_starts;

private:
    bool fail_start(const std::string& reason);
    void load_fonts(bool rebuild);
    void load_emoji();
    bool is_logged_out_state() const;
    bool connection_failed_or_ended(bool& ended_by_itself);
    bool connection_key_pinned() const;

    // The attempt of states 1-4 was seen connected (or greeted), so a later drop of the
    // connection is a loss and not an attempt still under way.
    bool attempt_seen_up_ = false;
    bool tls_reach_checked_ = false;
    // The login held back while the user decides on a plain connection.
    AppState::PendingAuth plaintext_held_auth_;
    int last_seen_state_ = 0;
    bool expose_pending_ = false;
    // Which character each key a typing program sent had by the keyboard map of that moment (X11).
    std::unique_ptr<platform::KeymapHistory> keymap_history_;
    // Input of the last batch that waits for the next frame, in order (see process_events).
    std::vector<SDL_Event> held_input_;
    int input_hold_frames_ = 0;
    // The pointer as the delivered events leave it, and what the last frame used: while pointer
    // events are held, a frame sees this instead of SDL's state, which is already past them.
    int pointer_x_ = -1, pointer_y_ = -1, frame_pointer_x_ = -1, frame_pointer_y_ = -1;
    uint32_t pointer_buttons_ = 0, pointer_pressed_now_ = 0;
    bool pointer_held_ = false;
    void apply_held_pointer();
    std::vector<std::unique_ptr<NetworkClient>> retired_;
    bool first_frame_logged_ = false;
    void note_frame_presented();
    bool window_drawable() const;
    // What the frame just built changes against the last one drawn.
    FrameDamage::Result frame_damage();
    FrameDamage damage_;
    SubPresent sub_present_;
    bool sub_present_checked_ = false;
    int test_frames_w_ = 0, test_frames_h_ = 0;
    // The last frame drawn differed from the one before: one more is built to see it settle
    // (a new item takes its place a frame after it appears).
    bool frame_settling_ = false;
    // step() draws every frame it builds.
    bool draw_every_frame_ = false;
    int64_t last_built_ms_ = 0;
    bool shutdown_done_ = false;
};

}  // namespace quarn::client
