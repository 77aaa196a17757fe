// The peer-facing text and wire parsers of rtc: descriptions, candidate lines, ICE server
// URLs and data-channel open messages, and the public path a peer's candidate and
// description take into a live connection. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "rtc/description.h"
#include "rtc/rtc.h"

namespace {

using namespace quarn::rtc;

// A connection that answered an offer, so that candidates go all the way into the ICE agent.
// It gathers nothing (relay only, no relay server): no check ever leaves the machine, whatever
// addresses the input names.
std::shared_ptr<PeerConnection> answering_connection() {
    static std::shared_ptr<PeerConnection> pc;
    static unsigned uses = 0;
    // A fresh one now and then, and after the old one gave up, keeps the agent's lists short.
    if (pc && ++uses % 500 != 0) {
        auto s = pc->state();
        if (s == PeerConnection::State::New || s == PeerConnection::State::Connecting) return pc;
    }
    Configuration config;
    config.iceTransportPolicy = TransportPolicy::Relay;
    pc = std::make_shared<PeerConnection>(config);
    Description::Fields offer;
    offer.type = Description::Type::Offer;
    offer.ice_ufrag = "fuzzufrag";
    offer.ice_pwd = "fuzzpasswordfuzzpassword";
    offer.fingerprint.fill(0x5a);
    pc->setRemoteDescription(Description(format_description(offer), "offer"));
    return pc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        InitLogger(LogLevel::Error);  // refusals are warnings: one per input would drown the run
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 7) {
        case 0: {
            auto d = parse_description(text, Description::Type::Offer);
            // What we accept must survive our own round trip.
            parse_description(format_description(d), Description::Type::Offer);
            break;
        }
        case 1: parse_description(text, Description::Type::Answer); break;
        case 2: {
            auto c = parse_candidate(text);
            parse_candidate(format_candidate(c));
            break;
        }
        case 3: IceServer{text}; break;
        case 4: parse_dcep_open(data + 1, size - 1); break;
        case 5: {
            // The public path must never throw on peer text: no catch for it here.
            size_t split = text.find('\n');
            std::string mid = split == std::string::npos ? "0" : text.substr(split + 1);
            Candidate c(text.substr(0, split), mid);
            if (c.usable()) Candidate(std::string(c), c.mid());
            answering_connection()->addRemoteCandidate(c);
            return 0;
        }
        case 6: {
            Description d(text, (data[0] / 7) % 2 ? "offer" : "answer");
            if (d.usable()) Description(std::string(d), d.typeString());
            answering_connection()->setRemoteDescription(d);
            return 0;
        }
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
