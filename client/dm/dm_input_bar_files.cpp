// The file side of the DM composer: server uploads, the choice between a direct send and an
// upload, and the rows of the conversation's peer-to-peer transfers. Actions on transfers are
// queued for the peer-link update to carry out.
#include <imgui.h>

#include <cstdio>
#include <filesystem>

#include "client/app/test_hooks.h"
#include "client/dm/dm_input_bar.h"
#include "client/media/upload.h"
#include "client/p2p/p2p_files.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

namespace {

ImVec4 opaque(const Color4& c) { return ImVec4(c.r, c.g, c.b, 1.0f); }

// Keeps the last path component only: "/home/docs/a.png" gives "a.png".
std::string file_name_of(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// A user missing from the online list counts as offline, as does a listed one whose flag is not
// set.
bool online(const AppState& state, uint32_t user) {
    const UserInfo* u = state.find_online_user(user);
    return u && u->online;
}

// Each kind needs only some of the fields. Send uses id 0, since no transfer exists yet, and gives
// conversation, users and path, while the actions on an existing row give its id.
void queue(AppState& state, AppState::P2pFileAction::Kind kind, uint32_t id, uint64_t conversation = 0,
           std::vector<uint32_t> users = {}, std::string path = {}) {
    AppState::P2pFileAction a;
    a.kind = kind;
    a.id = id;
    a.conversation = conversation;
    a.users = std::move(users);
    a.path = std::move(path);
    state.p2p_file_actions.push_back(std::move(a));
}

}  // namespace

// The unit is chosen by the exact byte count in steps of 1024, before rounding: 3,000,000 bytes is
// below 2^30 and prints as "2.9 MB". The longest result, a byte count, has at most four digits, so
// the buffer has ample room.
std::string size_text(uint64_t bytes) {
    char buf[32];
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < (uint64_t{1} << 20))
        std::snprintf(buf, sizeof buf, "%.0f KB", bytes / 1024.0);
    else if (bytes < (uint64_t{1} << 30))
        std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1048576.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1073741824.0);
    return buf;
}

// The friend list comes first, so a friend keeps a name while offline. The result is never null,
// only the fallback word for a user found in neither list.
std::string name_of(const AppState& state, uint32_t user) {
    if (state.is_friend(user))
        if (const FriendInfo* f = state.find_friend(user)) return f->username;
    if (const UserInfo* u = state.find_online_user(user)) return u->username;
    return "them";
}

// An empty refusal means that the upload was started. The status is set in both cases, and
// send_file reads its beginning to tell them apart, so keep the word "Uploading" in front.
void DmInputBar::upload(const std::string& path, AppState& state, NetworkClient& net, bool spoiler) {
    const std::string refusal = start_dm_upload(path, state, net, spoiler);
    if (!refusal.empty()) {
        set_status(state, refusal);
        return;
    }
    set_status(state, std::string(spoiler ? "Uploading spoiler " : "Uploading ") + file_name_of(path) + "...");
}

void DmInputBar::open_file_dialog(AppState&, NetworkClient&) {
    // Static, so the list is built on the first call only.
    static const std::vector<std::pair<std::string, std::string>> filters = {
        {"All Files", "*.*"},
        {"Media Files", "*.png;*.jpg;*.jpeg;*.gif;*.webp;*.webm;*.mp4;*.m4v;*.mkv;*.avi;*.mov;*.flv;*.wmv;*.ts;*.3gp;*.ogv"},
    };
    picker_.start_open(filters, "Attach File");
}

void DmInputBar::send_file(const std::string& path, AppState& state, NetworkClient& net) {
    bool direct = false;
    // A spoiler skips the dialog and goes to the server upload, since a queued direct send has no
    // field for the spoiler mark.
    if (state.p2p_active && !spoiler_next) {
        if (const DmConversationDescriptor* c = open_dm_conversation(state))
            for (const uint32_t u : c->participant_ids)
                if (u != state.own_user_id && online(state, u) && state.is_friend(u)) direct = true;
    }
    if (direct) {
        std::error_code ec;
        // The error_code overload reports a missing or unreadable file without throwing. In that
        // case the choice is skipped and the path goes on to the upload below.
        const uintmax_t size = std::filesystem::file_size(path, ec);
        if (!ec) {
            // Path and size are kept in members because the dialog is drawn over many frames after
            // this call has returned.
            choice_path = path;
            choice_size = size;
            choice_open = true;
            return;
        }
    }
    const bool spoiler = spoiler_next;
    upload(path, state, net, spoiler);
    // The mark is used up only when the upload started. After a refusal it stays set for the next
    // attempt.
    if (status.rfind("Uploading", 0) == 0) spoiler_next = false;
}

void DmInputBar::render_send_choice(AppState& state, NetworkClient& net) {
    if (choice_open) {
        // The popup is opened here and not in send_file, because ImGui finds a popup by the ID
        // stack: OpenPopup and BeginPopupModal must run at the same level.
        ImGui::OpenPopup("Send a file##send_choice");
        choice_open = false;
    }
    const float s = ui_scale();
    ImGui::SetNextWindowSize(ImVec2(440 * s, 0));
    if (!ImGui::BeginPopupModal("Send a file##send_choice", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const Theme& th = state.theme;
    ImGui::TextWrapped("%s (%s)", file_name_of(choice_path).c_str(), size_text(choice_size).c_str());
    ImGui::Spacing();

    // The groups are counted anew each frame, so someone who comes online or leaves while the
    // dialog is open changes the recipients and the hints. Friendship is tested first: an offline
    // person who is no friend counts as a stranger only.
    int strangers = 0, offline = 0;
    std::vector<uint32_t> recipients;
    if (const DmConversationDescriptor* c = open_dm_conversation(state)) {
        for (const uint32_t u : c->participant_ids) {
            if (u == state.own_user_id) continue;
            if (!state.is_friend(u))
                ++strangers;
            else if (online(state, u))
                recipients.push_back(u);
            else
                ++offline;
        }
    }
    // With no recipient left the button is still drawn, but a click does nothing and the dialog
    // stays open.
    if (ImGui::Button("Send directly##sendchoice_direct", ImVec2(160 * s, 0)) && !recipients.empty()) {
        queue(state, AppState::P2pFileAction::Send, 0, state.current_dm_id, recipients, choice_path);
        ImGui::CloseCurrentPopup();
    }
    ui::mark_for_tests("Send directly##sendchoice_direct");
    char line[256];
    if (recipients.size() >= 2) {
        ImGui::TextColored(opaque(th.warning), "Each of the %d people online gets their own copy from you:",
                           static_cast<int>(recipients.size()));
        // Every recipient gets a separate copy, so the cost grows with their number: 3 people and
        // a 10.0 MB file make 30.0 MB of upload.
        ImGui::TextColored(opaque(th.warning), "%d x %s = %s of upload.", static_cast<int>(recipients.size()),
                           size_text(choice_size).c_str(), size_text(recipients.size() * choice_size).c_str());
        ui::mark_for_tests("##sendchoice_copies");
    } else {
        const std::string who = recipients.empty() ? std::string("them") : name_of(state, recipients[0]);
        std::snprintf(line, sizeof line, "Straight to %s: no size limit, nothing kept on the server.", who.c_str());
        ImGui::TextDisabled("%s", line);
        ui::mark_for_tests(line);
        ImGui::TextDisabled("You both stay online until it is done.");
    }
    if (offline > 0) {
        std::snprintf(line, sizeof line, "%d %s offline and won't get it this way.", offline,
                      offline == 1 ? "person is" : "people are");
        ImGui::TextDisabled("%s", line);
        ui::mark_for_tests(line);
    }
    if (strangers > 0) {
        std::snprintf(line, sizeof line, "%d %s not your %s and won't get it this way.", strangers,
                      strangers == 1 ? "person is" : "people are", strangers == 1 ? "friend" : "friends");
        ImGui::TextDisabled("%s", line);
        ui::mark_for_tests(line);
    }
    ImGui::Spacing();
    // A file exactly as large as the limit may still be uploaded; only a larger one disables the
    // button and brings up the hint below.
    const uint64_t limit = max_upload_bytes(state, nullptr);
    ImGui::BeginDisabled(limit < choice_size);
    if (ImGui::Button("Upload##sendchoice_upload", ImVec2(160 * s, 0))) {
        // The spoiler flag is false because send_file opens this dialog only when no spoiler was
        // chosen.
        upload(choice_path, state, net, false);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    // The reported label carries the disabled state, so a test can see it without trying a click.
    ui::mark_for_tests(limit < choice_size ? "Upload##sendchoice_upload (disabled)" : "Upload##sendchoice_upload");
    if (choice_size > limit) {
        std::snprintf(line, sizeof line, "Too big to upload here (this server takes up to %s).", size_text(limit).c_str());
        ImGui::TextDisabled("%s", line);
        ui::mark_for_tests(line);
    } else {
        ImGui::TextDisabled("Through the server: they get it whenever they come online.");
    }
    ImGui::Spacing();
    // The modal has no close button in its title bar, so Cancel and Escape are the ways out
    // without sending.
    if (ImGui::Button("Cancel##sendchoice_cancel") || ImGui::IsKeyPressed(ImGuiKey_Escape)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Draws one row for each transfer of the open conversation, with the buttons that fit its phase.
// The buttons queue actions and don't edit state.p2p_transfers themselves, so the list stays
// intact while the loop walks it.
void DmInputBar::render_transfers(AppState& state, NetworkClient& net) {
    const Theme& th = state.theme;
    const uint64_t limit = max_upload_bytes(state, nullptr);
    char line[512];
    // Labels of a row's widgets are reported with the transfer id, so a test can tell rows apart.
    const auto mark = [](const char* what, uint32_t id) {
        char label[96];
        // Cutting the text at 80 bytes keeps the id whole: 80 plus a colon, ten digits and the
        // terminator make 92 of the 96 bytes.
        std::snprintf(label, sizeof label, "%.80s:%u", what, id);
        ui::mark_for_tests(label);
    };
    for (const P2pFiles::View& t : state.p2p_transfers) {
        if (t.conversation != state.current_dm_id) continue;
        // Rows repeat the same button labels, so the transfer id goes on the ID stack to keep a
        // click in one row from reaching another. It must be popped on every path, which is why
        // the branches below don't leave the loop.
        ImGui::PushID(static_cast<int>(t.id));
        ImGui::AlignTextToFramePadding();
        const std::string peer = name_of(state, t.peer);
        const uint32_t phase = t.phase;
        if (phase == P2pFiles::Offered) {
            std::snprintf(line, sizeof line, "%s wants to send you %s (%s)", peer.c_str(), t.name.c_str(),
                          size_text(t.size).c_str());
            ImGui::TextColored(opaque(th.info), "%s", line);
            mark(line, t.id);
            ImGui::SameLine();
            if (ImGui::SmallButton("Accept##p2pacc")) queue(state, AppState::P2pFileAction::Accept, t.id);
            mark("Accept##p2pacc", t.id);
            ImGui::SameLine();
            if (ImGui::SmallButton("Decline##p2pdec")) queue(state, AppState::P2pFileAction::Decline, t.id);
            mark("Decline##p2pdec", t.id);
        } else if (phase == P2pFiles::Done) {
            if (t.incoming)
                std::snprintf(line, sizeof line, "Saved %s", t.name.c_str());
            else
                std::snprintf(line, sizeof line, "Sent %s to %s", t.name.c_str(), peer.c_str());
            ImGui::TextColored(opaque(th.success), "%s", line);
            mark(line, t.id);
            // Only a received file has a folder worth showing; its stored path travels with the
            // action.
            if (t.incoming) {
                ImGui::SameLine();
                if (ImGui::SmallButton("Show in folder##p2prev"))
                    queue(state, AppState::P2pFileAction::Reveal, t.id, 0, {}, t.path);
                mark("Show in folder##p2prev", t.id);
            }
            ImGui::SameLine();
            if (ImGui::SmallButton("x##p2pdis")) queue(state, AppState::P2pFileAction::Dismiss, t.id);
            mark("x##p2pdis", t.id);
        } else if (phase == P2pFiles::Failed || phase == P2pFiles::Cancelled || phase == P2pFiles::Declined) {
            // The reason is picked in order: a decline names the peer, then the transfer's own
            // error text, then the general wording of the phase.
            const std::string reason = phase == P2pFiles::Declined ? peer + " declined"
                                       : !t.error.empty()          ? t.error
                                                                   : std::string(p2p_phase_text(phase));
            std::snprintf(line, sizeof line, "%s: %s", t.name.c_str(), reason.c_str());
            ImGui::TextColored(opaque(th.error), "%s", line);
            mark(line, t.id);
            if (phase == P2pFiles::Failed && t.incoming && t.part_kept) {
                ImGui::SameLine();
                // The shared line buffer can be written again here because the text before it has
                // already been drawn and reported.
                std::snprintf(line, sizeof line, "(kept: if %s sends it again, it continues)", peer.c_str());
                ImGui::TextDisabled("%s", line);
                mark(line, t.id);
            }
            // Only the sending side can start over, since it holds the source path. Cancelled and
            // declined transfers get no retry.
            if (phase == P2pFiles::Failed && !t.incoming) {
                ImGui::SameLine();
                if (ImGui::SmallButton("Try again##p2pretry")) {
                    // A retry is a new transfer to this one peer, even in a group. The old row is
                    // dismissed after it, so that the failed entry does not remain beside the new
                    // one.
                    queue(state, AppState::P2pFileAction::Send, 0, t.conversation, {t.peer}, t.path);
                    queue(state, AppState::P2pFileAction::Dismiss, t.id);
                }
                mark("Try again##p2pretry", t.id);
                // The button appears only when the server's limit admits the file, so a larger one
                // leaves just the direct retry.
                if (limit >= t.size) {
                    ImGui::SameLine();
                    if (ImGui::SmallButton("Upload instead##p2pup")) {
                        const std::string refusal = start_dm_upload(t.path, state, net, false);
                        set_status(state, refusal.empty() ? "Uploading " + t.name + "..." : refusal);
                        queue(state, AppState::P2pFileAction::Dismiss, t.id);
                    }
                    mark("Upload instead##p2pup", t.id);
                }
            }
            ImGui::SameLine();
            if (ImGui::SmallButton("x##p2pdis")) queue(state, AppState::P2pFileAction::Dismiss, t.id);
            // What remains are the phases before the end, from waiting to moving data; they share
            // one row with a progress bar and Cancel.
            mark("x##p2pdis", t.id);
        } else {
            ImGui::TextUnformatted(t.incoming ? "From" : "To");
            ImGui::SameLine();
            ImGui::TextUnformatted(peer.c_str());
            ImGui::SameLine();
            ImGui::TextDisabled("%s", t.name.c_str());
            ImGui::SameLine();
            // A size of 0 would divide by zero, so it counts as no progress. The cast to double
            // comes before the division, as whole-number division would give 0 until the very end.
            const float fraction = t.size == 0 ? 0.0f : static_cast<float>(static_cast<double>(t.done) / t.size);
            // Percent and speed are shown only while data moves; other phases show their name in
            // the bar. With 3 of 12 MB done at 1,572,864 bytes a second the bar reads "25%  1.5
            // MB/s".
            if (phase == P2pFiles::Sending || phase == P2pFiles::Receiving)
                std::snprintf(line, sizeof line, "%.0f%%  %s/s", 100.0 * fraction,
                              size_text(static_cast<uint64_t>(t.rate)).c_str());
            else
                std::snprintf(line, sizeof line, "%s", p2p_phase_text(phase));
            ImGui::ProgressBar(fraction, ImVec2(200 * ui_scale(), 0), line);
            mark(line, t.id);
            ImGui::SameLine();
            if (ImGui::SmallButton("Cancel##p2pcan")) queue(state, AppState::P2pFileAction::Cancel, t.id);
            mark("Cancel##p2pcan", t.id);
        }
        ImGui::PopID();
    }
}

}  // namespace quarn::client
