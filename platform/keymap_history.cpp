#include "platform/keymap_history.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/extensions/xtestconst.h>
#include <X11/extensions/xtestproto.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/x11_errors.h"

namespace quarn::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeycodes = 256;
// A press is looked up afresh while its key's map changed this recently.
constexpr auto kRemapRecent = std::chrono::seconds(1);
// XTEST keys kept for the window's events to find, by server time.
constexpr uint32_t kKeepSentMs = 2000;
constexpr size_t kKeepSentMax = 512;
// The server reads its clock for the recorded request and again for the event it makes of it:
// the two may fall in neighbouring milliseconds.
constexpr int32_t kSameMomentMs = 1;
// RECORD's element categories: the recording's start, what a client asked, and the end.
constexpr int kStartOfData = XRecordStartOfData;
constexpr int kFromClient = XRecordFromClient;
constexpr int kEndOfData = XRecordEndOfData;
// The recording starts within this, or the history is not used.
constexpr int kStartWaitMs = 2000;

uint32_t read32(const unsigned char* p, bool swapped) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap32(v) : v;
}

// The core protocol's choice among a key's symbols: two per group, the group from the state's
// XKB bits (the first where the named one is empty), the second of the two with Shift (or Caps
// Lock, for a pair of cases). A single symbol stands for both levels: it is the character the
// sender bound.
uint32_t keysym_for_state(const std::vector<uint32_t>& syms, uint32_t state) {
    size_t group = (state >> 13) & 3;
    const auto at = [&](size_t i) { return i < syms.size() ? syms[i] : NoSymbol; };
    if (at(2 * group) == NoSymbol && at(2 * group + 1) == NoSymbol) group = 0;
    const uint32_t lower = at(2 * group);
    uint32_t upper = at(2 * group + 1);
    if (upper == NoSymbol) upper = lower;
    const bool shifted = (state & ShiftMask) != 0;
    const bool locked = (state & LockMask) != 0 && upper != lower;
    return shifted != locked ? upper : lower;
}

// UTF-8 of the symbol, as Xlib's lookup gives it and SDL then keeps it: nothing for symbols
// without a character, for control characters, and for ASCII with Ctrl held (a shortcut).
std::string text_of_keysym(uint32_t sym, uint32_t state) {
    char buf[8] = {};
    if (sym == NoSymbol || xkb_keysym_to_utf8(sym, buf, sizeof buf) <= 1) return {};
    const auto first = static_cast<unsigned char>(buf[0]);
    if (first < 0x20 || first == 0x7F) return {};
    if ((state & ControlMask) && first < 0x80) return {};
    return buf;
}

}  // namespace

struct KeymapHistory::Recorder {
    // An XTEST key press of a key whose map a program had changed, with that map.
    struct SentKey {
        uint8_t keycode;
        uint32_t time;
        std::vector<uint32_t> syms;
    };

    Display* control = nullptr;
    Display* data = nullptr;
    XRecordContext context = 0;
    int xtest_opcode = 0;
    XID own_id_base = 0;

    std::array<std::vector<uint32_t>, kKeycodes> syms;
    std::array<bool, kKeycodes> syms_known{};
    std::deque<SentKey> sent;
    uint64_t marks_sent = 0, marks_seen = 0;
    bool started = false, ended = false;
    std::array<Clock::time_point, kKeycodes> remapped_at{};

    ~Recorder() {
        if (context) {
            // A recording that never started cannot be disabled: the server's refusal is expected.
            watch_x_errors(control);
            XRecordDisableContext(control, context);
            XRecordFreeContext(control, context);
            XSync(control, False);
            unwatch_x_errors(control);
        }
        if (data) XCloseDisplay(data);
        if (control) XCloseDisplay(control);
    }

    static void take(XPointer self, XRecordInterceptData* d) {
        reinterpret_cast<Recorder*>(self)->on_recorded(*d);
        XRecordFreeData(d);
    }

    void on_recorded(const XRecordInterceptData& d) {
        if (d.category == kStartOfData || d.category == kEndOfData) {
            (d.category == kStartOfData ? started : ended) = true;
            return;
        }
        const size_t bytes = d.data_len * 4;
        if (d.category != kFromClient || bytes < sz_xReq) return;
        const unsigned char* p = d.data;
        const bool swapped = d.client_swapped;
        if (p[0] == X_NoOperation) {
            if (d.id_base == own_id_base) ++marks_seen;
        } else if (p[0] == X_ChangeKeyboardMapping && bytes >= sz_xChangeKeyboardMappingReq) {
            const unsigned count = p[1], first = p[4], per = p[5];
            if (sz_xChangeKeyboardMappingReq + size_t{count} * per * 4 > bytes) return;
            const unsigned char* list = p + sz_xChangeKeyboardMappingReq;
            for (unsigned k = 0; k < count && first + k < kKeycodes; ++k) {
                std::vector<uint32_t>& s = syms[first + k];
                s.clear();
                for (unsigned i = 0; i < per; ++i) s.push_back(read32(list + (size_t{k} * per + i) * 4, swapped));
                while (!s.empty() && s.back() == NoSymbol) s.pop_back();
                syms_known[first + k] = true;
            }
        } else if (p[0] == xtest_opcode && p[1] == X_XTestFakeInput && bytes >= sz_xXTestFakeInputReq) {
            const uint8_t type = p[4], keycode = p[5];
            if (type != KeyPress || !syms_known[keycode]) return;
            const uint32_t time = static_cast<uint32_t>(d.server_time);
            sent.push_back({keycode, time, syms[keycode]});
            while (!sent.empty() && (sent.size() > kKeepSentMax || time - sent.front().time > kKeepSentMs))
                sent.pop_front();
        }
    }

    // Takes in what the recording brought, waiting up to `timeout_ms` until `done` holds.
    template <typename Done>
    bool read_until(Done done, int timeout_ms) {
        const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            XRecordProcessReplies(data);
            if (done() || ended) return done();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fd{ConnectionNumber(data), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
        }
    }
};

std::unique_ptr<KeymapHistory> KeymapHistory::start() {
    auto r = std::make_unique<Recorder>();
    r->control = XOpenDisplay(nullptr);
    if (!r->control) return nullptr;
    int major = 0, minor = 0, event = 0, error = 0;
    if (!XRecordQueryVersion(r->control, &major, &minor) ||
        !XQueryExtension(r->control, XTestExtensionName, &r->xtest_opcode, &event, &error))
        return nullptr;
    r->data = XOpenDisplay(nullptr);
    if (!r->data) return nullptr;
    // Keyboard-map changes, XTEST's keys, and the no-ops `catch_up` sends as marks.
    XRecordRange* ranges[3] = {XRecordAllocRange(), XRecordAllocRange(), XRecordAllocRange()};
    bool ok = ranges[0] && ranges[1] && ranges[2];
    if (ok) {
        ranges[0]->core_requests.first = ranges[0]->core_requests.last = X_ChangeKeyboardMapping;
        ranges[1]->core_requests.first = ranges[1]->core_requests.last = X_NoOperation;
        ranges[2]->ext_requests.ext_major.first = ranges[2]->ext_requests.ext_major.last =
            static_cast<unsigned char>(r->xtest_opcode);
        ranges[2]->ext_requests.ext_minor.first = ranges[2]->ext_requests.ext_minor.last = X_XTestFakeInput;
        XRecordClientSpec all = XRecordAllClients;
        watch_x_errors(r->control);
        r->context = XRecordCreateContext(r->control, XRecordFromServerTime, &all, 1, ranges, 3);
        XSync(r->control, False);
        if (x_error_on(r->control)) r->context = 0;
        unwatch_x_errors(r->control);
        ok = r->context != 0;
    }
    for (XRecordRange* range : ranges)
        if (range) XFree(range);
    if (!ok) return nullptr;
    r->own_id_base = XAllocID(r->control) & XRecordIdBaseMask(r->control);
    // The recording's data comes on a connection of its own, read whenever the window asks.
    Recorder* raw = r.get();
    if (!XRecordEnableContextAsync(r->data, r->context, &Recorder::take, reinterpret_cast<XPointer>(raw)) ||
        !r->read_until([raw] { return raw->started; }, kStartWaitMs))
        return nullptr;
    std::unique_ptr<KeymapHistory> h(new KeymapHistory);
    h->r_ = std::move(r);
    return h;
}

KeymapHistory::~KeymapHistory() = default;

bool KeymapHistory::remapped_press(const void* sdl_syswm_msg, RawKeyPress& press) {
    const auto* msg = static_cast<const SDL_SysWMmsg*>(sdl_syswm_msg);
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& e = msg->msg.x11.event;
    const Clock::time_point now = Clock::now();
    if (e.type == MappingNotify && e.xmapping.request == MappingKeyboard) {
        for (int k = std::max(e.xmapping.first_keycode, 0); k < e.xmapping.first_keycode + e.xmapping.count && k < kKeycodes; ++k)
            r_->remapped_at[static_cast<size_t>(k)] = now;
        return false;
    }
    if (e.type != KeyPress || e.xkey.keycode >= kKeycodes) return false;
    const Clock::time_point at = r_->remapped_at[e.xkey.keycode];
    if (at == Clock::time_point{} || now - at > kRemapRecent) return false;
    press.keycode = static_cast<uint8_t>(e.xkey.keycode);
    press.state = e.xkey.state;
    press.time = static_cast<uint32_t>(e.xkey.time);
    return true;
}

void KeymapHistory::keep_up() { XRecordProcessReplies(r_->data); }

bool KeymapHistory::catch_up(int timeout_ms) {
    const uint64_t mark = ++r_->marks_sent;
    XNoOp(r_->control);
    // A request that is answered: the server sends what it recorded when it next sends anything.
    XSync(r_->control, False);
    return r_->read_until([&] { return r_->marks_seen >= mark; }, timeout_ms);
}

std::optional<std::string> KeymapHistory::text_at_press(const RawKeyPress& press) {
    auto& sent = r_->sent;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].keycode != press.keycode) continue;
        const auto apart = static_cast<int32_t>(press.time - sent[i].time);
        if (apart > kSameMomentMs) continue;  // sent to another window, or lost on the way
        if (apart < -kSameMomentMs) break;
        const std::string text = text_of_keysym(keysym_for_state(sent[i].syms, press.state), press.state);
        // This one is taken, and what went before it for the same key went elsewhere.
        std::deque<Recorder::SentKey> rest;
        for (size_t j = 0; j < sent.size(); ++j)
            if (j > i || sent[j].keycode != press.keycode) rest.push_back(std::move(sent[j]));
        sent = std::move(rest);
        return text;
    }
    return std::nullopt;
}

}  // namespace quarn::platform
