// One-to-one Direct conversations: a history per contact kept in its own sealed file under
// "chats", own lines delivered as "chat:" texts on the contact's "ctl" channel (again on every
// new link until the contact answers "chat-ok:"), received lines stored, acknowledged once they
// are on disk and offered for notification. Owns no network object. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/direct/contact_book.h"
#include "client/p2p/p2p_links.h"

namespace quarn::client {

class DirectMode;

// What the chats use of the Direct-mode core and its peer links; the mode constructor fills it
// from the core, tests with a script.
struct DirectChatLinks {
    std::function<bool(const std::string& fingerprint)> online;
    std::function<void(const std::string& fingerprint)> connect;
    std::function<bool(uint32_t peer, const std::string& label)> channel_open;
    std::function<uint32_t(uint32_t peer)> link_id;
    std::function<uint32_t(uint32_t peer)> state;  // 0 none, 1 connecting, 2 connected, 3 failed, 4 closed
    std::function<bool(uint32_t peer, const std::string& label, const std::string& text)> send_text;
    std::function<void(uint32_t peer)> close;
};

class DirectChats {
public:
    struct Line {
        std::string id;
        bool mine = false;
        std::string text;
        int64_t time_ms = 0;
        bool delivered = false;
    };
    struct Incoming {
        std::string fingerprint;
        std::string text;
    };

    static constexpr size_t kMaxLines = 5000;
    static constexpr size_t kMaxText = 4000;
    static constexpr size_t kMaxReceivedId = 32;

    DirectChats(DirectMode& mode, const std::string& folder, const std::vector<uint8_t>& secret);
    DirectChats(const ContactBook& book, DirectChatLinks links, const std::string& folder,
                const std::vector<uint8_t>& secret);
    // Writes what is still dirty, so a line never waits for a flush that will not come.
    ~DirectChats();

    const std::vector<Line>& history(const std::string& fingerprint);
    const std::vector<Line>& lines(const std::string& fingerprint) { return history(fingerprint); }
    size_t waiting(const std::string& fingerprint) const;
    // Whether a received line still owes its sender the answer that it is on disk.
    bool owes_answers() const { return !unanswered_.empty(); }
    std::vector<Incoming> take_incoming();
    void send(const std::string& fingerprint, const std::string& text);
    void clear_history(const std::string& fingerprint);
    bool on_event(const P2pLinks::Event& event);
    void pump(int64_t now);
    void load(const std::string& fingerprint);
    void save(const std::string& fingerprint);

private:
    std::string chat_path(const std::string& fingerprint) const;
    bool write(const std::string& fingerprint);
    std::vector<Line>& loaded(const std::string& fingerprint);
    static void append_capped(std::vector<Line>& list, Line line);

    const ContactBook& book_;
    DirectChatLinks links_;
    std::string folder_;
    std::vector<uint8_t> key_;
    std::map<std::string, std::vector<Line>> histories_;
    std::map<std::string, bool> dirty_;
    std::map<std::string, int64_t> last_connect_;
    std::map<std::string, uint32_t> sent_on_;
    // Answers owed for received lines, sent once the contact's file holding them is written.
    std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> unanswered_;
    std::vector<Incoming> incoming_;
    int64_t last_now_ = 0;
    int64_t last_save_ = 0;
};

}  // namespace quarn::client
