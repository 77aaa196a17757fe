// The administration panel in the real App under Xvfb, signed in to the fixture's
// administration world: what its controls send, read back from the fixture's record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>

#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/paths.h"
#include "core/records_admin.h"
#include "core/records_emoji.h"
#include "core/records_media.h"
#include "core/records_server.h"
#include "tests/client/app/driven_window_test.h"
#include "client/state/connection_codes.h"
#include "client/state/admin_codes.h"

using jevtest::ChatServer;
using jevtest::Frame;
using quarn::MessageType;
namespace admin_page = quarn::client::admin_page;
namespace conn = quarn::client::conn;

namespace {

// The record type and `type` are given separately and nothing checks that they agree, so each call
// must name the matching pair.
template <typename Record>
std::vector<Record> sent(const ChatServer& server, MessageType type) {
    return jevtest::sent_records<Record>(server, type);
}

// Every test calls open_page first, then drives the window by control ids and compares two sides:
// what the client holds in state() and what the server recorded through sent().
class AdminWindow : public jevtest::DrivenWindowTest {
protected:
    AdminWindow() : DrivenWindowTest("app_admin") {}

    // Signs in to the demo world with the administration world on top, and opens `page`.
    void open_page(const std::vector<std::string>& extra, uint32_t page) {
        std::vector<std::string> args = {"--user", "demo:demo-pass", "--demo", "--quiet", "--admin"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The ASSERT macros return from the function they stand in, which is why open_page has to
        // be void.
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args));
        h->log_in(server.port, "demo", "demo-pass", false);
        // Being logged in is not enough: the tests read state().roles at once, for instance to
        // count the roles before one is added, so the wait also covers the roles' arrival.
        ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && !state().roles.empty(); }));
        ASSERT_TRUE(drive->step_until([&] { return h->app->ui->splash_done; }));
        // The panel is opened by writing the state, not by clicking through to it, so a test
        // depends only on the page it names.
        state().admin_view_open = true;
        state().admin_page = page;
    }
};

TEST_F(AdminWindow, TheRoleWizardCreatesAModeratorRoleAndAssignsIt) {
    open_page({"--admin-owner"}, 3);
    ASSERT_TRUE(drive->visible("Role Management"));
    // Taken before the wizard runs, because it serves twice below: as the position expected for
    // the new role and as the count that must grow by one.
    const size_t roles_before = state().roles.size();
    drive->screenshot(dir, "admin_roles.png");
    ASSERT_TRUE(drive->click("##new_role"));
    ASSERT_TRUE(drive->click("##role_name"));
    drive->type("Helpers");
    // Next stays off until a name is typed; now it goes on.
    ASSERT_TRUE(drive->click("##role_preset_Moderator"));
    ASSERT_TRUE(drive->click("##role_next"));
    ASSERT_TRUE(drive->visible("Manage Threads"));
    drive->screenshot(dir, "admin_role_wizard.png");
    ASSERT_TRUE(drive->click("##role_create"));
    ASSERT_TRUE(drive->step_until([&] { return !sent<quarn::RoleCreateRequest>(server, MessageType::RoleCreateRequest).empty(); }));
    const auto created = sent<quarn::RoleCreateRequest>(server, MessageType::RoleCreateRequest);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].name, "Helpers");
    // The test switches no single right after choosing the Moderator preset, so the whole mask
    // comes from the preset. Changing the preset means changing this constant too.
    EXPECT_EQ(created[0].permissions, 0x1E17A1FD2DFull);
    EXPECT_EQ(created[0].color, "#FFFFFF");
    EXPECT_EQ(created[0].position, roles_before);
    // The new role has to be in the client's list before the assignment below, which picks it by
    // name and later reads it as roles.back().
    ASSERT_TRUE(drive->step_until([&] { return state().roles.size() == roles_before + 1; }));

    // Assign it to a member: both choices are needed before the button works.
    ASSERT_TRUE(drive->click("##assign_user"));
    // Takes the second online user. With fewer than two the name stays empty and the next line
    // stops the test, so index 1 is never read out of range there or further down.
    const std::string member = state().online_users.size() > 1 ? state().online_users[1].username : "";
    ASSERT_FALSE(member.empty());
    ASSERT_TRUE(drive->click("##pick_" + member));
    ASSERT_TRUE(drive->click("##assign"));
    // A condition that is never true makes step_until run to its limit. That gives a wrongly sent
    // request time to reach the server before its absence is checked; the false result is expected
    // and ignored.
    drive->step_until([] { return false; }, 300);
    EXPECT_TRUE(sent<quarn::RoleAssignRequest>(server, MessageType::RoleAssignRequest).empty()) << "sent without a role";
    ASSERT_TRUE(drive->click("##assign_role"));
    ASSERT_TRUE(drive->click("##pick_role_Helpers"));
    ASSERT_TRUE(drive->click("##assign"));
    ASSERT_TRUE(drive->step_until([&] { return !sent<quarn::RoleAssignRequest>(server, MessageType::RoleAssignRequest).empty(); }));
    const auto assigned = sent<quarn::RoleAssignRequest>(server, MessageType::RoleAssignRequest);
    EXPECT_EQ(assigned[0].user_id, state().online_users[1].user_id);
    EXPECT_EQ(assigned[0].role_id, state().roles.back().role_id);
    EXPECT_TRUE(assigned[0].assign);
    // No duration is chosen in the test, so the request must carry zero.
    EXPECT_EQ(assigned[0].duration_minutes, 0u);
}

TEST_F(AdminWindow, MemberSearchIsDebouncedAndPagesFollowTheAnswer) {
    open_page({"--admin-mask", "0x200", "--admin-accounts", "10000"}, 1);
    // Reads the server's record anew on each call, so sizes and indexes always refer to the
    // requests received so far.
    auto requests = [&] { return sent<quarn::AdminMemberListRequest>(server, MessageType::AdminMemberListRequest); };
    ASSERT_TRUE(drive->step_until([&] { return state().admin_members_loaded; }));
    // The baseline for the counts that follow: one request for opening the page, a second for the
    // search, a third for the next page and a fourth for going back.
    ASSERT_EQ(requests().size(), 1u);
    ASSERT_TRUE(drive->visible("##mem_footer"));
    drive->screenshot(dir, "admin_members.png");
    ASSERT_TRUE(drive->click("##mem_q"));
    // Typed at a frame each 16 ms of the window's clock, however long a frame takes here: the
    // pause the search waits for is 300 ms of it, so nothing goes out while typing.
    drive->frame_seconds = 0.016f;
    for (const char* c : {"u", "s", "e"}) drive->type(c);
    // At 16 ms a frame the 300 ms pause needs about 19 frames without a key, far more than the
    // gaps between these three letters.
    EXPECT_EQ(requests().size(), 1u) << "a request went out while typing";
    // One request once the typing has rested.
    ASSERT_TRUE(drive->step_until([&] { return requests().size() == 2; }, 5000));
    drive->frame_seconds = 0;
    // Keeps the window running after the search went out, so that a repeat of the same query would
    // show up in the count below.
    drive->step_until([] { return false; }, 800);
    ASSERT_EQ(requests().size(), 2u) << "the rested query is asked once";
    EXPECT_EQ(requests()[1].query, "use");
    EXPECT_EQ(requests()[1].offset, 0u);
    EXPECT_EQ(requests()[1].limit, 50u);
    // 10000 matches at 50 a page make 200 pages, so there is a next page to ask for.
    ASSERT_TRUE(drive->step_until([&] { return state().admin_member_total == 10000; }));
    // At offset 0 there is nothing before the first row, and the control for going back is not
    // drawn at all.
    EXPECT_FALSE(drive->seen("##mem_prev"));
    // The footer lies below fifty rows: scroll to it as a user would.
    const auto query = drive->seen("##mem_q");
    ASSERT_TRUE(query);
    // The search box is the anchor: a point 200 to the right of and below its corner lies over the
    // rows, so the wheel moves the list.
    drive->scroll_at(query->max_x + 200, query->max_y + 200, -40);
    ASSERT_TRUE(drive->click("##mem_next"));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(drive->step_until([&] { return state().admin_member_offset == 50; }));
    // Printed for information only; no check depends on the time.
    std::printf("[admin] next page drawn %lld ms after the click's frame\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - asked)
                                           .count()));
    EXPECT_EQ(requests().back().offset, 50u);
    // The second page again puts fifty rows above the footer, so it has to be scrolled to once
    // more.
    drive->scroll_at(query->max_x + 200, query->max_y + 200, -40);
    ASSERT_TRUE(drive->click("##mem_prev"));
    ASSERT_TRUE(drive->step_until([&] { return requests().back().offset == 0 && requests().size() == 4; }));
}

TEST_F(AdminWindow, PurgeWaitsForTheExactNameAndSaveAllSendsEachChangedRow) {
    open_page({"--admin-owner"}, 4);
    ASSERT_TRUE(drive->click("##adm_purge_general"));
    ASSERT_TRUE(drive->visible("##confirm_type"));
    drive->screenshot(dir, "admin_purge_confirm.png");
    // Typed without clicking the field first, so the field must take the focus when the dialog
    // opens.
    drive->type("genera");  // one character short keeps it off
    ASSERT_TRUE(drive->click("##confirm_go"));
    drive->step_until([] { return false; }, 300);
    EXPECT_TRUE(sent<quarn::ChannelPurgeRequest>(server, MessageType::ChannelPurgeRequest).empty());
    // The click on the button took the focus away. The field must have kept its text, so that
    // "genera" and the "l" typed next make "general".
    ASSERT_TRUE(drive->click("##confirm_type"));
    drive->type("l");
    ASSERT_TRUE(drive->click("##confirm_go"));
    ASSERT_TRUE(drive->step_until([&] { return !sent<quarn::ChannelPurgeRequest>(server, MessageType::ChannelPurgeRequest).empty(); }));
    EXPECT_EQ(sent<quarn::ChannelPurgeRequest>(server, MessageType::ChannelPurgeRequest)[0].channel_id, 1u);

    state().admin_page = admin_page::kServerSettings;
    ASSERT_TRUE(drive->visible("##setting_server_name"));
    ASSERT_TRUE(drive->click("##setting_server_name"));
    drive->type("!");
    ASSERT_TRUE(drive->click("##setting_require_approval"));
    ASSERT_TRUE(drive->click("##setting_motd_text"));
    drive->type("?");
    ASSERT_TRUE(drive->visible("##settings_dirty_count"));
    drive->screenshot(dir, "admin_settings.png");
    ASSERT_TRUE(drive->click("##settings_save"));
    ASSERT_TRUE(drive->step_until([&] {
        // Waits for at least three, so that a surplus update already received fails the exact
        // count below instead of letting this wait run out.
        return sent<quarn::ServerSettingUpdateRequest>(server, MessageType::ServerSettingUpdateRequest).size() >= 3;
    }));
    const auto updates = sent<quarn::ServerSettingUpdateRequest>(server, MessageType::ServerSettingUpdateRequest);
    ASSERT_EQ(updates.size(), 3u);
    // The order is checked as well as the contents: name, approval, then message, with the typed
    // characters added at the end of the old texts.
    EXPECT_EQ(updates[0].key, "server_name");
    EXPECT_EQ(updates[0].value, "Fixture Server!");
    EXPECT_EQ(updates[1].key, "require_approval");
    EXPECT_EQ(updates[1].value, "false");
    EXPECT_EQ(updates[2].key, "motd_text");
    EXPECT_EQ(updates[2].value, "Hello?");
    // The answers give the rows their new values: nothing is left to save.
    EXPECT_TRUE(drive->step_until([&] { return !drive->seen("##settings_dirty_count"); }));
}

TEST_F(AdminWindow, PicturesAtTheirLimitGoOutWholeAndOneByteMoreIsRefused) {
    open_page({"--admin-owner"}, 5);
    std::string chosen;
    std::vector<std::string> titles;
    // Replaces the system's file dialog: each call records its title and returns the path `chosen`
    // holds at that moment. Both are captured by reference, so the override is removed after the
    // last upload, before they go out of scope.
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall& call) {
        titles.push_back(call.title);
        return chosen;
    });
    auto file_of = [&](const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        // The shift keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
        // is 2. A block sent twice or moved by that much would therefore differ. The contents are
        // no real image, so the upload must not depend on decoding them.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        chosen = dir + "/" + name;
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    // 512 * 1024 bytes, exactly the limit, which is still allowed.
    const auto icon = file_of("icon.png", 524288);
    ASSERT_TRUE(drive->click("##upload_icon"));
    ASSERT_TRUE(drive->step_until([&] { return !sent<quarn::ServerIconUpload>(server, MessageType::ServerIconUpload).empty(); }));
    EXPECT_TRUE(sent<quarn::ServerIconUpload>(server, MessageType::ServerIconUpload)[0].image_data == icon);
    file_of("big.png", 524289);
    ASSERT_TRUE(drive->click("##upload_icon"));
    ASSERT_TRUE(drive->step_until([&] { return state().branding_upload_status == "Icon exceeds 512KB limit"; }));
    file_of("empty.png", 0);
    // A marker in place of the previous error: an empty file must neither report anything nor
    // clear the status, so the text has to survive the click.
    state().branding_upload_status = "kept";
    ASSERT_TRUE(drive->click("##upload_icon"));
    drive->step_until([] { return false; }, 300);
    EXPECT_EQ(state().branding_upload_status, "kept");
    // Still only the first icon: this covers both the file that was too large and the empty one.
    EXPECT_EQ(sent<quarn::ServerIconUpload>(server, MessageType::ServerIconUpload).size(), 1u);
    drive->screenshot(dir, "admin_customize.png");

    // A sound: more than 10 MiB is refused; a file within it is announced and handed to the upload pump.
    file_of("loud.wav", 10485761);
    // The file is 10 * 1024 * 1024 + 1 bytes, the smallest size over the limit.
    ASSERT_TRUE(drive->click("##sb_admin_choose"));
    ASSERT_TRUE(drive->step_until([&] { return state().soundboard_upload_status == "File too large (max 10MB)"; }));
    // Two dots and an upper-case extension: the type must come from the last part of the name,
    // whatever its case, and the name itself must be sent unchanged.
    file_of("drum.roll.WAV", 4000);
    ASSERT_TRUE(drive->click("##sb_admin_choose"));
    ASSERT_TRUE(drive->step_until([&] { return !sent<quarn::MediaUploadStart>(server, MessageType::MediaUploadStart).empty(); }));
    const auto start = sent<quarn::MediaUploadStart>(server, MessageType::MediaUploadStart)[0];
    EXPECT_EQ(start.file_name, "drum.roll.WAV");
    EXPECT_EQ(start.size, 4000u);
    EXPECT_EQ(start.mime_type, "audio/wav");
    EXPECT_EQ(start.channel_id, 0u);
    ASSERT_FALSE(state().pending_soundboard_uploads.empty());
    // The refused file's stem was put into the empty name field, and the field keeps it.
    EXPECT_EQ(state().pending_soundboard_uploads.back().name, "loud");

    // A role icon: 128 KiB goes, one byte more does not.
    state().admin_page = admin_page::kRoles;
    ASSERT_TRUE(drive->click("##role_edit_Own rights"));
    const auto role_icon = file_of("role.png", 131072);
    ASSERT_TRUE(drive->click("##role_icon_upload"));
    ASSERT_TRUE(drive->step_until([&] { return !sent<quarn::RoleIconUpload>(server, MessageType::RoleIconUpload).empty(); }));
    const auto up = sent<quarn::RoleIconUpload>(server, MessageType::RoleIconUpload)[0];
    EXPECT_EQ(up.role_id, 3u);
    EXPECT_TRUE(up.image_data == role_icon);
    file_of("role_big.png", 131073);
    ASSERT_TRUE(drive->click("##role_icon_upload"));
    // Role icons report through the same status field as the server icon. The wording differs, so
    // an earlier message cannot satisfy this wait.
    ASSERT_TRUE(drive->step_until([&] { return state().branding_upload_status == "Role icon exceeds 128KB limit"; }));
    quarn::set_file_dialog_override(nullptr);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "Select Server Icon");
    EXPECT_EQ(titles.back(), "Select Role Icon");
}

TEST_F(AdminWindow, TheServerRefusesWhatTheRightsDoNotShow) {
    const std::string events = dir + "/events.jsonl";
    open_page({"--admin-mask", "0x200", "--events", events}, 1);
    ASSERT_TRUE(drive->step_until([&] { return state().admin_members_loaded; }));
    // Sections the panel hides from a holder of Mute Users alone, asked for raw.
    const MessageType hidden[] = {MessageType::BanListRequest, MessageType::AuditLogRequest,
                                  MessageType::ServerSettingsRequest, MessageType::PendingUsersRequest};
    for (MessageType t : hidden) {
        quarn::BinaryWriter w;
        // Only the audit log request is given a body; the other three go out empty. Sending
        // through the connection directly bypasses the panel, so the refusal has to come from the
        // server.
        if (t == MessageType::AuditLogRequest) quarn::serialize(w, quarn::AuditLogRequest{50, 0, ""});
        h->app->net->send(t, w);
    }
    auto refused = [&] {
        // Reads the whole event file again on every call, as the server writes to it meanwhile.
        // The 9 skips `"type": "` and the 4 takes the message code behind it, so the spacing in
        // the file matters. The set counts a repeated refusal once.
        std::set<std::string> types;
        std::ifstream in(events);
        for (std::string line; std::getline(in, line);)
            if (line.find("\"refused\"") != std::string::npos) types.insert(line.substr(line.find("\"type\": \"") + 9, 4));
        return types;
    };
    ASSERT_TRUE(drive->step_until([&] { return refused().size() == 4; }, 10000));
    EXPECT_EQ(refused(), (std::set<std::string>{"091d", "0930", "0f30", "098a"}));
    // A refused request must leave no data behind in the client either.
    EXPECT_TRUE(state().bans.empty());
    // The section it shows is answered.
    EXPECT_EQ(state().admin_member_total, 120u);
}

TEST_F(AdminWindow, EveryPageDrawsFromTheServersData) {
    open_page({"--admin-owner"}, 0);
    struct Page {
        uint32_t page;
        const char* waits_for;  // a mark that shows the page's data arrived
    } pages[] = {{0, "##storage_done"}, {1, "##mem_footer"}, {2, "##audit_more"}, {3, "##role_Own rights"},
                 {4, "##adm_ch_general"}, {5, "##emoji_name"}, {6, "##webhooks_done"}, {7, "##setting_server_name"}};
    for (const Page& p : pages) {
        state().admin_page = p.page;
        // EXPECT instead of ASSERT lets the remaining pages be tried and pictured when one fails;
        // the page number in the message tells which it was.
        EXPECT_TRUE(drive->visible(p.waits_for, 10000)) << "page " << p.page;
        // Draws some more frames after the mark has appeared, before the picture is taken.
        drive->step_until([] { return false; }, 200);
        drive->screenshot(dir, "admin_page" + std::to_string(p.page) + ".png");
    }
}

}  // namespace
