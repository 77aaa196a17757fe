#include "client/ui/emoji_atlas.h"

namespace quarn::client {

uint64_t EmojiAtlas::get_texture(const std::string& id) const {
    if (auto it = builtin_.find(id); it != builtin_.end()) return it->second;
    if (auto it = custom_.find(id); it != custom_.end()) return it->second;
    return 0;
}

}  // namespace quarn::client
