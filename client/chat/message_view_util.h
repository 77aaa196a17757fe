// Small helpers shared by the channel view's files.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "client/ui/theme.h"
#include "core/records_channels.h"
#include "core/records_text.h"

namespace quarn::client {

inline ImVec4 col(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }
inline ImVec4 col(const Color4& c, float alpha) { return ImVec4(c.r, c.g, c.b, alpha); }

// Whether a message starts a group after a row by `prev_sender` at `prev_time`: another
// sender, a reply, a forward, a webhook message or more than five minutes later.
bool starts_group(const TextMessageBroadcast& m, uint32_t prev_sender, int64_t prev_time);

// A file name that asks to be hidden until clicked: "SPOILER_" at its start, exactly.
bool is_spoiler_name(const std::string& name);
// The media a row shows: the preview while the full file is neither on disk, stored nor ready.
uint64_t shown_media_id(uint64_t media_id, uint64_t preview_id, int media_state);
// Only http and https links are handed to the desktop, and none with spaces or controls.
bool is_web_url(const std::string& url);

// Channels a message may be forwarded to: not voice-only, not end-to-end encrypted.
bool is_forward_target(const ChannelDescriptor& c);
// The full-screen size of a picture on a display: shrunk to leave 40 pixels each side, never enlarged.
void viewer_scale(float w, float h, float display_w, float display_h, float& out_w, float& out_h);

}  // namespace quarn::client
