// The soundboard popup of the voice panel: volume and mute, the server's sounds as a grid of
// emoji buttons that play a sound for the whole channel, and for those allowed to manage the
// soundboard the emoji change, delete and upload.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/network_client.h"
#include "client/state/app_state.h"
#include "core/paths.h"

namespace quarn::client {

// The label of a sound's button when its emoji has no picture: the name's first two bytes,
// never half a character.
std::string sound_button_label(const std::string& name);
// Whether a sound is listed for the search text (both compared in lower case).
bool sound_matches(const std::string& name, const std::string& search);

class SoundboardPanel {
public:
    void render(AppState& state, NetworkClient& net);
    // The file chosen in the upload form, as the file dialog hands it over.
    void upload_file(AppState& state, NetworkClient& net, const std::string& path);

private:
    void render_grid(AppState& state, NetworkClient& net, bool manage);
    void render_upload(AppState& state, NetworkClient& net);

    bool form_open_ = false;
    char name_[64] = {};
    char emoji_[64] = {};
    bool uploading_ = false;
    uint64_t upload_id_ = 0;
    uint32_t edit_sound_id_ = 0;
    char edit_emoji_[64] = {};
    char search_[64] = {};
    FileDialogTask dialog_;
};

}  // namespace quarn::client
