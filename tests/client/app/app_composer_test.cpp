// The channel composer in the real client under Xvfb, typed into through SDL events while logged
// in to the demo server: what reaches the server for a message, an effect command and a slash
// command, drafts per channel, typing indicators and the edit and reply states.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "client/ui/ui_manager.h"
#include "core/records_moderation.h"
#include "core/records_text.h"
#include "tests/client/app/app_harness.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using quarn::MessageType;

namespace {

void sdl_key(SDL_Scancode sc, uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

void sdl_text(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    SDL_PushEvent(&e);
}

class Composer : public testing::Test {
protected:
    void SetUp() override {
        h = std::make_unique<AppHarness>("app_composer");
        if (!jevtest::make_server_key(h->dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0,
                                 {"--user", "alice:secret", "--demo", "--quiet"}));
        h->log_in(server.port, "alice", "secret", false);
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state == 5; }, 15000));
        ASSERT_TRUE(h->pump_until([&] { return h->app->ui->splash_done; }, 10000));
        ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(1) > 0; }, 15000));
        state().current_channel_id = 1;
        focus();
    }
    void TearDown() override {
        const std::string dir = h->dir;
        h.reset();
        server.kill();
        std::filesystem::remove_all(dir);
    }
    quarn::client::AppState& state() { return h->app->state; }
    quarn::client::InputBar& bar() { return h->app->ui->input_bar; }
    void frames(int n) {
        for (int i = 0; i < n; ++i) h->app->step();
    }
    void focus() {
        state().focus_composer = true;
        ASSERT_TRUE(h->pump_until([&] { return bar().field.active(); }, 5000));
    }
    void type(const char* text) {
        sdl_text(text);
        ASSERT_TRUE(h->pump_until([&] { return std::strstr(bar().buffer, text) != nullptr; }, 5000)) << text;
    }
    void enter() {
        sdl_key(SDL_SCANCODE_RETURN);
        frames(4);
    }
    std::vector<jevtest::Frame> sent(MessageType t) const {
        std::vector<jevtest::Frame> out;
        for (jevtest::Frame& f : server.frames())
            if (f.type == static_cast<uint16_t>(t)) out.push_back(std::move(f));
        return out;
    }
    template <typename R>
    R decode(const jevtest::Frame& f) {
        R r;
        quarn::BinaryReader reader(f.payload.data(), f.payload.size());
        EXPECT_TRUE(quarn::deserialize(reader, r));
        return r;
    }

    std::unique_ptr<AppHarness> h;
    ChatServer server;
};

}  // namespace

TEST_F(Composer, EnterSendsTheTrimmedTextAndEffectCommandsSendNothing) {
    type("hello   ");
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::TextMessageSend).empty(); }, 5000));
    const auto m = decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back());
    EXPECT_EQ(m.channel_id, 1u);
    EXPECT_EQ(m.content, "hello");
    EXPECT_TRUE(m.encrypted_content.empty());
    EXPECT_STREQ(bar().buffer, "");
    EXPECT_EQ(sent(MessageType::TypingIndicator).size(), 1u) << "one indicator for the typed burst";

    focus();
    type("/confetti");
    enter();
    frames(10);
    EXPECT_EQ(sent(MessageType::TextMessageSend).size(), 1u) << "an effect command stays local";
    EXPECT_STREQ(bar().buffer, "");

    // A command the server lists goes out as one; an unlisted one is an ordinary message.
    quarn::SlashCommandDef roll;
    roll.name = "roll";
    state().slash_commands = {roll};
    focus();
    type("/roll 2 d6");
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::SlashCommandInvoke).empty(); }, 5000));
    const auto inv = decode<quarn::SlashCommandInvoke>(sent(MessageType::SlashCommandInvoke).back());
    EXPECT_EQ(inv.name, "roll");
    EXPECT_EQ(inv.args, "2 d6");
    focus();
    type("/shrug ok");
    enter();
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::TextMessageSend).size() == 2; }, 5000));
    EXPECT_EQ(decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back()).content, "/shrug ok");
}

TEST_F(Composer, PostReferenceToALoadedMessageBecomesTheReply) {
    const auto& loaded = state().channel_messages[1];
    ASSERT_FALSE(loaded.empty());
    const uint64_t id = loaded.back().message_id;
    const std::string text = ">>" + std::to_string(id) + " hi";
    type(text.c_str());
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::TextMessageSend).empty(); }, 5000));
    EXPECT_EQ(decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back()).reply_to_id, id);
}

TEST_F(Composer, ADraftStaysWithItsChannelWithoutATypingIndicator) {
    type("half a thought");
    const size_t typing = sent(MessageType::TypingIndicator).size();
    state().current_channel_id = 2;
    frames(4);
    EXPECT_STREQ(bar().buffer, "");
    EXPECT_EQ(state().drafts.get_channel(1), "half a thought");
    state().current_channel_id = 1;
    frames(4);
    EXPECT_STREQ(bar().buffer, "half a thought");
    frames(4);
    EXPECT_EQ(sent(MessageType::TypingIndicator).size(), typing) << "a restored draft is not typing";
}

TEST_F(Composer, EncryptedChannelWithoutItsKeyKeepsTheTextAndSaysSo) {
    for (auto& c : state().channels)
        if (c.channel_id == 1) c.is_encrypted = true;
    state().channel_keys.erase(1);
    type("secret plan  ");
    enter();
    frames(6);
    EXPECT_TRUE(sent(MessageType::TextMessageSend).empty());
    EXPECT_STREQ(bar().buffer, "secret plan");
    EXPECT_FALSE(bar().status_text.empty());

    // With the key, the text travels only as ciphertext.
    state().channel_keys[1] = std::vector<uint8_t>(32, 7);
    focus();
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::TextMessageSend).empty(); }, 5000));
    const auto m = decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back());
    EXPECT_TRUE(m.content.empty());
    EXPECT_GT(m.encrypted_content.size(), std::string("secret plan").size());
}

TEST_F(Composer, UpEditsTheNewestOwnMessageAndEscapeCancels) {
    auto& list = state().channel_messages[1];
    quarn::TextMessageBroadcast own = list.back();
    own.message_id = list.back().message_id + 1;
    own.sender_id = state().own_user_id;
    own.content = "my words";
    own.timestamp = state().now();
    list.push_back(own);
    frames(2);
    sdl_key(SDL_SCANCODE_UP);
    ASSERT_TRUE(h->pump_until([&] { return state().editing_message_id == own.message_id; }, 5000));
    ASSERT_TRUE(h->pump_until([&] { return !bar().field.pending_text_set; }, 5000));
    EXPECT_STREQ(bar().buffer, "my words");
    type(" again");
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::MessageEditRequest).empty(); }, 5000));
    const auto e = decode<quarn::MessageEditRequest>(sent(MessageType::MessageEditRequest).back());
    EXPECT_EQ(e.message_id, own.message_id);
    EXPECT_EQ(e.content, "my words again");
    EXPECT_EQ(state().editing_message_id, 0u);
    EXPECT_STREQ(bar().buffer, "");

    // Escape leaves an edit and gives back what was typed before it.
    focus();
    type("keep me");
    bar().begin_input_edit(state(), own.message_id, "my words");
    frames(3);
    sdl_key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(h->pump_until([&] { return state().editing_message_id == 0; }, 5000));
    frames(3);
    EXPECT_STREQ(bar().buffer, "keep me");
    EXPECT_TRUE(sent(MessageType::TextMessageSend).empty());
}
