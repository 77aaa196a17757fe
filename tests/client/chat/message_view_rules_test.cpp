// The channel view's pure rules: running height sums, grouping, the badge choice, attachment
// gates, forwarding targets, the viewer's size, file sizes and the open refusals.
#include <gtest/gtest.h>

#include <random>

#include "client/chat/attachment_widgets.h"
#include "client/chat/height_index.h"
#include "client/chat/markdown.h"
#include "client/chat/media_adapter.h"
#include "client/media/attachment_files.h"
#include "client/chat/message_panel.h"
#include "client/chat/message_view_util.h"
#include "client/chat/signature_badge.h"

using namespace quarn::client;

// Checks the channel view's rules by calling plain functions with fixed inputs, so no window or
// server is set up. The height index is compared with sums over an ordinary vector. The other
// tests mostly feed small tables or hand-built messages and views to one function at a time, often
// changing a single field of a copy so that the field alone explains the result. The tests share
// no fixture, but the last one sets the process time zone before formatting a date.
TEST(HeightIndex, SumsAndSearchesAgreeWithAPlainListThroughUpdates) {
    std::mt19937 rng(7);
    std::vector<float> h(1000);
    // Heights are whole numbers from 1 to 60, so their float and double sums are exact and the
    // index can be compared without a tolerance.
    for (float& v : h) v = static_cast<float>(rng() % 60 + 1);
    HeightIndex index;
    // The second key field is the row count and has to agree with the vector; the same key is
    // tried again after the updates.
    index.rebuild({1, h.size(), 1, 1000, 800, 13, 8}, h);
    for (int round = 0; round < 200; ++round) {
        const size_t i = rng() % h.size();
        h[i] = static_cast<float>(rng() % 90 + 1);
        index.set(i, h[i]);
        double sum = 0;
        // The extra 1 lets the probe reach 1000, so both the empty prefix and the full total can
        // come up.
        const size_t probe = rng() % (h.size() + 1);
        for (size_t k = 0; k < probe; ++k) sum += h[k];
        ASSERT_DOUBLE_EQ(index.prefix(probe), sum);
        // find(y): the first row whose end passes y.
        const double y = (rng() % 40000) + 0.5;
        size_t want = 0;
        double acc = 0;
        while (want < h.size() && acc + h[want] <= y) acc += h[want++];
        ASSERT_EQ(index.find(y), want) << y;
    }
    // Past the last row the answer is the row count, not the last row, so callers must check it
    // before indexing.
    EXPECT_EQ(index.find(1e12), h.size());
    EXPECT_TRUE(index.matches({1, 1000, 1, 1000, 800, 13, 8}));
    EXPECT_FALSE(index.matches({1, 1000, 1, 1000, 801, 13, 8})) << "another width rebuilds";
}

TEST(Grouping, FiveMinutesRepliesForwardsAndWebhooksBreakAGroup) {
    quarn::TextMessageBroadcast m;
    m.sender_id = 2;
    // One millisecond under five minutes still joins the group; exactly 300000 ms starts a new
    // one.
    m.timestamp = 1000000 + 299999;
    EXPECT_FALSE(starts_group(m, 2, 1000000));
    m.timestamp = 1000000 + 300000;
    EXPECT_TRUE(starts_group(m, 2, 1000000));
    // Only 1 ms after the previous message, so time can't break the group here or in the copies
    // below; the sender, reply, forward or webhook field must do it.
    m.timestamp = 1000001;
    EXPECT_TRUE(starts_group(m, 3, 1000000)) << "another sender";
    quarn::TextMessageBroadcast r = m;
    r.reply_to_id = 9;
    EXPECT_TRUE(starts_group(r, 2, 1000000));
    quarn::TextMessageBroadcast f = m;
    f.forwarded_message_id = 4;
    EXPECT_TRUE(starts_group(f, 2, 1000000));
    quarn::TextMessageBroadcast w = m;
    w.from_webhook = true;
    EXPECT_TRUE(starts_group(w, 2, 1000000));
}

TEST(SignatureBadge, ChoiceFollowsTheVerdict) {
    using S = SignatureState;
    using C = BadgeColour;
    const auto view = [](S s) {
        SignatureView v;
        v.state = s;
        return v;
    };
    // The views build on one another: pending adds two files with one matched, leaving one digest
    // unknown, and bad_file turns that unknown into a mismatch. That takes the badge from solid
    // green to hollow green to red.
    SignatureView first = view(S::TrustedKey);
    first.first_with_key = true;
    SignatureView pending = first;
    pending.files = 2;
    pending.files_matched = 1;
    SignatureView bad_file = pending;
    bad_file.files_mismatched = 1;
    SignatureView verified = view(S::TrustedKey);
    verified.key_verified = true;
    SignatureView other = view(S::UntrustedKey);
    other.other_key_verified = true;
    // A trusted key alone shows nothing when not hovered, so the orange expected for this view
    // comes from the time flag.
    SignatureView skew = view(S::TrustedKey);
    skew.far_off_time = true;
    const struct {
        SignatureView v;
        bool warn, hovered;
        C colour;
        bool hollow;
        const char* why;
    } cases[] = {
        {view(S::NotChecked), false, true, C::None, false, "unsigned without the warning"},
        {view(S::NotChecked), true, false, C::Orange, false, "unsigned from someone who signs"},
        {view(S::Mismatch), false, false, C::Red, false, "mismatch"},
        {bad_file, false, false, C::Red, false, "one bad digest is red whatever the state"},
        {other, false, false, C::Red, false, "a new key after another was verified"},
        {view(S::UntrustedKey), false, false, C::Orange, false, "new key"},
        {skew, false, false, C::Orange, false, "time skew"},
        {view(S::TrustedKey), false, false, C::None, false, "good and not first: hidden"},
        {view(S::TrustedKey), false, true, C::Green, false, "good: shown while pointed at"},
        {first, false, false, C::Green, false, "first message with the key"},
        {pending, false, false, C::Green, true, "digests still unknown: hollow"},
        {verified, false, true, C::Blue, false, "verified key"},
    };
    for (const auto& c : cases) {
        const BadgeChoice got = choose_signature_badge(c.v, c.warn, c.hovered);
        EXPECT_EQ(got.colour, c.colour) << c.why;
        EXPECT_EQ(got.hollow, c.hollow) << c.why;
    }
}

TEST(AttachmentRules, SpoilersPreviewsSizesAndRefusals) {
    // The prefix is case-sensitive and includes the underscore; nothing needs to follow it.
    EXPECT_TRUE(is_spoiler_name("SPOILER_"));
    EXPECT_TRUE(is_spoiler_name("SPOILER_cat.png"));
    EXPECT_FALSE(is_spoiler_name("spoiler_cat.png"));
    EXPECT_FALSE(is_spoiler_name("SPOILER"));
    // The preview stands in while the main file is unknown, downloading or failed.
    EXPECT_EQ(shown_media_id(10, 11, 2), 11u);
    EXPECT_EQ(shown_media_id(10, 11, 0), 11u);
    for (int st : {1, 3, 4}) EXPECT_EQ(shown_media_id(10, 11, st), 10u) << st;
    // A preview id of 0 means there is none, so the main id is returned even in state 2, where a
    // preview would otherwise stand in.
    EXPECT_EQ(shown_media_id(10, 0, 2), 10u);

    float w = 0, h = 0;
    ui::fit_size(2000, 1000, 790, w, h);
    EXPECT_FLOAT_EQ(w, 790);
    EXPECT_FLOAT_EQ(h, 395);
    ui::fit_size(300, 200, 600, w, h);
    EXPECT_FLOAT_EQ(w, 300);
    // Width is the limit: 1920 less 80 leaves 1840, a scale of 0.46, which makes the height 460.
    viewer_scale(4000, 1000, 1920, 1080, w, h);
    EXPECT_FLOAT_EQ(w, 1840);
    EXPECT_FLOAT_EQ(h, 460);
    viewer_scale(100, 100, 1920, 1080, w, h);
    EXPECT_FLOAT_EQ(w, 100) << "never enlarged";

    // The unit is picked from the byte count before rounding, so one byte short of a megabyte
    // reads 1024 KB.
    EXPECT_EQ(ui::file_size_text(1048575), "(1024 KB)");
    EXPECT_EQ(ui::file_size_text(1048576), "(1.0 MB)");
    EXPECT_EQ(ui::short_file_name(std::string(40, 'n')), std::string(40, 'n'));
    // The limit of 40 includes the dots: 37 characters plus three.
    EXPECT_EQ(ui::short_file_name(std::string(41, 'n')), std::string(37, 'n') + "...");

    // Case is ignored and a trailing dot doesn't hide the extension. Only the last extension
    // counts, which is why shell.sh.txt passes below.
    for (const char* name : {"run.sh", "App.desktop", "tool.AppImage", "x.JAR", "setup.py", "pkg.deb", "pkg.rpm",
                             "install.run", "evil.sh.", "win.exe", "lib.so", "app.apk", "x.flatpakref"})
        EXPECT_TRUE(is_dangerous_attachment(name)) << name;
    for (const char* name : {"notes.txt", "photo.png", "report.pdf", "shell.sh.txt"})
        EXPECT_FALSE(is_dangerous_attachment(name)) << name;
    std::string error;
    EXPECT_FALSE(open_attachment("run.sh", {'#', '!'}, error));
    EXPECT_EQ(error, "This file type can run code, so it can't be opened directly. Use Save As.");
}

TEST(LinksAndTargets, OnlyWebLinksOpenAndForwardsAvoidVoiceAndEncryptedChannels) {
    for (const char* u : {"http://example.org", "https://example.org/a?b=c", "HTTPS://EXAMPLE.ORG"})
        EXPECT_TRUE(is_web_url(u)) << u;
    for (const char* u : {"file:///etc/passwd", "javascript:alert(1)", "quarn://h/c/1", "ftp://x", "https://a b",
                          "smb://host/share", ""})
        EXPECT_FALSE(is_web_url(u)) << u;
    quarn::ChannelDescriptor c;
    for (uint8_t kind : {0, 2, 3, 4, 5, 6}) {
        c.channel_type = kind;
        EXPECT_TRUE(is_forward_target(c)) << int(kind);
    }
    c.channel_type = 1;
    EXPECT_FALSE(is_forward_target(c));
    // Back to a kind accepted above, so encryption alone causes the refusal.
    c.channel_type = 0;
    c.is_encrypted = true;
    EXPECT_FALSE(is_forward_target(c));
}

TEST(NamesAndTimes, ColourHashAndTimestamps) {
    // h = h * 31 + byte, bytes signed: "ab" = 97 * 31 + 98; a byte 0xC3 counts as -61.
    EXPECT_EQ(ui::name_hash("ab"), 97u * 31u + 98u);
    // Sign extension makes this 4294967235; read as unsigned, the byte would give 195.
    EXPECT_EQ(ui::name_hash("\xC3"), static_cast<uint32_t>(-61));
    // Zero stands for no time and gives empty text, not a date in 1970.
    EXPECT_EQ(format_full_timestamp(0), "");
    setenv("TZ", "UTC", 1);
    tzset();
    // The 999 ms are dropped, not rounded up to the next second.
    EXPECT_EQ(format_full_timestamp(1700000000999), "2023-11-14 22:13:20");
}
