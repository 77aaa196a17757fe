// Files dropped on the signed-in window, as SDL delivers them: a channel upload with its toast and
// log lines, a second drop while one upload is under way, a file that cannot be read, and a drop
// on a Direct contact's chat that goes to the peer link instead of the server.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>

#include "core/records_channels.h"
#include "tests/client/app/window_test.h"

using quarn::MessageType;

namespace {

class Drop : public jevtest::LoggedWindowTest {
protected:
    Drop() : LoggedWindowTest("app_drop") {}

    void SetUp() override {
        LoggedWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(sign_in());
        quarn::ChannelListResponse list;
        quarn::ChannelDescriptor c;
        c.channel_id = 1;
        c.name = "general";
        list.channels = {c};
        quarn::BinaryWriter w;
        quarn::serialize(w, list);
        state().handle_message(MessageType::ChannelListResponse, w.data(), w.size());
        state().current_channel_id = 1;
        frames(3);
        state().toasts.clear();  // the welcome line
    }
    static void push_drop(const std::string& path) {
        SDL_Event e{};
        e.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup(path.c_str());
        SDL_PushEvent(&e);
    }
    std::string file(const std::string& name, size_t bytes) {
        const std::string path = h->dir + "/" + name;
        jevtest::write_file(path, std::string(bytes, 'x'));
        return path;
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& t : h->app->state.toasts) out.push_back(t.text);
        return out;
    }
    std::string log_text() const { return jevtest::read_file(h->dir + "/jev_client.log"); }
    bool uploading() {
        bool busy = state().uploads_preparing > 0 || !state().prepared_uploads.empty();
        for (const auto& [key, u] : state().pending_uploads) busy = busy || !u.done;
        return busy;
    }
};

}  // namespace

TEST_F(Drop, ChannelUploadStartsOnceAndASecondDropIsRefusedWhileItRuns) {
    const std::string first = file("report.pdf", 3000), second = file("second.pdf", 3000);
    // Both arrive in one frame, so the second finds the first still being prepared.
    push_drop(first);
    push_drop(second);
    h->app->process_events();
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Uploading report.pdf...", "Upload already in progress"}));
    ASSERT_TRUE(h->pump_until([&] { return !uploading(); }, 15000)) << "the upload never finished";
    const std::string log = log_text();
    EXPECT_NE(log.find("[DnD] Upload started: report.pdf"), std::string::npos) << log;
    EXPECT_NE(log.find("[DnD] Drop ignored \u2014 upload already in progress"), std::string::npos);
    EXPECT_EQ(sent(MessageType::MediaUploadStart).size(), 1u) << "the refused drop queued nothing";

    // Once it is done, the next drop goes; one that cannot be read says why.
    state().toasts.clear();
    push_drop(second);
    h->app->process_events();
    push_drop(h->dir + "/missing.png");
    h->app->process_events();
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Uploading second.pdf...", "Upload already in progress"}));
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::MediaUploadStart).size() == 2 && !uploading(); }, 15000));
    state().toasts.clear();
    push_drop(h->dir + "/missing.png");
    h->app->process_events();
    EXPECT_EQ(toasts(), std::vector<std::string>{"Failed to open file"});
    EXPECT_NE(log_text().find("[DnD] Upload failed: Failed to open file"), std::string::npos);
}

TEST_F(Drop, DirectContactChatQueuesAPeerSendAndNoServerUpload) {
    const std::string path = file("notes.txt", 100);
    quarn::client::AppState::DirectRow other, bee;
    other.fingerprint = "ffff";
    other.peer_id = 41;
    bee.fingerprint = "abcd";
    bee.peer_id = 42;
    state().direct_rows = {other, bee};
    state().dm_area_open = true;
    state().selected_direct_key = "abcd";
    push_drop(path);
    h->app->process_events();
    ASSERT_EQ(state().direct_file_actions.size(), 1u);
    const auto& a = state().direct_file_actions[0];
    EXPECT_EQ(a.kind, quarn::client::AppState::P2pFileAction::Send);
    EXPECT_EQ(a.id, 0u);
    EXPECT_EQ(a.users, std::vector<uint32_t>{42});
    EXPECT_EQ(a.path, path);
    EXPECT_FALSE(uploading());
    EXPECT_TRUE(toasts().empty());

    // A selection that names no row takes nothing, and nothing goes to the channel either.
    state().direct_file_actions.clear();
    state().selected_direct_key = "0000";
    push_drop(path);
    h->app->process_events();
    EXPECT_TRUE(state().direct_file_actions.empty());
    EXPECT_FALSE(uploading());
    frames(3);
    EXPECT_TRUE(sent(MessageType::MediaUploadStart).empty());
}

// The home view with no conversation open passes a drop on to the current channel's upload.
TEST_F(Drop, HomeViewWithNoConversationOpenUploadsToTheChannel) {
    const std::string path = file("plan.pdf", 2000);
    state().dm_area_open = true;
    state().current_dm_id = 0;
    frames(2);
    push_drop(path);
    h->app->process_events();
    EXPECT_TRUE(state().dropped_dm_file.empty()) << "no conversation takes it";
    EXPECT_EQ(toasts(), std::vector<std::string>{"Uploading plan.pdf..."});
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::MediaUploadStart).size() == 1 && !uploading(); }, 15000))
        << "the channel upload went out";
}
