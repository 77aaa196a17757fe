// Files read from outside are bounded: a connection file that is a device or huge, a settings or
// theme file far too large. Each is refused quickly, costs no memory, and is left as it is.
#include <gtest/gtest.h>
#include <SDL.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "client/app/client_config.h"
#include "client/app/connection_info.h"
#include "client/ui/theme.h"
#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using namespace quarn::client;
namespace conn = quarn::client::conn;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    std::string path = jevtest::make_temp_dir("input-limits");
    ~TempDir() { fs::remove_all(path); }
};

// A file of `size` zero bytes (no line feed anywhere) that takes no room on disk.
void sparse_file(const std::string& path, off_t size) {
    std::ofstream(path).close();
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define JEV_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define JEV_HEAP_FROM_SANITIZER 1
#endif
#endif

#ifdef JEV_HEAP_FROM_SANITIZER
// Under a sanitizer the resident size also holds its shadow of every page the process touches
// (ThreadSanitizer's is several times the page) and AddressSanitizer's quarantine, so a window's
// first frames alone grow it by tens of MB. There the heap itself is counted, through the
// sanitizer allocator's hooks: the peak of what was allocated and not yet freed since then.
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
std::atomic<bool> g_heap_counting{false};
std::atomic<long> g_heap_live{0}, g_heap_peak{0};

void heap_malloc_hook(const volatile void* p, size_t) {
    if (!p || !g_heap_counting.load(std::memory_order_relaxed)) return;
    const long size = static_cast<long>(__sanitizer_get_allocated_size(p));
    const long now = g_heap_live.fetch_add(size) + size;
    long peak = g_heap_peak.load();
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
    }
}
void heap_free_hook(const volatile void* p) {
    if (!p || !g_heap_counting.load(std::memory_order_relaxed)) return;
    g_heap_live.fetch_sub(static_cast<long>(__sanitizer_get_allocated_size(p)));
}

// How much the process's peak memory grew in KiB since it was made.
class PeakGrowth {
public:
    PeakGrowth() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(heap_malloc_hook, heap_free_hook);
        (void)installed;
        g_heap_live = 0;
        g_heap_peak = 0;
        g_heap_counting = true;
    }
    ~PeakGrowth() { g_heap_counting = false; }
    long kib() const { return g_heap_peak.load() / 1024; }
};
#else
// The process's peak resident size in KiB.
long peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// How much the process's peak memory grew in KiB since it was made.
class PeakGrowth {
public:
    long kib() const { return peak_rss_kib() - before_; }

private:
    long before_ = peak_rss_kib();
};
#endif

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

TEST(ConnectionFileLimits, DevicesPipesFoldersAndHugeFilesAreRefusedAtOnce) {
    TempDir t;
    const std::string zero = t.path + "/zero.jev", huge = t.path + "/huge.jev", pipe = t.path + "/pipe.jev",
                      folder = t.path + "/folder.jev", over = t.path + "/over.jev";
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    sparse_file(huge, 100 * 1024 * 1024);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(folder);
    // One byte over the limit, though its first line names a host.
    std::string text = "host=10.0.0.9\n# ";
    text += std::string(kConnectionFileMax + 1 - text.size() - 1, 'x') + "\n";
    jevtest::write_file(over, text);
    const PeakGrowth peak;
    for (const std::string& path : {zero, huge, pipe, folder, over}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(parse_connection_file(path).has_value()) << path;
        EXPECT_LT(elapsed_ms(start), jevtest::load_tolerant_ms(1000)) << path;  // 1 s when idle
    }
    EXPECT_LT(peak.kib(), 8 * 1024) << "KiB of peak memory grown";

    // At the limit a file is still read, its host on the last line.
    std::string at_limit = "# " + std::string(kConnectionFileMax - 2 - 15, 'x') + "\nhost=10.0.0.9\n";
    ASSERT_EQ(at_limit.size(), kConnectionFileMax);
    jevtest::write_file(over, at_limit);
    const auto info = parse_connection_file(over);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->host, "10.0.0.9");
}

TEST(ConnectionFileLimits, CommandLineConnectWithADeviceKeepsTheSettings) {
    TempDir t;
    const std::string settings = t.path + "/jev_settings.ini", zero = t.path + "/zero.jev";
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    jevtest::write_file(settings, "server_host=10.9.8.7\nserver_port=7001\n");
    const char* argv[] = {"jev_client", "--connect", zero.c_str()};
    testing::internal::CaptureStderr();
    const LoadedConfig got = load_client_config(3, argv, settings);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Config] Failed to parse connection file: " + zero + "\n"), std::string::npos) << err;
    EXPECT_EQ(got.config.server_host, "10.9.8.7");
    EXPECT_EQ(got.config.server_port, 7001);
    EXPECT_FALSE(got.config.link_connect_pending);
}

// Dropped on the real window: the failure toast comes within a second, and memory stays flat.
TEST(ConnectionFileLimits, DroppedDeviceOrHugeFileGivesTheFailureToast) {
    jevtest::AppHarness h("input-limits-drop");
    std::string why;
    if (!h.start(why)) GTEST_SKIP() << why;
    const std::string zero = h.dir + "/zero.jev", huge = h.dir + "/huge.jev";
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    sparse_file(huge, 100 * 1024 * 1024);
    h.app->step();
    const PeakGrowth peak;
    for (const std::string& path : {zero, huge}) {
        h.app->state.toasts.clear();
        SDL_Event e{};
        e.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup(path.c_str());
        SDL_PushEvent(&e);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(h.pump_until([&] { return !h.app->state.toasts.empty(); }, 10000)) << path;
        EXPECT_LT(elapsed_ms(start), jevtest::load_tolerant_ms(1000)) << path;  // 1 s when idle
        EXPECT_EQ(h.app->state.toasts.back().text, "Failed to parse .jev file") << path;
        EXPECT_EQ(h.app->state.connection_state, conn::kLoggedOut);
    }
    EXPECT_LT(peak.kib(), 16 * 1024) << "KiB of peak memory grown";
    fs::remove_all(h.dir);
}

TEST(SettingsFileLimits, AnOversizedOrOddSettingsFileIsRefusedAndNeverSavedOver) {
    TempDir t;
    const std::string big = t.path + "/big.ini", zero = t.path + "/zero.ini", folder = t.path + "/folder.ini";
    std::string text = "server_host=10.9.8.7\n";
    text += std::string(ClientConfig::kSettingsFileMax, '#') + "\n";
    jevtest::write_file(big, text);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    fs::create_directory(folder);
    for (const std::string& path : {big, zero, folder}) {
        ClientConfig c;
        c.settings_path = path;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.load_from_file());
        c.server_host = "changed";
        EXPECT_FALSE(c.save_to_file());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[Config] Settings file " + path + " refused ("), std::string::npos) << err;
        EXPECT_EQ(c.server_host, "changed");
    }
    EXPECT_EQ(jevtest::read_file(big), text) << "left as it is";
    EXPECT_TRUE(fs::is_symlink(zero));
    EXPECT_TRUE(fs::is_directory(folder));

    // A missing file is no refusal: the first save writes it.
    ClientConfig fresh;
    fresh.settings_path = t.path + "/new.ini";
    EXPECT_FALSE(fresh.load_from_file());
    EXPECT_TRUE(fresh.save_to_file());
}

TEST(ThemeFileLimits, AnOversizedThemeIsRefusedWithALine) {
    TempDir t;
    const std::string big = t.path + "/big.json";
    std::string text = "{\n  \"name\": \"Big\",\n";
    text += std::string(Theme::kThemeFileMax, ' ') + "\n}\n";
    jevtest::write_file(big, text);
    Theme theme;
    theme.name = "Mine";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(theme.load_from_file(big));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Theme] Theme file " + big + " refused (too large)"), std::string::npos) << err;
    EXPECT_EQ(theme.name, "Mine") << "unchanged";
    EXPECT_EQ(jevtest::read_file(big), text);
}
