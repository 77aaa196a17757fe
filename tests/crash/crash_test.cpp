// The whole client killed with SIGKILL at random moments of a signed-in session, restarted and
// checked each time: every file it keeps opens with its own reader, no temporary file is left
// behind, and nothing it had confirmed (a DM it acknowledged to the server, a setting it saved,
// the remembered login, drafts written at a clean quit, keys it had made or learned, its Direct
// identity and contact, a Direct chat line it acknowledged to its contact) is gone. The contact
// is a Direct app of the test's own, met through a relay the test hosts.
//
// JEV_CRASH_KILLS sets the number of kills (20 here; scripts/crash-test runs the long form) and
// JEV_CRASH_SEED the seed, printed so that a failing run can be repeated.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/app/client_config.h"
#include "client/direct/contact_book.h"
#include "client/direct/contact_codes.h"
#include "client/direct/direct_chats.h"
#include "client/direct/direct_identity.h"
#include "client/dm/drafts.h"
#include "client/e2e/channel_member_log.h"
#include "client/e2e/dm_key_pins.h"
#include "client/e2e/key_store.h"
#include "client/e2e/server_key_log.h"
#include "client/e2e/signing_key_book.h"
#include "client/media/media_cache.h"
#include "core/crypto.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/direct/direct_apps.h"
#include "tests/client/direct/ws_relay_host.h"
#include "tests/crash/session_process.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using jevtest::SessionProcess;

namespace {

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// A file the client keeps whose entries only ever grow: its reader gives how many it holds,
// or -1 when the file is there and cannot be read. A later file is one line here.
struct Book {
    const char* name;
    bool in_account;  // in the account folder, else in the working directory
    std::function<long(const std::string& path)> entries;
};

const std::vector<Book>& books() {
    using namespace quarn::client;
    static const std::vector<Book> list = {
        {"signing_keys.txt", true, [](const std::string& p) { SigningKeyBook b; b.open(p); return long(b.users().size()); }},
        {"dm_keys.txt", true, [](const std::string& p) { DmKeyPins b; b.open(p); return long(b.pins().size()); }},
        {"channel_members.txt", true,
         [](const std::string& p) { ChannelMemberLog b; b.open(p); return long(b.channels().size()); }},
        {"server_keys.txt", false, [](const std::string& p) { ServerKeyLog b; b.open(p); return long(b.entries().size()); }},
    };
    return list;
}

// Names a writer gives its temporary file before renaming it into place.
bool is_temporary(const std::string& name) {
    return name.find(".tmp-") != std::string::npos || name.rfind("secret.key.", 0) == 0;
}

struct Figures {
    int kills = 0, clean_quits = 0, damaged = 0, lost = 0, temporaries = 0, temporaries_left = 0, acked = 0, saves = 0;
    int media_checked = 0;  // checks that found files in the disk cache
    int direct_checked = 0;   // checks that found a Direct chat file
    size_t direct_acked = 0, direct_stored = 0;
    std::vector<int64_t> restart_ms;
    std::vector<std::string> faults;
    void fault(int& counter, const std::string& what) {
        ++counter;
        if (faults.size() < 40) faults.push_back("kill " + std::to_string(kills) + ": " + what);
    }
};

// What the earlier runs confirmed, checked against the files after every kill.
struct Confirmed {
    int bitrate = -1;               // the last saved value on disk
    std::set<int> tried;            // values whose save began after it
    bool remembered = false;
    std::map<uint32_t, std::string> drafts_on_disk, drafts_in_memory;
    bool quit_started = false, quit_done = false;
    std::map<std::string, long> book_entries;
    std::map<std::string, std::string> key_files;  // path -> public key
    std::string media_scope;
    std::set<uint64_t> cached;  // downloads the session saw in the disk cache since the last clear
    std::string direct_fp;      // the identity the session said it runs under
    bool contact_added = false;
    std::vector<std::string> chat_ids;  // the chat file's lines at the last check
};

// The files the fixture serves for download, as the session numbers them.
constexpr uint64_t kFirstMedia = 71001;
constexpr int kMediaFiles = 8;

// The session's Direct contact, "Bee": a windowless App on a thread of its own that keeps a few
// lines waiting for the session and notes which of them the session acknowledged. Told that a
// new session is up, it links to it at once rather than waiting for its old link to time out.
class DirectPeer {
public:
    DirectPeer(const std::string& root, const std::string& url) : bee_(root, "Bee", url) {
        bee_.app->config.direct_use_servers = false;
        if (!directtest::pump_until({&bee_}, [&] { return bee_.st().direct_running; })) return;
        code = bee_.st().direct_code;
        fingerprint = bee_.st().direct_fingerprint;
        thread_ = std::thread([this] { run(); });
    }
    ~DirectPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The session's code, each time a session says its Direct mode is on; `up` false once it is killed.
    void session(const std::string& session_code, bool up) {
        std::lock_guard<std::mutex> lk(mutex_);
        if (up) {
            session_code_ = session_code;
            relink_ = true;
        }
        up_ = up;
    }
    // Bee's lines the session acknowledged, in that order, with each line's place in Bee's sending order.
    std::vector<std::pair<std::string, int>> acknowledged() {
        std::lock_guard<std::mutex> lk(mutex_);
        return acked_;
    }
    int sent_index(const std::string& id) {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = order_.find(id);
        return it == order_.end() ? -1 : it->second;
    }
    std::string code, fingerprint;

private:
    void run() {
        using clock = std::chrono::steady_clock;
        auto last_send = clock::now(), last_link = clock::now();
        while (!stop_) {
            {
                std::lock_guard<std::mutex> lk(mutex_);
                step(last_send, last_link);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void step(std::chrono::steady_clock::time_point& last_send, std::chrono::steady_clock::time_point& last_link) {
        using namespace quarn::client;
        auto& st = bee_.st();
        if (!session_code_.empty() && peer_.empty()) {
            DirectContact c;
            if (parse_direct_contact_code(session_code_, &c)) {
                peer_ = DirectIdentity::fingerprint_of(c.sign_pub, c.dh_pub);
                st.direct_add_request = session_code_;
            }
        }
        bee_.app->update_direct();
        DirectMode* dm = bee_.app->direct_mode.get();
        if (peer_.empty() || !dm || !dm->contacts.find(peer_)) return;
        const uint32_t id = DirectMode::peer_id(peer_);
        const auto now = std::chrono::steady_clock::now();
        const bool open = dm->links->channel_open(id, "ctl");
        const bool connecting = dm->links->state(id) == P2pLinks::Connecting;
        const auto since = now - last_link;
        if (up_ && (relink_ || (!open && since > std::chrono::seconds(connecting ? 5 : 1)))) {
            relink_ = false;
            last_link = now;
            dm->links->close(id);
            dm->connect(peer_);
        }
        int waiting = 0;
        for (const auto& l : bee_.app->direct_chats->history(peer_)) {
            if (!l.mine) continue;
            order_.emplace(l.id, static_cast<int>(order_.size()));
            if (!l.delivered) ++waiting;
            else if (reported_.insert(l.id).second) acked_.push_back({l.id, order_[l.id]});
        }
        if (up_ && waiting < 3 && now - last_send > std::chrono::milliseconds(150)) {
            last_send = now;
            st.direct_send_requests.push_back({peer_, "bee " + std::to_string(order_.size()) + ": a line: with colons"});
        }
    }

    directtest::DirectApp bee_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string session_code_, peer_;
    bool up_ = false, relink_ = false;
    std::map<std::string, int> order_;
    std::set<std::string> reported_;
    std::vector<std::pair<std::string, int>> acked_;
};

class CrashTest : public testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs an X display (run the tests under xvfb-run)";
        dir = jevtest::make_temp_dir("crash");
        client = dir + "/client";
        fs::create_directories(client);
        fs::create_directories(dir + "/xdg");
        if (!jevtest::make_server_key(dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        make_served_files();
        // The saved login is protected under a key file of this run, never the user's keyring.
        setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        events = dir + "/events.jsonl";
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                                 {"--user", "alice:secret", "--demo", "--dm-id-blocks", "--events", events,
                                  "--media-dir", dir + "/media"}));
        account = client + "/accounts/alice@127.0.0.1_" + std::to_string(server.port);
        setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 1);
        relay = std::make_unique<jevtest::WsRelayHost>("", "");
        // Made before any session starts, so that the key file protecting both secrets is Bee's.
        peer = std::make_unique<DirectPeer>(dir, "ws://127.0.0.1:" + std::to_string(relay->port()) + "/");
        ASSERT_FALSE(peer->code.empty()) << "the Direct peer did not start";
    }

    // Random bytes of sizes up to a few MiB, so that a kill can land inside a cache write.
    void make_served_files() {
        const std::string serve = dir + "/media/serve";
        fs::create_directories(serve);
        std::mt19937 rng(7);
        for (int i = 0; i < kMediaFiles; ++i) {
            const uint64_t id = kFirstMedia + static_cast<uint64_t>(i);
            std::string bytes(static_cast<size_t>(65536 + i * 500000 + 123), '\0');
            for (char& b : bytes) b = static_cast<char>(rng());
            std::ofstream(serve + "/" + std::to_string(id) + ".bin", std::ios::binary) << bytes;
            std::ofstream(serve + "/" + std::to_string(id) + ".json")
                << "{\"name\": \"blob-" << i << ".dat\", \"mime\": \"application/octet-stream\"}";
            served[id] = std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
    }
    void TearDown() override {
        peer.reset();
        relay.reset();
        server.kill();
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::vector<uint64_t> acked_ids() const {
        std::vector<uint64_t> ids;
        std::ifstream in(events);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("\"event\": \"dm_ack\"");
            const size_t id = line.find("\"message_id\": ");
            if (at == std::string::npos || id == std::string::npos) continue;
            ids.push_back(std::stoull(line.substr(id + 14)));
        }
        return ids;
    }

    void take_line(const std::string& line, Confirmed& c) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "try" || word == "saved") {
            std::string key;
            int value = 0;
            in >> key >> value;
            if (word == "try") {
                c.tried.insert(value);
            } else {
                c.bitrate = value;
                c.tried.clear();
                ++figures.saves;
            }
        } else if (word == "remembered") {
            c.remembered = true;
        } else if (word == "draft") {
            uint32_t channel = 0;
            in >> channel;
            std::string text;
            std::getline(in, text);
            c.drafts_in_memory[channel] = text.empty() ? text : text.substr(1);
        } else if (word == "media-scope") {
            std::getline(in, c.media_scope);
            if (!c.media_scope.empty()) c.media_scope.erase(0, 1);
        } else if (word == "cached") {
            uint64_t id = 0;
            in >> id;
            c.cached.insert(id);
        } else if (word == "media-clear") {
            c.cached.clear();
        } else if (word == "direct-on") {
            std::string code;
            in >> c.direct_fp >> code;
            if (peer) peer->session(code, true);
        } else if (word == "contact-added") {
            c.contact_added = true;
        } else if (word == "quitting") {
            c.quit_started = true;
        } else if (word == "quit-done") {
            c.quit_done = true;
        }
    }

    void check_files(Confirmed& c) {
        check_temporaries();

        quarn::client::ClientConfig config;
        config.settings_path = client + "/jev_settings.ini";
        if (c.bitrate >= 0 || fs::exists(config.settings_path)) {
            if (!config.load_from_file() || fs::exists(config.settings_path + ".bad")) {
                figures.fault(figures.damaged, "jev_settings.ini does not load");
            } else {
                if (c.bitrate >= 0 && config.voice_bitrate != c.bitrate && !c.tried.count(config.voice_bitrate))
                    figures.fault(figures.lost, "saved voice_bitrate " + std::to_string(c.bitrate) + " became " +
                                                    std::to_string(config.voice_bitrate));
                if (c.remembered && (!config.remember_password ||
                                     config.saved_password_hash != quarn::crypto::sha256_hex("secret")))
                    figures.fault(figures.lost, "the remembered login is gone");
                c.bitrate = config.voice_bitrate;
                c.tried.clear();
            }
        }

        quarn::client::Drafts drafts;
        drafts.path = client + "/jev_drafts.ini";
        drafts.load();
        const std::map<uint32_t, std::string> on_disk(drafts.channels.begin(), drafts.channels.end());
        const bool as_before = on_disk == c.drafts_on_disk, as_quit = on_disk == c.drafts_in_memory;
        if (c.quit_done ? !as_quit : !(as_before || (c.quit_started && as_quit)))
            figures.fault(figures.lost, "jev_drafts.ini holds " + std::to_string(on_disk.size()) + " drafts, expected " +
                                            std::to_string(c.quit_done ? c.drafts_in_memory.size() : c.drafts_on_disk.size()));
        c.drafts_on_disk = c.drafts_in_memory = on_disk;
        c.quit_started = c.quit_done = false;

        check_history();
        check_media(c);
        check_direct(c, config.direct_secret);

        for (const Book& b : books()) {
            const std::string path = (b.in_account ? account : client) + "/" + b.name;
            if (!fs::exists(path)) {
                if (c.book_entries[b.name] > 0) figures.fault(figures.lost, std::string(b.name) + " is gone");
                continue;
            }
            const long n = b.entries(path);
            if (n <= 0 && fs::file_size(path) > 0) figures.fault(figures.damaged, std::string(b.name) + " does not read");
            else if (n < c.book_entries[b.name])
                figures.fault(figures.lost, std::string(b.name) + " went from " + std::to_string(c.book_entries[b.name]) +
                                                " entries to " + std::to_string(n));
            c.book_entries[b.name] = std::max(n, c.book_entries[b.name]);
        }

        // The key files open with the reference reader under the login's key password, and a
        // key once made is never replaced by another.
        for (const char* name : {"dm.key", "signing.key"}) {
            const std::string path = account + "/" + name;
            if (!fs::exists(path)) {
                if (c.key_files.count(path)) figures.fault(figures.lost, std::string(name) + " is gone");
                continue;
            }
            int rc = 0;
            const std::string out = jevtest::run_capture(std::string(JEV_PYTHON) + " " + JEV_FIXTURES_DIR +
                                                             "/key_file_ref.py open '" + path + "' " +
                                                             quarn::crypto::sha256_hex("secret") + " 2>&1",
                                                         &rc);
            const size_t at = out.find("public ");
            if (rc != 0 || at == std::string::npos) {
                figures.fault(figures.damaged, std::string(name) + " does not open: " + out);
                continue;
            }
            const std::string key = out.substr(at + 7, 64);
            if (c.key_files.count(path) && c.key_files[path] != key) figures.fault(figures.lost, std::string(name) + " was replaced");
            c.key_files[path] = key;
        }
        const std::string secret = dir + "/xdg/jev/secret.key";
        if (fs::exists(secret) && fs::file_size(secret) != 32) figures.fault(figures.damaged, "secret.key is damaged");
    }

    // A kill may leave a writer's temporary file behind; the next process that writes into the
    // same folder removes it. One still there after such a write is a fault.
    void check_temporaries() {
        ++checks;
        for (const std::string& folder : {client, account, dir + "/xdg/jev", media_folder, client + "/direct",
                                          client + "/direct/chats"}) {
            if (folder.empty()) continue;
            if (!fs::is_directory(folder)) continue;
            std::map<std::string, uint64_t> files;
            std::vector<std::string> temporaries;
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string name = e.path().filename().string();
                if (is_temporary(name)) temporaries.push_back(e.path().string());
                else if (e.is_regular_file() && name.find(".db") == std::string::npos && name.find(".log") == std::string::npos)
                    files[name] = inode(e.path());
            }
            Folder& f = folders[folder];
            if (files != f.files) f.last_write = checks;
            f.files = std::move(files);
            for (const std::string& t : temporaries) {
                auto [seen, fresh] = temporaries_seen.emplace(t, checks);
                if (fresh) ++figures.temporaries_left;
                else if (f.last_write > seen->second && reported.insert(t).second)
                    figures.fault(figures.temporaries, "temporary file kept after a later write beside it: " + t);
            }
        }
    }

    static uint64_t inode(const fs::path& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
    }

    struct Folder {
        std::map<std::string, uint64_t> files;  // name -> inode: a replaced file has a new one
        int last_write = 0;
    };
    std::map<std::string, Folder> folders;
    std::map<std::string, int> temporaries_seen;
    std::set<std::string> reported;
    int checks = 0;

    // The disk cache as the client reads it at its next start: the index of the server's folder
    // and the bytes it would open or save. A file under the cache's names is whole or absent.
    void check_media(Confirmed& c) {
        if (c.media_scope.empty()) return;
        quarn::client::MediaCache cache;
        cache.set_cache_dir(client + "/media_cache");
        cache.set_server_scope(c.media_scope);
        if (cache.pool) {
            cache.pool->wait_idle();
            cache.pool->drain();
        }
        media_folder = cache.server_dir();
        for (const auto& [id, bytes] : served) {
            const std::string name = "media_cache " + std::to_string(id);
            const auto entry = cache.all_entries().find(id);
            const std::vector<uint8_t> on_disk = cache.get_raw_file_data(id);
            if (!on_disk.empty() && on_disk != bytes)
                figures.fault(figures.damaged, name + ".bin holds " + std::to_string(on_disk.size()) + " bytes that are not the file");
            if (entry != cache.all_entries().end()) {
                if (entry->second.mime != "application/octet-stream" || entry->second.total_size != bytes.size())
                    figures.fault(figures.damaged, name + ".meta reads as \"" + entry->second.mime + "\" " +
                                                       std::to_string(entry->second.total_size));
                if (on_disk.empty()) figures.fault(figures.damaged, name + " is indexed without its bytes");
            } else if (c.cached.count(id)) {
                figures.fault(figures.lost, name + " was cached and is not in the index");
            }
        }
        if (!cache.all_entries().empty()) ++figures.media_checked;
    }

    // The Direct files as the next start reads them: the identity under the secret kept in the
    // settings, never another one once the session ran under it; the contact once its add was
    // saved; the chat file readable, every line Bee saw acknowledged in it, no stored line lost
    // (but to the cap, which drops the oldest).
    void check_direct(Confirmed& c, const std::string& secret_text) {
        using namespace quarn::client;
        const std::string folder = client + "/direct";
        if (!fs::exists(folder)) {
            if (!c.direct_fp.empty()) figures.fault(figures.lost, "the Direct folder is gone");
            return;
        }
        const std::vector<uint8_t> secret = jevtest::from_hex(secret_text);
        DirectIdentity id;
        const int loaded = DirectIdentity::load(folder, secret, &id);
        if (loaded == DirectIdentity::kLoaded) {
            if (!c.direct_fp.empty() && id.fingerprint() != c.direct_fp) figures.fault(figures.lost, "identity.key was replaced");
        } else if (loaded != DirectIdentity::kNoFile || !c.direct_fp.empty()) {
            figures.fault(loaded == DirectIdentity::kNoFile ? figures.lost : figures.damaged,
                          "identity.key does not load: " + std::to_string(loaded));
        }
        ContactBook book;
        if (!book.load(folder, secret)) figures.fault(figures.damaged, "contacts.dat does not load");
        else if (c.contact_added && !book.find(peer->fingerprint)) figures.fault(figures.lost, "the Direct contact is gone");

        const std::string path = folder + "/chats/" + peer->fingerprint + ".dat";
        if (!fs::exists(path)) {
            if (!c.chat_ids.empty()) figures.fault(figures.lost, "the chat file is gone");
            return;
        }
        ++figures.direct_checked;
        DirectChats chats(book, DirectChatLinks{}, folder, secret);
        const auto& lines = chats.history(peer->fingerprint);
        // An empty history is 36 bytes sealed; a longer file that reads empty is damaged.
        if (lines.empty() && fs::file_size(path) > 36) figures.fault(figures.damaged, "the chat file does not read");
        const bool full = lines.size() == DirectChats::kMaxLines;
        std::set<std::string> ids;
        int oldest_received = -1;
        for (const auto& l : lines) {
            ids.insert(l.id);
            if (!l.mine && oldest_received < 0) oldest_received = peer->sent_index(l.id);
        }
        for (const std::string& was : c.chat_ids)
            if (!ids.count(was) && !full && reported.insert(was).second) figures.fault(figures.lost, "chat line " + was + " was stored and is gone");
        const auto acked = peer->acknowledged();
        for (const auto& [line, sent] : acked)
            if (!ids.count(line) && !(full && (oldest_received < 0 || sent < oldest_received)) && reported.insert(line).second)
                figures.fault(figures.lost, "chat line " + line + " was acknowledged and is not stored");
        figures.direct_acked = acked.size();
        figures.direct_stored = lines.size();
        c.chat_ids.clear();
        for (const auto& l : lines) c.chat_ids.push_back(l.id);
    }

    void check_history() {
        const std::string path = account + "/dm_history.db";
        const std::vector<uint64_t> acked = acked_ids();
        if (!fs::exists(path)) {
            if (!acked.empty()) figures.fault(figures.lost, "dm_history.db is gone");
            return;
        }
        // Opened as the client opens it: a journal left by the kill is rolled back first.
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
            figures.fault(figures.damaged, "dm_history.db does not open");
            sqlite3_close(db);
            return;
        }
        std::string verdict;
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += values[0] ? values[0] : "";
                return 0;
            },
            &verdict, nullptr);
        if (verdict != "ok") figures.fault(figures.damaged, "dm_history.db: " + verdict);
        std::set<uint64_t> stored;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT message_id FROM dm_messages", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) stored.insert(static_cast<uint64_t>(sqlite3_column_int64(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(db);
        for (uint64_t id : acked)
            if (!stored.count(id)) figures.fault(figures.lost, "acknowledged DM " + std::to_string(id) + " not stored");
        figures.acked = static_cast<int>(acked.size());
    }

    std::string dir, client, account, events, media_folder;
    std::map<uint64_t, std::vector<uint8_t>> served;
    jevtest::ChatServer server;
    std::unique_ptr<jevtest::WsRelayHost> relay;
    std::unique_ptr<DirectPeer> peer;
    Figures figures;
};

TEST_F(CrashTest, KilledAtRandomMomentsItKeepsEveryFileReadableAndLosesNothingItConfirmed) {
    const int kills = env_int("JEV_CRASH_KILLS", 20);
    const unsigned seed = static_cast<unsigned>(env_int("JEV_CRASH_SEED", static_cast<int>(::time(nullptr) % 100000)));
    std::printf("crash test: %d kills, seed %u\n", kills, seed);
    std::mt19937 rng(seed);
    Confirmed confirmed;
    while (figures.kills < kills) {
        SessionProcess p;
        const auto started = std::chrono::steady_clock::now();
        // Software rendering would take a thread per core for every frame: two are plenty here.
        ASSERT_TRUE(p.start({"crash", client, std::to_string(server.port), std::to_string(rng())},
                            {"LP_NUM_THREADS=2", "JEV_CRASH_DIRECT=ws://127.0.0.1:" + std::to_string(relay->port()) + "/ " + peer->code}));
        std::string line;
        bool ready = false;
        // The session says it is ready, or it ends when its sign-in failed: a loaded machine
        // may take minutes for either.
        while (!ready) {
            if (!p.read_line(line, 1000)) {
                if (p.running()) continue;
                break;
            }
            take_line(line, confirmed);
            if (line.rfind("ready ", 0) != 0) continue;
            ready = true;
            figures.restart_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
            std::istringstream in(line.substr(6));
            long long ms = 0;
            int saved = 0;
            in >> ms >> saved;
            if (confirmed.remembered && !saved) figures.fault(figures.lost, "the remembered login was not offered");
        }
        if (!ready) {
            // It ended: how, and what its log says last.
            const std::string log = jevtest::read_file(client + "/jev_client.log");
            FAIL() << "after " << figures.kills << " kills the session did not sign in: it ended with status "
                   << p.wait_exit() << "; last line \"" << line << "\"\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
        }
        // The first session lives until it has acknowledged a DM and a Direct line (or ends),
        // so that every run checks both.
        while (figures.kills == 0 && (acked_ids().empty() || peer->acknowledged().empty()) && p.running())
            if (p.read_line(line, 200)) take_line(line, confirmed);
        // Killed at a random moment of the session; now and then just as a clean quit begins.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rng() % 2500);
        const bool at_quit = rng() % 2 == 0;
        bool ended = false;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (!p.read_line(line, static_cast<int>(left.count()))) {
                ended = !p.running();
                if (ended) break;
                continue;
            }
            take_line(line, confirmed);
            if (line == "quitting" && at_quit) {
                ::usleep(rng() % 3000);
                break;
            }
            if (line.rfind("failed", 0) == 0) FAIL() << line;
        }
        if (!ended) {
            p.kill_now();
            ++figures.kills;
        } else {
            ++figures.clean_quits;
        }
        peer->session("", false);
        while (p.read_line(line, 5000)) take_line(line, confirmed);
        check_files(confirmed);
        if (figures.kills % 100 == 0 && !ended) {
            std::printf("crash test: %d kills, %d damaged, %d lost\n", figures.kills, figures.damaged, figures.lost);
            std::fflush(stdout);
        }
    }
    std::vector<int64_t> r = figures.restart_ms;
    std::sort(r.begin(), r.end());
    std::printf("crash test: %d kills (and %d runs that ended by a clean quit), %d settings saves, %d DMs acknowledged; "
                "damaged files %d, lost items %d, temporary files left by a kill %d, of which kept after a later "
                "write beside them %d; restart to signed in with history p50 %lld ms, max %lld ms\n",
                figures.kills, figures.clean_quits, figures.saves, figures.acked, figures.damaged, figures.lost,
                figures.temporaries_left, figures.temporaries, static_cast<long long>(r[r.size() / 2]), static_cast<long long>(r.back()));
    std::printf("crash test: entries at the end:");
    for (const auto& [name, n] : confirmed.book_entries) std::printf(" %s %ld;", name.c_str(), n);
    std::printf(" key files %zu, drafts %zu; disk cache checked with files %d times; Direct chat file checked %d "
                "times, %zu lines in it, %zu of Bee's lines acknowledged\n",
                confirmed.key_files.size(), confirmed.drafts_on_disk.size(), figures.media_checked,
                figures.direct_checked, figures.direct_stored, figures.direct_acked);
    for (const std::string& f : figures.faults) std::printf("  %s\n", f.c_str());
    EXPECT_GT(figures.acked, 0);
    EXPECT_GT(figures.saves, 0);
    EXPECT_GT(figures.media_checked, 0);
    EXPECT_GT(figures.direct_acked, 0u);
    EXPECT_TRUE(confirmed.contact_added);
    EXPECT_EQ(figures.damaged, 0);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.temporaries, 0);
}

}  // namespace
