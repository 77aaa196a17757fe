// The real client App driven by commands on standard input, one per line, for tests that need
// several clients at once (run it under Xvfb, one process per client). Between commands it keeps
// stepping frames. Every command is answered by one line on standard output: "ok ...",
// "err <why>" or, for "state", "state key=value ...".
//
//   login PORT USER PASSWORD   sign in to the fixture server on 127.0.0.1 (waits up to 20 s);
//                              a refused login answers "err refused: <the server's reason>"
//   set KEY=VALUE              one settings line, as in the settings file
//   join CHANNEL               join a voice channel; answered once the voice client runs
//   leave                      leave the voice channel
//   mute | unmute | deafen | undeafen
//   key                        wait until the voice client holds a media key
//   pump MS                    step frames for MS milliseconds
//   state                      the voice client's and the model's figures
//   p2p USER | link USER | send USER PATH | accept_file ID | transfers   peer links and files
//   dm_open USER_ID            open (creating it on the server) the one-to-one DM with a user;
//                              answered once its key is derived: "ok CONVERSATION"
//   dm_send TEXT               seal and send TEXT into the open DM as the composer does
//   dm_wait N                  wait until the open DM holds N numbered messages
//   dm_rows                    "ok ROWS UNIQUE": the open DM's rows in dm_history.db, and how
//                              many distinct texts they hold
//   direct [URL NAME]          Direct mode on (with that one relay and name when given); answered
//                              once it runs: "ok FINGERPRINT CODE CONTACTS" (comma-joined), or
//                              "err <why it did not start>"
//   direct_add CODE            add a contact from its code: "ok FINGERPRINT"
//   direct_online FP           after one frame: "ok ONLINE CONNECTED" (1 or 0 each; connected:
//                              its "ctl" channel is open); the other client must be pumped too
//   direct_send FP TEXT        queue a chat line to the contact
//   direct_lines FP            after one frame: "ok WAITING LINES", each line ">" (ours) or "<",
//                              "+" delivered or "-", then its text, joined by "|"
//   direct_open FP             show the Direct home page with the contact's chat
//   direct_click LABEL         click the item with that test mark once it is drawn
//   file_dialog PATH           the next file dialogs answer PATH
//   direct_transfers           "ok id:incoming:phase:done:size" per Direct transfer
//   share TITLE                share the window titled TITLE through the picker (Windows tab,
//                              its row, "Share"); answered once the own stream runs
//   watch USER                 ask to watch USER's stream as the voice panel's "Watch" does;
//                              answered once its viewer runs: "ok PID"
//   toast TEXT                 wait until a toast reads TEXT
//   video                      "ok streaming=S running=R kbps=K watching=W viewers=V sound_sent=N
//                              sound_silent=M" (the screen-sound blocks sent and left out as silent)
//   channel_send CH TEXT       send TEXT to channel CH as the composer does
//   channel_wait CH TEXT       wait until channel CH holds a message of that text: "ok ID SENDER [edited] [pinned]"
//   typing CH [CONV]           the typing indicator for channel CH (0 and CONV: for that DM)
//   dm_typing                  wait until someone types in the open DM: "ok NAME"
//   dm_keys USER...            ask for the users' public keys; answered once all are known
//   dm_group USER...           create a group DM of the users as the new-conversation dialog does;
//                              answered once it is open with its key: "ok CONVERSATION"
//   dm_show CONV               open the conversation once it is listed and keyed
//   dm_last                    "ok SENDER TEXT": the open DM's newest numbered message
//   block USER | unblock USER  answered with the block list the server sends back: "ok ID,ID"
//   friend NAME                send a friend request: "ok " and the answer's toast
//   ban USER | unban USER      "ok " and the answer's toast
//   bans                       ask for the ban list: "ok ID,ID"
//   ip_ban ADDRESS | ip_unban ADDRESS   "ok " and the answer's toast
//   thread_wait THREAD TEXT    wait until the channel thread holds a message of that text: "ok SENDER"
//   thread_create CH NAME      start a thread of that name in channel CH: "ok THREAD" once listed
//   thread_history THREAD TEXT the same after asking for the thread's newest messages
//   gate_wait SECONDS          wait until the server's lockdown holds that slow mode (0: no lockdown)
//   toast_from PREFIX          wait until a toast begins with PREFIX: "ok TEXT"
//   send_toast PREFIX          the same for a toast that came after the last channel_send
//   reactions CH ID            open channel CH until message ID is loaded: "ok EMOJI:COUNT ..."
//   perms_wait BIT             wait until the permission mask holds BIT: "ok MASK"
//   role_assign USER ROLE      give USER the role: "ok " and the answer's toast
//   unfocus                    from now on the window counts as unfocused and the loop waits for
//                              events as the client's own loop does then
//   dm_send_at TEXT            dm_send, answered "ok T": the steady clock in microseconds before sealing
//   dm_seen_at TEXT            wait until another member's TEXT is in the open DM; "ok T": the
//                              steady clock right after the frame that first held it
//   click LABEL                click the item with that test mark once it is drawn
//   shown LABEL                wait until an item with that test mark is drawn
//   type TEXT                  type TEXT into the focused field
//   press KEY                  press and release a key: enter or escape
//   paste N                    paste N letters from the clipboard: "ok NOTICE" if refused, else "ok none"
//   dm_id TEXT                 "ok ID": the id of the open DM's message of that text
//   dm_reply ID TEXT           dm_send, as a reply to message ID
//   dm_react ID EMOJI          react to message ID of the open DM
//   dm_shown                   "ok" then, per message of the open DM, "TEXT:REPLY_AUTHOR:EMOJI,..."
//                              joined by "|"
//   dm_thread_create TITLE     a thread off the open DM's newest numbered message, as the dialog
//                              asks for it: "ok THREAD PARENT" once the thread is known
//   dm_thread_wait N           wait until the open thread holds N numbered messages: "ok ROWS"
//   quit
//
// Other areas add their commands to `handle`.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "client/app/app_session_keys.h"
#include "client/av/screen_share_picker.h"
#include "client/media/upload.h"
#include "client/av/voice_actions.h"
#include "client/direct/contact_codes.h"
#include "client/direct/direct_chats.h"
#include "client/direct/direct_mode.h"
#include "client/ui/send_record.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/paths.h"
#include "core/records_admin.h"
#include "core/records_dm.h"
#include "core/records_text.h"
#include "core/records_threads.h"
#include "core/records_users.h"
#include "client/av/voice_leave.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/window_driver.h"
#include "client/state/connection_codes.h"

using namespace quarn::client;
namespace conn = quarn::client::conn;

namespace {

std::mutex lines_mutex;
std::deque<std::string> lines;
bool input_ended = false;
App* wake_app = nullptr;  // woken for each command line while the loop waits for events

int64_t steady_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void say(const std::string& s) {
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

template <typename Ids>
std::string joined(const Ids& ids) {
    std::string out;
    for (const auto id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

std::string voice_state(App& app) {
    VoiceClient& v = app.voice;
    std::ostringstream o;
    size_t key = 0;
    {
        std::lock_guard<std::mutex> lk(v.key_mutex);
        key = v.key.size();
    }
    uint32_t key_version = 0;
    if (auto k = app.state.voice_keys.find(app.state.voice_channel_id); k != app.state.voice_keys.end())
        key_version = k->second.version;
    int speaking_members = 0;
    // The own row as the server listed it: what the others are shown.
    bool listed_muted = false, listed_deafened = false;
    if (auto it = app.state.voice_users.find(app.state.voice_channel_id); it != app.state.voice_users.end())
        for (const auto& u : it->second) {
            speaking_members += u.speaking;
            if (u.user_id != app.state.own_user_id) continue;
            listed_muted = u.muted;
            listed_deafened = u.deafened;
        }
    o << "state connection=" << app.state.connection_state << " user=" << app.state.own_user_id
      << " channel=" << app.state.voice_channel_id << " running=" << v.running.load() << " muted=" << v.muted.load()
      << " deafened=" << v.deafened.load() << " key=" << key << " key_version=" << key_version
      << " mic_closes=" << v.totals.capture_closes.load() << " sent=" << v.totals.sent.load()
      << " dtx_held=" << v.totals.dtx_held.load()
      << " gated=" << v.totals.gated.load() << " padded=" << v.totals.padded.load() << " received=" << v.totals.received.load()
      << " decoded=" << v.totals.decoded.load() << " concealed=" << v.totals.concealed.load()
      << " late=" << v.totals.late.load() << " full=" << v.totals.full.load() << " max_queue=" << v.totals.max_queue.load()
      << " sequence=" << v.next_sequence.load() << " speaking_members=" << speaking_members
      << " listed_muted=" << listed_muted << " listed_deafened=" << listed_deafened
      << " members=" << (app.state.voice_users.count(app.state.voice_channel_id)
                             ? app.state.voice_users[app.state.voice_channel_id].size()
                             : 0)
      << " call=" << int(app.state.dm_call.state) << " call_id=" << app.state.dm_call.call_id
      << " waiting=" << int(app.state.incoming_dm_call.state);
    return o.str();
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    jevtest::AppHarness h("app_driver");
    // A test that restarts a client names its folder, so that the restarted one finds its keys.
    if (const char* own = std::getenv("JEV_DRIVER_DIR"); own && *own) {
        ::rmdir(h.dir.c_str());
        h.dir = own;
    }
    std::string why;
    if (!h.start(why)) {
        say("err " + why);
        return 1;
    }
    App& app = *h.app;
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard<std::mutex> lk(lines_mutex);
            lines.push_back(line);
            if (wake_app) wake_app->request_frame();
        }
        std::lock_guard<std::mutex> lk(lines_mutex);
        input_ended = true;
    }).detach();

    std::unique_ptr<jevtest::UiDriver> ui_driver;
    const auto row_of = [&](const std::string& fp) -> const AppState::DirectRow* {
        for (const auto& r : app.state.direct_rows)
            if (r.fingerprint == fp) return &r;
        return nullptr;
    };
    const auto chat_lines = [&](const std::string& fp) {
        std::string out;
        for (const auto& l : app.direct_chats->history(fp))
            out += (out.empty() ? "" : "|") + std::string(l.mine ? ">" : "<") + (l.delivered ? "+" : "-") + l.text;
        return out;
    };
    // The newest toast made at `since` or later that begins with one of `prefixes` (an answer's
    // own: others of the session, a key exchange say, come meanwhile); empty when none came.
    int64_t last_channel_send = 0;  // when channel_send last sent
    const auto toast_since = [&](int64_t since, std::initializer_list<std::string_view> prefixes) {
        std::string answer;
        h.pump_until(
            [&] {
                for (const auto& t : app.state.toasts)
                    for (const std::string_view p : prefixes)
                        if (t.created_at >= since && t.text.rfind(p, 0) == 0) answer = t.text;
                return !answer.empty();
            },
            20000);
        return answer;
    };
    const auto handle_direct = [&](const std::string& cmd, std::istringstream& in) {
        std::string fp;
        if (cmd == "direct") {
            std::string url, name;
            if (in >> url >> name) {
                app.config.direct_enabled = true;
                app.config.direct_rendezvous = {{url, true}};
                app.config.direct_stun.clear();
                app.config.direct_name = name;
            }
            h.pump_until([&] { return app.state.direct_running || !app.state.direct_error.empty(); }, 20000);
            if (!app.state.direct_running) {
                say("err " + (app.state.direct_error.empty() ? std::string("not running") : app.state.direct_error));
                return;
            }
            std::string contacts;
            for (const auto& r : app.state.direct_rows) contacts += (contacts.empty() ? "" : ",") + r.fingerprint;
            say("ok " + app.state.direct_fingerprint + " " + app.state.direct_code + " " + contacts);
            return;
        }
        if (cmd == "file_dialog") {
            std::string path;
            std::getline(in >> std::ws, path);
            quarn::set_file_dialog_override([path](const quarn::FileDialogCall&) { return path; });
            say("ok");
            return;
        }
        if (cmd == "direct_click" || cmd == "click") {
            std::string label;
            std::getline(in >> std::ws, label);
            if (!ui_driver) ui_driver = std::make_unique<jevtest::UiDriver>(h);
            if (!h.pump_until([&] { return ui_driver->shown(label); }, 20000)) {
                say("err not drawn: " + label);
                return;
            }
            ui_driver->click(label);
            say("ok");
            return;
        }
        if (!app.direct_mode || !app.direct_chats) {
            say("err Direct mode is not running");
            return;
        }
        if (cmd == "direct_add") {
            std::string code;
            in >> code;
            DirectContact contact;
            if (!parse_direct_contact_code(code, &contact)) {
                say("err not a contact code");
                return;
            }
            fp = DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub);
            app.state.direct_add_request = code;
            say(h.pump_until([&] { return row_of(fp) != nullptr; }, 10000) ? "ok " + fp : "err not added");
        } else if (cmd == "direct_online") {
            in >> fp;
            app.step();
            const auto* r = row_of(fp);
            say(r ? "ok " + std::to_string(r->online ? 1 : 0) + " " + std::to_string(r->connected ? 1 : 0) : "err no contact");
        } else if (cmd == "direct_send") {
            std::string text;
            in >> fp;
            std::getline(in >> std::ws, text);
            app.state.direct_send_requests.push_back({fp, text});
            app.step();
            say("ok");
        } else if (cmd == "direct_lines") {
            in >> fp;
            app.step();
            say("ok " + std::to_string(app.direct_chats->waiting(fp)) + " " + chat_lines(fp));
        } else if (cmd == "direct_open") {
            in >> fp;
            if (!ui_driver) ui_driver = std::make_unique<jevtest::UiDriver>(h);
            app.state.direct_home = true;
            AppState::NavigationRequest nav;
            nav.kind = 6;
            nav.text = fp;
            app.state.nav_request = nav;
            say(h.pump_until([&] { return ui_driver->shown("+##direct_file"); }, 20000) ? "ok" : "err no chat drawn");
        } else if (cmd == "direct_transfers") {
            std::ostringstream o;
            o << "ok";
            for (const auto& t : app.state.direct_transfers)
                o << " " << t.id << ":" << t.incoming << ":" << t.phase << ":" << t.done << ":" << t.size;
            say(o.str());
        } else {
            say("err unknown command " + cmd);
        }
    };

    bool waits_for_events = false;
    // When another member's text first stood in the open DM, noted after every frame.
    std::map<std::string, int64_t> first_seen;
    const auto step = [&] {
        app.step();
        const auto it = app.state.dm_messages.find(app.state.current_dm_id);
        if (it == app.state.dm_messages.end() || it->second.empty()) return;
        // The newest few rows: an own copy numbered late may stand after the other member's text.
        const auto& rows = it->second;
        for (size_t i = rows.size() > 8 ? rows.size() - 8 : 0; i < rows.size(); ++i) {
            const AppState::DmDisplayMessage& m = rows[i];
            if (m.message_id != 0 && m.sender_id != app.state.own_user_id) first_seen.emplace(m.content, steady_us());
        }
    };
    const auto idle_step = [&] {
        if (waits_for_events) SDL_WaitEventTimeout(nullptr, static_cast<int>(app.background_wait_ms()));
        else SDL_Delay(5);
        step();
    };
    const auto handle = [&](const std::string& line) -> bool {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd.empty()) return true;
        if (cmd == "quit") return false;
        if (cmd == "login") {
            int port = 0;
            std::string user, pass;
            in >> port >> user >> pass;
            app.state.auth_error.clear();
            h.log_in(port, user, pass, false);
            // A refused login ends the wait at once, with the server's reason.
            h.pump_until([&] { return app.state.connection_state == conn::kLoggedIn || !app.state.auth_error.empty(); }, 20000);
            say(app.state.connection_state == conn::kLoggedIn ? "ok"
                : app.state.auth_error.empty() ? "err not signed in"
                                               : "err refused: " + app.state.auth_error);
        } else if (cmd == "set") {
            std::string kv;
            std::getline(in >> std::ws, kv);
            say(app.config.load_from_string(kv) == 1 ? "ok" : "err unknown setting");
        } else if (cmd == "join") {
            uint32_t channel = 0;
            in >> channel;
            app.state.voice_channel_id = channel;
            ui::join_voice_channel(app.state, *app.net, app.voice, channel);
            say(h.pump_until([&] { return app.voice.running.load(); }, 20000) ? "ok" : "err voice did not start");
        } else if (cmd == "leave") {
            ui::leave_channel_voice(app.state, *app.net, app.voice);
            say(h.pump_until([&] { return !app.voice.running.load(); }, 5000) ? "ok" : "err still running");
        } else if (cmd == "mute" || cmd == "unmute") {
            app.voice.set_muted(cmd == "mute");
            app.send_voice_state();
            say("ok");
        } else if (cmd == "deafen" || cmd == "undeafen") {
            app.voice.set_deafened(cmd == "deafen");
            app.send_voice_state();
            say("ok");
        } else if (cmd == "key") {
            say(h.pump_until(
                    [&] {
                        std::lock_guard<std::mutex> lk(app.voice.key_mutex);
                        return app.voice.key.size() == 32;
                    },
                    10000)
                    ? "ok"
                    : "err no key");
        } else if (cmd == "pump") {
            int ms = 0;
            in >> ms;
            h.pump_for(ms);
            say("ok");
        } else if (cmd == "call") {
            uint64_t conversation = 0;
            in >> conversation;
            ui::start_call(app.state, *app.net, app.voice, conversation);
            say(h.pump_until([&] { return app.state.dm_call.state != dm_call::kIdle; }, 20000) ? "ok" : "err no call");
        } else if (cmd == "accept" || cmd == "decline") {
            if (cmd == "accept")
                ui::accept_call(app.state, *app.net, app.voice, false);
            else
                ui::decline_call(app.state, *app.net, false);
            say("ok");
        } else if (cmd == "hangup") {
            ui::send_end(app.state, *app.net);
            say("ok");
        } else if (cmd == "wait_call") {
            int want = 0;
            in >> want;
            say(h.pump_until([&] { return app.state.dm_call.state == want; }, 20000) ? "ok" : "err call state");
        } else if (cmd == "state") {
            say(voice_state(app));
        } else if (cmd == "p2p" || cmd == "send") {
            // p2p USER: "Test Direct Connection" with USER, answered with the status it ends in.
            // send USER PATH: offer the file to USER over the link.
            uint32_t user = 0;
            in >> user;
            uint64_t conversation = 0;
            const bool keyed = h.pump_until(
                [&] {
                    for (const auto& c : app.state.dm_conversations)
                        if (!c.is_group && app.p2p_dm_partner(c.conversation_id) == user)
                            conversation = c.conversation_id;
                    return conversation != 0 && app.state.dm_conversation_keys.count(conversation) != 0;
                },
                20000);
            if (!keyed) {
                say("err no keyed conversation with that user");
            } else if (cmd == "send") {
                std::string path;
                std::getline(in >> std::ws, path);
                AppState::P2pFileAction a;
                a.kind = AppState::P2pFileAction::Send;
                a.conversation = conversation;
                a.users = {user};
                a.path = path;
                app.state.p2p_file_actions.push_back(a);
                say("ok");
            } else {
                app.state.p2p_test_requests.push_back({conversation, user});
                bool failed = false;
                h.pump_until(
                    [&] {
                        const auto& st = app.state.p2p_status[user];
                        failed = st.failed;
                        return failed || st.text.find(" ms)") != std::string::npos;
                    },
                    30000);
                say((failed ? "err " : "ok ") + app.state.p2p_status[user].text);
            }
        } else if (cmd == "link") {
            // link USER: the peer link's state (0 none, 1 connecting, 2 connected, 3 failed, 4 closed).
            uint32_t user = 0;
            in >> user;
            say("ok " + std::to_string(app.p2p_links ? app.p2p_links->state(user) : 0) + " " +
                app.state.p2p_status[user].text);
        } else if (cmd == "accept_file") {
            // accept_file ID: take the offered transfer into the download folder ("set p2p_download_dir=...").
            AppState::P2pFileAction a;
            a.kind = AppState::P2pFileAction::Accept;
            in >> a.id;
            app.state.p2p_file_actions.push_back(a);
            say("ok");
        } else if (cmd == "transfers") {
            // One "id:incoming:phase:done:size:resumed" per transfer, after "ok".
            std::ostringstream o;
            o << "ok";
            for (const auto& t : app.state.p2p_transfers)
                o << " " << t.id << ":" << t.incoming << ":" << t.phase << ":" << t.done << ":" << t.size << ":"
                  << t.resumed;
            say(o.str());
        } else if (cmd == "dm_open") {
            uint32_t user = 0;
            in >> user;
            auto find = [&]() -> uint64_t {
                for (const auto& c : app.state.dm_conversations)
                    if (!c.is_group && std::find(c.participant_ids.begin(), c.participant_ids.end(), user) != c.participant_ids.end())
                        return c.conversation_id;
                return 0;
            };
            if (find() == 0) ui::send_record(*app.net, quarn::MessageType::DmConversationCreate, quarn::DmConversationCreate{{user}, {}});
            app.state.dm_key_queue.push_back(user);  // as a friend's entry would ask for the key
            // Opened once it exists, as a click on it would: the open conversation asks again
            // for a key the server did not have yet (the other side may still be uploading it).
            const bool ok = h.pump_until(
                [&] {
                    if (find() == 0) return false;
                    app.state.dm_area_open = true;
                    app.state.current_dm_id = find();
                    app.state.clear_dm_unread(find());
                    return app.state.dm_conversation_keys.count(find()) != 0;
                },
                20000);
            say(ok ? "ok " + std::to_string(find()) : "err no conversation or key");
        } else if (cmd == "dm_send" || cmd == "dm_send_at" || cmd == "dm_reply") {
            const int64_t at = steady_us();
            uint64_t reply_to = 0;
            if (cmd == "dm_reply") in >> reply_to;
            std::string text;
            std::getline(in >> std::ws, text);
            const uint64_t conv = app.state.current_dm_id;
            auto key = app.state.dm_conversation_keys.find(conv);
            if (conv == 0 || key == app.state.dm_conversation_keys.end()) {
                say("err no open conversation");
                return true;
            }
            const int64_t now = app.state.now();
            const quarn::crypto::Bytes sealed = quarn::crypto::aes256gcm_encrypt(
                key->second, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                quarn::crypto::dm_message_aad(conv, app.state.own_user_id));
            app.dm_history.note_sent_seal(conv, sealed);
            ui::send_record(*app.net, quarn::MessageType::DmSend, quarn::DmSend{conv, sealed, now, reply_to, {}});
            AppState::DmDisplayMessage local;
            local.conversation_id = conv;
            local.sender_id = app.state.own_user_id;
            local.sender_name = app.state.own_username;
            local.content = text;
            local.timestamp = now;
            local.reply_to_id = reply_to;
            local.send_started_ms = now;
            app.state.add_dm_message(local);
            app.dm_history.store_message(local);
            say(cmd == "dm_send_at" ? "ok " + std::to_string(at) : "ok");
        } else if (cmd == "dm_id") {
            std::string text;
            std::getline(in >> std::ws, text);
            uint64_t id = 0;
            for (const auto& m : app.state.dm_messages[app.state.current_dm_id])
                if (m.content == text && m.message_id != 0) id = m.message_id;
            say(id ? "ok " + std::to_string(id) : "err no numbered message of that text");
        } else if (cmd == "dm_react") {
            uint64_t id = 0;
            std::string emoji;
            in >> id >> emoji;
            ui::send_record(*app.net, quarn::MessageType::DmReactionAdd,
                            quarn::DmReactionAdd{app.state.current_dm_id, id, emoji});
            say("ok");
        } else if (cmd == "dm_shown") {
            std::string out = "ok ";
            for (const auto& m : app.state.dm_messages[app.state.current_dm_id]) {
                if (out.size() > 3) out += "|";
                out += m.content + ":" + m.reply_author + ":";
                for (size_t i = 0; i < m.reactions.size(); ++i) out += (i ? "," : "") + m.reactions[i].emoji;
            }
            say(out);
        } else if (cmd == "shown") {
            std::string label;
            std::getline(in >> std::ws, label);
            if (!ui_driver) ui_driver = std::make_unique<jevtest::UiDriver>(h);
            say(h.pump_until([&] { return ui_driver->shown(label); }, 20000) ? "ok" : "err not drawn: " + label);
        } else if (cmd == "type") {
            std::string text;
            std::getline(in >> std::ws, text);
            if (!ui_driver) ui_driver = std::make_unique<jevtest::UiDriver>(h);
            ui_driver->type(text.c_str());
            app.step();
            say("ok");
        } else if (cmd == "press") {
            std::string key;
            in >> key;
            if (!ui_driver) ui_driver = std::make_unique<jevtest::UiDriver>(h);
            if (key == "enter") ui_driver->press(SDLK_RETURN, SDL_SCANCODE_RETURN);
            else if (key == "escape") ui_driver->press(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
            else {
                say("err unknown key " + key);
                return true;
            }
            app.step();
            say("ok");
        } else if (cmd == "paste") {
            // `paste N`: N letters on the clipboard, pasted with Ctrl+V into the focused field;
            // answers with the notice it brought, or "ok none".
            size_t n = 0;
            in >> n;
            SDL_SetClipboardText(std::string(n, 'a').c_str());
            const int64_t asked = quarn::now_ms();
            const auto key = [&](Uint32 type, SDL_Keycode sym, SDL_Scancode sc) {
                SDL_Event e{};
                e.type = type;
                e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                e.key.keysym.sym = sym;
                e.key.keysym.scancode = sc;
                e.key.keysym.mod = KMOD_LCTRL;
                SDL_PushEvent(&e);
                for (int i = 0; i < 2; ++i) app.step();
            };
            key(SDL_KEYDOWN, SDLK_LCTRL, SDL_SCANCODE_LCTRL);
            key(SDL_KEYDOWN, SDLK_v, SDL_SCANCODE_V);
            key(SDL_KEYUP, SDLK_v, SDL_SCANCODE_V);
            key(SDL_KEYUP, SDLK_LCTRL, SDL_SCANCODE_LCTRL);
            std::string notice;
            h.pump_until(
                [&] {
                    for (const auto& t : app.state.toasts)
                        if (t.created_at >= asked && t.text.rfind("Paste refused", 0) == 0) notice = t.text;
                    return !notice.empty();
                },
                3000);
            say(notice.empty() ? "ok none" : "ok " + notice);
        } else if (cmd == "dm_thread_create") {
            std::string title;
            std::getline(in >> std::ws, title);
            uint64_t parent = 0;
            for (const auto& m : app.state.dm_messages[app.state.current_dm_id])
                if (m.message_id != 0) parent = m.message_id;
            ui::send_record(*app.net, quarn::MessageType::DmThreadCreateRequest,
                            quarn::DmThreadCreateRequest{app.state.current_dm_id, parent, title});
            uint64_t thread = 0;
            h.pump_until(
                [&] {
                    for (const auto& t : app.state.dm_threads)
                        if (t.parent_message_id == parent && t.name == title) thread = t.thread_id;
                    return thread != 0;
                },
                20000);
            say(thread ? "ok " + std::to_string(thread) + " " + std::to_string(parent) : "err no thread");
        } else if (cmd == "dm_thread_wait") {
            size_t n = 0;
            in >> n;
            auto numbered = [&] {
                size_t k = 0;
                for (const auto& m : app.state.dm_thread_messages) k += m.message_id != 0;
                return k;
            };
            say(h.pump_until([&] { return numbered() >= n; }, 20000)
                    ? "ok " + std::to_string(app.state.dm_thread_messages.size())
                    : "err " + std::to_string(numbered()));
        } else if (cmd == "dm_wait") {
            size_t n = 0;
            in >> n;
            auto numbered = [&] {
                size_t k = 0;
                for (const auto& m : app.state.dm_messages[app.state.current_dm_id]) k += m.message_id != 0;
                return k;
            };
            say(h.pump_until([&] { return numbered() >= n; }, 20000) ? "ok" : "err " + std::to_string(numbered()));
        } else if (cmd == "channel_send") {
            uint32_t channel = 0;
            std::string text;
            in >> channel;
            std::getline(in >> std::ws, text);
            quarn::TextMessageSend m;
            m.channel_id = channel;
            m.content = text;
            last_channel_send = quarn::now_ms();
            ui::send_record(*app.net, quarn::MessageType::TextMessageSend, m);
            say("ok");
        } else if (cmd == "send_toast") {
            std::string prefix;
            std::getline(in >> std::ws, prefix);
            const std::string answer = toast_since(last_channel_send, {prefix});
            say(answer.empty() ? "err no such toast since the last channel_send" : "ok " + answer);
        } else if (cmd == "channel_wait") {
            uint32_t channel = 0;
            std::string text;
            in >> channel;
            std::getline(in >> std::ws, text);
            const quarn::TextMessageBroadcast* found = nullptr;
            // The channel is opened, so that its history is loaded and what arrives is kept.
            if (app.state.current_channel_id != channel) app.state.navigate_channel(channel, 0);
            h.pump_until(
                [&] {
                    found = nullptr;
                    for (const auto& m : app.state.channel_messages[channel])
                        if (m.content == text) found = &m;
                    return found != nullptr;
                },
                20000);
            say(found ? "ok " + std::to_string(found->message_id) + " " + std::to_string(found->sender_id) +
                            (found->edited ? " edited" : "") + (found->pinned ? " pinned" : "")
                      : "err not seen");
        } else if (cmd == "typing") {
            uint32_t channel = 0;
            uint64_t conversation = 0;
            in >> channel >> conversation;
            ui::send_record(*app.net, quarn::MessageType::TypingIndicator, quarn::TypingIndicator{channel, conversation});
            say("ok");
        } else if (cmd == "dm_typing") {
            std::string name;
            h.pump_until(
                [&] {
                    const auto& typing = app.state.dm_typing[app.state.current_dm_id];
                    if (!typing.empty()) name = typing.front().username;
                    return !name.empty();
                },
                20000);
            say(name.empty() ? "err nobody types" : "ok " + name);
        } else if (cmd == "dm_keys") {
            std::vector<uint32_t> users;
            for (uint32_t u = 0; in >> u;) users.push_back(u);
            // Asked again now and then: a user who signed in just now may not have uploaded it yet.
            constexpr uint64_t kAskAgainMs = 500;
            uint64_t asked = 0;
            const bool known = h.pump_until(
                [&] {
                    bool all = true;
                    for (const uint32_t u : users) all = all && app.state.user_public_keys.count(u) != 0;
                    if (!all && SDL_GetTicks64() >= asked + kAskAgainMs) {
                        asked = SDL_GetTicks64();
                        for (const uint32_t u : users)
                            if (!app.state.user_public_keys.count(u)) app.state.dm_key_queue.push_back(u);
                    }
                    return all;
                },
                20000);
            say(known ? "ok" : "err a key is missing");
        } else if (cmd == "dm_group") {
            std::vector<uint32_t> users;
            for (uint32_t u = 0; in >> u;) users.push_back(u);
            const uint64_t before = app.state.current_dm_id;
            ui::send_record(*app.net, quarn::MessageType::DmConversationCreate, group_dm_create(app.state, users));
            app.state.dm_list_stale = true;
            app.state.open_created_dm = true;
            const bool ok = h.pump_until(
                [&] {
                    const uint64_t c = app.state.current_dm_id;
                    return c != before && c != 0 && app.state.dm_conversation_keys.count(c) != 0;
                },
                20000);
            say(ok ? "ok " + std::to_string(app.state.current_dm_id) : "err no group opened");
        } else if (cmd == "dm_show") {
            uint64_t conv = 0;
            in >> conv;
            const bool ok = h.pump_until(
                [&] {
                    const bool listed = std::any_of(app.state.dm_conversations.begin(), app.state.dm_conversations.end(),
                                                    [&](const auto& c) { return c.conversation_id == conv; });
                    if (listed && app.state.current_dm_id != conv) app.state.navigate_dm(conv, 0);
                    // The key the composer seals with: a group's is unwrapped from the list.
                    return listed && app.state.current_dm_id == conv && !get_dm_aes_key(app.state).empty();
                },
                20000);
            say(ok ? "ok" : "err not listed or not keyed");
        } else if (cmd == "dm_away") {
            // The user looks away from the open conversation: what comes counts unread.
            app.state.current_dm_id = 0;
            say("ok");
        } else if (cmd == "dm_unread") {
            // dm_unread USER N: the unread count of the one-to-one conversation with USER, once it is
            // N or after 10 s.
            uint32_t user = 0;
            uint32_t want = 0;
            in >> user >> want;
            auto count = [&]() -> uint32_t {
                for (const auto& c : app.state.dm_conversations)
                    if (!c.is_group && std::find(c.participant_ids.begin(), c.participant_ids.end(), user) != c.participant_ids.end()) {
                        const auto u = app.state.dm_unread.find(c.conversation_id);
                        return u == app.state.dm_unread.end() ? 0 : u->second;
                    }
                return 0;
            };
            h.pump_until([&] { return count() == want; }, 10000);
            say("ok " + std::to_string(count()));
        } else if (cmd == "dm_last") {
            const AppState::DmDisplayMessage* last = nullptr;
            for (const auto& m : app.state.dm_messages[app.state.current_dm_id])
                if (m.message_id != 0) last = &m;
            say(last ? "ok " + std::to_string(last->sender_id) + " " + last->content : "err no message");
        } else if (cmd == "block" || cmd == "unblock") {
            uint32_t user = 0;
            in >> user;
            const bool blocking = cmd == "block";
            if (blocking) ui::send_record(*app.net, quarn::MessageType::UserBlockAdd, quarn::UserBlockAdd{user});
            else ui::send_record(*app.net, quarn::MessageType::UserBlockRemove, quarn::UserBlockRemove{user});
            const bool ok = h.pump_until([&] { return (app.state.blocked_user_ids.count(user) != 0) == blocking; }, 20000);
            say(ok ? "ok " + joined(app.state.blocked_user_ids) : "err the block list did not change");
        } else if (cmd == "friend") {
            std::string name;
            in >> name;
            const int64_t asked = quarn::now_ms();
            ui::send_record(*app.net, quarn::MessageType::FriendRequestSend, quarn::FriendRequestSend{name, ""});
            const std::string answer = toast_since(asked, {"Friend request"});
            say(answer.empty() ? "err no answer" : "ok " + answer);
        } else if (cmd == "ban" || cmd == "unban") {
            uint32_t user = 0;
            in >> user;
            const int64_t asked = quarn::now_ms();
            if (cmd == "ban") ui::send_record(*app.net, quarn::MessageType::UserBanRequest, quarn::UserBanRequest{user, "test", 0, false});
            else ui::send_record(*app.net, quarn::MessageType::UserUnbanRequest, quarn::UserUnbanRequest{user});
            const std::string answer = cmd == "ban" ? toast_since(asked, {"User banned", "Ban failed"})
                                                    : toast_since(asked, {"User unbanned", "Unban failed"});
            say(answer.empty() ? "err no answer" : "ok " + answer);
        } else if (cmd == "ip_ban" || cmd == "ip_unban") {
            std::string address;
            in >> address;
            const int64_t asked = quarn::now_ms();
            if (cmd == "ip_ban") ui::send_record(*app.net, quarn::MessageType::IpBanRequest, quarn::IpBanRequest{address, "test", 0});
            else ui::send_record(*app.net, quarn::MessageType::IpUnbanRequest, quarn::IpUnbanRequest{address});
            const std::string answer = cmd == "ip_ban" ? toast_since(asked, {"IP banned", "IP ban failed"})
                                                       : toast_since(asked, {"IP unbanned", "IP unban failed"});
            say(answer.empty() ? "err no answer" : "ok " + answer);
        } else if (cmd == "thread_create") {
            uint32_t channel = 0;
            std::string name;
            in >> channel;
            std::getline(in >> std::ws, name);
            ui::send_record(*app.net, quarn::MessageType::ThreadCreateRequest, quarn::ThreadCreateRequest{channel, 0, name, false, ""});
            uint64_t thread = 0;
            h.pump_until(
                [&] {
                    for (const auto& t : app.state.threads[channel])
                        if (t.name == name) thread = t.thread_id;
                    return thread != 0;
                },
                20000);
            say(thread ? "ok " + std::to_string(thread) : "err the thread was not listed");
        } else if (cmd == "thread_wait" || cmd == "thread_history") {
            uint64_t thread = 0;
            std::string text;
            in >> thread;
            std::getline(in >> std::ws, text);
            if (cmd == "thread_history")
                ui::send_record(*app.net, quarn::MessageType::ThreadMessageHistoryRequest,
                                quarn::ThreadMessageHistoryRequest{thread, 0, 50});
            uint32_t sender = 0;
            h.pump_until(
                [&] {
                    for (const auto& m : app.state.thread_messages[thread])
                        if (m.content == text) sender = m.sender_id;
                    return sender != 0;
                },
                20000);
            say(sender ? "ok " + std::to_string(sender) : "err no such message in the thread");
        } else if (cmd == "gate_wait") {
            uint32_t seconds = 0;
            in >> seconds;
            const auto& g = app.state.member_gate;
            const bool ok = h.pump_until(
                [&] { return seconds == 0 ? !g.lockdown : g.lockdown && g.lockdown_slow_mode_seconds == seconds; }, 20000);
            say(ok ? "ok" : "err lockdown " + std::to_string(g.lockdown) + " " + std::to_string(g.lockdown_slow_mode_seconds));
        } else if (cmd == "bans") {
            // A row no server sends marks the list as not yet answered.
            constexpr uint32_t kUnanswered = 0xFFFFFFFF;
            app.state.bans_stale = false;
            quarn::BanListEntry unanswered;
            unanswered.user_id = kUnanswered;
            app.state.bans = {unanswered};
            app.net->send(quarn::MessageType::BanListRequest, quarn::BinaryWriter{});
            const bool ok = h.pump_until([&] { return app.state.bans.empty() || app.state.bans[0].user_id != kUnanswered; }, 20000);
            std::set<uint32_t> ids;
            for (const auto& b : app.state.bans) ids.insert(b.user_id);
            say(ok ? "ok " + joined(ids) : "err no ban list");
        } else if (cmd == "reactions") {
            uint32_t channel = 0;
            uint64_t id = 0;
            in >> channel >> id;
            if (app.state.current_channel_id != channel) app.state.navigate_channel(channel, 0);
            const quarn::TextMessageBroadcast* found = nullptr;
            h.pump_until(
                [&] {
                    found = nullptr;
                    for (const auto& m : app.state.channel_messages[channel])
                        if (m.message_id == id) found = &m;
                    return found != nullptr;
                },
                20000);
            std::string out = "ok";
            for (const auto& r : found ? found->reactions : std::vector<quarn::ReactionInfo>{})
                out += " " + r.emoji + ":" + std::to_string(r.count);
            say(found ? out : "err not loaded");
        } else if (cmd == "toast_from") {
            std::string prefix;
            std::getline(in >> std::ws, prefix);
            const std::string answer = toast_since(0, {prefix});
            say(answer.empty() ? "err no such toast" : "ok " + answer);
        } else if (cmd == "role_assign") {
            // role_assign USER ROLE: gives USER the role, answered with the server's result toast.
            quarn::RoleAssignRequest rq;
            in >> rq.user_id >> rq.role_id;
            rq.assign = true;
            const int64_t asked = quarn::now_ms();
            ui::send_record(*app.net, quarn::MessageType::RoleAssignRequest, rq);
            const std::string answer = toast_since(asked, {"Role assign"});
            say(!answer.empty() ? "ok " + answer : "err no answer");
        } else if (cmd == "perms_wait") {
            uint64_t bit = 0;
            in >> bit;
            say(h.pump_until([&] { return (app.state.my_permissions & bit) != 0; }, 20000)
                    ? "ok " + std::to_string(app.state.my_permissions)
                    : "err " + std::to_string(app.state.my_permissions));
        } else if (cmd == "unfocus") {
            app.window_focused = false;
            waits_for_events = true;
            {
                std::lock_guard<std::mutex> lk(lines_mutex);
                wake_app = &app;
            }
            say("ok");
        } else if (cmd == "dm_seen_at") {
            std::string text;
            std::getline(in >> std::ws, text);
            const uint64_t end = SDL_GetTicks64() + 20000;
            while (!first_seen.count(text) && SDL_GetTicks64() < end) idle_step();
            say(first_seen.count(text) ? "ok " + std::to_string(first_seen[text]) : "err not seen");
        } else if (cmd == "dm_rows") {
            const auto rows = app.dm_history.load_messages(app.state.current_dm_id, 10000);
            std::set<std::string> texts;
            for (const auto& m : rows) texts.insert(m.content);
            say("ok " + std::to_string(rows.size()) + " " + std::to_string(texts.size()) + " " +
                std::to_string(app.state.dm_messages[app.state.current_dm_id].size()));
        } else if (cmd.rfind("direct", 0) == 0 || cmd == "file_dialog" || cmd == "click") {
            handle_direct(cmd, in);
        } else if (cmd == "share") {
            std::string title;
            std::getline(in >> std::ws, title);
            std::string row;
            for (const auto& w : quarn::platform::enumerate_windows())
                if (w.title == title) row = ScreenSharePicker::window_label(w);
            if (row.empty()) {
                say("err no window titled " + title);
                return true;
            }
            jevtest::WindowDriver drive(h);
            app.state.screen_share_requested = true;
            const bool picked = drive.click("Windows tab") && drive.click(row) && drive.click("Share");
            say(!picked ? "err the picker did not offer " + row
                        : h.pump_until([&] { return app.video_streamer.running.load(); }, 20000) ? "ok"
                                                                                                 : "err no stream");
        } else if (cmd == "unshare") {
            app.stop_video_streaming();
            say(h.pump_until([&] { return !app.video_streamer.running.load(); }, 5000) ? "ok" : "err still streaming");
        } else if (cmd == "watch") {
            uint32_t user = 0;
            in >> user;
            if (!h.pump_until([&] { return app.state.video_streams.count(user) != 0; }, 20000)) {
                say("err no stream of that user");
                return true;
            }
            ui::send_record(*app.net, quarn::MessageType::VideoWatchRequest, quarn::VideoWatchRequest{user});
            long pid = 0;
            h.pump_until(
                [&] {
                    std::lock_guard<std::mutex> lk(app.viewers_mutex);
                    auto it = app.viewers.find(user);
                    pid = it != app.viewers.end() && it->second->process.is_running() ? it->second->process.get_pid() : 0;
                    return pid != 0;
                },
                20000);
            say(pid ? "ok " + std::to_string(pid) : "err no viewer");
        } else if (cmd == "toast") {
            std::string text;
            std::getline(in >> std::ws, text);
            say(h.pump_until(
                    [&] {
                        return std::any_of(app.state.toasts.begin(), app.state.toasts.end(),
                                           [&](const Toast& t) { return t.text == text; });
                    },
                    20000)
                    ? "ok"
                    : "err no such toast");
        } else if (cmd == "video") {
            size_t viewers = 0;
            {
                std::lock_guard<std::mutex> lk(app.viewers_mutex);
                viewers = app.viewers.size();
            }
            say("ok streaming=" + std::to_string(app.state.video_streaming) +
                " running=" + std::to_string(app.video_streamer.running.load()) +
                " kbps=" + std::to_string(app.video_streamer.bitrate()) +
                " watching=" + std::to_string(app.state.watched_streams.size()) + " viewers=" + std::to_string(viewers) +
                " sound_sent=" + std::to_string(app.screen_audio_streamer.blocks_sent.load()) +
                " sound_silent=" + std::to_string(app.screen_audio_streamer.blocks_silent.load()));
        } else {
            say("err unknown command " + cmd);
        }
        return true;
    };

    for (;;) {
        std::string line;
        bool have = false, ended = false;
        {
            std::lock_guard<std::mutex> lk(lines_mutex);
            if (!lines.empty()) {
                line = lines.front();
                lines.pop_front();
                have = true;
            }
            ended = input_ended && lines.empty() && !have;
        }
        if (have && !handle(line)) break;
        if (ended) break;
        idle_step();
    }
    std::lock_guard<std::mutex> lk(lines_mutex);
    wake_app = nullptr;
    return 0;
}
