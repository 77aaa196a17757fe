/*
 * Runs the fixture servers as child processes, steps the real client's App frame by frame in a
 * temporary directory and feeds it synthetic input. ChatServer's process records the frames it
 * gets in a file that frames() parses again on each call, so tests can check what the client
 * really sent. ItemLog and UiDriver both learn where labelled items are drawn from the one global
 * hook table, so whichever registered last gets the reports. AppHarness::start must succeed before
 * log_in, the pumps or a UiDriver are used, since they dereference the App it creates.
 */
#include "tests/client/app/app_harness.h"

#include <SDL.h>
#include <imgui.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <imgui.h>

#include "client/ui/ui_manager.h"
#include "core/crypto.h"
#include "tests/support/test_support.h"

namespace jevtest {

// -nodes leaves the private key without a passphrase, so a server can load it unattended. The
// certificate is valid for two days and is meant to be made anew for each run.
bool make_server_key(const std::string& dir, const std::string& name) {
    if (access("/usr/bin/openssl", X_OK) != 0) return false;
    int rc = 0;
    run_capture("/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost -keyout '" +
                    dir + "/" + name + ".key' -out '" + dir + "/" + name + ".crt' 2>/dev/null",
                &rc);
    return rc == 0;
}

// Only the public key part of the certificate is hashed, so a new certificate for the same key
// keeps its fingerprint. A file that cannot be opened or parsed gives an empty string.
std::string cert_fingerprint(const std::string& cert_path) {
    FILE* f = std::fopen(cert_path.c_str(), "r");
    if (!f) return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) return {};
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, which is why it is released with
    // OPENSSL_free below.
    const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    std::string fp;
    if (len > 0) fp = quarn::crypto::tls_key_fingerprint(std::vector<uint8_t>(der, der + len));
    OPENSSL_free(der);
    X509_free(cert);
    return fp;
}

ChatServer::~ChatServer() { kill(); }

bool ChatServer::start(const std::string& dir, const std::string& cert, const std::string& key, int want_port,
                       const std::vector<std::string>& extra) {
    // A second start on the same object replaces the running server.
    kill();
    record_path = dir + "/frames.txt";
    std::vector<std::string> args = {std::string(JEV_FIXTURES_DIR) + "/chat_server.py", "--cert", cert, "--key", key,
                                     "--port", std::to_string(want_port), "--record", record_path};
    args.insert(args.end(), extra.begin(), extra.end());
    if (with_stdin) args.push_back("--stdin-commands");
    proc_ = std::make_unique<quarn::Subprocess>();
    const TiedCommand c = tied(JEV_PYTHON, args);
    // push() can only work with the first form, which gives the child a standard input pipe;
    // with_stdin therefore has to be set before this call.
    if (!(with_stdin ? proc_->spawn_with_io_pipes(c.program, c.arguments) : proc_->spawn_with_pipe(c.program, c.arguments)))
        return false;
    std::string out;
    char buf[256];
    // Blocks until the first full line has come, as one read may return only part of it. A read of
    // zero or less means the child ended or failed before it announced a port.
    while (out.find('\n') == std::string::npos) {
        const int n = proc_->read_stdout(buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
    }
    if (out.rfind("PORT ", 0) != 0) return false;
    // For "PORT 40123\n" the number starts after five characters and atoi stops at the newline,
    // giving 40123. Text without a number gives 0, which counts as a failed start.
    port = std::atoi(out.c_str() + 5);
    return port > 0;
}

bool ChatServer::push(const std::string& json_line) {
    if (!proc_) return false;
    const std::string line = json_line + "\n";
    return proc_->write_stdin(line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size());
}

// Lines that do not begin with the answer are dropped. There is no time limit: the wait ends with
// the matching line or with the end of the server's output.
bool ChatServer::push_and_wait(const std::string& json_line, const std::string& answer) {
    if (!push(json_line)) return false;
    std::string out;
    char c = 0;
    // Asking for one byte at a time leaves what follows the matching line for the next call.
    while (proc_->read_stdout(&c, 1) == 1) {
        if (c != '\n') {
            out += c;
            continue;
        }
        if (out.rfind(answer, 0) == 0) return true;
        out.clear();
    }
    return false;
}

// SIGKILL cannot be caught, so the server gets no chance to finish its work. Calling this with no
// server running does nothing.
void ChatServer::kill() {
    if (!proc_) return;
    ::kill(proc_->get_pid(), SIGKILL);
    proc_->reset();
    proc_.reset();
}

std::vector<Frame> frames_of(const ChatServer& server, uint16_t type) {
    std::vector<Frame> out;
    // The loop keeps the temporary vector alive to its end, so its frames can be moved out instead
    // of copied.
    for (Frame& f : server.frames())
        if (f.type == type) out.push_back(std::move(f));
    return out;
}

// A line "2 001a 0aff" is connection 2, type 26 (the type is hexadecimal) and two payload bytes;
// "-" stands for an empty payload. A record file that does not exist yet gives no frames.
std::vector<Frame> ChatServer::frames() const {
    std::vector<Frame> out;
    std::ifstream in(record_path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        Frame f;
        std::string type, payload;
        ls >> f.connection >> type >> payload;
        f.type = static_cast<uint16_t>(std::stoul(type, nullptr, 16));
        if (payload != "-") f.payload = from_hex(payload);
        out.push_back(std::move(f));
    }
    return out;
}

// Waits for the script's first line; port stays 0 if the script did not start or printed something
// else.
FrameServer::FrameServer(const std::string& args) {
    const std::string cmd = tied_shell_prefix() + JEV_PYTHON + " " + JEV_FIXTURES_DIR + "/frame_server.py " + args;
    pipe_ = popen(cmd.c_str(), "r");
    char line[128] = {0};
    if (pipe_ && std::fgets(line, sizeof line, pipe_)) std::sscanf(line, "port %hu", &port);
}

FrameServer::~FrameServer() { finish(); }

// Reads to the end of the output, then pclose waits for the process. The text is kept, so a later
// call, such as the destructor's, returns at once.
std::string FrameServer::finish() {
    if (!pipe_) return out_;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe_)) > 0) out_.append(buf, n);
    pclose(pipe_);
    pipe_ = nullptr;
    return out_;
}

AppHarness::AppHarness(const std::string& tag) : dir(make_temp_dir(tag)) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) old_cwd_ = cwd;
}

AppHarness::~AppHarness() {
    // The App shuts down while the temporary directory is still the current one; the old directory
    // is restored last, for the tests that follow.
    if (app) app->shutdown();
    app.reset();
    if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) std::perror("chdir");
}

bool AppHarness::start(std::string& why, const std::vector<std::string>& args) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        why = "needs an X display (run the tests under xvfb-run)";
        return false;
    }
    // Done before the App exists, so that relative paths it opens fall inside the fresh directory.
    if (chdir(dir.c_str()) != 0) {
        why = "cannot enter " + dir;
        return false;
    }
    app = std::make_unique<quarn::client::App>();
    app->test_mode = true;
    std::vector<std::string> words = {"jev_client"};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers refer to the strings in words, which must not change or grow from here on and
    // which end with this method. The closing null is not counted in argc, as in a C main.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (!app->init(static_cast<int>(words.size()), argv.data())) {
        why = "the window or its OpenGL 3.3 context could not be created on this display";
        // Dropped here so that the destructor does not call shutdown on an App whose init failed.
        app.reset();
        return false;
    }
    return true;
}

bool AppHarness::pump_until(const std::function<bool()>& done, int ms) {
    const uint64_t end = SDL_GetTicks64() + static_cast<uint64_t>(load_tolerant_ms(ms));
    while (SDL_GetTicks64() < end) {
        app->step();
        if (done()) return true;
        SDL_Delay(5);
    }
    // A last look after the deadline, for a condition that came true during the final delay.
    return done();
}

bool AppHarness::focus_shown_window(std::string& why) {
    if (access("/usr/bin/xdotool", X_OK) != 0) {
        why = "needs /usr/bin/xdotool";
        return false;
    }
    SDL_ShowWindow(app->window);
    SDL_RaiseWindow(app->window);
    for (int i = 0; i < 3; ++i) app->step();
    int rc = 0;
    const std::string out = run_capture(
        "/usr/bin/xdotool windowfocus --sync " + std::to_string(reinterpret_cast<uintptr_t>(app->hwnd)) + " 2>&1", &rc);
    if (rc != 0) {
        why = "xdotool could not focus the window: " + out;
        return false;
    }
    // xdotool's success only concerns the X server; SDL reports the focus once the App's steps
    // have processed the event.
    if (!pump_until([&] { return SDL_GetKeyboardFocus() == app->window; }, 5000)) {
        why = "the window never had the keyboard focus";
        return false;
    }
    return true;
}

// Unlike pump_until, the time is used as given, without load_tolerant_ms.
void AppHarness::pump_for(int ms) {
    const uint64_t end = SDL_GetTicks64() + static_cast<uint64_t>(ms);
    while (SDL_GetTicks64() < end) {
        app->step();
        SDL_Delay(5);
    }
}

// The loop stays on the calling thread while driver runs beside it, so data they share needs its
// own synchronisation. The pushed SDL_QUIT ends the loop, and running is set again afterwards to
// keep the App usable.
void AppHarness::run_loop_while(const std::function<void()>& driver) {
    std::thread t([&] {
        driver();
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    app->running = true;
    app->run();
    t.join();
    app->running = true;
}

// Only submits the form; the caller pumps frames until the connection state changes. The fields
// are filled after the first step because that draw would overwrite them.
void AppHarness::log_in(int port, const std::string& user, const std::string& password, bool remember) {
    auto& lw = app->ui->login_window;
    app->step();  // the first draw fills the form from the settings
    lw.apply_server("127.0.0.1", static_cast<uint16_t>(port));
    std::snprintf(lw.username, sizeof lw.username, "%s", user.c_str());
    std::snprintf(lw.password, sizeof lw.password, "%s", password.c_str());
    lw.using_saved_credential = false;
    lw.remember_me = remember;
    lw.submit(quarn::client::AppState::PendingAuth::Login, app->state, *app->net, app->config);
}

// Appends, so entries already in the file stay. The stream is a temporary, closed and flushed by
// the end of the statement.
void AppHarness::allow_plaintext_to(int port) {
    std::ofstream(dir + "/server_keys.txt", std::ios::app) << "P 127.0.0.1 " << port << " 0\n";
}

void ItemLog::install() {
    hooks_.on_item_add = [](void* u, uint32_t id, const JevTestRect& r) { static_cast<ItemLog*>(u)->rects[id] = r; };
    hooks_.on_item_info = [](void* u, uint32_t id, const char* label, int32_t, const char*) {
        ItemLog* log = static_cast<ItemLog*>(u);
        // The label arrives with an id but no rectangle, so it is joined to the one on_item_add
        // stored; an id not seen before gives a default rectangle.
        log->by_label[label] = log->rects[id];
        log->frame_of[label] = ImGui::GetFrameCount();
    };
    hooks_.user_data = this;
    jev_set_test_hooks(&hooks_);
    installed_ = true;
}

void ItemLog::uninstall() {
    // Clears the global table only while it is still this object's, so a hook set installed later
    // is left in place.
    if (installed_ && jev_test_hooks() == &hooks_) jev_set_test_hooks(nullptr);
    installed_ = false;
}

bool ItemLog::shown_now(const std::string& label) const {
    auto it = frame_of.find(label);
    return it != frame_of.end() && it->second == ImGui::GetFrameCount();
}

// Entries stay after an item disappears; only frame_of tells whether a rectangle is current.
struct UiDriver::Seen {
    std::map<uint32_t, JevTestRect> rects;
    std::map<std::string, JevTestRect> by_label;
    std::map<std::string, int> frame_of;
};

UiDriver::UiDriver(AppHarness& harness) : h_(harness), seen_(std::make_unique<Seen>()) {
    hooks_.on_item_add = [](void* u, uint32_t id, const JevTestRect& r) { static_cast<Seen*>(u)->rects[id] = r; };
    hooks_.on_item_info = [](void* u, uint32_t id, const char* label, int32_t, const char*) {
        Seen* s = static_cast<Seen*>(u);
        s->by_label[label] = s->rects[id];
        s->frame_of[label] = ImGui::GetFrameCount();
    };
    hooks_.user_data = seen_.get();
    jev_set_test_hooks(&hooks_);
    // Feeds the stored mouse state through the App's input hook, so click, hover and drag only
    // change members and step frames.
    h_.app->test_input_hook = [this] {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(mouse_x_, mouse_y_);
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, left_down_);
    };
}

UiDriver::~UiDriver() {
    jev_set_test_hooks(nullptr);
    if (h_.app) h_.app->test_input_hook = nullptr;
}

bool UiDriver::shown(const std::string& label) const {
    auto it = seen_->frame_of.find(label);
    // One frame of slack: a label reported in frame 41 still counts in frame 42, but not in 43.
    return it != seen_->frame_of.end() && it->second >= ImGui::GetFrameCount() - 1;
}

// An unknown label gives a default rectangle rather than an error, so a test should check shown()
// before it clicks.
JevTestRect UiDriver::rect(const std::string& label) const {
    auto it = seen_->by_label.find(label);
    return it == seen_->by_label.end() ? JevTestRect{} : it->second;
}

void UiDriver::frames(int n) {
    for (int i = 0; i < n; ++i) h_.app->step();
}

// The pointer rests on the item for two frames before the press, so that ImGui already sees it as
// hovered. With x from 100 to 180 and fx 0.25, the click lands at 120.
void UiDriver::click(const std::string& label, float fx, float fy) {
    const JevTestRect r = rect(label);
    mouse_x_ = r.min_x + (r.max_x - r.min_x) * fx;
    mouse_y_ = r.min_y + (r.max_y - r.min_y) * fy;
    frames(2);
    left_down_ = true;
    frames(1);
    left_down_ = false;
    frames(2);
}

void UiDriver::hover(const std::string& label, float fx, float fy) {
    const JevTestRect r = rect(label);
    mouse_x_ = r.min_x + (r.max_x - r.min_x) * fx;
    mouse_y_ = r.min_y + (r.max_y - r.min_y) * fy;
    frames(3);
}

// SDL's event holds 32 bytes, so longer text is cut to 31 and must be sent in several calls.
void UiDriver::type(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    SDL_PushEvent(&e);
    frames(2);
}

void UiDriver::press(SDL_Keycode key, SDL_Scancode scancode) {
    for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = scancode;
        SDL_PushEvent(&e);
        // Stepping between the two events keeps the press and the release in separate frames.
        frames(2);
    }
}

void UiDriver::drag(const std::string& label, float fx, float fy, float dx) {
    const JevTestRect r = rect(label);
    mouse_x_ = r.min_x + (r.max_x - r.min_x) * fx;
    mouse_y_ = r.min_y + (r.max_y - r.min_y) * fy;
    frames(2);
    // A press where the last one was, soon after it, is a double click, which turns a drag field
    // into a text field: a drag that follows another one waits that time out.
    const ImGuiIO& io = ImGui::GetIO();
    while (ImGui::GetTime() - io.MouseClickedTime[0] <= io.MouseDoubleClickTime) frames(1);
    left_down_ = true;
    frames(1);
    // The distance is spread over ten frames so that the item sees a movement, not a jump: a dx of
    // 50 moves 5 pixels each time.
    for (int i = 1; i <= 10; ++i) {
        mouse_x_ += dx / 10;
        frames(1);
    }
    left_down_ = false;
    frames(2);
}

}  // namespace jevtest
