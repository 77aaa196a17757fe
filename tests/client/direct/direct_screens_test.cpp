// What the Direct screens decide without drawing: byte counts for people, which rendezvous
// addresses the field takes, and what a shared-contact card carries.
#include <gtest/gtest.h>

#include "client/direct/direct_screens.h"

using namespace quarn::client::ui;

// The unit is picked from the raw byte count and the number is rounded afterwards, so 1048575, one
// byte short of a megabyte, comes to 1023.999 and reads "1024 KB", not "1.0 MB". GB is the last
// unit: 5ull << 40 bytes stay "5120.0 GB".
TEST(DirectScreens, SizeText) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"},           {1023, "1023 bytes"},       {1024, "1 KB"},
        {1048575, "1024 KB"},     {1048576, "1.0 MB"},        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},   {5ull << 40, "5120.0 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(direct_size_text(bytes), text) << bytes;
}

TEST(DirectScreens, RendezvousAddresses) {
    const std::string scheme = "A rendezvous address starts with wss:// (or ws:// on your own network)";
    const std::string space = "That address has a space in it (or is too long)";
    const std::pair<std::string, std::string> cases[] = {
        {"ws://", ""},
        {"wss://relay.example.org/jev-rendezvous", ""},
        {"ws:/relay.example.org", scheme},
        {"", scheme},
        {"https://relay.example.org", scheme},
        {"WSS://relay.example.org", scheme},
        {"wss://relay example.org", space},
        {"wss://relay.example.org/\tx", space},
        {"wss://" + std::string(506, 'a'), ""},
        {"wss://" + std::string(507, 'a'), space},
    };
    for (const auto& [url, error] : cases) EXPECT_EQ(rendezvous_address_error(url), error) << url;
}

TEST(DirectScreens, CardCodeAndRelayHints) {
    const std::string w = "wss://r.example.org/";
    const std::string long_hint = "wss://" + std::string(195, 'x');  // 201 characters
    struct Case {
        std::string text;
        bool card;
        std::string code;
        std::vector<std::string> hints;
    };
    // The code ends at the first space, and a following word without via= is ignored. A hint list
    // runs on to the closing brace, so a space inside it spoils just the piece that holds it and
    // the piece after the next comma survives.
    const Case cases[] = {
        {"{direct:}", true, "", {}},
        {"{direct:jev1-abc}", true, "jev1-abc", {}},
        {"{direct:jev1-abc", false, "", {}},
        {"direct:jev1-abc}", false, "", {}},
        {"{direct:jev1-abc hello}", true, "jev1-abc", {}},
        {"{direct:jev1-abc via=" + w + "1}", true, "jev1-abc", {w + "1"}},
        // Five pieces: the first four kept.
        {"{direct:c via=" + w + "1," + w + "2," + w + "3," + w + "4," + w + "5}", true, "c",
         {w + "1", w + "2", w + "3", w + "4"}},
        // Skipped pieces do not count toward the four.
        {"{direct:c via=ws://a.example.org," + long_hint + ",," + w + "1}", true, "c", {w + "1"}},
        {"{direct:c via=wss://a.example.org " + w + "x," + w + "2}", true, "c", {w + "2"}},
        {"{direct:c via=wss://}", true, "c", {"wss://"}},
    };
    for (const Case& c : cases) {
        // The stale values prove that a successful parse overwrites both outputs, even for a card
        // with no code or hints. When the text is no card, the outputs are not checked.
        std::string code = "stale";
        std::vector<std::string> hints = {"stale"};
        ASSERT_EQ(parse_direct_card(c.text, &code, &hints), c.card) << c.text;
        if (!c.card) continue;
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(hints, c.hints) << c.text;
    }
}
