// The emoji the client draws as pictures: OpenMoji's set, read from the pack that scripts/setup
// renders (one PNG per emoji with its name and keywords). It finds emoji in text, sequences with
// joiners, skin tones and flags included, and gives each one character the font atlas draws it
// as: its own code point for a lone emoji, one of the private use area for a sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::client::ui {

struct EmojiEntry {
    // The name, keywords and group are read from the pack where it lies (mapped), not copied.
    std::string text;           // the characters, with the presentation selector a picker inserts
    std::string_view name;      // "grinning face"
    std::string shortcode;      // "grinning_face"
    std::string_view keywords;  // "cheerful, cheery, face"
    std::string_view group;     // "smileys-emotion"
    uint32_t glyph = 0;     // the character the atlas draws it as
    int32_t skin_tone_of = -1;  // the entry this is a skin tone of
    size_t png_offset = 0;
    size_t png_size = 0;
};

class EmojiSet {
public:
    EmojiSet() = default;
    ~EmojiSet();
    EmojiSet(const EmojiSet&) = delete;
    EmojiSet& operator=(const EmojiSet&) = delete;

    // Reads a pack; false (and `error` says why) when it is missing or malformed. A file is
    // mapped, so only the pictures drawn are ever read in.
    bool load_file(const std::string& path, std::string* error = nullptr);
    bool load(std::string bytes, std::string* error = nullptr);
    bool loaded() const { return !entries_.empty(); }

    const std::vector<EmojiEntry>& entries() const { return entries_; }
    int picture_size() const { return picture_size_; }
    // The PNG of an entry, inside the pack.
    std::string_view png(const EmojiEntry& e) const;

    // The emoji that starts `text`: its entry and its length in bytes, or -1. A lone character
    // that is text by default (U+2764, "#") counts only with U+FE0F after it.
    struct Match {
        int32_t index = -1;
        size_t length = 0;
    };
    Match match(std::string_view text) const;
    // The text as the atlas draws it: each sequence replaced by its one character, presentation
    // selectors dropped. Text without a byte of U+2000 or above is returned as it is.
    std::string display(std::string_view text) const;
    static bool may_hold_emoji(std::string_view text);
    // The entries whose pictures `text` shows, appended to `out` (the same entry may repeat).
    void collect(std::string_view text, std::vector<int32_t>& out) const;
    // The entry drawn as `glyph`, or -1.
    int32_t by_glyph(uint32_t glyph) const;
    // The entry with this exact shortcode, or -1.
    int32_t by_shortcode(std::string_view shortcode) const;

    // Entries for a picker or a completion list, best first: every word of `query` (case-
    // insensitive) begins a word of the name, the shortcode or a keyword; a name match ranks
    // above a keyword match. Skin-tone variants are left out. An empty query lists the set in
    // OpenMoji's order.
    std::vector<int32_t> search(std::string_view query, size_t limit) const;

private:
    bool parse(std::string* error);
    void release();

    std::vector<EmojiEntry> entries_;
    std::string owned_;
    void* map_ = nullptr;
    size_t map_size_ = 0;
    std::string_view bytes_;
    size_t blob_ = 0;
    int picture_size_ = 0;
    // Sequences without U+FE0F, by their code points (looked up without a copy: match() runs for
    // every drawn text that may hold emoji); the first code points of all.
    struct SequenceHash {
        using is_transparent = void;
        size_t operator()(std::u32string_view s) const { return std::hash<std::u32string_view>{}(s); }
    };
    std::unordered_map<std::u32string, int32_t, SequenceHash, std::equal_to<>> sequences_;
    std::vector<uint64_t> starts_;
    std::unordered_map<uint32_t, int32_t> by_glyph_;
    std::unordered_map<std::string, int32_t> by_shortcode_;
    size_t longest_ = 0;
};

// Characters that draw nothing inside emoji: the joiner, the variation selectors and the keycap.
bool emoji_joiner(uint32_t cp);

}  // namespace quarn::client::ui
