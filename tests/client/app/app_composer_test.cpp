// The channel composer in the real client under Xvfb, typed into through SDL events while logged
// in to the demo server: what reaches the server for a message, an effect command and a slash
// command, drafts per channel, typing indicators and the edit and reply states.
#include <SDL.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include <imgui_internal.h>

#include "client/app/test_hooks.h"
#include "client/chat/input_bar.h"
#include "client/media/clipboard_image.h"
#include "core/records_emoji.h"
#include "core/records_media.h"
#include "platform/process_posix.h"
#include "tests/support/test_support.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/paths.h"
#include "core/subprocess.h"
#include "core/records_channels.h"
#include "core/records_polls.h"
#include "client/ui/emoji_glyphs.h"
#include "client/ui/ui_manager.h"
#include "core/records_threads.h"
#include "core/records_moderation.h"
#include "core/records_text.h"
#include "tests/client/app/window_test.h"
#include "client/state/connection_codes.h"
#include "client/state/friend_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using quarn::MessageType;
namespace friendship = quarn::client::friendship;
namespace conn = quarn::client::conn;

namespace {

using jevtest::push_key;
using jevtest::push_text;

// One key event through SDL's queue, with the modifiers it carries.
void key(Uint32 type, SDL_Scancode sc, uint16_t mod) {
    // The zeroed event leaves what is not set below, such as the repeat count, the timestamp and
    // the window id, at 0, so it reads as a first press and not as a held key repeating.
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    // The keycode is looked up from the scancode under the current layout, so a caller names a
    // physical key and code that reads either field finds the same key.
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    // SDL_PushEvent queues an event without changing the keyboard state that SDL itself reports,
    // so a held Ctrl or Shift is known from this field alone unless something else feeds it.
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

// Each test body starts signed in to the demo server, with channel 1 open, its history loaded and
// the caret in the composer. Input goes in as SDL events or as direct writes to the client's
// state. Results are read from two sides: `sent()` and `decode()` give the records that reached
// the server, while `bar()`, `state()` and `shown_now()` give what the client holds and draws.
// Both sides lag behind the input, so most checks first pump frames until a condition holds.
class Composer : public jevtest::LoggedWindowTest {
protected:
    Composer() : LoggedWindowTest("app_composer") { own_display = true; }  // pastes from the clipboard

    void before_start() override {
        // Sound goes through files: the microphone "hears" a known ramp, playback is written out.
        write_pcm_ramp(h->dir + "/mic.raw");
        // SDL picks its audio driver from the environment when audio is initialised and the disk
        // driver reads its two file names when a device opens, so all three have to be set before
        // the client starts.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", (h->dir + "/mic.raw").c_str(), 1);
        setenv("SDL_DISKAUDIOFILE", (h->dir + "/speaker.raw").c_str(), 1);
    }
    // `n` replies "line 1".. after the thread's last, 400 s apart.
    template <typename List>
    static void add_thread_lines(List& list, int n) {
        // Taken as a copy, since `list.back()` is another element after the first push below. It
        // passes the thread id and the sender on to the new lines, and the list must hold at least
        // one message, as `back()` of an empty one is undefined.
        const quarn::ThreadMessageBroadcast model = list.back();
        for (int i = 1; i <= n; ++i) {
            quarn::ThreadMessageBroadcast m = model;
            m.message_id = 800000 + i;
            m.content = "line " + std::to_string(i);
            m.timestamp = model.timestamp + i * 400000;
            list.push_back(m);
        }
    }
    // The order matters: the base builds the window, `sign_in` starts the server and logs in, and
    // only a loaded history lets a test read `channel_messages[1].back()`. The caret comes last,
    // once channel 1 is the open one.
    void SetUp() override {
        LoggedWindowTest::SetUp();
        // A skip or a fatal failure in the base's SetUp returns from that function alone. Without
        // this test the lines below would go on with a client that may not have been started.
        if (IsSkipped() || HasFatalFailure()) return;
        // The server keeps its media under the test's own directory, which is where `uploaded()`
        // looks for finished uploads. The macro is needed because a failed ASSERT inside `sign_in`
        // leaves `sign_in` but not this function.
        ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet", "--media-dir", h->dir + "/media"}));
        ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(1) > 0; }, 15000));
        state().current_channel_id = 1;
        focus();
    }
    // 3 s of samples counting up from 0, as the disk driver's microphone file.
    static void write_pcm_ramp(const std::string& path) {
        std::string pcm;
        for (int i = 0; i < 3 * 48000; ++i) {
            // The mask keeps each sample between 0 and 32767, so none is negative as a signed
            // 16-bit value: sample 32767 is followed by 0 again. Low byte first makes it
            // little-endian. The voice message test compares the uploaded samples with this same
            // formula.
            const uint16_t v = static_cast<uint16_t>(i & 0x7FFF);
            pcm.push_back(static_cast<char>(v & 0xFF));
            pcm.push_back(static_cast<char>(v >> 8));
        }
        jevtest::write_file(path, pcm);
    }
    // The fixture's record of a finished upload of that name: its id, else 0.
    uint64_t uploaded(const std::string& name) const {
        // With the error code overload a directory that does not exist yet gives an empty range
        // instead of an exception, so polling before the first upload simply yields 0.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(h->dir + "/media/up", ec)) {
            if (e.path().extension() != ".json") continue;
            // The quotes on both sides are part of the search, so asking for "notes.txt" does not
            // match a record named "SPOILER_notes.txt". The id is the record's file name without
            // its extension: 123.json gives 123.
            if (jevtest::read_file(e.path().string()).find("\"name\": \"" + name + "\"") != std::string::npos)
                return std::stoull(e.path().stem().string());
        }
        // Zero means no such upload so far, which lets callers write `(id = uploaded(name)) != 0`
        // inside a polling condition and keep the id once it turns up.
        return 0;
    }
    // The message that carries the attachment, once it went out.
    bool posted_with(uint64_t media_id) {
        // The whole list of attachments is compared, so a message that carries this file together
        // with another one does not count.
        for (const jevtest::Frame& f : sent(MessageType::TextMessageSend))
            if (decode<quarn::TextMessageSend>(f).attachment_ids == std::vector<uint64_t>{media_id}) return true;
        return false;
    }
    // Returns once the menu has been drawn and placed, so that the caller can click one of its
    // entries by label straight away. A failed ASSERT ends only this helper; callers that must
    // stop with it wrap the call in ASSERT_NO_FATAL_FAILURE.
    void open_tools_menu() {
        click("##input", true);
        ASSERT_TRUE(h->pump_until([&] { return shown_now("Record voice message"); }, 3000));
        frames(3);  // a pop-up is placed once its size is known
    }
    quarn::client::InputBar& bar() { return h->app->ui->input_bar; }
    // Raises the request flag and pumps until the field reports itself active. Text pushed before
    // that could go to whatever else has the caret, so tests call this again after anything that
    // may have taken it.
    void focus() {
        state().focus_composer = true;
        ASSERT_TRUE(h->pump_until([&] { return bar().field.active(); }, 5000));
    }
    // Waits until the text stands somewhere in the buffer, not necessarily at its end. Text that
    // is already there meets the condition at once, so a test that depends on the wait has to type
    // something the field does not hold yet.
    void type(const char* text) {
        push_text(text);
        ASSERT_TRUE(h->pump_until([&] { return std::strstr(bar().buffer, text) != nullptr; }, 5000)) << text;
    }
    // Four frames let the field take the key and the client act on it. The record still has to
    // travel to the server, so a check on `sent()` needs its own wait after this.
    void enter() {
        push_key(SDL_SCANCODE_RETURN);
        frames(4);
    }
    // Turns a frame the server received back into its record. A payload that does not parse fails
    // the test without stopping it, since ASSERT cannot be used in a function that returns a
    // value, and the caller then compares a record that is empty or half filled.
    template <typename R>
    R decode(const jevtest::Frame& f) {
        R r;
        quarn::BinaryReader reader(f.payload.data(), f.payload.size());
        EXPECT_TRUE(quarn::deserialize(reader, r));
        return r;
    }
};

}  // namespace

// Emoji (beyond the 16-bit plane, with skin tones, joiners and flags) and a line of each script
// go out byte for byte, and the glyphs of what is on screen are added to the atlas: each script's
// letters from a system font, not the fallback '?'.
TEST_F(Composer, EmojiAndEveryScriptReachTheServerWholeAndGetTheirGlyphs) {
    const std::string scripts = "Ελληνικά Кириллица עברית العربية 中文 日本語 한국어 ✓ →";
    // These are three messages, not four: the neighbouring literals after the first comma join
    // into one string that holds a skin tone, a joined family and a flag.
    const std::vector<std::string> lines = {"smile \xF0\x9F\x98\x80 end", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD "
                                            "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
                                            "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", scripts};
    for (const std::string& line : lines) {
        focus();
        // Counted anew for each line, because `sent()` also holds the messages of the lines
        // before; a larger count shows that this line has arrived.
        const size_t before = sent(MessageType::TextMessageSend).size();
        // An SDL text event holds 31 bytes: the line goes in pieces cut between characters.
        for (size_t at = 0; at < line.size();) {
            // Takes up to 31 bytes, then the loop below steps back while the cut would fall on a
            // UTF-8 continuation byte. The second message is 36 bytes long, and byte 31 is the
            // last byte of a four-byte character that starts at 28, so the cut moves back to 28
            // and the pieces are 28 and 8 bytes long.
            size_t end = std::min(line.size(), at + 31);
            while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
            push_text(line.substr(at, end - at).c_str());
            at = end;
            // Each piece has to be in the field before the next is pushed, so a failure names the
            // piece at which the text went wrong and not just a wrong whole.
            ASSERT_TRUE(h->pump_until([&] { return line.compare(0, at, bar().buffer) == 0 && std::strlen(bar().buffer) == at; }, 5000))
                << line << " typed up to " << at << ": " << bar().buffer;
        }
        enter();
        ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::TextMessageSend).size() > before; }, 5000)) << line;
        EXPECT_EQ(decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back()).content, line);
    }
    // Every letter of the scripts line, and the emoticon, has a glyph of its own once it was drawn
    // (the line's base Arabic letters come from the composer, which shows the text as typed).
    // Each rebuild of the atlas makes its fonts anew: the font is looked up every time.
    const auto font0 = [] { return ImGui::GetIO().Fonts->Fonts[0]; };
    // Lives outside the lambda so that the failure message below can name what the last poll still
    // missed.
    std::vector<unsigned> missing;
    const auto glyphs_missing = [&] {
        missing.clear();
        // The Arabic word is drawn shaped, in its joined forms: the glyphs asked for are those.
        const std::string shaped = "\uFE94\uFEF4\uFE91\uFEAE\uFECC\uFEDF\uFE8D";
        for (const std::string& text : {scripts, std::string("\xF0\x9F\x98\x80"), shaped}) {
            for (const char* p = text.c_str(); *p;) {
                unsigned cp = 0;
                p += ImTextCharFromUtf8(&cp, p, nullptr);
                // The lookup without fallback returns null for a character the atlas lacks. The
                // ordinary lookup would return the '?' glyph and hide the gap. Spaces are left
                // out, as they have nothing to show.
                if (cp != ' ' && !font0()->FindGlyphNoFallback(static_cast<ImWchar>(cp))) missing.push_back(cp);
            }
        }
        return !missing.empty();
    };
    ASSERT_TRUE(h->pump_until([&] { return !glyphs_missing(); }, 10000))
        << missing.size() << " characters without a glyph, the first U+" << std::hex << (missing.empty() ? 0 : missing[0]);
    // Each emoji, sequences whole, is one coloured glyph whose pixels are its pack picture at the
    // font's size.
    const quarn::client::ui::EmojiSet* set = quarn::client::ui::emoji_set();
    // This test demands the emoji pack, whereas the sequence and picker tests below skip
    // themselves when there is none.
    ASSERT_NE(set, nullptr) << "the client found no emoji pack";
    for (const std::string seq : {"\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
                                  "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
                                  "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"}) {
        const quarn::client::ui::EmojiSet::Match m = set->match(seq);
        // A shorter match would mean that only the start of the sequence was recognised, for
        // example the 4 bytes of the thumb out of the 8 that include its skin tone.
        ASSERT_EQ(m.length, seq.size()) << seq;
        const quarn::client::ui::EmojiEntry& e = set->entries()[static_cast<size_t>(m.index)];
        const ImFontGlyph* g = nullptr;
        // The font is fetched again at each poll because pumping a frame may rebuild the atlas and
        // free the old glyphs. For the same reason `g` can be used just until the next frame:
        // nothing from here to the pixel comparison pumps one.
        ASSERT_TRUE(h->pump_until([&] { return (g = font0()->FindGlyphNoFallback(static_cast<ImWchar>(e.glyph))) != nullptr; }, 10000))
            << e.name << " has no glyph";
        EXPECT_TRUE(g->Colored) << e.name;
        unsigned char* tex = nullptr;
        int tw = 0, th = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&tex, &tw, &th);
        const int size = static_cast<int>(std::lround(g->X1 - g->X0));
        // Texture coordinates are fractions of the atlas, so multiplying by its width and height
        // gives the glyph's first pixel: 0.25 in an atlas 1024 wide is column 256. Rounding takes
        // away the float error.
        const int x0 = static_cast<int>(std::lround(g->U0 * tw)), y0 = static_cast<int>(std::lround(g->V0 * th));
        const std::string_view png = set->png(e);
        int w = 0, hgt = 0, n = 0;
        unsigned char* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w, &hgt, &n, 4);
        ASSERT_NE(px, nullptr) << e.name;
        // The expected pixels come from the client's own scaling function applied to the decoded
        // picture, which is why they can be compared byte for byte without a tolerance. The result
        // owns its memory, so the decoded picture can be freed right after.
        const std::vector<uint8_t> want = quarn::client::ui::scale_rgba(px, w, hgt, size);
        stbi_image_free(px);
        int differ = 0, coloured = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const unsigned char* got = tex + (static_cast<size_t>(y0 + y) * tw + x0 + x) * 4;
                const uint8_t* exp = &want[(static_cast<size_t>(y) * size + x) * 4];
                if (std::memcmp(got, exp, 4) != 0) ++differ;
                // A pixel counts as coloured when it is mostly opaque and red differs from green,
                // or green from blue, by more than 40. Grey has all three alike and fails this.
                // More than `size` such pixels are asked for below, which is more than one full
                // row of the picture.
                if (got[3] > 128 && (std::abs(got[0] - got[1]) > 40 || std::abs(got[1] - got[2]) > 40)) ++coloured;
            }
        EXPECT_EQ(differ, 0) << e.name << ": atlas pixels differ from the picture";
        EXPECT_GT(coloured, size) << e.name << " is not in colour";
    }
    // A name in the member list and a channel's name get theirs from where they are drawn.
    quarn::UserInfo zoe;
    zoe.user_id = 4242;
    zoe.online = true;
    zoe.username = "\xCE\x96\xCF\x89\xCE\xAE\xF0\x9F\xA6\x8A";  // Ζωή🦊
    state().online_users.push_back(zoe);
    // The member was pushed straight into the list and not through a server message, so the marks
    // that tell the client its people have changed are set by hand.
    state().user_index_dirty = true;
    ++state().people_generation;
    const auto has_glyph = [&](unsigned cp) { return font0()->FindGlyphNoFallback(static_cast<ImWchar>(cp)) != nullptr; };
    // Both code points belong to the new member's name and neither occurs in the lines typed
    // above, so their glyphs cannot be left over from those messages.
    ASSERT_TRUE(h->pump_until([&] { return has_glyph(0x3C9) && has_glyph(0x1F98A); }, 10000))
        << "the member's name has no glyphs";
    frames(3);
    keep("composer_scripts.png");
}

// The quads that show `glyph` (not hidden) in the last frame drawn, in the draw lists of windows
// whose name holds `owner` (all when it is empty).
int drawn_quads(const ImFontGlyph* glyph, const char* owner, ImRect* where = nullptr) {
    int n = 0;
    // There is no draw data before the first rendered frame, and the loop condition then ends at
    // once with a count of 0.
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int l = 0; dd && l < dd->CmdListsCount; ++l) {
        const ImDrawList* dl = dd->CmdLists[l];
        if (*owner && (!dl->_OwnerName || !std::strstr(dl->_OwnerName, owner))) continue;
        const ImDrawVert* v = dl->VtxBuffer.Data;
        // Draw lists mix glyphs with shapes of other vertex counts, so a quad may start at any
        // vertex and the scan moves one at a time. ImGui writes a glyph's corners in circular
        // order, which puts opposite corners at i and i + 2. Their coordinates are copied from the
        // glyph, so exact float comparison works. After a hit, `i += 3` and the loop's own step
        // jump over the four vertices.
        for (int i = 0; i + 3 < dl->VtxBuffer.Size; ++i)
            if (v[i].uv.x == glyph->U0 && v[i].uv.y == glyph->V0 && v[i + 2].uv.x == glyph->U1 &&
                v[i + 2].uv.y == glyph->V1 && (v[i].col & IM_COL32_A_MASK) != 0) {
                ++n;
                // With several hits the last one stays in `where`, so the rectangle is meaningful
                // when the caller also checks that the count is 1.
                if (where) *where = ImRect(v[i].pos, v[i + 2].pos);
                i += 3;
            }
    }
    return n;
}

// Emoji sequences in the composer show as the one picture each stands for, not as their parts
// (a thumb and a swatch, three people, two letters, a black flag and tag marks): on a line of
// its own, on the last line of a text that scrolled, at the end of a line scrolled sideways. What
// is sent stays their code points; Backspace after one and Delete before one take it whole.
TEST_F(Composer, EmojiSequencesShowAsOnePictureInTheFieldAndGoOutAsTyped) {
    const quarn::client::ui::EmojiSet* set = quarn::client::ui::emoji_set();
    if (!set) GTEST_SKIP() << "no emoji pack beside the client";
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string france = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    const std::string england = "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE"
                                "\xF3\xA0\x81\xA7\xF3\xA0\x81\xBF";
    const std::vector<std::string> seqs = {thumbs, family, france, england};
    const std::string all = thumbs + " " + family + " " + france + " " + england;
    // Fourteen lines above the sequences, or 160 letters before them, push them out of the part of
    // the field shown first, so it must scroll down or sideways to reach the caret at the end.
    // There the pictures have to follow the scrolled text.
    std::string tall, wide(160, 'w');
    for (int i = 0; i < 14; ++i) tall += "line " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {{"one line", "a " + all + " b"},
                                     {"scrolled down", tall + all},
                                     {"scrolled sideways", wide + " " + all}};
    const auto font0 = [] { return ImGui::GetIO().Fonts->Fonts[0]; };
    // Each sequence drawn once as its picture, inside the field, and none of its parts.
    const auto check_field = [&](const quarn::client::ui::ComposerField& f, const char* owner) {
        // The lambda uses ASSERT, which leaves the lambda alone; the loop over the cases therefore
        // wraps its call so that a failure ends the test.
        const ImRect field(f.rect_min, f.rect_max);
        for (const std::string& seq : seqs) {
            const quarn::client::ui::EmojiSet::Match m = set->match(seq);
            ASSERT_EQ(m.length, seq.size()) << seq;
            const quarn::client::ui::EmojiEntry& e = set->entries()[static_cast<size_t>(m.index)];
            const ImFontGlyph* pic = font0()->FindGlyphNoFallback(static_cast<ImWchar>(e.glyph));
            ASSERT_NE(pic, nullptr) << e.name;
            ImRect at;
            // The owner limits the count to the field's own window. From the second case on, the
            // same pictures also stand in the channel's messages, since the case before sent them,
            // and those must not be counted.
            EXPECT_EQ(drawn_quads(pic, owner, &at), 1) << e.name << " is not drawn once as its picture";
            EXPECT_TRUE(field.Contains(at)) << e.name << " lies outside the field";
            // None of its parts shows: each character's own glyph, or the fallback's.
            for (const char* p = seq.c_str(); *p;) {
                unsigned cp = 0;
                p += ImTextCharFromUtf8(&cp, p, nullptr);
                // This lookup does use the fallback: a part without a glyph of its own would be
                // drawn as the fallback character, and that must not show either. Parts whose
                // glyph is invisible, or that have none at all, are passed over because no quad
                // could show them.
                const ImFontGlyph* part = font0()->FindGlyph(static_cast<ImWchar>(cp));
                if (!part || !part->Visible) continue;
                EXPECT_EQ(drawn_quads(part, owner), 0) << e.name << ": U+" << std::hex << cp << " shows";
            }
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        focus();
        const size_t before = sent(MessageType::TextMessageSend).size();
        bar().field.set_text(bar().buffer, quarn::client::InputBar::kBufferSize, c.text);
        // Four pictures, one for each sequence. The text alone reaching the buffer would not be
        // enough, as the glyphs of the pictures may still have to be added to the atlas.
        ASSERT_TRUE(h->pump_until([&] { return c.text == bar().buffer && bar().field.emoji_overlay.pictures_drawn() == 4; }, 10000))
            << "pictures drawn " << bar().field.emoji_overlay.pictures_drawn();
        frames(2);
        ASSERT_NO_FATAL_FAILURE(check_field(bar().field, "##input"));
        // The first letter tells "one line" apart, and the tenth tells "scrolled down" from
        // "scrolled sideways". The order of the tests matters, because "one line" has only eight
        // letters and must not be asked for its tenth.
        keep(std::string("composer_sequences_") + (c.name[0] == 'o' ? "line" : c.name[9] == 'd' ? "down" : "sideways") + ".png");
        enter();
        ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::TextMessageSend).size() > before; }, 5000));
        EXPECT_EQ(decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back()).content, c.text);
    }

    // Backspace after a sequence, then Delete before one: each takes the whole sequence.
    focus();
    bar().field.set_text(bar().buffer, quarn::client::InputBar::kBufferSize, "x" + thumbs + family);
    // The caret counts bytes: 1 for the x, 8 for the thumb with its skin tone and 18 for the
    // family make 27, the end of the text. Backspace then has to take the last 18 bytes in one go.
    ASSERT_TRUE(h->pump_until([&] { return bar().field.caret == static_cast<int>(1 + thumbs.size() + family.size()); }, 5000));
    push_key(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(h->pump_until([&] { return std::string(bar().buffer) == "x" + thumbs; }, 5000)) << bar().buffer;
    // Left steps a code point at a time: into the sequence, then before it.
    push_key(SDL_SCANCODE_LEFT);
    // Byte 5 lies between the thumb (bytes 1 to 4) and its skin tone (5 to 8). The next step left
    // reaches byte 1, from where Delete must remove all 8 bytes and leave the x.
    ASSERT_TRUE(h->pump_until([&] { return bar().field.caret == 5; }, 5000)) << bar().field.caret;
    push_key(SDL_SCANCODE_LEFT);
    ASSERT_TRUE(h->pump_until([&] { return bar().field.caret == 1; }, 5000)) << bar().field.caret;
    push_key(SDL_SCANCODE_DELETE);
    ASSERT_TRUE(h->pump_until([&] { return std::string(bar().buffer) == "x"; }, 5000)) << bar().buffer;
    EXPECT_EQ(bar().field.caret, 1);

    // The thread pane's composer is the same field.
    ASSERT_TRUE(h->pump_until([&] { return !state().threads[1].empty(); }, 15000));
    state().enter_thread(9001, 1);
    // The replies come from the server after the thread is opened. Waiting for them is needed
    // before `back()` and `front()` are read below, which are undefined on an empty list.
    ASSERT_TRUE(h->pump_until([&] { return !state().thread_messages[9001].empty(); }, 15000));
    auto& thread = h->app->ui->thread_panel;
    // A reply there quoting a sequence shows its picture on the reply line, not its parts.
    {
        auto& list = state().thread_messages[9001];
        // A copy of the newest reply turned into one that quotes the first. It goes straight into
        // the loaded list, so it is shown without the server knowing of it.
        quarn::ThreadMessageBroadcast r = list.back();
        r.message_id = 987654;
        r.reply_to_id = list.front().message_id;
        r.reply_author = list.front().sender_name;
        r.reply_excerpt = "see " + thumbs;
        r.content = "a reply";
        list.push_back(r);
        const quarn::client::ui::EmojiEntry& e = set->entries()[static_cast<size_t>(set->match(thumbs).index)];
        // An empty owner counts in all windows, since the reply line is drawn in the message list
        // and not in the field. At least one hit is enough here.
        ASSERT_TRUE(h->pump_until([&] {
            const ImFontGlyph* pic = font0()->FindGlyphNoFallback(static_cast<ImWchar>(e.glyph));
            return pic && drawn_quads(pic, "") >= 1;
        }, 10000)) << "the reply line shows no picture";
        // If the swatch has no glyph in the atlas it cannot have been drawn from one, so there is
        // something to count only when the lookup finds it.
        if (const ImFontGlyph* swatch = font0()->FindGlyphNoFallback(0x1F3FD)) {
            EXPECT_EQ(drawn_quads(swatch, ""), 0);
        }
    }
    thread.field.focus_request = true;
    ASSERT_TRUE(h->pump_until([&] { return thread.field.active(); }, 5000));
    thread.field.set_text(thread.buffer, sizeof thread.buffer, all);
    ASSERT_TRUE(h->pump_until([&] { return all == thread.buffer && thread.field.emoji_overlay.pictures_drawn() == 4; }, 10000));
    frames(2);
    check_field(thread.field, "##thread_input");
    keep("thread_sequences.png");
}

// The whole emoji set, as a user finds it: the composer's picker searched by name inserts the
// emoji's characters, the ":" completion offers it by shortcode, and the reaction picker's search
// sends it as the reaction, whose chip then shows its picture.
TEST_F(Composer, WholeEmojiSetIsFoundByNameInBothPickersAndTheCompletion) {
    if (!quarn::client::ui::emoji_set()) GTEST_SKIP() << "no emoji pack beside the client";
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", grin = "\xF0\x9F\x98\x80", pizza = "\xF0\x9F\x8D\x95";
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##emoji_btn"); }, 10000));
    click("##emoji_btn");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##emoji_set_grinning_face"); }, 5000)) << "the picker shows no set";
    // Nothing is clicked between opening the picker and typing, so this also shows that the search
    // box has the caret as soon as the picker opens. The wait wants the match shown and a
    // non-match gone, which proves that the list was filtered.
    push_text("france");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##emoji_set_flag_france") && !shown_now("##emoji_set_grinning_face"); }, 5000));
    frames(3);
    keep("emoji_picker_france.png");
    click("##emoji_set_flag_france");
    ASSERT_TRUE(h->pump_until([&] { return std::string(bar().buffer) == flag; }, 5000)) << bar().buffer;

    focus();
    // The leading space separates the shortcode from the flag already in the field, so that the
    // colon starts a word of its own and opens the completion list.
    type(" :grinning_f");
    ASSERT_TRUE(h->pump_until([&] { return bar().field.list_open; }, 5000)) << "no completion for the shortcode";
    push_key(SDL_SCANCODE_TAB);
    // The two ways of inserting differ: the picker put in the emoji alone, while the completion
    // replaces the typed shortcode and adds a space after it. That last space is gone from the
    // message checked below, because sending trims the text.
    ASSERT_TRUE(h->pump_until([&] { return std::string(bar().buffer) == flag + " " + grin + " "; }, 5000)) << bar().buffer;
    // Enter in the very next frame sends: the accepted completion keeps the field's keys.
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::TextMessageSend).empty(); }, 5000))
        << "buffer [" << bar().buffer << "] list " << bar().field.list_open << " active " << bar().field.active();
    EXPECT_EQ(decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back()).content, flag + " " + grin);

    // React to the last message from the whole set.
    const auto& loaded = state().channel_messages[1];
    ASSERT_FALSE(loaded.empty());
    const uint64_t id = loaded.back().message_id;
    auto& panel = h->app->ui->message_panel;
    // The reaction picker is opened through the panel's own request fields, the message first and
    // then the flag, so no mouse path through the message's menu is needed.
    panel.picker_target = id;
    panel.picker_open_request = true;
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##reaction_search"); }, 5000)) << "the reaction picker has no search";
    frames(2);
    push_text("pizza");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##emoji_set_pizza"); }, 5000));
    frames(2);
    click("##emoji_set_pizza");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ReactionAdd).empty(); }, 5000));
    EXPECT_EQ(decode<quarn::ReactionAdd>(sent(MessageType::ReactionAdd).back()).emoji, pizza);
    // A chip's label is built from the message id and the emoji's own characters, not from its
    // name, so finding it shows that the reaction belongs to this message and this emoji.
    const std::string chip = "##rxn_" + std::to_string(id) + "_" + pizza;
    ASSERT_TRUE(h->pump_until([&] { return shown_now(chip); }, 5000)) << "the chip of the new reaction is not drawn";
    frames(3);
    keep("reaction_pizza.png");
}

// Follows four kinds of input to where they end: plain text goes out without its trailing spaces,
// an effect command reaches no one, a command on the server's list goes out as an invocation with
// name and arguments apart, and a slash word not on the list is sent as ordinary text. The counts
// of sent messages build on one another, so the order of the steps matters.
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
    // Proving that nothing was sent takes time in which it could have been. Ten frames give a
    // wrong send the chance to reach the server before the count is checked.
    frames(10);
    EXPECT_EQ(sent(MessageType::TextMessageSend).size(), 1u) << "an effect command stays local";
    EXPECT_STREQ(bar().buffer, "");

    // A command the server lists goes out as one; an unlisted one is an ordinary message.
    quarn::SlashCommandDef roll;
    roll.name = "roll";
    // Replaces the whole list, which leaves "roll" as the one known command. That is what makes
    // "/shrug" further down an unlisted one.
    state().slash_commands = {roll};
    focus();
    type("/roll 2 d6");
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::SlashCommandInvoke).empty(); }, 5000));
    const auto inv = decode<quarn::SlashCommandInvoke>(sent(MessageType::SlashCommandInvoke).back());
    EXPECT_EQ(inv.name, "roll");
    // Only the first space separates the name from the arguments, so "/roll 2 d6" gives "roll" and
    // "2 d6", with the inner space kept.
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
    // For a message with id 12 this types ">>12 hi". The id is that of the newest loaded message,
    // since the reference has to point at one the client holds.
    const std::string text = ">>" + std::to_string(id) + " hi";
    type(text.c_str());
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::TextMessageSend).empty(); }, 5000));
    EXPECT_EQ(decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back()).reply_to_id, id);
}

TEST_F(Composer, ADraftStaysWithItsChannelWithoutATypingIndicator) {
    type("half a thought");
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::TypingIndicator).size() == 1; }, 5000));
    const size_t typing = 1;
    // Switching is done by writing the state, as a click in the sidebar would end up doing. The
    // frames after it let the composer notice the change, store the text under channel 1 and show
    // channel 2's empty draft.
    state().current_channel_id = 2;
    frames(4);
    EXPECT_STREQ(bar().buffer, "");
    EXPECT_EQ(state().drafts.get_channel(1), "half a thought");
    state().current_channel_id = 1;
    frames(4);
    EXPECT_STREQ(bar().buffer, "half a thought");
    frames(4);
    // The count is taken after the draft has been back in the field for several frames. A composer
    // that took any change of its buffer for typing would have sent a second indicator by now.
    EXPECT_EQ(sent(MessageType::TypingIndicator).size(), typing) << "a restored draft is not typing";
}

TEST_F(Composer, EncryptedChannelWithoutItsKeyKeepsTheTextAndSaysSo) {
    for (auto& c : state().channels)
        if (c.channel_id == 1) c.is_encrypted = true;
    // The channel is marked as encrypted and any key for it is dropped, so the client knows that
    // it must encrypt and has nothing to do it with. Sending the text in the clear would be the
    // failure this test is after.
    state().channel_keys.erase(1);
    // Remembered because the line may already have expired when it is looked for. A changed time
    // then still proves that a status was set after Enter.
    const int64_t status_before = bar().status_time;
    type("secret plan  ");
    enter();
    // The status line says so; on a loaded machine its 3 s can be over before this looks.
    EXPECT_TRUE(!bar().status_text.empty() ||
                (bar().status_time != status_before && state().now() - bar().status_time > 3000));
    frames(6);
    EXPECT_TRUE(sent(MessageType::TextMessageSend).empty());
    // The refused text stays in the field, but already trimmed: the two trailing spaces typed
    // above are gone.
    EXPECT_STREQ(bar().buffer, "secret plan");

    // With the key, the text travels only as ciphertext.
    state().channel_keys[1] = std::vector<uint8_t>(32, 7);
    focus();
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::TextMessageSend).empty(); }, 5000));
    const auto m = decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back());
    EXPECT_TRUE(m.content.empty());
    // The additional data is made from the channel id and the sender's id. AES-GCM checks it along
    // with the ciphertext, so decryption succeeds only if the client sealed the message for
    // channel 1 under this user's id with the same key.
    const auto plain = quarn::crypto::aes256gcm_decrypt(std::vector<uint8_t>(32, 7), m.encrypted_content,
                                                        quarn::crypto::channel_message_aad(1, state().own_user_id));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "secret plan") << "opens with the key under the message's AAD";
}

TEST_F(Composer, UpEditsTheNewestOwnMessageAndEscapeCancels) {
    auto& list = state().channel_messages[1];
    quarn::TextMessageBroadcast own = list.back();
    // An id above the newest one and the user's own sender id make this message both the last in
    // the channel and the one that Up has to choose. It exists on the client alone.
    own.message_id = list.back().message_id + 1;
    own.sender_id = state().own_user_id;
    own.content = "my words";
    own.timestamp = state().now();
    list.push_back(own);
    frames(2);
    push_key(SDL_SCANCODE_UP);
    ASSERT_TRUE(h->pump_until([&] { return state().editing_message_id == own.message_id; }, 5000));
    // The edit is marked as begun before the field has taken over the message's text. Typing in
    // between would be overwritten when the text arrives, so the pending flag has to clear first.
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
    // The edit starts through a direct call while "keep me" is still in the field. The composer
    // has to set that text aside, show the message instead and put the text back on Escape.
    bar().begin_input_edit(state(), own.message_id, "my words");
    frames(3);
    push_key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(h->pump_until([&] { return state().editing_message_id == 0; }, 5000));
    frames(3);
    EXPECT_STREQ(bar().buffer, "keep me");
    // Covers the whole test: the saved edit above travelled as a MessageEditRequest, and neither
    // it nor the cancelled one may appear as a new message.
    EXPECT_TRUE(sent(MessageType::TextMessageSend).empty());
}

// Undo after a formatting key gives back the text before it, and redo applies it again; typing
// after it is a step of its own.
TEST_F(Composer, UndoAndRedoStepOverFormattingKeys) {
    // The event carries the modifier and `ctrl` keeps the key held for the frames in which the
    // field handles it. It has to be released at the end, or the text typed next would be taken
    // for shortcuts.
    const auto ctrl_key = [&](SDL_Scancode sc, uint16_t mod = KMOD_LCTRL) {
        ctrl = true;
        push_key(sc, mod);
        frames(3);
        ctrl = false;
    };
    const auto shows = [&](const char* text) {
        return h->pump_until([&] { return std::strcmp(bar().buffer, text) == 0; }, 5000);
    };
    type("word");
    ctrl_key(SDL_SCANCODE_A);
    ctrl_key(SDL_SCANCODE_B);
    ASSERT_TRUE(shows("**word**")) << bar().buffer;
    type("!");
    ASSERT_TRUE(shows("**word**!")) << bar().buffer;
    // The history at this point is "", "word", "**word**" and "**word**!". Three undos walk back
    // to the empty field and a fourth changes nothing. Redo is tried under both of its keys,
    // Ctrl+Y and Ctrl+Shift+Z, and the last undo leaves "**word**" for the step after the loop.
    const struct {
        SDL_Scancode key;
        uint16_t mod;
        const char* after;
    } steps[] = {
        {SDL_SCANCODE_Z, KMOD_LCTRL, "**word**"},
        {SDL_SCANCODE_Z, KMOD_LCTRL, "word"},
        {SDL_SCANCODE_Z, KMOD_LCTRL, ""},
        {SDL_SCANCODE_Z, KMOD_LCTRL, ""},  // nothing older
        {SDL_SCANCODE_Y, KMOD_LCTRL, "word"},
        {SDL_SCANCODE_Z, KMOD_LCTRL | KMOD_LSHIFT, "**word**"},
        {SDL_SCANCODE_Y, KMOD_LCTRL, "**word**!"},
        {SDL_SCANCODE_Z, KMOD_LCTRL, "**word**"},
    };
    for (const auto& step : steps) {
        ctrl_key(step.key, step.mod);
        ASSERT_TRUE(shows(step.after)) << "after " << step.after << ": " << bar().buffer;
    }
    // Typed after an undo, the text goes where the caret was and the redo steps are gone.
    type("?");
    ASSERT_TRUE(shows("**word**?")) << bar().buffer;
    // Typing "?" started a new branch of the history, so there is nothing left to redo and the
    // text has to stay as it is.
    ctrl_key(SDL_SCANCODE_Y);
    EXPECT_STREQ(bar().buffer, "**word**?");
}

// The edit and reply banners keep their text before their close button in a small window: it
// is cut with "..." (whole in a tooltip) instead of running under the button.
TEST_F(Composer, BannerTextStopsBeforeItsCloseButtonAtEveryWindowSize) {
    for (const auto& [w, hgt] : {std::pair{800, 600}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(hgt));
        SDL_SetWindowSize(h->app->window, w, hgt);
        state().reply_to_id = 0;
        state().editing_message_id = 1;
        // The banner belongs to the channel in which the edit began, so the id of the edited
        // message is set together with the open channel.
        state().editing_channel_id = state().current_channel_id;
        frames(4);
        ASSERT_TRUE(shown_now("##edit_hint") && shown_now("x##cancel_edit"));
        // Compares the right edge of the text with the left edge of the button, both as last
        // drawn. Touching is allowed, overlapping is not.
        EXPECT_LE(seen.by_label["##edit_hint"].max_x, seen.by_label["x##cancel_edit"].min_x) << "the edit hint runs under x";
        state().editing_message_id = 0;
        state().reply_to_id = 1;
        state().reply_author = "theo";
        state().reply_excerpt = std::string("Works on my machine, as usual, and on every other machine I could find ") +
                                "in the building this morning";
        frames(4);
        ASSERT_TRUE(shown_now("##reply_excerpt") && shown_now("x##cancel_reply"));
        EXPECT_LE(seen.by_label["##reply_excerpt"].max_x, seen.by_label["x##cancel_reply"].min_x)
            << "the reply excerpt runs under x";
    }
    state().reply_to_id = 0;
}

// Editing a message of many lines keeps the "Editing message" banner in view inside the composer
// pane, above the field, whatever the field's height or where its caret and scroll are.
TEST_F(Composer, TheEditBannerStaysInViewAboveAManyLineEdit) {
    std::string text;
    for (int i = 1; i <= 12; ++i) text += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i) + " of the long message";
    auto& list = state().channel_messages[1];
    quarn::TextMessageBroadcast own = list.back();
    own.message_id = list.back().message_id + 1;
    own.sender_id = state().own_user_id;
    own.sender_name = state().own_username;
    own.content = text;
    own.timestamp = state().now();
    list.push_back(own);
    // Checks the layout of the last drawn frame from top to bottom: pane top, banner, field, pane
    // bottom. It asks first whether the marks are on screen now, since a rectangle from an earlier
    // frame would prove nothing. The caller names the moment, as the same check runs several times
    // for each window size.
    const auto banner_in_view = [&](const std::string& when) {
        ASSERT_TRUE(shown_now("##edit_bar") && shown_now("##Input") && shown_now("##input")) << when;
        const JevTestRect bar_rect = seen.by_label["##edit_bar"], pane = seen.by_label["##Input"],
                          field = seen.by_label["##input"];
        EXPECT_GE(bar_rect.min_y, pane.min_y) << when << ": the banner is scrolled out of the top of the pane";
        // One pixel of overlap is let through for rounding.
        EXPECT_LE(bar_rect.max_y, field.min_y + 1) << when << ": the banner is not above the field";
        EXPECT_LE(field.max_y, pane.max_y) << when << ": the field runs out of the bottom of the pane";
        if (shown_now("##input_status")) {
            EXPECT_LE(seen.by_label["##input_status"].max_x, pane.max_x) << when << ": the status line runs past the pane";
        }
    };
    // A field height of 1e4 is far taller than any of these windows, so it tests that a height
    // dragged too large is limited to what leaves room for the banner. The 640 x 480 case adds a
    // long status line, which needs a place in the same small pane.
    const struct {
        int w, hgt;
        float field;  // the height the user dragged the field to; 0 automatic
        bool status;  // a status line shows above the field
    } cases[] = {{1280, 720, 0, false}, {640, 480, 0, false}, {640, 480, 1e4f, true}, {800, 600, 1e4f, false}};
    for (const auto& [w, hgt, field_height, status] : cases) {
        const std::string size = std::to_string(w) + "x" + std::to_string(hgt) + (field_height > 0 ? "_tall" : "");
        SCOPED_TRACE(size);
        SDL_SetWindowSize(h->app->window, w, hgt);
        bar().chosen_height = field_height;
        if (status) {
            bar().status_text = "Not sent: the connection to the server is being retried. Your text is kept.";
            bar().status_time = state().now();
        }
        frames(4);
        // The field has to be empty for Up to open the edit; with text in it, Up moves the caret,
        // as the walk further down relies on.
        bar().field.set_text(bar().buffer, sizeof bar().buffer, "");
        frames(2);
        push_key(SDL_SCANCODE_UP);
        ASSERT_TRUE(h->pump_until([&] { return state().editing_message_id == own.message_id; }, 5000));
        ASSERT_TRUE(h->pump_until([&] { return !bar().field.pending_text_set && bar().field.active(); }, 5000));
        frames(4);
        keep("edit_banner_" + size + ".png");
        ASSERT_NO_FATAL_FAILURE(banner_in_view("on opening the edit"));
        // The caret walked to the first line and back to the last scrolls the field's text.
        for (int i = 0; i < 12; ++i) {
            // The caret starts on the last of twelve lines, so eleven presses reach the first line
            // and the twelfth finds nothing above it. The edit must not end or jump to another
            // message because of it.
            push_key(SDL_SCANCODE_UP);
            frames(2);
        }
        frames(2);
        ASSERT_NO_FATAL_FAILURE(banner_in_view("at the first line"));
        ctrl = true;
        push_key(SDL_SCANCODE_END, KMOD_LCTRL);
        frames(4);
        ctrl = false;
        keep("edit_banner_end_" + size + ".png");
        ASSERT_NO_FATAL_FAILURE(banner_in_view("at the last line"));
        // The wheel over the field scrolls its text, and over the banner nothing.
        for (const char* over : {"##input", "##edit_bar"}) {
            const JevTestRect r = seen.by_label[over];
            mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
            // Three notches down, five up and four down: the wheel turns round twice, and the
            // turns are long enough to run against an end of the text. At such an end the scroll
            // could pass on to the pane and carry the banner out of view.
            for (const float notch : {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, -1.0f}) {
                wheel = notch;
                frames(2);
            }
            frames(2);
            ASSERT_NO_FATAL_FAILURE(banner_in_view(std::string("after the wheel over ") + over));
        }
        // Moves the pointer out of the window, so that nothing is hovered when the next size is
        // set up. Escape then ends the edit, since the next case has to begin without one.
        mouse = ImVec2(-1000, -1000);
        push_key(SDL_SCANCODE_ESCAPE);
        ASSERT_TRUE(h->pump_until([&] { return state().editing_message_id == 0; }, 5000));
    }
}

TEST_F(Composer, ReplyBannerAndCompletionListOnScreen) {
    const auto& m = state().channel_messages[1].back();
    state().reply_to_id = m.message_id;
    state().reply_author = m.sender_name;
    state().reply_excerpt = std::string(61, 'r');
    // The "@" at the end opens the completion list while the reply banner is up, so two things now
    // wait for Escape. The first press must close the list alone, and only a second one, with no
    // list open, cancels the reply.
    type("ping @");
    frames(3);
    EXPECT_TRUE(shown_now("##reply_bar"));
    EXPECT_TRUE(bar().field.list_open);
    keep("composer_reply_completion.png");
    push_key(SDL_SCANCODE_ESCAPE);  // closes the list; the reply stays
    frames(3);
    EXPECT_EQ(state().reply_to_id, m.message_id);
    type(" ");  // no trigger word at the end: no list, so Escape reaches the reply
    frames(2);
    push_key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(h->pump_until([&] { return state().reply_to_id == 0; }, 5000));
    frames(3);
    EXPECT_STREQ(bar().buffer, "ping @ ") << "Escape keeps what was typed";
}

TEST_F(Composer, ThreadPaneRepliesAndActions) {
    ASSERT_TRUE(h->pump_until([&] { return !state().threads[1].empty(); }, 15000));
    // Done before the thread is opened, so the pane is drawn for the thread's creator from its
    // first frame on. The archive button is used further down.
    for (auto& t : state().threads[1])
        if (t.thread_id == 9001) t.creator_id = state().own_user_id;
    state().enter_thread(9001, 1);
    ASSERT_TRUE(h->pump_until([&] { return !state().thread_messages[9001].empty(); }, 15000));
    frames(4);
    auto& thread = h->app->ui->thread_panel;
    thread.field.focus_request = true;
    ASSERT_TRUE(h->pump_until([&] { return thread.field.active(); }, 5000));
    push_text("  a reply");
    ASSERT_TRUE(h->pump_until([&] { return std::strstr(thread.buffer, "a reply"); }, 5000));
    // The field now holds the first text followed by " more" and two spaces. The reply checked
    // below has lost the spaces at both ends and kept the inner ones: "a reply more".
    push_text(" more  ");
    frames(3);
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ThreadMessageSend).empty(); }, 5000));
    const auto r = decode<quarn::ThreadMessageSend>(sent(MessageType::ThreadMessageSend).back());
    EXPECT_EQ(r.thread_id, 9001u);
    EXPECT_EQ(r.content, "a reply more");
    EXPECT_EQ(sent(MessageType::ThreadTypingStart).size(), 1u) << "two bursts within 3000 ms: one notice";
    // Waits for the server's broadcast of the reply to come back. From then on `back()` is the
    // user's own message with its real id, which the steps below act on.
    ASSERT_TRUE(h->pump_until([&] { return state().thread_messages[9001].back().sender_id == state().own_user_id; }, 5000));
    frames(3);
    keep("thread_pane.png");

    // Archive, a reaction chip, and the delete confirmation of a long reply.
    ASSERT_TRUE(shown_now("##thread_arch"));
    click("##thread_arch");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ThreadArchiveRequest).empty(); }, 5000));
    EXPECT_TRUE(decode<quarn::ThreadArchiveRequest>(sent(MessageType::ThreadArchiveRequest).back()).archive);

    // A reference into the loaded list, not a copy, so the changes made here are what the pane
    // draws in the next frames.
    auto& own = state().thread_messages[9001].back();
    // The length serves two checks. One letter past 120 makes the delete question shorten its
    // quote to 117 letters and "...". It also leaves 65,535 - 121 = 65,414 bytes free, the number
    // in the notice about the refused paste.
    own.content = std::string(121, 'z');
    // The first reaction includes the user's own id and the second does not. A click on the first
    // chip must therefore take the reaction back, and a click on the second must add one.
    own.reactions = {{"heart", 2, {state().own_user_id, 999}}, {"fire", 1, {999}}};
    frames(4);
    const std::string mine = "##trxn_" + std::to_string(own.message_id) + "_heart";
    const std::string theirs = "##trxn_" + std::to_string(own.message_id) + "_fire";
    ASSERT_TRUE(shown_now(mine));
    click(mine);
    click(theirs);
    ASSERT_TRUE(h->pump_until([&] {
        return !sent(MessageType::ThreadReactionRemove).empty() && !sent(MessageType::ThreadReactionAdd).empty();
    }, 5000));
    // Asks the pane for the same actions that its menu offers and runs them through their
    // functions, without opening the menu. `actions` has to outlive both iterators: the edit is
    // run first and the delete much later.
    const auto actions = thread.build_actions(state(), *h->app->net, h->app->config, own);
    const auto del = std::find_if(actions.begin(), actions.end(), [](const auto& a) { return a.label == "Delete..."; });
    ASSERT_NE(del, actions.end());
    const auto edit = std::find_if(actions.begin(), actions.end(), [](const auto& a) { return a.label == "Edit"; });
    ASSERT_NE(edit, actions.end());
    edit->fn();
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##tedit_input"); }, 3000));
    click("##tedit_input");
    // A paste past what the field holds is refused with a notice naming the limit, the text kept.
    SDL_SetClipboardText(std::string(70000, 'p').c_str());
    // Ctrl is held for the paste and let go before "!" is typed, which would otherwise not arrive
    // as text.
    ctrl = true;
    push_key(SDL_SCANCODE_V, KMOD_LCTRL);
    frames(3);
    ctrl = false;
    EXPECT_TRUE(h->pump_until(
        [&] {
            return std::any_of(state().toasts.begin(), state().toasts.end(), [](const auto& t) {
                return t.text == "Paste refused: 70,000 bytes do not fit. A message holds at most 65,535 bytes "
                                 "(65,414 left).";
            });
        },
        3000));
    // The refused paste must leave the buffer at its 121 letters, neither cut off nor partly
    // filled. The "!" that follows makes it 122, the size checked in the request.
    EXPECT_EQ(std::strlen(thread.edit_buffer), 121u);
    push_text("!");
    ASSERT_TRUE(h->pump_until([&] { return std::strchr(thread.edit_buffer, '!') != nullptr; }, 3000));
    enter();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ThreadMessageEditRequest).empty(); }, 5000));
    const auto te = decode<quarn::ThreadMessageEditRequest>(sent(MessageType::ThreadMessageEditRequest).back());
    EXPECT_EQ(te.message_id, own.message_id);
    EXPECT_EQ(te.content.size(), 122u);
    EXPECT_FALSE(thread.editing);
    del->fn();
    ASSERT_TRUE(state().confirm.has_value());
    EXPECT_EQ(state().confirm->title, "Delete this reply?");
    EXPECT_EQ(state().confirm->message,
              "\"" + std::string(117, 'z') + "...\"\n\nHold Shift when you click Delete to skip this.");
    // Stands for the click on the confirm button. Running the delete action only put up the
    // question; the request goes out from here.
    state().confirm->on_confirm();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ThreadMessageDeleteRequest).empty(); }, 5000));
}

// A thread opened from the sidebar or by a jump (a search hit, the inbox, a thread link)
// takes what is typed next; closing it gives the caret back to the channel's composer.
TEST_F(Composer, AThreadOpenedTakesTheTypingAndGivesItBackWhenClosed) {
    ASSERT_TRUE(h->pump_until([&] { return !state().threads[1].empty(); }, 15000));
    auto& thread = h->app->ui->thread_panel;
    // The text must land in the thread's field and must not show up in the channel's composer.
    // Both are checked, since a caret left in the wrong place would put the words into a public
    // message.
    const auto typed_into_thread = [&](const char* text) {
        ASSERT_TRUE(h->pump_until([&] { return thread.field.active(); }, 5000)) << text;
        push_text(text);
        ASSERT_TRUE(h->pump_until([&] { return std::strstr(thread.buffer, text) != nullptr; }, 5000)) << text;
        EXPECT_EQ(std::strstr(bar().buffer, text), nullptr) << text;
    };
    // The reverse of the helper above: the pane is closed with its button and the next text is
    // typed without any click into the composer, so the caret has to have come back by itself.
    const auto close_gives_back = [&](const char* text) {
        ASSERT_TRUE(h->pump_until([&] { return shown_now("Close##thread_close"); }, 5000));
        click("Close##thread_close");
        ASSERT_TRUE(h->pump_until([&] { return state().open_thread_id == 0 && bar().field.active(); }, 5000)) << text;
        type(text);
        EXPECT_EQ(std::strstr(thread.buffer, text), nullptr) << text;
    };
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##thr_1"); }, 5000));
    click("##thr_1");  // the channel's threads, shown under it
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##thread9001"); }, 5000));
    click("##thread9001");
    ASSERT_NO_FATAL_FAILURE(typed_into_thread("from the sidebar"));
    ASSERT_NO_FATAL_FAILURE(close_gives_back("channel again"));

    // Puts the caret into the composer first, so that the jump really has to take it away from
    // there.
    focus();
    state().navigate_thread(9001, 1, 0);
    ASSERT_NO_FATAL_FAILURE(typed_into_thread("from a jump"));
    // The first text was never sent, so the thread's field still holds it. The second is added
    // directly behind it, without a space between the two.
    EXPECT_STREQ(thread.buffer, "from the sidebarfrom a jump") << "typing goes on after what the field kept";
    keep("thread_takes_typing.png");
    ASSERT_NO_FATAL_FAILURE(close_gives_back("and back"));
}

TEST_F(Composer, ThreadListKeepsItsPlaceWhenAnOlderPageLands) {
    ASSERT_TRUE(h->pump_until([&] { return !state().threads[1].empty(); }, 15000));
    state().enter_thread(9001, 1);
    ASSERT_TRUE(h->pump_until([&] { return !state().thread_messages[9001].empty(); }, 15000));
    auto& list = state().thread_messages[9001];
    const quarn::ThreadMessageBroadcast model = list.back();
    // Enough replies to scroll, then a place in the middle.
    add_thread_lines(list, 60);
    frames(6);
    const JevTestRect pane = seen.by_label["##thread_messages"];
    mouse = ImVec2((pane.min_x + pane.max_x) / 2, (pane.min_y + pane.max_y) / 2);
    // Scrolls up, away from the newest reply. At the bottom a list would follow its end, and
    // keeping the place could not be told apart from that.
    wheel = 6;
    frames(6);
    const std::string probe = "##treply_800040";
    ASSERT_TRUE(h->pump_until([&] { return shown_now(probe); }, 3000));
    const float before = seen.by_label[probe].min_y;
    for (int i = 0; i < 50; ++i) {
        // Every older message is a copy of one model reply with a new id, text and a time near
        // zero, put in front of the loaded ones. The rows in view keep their place in the list but
        // get fifty more above them.
        quarn::ThreadMessageBroadcast m = model;
        m.message_id = 700000 + i;
        m.content = "older " + std::to_string(i);
        m.timestamp = 1000 + i;
        list.push_front(m);
    }
    frames(6);
    ASSERT_TRUE(shown_now(probe));
    // The fifty rows added above push the content down, so the list has to scroll by exactly their
    // height for this row to stay. Two pixels are allowed for rounding.
    EXPECT_NEAR(seen.by_label[probe].min_y, before, 2.0f) << "the reading position stays put";
}

TEST_F(Composer, LongThreadLaysOutOnlyTheViewAndHoldsItsPlaceAsRowsAboveGrow) {
    ASSERT_TRUE(h->pump_until([&] { return !state().threads[1].empty(); }, 15000));
    state().enter_thread(9001, 1);
    ASSERT_TRUE(h->pump_until([&] { return !state().thread_messages[9001].empty(); }, 15000));
    auto& list = state().thread_messages[9001];
    const quarn::ThreadMessageBroadcast model = list.back();
    constexpr int kReplies = 3000;
    for (int i = 1; i <= kReplies; ++i) {
        quarn::ThreadMessageBroadcast m = model;
        m.message_id = 800000 + i;
        // Every third reply comes from another sender, so the thread has both rows that follow the
        // same author and rows where the author changes.
        m.sender_id = model.sender_id + static_cast<uint32_t>(i % 3 == 0);
        // Every fifth reply is longer, by 40 times i % 4 letters: reply 5 gets 40, reply 10 gets
        // 80, reply 15 gets 120 and reply 20 none. The rows thus differ in height, and the place
        // of a row not laid out cannot be had by simple multiplication.
        m.content = i % 5 ? "line " + std::to_string(i) : "a longer reply " + std::string(40 * (i % 4), 'w') + " end";
        m.timestamp = model.timestamp + i * 60000;
        list.push_back(m);
    }
    const auto& panel = h->app->ui->thread_panel;
    // Collects the ids of the replies marked in the current frame. Labels of earlier frames stay
    // in the map, hence the comparison with the frame count. The prefix "##treply_" is 9
    // characters long, so the rest of the label is the id.
    auto rows_now = [&] {
        std::vector<uint64_t> out;
        for (const auto& [label, frame] : seen.frame_of)
            if (frame == ImGui::GetFrameCount() && label.rfind("##treply_", 0) == 0) out.push_back(std::stoull(label.substr(9)));
        return out;
    };
    frames(6);
    std::vector<uint64_t> rows = rows_now();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(*std::max_element(rows.begin(), rows.end()), 800000u + kReplies) << "the thread opens at its newest reply";
    // The panel's own count must agree with the marks found on screen, which shows that it skips
    // the other rows and does not merely leave them unmarked.
    EXPECT_EQ(static_cast<size_t>(panel.rows_drawn_last_frame()), rows.size());
    EXPECT_LT(rows.size(), 80u) << "replies far above the view are stepped over";

    // A jump into the middle lays out the target; a little wheel then makes the view the user's.
    state().thread_scroll_target = 801500;
    frames(4);
    ASSERT_TRUE(shown_now("##treply_801500"));
    const JevTestRect pane = seen.by_label["##thread_messages"];
    mouse = ImVec2((pane.min_x + pane.max_x) / 2, (pane.min_y + pane.max_y) / 2);
    // One notch of the wheel ends the jump's hold on the view. From here on the list has to keep
    // the user's place and not the jump's target.
    wheel = 1;
    frames(6);
    rows = rows_now();
    EXPECT_LT(rows.size(), 80u);
    // The probe is a row inside the view; the rows laid out above the view's top get taller.
    uint64_t probe = 0;
    float probe_y = 0;
    std::vector<uint64_t> above;
    for (const uint64_t id : rows) {
        const JevTestRect r = seen.by_label["##treply_" + std::to_string(id)];
        // Rows ending more than 24 pixels above the pane's top are collected to be made taller.
        // The probe is the topmost row that starts more than 40 pixels below it. The gap between
        // the two keeps the row across the top edge out of both groups, since its own growth would
        // move the view's contents.
        if (r.max_y < pane.min_y - 24) above.push_back(id);  // clear of the row across the top edge
        else if (r.min_y > pane.min_y + 40 && (probe == 0 || r.min_y < probe_y)) {
            probe = id;
            probe_y = r.min_y;
        }
    }
    ASSERT_NE(probe, 0u);
    ASSERT_FALSE(above.empty()) << "rows just above the view are laid out too";
    // The edits are written out as records and passed to the client's message handler, so they
    // take the same way as an edit the server sends and not a shortcut past the height
    // bookkeeping.
    for (const uint64_t id : above) {
        quarn::ThreadMessageEditBroadcast e;
        e.thread_id = 9001;
        e.message_id = id;
        e.content = "grown\nto\nfive\nlines\nnow";
        quarn::BinaryWriter w;
        quarn::serialize(w, e);
        state().handle_message(MessageType::ThreadMessageEditBroadcast, w.data(), w.size());
    }
    frames(6);
    const std::string probe_label = "##treply_" + std::to_string(probe);
    ASSERT_TRUE(shown_now(probe_label));
    // All rows collected above now have five lines. Their added height must have gone into the
    // scroll position, or the probe would have moved down by it.
    EXPECT_NEAR(seen.by_label[probe_label].min_y, probe_y, 2.0f) << "the reading position stays put";
    const std::string grown = "##treply_" + std::to_string(above.back());
    // Once grown, such a row may lie so far above the view that it is not laid out any more, and
    // then it has no rectangle to measure. More than three text lines is a cautious bound for a
    // row of five.
    if (shown_now(grown)) {
        EXPECT_GT(seen.by_label[grown].max_y - seen.by_label[grown].min_y, 3 * ImGui::GetTextLineHeight())
            << "the edited rows did grow";
    }
    keep("thread_long.png");
}

TEST_F(Composer, SchedulingTheComposersTextSendsItsTimeAndClearsIt) {
    type("see you tomorrow");
    frames(2);
    open_tools_menu();
    click("Schedule message...");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Tomorrow 09:00"); }, 3000));
    frames(3);
    EXPECT_TRUE(shown_now("##sched_go"));
    click("In 30 min");
    frames(2);
    // The expected fields are worked out from the time the picker chose, so the check is that day,
    // hour and minute follow a quick choice and do not keep what they showed before.
    const auto f = quarn::client::schedule_fields_for(quarn::now_ms(), bar().schedule_at);
    EXPECT_EQ(std::make_tuple(bar().schedule_day, bar().schedule_hour, bar().schedule_minute),
              std::make_tuple(f.day, f.hour, f.minute))
        << "the fields show the time a quick choice picked";
    click("Tomorrow 09:00");
    // The 1 counts days ahead, so 1, 9, 0 is tomorrow at 09:00, just what the button's label says.
    // The record below has to carry this very time in milliseconds.
    const int64_t expected = quarn::client::schedule_send_time(quarn::now_ms(), 1, 9, 0);
    click("##sched_go");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ScheduledMessageCreate).empty(); }, 5000));
    const auto c = decode<quarn::ScheduledMessageCreate>(sent(MessageType::ScheduledMessageCreate).back());
    EXPECT_EQ(c.channel_id, 1u);
    EXPECT_EQ(c.content, "see you tomorrow");
    EXPECT_EQ(static_cast<int64_t>(c.send_at), expected);
    EXPECT_TRUE(sent(MessageType::TextMessageSend).empty());
    // The server's answer is seen: the toast, and the list that now holds it.
    ASSERT_TRUE(h->pump_until([&] { return state().scheduled_messages.size() == 1; }, 5000));
    EXPECT_TRUE(h->pump_until([&] { return bar().buffer[0] == 0; }, 3000))
        << "the composer's own text was scheduled: it goes once the server has it";
    EXPECT_EQ(state().scheduled_messages[0].content, "see you tomorrow");
    EXPECT_EQ(static_cast<int64_t>(state().scheduled_messages[0].send_at), expected);
    EXPECT_TRUE(std::any_of(state().toasts.begin(), state().toasts.end(),
                            [](const auto& t) { return t.text == "Message scheduled"; }));
}

// The picker opens at a time ahead that its fields and its "Sends" line name, ready to send at once.
TEST_F(Composer, TheSchedulePickerOpensAtATimeItCanSendAt) {
    type("later today");
    frames(2);
    open_tools_menu();
    click("Schedule message...");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##sched_sends"); }, 3000)) << "no \"Sends\" line";
    frames(3);
    keep("schedule_opened.png");
    const int64_t at = bar().schedule_at;
    // The time offered at opening must still lie beyond the minimum lead after the frames drawn
    // since, otherwise a prompt click on Schedule would be refused.
    EXPECT_GT(at, quarn::now_ms() + quarn::client::kScheduleLeadMs);
    const auto f = quarn::client::schedule_fields_for(quarn::now_ms(), at);
    EXPECT_EQ(std::make_tuple(bar().schedule_day, bar().schedule_hour, bar().schedule_minute),
              std::make_tuple(f.day, f.hour, f.minute))
        << "the fields name the time it opened at";
    click("##sched_go");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ScheduledMessageCreate).empty(); }, 5000))
        << "Schedule took no click";
    // The request carries the very time read before the click: pressing Schedule must not work it
    // out again from the clock.
    EXPECT_EQ(static_cast<int64_t>(decode<quarn::ScheduledMessageCreate>(sent(MessageType::ScheduledMessageCreate).back()).send_at), at);
}

TEST_F(Composer, PollCreatorPostsTheFilledOptionsInOrder) {
    bar().open_poll_creator();
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##poll_go"); }, 3000));
    frames(3);
    // Typed without a click, so the question field has to have the caret when the dialog opens.
    push_text("Lunch?");
    ASSERT_TRUE(h->pump_until([&] { return std::strcmp(bar().poll_question, "Lunch?") == 0; }, 3000));
    // Three options of which the middle one, index 1, stays empty. The dialog may not send it, and
    // the other two have to keep their order.
    bar().poll_count = 3;
    std::strcpy(bar().poll_options[0], "pizza");
    std::strcpy(bar().poll_options[2], "soup");
    // This is the position in the list of durations, not a length of time; the request checked
    // below shows it as 3600 seconds.
    bar().poll_duration = 2;
    bar().poll_multiple = true;
    frames(3);
    click("##poll_go");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::PollCreate).empty(); }, 5000));
    const auto p = decode<quarn::PollCreate>(sent(MessageType::PollCreate).back());
    EXPECT_EQ(p.channel_id, 1u);
    EXPECT_EQ(p.question, "Lunch?");
    EXPECT_EQ(p.options, (std::vector<std::string>{"pizza", "soup"})) << "the empty middle option is left out";
    EXPECT_FALSE(p.anonymous);
    EXPECT_TRUE(p.allow_multiple);
    EXPECT_EQ(p.duration_seconds, 3600u);
    EXPECT_FALSE(bar().poll_open);
    // The server posts it: the poll's message with its options is in the channel.
    ASSERT_TRUE(h->pump_until(
        [&] {
            for (const auto& [id, poll] : state().polls)
                if (poll.channel_id == 1 && poll.question == "Lunch?" && poll.options.size() == 2) return true;
            return false;
        },
        5000));
}

// The same composer against a server told on standard input which requests to leave unanswered.
class ComposerAnswers : public Composer {
protected:
    // The base's preparation has to run as well, since it sets up the audio files. `with_stdin`
    // must be set before `sign_in` starts the server, because `push_and_wait` talks to it through
    // that input.
    void before_start() override {
        Composer::before_start();
        server.with_stdin = true;
    }
    // Each toast as it is drawn: one may be gone before a later wait looks.
    bool toast_seen(const std::string& text) {
        // Adds whatever is shown at this moment to the set, so a toast is remembered even if it
        // disappears while another one is waited for. It notices a toast only when called, hence
        // its use inside polling conditions.
        for (const auto& t : state().toasts) toasts.insert(t.text);
        return toasts.count(text) != 0;
    }
    // Leaves the dialog open with a question and two options, ready for a click on its post
    // button. The options are written straight into their buffers; the question is typed.
    void fill_poll(const char* question) {
        bar().open_poll_creator();
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##poll_go"); }, 3000));
        frames(3);
        push_text(question);
        ASSERT_TRUE(h->pump_until([&] { return std::strcmp(bar().poll_question, question) == 0; }, 3000));
        std::strcpy(bar().poll_options[0], "pizza");
        std::strcpy(bar().poll_options[1], "soup");
        frames(3);
    }
    // Schedules what the composer holds at the time of the call, so the text has to be in the
    // field beforehand.
    void schedule_in_30_min() {
        open_tools_menu();
        click("Schedule message...");
        ASSERT_TRUE(h->pump_until([&] { return shown_now("In 30 min"); }, 3000));
        frames(3);
        click("In 30 min");
        frames(2);
        click("##sched_go");
    }
    std::set<std::string> toasts;
};

// A poll and a scheduled message that the server leaves unanswered each end in a notice that
// says they timed out, the typed text kept; answered, the poll is drawn and the message listed.
TEST_F(ComposerAnswers, APollAndAScheduledMessageEndVisiblyAnsweredOrNot) {
    const std::string both = std::to_string(static_cast<int>(MessageType::PollCreate)) + ", " +
                             std::to_string(static_cast<int>(MessageType::ScheduledMessageCreate));
    // Tells the server which record types to swallow and waits for its "WITHHOLD" line. Without
    // that wait a request could be answered before the order took effect. The type numbers come
    // from the enum, so they follow it if it changes.
    ASSERT_TRUE(server.push_and_wait(R"({"op": "withhold", "types": [)" + both + "]}", "WITHHOLD"));
    ASSERT_NO_FATAL_FAILURE(fill_poll("Lunch?"));
    click("##poll_go");
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::PollCreate).size() == 1; }, 5000));
    EXPECT_FALSE(bar().poll_open);
    focus();
    type("see you later");
    ASSERT_NO_FATAL_FAILURE(schedule_in_30_min());
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::ScheduledMessageCreate).size() == 1; }, 5000));
    EXPECT_STREQ(bar().buffer, "see you later") << "kept while the server has not taken it";

    // The two waits overlap: the poll was asked first and may run out while the second request is
    // still open. `toast_seen` keeps both notices, so the order in which they are looked for does
    // not matter.
    EXPECT_TRUE(h->pump_until([&] { return toast_seen("Posting the poll timed out"); }, 20000));
    EXPECT_TRUE(h->pump_until([&] { return toast_seen("Scheduling the message timed out"); }, 20000));
    EXPECT_TRUE(state().awaited_requests.empty());
    EXPECT_STREQ(bar().buffer, "see you later") << "the text is not lost";
    EXPECT_TRUE(bar().poll_open) << "the poll's dialog is back as it was";
    EXPECT_STREQ(bar().poll_question, "Lunch?");
    frames(3);
    keep("requests_timed_out.png");

    // An empty list lifts the order, so from here on the same two requests are answered. The
    // dialog that came back is posted as it stands, without filling it in again.
    ASSERT_TRUE(server.push_and_wait(R"({"op": "withhold", "types": []})", "WITHHOLD"));
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##poll_go"); }, 3000));
    click("##poll_go");
    std::string option;
    ASSERT_TRUE(h->pump_until(
        [&] {
            // The server assigns the ids of the poll and its options, so the label to look for can
            // be put together only after the poll has arrived. The search is repeated at each poll
            // of the condition until that label is drawn.
            for (const auto& [id, poll] : state().polls)
                if (poll.channel_id == 1 && poll.question == "Lunch?" && !poll.options.empty())
                    option = "##poll_opt_" + std::to_string(id) + "_" + std::to_string(poll.options[0].option_id);
            return !option.empty() && shown_now(option);
        },
        10000))
        << "the poll is drawn in the channel";
    // The composer still holds the text of the attempt that timed out, and this schedules it a
    // second time without typing it again.
    ASSERT_NO_FATAL_FAILURE(schedule_in_30_min());
    ASSERT_TRUE(h->pump_until([&] { return toast_seen("Message scheduled"); }, 10000));
    EXPECT_TRUE(h->pump_until([&] { return bar().buffer[0] == 0; }, 3000)) << "the scheduled text leaves the composer";
    ASSERT_TRUE(h->pump_until([&] { return state().scheduled_messages.size() == 1; }, 5000));
    ASSERT_NO_FATAL_FAILURE(open_tools_menu());
    EXPECT_TRUE(h->pump_until([&] { return shown_now("Scheduled messages (1)..."); }, 3000));
    keep("requests_answered.png");
    EXPECT_TRUE(state().awaited_requests.empty());
}

// An older page of a thread landing at the top of the view moves the view in that same frame,
// so the row being read stays put and the top is not taken as reached again: one request a page.
TEST_F(ComposerAnswers, AThreadsOlderPageHoldsTheViewInTheFrameItLandsAndIsAskedOnce) {
    ASSERT_TRUE(h->pump_until([&] { return !state().threads[1].empty(); }, 15000));
    state().enter_thread(9001, 1);
    ASSERT_TRUE(h->pump_until([&] { return !state().thread_messages[9001].empty(); }, 15000));
    // The request made on opening the thread has to be finished first. Otherwise the request seen
    // later could be that one and not the one caused by reaching the top.
    ASSERT_TRUE(h->pump_until([&] { return state().thread_history_in_flight.empty(); }, 5000));
    const std::string history = std::to_string(static_cast<int>(MessageType::ThreadMessageHistoryRequest));
    ASSERT_TRUE(server.push_and_wait(R"({"op": "withhold", "types": [)" + history + "]}", "WITHHOLD"));
    auto& list = state().thread_messages[9001];
    const quarn::ThreadMessageBroadcast model = list.back();
    add_thread_lines(list, 60);
    // The demo's short thread counts as loaded to its beginning. Taking that mark away and naming
    // the front message's time as the oldest loaded makes the pane believe that there is more to
    // ask for.
    state().thread_history_complete.erase(9001);
    state().thread_oldest_loaded_at[9001] = list.front().timestamp;
    frames(6);
    const JevTestRect pane = seen.by_label["##thread_messages"];
    mouse = ImVec2((pane.min_x + pane.max_x) / 2, (pane.min_y + pane.max_y) / 2);
    // Far more than the sixty rows need, so the view ends up at the very top, where the older page
    // is requested.
    wheel = 400;
    frames(4);
    wheel = 0;
    ASSERT_TRUE(h->pump_until([&] { return state().thread_history_in_flight.count(9001) != 0; }, 5000))
        << "the top asks for the older page";
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ThreadMessageHistoryRequest).empty(); }, 5000));
    // The baseline for the last check. The server withholds its answer, so the page below can be
    // handed in at a chosen frame.
    const size_t asked = sent(MessageType::ThreadMessageHistoryRequest).size();
    frames(3);
    const std::string probe = "##treply_800003";
    ASSERT_TRUE(shown_now(probe));
    const float before = seen.by_label[probe].min_y;

    quarn::ThreadMessageHistoryResponse page;
    page.thread_id = 9001;
    for (int i = 0; i < 50; ++i) {
        quarn::ThreadMessageBroadcast m = model;
        m.message_id = 700000 + i;
        m.content = "older " + std::to_string(i);
        m.timestamp = 1000 + i;
        page.messages.push_back(m);
    }
    quarn::BinaryWriter w;
    quarn::serialize(w, page);
    // Hands the page to the client as if it had come from the server. This answers the open
    // request, and the fifty rows are put above the view.
    state().handle_message(MessageType::ThreadMessageHistoryResponse, w.data(), w.size());
    // Exactly one frame: the shift has to be made up for in the frame that first draws the page.
    // Waiting longer would let a visible jump pass that is corrected one frame later.
    frames(1);
    ASSERT_TRUE(shown_now(probe));
    EXPECT_NEAR(seen.by_label[probe].min_y, before, 2.0f) << "the row stays put in the frame the page lands";
    // A correction made twice, or one made from estimated heights and then revised, would show as
    // movement in the frames that follow.
    for (int i = 0; i < 10; ++i) {
        frames(1);
        ASSERT_TRUE(shown_now(probe));
        EXPECT_NEAR(seen.by_label[probe].min_y, before, 2.0f) << "frame " << i;
    }
    frames(3);
    EXPECT_EQ(sent(MessageType::ThreadMessageHistoryRequest).size(), asked) << "the page is asked for once";
    keep("thread_older_page.png");
}

// The demo's channel 5 is a media channel: a text alone stays in the composer with the reason,
// an attached file goes out.
TEST_F(Composer, AMediaChannelTakesAnAttachmentAndNoTextAlone) {
    const quarn::ChannelDescriptor* media = state().find_channel(5);
    ASSERT_TRUE(media && media->channel_type == 4);
    state().current_channel_id = 5;
    frames(3);
    focus();
    // The baseline for the check that the words alone were not sent; the ten frames before that
    // check give a wrong send time to arrive.
    const size_t sends = sent(MessageType::TextMessageSend).size();
    type("just words");
    enter();
    EXPECT_EQ(bar().status_text, "Not sent: a media channel takes pictures, videos and files. Attach one with +.");
    EXPECT_STREQ(bar().buffer, "just words");
    frames(10);
    EXPECT_EQ(sent(MessageType::TextMessageSend).size(), sends) << "a text alone went out";

    const std::string file = h->dir + "/shot.txt";
    jevtest::write_file(file, std::string(2000, 's'));
    // Answers the file dialog with this path, so no window opens. The lambda refers to the local
    // `file` and the override outlives this function, so it has to be taken back before the test
    // ends.
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall&) { return file; });
    click("+##attach");
    ASSERT_TRUE(h->pump_until([&] { return bar().status_text == "Uploading shot.txt"; }, 15000)) << bar().status_text;
    uint64_t id = 0;
    // The upload and the message are two steps: the server first has to store the file under an
    // id, and then the client posts a message that carries it. The id is kept from the poll in
    // which both hold.
    ASSERT_TRUE(h->pump_until([&] { return (id = uploaded("shot.txt")) != 0 && posted_with(id); }, 60000));
    EXPECT_EQ(decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back()).channel_id, 5u);
    quarn::set_file_dialog_override(nullptr);
}

TEST_F(Composer, ForumChannelsOfferAPostInsteadOfTheComposer) {
    state().current_channel_id = 6;
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##forum_new"); }, 3000));
    EXPECT_FALSE(shown_now("##input"));
    state().my_permissions |= 0x4000;
    frames(2);
    click("##forum_new");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##post_go"); }, 3000));
    frames(3);
    push_text("Dark mode");
    ASSERT_TRUE(h->pump_until([&] { return std::strcmp(bar().post_title, "Dark mode") == 0; }, 3000));
    click("##post_body");
    push_text("At night, please.");
    ASSERT_TRUE(h->pump_until([&] { return std::strcmp(bar().post_body, "At night, please.") == 0; }, 3000));
    frames(2);
    click("##post_go");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ThreadCreateRequest).empty(); }, 5000));
    const auto r = decode<quarn::ThreadCreateRequest>(sent(MessageType::ThreadCreateRequest).back());
    EXPECT_EQ(r.channel_id, 6u);
    // A forum post starts its thread without belonging to a message, which the request states with
    // a parent id of 0. The body travels in the same request as its first post.
    EXPECT_EQ(r.parent_message_id, 0u);
    EXPECT_EQ(r.name, "Dark mode");
    EXPECT_EQ(r.first_post, "At night, please.");
    EXPECT_FALSE(r.is_temporary);
}

// A post hangs off no message: the forum's view lists it at once from the server's answer, after
// the posts made before it, and the Threads tab files it with the active threads.
TEST_F(Composer, ForumPostsAreListedAtOnceInTheirOrderAndActive) {
    state().current_channel_id = 6;
    state().my_permissions |= 0x4000;
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##forum_new") && open_channel_lists_landed(); }, 5000));
    const char* titles[] = {"Dark mode", "Bigger emoji"};
    for (const char* title : titles) {
        SCOPED_TRACE(title);
        frames(2);
        click("##forum_new");
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##post_go"); }, 3000));
        frames(3);
        push_text(title);
        ASSERT_TRUE(h->pump_until([&] { return std::strcmp(bar().post_title, title) == 0; }, 3000));
        click("##post_body");
        push_text("Please.");
        ASSERT_TRUE(h->pump_until([&] { return std::strcmp(bar().post_body, "Please.") == 0; }, 3000));
        frames(2);
        click("##post_go");
        ASSERT_TRUE(h->pump_until([&] { return !shown_now("##post_go") && state().open_thread_id != 0; }, 5000));
        // The answer opens the post; the view beside it is the forum's.
        state().current_channel_id = 6;
    }
    // The mark's label holds the position in the list as well as the title, so finding both labels
    // already proves the order; the rectangles below confirm it on screen.
    ASSERT_TRUE(h->pump_until([&] { return shown_now("forum post 0 Dark mode") && shown_now("forum post 1 Bigger emoji"); }, 5000))
        << "the new posts are not listed in the forum";
    const JevTestRect first = seen.by_label["forum post 0 Dark mode"], second = seen.by_label["forum post 1 Bigger emoji"];
    EXPECT_LT(first.max_y, second.min_y + 1) << "the later post is listed above the earlier one";
    keep("forum_posts.png");

    click("Threads");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##threads_scroll"); }, 3000));
    frames(2);
    ASSERT_TRUE(shown_now("Dark mode") && shown_now("Bigger emoji"));
    ASSERT_TRUE(shown_now("ARCHIVED")) << "the demo forum has an archived thread";
    // The tab lists active threads above the "ARCHIVED" heading, so a row that ends above the
    // heading is among the active ones.
    EXPECT_LT(seen.by_label["Bigger emoji"].max_y, seen.by_label["ARCHIVED"].min_y) << "a new post is filed as archived";
    keep("forum_threads_tab.png");
}

// Toasts stay on top, yet keep out of an open dialog's way: none covers the post dialog, in a
// small window or a large one, and each stays inside the window.
TEST_F(Composer, ToastsKeepOutOfAnOpenDialog) {
    state().current_channel_id = 6;
    state().my_permissions |= 0x4000;
    for (const auto& [w, hgt] : {std::pair{640, 480}, std::pair{1280, 720}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(hgt));
        SDL_SetWindowSize(h->app->window, w, hgt);
        // A window's new size is granted by the display some time after the call, so the loop
        // waits until SDL reports it and the forum has been drawn. Placing toasts by the old size
        // would make the bounds below meaningless.
        ASSERT_TRUE(h->pump_until([&] {
            int now_w = 0, now_h = 0;
            SDL_GetWindowSize(h->app->window, &now_w, &now_h);
            return now_w == w && now_h == hgt && shown_now("##forum_new");
        }, 3000));
        frames(2);
        click("##forum_new");
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##post_go"); }, 3000));
        for (const char* text : {"Could not create the thread: the server is busy, try again in a minute",
                                 "Could not create the thread", "Could not create the thread: no such channel"})
            state().toast_error(text);
        frames(3);
        const ImGuiWindow* dialog = ImGui::FindWindowByName("New post###forum_post");
        ASSERT_NE(dialog, nullptr);
        // The dialog's rectangle is read from ImGui's own window, which includes its frame and
        // title bar, so a toast over the title counts as covering it too.
        const ImRect box(dialog->Pos, ImVec2(dialog->Pos.x + dialog->Size.x, dialog->Pos.y + dialog->Size.y));
        // In the small window only the newest fit beside the dialog; in the large one all three.
        ASSERT_TRUE(shown_now("##toast 0")) << "the newest toast is hidden";
        if (w >= 1280) {
            EXPECT_TRUE(shown_now("##toast 2"));
        }
        // Index 0 is the newest toast. The loop ends at the first one not drawn, so in the small
        // window it checks however many fit.
        for (int i = 0; i < 3 && shown_now("##toast " + std::to_string(i)); ++i) {
            const std::string mark = "##toast " + std::to_string(i);
            const JevTestRect r = seen.by_label[mark];
            EXPECT_FALSE(box.Overlaps(ImRect(r.min_x, r.min_y, r.max_x, r.max_y))) << mark << " covers the dialog";
            EXPECT_GE(r.min_x, 0.0f) << mark;
            EXPECT_GE(r.min_y, 0.0f) << mark;
            EXPECT_LE(r.max_x, static_cast<float>(w)) << mark;
            EXPECT_LE(r.max_y, static_cast<float>(hgt)) << mark;
        }
        keep("toasts_by_dialog_" + std::to_string(w) + ".png");
        push_key(SDL_SCANCODE_ESCAPE);
        ASSERT_TRUE(h->pump_until([&] { return !shown_now("##post_go"); }, 3000));
        // The toasts of this size would still be up when the next size is measured and would shift
        // the numbering.
        state().toasts.clear();
    }
}

TEST_F(Composer, ChannelEditorSendsOnlyWhatChangedAndDeleteAsksFirst) {
    state().my_permissions |= uint64_t{1} << 31;
    auto& editor = h->app->ui->sidebar.edit_dialog;
    const auto* dev = state().find_channel(4);
    ASSERT_TRUE(dev);
    ASSERT_EQ(dev->slow_mode_seconds, 10u);
    editor.open(state(), 4);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##che_private"); }, 3000));
    frames(3);
    // The channel's 10 seconds of slow mode have to show as the entry at index 2 of the dialog's
    // list.
    EXPECT_EQ(editor.slow_index, 2);
    click("##che_private");
    ASSERT_TRUE(editor.is_private);
    click("##che_save");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ChannelUpdateRequest).empty(); }, 5000));
    const auto u = decode<quarn::ChannelUpdateRequest>(sent(MessageType::ChannelUpdateRequest).back());
    EXPECT_EQ(u.channel_id, 4u);
    // Unchanged fields are still in the record, each with a value that stands for "leave as it
    // is": an empty name, an empty topic, and 0xFFFFFFFF for the category and the slow mode.
    // Private is the one field that was changed.
    EXPECT_EQ(u.name, "");
    EXPECT_EQ(u.is_private, 1);
    EXPECT_EQ(u.category_id, 0xFFFFFFFFu);
    EXPECT_EQ(u.topic, "");
    EXPECT_EQ(u.slow_mode_seconds, 0xFFFFFFFFu);

    // A cleared topic travels as the one byte 0x01; Delete waits for the typed name.
    editor.open(state(), 4);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##che_delete"); }, 3000));
    // Emptying the buffer stands for deleting the topic. As an empty topic in the request already
    // means "unchanged", a cleared one needs a mark of its own, the single byte checked below.
    editor.topic[0] = 0;
    frames(3);
    click("##che_delete");
    ASSERT_TRUE(h->pump_until([&] { return state().confirm.has_value(); }, 3000));
    EXPECT_EQ(state().confirm->typed_word, "dev");
    frames(3);
    EXPECT_TRUE(shown_now("##che_save")) << "the editor stays open behind the question";
    // Drops the question unanswered, as Cancel would. The last check makes sure that no delete
    // request was sent.
    state().confirm.reset();
    frames(3);
    click("##che_save");
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::ChannelUpdateRequest).size() == 2; }, 5000));
    EXPECT_EQ(decode<quarn::ChannelUpdateRequest>(sent(MessageType::ChannelUpdateRequest).back()).topic, "\x01");
    EXPECT_TRUE(sent(MessageType::ChannelDeleteRequest).empty());
}

// The unit is chosen from the exact byte count, before rounding: 1,048,575 bytes is one short of a
// megabyte and so shows as "1024.0 KB", while one byte more gives "1.0 MB". Below 1024 there is no
// decimal.
TEST(UploadSizeText, BytesKilobytesAndMegabytesAtTheirEdges) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {5242880, "5.0 MB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(quarn::client::upload_size_text(bytes), text) << bytes;
}

TEST_F(Composer, AttachDialogUploadsTheChosenFileAsASpoilerOnceAccepted) {
    const std::string file = h->dir + "/notes.txt";
    jevtest::write_file(file, std::string(3000, 'n'));
    std::vector<quarn::FileDialogCall> calls;
    // The override returns this variable by reference, so the test changes the user's choice by
    // assigning to it. The first choice is a file that does not exist.
    std::string answer = h->dir + "/missing.txt";
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall& c) {
        calls.push_back(c);
        return answer;
    });
    frames(2);
    open_tools_menu();
    click("Spoiler next attachment");
    ASSERT_TRUE(bar().spoiler_next);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("S##spoiler_upload"); }, 3000));
    keep("composer_spoiler_marker.png");

    // A refusal is the status line and keeps the marker; the accepted file clears it.
    click("+##attach");
    ASSERT_TRUE(h->pump_until([&] { return !bar().status_text.empty(); }, 5000));
    EXPECT_EQ(bar().status_text, "Failed to open file");
    EXPECT_TRUE(bar().spoiler_next);
    // One click, one dialog. The recorded call also shows what the dialog was asked to offer:
    // opening and not saving, with the pattern of media files.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].save);
    EXPECT_EQ(calls[0].title, "Attach File");
    EXPECT_EQ(calls[0].filter_name, "Media Files");
    EXPECT_EQ(calls[0].filter_pattern,
              "*.png;*.jpg;*.jpeg;*.gif;*.webp;*.webm;*.mp4;*.m4v;*.mkv;*.avi;*.mov;*.flv;*.wmv;*.ts;*.3gp;*.ogv");
    answer = file;
    click("+##attach");
    ASSERT_TRUE(h->pump_until([&] { return bar().status_text == "Uploading spoiler notes.txt"; }, 5000));
    EXPECT_FALSE(bar().spoiler_next);
    frames(2);
    EXPECT_FALSE(shown_now("S##spoiler_upload"));
    // The line that said the upload starts goes with the upload, as "Uploaded" comes.
    ASSERT_TRUE(h->pump_until([&] { return state().pending_uploads.empty(); }, 30000));
    frames(2);
    EXPECT_EQ(bar().status_text, "");
    EXPECT_FALSE(shown_now("##input_status"));
    uint64_t id = 0;
    // The spoiler mark travels in the file's name: the chosen notes.txt is stored as
    // SPOILER_notes.txt, though the status line speaks of "spoiler notes.txt".
    ASSERT_TRUE(h->pump_until([&] { return (id = uploaded("SPOILER_notes.txt")) != 0 && posted_with(id); }, 30000));
    // The server's broadcast of the message carries the file, as everyone in the channel sees it.
    ASSERT_TRUE(h->pump_until([&] {
        for (const auto& m : state().channel_messages[1])
            for (const auto& a : m.attachments)
                if (a.media_id == id) return a.file_name == "SPOILER_notes.txt";
        return false;
    }, 15000)) << "the message came back without its attachment";
    quarn::set_file_dialog_override(nullptr);
}

// Children of this process that have ended and wait to be reaped.
int zombie_children() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Process directories under /proc have purely numeric names; the other entries are passed
        // over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = jevtest::read_file(e.path().string() + "/stat");
        // The program's name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so the fields are counted from the last one. In "42 (sh) Z 7 ..." the state
        // Z begins two characters after it and the parent's id 7 follows.
        const size_t close = stat.rfind(')');
        // A process may end between the listing and the read. Its file then gives no usable text,
        // and the entry is skipped.
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        char st = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &st, &ppid) == 2 && st == 'Z' && ppid == getpid()) ++n;
    }
    return n;
}

// The attach dialog through a stand-in dialog program first on PATH. Its window takes the focus,
// and an unfocused client draws nothing: the loop's update alone must end the dialog and hand the
// focus back, after which the choice reaches the upload, and a failure is told.
TEST_F(Composer, AttachDialogEndsWhileUnfocusedAndEachOutcomeIsSeen) {
    const std::string bin = h->dir + "/bin", empty = h->dir + "/nothing";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(empty);
    const std::string file = h->dir + "/notes.txt";
    jevtest::write_file(file, std::string(3000, 'n'));
    // The script reads its mode from a file at each start, so one program plays all the outcomes:
    // a slow answer, a prompt one, a cancel by exit code 1 and a crash by signal.
    jevtest::write_file(bin + "/zenity", "#!/bin/sh\ncase \"$(cat " + h->dir + "/mode)\" in\n"
                                         "late) sleep 0.7; echo '" + file + "' ;;\n"
                                         "path) echo '" + file + "' ;;\n"
                                         "cancel) exit 1 ;;\n"
                                         "crash) kill -SEGV $$ ;;\n"
                                         "esac\n");
    std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // 139 is 128 + 11, the usual way to write an end by signal 11, the SIGSEGV that the script
    // sends to itself. Cancel shows neither status nor toast, since nothing went wrong.
    const struct {
        const char* mode;
        const char* status;
        const char* toast;
    } cases[] = {
        {"late", "Uploading notes.txt", nullptr},
        {"cancel", "", nullptr},
        {"crash", "", "The file dialog failed (exit code 139)"},
        {"missing", "", "No file dialog could be shown: install zenity or kdialog"},
        {"path", "Uploading notes.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        jevtest::write_file(h->dir + "/mode", c.mode);
        const bool missing = std::string(c.mode) == "missing";
        setenv("PATH", ((missing ? empty : bin) + ":" + (missing ? "" : old_path)).c_str(), 1);
        bar().status_text.clear();
        state().toasts.clear();
        // An upload of the case before would still write its status line and its toast into this
        // one, so it has to be over before the dialog opens.
        ASSERT_TRUE(h->pump_until([&] { return state().pending_uploads.empty(); }, 30000));
        frames(2);
        // The counter goes up when a closed dialog hands the focus back. Its value is taken before
        // the click, so the wait below reacts to this dialog and not to an earlier one.
        const int returns = h->app->dialog_focus_returns;
        click("+##attach");
        h->app->window_focused = false;
        // The unfocused loop: events and update, nothing drawn.
        const bool ended = jevtest::step_until(
            [&] {
                h->app->process_events();
                h->app->update();
            },
            [&] { return missing || h->app->dialog_focus_returns > returns; }, 10000);
        // Restored before any check, so that the later steps and the next case find the usual
        // programs again.
        setenv("PATH", old_path.c_str(), 1);
        EXPECT_TRUE(ended) << "the dialog was never seen to close";
        // The dialog's process must have been waited for as well as noticed; one that ended
        // without that would remain as a zombie child of the client.
        EXPECT_EQ(zombie_children(), 0);
        h->app->window_focused = true;
        if (*c.status) {
            // The upload may already be over (its line gone, its toast there) when the window draws again.
            const auto uploaded = [&] {
                return std::any_of(state().toasts.begin(), state().toasts.end(),
                                   [](const auto& t) { return t.text == "Uploaded notes.txt"; });
            };
            EXPECT_TRUE(h->pump_until([&] { return bar().status_text == c.status || uploaded(); }, 5000))
                << bar().status_text;
        } else {
            frames(5);
            EXPECT_EQ(bar().status_text, "");
        }
        if (c.toast) {
            EXPECT_TRUE(h->pump_until([&] { return !state().toasts.empty() && state().toasts.back().text == c.toast; }, 5000));
        }
        // Input works afterwards.
        focus();
        type("x");
    }
}

TEST_F(Composer, APastedClipboardImageUploadsAsClipboardImagePng) {
    const std::string png = h->dir + "/c.png";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=40x30 -frames:v 1 " + png).c_str()), 0);
    // The display's clipboard is shared with parallel tests: offer the picture again if another took it.
    int owner = 0;
    // Kills and reaps the clipboard's owner. Setting the pid to 0 makes a second call do nothing,
    // so it can be called at the start of each attempt and once more at the end.
    const auto release = [&] {
        if (owner == 0) return;
        quarn::platform::kill_child(owner);
        quarn::platform::reap_child(owner);
        owner = 0;
    };
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        release();
        quarn::platform::Child child;
        quarn::platform::SpawnError error;
        quarn::platform::ChildIo io;
        io.in = io.out = io.err = quarn::platform::ChildStream::Null;
        // With -quiet xclip stays in the foreground, so the child started here is the very process
        // that serves the clipboard, and killing it ends the offer.
        const jevtest::TiedCommand xclip =
            jevtest::tied("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png});
        ASSERT_TRUE(quarn::platform::spawn_child(xclip.program, xclip.arguments, io, child, error));
        owner = child.pid;
        // When the picture never shows up in time, the next round releases this owner and offers
        // the picture again, up to five times in all.
        if (!h->pump_until([] { return quarn::client::clipboard_has_image(); }, 10000)) continue;
        focus();
        ctrl = true;
        push_key(SDL_SCANCODE_V, KMOD_LCTRL);
        started = h->pump_until([&] { return bar().status_text == "Uploading clipboard image..."; }, 5000);
        ctrl = false;
    }
    // Comes before the ASSERT, so the child is gone even when no attempt worked and the test ends
    // here.
    release();
    ASSERT_TRUE(started);
    EXPECT_STREQ(bar().buffer, "") << "a picture paste leaves the text alone";
    uint64_t id = 0;
    ASSERT_TRUE(h->pump_until([&] { return (id = uploaded("clipboard_image.png")) != 0 && posted_with(id); }, 30000));
}

// Ctrl+V in the composer while the window itself holds the clipboard, while another program
// holds text, and while an owner offers a picture and goes away before giving it: the text is
// pasted as in any field, nothing else happens, and the client lives on.
TEST_F(Composer, PasteTakesOwnAndForeignTextAndOutlivesAnOwnerThatDies) {
    if (!has_xclip()) GTEST_SKIP() << "needs xclip";
    const auto ctrl_key = [&](SDL_Scancode sc) {
        ctrl = true;
        push_key(sc, KMOD_LCTRL);
        frames(3);
        ctrl = false;
    };
    // Waits out the picture check the paste started, and the clipboard owner's late answer.
    const auto settle = [&] {
        ASSERT_TRUE(h->pump_until([&] { return !bar().clipboard_read.running(); }, 10000));
        h->pump_for(300);
    };
    type("abc");
    ctrl_key(SDL_SCANCODE_A);
    ctrl_key(SDL_SCANCODE_C);
    // End drops the selection and puts the caret behind the text. With all of it still selected
    // the paste would replace "abc" by itself and prove nothing.
    push_key(SDL_SCANCODE_END);
    frames(3);
    ctrl_key(SDL_SCANCODE_V);
    ASSERT_TRUE(h->pump_until([&] { return std::strcmp(bar().buffer, "abcabc") == 0; }, 5000)) << bar().buffer;
    settle();
    EXPECT_STREQ(bar().buffer, "abcabc");

    const std::string text_file = h->dir + "/clip.txt";
    jevtest::write_file(text_file, "hello");
    quarn::Subprocess text_owner;
    const jevtest::TiedCommand xclip = jevtest::tied("xclip", {"-quiet", "-selection", "clipboard", "-i", text_file});
    ASSERT_TRUE(text_owner.spawn(xclip.program, xclip.arguments));
    // Reads the clipboard the way any other program would, until it gives the new text. Pasting
    // earlier could still take the "abc" the window itself had copied.
    ASSERT_TRUE(h->pump_until([] { return jevtest::run_capture("timeout 5 xclip -o -selection clipboard") == "hello"; }, 10000));
    ctrl_key(SDL_SCANCODE_V);
    ASSERT_TRUE(h->pump_until([&] { return std::strcmp(bar().buffer, "abcabchello") == 0; }, 5000)) << bar().buffer;
    settle();
    text_owner.reset();

    quarn::platform::Child owner;
    quarn::platform::SpawnError error;
    quarn::platform::ChildIo io;
    io.in = io.out = quarn::platform::ChildStream::Null;
    const jevtest::TiedCommand program = jevtest::tied(std::string(JEV_BINARY_DIR) + "/tests/clipboard_owner", {});
    // This helper offers a picture and exits when it is asked for one. Its end therefore serves
    // below as the sign that the client did ask.
    ASSERT_TRUE(quarn::platform::spawn_child(program.program, program.arguments, io, owner, error));
    const bool offered = h->pump_until(
        [] { return jevtest::run_capture("timeout 5 xclip -o -selection clipboard -t TARGETS").find("image/png") != std::string::npos; },
        15000);
    // The child is ended before the ASSERT, which would otherwise leave the test with it still
    // running.
    if (!offered) quarn::platform::kill_child(owner.pid);
    ASSERT_TRUE(offered);
    ctrl_key(SDL_SCANCODE_V);
    int code = -1;
    const bool asked = h->pump_until([&] { return quarn::platform::poll_child(owner.pid, &code) == quarn::platform::ChildState::Exited; }, 10000);
    if (!asked) {
        quarn::platform::kill_child(owner.pid);
        quarn::platform::reap_child(owner.pid);
    }
    ASSERT_TRUE(asked) << "the client never asked for the picture";
    settle();
    // The picture never arrived, so there must be neither an upload nor a status line about one:
    // an offer that comes to nothing is dropped quietly.
    EXPECT_TRUE(state().pending_uploads.empty());
    EXPECT_EQ(bar().status_text, "");
    // A key event tells the field that Ctrl is up again; typed text is taken after it.
    push_key(SDL_SCANCODE_END);
    frames(3);
    type("!");
}

// Chords as xdotool sends them, quicker than a frame: the keyboard SDL reports has Ctrl up again
// by the time the frame reads it, so only each event's own modifiers say that Ctrl was held.
TEST_F(Composer, QuickChordsSelectCopyAndPasteInEveryOrderTheirEventsArrive) {
    enum Layout { CtrlAlone, ReleasedInPressOrder, ReleasedInReverse };
    const struct {
        Layout layout;
        const char* name;
    } cases[] = {
        {CtrlAlone, "Ctrl down in a frame of its own, then key down, Ctrl up, key up (xdotool key, as seen)"},
        {ReleasedInPressOrder, "Ctrl down, key down, Ctrl up, key up in one frame"},
        {ReleasedInReverse, "Ctrl down, key down, key up, Ctrl up in one frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sends a whole chord in the layout's order. Each event carries the modifiers that were
        // down when it happened, so the letter's press says Ctrl even when the release is already
        // in the queue behind it.
        const auto chord = [&](SDL_Scancode sc) {
            key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL, KMOD_LCTRL);
            if (c.layout == CtrlAlone) frames(1);
            key(SDL_KEYDOWN, sc, KMOD_LCTRL);
            // The layouts differ in what the letter's release carries: Ctrl when the letter goes
            // up first, no modifier when Ctrl has gone up before it.
            if (c.layout == ReleasedInReverse) {
                key(SDL_KEYUP, sc, KMOD_LCTRL);
                key(SDL_KEYUP, SDL_SCANCODE_LCTRL, KMOD_NONE);
            } else {
                key(SDL_KEYUP, SDL_SCANCODE_LCTRL, KMOD_NONE);
                key(SDL_KEYUP, sc, KMOD_NONE);
            }
            frames(4);
        };
        bar().field.set_text(bar().buffer, sizeof bar().buffer, "");
        frames(2);
        focus();
        type("abc");
        chord(SDL_SCANCODE_A);
        chord(SDL_SCANCODE_C);
        push_key(SDL_SCANCODE_END);
        frames(3);
        chord(SDL_SCANCODE_V);
        const bool pasted = h->pump_until([&] { return std::strcmp(bar().buffer, "abcabc") == 0; }, 5000);
        EXPECT_TRUE(pasted) << bar().buffer;
        // A failed layout has been recorded by the EXPECT above; going on with the next one shows
        // whether just this order of events is broken.
        if (!pasted) continue;
        ASSERT_TRUE(h->pump_until([&] { return !bar().clipboard_read.running(); }, 10000));
        // Ctrl is up afterwards: a typed letter is text again.
        type("d");
        EXPECT_STREQ(bar().buffer, "abcabcd");
    }
}

// A key's press and the text it types come in one batch, as SDL gives them; the character is in
// the field after that one frame, typed alone, with Shift, or several keys at once, in order.
TEST_F(Composer, TypedTextReachesTheFieldInTheFrameItsKeyCame) {
    // Pushes the text event that SDL sends beside the key press. snprintf keeps the text within
    // the event's fixed array and ends it with a zero.
    const auto text = [](const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
        SDL_PushEvent(&e);
    };
    bar().field.set_text(bar().buffer, sizeof bar().buffer, "");
    frames(2);
    focus();
    frames(2);
    key(SDL_KEYDOWN, SDL_SCANCODE_Q, KMOD_NONE);
    text("q");
    key(SDL_KEYUP, SDL_SCANCODE_Q, KMOD_NONE);
    // One frame and no polling: a character that shows up a frame late is the very delay this test
    // exists to catch.
    frames(1);
    EXPECT_STREQ(bar().buffer, "q") << "one key";
    frames(3);
    key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    key(SDL_KEYDOWN, SDL_SCANCODE_W, KMOD_LSHIFT);
    text("W");
    key(SDL_KEYUP, SDL_SCANCODE_W, KMOD_LSHIFT);
    key(SDL_KEYUP, SDL_SCANCODE_LSHIFT, KMOD_NONE);
    frames(1);
    EXPECT_STREQ(bar().buffer, "qW") << "with Shift pressed in the same batch";
    frames(3);
    const SDL_Scancode keys[] = {SDL_SCANCODE_E, SDL_SCANCODE_R, SDL_SCANCODE_T};
    for (const SDL_Scancode sc : keys) {
        key(SDL_KEYDOWN, sc, KMOD_NONE);
        // For a letter key SDL's keycode is the lowercase ASCII letter, so the cast gives the
        // character and the second element ends the string.
        const char c[2] = {static_cast<char>(SDL_GetKeyFromScancode(sc)), 0};
        text(c);
        key(SDL_KEYUP, sc, KMOD_NONE);
    }
    frames(1);
    // Only the first of the three letters must be there after a single frame; the others may take
    // further ones. The buffer then has to reach five letters and read "qWert", so none was lost
    // or swapped.
    EXPECT_EQ(std::string(bar().buffer).substr(0, 3), "qWe") << "the first of three keys in one batch";
    ASSERT_TRUE(h->pump_until([&] { return std::strlen(bar().buffer) >= 5; }, 3000)) << bar().buffer;
    frames(3);
    EXPECT_STREQ(bar().buffer, "qWert") << "all three, in order";
}

// Keys quicker than a frame, all in one of SDL's batches: what is typed right after Enter starts the
// next message, whole and in order, Shift+Enter breaks the line inside one, and the field keeps
// the caret throughout. The same typed by xdotool into the window, at a key a millisecond and at 10 ms.
TEST_F(Composer, KeysTypedRightAfterEnterStartTheNextMessageWholeAndInOrder) {
    // Lists the text of each message the server has received since the test began. The expected
    // list is therefore the contents before a burst followed by those the burst should add.
    const auto contents = [&] {
        std::vector<std::string> out;
        for (const jevtest::Frame& f : sent(MessageType::TextMessageSend)) out.push_back(decode<quarn::TextMessageSend>(f).content);
        return out;
    };
    // In these strings "\n" is Enter and "\r" is Shift+Enter. "a\rb\nc" types a, breaks the line,
    // types b, sends "a\nb" and leaves c in the field. The last row sends nothing at all, as it
    // holds line breaks alone.
    const struct {
        const char* keys;
        std::vector<std::string> sent;
        const char* left;  // in the field afterwards
    } bursts[] = {
        {"line 1\nline 2", {"line 1"}, "line 2"},
        {"a\rb\nc", {"a\nb"}, "c"},
        {"x\ny\nz\n", {"x", "y", "z"}, ""},
        {"one\r\rtwo", {}, "one\n\ntwo"},
    };
    for (const auto& b : bursts) {
        SCOPED_TRACE(testing::PrintToString(std::string(b.keys)));
        bar().field.set_text(bar().buffer, sizeof bar().buffer, "");
        frames(2);
        focus();
        std::vector<std::string> want = contents();
        want.insert(want.end(), b.sent.begin(), b.sent.end());
        jevtest::push_typing(b.keys);
        // Both halves are polled together: the messages at the server, in order, and what is left
        // in the field. A letter that slipped into the wrong message would spoil one or the other.
        const bool done = h->pump_until([&] { return contents() == want && std::string(bar().buffer) == b.left; }, 5000);
        EXPECT_TRUE(done) << "sent " << testing::PrintToString(contents()) << ", left " << testing::PrintToString(std::string(bar().buffer));
        EXPECT_TRUE(bar().field.active()) << "the field let go of the caret";
    }

    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/xdotool";
    std::string why;
    // xdotool sends its keys to whichever window has the focus, so the client's window has to be
    // shown and focused first.
    ASSERT_TRUE(h->focus_shown_window(why)) << why;
    int rc = 0;
    for (const char* delay : {"1", "10"}) {
        SCOPED_TRACE(std::string("xdotool --delay ") + delay);
        bar().field.set_text(bar().buffer, sizeof bar().buffer, "");
        frames(2);
        focus();
        std::vector<std::string> want = contents();
        want.push_back("first line");
        // Keys by name: xdotool's own typing of a line feed presses no Enter.
        std::string keys;
        // Turns the text into key names, one per character: "e s" becomes " e space s" and the
        // line feed becomes " Return".
        for (const char c : std::string("first line\nsecond line")) keys += c == ' ' ? " space" : c == '\n' ? " Return" : std::string(" ") + c;
        std::string out;
        // The client's loop keeps running while the command types, so the events are read as they
        // come in. The command's exit code lands in `rc` and its output is kept for the failure
        // message.
        h->run_loop_while([&] { out = jevtest::run_capture(std::string("/usr/bin/xdotool key --delay ") + delay + keys + " 2>&1", &rc); });
        ASSERT_EQ(rc, 0) << out;
        const bool done = h->pump_until([&] { return contents() == want && std::string(bar().buffer) == "second line"; }, 5000);
        EXPECT_TRUE(done) << "sent " << testing::PrintToString(contents()) << ", left " << testing::PrintToString(std::string(bar().buffer));
        keep(std::string("typed_after_enter_delay_") + delay + ".png");
    }
}

// Characters the keyboard lacks, as xdotool types them: it maps each one to a spare key for a few
// milliseconds, presses the key and maps it back. Each arrives once and in order, at xdotool's
// own pace and at one character a millisecond, whether the window reads its events as they come
// or only after the typing is done.
TEST_F(Composer, CharactersTypedThroughASpareKeyArriveExactly) {
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/xdotool";
    const std::string line = "Hi \xF0\x9F\x98\x80 \xF0\x9F\x8E\x89 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD "
                             "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C "
                             "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA \xE4\xB8\xAD\xE6\x96\x87 ok";
    std::string why;
    ASSERT_TRUE(h->focus_shown_window(why)) << why;
    int rc = 0;
    // Code points of `got` that are not where `want` has them: edits from one to the other.
    const auto differing = [](const std::string& want, const std::string& got) {
        const auto points = [](const std::string& s) {
            std::vector<unsigned> out;
            for (const char* p = s.c_str(); *p;) {
                unsigned cp = 0;
                p += ImTextCharFromUtf8(&cp, p, nullptr);
                out.push_back(cp);
            }
            return out;
        };
        // Computes the edit distance over code points, keeping two rows of the table instead of
        // all of it. `row[j]` is the cost of turning the part of `a` handled so far into the first
        // j points of `b`; before any of `a` that is j insertions. For "abc" and "ac" the result
        // is 1.
        const std::vector<unsigned> a = points(want), b = points(got);
        std::vector<size_t> row(b.size() + 1), next(b.size() + 1);
        for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            next[0] = i;
            for (size_t j = 1; j <= b.size(); ++j)
                next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] != b[j - 1])});
            std::swap(row, next);
        }
        // The last swap has put the finished row into `row`, so its last entry is the cost for
        // both whole texts.
        return row[b.size()];
    };
    const struct {
        const char* delay;  // xdotool's option, none for its default of 12 ms
        bool loop_runs;
        const char* name;
    } cases[] = {
        {"", true, "default pace, read as it comes"},
        {"--delay 1 ", true, "one a millisecond, read as it comes"},
        {"", false, "default pace, read once the typing is done"},
        {"--delay 1 ", false, "one a millisecond, read once the typing is done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar().field.set_text(bar().buffer, sizeof bar().buffer, "");
        frames(2);
        focus();
        const size_t before = sent(MessageType::TextMessageSend).size();
        // xdotool reads its text in the locale's encoding.
        const std::string command = "LC_ALL=C.UTF-8 /usr/bin/xdotool type " + std::string(c.delay) + "'" + line + "' 2>&1";
        std::string out;
        // Without the loop running, the call blocks until xdotool is done and the events pile up.
        // By the time the window reads them, the spare keys have long been mapped back, so looking
        // up a key's character at reading time would give wrong ones.
        if (c.loop_runs) h->run_loop_while([&] { out = jevtest::run_capture(command, &rc); });
        else out = jevtest::run_capture(command, &rc);
        ASSERT_EQ(rc, 0) << out;
        const bool whole = h->pump_until([&] { return line == bar().buffer; }, 5000);
        EXPECT_TRUE(whole) << differing(line, bar().buffer) << " characters lost or changed: " << bar().buffer;
        if (!whole) continue;
        enter();
        ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::TextMessageSend).size() > before; }, 5000));
        EXPECT_EQ(decode<quarn::TextMessageSend>(sent(MessageType::TextMessageSend).back()).content, line);
    }
}

TEST_F(Composer, VoiceMessageRecordStopPreviewAndSend) {
    state().voice_channel_id = 0;
    frames(2);
    open_tools_menu();
    click("Record voice message");
    ASSERT_TRUE(bar().recorder.recording) << "the disk driver's microphone opens";
    // 24,000 samples are half a second at 48 kHz, enough for the checks on the first thousand
    // samples below and for a short playback.
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Stop##rec") && bar().recorder.samples.size() >= 24000; }, 20000));
    EXPECT_FALSE(shown_now("##input")) << "the recording row replaces the composer";
    keep("composer_voice_recording.png");
    click("Stop##rec");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Send##prev"); }, 5000));
    ASSERT_FALSE(bar().recorder.recording);
    EXPECT_TRUE(bar().voice_preview_shown);
    keep("composer_voice_preview.png");

    // Playback queues the recording in blocks and stops at its end.
    click("Play##prev");
    ASSERT_TRUE(bar().preview_playing);
    ASSERT_TRUE(h->pump_until([&] { return !bar().preview_playing; }, 20000));
    // The position stops at exactly the number of samples, which shows that playback ended because
    // it ran out and not early.
    EXPECT_EQ(bar().preview_pos, bar().recorder.samples.size());

    // Copied before sending, so the comparison does not depend on what the recorder keeps once its
    // recording has been handed over.
    const std::vector<int16_t> samples = bar().recorder.samples;
    click("Send##prev");
    EXPECT_EQ(bar().status_text, "Uploading voice message...");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##input"); }, 5000));
    uint64_t id = 0;
    ASSERT_TRUE(h->pump_until([&] { return (id = uploaded("voice_message.wav")) != 0 && posted_with(id); }, 30000));
    const std::string wav = jevtest::read_file(h->dir + "/media/up/" + std::to_string(id) + ".bin");
    // A plain PCM WAV has a header of 44 bytes, and mono 16-bit sound takes 2 bytes for each
    // sample: 24,000 samples make a file of 48,044 bytes.
    ASSERT_EQ(wav.size(), 44 + 2 * samples.size());
    // Reads a little-endian 16-bit number. The casts to uint8_t are needed because char may be
    // signed: a byte above 127 would otherwise be widened with ones and spoil the upper half.
    const auto u16 = [&](size_t at) { return uint16_t(uint8_t(wav[at]) | uint8_t(wav[at + 1]) << 8); };
    const auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1) << "PCM";
    EXPECT_EQ(u16(22), 1) << "mono";
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u16(34), 16) << "bits";
    // What the microphone file held is what was sent.
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(u16(44 + 2 * i), i & 0x7FFF) << i;
}

TEST_F(Composer, VoiceRecordingEndedByTheLimitIsOfferedAsAPreviewAndEscapeDiscards) {
    frames(2);
    bar().start_voice_recording();
    ASSERT_TRUE(bar().recorder.recording);
    // A tenth of a second of real sound first shows that the microphone is delivering, before the
    // length is faked.
    ASSERT_TRUE(h->pump_until([&] { return bar().recorder.samples.size() >= 4800; }, 20000));
    // As if two minutes had passed: the recorder stops itself at its next poll.
    bar().recorder.samples.resize(120 * 48000);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Send##prev"); }, 5000));
    // The recorder ended by itself here, without a click on Stop, and still has to have built the
    // file that the preview would send.
    EXPECT_FALSE(bar().recorder.wav.empty());
    push_key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##input"); }, 5000));
    EXPECT_FALSE(bar().voice_preview_shown);
    frames(10);
    // Escape must throw the recording away. The ten frames before this give an upload started by
    // mistake a chance to appear in the server's directory.
    EXPECT_EQ(uploaded("voice_message.wav"), 0u);
}

TEST_F(Composer, GifPickerSearchesOncePerPauseAndSendsTheChosenGif) {
    const std::string served = h->dir + "/media/serve";
    std::filesystem::create_directories(served);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=100x200:rate=5 -frames:v 3 -f gif " +
                           served + "/70001.bin").c_str()),
              0);
    // The record beside the picture gives the server's library its name, type and tags. The id
    // 70001 is the file's name, as with uploads, and it returns in the picker's labels.
    jevtest::write_file(served + "/70001.json", R"({"name": "tall.gif", "mime": "image/gif", "tags": "test tall"})");
    const auto searches = [&] {
        std::vector<quarn::GifLibrarySearchRequest> out;
        for (const jevtest::Frame& f : sent(MessageType::GifLibrarySearchRequest))
            out.push_back(decode<quarn::GifLibrarySearchRequest>(f));
        return out;
    };
    frames(2);
    click("GIF##gif_btn");
    // Opening the picker itself asks once, with an empty query, for the whole library up to its
    // limit. The later counts of searches start from this one.
    ASSERT_TRUE(h->pump_until([&] { return searches().size() == 1; }, 5000));
    EXPECT_EQ(searches()[0].query, "");
    EXPECT_EQ(searches()[0].limit, 60);
    // The tile may be drawn before its picture has been loaded, so the cache has to report it as
    // ready too before `get()` is used on it below.
    ASSERT_TRUE(h->pump_until([&] {
        return shown_now("##gif_70001") && state().media_cache.get_state(70001) == quarn::client::MediaState::Ready;
    }, 20000));
    frames(3);

    // Three letters in one burst: one search, after the pause.
    push_text("t");
    push_text("a");
    push_text("l");
    // Were each letter to search on its own, there would be four requests by now and the second
    // would ask for "t". A count of two with the query "tal" shows that the picker waited for the
    // pause.
    ASSERT_TRUE(h->pump_until([&] { return searches().size() == 2; }, 5000));
    EXPECT_EQ(searches()[1].query, "tal");
    const auto* m = state().media_cache.get(70001);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->animated);
    // Twenty quiet frames, in which a picker that repeats its search while it is open would have
    // sent another request.
    frames(20);
    EXPECT_EQ(searches().size(), 2u) << "nothing more while nothing is typed";
    keep("composer_gif_picker.png");

    // Tags and removal only for those who manage the library.
    click("##gif_70001", true);
    frames(3);
    EXPECT_FALSE(shown_now("Edit tags"));
    state().gif_library_can_manage = true;
    click("##gif_70001", true);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Edit tags"); }, 3000));
    click("Edit tags");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Save##gif_tags"); }, 3000));
    // The dialog has to start from the tags the GIF already has, so that saving does not lose
    // those the user leaves alone.
    EXPECT_STREQ(bar().gif_picker.tags, "test tall");
    std::strcpy(bar().gif_picker.tags, "tall bars");
    frames(2);
    click("Save##gif_tags");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::GifLibraryTagRequest).empty(); }, 5000));
    const auto tag = decode<quarn::GifLibraryTagRequest>(sent(MessageType::GifLibraryTagRequest).back());
    EXPECT_EQ(tag.media_id, 70001u);
    EXPECT_EQ(tag.tags, "tall bars");
    click("##gif_70001", true);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Remove from library..."); }, 3000));
    click("Remove from library...");
    ASSERT_TRUE(h->pump_until([&] { return state().confirm.has_value(); }, 3000));
    EXPECT_EQ(state().confirm->title, "Remove this GIF from the server library?");
    EXPECT_TRUE(sent(MessageType::GifLibraryRemoveRequest).empty()) << "nothing before the confirmation";
    // Stands for the click on the confirm button; the question is then cleared by hand, since no
    // click has closed it.
    state().confirm->on_confirm();
    state().confirm.reset();
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::GifLibraryRemoveRequest).empty(); }, 5000));
    EXPECT_EQ(decode<quarn::GifLibraryRemoveRequest>(sent(MessageType::GifLibraryRemoveRequest).back()).media_id, 70001u);
    // The picker may have been closed by the question that came up over it. Either way it has to
    // be open, with its tile drawn, for the choice below.
    if (!bar().gif_picker.open) {
        click("GIF##gif_btn");
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##gif_70001"); }, 5000));
        frames(3);
    }

    click("##gif_70001");
    // A chosen GIF is sent as a message whose one attachment is the library's own id, so nothing
    // is uploaded for it.
    ASSERT_TRUE(h->pump_until([&] { return posted_with(70001); }, 5000));
    frames(2);
    EXPECT_FALSE(shown_now("##gif_70001")) << "choosing closes the picker";
    EXPECT_FALSE(bar().gif_picker.open);
}

TEST_F(Composer, WizardWrapsTheNewKeyForTheChosenFriendAndTheCreator) {
    auto& s = state();
    // The account may have no 32-byte secret key of its own at this point. The wizard needs one to
    // wrap channel keys, so the test makes a pair when it is missing.
    if (s.own_dm_secret_key.size() != 32) {
        const auto own = quarn::crypto::generate_x25519_keypair();
        s.own_dm_public_key = own.public_key;
        s.own_dm_secret_key = own.private_key;
    }
    // The test keeps the friend's private key too, which lets it open the friend's wrap at the end
    // just as the friend's client would.
    const auto friend_keys = quarn::crypto::generate_x25519_keypair();
    quarn::FriendInfo pal;
    pal.user_id = 4242;
    pal.username = "pal";
    pal.friend_state = friendship::kFriends;
    pal.public_key = friend_keys.public_key;
    quarn::FriendInfo keyless = pal;
    keyless.user_id = 4243;
    keyless.username = "keyless";
    keyless.public_key.clear();
    s.friends = {pal, keyless};
    auto& wizard = h->app->ui->sidebar.create_wizard;
    wizard.open(false);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##kind_Forum"); }, 3000));
    frames(3);
    keep("channel_wizard_kinds.png");
    click("Next##chw_next");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##chw_name"); }, 3000));
    push_text("plans");
    ASSERT_TRUE(h->pump_until([&] { return std::strcmp(wizard.name, "plans") == 0; }, 3000));

    // Without the own DM key (locked or not yet made) no key can be shared: the option stays off.
    const std::vector<uint8_t> secret = s.own_dm_secret_key;
    // With the secret key gone a click on the option must change nothing. The key is put back
    // afterwards, so the second click shows that the missing key was the reason.
    s.own_dm_secret_key.clear();
    frames(2);
    click("##chw_e2e");
    EXPECT_FALSE(wizard.encrypted);
    keep("channel_wizard_no_key.png");
    s.own_dm_secret_key = secret;
    frames(2);
    click("##chw_e2e");
    ASSERT_TRUE(wizard.encrypted);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##chw_friend_pal"); }, 3000));
    EXPECT_FALSE(shown_now("##chw_friend_keyless")) << "a friend without a key cannot be offered";
    click("##chw_friend_pal");
    ASSERT_EQ(wizard.selected, std::vector<uint32_t>{4242});
    keep("channel_wizard_details.png");
    wizard.selected.push_back(9999);  // a friend gone from the list since it was ticked: no wrap, no entry
    click("Create##chw_create");
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::ChannelCreateRequest).empty(); }, 5000));
    const auto r = decode<quarn::ChannelCreateRequest>(sent(MessageType::ChannelCreateRequest).back());
    EXPECT_EQ(r.name, "plans");
    EXPECT_EQ(r.channel_type, 0);
    EXPECT_TRUE(r.is_encrypted);
    // The entry 9999, which matches no friend, is left out and the creator is added at the end.
    // The ids and the wrapped keys go by position, so the first wrap is the friend's and the
    // second the creator's.
    ASSERT_EQ(r.member_ids, (std::vector<uint32_t>{4242, s.own_user_id})) << "the creator holds a wrap of its own";
    ASSERT_EQ(r.wrapped_keys.size(), 2u);
    // Opens the wrap with the receiver's private key and the creator's public key. For the
    // creator's own wrap on the next line both come from the same pair. The two must give the same
    // 32 bytes, or the members could not read each other.
    const auto theirs = quarn::crypto::decrypt_group_key(r.wrapped_keys[0], friend_keys.private_key, s.own_dm_public_key);
    const auto mine = quarn::crypto::decrypt_group_key(r.wrapped_keys[1], s.own_dm_secret_key, s.own_dm_public_key);
    ASSERT_EQ(theirs.size(), 32u);
    EXPECT_EQ(theirs, mine);
    // The server's answer hands the pending key to the new channel.
    ASSERT_TRUE(h->pump_until([&] {
        for (const auto& [id, key] : s.channel_keys)
            if (id >= 900 && key == theirs) return true;
        return false;
    }, 5000));
    // The key waits here between the request and the server's answer, as the channel has no id
    // until then. Once it is stored under the new id, nothing may remain to be taken for the next
    // channel's.
    EXPECT_TRUE(s.pending_channel_key.empty());
}

TEST_F(Composer, ADraftLeftInTheOpenChannelSurvivesARestart) {
    type("unfinished words");
    frames(2);
    // Shut down in the regular way before the object is destroyed, since the draft sits in the
    // field of a channel that was never left and has to be stored on the way out. From here until
    // the restart `state()` and `bar()` must not be used.
    h->app->shutdown();
    h->app.reset();
    std::string why;
    ASSERT_TRUE(h->start(why)) << why;
    // The new client knows nothing of the test's pointer, buttons and Ctrl flag, so they have to
    // be connected to it again.
    jevtest::feed_pointer(*h, mouse, left_down, right_down, wheel, &ctrl);
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done; }, 20000));
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(1) > 0; }, 15000));
    // The server ran on through the restart, and its record still holds the indicator for the
    // words typed before it. The count is therefore taken afresh, just before the draft comes
    // back.
    const size_t typing = sent(MessageType::TypingIndicator).size();
    state().current_channel_id = 1;
    ASSERT_TRUE(h->pump_until([&] { return std::strcmp(bar().buffer, "unfinished words") == 0; }, 5000));
    frames(4);
    EXPECT_EQ(sent(MessageType::TypingIndicator).size(), typing) << "a restored draft is not typing";
}
