// The sidebar's Channels tab: text channels (pinned first, each followed by its threads), then
// voice channels with the people in them. One clipped list over flattened rows.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "client/app/app_session_keys.h"
#include "client/app/test_hooks.h"
#include "client/state/channel_codes.h"
#include "client/state/friend_codes.h"
#include "client/state/permission_codes.h"
#include "client/ui/click_guard.h"
#include "client/ui/text_fit.h"
#include "client/av/voice_actions.h"
#include "client/av/voice_leave.h"
#include "client/ui/avatars.h"
#include "client/ui/badges.h"
#include "client/ui/channel_sidebar.h"
#include "client/ui/row_visuals.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_context_menu.h"
#include "client/ui/menu_items.h"
#include "client/ui/pane_fill.h"

namespace quarn::client {

namespace {

using ui::menu_item;
using ui::bit;

// Decides which section a channel's row lands in: rebuild_channel_rows lists the kinds accepted
// here under the text header and those accepted by is_voice_kind under the voice header. A kind
// that neither function accepts gets no row at all, so a new kind has to be added to one of them.
bool is_text_kind(uint8_t kind) { return kind == chan::kText || kind == chan::kAnnouncements || kind == chan::kMedia || kind == chan::kForum || kind == chan::kSpoiler; }
bool is_voice_kind(uint8_t kind) { return kind == chan::kVoice || kind == chan::kVoiceText; }

// The lock stands only for an encrypted kText channel; the other kinds keep their own icon
// whatever is_encrypted says. Both voice kinds fall to the default.
ui::Icon kind_icon(const ChannelDescriptor& ch) {
    switch (ch.channel_type) {
    case chan::kText: return ch.is_encrypted ? ui::Icon::Lock : ui::Icon::Hash;
    case chan::kAnnouncements: return ui::Icon::Megaphone;
    case chan::kMedia: return ui::Icon::Image;
    case chan::kForum: return ui::Icon::Forum;
    case chan::kSpoiler: return ui::Icon::EyeOff;
    default: return ui::Icon::Speaker;
    }
}

// Starts the tooltip in draw_text_channel, which appends the encrypted, private and notification
// notes. Kinds without a phrase give an empty string, not null, so the result can go straight into
// a std::string.
const char* kind_word(uint8_t kind) {
    switch (kind) {
    case chan::kText: return "Text channel";
    case chan::kAnnouncements: return "Announcements (read-only)";
    case chan::kMedia: return "Media channel (attachments only)";
    case chan::kForum: return "Forum (posts are threads)";
    case chan::kSpoiler: return "Spoiler channel";
    default: return "";
    }
}

// A channel without an entry counts as zero. Using find keeps the lookup from inserting entries,
// which operator[] would do.
uint32_t count_in(const std::unordered_map<uint32_t, uint32_t>& map, uint32_t id) {
    const auto it = map.find(id);
    return it == map.end() ? 0 : it->second;
}

// Folds one value into a running hash. The result depends on the order of the calls, so sequences
// whose order matters are mixed directly, while unordered containers go through entry_hash and a
// plain sum.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

// Order-independent, for the unordered containers.
uint64_t entry_hash(uint64_t a, uint64_t b) { return mix(mix(0x51ED27ull, a), b) * 0xFF51AFD7ED558CCDull; }

// Serializes the record into a fresh writer and sends it under the given type. Nothing ties the
// type to the record, so the caller has to pass a matching pair; Record needs a serialize overload
// that takes a BinaryWriter.
template <typename Record>
void send_record(NetworkClient& net, MessageType type, const Record& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(type, w);
}

}  // namespace

// ---------------------------------------------------------------------------
// Flattened rows

// What the flattened rows depend on, checked every frame without walking the channels: the
// model replaces the channel list whole (a new list is built while the old one lives, so its
// address changes) or grows and shrinks it, and never edits a channel's kind in place.
uint64_t ChannelSidebar::channel_shape(const AppState& state, const ClientConfig& config) const {
    // The address catches a list that was replaced by one of equal length, the size one that grew
    // or shrank in place.
    uint64_t h = mix(reinterpret_cast<uintptr_t>(state.channels.data()), state.channels.size());
    for (const uint64_t id : config.pinned_channels) h = mix(h, id);
    // Each channel's threads are hashed on their own and the results added, so the map's iteration
    // order has no effect. Inside one channel the threads are mixed in sequence, because their
    // rows follow the vector's order.
    uint64_t sum = 0;
    for (const auto& [cid, list] : state.threads) {
        uint64_t t = entry_hash(cid, list.size());
        // The archived flag takes the lowest bit beside the id: thread 5 gives 10 while active and
        // 11 once archived. Archiving a thread therefore changes the shape although the list keeps
        // its length.
        for (const ThreadDescriptor& d : list) t = mix(t, (d.thread_id << 1) | (d.is_archived ? 1 : 0));
        sum += t;
    }
    h = mix(h, sum);
    // The second argument keeps the three sources apart: 1 for open threads, 2 for open archived
    // threads, and 3 or more for voice lists, since an empty one gives 0 + 3. Without this,
    // opening a channel's threads could look the same as opening its archive. Only the number of
    // voice users counts, because their rows store an index and the user is read at draw time.
    sum = 0;
    for (const uint32_t cid : state.expanded_thread_channels) sum += entry_hash(cid, 1);
    for (const uint32_t cid : state.expanded_archived_threads) sum += entry_hash(cid, 2);
    for (const auto& [cid, users] : state.voice_users) sum += entry_hash(cid, users.size() + 3);
    return mix(h, sum);
}

// Turns the channel, thread and voice lists into one flat sequence of equally high rows. A row
// stores indices into state.channels and the inner lists, not pointers or copies, so names and
// counts are read fresh when drawn, but the rows hold only as long as channel_shape stays the
// same. Anything new that adds, removes or reorders rows must also go into that hash.
void ChannelSidebar::rebuild_channel_rows(const AppState& state, const ClientConfig& config) {
    channel_rows.clear();
    // Added even when there are no text channels, so that the "+" for creating one can still be
    // reached.
    channel_rows.push_back(Row{RowKind::TextHeader});
    std::vector<uint32_t> text;
    for (uint32_t i = 0; i < state.channels.size(); ++i)
        if (is_text_kind(state.channels[i].channel_type)) text.push_back(i);
    const auto pinned = [&](uint32_t i) { return config.pinned_channels.count(state.channels[i].channel_id) != 0; };
    // Being stable, the partition keeps the channel list's order inside both groups. With channels
    // 0, 1, 2, 3 and only 2 pinned, the order becomes 2, 0, 1, 3.
    const auto first_unpinned = std::stable_partition(text.begin(), text.end(), pinned);
    // The separator needs something on both sides. With nothing pinned the split is at begin, with
    // everything pinned it is at end, and an empty list has both at once; none of these gets a
    // line.
    const bool both = first_unpinned != text.begin() && first_unpinned != text.end();
    for (auto it = text.begin(); it != text.end(); ++it) {
        if (both && it == first_unpinned) channel_rows.push_back(Row{RowKind::PinnedSeparator});
        const uint32_t ci = *it;
        const ChannelDescriptor& ch = state.channels[ci];
        channel_rows.push_back(Row{RowKind::TextChannel, false, false, ci});
        const auto threads = state.threads.find(ch.channel_id);
        if (threads == state.threads.end() || threads->second.empty()) continue;
        const std::vector<ThreadDescriptor>& list = threads->second;
        size_t active = 0;
        for (const ThreadDescriptor& t : list) active += !t.is_archived;
        const size_t archived = list.size() - active;
        // The thread header comes even while the threads are folded away. The threads themselves
        // follow only if the channel is in expanded_thread_channels.
        channel_rows.push_back(Row{RowKind::ThreadHeader, false, false, ci});
        if (!state.expanded_thread_channels.count(ch.channel_id)) continue;
        size_t seen = 0;
        for (uint32_t j = 0; j < list.size(); ++j) {
            if (list[j].is_archived) continue;
            ++seen;
            // The first flag marks the last row of the thread group. An active thread gets it only
            // if no archived ones follow: with 3 active and none archived the third has it, with 3
            // active and 2 archived none of the three does. The stored item is j, the position in
            // the whole list, not the count in seen.
            channel_rows.push_back(Row{RowKind::Thread, seen == active && archived == 0, false, ci, j});
        }
        if (archived == 0) continue;
        // Archived threads get a header of their own only when active ones stand above them. If
        // every thread is archived they follow the thread header directly, and
        // expanded_archived_threads is not consulted.
        const bool nested = active > 0;
        if (nested) {
            const bool open = state.expanded_archived_threads.count(ch.channel_id) != 0;
            // A closed archive header ends the group, so it takes the last-row flag; once open, it
            // passes the flag on to the final archived thread below.
            channel_rows.push_back(Row{RowKind::ArchivedHeader, !open, false, ci});
            if (!open) continue;
        }
        size_t shown = 0;
        for (uint32_t j = 0; j < list.size(); ++j) {
            if (!list[j].is_archived) continue;
            ++shown;
            channel_rows.push_back(Row{RowKind::ArchivedThread, shown == archived, nested, ci, j});
        }
    }
    // Spacer and voice header are added unconditionally, as the text header is, so a voice channel
    // can be created when there are none.
    channel_rows.push_back(Row{RowKind::VoiceSpacer});
    channel_rows.push_back(Row{RowKind::VoiceHeader});
    for (uint32_t i = 0; i < state.channels.size(); ++i) {
        const ChannelDescriptor& ch = state.channels[i];
        if (!is_voice_kind(ch.channel_type)) continue;
        channel_rows.push_back(Row{RowKind::VoiceChannel, false, false, i});
        const auto users = state.voice_users.find(ch.channel_id);
        if (users == state.voice_users.end()) continue;
        // One row for each person, by position in the channel's user list. draw_channel_row checks
        // that position again before using it.
        for (uint32_t j = 0; j < users->second.size(); ++j) channel_rows.push_back(Row{RowKind::VoiceUser, false, false, i, j});
    }
}

// ---------------------------------------------------------------------------
// The tab

float ChannelSidebar::list_wanted_height(const AppState& state, const ClientConfig& config, float room) {
    // Until render_channels_tab has run once there is no list top to measure from, and on another
    // tab the rows say nothing about the height. Both cases ask for half the room.
    if (active_tab != 0 || channel_list_top_ <= 0) return 0.5f * room;
    const uint64_t shape = channel_shape(state, config);
    // The flag forces the first build even if the first hash happened to equal the initial
    // channel_shape_. The same check runs in render_channels_tab; whichever comes first does the
    // rebuild and the other finds the shape unchanged.
    if (!channel_rows_built_ || shape != channel_shape_) {
        rebuild_channel_rows(state, config);
        channel_shape_ = shape;
        channel_rows_built_ = true;
    }
    // Has to agree with the step in render_channels_tab, or the wanted height drifts from the
    // drawn one by the difference times the number of rows. With a frame height of 20, scale 1 and
    // spacing 4, a step is 24 + 4 = 28; ten rows under a top of 40 then ask for 320.
    const float step = std::max(ImGui::GetFrameHeight(), 24.0f * ui_scale()) + ImGui::GetStyle().ItemSpacing.y;
    return std::ceil(channel_list_top_ + static_cast<float>(channel_rows.size()) * step);
}

void ChannelSidebar::render_channels_tab(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice) {
    const uint64_t shape = channel_shape(state, config);
    if (!channel_rows_built_ || shape != channel_shape_) {
        rebuild_channel_rows(state, config);
        channel_shape_ = shape;
        channel_rows_built_ = true;
    }
    // Runs before the list's child window begins, so the modal belongs to the outer window. The
    // row menus that request it are drawn later, inside the child, so the modal opens on the next
    // frame.
    render_add_member_modal(state, net);

    // Remembered for list_wanted_height, which adds the rows' height to it.
    channel_list_top_ = ImGui::GetCursorPosY();
    // ImGui wants EndChild after BeginChild whatever it returned, hence the call on the early way
    // out as well.
    if (!ui::begin_child_on_own_colour("##channel_list", ImVec2(0, list_height(state)))) {
        ImGui::EndChild();
        return;
    }
    const float row_h = std::max(ImGui::GetFrameHeight(), 24.0f * ui_scale());
    const float step = row_h + ImGui::GetStyle().ItemSpacing.y;
    // Rows can be taller than their text, so selectable labels are centred vertically.
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0, 0.5f));
    ImGuiListClipper clipper;
    // The clipper works out the visible range from one fixed step, so each row has to take exactly
    // that height. Rows outside the range are not submitted at all, which is why their open menus
    // need render_clipped_menu.
    clipper.Begin(static_cast<int>(channel_rows.size()), step);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const float y0 = ImGui::GetCursorPosY();
            draw_channel_row(channel_rows[static_cast<size_t>(i)], state, net, config, voice, row_h);
            // The cursor is put at the next row's start whatever the row drew. An avatar, a button
            // or a skipped row would otherwise shift the rows below and break the clipper's
            // arithmetic.
            ImGui::SetCursorPosY(y0 + step);
        }
    }
    clipper.End();
    ImGui::PopStyleVar();
    // Has to come after the loop, when visible rows have already stamped open_menu with this
    // frame's number, and before EndChild, since popup ids depend on the window they are opened
    // in.
    render_clipped_menu(state, net, config);
    ImGui::EndChild();
}

void ChannelSidebar::draw_channel_row(const Row& row, AppState& state, NetworkClient& net, ClientConfig& config,
                                      VoiceClient& voice, float row_h) {
    const Theme& theme = state.theme;
    const auto header = [&](const char* text, const char* button, bool voice_kind, const char* tip) {
        const float y = ImGui::GetCursorPosY();
        ImGui::SetCursorPosY(y + (row_h - ImGui::GetTextLineHeight()) / 2);
        // The words give way to the "+" in a narrow sidebar: they end in "...", whole in a tooltip.
        const ImGuiStyle& style = ImGui::GetStyle();
        // The width measured stops at "##", so only the visible "+" counts, plus the button's
        // padding on both sides and the gap before it.
        const float plus = ImGui::CalcTextSize(button, nullptr, true).x + 2 * style.FramePadding.x + style.ItemSpacing.x;
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.section_label));
        ui::text_ellipsis(text, ImGui::GetContentRegionAvail().x - plus);
        ImGui::PopStyleColor();
        ui::mark_for_tests(text);
        ImGui::SameLine();
        ImGui::SetCursorPosY(y + (row_h - ImGui::GetTextLineHeight()) / 2);
        if (ImGui::SmallButton(button)) create_wizard.open(voice_kind);
        ui::mark_for_tests(button);
        ui::item_tooltip(tip);
    };
    const auto line_row = [&] {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        // Reserves the full row, as AddLine only paints and takes no layout space. The line runs
        // through the middle, 12 pixels down in a row of 24.
        ImGui::Dummy(ImVec2(w, row_h));
        ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + row_h / 2), ImVec2(p.x + w, p.y + row_h / 2),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
    };
    // Guards the state.channels[row.channel] accesses below. The four kinds named here belong to
    // no channel and must be drawn even when the channel list is empty.
    if (row.channel >= state.channels.size() && row.kind != RowKind::TextHeader && row.kind != RowKind::VoiceHeader &&
        row.kind != RowKind::PinnedSeparator && row.kind != RowKind::VoiceSpacer)
        return;
    switch (row.kind) {
    case RowKind::TextHeader: header("TEXT CHANNELS", "+##text", false, "New text channel"); break;
    case RowKind::PinnedSeparator:
    case RowKind::VoiceSpacer: line_row(); break;
    case RowKind::VoiceHeader: header("VOICE CHANNELS", "+##voice", true, "New voice channel"); break;
    case RowKind::TextChannel: draw_text_channel(state.channels[row.channel], state, net, config, row_h); break;
    case RowKind::ThreadHeader:
    case RowKind::Thread:
    case RowKind::ArchivedHeader:
    case RowKind::ArchivedThread: draw_thread_row(row, state.channels[row.channel], state, net, row_h); break;
    case RowKind::VoiceChannel: draw_voice_channel(state.channels[row.channel], state, net, config, voice, row_h); break;
    case RowKind::VoiceUser: {
        const ChannelDescriptor& ch = state.channels[row.channel];
        const auto users = state.voice_users.find(ch.channel_id);
        if (users != state.voice_users.end() && row.item < users->second.size())
            draw_voice_user(ch, users->second[row.item], state, net, config, row_h);
        break;
    }
    }
}

// ---------------------------------------------------------------------------
// Text channel rows

void ChannelSidebar::draw_text_channel(const ChannelDescriptor& ch, AppState& state, NetworkClient& net, ClientConfig& config,
                                       float row_h) {
    const Theme& theme = state.theme;
    const uint32_t id = ch.channel_id;
    const uint32_t u = count_in(state.channel_unread, id), m = count_in(state.channel_mentions, id);
    const bool muted = state.muted_channels.count(id) != 0;
    const bool monly = state.mention_only_channels.count(id) != 0;
    // The leading spaces leave room for the icon, which is painted over the item's start after the
    // row is drawn.
    std::string label = "   " + ch.name;
    if (ch.is_private) label += " [P]";
    if (muted) {
        label += " (muted)";
    } else if (monly) {
        label += " (@ only)";
    }
    // An open DM or the friends view takes the highlight away, although current_channel_id may
    // still name this channel.
    const bool selected = id == state.current_channel_id && state.current_dm_id == 0 && !state.friends_view_open;
    // Muting suppresses bold altogether, and mention-only allows it just for mentions. With 3
    // unread and no mention a normal channel is bold and a mention-only one is not; with one
    // mention among them both are.
    const bool bold = (u > 0 && !muted && !monly) || (m > 0 && !muted);
    // Pushed before the label is measured, because bold text is wider and would be cut in the
    // wrong place if measured in the normal font. The pop below repeats the same condition, so the
    // two stay balanced.
    if (bold && state.bold_font) ImGui::PushFont(state.bold_font);
    if (muted || monly) ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.muted_text));
    // A long name ends in "..." before the sidebar's edge and the unread mark, whole in the tooltip.
    // The room of the mark: a count's badge, or the dot drawn 10 s from the row's end.
    const bool badge = u > 0 && m > 0, dot = !badge && u > 0 && !muted && !monly;
    const float mark = badge ? ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x : dot ? 16 * ui_scale() : 0.0f;
    const std::string shown = ui::ellipsized(label, ImGui::GetContentRegionAvail().x - mark);
    // Named by its id alone, so the row stays the same item (its menu, its hover) however its
    // name is cut.
    const std::string tag = "##ch" + std::to_string(id);
    // The "#" and the tag together give "###ch12" for channel 12. ImGui computes the id only from
    // "###" onward, so unread marks, muting or a different cut do not change it.
    if (ImGui::Selectable((shown + "#" + tag).c_str(), selected, 0, ImVec2(0, row_h))) state.navigate_channel(id, 0);
    if (muted || monly) ImGui::PopStyleColor();
    if (bold && state.bold_font) ImGui::PopFont();
    ui::mark_for_tests(tag.c_str());
    if (jev_test_hooks()) ui::mark_for_tests(("channel row" + shown).c_str());
    ui::icon_at_item_start(kind_icon(ch), ImGui::ColorConvertFloat4ToU32(ui::to_imvec4(theme.text, bold || selected ? 1.0f : 0.7f)));
    // The same conditions as badge and dot above, for which the room was kept. A muted channel
    // still shows its mention count, with muted passed along, but no plain dot.
    if (u > 0 && m > 0) {
        ui::item_count_badge(theme, m, muted);
    } else if (u > 0 && !muted && !monly) {
        ui::item_unread_dot(theme);
    }
    if (ImGui::IsItemHovered()) {
        std::string tip = kind_word(ch.channel_type);
        // The full name is added only when the row shows it cut.
        if (shown != label) tip = "#" + ch.name + ": " + tip;
        if (ch.is_encrypted) tip += ", end-to-end encrypted";
        if (ch.is_private) tip += ", private";
        if (muted) {
            tip += ", muted";
        } else if (monly) {
            tip += ", notifies on @mentions only";
        }
        ImGui::SetTooltip("%s", tip.c_str());
    }
    text_channel_menu(ch, state, net, config, true);
}

void ChannelSidebar::notifications_menu(const ChannelDescriptor& ch, AppState& state, ClientConfig& config) {
    if (!ImGui::BeginMenu("Notifications")) return;
    const uint32_t id = ch.channel_id;
    const bool muted = state.muted_channels.count(id) != 0;
    const bool monly = state.mention_only_channels.count(id) != 0;
    // Writes the level to both the live state, which the rows read, and the config. Each call sets
    // or clears both sets, so picking one level removes the other: going from mute to mentions
    // erases the id from muted_channels and inserts it in mention_only_channels.
    const auto set_level = [&](bool mute, bool mentions) {
        if (mute) {
            state.muted_channels.insert(id);
            config.muted_channels.insert(id);
        } else {
            state.muted_channels.erase(id);
            config.muted_channels.erase(id);
        }
        if (mentions) {
            state.mention_only_channels.insert(id);
            config.mention_only_channels.insert(id);
        } else {
            state.mention_only_channels.erase(id);
            config.mention_only_channels.erase(id);
        }
    };
    if (menu_item("All Messages", nullptr, !muted && !monly)) set_level(false, false);
    if (menu_item("Only @Mentions", nullptr, monly)) set_level(false, true);
    if (menu_item("Nothing (Mute)", nullptr, muted)) set_level(true, false);
    ImGui::EndMenu();
}

// Only asks; the request goes out from the callback once the user confirms. The callback copies
// the id because the channel descriptor may be gone by then, while state and net are held by
// reference and must outlive the dialog.
void ChannelSidebar::delete_channel_item(const ChannelDescriptor& ch, AppState& state, NetworkClient& net) {
    if (!menu_item("Delete Channel...")) return;
    const uint32_t id = ch.channel_id;
    state.ask_confirm("Delete #" + ch.name + "?", "The channel and all its messages are deleted for everyone. This cannot be undone.",
                      "Delete channel",
                      [&state, &net, id] {
                          send_record(net, MessageType::ChannelDeleteRequest, ChannelDeleteRequest{id});
                          state.channels_stale = true;
                      },
                      ch.name);
}

void ChannelSidebar::text_channel_menu(const ChannelDescriptor& ch, AppState& state, NetworkClient& net, ClientConfig& config,
                                       bool from_item) {
    // With from_item the popup attaches to the item drawn just before and opens on a right click.
    // Without it the call only continues a popup that is already open, so both ways must build the
    // same id. Neither BeginPopup variant returning true means there is nothing to end.
    const uint32_t id = ch.channel_id;
    const std::string popup = "##ctx_ch_" + std::to_string(id);
    if (!(from_item ? ImGui::BeginPopupContextItem(popup.c_str()) : ImGui::BeginPopup(popup.c_str()))) return;
    // Stamped on every frame the menu is shown. render_clipped_menu compares the number with the
    // current frame to tell whether the row drew its own menu.
    open_menu = OpenMenu{RowKind::TextChannel, id, 0, false, ImGui::GetFrameCount()};
    const uint64_t p = state.my_permissions;
    const bool pinned = config.pinned_channels.count(id) != 0;
    const char* pin_label = pinned ? "Unpin Channel" : "Pin Channel";
    // The pinned set is part of channel_shape, so the row moves to its new place at the next shape
    // check without any further call.
    if (menu_item(pin_label)) {
        if (pinned) {
            config.pinned_channels.erase(id);
        } else {
            config.pinned_channels.insert(id);
        }
        config.save_to_file();
    }
    ImGui::Separator();
    notifications_menu(ch, state, config);
    if (ch.is_encrypted) {
        if (ch.owner_id == state.own_user_id) {
            ImGui::Separator();
            if (menu_item("Add Member")) {
                // Sets a flag instead of opening the popup here, because an id opened inside this
                // menu would not match the modal's. render_add_member_modal opens and draws it at
                // the same level.
                add_member_open = true;
                add_member_channel = id;
                add_member_user = 0;
            }
        }
        // Channels with ids up to 2 never offer deletion, not even to administrators.
        if ((p & (perm::kAdministrator | perm::kDeleteChannel)) && id > 2) {
            ImGui::Separator();
            delete_channel_item(ch, state, net);
        }
    } else if (p & (perm::kAdministrator | perm::kManageChannels)) {
        // For unencrypted channels the branches exclude each other: whoever may manage channels
        // gets the edit dialog, and the direct delete item goes only to those who hold the delete
        // right without it.
        ImGui::Separator();
        if (menu_item("Edit Channel...")) edit_dialog.open(state, id);
    } else if ((p & perm::kDeleteChannel) && id > 2) {
        ImGui::Separator();
        delete_channel_item(ch, state, net);
    }
    ImGui::EndPopup();
}

void ChannelSidebar::render_add_member_modal(AppState& state, NetworkClient& net) {
    if (add_member_open) {
        ImGui::OpenPopup("Add Member##enc");
        add_member_open = false;
    }
    if (!ImGui::BeginPopupModal("Add Member##enc", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("Add a friend to this encrypted channel:");
    ImGui::Separator();
    for (const FriendInfo& f : state.friends) {
        // A member is added by wrapping the channel key for them, which takes their public key, so
        // friends without one are not offered.
        if (f.friend_state != friendship::kFriends || f.public_key.empty()) continue;
        ImGui::PushID(static_cast<int>(f.user_id));
        if (ImGui::Selectable(f.username.c_str(), f.user_id == add_member_user)) add_member_user = f.user_id;
        ImGui::PopID();
    }
    ImGui::Spacing();
    const float s = ui_scale();
    // Zero means that nobody is picked yet.
    ImGui::BeginDisabled(add_member_user == 0);
    if (ImGui::Button("Add", ImVec2(120 * s, 0))) {
        // Friend and channel key are looked up at the moment of the click, since either may have
        // gone while the modal stayed open. If one is missing, or the wrapped key comes back
        // empty, nothing is sent, but the dialog still closes and the selection is cleared.
        const FriendInfo* f = state.find_friend(add_member_user);
        const auto key = state.channel_keys.find(add_member_channel);
        if (f && !f->public_key.empty() && key != state.channel_keys.end()) {
            EncryptedChannelAddMember add;
            add.channel_id = add_member_channel;
            add.user_id = add_member_user;
            // With DM key pinning on, only for the pinned key (the helper toasts when it refuses).
            add.wrapped_key = wrap_group_key_for(state, add_member_user, key->second);
            if (!add.wrapped_key.empty()) send_record(net, MessageType::EncryptedChannelAddMember, add);
        }
        add_member_user = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(120 * s, 0))) {
        add_member_user = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---------------------------------------------------------------------------
// Voice channel rows and the people in them

void ChannelSidebar::draw_voice_channel(const ChannelDescriptor& ch, AppState& state, NetworkClient& net, ClientConfig& config,
                                        VoiceClient& voice, float row_h) {
    const Theme& theme = state.theme;
    const float s = ui_scale();
    const uint32_t id = ch.channel_id;
    std::string label = "   " + ch.name;
    if (ch.label_count != 0) label += " (" + std::to_string(ch.label_count) + ")";
    const std::string tag = "##vch" + std::to_string(id);
    const bool in_channel = state.voice_channel_id == id;
    const bool with_text = ch.channel_type == chan::kVoiceText;
    // A voice row is highlighted while the user is in the call, and one with text also while its
    // messages are open. Two voice rows can thus be highlighted at once.
    const bool selected =
        in_channel || (with_text && id == state.current_channel_id && state.current_dm_id == 0 && !state.friends_view_open);
    const uint32_t u = with_text ? count_in(state.channel_unread, id) : 0;
    const uint32_t m = with_text ? count_in(state.channel_mentions, id) : 0;
    const bool muted = state.muted_channels.count(id) != 0;
    const bool monly = state.mention_only_channels.count(id) != 0;
    bool bold = false, badge = false, dot = false;
    // With 4 unread and no mention a normal channel gets bold and a dot; with 2 mentions among
    // them, bold and a badge of 2. Mention-only drops the first case and keeps the second, while
    // muted keeps just the badge, without bold.
    if (with_text && u > 0) {
        if (muted) {
            badge = m > 0;
        } else if (monly) {
            bold = badge = m > 0;
        } else {
            bold = true;
            badge = m > 0;
            dot = m == 0;
        }
    }
    // The name ends in "..." before what the row's end holds: the Join or Leave button while the
    // pointer is over the row, else the unread mark.
    const char* word = in_channel ? "Leave" : "Join";
    // The row's area is worked out before the row exists, because the name's cut depends on
    // whether the pointer is over it.
    const ImVec2 row_min = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    // The flag keeps the row hovered while the mouse button is held on an item; without it the
    // Join button would vanish in the middle of its own press.
    const bool over_row = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                          ImGui::IsMouseHoveringRect(row_min, ImVec2(row_min.x + row_w, row_min.y + row_h));
    const float button_w = ImGui::CalcTextSize(word).x + 2 * ImGui::GetStyle().FramePadding.x;
    float end = 0;
    // A plain voice channel the user is not in has no button, as clicking the row itself joins, so
    // its name keeps the full width under the pointer.
    if (over_row && (in_channel || with_text)) end = button_w + 4 * s + ImGui::GetStyle().ItemSpacing.x;
    else if (!over_row && badge) end = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x;
    else if (!over_row && dot) end = 16 * s;
    if (bold && state.bold_font) ImGui::PushFont(state.bold_font);
    const std::string shown = ui::ellipsized(label, row_w - end);
    // Named by its id alone, so the row stays the same item however its name is cut.
    const bool clicked =
        ImGui::Selectable((shown + "#" + tag).c_str(), selected, ImGuiSelectableFlags_AllowOverlap, ImVec2(0, row_h));
    if (bold && state.bold_font) ImGui::PopFont();
    ui::mark_for_tests(tag.c_str());
    if (jev_test_hooks()) ui::mark_for_tests(("voice row" + shown).c_str());
    if (shown != label) ui::item_tooltip(ch.name.c_str());
    if (clicked) {
        // Clicking a channel with text opens its messages and leaves the call alone; joining goes
        // through the button. A plain voice channel joins on the click, and does nothing if
        // already joined.
        if (with_text) {
            state.navigate_channel(id, 0);
        } else if (!in_channel) {
            ui::join_voice_channel(state, net, voice, id);
        }
    }
    ui::icon_at_item_start(ui::Icon::Speaker, ImGui::ColorConvertFloat4ToU32(in_channel ? ui::to_imvec4(theme.success, 1.0f)
                                                                                          : ui::to_imvec4(theme.text, 0.7f)));
    // Taken now, while the selectable is still the last item; the menu and the button below would
    // replace it.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && ImGui::IsMouseHoveringRect(a, b);
    // The menu belongs to the row, so it is attached before the action button takes the last item.
    voice_channel_menu(ch, state, net, config, true);
    if (over && (in_channel || with_text)) {
        // The button is placed by hand at the row's right end, so the cursor is saved here and put
        // back afterwards to leave the layout as the selectable left it.
        const ImVec2 back = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(b.x - button_w - 4 * s, (a.y + b.y - ImGui::GetTextLineHeight()) / 2));
        if (!in_channel) ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(theme.accent_button));
        const std::string button = std::string(word) + "##vbtn" + std::to_string(id);
        // It shows on the row just clicked to join: the second press of a double click is not its.
        const bool pressed = ui::settled_small_button(button.c_str());
        if (!in_channel) ImGui::PopStyleColor();
        ui::mark_for_tests(in_channel ? "Leave##vbtn" : "Join##vbtn");
        if (pressed) {
            if (in_channel) {
                ui::leave_channel_voice(state, net, voice);
            } else {
                ui::join_voice_channel(state, net, voice, id);
            }
        }
        ImGui::SetCursorScreenPos(back);
    } else if (!over) {
        // Painted straight onto the draw list at the row's right edge, so the marks are not items
        // and take no clicks. Offsets grow with the scale: at 2 the dot sits 20 pixels in.
        if (badge) {
            ui::draw_count_badge(ImGui::GetWindowDrawList(), theme, b.x - 6 * s, (a.y + b.y) / 2, m, muted);
        } else if (dot) {
            ui::draw_unread_dot(ImGui::GetWindowDrawList(), theme, b.x - 10 * s, (a.y + b.y) / 2);
        }
    }
}

void ChannelSidebar::voice_channel_menu(const ChannelDescriptor& ch, AppState& state, NetworkClient& net, ClientConfig& config,
                                        bool from_item) {
    const uint32_t id = ch.channel_id;
    const std::string popup = "##ctx_vch_" + std::to_string(id);
    if (!(from_item ? ImGui::BeginPopupContextItem(popup.c_str()) : ImGui::BeginPopup(popup.c_str()))) return;
    open_menu = OpenMenu{RowKind::VoiceChannel, id, 0, false, ImGui::GetFrameCount()};
    const uint64_t p = state.my_permissions;
    // Plain voice channels have no messages to notify about, so the submenu is left out for them.
    if (ch.channel_type == chan::kVoiceText) notifications_menu(ch, state, config);
    if (p & (perm::kAdministrator | perm::kManageChannels)) {
        ImGui::Separator();
        if (menu_item("Edit Channel...")) edit_dialog.open(state, id);
    } else if ((p & perm::kDeleteChannel) && id > 2) {
        delete_channel_item(ch, state, net);
    }
    ImGui::EndPopup();
}

void ChannelSidebar::draw_voice_user(const ChannelDescriptor& ch, const AppState::VoiceUser& user, AppState& state,
                                     NetworkClient& net, ClientConfig& config, float row_h) {
    const Theme& theme = state.theme;
    const float s = ui_scale();
    // The first match wins: speaking, then muted, then the user's own entry. Being deafened does
    // not change the colour and shows only in the "H" behind the name.
    ImVec4 colour = user.speaking                         ? ui::to_imvec4(theme.transmitting, 1.0f)
                    : user.muted                          ? ui::to_imvec4(theme.error, 0.75f)
                    : user.user_id == state.own_user_id ? ui::to_imvec4(theme.success)
                                                          : ui::to_imvec4(theme.section_label, 1.0f);
    // Nicknames are keyed by username, and an empty one counts as none, so the username is shown.
    const auto nick = config.nicknames.find(user.username);
    const std::string& shown = nick != config.nicknames.end() && !nick->second.empty() ? nick->second : user.username;
    const float y = ImGui::GetCursorPosY();
    if (config.chat_layout == 1) {
        ImGui::Indent(20 * s);
        // Centres a block of 24 scaled pixels in the row: a row of 30 at scale 1 starts it 3
        // pixels down. The max keeps the offset from going negative in a smaller row.
        ImGui::SetCursorPosY(y + std::max(0.0f, (row_h - 24 * s) / 2));
        ui::list_avatar(state, config, user.user_id, user.username, 18 * s);
        ImGui::SameLine(0, 6 * s);
        ImGui::TextColored(colour, "%s", shown.c_str());
        ImGui::Unindent(20 * s);
    } else {
        ImGui::SetCursorPosY(y + (row_h - ImGui::GetTextLineHeight()) / 2);
        ImGui::TextColored(colour, "      %s", shown.c_str());
    }
    ui::mark_for_tests(("tree voice user " + user.username).c_str());
    ui::render_avatar_tooltip(user.user_id, user.username, state, net);
    const std::string popup = "##ctx_chvu_" + std::to_string(user.user_id) + "_" + std::to_string(ch.channel_id);
    // The user menu is drawn by a shared function, so the stamp that the channel menus set
    // themselves is set here. The popup's id holds both user and channel, which keeps it distinct
    // from the same user's row elsewhere.
    if (ImGui::IsPopupOpen(popup.c_str()))
        open_menu = OpenMenu{RowKind::VoiceUser, ch.channel_id, user.user_id, false, ImGui::GetFrameCount()};
    render_user_context_menu(popup.c_str(), user.user_id, user.username, state, net, config, false);
    const auto struck = [&](const char* letter) {
        ImGui::SameLine(0, 4);
        ImGui::TextColored(ImVec4(0.9f, 0.4f, 0.4f, 1.0f), "%s", letter);
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const float mid = a.y + ImGui::GetTextLineHeight() / 2;
        // ImGui's default packing puts alpha first, then blue, green and red, so this is red 230,
        // green 100, blue 100, about the 0.9, 0.4, 0.4 of the letter.
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, mid), ImVec2(b.x, mid), 0xFF6464E6u, 1.5f);
    };
    if (user.muted) struck("M");
    if (user.deafened) struck("H");
}

// A row's menu stays open while the row is scrolled out of the drawn range.
void ChannelSidebar::render_clipped_menu(AppState& state, NetworkClient& net, ClientConfig& config) {
    // A popup appears only in frames that submit it, so a menu whose row was clipped has to be
    // drawn from here. Nothing is left to do if no menu is recorded, if it belongs to a DM, or if
    // its row already drew it in this frame.
    if (open_menu.frame_drawn < 0 || open_menu.dm || open_menu.frame_drawn == ImGui::GetFrameCount()) return;
    const OpenMenu menu = open_menu;
    // The record is cleared first and renewed only by a menu that is still open. Once the menu
    // closes, or its channel, thread or user is gone, it stays at -1 and later frames return
    // early.
    open_menu.frame_drawn = -1;
    const ChannelDescriptor* ch = state.find_channel(menu.channel_id);
    if (!ch) return;
    switch (menu.kind) {
    case RowKind::TextChannel: text_channel_menu(*ch, state, net, config, false); break;
    case RowKind::VoiceChannel: voice_channel_menu(*ch, state, net, config, false); break;
    case RowKind::Thread:
    case RowKind::ArchivedThread: {
        const auto list = state.threads.find(menu.channel_id);
        if (list == state.threads.end()) break;
        for (const ThreadDescriptor& t : list->second) {
            // Found by id, not by the row's index, because the list may have changed while the
            // menu was open.
            if (t.thread_id != menu.item_id) continue;
            // These pushed ids enter the popup's own id, so they must equal the ones the thread's
            // row uses, or the open popup is not found. Channel 7 pushes 100007, followed by the
            // low 32 bits of the thread id.
            ImGui::PushID(static_cast<int>(menu.channel_id + 100000));
            ImGui::PushID(static_cast<int>(static_cast<uint32_t>(t.thread_id)));
            if (menu.kind == RowKind::Thread) {
                thread_menu(t, menu.channel_id, state, net, false);
            } else {
                archived_thread_menu(t, menu.channel_id, state, net, false);
            }
            ImGui::PopID();
            ImGui::PopID();
            break;
        }
        break;
    }
    case RowKind::VoiceUser: {
        const auto users = state.voice_users.find(menu.channel_id);
        if (users == state.voice_users.end()) break;
        for (const AppState::VoiceUser& u : users->second) {
            if (u.user_id != menu.item_id) continue;
            const std::string popup = "##ctx_chvu_" + std::to_string(u.user_id) + "_" + std::to_string(menu.channel_id);
            if (ImGui::IsPopupOpen(popup.c_str())) {
                // Renewed by hand, as in draw_voice_user, and only while the popup is open, so a
                // closed menu is not picked up again on the next frame.
                open_menu = menu;
                open_menu.frame_drawn = ImGui::GetFrameCount();
            }
            render_open_user_context_menu(popup.c_str(), u.user_id, u.username, state, net, config, false);
            break;
        }
        break;
    }
    default: break;
    }
}

}  // namespace quarn::client
