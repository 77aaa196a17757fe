// The font atlas as text beyond Latin comes into view: the atlas is built with the interface font
// (DejaVu Sans Mono at the client's 14 px) and the system fonts the glyph coverage picks for what
// was noted, as the window does when it grows. The time is one build of the atlas (the window's
// rebuild adds the texture upload); the counters give the atlas texture's size and bytes (RGBA,
// as uploaded) and the characters taken beyond the base ranges.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "client/ui/glyph_coverage.h"

using quarn::client::ui::GlyphCoverage;

namespace {

const char* kInterfaceFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// What is in view for each case.
std::vector<std::string> texts(int scripts) {
    const std::vector<std::string> each = {
        "Ελληνικά αβγδεζηθικλμνξοπρστυφχψω ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ",
        "Кириллица абвгдеёжзийклмнопрстуфхцчшщъыьэюя АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
        "עברית אבגדהוזחטיכלמנסעפצקרשת",
        "العربية ﺍﺑﺘﺜﺠﺤﺨﺪﺬﺮﺰﺴﺸﺼﻀﻄﻈﻌﻐﻔﻘﻜﻠﻤﻨﻬﻮﻴ",
        "中文 日本語 한국어 你好世界今天天气很好我们一起去吃饭吧 こんにちはありがとうございます 안녕하세요감사합니다",
        "ไทย สวัสดีครับ हिन्दी नमस्ते ქართული გამარჯობა Հայերեն բարեւ ✓ ✗ ★ ♥ ☺ 😀",
    };
    if (scripts == 0) return {"plain Latin text, café, naïve, 12 € → done"};
    return std::vector<std::string>(each.begin(), each.begin() + std::min<size_t>(scripts, each.size()));
}

void AtlasBuild(benchmark::State& st) {
    GlyphCoverage coverage(quarn::client::ui::default_fallback_fonts(), quarn::client::ui::fallback_fonts_dir());
    for (const std::string& t : texts(static_cast<int>(st.range(0)))) coverage.note(t);
    coverage.take_pending();
    ImGui::CreateContext();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->FontBuilderIO = ImFontAtlasGetBuilderForStbTruetype();  // the window's builder
    int w = 0, h = 0;
    for (auto _ : st) {
        atlas->Clear();
        atlas->AddFontFromFileTTF(kInterfaceFont, 14.0f, nullptr, quarn::client::ui::base_glyph_ranges());
        for (const GlyphCoverage::Source& src : coverage.sources()) {
            ImFontConfig cfg;
            cfg.MergeMode = true;
            cfg.FontDataOwnedByAtlas = false;
            cfg.FontNo = src.face;
            atlas->AddFontFromMemoryTTF(const_cast<void*>(src.data), static_cast<int>(src.size), 14.0f, &cfg, src.ranges);
        }
        unsigned char* px = nullptr;
        atlas->GetTexDataAsRGBA32(&px, &w, &h);
        benchmark::DoNotOptimize(px);
    }
    st.counters["atlas_w"] = w;
    st.counters["atlas_h"] = h;
    st.counters["atlas_KiB"] = static_cast<double>(w) * h * 4 / 1024;
    st.counters["extra_chars"] = static_cast<double>(coverage.covered());
    st.counters["fonts"] = static_cast<double>(coverage.sources().size());
    ImGui::DestroyContext();
}

}  // namespace

// 0: Latin only; 1: Greek; 5: Greek, Cyrillic, Hebrew, Arabic and CJK; 6: those and more.
BENCHMARK(AtlasBuild)->Arg(0)->Arg(1)->Arg(5)->Arg(6)->Unit(benchmark::kMillisecond);
