// The key-lock dialog in the real client: a DM key file sealed under another password, DMs that
// arrive meanwhile, the unlock typed through SDL events, new keys, and "Later".
#include <imgui.h>
#include <imgui_internal.h>

#include "client/dm/dm_history.h"
#include "client/e2e/key_store.h"
#include "core/binary_io.h"
#include "core/records_dm.h"
#include "tests/client/app/app_key_trust_driver.h"

using namespace quarn;
using jevtest::Frame;

namespace {

constexpr uint64_t kConversation = 5001;  // the demo's one-to-one DM with member 101

class KeyLockDialog : public jevtest::KeyTrustApp {
protected:
    // dm.key of the demo account sealed by the reference under the hashed form of `password`,
    // then the login; the dialog is up once this returns.
    void lock_and_log_in(const std::string& password) {
        start_server();
        std::filesystem::create_directories(dir + "/" + account_dir());
        jevtest::reference_samples("key_file_ref.py", "seal " + dir + "/" + account_dir() + "/dm.key " +
                                                          crypto::sha256_hex(password) + " " +
                                                          jevtest::to_hex(old_pair.private_key) + " " +
                                                          jevtest::to_hex(old_pair.public_key));
        log_in();
        ASSERT_TRUE(state().dm_key_locked);
        ASSERT_TRUE(visible("key_lock_sentence:DM key")) << "the dialog is not shown";
        EXPECT_TRUE(seen("key_lock_dm_note"));
    }
    // A DM from member 101 sealed to the locked key, waiting in the model.
    void deliver_while_locked(uint64_t id, const std::string& text) {
        push(R"({"op": "deliver", "conversation": 5001, "sender": 101, "message_id": )" + std::to_string(id) +
             R"(, "text": ")" + text + R"(", "to_public": ")" + jevtest::to_hex(old_pair.public_key) + R"("})");
        ASSERT_TRUE(step_until([&] { return !state().dm_inbox.empty(); })) << "the delivery did not arrive";
    }
    std::vector<client::AppState::DmDisplayMessage> stored() const {
        client::DmHistory history;
        if (!history.open(dir + "/" + account_dir() + "/dm_history.db")) return {};
        return history.load_messages(kConversation, 50);
    }
    bool toasted(const std::string& text) {
        for (const auto& t : state().toasts)
            if (t.text == text) return true;
        return false;
    }

    const crypto::X25519KeyPair old_pair = crypto::generate_x25519_keypair();
};

// Every byte the text widget keeps of its last text is zero.
bool widget_copy_wiped() {
    const ImGuiInputTextState& st = ImGui::GetCurrentContext()->InputTextState;
    for (int i = 0; i < st.TextW.Capacity; ++i)
        if (st.TextW.Data[i] != 0) return false;
    for (const ImVector<char>* v : {&st.TextA, &st.InitialTextA})
        for (int i = 0; i < v->Capacity; ++i)
            if (v->Data[i] != 0) return false;
    return true;
}

}  // namespace

TEST_F(KeyLockDialog, WaitingDmsLandWithTheirAcksAfterTheOldPasswordUnlocks) {
    ASSERT_NO_FATAL_FAILURE(lock_and_log_in("old secret"));
    EXPECT_EQ(frames_of(MessageType::PublicKeyUpload), 0u) << "no key to publish while locked";
    EXPECT_NE(ImGui::GetActiveID(), 0u) << "the field has the keyboard on opening";
    ASSERT_NO_FATAL_FAILURE(deliver_while_locked(777001, "sealed while you were locked"));
    step_for(800);
    EXPECT_EQ(state().dm_inbox.size(), 1u);
    EXPECT_EQ(frames_of(MessageType::DmAck), 0u) << "a DM that cannot be read yet is not acknowledged";

    // Enter in the empty field sends nothing: a request would fail and show the error.
    press(SDL_SCANCODE_RETURN);
    step_for(300);
    EXPECT_TRUE(state().key_lock_error.empty());
    EXPECT_TRUE(state().dm_key_locked);

    click("key_lock_field");
    type("wrong guess");
    press(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(step_until([&] { return state().key_lock_error == "That password does not open the key file."; }, 10000))
        << state().key_lock_error;
    EXPECT_TRUE(visible("key_lock_error"));
    EXPECT_TRUE(widget_copy_wiped()) << "the text widget still holds the typed password";
    EXPECT_TRUE(state().key_lock_password.empty());
    EXPECT_EQ(frames_of(MessageType::DmAck), 0u);

    click("key_lock_field");
    type("old secret");
    click("key_lock_unlock");
    ASSERT_TRUE(step_until([&] { return !state().dm_key_locked; }, 10000));
    EXPECT_TRUE(widget_copy_wiped());
    EXPECT_TRUE(toasted("Keys unlocked and protected with your current password"));
    EXPECT_EQ(state().own_dm_public_key, old_pair.public_key);
    // The file now opens with the session's key password.
    auto opened = jevtest::reference_samples("key_file_ref.py", "open " + dir + "/" + account_dir() + "/dm.key " +
                                                                    state().key_store_password);
    EXPECT_EQ(opened["public"], old_pair.public_key);
    EXPECT_EQ(opened["private"], old_pair.private_key);
    EXPECT_TRUE(step_until([&] { return frames_of(MessageType::PublicKeyUpload) == 1; }, 10000));

    ASSERT_TRUE(step_until([&] { return acked(777001); }, 10000)) << "the waiting DM was not acknowledged";
    const auto history = stored();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].message_id, 777001u);
    EXPECT_EQ(history[0].content, "sealed while you were locked");
    EXPECT_FALSE(visible("key_lock_sentence:DM key", 500)) << "the dialog stays after the unlock";
    screenshot("unlocked.png");
}

TEST_F(KeyLockDialog, NewKeysKeepTheLockedFileAndSettleTheWaitingDms) {
    ASSERT_NO_FATAL_FAILURE(lock_and_log_in("another device's password"));
    ASSERT_NO_FATAL_FAILURE(deliver_while_locked(777002, "for the old key"));
    screenshot("locked.png");
    click("key_lock_new_keys");
    // While the confirmation is asked, the dialog is closed.
    step();
    EXPECT_FALSE(seen("key_lock_sentence:DM key"));
    ASSERT_NO_FATAL_FAILURE(confirm("Make new keys on this device?"));
    ASSERT_TRUE(step_until([&] { return !state().dm_key_locked; }, 10000));
    EXPECT_TRUE(toasted("New keys made. Friends will see that your key changed."));
    EXPECT_NE(state().own_dm_public_key, old_pair.public_key);
    EXPECT_EQ(state().own_dm_public_key.size(), 32u);
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/" + account_dir()))
        kept |= e.path().filename().string().rfind("dm.key.locked-", 0) == 0;
    EXPECT_TRUE(kept) << "the locked file is not kept";
    ASSERT_TRUE(step_until([&] { return frames_of(MessageType::PublicKeyUpload) == 1; }, 10000));
    EXPECT_EQ(sent(MessageType::PublicKeyUpload)[0].payload.size(), 4u + 32u);

    // Sealed to the old key, the waiting DM can no longer be read: stored as such and acknowledged.
    ASSERT_TRUE(step_until([&] { return acked(777002); }, 10000));
    const auto history = stored();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].content, "[decryption failed]");
}

TEST_F(KeyLockDialog, LaterKeepsTheDialogAwayForTheSession) {
    ASSERT_NO_FATAL_FAILURE(lock_and_log_in("old secret"));
    click("key_lock_later");
    EXPECT_FALSE(visible("key_lock_sentence:DM key", 1500));
    EXPECT_TRUE(state().dm_key_locked);
    EXPECT_TRUE(state().key_lock_dismissed);
}
