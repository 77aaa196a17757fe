/*
 * Checks contact codes and the values derived from two identities against reference samples. One
 * identity is written out as a code and read back into a contact, then damaged codes are tried.
 * The pair secret and check number are computed from both ends, since two contacts must reach the
 * same result independently.
 */
#include "client/direct/contact_codes.h"

#include <gtest/gtest.h>

#include "tests/client/direct/direct_test_util.h"

using namespace quarn::client;
using directtest::text;

TEST(ContactCodes, MatchTheReferenceAndParseBack) {
    const DirectIdentity a = directtest::identity("a");
    EXPECT_EQ(direct_contact_code(a, "Alice \xc3\xa9"), text("a_code"));
    EXPECT_EQ(direct_contact_code(a, ""), text("a_code_empty"));
    // The "jev1-" prefix takes 5 characters and the other 88 carry 66 bytes in base64. A 64-byte
    // name makes that 130 bytes, so 174 unpadded characters and 179 in all; the 80-byte name is
    // cut to 64 and gives the same code.
    EXPECT_EQ(text("a_code_empty").size(), 93u);
    EXPECT_EQ(direct_contact_code(a, std::string(64, 'n')), text("a_code_long"));
    EXPECT_EQ(direct_contact_code(a, std::string(80, 'n')), text("a_code_long"));
    EXPECT_EQ(text("a_code_long").size(), 179u);

    // Stale values go in first, to show that a successful parse resets the whole contact rather
    // than filling in only the keys and name.
    DirectContact c;
    c.nickname = "old";
    c.met = "x";
    c.verified = true;
    c.added_ms = 5;
    ASSERT_TRUE(parse_direct_contact_code(text("a_code"), &c));
    EXPECT_EQ(c.sign_pub, a.sign_pub);
    EXPECT_EQ(c.dh_pub, a.dh_pub);
    EXPECT_EQ(c.name, "Alice \xc3\xa9");
    EXPECT_TRUE(c.nickname.empty());
    EXPECT_TRUE(c.met.empty());
    EXPECT_FALSE(c.verified);
    EXPECT_EQ(c.added_ms, 0u);
    ASSERT_TRUE(parse_direct_contact_code(text("a_code_empty"), &c));
    EXPECT_TRUE(c.name.empty());
}

TEST(ContactCodes, WhitespaceAnywhereIsIgnored) {
    const std::string code = text("a_code");
    std::string spaced;
    for (size_t i = 0; i < code.size(); ++i) {
        spaced.push_back(code[i]);
        // The first break, at i = 2, falls inside the "jev1-" prefix; the next, at i = 9, is odd
        // and adds the space and tab.
        if (i % 7 == 2) spaced += i % 2 ? " \t" : "\r\n\v\f";
    }
    DirectContact c;
    ASSERT_TRUE(parse_direct_contact_code(spaced, &c));
    EXPECT_EQ(c.name, "Alice \xc3\xa9");
}

TEST(ContactCodes, RefusesMalformedCodesAndLeavesTheContact) {
    const std::string code = text("a_code");
    std::string upper = code;
    upper.replace(0, 3, "JEV");
    std::string flipped = code;
    // Picks a letter that surely differs, so the length and alphabet stay valid and only the
    // content is wrong.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string foreign = code;
    foreign[20] = '+';
    const std::string cases[] = {
        "",
        "jev1",
        "jev1-",
        upper,
        code + "=",
        flipped,
        foreign,
        code.substr(0, 92),  // payload under 66 bytes
        "jev2-" + code.substr(5),
        text("code_65_name"),
        "xjev1-" + code.substr(5),
    };
    for (const std::string& bad : cases) {
        DirectContact c;
        c.nickname = "kept";
        EXPECT_FALSE(parse_direct_contact_code(bad, &c)) << bad;
        EXPECT_EQ(c.nickname, "kept");
    }
}

TEST(ContactCodes, PairKeyAndCheckNumberAgreeOnBothSides) {
    const DirectIdentity a = directtest::identity("a");
    const DirectIdentity b = directtest::identity("b");
    const DirectContact ca = directtest::contact_of(a), cb = directtest::contact_of(b);
    EXPECT_EQ(direct_pair_secret(a, cb), directtest::sample("pair_key"));
    EXPECT_EQ(direct_pair_secret(b, ca), directtest::sample("pair_key"));
    EXPECT_EQ(direct_check_number(a, cb), text("check_number"));
    EXPECT_EQ(direct_check_number(b, ca), text("check_number"));
    DirectContact broken = cb;
    broken.dh_pub.resize(31);
    EXPECT_TRUE(direct_pair_secret(a, broken).empty());
    EXPECT_EQ(a.fingerprint(), text("a_fingerprint"));
    // Swapping the two keys changes the fingerprint, so their order matters.
    EXPECT_NE(DirectIdentity::fingerprint_of(a.dh_pub, a.sign_pub), a.fingerprint());
    const std::string n = direct_check_number(a, cb);
    ASSERT_EQ(n.size(), 7u);
    EXPECT_EQ(n[3], ' ');
}

TEST(ContactCodes, PeerIdIsTheFingerprintHead) {
    // The first eight hex digits are all zero here, yet the id is 1: zero is never returned for
    // such a head.
    EXPECT_EQ(direct_peer_id("0000000000000000000000000000000f"), 1u);
    EXPECT_EQ(direct_peer_id("deadbeef000000000000000000000000"), 0xdeadbeefu);
}
