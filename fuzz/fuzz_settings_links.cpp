// Settings, links and files from outside: the first byte picks the reader, the rest is its text.
// Settings text must read back equal after one save (the sealed lines aside, which seal anew
// each time); links and connection files must survive their own writer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/app/client_config.h"
#include "client/app/connection_info.h"
#include "client/app/saved_credentials.h"
#include "client/ui/theme.h"
#include "fuzz/fuzz_seeds.h"

using namespace quarn::client;

namespace {

// Set once in LLVMFuzzerInitialize before the first input; the readers below build their paths
// from it.
std::string scratch;  // a private folder for the files, the secret key among them

// rfind with position 0 is a prefix test. The last prefix has no equals sign because it covers a
// family of keys.
bool sealed_line(const std::string& line) {
    return line.rfind("saved_password_encrypted=", 0) == 0 || line.rfind("direct_secret_encrypted=", 0) == 0 ||
           line.rfind("server_history_device_", 0) == 0;
}

// Every kept line gets a newline, so a missing final one makes no difference: "a\nb" and "a\nb\n"
// both become "a\nb\n".
std::string without_sealed_lines(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // An unterminated last line runs to the end of the text; start then passes the size and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!sealed_line(line)) out += line + "\n";
        start = end + 1;
    }
    return out;
}

// Compares the first save with the second, not with the input, which may hold text the loader
// ignores or normalises.
void settings_round_trip(const std::string& text) {
    ClientConfig first;
    first.load_from_string(text);
    const std::string once = first.to_string();
    ClientConfig second;
    second.load_from_string(once);
    if (without_sealed_lines(second.to_string()) != without_sealed_lines(once)) std::abort();
}

void link(const std::string& text) {
    const auto info = parse_connection_string(text);
    if (!info) return;
    // A string may be refused, but an accepted one must name a host.
    if (info->host.empty()) std::abort();
    const auto again = parse_connection_string(make_connection_string(*info));
    if (!again || again->host != info->host || again->port != info->port) std::abort();
}

void connection_file(const std::string& text) {
    const auto info = parse_connection_text(text);
    if (!info) return;
    if (info->host.empty()) std::abort();
    const std::string path = scratch + "/c.jev";
    if (!write_connection_file(path, *info)) std::abort();
    const auto again = parse_connection_file(path);
    // The file is compared through one_line, so a host that it empties has nothing to compare.
    // This return comes before the size check.
    if (one_line(info->host).empty()) return;  // nothing printable: no host line survives
    if (std::filesystem::file_size(path) > kConnectionFileMax) {
        if (again) std::abort();  // beyond the limit: refused
        return;
    }
    if (!again || again->host != one_line(info->host) || again->port != info->port) std::abort();
}

// Splits the text at NUL bytes into arguments after a fixed program name. Because of the <=, "a\0"
// yields "a" and an empty word, and empty text yields one empty word. The cap of 64 includes the
// program name.
void command_line(const std::string& text) {
    std::vector<std::string> words = {"jev_client"};
    size_t start = 0;
    while (start <= text.size() && words.size() < 64) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Pointers are taken only once words is complete, since a growing vector may move its strings
    // and leave them dangling.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    // A later "--host" may empty what a link set, so only survival is checked here.
    load_client_config(static_cast<int>(argv.size()), argv.data(), scratch + "/missing.ini");
}

void theme(const std::string& text) {
    const std::string path = scratch + "/t.json";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(text.data(), 1, text.size(), f);
        // Closing flushes the data, so the load below sees the whole text.
        std::fclose(f);
    }
    Theme t;
    // Any bytes at all must load without failure, even when they are no theme.
    if (!t.load_from_file(path)) std::abort();
    if (!t.save_to_file(path)) std::abort();
    Theme again;
    if (!again.load_from_file(path)) std::abort();
}

void base64_and_credential(const std::string& text) {
    const std::vector<uint8_t> bytes = base64_decode(text);
    // Bytes are compared, not text, as different texts may decode to the same bytes.
    if (base64_decode(base64_encode(bytes)) != bytes) std::abort();
    // The result is ignored; hostile input only has to be survived.
    decrypt_credential(text);
}

void write_seeds() {
    const std::string settings[] = {fuzzseed::fixture("default_settings.ini"), fuzzseed::fixture("hostile_settings.ini"),
                                    fuzzseed::fixture("hostile_settings_out.ini")};
    // The selector 0 is built as a counted string, because a literal "\0" would be taken as empty.
    for (size_t i = 0; i < 3; ++i) fuzzseed::write("settings" + std::to_string(i), std::string(1, '\0') + settings[i]);
    fuzzseed::write("link", "\x01quarn://10.0.0.5:7000/Team/Room?fp=AB&x=1");
    fuzzseed::write("link6", "\x01  quarn://[fe80::1]:7000/\r\n");
    fuzzseed::write("file", "\x02# Jev Server Connection\nserver_name=Home\nhost=10.1.2.3\nport=7001\r\n"
                            "fingerprint=ABCD-EF01-2345-6789-ABCD-EF01-2345-6789\ndescription=x\ncreated_at=y\n");
    fuzzseed::write("args", std::string("\x03--port\0" "8000\0--host\0h\0quarn://x:9000/n?fp=F", 39));
    Theme t = Theme();
    const std::string theme_path = scratch + "/seed.json";
    // Saving a default theme and reading it back gives a seed in the writer's own format.
    if (t.save_to_file(theme_path)) {
        std::string text;
        FILE* f = std::fopen(theme_path.c_str(), "rb");
        char buf[4096];
        size_t n;
        while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        if (f) std::fclose(f);
        fuzzseed::write("theme", "\x04" + text);
    }
    fuzzseed::write("credential", "\x05" + encrypt_credential("0123456789abcdef"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/jev-fuzz-settings-XXXXXX";
    // mkdtemp fills in the template in place, so tmpl holds the real path afterwards.
    if (!mkdtemp(tmpl)) std::abort();
    scratch = tmpl;
    // The secret key of the credential seals lives here too, never in the user's own folder.
    setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
    // scratch was constructed before this registration, so it is still alive when the handler runs
    // at exit.
    std::atexit([] { std::filesystem::remove_all(scratch); });
    // Must follow the lines above: the seeds use scratch, and sealing the credential needs the
    // redirected configuration folder.
    write_seeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Byte 8 gives 2, the connection file reader. The cases must keep matching the first bytes
    // used in write_seeds.
    switch (data[0] % 6) {
        case 0: settings_round_trip(text); break;
        case 1: link(text); break;
        case 2: connection_file(text); break;
        case 3: command_line(text); break;
        case 4: theme(text); break;
        case 5: base64_and_credential(text); break;
    }
    return 0;
}
