// The font atlas as text beyond Latin comes into view: the atlas is built with the interface font
// (DejaVu Sans Mono at the client's 14 px) and the system fonts the glyph coverage picks for what
// was noted, as the window does when it grows. The time is one build of the atlas (the window's
// rebuild adds the texture upload); the counters give the atlas texture's size and bytes (RGBA,
// as uploaded) and the characters taken beyond the base ranges. The emoji cases add that many
// pictures of the pack (scripts/setup's, or $JEV_EMOJI_PACK) to the interface font and to the
// picker's 28 px font, decoded and scaled (cold) or kept from the last build (warm).
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/ui/emoji_glyphs.h"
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

const quarn::client::ui::EmojiSet* pack() {
    static quarn::client::ui::EmojiSet set;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const char* env = std::getenv("JEV_EMOJI_PACK");
        const char* home = std::getenv("HOME");
        const std::string path = env ? env : std::string(home ? home : "") + "/.cache/jev/openmoji-17.0.0/emoji-64.pack";
        std::string error;
        if (!set.load_file(path, &error)) std::fprintf(stderr, "no emoji pack: %s\n", error.c_str());
    }
    return set.loaded() ? &set : nullptr;
}

void EmojiAtlasBuild(benchmark::State& st) {
    const quarn::client::ui::EmojiSet* set = pack();
    if (!set) {
        st.SkipWithError("no emoji pack");
        return;
    }
    const bool cold = st.range(1) != 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(st.range(0)), set->entries().size());
    ImGui::CreateContext();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->FontBuilderIO = ImFontAtlasGetBuilderForStbTruetype();
    static const ImWchar kSpace[] = {0x20, 0x20, 0};
    auto glyphs = std::make_unique<quarn::client::ui::EmojiGlyphs>(*set);
    int w = 0, h = 0;
    for (auto _ : st) {
        if (cold) {
            st.PauseTiming();
            glyphs = std::make_unique<quarn::client::ui::EmojiGlyphs>(*set);
            st.ResumeTiming();
        }
        for (size_t i = 0; i < n; ++i) glyphs->note_entry(static_cast<int32_t>(i));
        glyphs->take_pending();
        atlas->Clear();
        ImFont* text = atlas->AddFontFromFileTTF(kInterfaceFont, 14.0f, nullptr, quarn::client::ui::base_glyph_ranges());
        glyphs->add_to_font(atlas, text);
        ImFont* picker = atlas->AddFontFromFileTTF(kInterfaceFont, 28.0f, nullptr, kSpace);
        glyphs->add_to_font(atlas, picker);
        atlas->Build();
        glyphs->paint(atlas);
        unsigned char* px = nullptr;
        atlas->GetTexDataAsRGBA32(&px, &w, &h);
        benchmark::DoNotOptimize(px);
    }
    st.counters["atlas_w"] = w;
    st.counters["atlas_h"] = h;
    st.counters["atlas_KiB"] = static_cast<double>(w) * h * 4 / 1024;
    st.counters["emoji"] = static_cast<double>(n);
    st.counters["kept_KiB"] = static_cast<double>(glyphs->cached_bytes()) / 1024;
    glyphs.reset();
    ImGui::DestroyContext();
}

}  // namespace

// Emoji in view, {count, cold}: none, a message's few, a picker page, the whole picker.
BENCHMARK(EmojiAtlasBuild)
    ->Args({0, 0})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Args({64, 1})
    ->Args({64, 0})
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond);

// 0: Latin only; 1: Greek; 5: Greek, Cyrillic, Hebrew, Arabic and CJK; 6: those and more.
BENCHMARK(AtlasBuild)->Arg(0)->Arg(1)->Arg(5)->Arg(6)->Unit(benchmark::kMillisecond);
