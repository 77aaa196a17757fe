// Direct mode's relay editor with a live status dot per relay, the settings group, and the card
// that replaces a DM whose whole text is a shared contact.
#include "client/direct/rendezvous_list.h"

#include <imgui.h>

#include <algorithm>

#include "client/app/test_hooks.h"
#include "client/direct/contact_codes.h"
#include "client/direct/direct_identity.h"
#include "client/direct/direct_screens.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

namespace {

// The refusal text in render_rendezvous_list spells this number out, so the two must change
// together.
constexpr size_t kMaxRendezvous = 16;
// Counts accepted hints, not the pieces between commas, and so bounds how many relay rows one
// received message can draw.
constexpr size_t kMaxCardHints = 4;

ImVec4 v4(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void colored(const Color4& c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A circle put in the draw list does not move the layout cursor, so the Dummy reserves its room
// and gives SameLine an item to follow. At scale 1 the circle covers x 1 to 9 of a slot 12 wide,
// centred on the frame height so it lines up with the checkbox.
void dot(const ImVec4& c) {
    const float s = ui_scale();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 5 * s, p.y + ImGui::GetFrameHeight() * 0.5f), 4 * s,
                                                ImGui::GetColorU32(c));
    ImGui::Dummy(ImVec2(12 * s, ImGui::GetFrameHeight()));
}

// Compares the whole text exactly: an address that differs only in letter case or a last slash
// counts as another entry.
bool listed(const ClientConfig& config, const std::string& url) {
    return std::any_of(config.direct_rendezvous.begin(), config.direct_rendezvous.end(),
                       [&](const ClientConfig::Rendezvous& r) { return r.url == url; });
}

}  // namespace

// Returns the text to show the user, or an empty string when the address is accepted; callers test
// empty(). Only the scheme, blanks and length are looked at, so acceptance does not mean that a
// relay answers there.
std::string rendezvous_address_error(const std::string& url) {
    const bool wss = url.size() >= 6 && url.compare(0, 6, "wss://") == 0;
    const bool ws = url.size() >= 5 && url.compare(0, 5, "ws://") == 0;
    if (!wss && !ws) return "A rendezvous address starts with wss:// (or ws:// on your own network)";
    // Exactly 512 bytes still pass. The blanks refused are space, tab, carriage return and line
    // feed, wherever they stand.
    if (url.find_first_of(" \t\r\n") != std::string::npos || url.size() > 512)
        return "That address has a space in it (or is too long)";
    return "";
}

bool parse_direct_card(const std::string& text, std::string* code, std::vector<std::string>* hints) {
    // The prefix is 8 bytes and ends in a colon, so text that also ends in a brace has at least 9
    // bytes. That keeps size() - 9 below from wrapping round.
    if (text.size() <= 7 || text.compare(0, 8, "{direct:") != 0 || text.back() != '}') return false;
    const std::string inner = text.substr(8, text.size() - 9);
    const size_t blank = inner.find(' ');
    *code = inner.substr(0, blank);
    hints->clear();
    if (blank == std::string::npos) return true;
    const std::string rest = inner.substr(blank + 1);
    // An unknown tail after the blank is ignored rather than refused, so the card still appears,
    // just without hints.
    if (rest.compare(0, 4, "via=") != 0) return true;
    size_t at = 4;
    while (at <= rest.size() && hints->size() < kMaxCardHints) {
        size_t comma = rest.find(',', at);
        if (comma == std::string::npos) comma = rest.size();
        const std::string piece = rest.substr(at, comma - at);
        // A hint is offered as a rendezvous entry: anything the address field refuses is dropped.
        if (piece.size() >= 6 && piece.size() <= 200 && piece.compare(0, 6, "wss://") == 0 &&
            rendezvous_address_error(piece).empty())
            hints->push_back(piece);
        at = comma + 1;
    }
    return true;
}

// Draws the editor and applies its edits in the same frame. The widgets write straight into config
// and raise save, so however many things changed there is one write to file, at the end.
void render_rendezvous_list(AppState& state, ClientConfig& config) {
    // Both statics outlive the frame, because the field is redrawn from them each time. Every
    // place that draws this editor therefore shares one half-typed address and one error.
    static char add[256];
    static std::string add_error;
    const float s = ui_scale();
    const Theme& th = state.theme;
    bool save = false;
    ImGui::TextWrapped(
        "Where Direct contacts find each other. Every one that is on is used at once: you find a contact through any "
        "rendezvous you both use. It only passes sealed messages, and sees your IP address.");
    // A removal is only noted inside the loop and done after it: erasing there would shift the
    // entries and leave the reference e pointing at the wrong one or past the end.
    int remove = -1;
    for (size_t i = 0; i < config.direct_rendezvous.size(); ++i) {
        ClientConfig::Rendezvous& e = config.direct_rendezvous[i];
        // The checkbox and button labels are the same in each row, so the index is what keeps
        // their ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        // Live status is matched to a configured entry by its address. The pointer stays null
        // while no row carries that name, which shows as amber with "Starting...".
        const AppState::DirectRendezvousRow* row = nullptr;
        for (const auto& r : state.direct_rendezvous_rows)
            if (r.name == e.url) row = &r;
        // Off wins over any live status: a disabled entry, or Direct not running, is grey even if
        // a row still says connected. After that green means connected and amber everything else.
        const ImVec4 c = !e.enabled || !state.direct_running ? v4(th.text_disabled)
                         : row && row->connected             ? v4(th.success)
                                                             : v4(th.warning);
        if (ImGui::Checkbox("##rdv_on", &e.enabled)) save = true;
        mark_for_tests(("rdv_on:" + e.url).c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.enabled ? "On: used to find contacts" : "Off");
        ImGui::SameLine();
        dot(c);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(e.url.c_str());
        if (ImGui::IsItemHovered()) {
            const char* why = !state.direct_running ? "Direct is off"
                              : !e.enabled          ? "Off"
                              : row                 ? row->status.c_str()
                                                    : "Starting...";
            // Addresses and status texts go through "%s", so a percent sign in one is not read as
            // a format.
            ImGui::SetTooltip("%s\n%s", e.url.c_str(), why);
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("x##rdv_rm")) remove = static_cast<int>(i);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove");
        ImGui::PopID();
    }
    bool server_row = false;
    for (const auto& r : state.direct_rendezvous_rows) {
        // Rows named "server:" and a name come from state, not from the config list, so they get
        // no checkbox or remove button. The prefix is 7 bytes, which is why the label below starts
        // at c_str() + 7: "server:home" shows "home".
        if (r.name.compare(0, 7, "server:") != 0) continue;
        server_row = true;
        ImGui::PushID(r.name.c_str());
        // Stands in for the checkbox that these rows lack, so their dots line up with those above.
        ImGui::Dummy(ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
        ImGui::SameLine();
        dot(r.connected ? v4(th.success) : v4(th.warning));
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::Text("Your server (%s)", r.name.c_str() + 7);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("The server you're signed in to\n%s", r.status.c_str());
        ImGui::PopID();
    }
    if (config.direct_rendezvous.empty() && !server_row)
        colored(th.warning, "No rendezvous: contacts can't find you (add one below)");
    if (ImGui::Checkbox("Use the servers I'm signed in to##direct_use_servers", &config.direct_use_servers)) save = true;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "A Jev server with direct links on finds your Direct contacts too.\nIt sees which of its members are "
            "Direct contacts and when they're\nonline, never what you send each other.");
    if (remove >= 0) {
        config.direct_rendezvous.erase(config.direct_rendezvous.begin() + remove);
        save = true;
    }

    // Leaves 56 units for the Add button and keeps the field between 120 and 260. At scale 1, 300
    // available gives 244, 150 gives 120 and 400 gives 260.
    const float width = std::max(120 * s, std::min(ImGui::GetContentRegionAvail().x - 56 * s, 260 * s));
    ImGui::SetNextItemWidth(width);
    // With this flag the field reports true on Enter and not on each keystroke, so Enter and the
    // Add button take the same path.
    bool go = ImGui::InputTextWithHint("##rdv_add", "wss://relay.example.org/jev-rendezvous", add, sizeof add,
                                       ImGuiInputTextFlags_EnterReturnsTrue);
    mark_for_tests("##rdv_add");
    ImGui::SameLine();
    if (ImGui::Button("Add##rdv_add_go")) go = true;
    mark_for_tests("Add##rdv_add_go");
    // Pressing Add on an empty field does nothing, and an earlier error stays on screen until the
    // next real attempt.
    if (go && add[0] != 0) {
        std::string url = add;
        while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) url.pop_back();
        // Each later check runs only while there is no error, so the user sees the first reason.
        // Assigning here also clears the error of the previous attempt.
        add_error = rendezvous_address_error(url);
        if (add_error.empty() && listed(config, url)) add_error = "That one is in the list already";
        if (add_error.empty() && config.direct_rendezvous.size() >= kMaxRendezvous) add_error = "16 at most";
        if (add_error.empty()) {
            config.direct_rendezvous.push_back({url, true});
            add[0] = 0;
            save = true;
        }
    }
    if (!add_error.empty()) colored(th.error, add_error.c_str());

    // The buffer is filled from config in every frame and copied back only on Enter, so text
    // abandoned without Enter falls back to the stored value.
    char stun[256];
    std::snprintf(stun, sizeof stun, "%s", config.direct_stun.c_str());
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputTextWithHint("STUN##direct_stun", "stun:stun.example.org:3478", stun, sizeof stun,
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
        config.direct_stun = stun;
        save = true;
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Finds your public address for direct links (several: separate them with spaces).\nChanging it restarts "
            "Direct.");
    if (save) config.save_to_file();
}

void render_direct_settings(AppState& state, ClientConfig& config) {
    const Theme& th = state.theme;
    ImGui::TextWrapped(
        "Chat, files and calls with contacts straight from your computer, with no Jev server: you find each other "
        "through a small rendezvous that only passes sealed connection messages. A contact you connect to sees your "
        "IP address.");
    if (ImGui::Checkbox("Use Direct##direct_enabled", &config.direct_enabled)) config.save_to_file();
    mark_for_tests("Use Direct##direct_enabled");
    // Greys out the name and the relay list while Direct is off. EndDisabled has to come before
    // the early returns below, since ImGui needs each Begin matched within the frame.
    ImGui::BeginDisabled(!config.direct_enabled);
    // Holds a name of up to 63 bytes and its closing zero. When it is empty the field shows the
    // account name as its hint.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", config.direct_name.c_str());
    ImGui::SetNextItemWidth(240 * ui_scale());
    if (ImGui::InputTextWithHint("Name contacts see##direct_name", state.own_username.c_str(), buf, sizeof buf))
        config.direct_name = buf;
    ImGui::Spacing();
    render_rendezvous_list(state, config);
    ImGui::EndDisabled();
    if (!config.direct_enabled) return;
    // An error takes the place of the status, the fingerprint and the copy button; they return
    // once direct_error is empty.
    if (!state.direct_error.empty()) {
        colored(th.error, state.direct_error.c_str());
        return;
    }
    ImGui::TextDisabled("Rendezvous: %s", state.direct_status.c_str());
    ImGui::TextDisabled("Your fingerprint: %s", state.direct_fingerprint.c_str());
    if (ImGui::SmallButton("Copy my contact code##direct_settings_copy")) {
        ImGui::SetClipboardText(state.direct_code.c_str());
        state.toast_ok("Your contact code is copied");
    }
}

// Returns false before drawing anything when the text is not a card or its code does not parse, so
// the caller can still show it as ordinary text. True means the card has been drawn in its place.
bool render_direct_card(AppState& state, ClientConfig& config, const std::string& text, bool mine,
                        const std::string& sender) {
    std::string code;
    std::vector<std::string> hints;
    if (!parse_direct_card(text, &code, &hints)) return false;
    DirectContact contact;
    if (!parse_direct_contact_code(code, &contact)) return false;
    const Theme& th = state.theme;
    // Worked out from the two public keys in the code. This, and not the name the sender chose,
    // decides below whether the card is yours or already a contact.
    const std::string fp = DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub);
    ImGui::PushID(fp.c_str());
    ImGui::BeginGroup();
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.info));
    if (mine) ImGui::TextUnformatted("You shared your Direct contact");
    else ImGui::Text("%s shared their Direct contact (%s)", sender.c_str(), contact.name.c_str());
    ImGui::PopStyleColor();
    if (mine) {
        ImGui::TextDisabled("They can add you and reach you with no server.");
        mark_for_tests("direct_card_mine");
    } else {
        const bool known = std::any_of(state.direct_rows.begin(), state.direct_rows.end(),
                                       [&](const AppState::DirectRow& r) { return r.fingerprint == fp; });
        // The order matters: your own card is caught first, then a known contact, and only what is
        // left gets an add button.
        if (fp == state.direct_fingerprint) {
            ImGui::TextDisabled("That's you.");
            mark_for_tests("direct_card_self");
        } else if (known) {
            colored(th.success, "In your Direct contacts");
            mark_for_tests("direct_card_known");
        } else if (!config.direct_enabled) {
            if (ImGui::SmallButton("Turn on Direct and add##direct_card_add")) {
                // Direct is switched on and saved before the code is left in direct_add_request.
                // Nothing is added to the contacts here; the request only carries the code onward.
                config.direct_enabled = true;
                config.save_to_file();
                state.direct_add_request = code;
            }
            mark_for_tests("Turn on Direct and add##direct_card_add");
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kDirectExplanation);
        } else {
            if (ImGui::SmallButton("Add as Direct contact##direct_card_add")) state.direct_add_request = code;
            mark_for_tests("Add as Direct contact##direct_card_add");
        }
        // Counts the hints actually shown and serves as their id, so the same address sent twice
        // still gives two distinct buttons. Once one is used, listed() hides both from the next
        // frame on.
        int drawn = 0;
        for (const auto& url : hints) {
            if (listed(config, url)) continue;
            ImGui::PushID(drawn++);
            ImGui::TextDisabled("They're found through %s", url.c_str());
            ImGui::SameLine();
            if (ImGui::SmallButton("Use it too##direct_card_rdv")) {
                config.direct_rendezvous.push_back({url, true});
                config.save_to_file();
                state.toast_ok("Added to your rendezvous");
            }
            mark_for_tests(("direct_card_rdv:" + url).c_str());
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Adds it to your rendezvous list, so you find each other there too.\nIt will see your IP "
                                  "address.");
            ImGui::PopID();
        }
    }
    ImGui::EndGroup();
    ImGui::PopID();
    return true;
}

}  // namespace quarn::client::ui
