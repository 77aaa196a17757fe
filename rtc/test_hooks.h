// Hooks for tests only: faults injected into a live connection.
#pragma once

#include "rtc/rtc.h"

namespace quarn::rtc {

// Drops and reorders SCTP packets on their way into DTLS on this connection. loss and
// reorder are probabilities in [0, 1]; a reordered packet is held back behind the next one.
// Zero for both turns the hook off.
void set_test_impairment(PeerConnection& pc, double loss, double reorder);

// Makes this side's ICE report the component connected ms late, as when the peer's ICE
// finishes first and its DTLS hello arrives before this side has a selected pair. Set it
// before the connection has candidates.
void set_test_late_ice(PeerConnection& pc, unsigned ms);

// The next `attempts` sends on the transport fail as on a full socket (would block).
void set_test_full_socket(PeerConnection& pc, unsigned attempts);

// Drops every datagram of this side's next DTLS handshake flight.
void drop_next_dtls_flight_for_test(PeerConnection& pc);

// Sends raw bytes with any SCTP payload id on the channel's stream.
bool send_raw_for_test(DataChannel& channel, uint32_t ppid, const binary& data);

}  // namespace quarn::rtc
