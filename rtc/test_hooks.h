// Hooks for tests only: faults injected into a live connection.
#pragma once

#include "rtc/rtc.h"

namespace quarn::rtc {

// Drops and reorders SCTP packets on their way into DTLS on this connection. loss and
// reorder are probabilities in [0, 1]; a reordered packet is held back behind the next one.
// Zero for both turns the hook off.
void set_test_impairment(PeerConnection& pc, double loss, double reorder);

// Sends raw bytes with any SCTP payload id on the channel's stream.
bool send_raw_for_test(DataChannel& channel, uint32_t ppid, const binary& data);

}  // namespace quarn::rtc
