/*
 * Checks how the client's secrets become text and come back. The first two tests call the
 * encryption and base64 helpers directly; the last goes through ClientConfig, writing a config
 * under one XDG_CONFIG_HOME and loading it under another, then under the first again. That
 * variable is state of the whole process, so the order of saving, switching and restoring matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/app/client_config.h"
#include "client/app/saved_credentials.h"
#include "tests/support/test_support.h"

using namespace quarn::client;

TEST(SavedCredentials, RoundTripsManyLengths) {
    for (size_t n = 1; n <= 100; ++n) {
        std::string secret;
        // Since 37 is odd, no byte repeats within a secret, and some secrets hold a zero byte:
        // with n = 34, i = 6 gives 222 + 34 = 256, masked to 0.
        for (size_t i = 0; i < n; ++i) secret += static_cast<char>((i * 37 + n) & 0xFF);
        const std::string p = encrypt_credential(secret);
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.size() % 4, 0u);
        EXPECT_EQ(decrypt_credential(p), secret) << n;
    }
    EXPECT_EQ(encrypt_credential(""), "");
    EXPECT_EQ(decrypt_credential(""), "");
}

TEST(SavedCredentials, Base64FollowsTheStandardAndStopsAtJunk) {
    const std::string sample = "any carnal pleas";
    std::vector<uint8_t> bytes(sample.begin(), sample.end());
    // 16 bytes are five groups of three and one left over, hence two padding signs; the 17th byte
    // leaves two over and one sign.
    EXPECT_EQ(base64_encode(bytes), "YW55IGNhcm5hbCBwbGVhcw==");
    bytes.push_back('u');
    EXPECT_EQ(base64_encode(bytes), "YW55IGNhcm5hbCBwbGVhc3U=");
    EXPECT_EQ(base64_decode("YW55IGNhcm5hbCBwbGVhcw=="), std::vector<uint8_t>(sample.begin(), sample.end()));
    EXPECT_EQ(base64_decode("YW55!GNh"), (std::vector<uint8_t>{'a', 'n', 'y'}));
    EXPECT_EQ(base64_decode("YW55IGN"), (std::vector<uint8_t>{'a', 'n', 'y'}));  // partial group ignored
    EXPECT_TRUE(base64_decode("*AAA").empty());
}

TEST(SavedCredentials, AnotherKeyGivesEmptyAndOneLogLine) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string original = saved ? saved : "";
    ClientConfig c;
    c.remember_password = true;
    c.saved_password_hash = "5e8d4429dcf0d91fefd5339ec971b1781d339b12122d5eebe1fdfa6b2e1a61e7";
    ServerHistoryEntry h;
    h.host = "h";
    h.device = "trusted-device-token";
    c.server_history = {h};
    const std::string text = c.to_string();
    for (const auto& secret : {c.saved_password_hash, h.device}) EXPECT_EQ(text.find(secret), std::string::npos);

    setenv("XDG_CONFIG_HOME", jevtest::make_temp_dir("other-user").c_str(), 1);
    testing::internal::CaptureStderr();
    ClientConfig other;
    // substr throws if the key is not found, as npos lies past the end.
    other.load_from_string(text.substr(text.find("remember_password=")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(other.saved_password_hash, "");
    // The device token fails to decrypt and is then taken as it stands, i.e. as protected text
    // that no server accepts; the user logs in with the second factor again.
    EXPECT_NE(other.server_history.at(0).device, h.device);
    // One line for the password hash and one for the device token.
    EXPECT_EQ(err, "[crypto] DPAPI decrypt failed\n[crypto] DPAPI decrypt failed\n");
    // Must come before the next load, which needs the folder the text was written under.
    setenv("XDG_CONFIG_HOME", original.c_str(), 1);

    ClientConfig same;
    same.load_from_string(text);
    EXPECT_EQ(same.saved_password_hash, c.saved_password_hash);
    EXPECT_EQ(same.server_history.at(0).device, h.device);
}
