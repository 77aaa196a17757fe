// Which dot a message's signature earns: a pure choice from what verification concluded.
#pragma once

#include "client/e2e/message_signing.h"

namespace quarn::client {

enum class BadgeColour { None, Orange, Red, Blue, Green };

struct BadgeChoice {
    BadgeColour colour = BadgeColour::None;  // None: nothing is drawn
    bool hollow = false;  // some attachments are not checked yet
};

BadgeChoice choose_signature_badge(const SignatureView& view, bool unsigned_warning, bool row_hovered);

}  // namespace quarn::client
