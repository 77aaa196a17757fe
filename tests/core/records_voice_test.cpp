#include "core/records_voice.h"

#include <gtest/gtest.h>

#include "tests/core/record_samples.h"

using namespace quarn;
using namespace jevtest;

namespace {

const Samples& samples() {
    static const Samples s = reference_samples("ref_records_voice.py");
    return s;
}

const std::string kMax(65535, 'v');

VoiceJoinResponse full_join_response() { return {true, 0x1E62, token(0x10), "", 96}; }
SoundboardEntry full_sound_entry() { return {0x51, "airhorn", 0x5253545556575859, 2.5f, "custom:horn"}; }
SoundboardUpload full_sound_upload() { return {"boom", 0x6162636465666768, "fire"}; }

std::vector<uint32_t> ids_from(uint32_t first, size_t n) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(first + static_cast<uint32_t>(i));
    return v;
}

std::vector<SessionToken> tokens_from(size_t n) {
    std::vector<SessionToken> v;
    for (size_t i = 0; i < n; ++i) v.push_back(token(static_cast<uint8_t>(i)));
    return v;
}

TEST(VoiceRecords, VoiceChannelRecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "join_request", VoiceJoinRequest{0x01020304});
    expect_sample(s, "join_response", full_join_response(), Check::NoPrefixes);
    expect_sample(s, "join_response_refused", VoiceJoinResponse{false, 0, {}, "channel full", 64}, Check::NoPrefixes);
    expect_sample(s, "join_response_max", VoiceJoinResponse{false, 1, token(0xF8), kMax, 2}, Check::NoPrefixes);
    for (int extra = 0; extra < 4; ++extra) {
        VoiceJoinResponse old = full_join_response();
        old.max_bitrate_kbps = 128;
        expect_sample(s, "join_response_tail_" + std::to_string(extra), old, Check::DecodeOnly);
    }
    expect_sample(s, "leave", VoiceLeave{0x0A0B0C0D});

    expect_sample(s, "state_update", VoiceStateUpdate{0x11, 0x22, "alice", true, false, true, token(0x30)});
    expect_sample(s, "state_update_sent", VoiceStateUpdate{7, 8, "", false, true, false, {}});
    expect_sample(s, "user_list",
                  VoiceUserList{9, {{1, 9, "ann", false, false, false, token(0x40)}, {2, 9, "bob", true, true, true, token(0x50)}}});
    expect_sample(s, "user_list_empty", VoiceUserList{9, {}});

    expect_sample(s, "invite", VoiceInvite{0x100, 0x200});
    expect_sample(s, "invite_received", VoiceInviteReceived{0x300, "Lounge", 0x400, "carol"});
    expect_sample(s, "whisper_set", VoiceWhisperSet{{5, 6, 0xFFFFFFFF}});
    expect_sample(s, "whisper_set_empty", VoiceWhisperSet{});
    expect_sample(s, "whisper_state", VoiceWhisperState{0x77, {8, 9}});
    expect_sample(s, "whisper_state_empty", VoiceWhisperState{0x77, {}});
    expect_sample(s, "key_distribute", VoiceChannelKeyDistribute{0x55, 3, token(0x60), seq(60, 0xA0)});
    // A zero length at the very end of the data passes the count check.
    expect_sample(s, "key_distribute_empty", VoiceChannelKeyDistribute{0x55, 4, token(0x61), {}});
}

TEST(VoiceRecords, CallRecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "call_start", DmCallStart{0x0102030405060708});
    expect_sample(s, "call_offer", DmCallOffer{0x1112131415161718, 0x21, "dave", token(0x70), 0xC350, 0x80000005});
    expect_sample(s, "call_accept", DmCallAccept{0x31});
    expect_sample(s, "call_decline", DmCallDecline{0x32});
    expect_sample(s, "call_end", DmCallEnd{0x33});
    expect_sample(s, "call_state", DmCallState{0x41, 0x4243444546474849, 2, {1, 2, 3}, {token(0x80), token(0x90), token(0xA0)}});
    expect_sample(s, "call_state_empty", DmCallState{0x42, 1, 0, {}, {}});
    expect_sample(s, "call_state_100", DmCallState{0x43, 2, 1, ids_from(1000, 100), tokens_from(100)}, Check::NoPrefixes);
}

TEST(VoiceRecords, SoundboardRecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "sound_entry", full_sound_entry(), Check::NoPrefixes);
    expect_sample(s, "sound_entry_max", SoundboardEntry{1, kMax, 2, -0.125f, kMax}, Check::NoPrefixes);
    SoundboardEntry no_emoji = full_sound_entry();
    no_emoji.emoji.clear();
    expect_sample(s, "sound_entry_no_emoji", no_emoji, Check::DecodeOnly);
    expect_sample(s, "upload", full_sound_upload(), Check::NoPrefixes);
    expect_sample(s, "upload_no_emoji", SoundboardUpload{"boom", 0x6162636465666768, ""}, Check::DecodeOnly);
    expect_sample(s, "upload_response", SoundboardUploadResponse{true, 0x71, ""});
    expect_sample(s, "upload_response_refused", SoundboardUploadResponse{false, 0, "too long"});
    // The first entry's emoji comes from the bytes that follow it; the last one's may be missing.
    expect_sample(s, "list_response", SoundboardListResponse{{{1, "a", 10, 1.0f, "heart"}, {2, "b", 20, 0.5f, ""}}},
                  Check::NoPrefixes);
    expect_sample(s, "list_response_empty", SoundboardListResponse{});
    expect_sample(s, "list_response_old", SoundboardListResponse{{{3, "c", 30, 4.0f, ""}}}, Check::DecodeOnly);
    expect_sample(s, "play", SoundboardPlay{0x81, 0x82});
    expect_sample(s, "delete", SoundboardDelete{0x91});
    expect_sample(s, "delete_response", SoundboardDeleteResponse{false, "no such sound"});
    expect_sample(s, "update", SoundboardUpdate{0xA1, "rocket"});
    expect_sample(s, "update_clear", SoundboardUpdate{0xA2, ""});
}

TEST(VoiceRecords, JoinResponseWithoutBitrateKeeps128) {
    const std::vector<uint8_t> full = encode(full_join_response());
    expect_tail_cuts<VoiceJoinResponse>(full, full.size() - 4, [](size_t extra) -> std::optional<VoiceJoinResponse> {
        VoiceJoinResponse v = full_join_response();
        if (extra < 4) v.max_bitrate_kbps = 128;
        return v;
    });
}

// The emoji string is read whenever a byte remains, so a lone byte cannot hold its length.
template <class T>
void check_emoji_tail(const T& full_record) {
    const std::vector<uint8_t> full = encode(full_record);
    const size_t tail = 2 + full_record.emoji.size();
    expect_tail_cuts<T>(full, full.size() - tail, [&](size_t extra) -> std::optional<T> {
        if (extra == tail) return full_record;
        if (extra != 0) return std::nullopt;
        T v = full_record;
        v.emoji.clear();
        return v;
    });
}

TEST(VoiceRecords, SoundEmojiMayBeMissingOnlyAtTheEnd) {
    check_emoji_tail(full_sound_entry());
    check_emoji_tail(full_sound_upload());
}

TEST(VoiceRecords, CallStateCountsOverHundredFailWithoutMarkingReader) {
    // 101 ids with room for all of them.
    BinaryWriter ids;
    ids.write_u32(1);
    ids.write_u64(2);
    ids.write_u8(1);
    ids.write_u32(101);
    for (int i = 0; i < 101; ++i) ids.write_u32(i);
    ids.write_u32(0);
    expect_count_refused<DmCallState>(ids.buffer, 17, &DmCallState::participant_ids, false);

    // 100 ids pass; 101 tokens do not.
    BinaryWriter toks;
    toks.write_u32(1);
    toks.write_u64(2);
    toks.write_u8(1);
    toks.write_u32(100);
    for (int i = 0; i < 100; ++i) toks.write_u32(i);
    toks.write_u32(101);
    for (int i = 0; i < 101; ++i) toks.write_raw(token(1).data(), 16);
    expect_count_refused<DmCallState>(toks.buffer, 17 + 400 + 4, &DmCallState::participant_tokens, false);

    // Within the cap but above the bytes left: the count check marks the reader.
    BinaryWriter short_ids;
    short_ids.write_u32(1);
    short_ids.write_u64(2);
    short_ids.write_u8(1);
    short_ids.write_u32(10);
    short_ids.write_u32(7);
    short_ids.write_u32(8);
    expect_count_refused<DmCallState>(short_ids.buffer, 17, &DmCallState::participant_ids, true);
}

TEST(VoiceRecords, ListCountsAboveBytesLeftFailBeforeAnyElement) {
    // Each payload announces one element more than the bytes that follow could start.
    {
        BinaryWriter w;
        w.write_u32(9);
        w.write_u16(3);
        w.write_u16(0);
        expect_count_refused<VoiceUserList>(w.buffer, 6, &VoiceUserList::users, true);
    }
    {
        BinaryWriter w;
        w.write_u16(5);
        w.write_u32(1);
        expect_count_refused<VoiceWhisperSet>(w.buffer, 2, &VoiceWhisperSet::targets, true);
    }
    {
        BinaryWriter w;
        w.write_u32(1);
        w.write_u16(1);
        expect_count_refused<VoiceWhisperState>(w.buffer, 6, &VoiceWhisperState::targets, true);
    }
    {
        BinaryWriter w;
        w.write_u32(1);
        w.write_u32(2);
        w.write_raw(token(0).data(), 16);
        w.write_u16(61);
        w.write_raw(seq(60).data(), 60);
        expect_count_refused<VoiceChannelKeyDistribute>(w.buffer, 26, &VoiceChannelKeyDistribute::sealed_key, true);
    }
    {
        BinaryWriter w;
        w.write_u16(0xFFFF);
        w.write_u32(1);
        expect_count_refused<SoundboardListResponse>(w.buffer, 2, &SoundboardListResponse::sounds, true);
    }
}

}  // namespace
