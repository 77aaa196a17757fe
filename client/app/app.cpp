#include "client/app/app.h"
#include "client/app/test_hooks.h"

#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl2.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "client/app/connection_reaper.h"
#include "client/app/second_start.h"
#include "client/app/version.h"
#include "client/media/texture_manager.h"
#include "client/ui/emoji_picker.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_manager.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/sockets.h"
#include "platform/focus_signals.h"
#include "platform/global_input.h"
#include "platform/instance_socket.h"
#include "platform/secret_store.h"
#include "platform/x11_errors.h"

namespace quarn::client {

namespace {

// Set while the program loads, before main runs: the start for the first-frame time.
const int64_t g_process_start_ms = now_ms();

// Logs a start-up step that took more than 50 ms.
class StepTimer {
public:
    explicit StepTimer(const char* name) : name_(name), t0_(now_ms()) {}
    ~StepTimer() {
        const int64_t ms = now_ms() - t0_;
        if (ms > 50) log::write(log::Level::Debug, "Perf", "%s: %llu ms", name_, static_cast<unsigned long long>(ms));
    }

private:
    const char* name_;
    int64_t t0_;
};

uint32_t caption_color(const Theme& t) {
    const auto byte = [](float v) { return static_cast<uint32_t>(static_cast<uint8_t>(v * 255.0f)); };
    return byte(t.title_bg_active.r) | (byte(t.title_bg_active.g) << 8) | (byte(t.title_bg_active.b) << 16);
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

App::App() : test_frames(std::make_unique<TestFrames>()) {}

App::~App() { shutdown(); }

// ---------------------------------------------------------------------------
// Start-up

constexpr int kMinWindowWidth = 640, kMinWindowHeight = 480;

void initial_window_size(int saved_w, int saved_h, int display_w, int display_h, int& w, int& h) {
    constexpr int kMinW = 320, kMinH = 240;
    const bool usable = saved_w >= kMinW && saved_h >= kMinH;
    w = usable ? saved_w : 1280;
    h = usable ? saved_h : 720;
    if (display_w >= kMinW && w > display_w) w = display_w;
    if (display_h >= kMinH && h > display_h) h = display_h;
}

bool App::fail_start(const std::string& reason) {
    log::write(log::Level::Error, "App", "%s", reason.c_str());
    start_failure = reason;
    return false;
}

bool App::init(int argc, char** argv) {
    log::init("jev_client.log", log::Level::Debug);
    state.end_voice_session = [this] { save_voice_session(); };
    {
        StepTimer t("init/load_config");
        LoadedConfig loaded = load_client_config(argc, argv);
        config = std::move(loaded.config);
        if (loaded.connect_file_failed) state.toast_error("Failed to parse .jev file");
    }
    if (config.link_connect_pending) {
        offer_connection(link_of(config), "");
        config.link_connect_pending = false;
    }
    state.drafts.load();
    state.media_cache.set_cache_dir(config.media_cache_dir);
    {
        // Asked once here, so that saving or reading a login later never waits on the bus.
        StepTimer t("init/secret_store");
        log::write(log::Level::Info, "App", "Stored secrets: %s", platform::secret_store_backend().c_str());
    }
    {
        StepTimer t("init/socket_init");
        if (!init_sockets()) return fail_start("Failed to initialize sockets");
    }
    {
        StepTimer t("init/SDL_Init");
        // Before SDL's own handler, which passes errors on to the one it finds and puts that
        // one back when SDL quits; its last resort, Xlib's default, ends the process.
        platform::install_x_error_handler();
        // Sound starts with the first audio device opened: an idle client keeps no sound thread.
        if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0)
            return fail_start(std::string("Cannot open a window: ") + SDL_GetError());
        // Without a display SDL falls back to a driver that shows nothing; only the tests (and
        // whoever sets SDL_VIDEODRIVER) ask for that on purpose.
        const char* driver = SDL_GetCurrentVideoDriver();
        const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
        if (driver && (!chosen || !*chosen) && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
            return fail_start("No display to open a window on (is DISPLAY set?)");
        // And after it, so that errors on the other connections (capture, tray, focus) do not
        // pass through SDL's.
        platform::install_x_error_handler();
    }
    wake_event_type = SDL_RegisterEvents(1);
    voice.on_speaking_change = [this] { request_frame(); };

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    {
        StepTimer t("init/SDL_CreateWindow");
        const std::string title = std::string("Jev v") + kClientVersion;
        SDL_Rect usable{0, 0, 0, 0};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
        int width = 0, height = 0;
        initial_window_size(config.window_width, config.window_height, usable.w, usable.h, width, height);
        window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window) return fail_start(std::string("SDL_CreateWindow failed: ") + SDL_GetError());
        // Every view is laid out to fit from this size on; below it panes would overlap.
        SDL_SetWindowMinimumSize(window, kMinWindowWidth, kMinWindowHeight);
    }
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(window, &wm) && wm.subsystem == SDL_SYSWM_X11) {
        hwnd = reinterpret_cast<void*>(static_cast<uintptr_t>(wm.info.x11.window));
        log::write(log::Level::Info, "DnD", "Got HWND=%p", hwnd);
        // Characters a typing program sends through a key it maps for a moment are looked up by
        // the map of that moment, which needs the window's own X events.
        keymap_history_ = platform::KeymapHistory::start();
        if (keymap_history_) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        else log::write(log::Level::Info, "Input", "No RECORD extension: keys are looked up in the keyboard map as it is when read");
    } else {
        log::write(log::Level::Error, "DnD", "SDL_GetWindowWMInfo failed: %s", SDL_GetError());
    }
    // SDL accepts dropped files on X11 by itself (XDND); the events arrive as SDL_DROPFILE.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);

    {
        const std::string icon_path = get_resources_dir() + "/assets/jev_32_32.png";
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(icon_path.c_str(), &w, &h, &n, 4);
        if (px) {
            SDL_Surface* s = SDL_CreateRGBSurfaceFrom(px, w, h, 32, w * 4, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
            if (s) {
                SDL_SetWindowIcon(window, s);
                SDL_FreeSurface(s);
            }
            stbi_image_free(px);
        } else {
            log::write(log::Level::Warn, "App", "Could not load window icon: assets/jev_32_32.png");
        }
    }
    if (!test_mode) SDL_ShowWindow(window);
    {
        StepTimer t("init/GL_context");
        gl_context = SDL_GL_CreateContext(window);
        if (!gl_context) return fail_start(std::string("SDL_GL_CreateContext failed: ") + SDL_GetError());
        SDL_GL_MakeCurrent(window, gl_context);
        SDL_GL_SetSwapInterval(0);
    }
    {
        StepTimer t("init/ImGui");
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        io.IniFilename = nullptr;
        io.Fonts->FontBuilderIO = ImFontAtlasGetBuilderForStbTruetype();
        ImGui::StyleColorsDark();

        bool loaded = false;
        const std::string& preset = config.theme_preset;
        if (preset.rfind("file:", 0) == 0) loaded = theme.load_from_file(preset.substr(5));
        if (!loaded && (preset == "custom" || preset.rfind("file:", 0) == 0)) loaded = theme.load_from_file("jev_theme.json");
        if (!loaded && !Theme::from_preset(preset, theme)) theme = Theme::lichen_default();
        theme.apply();
        apply_title_bar_color();
        title_bar_color = caption_color(theme);

        ImGui_ImplSDL2_InitForOpenGL(window, gl_context);
        if (test_mode) ui::set_use_global_mouse_state(false);
        ImGui_ImplOpenGL3_Init("#version 330 core");
        io.FontGlobalScale = 1.0f;
        set_ui_scale(config.font_scale);
        glyphs = std::make_unique<ui::GlyphCoverage>(ui::default_fallback_fonts(), ui::fallback_fonts_dir());
        ui::set_glyph_coverage(glyphs.get());
        // Labels of buttons, lists and menus (names, channel names) get their glyphs too.
        jev_set_label_observer([](const char* b, const char* e) {
            ui::note_glyphs(std::string_view(b, static_cast<size_t>(e - b)));
        });
        load_emoji();
        load_fonts(false);
        const float scale = config.font_scale;
        if (scale != 1.0f) ImGui::GetStyle().ScaleAllSizes(scale);
        applied_style_scale = scale;
    }

    net = std::make_unique<NetworkClient>();
    net->allow_plaintext = config.allow_plaintext;
    install_wake_callback();
    // Set once, before the first batch: the probe threads call it, so it is never reassigned.
    prober.on_result = wake_callback();
    install_plaintext_rule();
    ui = std::make_unique<UIManager>();
    ui->login_window.drop_connection = [this] { drop_connection(); };

    {
        StepTimer t("init/emoji_atlas");
        const std::string atlas = get_resources_dir() + "/assets/emoji_reactions.png";
        if (!state.emoji_atlas.load(atlas, state.texture_manager))
            log::write(log::Level::Warn, "App", "Could not load emoji atlas from %s", atlas.c_str());
    }
    {
        logo_texture = load_png_texture(get_resources_dir() + "/assets/jev_128_128.png", logo_width, logo_height);
        if (!logo_texture) log::write(log::Level::Warn, "App", "Could not load screensaver logo: assets/jev_128_128.png");
    }
    {
        StepTimer t("init/tray");
        if (!test_mode) tray.init(window);
        ui->settings_window.tray_available = tray.initialised;
    }
    start_instance_listener();
    running = true;
    log::write(log::Level::Info, "App", "Initialized");
    return true;
}

std::function<void()> App::wake_callback() const {
    const uint32_t wake = wake_event_type;
    return [wake] {
        if (wake == 0 || wake == 0xFFFFFFFFu) return;
        SDL_Event ev{};
        ev.type = wake;
        SDL_PushEvent(&ev);
    };
}

void App::install_wake_callback() { net->on_message = wake_callback(); }

void App::load_emoji() {
    StepTimer t("init/emoji_pack");
    const std::string path = get_resources_dir() + "/assets/emoji.pack";
    auto set = std::make_unique<ui::EmojiSet>();
    std::string error;
    if (!set->load_file(path, &error)) {
        log::write(log::Level::Warn, "Emoji", "No emoji pictures (%s): emoji are drawn from the fonts", error.c_str());
        return;
    }
    // Their characters come from the pictures, not from a font.
    for (const ui::EmojiEntry& e : set->entries()) glyphs->claim(e.glyph);
    log::write(log::Level::Info, "Emoji", "%zu emoji pictures at %d px from %s", set->entries().size(),
               set->picture_size(), path.c_str());
    emoji_set = std::move(set);
    emoji_glyphs = std::make_unique<ui::EmojiGlyphs>(*emoji_set);
    ui::set_emoji_glyphs(emoji_glyphs.get());
}

void App::load_fonts(bool rebuild) {
    ImGuiIO& io = ImGui::GetIO();
    const float scale = config.font_scale;
    const std::string res = get_resources_dir();
    ImFont* custom = nullptr;
    ImFont* mono = nullptr;
    ImFont* bold = nullptr;
    ImFont* italic = nullptr;
    // The fonts that give what text on screen needs beyond the base ranges, merged into the font
    // added just before; their bytes stay with the coverage.
    const auto merge_fallbacks = [&](float size) {
        // The font just added: its emoji pictures at its size.
        if (emoji_glyphs && !io.Fonts->Fonts.empty()) emoji_glyphs->add_to_font(io.Fonts, io.Fonts->Fonts.back());
        if (!glyphs) return;
        for (const ui::GlyphCoverage::Source& src : glyphs->sources()) {
            ImFontConfig cfg;
            cfg.MergeMode = true;
            cfg.FontDataOwnedByAtlas = false;
            cfg.FontNo = src.face;
            io.Fonts->AddFontFromMemoryTTF(const_cast<void*>(src.data), static_cast<int>(src.size), size, &cfg,
                                           src.ranges);
        }
    };
    if (!config.custom_font_path.empty()) {
        if (file_exists(config.custom_font_path))
            custom = io.Fonts->AddFontFromFileTTF(config.custom_font_path.c_str(), 16 * scale, nullptr, ui::base_glyph_ranges());
        if (custom) {
            merge_fallbacks(16 * scale);
            if (!rebuild) std::printf("[App] Loaded custom font: %s\n", config.custom_font_path.c_str());
        } else {
            if (rebuild) std::printf("[App] Font rebuild: failed to load %s\n", config.custom_font_path.c_str());
            else std::printf("[App] Failed to load custom font: %s, using default\n", config.custom_font_path.c_str());
            config.custom_font_path.clear();
        }
    }
    // A missing file would make the atlas assert, so every candidate is checked first.
    for (const char* rel : {"/assets/fonts/JetBrainsMono-Regular.ttf", "/assets/fonts/monospace.ttf"}) {
        const std::string path = res + rel;
        if (!file_exists(path)) continue;
        mono = io.Fonts->AddFontFromFileTTF(path.c_str(), 14 * scale, nullptr, ui::base_glyph_ranges());
        if (mono) {
            merge_fallbacks(14 * scale);
            if (!rebuild) std::printf("[App] Loaded monospace font: %s\n", path.c_str());
            break;
        }
    }
    if (!mono && !rebuild) std::printf("[App] No monospace font found, code blocks use default font\n");
    const auto first_font = [&](std::initializer_list<const char*> rels, float size) -> std::pair<ImFont*, std::string> {
        for (const char* rel : rels) {
            const std::string path = rel[0] == '/' ? res + rel : std::string(rel);
            if (!file_exists(path)) continue;
            if (ImFont* f = io.Fonts->AddFontFromFileTTF(path.c_str(), size, nullptr, ui::base_glyph_ranges())) {
                merge_fallbacks(size);
                return {f, path};
            }
        }
        return {nullptr, {}};
    };
    auto [b, bpath] = first_font({"/assets/fonts/JetBrainsMono-Bold.ttf", "/assets/fonts/Bold.ttf",
                                  "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
                                 16 * scale);
    bold = b;
    if (!rebuild) {
        if (bold) std::printf("[App] Loaded bold font: %s\n", bpath.c_str());
        else std::printf("[App] No bold font found, **bold** markdown uses color tint\n");
    }
    auto [it, ipath] = first_font({"/assets/fonts/JetBrainsMono-Italic.ttf", "/assets/fonts/Italic.ttf",
                                   "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"},
                                  16 * scale);
    italic = it;
    if (!rebuild) {
        if (italic) std::printf("[App] Loaded italic font: %s\n", ipath.c_str());
        else std::printf("[App] No italic font found, *italic* markdown uses color tint\n");
    }
    if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
    // Emoji at picker size: a font of nothing but a space and the pictures.
    ImFont* emoji = nullptr;
    if (emoji_glyphs) {
        static const ImWchar kSpace[] = {0x20, 0x20, 0};
        for (const std::string& path : {res + "/assets/fonts/JetBrainsMono-Regular.ttf",
                                        std::string("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")}) {
            if (!file_exists(path)) continue;
            if ((emoji = io.Fonts->AddFontFromFileTTF(path.c_str(), 28 * scale, nullptr, kSpace))) break;
        }
        if (emoji) emoji_glyphs->add_to_font(io.Fonts, emoji);
    }
    ui::set_emoji_font(emoji);
    font_custom = custom;
    font_mono = mono;
    font_bold = bold;
    font_italic = italic;
}

// ---------------------------------------------------------------------------
// Window functions

void App::note_frame_presented() {
    if (first_frame_logged_) return;
    first_frame_logged_ = true;
    log::write(log::Level::Debug, "Perf", "first frame presented: %lld ms after start",
               static_cast<long long>(now_ms() - g_process_start_ms));
}

void App::flash_taskbar() {
    if (window) SDL_FlashWindow(window, SDL_FLASH_UNTIL_FOCUSED);
    tray.set_flashing(true);
}

void App::stop_flash_taskbar() {
    if (window) SDL_FlashWindow(window, SDL_FLASH_CANCEL);
    tray.set_flashing(false);
}

// X11 window managers draw the caption themselves; there is no colour to set.
void App::apply_title_bar_color() {}

bool App::test_start_recording(const std::string& command) {
    return test_frames ? test_frames->start_recording(command) : false;
}

void App::test_stop_recording() {
    if (test_frames) test_frames->stop_recording();
}

// ---------------------------------------------------------------------------
// Shutdown

void App::shutdown() {
    if (test_frames) test_frames->stop_recording();
    if (!running && !window) return;
    running = false;
    // Later starts no longer find this window, and none is handed to it while it goes.
    instance_listener.reset();
    prober.shutdown();
    // Their choices would land in views about to go.
    FileDialogTask::cancel_all();
    save_key_books();
    if (window) SDL_GetWindowSize(window, &config.window_width, &config.window_height);
    if (!state.own_username.empty()) config.username = state.own_username;
    config.recent_emojis.assign(state.recent_emoji.begin(), state.recent_emoji.end());
    // The settings window saves an edited custom theme once a second; the last edit is not lost.
    if (ui) ui->settings_window.autosave(config, theme);
    config.save_to_file();
    if (ui) ui->dm_input_bar.flush_draft(state);
    state.drafts.save();
    dm_history.close();
    if (logo_texture) {
        GLuint tex = logo_texture;
        glDeleteTextures(1, &tex);
        logo_texture = 0;
    }
    tray.shutdown();
    platform::global_input_shutdown();
    keymap_history_.reset();
    platform::focus_signals_shutdown();
    cleanup_all_video();
    save_voice_session();
    p2p_teardown();
    direct_stop();
    voice.stop();
    drop_connection();
    end_retired_connections();
    // Before SDL goes: a connection thread still ending would push its wake event into SDL's queue.
    join_ended_connections(this, /*all=*/true);
    net.reset();
    if (window) {
        ui.reset();
        test_frames.reset();
        if (ImGui::GetCurrentContext()) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
            ui::set_emoji_font(nullptr);
            jev_set_label_observer(nullptr);
            ImGui::DestroyContext();
        }
        if (gl_context) SDL_GL_DeleteContext(gl_context);
        gl_context = nullptr;
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    SDL_Quit();
    // SDL puts back the handler it found when it started; threads still on their own X
    // connections must not meet Xlib's default.
    platform::install_x_error_handler();
    log::shutdown();
}

}  // namespace quarn::client
