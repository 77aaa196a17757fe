// The DM conversation view in the real client under Xvfb, logged in to the fixture server: the
// virtual list over a long conversation, older pages from the DM history on disk and the
// anchor, groups, the jump button, attachment cells from real media cache entries, reaction
// chips, the actions, threads and saved notes.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "client/app/test_hooks.h"
#include "client/chat/markdown.h"
#include "client/chat/shown_text.h"
#include "client/ui/emoji_glyphs.h"
#include "client/ui/ui_manager.h"
#include "core/records_dm.h"
#include "core/records_media.h"
#include "core/records_text.h"
#include "tests/client/app/drawn_glyphs.h"
#include "tests/client/app/window_test.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using quarn::MessageType;
using Message = quarn::client::AppState::DmDisplayMessage;
namespace conn = quarn::client::conn;

namespace {

constexpr int64_t kBase = 1700000000000;
constexpr uint64_t kConv = 77;
constexpr uint32_t kBob = 900;

Message dm(uint64_t id, uint32_t sender, const std::string& name, const std::string& text, int64_t at) {
    Message m;
    m.message_id = id;
    m.conversation_id = kConv;
    m.sender_id = sender;
    m.sender_name = name;
    m.content = text;
    m.timestamp = at;
    return m;
}

class DmView : public jevtest::LoggedWindowTest {
protected:
    DmView() : LoggedWindowTest("app_dm_view") { own_display = true; }  // reads the clipboard

    void SetUp() override {
        LoggedWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(sign_in({"--media-dir", h->dir + "/media"}));
        frames(3);
    }
    // Opens a one-to-one conversation with bob holding `rows`.
    void open_conversation(std::deque<Message> rows) {
        quarn::DmConversationDescriptor c;
        c.conversation_id = kConv;
        c.participant_ids = {state().own_user_id, kBob};
        c.participant_names = {state().own_username, "bob"};
        state().dm_conversations = {c};
        state().dm_messages[kConv] = std::move(rows);
        state().dm_area_open = true;
        state().friends_view_open = false;
        state().current_dm_id = kConv;
        state().dm_scroll_to_bottom = true;
    }
    std::vector<uint64_t> rows_now() const {
        std::vector<uint64_t> out;
        for (const auto& [label, frame] : seen.frame_of)
            if (frame == ImGui::GetFrameCount() && label.rfind("##dmrow_", 0) == 0) out.push_back(std::stoull(label.substr(8)));
        return out;
    }
    JevTestRect rect(const std::string& label) { return seen.by_label[label]; }
    void point_at(const std::string& label) {
        const JevTestRect r = rect(label);
        mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
    }
};

// A solid PNG of w x h.
std::vector<uint8_t> png(int w, int hgt, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * hgt * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* o = static_cast<std::vector<uint8_t>*>(ctx);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, hgt, 4, px.data(), w * 4);
    return out;
}

}  // namespace

TEST_F(DmView, LongConversationIsVirtualOlderPagesComeFromDiskAndTheFirstRowStaysPut) {
    // 400 held, 120 older ones only in the history file; every row carries a picture so that
    // only the rows on screen may ask for downloads.
    std::deque<Message> rows;
    for (uint64_t i = 0; i < 400; ++i) {
        Message m = dm(1000 + i, i % 2 ? kBob : state().own_user_id, i % 2 ? "bob" : "alice", "line " + std::to_string(i),
                       kBase + 1000000 + int64_t(i) * 1000);
        m.attachments.push_back({5000 + i, "p.png", "image/png", false, {}, 0});
        rows.push_back(m);
    }
    for (uint64_t i = 0; i < 120; ++i)
        h->app->dm_history.store_message(dm(800 + i, kBob, "bob", "old " + std::to_string(i), kBase + int64_t(i) * 1000));
    open_conversation(rows);
    frames(6);
    std::vector<uint64_t> drawn = rows_now();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(*std::max_element(drawn.begin(), drawn.end()), 1399u) << "opens at the newest row";
    EXPECT_LT(drawn.size(), 60u) << "rows far above the view are spacers";

    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::MediaDownloadRequest).empty(); }, 5000));
    frames(3);
    std::set<uint64_t> asked;
    for (const jevtest::Frame& f : sent(MessageType::MediaDownloadRequest)) {
        quarn::BinaryReader r(f.payload.data(), f.payload.size());
        quarn::MediaDownloadRequest req;
        ASSERT_TRUE(quarn::deserialize(r, req));
        asked.insert(req.media_id);
    }
    for (uint64_t id : asked) {
        EXPECT_GE(id, 5000u + 400 - 60) << "a download for a row far off screen: " << id;
        EXPECT_LT(id, 5400u);
    }

    // To the top: one page of 50 from the file, the old first row kept where it was. The pointer
    // goes to the list's middle: the newest row's top lies wherever its picture's size put it.
    ASSERT_TRUE(shown_now("##dm_message_scroll"));
    const JevTestRect list = rect("##dm_message_scroll");
    mouse = ImVec2((list.min_x + list.max_x) / 2, (list.min_y + list.max_y) / 2);
    wheel = 10000;
    float before = -1;
    h->pump_until([&] {
        if (state().dm_messages[kConv].size() != 400) return true;
        if (shown_now("##dmrow_1000")) before = rect("##dmrow_1000").min_y;
        return false;
    }, 5000);
    ASSERT_EQ(state().dm_messages[kConv].size(), 450u)
        << "first row seen at " << before << ", at the bottom " << state().dm_at_bottom << ", complete "
        << state().dm_history_complete.count(kConv) << ", asked " << state().dm_history_wanted;
    ASSERT_GE(before, 0) << "the old first row was on screen before the page came";
    // In every frame from the page's landing on, the old first row stays where it was.
    for (int i = 0; i <= 10; ++i) {
        if (i > 0) frames(1);
        drawn = rows_now();
        ASSERT_TRUE(shown_now("##dmrow_1000")) << i << " frames after the page came, first drawn "
                                               << (drawn.empty() ? 0 : *std::min_element(drawn.begin(), drawn.end()));
        ASSERT_NEAR(rect("##dmrow_1000").min_y, before, 0.5f) << i << " frames after the page came";
    }
    EXPECT_EQ(state().dm_messages[kConv].size(), 450u) << "one request while the view sits below the new page";
    EXPECT_EQ(state().dm_messages[kConv].front().message_id, 870u);
    EXPECT_FALSE(state().dm_history_complete.count(kConv));

    // The current channel's first page of history arriving behind the DM view (late, after a
    // slow sign-in) leaves this view where the user has scrolled it.
    quarn::TextMessageHistoryResponse page;
    page.channel_id = 31;
    quarn::TextMessageBroadcast line;
    line.message_id = 1;
    line.channel_id = 31;
    line.sender_id = kBob;
    line.sender_name = "bob";
    line.content = "in the channel";
    line.timestamp = kBase;
    page.messages.push_back(line);
    quarn::BinaryWriter w;
    quarn::serialize(w, page);
    state().current_channel_id = 31;
    state().handle_received(static_cast<uint32_t>(MessageType::TextMessageHistoryResponse), w.data(), w.size());
    frames(4);
    ASSERT_TRUE(shown_now("##dmrow_1000")) << "the DM view went to the bottom";
    EXPECT_NEAR(rect("##dmrow_1000").min_y, before, 0.5f);
    keep("dm_long.png");
}

TEST_F(DmView, GroupsBreakAfter299999MsAndTheJumpButtonCountsNewMessages) {
    std::deque<Message> rows = {dm(1, kBob, "bob", "first", kBase), dm(2, kBob, "bob", "same group", kBase + 299999),
                                dm(3, kBob, "bob", "new group", kBase + 299999 + 300000)};
    for (uint64_t i = 4; i <= 80; ++i) rows.push_back(dm(i, kBob, "bob", "filler " + std::to_string(i), kBase + 2000000 + int64_t(i)));
    open_conversation(rows);
    h->app->config.message_group_spacing = 8;
    state().dm_history_complete.insert(kConv);
    frames(4);
    // Scroll to the top to measure the first rows.
    point_at("##dmrow_80");
    for (int i = 0; i < 10; ++i) {
        wheel = 10000;
        frames(1);
    }
    frames(3);
    ASSERT_TRUE(shown_now("##dmrow_1") && shown_now("##dmrow_3"));
    EXPECT_TRUE(shown_now("--- Beginning of conversation ---"));
    const float gap12 = rect("##dmrow_2").min_y - rect("##dmrow_1").max_y;
    const float gap23 = rect("##dmrow_3").min_y - rect("##dmrow_2").max_y;
    EXPECT_GT(gap23, gap12 + 4) << "a new group only after more than 299,999 ms";

    ASSERT_FALSE(state().dm_at_bottom);
    EXPECT_TRUE(shown_now("Jump to bottom v"));
    const struct {
        int arriving;
        const char* label;
    } cases[] = {{1, "1 new message v"}, {1, "2 new messages v"}};
    uint64_t next = 81;
    for (const auto& c : cases) {
        for (int i = 0; i < c.arriving; ++i, ++next)
            state().add_dm_message(dm(next, kBob, "bob", "news", kBase + 3000000 + int64_t(next)));
        frames(2);
        EXPECT_TRUE(shown_now(c.label)) << c.label;
    }
    click("2 new messages v");
    frames(4);
    EXPECT_EQ(state().dm_new_below, 0u);
    EXPECT_TRUE(state().dm_at_bottom);
    EXPECT_TRUE(shown_now("##dmrow_82"));
    keep("dm_groups.png");
}

// The line above a reply quotes its message as the channel's reply lines do: an emoji sequence as
// its one picture, Hebrew in visual order and Arabic shaped, no part of the sequence and no "?".
// The line is made once: frames of an unchanged view make neither it nor its text again.
TEST_F(DmView, AReplyLineQuotesInVisualOrderWithWholePicturesAndIsMadeOnce) {
    using quarn::client::ui::ref_text_made;
    using quarn::client::ui::shown_text_made;
    const quarn::client::ui::EmojiSet* set = quarn::client::ui::emoji_set();
    if (!set) GTEST_SKIP() << "no emoji pack beside the client";
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string shalom = "\u05E9\u05DC\u05D5\u05DD", shalom_drawn = "\u05DD\u05D5\u05DC\u05E9";
    // alef lam ain reh beh yeh teh-marbuta, drawn joined from the last to the first.
    const std::string arabic = "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";
    const std::string arabic_drawn = "\uFE94\uFEF4\uFE91\uFEAE\uFECC\uFEDF\uFE8D";
    const std::string text = shalom + " " + family + " " + arabic;
    Message reply = dm(11, state().own_user_id, "alice", "an answer", kBase + 11000);
    reply.reply_to_id = 10;
    reply.reply_author = "bob";
    reply.reply_excerpt = text;
    open_conversation({dm(10, kBob, "bob", "before", kBase + 10000), reply});
    const std::string label = "ref line @bob \"" + text + "\"";
    const quarn::client::ui::EmojiEntry& e = set->entries()[static_cast<size_t>(set->match(family).index)];
    char picture[5] = {};
    ImTextCharToUtf8(picture, e.glyph);
    uint64_t made = 0, lines = 0;
    int still = 0;
    ASSERT_TRUE(h->pump_until([&] {
        still = shown_text_made() == made && ref_text_made() == lines ? still + 1 : 0;
        made = shown_text_made();
        lines = ref_text_made();
        return still >= 3 && shown_now(label) && jevtest::glyphs_drawn_in(rect(label)).find(picture) != std::string::npos;
    }, 10000)) << jevtest::glyphs_drawn_in(rect(label));
    const std::string drawn = jevtest::glyphs_drawn_in(rect(label));
    SCOPED_TRACE("drew " + drawn);
    EXPECT_NE(drawn.find(shalom_drawn), std::string::npos) << "Hebrew not in visual order";
    EXPECT_NE(drawn.find(arabic_drawn), std::string::npos) << "Arabic not shaped in visual order";
    // One picture; none of the people it is made of.
    EXPECT_EQ(drawn.find(picture), drawn.rfind(picture));
    for (const char* part : {"\xF0\x9F\x91\xA8", "\xF0\x9F\x91\xA9", "\xF0\x9F\x91\xA7"})
        EXPECT_EQ(drawn.find(part), std::string::npos) << "a part of the sequence shows";
    EXPECT_EQ(drawn.find('?'), std::string::npos);
    // The whole line lies on the row's line, left of the list's edge.
    EXPECT_LE(rect(label).max_x, rect("##dm_message_scroll").max_x);
    keep("dm_reply_line.png");
    frames(10);
    EXPECT_EQ(ref_text_made(), lines) << "the reply line was made again";
    EXPECT_EQ(shown_text_made(), made) << "the quoted text was shaped again";
}

TEST_F(DmView, AttachmentCellsFollowTheirCacheStateAndOwnSealedOnesShowDelivered) {
    auto& cache = state().media_cache;
    const uint64_t kReady = 9001, kFailed = 9002, kDownloading = 9003, kFile = 9004, kSpoiler = 9005, kAudio = 9006,
                   kVideo = 9007;
    cache.inject_upload(kReady, "image/png", "red.png", png(64, 32, 230, 30, 30));
    cache.inject_upload(kSpoiler, "image/png", "SPOILER_x.png", png(32, 32, 30, 230, 30));
    cache.mark_failed(kFailed, "gone");
    Message own = dm(1, state().own_user_id, "alice", "pictures", kBase);
    own.attachments = {{kReady, "red.png", "image/png", true, {}, 0},
                       {kFailed, "lost.png", "image/png", false, {}, 0},
                       {kDownloading, "big.png", "image/png", false, {}, 0},
                       {kSpoiler, "SPOILER_x.png", "image/png", false, {}, 0}};
    Message other = dm(2, kBob, "bob", "files", kBase + 1000);
    other.attachments = {{kFile, "notes.txt", "text/plain", false, {}, 0},
                         {kAudio, "a.ogg", "audio", false, {}, 0},  // too short a type: a file
                         {kVideo, "v.mp4", "video/mp4", false, {}, 0}};
    open_conversation({own, other});
    state().dm_history_complete.insert(kConv);
    ASSERT_TRUE(h->pump_until([&] { return cache.get_state(kReady) == 4 && cache.get_state(kSpoiler) == 4; }, 20000));
    // The visible box asks the server, which has no such file.
    ASSERT_TRUE(h->pump_until([&] { return cache.get_state(kDownloading) == 5; }, 10000));
    frames(4);
    EXPECT_TRUE(shown_now("##dm_img_9001"));
    EXPECT_TRUE(shown_now("##dm_failed_9002"));
    EXPECT_TRUE(shown_now("##dm_failed_9003"));
    EXPECT_TRUE(shown_now("Spoiler - click to reveal##sp_9005"));
    EXPECT_FALSE(shown_now("##dm_img_9005"));
    EXPECT_TRUE(shown_now("Download: notes.txt##dfdl_9004"));
    EXPECT_TRUE(shown_now("Download: a.ogg##dfdl_9006"));
    EXPECT_TRUE(shown_now("Download Video: v.mp4##ddl_9007"));
    EXPECT_FALSE(shown_now("##dm_delivered_1"));
    const JevTestRect img = rect("##dm_img_9001");
    EXPECT_NEAR(img.max_x - img.min_x, 64, 1) << "a small picture is shown at its size";

    state().delivered_media.insert(kReady);
    click("Spoiler - click to reveal##sp_9005");
    frames(3);
    EXPECT_TRUE(shown_now("##dm_delivered_1"));
    EXPECT_TRUE(shown_now("##dm_img_9005"));
    click("Download: notes.txt##dfdl_9004");
    ASSERT_TRUE(h->pump_until(
        [&] {
            for (const jevtest::Frame& f : sent(MessageType::MediaDownloadRequest)) {
                quarn::BinaryReader r(f.payload.data(), f.payload.size());
                quarn::MediaDownloadRequest req;
                if (quarn::deserialize(r, req) && req.media_id == kFile) return true;
            }
            return false;
        },
        5000));

    // Dragging the picture wider stops at 50 px when dragged narrower.
    const JevTestRect r = rect("##dm_img_9001");
    mouse = ImVec2(r.min_x + 44, (r.min_y + r.max_y) / 2);
    frames(2);
    left_down = true;
    for (int i = 0; i < 10; ++i) {
        mouse.x -= 4;
        frames(1);
    }
    left_down = false;
    frames(3);
    EXPECT_NEAR(rect("##dm_img_9001").max_x - rect("##dm_img_9001").min_x, 50, 1);
    keep("dm_attachments.png");
}

// The server holds each download, before its start or after half its bytes, until the test lets
// it go: a picture asked for and not yet started keeps its placeholder, one under way and a file
// show their progress, then the pictures and the file card come, or the red line of a download
// the server broke off half way.
TEST_F(DmView, DownloadsInProgressShowTheirCellsUntilTheServerLetsThemGo) {
    auto& cache = state().media_cache;
    const uint64_t kNotStarted = 9101, kHalf = 9102, kFile = 9103, kBroken = 9104;
    const std::string serve = h->dir + "/media/serve/";
    std::filesystem::create_directories(serve);
    const auto put = [&](uint64_t id, const std::vector<uint8_t>& bytes, const char* name, const char* mime, const char* hold) {
        std::ofstream(serve + std::to_string(id) + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(serve + std::to_string(id) + ".json")
            << "{\"name\": \"" << name << "\", \"mime\": \"" << mime << "\", \"hold\": \"" << hold << "\"}";
    };
    put(kNotStarted, png(40, 30, 200, 40, 40), "first.png", "image/png", "start");
    put(kHalf, png(48, 24, 40, 200, 40), "second.png", "image/png", "partial");
    put(kFile, std::vector<uint8_t>(3000, 'x'), "notes.txt", "text/plain", "partial");
    put(kBroken, png(40, 40, 40, 40, 200), "third.png", "image/png", "fail");
    Message m = dm(1, kBob, "bob", "slow pictures", kBase);
    m.attachments = {{kNotStarted, "first.png", "image/png", false, {}, 0},
                     {kHalf, "second.png", "image/png", false, {}, 0},
                     {kFile, "notes.txt", "text/plain", false, {}, 0},
                     {kBroken, "third.png", "image/png", false, {}, 0}};
    open_conversation({m});
    state().dm_history_complete.insert(kConv);
    const auto half_in = [&](uint64_t id) {
        const quarn::client::CachedMedia* e = cache.get(id);
        return e && e->state == 2 && e->total_size > 0 && e->received == e->total_size / 2;
    };
    // The pictures on screen ask by themselves; the file waits for its button.
    ASSERT_TRUE(h->pump_until([&] { return half_in(kHalf) && half_in(kBroken) && shown_now("##dm_box_9101"); }, 10000));
    EXPECT_TRUE(cache.requested.count(kNotStarted));
    EXPECT_EQ(cache.get_state(kFile), 0);
    frames(3);
    // The button asks at once; a click that a late move of the row let miss goes again.
    for (int i = 0; i < 3 && !cache.requested.count(kFile) && shown_now("Download: notes.txt##dfdl_9103"); ++i)
        click("Download: notes.txt##dfdl_9103");
    ASSERT_TRUE(h->pump_until(
        [&] {
            return half_in(kFile) && shown_now("##dm_progress_9102") && shown_now("##dm_progress_9103") &&
                   shown_now("##dm_progress_9104");
        },
        10000))
        << "file " << cache.get_state(kFile) << (cache.requested.count(kFile) ? " asked" : " not asked") << " half "
        << half_in(kFile) << ", bars " << shown_now("##dm_progress_9102") << shown_now("##dm_progress_9103")
        << shown_now("##dm_progress_9104");
    EXPECT_EQ(cache.get_state(kNotStarted), 0);
    EXPECT_TRUE(shown_now("##dm_box_9101")) << "a picture waiting for its start keeps its placeholder";
    const JevTestRect bar = rect("##dm_progress_9102");
    EXPECT_GT(bar.max_x - bar.min_x, 100) << "the progress box keeps its width";
    keep("dm_downloads.png");

    for (uint64_t id : {kNotStarted, kHalf, kFile, kBroken}) std::ofstream(serve + std::to_string(id) + ".release");
    ASSERT_TRUE(h->pump_until(
        [&] {
            return cache.get_state(kNotStarted) == 4 && cache.get_state(kHalf) == 4 && cache.get_state(kFile) == 4 &&
                   cache.get_state(kBroken) == 5;
        },
        20000));
    frames(3);
    EXPECT_TRUE(shown_now("##dm_img_9101"));
    EXPECT_TRUE(shown_now("##dm_img_9102"));
    EXPECT_TRUE(shown_now("##dm_failed_9104"));
    for (const char* gone : {"##dm_box_9101", "##dm_progress_9102", "##dm_progress_9103", "##dm_progress_9104"})
        EXPECT_FALSE(shown_now(gone)) << gone;
    keep("dm_downloads_done.png");
}

TEST_F(DmView, ChipsSendAddOrRemoveAndActionsReplyThreadAndCopy) {
    Message mine = dm(5, kBob, "bob", std::string(96, 'x') + "\xC3\xA9" + std::string(30, 'y'), kBase);
    mine.reactions = {{"heart", 1, {state().own_user_id}}, {"fire", 2, {kBob, 901}}};
    open_conversation({mine});
    state().dm_history_complete.insert(kConv);
    frames(4);
    ASSERT_TRUE(state().emoji_atlas.loaded());
    ASSERT_TRUE(shown_now("##dm_rxn_5_heart"));
    const struct {
        const char* chip;
        MessageType type;
    } chips[] = {{"##dm_rxn_5_heart", MessageType::DmReactionRemove}, {"##dm_rxn_5_fire", MessageType::DmReactionAdd}};
    for (const auto& c : chips) {
        click(c.chip);
        ASSERT_TRUE(h->pump_until([&] { return sent(c.type).size() == 1; }, 5000)) << c.chip;
        const std::vector<uint8_t> payload = sent(c.type)[0].payload;
        quarn::BinaryReader r(payload.data(), payload.size());
        quarn::DmReactionAdd got;
        ASSERT_TRUE(quarn::deserialize(r, got));
        EXPECT_EQ(got.conversation_id, kConv);
        EXPECT_EQ(got.message_id, 5u);
    }
    EXPECT_EQ(state().dm_messages[kConv][0].reactions[0].count, 1) << "nothing changes before the server's broadcast";

    // The list, run the way the bar and menu run it.
    auto& panel = h->app->ui->dm_panel;
    auto actions = panel.build_actions(state(), h->app->config, *h->app->net, mine);
    std::string labels;
    for (const auto& a : actions) labels += (labels.empty() ? "" : "|") + a.label;
    EXPECT_EQ(labels, "React with Thumbs Up|Add Reaction...|Reply|Create Thread...|Copy Text|Report Message...");
    auto run = [&](const std::string& label) {
        for (auto& a : actions)
            if (a.label == label) a.fn();
    };
    run("Reply");
    EXPECT_EQ(state().dm_reply_to_id, 5u);
    EXPECT_EQ(state().dm_reply_author, "bob");
    EXPECT_EQ(state().dm_reply_excerpt, std::string(96, 'x') + "...") << "the cut steps back over a split character";
    run("Create Thread...");
    frames(3);
    EXPECT_TRUE(shown_now("##dm_thread_title"));
    EXPECT_EQ(state().new_dm_thread_parent, 5u);
    run("Copy Text");
    if (has_xclip()) {
        EXPECT_EQ(clipboard(), mine.content);
    }
}

// Reply and "Create Thread..." from a row's menu put the caret in their field: keys typed next
// land there, and Enter in the title creates the thread.
TEST_F(DmView, ReplyAndCreateThreadTakeTheKeyboardAndEnterCreatesTheThread) {
    open_conversation({dm(5, kBob, "bob", "lunch tomorrow?", kBase)});
    state().dm_history_complete.insert(kConv);
    frames(4);
    auto& bar = h->app->ui->dm_input_bar;
    ASSERT_TRUE(h->pump_until([&] { return shown_now("dm_msg_ctx"); }, 5000));
    click("dm_msg_ctx", true);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Reply"); }, 5000));
    click("Reply");
    frames(2);
    jevtest::push_text("sure");
    frames(3);
    EXPECT_STREQ(bar.text, "sure");
    EXPECT_EQ(state().dm_reply_to_id, 5u);

    click("dm_msg_ctx", true);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Create Thread..."); }, 5000));
    click("Create Thread...");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##dm_thread_title"); }, 5000));
    frames(2);
    jevtest::push_text("plans");
    frames(3);
    EXPECT_STREQ(state().dm_thread_title_input.data(), "plans");
    EXPECT_STREQ(bar.text, "sure") << "the composer kept its text";
    keep("dm_thread_title_typed.png");
    jevtest::push_key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(h->pump_until([&] { return !sent(MessageType::DmThreadCreateRequest).empty(); }, 5000));
    const auto asked = jevtest::sent_records<quarn::DmThreadCreateRequest>(server, MessageType::DmThreadCreateRequest);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].conversation_id, kConv);
    EXPECT_EQ(asked[0].parent_message_id, 5u);
    EXPECT_EQ(asked[0].name, "plans");
    frames(3);
    EXPECT_FALSE(shown_now("##dm_thread_title")) << "the dialog closed";
    EXPECT_EQ(state().new_dm_thread_parent, 0u);
}

TEST_F(DmView, SenderNamesTakeTheirNameColourAndSeenByKeepsTheReadStateOrder) {
    const uint32_t me = state().own_user_id;
    open_conversation({dm(9, 900, "zoe", "hello all", kBase), dm(10, me, state().own_username, "hi", kBase + 1000)});
    auto& conv = state().dm_conversations[0];
    conv.is_group = true;
    conv.participant_ids = {me, 900, 901, 902};
    conv.participant_names = {state().own_username, "zoe", "adam", "mia"};
    state().dm_history_complete.insert(kConv);
    auto& reads = state().dm_read_positions[kConv];
    reads[900] = 10;
    reads[901] = 10;
    reads[902] = 12;
    reads[903] = 10;  // not a participant: skipped
    reads[me] = 10;   // the user's own position: skipped
    std::vector<std::string> expected;
    for (const auto& [user, last] : reads)
        for (size_t k = 1; k < conv.participant_ids.size(); ++k)
            if (conv.participant_ids[k] == user) expected.push_back(conv.participant_names[k]);
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_NE(expected, sorted) << "the read state's order must differ from the alphabet for this test to tell them apart";
    std::string line = "dm_seen:Seen by ";
    for (size_t k = 0; k < expected.size(); ++k) line += (k ? ", " : "") + expected[k];
    frames(4);
    EXPECT_TRUE(shown_now(line)) << line;

    // The sender's name is drawn in its name colour, not the theme's user name colour.
    keep("dm_name_colour.png");
    int w = 0, hgt = 0, n = 0;
    unsigned char* px = stbi_load((h->dir + "/dm_name_colour.png").c_str(), &w, &hgt, &n, 3);
    ASSERT_NE(px, nullptr);
    const JevTestRect r = rect("##dmrow_9");
    const ImVec4 want = quarn::client::ui::name_colour("zoe", quarn::client::ui::light_window_background());
    const auto& ut = state().theme.username_text;
    // Thin glyphs are blends of the text colour over the background: the most covered pixel of the
    // row's first line lies on the line from the background towards the colour it was drawn in.
    const int y0 = std::max(0, static_cast<int>(r.min_y)), y1 = std::min(hgt, y0 + static_cast<int>(ImGui::GetTextLineHeight()));
    const int x0 = std::max(0, static_cast<int>(r.min_x)), x1 = std::min(w, static_cast<int>(r.max_x));
    auto pixel = [&](int x, int y) {
        const unsigned char* q = px + (static_cast<size_t>(y) * w + x) * 3;
        return std::array<float, 3>{q[0] / 255.0f, q[1] / 255.0f, q[2] / 255.0f};
    };
    const std::array<float, 3> bg = pixel(x0 + 1, y0 + 1);
    std::array<float, 3> best = bg;
    float best_d = 0;
    // The name follows the time stamp: only its colour is neither the background nor grey.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = pixel(x, y);
            const float mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
            const float d = (p[0] - bg[0]) * (p[0] - bg[0]) + (p[1] - bg[1]) * (p[1] - bg[1]) + (p[2] - bg[2]) * (p[2] - bg[2]);
            if (mx - mn > 0.2f && d > best_d) best_d = d, best = p;
        }
    stbi_image_free(px);
    auto off_line = [&](float cr, float cg, float cb) {
        const float c[3] = {cr - bg[0], cg - bg[1], cb - bg[2]}, d[3] = {best[0] - bg[0], best[1] - bg[1], best[2] - bg[2]};
        const float cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2], t = (c[0] * d[0] + c[1] * d[1] + c[2] * d[2]) / cc;
        float e = 0;
        for (int k = 0; k < 3; ++k) e += (d[k] - t * c[k]) * (d[k] - t * c[k]);
        return std::sqrt(e / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    };
    ASSERT_GT(best_d, 0.05f) << "no coloured name on the row";
    EXPECT_LT(off_line(want.x, want.y, want.z), 0.1f) << "the name is not in its name colour";
    EXPECT_GT(off_line(ut.r, ut.g, ut.b), 0.2f) << "the name is in the theme's user name colour";
}

TEST_F(DmView, ThreadListIsAskedPerConversationAndAgainAfterAReset) {
    open_conversation({dm(5, kBob, "bob", "parent", kBase)});
    quarn::DmConversationDescriptor second = state().dm_conversations[0];
    second.conversation_id = 78;
    state().dm_conversations.push_back(second);
    state().dm_messages[78] = {dm(6, kBob, "bob", "elsewhere", kBase)};
    state().dm_messages[78][0].conversation_id = 78;
    frames(3);
    auto asked = [&] { return sent(MessageType::DmThreadListRequest).size(); };
    ASSERT_TRUE(h->pump_until([&] { return asked() == 1; }, 5000));
    frames(5);
    EXPECT_EQ(asked(), 1u) << "one request while its answer is awaited";
    // The other conversation asks for its list, which comes with a thread.
    state().current_dm_id = 78;
    ASSERT_TRUE(h->pump_until([&] { return asked() == 2; }, 5000));
    quarn::DmThreadDescriptor other;
    other.thread_id = 3;
    other.conversation_id = 78;
    other.parent_message_id = 6;
    state().dm_threads = {other};
    frames(3);
    // Back: the stored list belongs to 78, so 77 asks for its own.
    state().current_dm_id = kConv;
    ASSERT_TRUE(h->pump_until([&] { return asked() == 3; }, 5000));
    // Its own list with a thread on message 5: the button opens it and asks for its messages.
    quarn::DmThreadDescriptor mine;
    mine.thread_id = 4;
    mine.conversation_id = kConv;
    mine.parent_message_id = 5;
    mine.name = "plans";
    mine.creator_name = "bob";
    state().dm_threads = {mine};
    state().dm_thread_counts = {{5, 2}};
    frames(3);
    EXPECT_EQ(asked(), 3u);
    click("Thread (2)##thr_5");
    EXPECT_EQ(state().open_dm_thread_id, 4u);
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::DmThreadMessageHistoryRequest).size() == 1; }, 5000));
    frames(2);
    EXPECT_TRUE(shown_now("Close##close_thread"));
    keep("dm_thread.png");

    // A new session after the old one ended: the same conversation asks again.
    h->app->end_session();
    h->log_in(server.port, "alice", "secret", false);
    ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000));
    open_conversation({dm(5, kBob, "bob", "parent", kBase)});
    EXPECT_TRUE(h->pump_until([&] { return asked() == 4; }, 10000));
}

TEST_F(DmView, SavedNotesAreStoredInTheHistoryAndComeBack) {
    state().dm_area_open = true;
    state().saved_notes_view_open = true;
    frames(3);
    EXPECT_TRUE(shown_now("No notes yet. Type below to save one!"));
    click("##notes_input");
    ImGuiIO& io = ImGui::GetIO();
    io.AddInputCharactersUTF8("remember the milk");
    frames(2);
    click("Save##notes");
    ASSERT_EQ(state().saved_notes.size(), 1u);
    EXPECT_NE(state().saved_notes[0].id, 0u);
    EXPECT_EQ(state().saved_notes[0].content, "remember the milk");
    frames(2);
    EXPECT_FALSE(shown_now("No notes yet. Type below to save one!"));
    click("Save##notes");
    EXPECT_EQ(state().saved_notes.size(), 1u) << "an empty field saves nothing";
    const auto stored = h->app->dm_history.load_notes(200);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].content, "remember the milk");
    keep("dm_notes.png");
}
