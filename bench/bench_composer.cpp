// The composer field's cost per frame in a headless Dear ImGui context: a full 4095-byte text,
// and a text ending in "@" with the completion list open over 5000 users.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstring>
#include <string>

#include "client/state/app_state.h"
#include "client/ui/composer_field.h"

namespace {

// Holds everything one benchmark needs. Both rows get the same 5000 users, so they differ only in
// the text.
struct Rig {
    Rig() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        state.own_username = "me";
        for (int i = 0; i < 5000; ++i) {
            quarn::UserInfo u;
            u.username = "user" + std::to_string(i);
            state.online_users.push_back(u);
        }
    }
    ~Rig() { ImGui::DestroyContext(); }
    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 400));
        ImGui::SetNextWindowSize(ImVec2(900, 300));
        ImGui::Begin("host");
        // buf is an array member, so sizeof gives 4096: room for the 4095-byte text and its
        // terminator.
        field.render(state, "##input", buf, sizeof buf, ImVec2(800, 120), {});
        ImGui::End();
        ImGui::Render();
    }
    quarn::client::AppState state;
    quarn::client::ui::ComposerField field;
    char buf[4096] = {};
};

void run(benchmark::State& st, const std::string& text) {
    Rig rig;
    // The first frame is drawn with the focus request set, and the text goes in only after it.
    // Four more untimed frames follow before the loop.
    rig.field.focus_request = true;
    rig.frame();
    rig.field.set_text(rig.buf, sizeof rig.buf, text);
    for (int i = 0; i < 4; ++i) rig.frame();
    for (auto _ : st) rig.frame();
    // Tells whether the completion list was open at the end. A mention row showing 0 did not
    // finish with an open list.
    st.counters["list_open"] = rig.field.list_open ? 1 : 0;
}

void BM_ComposerFullText(benchmark::State& st) {
    std::string text;
    while (text.size() < 4095) text += "lorem ipsum dolor sit amet\n";
    // Each append adds 27 bytes, so the loop stops at 152 * 27 = 4104 and the excess 9 are cut.
    text.resize(4095);
    run(st, text);
}
BENCHMARK(BM_ComposerFullText)->Unit(benchmark::kMicrosecond);

void BM_ComposerMentionOver5000Users(benchmark::State& st) { run(st, "hello @"); }
BENCHMARK(BM_ComposerMentionOver5000Users)->Unit(benchmark::kMicrosecond);

}  // namespace
