// Automatic do-not-disturb's decision: a small state machine fed once per pass with what is in
// front of the user and the settings. It touches no operating-system interface.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/client_config.h"

namespace quarn::client {

struct AutoDndInputs {
    bool fullscreen = false;
    std::string foreground_program;  // lower-case file name without its folder; empty when unknown
    bool sharing_screen = false;
    int minute_of_day = 0;  // local hours x 60 + minutes, 0..1439
    int64_t now = 0;        // ms since the epoch
};

struct AutoDnd {
    bool active = false;
    std::string reason;         // empty while inactive
    int64_t pending_since = 0;  // when the wanted state began to differ from `active`; 0 = nothing pending
    int64_t suppressed_until = 0;  // end of a pause; 0 = none

    // Why the feature should be on now, first match in a fixed order; empty for no reason.
    static std::string trigger(const AutoDndInputs& in, const ClientConfig& config);
    // On after more than 2 999 ms of a continuous reason, off after more than 7 999 ms without.
    void update(const AutoDndInputs& in, const ClientConfig& config);
};

// Every byte A-Z lower-cased, all others unchanged.
std::string lower(std::string text);

// Whether `program` is one of the comma-separated names of `list`. A piece without a "." stands
// for itself and for the same name with ".exe", so "game" matches both "game" and "game.exe".
bool exe_in_list(const std::string& list, const std::string& program);

}  // namespace quarn::client
