// The sidebar's small rules: admin visibility, badge texts and widths, the invite link, DM
// names, thread headers and the inbox preview.
#include <gtest/gtest.h>
#include <imgui.h>

#include "client/admin/admin_pages.h"
#include "client/ui/badges.h"
#include "client/ui/channel_sidebar.h"
#include "client/ui/row_visuals.h"
#include "client/state/friend_codes.h"

using namespace quarn::client;
using quarn::DmConversationDescriptor;
using quarn::FriendInfo;
namespace friendship = quarn::client::friendship;

namespace {

// A Dear ImGui context with the default font, enough to measure text.
class SidebarText : public testing::Test {
protected:
    // Dear ImGui picks the current font in NewFrame, so the font atlas is built first and the
    // frame then stays open for the whole test. Without that frame CalcTextSize and
    // GetTextLineHeight would have no font to measure with.
    void SetUp() override {
        ImGui::CreateContext();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetIO().DisplaySize = ImVec2(800, 600);
        ImGui::NewFrame();
    }
    // Closes the frame SetUp left open before the context goes. EndFrame is enough because no test
    // here looks at draw data.
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
};

// The accepted bits are 6, 8, 9, 10, 11 and 31, together 0x80000F40. The last case sets every bit
// except those six and must still hide the tab, so no other bit counts by accident.
TEST(AdminRights, TheAdminTabNeedsOneOfSixBits) {
    AppState s;
    const struct {
        uint64_t mask;
        bool visible;
    } cases[] = {{0, false},         {1ull << 5, false},  {1ull << 7, false},  {1ull << 15, false}, {1ull << 6, true},
                 {1ull << 8, true},  {1ull << 9, true},   {1ull << 10, true},  {1ull << 11, true},  {1ull << 31, true},
                 {1ull << 63, false}, {~0x80000F40ull, false}};
    for (const auto& c : cases) {
        s.my_permissions = c.mask;
        EXPECT_EQ(ChannelSidebar::can_see_admin(s), c.visible) << std::hex << c.mask;
    }
}

// Bit 8 alone opens two pages, and an owner with no permission bits gets page 7 but not page 1.
// Index 8 lies past the last page: it is hidden and its label is an empty string, not null.
TEST(AdminRights, PagesFollowTheirMasksAndTheOwnerSeesServerSettings) {
    AppState s;
    s.my_permissions = 1ull << 8;  // Manage Channels
    std::vector<std::string> shown;
    // Runs one index past the last page, so a page 8 that showed up would add an entry to the list
    // and fail the comparison.
    for (AdminPage p = 0; p < 9; ++p)
        if (admin_page_visible(s, p)) shown.push_back(admin_page_label(p));
    EXPECT_EQ(shown, (std::vector<std::string>{"Overview", "Channels"}));
    s.my_permissions = 0;
    s.is_owner = true;
    EXPECT_TRUE(admin_page_visible(s, 7));
    EXPECT_FALSE(admin_page_visible(s, 1));
    // The owner flag is still set from the step above, so bit 31 is checked here together with
    // ownership.
    s.my_permissions = 1ull << 31;
    for (AdminPage p = 0; p < 8; ++p) EXPECT_TRUE(admin_page_visible(s, p)) << p;
    EXPECT_FALSE(admin_page_visible(s, 8));
    EXPECT_STREQ(admin_page_label(8), "");
}

// Counts above 99 share one text. 4000000000 fits uint32_t but not a signed 32-bit int, so it
// would show up as a wrong text if the count were narrowed on the way.
TEST_F(SidebarText, CountBadgeTextsAndWidths) {
    const struct {
        uint32_t n;
        const char* text;
    } cases[] = {{0, "0"}, {9, "9"}, {10, "10"}, {99, "99"}, {100, "99+"}, {4000000000u, "99+"}};
    for (const auto& c : cases) EXPECT_EQ(ui::count_badge_text(c.n), c.text) << c.n;
    EXPECT_GE(ui::count_badge_width(5), ImGui::GetTextLineHeight()) << "never narrower than tall";
    EXPECT_FLOAT_EQ(ui::count_badge_width(100), ImGui::CalcTextSize("99+").x + 10);
    // The room is a run of spaces that reserves place for the badge inside a text label; it must
    // be at least 6 pixels wider than the badge.
    const std::string room = ui::count_badge_room(5);
    EXPECT_EQ(room.find_first_not_of(' '), std::string::npos);
    EXPECT_GE(ImGui::CalcTextSize(room.c_str()).x, ui::count_badge_width(5) + 6);
}

// An empty name drops its slash as well, so the fingerprint query then follows the port directly.
TEST(InviteLink, NameAndFingerprintOnlyWhenKnown) {
    EXPECT_EQ(sidebar_invite_link("chat.example", 7770, "Home", ""), "quarn://chat.example:7770/Home");
    EXPECT_EQ(sidebar_invite_link("chat.example", 7770, "Home", "AB12-CD34"), "quarn://chat.example:7770/Home?fp=AB12-CD34");
    EXPECT_EQ(sidebar_invite_link("10.0.0.5", 7001, "", ""), "quarn://10.0.0.5:7001");
    EXPECT_EQ(sidebar_invite_link("10.0.0.5", 7001, "", "FP"), "quarn://10.0.0.5:7001?fp=FP");
}

// Ids and names pair up by index, and the entry whose id is the caller's own (7) is skipped. Q
// shows as its nickname R, while P's empty nickname counts as none and leaves the name itself.
TEST(DmNames, OthersWithNicknamesAndDmWhenAlone) {
    ClientConfig config;
    config.nicknames["Q"] = "R";
    config.nicknames["P"] = "";
    DmConversationDescriptor dm;
    dm.participant_ids = {7, 11, 12};
    dm.participant_names = {"me", "P", "Q"};
    EXPECT_EQ(dm_display_names(dm, 7, config), "P, R");
    dm.participant_ids = {7};
    dm.participant_names = {"me"};
    EXPECT_EQ(dm_display_names(dm, 7, config), "DM");
    dm.participant_ids = {7, 11};
    dm.participant_names = {"me", "P", "stray"};  // more names than ids
    EXPECT_EQ(dm_display_names(dm, 7, config), "P, stray");
    // A name's line separators would break the row: they are left out.
    dm.participant_names = {"me", "line\xe2\x80\xa8" "break\xc2\x85"};
    // The two sequences are U+2028 and U+0085. The literal is split after the first because the b
    // of "break" would otherwise be read as one more hex digit of the escape.
    EXPECT_EQ(dm_display_names(dm, 7, config), "linebreak");
}

// The first count is the active threads, the second the archived ones. Archived threads are named
// only when no active one exists: 2 and 5 give "2 threads".
TEST(ThreadHeader, SingularAndPlural) {
    EXPECT_EQ(thread_header_text(1, 0), "1 thread");
    EXPECT_EQ(thread_header_text(2, 5), "2 threads");
    EXPECT_EQ(thread_header_text(0, 1), "1 archived thread");
    EXPECT_EQ(thread_header_text(0, 3), "3 archived threads");
}

// A cut text keeps at most 67 bytes and gains three dots, so the result never exceeds the 70 bytes
// that pass whole.
TEST(InboxPreview, SeventyBytesWholeThenCutOnACharacter) {
    EXPECT_EQ(inbox_preview(std::string(70, 'a')), std::string(70, 'a'));
    EXPECT_EQ(inbox_preview(std::string(71, 'a')), std::string(67, 'a') + "...");
    EXPECT_EQ(inbox_preview("two\nlines"), "two lines");
    // "é" is two bytes; byte 67 would split the one that starts at byte 66.
    const std::string accents = std::string(66, 'a') + "\xC3\xA9" + std::string(10, 'b');
    EXPECT_EQ(inbox_preview(accents), std::string(66, 'a') + "...");
}

TEST_F(SidebarText, FitToWidthCutsOnCharacters) {
    EXPECT_EQ(fit_to_width("short", 1000), "short");
    const std::string text = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // Leaves room for the dots and two of the six characters, with one pixel to spare so that
    // rounding in the measurement cannot cost a character.
    const std::string cut = fit_to_width(text, ImGui::CalcTextSize("...").x + ImGui::CalcTextSize("\xC3\xA9\xC3\xA9").x + 1);
    EXPECT_EQ(cut, "\xC3\xA9\xC3\xA9...");
    // The dots are returned even when they are themselves wider than the limit.
    EXPECT_EQ(fit_to_width("abcdef", 1), "...");
}

// One received request among the friends plus two entries in friend_requests make 3. Accepted
// friends and requests sent by the user do not count. push_back copies f, so it can be changed and
// reused.
TEST(FriendRequests, CountsWaitingAnswersOnly) {
    AppState s;
    FriendInfo f;
    f.friend_state = friendship::kRequestReceived;
    s.friends.push_back(f);
    f.friend_state = friendship::kFriends;
    s.friends.push_back(f);
    f.friend_state = friendship::kRequestSent;
    s.friends.push_back(f);
    s.friend_requests.resize(2);
    EXPECT_EQ(pending_friend_requests(s), 3u);
}

TEST(Initials, HueFollowsTheNameBytes) {
    EXPECT_EQ(ui::initials_hue(""), 0u);
    EXPECT_EQ(ui::initials_hue("a"), 97u);
    // Each byte is added to 31 times the value so far: 97 * 31 + 98 = 3105, and 3105 % 360 = 225.
    EXPECT_EQ(ui::initials_hue("ab"), (97u * 31 + 98) % 360);
    // Bytes count as signed.
    EXPECT_EQ(ui::initials_hue("\xC3"), static_cast<uint32_t>(-61) % 360);
}

}  // namespace

// Pins the precedence when several fields are set: reply wins over mention, mention over thread,
// and thread over channel. The entries that set two fields are there for this order.
TEST(InboxTag, EachEntryIsNamedByWhatItIs) {
    using N = quarn::client::AppState::Notification;
    N reply;
    reply.mention = reply.reply = true;
    reply.channel_id = 1;
    N mention;
    mention.mention = true;
    mention.thread_id = 4;
    N thread;
    thread.thread_id = 4;
    thread.channel_id = 1;
    N dm;
    dm.conversation_id = 9;
    N plain;
    plain.channel_id = 1;
    const std::pair<N, const char*> cases[] = {{reply, "Reply"}, {mention, "@"}, {thread, "Thread"}, {dm, "DM"}, {plain, "#"}};
    for (const auto& [n, tag] : cases) EXPECT_STREQ(inbox_tag(n), tag);
}
