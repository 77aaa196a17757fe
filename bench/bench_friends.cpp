// The friends page's cost per frame in a headless Dear ImGui context: 1000 friends, each with a
// one-to-one conversation holding a message, plus 1000 group conversations, with and without a
// search text. The sections are rebuilt every frame; only the rows on screen are drawn.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/dm/friends_panel.h"
#include "client/state/app_state.h"

namespace {

// Fills the client state once, then draws the panel into a fixed-size host window, frame after
// frame, with no window or renderer behind it. Both benchmarks go through run(), which builds a
// fresh Rig, sets the search text and times frame() alone. Members are constructed before the
// constructor's body creates the ImGui context and destroyed after the destructor's body has ended
// it, so none may need the context at either point.
struct Rig {
    Rig() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 800);
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // Called for its side effect: it builds the font atlas, which NewFrame needs and no
        // renderer backend does here.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        state.own_user_id = 1;
        state.own_username = "me";
        const int64_t now = state.now();
        for (uint32_t i = 0; i < 1000; ++i) {
            const uint32_t id = 1000 + i;
            quarn::FriendInfo f;
            f.user_id = id;
            f.username = "friend" + std::to_string(i);
            f.friend_state = 2;
            f.online = i % 3 == 0;
            // In seconds, while now is in milliseconds: each friend is a minute staler than the
            // one before, friend 999 by 59940 s.
            f.last_active = static_cast<uint64_t>(now / 1000 - i * 60);
            state.friends.push_back(f);
            quarn::UserInfo u;
            u.user_id = id;
            u.username = f.username;
            u.online = f.online;
            state.online_users.push_back(u);
            quarn::DmConversationDescriptor one;
            one.conversation_id = 10000 + i;
            one.participant_ids = {1, id};
            one.participant_names = {"me", f.username};
            state.dm_conversations.push_back(one);
            quarn::DmConversationDescriptor group;
            group.conversation_id = 20000 + i;
            // The modulo wraps the third member round to an existing friend: for i = 999 it is
            // 1000, the first one.
            group.participant_ids = {1, id, 1000 + (i + 1) % 1000};
            group.is_group = true;
            state.dm_conversations.push_back(group);
            quarn::client::AppState::DmDisplayMessage m;
            m.message_id = 1 + i;
            m.conversation_id = one.conversation_id;
            m.sender_id = i % 2 ? 1 : id;
            m.content = "the last thing said in conversation " + std::to_string(i);
            m.timestamp = now - i * 1000;
            state.dm_messages[one.conversation_id].push_back(m);
            state.avatar_textures[id] = 0;
        }
    }
    ~Rig() { ImGui::DestroyContext(); }
    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        // No platform backend measures time, and ImGui needs a step above zero.
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 780));
        ImGui::Begin("host");
        panel.render(state, net, config);
        ImGui::End();
        ImGui::Render();
    }
    quarn::client::AppState state;
    quarn::client::NetworkClient net;
    quarn::client::ClientConfig config;
    quarn::client::FriendsPanel panel;
};

void run(benchmark::State& st, const char* search) {
    Rig rig;
    std::snprintf(rig.panel.search, sizeof rig.panel.search, "%s", search);
    // Untimed, so that first-frame work such as window creation stays out of the figures.
    for (int i = 0; i < 4; ++i) rig.frame();
    for (auto _ : st) rig.frame();
}

void BM_FriendsPage1000Friends1000Groups(benchmark::State& st) { run(st, ""); }
BENCHMARK(BM_FriendsPage1000Friends1000Groups)->Unit(benchmark::kMicrosecond);

// 111 friend names contain this text: friend9, friend90 to friend99 and friend900 to friend999.
void BM_FriendsPageSearching(benchmark::State& st) { run(st, "friend9"); }
BENCHMARK(BM_FriendsPageSearching)->Unit(benchmark::kMicrosecond);

}  // namespace
