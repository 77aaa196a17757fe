// The Security window and the safety-number dialog in the real client against the demo server:
// pinned friend keys, an offered key change, the signing-key book, the server key log, the
// account activity and the key holders of an encrypted channel.
#include <sstream>

#include "client/e2e/security_windows.h"
#include "core/binary_io.h"
#include "core/records_auth.h"
#include "core/records_dm.h"
#include "tests/client/app/app_key_trust_driver.h"

using namespace quarn;
using jevtest::Frame;
namespace ui = quarn::client::ui;
using quarn::client::SigningKeyBook;

namespace {

// The widget labels, the pushed JSON and the line heads of the key books below spell this id out
// as 101, so a change here has to be made there too.
constexpr uint32_t kAnn = 101;  // a demo friend with a key

// The lines of a key book that start with `head` (e.g. "P 101 ").
std::vector<std::vector<std::string>> lines_of(const std::string& path, const std::string& head) {
    // Each matching line becomes one vector of its whitespace-separated words, with the words of
    // `head` included. For "P 101 1 ..." index 0 is "P", 1 is "101" and 2 is the first value after
    // the id.
    std::vector<std::vector<std::string>> out;
    std::istringstream in(jevtest::read_file(path));
    for (std::string line; std::getline(in, line);) {
        // `rfind` with position 0 matches at the start of the line only. The trailing space in
        // `head` matters: without it "P 101" would also take a line for user 1010.
        if (line.rfind(head, 0) != 0) continue;
        std::istringstream words(line);
        out.emplace_back();
        for (std::string w; words >> w;) out.back().push_back(w);
    }
    return out;
}

class SecurityWindow : public jevtest::KeyTrustApp {
protected:
    // Settings go in before the server starts and the login runs. Pinning is on even when
    // `advanced` is false, and the wait for Ann's pin is what lets the tests dereference
    // `pin(kAnn)` right away. A failed ASSERT leaves only this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void sign_in(bool advanced) {
        h->app->config.advanced_security = advanced;
        h->app->config.adv_pin_dm_keys = true;
        start_server();
        log_in();
        ASSERT_TRUE(step_until([&] { return state().dm_key_pins.pin(kAnn) != nullptr; })) << "Ann's key is not pinned";
    }
    std::string book(const std::string& name) { return dir + "/" + account_dir() + "/" + name; }
    // Has a Python script work out the safety number from the two public keys, so the client's
    // number is checked against a separate implementation and not against itself.
    std::string python_number(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        auto r = jevtest::reference_samples("key_file_ref.py", "safety " + jevtest::to_hex(a) + " " + jevtest::to_hex(b));
        return std::string(r["number"].begin(), r["number"].end());
    }
    // What the drawn label after `prefix` carries, "" when it is not drawn.
    std::string shown(const std::string& prefix, int ms = 5000) {
        // Waits for the label to appear, not for a particular value: the text returned is whatever
        // is drawn at that moment. To wait for a value, the tests call `visible` with the whole
        // label instead.
        step_until([&] { return seen_prefix(prefix).has_value(); }, ms);
        const auto label = seen_prefix(prefix);
        return label ? label->substr(prefix.size()) : std::string();
    }
    // Under X11 the program that owns the selection serves its text, so `step` is passed along to
    // let the client keep running during the read.
    std::string clipboard() { return jevtest::clipboard_text([this] { step(); }); }
};

}  // namespace

TEST_F(SecurityWindow, SafetyNumberCopyVerifyAndAnOfferedKeyAccepted) {
    ASSERT_NO_FATAL_FAILURE(sign_in(true));
    auto& s = state();
    s.security_window_open = true;
    s.security_tab_request = 1;
    ASSERT_TRUE(visible("dm_pin_safety_101"));
    screenshot("dm_keys.png");
    const std::vector<uint8_t> ann_key = s.dm_key_pins.pin(kAnn)->key;
    click("dm_pin_safety_101");
    const std::string number = shown("safety_number:");
    EXPECT_EQ(number, python_number(s.own_dm_public_key, ann_key));
    // Three rows of 23 characters and two separators make 71. This is an ASSERT because
    // `substr(48)` below throws on a string shorter than 48.
    ASSERT_EQ(number.size(), 71u);
    EXPECT_EQ(ui::safety_number_lines(number), number.substr(0, 23) + "\n" + number.substr(24, 23) + "\n" + number.substr(48));
    screenshot("safety_number.png");
    // Without xclip on the machine the copy button is left out and the rest of the test still
    // runs.
    if (system("command -v xclip > /dev/null") == 0) {
        click("safety_copy");
        EXPECT_EQ(clipboard(), number);
    }
    click("safety_verified");
    ASSERT_TRUE(s.dm_key_pins.pin(kAnn)->verified);
    // Writes the books now, so that the file read next already holds the click on Verified.
    h->app->save_key_books();
    auto pins = lines_of(book("dm_keys.txt"), "P 101 ");
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0][2], "1");
    click("safety_close");

    // The server hands out another key for Ann, and she sends with it.
    const crypto::X25519KeyPair fresh = crypto::generate_x25519_keypair();
    push(R"({"op": "public_key", "user": 101, "key": ")" + jevtest::to_hex(fresh.public_key) + R"("})");
    // The new key must land beside the pinned one, not replace it; the steps up to the acceptance
    // depend on both being there.
    ASSERT_TRUE(step_until([&] { return !s.dm_key_pins.pin(kAnn)->offered_key.empty(); }));
    push(R"({"op": "deliver", "conversation": 5001, "sender": 101, "message_id": 880001, "text": "my new phone",)"
         R"( "from_private": ")" + jevtest::to_hex(fresh.private_key) + R"("})");
    ASSERT_TRUE(step_until([&] { return !s.dm_inbox.empty(); }));
    // Something that must not happen can't be waited for, so the client gets half a second in
    // which it could wrongly open or acknowledge the DM.
    step_for(500);
    EXPECT_EQ(s.dm_inbox.size(), 1u) << "a DM under the offered key waits for its acceptance";
    EXPECT_EQ(frames_of(MessageType::DmAck), 0u);
    EXPECT_TRUE(visible("dm_pin_changed_101"));
    click("dm_pin_safety_101");
    EXPECT_EQ(shown("safety_number:"), number) << "the pinned key's number comes first";
    EXPECT_EQ(shown("safety_offered_number:"), python_number(s.own_dm_public_key, fresh.public_key));
    screenshot("safety_number_offered.png");
    click("safety_close");

    click("dm_pin_accept_101");
    ASSERT_NO_FATAL_FAILURE(confirm("Accept " + ui::user_label(s, kAnn) + "'s new DM key?"));
    EXPECT_EQ(s.dm_key_pins.pin(kAnn)->key, fresh.public_key);
    // The check made earlier was of the old key, so accepting a new one has to clear the mark.
    EXPECT_FALSE(s.dm_key_pins.pin(kAnn)->verified);
    // The DM is not pushed a second time: the acknowledgement has to come from the copy held in
    // the inbox.
    ASSERT_TRUE(step_until([&] { return frames_of(MessageType::DmAck) == 1; })) << "the held DM did not open";
    EXPECT_EQ(s.dm_messages[5001].back().content, "my new phone");
    click("dm_pin_safety_101");
    EXPECT_EQ(shown("safety_number:"), python_number(s.own_dm_public_key, fresh.public_key));
    click("safety_close");
}

TEST_F(SecurityWindow, TabsFollowAdvancedSecurityAndTheButtonsWriteTheBooks) {
    ASSERT_NO_FATAL_FAILURE(sign_in(false));
    auto& s = state();
    const std::vector<uint8_t> key(32, 0x42);
    s.signing_key_book.set_trusted(kAnn, key, false, 1'700'000'000'000, 0, 0);
    s.signing_key_book.user_rec(kAnn, "ann");
    s.signing_key_book.note_problem(kAnn, "ann", SigningKeyBook::EventKind::BadSignature, key, 7, 1, 1'700'000'100'000);
    s.security_window_open = true;
    s.security_tab_request = 3;  // names a tab that does not exist without advanced security
    EXPECT_TRUE(shown("sk_problems_101:") == "2") << "one untrusted key and one bad signature";
    // `shown` above has already waited for the window's contents, so a missing label here means
    // the tab is absent and not merely undrawn.
    EXPECT_FALSE(seen("DM keys"));
    EXPECT_FALSE(seen("Account"));
    screenshot("signing_keys.png");
    click("sk_history_101");
    ASSERT_TRUE(visible("sk_trust_0"));
    EXPECT_FALSE(seen("sk_verify_0")) << "Verify is offered only with advanced security";
    screenshot("signing_key_history.png");

    // Switched while the window is open: the Verify button has to appear without reopening it.
    h->app->config.advanced_security = true;
    ASSERT_TRUE(visible("sk_verify_0"));
    click("sk_trust_0");
    click("sk_verify_0");
    h->app->save_key_books();
    const auto keys = lines_of(book("signing_keys.txt"), "K 101 ");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0][2], "1");      // trusted
    EXPECT_EQ(keys[0].back(), "1");  // verified
    std::vector<std::string> kinds;
    // The fourth word of an E line is collected as its kind. The checks below look for 3 and 8
    // anywhere in the list, so further events and their order don't matter.
    for (const auto& e : lines_of(book("signing_keys.txt"), "E 101 ")) kinds.push_back(e[3]);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "3"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "8"), kinds.end());

    // Two keys of this server in the log.
    s.server_key_log.note(s.server_host, s.server_port, "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-0000-1111", 1'600'000'000'000);
    s.security_tab_request = 2;
    EXPECT_EQ(shown("server_keys_warning:"), "2");
    EXPECT_EQ(shown("server_key_now:"), s.tls_fingerprint);
    screenshot("server.png");
    // The request selected the tab once; the user moves on freely.
    click("Account");
    // Either label will do, as the activity may or may not have arrived by now.
    EXPECT_TRUE(step_until([&] { return seen("account_keep_history") || seen("account_loading"); }, 5000));
    EXPECT_FALSE(seen_prefix("server_keys_warning:"));

    // An encrypted channel whose key we hold, and one of its holders seen before.
    ChannelDescriptor vault;
    vault.channel_id = 900;
    vault.name = "vault";
    vault.is_encrypted = true;
    s.channels.push_back(vault);
    // The channel was put into the list directly, so the index over the list has to be marked
    // stale by hand.
    s.channel_index_dirty = true;
    s.channel_keys[900] = std::vector<uint8_t>(32, 9);
    // With ourselves as the only holder on record, nothing counts as new at first (0). The refresh
    // then brings in two others (2), and marking them seen returns the count to 0.
    s.channel_member_log.note(900, {{s.own_user_id, s.own_username}}, 1'700'000'000'000);
    s.security_tab_request = 4;
    EXPECT_EQ(shown("enc_channel_900:"), "0");
    click("enc_channel_900:0");
    click("enc_refresh_900");
    EXPECT_TRUE(visible("enc_channel_900:2", 10000)) << "the two other holders are new";
    EXPECT_TRUE(visible("enc_new_101"));
    screenshot("encrypted_channels.png");
    click("enc_mark_seen_900");
    EXPECT_TRUE(visible("enc_channel_900:0"));
    // Shutting down saves what changed since the last save.
    h->app->shutdown();
    for (const auto& m : lines_of(book("channel_members.txt"), "M 900 ")) EXPECT_EQ(m[4], "0") << m[2];
}

TEST_F(SecurityWindow, AccountTabAsksAtMostEveryFiveSecondsAndTurnsHistoryOffOnlyAfterTheConfirmation) {
    // While this file exists the demo server leaves activity requests unanswered, which keeps the
    // tab loading. It is written before the login so that no early answer slips through.
    jevtest::write_file(commands + "/no_activity", "");
    ASSERT_NO_FATAL_FAILURE(sign_in(true));
    auto& s = state();
    // Requests are counted from here, so any sent during the login don't matter.
    const size_t at_login = frames_of(MessageType::AccountActivityRequest);
    s.security_window_open = true;
    s.security_tab_request = 3;
    ASSERT_TRUE(visible("account_loading"));
    // Four seconds stay below the five-second interval, so one request is out. The file is then
    // removed, the next request at about five seconds gets its answer, and the total is 2.
    step_for(4000);
    EXPECT_EQ(frames_of(MessageType::AccountActivityRequest) - at_login, 1u);
    std::filesystem::remove(commands + "/no_activity");
    ASSERT_TRUE(step_until([&] { return s.account_activity_loaded; }, 10000));
    EXPECT_EQ(frames_of(MessageType::AccountActivityRequest) - at_login, 2u);
    ASSERT_TRUE(visible("account_logins"));
    screenshot("account.png");

    click("account_keep_history");
    step_for(300);
    EXPECT_EQ(frames_of(MessageType::LoginHistorySet), 0u) << "sent before the confirmation";
    ASSERT_NO_FATAL_FAILURE(confirm("Turn off login history?"));
    ASSERT_TRUE(step_until([&] { return frames_of(MessageType::LoginHistorySet) == 1; }));
    // The payload is a single byte, 0 for off.
    EXPECT_EQ(sent(MessageType::LoginHistorySet)[0].payload, std::vector<uint8_t>{0});
}
