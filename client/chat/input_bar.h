// The channel composer under the message list: why the user cannot post, the reply and edit
// banners, the slow-mode note, the status line and the message input with its buttons. It keeps
// one draft per channel and turns the text into an edit, an effect, a slash command or a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/network_client.h"
#include "client/av/audio_device.h"
#include "client/av/voice_message_recorder.h"
#include "client/chat/gif_picker.h"
#include "client/media/clipboard_image.h"
#include "core/paths.h"
#include "client/state/app_state.h"
#include "client/ui/composer_field.h"

namespace quarn::client {

// The schedule picker's arithmetic, in local time: the instant of day `day_offset` from `now_ms`
// at hour:minute:00; the "Sends" label of an instant; the remaining-time text of the list.
int64_t schedule_send_time(int64_t now_ms, int day_offset, int hour, int minute);
std::string schedule_when_label(int64_t now_ms, int64_t at_ms);
// The picker's day offset, hour and minute that name the instant at (day offset capped at 7).
struct ScheduleFields {
    int day = 0, hour = 0, minute = 0;
};
ScheduleFields schedule_fields_for(int64_t now_ms, int64_t at_ms);
// The soonest a message can be scheduled for, after now.
inline constexpr int64_t kScheduleLeadMs = 30000;
// The time the picker opens at: the last chosen hour:minute today while that is still ahead,
// else the next whole hour that is.
int64_t schedule_opening_time(int64_t now_ms, int hour, int minute);
std::string schedule_remaining(int64_t remaining_ms);
// Upload sizes: "%zu B" below 1024, "%.1f KB" up to 1048575, "%.1f MB" above.
std::string upload_size_text(uint64_t bytes);
// The current channel's upload whose progress the composer shows: the last unfinished one,
// else the first; null when none.
const PendingUpload* shown_upload(const AppState& state);

class InputBar {
public:
    static constexpr size_t kBufferSize = ui::kComposerBufferSize;

    void render(AppState& state, NetworkClient& net);

    void send_message(AppState& state, NetworkClient& net);
    void send_gif(AppState& state, NetworkClient& net, uint64_t media_id);
    void begin_input_edit(AppState& state, uint64_t message_id, const std::string& text);
    void cancel_input_edit(AppState& state);
    void render_schedule_picker(AppState& state, NetworkClient& net);
    void render_scheduled_messages_popup(AppState& state, NetworkClient& net);
    void render_poll_creator(AppState& state, NetworkClient& net);
    void render_forum_bar(AppState& state, NetworkClient& net);
    // What "Create poll..." does: two empty options, no time limit, both flags off.
    void open_poll_creator();
    // What "Schedule message..." does: the picker starts from the composer's text, no time chosen.
    void open_schedule_picker();
    // Starts the "Attach File" dialog; its choice is uploaded when it ends.
    void open_file_dialog(AppState& state, NetworkClient& net);
    void start_voice_recording();
    void voice_preview_start_playback();
    void voice_preview_stop_playback();
    void voice_preview_poll();

    // The "/" completion: built-in effect commands, then (outside encrypted channels) the server's.
    static void slash_candidates(const AppState& state, const std::string& typed, std::vector<std::string>& names,
                                 std::vector<std::string>& hints);

    float content_height = 0;  // of the composer's content on its last drawing; 0 before the first
    char buffer[kBufferSize] = {};
    ui::ComposerField field;
    uint32_t composer_channel = 0;
    uint32_t opened_channel = 0;  // the channel whose opening gave the composer the caret
    std::string pre_edit_text;
    std::string synced_draft;  // the text last handed to the drafts store for the composer channel
    std::string status_text;
    int64_t status_time = 0;
    bool status_names_upload = false;  // the status says an upload starts: it goes once none runs
    // The edit last sent, until the server's broadcast of it arrives; without one in
    // kEditAnswerMs the status line says so, as the protocol has no refusal for an edit.
    struct AwaitedEdit {
        uint32_t channel = 0;
        uint64_t message = 0;
        std::string text;
        int64_t sent_at = 0;
    } awaited_edit;
    static constexpr int64_t kEditAnswerMs = 10000;
    bool spoiler_next = false;
    int64_t last_typing_sent = 0;
    uint64_t previous_length = 0;
    float chosen_height = 0;  // 0: automatic
    char schedule_text[2048] = {};
    int schedule_day = 0, schedule_hour = 9, schedule_minute = 0;
    int64_t schedule_at = 0;  // 0 none chosen, -1 from the fields this frame
    bool poll_open = false;
    char poll_question[256] = {};
    char poll_options[10][128] = {};
    int poll_count = 2;
    bool poll_anonymous = false, poll_multiple = false;
    int poll_duration = 0;
    bool post_open = false;
    char post_title[101] = {};
    char post_body[4001] = {};
    FileDialogTask attach_dialog;
    ClipboardImageRead clipboard_read;
    VoiceMessageRecorder recorder;
    bool voice_preview_shown = false;
    AudioDevice preview_device;
    bool preview_playing = false;
    uint64_t preview_pos = 0;  // in samples
    GifPicker gif_picker;

private:
    void cancel_reply_or_edit(AppState& state);
    void take_stray_typing();
    void set_status(const AppState& state, std::string text);
    void render_banners(AppState& state);
    void render_status(AppState& state);
    void check_awaited_edit(AppState& state);
    // Ends what the composer holds for its requests: a scheduled text goes once it is taken, a
    // refused message's text comes back, a refused poll or post opens its dialog again.
    void take_ended_requests(AppState& state);
    void render_attach_buttons(AppState& state, NetworkClient& net);
    void attach_chosen(AppState& state, NetworkClient& net, const std::string& path);
    void paste_clipboard_image(AppState& state, NetworkClient& net);
    void finish_clipboard_image(AppState& state, NetworkClient& net);
    bool render_voice_rows(AppState& state, NetworkClient& net);
    void handle_keys(AppState& state, const ChannelDescriptor* ch, bool list_was_open);
};

}  // namespace quarn::client
