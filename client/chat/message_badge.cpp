// The signature badge: a dot after the message text and its tooltip.
#include <imgui.h>

#include "client/chat/message_panel.h"
#include "client/chat/signature_badge.h"
#include "core/crypto.h"

namespace quarn::client {

// The first matching rule wins, from the gravest down. An untrusted key is orange on its own, but
// red if another key of the sender had been verified, because the red test comes earlier.
BadgeChoice choose_signature_badge(const SignatureView& v, bool unsigned_warning, bool hovered) {
    if (v.state == SignatureState::NotChecked) return {unsigned_warning ? BadgeColour::Orange : BadgeColour::None, false};
    if (v.state == SignatureState::Mismatch || v.files_mismatched > 0 || v.other_key_verified)
        return {BadgeColour::Red, false};
    if (v.state == SignatureState::UntrustedKey || v.far_off_time) return {BadgeColour::Orange, false};
    // A good signature shows its dot on the first message with the key, or while hovered, to keep
    // ordinary rows quiet.
    if (!v.first_with_key && !hovered) return {};
    // Hollow means that some files are still unchecked: 2 matched out of 3 gives a hollow dot.
    // Mismatches are 0 here, since one would have returned red above.
    return {v.key_verified ? BadgeColour::Blue : BadgeColour::Green, v.files_matched + v.files_mismatched < v.files};
}

void MessagePanel::render_signature_badge(AppState& state, const TextMessageBroadcast& m, bool hovered) {
    const SignatureView v = state.signature_view(m);
    // The question about unsigned messages is asked only when no signature was checked; otherwise
    // the && skips it.
    const BadgeChoice c = choose_signature_badge(v, v.state == SignatureState::NotChecked && state.unsigned_warning(m), hovered);
    if (c.colour == BadgeColour::None) return;
    // Indexed by the number behind BadgeColour, so the rows must keep the order of that enum.
    static const ImVec4 kColours[] = {{0, 0, 0, 0},
                                      {1.0f, 0.6f, 0.2f, 1.0f},
                                      {0.95f, 0.35f, 0.3f, 1.0f},
                                      {0.45f, 0.65f, 1.0f, 1.0f},
                                      {0.3f, 0.85f, 0.4f, 1.0f}};
    const ImVec4 cc = kColours[static_cast<int>(c.colour)];
    ImGui::SameLine(0, 6);
    const float L = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The dot is only drawn, which creates no ImGui item; this filler takes its space in the line
    // and is what the hover test below refers to. With a line height of 20 it is 14 wide, around a
    // dot of radius 4.4.
    ImGui::Dummy(ImVec2(0.7f * L, L));
    const ImVec2 centre(p.x + 0.35f * L, p.y + 0.5f * L);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (c.hollow) dl->AddCircle(centre, 0.22f * L, ImGui::GetColorU32(cc), 0, 1.5f);
    else dl->AddCircleFilled(centre, 0.22f * L, ImGui::GetColorU32(cc));
    if (!ImGui::IsItemHovered()) return;
    const char* who = m.sender_name.c_str();
    ImGui::BeginTooltip();
    if (v.state == SignatureState::NotChecked) {
        ImGui::TextColored(cc, "Not signed");
        ImGui::Text("%s signed their earlier messages, but not this one.", who);
        ImGui::TextUnformatted("Someone may have sent it in their name, or they turned off signing.");
    } else if (v.state == SignatureState::Mismatch) {
        ImGui::TextColored(cc, "Signature does not match");
        ImGui::TextUnformatted("The text, the reply or the file list is not what the sender signed.");
    } else {
        ImGui::TextColored(cc, "Signed by %s", who);
        ImGui::Text("Key: %s", crypto::signing_key_fingerprint(m.signature.signer_key).c_str());
        if (v.state == SignatureState::UntrustedKey) {
            // The heading takes the badge's colour, so this case appears in red and the plain new
            // key in orange.
            if (v.other_key_verified) ImGui::TextColored(cc, "New key, and you had verified a different key for %s.", who);
            else ImGui::TextColored(cc, "New key: you have not seen this key for %s before.", who);
            ImGui::TextUnformatted("Right-click the message to trust it or to see the key history.");
        } else {
            if (v.key_verified) ImGui::TextColored(cc, "You verified this key.");
            ImGui::Text("Key first seen: %s", format_full_timestamp(v.key_first_seen).c_str());
            ImGui::Text("Signed messages checked with this key: %u", v.key_messages);
            if (v.first_with_key) {
                ImGui::TextDisabled("This is the first signed message you saw from %s.", who);
                ImGui::TextDisabled("Later good signatures show only when you point at the message.");
            }
        }
        ImGui::Text("Signed at: %s", format_full_timestamp(m.signature.signed_at).c_str());
        if (v.far_off_time) ImGui::TextColored(cc, "This is far from the time the server gives.");
        if (v.files > 0) {
            // A mismatch is reported before files still unchecked: with 3 files, 1 mismatched and
            // 1 unchecked, the line reads "1 of 3 do not match". The last case is reached only
            // when all files match.
            if (v.files_mismatched > 0) ImGui::TextColored(cc, "Files: %d of %d do not match", int(v.files_mismatched), int(v.files));
            else if (v.files_matched + v.files_mismatched < v.files)
                ImGui::Text("Files: %d of %d match, the others are not checked yet", int(v.files_matched), int(v.files));
            else ImGui::Text("Files: all %d match", int(v.files));
        }
    }
    // Stands outside the branches, so the scope of a signature is explained for unsigned and
    // mismatched messages too.
    ImGui::TextDisabled("Covers the text, the reply target and the files.");
    ImGui::TextDisabled("Not covered: embeds and link previews.");
    ImGui::EndTooltip();
}

}  // namespace quarn::client
