// The "Off the Record" start button in a headless Dear ImGui frame: shown only for a one-to-one
// conversation with a friend that has no such chat yet, and a click asks for one.
#include <gtest/gtest.h>
#include <imgui.h>

#include <set>
#include <string>

#include "client/app/test_hooks.h"
#include "client/dm/otr_pane.h"
#include "client/state/friend_codes.h"
namespace friendship = quarn::client::friendship;

namespace {

using quarn::client::AppState;

// with() opens this conversation and files the existing chat under it, so the click must ask for
// exactly this id.
constexpr uint64_t kConv = 40;
constexpr uint32_t kMe = 1, kPeer = 2, kOther = 3;

// Holds one ImGui context and the test hooks for its lifetime. The hooks keep a pointer to this
// object, so it must stay where it was built.
struct Frames {
    Frames() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // No renderer backend is set up here, so asking for the pixels is what builds the font
        // atlas that NewFrame needs. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        // An item's rectangle and its label come in two separate calls. The rectangle is held in
        // last until the label arrives, so rect ends as that of the last labelled item.
        hooks.on_item_add = [](void* u, uint32_t, const JevTestRect& r) { static_cast<Frames*>(u)->last = r; };
        hooks.on_item_info = [](void* u, uint32_t, const char* label, int32_t, const char*) {
            auto* f = static_cast<Frames*>(u);
            f->labels.insert(label);
            f->rect = f->last;
        };
        hooks.user_data = this;
        jev_set_test_hooks(&hooks);
    }
    ~Frames() {
        // The hooks are a member of this object, so they are unregistered before it goes.
        jev_set_test_hooks(nullptr);
        ImGui::DestroyContext();
    }
    // Labels describe one frame, while rect survives a frame without labelled items. The default
    // mouse position lies outside the window.
    void frame(AppState& state, ImVec2 mouse = ImVec2(-1, -1), bool down = false) {
        labels.clear();
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 200));
        ImGui::Begin("header");
        ImGui::TextUnformatted("mira");
        // placed at the header's right end, as the DM header places it beside "Call"
        quarn::client::ui::render_otr_button(state, 700 - 80 - quarn::client::ui::otr_button_width(state));
        ImGui::End();
        ImGui::Render();
    }
    JevTestHooks hooks;
    JevTestRect last{}, rect{};
    std::set<std::string> labels;
};

AppState with(bool group, std::vector<uint32_t> ids, bool friends, bool chat) {
    AppState s;
    s.own_user_id = kMe;
    s.current_dm_id = kConv;
    quarn::DmConversationDescriptor c;
    c.conversation_id = kConv;
    c.participant_ids = std::move(ids);
    c.is_group = group;
    s.dm_conversations.push_back(c);
    if (friends) {
        quarn::FriendInfo f;
        f.user_id = kPeer;
        f.username = "mira";
        f.friend_state = friendship::kFriends;
        s.friends.push_back(f);
    }
    // An empty chat is enough: its presence under the conversation id is what should hide the
    // button.
    if (chat) s.otr_chats[kConv] = AppState::OtrChat{};
    return s;
}

TEST(OtrButton, ShownOnlyForAFriendAloneWithNoChatAndAClickAsksForOne) {
    const struct {
        const char* what;
        bool group;
        std::vector<uint32_t> ids;
        bool friends, chat, shown;
    } cases[] = {
        {"one-to-one with a friend", false, {kMe, kPeer}, true, false, true},
        {"the friend listed first", false, {kPeer, kMe}, true, false, true},
        {"a group", true, {kMe, kPeer}, true, false, false},
        {"three people", false, {kMe, kPeer, kOther}, true, false, false},
        {"not a friend", false, {kMe, kPeer}, false, false, false},
        {"a chat already", false, {kMe, kPeer}, true, true, false},
    };
    Frames f;
    for (const auto& c : cases) {
        AppState s = with(c.group, c.ids, c.friends, c.chat);
        f.frame(s);
        // The hook passes the whole label, including the part after ## that ImGui does not draw.
        EXPECT_EQ(f.labels.count("Off the Record##otr_start"), c.shown ? 1u : 0u) << c.what;
        if (!c.shown) continue;
        const ImVec2 at((f.rect.min_x + f.rect.max_x) / 2, (f.rect.min_y + f.rect.max_y) / 2);
        EXPECT_GT(at.x, 350.0f) << c.what;  // right-aligned in the header
        // ImGui buttons fire on release by default, so the click takes three frames: hover, press,
        // release.
        f.frame(s, at);
        f.frame(s, at, true);
        f.frame(s, at, false);
        // One entry means that the three frames together made one request.
        EXPECT_EQ(s.otr_start_requests, std::vector<uint64_t>{kConv}) << c.what;
    }
}

}  // namespace
