/*
 * Records the sound the machine is playing through PulseAudio and hands it out as interleaved
 * 16-bit samples in the caller's rate and channel count. init connects and learns the default
 * sink's format, then records either each playing stream that passes a process filter or, failing
 * that, the sink's whole monitor. PulseAudio's own thread converts arriving packets and queues
 * them per stream; read_samples mixes the queues on the caller's thread. The loop lock guards the
 * PulseAudio objects and buffer_mutex the queues. Where both are needed, the loop lock is taken
 * first.
 */
#include "platform/pulse_capture.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::platform {

// Converts one packet and returns the number of frames written to out, at most frames_wanted. The
// rate is changed by picking the source frame nearest below each output time, without
// interpolation, and each packet is handled on its own, with no position carried to the next. At
// 44100 to 48000 Hz, 441 source frames give 48000 * 441 / 44100 = 480.
int convert_captured_packet(const uint8_t* data, int source_frames, const CapturedFormat& source, int target_rate,
                            int target_channels, int16_t* out, int frames_wanted) {
    if (source_frames <= 0 || frames_wanted <= 0 || target_rate <= 0 || source.sample_rate <= 0 || target_channels <= 0)
        return 0;
    const bool same_rate = source.sample_rate == target_rate;
    int produced = same_rate ? source_frames
                             : static_cast<int>(static_cast<int64_t>(target_rate) * source_frames / source.sample_rate);
    produced = std::min(produced, frames_wanted);
    if (!data || source.channels <= 0) {
        // A packet without data becomes silence of the same length, so the sound after it keeps
        // its place in time.
        std::fill(out, out + static_cast<size_t>(produced) * target_channels, int16_t{0});
        return produced;
    }
    const int bytes = source.bits_per_sample / 8;
    for (int i = 0; i < produced; ++i) {
        // Widened to 64 bits because rate times frame index can pass the int range. At 44100 to
        // 48000 Hz, output frame 479 reads source frame 44100 * 479 / 48000 = 440, the last of
        // 441.
        int m = same_rate ? i : static_cast<int>(static_cast<int64_t>(source.sample_rate) * i / target_rate);
        m = std::min(m, source_frames - 1);
        for (int j = 0; j < target_channels; ++j) {
            // A target channel the source lacks repeats the source's first one, so mono fills both
            // sides of a stereo target. Source channels beyond the target's count are left out,
            // not mixed in.
            const int ch = source.channels > j ? j : 0;
            const uint8_t* p = data + (static_cast<size_t>(m) * source.channels + ch) * bytes;
            // Stays 0, which is silence, for a sample format that none of the branches below
            // reads.
            float x = 0.0f;
            if (source.is_float) {
                if (source.bits_per_sample == 32) std::memcpy(&x, p, 4);
            } else if (source.bits_per_sample == 16) {
                int16_t v;
                // Copied bytewise because the packet pointer carries no promise of alignment for
                // wider types.
                std::memcpy(&v, p, 2);
                x = v / 32768.0f;
            } else if (source.bits_per_sample == 32) {
                int32_t v;
                std::memcpy(&v, p, 4);
                // Divided as a double, since a float cannot hold every 32-bit integer; the
                // rounding comes once, at the end.
                x = static_cast<float>(v / 2147483648.0);
            }
            x = std::clamp(x, -1.0f, 1.0f);
            // The clamp above keeps this within -32767 to 32767. The fraction is cut: 16384
            // becomes 0.5, then 16383.5, then 16383.
            out[static_cast<size_t>(i) * target_channels + j] = static_cast<int16_t>(x * 32767.0f);
        }
    }
    return produced;
}

// Climbs from pid through the parent ids in /proc until it meets ancestor; a process counts as
// part of its own tree. The 64-step limit ends the climb even if ids are reused while it runs. A
// process whose stat file cannot be read, for instance because it has ended, gives false.
bool process_in_tree(unsigned long pid, unsigned long ancestor) {
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == ancestor) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // The name in parentheses may hold spaces: the parent id follows the last ')'.
        const size_t close = line.rfind(')');
        // For "4312 (my (app)) S 977" the last ')' is the one before " S", so the state is S and
        // the parent is 977.
        if (close == std::string::npos) return false;
        char state = 0;
        unsigned long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %lu", &state, &parent) != 2) return false;
        pid = parent;
    }
    // Reached when the climb stopped at id 1 or 0, or ran out of steps; the id it stopped on has
    // not been compared yet.
    return pid == ancestor;
}

// ---------------------------------------------------------------- PulseAudio recording

namespace {
constexpr size_t kMaxBufferedFrames = 48000;  // one second per stream; older sound is dropped
}

// What the PulseAudio callbacks and the caller's thread share. Callbacks get a pointer to it as
// user data, so it must stay at one address while the loop runs. Except for the recordings map,
// which buffer_mutex guards, the stream bookkeeping is touched on the mainloop thread or with the
// loop locked.
struct PulseScreenAudioCapture::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool active = false;
    int target_rate = 48000;
    int target_channels = 2;
    // Describes the packets as they arrive and must agree with spec, which is what the streams ask
    // the server for; format_of fills both together.
    CapturedFormat source;
    pa_sample_spec spec{};
    std::string default_sink;
    std::string default_monitor;

    // Process filter for the per-process mode.
    bool per_process = false;
    unsigned long pid = 0;
    LoopbackMode mode = LoopbackMode::ExcludeProcessTree;

    struct Recording {
        pa_stream* stream = nullptr;
        std::deque<int16_t> samples;
    };
    std::mutex buffer_mutex;
    // By sink input index (per-process mode), or -1 for the whole monitor.
    std::map<int64_t, Recording> recordings;
    // Conversion space reused between packets; on_read is its one user, on the mainloop thread, so
    // it needs no lock.
    std::vector<int16_t> scratch;

    // Decides by the process id the playing client put in its properties. A stream without one
    // counts as foreign: left out when a single program is wanted, kept when our own sound is
    // excluded.
    bool wanted(const pa_sink_input_info* info) const {
        const char* p = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        const unsigned long owner = p ? std::strtoul(p, nullptr, 10) : 0;
        if (mode == LoopbackMode::IncludeProcessTree) return owner && process_in_tree(owner, pid);
        return !owner || !process_in_tree(owner, pid);
    }

    // Drains what the stream has ready, converting each packet and appending it to the queue for
    // key. Conversion happens before buffer_mutex is taken, so a reader waits only for the append.
    void on_read(pa_stream* s, int64_t key) {
        const void* data = nullptr;
        size_t nbytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            // Zero bytes means that nothing was handed out, so there is no packet to drop either.
            if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0) return;
            const size_t frame_bytes = pa_frame_size(&spec);
            const int frames = static_cast<int>(nbytes / frame_bytes);
            const int out_frames =
                frames > 0 ? std::max(1, static_cast<int>(static_cast<int64_t>(target_rate) * frames / source.sample_rate))
                           : 0;
            scratch.resize(static_cast<size_t>(out_frames) * target_channels);
            const int n = convert_captured_packet(static_cast<const uint8_t*>(data), frames, source, target_rate,
                                                  target_channels, scratch.data(), out_frames);
            // Must follow the conversion: the data pointer belongs to PulseAudio and is good only
            // until the drop.
            pa_stream_drop(s);
            std::lock_guard<std::mutex> lock(buffer_mutex);
            auto it = recordings.find(key);
            if (it == recordings.end()) continue;
            auto& q = it->second.samples;
            q.insert(q.end(), scratch.begin(), scratch.begin() + static_cast<size_t>(n) * target_channels);
            const size_t max = kMaxBufferedFrames * target_channels;
            // Keeps the newest sound if nobody reads. For two channels the limit is 96000 samples;
            // with 96960 queued, the oldest 960 go.
            if (q.size() > max) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(q.size() - max));
        }
    }

    // Mainloop thread (or the caller with the loop locked).
    void record(int64_t key, const char* source_name, uint32_t sink_input) {
        {
            std::lock_guard<std::mutex> lock(buffer_mutex);
            // An input can be reported both by an event and by the first listing; this keeps it
            // from being recorded, and so heard, twice.
            if (recordings.count(key)) return;
        }
        pa_stream* s = pa_stream_new(context, "screen sound", &spec, nullptr);
        if (!s) return;
        // Narrows the sink's monitor to this one input. It has to be set before the stream is
        // connected.
        if (sink_input != PA_INVALID_INDEX) pa_stream_set_monitor_stream(s, sink_input);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // Asks for pieces of about 10 ms to keep the delay low: 3840 bytes for 48000 Hz stereo
        // float.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
        // Entered before the callback is set and the stream connected, so that the first packet
        // already finds its key.
        stream_keys[s] = key;
        pa_stream_set_read_callback(s, &State::read_trampoline, this);
        if (pa_stream_connect_record(s, source_name, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            stream_keys.erase(s);
            pa_stream_unref(s);
            return;
        }
        std::lock_guard<std::mutex> lock(buffer_mutex);
        // Made only after the connect call was accepted, so an entry in recordings tells
        // try_standard_loopback that recording was started.
        recordings[key].stream = s;
    }

    std::map<pa_stream*, int64_t> stream_keys;  // mainloop thread only
    // PulseAudio takes a plain function, so the State comes back through the user pointer. A
    // stream no longer in stream_keys is ignored.
    static void read_trampoline(pa_stream* s, size_t, void* u) {
        auto* self = static_cast<State*>(u);
        const auto it = self->stream_keys.find(s);
        if (it != self->stream_keys.end()) self->on_read(s, it->second);
    }

    // Ends one recording and discards its unread sound; an unknown key does nothing. Call it on
    // the mainloop thread or with the loop locked, and without buffer_mutex, which it takes
    // itself. The entry leaves the map under that mutex, and the stream is taken down after its
    // release, so a reader is not held up by PulseAudio calls.
    void forget(int64_t key) {
        pa_stream* s = nullptr;
        {
            std::lock_guard<std::mutex> lock(buffer_mutex);
            auto it = recordings.find(key);
            if (it == recordings.end()) return;
            s = it->second.stream;
            recordings.erase(it);
        }
        if (s) {
            stream_keys.erase(s);
            pa_stream_set_read_callback(s, nullptr, nullptr);
            pa_stream_disconnect(s);
            pa_stream_unref(s);
        }
    }

    // A sink input appeared (or was listed): record it when it belongs to the target.
    void consider(const pa_sink_input_info* info) {
        if (!per_process || !wanted(info)) return;
        // info is good only during this callback, so the two indexes are kept until the sink's
        // answer brings the monitor name that record needs.
        pending_inputs.push_back({info->index, info->sink});
        pa_operation* op = pa_context_get_sink_info_by_index(context, info->sink, &State::sink_for_input, this);
        if (op) pa_operation_unref(op);
    }
    std::vector<std::pair<uint32_t, uint32_t>> pending_inputs;  // (sink input, sink)
    static void sink_for_input(pa_context*, const pa_sink_info* info, int eol, void* u) {
        auto* self = static_cast<State*>(u);
        if (eol || !info) return;
        // One answer serves every input waiting for that sink. If inputs 12 and 15 both wait for
        // sink 3, the first answer records both and the second finds nothing left to do.
        for (auto it = self->pending_inputs.begin(); it != self->pending_inputs.end();) {
            if (it->second == info->index) {
                self->record(it->first, info->monitor_source_name, it->first);
                it = self->pending_inputs.erase(it);
            } else {
                ++it;
            }
        }
    }
};

namespace {

using State = PulseScreenAudioCapture::State;

// Waits for an operation with the loop locked; false when it did not finish in time.
bool wait_operation(pa_threaded_mainloop* loop, pa_operation* op, std::chrono::steady_clock::time_point deadline) {
    // Takes over the caller's reference to op and releases it below. A null op, meaning the
    // request could not be made, counts as failure.
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && std::chrono::steady_clock::now() < deadline) {
        // The lock must be let go between looks: the answer is handled on the mainloop thread,
        // which cannot run while it is held here.
        pa_threaded_mainloop_unlock(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pa_threaded_mainloop_lock(loop);
    }
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

// Picks the format to record in, keeping the sink's rate and channel count so that only the sample
// type may change. It yields just the three sample types convert_captured_packet can read.
CapturedFormat format_of(const pa_sample_spec& s, pa_sample_spec& record_spec) {
    CapturedFormat f;
    f.sample_rate = static_cast<int>(s.rate);
    f.channels = s.channels;
    record_spec = s;
    switch (s.format) {
        case PA_SAMPLE_S16LE:
            f.bits_per_sample = 16;
            f.is_float = false;
            break;
        case PA_SAMPLE_S32LE:
            f.bits_per_sample = 32;
            f.is_float = false;
            break;
        default:
            // Anything else is asked for as 32-bit float; PulseAudio converts it.
            record_spec.format = PA_SAMPLE_FLOAT32LE;
            f.bits_per_sample = 32;
            f.is_float = true;
    }
    return f;
}

}  // namespace

std::unique_ptr<ScreenAudioCapture> ScreenAudioCapture::create() { return std::make_unique<PulseScreenAudioCapture>(); }

PulseScreenAudioCapture::PulseScreenAudioCapture() : state_(std::make_unique<State>()) {}
PulseScreenAudioCapture::~PulseScreenAudioCapture() { shutdown(); }

bool PulseScreenAudioCapture::is_active() const { return state_->active; }

bool PulseScreenAudioCapture::init(WindowHandle window, int sample_rate, int channels) {
    // Ends an earlier capture first, so init can be called again with other settings.
    shutdown();
    State& st = *state_;
    st.target_rate = sample_rate;
    st.target_channels = channels;
    unsigned long pid = 0;
    LoopbackMode mode = LoopbackMode::ExcludeProcessTree;
    if (window) {
        // With a window, only its process tree is wanted; without one, everything except this
        // program's own sound.
        pid = window_process_id(window);
        mode = LoopbackMode::IncludeProcessTree;
        std::printf("[ScreenAudio] Including window PID=%lu audio\n", pid);
    } else {
        pid = static_cast<unsigned long>(getpid());
        std::printf("[ScreenAudio] Excluding own PID=%lu from capture\n", pid);
    }

    // Connect within the activation limit; everything below also uses this deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    st.loop = pa_threaded_mainloop_new();
    if (!st.loop) return false;
    st.context = pa_context_new(pa_threaded_mainloop_get_api(st.loop), "jev screen sound");
    bool ready = false;
    // With this flag a missing sound server makes the connection fail instead of starting one.
    if (st.context && pa_context_connect(st.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        pa_threaded_mainloop_start(st.loop) >= 0) {
        pa_threaded_mainloop_lock(st.loop);
        for (;;) {
            const pa_context_state_t cs = pa_context_get_state(st.context);
            if (cs == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            // A failed or closed connection ends the wait at once instead of using up the five
            // seconds.
            if (!PA_CONTEXT_IS_GOOD(cs) || std::chrono::steady_clock::now() >= deadline) break;
            pa_threaded_mainloop_unlock(st.loop);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pa_threaded_mainloop_lock(st.loop);
        }
        if (ready) {
            // The default sink: its format and its monitor.
            pa_operation* op = pa_context_get_server_info(
                st.context,
                [](pa_context*, const pa_server_info* info, void* u) {
                    if (info && info->default_sink_name) static_cast<State*>(u)->default_sink = info->default_sink_name;
                },
                &st);
            // Both tests are needed: the request can complete without naming a default sink, and
            // the next request asks for the sink by that name.
            ready = wait_operation(st.loop, op, deadline) && !st.default_sink.empty();
        }
        if (ready) {
            pa_operation* op = pa_context_get_sink_info_by_name(
                st.context, st.default_sink.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* u) {
                    auto* s = static_cast<State*>(u);
                    if (eol || !info) return;
                    s->source = format_of(info->sample_spec, s->spec);
                    s->default_monitor = info->monitor_source_name;
                },
                &st);
            ready = wait_operation(st.loop, op, deadline) && !st.default_monitor.empty();
        }
        pa_threaded_mainloop_unlock(st.loop);
    }
    if (!ready) {
        std::fprintf(stderr, "[ScreenAudio] Cannot reach the sound server\n");
        std::fprintf(stderr, "[ScreenAudio] All capture methods failed\n");
        // Also clears up a half-built connection: shutdown tests the loop and the context
        // separately.
        shutdown();
        return false;
    }
    std::printf("[ScreenAudio] Source: %u Hz, %u ch, %u bits, float=%d\n", static_cast<unsigned>(st.source.sample_rate),
                static_cast<unsigned>(st.source.channels), static_cast<unsigned>(st.source.bits_per_sample),
                st.source.is_float ? 1 : 0);

    // An unknown window process, id 0, goes straight to the fallback, which records all sound
    // without a filter.
    if (!(pid && try_process_loopback(pid, mode))) {
        std::printf("[ScreenAudio] Process loopback unavailable, using standard loopback (all audio)\n");
        if (!try_standard_loopback()) {
            std::fprintf(stderr, "[ScreenAudio] All capture methods failed\n");
            shutdown();
            return false;
        }
    }
    // Set last, because read_samples returns 0 until then.
    st.active = true;
    std::printf("[ScreenAudio] Audio capture active\n");
    return true;
}

bool PulseScreenAudioCapture::try_process_loopback(unsigned long pid, LoopbackMode mode) {
    State& st = *state_;
    if (!st.loop || !st.context) return false;
    // A limit of its own, shared by the two requests below, so the waits in init can add up to
    // about ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    pa_threaded_mainloop_lock(st.loop);
    // The filter must be complete before any callback can call consider, which reads it.
    st.per_process = true;
    st.pid = pid;
    st.mode = mode;
    // New streams of the target are picked up as they start; ended ones are let go.
    pa_context_set_subscribe_callback(
        st.context,
        [](pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* u) {
            auto* s = static_cast<State*>(u);
            if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
            const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                // Removal events come for every input, recorded or not; forget ignores those it
                // does not know.
                s->forget(idx);
            } else if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
                // The event carries only an index, so the input's properties have to be asked for.
                // If it has ended by then, no info arrives and nothing is recorded.
                pa_operation* op = pa_context_get_sink_input_info(
                    c, idx,
                    [](pa_context*, const pa_sink_input_info* info, int eol, void* u2) {
                        if (!eol && info) static_cast<State*>(u2)->consider(info);
                    },
                    s);
                if (op) pa_operation_unref(op);
            }
        },
        &st);
    // Subscribing comes before listing: an input that starts between the two is then reported by
    // an event, whereas the other order could miss it.
    bool ok = wait_operation(st.loop, pa_context_subscribe(st.context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr),
                             deadline);
    if (ok) {
        ok = wait_operation(st.loop,
                            pa_context_get_sink_input_info_list(
                                st.context,
                                [](pa_context*, const pa_sink_input_info* info, int eol, void* u) {
                                    if (!eol && info) static_cast<State*>(u)->consider(info);
                                },
                                &st),
                            deadline);
    }
    if (!ok) {
        pa_context_set_subscribe_callback(st.context, nullptr, nullptr);
        // With the filter off, consider ignores late answers, so they add no single streams to the
        // whole-monitor recording that init tries next.
        st.per_process = false;
    }
    pa_threaded_mainloop_unlock(st.loop);
    if (!ok) {
        std::fprintf(stderr, "[ScreenAudio] Process loopback activation failed\n");
        return false;
    }
    std::printf("[ScreenAudio] Process loopback active (PID=%lu, mode=%s)\n", pid,
                mode == LoopbackMode::IncludeProcessTree ? "include" : "exclude");
    return true;
}

bool PulseScreenAudioCapture::try_standard_loopback() {
    State& st = *state_;
    if (!st.loop || !st.context || st.default_monitor.empty()) return false;
    pa_threaded_mainloop_lock(st.loop);
    // Sink input indexes are unsigned, so -1 cannot clash with one of them.
    st.record(-1, st.default_monitor.c_str(), PA_INVALID_INDEX);
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(st.buffer_mutex);
        ok = st.recordings.count(-1) > 0;
    }
    pa_threaded_mainloop_unlock(st.loop);
    if (!ok) {
        std::fprintf(stderr, "[ScreenAudio] Failed to record the default sink's monitor\n");
        return false;
    }
    std::printf("[ScreenAudio] Standard loopback active (all system audio)\n");
    return true;
}

// Mixes up to frames frames from the queues into out and returns how many were written, without
// waiting for more; 0 means nothing is queued or capture is off.
int PulseScreenAudioCapture::read_samples(int16_t* out, int frames) {
    State& st = *state_;
    if (!st.active || frames <= 0) return 0;
    std::lock_guard<std::mutex> lock(st.buffer_mutex);
    const size_t ch = static_cast<size_t>(st.target_channels);
    size_t n = 0;
    // The longest queue sets the length and shorter ones count as silence at the end. With 480 and
    // 200 frames queued and 512 asked for, 480 come back, the last 280 from the first stream
    // alone.
    for (const auto& [key, r] : st.recordings) n = std::max(n, r.samples.size() / ch);
    n = std::min(n, static_cast<size_t>(frames));
    if (n == 0) return 0;
    // Streams recorded apart are mixed by adding them.
    std::vector<int32_t> mix(n * ch, 0);
    for (auto& [key, r] : st.recordings) {
        const size_t take = std::min(r.samples.size(), n * ch);
        for (size_t i = 0; i < take; ++i) mix[i] += r.samples[i];
        r.samples.erase(r.samples.begin(), r.samples.begin() + static_cast<std::ptrdiff_t>(take));
    }
    // The sum is held in 32 bits so that loud streams clip instead of wrapping: 30000 + 10000 =
    // 40000 becomes 32767.
    for (size_t i = 0; i < n * ch; ++i) out[i] = static_cast<int16_t>(std::clamp(mix[i], -32767, 32767));
    return static_cast<int>(n);
}

// Stops everything and returns the state to where init can start over; without a loop it just
// resets the fields. The destructor, init and init's failure paths all use it.
void PulseScreenAudioCapture::shutdown() {
    State& st = *state_;
    st.active = false;
    if (st.loop) {
        pa_threaded_mainloop_lock(st.loop);
        // The keys are copied out first because forget takes buffer_mutex itself and erases from
        // the map being walked.
        std::vector<int64_t> keys;
        {
            std::lock_guard<std::mutex> lock(st.buffer_mutex);
            for (const auto& [key, r] : st.recordings) keys.push_back(key);
        }
        for (int64_t k : keys) st.forget(k);
        if (st.context) {
            pa_context_set_subscribe_callback(st.context, nullptr, nullptr);
            pa_context_disconnect(st.context);
            pa_context_unref(st.context);
            st.context = nullptr;
        }
        // Unlock before stopping: stop waits for the mainloop thread to end, and that thread may
        // need the lock to get there.
        pa_threaded_mainloop_unlock(st.loop);
        pa_threaded_mainloop_stop(st.loop);
        pa_threaded_mainloop_free(st.loop);
        st.loop = nullptr;
    }
    st.per_process = false;
    // The mainloop thread is gone by now, so these need no lock. The names must be emptied because
    // init takes a non-empty one as proof that the server answered.
    st.pending_inputs.clear();
    st.stream_keys.clear();
    st.default_sink.clear();
    st.default_monitor.clear();
}

}  // namespace quarn::platform
