// The administration panel in a headless Dear ImGui frame: which sections each set of rights
// draws, what the search shows, and that nothing of one server survives into the next model.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"

namespace quarn::client {
// Draws the administration panel in a host window of a headless ImGui context and checks which
// section headers come out. Item labels reported by the hook pass through on_info, which keeps
// those listed in kHeaders, so a test compares one frame with a plain list of names in drawing
// order. Rights, ownership and page are written straight into the AppState before a frame, and no
// server is connected. The struct below hands the tests a few of the panel's fields, to follow
// what it remembers from frame to frame.
struct AdminPanelTestAccess {
    static uint32_t& ban_user(AdminPanel& p) { return p.ban_user_id_; }
    static uint32_t& transfer_user(AdminPanel& p) { return p.transfer_user_id_; }
    static uint32_t& edit_role(AdminPanel& p) { return p.edit_role_id_; }
    static std::unordered_map<std::string, std::string>& settings_edit(AdminPanel& p) { return p.settings_edit_; }
    static int64_t health_asked_at(AdminPanel& p) { return p.health_asked_at_; }
};
}  // namespace quarn::client

using namespace quarn::client;

namespace {

// A label has to match an entry exactly to be recorded. A new or renamed section stays out of the
// results until it is listed here, and a Reports header with a count before its ### would not
// match either.
const std::set<std::string> kHeaders = {
    "Server Overview", "Server Health", "Storage",      "Members",          "Pending Approvals", "New Members",
    "Reports###reports", "AutoMod",     "Raid Protection", "Bans",          "IP Bans",           "Audit Log",
    "Connection Log", "Role Management", "Channel Permissions", "Channel Management", "Server Branding",
    "Message of the Day", "Custom Emojis", "Soundboard Management", "Webhooks", "File Transfers", "Server Settings",
    "Server Broadcast", "Ownership Transfer"};

// Points at the running fixture's list between SetUp and TearDown; while it is null, on_info
// records nothing. It is a global because this fixture sets no user_data for the hooks.
std::vector<std::string>* g_labels = nullptr;
void on_info(void*, uint32_t, const char* label, int32_t, const char*) {
    if (g_labels && kHeaders.count(label)) g_labels->push_back(label);
}

class PanelFrame : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1400, 4000);
        // Without an ini file no window layout is read from or left to another run.
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // There is no renderer backend here, so asking for the pixels is what builds the font
        // atlas before the first NewFrame. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        hooks.on_item_info = on_info;
        jev_set_test_hooks(&hooks);
        g_labels = &labels;
        quarn::ChannelDescriptor c;
        c.channel_id = 1;
        c.name = "general";
        state.channels.push_back(c);
    }
    void TearDown() override {
        g_labels = nullptr;
        // The hooks are detached while the context still exists, so its destruction cannot call
        // back into this fixture.
        jev_set_test_hooks(nullptr);
        ImGui::DestroyContext();
    }
    // The sections drawn in one frame, in order.
    std::vector<std::string> frame() {
        labels.clear();
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("host");
        panel.render(state, net, config);
        ImGui::End();
        ImGui::Render();
        return labels;
    }
    // Writes rights, ownership and page into the model, then draws twice and returns the second
    // frame's sections. All three are set on each call, so one expectation does not depend on the
    // one before it.
    std::vector<std::string> page(uint64_t mask, uint32_t page, bool owner = false) {
        state.my_permissions = mask;
        state.is_owner = owner;
        state.admin_page = page;
        frame();  // headers open on their first frame
        return frame();
    }

    JevTestHooks hooks;
    std::vector<std::string> labels;
    AppState state;
    NetworkClient net;
    ClientConfig config;
    AdminPanel panel;
};

using L = std::vector<std::string>;
// 1ull keeps the shift in 64 bits. An int 1 << 31 would be negative and, widened to uint64_t,
// would set bits 32 to 63 as well.
constexpr uint64_t kAdmin = 1ull << 31;

TEST_F(PanelFrame, SectionsFollowTheRights) {
    EXPECT_EQ(page(1ull << 9, 1), L({"Members"}));
    EXPECT_EQ(page(kAdmin, 1), L({"Members", "Pending Approvals", "New Members"}));
    EXPECT_EQ(page(1ull << 20, 2), L({"Reports###reports"}));
    EXPECT_EQ(page(1ull << 24, 2), L({"AutoMod"}));
    EXPECT_EQ(page(kAdmin, 2), L({"Reports###reports", "AutoMod", "Raid Protection", "Bans", "IP Bans", "Audit Log",
                                   "Connection Log"}));
    EXPECT_EQ(page(1ull << 10, 3), L({"Role Management"}));
    EXPECT_EQ(page(kAdmin, 5), L({"Server Branding", "Message of the Day", "Custom Emojis", "Soundboard Management"}));
    EXPECT_EQ(page(1ull << 13, 5), L({"Soundboard Management"}));
    EXPECT_EQ(page(1ull << 42, 6), L({"Webhooks"}));
    // The mask is 0 here, so this section is owed to is_owner alone and not to a bit of the
    // rights.
    EXPECT_EQ(page(0, 7, true), L({"Ownership Transfer"}));
    EXPECT_EQ(page(kAdmin, 7, true), L({"Server Settings", "Server Broadcast", "Ownership Transfer"}));
    EXPECT_EQ(page(kAdmin, 0), L({"Server Overview", "Server Health", "Storage"}));
    // A page the rights no longer allow, or a number out of range, falls back to the overview.
    EXPECT_EQ(page(1ull << 9, 2), L({"Server Overview"}));
    EXPECT_EQ(page(kAdmin, 9), L({"Server Overview", "Server Health", "Storage"}));
}

TEST_F(PanelFrame, SearchShowsMatchingSectionsOfEveryVisiblePage) {
    state.my_permissions = kAdmin;
    // Matched as a substring of the header or its words: "bandwidth" and "banner" hold "ban" too.
    for (const char* f : {"BAN", "ban", "bAn"}) {
        panel.set_filter(f);
        EXPECT_EQ(frame(), L({"Server Health", "Members", "Bans", "IP Bans", "Server Branding"})) << f;
    }
    // None of these three headers contains "unban": they are found through the search words that
    // go with them.
    panel.set_filter("unban");
    EXPECT_EQ(frame(), L({"Members", "Bans", "IP Bans"}));
    panel.set_filter("xyz");
    EXPECT_EQ(frame(), L());
    // Without Administrator the same search finds only what the rights show.
    state.my_permissions = 1ull << 9;
    panel.set_filter("ban");
    // Bans and IP Bans match "ban" too, but bit 9 does not show them.
    EXPECT_EQ(frame(), L({"Members"}));
    panel.set_filter("");
}

TEST_F(PanelFrame, ANewModelDropsWhatNamedTheOldServer) {
    state.my_permissions = kAdmin;
    frame();
    AdminPanelTestAccess::ban_user(panel) = 42;
    AdminPanelTestAccess::transfer_user(panel) = 43;
    AdminPanelTestAccess::edit_role(panel) = 5;
    AdminPanelTestAccess::settings_edit(panel)["server_name"] = "old server";
    // The same model is drawn again and must keep the planted ids. Only then do the zeros further
    // down prove that the replaced model cleared them, and not just any frame.
    frame();
    EXPECT_EQ(AdminPanelTestAccess::ban_user(panel), 42u);
    // The shell replaces the whole model at a session reset or a switch of server.
    state = AppState();
    state.my_permissions = kAdmin;
    frame();
    EXPECT_EQ(AdminPanelTestAccess::ban_user(panel), 0u);
    EXPECT_EQ(AdminPanelTestAccess::transfer_user(panel), 0u);
    EXPECT_EQ(AdminPanelTestAccess::edit_role(panel), 0u);
    EXPECT_TRUE(AdminPanelTestAccess::settings_edit(panel).empty());
}

TEST_F(PanelFrame, HealthIsAskedEveryFiveSecondsOnlyWhileItsSectionShows) {
    int64_t t = 1000000;
    // The lambda holds t by reference, so adding to t moves the panel's clock.
    state.clock = [&] { return t; };
    page(kAdmin, 0);
    EXPECT_EQ(AdminPanelTestAccess::health_asked_at(panel), 1000000);
    t += 5000;
    frame();
    EXPECT_EQ(AdminPanelTestAccess::health_asked_at(panel), 1000000);
    // The gap has to be more than 5000 ms. At 1005000 it is exactly 5000 and the old time stays;
    // at 1005001 the panel asks again.
    t += 1;
    frame();
    EXPECT_EQ(AdminPanelTestAccess::health_asked_at(panel), 1005001);
    // Filtered out of view: no more requests, however long it stays away.
    panel.set_filter("webhook");
    t += 60000;
    frame();
    EXPECT_EQ(AdminPanelTestAccess::health_asked_at(panel), 1005001);
    panel.set_filter("");
    // The last request is 60000 ms old by now, so the first frame that shows the section again
    // asks at once, at 1065001.
    frame();
    EXPECT_EQ(AdminPanelTestAccess::health_asked_at(panel), t);
}

}  // namespace
