// The key-lock dialog drawn headless: which sentences show for which locked keys, and what
// typing and Enter hand over to the session.
#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <string>

#include "client/app/test_hooks.h"
#include "client/e2e/security_windows.h"
#include "core/crypto.h"

using namespace quarn;
using namespace quarn::client;

namespace {

// Runs the dialog in an ImGui context without a window or renderer and observes it through the
// app's test hooks. Each draw advances a frame number, the item hook stamps a reported label with
// it, and shown compares that stamp with the current frame, so a label left from an earlier frame
// does not count. Input is queued as ImGui events before a draw, and results are read back from
// AppState. The hooks keep this object's address, so it must not move while they are set.
struct Headless {
    JevTestHooks hooks;
    std::map<std::string, int> drawn;  // label -> frame
    int frame = 0;

    Headless() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60;
        // Without a file name ImGui neither reads nor writes window settings on disk, so one run
        // cannot affect the next.
        io.IniFilename = nullptr;
        unsigned char* pixels;
        int w, h;
        // Asking for the pixels builds the font atlas, which has to exist before NewFrame; the
        // pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        hooks.on_item_info = [](void* u, uint32_t, const char* label, int32_t, const char*) {
            auto* self = static_cast<Headless*>(u);
            self->drawn[label] = self->frame;
        };
        hooks.user_data = this;
        jev_set_test_hooks(&hooks);
    }
    ~Headless() {
        jev_set_test_hooks(nullptr);
        ImGui::DestroyContext();
    }
    void draw(AppState& s) {
        ++frame;
        ImGui::NewFrame();
        ui::render_key_lock_dialog(s);
        ImGui::Render();
    }
    bool shown(const std::string& label) const {
        auto it = drawn.find(label);
        return it != drawn.end() && it->second == frame;
    }
    void enter(AppState& s) {
        // Press and release go to separate frames, so the key is up again before the next call.
        ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
        draw(s);
        ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
        draw(s);
    }
};

}  // namespace

TEST(KeyLockDialogView, TheSentenceNamesTheLockedKeys) {
    struct Case {
        bool dm, signing;
        const char* what;
    };
    for (const Case& c : {Case{true, true, "DM and signing keys"}, Case{true, false, "DM key"},
                          Case{false, true, "signing key"}}) {
        SCOPED_TRACE(c.what);
        Headless ui;
        AppState s;
        s.dm_key_locked = c.dm;
        s.signing_key_locked = c.signing;
        ui.draw(s);
        ui.draw(s);
        EXPECT_TRUE(ui.shown(std::string("key_lock_sentence:") + c.what));
        EXPECT_EQ(ui.shown("key_lock_dm_note"), c.dm) << "the DM sentence only while the DM key is locked";
    }
}

TEST(KeyLockDialogView, EnterHandsOverTheHashNeverTheTextAndNothingWhenEmpty) {
    Headless ui;
    AppState s;
    s.signing_key_locked = true;
    ui.draw(s);
    ui.draw(s);
    ui.enter(s);
    EXPECT_TRUE(s.key_lock_password.empty()) << "Enter in an empty field sent a request";

    // Enter left the field; the dialog opened afresh gives it the keyboard again.
    s.key_lock_dismissed = true;
    ui.draw(s);
    s.key_lock_dismissed = false;
    ui.draw(s);
    ui.draw(s);
    for (char c : std::string("hunter2")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    ui.draw(s);
    // Set just before Enter, so the empty value checked below shows that handing over a password
    // clears the old error.
    s.key_lock_error = "That password does not open the key file.";
    ui.enter(s);
    EXPECT_EQ(s.key_lock_password, crypto::sha256_hex("hunter2"));
    EXPECT_EQ(s.key_lock_password.size(), 64u);
    EXPECT_TRUE(s.key_lock_error.empty());

    // A pending confirmation closes the dialog; once it is gone the dialog comes back.
    s.ask_confirm("t", "m", "ok", [] {});
    ui.draw(s);
    ui.draw(s);
    EXPECT_FALSE(ui.shown("key_lock_field"));
    s.confirm.reset();
    ui.draw(s);
    ui.draw(s);
    EXPECT_TRUE(ui.shown("key_lock_field"));
}
