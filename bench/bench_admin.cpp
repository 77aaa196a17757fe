// One frame of the administration panel, CPU time from NewFrame to Render in a headless Dear
// ImGui context, on the Moderation and Members pages with 100 and with 10000 entries in every
// long list (bans, IP bans, audit and connection logs, pending approvals, online users), every
// section open. Also the heap that 10000 audit entries take.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "client/admin/admin_panel.h"

using namespace quarn;
using namespace quarn::client;

namespace {

// Puts n entries into each long list, and 100 into the member list whatever n is. With n = 10000
// the page holds 100 member rows while admin_member_total says 10000.
void fill(AppState& s, int n) {
    const int64_t now = 1766300000000;
    for (int i = 0; i < n; ++i) {
        const uint32_t id = 1000 + static_cast<uint32_t>(i);
        const std::string name = "member" + std::to_string(i);
        // Reasons are empty for i = 0, 3, 6 and so on, so rows with and without one are both
        // drawn.
        s.bans.push_back({id, name, i % 3 ? "spam and raids" : "", now, 0, "owner"});
        // The last octet wraps, so entry 250 repeats the address of entry 0.
        s.ip_bans.push_back({"198.51.100." + std::to_string(i % 250), "scan", now, i % 2 ? now + 1 : 0, "owner"});
        // Ids run from n down to 1 while times step back, newest first. The product i * 61000 is
        // int arithmetic: 9999 gives 609939000, and an i above 35204 would overflow.
        s.audit_log.push_back({uint64_t(n - i), now - i * 61000, 7, "owner", "user_ban", "user", id, name, "7 days"});
        s.connection_log.push_back({uint64_t(i), id, name, "203.0.113.9", now - i * 1000, i % 2 ? "login" : "logout"});
        s.pending_users.push_back({id, name, uint64_t(now)});
        UserInfo u;
        u.user_id = id;
        u.username = name;
        u.online = true;
        s.online_users.push_back(u);
    }
    for (int i = 0; i < 100; ++i) {
        AdminMemberInfo m;
        m.user_id = 1000 + static_cast<uint32_t>(i);
        m.username = "member" + std::to_string(i);
        m.joined_at = now;
        m.last_seen = now - 3600000;
        m.online = i % 2;
        s.admin_members.push_back(m);
    }
    s.admin_members_loaded = true;
    s.admin_member_total = static_cast<uint32_t>(n);
    s.approval_required = true;
    s.my_permissions = 1ull << 31;
    // Nothing is asked for: every list is already here.
    s.bans_stale = s.ip_bans_stale = s.connection_log_stale = s.pending_users_stale = false;
    s.audit_log_wanted = false;
    s.reports_stale = false;
    s.automod_loaded = true;
    s.server_settings_loaded = true;
}

struct Context {
    Context() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1920, 1080);
        // A null name keeps ImGui from loading or saving a layout file, so no run inherits window
        // state from an earlier one.
        io.IniFilename = nullptr;
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // NewFrame needs a built font atlas, and with no renderer backend this call is what builds
        // it. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    ~Context() { ImGui::DestroyContext(); }
    void frame(AdminPanel& panel, AppState& s, NetworkClient& net, ClientConfig& config) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("host");
        panel.render(s, net, config);
        ImGui::End();
        // Ends the frame and completes the draw data. Nothing draws it, so only CPU work is
        // measured.
        ImGui::Render();
    }
};

void BM_AdminPage(benchmark::State& st) {
    // Declared first and so destroyed last, after the panel and the state.
    Context ctx;
    AppState s;
    NetworkClient net;
    ClientConfig config;
    AdminPanel panel;
    fill(s, static_cast<int>(st.range(1)));
    s.admin_page = static_cast<uint32_t>(st.range(0));
    for (int i = 0; i < 3; ++i) ctx.frame(panel, s, net, config);  // headers open, sizes settle
    for (auto _ : st) ctx.frame(panel, s, net, config);
    st.SetLabel(st.range(0) == 2 ? "Moderation" : "Members");
}
// Each pair is page, then entry count: {2, 10000} is Moderation with 10000 entries.
BENCHMARK(BM_AdminPage)->Args({2, 100})->Args({2, 10000})->Args({1, 100})->Args({1, 10000})->Unit(benchmark::kMicrosecond);

void BM_AuditHeapPer10000(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        const size_t before = mallinfo2().uordblks;
        st.ResumeTiming();
        std::vector<AuditLogEntry> log;  // what AppState keeps
        const int64_t now = 1766300000000;
        for (int i = 0; i < 10000; ++i)
            log.push_back({uint64_t(i), now, 7, "owner", "user_ban", "user", uint64_t(1000 + i),
                                   "member" + std::to_string(i), "7 days"});
        st.PauseTiming();
        // Read while log is still in scope, since its entries would be freed after that. The
        // counter is assigned, not summed, so the last iteration's figure is reported.
        st.counters["heap_KiB"] = static_cast<double>(mallinfo2().uordblks - before) / 1024.0;
        st.ResumeTiming();
    }
}
BENCHMARK(BM_AuditHeapPer10000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
