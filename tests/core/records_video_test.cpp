#include "core/records_video.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "tests/core/record_samples.h"

using namespace quarn;
using namespace jevtest;

namespace {

const Samples& samples() {
    static const Samples s = reference_samples("ref_records_video.py");
    return s;
}

const std::string kMax(65535, 's');

VideoStreamStartRequest full_start_request() { return {0x01020304, 1920, 1080, 60, true, 1}; }
VideoStreamStartResponse full_start_response() { return {true, token(0x20), 0xBEEF, "", 8000}; }
VideoStreamStarted full_started() { return {0x11, 0x12, "erin", token(0x40), 2560, 1440, true, 1}; }
VideoWatchResponse full_watch_response() { return {true, 0x32, token(0x50), 1280, 720, "stored", true, 1}; }

// The sound flag and codec of older senders: none, the flag alone, or both.
template <class T>
std::optional<T> audio_codec_cut(T v, size_t extra) {
    if (extra < 2) v.codec = 0;
    if (extra < 1) v.has_audio = false;
    return v;
}

TEST(VideoRecords, RecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "start_request", full_start_request(), Check::NoPrefixes);
    expect_sample(s, "start_response", full_start_response(), Check::NoPrefixes);
    expect_sample(s, "start_response_max", VideoStreamStartResponse{false, token(0x30), 1, kMax, 2}, Check::NoPrefixes);
    expect_sample(s, "stop", VideoStreamStop{0x0A0B0C0D});
    expect_sample(s, "started", full_started(), Check::NoPrefixes);
    expect_sample(s, "started_max", VideoStreamStarted{1, 2, kMax, token(0x41), 3, 4, false, 0}, Check::NoPrefixes);
    expect_sample(s, "stopped", VideoStreamStopped{0x21, 0x22});
    expect_sample(s, "watch_request", VideoWatchRequest{0x31});
    expect_sample(s, "watch_response", full_watch_response(), Check::NoPrefixes);
    expect_sample(s, "watch_response_refused", VideoWatchResponse{false, 0x33, {}, 0, 0, "not streaming", false, 0},
                  Check::NoPrefixes);
    expect_sample(s, "unwatch", VideoUnwatch{0x41});
    expect_sample(s, "keyframe_request", VideoKeyframeRequest{0x51});
    expect_sample(s, "quality_report", VideoQualityReport{0x61, 100, 0x1234, 0x5678, 0});
    expect_sample(s, "quality_report_spare", VideoQualityReport{0x62, 7, 1, 2, 0xFFFF});

    for (size_t extra = 0; extra < 2; ++extra) {
        const std::string n = "_tail_" + std::to_string(extra);
        expect_sample(s, "start_request" + n, *audio_codec_cut(full_start_request(), extra), Check::DecodeOnly);
        expect_sample(s, "started" + n, *audio_codec_cut(full_started(), extra), Check::DecodeOnly);
        expect_sample(s, "watch_response" + n, *audio_codec_cut(full_watch_response(), extra), Check::DecodeOnly);
    }
    for (size_t extra = 0; extra < 4; ++extra) {
        VideoStreamStartResponse old = full_start_response();
        old.max_bitrate_kbps = 0;
        expect_sample(s, "start_response_tail_" + std::to_string(extra), old, Check::DecodeOnly);
    }
}

TEST(VideoRecords, OlderSendersLeaveSoundOffAndCodecVp8) {
    const auto cut_all = [](const auto& full_record) {
        using T = std::decay_t<decltype(full_record)>;
        const std::vector<uint8_t> full = encode(full_record);
        expect_tail_cuts<T>(full, full.size() - 2, [&](size_t extra) { return audio_codec_cut(full_record, extra); });
    };
    cut_all(full_start_request());
    cut_all(full_started());
    cut_all(full_watch_response());
}

TEST(VideoRecords, StartResponseWithoutBitrateCapKeepsZero) {
    const std::vector<uint8_t> full = encode(full_start_response());
    expect_tail_cuts<VideoStreamStartResponse>(full, full.size() - 4, [](size_t extra) -> std::optional<VideoStreamStartResponse> {
        VideoStreamStartResponse v = full_start_response();
        if (extra < 4) v.max_bitrate_kbps = 0;
        return v;
    });
}

}  // namespace
