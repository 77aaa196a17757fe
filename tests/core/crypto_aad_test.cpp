// Text and binary associated data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/crypto_aad.h"
#include "core/crypto_labels.h"

using namespace quarn;
using namespace quarn::crypto;

// Pins the exact bytes of the associated data, because sealer and opener each build their own copy
// and a single differing byte makes the open fail. The text builders must give a label and then
// decimal numbers joined by '|', checked up to the largest 32-bit and 64-bit values. The media
// builder must give a fixed binary layout, through both its buffer form and its string form.
TEST(TextAad, IsLabelThenDecimalNumbers) {
    const std::string ch(labels::kChannelMessageAad), dm(labels::kDmMessageAad);
    const std::string p2p(labels::kP2pSignalAad), vkey(labels::kVoiceKeyWrapAad);
    EXPECT_EQ(channel_message_aad(0, 0), ch + "0|0");
    EXPECT_EQ(channel_message_aad(12, 7), ch + "12|7");
    EXPECT_EQ(channel_message_aad(4294967295u, 100), ch + "4294967295|100");
    EXPECT_EQ(dm_message_aad(42, 7), dm + "42|7");
    EXPECT_EQ(dm_message_aad(18446744073709551615ull, 4294967295u), dm + "18446744073709551615|4294967295");
    EXPECT_EQ(p2p_signal_aad(5, 7, 9, 2), p2p + "5|7|9|2");
    EXPECT_EQ(voice_key_wrap_aad(3, 0), vkey + "3|0");
    // Different roles never share an AAD for the same numbers.
    EXPECT_NE(channel_message_aad(1, 2), dm_message_aad(1, 2));
}

TEST(MediaAad, Is36BytesInHeaderFieldOrder) {
    const uint8_t token[16] = {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t buf[40];
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(voice_packet_aad_into(buf, token, 258, 0x01020304, 4), buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 11), labels::kMediaPacketAad);
    EXPECT_EQ(std::memcmp(buf + 11, token, 16), 0);
    // The integers are little-endian: 258 becomes 02 01 00 00 and 0x01020304 becomes 04 03 02 01,
    // followed by the single byte 4. Label, token and tail add up to 11 + 16 + 9 = 36.
    const uint8_t tail[] = {0x02, 0x01, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x04};
    EXPECT_EQ(std::memcmp(buf + 27, tail, sizeof tail), 0);
    for (size_t i = 36; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xCC) << "wrote past 36 bytes";

    const std::string s = voice_packet_aad(token, 258, 0x01020304, 4);
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(std::memcmp(s.data(), buf, 36), 0);
    const uint8_t zero_token[16] = {};
    EXPECT_EQ(voice_packet_aad(zero_token, 0, 0, 0).size(), 36u);
}
