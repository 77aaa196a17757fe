// Peer-to-peer links, off-the-record chats and Direct mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/p2p/p2p_files.h"
#include "client/state/call_codes.h"
#include "client/state/p2p_codes.h"
#include "core/records_p2p.h"

namespace quarn::client {

struct P2pModel {
    struct P2pStatus {
        std::string text;
        bool connected = false;
        bool relay = false;
        bool failed = false;  // the last attempt failed in a way the interface shows
    };

    struct P2pFileAction {
        enum Kind : uint32_t { Send = 0, Accept = 1, Decline = 2, Cancel = 3, Dismiss = 4, Reveal = 5 };
        Kind kind = Send;
        uint32_t id = 0;
        uint64_t conversation = 0;
        std::vector<uint32_t> users;
        std::string path;
    };

    struct OtrLine {
        uint32_t from = 0;
        std::string text;
        int64_t time = 0;
    };

    struct OtrChat {
        int32_t state = otr::kConnecting;  // otr::State
        uint32_t peer = 0;
        int64_t since = 0;
        std::deque<OtrLine> lines;
        std::string status;
        int32_t new_lines = 0;
    };

    struct DirectRow {
        std::string fingerprint;
        std::string name;
        std::string nickname;
        std::string met;
        std::string check_number;
        bool online = false;
        bool verified = false;
        bool connected = false;
        uint64_t waiting = 0;
        uint32_t peer_id = 0;
    };

    struct DirectRendezvousRow {
        std::string name;
        bool connected = false;
        std::string status;
    };

    struct DirectLine {
        bool mine = false;
        std::string text;
        int64_t time_ms = 0;
        bool delivered = false;
    };

    struct P2pTestRequest {
        uint64_t conversation_id = 0;
        uint32_t user_id = 0;
    };

    static constexpr size_t kMaxQueuedP2pSignals = 512;
    static constexpr size_t kMaxQueuedTurnCredentials = 64;
    static constexpr size_t kMaxQueuedRendezvousFrames = 1024;

    P2pConfig p2p_config;
    bool p2p_config_received = false;
    std::vector<P2pSignal> p2p_signals;
    std::vector<P2pTurnCredentials> turn_credentials;
    std::vector<RendezvousFrame> rendezvous_frames;
    std::unordered_map<uint32_t, P2pStatus> p2p_status;
    std::vector<P2pTestRequest> p2p_test_requests;
    std::vector<P2pFileAction> p2p_file_actions;
    std::unordered_map<uint64_t, OtrChat> otr_chats;

    // ---- peer links
    struct OtrOutgoing {
        uint64_t conversation = 0;
        std::string text;
    };
    bool p2p_active = false;
    // How the current DM call's voice travels, for the call tag.
    bool p2p_call_direct = false;
    bool p2p_call_relay = false;
    bool p2p_sharing = false;
    uint64_t p2p_call_others = 0;
    uint64_t p2p_call_direct_count = 0;
    uint64_t p2p_call_sent = 0;
    uint64_t p2p_call_received = 0;
    uint32_t p2p_call_upload_kbps = 0;
    bool p2p_share_request = false;
    bool p2p_share_stop_request = false;
    uint32_t p2p_watch_request = 0;
    std::vector<P2pFiles::View> p2p_transfers;
    std::vector<uint64_t> otr_start_requests;
    std::vector<uint64_t> otr_end_requests;
    std::vector<OtrOutgoing> otr_outgoing;
    std::vector<uint64_t> dm_typing_requests;
    // Direct mode's call state (direct_call::State), written by Direct mode: while in a call it
    // owns the voice client's direct sender.
    int32_t direct_call_state = direct_call::kIdle;

    // ---- Direct mode
    // Rows the Direct screens draw, rebuilt by the shell every frame while Direct mode runs.
    bool direct_running = false;
    std::string direct_error;
    std::string direct_status;
    std::vector<DirectRendezvousRow> direct_rendezvous_rows;
    std::string direct_fingerprint;
    std::string direct_code;
    std::string direct_share_rendezvous;
    std::vector<DirectRow> direct_rows;
    std::vector<DirectLine> direct_lines;
    std::vector<P2pFiles::View> direct_transfers;
    // Requests from the Direct screens, applied once by the shell and cleared.
    struct DirectSend {
        std::string fingerprint;
        std::string text;
    };
    std::string direct_add_request;
    std::string direct_remove_request;
    std::string direct_verify_request;
    struct DirectNickname {
        std::string fingerprint;
        std::string nickname;
    };
    std::optional<DirectNickname> direct_nickname_request;
    std::vector<DirectSend> direct_send_requests;
    std::vector<P2pFileAction> direct_file_actions;
    // The Direct home page is shown instead of the server screens.
    bool home_view = false;

    // The composer's "Share my Direct contact" item: sends the Direct contact card on its next frame.
    bool share_direct_contact_requested = false;
    // ---- Direct screens and calls
    // The Direct home page replaces the login screen while signed out.
    bool direct_home = false;
    // The Direct call (state in direct_call_state): the other side's fingerprint and when the
    // state began (now_ms).
    std::string direct_call_peer;
    int64_t direct_call_since = 0;
    bool direct_call_muted = false;
    // The call's microphone sends now (the shell's copy, for the call bar's talk state).
    bool direct_call_talking = false;
    // Requests from the call bar and the ring dialog, taken by the call's state machine.
    std::string direct_call_request;
    bool direct_call_accept = false;
    bool direct_call_decline = false;
    bool direct_call_hang_up = false;
    bool direct_call_toggle_mute = false;
};

}  // namespace quarn::client
