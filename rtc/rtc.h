// WebRTC data channels over ICE (libnice), DTLS 1.2 (OpenSSL) and SCTP (usrsctp).
//
// Every object is driven by one network thread per process. Calls may come from any
// thread and never wait for the network; callbacks run on the network thread, one at a
// time, and may call back into these objects. Replacing a callback does not wait for a
// call of the old one that is already running: what a callback touches must outlive it
// (hold weak or shared pointers).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarn::rtc {

using binary = std::vector<std::byte>;
using message_variant = std::variant<binary, std::string>;

enum class LogLevel { None = 0, Fatal, Error, Warning, Info, Debug, Verbose };

// Sets the level of the library's own log on standard error (Warning until called).
void InitLogger(LogLevel level);
// "debug" -> Debug, "info" -> Info, anything else or unset -> Warning (whole value, case-sensitive).
LogLevel log_level_from_text(const char* value);

// A STUN or TURN server from a URL: "stun:host[:port]",
// "turn:user:password@host[:port][?transport=udp|tcp]", "turns:...".
// Throws std::invalid_argument when the URL is not one of those.
struct IceServer {
    enum class Type { Stun, Turn };
    enum class RelayType { TurnUdp, TurnTcp, TurnTls };

    explicit IceServer(const std::string& url);

    Type type = Type::Stun;
    RelayType relayType = RelayType::TurnUdp;
    std::string hostname;
    uint16_t port = 3478;
    std::string username;
    std::string password;
};

enum class TransportPolicy { All, Relay };

struct Configuration {
    std::vector<IceServer> iceServers;
    uint16_t portRangeBegin = 1024;
    uint16_t portRangeEnd = 65535;
    TransportPolicy iceTransportPolicy = TransportPolicy::All;
    // Gather on this local address only (numeric); empty: every interface but loopback.
    std::string bindAddress;
    // Largest message this side accepts, announced in the description.
    size_t maxMessageSize = 256 * 1024;
};

class Description {
public:
    enum class Type { Unspec, Offer, Answer };

    // Parses a session description from the peer. Never throws: a description this library
    // cannot use (not a data-channel description, a type other than "offer" or "answer")
    // carries the reason in error(), and setRemoteDescription refuses it.
    Description(const std::string& sdp, const std::string& type);

    Type type() const;
    std::string typeString() const;
    // Empty for a description that cannot be used.
    operator std::string() const;
    bool usable() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    struct Fields;
    explicit Description(std::shared_ptr<const Fields> fields);
    const Fields& fields() const { return *fields_; }

private:
    std::shared_ptr<const Fields> fields_;
    std::string error_;
};

class Candidate {
public:
    enum class Type { Unknown, Host, ServerReflexive, PeerReflexive, Relayed };

    // Parses "candidate:..." (with or without "a=") from the peer. Never throws: a line this
    // library cannot use (malformed, a host name, a transport other than UDP) carries the
    // reason in error(), and addRemoteCandidate refuses it.
    Candidate(const std::string& candidate, const std::string& mid);

    Type type() const;
    std::string mid() const { return mid_; }
    std::string address() const;
    uint16_t port() const;
    // Empty for a candidate that cannot be used.
    operator std::string() const;
    bool usable() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    struct Fields;
    Candidate(std::shared_ptr<const Fields> fields, std::string mid);
    const Fields& fields() const { return *fields_; }

private:
    std::shared_ptr<const Fields> fields_;
    std::string mid_;
    std::string error_;
};

struct Reliability {
    bool unordered = false;
    std::optional<unsigned> maxRetransmits;
    std::optional<std::chrono::milliseconds> maxPacketLifeTime;
};

struct DataChannelInit {
    Reliability reliability;
    std::string protocol;
};

namespace detail {
class PeerCore;
}

class DataChannel {
public:
    ~DataChannel();
    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    void onOpen(std::function<void()> callback);
    void onClosed(std::function<void()> callback);
    void onMessage(std::function<void(message_variant)> callback);
    void onMessage(std::function<void(binary)> binary_callback, std::function<void(std::string)> text_callback);

    // Queue one message; false when the channel is not open or the message is larger than the
    // peer accepts. Never waits.
    bool send(const binary& data);
    bool send(const std::byte* data, size_t size);
    bool send(const std::string& text);

    // Bytes given to send and not yet handed to SCTP.
    size_t bufferedAmount() const;
    bool isOpen() const;
    bool isClosed() const;
    std::string label() const;
    std::string protocol() const;
    Reliability reliability() const;
    size_t maxMessageSize() const;
    // Resets the stream; onClosed follows when the peer answers, or after a short time without.
    void close();

    struct State;
    explicit DataChannel(std::shared_ptr<State> state);
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

class PeerConnection {
public:
    enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };

    explicit PeerConnection(const Configuration& config = {});
    // Closes the connection and drops every callback.
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    void onLocalDescription(std::function<void(Description)> callback);
    void onLocalCandidate(std::function<void(Candidate)> callback);
    void onStateChange(std::function<void(State)> callback);
    void onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback);

    // An offer makes this side answer by itself. Never throws on what the peer sent: a
    // description that cannot be used, or that does not fit the current state (an answer
    // without an offer, an offer after the first), is refused with a log line; when it was
    // to be the connection's first remote description, the connection fails.
    void setRemoteDescription(const Description& description);
    // Never throws on what the peer sent: a candidate that cannot be used (see Candidate) or
    // of another media id is refused with a log line and the connection goes on.
    void addRemoteCandidate(const Candidate& candidate);

    // The first channel of a new connection makes this side offer by itself.
    std::shared_ptr<DataChannel> createDataChannel(const std::string& label, DataChannelInit init = {});

    bool getSelectedCandidatePair(Candidate* local, Candidate* remote) const;
    // The peer's announced limit, or 65536 (RFC 8841's default) before its description.
    size_t remoteMaxMessageSize() const;
    State state() const;
    void close();

private:
    friend std::shared_ptr<detail::PeerCore> core_for_test(PeerConnection& pc);
    std::shared_ptr<detail::PeerCore> core_;
};


}  // namespace quarn::rtc
