// Copies of the user's settings, the theme and the fonts, refreshed by the shell every frame.
#pragma once

#include <cstdint>

#include "client/ui/theme.h"

struct ImFont;

namespace quarn::client {

struct SettingsModel {
    bool send_typing_indicators = true;
    bool sign_messages = false;
    bool show_signature_badges = false;
    bool word_effects = true;
    bool word_triggers = false;
    bool reduce_motion = false;
    bool message_effects = false;
    bool show_avatar_rings = true;
    bool show_name_styles = false;
    bool show_profile_accents = false;
    uint32_t flair_motion = 1;
    bool advanced_security_on = false;
    bool pin_dm_keys = false;
    bool warn_unsigned = false;
    bool lookalike_names = false;
    bool login_alerts_on = false;
    Theme theme;  // copy of the interface theme, refreshed by the shell each frame
    ImFont* bold_font = nullptr;  // the window's bold font, copied in each frame with the theme; may be null
    // The optional monospace and italic fonts of the channel view (null: drawn without them).
    ImFont* mono_font = nullptr;
    ImFont* italic_font = nullptr;
};

}  // namespace quarn::client
