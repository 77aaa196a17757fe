// The administration sections' changes in the real App under Xvfb, signed in as the owner of the
// fixture's administration world: each row opens its section through the panel's search, fills
// the form and presses the action as a user would, then reads the bytes of the request the
// fixture recorded and waits for the ending the user sees. Then the same requests refused with a
// reason, and left unanswered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "client/app/app_requests.h"
#include "client/state/app_state.h"
#include "client/ui/ui_manager.h"
#include "core/paths.h"
#include "tests/client/app/driven_window_test.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using jevtest::ChatServer;
using jevtest::Frame;
using quarn::MessageType;
namespace conn = quarn::client::conn;

namespace {

// A request's payload as the wire carries it, written field by field: little-endian numbers,
// strings with a u16 length, blobs with a u32 length.
struct Bytes {
    // The bytes written so far. The methods append to it and return *this, so an expected payload
    // reads as one chain in wire order.
    std::vector<uint8_t> b;
    // Appends the low n bytes of v, lowest first: raw(604800, 4) gives 80 3a 09 00. Whatever does
    // not fit in n bytes is dropped without notice, and n may be at most 8, since a shift by 64
    // bits is undefined.
    Bytes& raw(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& u8(uint8_t v) { return raw(v, 1); }
    Bytes& u32(uint32_t v) { return raw(v, 4); }
    Bytes& u64(uint64_t v) { return raw(v, 8); }
    Bytes& boolean(bool v) { return raw(v ? 1 : 0, 1); }
    // ".png" becomes 04 00 2e 70 6e 67. The length counts bytes, not characters, and one above
    // 65535 would lose its upper bits; the texts used here are far shorter.
    Bytes& str(const std::string& s) {
        raw(s.size(), 2);
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& blob(const std::vector<uint8_t>& v) {
        raw(v.size(), 4);
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

// Compares the whole payload, so a missing, extra or reordered field fails just as a wrong value
// does. The message shows both sides in hex.
testing::AssertionResult same(const Frame& f, const Bytes& want) {
    if (f.payload == want.b) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "sent " << jevtest::to_hex(f.payload) << ", want " << jevtest::to_hex(want.b);
}

// A 4x4 PNG: the emoji atlas lists only pictures it could decode.
const std::vector<uint8_t> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x06, 0x00, 0x00, 0x00, 0xa9, 0xf1, 0x9e, 0x7e, 0x00, 0x00, 0x00, 0x12, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x7f, 0x82, 0xe1, 0x3f, 0x32, 0x66, 0x20, 0x5d, 0x00, 0x00, 0xeb, 0x8f,
    0x2c, 0x61, 0xb8, 0x79, 0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Signs in as the owner, works the panel with its own pointer and collects the toasts. A row's
// functions receive this object, so its members also carry what an action has to remember for the
// later checks.
class AdminAnswers : public jevtest::DrivenWindowTest {
public:
    AdminAnswers() : DrivenWindowTest("app_admin_sections") {}
    // The rows' actions and checks work the window from outside the fixture.
    using DrivenWindowTest::dir;
    using DrivenWindowTest::drive;
    using DrivenWindowTest::h;
    using DrivenWindowTest::state;

    void SetUp() override {
        DrivenWindowTest::SetUp();
        // The base fixture may have skipped the test, and SetUp would still run on from here to
        // use the app.
        if (IsSkipped()) return;
        // Every toast is noted in the frame it is drawn: a short one may be gone before a wait looks.
        // The pointer is this fixture's while it clicks.
        auto input = h->app->test_input_hook;
        // While it clicks, the driver's own pointer events stay out: queued in the same frame, its
        // button and this fixture's move would reach the window in the wrong order.
        h->app->test_input_hook = [this, input] {
            // The hook supplies one frame's input. click() changes own_pointer, pointer and
            // pressed between steps, and each step delivers their present values.
            if (own_pointer) {
                ImGuiIO& io = ImGui::GetIO();
                io.AddMousePosEvent(pointer.x, pointer.y);
                io.AddMouseButtonEvent(ImGuiMouseButton_Left, pressed);
            } else {
                // The driver's own hook, copied before this one took its place, so typing and the
                // driver's clicks keep working.
                input();
            }
            // A set keeps each text once: it tells whether a toast was shown, not how often.
            for (const quarn::client::Toast& t : state().toasts) toasts.insert(t.text);
        };
    }
    void TearDown() override {
        // The emoji row installs an override that outlives its action. Removing it keeps a later
        // test's file dialog from getting this test's path.
        quarn::set_file_dialog_override(nullptr);
        DrivenWindowTest::TearDown();
    }
    // Signs in as the owner of the administration world and opens the panel's search on `filter`.
    void open(const char* filter, const std::vector<std::string>& extra = {}) {
        // Extra arguments go after the fixed ones; the refusal and timeout tests use them to
        // change how the fixture server answers.
        std::vector<std::string> args = {"--user", "demo:demo-pass", "--demo", "--quiet", "--admin", "--admin-owner"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args));
        h->log_in(server.port, "demo", "demo-pass", false);
        ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && !state().roles.empty(); }));
        // Being signed in is not enough: the splash has to be over before the first click.
        ASSERT_TRUE(drive->step_until([&] { return h->app->ui->splash_done; }));
        for (const auto& u : state().online_users)
            if (u.user_id != state().own_user_id) {
                // The first listed user other than the signed-in one becomes the target for bans
                // and for the ownership transfer.
                other_id = u.user_id;
                other_name = u.username;
                break;
            }
        ASSERT_NE(other_id, 0u) << "the demo world has nobody else online";
        ASSERT_TRUE(drive->click("Admin"));
        ASSERT_TRUE(drive->click("##admin_filter"));
        drive->type(filter);
    }
    // Replaces the panel's search text, as typed.
    void search(const std::string& text) {
        click("##admin_filter");
        // The length is read once, before the presses shorten the text. It counts bytes, which for
        // plain ASCII searches is one Backspace per character.
        for (size_t n = std::strlen(h->app->ui->admin_panel.filter_text()); n > 0; --n) drive->press(SDL_SCANCODE_BACKSPACE);
        drive->type(text);
    }
    // A press in the middle of the item once it has held still for three frames: what arrives
    // meanwhile (a list above it, a section that was loading) moves it.
    void click(const std::string& label) {
        ASSERT_TRUE(drive->visible(label)) << label << " is not drawn";
        JevTestRect r = *drive->seen(label);
        int still = 0;
        // A move, or a frame in which the item is missing, starts the count of three again. After
        // 400 frames the wait is given up and the assertion below reports it.
        for (int i = 0; i < 400 && still < 3; ++i) {
            drive->step();
            const auto now = drive->seen(label);
            if (now && now->min_x == r.min_x && now->min_y == r.min_y && now->max_x == r.max_x && now->max_y == r.max_y) {
                ++still;
            } else {
                still = 0;
                if (now) r = *now;
            }
        }
        ASSERT_EQ(still, 3) << label << " does not hold still";
        // From here the fixture's pointer replaces the driver's. The move gets a frame of its own
        // before the press, and press and release are in separate frames, so the window sees a
        // hover, a press and a release in that order.
        own_pointer = true;
        pointer = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        drive->step();
        pressed = true;
        drive->step();
        pressed = false;
        drive->step();
        // Parks the pointer in the corner, so that it no longer hovers over the item just pressed.
        // This takes one more frame, and only then does the driver get its input back.
        pointer = ImVec2(2, 2);
        drive->step();
        own_pointer = false;
    }
    // Types at the caret and clears nothing first, so it suits empty fields. Rows that add to
    // existing text press End before typing.
    void fill(const std::string& label, const std::string& text) {
        click(label);
        drive->type(text);
    }
    bool toast(const std::string& text) const { return toasts.count(text) != 0; }
    // For toasts whose ending is not known beforehand, such as a scheduled time. rfind with
    // position 0 matches only at the start of the text.
    bool toast_starting(const std::string& text) const {
        return std::any_of(toasts.begin(), toasts.end(), [&](const std::string& t) { return t.rfind(text, 0) == 0; });
    }
    // Returns an empty string for a missing key as well as for an empty value, so a caller cannot
    // tell the two apart.
    std::string setting(const std::string& key) {
        for (const auto& s : state().server_settings)
            if (s.key == key) return s.value;
        return "";
    }
    // Gives all frames of this type since the server started, so callers compare the count before
    // and after an action.
    std::vector<Frame> sent(MessageType t) const { return jevtest::frames_of(server, static_cast<uint16_t>(t)); }
    bool seen(const std::string& label) { return drive->seen(label).has_value(); }

    std::set<std::string> toasts;
    // Stays 0 until open() has found somebody, and open() asserts that it did.
    uint32_t other_id = 0;
    std::string other_name;
    int64_t asked_from = 0, asked_to = 0;  // the clock around a press whose request carries the time
    uint32_t first_channel = 0;
    uint64_t reported_message = 0;
    std::string motd_before;
    bool own_pointer = false, pressed = false;
    ImVec2 pointer{2, 2};
};

// One administration action as data, used by the parameterized test in the order filter, ready,
// act, request, ended. The steps are plain function pointers, so their lambdas cannot capture;
// what act learns for a later step travels in members of AdminAnswers such as asked_from,
// motd_before or first_channel.
struct Row {
    const char* name;
    const char* filter;  // typed into the panel's search to bring the section up
    bool (*ready)(AdminAnswers&);  // the section's data has come; nullptr when nothing waits for it
    void (*act)(AdminAnswers&);
    MessageType sent;  // ServerNotice: the action sends nothing of its own
    // Null for a row that sends nothing; the test then goes straight on to the ending.
    testing::AssertionResult (*request)(AdminAnswers&, const Frame&);
    bool (*ended)(AdminAnswers&);  // what the user sees once the server has answered
    const char* ending;
};

class AdminSections : public AdminAnswers, public testing::WithParamInterface<Row> {};

// The filter only has to bring the section up and need not be its full header: "Ownership" finds
// "Ownership Transfer". Each row runs in its own fixture with its own server, so rows may change
// the same data without affecting each other.
const Row kRows[] = {
    {"Ban", "Bans", [](AdminAnswers& t) { return t.seen("##unban_user00000"); },
     [](AdminAnswers& t) {
         t.click("##ban_user");
         t.click("##pick_" + t.other_name);
         t.fill("##ban_reason", "spam bot");
         t.click("##ban_duration");
         t.click("##ban_duration_7 Days");
         t.click("##also_ban_ip");
         t.click("##ban_user_button");
     },
     MessageType::UserBanRequest,
     [](AdminAnswers& t, const Frame& f) {
         // The duration travels in seconds: 7 days are 7 * 86400 = 604800. The final true is the
         // ticked box that also bans the address.
         return same(f, Bytes().u32(t.other_id).str("spam bot").u64(604800).boolean(true));
     },
     [](AdminAnswers& t) {
         // Both are needed: the toast shows that the ban was answered, the list that it reached
         // the client's model.
         return t.toast("User banned") && std::any_of(t.state().bans.begin(), t.state().bans.end(),
                                                      [&](const auto& b) { return b.user_id == t.other_id; });
     },
     "\"User banned\" and the ban in the list"},
    {"IpBan", "IP Bans", nullptr,
     [](AdminAnswers& t) {
         t.fill("##ip_address", "203.0.113.9");
         t.fill("##ip_reason", "scanner");
         t.click("##ip_duration");
         // Sent as seconds too: 24 * 3600 = 86400.
         t.click("##ip_duration_24 Hours");
         t.click("##ban_ip_button");
     },
     MessageType::IpBanRequest,
     [](AdminAnswers&, const Frame& f) { return same(f, Bytes().str("203.0.113.9").str("scanner").u64(86400)); },
     [](AdminAnswers& t) {
         return t.toast("IP banned") && std::any_of(t.state().ip_bans.begin(), t.state().ip_bans.end(),
                                                    [](const auto& b) { return b.ip == "203.0.113.9"; });
     },
     "\"IP banned\" and the address in the list"},
    {"BroadcastNow", "Server Broadcast", nullptr,
     [](AdminAnswers& t) {
         t.fill("##broadcast_input", "Maintenance at noon");
         // Sent without a schedule, so the time on the wire is 0. The broadcast then comes back to
         // its sender, and its own text is the toast to wait for.
         t.click("##broadcast_send");
     },
     MessageType::ServerBroadcastRequest,
     [](AdminAnswers&, const Frame& f) { return same(f, Bytes().str("Maintenance at noon").u64(0)); },
     [](AdminAnswers& t) { return t.toast("Maintenance at noon"); }, "the notice itself"},
    {"BroadcastLater", "Server Broadcast", nullptr,
     [](AdminAnswers& t) {
         t.fill("##broadcast_input", "Restart tonight");
         t.click("##broadcast_schedule_button");
         // The click takes several frames, and the client reads its clock somewhere within them.
         // Reading the time before and after gives a range that the request's time must fall into.
         t.asked_from = quarn::now_ms();
         t.click("In 1 hour");
         t.asked_to = quarn::now_ms();
     },
     MessageType::ServerBroadcastRequest,
     [](AdminAnswers& t, const Frame& f) -> testing::AssertionResult {
         // 2 bytes of length, 15 for "Restart tonight" and 8 for the time. This check has to come
         // first, because the reads below index the payload without looking at its size.
         if (f.payload.size() != 2 + 15 + 8) return testing::AssertionFailure() << "sent " << jevtest::to_hex(f.payload);
         uint64_t at = 0;
         // The time starts at byte 17, right after the text, with its lowest byte first.
         for (int i = 0; i < 8; ++i) at |= static_cast<uint64_t>(f.payload[17 + i]) << (8 * i);
         // One hour is 3600000 ms, added to both clock readings to get the earliest and latest
         // time allowed.
         const uint64_t lo = static_cast<uint64_t>(t.asked_from) + 3600000, hi = static_cast<uint64_t>(t.asked_to) + 3600000;
         if (at < lo || at > hi) return testing::AssertionFailure() << "send_at " << at << " not in " << lo << ".." << hi;
         Bytes text;
         text.str("Restart tonight");
         if (!std::equal(text.b.begin(), text.b.end(), f.payload.begin())) return testing::AssertionFailure() << jevtest::to_hex(f.payload);
         return testing::AssertionSuccess();
     },
     [](AdminAnswers& t) { return t.toast_starting("Broadcast scheduled for "); }, "the server's confirmation"},
    {"Motd", "Message of the Day", nullptr,
     [](AdminAnswers& t) {
         // Kept from before the change, because state().motd may already hold the new text when
         // the request is checked.
         t.motd_before = t.state().motd;
         t.click("##motd_editor");
         // A click puts the caret where the pointer is, in the middle of the editor. End moves it
         // behind the text before the typing.
         t.drive->press(SDL_SCANCODE_END);
         t.drive->type(" today");
         t.click("##motd_update");
     },
     MessageType::MotdSetRequest,
     [](AdminAnswers& t, const Frame& f) {
         // The editor starts from the server's text; the typing goes at its end.
         return same(f, Bytes().str(t.motd_before + " today"));
     },
     [](AdminAnswers& t) { return t.toast("MOTD updated"); }, "\"MOTD updated\""},
    {"OwnershipTransfer", "Ownership", nullptr,
     [](AdminAnswers& t) {
         t.click("Transfer to");
         t.click("##pick_" + t.other_name);
         t.click("##transfer_button");
         // The transfer takes two presses: the button only asks, and this confirmation sends the
         // request.
         t.click("##transfer_yes");
     },
     MessageType::OwnershipTransferRequest, [](AdminAnswers& t, const Frame& f) { return same(f, Bytes().u32(t.other_id)); },
     [](AdminAnswers& t) {
         return t.toast("Ownership transferred successfully") && !t.state().is_owner && !t.seen("Ownership Transfer");
     },
     "\"Ownership transferred successfully\" and the section gone"},
    {"PermissionOverride", "Channel Permissions", nullptr,
     [](AdminAnswers& t) {
         // No channel is picked in this row, so the section works on the first one of the list.
         // The expected masks are allow 0x1 and deny 0x1000: Send Text stays allowed, and Send
         // Files ends up in the deny mask alone.
         t.first_channel = t.state().channels.front().channel_id;
         t.click("##allow_Send Text");
         t.click("##allow_Send Files");
         t.click("##deny_Send Files");  // takes the bit from the allow mask
         t.click("##save_overrides");
     },
     MessageType::ChannelPermOverrideSetRequest,
     [](AdminAnswers& t, const Frame& f) { return same(f, Bytes().u32(t.first_channel).u32(0).u64(0x1).u64(0x1000)); },
     [](AdminAnswers& t) {
         // find() only looks, where operator[] would add an empty list for the channel.
         const auto list = t.state().channel_perm_overrides.find(t.first_channel);
         return t.toast("Permission override updated") && list != t.state().channel_perm_overrides.end() &&
                list->second.size() == 1;
     },
     "\"Permission override updated\" and the override listed"},
    {"EmojiUpload", "Custom Emojis", nullptr,
     [](AdminAnswers& t) {
         // The emoji takes its name from the file: party.png is sent as "party".
         const std::string path = t.dir + "/party.png";
         std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPng.data()), kPng.size());
         // Answers the file dialog with this path, so that no system dialog opens. The path is
         // captured by value because the override is still installed after this lambda has
         // returned.
         quarn::set_file_dialog_override([path](const quarn::FileDialogCall&) { return path; });
         t.click("##emoji_choose");
     },
     MessageType::CustomEmojiUpload, [](AdminAnswers&, const Frame& f) { return same(f, Bytes().str("party").blob(kPng)); },
     [](AdminAnswers& t) { return t.seen("##emoji_delete_party"); }, "the emoji listed"},
    {"FileWhitelist", "File Transfers",
     // The server's limit differs from the one the client starts with.
     [](AdminAnswers& t) { return t.seen("##wl_custom") && t.state().max_upload_size == 50; },
     [](AdminAnswers& t) {
         t.click("##wl_custom");
         // Typed without a dot, the extension is sent as ".png". The 50 in the request is the
         // server's upload limit, which is why the row waits for that value first; otherwise the
         // client's starting limit would be sent back.
         t.fill("##new_ext", "png");
         t.click("##add_ext");
         t.click("##wl_apply");
     },
     MessageType::FileWhitelistSetRequest,
     [](AdminAnswers&, const Frame& f) { return same(f, Bytes().u8(2).u32(1).str(".png").u32(50).u32(256)); },
     [](AdminAnswers& t) { return t.toast("File whitelist updated."); }, "\"File whitelist updated.\""},
    {"AutoModRule", "AutoMod", [](AdminAnswers& t) { return t.seen("##am_on_No invites"); },
     [](AdminAnswers& t) {
         t.fill("##am_name", "No spam");
         // The pattern goes out as one string exactly as typed, comma and stars included.
         t.fill("##am_pattern", "buy*, cheap*");
         t.click("##am_save");
     },
     MessageType::AutoModRuleUpsert,
     [](AdminAnswers&, const Frame& f) {
         return same(f, Bytes().u32(0).str("No spam").u8(0).str("buy*, cheap*").u32(5).boolean(true));
     },
     [](AdminAnswers& t) { return t.seen("##am_on_No spam"); }, "the new rule listed"},
    {"ReportResolve", "Reports", [](AdminAnswers& t) { return t.seen("##report_resolve_1"); },
     [](AdminAnswers& t) {
         t.fill("##report_note_1", "removed");
         // Resolving sends the report's number, a 1 and the note; dismissing, in the next row,
         // sends a 2 and an empty note. Each leaves one report open.
         t.click("##report_resolve_1");
     },
     MessageType::ReportResolveRequest, [](AdminAnswers&, const Frame& f) { return same(f, Bytes().u64(1).u8(1).str("removed")); },
     [](AdminAnswers& t) { return t.seen("Reports (1 open)###reports") && t.state().open_report_count == 1; },
     "the header counting one open report"},
    {"ReportDismiss", "Reports", [](AdminAnswers& t) { return t.seen("##report_dismiss_2"); }, [](AdminAnswers& t) { t.click("##report_dismiss_2"); }, MessageType::ReportResolveRequest,
     [](AdminAnswers&, const Frame& f) { return same(f, Bytes().u64(2).u8(2).str("")); },
     [](AdminAnswers& t) { return t.seen("Reports (1 open)###reports") && t.state().open_report_count == 1; },
     "the header counting one open report"},
    {"ReportJump", "Reports", [](AdminAnswers& t) { return t.seen("##report_jump_1"); },
     [](AdminAnswers& t) {
         // Read before the press, since the jump leaves the panel. The final check relies on
         // report 1 being the first in the list.
         t.reported_message = t.state().reports.front().message_id;
         t.click("##report_jump_1");
     },
     MessageType::ServerNotice, nullptr,
     [](AdminAnswers& t) {
         return !t.state().admin_view_open && t.state().current_channel_id == 1 &&
                t.seen("##msg_" + std::to_string(t.reported_message));
     },
     "#general open on the reported message"},
    {"WebhookWizard", "Webhooks", [](AdminAnswers& t) { return t.seen("##webhooks_done"); },
     [](AdminAnswers& t) {
         t.click("##new_webhook");
         // The wizard goes step by step: the kind of webhook first, then Next, then the form with
         // the name and address.
         t.click("##wh_out");
         t.click("##wh_next");
         t.fill("##wh_name", "Deploy");
         t.fill("##wh_url", "https://ci.example.test/hook");
         t.click("##wh_create");
     },
     MessageType::WebhookCreateRequest,
     [](AdminAnswers& t, const Frame& f) {
         // The row picks no channel, so the one the wizard starts with is worked out here: the
         // first that is not of type 1, has a type of at most 6 and is not encrypted. A change to
         // the wizard's default has to be followed here.
         uint32_t channel = 0;
         for (const auto& c : t.state().channels)
             if (c.channel_type != 1 && c.channel_type <= 6 && !c.is_encrypted) {
                 channel = c.channel_id;
                 break;
             }
         return same(f, Bytes().u32(channel).str("Deploy").str("https://ci.example.test/hook"));
     },
     [](AdminAnswers& t) { return t.seen("##wh_secret") && t.state().created_webhook_secret == "whsec-deploy"; },
     "the signing secret shown"},
    {"Lockdown", "Raid Protection", [](AdminAnswers& t) { return t.seen("##lockdown_button"); }, [](AdminAnswers& t) { t.click("##lockdown_button"); },
     MessageType::ServerSettingUpdateRequest,
     [](AdminAnswers&, const Frame& f) { return same(f, Bytes().str("lockdown").str("true")); },
     [](AdminAnswers& t) { return t.seen("##lockdown_on") && t.toast("Settings saved"); }, "\"The server is in lockdown.\""},
    {"LockdownSlowMode", "Raid Protection", [](AdminAnswers& t) { return t.seen("##int_lockdown_slowmode_sec"); },
     [](AdminAnswers& t) {
         t.click("##int_lockdown_slowmode_sec");
         t.drive->press(SDL_SCANCODE_END);
         // Setting values travel as text, so the number is expected in the request as the string
         // "30".
         t.drive->type("30");
         t.click("##save_lockdown_slowmode_sec");
     },
     MessageType::ServerSettingUpdateRequest,
     [](AdminAnswers&, const Frame& f) { return same(f, Bytes().str("lockdown_slowmode_sec").str("30")); },
     [](AdminAnswers& t) { return t.toast("Settings saved") && t.setting("lockdown_slowmode_sec") == "30"; },
     "\"Settings saved\" and the new value"},
    {"NewMembersRole", "New Members", [](AdminAnswers& t) { return t.seen("##auto_role"); },
     [](AdminAnswers& t) {
         t.click("##auto_role");
         // Picking the entry is enough to send it, with no save button as in the row above. The
         // role goes out as its id in text form, "4", not as its name.
         t.click("##auto_role_Newcomer");
     },
     MessageType::ServerSettingUpdateRequest,
     [](AdminAnswers&, const Frame& f) { return same(f, Bytes().str("auto_role_id").str("4")); },
     [](AdminAnswers& t) { return t.toast("Settings saved") && t.setting("auto_role_id") == "4"; },
     "\"Settings saved\" and the new value"},
    {"Rules", "New Members", [](AdminAnswers& t) { return t.seen("##auto_role"); },
     [](AdminAnswers& t) {
         t.fill("##rules_edit", "Be kind.");
         t.click("##rules_save");
     },
     MessageType::ServerRulesSet, [](AdminAnswers&, const Frame& f) { return same(f, Bytes().str("Be kind.").boolean(true)); },
     [](AdminAnswers& t) { return t.seen("##rules_preview") && t.state().member_gate.rules == "Be kind."; },
     "the rules' version and preview button"},
};

// Brings the section up, waits for its data, performs the action, compares the one request it sent
// and then waits for the visible ending. A request that went out correctly still fails the row if
// the user is shown nothing.
TEST_P(AdminSections, ActionSendsItsRequestAndEndsVisibly) {
    const Row& row = GetParam();
    // A fatal assertion inside a helper returns from that helper only. This wrapper stops the test
    // as well, so that it does not go on without a sign-in or an open section.
    ASSERT_NO_FATAL_FAILURE(open(row.filter));
    if (row.ready) {
        ASSERT_TRUE(drive->step_until([&] { return row.ready(*this); }, 10000)) << "the section's data did not come";
    }
    // Counted beforehand, so that the check concerns only what this action adds. A row marked
    // ServerNotice has no request to count.
    const size_t before = row.sent == MessageType::ServerNotice ? 0 : sent(row.sent).size();
    ASSERT_NO_FATAL_FAILURE(row.act(*this));
    if (row.request) {
        ASSERT_TRUE(drive->step_until([&] { return sent(row.sent).size() > before; }, 10000)) << "nothing sent";
        const auto frames = sent(row.sent);
        // Exactly one more: an action that sends its request twice fails here.
        ASSERT_EQ(frames.size(), before + 1);
        EXPECT_TRUE(row.request(*this, frames.back()));
    }
    // The result is kept instead of asserted at once, so that the failure message can list the
    // toasts that did appear.
    const bool ended = drive->step_until([&] { return row.ended(*this); }, 10000);
    std::string shown;
    for (const auto& t : toasts) shown += " [" + t + "]";
    EXPECT_TRUE(ended) << "waited for " << row.ending << "; toasts:" << shown;
    EXPECT_TRUE(state().admin_waits.empty()) << "the answer did not end the wait";
    drive->screenshot(dir, std::string("admin_section_") + row.name + ".png");
}

INSTANTIATE_TEST_SUITE_P(Rows, AdminSections, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(AdminAnswers, ARefusedChangeShowsTheServersReason) {
    ASSERT_NO_FATAL_FAILURE(open("Bans", {"--admin-refuse", "Not during the audit"}));
    ASSERT_TRUE(drive->visible("##unban_user00000", 10000));
    // In the ban's own result record.
    click("##ban_user");
    click("##pick_" + other_name);
    // Reason and duration are left as the form starts out, since the server refuses this ban
    // whatever it contains.
    click("##ban_user_button");
    EXPECT_TRUE(drive->step_until([&] { return toast("Ban failed: Not during the audit"); }, 10000));
    EXPECT_TRUE(state().bans.empty() || std::none_of(state().bans.begin(), state().bans.end(),
                                                      [&](const auto& b) { return b.user_id == other_id; }));
    // As a notice, for a change without a result record of its own.
    toasts.clear();
    search("Server Broadcast");
    fill("##broadcast_input", "hello all");
    click("##broadcast_send");
    // The whole text has to match, so the earlier "Ban failed: Not during the audit" could not
    // pass for this notice.
    EXPECT_TRUE(drive->step_until([&] { return toast("Not during the audit"); }, 10000));
    EXPECT_FALSE(toast("hello all"));
    // The refusal must end the wait as well, or the broadcast would later be reported as
    // unanswered too.
    EXPECT_TRUE(drive->step_until([&] { return state().admin_waits.empty(); }, 5000));
    drive->screenshot(dir, "admin_refused.png");
}

TEST_F(AdminAnswers, AnUnansweredChangeTimesOutWithAStatus) {
    // The fixture gets the request and records it, but its answer is held back, so only the
    // client's own time limit can end the wait.
    ASSERT_NO_FATAL_FAILURE(open("Webhooks", {"--withhold", "0x1520"}));
    ASSERT_TRUE(drive->visible("##webhooks_done", 10000));
    click("##new_webhook");
    click("##wh_next");
    fill("##wh_name", "Silent");
    // Taken before the click, and so before the client starts its wait. The time measured from
    // here cannot come out shorter than the wait itself, which keeps the lower bound below
    // reliable.
    const int64_t pressed_at = quarn::now_ms();
    click("##wh_create");
    ASSERT_TRUE(drive->step_until([&] { return !sent(MessageType::WebhookCreateRequest).empty(); }, 10000));
    // A slow frame may already have outlasted the wait; before that the wizard shows no buttons.
    if (quarn::now_ms() - pressed_at < quarn::client::kAdminAnswerMs) {
        EXPECT_FALSE(seen("##wh_create")) << "the wizard waits for the answer";
    }
    const std::string text = "No answer from the server about the new webhook.";
    // Allows ten seconds beyond the client's limit, so that a slow machine does not fail the test.
    ASSERT_TRUE(drive->step_until([&] { return toast(text); }, quarn::client::kAdminAnswerMs + 10000));
    EXPECT_GE(quarn::now_ms() - pressed_at, quarn::client::kAdminAnswerMs) << "reported before its time";
    // The wizard is back at its form with the status, and can be sent again.
    EXPECT_TRUE(drive->visible("##wh_error"));
    EXPECT_TRUE(drive->visible("##wh_create"));
    EXPECT_EQ(state().webhook_error, text);
    drive->screenshot(dir, "admin_webhook_timed_out.png");
    EXPECT_TRUE(state().admin_waits.empty());
}

// The waits themselves, on a clock the test moves: only the awaited answer ends one, each answer
// ends one wait, and a wait that runs out is reported once.
TEST(AdminWaits, EachAnswerEndsItsOwnWaitAndALateOneIsReportedOnce) {
    quarn::client::AppState s;
    int64_t now = 1000000;
    s.clock = [&] { return now; };
    using quarn::client::expect_admin_answer;
    using quarn::client::settle_admin_answer;
    // Four calls leave three waits: the ban and the two setting changes are tracked, the list
    // request is not.
    expect_admin_answer(s, MessageType::UserBanRequest);
    expect_admin_answer(s, MessageType::ServerSettingUpdateRequest);
    expect_admin_answer(s, MessageType::ServerSettingUpdateRequest);
    expect_admin_answer(s, MessageType::BanListRequest);  // a list request is not a change
    ASSERT_EQ(s.admin_waits.size(), 3u);
    EXPECT_EQ(s.frame_due_ms, now + quarn::client::kAdminAnswerMs) << "the idle loop wakes for the deadline";
    settle_admin_answer(s, static_cast<uint16_t>(MessageType::UserUnbanResponse));
    settle_admin_answer(s, static_cast<uint16_t>(MessageType::ServerNotice));
    EXPECT_EQ(s.admin_waits.size(), 3u) << "neither answers a ban or a setting";
    // Two setting changes are waiting and one answer arrives, so one of them must remain along
    // with the ban.
    settle_admin_answer(s, static_cast<uint16_t>(MessageType::ServerSettingUpdateResponse));
    ASSERT_EQ(s.admin_waits.size(), 2u);
    settle_admin_answer(s, static_cast<uint16_t>(MessageType::UserBanResponse));
    ASSERT_EQ(s.admin_waits.size(), 1u);

    // One millisecond short of the limit nothing is reported; at exactly kAdminAnswerMs the wait
    // has run out.
    now += quarn::client::kAdminAnswerMs - 1;
    quarn::client::expire_admin_waits(s);
    EXPECT_TRUE(s.toasts.empty());
    now += 1;
    quarn::client::expire_admin_waits(s);
    // The first call has already removed the wait, so this second one at the same time must not
    // add another toast.
    quarn::client::expire_admin_waits(s);
    ASSERT_EQ(s.toasts.size(), 1u);
    // The ban was answered above, so the wait that ran out is the second setting change, and the
    // text names that kind of change.
    EXPECT_EQ(s.toasts[0].text, "No answer from the server about the setting.");
    EXPECT_TRUE(s.admin_waits.empty());
    // An answer that comes after all ends nothing else.
    settle_admin_answer(s, static_cast<uint16_t>(MessageType::ServerSettingUpdateResponse));
    EXPECT_TRUE(s.admin_waits.empty());
}

}  // namespace
