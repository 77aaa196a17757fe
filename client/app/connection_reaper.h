// Connections dropped while they still resolve or shake hands are ended on threads of their own,
// so that the frame loop never waits for them. The threads are never detached: one left running
// could push its last wake event after SDL_Quit. Main thread only.
#pragma once

#include <memory>

namespace quarn::client {

class App;
class NetworkClient;

// Ends `client` on a new thread, kept under `owner` (tests run several Apps in one process).
void end_connection_later(const App* owner, std::unique_ptr<NetworkClient> client);
// Joins the owner's threads that are done; with `all`, waits for every one of them.
void join_ended_connections(const App* owner, bool all);

}  // namespace quarn::client
