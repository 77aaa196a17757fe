// The channel message view in the real client under Xvfb, logged in to the fixture server: the
// virtual list, older pages and the anchor, the count of new messages, the divider and the text
// forms on screen.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "client/app/test_hooks.h"
#include "client/chat/media_adapter.h"
#include "client/chat/parsed_text.h"
#include "client/chat/shown_text.h"
#include "client/ui/emoji_glyphs.h"
#include "client/media/media_player.h"
#include "client/ui/ui_manager.h"
#include "core/paths.h"
#include "core/records_channels.h"
#include "core/records_users.h"
#include "tests/client/app/drawn_glyphs.h"
#include "tests/client/app/window_test.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::glyphs_drawn_in;
using jevtest::glyphs_left_to_right;
using quarn::MessageType;
namespace playback = quarn::client::playback;

namespace {

constexpr int64_t kBase = 1700000000000;

quarn::TextMessageBroadcast message(uint64_t id, uint32_t sender, const std::string& name, const std::string& text,
                                    int64_t at) {
    quarn::TextMessageBroadcast m;
    m.message_id = id;
    m.channel_id = 1;
    m.sender_id = sender;
    m.sender_name = name;
    m.content = text;
    m.timestamp = at;
    return m;
}

class MessageView : public jevtest::LoggedWindowTest {
protected:
    MessageView() : LoggedWindowTest("app_message_view") { own_display = true; }  // reads the clipboard

    // A channel of `n` messages held locally, its history complete so nothing is asked for.
    void local_channel(size_t n, int64_t step_ms = 1000) {
        // The server's answer to the login's list request comes first: arriving later, it would
        // replace the channels fed here.
        ASSERT_TRUE(h->pump_until([&] { return state().channel_list_received; }, 15000));
        quarn::ChannelListResponse list;
        quarn::ChannelDescriptor c;
        c.channel_id = 1;
        c.name = "general";
        list.channels = {c};
        feed(MessageType::ChannelListResponse, list);
        auto& store = state().channel_messages[1];
        store.clear();
        static const char* kTexts[] = {"hello", "a **bold** word and `code`", "a longer line that says a little more than the others do",
                                       "two\nlines"};
        for (size_t i = 1; i <= n; ++i)
            store.push_back(message(i, 2 + i % 3, i % 3 ? "bob" : "carol", kTexts[i % 4],
                                    kBase + static_cast<int64_t>(i) * step_ms));
        state().current_channel_id = 1;
        // As if its first page had come: the sign-in's own ask may still be on its way.
        state().history_requested.erase(1);
        state().history_loaded.insert(1);
        state().history_complete.insert(1);
        state().scroll_to_bottom = true;
    }
    template <typename R>
    void feed(MessageType t, const R& record) {
        quarn::BinaryWriter w;
        quarn::serialize(w, record);
        state().handle_message(t, w.data(), w.size());
    }
    quarn::client::MessagePanel& panel() { return h->app->ui->message_panel; }
    std::string describe_rows() {
        const std::vector<uint64_t> rows = rows_now();
        if (rows.empty()) return "none";
        return std::to_string(*std::min_element(rows.begin(), rows.end())) + ".." +
               std::to_string(*std::max_element(rows.begin(), rows.end())) + " (" + std::to_string(rows.size()) +
               "), scroll " + std::to_string(state().message_list_at_bottom) + " requested " +
               std::to_string(state().history_requested.count(1));
    }
    // Rows reported in the last frame, by message id.
    std::vector<uint64_t> rows_now() const {
        std::vector<uint64_t> out;
        for (const auto& [label, frame] : seen.frame_of)
            if (frame == ImGui::GetFrameCount() && label.rfind("##msg_", 0) == 0) out.push_back(std::stoull(label.substr(6)));
        return out;
    }
    // A press and release of `button` (left_down or right_down) at a point.
    void press_at(ImVec2 at, bool& button) {
        mouse = at;
        frames(2);
        button = true;
        frames(1);
        button = false;
        frames(2);
    }
    void point_at_list() {
        const JevTestRect r = seen.by_label["##Messages"];
        mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        if (r.max_x <= r.min_x) mouse = ImVec2(700, 400);
    }
    size_t sent(MessageType t) const {
        size_t n = 0;
        for (const jevtest::Frame& f : server.frames()) n += f.type == static_cast<uint16_t>(t);
        return n;
    }
};

}  // namespace

TEST_F(MessageView, UnchangedRowsAreReadOnceAndAnEditShowsInTheNextFrame) {
    using quarn::client::ui::text_parse_count;
    sign_in();
    local_channel(300);
    // Settled: the rows measured and the list at its bottom, no row coming into view.
    uint64_t reads = 0;
    int still = 0;
    ASSERT_TRUE(h->pump_until([&] {
        still = text_parse_count() == reads ? still + 1 : 0;
        reads = text_parse_count();
        return still >= 3;
    }, 10000));
    ASSERT_GT(panel().rows_drawn_last_frame(), 5);
    // Frames of a view that did not change read no text again, whatever they draw.
    frames(10);
    EXPECT_EQ(text_parse_count(), reads) << "rows in view were read again";

    // The newest row ("hello") edited, as the server's broadcast says: the next frame draws the
    // new text, styles and mention read anew, and reads only that row.
    ASSERT_TRUE(shown_now("##msg_300"));
    EXPECT_NE(glyphs_drawn_in(seen.by_label["##msg_300"]).find("hello"), std::string::npos);
    quarn::MessageEditBroadcast edit;
    edit.channel_id = 1;
    edit.message_id = 300;
    edit.content = "**changed** text for @carol";
    edit.edited_at = kBase + 400000;
    feed(MessageType::MessageEditBroadcast, edit);
    frames(1);
    const std::string drawn = glyphs_drawn_in(seen.by_label["##msg_300"]);
    EXPECT_NE(drawn.find("changedtextfor@carol"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("hello"), std::string::npos) << drawn;
    EXPECT_EQ(text_parse_count(), reads + 1) << "only the edited row is read again";
    frames(3);
    EXPECT_EQ(text_parse_count(), reads + 1);
}

// Rows of right-to-left text and emoji sequences, and the reply and quote lines that quote them,
// draw kept forms: frames of an unchanged view make none anew, an edit makes its row's again.
// The reply and quote lines show the quoted text as its row does: in visual order, each sequence
// as its one picture, no part of it and no "?".
TEST_F(MessageView, ShapedRowsAndTheirReplyLinesAreMadeOnceAndDrawnWhole) {
    using quarn::client::ui::shown_text_made;
    const quarn::client::ui::EmojiSet* set = quarn::client::ui::emoji_set();
    if (!set) GTEST_SKIP() << "no emoji pack beside the client";
    sign_in();
    local_channel(20);
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // shin lamed vav mem
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::string text = hebrew + " " + thumbs;
    auto& store = state().channel_messages[1];
    store.push_back(message(21, 2, "bob", text, kBase + 21000));
    quarn::TextMessageBroadcast reply = message(22, 3, "carol", "an answer", kBase + 22000);
    reply.reply_to_id = 21;
    reply.reply_author = "bob";
    reply.reply_excerpt = text;
    store.push_back(reply);
    quarn::TextMessageBroadcast quote = message(23, 4, "bob", "quoted", kBase + 23000);
    quote.post_refs.push_back({21, 2, "bob", text});
    store.push_back(quote);
    state().scroll_to_bottom = true;

    const uint32_t picture = set->entries()[static_cast<size_t>(set->match(thumbs).index)].glyph;
    const auto has = [](const std::string& drawn, uint32_t cp) {
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, cp);
        return drawn.find(utf8) != std::string::npos;
    };
    // In visual order the Hebrew word reads from its last letter.
    const std::string visual = "\xD7\x9D\xD7\x95\xD7\x9C\xD7\xA9";
    uint64_t made = 0;
    int still = 0;
    ASSERT_TRUE(h->pump_until([&] {
        still = shown_text_made() == made ? still + 1 : 0;
        made = shown_text_made();
        return still >= 3 && shown_now("##msg_23") &&
               has(glyphs_drawn_in(seen.by_label["##msg_22"]), picture) &&
               has(glyphs_drawn_in(seen.by_label["##msg_23"]), picture);
    }, 10000)) << glyphs_drawn_in(seen.by_label["##msg_22"]);
    for (const char* row : {"##msg_21", "##msg_22", "##msg_23"}) {
        const std::string drawn = glyphs_drawn_in(seen.by_label[row]);
        SCOPED_TRACE(row + (" drew " + drawn));
        EXPECT_NE(drawn.find(visual), std::string::npos) << "not in visual order";
        EXPECT_TRUE(has(drawn, picture));
        EXPECT_FALSE(has(drawn, 0x1F3FD)) << "the skin tone shows as a part";
        EXPECT_EQ(drawn.find('?'), std::string::npos);
    }
    frames(10);
    EXPECT_EQ(shown_text_made(), made) << "rows in view made their text again";
    keep("shaped_rows_and_reply_lines.png");

    // An edit of the quoted row: its row is made anew (the reply keeps the excerpt it carries).
    quarn::MessageEditBroadcast edit;
    edit.channel_id = 1;
    edit.message_id = 21;
    edit.content = thumbs + " " + hebrew + " now";
    edit.edited_at = kBase + 400000;
    feed(MessageType::MessageEditBroadcast, edit);
    frames(2);
    EXPECT_GT(shown_text_made(), made);
    EXPECT_NE(glyphs_drawn_in(seen.by_label["##msg_21"]).find("now"), std::string::npos);
    made = shown_text_made();
    frames(5);
    EXPECT_EQ(shown_text_made(), made);
}

// A line mixing a right-to-left run with styled spans is placed by the bidi algorithm over the
// whole line, not span by span: the glyphs of the Hebrew words and the English one stand left to
// right in visual order across the bold and italic edges, and frames of the unchanged view read
// and shape nothing again.
TEST_F(MessageView, ALineMixingDirectionsAndStylesIsOrderedOverTheWholeLine) {
    using quarn::client::ui::shown_text_made;
    using quarn::client::ui::text_parse_count;
    sign_in();
    local_channel(5);
    const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", olam = "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
    const std::string shalom_drawn = "\xD7\x9D\xD7\x95\xD7\x9C\xD7\xA9", olam_drawn = "\xD7\x9D\xD7\x9C\xD7\x95\xD7\xA2";
    struct Case {
        uint64_t id;
        std::string text, drawn;
    } cases[] = {
        {21, shalom + " **" + olam + "** xyz", "xyz" + olam_drawn + shalom_drawn},
        {22, "**" + shalom + "** " + olam + " *xyz*", "xyz" + olam_drawn + shalom_drawn},
        {23, "xyz **" + shalom + "** " + olam, "xyz" + olam_drawn + shalom_drawn},
    };
    auto& store = state().channel_messages[1];
    for (const Case& c : cases) store.push_back(message(c.id, 2, "bob", c.text, kBase + 100000 + int64_t(c.id) * 1000));
    state().scroll_to_bottom = true;
    // Only the letters of the text: the name, time and avatar draw others.
    const auto text_glyphs = [](const std::string& drawn) {
        std::string out;
        for (size_t i = 0; i < drawn.size();) {
            const unsigned char c = static_cast<unsigned char>(drawn[i]);
            const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (c == 0xD7 || (n == 1 && c >= 'x' && c <= 'z')) out += drawn.substr(i, n);
            i += n;
        }
        return out;
    };
    uint64_t reads = 0, made = 0;
    int still = 0;
    ASSERT_TRUE(h->pump_until([&] {
        still = text_parse_count() == reads && shown_text_made() == made ? still + 1 : 0;
        reads = text_parse_count();
        made = shown_text_made();
        return still >= 3 && shown_now("##msg_23") &&
               text_glyphs(glyphs_left_to_right(seen.by_label["##msg_23"])).size() == cases[2].drawn.size();
    }, 10000)) << "still " << still << ", drew " << glyphs_left_to_right(seen.by_label["##msg_23"]);
    for (const Case& c : cases) {
        const std::string label = "##msg_" + std::to_string(c.id);
        SCOPED_TRACE(label);
        EXPECT_EQ(text_glyphs(glyphs_left_to_right(seen.by_label[label])), c.drawn);
        EXPECT_EQ(glyphs_drawn_in(seen.by_label[label]).find('?'), std::string::npos);
    }
    keep("mixed_direction_styled_lines.png");
    frames(10);
    EXPECT_EQ(text_parse_count(), reads) << "the lines were read again";
    EXPECT_EQ(shown_text_made(), made) << "the pieces were shaped again";
}

TEST_F(MessageView, OnlyRowsNearTheViewAreLaidOutWhateverTheChannelLength) {
    sign_in();
    local_channel(2000);
    frames(5);
    std::vector<uint64_t> rows = rows_now();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(*std::max_element(rows.begin(), rows.end()), 2000u) << "the list opens at its newest row";
    const size_t at_bottom = rows.size();
    EXPECT_EQ(static_cast<size_t>(panel().rows_drawn_last_frame()), at_bottom);
    EXPECT_LT(at_bottom, 120u) << "rows far above the view are stepped over";

    point_at_list();
    wheel = 100000;  // to the very top
    frames(4);
    rows = rows_now();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(*std::min_element(rows.begin(), rows.end()), 1u);
    EXPECT_LT(rows.size(), 120u);
    EXPECT_TRUE(shown_now("--- Beginning of channel ---"));

    // Halfway: a row there is reported at the list's middle only after a jump to it.
    state().jump_to_post(1, 1000);
    frames(3);
    rows = rows_now();
    EXPECT_NE(std::find(rows.begin(), rows.end(), 1000u), rows.end()) << "the jump target is laid out";
    EXPECT_LT(rows.size(), 120u);
}

TEST_F(MessageView, OlderPagesAreAskedOnceEachAndTheFirstVisibleRowStaysPut) {
    // Older pages are held at the server until the loading line was seen, however slow the frames.
    const std::string release = h->dir + "/release-history";
    sign_in({"--demo", "--quiet", "--history-hold", release});
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(1) && !state().channel_messages[1].empty(); }, 15000));
    frames(5);
    const size_t before = sent(MessageType::TextMessageHistoryRequest);
    point_at_list();
    wheel = 100000;
    ASSERT_TRUE(h->pump_until([&] { return state().history_requested.count(1) != 0; }, 5000)) << "no older page was asked for";
    const uint64_t oldest = state().channel_messages[1].front().message_id;
    const std::string label = "##msg_" + std::to_string(oldest);
    const size_t count_before = state().channel_messages[1].size();
    ASSERT_TRUE(h->pump_until([&] { return shown_now("Loading older messages..."); }, 10000));
    const float top_before = seen.by_label[label].min_y;
    std::ofstream(release).put('\n');
    size_t while_loading = 0;
    ASSERT_TRUE(h->pump_until(
        [&] {
            while_loading = sent(MessageType::TextMessageHistoryRequest);
            return state().channel_messages[1].size() > count_before;
        },
        10000));
    EXPECT_EQ(while_loading, before + 1) << "one request while the page was loading";
    // From the frame the page landed in on, the row that was first stays on screen, and the view,
    // no longer at the top, asks for no further page.
    const size_t count_after = state().channel_messages[1].size();
    for (int i = 0; i <= 8; ++i) {
        if (i > 0) frames(1);
        ASSERT_TRUE(shown_now(label)) << i << " frames after the page came, the row that was first is off screen; rows now "
                                      << describe_rows();
        ASSERT_EQ(state().history_requested.count(1), 0u) << i << " frames after the page came, another was asked for";
        ASSERT_EQ(state().channel_messages[1].size(), count_after);
    }
    EXPECT_EQ(sent(MessageType::TextMessageHistoryRequest), before + 1);
    EXPECT_NEAR(seen.by_label[label].min_y, top_before, 1.0f) << "the anchor keeps the row where it was";
    const float settled = seen.by_label[label].min_y;
    frames(10);
    EXPECT_NEAR(seen.by_label[label].min_y, settled, 1.0f) << "and it stays there";

    // Read to the beginning, a page for each time the view reaches the top: once it shows,
    // nothing more is asked for.
    for (int i = 0; i < 20 && !state().history_complete.count(1); ++i) {
        const size_t had = state().channel_messages[1].size();
        wheel = 100000;
        h->pump_until([&] { return state().history_complete.count(1) || state().channel_messages[1].size() > had; }, 5000);
    }
    ASSERT_TRUE(state().history_complete.count(1));
    wheel = 100000;
    frames(5);
    const size_t at_beginning = sent(MessageType::TextMessageHistoryRequest);
    EXPECT_TRUE(shown_now("--- Beginning of channel ---"));
    wheel = 100000;
    frames(20);
    EXPECT_EQ(sent(MessageType::TextMessageHistoryRequest), at_beginning);
}

// A page of history that comes broken (the fixture sends a cut answer) or never comes (it holds
// the request, and the client's clock runs past the wait) ends the loading line: the list says it
// could not load and asks again at "Try again", in the channel's list and in a thread alike.
TEST_F(MessageView, AHistoryPageThatIsBrokenOrNeverComesEndsTheLoadingLineWithAWayToTryAgain) {
    constexpr uint32_t kGeneral = 1;
    constexpr uint64_t kSeededThread = 9001;  // a thread of #general with a page of replies
    server.with_stdin = true;
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet"}));
    // The client's clock, run ahead past a wait without waiting for it.
    const auto skew = std::make_shared<int64_t>(0);
    state().clock = [skew] { return quarn::now_ms() + *skew; };
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(kGeneral) && !state().channel_messages[kGeneral].empty(); }, 15000));
    ASSERT_TRUE(h->pump_until([&] { return state().threads.count(kGeneral) != 0; }, 15000));

    const auto withhold = [&](const std::string& types) {
        ASSERT_TRUE(server.push_and_wait(R"({"op": "withhold", "types": [)" + types + "]}", "WITHHOLD"));
    };
    // A known answer whose list claims five messages and holds none, for `id` (its first field).
    const auto broken = [&](MessageType type, uint64_t id, size_t id_bytes) {
        quarn::BinaryWriter w;
        if (id_bytes == 4) w.write_u32(static_cast<uint32_t>(id));
        else w.write_u64(id);
        w.write_u32(5);
        char hex[3];
        std::string text;
        for (size_t i = 0; i < w.size(); ++i) {
            std::snprintf(hex, sizeof hex, "%02x", w.data()[i]);
            text += hex;
        }
        ASSERT_TRUE(server.push(R"({"op": "frame", "type": )" + std::to_string(static_cast<int>(type)) + R"(, "hex": ")" + text + "\"}"));
    };
    struct Place {
        const char* name;
        MessageType asked, answer;
        size_t id_bytes;
        std::string loading, failed, retry;
    };
    const Place places[] = {
        {"channel", MessageType::TextMessageHistoryRequest, MessageType::TextMessageHistoryResponse, 4,
         "Loading older messages...", "Could not load messages", "Try again##history_retry"},
        {"thread", MessageType::ThreadMessageHistoryRequest, MessageType::ThreadMessageHistoryResponse, 8,
         "thread Loading older messages...", "thread Could not load messages", "Try again##thread_history_retry"},
    };
    for (const Place& place : places) {
        const bool thread = place.answer == MessageType::ThreadMessageHistoryResponse;
        // The thread's lines in the smallest window, its pane beside the channel's.
        if (thread) {
            SDL_SetWindowSize(h->app->window, 640, 480);
            ASSERT_TRUE(h->pump_until([&] { return seen.by_label["##Messages"].max_x < 640; }, 10000));
        }
        const uint64_t id = thread ? kSeededThread : kGeneral;
        const auto in_flight = [&] {
            return thread ? state().thread_history_in_flight.count(id) != 0 : state().history_requested.count(kGeneral) != 0;
        };
        const auto loaded = [&] {
            return thread ? state().thread_messages[id].size() : state().channel_messages[kGeneral].size();
        };
        for (const bool never_comes : {false, true}) {
            SCOPED_TRACE(std::string(place.name) + (never_comes ? ": the page never comes" : ": the page is broken"));
            withhold(std::to_string(static_cast<int>(place.asked)));
            if (thread) {
                // The thread's first page (the demo's threads are one page long) is asked for afresh.
                state().thread_messages.erase(id);
                state().thread_history_loaded.erase(id);
                state().thread_history_complete.erase(id);
                if (!state().open_thread_id) state().navigate_thread(id, kGeneral, 0);
            } else {
                // Older messages, asked for with the list scrolled to its top.
                const JevTestRect r = seen.by_label["##Messages"];
                mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
                ASSERT_TRUE(h->pump_until([&] {
                    wheel = 1000;
                    return in_flight();
                }, 10000)) << "no page was asked for";
                wheel = 0;
            }
            const size_t had = loaded();
            ASSERT_TRUE(h->pump_until([&] { return in_flight() && shown_now(place.loading); }, 10000));
            if (never_comes) *skew += quarn::client::AppState::kRequestAnswerMs + 1000;
            else ASSERT_NO_FATAL_FAILURE(broken(place.answer, id, place.id_bytes));
            ASSERT_TRUE(h->pump_until([&] { return shown_now(place.failed); }, 10000)) << "the loading line stays";
            EXPECT_FALSE(in_flight());
            EXPECT_FALSE(shown_now(place.loading));
            // Where the user scrolls to read it, at the list's top, it stands whole in the list.
            const std::string list_label = thread ? "##thread_messages" : "##Messages";
            const JevTestRect list = seen.by_label[list_label];
            mouse = ImVec2((list.min_x + list.max_x) / 2, (list.min_y + list.max_y) / 2);
            wheel = 1000;
            frames(3);
            const JevTestRect line = seen.by_label[place.failed], button = seen.by_label[place.retry];
            EXPECT_TRUE(line.min_y >= list.min_y && line.max_y <= list.max_y) << "the line is out of the list's sight";
            EXPECT_LE(button.max_x, list.max_x) << "Try again runs past the list";
            keep(std::string("history_failed_") + place.name + (never_comes ? "_silent" : "_broken") + ".png");
            // Nothing is asked again until the user does; then the page comes.
            const size_t asked = sent(place.asked);
            frames(10);
            EXPECT_EQ(sent(place.asked), asked) << "asked again without a word from the user";
            withhold("");
            click(place.retry);
            ASSERT_TRUE(h->pump_until([&] { return loaded() > had && !in_flight(); }, 10000)) << "Try again brought no page";
            EXPECT_EQ(sent(place.asked), asked + 1);
            frames(2);
            EXPECT_FALSE(shown_now(place.failed));
            EXPECT_TRUE(state().toasts.empty() || state().toasts.back().text.find("timed out") == std::string::npos)
                << "the list says it; no toast besides";
        }
    }
}

// A channel opened on its unread messages alone (#announcements: 1 of 8, #dev: 13 of 70) does not
// fill the view and has no top to scroll to: older pages come until it is full or complete.
TEST_F(MessageView, AViewTheFirstPageDoesNotFillAsksForOlderUntilFullOrAtTheBeginning) {
    sign_in({"--demo", "--quiet"});
    // The open channel's threads land as rows below it in the sidebar, moving the channels under
    // them: each click waits for that list.
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##ch3") && shown_now("##ch4") && state().threads.count(1); }, 15000));
    click("##ch3");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("--- Beginning of channel ---"); }, 15000))
        << "messages loaded: " << state().channel_messages[3].size();
    EXPECT_EQ(state().channel_messages[3].size(), 8u);

    ASSERT_TRUE(h->pump_until([&] { return state().threads.count(3) != 0; }, 15000));
    click("##ch4");
    const auto full = [&] {
        return state().current_channel_id == 4 && state().history_requested.count(4) == 0 &&
               (state().history_complete.count(4) || state().channel_messages[4].size() > 13);
    };
    ASSERT_TRUE(h->pump_until(full, 15000)) << "messages loaded: " << state().channel_messages[4].size();
    // Once the view is full, nothing more is asked for until it is scrolled.
    frames(5);
    const size_t asked = sent(MessageType::TextMessageHistoryRequest);
    const size_t had = state().channel_messages[4].size();
    frames(20);
    EXPECT_EQ(sent(MessageType::TextMessageHistoryRequest), asked);
    EXPECT_EQ(state().channel_messages[4].size(), had);
}

TEST_F(MessageView, MessagesArrivingWhileScrolledUpAreCountedOnTheJumpButton) {
    sign_in();
    local_channel(300);
    frames(5);
    point_at_list();
    wheel = 30;
    frames(4);
    ASSERT_FALSE(state().message_list_at_bottom);
    EXPECT_TRUE(shown_now("Jump to bottom v"));
    for (uint64_t i = 1; i <= 3; ++i) {
        state().add_message(message(300 + i, 3, "carol", "news " + std::to_string(i), kBase + 400000 + int64_t(i)), false);
        frames(2);
        if (i == 1) {
            EXPECT_TRUE(shown_now("1 new message v"));
        }
    }
    EXPECT_TRUE(shown_now("3 new messages v"));
    click("3 new messages v");
    frames(4);
    EXPECT_EQ(state().unseen_below, 0u);
    EXPECT_TRUE(state().message_list_at_bottom);
    const std::vector<uint64_t> rows = rows_now();
    EXPECT_NE(std::find(rows.begin(), rows.end(), 303u), rows.end());
}

TEST_F(MessageView, GroupsBreakAtFiveMinutesAndTheDividerIsDrawnInItsColour) {
    sign_in();
    local_channel(0);
    auto& store = state().channel_messages[1];
    store.push_back(message(1, 2, "bob", "first", kBase));
    store.push_back(message(2, 2, "bob", "same group", kBase + 299999));
    store.push_back(message(3, 2, "bob", "new group", kBase + 299999 + 300000));
    store.push_back(message(4, 3, "carol", "unread one", kBase + 700000));
    store.push_back(message(5, 3, "carol", "unread two", kBase + 700001));
    state().history_complete.erase(1);
    state().first_unread_anchor[1] = 3;
    frames(6);
    const float h1 = seen.by_label["##msg_1"].max_y - seen.by_label["##msg_1"].min_y;
    const float h2 = seen.by_label["##msg_2"].max_y - seen.by_label["##msg_2"].min_y;
    const float h3 = seen.by_label["##msg_3"].max_y - seen.by_label["##msg_3"].min_y;
    // In the compact layout a group start carries "[time] name" on its text line: wider, not taller.
    const float w1 = seen.by_label["##msg_1"].max_x - seen.by_label["##msg_1"].min_x;
    EXPECT_NEAR(h1, h2, 1.0f);
    EXPECT_NEAR(h3, h1, 1.0f);
    (void)w1;
    // A follow-up row starts past the time column, under the name; a new group at the edge.
    const float time_column = ImGui::CalcTextSize("[00:00]").x;
    EXPECT_GE(seen.by_label["##msg_2"].min_x, seen.by_label["##msg_1"].min_x + time_column) << "the follow-up starts at the edge";
    EXPECT_EQ(seen.by_label["##msg_3"].min_x, seen.by_label["##msg_1"].min_x);
    EXPECT_EQ(seen.by_label["##msg_5"].min_x, seen.by_label["##msg_2"].min_x);
    const JevTestRect gap12{0, seen.by_label["##msg_1"].max_y, 0, seen.by_label["##msg_2"].min_y};
    const JevTestRect gap23{0, seen.by_label["##msg_2"].max_y, 0, seen.by_label["##msg_3"].min_y};
    EXPECT_GT(gap23.max_y - gap23.min_y, gap12.max_y - gap12.min_y + 4) << "the group spacer stands before a new group only";

    ASSERT_TRUE(shown_now("##new_divider"));
    const JevTestRect d = seen.by_label["##new_divider"];
    EXPECT_GT(d.min_y, seen.by_label["##msg_3"].min_y) << "the divider comes after the last read message";
    EXPECT_LT(d.min_y, seen.by_label["##msg_4"].min_y);
    keep("divider.png");
    int w = 0, hh = 0, n = 0;
    unsigned char* px = stbi_load((h->dir + "/divider.png").c_str(), &w, &hh, &n, 4);
    ASSERT_NE(px, nullptr);
    const int y = static_cast<int>(d.min_y + ImGui::GetTextLineHeight() * 0.5f);
    const int x = static_cast<int>(d.min_x + 30);
    const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
    EXPECT_GT(p[0], 150) << "red of (220, 80, 80) over the background";
    EXPECT_LT(p[1], 110);
    EXPECT_LT(p[2], 110);
    stbi_image_free(px);
}

// A message that mentions the user is banded over its own row only: the follow-up under it and
// the next group show the list's plain background, whatever the mentioned row's height.
TEST_F(MessageView, AMentionsBandEndsWithItsRow) {
    sign_in();
    local_channel(0);
    const std::string me = "@" + state().own_username;
    auto& store = state().channel_messages[1];
    store.push_back(message(1, 2, "bob", me + " one line", kBase));
    store.push_back(message(2, 2, "bob", "a follow-up for someone else", kBase + 1000));
    store.push_back(message(3, 2, "bob", me + " two\nlines", kBase + 2000));
    store.push_back(message(4, 2, "bob", "another follow-up", kBase + 3000));
    store.push_back(message(5, 3, "carol", "a new group", kBase + 400000));
    frames(6);
    for (int id = 1; id <= 5; ++id) ASSERT_TRUE(shown_now("##msg_" + std::to_string(id))) << id;
    keep("mention_band.png");
    int w = 0, hh = 0, n = 0;
    unsigned char* px = stbi_load((h->dir + "/mention_band.png").c_str(), &w, &hh, &n, 4);
    ASSERT_NE(px, nullptr);
    // Right of every text, inside the band's width; the middle and the last pixel line of a row.
    const int x = static_cast<int>(seen.by_label["##Messages"].max_x) - 40;
    const auto at = [&](int y) {
        const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto middle = [&](int id) {
        const JevTestRect r = seen.by_label["##msg_" + std::to_string(id)];
        return at(static_cast<int>((r.min_y + r.max_y) / 2));
    };
    const auto last_line = [&](int id) { return at(static_cast<int>(seen.by_label["##msg_" + std::to_string(id)].max_y) - 2); };
    const std::array<int, 3> plain = middle(5);
    EXPECT_NE(middle(1), plain) << "the mention is not banded";
    EXPECT_NE(last_line(3), plain) << "the band of a two-line mention stops before its second line";
    EXPECT_EQ(middle(2), plain) << "the band of a one-line mention lies over the follow-up";
    EXPECT_EQ(middle(4), plain);
    stbi_image_free(px);
}

namespace {

std::string labels(const std::vector<quarn::client::ui::MessageAction>& actions) {
    std::string out;
    for (const auto& a : actions) out += (out.empty() ? "" : "|") + a.label;
    return out;
}

}  // namespace

TEST_F(MessageView, ActionsFollowTheTableAndTheirRequestsReachTheServer) {
    sign_in();
    local_channel(3);
    quarn::ChannelListResponse list;
    quarn::ChannelDescriptor plain, sealed;
    plain.channel_id = 1;
    plain.name = "general";
    sealed.channel_id = 2;
    sealed.name = "vault";
    sealed.is_encrypted = true;
    list.channels = {plain, sealed};
    feed(MessageType::ChannelListResponse, list);
    frames(2);
    ASSERT_TRUE(state().emoji_atlas.loaded());
    const uint32_t me = state().own_user_id;
    const int64_t now = state().now();
    constexpr uint64_t kAdmin = uint64_t{1} << 31, kDelete = uint64_t{1} << 6, kThread = uint64_t{1} << 14,
                       kPin = uint64_t{1} << 39;
    const struct {
        uint32_t channel;
        bool own;
        int64_t age_ms;
        int32_t window_s;
        uint64_t perms;
        uint64_t id;
        const char* want;
    } cases[] = {
        {1, false, 0, 0, 0, 10, "React with Thumbs Up|Add Reaction...|Reply|Forward...|Mark Unread|Copy Text|Copy Link|Report Message..."},
        {1, true, 0, 0, 0, 10, "React with Thumbs Up|Add Reaction...|Reply|Forward...|Edit|Mark Unread|Copy Text|Copy Link|Delete..."},
        {1, true, 120000, 60, 0, 10, "React with Thumbs Up|Add Reaction...|Reply|Forward...|Mark Unread|Copy Text|Copy Link|Delete..."},
        {1, true, 30000, 60, 0, 1, "React with Thumbs Up|Add Reaction...|Reply|Forward...|Edit|Copy Text|Copy Link|Delete..."},
        {1, false, 0, 0, kAdmin, 10,
         "React with Thumbs Up|Add Reaction...|Reply|Create Thread...|Forward...|Pin Message|Mark Unread|Copy Text|Copy Link|Report Message...|Delete..."},
        {1, false, 0, 0, kDelete | kThread | kPin, 10,
         "React with Thumbs Up|Add Reaction...|Reply|Create Thread...|Forward...|Pin Message|Mark Unread|Copy Text|Copy Link|Report Message...|Delete..."},
        {2, true, 0, 0, kAdmin, 10, "Reply|Forward...|Mark Unread|Copy Text|Copy Link|Delete..."},
        {2, false, 0, 0, 0, 10, "Reply|Forward...|Mark Unread|Copy Text|Copy Link|Report Message..."},
    };
    auto& net = *h->app->net;
    auto& cfg = h->app->config;
    for (const auto& c : cases) {
        quarn::TextMessageBroadcast m = message(c.id, c.own ? me : 99, c.own ? "alice" : "zed", "hi", now - c.age_ms);
        m.channel_id = c.channel;
        state().my_permissions = c.perms;
        state().edit_window_seconds = c.window_s;
        EXPECT_EQ(labels(panel().build_message_actions(state(), net, cfg, m)), c.want)
            << "channel " << c.channel << " own " << c.own << " age " << c.age_ms << " perms " << c.perms;
    }
    cfg.quick_react_emoji = "custom:cat";
    quarn::TextMessageBroadcast m = message(10, 99, "zed", "{fx:slam} red:" + std::string(121, 'x'), now);
    EXPECT_EQ(panel().build_message_actions(state(), net, cfg, m)[0].label, "React with Quick");
    cfg.quick_react_emoji.clear();

    // The requests: quick reaction, pin, mark unread, delete with Shift; the rest change the model.
    state().my_permissions = kAdmin;
    auto run = [&](const std::string& label) {
        for (auto& a : panel().build_message_actions(state(), net, cfg, m))
            if (a.label == label) return a.fn(), true;
        return false;
    };
    ASSERT_TRUE(run("React with Thumbs Up"));
    ASSERT_TRUE(run("Pin Message"));
    ASSERT_TRUE(run("Mark Unread"));
    EXPECT_EQ(state().read_markers[1], 9u);
    ImGui::GetIO().KeyShift = false;
    ASSERT_TRUE(run("Delete..."));
    ASSERT_TRUE(state().confirm.has_value()) << "without Shift the delete asks first";
    EXPECT_EQ(state().confirm->message, "\"" + std::string(117, 'x') + "...\"\n\nHold Shift when you click Delete to skip this.");
    ImGui::GetIO().KeyShift = true;
    ASSERT_TRUE(run("Delete..."));
    ImGui::GetIO().KeyShift = false;
    ASSERT_TRUE(run("Reply"));
    EXPECT_EQ(state().composer_insert, ">>10 ");
    EXPECT_EQ(state().reply_to_id, 0u) << "a plain channel reply is a post reference";
    ASSERT_TRUE(run("Copy Link"));
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::MessageDeleteRequest) == 1; }, 5000));
    EXPECT_EQ(sent(MessageType::ReactionAdd), 1u);
    EXPECT_EQ(sent(MessageType::MessagePinRequest), 1u);
    for (const jevtest::Frame& f : server.frames())
        if (f.type == static_cast<uint16_t>(MessageType::ChannelMarkRead) && f.payload.size() == 13) {
            quarn::BinaryReader r(f.payload.data(), f.payload.size());
            quarn::ChannelMarkRead mr;
            ASSERT_TRUE(quarn::deserialize(r, mr));
            if (mr.mark_unread) {
                EXPECT_EQ(mr.message_id, 9u);
            }
        }
    if (has_xclip()) {
        EXPECT_EQ(clipboard(), "quarn://" + cfg.server_host + ":" + std::to_string(cfg.server_port) + "/c/1/m/10");
    }
}

namespace {

struct Png {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    bool load(const std::string& path) {
        int n = 0;
        unsigned char* p = stbi_load(path.c_str(), &w, &h, &n, 4);
        if (!p) return false;
        px.assign(p, p + static_cast<size_t>(w) * h * 4);
        stbi_image_free(p);
        return true;
    }
    const unsigned char* at(int x, int y) const { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
    // Pixels of a rectangle close to a colour.
    int count(const JevTestRect& r, int cr, int cg, int cb, int tol = 40) const {
        int n = 0;
        for (int y = std::max(0, int(r.min_y)); y < std::min(h, int(r.max_y)); ++y)
            for (int x = std::max(0, int(r.min_x)); x < std::min(w, int(r.max_x)); ++x) {
                const unsigned char* p = at(x, y);
                n += std::abs(p[0] - cr) < tol && std::abs(p[1] - cg) < tol && std::abs(p[2] - cb) < tol;
            }
        return n;
    }
};

}  // namespace

TEST_F(MessageView, ShowcaseChannelDrawsEveryFormAndItsRequestsGetAnswers) {
    sign_in({"--demo", "--quiet", "--showcase"});
    ASSERT_TRUE(h->pump_until([&] { return state().find_channel(901) != nullptr; }, 15000));
    state().navigate_channel(901, 0);
    ASSERT_TRUE(h->pump_until([&] { return state().history_loaded.count(901) && !state().channel_messages[901].empty(); }, 10000));
    ASSERT_TRUE(h->pump_until([&] { return state().link_previews.count("https://example.org/guide") != 0; }, 10000))
        << "the preview was asked for and answered";
    frames(6);
    const auto& msgs = state().channel_messages[901];
    ASSERT_EQ(msgs.size(), 12u);
    auto row = [&](size_t i) { return seen.by_label["##msg_" + std::to_string(msgs[i].message_id)]; };
    point_at_list();
    wheel = 100000;
    frames(4);
    wheel = 100000;
    frames(4);
    mouse = ImVec2(-1000, -1000);
    frames(2);
    keep("showcase_top.png");
    Png shot;
    ASSERT_TRUE(shot.load(h->dir + "/showcase_top.png"));
    EXPECT_GT(shot.count(row(3), 255, 0, 0, 30), 40) << "\"red:\" draws its text in red";
    EXPECT_GT(shot.count(row(4), 255, 136, 0, 30), 40) << "\"ff8800:\" draws its text in that colour";
    // Reactions: one's own chip removes, another adds; the broadcast changes the chips.
    const uint64_t first = msgs[0].message_id;
    ASSERT_TRUE(shown_now("##rxn_" + std::to_string(first) + "_thumbs_up"));
    click("##rxn_" + std::to_string(first) + "_heart");
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::ReactionAdd) == 1; }, 5000));
    click("##rxn_" + std::to_string(first) + "_thumbs_up");
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::ReactionRemove) == 1; }, 5000));
    ASSERT_TRUE(h->pump_until(
        [&] {
            const auto* m = state().find_channel_message(901, first);
            const uint32_t me = state().own_user_id;
            return m && m->reactions.size() == 2 && m->reactions[0].count == 1 && m->reactions[1].count == 2 &&
                   m->reactions[1].user_ids.back() == me && m->reactions[0].user_ids == std::vector<uint32_t>{101};
        },
        5000))
        << "the broadcasts updated the message's reactions";

    // The poll: a vote on an option not yet one's own carries the flag 0.
    const std::string opt = "##poll_opt_77_1";
    ASSERT_TRUE(shown_now(opt));
    click(opt);
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::PollVote) == 1; }, 5000));
    ASSERT_TRUE(h->pump_until([&] { return state().polls[77].my_votes.count(1) != 0; }, 5000));
    for (const jevtest::Frame& f : server.frames())
        if (f.type == static_cast<uint16_t>(MessageType::PollVote)) {
            EXPECT_EQ(f.payload.back(), 0);
        }
    point_at_list();
    wheel = -100000;
    frames(4);
    mouse = ImVec2(-1000, -1000);
    frames(2);
    keep("showcase.png");
    const std::string lp = "##lp_" + std::to_string(msgs[8].message_id) + "_0";
    EXPECT_TRUE(shown_now(lp)) << "a card for the link";
    EXPECT_TRUE(shown_now("##embed_" + std::to_string(msgs[10].message_id)));
    EXPECT_TRUE(shown_now("Spoiler - click to reveal##sp_880002"));
    EXPECT_TRUE(shown_now("Download: install.sh##fdl_880001"));

    // One request per link, whatever the number of frames and rows showing it.
    size_t previews = 0;
    for (const jevtest::Frame& f : server.frames()) previews += f.type == static_cast<uint16_t>(MessageType::LinkPreviewRequest);
    EXPECT_EQ(previews, 1u);

}

TEST_F(MessageView, SpoilerChannelsWaitForRevealAndReducedMotionStandsStill) {
    sign_in({"--demo", "--quiet", "--showcase"});
    ASSERT_TRUE(h->pump_until([&] { return state().find_channel(902) != nullptr; }, 15000));
    state().navigate_channel(902, 0);
    frames(4);
    ASSERT_TRUE(shown_now("Reveal content"));
    EXPECT_TRUE(rows_now().empty()) << "nothing of the channel shows behind the gate";
    click("Reveal content");
    ASSERT_TRUE(h->pump_until([&] { return !rows_now().empty(); }, 10000));
    state().navigate_channel(1, 0);
    frames(3);
    state().navigate_channel(902, 0);
    frames(3);
    EXPECT_FALSE(shown_now("Reveal content")) << "revealed for the rest of the session";

    // With reduced motion the animated forms stand still: two frames apart in time are equal.
    h->app->config.reduce_motion = true;
    state().navigate_channel(901, 0);
    ASSERT_TRUE(h->pump_until([&] { return state().channel_messages[901].size() == 12; }, 10000));
    point_at_list();
    for (int i = 0; i < 3; ++i) {
        wheel = 100000;
        frames(3);
    }
    mouse = ImVec2(-1000, -1000);
    frames(4);
    const JevTestRect list = seen.by_label["##msg_" + std::to_string(state().channel_messages[901][5].message_id)];
    const JevTestRect waves = seen.by_label["##msg_" + std::to_string(state().channel_messages[901][7].message_id)];
    keep("still_a.png");
    h->pump_for(400);
    keep("still_b.png");
    Png a, b;
    ASSERT_TRUE(a.load(h->dir + "/still_a.png"));
    ASSERT_TRUE(b.load(h->dir + "/still_b.png"));
    for (const JevTestRect& rr : {list, waves}) {
        ASSERT_GT(rr.min_y, 0) << "the row is on screen";
        ASSERT_LT(rr.max_y, a.h);
        for (int y = int(rr.min_y); y < int(rr.max_y); ++y)
            for (int x = int(rr.min_x); x < int(rr.max_x); ++x)
                ASSERT_EQ(std::memcmp(a.at(x, y), b.at(x, y), 3), 0) << "pixel " << x << "," << y << " moved";
    }
}

TEST_F(MessageView, ForwardListsOnlyPlainTextChannelsAndSendsTheSourceWithAllItsFiles) {
    sign_in();
    // The sign-in's own load ends first, so that its channel list cannot land over the one fed here.
    ASSERT_TRUE(h->pump_until([&] { return h->app->ui->loading_done; }, 10000));
    local_channel(2);
    quarn::ChannelListResponse list;
    const struct {
        uint32_t id;
        uint8_t kind;
        bool sealed;
        const char* name;
    } chans[] = {{1, 0, false, "general"}, {2, 1, false, "lounge"}, {3, 0, true, "vault"}, {4, 3, false, "news"}};
    for (const auto& c : chans) {
        quarn::ChannelDescriptor d;
        d.channel_id = c.id;
        d.channel_type = c.kind;
        d.is_encrypted = c.sealed;
        d.name = c.name;
        list.channels.push_back(d);
    }
    feed(MessageType::ChannelListResponse, list);
    // A link in an encrypted channel's message is never handed to the server for a preview.
    quarn::TextMessageBroadcast secret = message(50, 2, "bob", "see https://example.org/private", kBase + 5000);
    secret.channel_id = 3;
    state().channel_messages[3].push_back(secret);
    state().history_loaded.insert(3);
    state().navigate_channel(3, 0);
    frames(6);
    EXPECT_TRUE(shown_now("##msg_50"));
    state().navigate_channel(1, 0);
    frames(4);

    quarn::TextMessageBroadcast m = message(2, 2, "bob", "{fx:glow} blue:look at this", kBase + 2000);
    m.reply_to_id = 1;
    m.signature.signature = {1, 2, 3};
    quarn::AttachmentInfo open_file, sealed_file;
    open_file.media_id = 501;
    open_file.file_name = "a.png";
    sealed_file.media_id = 502;
    sealed_file.encrypted = true;
    m.attachments = {open_file, sealed_file};
    for (auto& a : panel().build_message_actions(state(), *h->app->net, h->app->config, m))
        if (a.label == "Forward...") a.fn();
    ASSERT_TRUE(h->pump_until([&] { return shown_now("# general##fwd_1"); }, 5000)) << "the forward dialog opens";
    frames(2);
    EXPECT_TRUE(shown_now("# news##fwd_4"));
    EXPECT_FALSE(shown_now("# lounge##fwd_2")) << "voice-only";
    EXPECT_FALSE(shown_now("# vault##fwd_3")) << "end-to-end encrypted";
    click("# news##fwd_4");
    click("##fwd_go");
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::TextMessageSend) == 1; }, 5000));
    for (const jevtest::Frame& f : server.frames()) {
        if (f.type != static_cast<uint16_t>(MessageType::TextMessageSend)) continue;
        quarn::BinaryReader r(f.payload.data(), f.payload.size());
        quarn::TextMessageSend s;
        ASSERT_TRUE(quarn::deserialize(r, s));
        EXPECT_EQ(s.channel_id, 4u);
        EXPECT_EQ(s.content, "look at this") << "without its effect marker and colour prefix";
        EXPECT_EQ(s.reply_to_id, 0u);
        EXPECT_EQ(s.attachment_ids, (std::vector<uint64_t>{501, 502})) << "every attachment, in order";
        EXPECT_TRUE(s.signature.signature.empty());
        EXPECT_EQ(s.forwarded_message_id, 2u);
        EXPECT_EQ(s.forwarded_channel_id, 1u);
        EXPECT_EQ(s.forwarded_author, "bob");
    }
    EXPECT_EQ(sent(MessageType::LinkPreviewRequest), 0u) << "no preview request for the encrypted channel's link";
}

// At the bottom of the list the newest line is whole: its descenders and underscores reach
// below the line's height and must still lie inside the list, at every window size.
TEST_F(MessageView, TheNewestLineIsNotCutAtTheBottomEdge) {
    sign_in();
    local_channel(40);
    state().channel_messages[1].back().content = "pgqy jump_go snake_case";
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const float below = font->Ascent - font->Descent - font->FontSize;
    for (const auto& [w, hgt] : {std::pair{800, 600}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(hgt));
        SDL_SetWindowSize(h->app->window, w, hgt);
        state().scroll_to_bottom = true;
        frames(6);
        ASSERT_TRUE(shown_now("##msg_40"));
        ASSERT_TRUE(shown_now("##message_scroll"));
        const JevTestRect row = seen.by_label["##msg_40"], list = seen.by_label["##message_scroll"];
        EXPECT_LE(row.max_y + below, list.max_y) << "the last line's glyphs run past the list's bottom edge";
    }
    keep("newest_line.png");
}

TEST_F(MessageView, ShortChannelsNotesTypingAndThePicker) {
    sign_in();
    local_channel(0);
    state().history_complete.erase(1);
    state().channel_typing[1] = {{3, "carol", state().now()}};
    frames(4);
    EXPECT_TRUE(shown_now("No messages yet."));
    EXPECT_FALSE(shown_now("##typing")) << "an empty channel shows only its empty state";

    // A short channel that has all its messages: at the bottom every frame, nothing older asked
    // for, no jump button.
    state().history_complete.insert(1);
    for (uint64_t i = 1; i <= 3; ++i) state().channel_messages[1].push_back(message(i, 2, "bob", "hi", kBase + int64_t(i)));
    for (int i = 0; i < 3; ++i) {
        state().ephemeral_notes.push_back({1, "note" + std::to_string(i), "text " + std::to_string(i), 0});
    }
    // carol types again: on a loaded machine the frames above may outlast her first notice's 5 s.
    state().channel_typing[1] = {{3, "carol", state().now()}};
    frames(4);
    EXPECT_TRUE(state().message_list_at_bottom);
    EXPECT_FALSE(state().load_older_requested);
    EXPECT_FALSE(shown_now("Jump to bottom v"));
    EXPECT_TRUE(shown_now("##typing"));
    click("Dismiss##note1");
    ASSERT_EQ(state().ephemeral_notes.size(), 2u);
    EXPECT_EQ(state().ephemeral_notes[0].author, "note0");
    EXPECT_EQ(state().ephemeral_notes[1].author, "note2");

    // The picker opens at its message, sends the chosen emoji and closes.
    for (auto& a : panel().build_message_actions(state(), *h->app->net, h->app->config, state().channel_messages[1][1]))
        if (a.label == "Add Reaction...") a.fn();
    frames(3);
    ASSERT_TRUE(shown_now("##emoji_fire"));
    click("##emoji_fire");
    ASSERT_TRUE(h->pump_until([&] { return sent(MessageType::ReactionAdd) == 1; }, 5000));
    frames(2);
    EXPECT_EQ(panel().picker_target, 0u);
    EXPECT_FALSE(shown_now("##emoji_fire"));

    // A channel whose name is not known yet.
    quarn::ChannelListResponse list;
    quarn::ChannelDescriptor c;
    c.channel_id = 1;
    c.name = "???";
    list.channels = {c};
    feed(MessageType::ChannelListResponse, list);
    frames(2);
    EXPECT_TRUE(shown_now("##header_loading"));
}

namespace {

// The showcase's media channel, its downloads served from files the fixture makes.
class MediaView : public MessageView {
protected:
    void open_media(bool with_stdin = false) {
        server.with_stdin = with_stdin;
        sign_in({"--demo", "--quiet", "--showcase", "--media-dir", h->dir + "/media"});
        ASSERT_TRUE(h->pump_until([&] { return state().find_channel(903) != nullptr; }, 15000));
        state().navigate_channel(903, 0);
        ASSERT_TRUE(h->pump_until([&] { return state().channel_messages[903].size() == 5; }, 10000));
        // The pictures load as they come into view; once they have, nothing moves under the pointer.
        ASSERT_TRUE(h->pump_until([&] { return media(880101) == 4 && media(880102) == 4; }, 20000));
    }
    int media(uint64_t id) { return state().media_cache.get_state(id); }
    JevTestRect rect(const std::string& label) { return seen.by_label[label]; }
    static float width(const JevTestRect& r) { return r.max_x - r.min_x; }
    static ImVec2 centre(const JevTestRect& r) { return ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2); }
    Png shot(const std::string& name) {
        keep(name);
        Png p;
        EXPECT_TRUE(p.load(h->dir + "/" + name));
        return p;
    }
    static std::array<int, 3> rgb(const Png& p, ImVec2 at) {
        const unsigned char* c = p.at(int(at.x), int(at.y));
        return {c[0], c[1], c[2]};
    }
    void scroll_to_bottom() {
        state().scroll_to_bottom = true;
        mouse = ImVec2(-1000, -1000);
        frames(4);
    }
};

}  // namespace

TEST_F(MediaView, PictureIsDrawnAtFitResizesByDragAndOpensInTheViewer) {
    open_media();
    scroll_to_bottom();
    const std::string img = "##img_880101";
    ASSERT_TRUE(shown_now(img));
    // 320 x 240 at the default width 1280 x 0.15 = 192.
    const JevTestRect fit = rect(img);
    EXPECT_NEAR(width(fit), 192, 1);
    EXPECT_NEAR(fit.max_y - fit.min_y, 144, 1);
    {
        const Png p = shot("picture_fit.png");
        const auto c = rgb(p, centre(fit));
        EXPECT_NEAR(c[0], 0x33, 3);
        EXPECT_NEAR(c[1], 0x66, 3);
        EXPECT_NEAR(c[2], 0xCC, 3);
    }

    // Dragging right widens it by the pointer's travel once the drag starts.
    mouse = centre(fit);
    frames(2);
    left_down = true;
    frames(1);
    for (int i = 0; i < 8; ++i) {
        mouse.x += 15;
        frames(1);
    }
    left_down = false;
    frames(3);
    const JevTestRect wide = rect(img);
    EXPECT_GT(width(wide), 192 + 80) << "the drawn width follows the drag";
    EXPECT_LE(width(wide), 192 + 120 + 1);
    EXPECT_NEAR((wide.max_y - wide.min_y) / width(wide), 0.75f, 0.01f) << "the aspect ratio stays";

    // Its menu opens the full-screen viewer at the picture's own size, which the opening click
    // does not close; a click outside the picture does.
    press_at(centre(wide), right_down);
    ASSERT_TRUE(shown_now("View Fullscreen"));
    click("View Fullscreen");
    frames(3);
    ASSERT_EQ(panel().viewer_media, 880101u);
    ASSERT_TRUE(shown_now("##fs_picture"));
    const JevTestRect fs = rect("##fs_picture");
    EXPECT_NEAR(width(fs), 320, 1) << "never enlarged";
    {
        const Png p = shot("viewer.png");
        const auto c = rgb(p, centre(fs));
        EXPECT_NEAR(c[2], 0xCC, 3);
        const auto dark = rgb(p, ImVec2(fs.min_x - 20, centre(fs).y));
        EXPECT_LT(dark[0] + dark[1] + dark[2], 3 * 60) << "the viewer darkens what is behind it";
    }
    press_at(ImVec2(fs.min_x - 20, fs.max_y + 20), left_down);
    EXPECT_EQ(panel().viewer_media, 0u);
    EXPECT_FALSE(shown_now("##fs_picture"));

    // Reset Size returns to the default width.
    press_at(centre(rect(img)), right_down);
    ASSERT_TRUE(shown_now("Reset Size"));
    click("Reset Size");
    frames(3);
    EXPECT_NEAR(width(rect(img)), 192, 1);
}

TEST_F(MediaView, GifAnimatesAndStandsStillWithReducedMotion) {
    open_media();
    scroll_to_bottom();
    const std::string gif = "##img_880102";
    ASSERT_TRUE(shown_now(gif));
    const ImVec2 at = centre(rect(gif));
    // Red and blue halves of a second: the frame drawn changes while the clock runs.
    const auto first = rgb(shot("gif_a.png"), at);
    bool changed = false;
    for (int i = 0; i < 100 && !changed; ++i) {
        h->pump_for(50);
        changed = rgb(shot("gif_b.png"), at) != first;
    }
    EXPECT_TRUE(changed) << "the GIF animates";

    h->app->config.reduce_motion = true;
    frames(2);
    const auto still = rgb(shot("gif_still_a.png"), at);
    EXPECT_GT(still[0], 200) << "the first frame, red";
    EXPECT_LT(still[2], 60);
    h->pump_for(700);
    EXPECT_EQ(rgb(shot("gif_still_b.png"), at), still) << "held on the first frame";
}

TEST_F(MediaView, VideoPlaysOnItsBarAndAScriptIsNotOpened) {
    open_media();
    scroll_to_bottom();
    // A video with an inline thumbnail shows it, unscaled, under a play mark until clicked.
    const std::string thumb = "##vthumb_880105";
    ASSERT_TRUE(shown_now(thumb));
    const JevTestRect t = rect(thumb);
    EXPECT_NEAR(width(t), 64, 1);
    EXPECT_NEAR(t.max_y - t.min_y, 48, 1);
    {
        const Png p = shot("video_thumbnail.png");
        const auto corner = rgb(p, ImVec2(t.min_x + 3, t.min_y + 3));
        EXPECT_NEAR(corner[1], 0xA0, 4) << "the thumbnail's own colour";
        const auto mark = rgb(p, centre(t));
        EXPECT_GT(mark[0], 150) << "the play mark's white triangle at the centre";
    }
    EXPECT_EQ(media(880105), 0) << "nothing downloads before the click";
    click(thumb);
    ASSERT_TRUE(h->pump_until([&] { return media(880105) == 4 && shown_now("##vid_880105"); }, 20000))
        << "the click on the thumbnail fetches the video";
    scroll_to_bottom();
    const std::string get = "Download Video: clip.mp4##dl_880103";
    ASSERT_TRUE(shown_now(get));
    click(get);
    ASSERT_TRUE(h->pump_until([&] { return media(880103) == 4 && shown_now("##vid_880103"); }, 20000))
        << "the poster shows once the video is here; state " << media(880103);
    scroll_to_bottom();
    const JevTestRect poster = rect("##vid_880103");
    EXPECT_NEAR(width(poster), 192, 1);
    press_at(centre(poster), left_down);
    auto player = [&] { return quarn::client::media_player_of(state(), 880103); };
    ASSERT_TRUE(h->pump_until([&] { return player() && player()->get_state() == playback::kPlaying; }, 10000)) << "a click plays it";
    ASSERT_TRUE(h->pump_until(
        [&] {
            mouse = centre(rect("##vid_880103"));
            return shown_now("##pp_880103") && shown_now("##seek_880103");
        },
        5000))
        << "the bar shows under the pointer";
    ASSERT_TRUE(h->pump_until([&] { return player() && player()->get_position() > 0.3; }, 10000)) << "it plays on";
    keep("video_bar.png");
    click("##pp_880103");
    ASSERT_TRUE(h->pump_until([&] { return player() && player()->get_state() == playback::kPaused; }, 5000)) << "the bar pauses it";
    const double paused_at = player()->get_position();
    h->pump_for(300);
    EXPECT_EQ(player()->get_position(), paused_at);
    click("##pp_880103");
    EXPECT_TRUE(h->pump_until([&] { return player() && player()->get_state() == playback::kPlaying; }, 5000)) << "and resumes it";

    // The script downloads to a file card whose Open refuses it: nothing is written out to open.
    scroll_to_bottom();
    const std::string dl = "Download: setup.sh##fdl_880104";
    ASSERT_TRUE(shown_now(dl));
    click(dl);
    ASSERT_TRUE(h->pump_until([&] { return (media(880104) == 4 || media(880104) == 1) && shown_now("Open##fopen_880104"); },
                              20000));
    click("Open##fopen_880104");
    frames(3);
    keep("file_card.png");
    namespace fs = std::filesystem;
    // Opened copies go under $TMPDIR/jev_attachments-XXXXXX, one folder per open.
    std::error_code ec;
    for (const auto& root : fs::directory_iterator(fs::temp_directory_path())) {
        if (root.path().filename().string().rfind("jev_attachments", 0) != 0) continue;
        for (const auto& d : fs::directory_iterator(root.path(), ec)) EXPECT_FALSE(fs::exists(d.path() / "setup.sh"));
    }
    // Save As writes it where the dialog says, byte for byte.
    const std::string saved = (fs::path(h->dir) / "saved-setup.sh").string();
    std::string suggested;
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall& c) {
        suggested = c.default_name;
        return saved;
    });
    // The card is pressed where it was last drawn; a row above that is still settling can move
    // it between frames, so the press is tried again.
    for (int i = 0; i < 5 && suggested.empty(); ++i) {
        if (h->pump_until([&] { return shown_now("Save As##fsave_880104"); }, 5000)) click("Save As##fsave_880104");
        frames(2);
    }
    quarn::set_file_dialog_override(nullptr);
    EXPECT_EQ(suggested, "setup.sh");
    std::ifstream in(saved, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, quarn::client::media_file_bytes(state(), 880104));
}

TEST_F(MediaView, EncryptedChannelDecryptsWithoutPreviewsAndAnAlteredMessageIsRed) {
    open_media(true);
    ASSERT_TRUE(h->pump_until([&] { return state().channel_keys.count(904) != 0; }, 20000))
        << "the vault's key was unwrapped with the uploaded key";
    state().navigate_channel(904, 0);
    frames(3);
    const std::string sealed = "sealed: https://example.org/guide";
    ASSERT_TRUE(server.push(R"({"op": "broadcast", "channel": 904, "sender": 101, "message_id": 904000010, )"
                            R"("encrypted": true, "text": ")" + sealed + "\"}"));
    ASSERT_TRUE(h->pump_until([&] {
        const auto* m = state().find_channel_message(904, 904000010);
        return m && m->content == sealed;
    }, 10000)) << "the message decrypts: "
                << (state().find_channel_message(904, 904000010) ? state().find_channel_message(904, 904000010)->content : "");
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##msg_904000010"); }, 5000));
    frames(5);
    EXPECT_EQ(sent(MessageType::LinkPreviewRequest), 0u) << "decrypted links never go to the server";

    // Signed, unsigned and altered broadcasts pushed mid-run, with the badges shown.
    h->app->config.show_signature_badges = true;
    h->app->config.advanced_security = true;
    h->app->config.adv_warn_unsigned = true;
    state().navigate_channel(901, 0);
    ASSERT_TRUE(h->pump_until([&] { return state().channel_messages[901].size() == 12; }, 10000));
    // Three good signatures make an unsigned message from the same sender stand out.
    const std::vector<std::pair<const char*, int>> pushes = {
        {"signed", 0}, {"signed", 0}, {"signed", 0}, {"none", 2000}, {"altered", 3000}};
    for (size_t i = 0; i < pushes.size(); ++i)
        ASSERT_TRUE(server.push(R"({"op": "broadcast", "channel": 901, "sender": 101, "message_id": )" +
                                std::to_string(901000101 + i) + R"(, "sign": ")" + pushes[i].first +
                                R"(", "later_ms": )" + std::to_string(pushes[i].second) + R"(, "text": "pushed )" +
                                pushes[i].first + "\"}"));
    ASSERT_TRUE(h->pump_until([&] { return state().channel_messages[901].size() == 17; }, 10000));
    // The link card of the row just above the view is asked for when that row first draws; the
    // frame its answer lands in draws every row below it a card lower, and only the next one
    // scrolls the list back to its bottom.
    ASSERT_TRUE(h->pump_until([&] { return state().link_previews.count("https://example.org/guide") != 0; }, 10000))
        << "the link preview above the pushed rows was answered";
    scroll_to_bottom();
    using quarn::client::SignatureState;
    const std::vector<SignatureState> states = {SignatureState::TrustedKey, SignatureState::TrustedKey,
                                                SignatureState::TrustedKey, SignatureState::NotChecked,
                                                SignatureState::Mismatch};
    for (size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(state().signature_view(*state().find_channel_message(901, 901000101 + i)).state, states[i]) << i;
    // The shot is of a frame that draws all five rows inside the list; anything else arriving
    // late moves them for a frame the same way.
    auto row = [&](int i) { return rect("##msg_" + std::to_string(901000101 + i)); };
    auto rows_inside = [&] {
        const JevTestRect list = rect("##message_scroll");
        for (int i = 0; i < 5; ++i) {
            const JevTestRect r = row(i);
            if (!shown_now("##msg_" + std::to_string(901000101 + i)) || r.min_y < list.min_y || r.max_y > list.max_y)
                return false;
        }
        return shown_now("##message_scroll");
    };
    Png p = shot("pushed_badges.png");
    for (int i = 0; i < 20 && !rows_inside(); ++i) p = shot("pushed_badges.png");
    ASSERT_TRUE(rows_inside()) << "the pushed rows lie inside the list: " << describe_rows();
    EXPECT_GT(p.count(row(4), 242, 89, 76, 12), 8) << "the altered message's badge is red";
    EXPECT_EQ(p.count(row(0), 242, 89, 76, 12), 0) << "the good signature's is not";
    EXPECT_GT(p.count(row(0), 76, 217, 102, 12), 8) << "the first message with the key is green";
    EXPECT_EQ(p.count(row(1), 76, 217, 102, 12), 0) << "later good ones show only when pointed at";
    EXPECT_GT(p.count(row(3), 255, 153, 51, 12), 8) << "unsigned after signed ones is orange";
}
