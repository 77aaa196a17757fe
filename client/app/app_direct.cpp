// Direct mode in the shell: starts and stops the serverless core as the settings say, makes and
// keeps its secret, applies what the Direct screens asked for, pumps the core, its chats and
// file transfers once per frame, and refreshes the rows the screens draw.
#include <cstdio>

#include "client/app/app.h"
#include "client/app/saved_credentials.h"
#include "client/direct/contact_codes.h"
#include "client/media/attachment_files.h"
#include "client/e2e/dm_key_pins.h"
#include "client/state/connection_codes.h"
#include "client/state/interface_codes.h"
#include "client/state/presence_codes.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/records_p2p.h"

namespace quarn::client {

namespace {

constexpr size_t kToastTextBytes = 80;

// Gives -1 for a character that is no hex digit, so callers test for a value below zero. Both
// cases are accepted: 'b' and 'B' each give 1 + 10 = 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The secret is kept as text: 64 hex digits stand for the 32 random bytes made in run_direct. An
// empty string fails the length test, which is how a first start without a secret is recognised.
bool is_secret_text(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (hex_value(c) < 0) return false;
    return true;
}

// A contact's name as the user knows it: the nickname first.
std::string shown_name(const DirectContact* c, const char* unknown) {
    // Null is an ordinary input here: callers pass lookup results straight in and supply the
    // wording for a contact that is not in the list.
    if (!c) return unknown;
    return !c->nickname.empty() ? c->nickname : c->name;
}

// The fingerprint comes from the two public keys and not from the name, so it stays the same when
// a contact is renamed. Requests, unread counts and the selected chat are all keyed by it.
std::string fingerprint_of(const DirectContact& c) { return DirectIdentity::fingerprint_of(c.sign_pub, c.dh_pub); }

// Peer text in a log line: escaped and short.
std::string log_name(const std::string& text) { return log::printable(text.substr(0, 64)); }

}  // namespace

// Takes the first name that is set: the Direct name, then the account name, then a fixed text, so
// the result is never empty. run_direct asks again on each pass, so a rename reaches the contact
// code without a restart.
std::string App::direct_display_name() const {
    if (!config.direct_name.empty()) return config.direct_name;
    if (!state.own_username.empty()) return state.own_username;
    return "Jev user";
}

// Takes the core down in reverse order of its construction. Voice, files and chats were built on
// references to direct_mode or its links, so they must go before it, and the call is ended first
// while all of them still exist. The rows and lines are cleared too, so the screens do not keep
// showing a core that is gone.
void App::direct_stop() {
    direct_call_end(nullptr, true);
    direct_voice.reset();
    direct_files.reset();
    direct_chats.reset();
    direct_mode.reset();
    // With the signature empty, run_direct sees a difference from the wanted one and may start the
    // core again, even with unchanged settings.
    direct_start_signature.clear();
    direct_last_rendezvous.clear();
    // This raw pointer refers to a link that direct_mode owned, so it would dangle after the reset
    // above.
    direct_server_link = nullptr;
    direct_server_link_name.clear();
    state.direct_rendezvous_rows.clear();
    state.direct_rows.clear();
    state.direct_lines.clear();
    state.direct_running = false;
}

// True means that the frame was handed to the server connection, not that it arrived. Without a
// client object, or with a frame above kMaxRendezvousFrame, nothing is sent and the result is
// false.
bool App::direct_send_frame(const std::vector<uint8_t>& frame) {
    if (!net || frame.size() > kMaxRendezvousFrame) return false;
    BinaryWriter w;
    serialize(w, RendezvousFrame{frame});
    net->send(MessageType::RendezvousFrame, w);
    return true;
}

// Brings the link through the logged-in server in line with the settings and the session, then
// feeds it the frames received since the last pass. An empty wanted name means that there should
// be no link. It uses direct_mode unchecked, so it may run only after the core has started.
void App::update_server_rendezvous() {
    std::string wanted;
    if (config.direct_use_servers && state.connection_state == conn::kLoggedIn && state.p2p_config_received &&
        state.p2p_config.rendezvous_allowed && net)
        wanted = "server:" + state.server_host + ":" + std::to_string(state.server_port);
    // The name holds host and port, so moving to another server counts as a change: the old link
    // is removed here and the new one is added just below, in the same pass.
    if (direct_server_link && direct_server_link_name != wanted) {
        direct_mode->remove_link(direct_server_link_name);
        direct_server_link = nullptr;
        direct_server_link_name.clear();
    }
    if (!wanted.empty() && !direct_server_link) {
        auto link = std::make_unique<ServerRendezvousLink>(
            wanted, [this](const std::vector<uint8_t>& frame) { return direct_send_frame(frame); });
        // add_link takes ownership, so the address is noted beforehand. Until the loop below finds
        // it among the lines it is compared but not dereferenced, since a refused link no longer
        // exists.
        ServerRendezvousLink* raw = link.get();
        direct_mode->add_link(std::move(link));
        // A line of that name already exists when the link was refused (and destroyed).
        for (const auto& line : direct_mode->lines) {
            if (line.link.get() == raw) {
                direct_server_link = raw;
                direct_server_link_name = wanted;
            }
        }
    }
    // The frames are taken out whether or not a link exists. Those that arrive without one are
    // dropped here instead of piling up for a later link.
    auto frames = std::move(state.rendezvous_frames);
    state.rendezvous_frames.clear();
    if (direct_server_link)
        for (const auto& f : frames) direct_server_link->on_frame(f.frame);
}

// The rounds that make a peer link (offer, answer, candidates, the channel opening) and the
// answer to a received line come through the relay's and the link's own threads, which end no
// wait of the main loop: an idle window took a second a round, and a first line waited for many.
// While they run the loop passes as often as during a transfer; a link that never settles stops
// keeping it awake after kSettleForMs.
void App::note_direct_settling() {
    constexpr int64_t kSettleForMs = 30000;
    bool settling = false;
    if (direct_mode && direct_mode->links && direct_chats) {
        settling = direct_chats->owes_answers();
        for (const AppState::DirectRow& row : state.direct_rows) {
            const uint32_t st = direct_mode->links->state(row.peer_id);
            // A link can be connected while its "ctl" channel is still closed, which is what
            // row.connected records. That stretch counts as settling as well.
            settling = settling || st == P2pLinks::Connecting || (st == P2pLinks::Connected && !row.connected);
        }
    }
    const int64_t t = now_ms();
    // One clock serves all links: it starts with the first unsettled one and resets when none is
    // left, so a second link that begins meanwhile gets no extra time. Started at t = 1000, it
    // keeps the loop awake up to 30999; at 31000 the difference is 30000 and the test fails.
    if (!settling) direct_settling_since_ = 0;
    else if (direct_settling_since_ == 0) direct_settling_since_ = t;
    direct_settling_ = settling && t - direct_settling_since_ < kSettleForMs;
}

// run_direct returns early in several places, so the settling check sits outside it and runs on
// every pass. It comes second because it reads the rows that run_direct has just rebuilt.
void App::update_direct() {
    run_direct();
    note_direct_settling();
}

// One pass of Direct mode on the main loop. It first settles whether the core should exist, then
// carries out what the screens queued in state, pumps the core and hands out its events, and at
// the end copies the results back into state for drawing. Requests come before the pump so that
// their effects can go out in the same pass.
void App::run_direct() {
    // A. Off.
    if (!config.direct_enabled) {
        if (direct_mode) direct_stop();
        state.direct_error.clear();
        // Requests made while Direct mode is off are discarded, so that they do not fire later
        // when it is switched on.
        state.direct_add_request.clear();
        state.direct_send_requests.clear();
        state.direct_file_actions.clear();
        state.direct_transfers.clear();
        return;
    }

    // B. Start, restart and stop.
    const std::string name = direct_display_name();
    // Holds just what needs a restart when it changes; the name and the rendezvous list are
    // applied to the running core below. The prefix keeps it from being empty even without a STUN
    // setting, so it differs from the cleared value that direct_stop leaves.
    const std::string signature = "stun:" + config.direct_stun;
    if (direct_mode && signature != direct_start_signature) direct_stop();
    if (!direct_mode) {
        // No core but a matching signature means that a start with these settings has already
        // failed. It is not tried again on each frame, and the error stays on screen until the
        // STUN setting changes or direct_stop clears the signature.
        if (signature == direct_start_signature) return;
        direct_start_signature = signature;
        if (!config.direct_secret_locked.empty() && !is_secret_text(config.direct_secret)) {
            // A new secret would orphan every file sealed under the stored one.
            state.direct_error = "The saved Direct secret can't be unlocked on this account, so Direct mode is off";
            state.direct_running = false;
            return;
        }
        if (!is_secret_text(config.direct_secret)) {
            std::vector<uint8_t> fresh(32);
            crypto::random_bytes(fresh.data(), fresh.size());
            const std::string text = to_hex(fresh);
            // Nothing may be sealed under a secret that would be lost at exit.
            if (encrypt_credential(text).empty()) {
                state.direct_error = "The Direct secret can't be stored safely here, so Direct mode is off";
                state.direct_running = false;
                return;
            }
            config.direct_secret = text;
            // Nor under one that did not reach the settings file.
            if (!config.save_to_file()) {
                // The secret must not stay in memory after a failed save: the next start would
                // find a valid one, skip this block and seal files under a secret that is not on
                // disk.
                config.direct_secret.clear();
                state.direct_error = "The Direct secret can't be stored safely here, so Direct mode is off";
                state.direct_running = false;
                return;
            }
        }
        DirectMode::Config dc;
        dc.dir = direct_folder;
        dc.secret = from_hex(config.direct_secret);
        dc.rendezvous = config.direct_rendezvous_on();
        dc.stun = config.direct_stun_list();
        dc.name = name;
        // Built in a local and moved to direct_mode once it is ready, so a non-null direct_mode
        // means a core that started. A failed one is destroyed on return, after its error has been
        // copied.
        auto mode = std::make_unique<DirectMode>(std::move(dc));
        if (!mode->ready) {
            state.direct_error = mode->error;
            state.direct_running = false;
            return;
        }
        direct_mode = std::move(mode);
        // The secret is read back from the core because dc was moved from above. The chats, files
        // and voice path keep working on this core, so they are created after it and released
        // before it in direct_stop.
        direct_chats = std::make_unique<DirectChats>(*direct_mode, direct_folder, direct_mode->config.secret);
        direct_files = std::make_unique<P2pFiles>(*direct_mode->links);
        direct_voice = std::make_unique<P2pVoicePath>(*direct_mode->links, direct_mode->self_id,
                                                      [this](const uint8_t* d, size_t n) { voice.inject_packet(d, n); });
        state.direct_error.clear();
        direct_last_rendezvous = direct_mode->config.rendezvous;
        std::printf("[Direct] On: %s via %zu rendezvous\n", direct_mode->identity.fingerprint().c_str(),
                    direct_last_rendezvous.size());
    }

    // C. Every frame.
    DirectMode& dm = *direct_mode;
    // A changed list is applied to the running core, which keeps links and chats alive where a
    // restart would end them.
    if (auto urls = config.direct_rendezvous_on(); urls != direct_last_rendezvous) {
        dm.set_rendezvous(urls);
        direct_last_rendezvous = std::move(urls);
    }
    update_server_rendezvous();
    state.direct_running = true;
    dm.config.name = name;
    const int64_t t = now();

    if (!state.direct_add_request.empty()) {
        DirectContact contact;
        if (!parse_direct_contact_code(state.direct_add_request, &contact)) {
            state.toast_error("That isn't a Jev contact code (it starts with jev1-)");
        } else if (fingerprint_of(contact) == dm.identity.fingerprint()) {
            state.toast_error("That's your own code");
        } else {
            const std::string fp = fingerprint_of(contact);
            // Must be read before add_contact, since afterwards the contact is found in either
            // case and the toast would say "updated" for a new one.
            const bool existed = dm.contacts.find(fp) != nullptr;
            contact.met = "contact code";
            const std::string contact_name = contact.name;
            const std::string failed = dm.add_contact(contact);
            // Whether the contact is in the list decides, not the returned text: it can be present
            // although add_contact reported a problem. Then the problem is shown and the screen
            // still moves to the contact.
            if (dm.contacts.find(fp) == nullptr) {
                state.toast_error(failed);
            } else {
                if (!failed.empty()) state.toast_error(failed);
                else state.toast_ok(existed ? "Contact updated: " + contact_name
                                            : "Added " + contact_name + " as a Direct contact");
                AppState::NavigationRequest nav;
                nav.kind = nav_kind::kDirect;
                nav.text = fp;
                state.nav_request = nav;
            }
        }
        state.direct_add_request.clear();
    }
    if (!state.direct_remove_request.empty()) {
        std::string failed;
        if (dm.remove_contact(state.direct_remove_request, &failed) && !failed.empty()) state.toast_error(failed);
        // If the removed contact's chat is open, the view leaves it. The comparison needs the
        // request text, so the request is cleared last.
        if (state.direct_remove_request == state.selected_direct_key) state.navigate_friends();
        state.direct_remove_request.clear();
    }
    if (!state.direct_verify_request.empty()) {
        dm.set_verified(state.direct_verify_request, true);
        state.direct_verify_request.clear();
    }
    if (state.direct_nickname_request) {
        const AppState::DirectNickname nick = std::move(*state.direct_nickname_request);
        state.direct_nickname_request.reset();
        dm.set_nickname(nick.fingerprint, nick.nickname);
    }
    for (const auto& s : state.direct_send_requests) direct_chats->send(s.fingerprint, s.text);
    state.direct_send_requests.clear();

    auto actions = std::move(state.direct_file_actions);
    // The list is moved out and emptied before the loop, so an action queued while these are
    // handled waits for the next pass and does not disturb the iteration.
    state.direct_file_actions.clear();
    using K = AppState::P2pFileAction;
    for (const auto& a : actions) {
        std::string text;
        switch (a.kind) {
        case K::Send:
            // Each recipient is handled separately: an unknown one is skipped, and one who is
            // offline gets a toast while the others still receive the offer.
            for (uint32_t user : a.users) {
                const DirectContact* c = dm.contact_of(user);
                if (!c) continue;
                if (!dm.online(fingerprint_of(*c))) {
                    state.toast_error(shown_name(c, "") + " is offline: files go while you're both online");
                    continue;
                }
                text.clear();
                // An id of 0 means that the transfer was not started, and text then holds the
                // reason.
                if (direct_files->send(user, 0, a.path, &text) == 0) state.toast_error(text);
            }
            break;
        case K::Accept: {
            const std::string folder = !config.p2p_download_dir.empty() ? config.p2p_download_dir : default_download_dir();
            if (!direct_files->accept(a.id, folder, &text) && !text.empty()) state.toast_error(text);
            break;
        }
        case K::Decline: direct_files->decline(a.id); break;
        case K::Cancel: direct_files->cancel(a.id); break;
        case K::Dismiss: direct_files->dismiss(a.id); break;
        case K::Reveal:
            if (!a.path.empty()) reveal_in_folder(a.path);
            break;
        default: break;
        }
    }

    // The core is pumped before its events are taken, so what this pump produces is handled in the
    // same pass.
    dm.pump(t);
    // Each event goes to the first part that claims it: voice, then call signalling, then chats,
    // then files. What nobody claims is used here when it reports that a link failed or connected.
    for (const auto& event : dm.take_link_events()) {
        if (direct_voice->on_event(event)) continue;
        // Call signalling and other control messages share the "ctl" channel. direct_call_text
        // returns true for a text it handled; any other falls through to the chats and files.
        if (event.kind == P2pLinks::Event::Message && event.label == "ctl" && !event.binary &&
            direct_call_text(event.user, std::string(event.data.begin(), event.data.end())))
            continue;
        if (direct_chats->on_event(event)) continue;
        if (direct_files->on_event(event)) continue;
        if (event.kind == P2pLinks::Event::Failed) {
            direct_files->link_failed(event.user);
        } else if (event.kind == P2pLinks::Event::Connected) {
            const DirectContact* c = dm.contact_of(event.user);
            std::printf("[Direct] Link to %s: %s\n", c ? log_name(c->name).c_str() : "?",
                        log_name(event.text).c_str());
        }
    }
    direct_chats->pump(t);
    for (const auto& [user, conversation] : direct_files->take_link_requests()) {
        const uint32_t st = dm.links->state(user);
        const DirectContact* c = dm.contact_of(user);
        // A link that is being made or is already up is left alone, and so is a peer who is no
        // contact. Otherwise the old link is closed before a new one is requested.
        if (st == P2pLinks::Connecting || st == P2pLinks::Connected || !c) continue;
        dm.links->close(user);
        dm.connect(fingerprint_of(*c));
    }
    direct_files->pump();
    update_direct_call(t);
    for (const auto& n : direct_files->take_notes()) {
        if (n.kind == P2pFiles::Note::Success) state.toast_ok(n.text);
        else if (n.kind == P2pFiles::Note::OfferReceived)
            state.toast_ok(shown_name(dm.contact_of(n.peer), "A Direct contact") + " wants to send you " + n.text);
        else state.toast_error(n.text);
    }
    state.direct_transfers = direct_files->transfers();
    if (direct_files->busy()) state.animating = true;

    // Quiet holds back the toast and the sound, but not the unread count, which is raised before
    // this is tested. Automatic do-not-disturb is overridden by the setting that lets direct
    // messages through; a status the user set is not.
    const bool quiet =
        state.own_status == pres::kDoNotDisturb || (state.auto_dnd_active && !config.auto_dnd_allow_dms);
    for (const auto& in : direct_chats->take_incoming()) {
        // The chat on screen (in the main window or on the Direct home page) counts nothing.
        const bool home_page = state.direct_home && state.connection_state != conn::kLoggedIn && state.connection_state != conn::kReconnectWait;
        if ((state.home_view || home_page) && state.selected_direct_key == in.fingerprint) continue;
        ++state.direct_unread[in.fingerprint];
        if (quiet) continue;
        state.toast_ok(shown_name(dm.contacts.find(in.fingerprint), "A Direct contact") + " (Direct): " +
                       in.text.substr(0, kToastTextBytes));
        if (config.notification_sounds)
            notification_player.play(NotificationPlayer::Message, config.notification_volume);
    }

    // From here on the rows are rebuilt from the core on each pass, so the screens draw plain
    // copies and changes made to them do not last.
    state.direct_status = dm.rendezvous_status();
    state.direct_rendezvous_rows.clear();
    for (const auto& l : dm.rendezvous_links()) state.direct_rendezvous_rows.push_back({l.name, l.connected, l.status});
    state.direct_fingerprint = dm.identity.fingerprint();
    state.direct_code = direct_contact_code(dm.identity, name);
    state.direct_share_rendezvous.clear();
    for (const auto& url : config.direct_rendezvous_on()) {
        // The addresses are joined with commas, so one that contains a comma would read as two and
        // is left out, as is any that does not start with the wss scheme. Of three relays with an
        // unencrypted one in the middle, the result is the first and third with one comma between.
        if (url.size() <= 5 || url.rfind("wss://", 0) != 0 || url.find_first_of(", }") != std::string::npos) continue;
        if (!state.direct_share_rendezvous.empty()) state.direct_share_rendezvous += ",";
        state.direct_share_rendezvous += url;
    }
    state.direct_rows.clear();
    for (const auto& c : dm.contacts.contacts) {
        AppState::DirectRow row;
        row.fingerprint = fingerprint_of(c);
        // The name last seen from the peer comes first, and the one stored with the contact fills
        // in when there is none. The nickname stays in its own field.
        row.name = dm.seen_name(row.fingerprint);
        if (row.name.empty()) row.name = c.name;
        row.nickname = c.nickname;
        row.met = c.met;
        row.check_number = direct_check_number(dm.identity, c);
        row.online = dm.online(row.fingerprint);
        row.verified = c.verified;
        // Links know a peer by this number, derived from the fingerprint. note_direct_settling
        // uses it to ask for the link state of each row.
        row.peer_id = DirectMode::peer_id(row.fingerprint);
        row.connected = dm.links->channel_open(row.peer_id, "ctl");
        row.waiting = direct_chats->waiting(row.fingerprint);
        state.direct_rows.push_back(std::move(row));
    }
    state.direct_lines.clear();
    // The lines are filled for the open chat alone. The lookup leaves them empty when the selected
    // key no longer belongs to a contact.
    if (!state.selected_direct_key.empty() && dm.contacts.find(state.selected_direct_key)) {
        for (const auto& l : direct_chats->history(state.selected_direct_key))
            state.direct_lines.push_back({l.mine, l.text, l.time_ms, l.delivered});
    }
}

}  // namespace quarn::client
