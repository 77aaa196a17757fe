// Peer connections and data channels: ICE (libnice) carries DTLS 1.2 (OpenSSL), which
// carries SCTP (usrsctp in AF_CONN mode, RFC 8261 and 8841), which carries the data
// channels and their open protocol (RFC 8831, 8832).
//
// Everything below the public objects lives on the network thread. Public calls post
// tasks to it; callbacks run on it after the library calls that led to them have
// returned, so a callback may call any public function.
#include "rtc/crc32c.h"
#include "rtc/description.h"
#include "rtc/log.h"
#include "rtc/network_thread.h"
#include "rtc/rtc.h"
#include "rtc/sctp_events.h"
#include "rtc/test_hooks.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <nice/agent.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <usrsctp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <deque>
#include <map>
#include <set>
#include <random>
#include <stdexcept>
#include <unordered_set>

namespace quarn::rtc {

namespace {

constexpr uint16_t kSctpPort = 5000;
// Stream ids run from 0 to 1023 and each side opens channels on one parity only, so either side
// can have at most 512 channels of its own at a time.
constexpr uint16_t kMaxStreams = 1024;
// Size of the SCTP send and receive buffers. A quarter of it, 262144 bytes, is the threshold that
// start_sctp() passes for the send-ready callback.
constexpr int kSctpBufferSize = 1024 * 1024;
// Counted from our own stream reset: a peer that does not answer with its reset by then no longer
// holds up the closed callback.
constexpr unsigned kChannelCloseTimeoutMs = 3000;
// A peer that sends nothing for this long is gone: SCTP heartbeats and ICE consent
// checks keep an idle but live link busy every second or so.
constexpr int64_t kSilenceLimitMs = 10000;
// One limit for ICE, DTLS and SCTP together: it starts with the first offer made or accepted and
// is cancelled when the association comes up.
constexpr unsigned kConnectTimeoutMs = 30000;
// A real peer has a handful of candidates (a host one per interface, reflexive, relayed).
constexpr size_t kMaxRemoteCandidates = 32;
constexpr unsigned kMaxRefusalsLogged = 16;
constexpr unsigned kStunRetransmissions = 5;
constexpr unsigned kStunPacingMs = 20;
constexpr size_t kDtlsOverhead = 13 + 8 + 16;  // record header, explicit nonce, GCM tag
// Datagrams held for the transport (no selected pair yet, or a full socket): far more than a
// DTLS flight or SCTP's whole send buffer; beyond it the newest are dropped, as UDP would.
constexpr size_t kMaxHeldBytes = 4 * 1024 * 1024;
// The second limit counts entries. 4 MiB over 8192 datagrams is 512 bytes each, so traffic with a
// smaller average size meets this limit before the byte limit.
constexpr size_t kMaxHeldDatagrams = 8192;
constexpr unsigned kFullSocketRetryMs = 1;

// Monotonic, so a change of the wall clock can neither trip the silence check nor make usrsctp's
// timers jump.
int64_t now_ms() {
    return static_cast<int64_t>(g_get_monotonic_time() / 1000);
}

// Reports the oldest queued error and empties the rest of the queue, so that a later failure is
// not explained by a leftover of this one.
std::string openssl_error() {
    unsigned long e = ERR_get_error();
    if (!e) return "unknown error";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return text;
}

// ---- Process-wide DTLS identity -----------------------------------------------------------

struct Identity {
    // Shared by all connections of the process and kept until it exits; SSL objects are made from
    // it in start_dtls().
    SSL_CTX* ctx = nullptr;
    std::array<uint8_t, 32> fingerprint{};
};

int accept_any_certificate(int, X509_STORE_CTX*) {
    // Self-signed on both ends; the certificate is checked against the description's
    // fingerprint once the handshake is done.
    return 1;
}

// Built on the first call and the same for each later one, so all connections present one
// certificate and one fingerprint. If the build throws, C++ leaves the static unset and the next
// call tries again.
const Identity& identity() {
    static const Identity id = [] {
        Identity out;
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        if (!key || !cert) throw std::runtime_error("cannot make a DTLS key: " + openssl_error());
        // X.509 versions count from zero: 2 means version 3.
        X509_set_version(cert, 2);
        uint64_t serial = 0;
        RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
        // Without its top bit the number fits a positive DER integer of eight bytes; with it a
        // leading zero byte would be needed.
        ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial >> 1);
        // A start one hour back keeps the certificate valid for a peer whose clock is up to an
        // hour behind.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quarn"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        // The order matters: the signature covers the fields set above, and the digest below
        // covers the signature too. A field changed after this line would make both of them wrong.
        if (!X509_sign(cert, key, EVP_sha256())) throw std::runtime_error("cannot sign the DTLS certificate");
        unsigned int len = 0;
        X509_digest(cert, EVP_sha256(), out.fingerprint.data(), &len);

        out.ctx = SSL_CTX_new(DTLS_method());
        SSL_CTX_set_min_proto_version(out.ctx, DTLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(out.ctx, DTLS1_2_VERSION);
        SSL_CTX_use_certificate(out.ctx, cert);
        SSL_CTX_use_PrivateKey(out.ctx, key);
        SSL_CTX_set_cipher_list(out.ctx, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384");
        SSL_CTX_set1_groups_list(out.ctx, "P-256:X25519");
        // Asking for verification, even with a callback that accepts all, makes the server side
        // request a client certificate and refuse a client without one. handshake_done() needs a
        // certificate to hash in either role.
        SSL_CTX_set_verify(out.ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept_any_certificate);
        // OpenSSL must not ask the output BIO for an MTU, since bio_ctrl() has none to give;
        // start_dtls() sets the value by hand.
        SSL_CTX_set_options(out.ctx, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET);
        SSL_CTX_set_read_ahead(out.ctx, 1);
        // The context holds references of its own to the certificate and the key, so these two can
        // go.
        X509_free(cert);
        EVP_PKEY_free(key);
        return out;
    }();
    return id;
}

// The alphabet has 64 characters, so the low six bits of a random byte pick one without bias: byte
// 200 gives 200 & 63 = 8, the letter I. Each character carries 6 random bits, so the 8 of the user
// name give 48 and the 24 of the password 144.
std::string random_ice_text(size_t n) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> bytes(n);
    RAND_bytes(bytes.data(), static_cast<int>(n));
    std::string s;
    for (auto b : bytes) s += kChars[b & 63];
    return s;
}

// An ICE server with its host name already turned into a numeric address, so that init() has no
// lookup to do on the network thread.
struct ResolvedServer {
    IceServer::Type type;
    IceServer::RelayType relay;
    std::string ip;
    uint16_t port;
    std::string username, password;
};

// Gives one numeric address for a host: the first IPv4 result if there is one, else the first
// result of the list. Two IPv6 entries followed by an IPv4 one give the IPv4 one. The lookup can
// block, so call it off the network thread.
std::optional<std::string> resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo lists each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    const addrinfo* pick = res;
    for (const addrinfo* a = res; a; a = a->ai_next)
        if (a->ai_family == AF_INET) { pick = a; break; }
    if (pick->ai_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(pick->ai_addr)->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(pick->ai_addr)->sin6_addr, text, sizeof text);
    freeaddrinfo(res);
    return std::string(text);
}

}  // namespace

// ---- Channel state --------------------------------------------------------------------------

struct Outgoing {
    // In host byte order; sctp_send() converts it.
    uint32_t ppid;
    std::vector<uint8_t> data;
    bool control;  // open-protocol messages go ordered and reliable
};

// Shared by the public DataChannel objects, the core's tables and the tasks in flight. The label,
// protocol and reliability are filled in before the state is handed to another thread and stay as
// they are, which is why they are read without a lock.
struct DataChannel::State {
    std::string label;
    std::string protocol;
    Reliability reliability;
    // Weak, because the core owns the state through its channel tables and a strong pointer back
    // would keep both alive. Once the core is gone, send() returns false and maxMessageSize()
    // gives 0.
    std::weak_ptr<detail::PeerCore> core;
    std::atomic<bool> open{false};
    // Set once, by finish_channel_close(), and never taken back.
    std::atomic<bool> closed{false};
    // Payload bytes accepted by send() and not yet taken by usrsctp. What usrsctp holds in its own
    // buffer is no longer counted, and control messages never are.
    std::atomic<size_t> buffered{0};

    std::mutex mutex;  // guards the callbacks only
    std::function<void()> on_open;
    std::function<void()> on_closed;
    std::function<void(message_variant)> on_message;

    // Network thread only.
    int sid = -1;
    // Opened by this side: such a channel becomes open on the peer's ACK, or on data that
    // overtakes it. A channel opened by the peer is open from the start.
    bool local = false;
    // A close was asked for here. Messages queued before it still go out; the stream reset follows
    // the last of them.
    bool closing = false;
    // Keeps the reset to one per channel, whether our close or the peer's reset comes first.
    bool reset_sent = false;
    std::deque<Outgoing> queue;
    // Pieces of a message that usrsctp delivers in several parts, collected until the part that
    // carries MSG_EOR.
    std::vector<uint8_t> partial;
    bool discard_partial = false;
    Timer close_timer;

    // The callback is copied under the lock and called without it, so it may itself set callbacks
    // on this channel, which takes the same mutex. The other two functions below do likewise.
    void fire_open() {
        std::function<void()> f;
        {
            std::lock_guard lock(mutex);
            f = on_open;
        }
        if (f) f();
    }
    void fire_closed() {
        std::function<void()> f;
        {
            std::lock_guard lock(mutex);
            // Moved, not copied: the callback runs at most once and releases what it captured as
            // soon as it returns.
            f = std::move(on_closed);
            // Callbacks often hold the channel; dropping them breaks that cycle.
            on_open = nullptr;
            on_message = nullptr;
        }
        if (f) f();
    }
    void fire_message(message_variant m) {
        std::function<void(message_variant)> f;
        {
            std::lock_guard lock(mutex);
            f = on_message;
        }
        if (f) f(std::move(m));
    }
};

// ---- Peer core ------------------------------------------------------------------------------

namespace detail {

// One connection, held by shared_ptr from its PeerConnection and from the tasks in flight.
// usrsctp, libnice and the DTLS output BIO know it by raw pointer, so teardown() has to detach it
// from all three before the last reference goes. After that torn_down_ turns the entry points into
// no-ops or plain clean-up.
class PeerCore : public std::enable_shared_from_this<PeerCore> {
public:
    explicit PeerCore(const Configuration& config) : config_(config) {}
    ~PeerCore() = default;

    // Cross-thread state.
    std::mutex mutex;
    // These slots are set from user threads and read by fire(), both under the mutex above.
    std::function<void(Description)> on_local_description;
    std::function<void(Candidate)> on_local_candidate;
    std::function<void(PeerConnection::State)> on_state_change;
    std::function<void(std::shared_ptr<DataChannel>)> on_data_channel;
    std::optional<Candidate> selected_local, selected_remote;
    std::atomic<int> state{static_cast<int>(PeerConnection::State::New)};
    // Read by senders on any thread. The value here holds until a remote description brings the
    // peer's own.
    std::atomic<size_t> remote_max_message_size{65536};

    // Filled by the PeerConnection constructor before it posts init(), and not changed afterwards,
    // so it needs no lock.
    std::vector<ResolvedServer> servers;

    // Network-thread entry points.
    void init();
    void create_channel(std::shared_ptr<DataChannel::State> channel);
    void set_remote_description(std::shared_ptr<const Description::Fields> remote);
    void add_remote_candidate(Candidate::Fields candidate);
    void channel_send(const std::shared_ptr<DataChannel::State>& channel, Outgoing message);
    void channel_close(const std::shared_ptr<DataChannel::State>& channel);
    void close() { teardown(PeerConnection::State::Closed); }
    // Both are probabilities from 0 to 1, applied to outgoing SCTP packets in sctp_output(); with
    // 0 and 0 that code is skipped.
    void set_impairment(double loss, double reorder) {
        loss_ = loss;
        reorder_ = reorder;
    }
    void set_late_ice(unsigned ms) { test_late_ice_ms_ = ms; }
    void set_full_sends(unsigned attempts) { test_full_sends_ = attempts; }
    void drop_next_dtls_flight() { test_drop_flight_ = true; }
    void refuse_remote_description(const std::string& why);

    // Called by usrsctp (through the process-wide hooks).
    void sctp_output(const uint8_t* packet, size_t size);
    void sctp_received(uint16_t sid, uint32_t ppid, int flags, void* data, size_t size, bool notification);
    // Runs inside usrsctp, so it leaves only a mark; process_sctp_events() does the sending once
    // usrsctp has returned.
    void sctp_writable() { writable_ = true; }

    static void dtls_bio_write(PeerCore* core, const char* data, int size);

private:
    // Copies the slot under the mutex and calls the copy without it, so a callback may replace
    // itself or read the selected pair without a deadlock. An empty slot is skipped, which is how
    // a destroyed PeerConnection goes quiet.
    template <typename Fn, typename... A>
    void fire(Fn PeerCore::*slot, A&&... args) {
        Fn f;
        {
            std::lock_guard lock(mutex);
            f = this->*slot;
        }
        if (f) f(std::forward<A>(args)...);
    }
    void set_state(PeerConnection::State s);
    void fail(const char* why);
    void teardown(PeerConnection::State final_state);

    void make_local_description(Description::Type type);
    void apply_remote_candidates(const std::vector<Candidate::Fields>& candidates);
    bool take_remote_candidate(const Candidate::Fields& f);
    void note_refusal(const std::string& why);
    void start_dtls();
    void on_datagram(const uint8_t* data, size_t size);
    void continue_handshake();
    void handshake_done();
    void schedule_dtls_timer();
    void start_sctp();
    void process_sctp_events();
    void handle_notification(const uint8_t* data, size_t size);
    void handle_message(const std::shared_ptr<DataChannel::State>& ch, uint16_t sid, uint32_t ppid,
                        const uint8_t* data, size_t size);
    void handle_dcep(uint16_t sid, const uint8_t* data, size_t size);
    void assign_and_open(const std::shared_ptr<DataChannel::State>& ch);
    void flush_channels();
    int sctp_send(DataChannel::State& ch, const Outgoing& m);
    void reset_stream(uint16_t sid);
    void finish_channel_close(const std::shared_ptr<DataChannel::State>& ch);
    void queue_datagram(const uint8_t* data, size_t size);
    void schedule_flush();
    void flush_output();
    void ice_connected();
    void check_silence();

    static void on_candidate(NiceAgent*, NiceCandidate* c, gpointer self);
    static void on_component_state(NiceAgent*, guint, guint, guint state, gpointer self);
    static void on_selected_pair(NiceAgent*, guint, guint, NiceCandidate* l, NiceCandidate* r, gpointer self);
    static void on_receive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer self);

    Configuration config_;
    // Goes from false to true once, at the start of teardown().
    bool torn_down_ = false;

    NiceAgent* agent_ = nullptr;
    guint stream_ = 0;
    // With the flag below, the state of the negotiation: neither set is a fresh connection, local
    // alone an offer waiting for its answer, both a finished exchange.
    bool have_local_ = false;
    bool have_remote_ = false;
    bool gathering_ = false;
    Description::Fields local_;
    std::shared_ptr<const Description::Fields> remote_;
    // Candidates that arrived ahead of the remote description, up to kMaxRemoteCandidates of them;
    // set_remote_description() applies and empties the list.
    std::vector<Candidate::Fields> early_candidates_;
    // Remote candidates handed to the agent, by "address port"; and refusals logged so far.
    std::vector<std::string> remote_taken_;
    unsigned refusals_logged_ = 0;
    // Set on the first connect and never cleared, so CONNECTED and READY start DTLS once, and a
    // later ICE failure can be told apart as a lost link.
    bool ice_connected_ = false;

    SSL* ssl_ = nullptr;
    // The input side of ssl_, which owns it: SSL_free() frees it, so teardown() only forgets the
    // pointer.
    BIO* rbio_ = nullptr;
    bool dtls_client_ = false;
    bool dtls_done_ = false;
    Timer dtls_timer_;
    Timer connect_timer_;
    Timer watchdog_;
    // Time of the last datagram of any kind, in now_ms() units; read by check_silence().
    int64_t last_rx_ = 0;

    struct socket* sock_ = nullptr;
    bool sctp_up_ = false;
    bool writable_ = false;
    // A message as usrsctp handed it over; its buffer is ours to free.
    struct SctpEvent {
        uint16_t sid;
        uint32_t ppid;
        int flags;
        bool notification;
        uint8_t* data;
        size_t size;
    };
    // Frees the buffers from one index on. The ones before it were already freed by
    // process_sctp_events(), which owns each buffer while it handles it.
    static void free_events(std::vector<SctpEvent>& events, size_t from) {
        for (size_t i = from; i < events.size(); ++i) free(events[i].data);
        events.clear();
    }
    std::vector<SctpEvent> sctp_events_;
    // Channels with a stream, by stream id, from the moment the id is given until
    // finish_channel_close().
    std::map<uint16_t, std::shared_ptr<DataChannel::State>> channels_;
    // Streams whose outgoing reset the peer has not confirmed: a new channel on one of them
    // could reach the peer before the reset and find the old channel still there.
    std::set<uint16_t> resetting_;
    // Local channels made before the association is up, in order of creation. They get their
    // stream ids in that order when it comes up.
    std::vector<std::shared_ptr<DataChannel::State>> unassigned_;
    // The stream id from which flush_channels() starts its next round: one past the channel served
    // last.
    uint16_t rr_next_ = 0;
    // The sum of all queue lengths, so that flush_channels() can stop without walking the
    // channels. Each push and pop on a queue has to change it too.
    size_t queued_messages_ = 0;

    // Datagrams waiting for the next batched send, back to back in one buffer, oldest first
    // (offset and size of each). They also wait while ICE has no selected pair and while the
    // socket is full.
    std::vector<uint8_t> out_bytes_;
    std::vector<std::pair<size_t, size_t>> out_;
    bool flush_scheduled_ = false;
    Timer retry_timer_;
    size_t held_dropped_ = 0;

    double loss_ = 0, reorder_ = 0;
    unsigned test_late_ice_ms_ = 0;
    Timer test_late_ice_timer_;
    unsigned test_full_sends_ = 0;
    bool test_drop_flight_ = false;
    bool test_dropping_flight_ = false;
    // The one packet kept back for reordering; it leaves right after the next packet that is sent.
    std::optional<std::vector<uint8_t>> held_;
    std::mt19937 rng_{std::random_device{}()};
};

}  // namespace detail

using detail::PeerCore;

// ---- usrsctp, once per process ----------------------------------------------------------------

namespace {

// Cores that usrsctp may still name; a late callback for any other address is dropped.
std::unordered_set<void*>& live_cores() {
    // Never destroyed: the network thread may still be at work while the process exits.
    static auto* set = new std::unordered_set<void*>();
    return *set;
}

void sctp_activity();

// usrsctp's way out: the address is the PeerCore pointer registered in start_sctp(). A packet for
// a core that is gone is reported as sent, which to SCTP looks like a packet lost on the way.
int sctp_conn_output(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
    if (!live_cores().count(addr)) return 0;
    auto* packet = static_cast<uint8_t*>(buffer);
    // usrsctp leaves the checksum to us (offload); the CPU's CRC instruction is far faster.
    if (length >= 12) {
        // The checksum is bytes 8 to 11 of the 12-byte common header and has to be zero while the
        // CRC over the whole packet is computed.
        std::memset(packet + 8, 0, 4);
        uint32_t crc = crc32c(packet, length);
        std::memcpy(packet + 8, &crc, 4);
    }
    sctp_activity();
    static_cast<PeerCore*>(addr)->sctp_output(packet, length);
    return 0;
}

// The data buffer is ours from here on: it goes either into the core's event list, which frees it
// later, or straight to free(). It runs inside usrsctp, so nothing is handled yet.
int sctp_receive(struct socket*, union sctp_sockstore, void* data, size_t size, struct sctp_rcvinfo info, int flags,
                 void* ulp) {
    if (ulp && live_cores().count(ulp) && data)
        static_cast<PeerCore*>(ulp)->sctp_received(info.rcv_sid, ntohl(info.rcv_ppid), flags, data, size,
                                                   (flags & MSG_NOTIFICATION) != 0);
    else
        free(data);
    return 1;
}

int sctp_send_ready(struct socket*, uint32_t, void* ulp) {
    if (ulp && live_cores().count(ulp)) static_cast<PeerCore*>(ulp)->sctp_writable();
    return 0;
}

// Open SCTP sockets in the process. The clock below runs only while there is at least one.
int g_sockets = 0;
Timer* g_sctp_timer = nullptr;
int64_t g_sctp_last = 0;
// A packet moved since the last tick.
bool g_sctp_active = false;
// The clock is running at its 10 ms step.
bool g_sctp_fast = false;

// usrsctp's clock: every 10 ms while packets move, every 100 ms on idle links (heartbeats
// and the 100 ms minimum retransmission timeout need no finer grain).
void sctp_tick() {
    int64_t now = now_ms();
    // usrsctp is told the time that really passed, not the nominal step: a 10 ms tick that comes
    // after 37 ms reports 37, so a busy loop does not slow the retransmission timers.
    usrsctp_handle_timers(static_cast<uint32_t>(now - g_sctp_last));
    g_sctp_last = now;
    // The next step depends on traffic since the last tick alone: a single tick without a packet
    // is enough to drop from 10 ms to 100 ms.
    g_sctp_fast = g_sctp_active;
    g_sctp_active = false;
    if (g_sockets > 0) g_sctp_timer->start(g_sctp_fast ? 10 : 100, sctp_tick);
}

void sctp_activity() {
    g_sctp_active = true;
    // On the slow step the next tick could be almost 100 ms off, so the timer is restarted at
    // once; Timer::start() cancels the pending tick. On the fast step there is nothing to do but
    // mark the activity.
    if (!g_sctp_fast && g_sockets > 0) {
        g_sctp_fast = true;
        g_sctp_timer->start(10, sctp_tick);
    }
}

void sctp_global_init() {
    // A plain flag is enough, since init() calls this on the network thread only.
    static bool done = false;
    if (done) return;
    done = true;
    // OpenSSL's exit handler would free what the network thread may still be using.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Without threads of its own usrsctp calls back only from inside our calls into it,
    // sctp_tick() among them, so its callbacks stay on the network thread and the core needs no
    // lock against them.
    usrsctp_init_nothreads(0, sctp_conn_output, nullptr);
    usrsctp_enable_crc32c_offload();
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_sendspace(kSctpBufferSize);
    usrsctp_sysctl_set_sctp_recvspace(kSctpBufferSize);
    // The times from here on are in milliseconds. A heartbeat each second gives an idle but live
    // link several chances to be heard within the 10 s silence limit.
    usrsctp_sysctl_set_sctp_heartbeat_interval_default(1000);
    usrsctp_sysctl_set_sctp_rto_min_default(100);
    usrsctp_sysctl_set_sctp_rto_initial_default(1000);
    usrsctp_sysctl_set_sctp_rto_max_default(3000);
    usrsctp_sysctl_set_sctp_init_rto_max_default(3000);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
    usrsctp_sysctl_set_sctp_max_chunks_on_queue(64 * 1024);
    g_sctp_timer = new Timer();
}

void sctp_socket_added() {
    if (g_sockets++ == 0) {
        // The clock stood still while no socket was open; without this the first tick would report
        // that whole pause to usrsctp as elapsed time.
        g_sctp_last = now_ms();
        g_sctp_fast = true;
        g_sctp_timer->start(10, sctp_tick);
    }
}

// Pairs with one sctp_socket_added(): start_sctp() adds after the socket exists, and teardown()
// removes when it closes that socket.
void sctp_socket_removed() {
    if (--g_sockets == 0) g_sctp_timer->cancel();
}

// ---- DTLS datagram BIO: each write is one datagram ---------------------------------------

int bio_write(BIO* bio, const char* data, int size) {
    PeerCore::dtls_bio_write(static_cast<PeerCore*>(BIO_get_data(bio)), data, size);
    return size;
}

// A flush has to report success, as OpenSSL flushes after each flight and takes a failure for a
// failed write. Nothing is buffered in this BIO, so the pending counts are zero.
long bio_ctrl(BIO*, int cmd, long, void*) {
    switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU: return 0;
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING: return 0;
    default: return 0;
    }
}

int bio_create(BIO* bio) {
    // OpenSSL refuses to write to a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* datagram_bio_method() {
    // One method table for the process, since each one made uses up a BIO type index.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quarn dtls out");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

}  // namespace

// ---- Peer core: set-up and teardown ----------------------------------------------------------

void PeerCore::init() {
    sctp_global_init();
    // Before any SCTP work: the usrsctp hooks look the address up in this set and drop what
    // belongs to an address not in it.
    live_cores().insert(this);
    // Bound to the network thread's context, so the agent's signals and received data arrive on
    // that thread.
    agent_ = nice_agent_new_full(NetworkThread::instance().context(), NICE_COMPATIBILITY_RFC5245,
                                 static_cast<NiceAgentOption>(NICE_AGENT_OPTION_ICE_TRICKLE |
                                                              NICE_AGENT_OPTION_CONSENT_FRESHNESS));
    if (!agent_) {
        fail("cannot create the ICE agent");
        return;
    }
    GObjectClass* klass = G_OBJECT_GET_CLASS(agent_);
    // These properties depend on how libnice was built, and GObject warns about setting an unknown
    // one, hence the look first.
    if (g_object_class_find_property(klass, "upnp")) g_object_set(agent_, "upnp", FALSE, nullptr);
    if (g_object_class_find_property(klass, "ice-tcp")) g_object_set(agent_, "ice-tcp", FALSE, nullptr);
    if (config_.iceTransportPolicy == TransportPolicy::Relay) g_object_set(agent_, "force-relay", TRUE, nullptr);
    // Checks to an address that never answers: 1 + 5 requests over about 12 s (libnice's
    // default is 1 + 7 over about 50 s), one new check per pacing step.
    g_object_set(agent_, "stun-max-retransmissions", guint(kStunRetransmissions), "stun-pacing-timer",
                 guint(kStunPacingMs), nullptr);
    if (!config_.bindAddress.empty()) {
        NiceAddress addr;
        if (nice_address_set_from_string(&addr, config_.bindAddress.c_str())) nice_agent_add_local_address(agent_, &addr);
        else RTC_WARN("ignoring bind address %s", config_.bindAddress.c_str());
    }
    stream_ = nice_agent_add_stream(agent_, 1);
    nice_agent_set_port_range(agent_, stream_, 1, config_.portRangeBegin, config_.portRangeEnd);
    // Our own credentials: libnice's are shorter than RFC 8839 allows for the password.
    local_.ice_ufrag = random_ice_text(8);
    local_.ice_pwd = random_ice_text(24);
    nice_agent_set_local_credentials(agent_, stream_, local_.ice_ufrag.c_str(), local_.ice_pwd.c_str());
    bool stun_set = false;
    for (const auto& s : servers) {
        if (s.type == IceServer::Type::Stun) {
            // The agent has room for one STUN server, so the first of the list is used and further
            // ones are passed over. Relays add up: each one is registered in the branch below.
            if (!stun_set) g_object_set(agent_, "stun-server", s.ip.c_str(), "stun-server-port", guint(s.port), nullptr);
            stun_set = true;
        } else {
            NiceRelayType t = s.relay == IceServer::RelayType::TurnTcp   ? NICE_RELAY_TYPE_TURN_TCP
                              : s.relay == IceServer::RelayType::TurnTls ? NICE_RELAY_TYPE_TURN_TLS
                                                                         : NICE_RELAY_TYPE_TURN_UDP;
            nice_agent_set_relay_info(agent_, stream_, 1, s.ip.c_str(), s.port, s.username.c_str(),
                                      s.password.c_str(), t);
        }
    }
    // Connected before gathering can start, which make_local_description() does, so no candidate
    // is missed. The handlers get a raw pointer; teardown() disconnects them by that same pointer.
    g_signal_connect(agent_, "new-candidate-full", G_CALLBACK(&PeerCore::on_candidate), this);
    g_signal_connect(agent_, "component-state-changed", G_CALLBACK(&PeerCore::on_component_state), this);
    g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(&PeerCore::on_selected_pair), this);
    nice_agent_attach_recv(agent_, stream_, 1, NetworkThread::instance().context(), &PeerCore::on_receive, this);

    uint64_t session = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&session), sizeof session);
    // Dropping two bits keeps the id below 2 to the 62nd, so it also fits a signed 64-bit integer
    // on the other side.
    local_.session_id = std::to_string(session >> 2);
    local_.fingerprint = identity().fingerprint;
    local_.sctp_port = kSctpPort;
    local_.max_message_size = config_.maxMessageSize;
}

// A state that is already current is not reported again. The new value is stored before the
// callback runs, so state() called inside it agrees with the argument.
void PeerCore::set_state(PeerConnection::State s) {
    if (state.load() == static_cast<int>(s)) return;
    state.store(static_cast<int>(s));
    fire(&PeerCore::on_state_change, s);
}

void PeerCore::fail(const char* why) {
    if (torn_down_) return;
    RTC_WARN("connection failed: %s", why);
    teardown(PeerConnection::State::Failed);
}

namespace {
// The asynchronous close still works with the agent, so our reference is given up only when it has
// finished.
void agent_closed(GObject* agent, GAsyncResult*, gpointer) { g_object_unref(agent); }
}  // namespace

// Ends the connection from whatever stage it has reached; a second call can at most turn Failed
// into Closed. The order lets the last packets out: the SCTP socket closes while DTLS can still
// encrypt its ABORT, DTLS closes while the datagram queue still works, and the queue is flushed
// while the agent still exists. User callbacks come last, when nothing is left half taken apart.
void PeerCore::teardown(PeerConnection::State final_state) {
    if (torn_down_) {
        // A close after a failure still reports closed.
        if (final_state == PeerConnection::State::Closed) set_state(final_state);
        return;
    }
    // Set before anything else, because the calls below lead back into this class, and a fail()
    // from there must not start a second teardown.
    torn_down_ = true;
    watchdog_.cancel();
    dtls_timer_.cancel();
    connect_timer_.cancel();
    test_late_ice_timer_.cancel();
    // Taken out of the members first: finish_channel_close() erases from both containers, which
    // would break the loops at the end if they walked the members themselves.
    auto channels = std::move(channels_);
    auto unassigned = std::move(unassigned_);
    channels_.clear();
    unassigned_.clear();
    if (sock_) {
        // Linger 0: an ABORT goes out now and nothing waits for the peer.
        usrsctp_close(sock_);
        sock_ = nullptr;
        // usrsctp must forget the pointer before the core can be freed. Both this and the count
        // below undo what start_sctp() did.
        usrsctp_deregister_address(this);
        sctp_socket_removed();
    }
    held_.reset();
    if (ssl_) {
        // A close alert can be sent only over a finished handshake.
        if (dtls_done_) SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
        rbio_ = nullptr;
    }
    // The last word (SCTP ABORT, DTLS close) goes out if the transport takes it now.
    flush_output();
    retry_timer_.cancel();
    out_.clear();
    out_bytes_.clear();
    // Not earlier, since sctp_conn_output() needs the entry to let the ABORT through. From here on
    // a late usrsctp callback finds no core and is dropped.
    live_cores().erase(this);
    if (agent_) {
        // A null callback detaches the receiver, so no datagram reaches this core while the agent
        // closes in its own time.
        nice_agent_attach_recv(agent_, stream_, 1, NetworkThread::instance().context(), nullptr, nullptr);
        g_signal_handlers_disconnect_by_data(agent_, this);
        nice_agent_close_async(agent_, agent_closed, nullptr);
        agent_ = nullptr;
    }
    // Messages that had arrived but were not yet handled are dropped, and their buffers freed.
    free_events(sctp_events_, 0);
    // The channels report closed before the connection reports its final state.
    for (auto& [sid, ch] : channels) finish_channel_close(ch);
    for (auto& ch : unassigned) finish_channel_close(ch);
    set_state(final_state);
}

// ---- Negotiation -------------------------------------------------------------------------------

void PeerCore::make_local_description(Description::Type type) {
    local_.type = type;
    if (type == Description::Type::Offer) {
        local_.setup = SetupRole::ActPass;
    } else {
        // RFC 8842: the answerer takes the client role unless the offer leaves it no choice.
        dtls_client_ = remote_->setup != SetupRole::Active;
        // An offer with ActPass or Passive makes this side the DTLS client, and the answer says
        // Active. An offer with Active makes it the server, and the answer says Passive.
        local_.setup = dtls_client_ ? SetupRole::Active : SetupRole::Passive;
    }
    have_local_ = true;
    // The offering side takes the ICE controlling role. It has to be set before gathering and
    // checks start.
    g_object_set(agent_, "controlling-mode", type == Description::Type::Offer ? TRUE : FALSE, nullptr);
    if (state.load() == static_cast<int>(PeerConnection::State::New)) set_state(PeerConnection::State::Connecting);
    // Reported before gathering begins, so the user has the description before the first candidate
    // that belongs to it. The callback gets a copy, apart from local_.
    fire(&PeerCore::on_local_description, Description(std::make_shared<Description::Fields>(local_)));
    if (torn_down_ || gathering_) return;
    gathering_ = true;
    if (!nice_agent_gather_candidates(agent_, stream_)) fail("cannot gather ICE candidates");
}

// The first channel of a fresh connection also starts the negotiation by making the offer. Later
// ones, and those on the answering side, just wait in unassigned_, or open at once if the
// association is already up.
void PeerCore::create_channel(std::shared_ptr<DataChannel::State> channel) {
    if (torn_down_) {
        // A channel made after the connection ended still gets its closed callback.
        finish_channel_close(channel);
        return;
    }
    channel->local = true;
    unassigned_.push_back(channel);
    if (!have_local_ && !have_remote_) {
        make_local_description(Description::Type::Offer);
        connect_timer_.start(kConnectTimeoutMs, [this] { fail("no connection within 30 s"); });
    }
    if (sctp_up_) assign_and_open(channel);
}

// Accepts two things: an offer on a fresh connection, or one answer to our own offer. Anything
// else is refused with a warning and leaves the connection as it was.
void PeerCore::set_remote_description(std::shared_ptr<const Description::Fields> remote) {
    if (torn_down_) return;
    if (remote->type == Description::Type::Offer) {
        if (have_remote_ || have_local_) {
            // Renegotiation is not supported; a repeated offer of the same session is harmless.
            if (remote_ && remote_->ice_ufrag == remote->ice_ufrag && remote_->fingerprint == remote->fingerprint) return;
            RTC_WARN("refusing a second offer");
            return;
        }
    } else if (!have_local_ || local_.type != Description::Type::Offer || have_remote_) {
        RTC_WARN("refusing an answer without an outstanding offer");
        return;
    }
    remote_ = std::move(remote);
    have_remote_ = true;
    for (const auto& why : remote_->refused_candidates) RTC_WARN("refusing a candidate of the remote description: %s", why.c_str());
    if (remote_->more_refused)
        RTC_WARN("refusing %zu more candidates of the remote description", remote_->more_refused);
    // From here on send() on any thread checks sizes against the peer's limit.
    remote_max_message_size.store(remote_->max_message_size);
    // Before the candidates: connectivity checks are authenticated with these credentials.
    nice_agent_set_remote_credentials(agent_, stream_, remote_->ice_ufrag.c_str(), remote_->ice_pwd.c_str());
    if (remote_->type == Description::Type::Offer) {
        make_local_description(Description::Type::Answer);
        if (torn_down_) return;
        // The answering side starts its limit here; the offering side started it in
        // create_channel().
        connect_timer_.start(kConnectTimeoutMs, [this] { fail("no connection within 30 s"); });
    } else {
        // The mirror of the choice made for an answer: a peer that answers Passive leaves the
        // client role to us, and one that answers Active takes it.
        dtls_client_ = remote_->setup == SetupRole::Passive;
    }
    apply_remote_candidates(remote_->candidates);
    // The early ones go through the same duplicate check and cap as those of the description, and
    // come after them.
    apply_remote_candidates(early_candidates_);
    early_candidates_.clear();
    if (remote_->end_of_candidates) nice_agent_peer_candidate_gathering_done(agent_, stream_);
    // If ICE connected first, start_dtls() returned at once for lack of a remote description; this
    // call makes up for it.
    if (ice_connected_) start_dtls();
}

void PeerCore::refuse_remote_description(const std::string& why) {
    if (torn_down_) return;
    // Without a first remote description the connection cannot go anywhere; a later one
    // (a repeated offer) changes nothing.
    if (!have_remote_) {
        std::string text = "the peer's description cannot be used: " + why;
        fail(text.c_str());
        return;
    }
    RTC_WARN("refusing a remote description: %s", why.c_str());
}

// Candidates travel apart from the description and can overtake it, so early ones are held. A
// candidate beyond the cap is refused and logged; the connection goes on without it.
void PeerCore::add_remote_candidate(Candidate::Fields candidate) {
    if (torn_down_) return;
    if (!have_remote_) {
        if (early_candidates_.size() < kMaxRemoteCandidates) early_candidates_.push_back(std::move(candidate));
        else note_refusal("candidate " + candidate.address + " came beyond the cap before the description");
        return;
    }
    apply_remote_candidates({candidate});
}

// The first 16 refusals are logged with their reason, the 17th as a note that logging stops, and
// later ones are only counted.
void PeerCore::note_refusal(const std::string& why) {
    // A peer can send any number of them; the log keeps the first few.
    if (refusals_logged_ < kMaxRefusalsLogged) RTC_WARN("refusing a remote candidate: %s", why.c_str());
    else if (refusals_logged_ == kMaxRefusalsLogged) RTC_WARN("refusing more remote candidates; no longer logged");
    ++refusals_logged_;
}

// Decides whether a candidate is passed to the agent, and records it if so. It gives true at most
// once for an address and port, and for no more than kMaxRemoteCandidates pairs per connection.
bool PeerCore::take_remote_candidate(const Candidate::Fields& f) {
    // A peer on this host is reachable only from a side that gathers on loopback itself.
    if (is_loopback_address(f.address) && !is_loopback_address(config_.bindAddress)) {
        note_refusal("candidate address " + f.address + " is loopback, and this side does not gather on loopback");
        return false;
    }
    // The key leaves out the type and the priority: a reflexive candidate equal to a known host
    // candidate is a duplicate, while the same address on another port is a new target.
    const std::string where = f.address + " " + std::to_string(f.port);
    for (const auto& taken : remote_taken_)
        if (taken == where) return false;
    // Each address costs checks that the peer chooses the target of.
    if (remote_taken_.size() >= kMaxRemoteCandidates) {
        note_refusal("candidate " + where + " is beyond the " + std::to_string(kMaxRemoteCandidates) +
                     " remote candidates one connection checks");
        return false;
    }
    remote_taken_.push_back(where);
    return true;
}

void PeerCore::apply_remote_candidates(const std::vector<Candidate::Fields>& candidates) {
    // The accepted candidates are collected and given to the agent in one call. The list and the
    // candidates in it remain ours and are freed right after.
    GSList* list = nullptr;
    for (const auto& f : candidates) {
        if (!take_remote_candidate(f)) continue;
        NiceCandidateType t = f.type == Candidate::Type::ServerReflexive ? NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE
                              : f.type == Candidate::Type::PeerReflexive ? NICE_CANDIDATE_TYPE_PEER_REFLEXIVE
                              : f.type == Candidate::Type::Relayed       ? NICE_CANDIDATE_TYPE_RELAYED
                                                                         : NICE_CANDIDATE_TYPE_HOST;
        NiceCandidate* c = nice_candidate_new(t);
        c->stream_id = stream_;
        c->component_id = 1;
        c->transport = NICE_CANDIDATE_TRANSPORT_UDP;
        c->priority = f.priority;
        // The foundation is a fixed array in libnice; a longer text is cut and still ends in a
        // zero byte.
        g_strlcpy(c->foundation, f.foundation.c_str(), NICE_CANDIDATE_MAX_FOUNDATION);
        if (!nice_address_set_from_string(&c->addr, f.address.c_str())) {
            nice_candidate_free(c);
            continue;
        }
        nice_address_set_port(&c->addr, f.port);
        if (!f.related_address.empty() && nice_address_set_from_string(&c->base_addr, f.related_address.c_str()))
            nice_address_set_port(&c->base_addr, f.related_port);
        list = g_slist_append(list, c);
    }
    if (list) {
        if (nice_agent_set_remote_candidates(agent_, stream_, 1, list) < 0) RTC_WARN("ICE agent refused remote candidates");
        g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    }
}

// ---- ICE ----------------------------------------------------------------------------------------

void PeerCore::on_candidate(NiceAgent*, NiceCandidate* c, gpointer self_ptr) {
    auto* self = static_cast<PeerCore*>(self_ptr);
    // Descriptions here cover one component over UDP, so the agent's other candidates are not
    // announced.
    if (self->torn_down_ || c->transport != NICE_CANDIDATE_TRANSPORT_UDP || c->component_id != 1) return;
    auto f = std::make_shared<Candidate::Fields>();
    f->foundation = c->foundation;
    f->component = 1;
    f->priority = c->priority;
    char text[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&c->addr, text);
    f->address = text;
    f->port = static_cast<uint16_t>(nice_address_get_port(&c->addr));
    switch (c->type) {
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: f->type = Candidate::Type::ServerReflexive; break;
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: f->type = Candidate::Type::PeerReflexive; break;
    case NICE_CANDIDATE_TYPE_RELAYED: f->type = Candidate::Type::Relayed; break;
    default: f->type = Candidate::Type::Host; break;
    }
    // A host candidate has no related address. For the others it is the local base behind them;
    // the text buffer is reused, so the main address must have been copied out before this.
    if (f->type != Candidate::Type::Host && nice_address_is_valid(&c->base_addr)) {
        nice_address_to_string(&c->base_addr, text);
        f->related_address = text;
        f->related_port = static_cast<uint16_t>(nice_address_get_port(&c->base_addr));
    }
    // A link-local IPv6 address needs a scope the text form cannot carry.
    if (f->address.find('%') != std::string::npos || f->address.rfind("fe80:", 0) == 0) return;
    RTC_DEBUG("local candidate %s", format_candidate(*f).c_str());
    self->fire(&PeerCore::on_local_candidate, Candidate(f, self->local_.mid));
}

void PeerCore::on_component_state(NiceAgent*, guint, guint, guint s, gpointer self_ptr) {
    auto* self = static_cast<PeerCore*>(self_ptr);
    if (self->torn_down_) return;
    RTC_DEBUG("ICE state %s", nice_component_state_to_string(static_cast<NiceComponentState>(s)));
    if (s == NICE_COMPONENT_STATE_CONNECTED || s == NICE_COMPONENT_STATE_READY) {
        // CONNECTED and READY usually both come, one after the other; the first one counts. A
        // running test delay counts as handled too, so READY does not restart it.
        if (self->ice_connected_ || self->test_late_ice_timer_.active()) return;
        if (self->test_late_ice_ms_) {
            self->test_late_ice_timer_.start(self->test_late_ice_ms_, [self] { self->ice_connected(); });
            return;
        }
        self->ice_connected();
    } else if (s == NICE_COMPONENT_STATE_FAILED) {
        // The same libnice state means two things: before the first connect no pair worked, after
        // it the working pair stopped answering.
        self->fail(self->ice_connected_ ? "ICE consent lost" : "ICE failed");
    }
}

void PeerCore::ice_connected() {
    if (torn_down_ || ice_connected_) return;
    // Set before the two calls below, as flush_output() sends nothing while it is false.
    ice_connected_ = true;
    start_dtls();
    // What DTLS wrote before the pair was selected (a flight answering an early hello).
    flush_output();
}

void PeerCore::on_selected_pair(NiceAgent* agent, guint stream, guint, NiceCandidate* l, NiceCandidate* r,
                                gpointer self_ptr) {
    auto* self = static_cast<PeerCore*>(self_ptr);
    // Builds a Candidate from libnice's own structure, which is read only while this signal runs.
    auto to_candidate = [&](NiceCandidate* c) {
        auto f = std::make_shared<Candidate::Fields>();
        f->foundation = c->foundation;
        f->priority = c->priority;
        char text[NICE_ADDRESS_STRING_LEN];
        nice_address_to_string(&c->addr, text);
        f->address = text;
        f->port = static_cast<uint16_t>(nice_address_get_port(&c->addr));
        f->type = c->type == NICE_CANDIDATE_TYPE_RELAYED           ? Candidate::Type::Relayed
                  : c->type == NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE ? Candidate::Type::ServerReflexive
                  : c->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE   ? Candidate::Type::PeerReflexive
                                                                    : Candidate::Type::Host;
        return Candidate(f, "0");
    };
    {
        // Both ends change under one lock, so getSelectedCandidatePair() cannot see the local end
        // of one pair with the remote end of another. If the agent moves to a better pair, the
        // later one replaces this.
        std::lock_guard lock(self->mutex);
        self->selected_local = to_candidate(l);
        self->selected_remote = to_candidate(r);
    }
    // Bulk transfers outrun the default socket buffers.
    if (GSocket* gs = nice_agent_get_selected_socket(agent, stream, 1)) {
        int fd = g_socket_get_fd(gs);
        int size = 4 * 1024 * 1024;
        // A request, not a guarantee: the kernel may grant less. The result is not checked,
        // because the link also works with smaller buffers.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        g_object_unref(gs);
    }
}

void PeerCore::on_receive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer self_ptr) {
    auto* self = static_cast<PeerCore*>(self_ptr);
    if (self->torn_down_) return;
    // Keep the core alive through whatever this datagram sets off.
    auto keep = self->shared_from_this();
    self->on_datagram(reinterpret_cast<const uint8_t*>(buf), len);
}

// Takes a copy of one datagram for the next batch. At either limit the new datagram is dropped and
// the older ones stay in order.
void PeerCore::queue_datagram(const uint8_t* data, size_t size) {
    if (out_.size() >= kMaxHeldDatagrams || out_bytes_.size() + size > kMaxHeldBytes) {
        // Logs the first drop and then one in a thousand: the 1st, the 1001st, the 2001st.
        if (held_dropped_++ % 1000 == 0) RTC_DEBUG("transport queue full: datagram dropped (%zu so far)", held_dropped_);
        return;
    }
    // The offset is the buffer's length before the append. After datagrams of 100 and 60 bytes,
    // one of 40 bytes is recorded as offset 160, size 40.
    out_.emplace_back(out_bytes_.size(), size);
    out_bytes_.insert(out_bytes_.end(), data, data + size);
    schedule_flush();
}

void PeerCore::schedule_flush() {
    // One pending source is enough: datagrams queued before it runs join the same batch.
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
    // Same priority as the sockets: runs in the same loop iteration, after the reads, so
    // the packets of one burst leave together.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The source can outlive the core, so it holds a weak pointer on the heap, deleted by the
    // source's destroy notify whether or not the callback ran.
    std::weak_ptr<PeerCore>* weak = new std::weak_ptr<PeerCore>(weak_from_this());
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            if (auto self = static_cast<std::weak_ptr<PeerCore>*>(p)->lock()) {
                // Cleared before the flush, so that a datagram queued from now on schedules a
                // source of its own.
                self->flush_scheduled_ = false;
                self->flush_output();
            }
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer p) { delete static_cast<std::weak_ptr<PeerCore>*>(p); });
    g_source_attach(source, NetworkThread::instance().context());
    g_source_unref(source);
}

// Sends from the front of the queue in batches of up to 64 until it is empty or the socket is
// full, then removes what was sent. It is called from the scheduled source, the retry timer, the
// ICE connect and teardown(), and keeps the order of the datagrams in each case.
void PeerCore::flush_output() {
    if (out_.empty()) return;
    if (!agent_) {
        out_.clear();
        out_bytes_.clear();
        return;
    }
    // Until ICE has selected a pair libnice refuses every send (would block): hold the
    // datagrams, DTLS's answer to an early hello among them, until the component connects.
    if (!ice_connected_) return;
    constexpr size_t kBatch = 64;
    GOutputVector vectors[kBatch];
    NiceOutputMessage messages[kBatch];
    size_t sent = 0;
    bool blocked = false;
    while (sent < out_.size()) {
        size_t n = std::min(kBatch, out_.size() - sent);
        for (size_t i = 0; i < n; ++i) {
            // These point into out_bytes_, so nothing may append to that buffer before the send
            // below has returned.
            vectors[i].buffer = out_bytes_.data() + out_[sent + i].first;
            vectors[i].size = out_[sent + i].second;
            messages[i].buffers = &vectors[i];
            messages[i].n_buffers = 1;
        }
        GError* error = nullptr;
        gint r;
        if (test_full_sends_ > 0 || test_late_ice_timer_.active()) {
            // As libnice answers on a full socket or without a selected pair.
            if (test_full_sends_ > 0) --test_full_sends_;
            r = -1;
            g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "full (test)");
        } else {
            r = nice_agent_send_messages_nonblocking(agent_, stream_, 1, messages, n, nullptr, &error);
        }
        // A result of zero, or a failure without an error object, is treated like a full socket:
        // wait and try again.
        bool would_block = r <= 0 && (!error || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK));
        // The error is set whenever this is true, since a negative result without one counts as
        // would-block above.
        if (r < 0 && !would_block) {
            // Any other error costs the first datagram only, as UDP would; DTLS and SCTP resend.
            RTC_DEBUG("send failed: %s", error->message);
            g_clear_error(&error);
            ++sent;
            continue;
        }
        g_clear_error(&error);
        // A batch can go in part: with n at 64 and r at 40, sent moves on by 40, and since 40 is
        // below 64 the other 24 and all behind them wait for the retry.
        if (r > 0) sent += static_cast<size_t>(r);
        // A full socket: the rest waits, in order, and is tried again shortly.
        if (would_block || static_cast<size_t>(r) < n) {
            blocked = true;
            break;
        }
    }
    if (sent == out_.size()) {
        out_.clear();
        out_bytes_.clear();
    } else if (sent > 0) {
        // The offset of the first unsent datagram is the number of bytes sent before it. With
        // sizes 100, 60 and 40 and two of them sent, it is 160; those bytes go, and the third
        // entry's offset changes from 160 to 0.
        size_t consumed = out_[sent].first;
        out_bytes_.erase(out_bytes_.begin(), out_bytes_.begin() + static_cast<std::ptrdiff_t>(consumed));
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
        for (auto& m : out_) m.first -= consumed;
    }
    // Several flushes can meet a full socket within the same millisecond; one retry serves them
    // all.
    if (blocked && !retry_timer_.active()) retry_timer_.start(kFullSocketRetryMs, [this] { flush_output(); });
}

// Started with DTLS and run once a second, so a silent peer is noticed a little over 10 s after
// its last datagram. The timer is one-shot, so each check arms the next.
void PeerCore::check_silence() {
    if (torn_down_) return;
    if (now_ms() - last_rx_ > kSilenceLimitMs) {
        fail("peer silent for 10 s");
        return;
    }
    watchdog_.start(1000, [this] { check_silence(); });
}

// ---- DTLS ----------------------------------------------------------------------------------------

void PeerCore::dtls_bio_write(PeerCore* core, const char* data, int size) {
    if (!core) return;
    // For tests: swallows what DTLS writes until the current handshake step ends. The second flag
    // notes that something was in fact dropped, and continue_handshake() then clears both, so the
    // loss is limited to one flight.
    if (core->test_drop_flight_ && !core->dtls_done_) {
        core->test_dropping_flight_ = true;
        return;
    }
    core->queue_datagram(reinterpret_cast<const uint8_t*>(data), size);
}

// Called from three places, since the ICE connect, the remote description and the client's first
// hello can come in different orders. The first call that finds a remote description does the
// work; later ones see ssl_ set and return.
void PeerCore::start_dtls() {
    if (ssl_ || !have_remote_ || torn_down_) return;
    ssl_ = SSL_new(identity().ctx);
    rbio_ = BIO_new(BIO_s_mem());
    // An empty input BIO has to mean "nothing yet". With the end-of-file result OpenSSL would take
    // the gap between two datagrams for a closed transport.
    BIO_set_mem_eof_return(rbio_, -1);
    BIO* wbio = BIO_new(datagram_bio_method());
    // A raw pointer, valid because teardown() frees ssl_, and this BIO with it, before the core
    // can go.
    BIO_set_data(wbio, this);
    SSL_set_bio(ssl_, rbio_, wbio);
    // Handshake messages are split to fit datagrams of 1200 bytes, the same size that start_sctp()
    // plans for.
    DTLS_set_link_mtu(ssl_, 1200);
    SSL_set_mtu(ssl_, 1200);
    if (dtls_client_) SSL_set_connect_state(ssl_);
    else SSL_set_accept_state(ssl_);
    // Silence is counted from now. With the initial zero the first check would fail the link on
    // any machine whose monotonic clock is past 10 s.
    last_rx_ = now_ms();
    watchdog_.start(1000, [this] { check_silence(); });
    // The client's hello goes out here; the server finds nothing to read yet and waits.
    continue_handshake();
}

// Takes the handshake as far as the input allows: once at the start, then for each datagram until
// it is done. Wanting to read or write is the normal result in between; any other error ends the
// connection.
void PeerCore::continue_handshake() {
    int r = SSL_do_handshake(ssl_);
    if (test_dropping_flight_) test_drop_flight_ = test_dropping_flight_ = false;
    if (r == 1) {
        dtls_timer_.cancel();
        handshake_done();
        return;
    }
    int err = SSL_get_error(ssl_, r);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        std::string why = "DTLS handshake failed: " + openssl_error();
        fail(why.c_str());
        return;
    }
    // Read anew after each step, because the time left changes when a new flight goes out.
    schedule_dtls_timer();
}

// Arms a timer for OpenSSL's own retransmission deadline; there is none when no flight of ours
// awaits an answer. The timer callback resends the flight and arms itself again, until OpenSSL
// gives up after too many tries.
void PeerCore::schedule_dtls_timer() {
    timeval tv{};
    if (DTLSv1_get_timeout(ssl_, &tv) != 1) return;
    // 1 s and 500000 us give 1500 ms. Less than a millisecond rounds down to 0 and is raised to 1
    // below.
    unsigned ms = static_cast<unsigned>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    dtls_timer_.start(ms ? ms : 1, [this] {
        if (!ssl_ || dtls_done_) return;
        if (DTLSv1_handle_timeout(ssl_) < 0) {
            fail("DTLS handshake timed out");
            return;
        }
        schedule_dtls_timer();
    });
}

void PeerCore::handshake_done() {
    // Needed before start_sctp(): sctp_output() drops packets while this is false, and the first
    // INIT would be among them.
    dtls_done_ = true;
    // The handshake accepted any certificate, so this comparison is what ties the link to the
    // description. SCTP is not started unless the SHA-256 of the peer's certificate equals the
    // announced fingerprint.
    X509* peer = SSL_get0_peer_certificate(ssl_);
    std::array<uint8_t, 32> digest{};
    unsigned int len = 0;
    if (!peer || !X509_digest(peer, EVP_sha256(), digest.data(), &len) || len != 32 ||
        CRYPTO_memcmp(digest.data(), remote_->fingerprint.data(), 32) != 0) {
        fail("the peer's certificate does not match the fingerprint of its description");
        return;
    }
    RTC_DEBUG("DTLS connected, %s", SSL_get_cipher_name(ssl_));
    start_sctp();
}

void PeerCore::on_datagram(const uint8_t* data, size_t size) {
    // Set before the filter below, so a datagram that is not DTLS also counts as a sign of life.
    last_rx_ = now_ms();
    // RFC 7983: DTLS records start with 20..63; libnice keeps STUN to itself.
    if (size == 0 || data[0] < 20 || data[0] > 63) return;
    if (!ssl_) {
        // The client's hello can beat our own ICE state change.
        if (!have_remote_) return;
        start_dtls();
        if (!ssl_) return;
    }
    // A memory BIO keeps no datagram boundaries, so one datagram goes in at a time and is read out
    // completely before the next arrives.
    BIO_write(rbio_, data, static_cast<int>(size));
    if (!dtls_done_) {
        continue_handshake();
        // Once the handshake is done the code goes on to read, since the same datagram may hold
        // application data behind the last handshake record.
        if (!dtls_done_ || torn_down_) return;
    }
    // On the heap: 64 KiB of static thread-local storage would leave too little of a small
    // thread stack (SDL's audio threads get 64 KiB), and such threads would fail to start.
    constexpr size_t kPlain = 65536;
    static thread_local std::unique_ptr<uint8_t[]> plain_buf;
    if (!plain_buf) plain_buf = std::make_unique<uint8_t[]>(kPlain);
    uint8_t* plain = plain_buf.get();
    // Handling a packet can end in teardown(), which frees ssl_, so both are checked before each
    // read.
    while (ssl_ && !torn_down_) {
        int n = SSL_read(ssl_, plain, static_cast<int>(kPlain));
        if (n > 0) {
            if (sock_) {
                // usrsctp trusts us with the checksum both ways (offload).
                uint32_t field;
                // Shorter than the SCTP common header: there is no checksum to read.
                if (n < 12) continue;
                std::memcpy(&field, plain + 8, 4);
                std::memset(plain + 8, 0, 4);
                // The sender computed the CRC with the field at zero, so it is cleared for the
                // check and put back for usrsctp afterwards. With offload on usrsctp does not
                // check it itself, so a damaged packet has to be stopped here.
                if (crc32c(plain, static_cast<size_t>(n)) != field) {
                    RTC_DEBUG("dropping an SCTP packet with a bad checksum");
                    continue;
                }
                std::memcpy(plain + 8, &field, 4);
                sctp_activity();
                usrsctp_conninput(this, plain, static_cast<size_t>(n), 0);
                // usrsctp has returned, so the messages and notifications it queued can now be
                // handled.
                process_sctp_events();
            }
            continue;
        }
        int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_ZERO_RETURN) {
            RTC_DEBUG("peer closed DTLS");
            // The peer said goodbye with a close alert: an orderly end, not a failure.
            teardown(PeerConnection::State::Closed);
            return;
        }
        if (err != SSL_ERROR_WANT_READ) {
            // A damaged or forged record is dropped; only a broken session ends the link.
            RTC_DEBUG("DTLS read error: %s", openssl_error().c_str());
            ERR_clear_error();
        }
        break;
    }
    // Leftovers of a bad record must not poison the next one.
    if (ssl_) BIO_reset(rbio_);
}

// ---- SCTP ------------------------------------------------------------------------------------------

namespace {
// The option length is the size of the argument's type, so the caller has to pass exactly the type
// that usrsctp expects, such as an int for a flag. It returns false if the option was refused.
template <typename T>
bool set_sctp(struct socket* s, int level, int name, const T& value) {
    return usrsctp_setsockopt(s, level, name, &value, sizeof value) == 0;
}
}  // namespace

void PeerCore::start_sctp() {
    // The core's address serves as the network address of the association, and usrsctp takes
    // packets only for addresses it knows.
    usrsctp_register_address(this);
    sock_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, sctp_receive, sctp_send_ready, kSctpBufferSize / 4, this);
    if (!sock_) {
        // teardown() undoes the registration only when there is a socket, so it has to be undone
        // here.
        usrsctp_deregister_address(this);
        fail("cannot create the SCTP socket");
        return;
    }
    sctp_socket_added();
    // A blocking call would stop the network thread for all connections. sctp_send() also relies
    // on getting EWOULDBLOCK when the buffer is full.
    usrsctp_set_non_blocking(sock_, 1);
    linger lg{1, 0};
    set_sctp(sock_, SOL_SOCKET, SO_LINGER, lg);
    set_sctp(sock_, SOL_SOCKET, SO_SNDBUF, kSctpBufferSize);
    set_sctp(sock_, SOL_SOCKET, SO_RCVBUF, kSctpBufferSize);
    sctp_assoc_value av{};
    av.assoc_id = SCTP_ALL_ASSOC;
    // Closing a data channel means resetting its stream, and without this the association would
    // refuse such requests.
    av.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
    set_sctp(sock_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, av);
    // Round robin between streams: a small channel never waits behind a bulk one.
    av.assoc_id = SCTP_FUTURE_ASSOC;
    av.assoc_value = SCTP_SS_ROUND_ROBIN;
    set_sctp(sock_, IPPROTO_SCTP, SCTP_PLUGGABLE_SS, av);
    int on = 1;
    // Without this the receive callback gets no stream id and no payload id.
    set_sctp(sock_, IPPROTO_SCTP, SCTP_RECVRCVINFO, on);
    // Small messages leave at once instead of waiting to be bundled with later ones.
    set_sctp(sock_, IPPROTO_SCTP, SCTP_NODELAY, on);
    // The three kinds of notification that handle_notification() acts on; a new case there needs
    // its type added here.
    for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SENDER_DRY_EVENT}) {
        sctp_event ev{};
        ev.se_assoc_id = SCTP_ALL_ASSOC;
        ev.se_type = type;
        ev.se_on = 1;
        set_sctp(sock_, IPPROTO_SCTP, SCTP_EVENT, ev);
    }
    sctp_initmsg init{};
    // Set before the connect, as the stream counts are offered in the INIT. assign_and_open()
    // keeps its ids below the same limit.
    init.sinit_num_ostreams = kMaxStreams;
    init.sinit_max_instreams = kMaxStreams;
    set_sctp(sock_, IPPROTO_SCTP, SCTP_INITMSG, init);

    sockaddr_conn local{};
    local.sconn_family = AF_CONN;
    local.sconn_port = htons(local_.sctp_port);
    // usrsctp hands this pointer back as the address in sctp_conn_output(), which is how a packet
    // finds its connection.
    local.sconn_addr = this;
    if (usrsctp_bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        fail("cannot bind the SCTP socket");
        return;
    }
    // Both ends of the association carry the same pointer, since the pair is told apart by DTLS
    // beneath it; only the port comes from the peer's description.
    sockaddr_conn remote = local;
    remote.sconn_port = htons(remote_->sctp_port);
    // Both ends connect at once (RFC 8841); SCTP merges the two INITs into one association.
    if (usrsctp_connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) < 0 && errno != EINPROGRESS) {
        fail("cannot start the SCTP association");
        return;
    }
    sctp_paddrparams pp{};
    std::memcpy(&pp.spp_address, &remote, sizeof remote);
    pp.spp_assoc_id = 0;
    // Path MTU discovery is off because the size is fixed: 1200 - 37 - 12 = 1151. A full packet is
    // then 1151 + 12 = 1163 bytes, and 1200 with the 37 bytes of the DTLS record.
    pp.spp_flags = SPP_PMTUD_DISABLE | SPP_HB_ENABLE;
    // usrsctp leaves its 12-byte common header out of the path MTU; with that and the
    // DTLS record around each packet a datagram stays within 1200 bytes.
    pp.spp_pathmtu = static_cast<uint32_t>(1200 - kDtlsOverhead - 12);
    pp.spp_hbinterval = 1000;
    if (!set_sctp(sock_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, pp)) RTC_WARN("SCTP path parameters refused: %s", std::strerror(errno));
    // The connect may already have queued notifications; no datagram has to arrive first for them
    // to be handled.
    process_sctp_events();
}

// Encrypts one SCTP packet into one DTLS record and so one datagram. It runs inside usrsctp and
// must not call back into it; a failed write is logged and left to SCTP's retransmission.
void PeerCore::sctp_output(const uint8_t* packet, size_t size) {
    if (!ssl_ || !dtls_done_) return;
    if (loss_ > 0 || reorder_ > 0) {
        std::uniform_real_distribution<double> u(0, 1);
        if (u(rng_) < loss_) return;
        // For tests: keeps this packet back so that it leaves after the next one. With two packets
        // and the first one held, the wire sees the second and then the first. At most one is held
        // at a time.
        if (!held_ && u(rng_) < reorder_) {
            held_.emplace(packet, packet + size);
            return;
        }
    }
    if (SSL_write(ssl_, packet, static_cast<int>(size)) <= 0) RTC_WARN("DTLS write failed: %s", openssl_error().c_str());
    if (held_) {
        auto held = std::move(*held_);
        held_.reset();
        SSL_write(ssl_, held.data(), static_cast<int>(held.size()));
    }
}

// Only queues, because it runs in the middle of a usrsctp call. The event takes over the buffer.
void PeerCore::sctp_received(uint16_t sid, uint32_t ppid, int flags, void* data, size_t size, bool notification) {
    sctp_events_.push_back({sid, ppid, flags, notification, static_cast<uint8_t*>(data), size});
}

void PeerCore::process_sctp_events() {
    // Runs after usrsctp has returned, so that handlers may call into it again.
    while (!torn_down_ && (!sctp_events_.empty() || writable_)) {
        // Handlers call usrsctp, which may queue further events, so the batch is moved out first.
        // The outer loop picks up whatever came in meanwhile.
        auto events = std::move(sctp_events_);
        sctp_events_.clear();
        for (size_t i = 0; i < events.size(); ++i) {
            // The handler of an earlier event may have ended the connection. The buffers from this
            // event on are still unowned and have to be freed here.
            if (torn_down_) {
                free_events(events, i);
                return;
            }
            auto& e = events[i];
            // Frees the buffer on each way out of this step, the many continues included.
            std::unique_ptr<uint8_t, decltype(&free)> owned(e.data, &free);
            if (e.notification) {
                handle_notification(e.data, e.size);
                continue;
            }
            auto it = channels_.find(e.sid);
            // A reference of our own: a handler may take the channel out of channels_ while it is
            // still in use here.
            std::shared_ptr<DataChannel::State> ch = it == channels_.end() ? nullptr : it->second;
            // A stream without a channel can only carry the message that opens one.
            if (!ch && e.ppid != kPpidDcep) {
                RTC_DEBUG("message on stream %u without a channel", e.sid);
                continue;
            }
            if (!(e.flags & MSG_EOR)) {
                if (!ch) continue;
                // With a limit of 100000 bytes, a second piece of 60000 makes 120000, over 100001:
                // it and the pieces after it are not stored, and the message is dropped at its
                // end.
                if (ch->partial.size() + e.size > config_.maxMessageSize + 1) ch->discard_partial = true;
                if (!ch->discard_partial) ch->partial.insert(ch->partial.end(), e.data, e.data + e.size);
                continue;
            }
            const uint8_t* data = e.data;
            size_t size = e.size;
            std::vector<uint8_t> whole;
            // Both are checked because a first piece that is too large by itself leaves partial
            // empty and only the flag set.
            if (ch && (!ch->partial.empty() || ch->discard_partial)) {
                bool discard = ch->discard_partial;
                // Reset before the message is judged, so the next message on this stream starts
                // afresh even if this one is dropped.
                ch->discard_partial = false;
                whole = std::move(ch->partial);
                ch->partial.clear();
                whole.insert(whole.end(), e.data, e.data + e.size);
                if (discard) {
                    RTC_WARN("dropping a message larger than %zu bytes on %s", config_.maxMessageSize, ch->label.c_str());
                    continue;
                }
                data = whole.data();
                size = whole.size();
            }
            if (e.ppid == kPpidDcep) handle_dcep(e.sid, data, size);
            else handle_message(ch, e.sid, e.ppid, data, size);
        }
        if (writable_) {
            // Cleared before the flush: if usrsctp reports room again during it, the mark stays
            // and the loop runs once more.
            writable_ = false;
            flush_channels();
        }
    }
}

void PeerCore::handle_notification(const uint8_t* data, size_t size) {
    // The notification is raw bytes, so each structure is copied out, and only when the buffer is
    // large enough for it.
    if (size < sizeof(sctp_notification::sn_header)) return;
    decltype(sctp_notification::sn_header) header;
    std::memcpy(&header, data, sizeof header);
    if (header.sn_type == SCTP_ASSOC_CHANGE && size >= sizeof(sctp_assoc_change)) {
        sctp_assoc_change ac;
        std::memcpy(&ac, data, sizeof ac);
        switch (ac.sac_state) {
        case SCTP_COMM_UP: {
            if (sctp_up_) break;
            sctp_up_ = true;
            connect_timer_.cancel();
            set_state(PeerConnection::State::Connected);
            // A copy, because assign_and_open() erases each channel from unassigned_ as it goes.
            auto pending = unassigned_;
            for (auto& ch : pending) assign_and_open(ch);
            break;
        }
        case SCTP_COMM_LOST:
        case SCTP_CANT_STR_ASSOC:
            // With an ABORT chunk attached the peer ended the association: a close, not a failure.
            if (ac.sac_length > sizeof(sctp_assoc_change)) teardown(PeerConnection::State::Closed);
            else fail("SCTP association lost");
            break;
        case SCTP_SHUTDOWN_COMP: teardown(PeerConnection::State::Closed); break;
        default: break;
        }
    } else if (header.sn_type == SCTP_STREAM_RESET_EVENT && size >= sizeof(sctp_stream_reset_event)) {
        sctp_stream_reset_event ev;
        std::memcpy(&ev, data, sizeof ev);
        auto streams = stream_reset_streams(data, size);
        if (!streams) {
            RTC_WARN("ignoring a stream-reset notification whose length %u is below its header", ev.strreset_length);
            return;
        }
        for (uint16_t sid : *streams) {
            // Our own reset is settled, whether confirmed, denied or failed, so the stream id may
            // be used again.
            if (ev.strreset_flags & (SCTP_STREAM_RESET_OUTGOING_SSN | SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED))
                resetting_.erase(sid);
            auto it = channels_.find(sid);
            if (it == channels_.end()) continue;
            // A copy of the pointer, because finish_channel_close() erases the map entry it came
            // from.
            auto ch = it->second;
            if (ev.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) {
                // There will be no reset to wait for, so the channel ends here instead of at its
                // timeout.
                finish_channel_close(ch);
            } else if (ev.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) {
                // The peer closed its side: close ours in answer.
                if (!ch->reset_sent) reset_stream(sid);
                finish_channel_close(ch);
            }
        }
    } else if (header.sn_type == SCTP_SENDER_DRY_EVENT) {
        // The sender has nothing outstanding; the loop in process_sctp_events() sees the mark and
        // sends what is queued.
        writable_ = true;
    }
}

// Reads the stream ids that follow the fixed header. Nothing is returned if the buffer or the
// stated length is below that header; an empty list means that no stream was named.
std::optional<std::vector<uint16_t>> stream_reset_streams(const uint8_t* data, size_t size) {
    if (size < sizeof(sctp_stream_reset_event)) return std::nullopt;
    sctp_stream_reset_event ev;
    std::memcpy(&ev, data, sizeof ev);
    if (ev.strreset_length < sizeof ev) return std::nullopt;
    size_t end = std::min<size_t>(ev.strreset_length, size);
    // The end is the smaller of the stated length and the real size, so a wrong length cannot lead
    // past the buffer. Five bytes after the header give two ids, and the odd byte is ignored.
    std::vector<uint16_t> streams((end - sizeof ev) / sizeof(uint16_t));
    if (!streams.empty()) std::memcpy(streams.data(), data + sizeof ev, streams.size() * sizeof(uint16_t));
    return streams;
}

void PeerCore::assign_and_open(const std::shared_ptr<DataChannel::State>& ch) {
    // The argument must not refer to an element of unassigned_ itself, because the erase would
    // change it under the reader. The callers pass a pointer of their own.
    std::erase(unassigned_, ch);
    if (ch->closing) {
        finish_channel_close(ch);
        return;
    }
    // RFC 8832: the DTLS client takes even stream ids, the server odd ones.
    uint16_t sid = dtls_client_ ? 0 : 1;
    while (sid < kMaxStreams && (channels_.count(sid) || resetting_.count(sid))) sid += 2;
    // A client with channels on 0 and 2 and a reset pending on 4 gets 6. When all are taken the
    // search stops at 1024 for the client and 1025 for the server.
    if (sid >= kMaxStreams) {
        RTC_WARN("no stream left for channel %s", ch->label.c_str());
        finish_channel_close(ch);
        return;
    }
    ch->sid = sid;
    channels_[sid] = ch;
    DataChannelInit init;
    init.reliability = ch->reliability;
    init.protocol = ch->protocol;
    auto open = encode_dcep_open(dcep_open_for(ch->label, init));
    // First in the queue of its stream and sent ordered and reliable, so the peer learns of the
    // channel whatever reliability the user chose for its data.
    ch->queue.push_back({kPpidDcep, std::move(open), true});
    ++queued_messages_;
    flush_channels();
}

// Handles the two messages of the open protocol: the ACK to a channel of ours, and the peer's
// request to open one. A request that is malformed, names a stream in use or has the wrong parity
// is logged and dropped; the connection goes on.
void PeerCore::handle_dcep(uint16_t sid, const uint8_t* data, size_t size) {
    if (size == 0) return;
    if (data[0] == kDcepAck) {
        auto it = channels_.find(sid);
        // The channel may already be open, since data can overtake the ACK, and one being closed
        // must not open again.
        if (it != channels_.end() && it->second->local && !it->second->open && !it->second->closing) {
            it->second->open = true;
            it->second->fire_open();
        }
        return;
    }
    DcepOpen open;
    try {
        open = parse_dcep_open(data, size);
    } catch (const std::invalid_argument& e) {
        RTC_WARN("refusing a channel open on stream %u: %s", sid, e.what());
        return;
    }
    if (channels_.count(sid)) {
        RTC_WARN("refusing a channel open on stream %u, which is in use", sid);
        return;
    }
    // The peer has to use the other parity. As the client we own the even ids, so 4 is refused and
    // 5 accepted; as the server it is the other way round.
    if ((sid % 2 == 0) == dtls_client_) {
        RTC_WARN("refusing a channel open on stream %u, which is ours to use", sid);
        return;
    }
    auto ch = std::make_shared<DataChannel::State>();
    ch->label = open.label;
    ch->protocol = open.protocol;
    ch->reliability = reliability_of(open);
    ch->core = weak_from_this();
    ch->sid = sid;
    channels_[sid] = ch;
    // Queued before the user hears of the channel, so the ACK precedes any data sent on it.
    ch->queue.push_back({kPpidDcep, {kDcepAck}, true});
    ++queued_messages_;
    // Open before the callback below, so that the user can send from inside it.
    ch->open = true;
    flush_channels();
    // Before fire_open(), so an onOpen() handler that the user sets in this callback is still
    // called.
    fire(&PeerCore::on_data_channel, std::make_shared<DataChannel>(ch));
    if (ch->open) ch->fire_open();
}

void PeerCore::handle_message(const std::shared_ptr<DataChannel::State>& ch, uint16_t sid, uint32_t ppid,
                              const uint8_t* data, size_t size) {
    // The channel is never null here: process_sctp_events() lets a missing one through only for
    // the open protocol. A channel that is closing but not closed still delivers messages.
    if (ch->closed) return;
    if (ch->local && !ch->open && !ch->closing) {
        // Data before the ACK means the peer has the channel: the ACK is only late.
        ch->open = true;
        ch->fire_open();
    }
    // The payload id alone decides between text and binary. The two ids for empty messages come
    // with a filler byte, which is not passed on.
    switch (ppid) {
    case kPpidString: ch->fire_message(std::string(reinterpret_cast<const char*>(data), size)); break;
    case kPpidStringEmpty: ch->fire_message(std::string()); break;
    case kPpidBinary: {
        auto* p = reinterpret_cast<const std::byte*>(data);
        binary b(p, p + size);
        ch->fire_message(std::move(b));
        break;
    }
    case kPpidBinaryEmpty: ch->fire_message(binary()); break;
    default: RTC_WARN("dropping a message with unknown payload id %u on stream %u", ppid, sid); break;
    }
}

// Offers one message to usrsctp. The result is 1 if it was taken, 0 if there is no room now and
// the message has to be offered again, and -1 if it failed for good, in which case
// flush_channels() drops it.
int PeerCore::sctp_send(DataChannel::State& ch, const Outgoing& m) {
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = static_cast<uint16_t>(ch.sid);
    spa.sendv_sndinfo.snd_ppid = htonl(m.ppid);
    // The user's reliability applies to data only. If both limits are set, the retransmission
    // count wins, since one message can have one policy.
    if (!m.control) {
        if (ch.reliability.unordered) spa.sendv_sndinfo.snd_flags |= SCTP_UNORDERED;
        if (ch.reliability.maxRetransmits) {
            spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
            spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
            spa.sendv_prinfo.pr_value = *ch.reliability.maxRetransmits;
        } else if (ch.reliability.maxPacketLifeTime) {
            spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
            spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
            spa.sendv_prinfo.pr_value = static_cast<uint32_t>(ch.reliability.maxPacketLifeTime->count());
        }
    }
    // RFC 8831: an empty message travels as one zero byte under its own payload id.
    static const uint8_t zero = 0;
    const void* data = m.data.empty() ? &zero : m.data.data();
    size_t size = m.data.empty() ? 1 : m.data.size();
    ssize_t r = usrsctp_sendv(sock_, data, size, nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
    if (r >= 0) return 1;
    if (errno == EWOULDBLOCK || errno == EAGAIN) return 0;
    RTC_WARN("SCTP send on %s failed: %s", ch.label.c_str(), std::strerror(errno));
    return -1;
}

void PeerCore::flush_channels() {
    if (!sock_ || !sctp_up_ || torn_down_) return;
    // One message per channel per round, starting after the channel served last. A channel
    // whose next message does not fit is passed over, so that a small message on another
    // channel still goes out while a bulk one waits for room.
    std::vector<uint16_t> blocked;
    bool progress = true;
    // Goes on until the queues are empty or a whole round has sent nothing.
    while (progress && queued_messages_) {
        progress = false;
        // With channels on 0, 2 and 4 and 2 served last, rr_next_ is 3: the round starts at 4 and
        // wraps round to 0 and 2.
        auto it = channels_.lower_bound(rr_next_);
        for (size_t visited = 0, n = channels_.size(); visited < n; ++visited) {
            if (it == channels_.end()) it = channels_.begin();
            auto ch = it->second;
            ++it;
            if (ch->queue.empty()) continue;
            auto sid = static_cast<uint16_t>(ch->sid);
            if (std::find(blocked.begin(), blocked.end(), sid) != blocked.end()) continue;
            int r = sctp_send(*ch, ch->queue.front());
            if (r == 0) {
                // The channel sits out the rest of this call; its message stays at the front, so
                // its order is kept. The send-ready callback or the dry event brings the next
                // attempt.
                blocked.push_back(sid);
                continue;
            }
            // Reached for a message that was taken and for one that failed: either way it leaves
            // the queue. Control messages were never added to buffered.
            if (!ch->queue.front().control) ch->buffered -= ch->queue.front().data.size();
            ch->queue.pop_front();
            --queued_messages_;
            progress = true;
            rr_next_ = static_cast<uint16_t>(sid + 1);
            // The close was put off until the queue was empty; this was the last message, so the
            // reset can follow it.
            if (ch->queue.empty() && ch->closing && !ch->reset_sent) {
                reset_stream(sid);
                // The timer belongs to the channel, so a strong pointer in its callback would keep
                // the channel alive through itself.
                std::weak_ptr<DataChannel::State> weak = ch;
                ch->close_timer.start(kChannelCloseTimeoutMs, [this, weak] {
                    if (auto c = weak.lock()) finish_channel_close(c);
                });
            }
            if (torn_down_) return;
        }
    }
}

// Asks for a reset of our outgoing direction of one stream, which is how a data channel is closed.
// The peer answers by resetting its own direction, and handle_notification() then finishes the
// channel.
void PeerCore::reset_stream(uint16_t sid) {
    auto it = channels_.find(sid);
    if (it != channels_.end()) it->second->reset_sent = true;
    if (!sock_) return;
    // Keeps assign_and_open() away from the id until the outcome of the reset is known.
    resetting_.insert(sid);
    // The option is a structure followed by a list of stream ids, here a single one, copied in
    // behind it.
    size_t len = sizeof(sctp_reset_streams) + sizeof(uint16_t);
    std::vector<uint8_t> buf(len);
    auto* srs = reinterpret_cast<sctp_reset_streams*>(buf.data());
    srs->srs_assoc_id = SCTP_ALL_ASSOC;
    srs->srs_flags = SCTP_STREAM_RESET_OUTGOING;
    srs->srs_number_streams = 1;
    std::memcpy(buf.data() + sizeof(sctp_reset_streams), &sid, sizeof sid);
    if (usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_RESET_STREAMS, srs, static_cast<socklen_t>(len)) < 0)
        RTC_DEBUG("stream reset of %u failed: %s", sid, std::strerror(errno));
}

// The one place where a channel ends, reached from the peer's reset, the close timeout, a close
// before a stream was given, and teardown(). The argument has to be a pointer of the caller's own,
// not the entry in channels_ or unassigned_, as both are erased here.
void PeerCore::finish_channel_close(const std::shared_ptr<DataChannel::State>& ch) {
    // Several of these ways can lead here for the same channel; the exchange lets the first
    // through, so the closed callback runs once.
    if (ch->closed.exchange(true)) return;
    ch->open = false;
    ch->close_timer.cancel();
    if (ch->sid >= 0) {
        auto it = channels_.find(static_cast<uint16_t>(ch->sid));
        // Removes the entry only if it is this very channel.
        if (it != channels_.end() && it->second == ch) channels_.erase(it);
    }
    std::erase(unassigned_, ch);
    // The messages that will never be sent leave the total as well, or flush_channels() would go
    // on looking for them.
    queued_messages_ -= std::min(queued_messages_, ch->queue.size());
    ch->queue.clear();
    ch->buffered = 0;
    // Last, when the channel is out of the tables and its counters are settled.
    ch->fire_closed();
}

void PeerCore::channel_send(const std::shared_ptr<DataChannel::State>& ch, Outgoing message) {
    if (ch->closed || ch->closing || torn_down_) {
        // post_send() has already counted these bytes, so a message that is dropped gives them
        // back. finish_channel_close() may have set the counter to zero meanwhile: with 0 counted
        // and a message of 500 bytes the minimum is 0, and the unsigned value does not wrap.
        ch->buffered -= std::min(ch->buffered.load(), message.data.size());
        return;
    }
    ch->queue.push_back(std::move(message));
    ++queued_messages_;
    flush_channels();
}

// Starts an orderly close: what was queued before still goes out, then the reset, then the peer's
// answer or the timeout. A repeated call does nothing.
void PeerCore::channel_close(const std::shared_ptr<DataChannel::State>& ch) {
    if (ch->closed || ch->closing) return;
    ch->closing = true;
    // From here on send() returns false on any thread, while the queue may still be draining.
    ch->open = false;
    // Without a stream the peer knows nothing of the channel, and without a socket it cannot be
    // told, so the channel ends at once.
    if (ch->sid < 0 || !sock_ || torn_down_) {
        finish_channel_close(ch);
        return;
    }
    if (ch->queue.empty()) {
        reset_stream(static_cast<uint16_t>(ch->sid));
        std::weak_ptr<DataChannel::State> weak = ch;
        ch->close_timer.start(kChannelCloseTimeoutMs, [this, weak] {
            if (auto c = weak.lock()) finish_channel_close(c);
        });
    }
    // Otherwise the reset follows the last queued message (flush_channels).
}

// ---- Public objects ----------------------------------------------------------------------------------

PeerConnection::PeerConnection(const Configuration& config) : core_(std::make_shared<PeerCore>(config)) {
    // OpenSSL's exit handler would free what the network thread may still be using.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Looked up on the caller's thread: the lookup can block, and on the network thread it would
    // stall all connections. A server that cannot be resolved is left out; the rest are still
    // used.
    for (const auto& s : config.iceServers) {
        auto ip = resolve(s.hostname);
        if (!ip) {
            RTC_WARN("cannot resolve ICE server %s", s.hostname.c_str());
            continue;
        }
        core_->servers.push_back({s.type, s.relayType, *ip, s.port, s.username, s.password});
    }
    auto core = core_;
    // Tasks run in the order they were posted, so init() comes before any other call on this
    // object. The same holds for the calls below, each of which posts a copy of the pointer that
    // keeps the core alive until it has run.
    NetworkThread::instance().post([core] { core->init(); });
}

PeerConnection::~PeerConnection() {
    {
        // No callback is taken from these slots once the lock is released, though one that fire()
        // copied before may still be running on the network thread.
        std::lock_guard lock(core_->mutex);
        core_->on_local_description = nullptr;
        core_->on_local_candidate = nullptr;
        core_->on_state_change = nullptr;
        core_->on_data_channel = nullptr;
    }
    auto core = core_;
    // The core outlives this object until the task has run, so the teardown happens on the network
    // thread.
    NetworkThread::instance().post([core] { core->close(); });
}

// Replaces the callback for later events; earlier ones are not repeated. Callbacks that must see
// everything are therefore set before the first channel is created or the remote description is
// given. This holds for the other three setters too.
void PeerConnection::onLocalDescription(std::function<void(Description)> callback) {
    std::lock_guard lock(core_->mutex);
    core_->on_local_description = std::move(callback);
}

void PeerConnection::onLocalCandidate(std::function<void(Candidate)> callback) {
    std::lock_guard lock(core_->mutex);
    core_->on_local_candidate = std::move(callback);
}

void PeerConnection::onStateChange(std::function<void(State)> callback) {
    std::lock_guard lock(core_->mutex);
    core_->on_state_change = std::move(callback);
}

void PeerConnection::onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback) {
    std::lock_guard lock(core_->mutex);
    core_->on_data_channel = std::move(callback);
}

void PeerConnection::setRemoteDescription(const Description& description) {
    auto core = core_;
    // An unusable description is passed on as a refusal rather than ignored: if it would have been
    // the first, the connection fails now instead of waiting for its timeout.
    if (!description.usable() || description.type() == Description::Type::Unspec) {
        std::string why = description.usable() ? "description without a type" : description.error();
        NetworkThread::instance().post([core, why] { core->refuse_remote_description(why); });
        return;
    }
    // An immutable copy, so the caller may change or drop its description while the task is
    // waiting.
    auto fields = std::make_shared<const Description::Fields>(description.fields());
    NetworkThread::instance().post([core, fields] { core->set_remote_description(fields); });
}

// Unlike a bad description, a bad candidate is only logged, because others may still connect.
void PeerConnection::addRemoteCandidate(const Candidate& candidate) {
    if (!candidate.usable()) {
        RTC_WARN("refusing a remote candidate: %s", candidate.error().c_str());
        return;
    }
    // There is a single media section, with the id 0; a candidate without an id is taken to belong
    // to it.
    if (candidate.mid() != "0" && !candidate.mid().empty()) {
        RTC_WARN("refusing a remote candidate for unknown media id %s", candidate.mid().c_str());
        return;
    }
    auto core = core_;
    Candidate::Fields f = candidate.fields();
    NetworkThread::instance().post([core, f] { core->add_remote_candidate(f); });
}

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(const std::string& label, DataChannelInit init) {
    // The open message carries both lengths in 16-bit fields.
    if (label.size() > 0xffff || init.protocol.size() > 0xffff) throw std::invalid_argument("label too long");
    auto ch = std::make_shared<DataChannel::State>();
    ch->label = label;
    ch->protocol = init.protocol;
    ch->reliability = init.reliability;
    ch->core = core_;
    auto core = core_;
    NetworkThread::instance().post([core, ch] { core->create_channel(ch); });
    // Returned before the channel is open: send() gives false until the open callback. The task
    // and this object share the state, so callbacks set now are seen by the network thread.
    return std::make_shared<DataChannel>(ch);
}

// False until ICE has selected a pair, and the outputs are then left alone. Either pointer may be
// null if that end is of no interest.
bool PeerConnection::getSelectedCandidatePair(Candidate* local, Candidate* remote) const {
    std::lock_guard lock(core_->mutex);
    if (!core_->selected_local || !core_->selected_remote) return false;
    if (local) *local = *core_->selected_local;
    if (remote) *remote = *core_->selected_remote;
    return true;
}

size_t PeerConnection::remoteMaxMessageSize() const { return core_->remote_max_message_size.load(); }

PeerConnection::State PeerConnection::state() const { return static_cast<State>(core_->state.load()); }

// Returns at once; the teardown runs later on the network thread and is reported through the state
// and closed callbacks.
void PeerConnection::close() {
    auto core = core_;
    NetworkThread::instance().post([core] { core->close(); });
}

std::shared_ptr<PeerCore> core_for_test(PeerConnection& pc) { return pc.core_; }

// This and the test settings below are posted like the public calls, so they run after init() and
// in order with the calls around them.
void set_test_impairment(PeerConnection& pc, double loss, double reorder) {
    auto core = core_for_test(pc);
    NetworkThread::instance().post([core, loss, reorder] { core->set_impairment(loss, reorder); });
}

void set_test_late_ice(PeerConnection& pc, unsigned ms) {
    auto core = core_for_test(pc);
    NetworkThread::instance().post([core, ms] { core->set_late_ice(ms); });
}

void set_test_full_socket(PeerConnection& pc, unsigned attempts) {
    auto core = core_for_test(pc);
    NetworkThread::instance().post([core, attempts] { core->set_full_sends(attempts); });
}

void drop_next_dtls_flight_for_test(PeerConnection& pc) {
    auto core = core_for_test(pc);
    NetworkThread::instance().post([core] { core->drop_next_dtls_flight(); });
}

DataChannel::DataChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}
DataChannel::~DataChannel() = default;

void DataChannel::onOpen(std::function<void()> callback) {
    std::lock_guard lock(state_->mutex);
    state_->on_open = std::move(callback);
}

void DataChannel::onClosed(std::function<void()> callback) {
    std::lock_guard lock(state_->mutex);
    state_->on_closed = std::move(callback);
}

void DataChannel::onMessage(std::function<void(message_variant)> callback) {
    std::lock_guard lock(state_->mutex);
    state_->on_message = std::move(callback);
}

void DataChannel::onMessage(std::function<void(binary)> binary_callback, std::function<void(std::string)> text_callback) {
    // Wraps the two callbacks into one that looks at the kind of message. Either may be empty, and
    // messages of its kind are then dropped.
    onMessage([b = std::move(binary_callback), t = std::move(text_callback)](message_variant m) {
        if (auto* bin = std::get_if<binary>(&m)) {
            if (b) b(std::move(*bin));
        } else if (t) {
            t(std::move(std::get<std::string>(m)));
        }
    });
}

namespace {
// The common path of all sends, on any thread. True means that the message was accepted and
// queued, not that it arrived; false means that the channel is not open, the connection is gone or
// the message is over the peer's limit.
bool post_send(const std::shared_ptr<DataChannel::State>& ch, uint32_t ppid, const uint8_t* data, size_t size) {
    if (!ch->open) return false;
    auto core = ch->core.lock();
    if (!core) return false;
    if (size > core->remote_max_message_size.load()) {
        RTC_WARN("message of %zu bytes is larger than the peer accepts on %s", size, ch->label.c_str());
        return false;
    }
    // Counted before the task is posted: the network thread subtracts when it sends, and could
    // otherwise do so first and take the unsigned counter below zero.
    ch->buffered += size;
    Outgoing m{ppid, std::vector<uint8_t>(data, data + size), false};
    NetworkThread::instance().post([core, ch, m = std::move(m)]() mutable { core->channel_send(ch, std::move(m)); });
    return true;
}
}  // namespace

// Lets a test choose the payload id freely, with the same checks as a normal send.
bool send_raw_for_test(DataChannel& channel, uint32_t ppid, const binary& data) {
    return post_send(channel.state(), ppid, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

bool DataChannel::send(const binary& data) { return send(data.data(), data.size()); }

bool DataChannel::send(const std::byte* data, size_t size) {
    // Empty messages have payload ids of their own, as SCTP cannot carry a message without data;
    // sctp_send() adds the filler byte.
    return post_send(state_, size ? kPpidBinary : kPpidBinaryEmpty, reinterpret_cast<const uint8_t*>(data), size);
}

bool DataChannel::send(const std::string& text) {
    return post_send(state_, text.empty() ? kPpidStringEmpty : kPpidString, reinterpret_cast<const uint8_t*>(text.data()),
                     text.size());
}

// Covers messages still in a task or in the channel's queue, so a sender can pace itself by it.
size_t DataChannel::bufferedAmount() const { return state_->buffered.load(); }
bool DataChannel::isOpen() const { return state_->open.load(); }
bool DataChannel::isClosed() const { return state_->closed.load(); }
std::string DataChannel::label() const { return state_->label; }
std::string DataChannel::protocol() const { return state_->protocol; }
Reliability DataChannel::reliability() const { return state_->reliability; }

size_t DataChannel::maxMessageSize() const {
    auto core = state_->core.lock();
    return core ? core->remote_max_message_size.load() : 0;
}

void DataChannel::close() {
    auto core = state_->core.lock();
    if (!core) return;
    auto ch = state_;
    // Posted behind the sends made before it on the same thread, so those messages are queued
    // first and still go out.
    NetworkThread::instance().post([core, ch] { core->channel_close(ch); });
}

}  // namespace quarn::rtc
