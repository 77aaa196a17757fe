// The real client App driven by commands on standard input, one per line, for tests that need
// several clients at once (run it under Xvfb, one process per client). Between commands it keeps
// stepping frames. Every command is answered by one line on standard output: "ok ...",
// "err <why>" or, for "state", "state key=value ...".
//
//   login PORT USER PASSWORD   sign in to the fixture server on 127.0.0.1 (waits up to 20 s)
//   set KEY=VALUE              one settings line, as in the settings file
//   join CHANNEL               join a voice channel; answered once the voice client runs
//   leave                      leave the voice channel
//   mute | unmute | deafen | undeafen
//   key                        wait until the voice client holds a media key
//   pump MS                    step frames for MS milliseconds
//   state                      the voice client's and the model's figures
//   quit
//
// Other areas add their commands to `handle`.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "client/av/voice_actions.h"
#include "client/av/voice_leave.h"
#include "tests/client/app/app_harness.h"

using namespace quarn::client;

namespace {

std::mutex lines_mutex;
std::deque<std::string> lines;
bool input_ended = false;

void say(const std::string& s) {
    std::printf("%s\n", s.c_str());
    std::fflush(stdout);
}

std::string voice_state(App& app) {
    VoiceClient& v = app.voice;
    std::ostringstream o;
    size_t key = 0;
    {
        std::lock_guard<std::mutex> lk(v.key_mutex);
        key = v.key.size();
    }
    int speaking_members = 0;
    if (auto it = app.state.voice_users.find(app.state.voice_channel_id); it != app.state.voice_users.end())
        for (const auto& u : it->second) speaking_members += u.speaking;
    o << "state connection=" << app.state.connection_state << " user=" << app.state.own_user_id
      << " channel=" << app.state.voice_channel_id << " running=" << v.running.load() << " muted=" << v.muted.load()
      << " deafened=" << v.deafened.load() << " key=" << key << " sent=" << v.totals.sent.load()
      << " gated=" << v.totals.gated.load() << " padded=" << v.totals.padded.load() << " received=" << v.totals.received.load()
      << " decoded=" << v.totals.decoded.load() << " concealed=" << v.totals.concealed.load()
      << " late=" << v.totals.late.load() << " full=" << v.totals.full.load() << " max_queue=" << v.totals.max_queue.load()
      << " sequence=" << v.next_sequence << " speaking_members=" << speaking_members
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
        }
        std::lock_guard<std::mutex> lk(lines_mutex);
        input_ended = true;
    }).detach();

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
            h.log_in(port, user, pass, false);
            say(h.pump_until([&] { return app.state.connection_state == 5; }, 20000) ? "ok" : "err not signed in");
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
            app.voice.muted = cmd == "mute";
            app.send_voice_state();
            say("ok");
        } else if (cmd == "deafen" || cmd == "undeafen") {
            app.voice.deafened = cmd == "deafen";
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
            say(h.pump_until([&] { return app.state.dm_call.state != 0; }, 20000) ? "ok" : "err no call");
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
        app.step();
        SDL_Delay(5);
    }
    return 0;
}
