// The interface image pump: avatars, banners, link pictures, custom emoji, the server's icon
// and banner and role icons decoded on App's own decoder thread and filed as textures.
#include <cstdio>

#include "client/app/app.h"
#include "core/log.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

constexpr int64_t kLinkSweepEveryMs = 60000;
// Measured at sweeps a minute apart, so a picture last used at 0 goes at the first sweep from
// 600000 on, up to about a minute late.
constexpr int64_t kLinkIdleMs = 600000;

// FNV-1a: tells one avatar's bytes from the next version's.
uint64_t content_hash(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    // The multiplication wraps modulo 2^64, which is defined for unsigned types. Each step feeds
    // on the last one, so the order of the bytes counts too.
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Frees a picture that is an animation or one texture.
void release(TextureManager& tm, uint64_t& texture, AnimatedTexture& anim, bool animated) {
    // For an animation `texture` is the id of its first frame, which goes with the animation.
    // Destroying both would free that frame twice, hence one or the other.
    if (animated || !anim.empty()) tm.destroy(anim);
    else if (texture != 0) tm.destroy(texture);
    anim = AnimatedTexture{};
    texture = 0;
}

}  // namespace

// Works in three steps: new picture bytes are handed to the decoder, finished decodes are uploaded
// and filed, and idle link textures are freed. A decode ends in a later step or a later call, so
// what it was for is kept in ui_decode_targets under its id. The target's generation tells whether
// the result is still wanted when it comes back.
void App::update_ui_images() {
    AppState& s = state;
    TextureManager& tm = s.texture_manager;
    const int64_t now = now_ms();

    auto submit = [&](UiDecodeTarget target, std::vector<uint8_t> bytes, int max_side) {
        // Created with the first picture submitted; until then the collecting step below is
        // skipped.
        if (!ui_decoder) ui_decoder = std::make_unique<AsyncImageDecoder>();
        // A GIF is known by its first three bytes. Link pictures and custom emoji are filed as one
        // texture id with no place for an animation, so theirs are requested as stills.
        const bool animated = bytes.size() > 3 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F' &&
                              target.kind != UiPicture::LinkPicture && target.kind != UiPicture::CustomEmoji;
        const uint64_t id = next_ui_decode_id++;
        // Recorded before the submit, so that a result finds its target by id.
        ui_decode_targets[id] = std::move(target);
        AsyncImageDecoder::Request r;
        r.id = id;
        // An animation's bytes go to the media cache folder: frames the budget drops are
        // decoded again from there.
        r.bytes = std::move(bytes);
        r.keep_source = animated;
        r.spool_dir = s.media_cache.cache_dir();
        r.animated = animated;
        r.max_side = max_side;
        ui_decoder->submit(std::move(r));
    };
    // Goes by avatar_textures: a user without an entry there is left alone. The animation, if
    // there is one, owns the texture id in the map, so just one of the two is destroyed. The
    // caller may file a new picture right after.
    auto forget_avatar = [&](uint32_t user) {
        auto tex = s.avatar_textures.find(user);
        if (tex == s.avatar_textures.end()) return;
        auto img = s.avatars.find(user);
        if (img != s.avatars.end() && !img->second.anim.empty()) tm.destroy(img->second.anim);
        else if (tex->second != 0) tm.destroy(tex->second);
        if (img != s.avatars.end()) s.avatars.erase(img);
        s.avatar_textures.erase(tex);
    };

    // A user's avatar that cannot be shown is marked known (texture 0) and asked: the views ask
    // for neither again until the user sends another picture.
    auto settle_refused = [&](uint32_t user) {
        // try_emplace leaves an existing entry as it is, so a live texture id is not overwritten
        // with 0 and lost.
        s.avatar_textures.try_emplace(user, 0);
        s.avatar_requested.insert(user);
    };
    for (AppState::PendingAvatar& a : s.pending_avatar_images) {
        // An empty image means the user has no avatar now: the picture held is freed and the noted
        // refusal dropped, so the same bytes would be tried again later.
        if (a.image.empty()) {
            s.avatar_refused.erase(a.user_id);
            forget_avatar(a.user_id);
            continue;
        }
        // The hash travels as the target's generation. If the decode fails, it is what
        // avatar_refused stores, and the same bytes arriving again are then settled here without
        // another decode.
        const uint64_t hash = content_hash(a.image);
        if (auto refused = s.avatar_refused.find(a.user_id); refused != s.avatar_refused.end() && refused->second == hash) {
            settle_refused(a.user_id);
            continue;
        }
        submit(UiDecodeTarget{UiPicture::Avatar, a.user_id, {}, 0, hash}, std::move(a.image), 256);
    }
    // The images were moved out in the loop, so the entries left are husks and must not be
    // submitted again.
    s.pending_avatar_images.clear();
    // The banner's version goes along as generation and is compared with the user's flair once the
    // decode is done.
    for (AppState::PendingBanner& b : s.pending_banner_images)
        submit(UiDecodeTarget{UiPicture::UserBanner, b.user_id, {}, 0, b.version}, std::move(b.image), 1024);
    s.pending_banner_images.clear();
    for (AppState::LinkPreviewImage& l : s.link_preview_decode_queue) {
        if (l.image.empty()) continue;
        // Marks the URL as being decoded; the mark is taken off when its result comes in.
        s.link_preview_decode_requested.insert(l.url);
        submit(UiDecodeTarget{UiPicture::LinkPicture, 0, l.url, 0, 0}, std::move(l.image), 360);
    }
    s.link_preview_decode_queue.clear();
    if (s.custom_emoji_stale) {
        s.custom_emoji_stale = false;
        std::unordered_set<std::string> names;
        // Names are gathered first, so that emoji gone from the list can be removed before the new
        // ones are submitted. Those still listed keep their present picture until their decode is
        // filed.
        for (const CustomEmojiDescriptor& e : s.custom_emoji) names.insert(e.name);
        for (const std::string& held : s.emoji_atlas.get_custom_ids())
            if (!names.count(held)) s.emoji_atlas.remove_custom(held, tm);
        for (CustomEmojiDescriptor& e : s.custom_emoji) submit(UiDecodeTarget{UiPicture::CustomEmoji, 0, e.name, 0, 0}, std::move(e.image_data), 128);
        // The image bytes were moved into the requests, so the list is used up. The next change
        // has to fill it again before setting the stale flag.
        s.custom_emoji.clear();
    }
    if (!s.server_icon_bytes.empty()) {
        std::vector<uint8_t> bytes = std::move(s.server_icon_bytes);
        // A moved-from vector has no guaranteed content. Clearing it makes sure the test above
        // fails on the next call and the icon is not submitted twice.
        s.server_icon_bytes.clear();
        // Each new icon raises the generation, so a slower decode of an earlier one is dropped: if
        // A was sent as 4 and B as 5, A's result no longer matches.
        submit(UiDecodeTarget{UiPicture::ServerIcon, 0, {}, 0, ++server_icon_generation}, std::move(bytes), 512);
    }
    if (!s.server_banner_bytes.empty()) {
        std::vector<uint8_t> bytes = std::move(s.server_banner_bytes);
        s.server_banner_bytes.clear();
        submit(UiDecodeTarget{UiPicture::ServerBanner, 0, {}, 0, ++server_banner_generation}, std::move(bytes), 4096);
    }
    if (s.role_icons_stale) {
        s.role_icons_stale = false;
        // One generation covers the whole batch: a new set of roles makes all icon decodes still
        // under way for the former set stale.
        ++role_icons_generation;
        std::unordered_set<uint32_t> kept;
        for (const RoleDescriptor& r : s.roles) {
            if (r.icon.empty()) continue;
            kept.insert(r.role_id);
            // The icon is copied here, not moved, because the role list stays in place after this
            // pass.
            submit(UiDecodeTarget{UiPicture::RoleIcon, 0, {}, r.role_id, role_icons_generation}, r.icon, 128);
        }
        // Frees the icons of roles that are gone or have none now. A role that still has one keeps
        // its old texture until the new decode replaces it.
        for (auto it = s.role_icons.begin(); it != s.role_icons.end();) {
            if (kept.count(it->first)) {
                ++it;
                continue;
            }
            release(tm, it->second.texture, it->second.anim, it->second.animated);
            it = s.role_icons.erase(it);
        }
    }

    if (ui_decoder) {
        for (AsyncImageDecoder::Result& r : ui_decoder->take_done(16)) {
            auto found = ui_decode_targets.find(r.id);
            if (found == ui_decode_targets.end()) continue;
            // Moved out before the erase, which destroys the map's entry.
            const UiDecodeTarget t = std::move(found->second);
            ui_decode_targets.erase(found);
            // Stands before the check for success, so a failed link picture loses its mark as
            // well.
            if (t.kind == UiPicture::LinkPicture) s.link_preview_decode_requested.erase(t.name);
            if (t.kind == UiPicture::ServerIcon || t.kind == UiPicture::ServerBanner || t.kind == UiPicture::RoleIcon) {
                const uint64_t current = t.kind == UiPicture::ServerIcon     ? server_icon_generation
                                         : t.kind == UiPicture::ServerBanner ? server_banner_generation
                                                                             : role_icons_generation;
                // A stale or failed result leaves the picture shown so far in place.
                if (t.generation != current || !r.ok) continue;
            } else if (!r.ok) {
                if (t.kind == UiPicture::Avatar) {
                    // The generation is the content hash. With 7 on record, another failure of 7
                    // is silent, while a failure of 9 replaces it and is reported once.
                    auto [refused, fresh] = s.avatar_refused.try_emplace(t.user_id, t.generation);
                    if (!fresh && refused->second != t.generation) {
                        refused->second = t.generation;
                        fresh = true;
                    }
                    if (fresh) {
                        std::fprintf(stderr, "[Avatar] Picture of user %u not shown (refused or undecodable); not asked for again until it changes\n",
                                     t.user_id);
                        if (t.user_id == s.own_user_id) s.toast_error("Your avatar image could not be decoded");
                    }
                    // The former avatar goes too, and the entry of 0 is made after it, since
                    // forget_avatar erases the entry.
                    forget_avatar(t.user_id);
                    settle_refused(t.user_id);
                }
                if (t.kind == UiPicture::CustomEmoji)
                    std::fprintf(stderr, "[EmojiAtlas] Failed to decode custom emoji: %s\n", log::printable(t.name).c_str());
                // A failed user banner or link picture ends here without a message, and what was
                // filed for it before stays.
                continue;
            }
            AnimatedTexture anim;
            uint64_t texture = 0;
            if (r.frame_count < 2) {
                texture = tm.create(r.pixels.get(), r.width, r.height);
            } else {
                anim = tm.create_animated(r.pixels.get(), r.width, r.height, r.delays_ms.data(), r.frame_count,
                                          AnimationSource{{}, std::move(r.shared_bytes), r.max_side, std::move(r.spooled)}, r.source_width,
                                          r.source_height);
                // The first frame's id stands for the whole animation where a single texture is
                // expected.
                texture = anim.first();
            }
            // The upload gave no texture. Nothing has been filed yet, so the old picture remains.
            if (texture == 0) {
                tm.destroy(anim);
                continue;
            }
            const bool animated = r.frame_count > 1;
            switch (t.kind) {
            case UiPicture::Avatar: {
                // Must run before the new id is stored: it finds the old texture through the same
                // map entries.
                forget_avatar(t.user_id);
                s.avatar_refused.erase(t.user_id);
                // Takes back the mark settle_refused may have set.
                s.avatar_requested.erase(t.user_id);
                s.avatar_textures[t.user_id] = static_cast<uint32_t>(texture);
                AppState::AvatarImage& img = s.avatars[t.user_id];
                img.width = r.width;
                img.height = r.height;
                img.anim = std::move(anim);
                break;
            }
            case UiPicture::LinkPicture: {
                auto old = s.link_preview_textures.find(t.name);
                if (old != s.link_preview_textures.end() && old->second != 0) tm.destroy(old->second);
                s.link_preview_textures[t.name] = static_cast<uint32_t>(texture);
                // Counts as used on arrival, so the sweep at the end of this call does not take it
                // for idle.
                s.link_preview_used_at[t.name] = now;
                break;
            }
            case UiPicture::CustomEmoji:
                s.emoji_atlas.set_custom(t.name, texture, tm);
                break;
            case UiPicture::ServerIcon:
                // Needs the old animated flag, so it runs before the fields are overwritten. The
                // same holds for the banner and the role icons.
                release(tm, s.server_icon_texture, s.server_icon_anim, s.server_icon_animated);
                s.server_icon_texture = texture;
                s.server_icon_anim = std::move(anim);
                s.server_icon_width = r.width;
                s.server_icon_height = r.height;
                s.server_icon_animated = animated;
                break;
            case UiPicture::ServerBanner:
                release(tm, s.server_banner_texture, s.server_banner_anim, s.server_banner_animated);
                s.server_banner_texture = texture;
                s.server_banner_anim = std::move(anim);
                s.server_banner_width = r.width;
                s.server_banner_height = r.height;
                s.server_banner_animated = animated;
                break;
            case UiPicture::RoleIcon: {
                AppState::RoleIconTexture& icon = s.role_icons[t.role_id];
                release(tm, icon.texture, icon.anim, icon.animated);
                icon.texture = texture;
                icon.anim = std::move(anim);
                icon.animated = animated;
                icon.width = r.width;
                icon.height = r.height;
                break;
            }
            case UiPicture::UserBanner: {
                auto flair = s.flairs.find(t.user_id);
                // The user may have changed or dropped the banner during the decode. Nothing would
                // hold this texture then, so it is destroyed at once.
                if (flair == s.flairs.end() || flair->second.banner_version != t.generation) {
                    if (animated) tm.destroy(anim);
                    else tm.destroy(texture);
                    break;
                }
                AppState::UserBanner& b = s.banners[t.user_id];
                if (!b.anim.empty()) tm.destroy(b.anim);
                else if (b.texture != 0) tm.destroy(b.texture);
                b.texture = texture;
                b.textures = {texture};
                b.anim = std::move(anim);
                b.width = r.width;
                b.height = r.height;
                b.version = static_cast<uint32_t>(t.generation);
                break;
            }
            default:
                if (animated) tm.destroy(anim);
                else tm.destroy(texture);
            }
        }
    }

    if (now - last_link_sweep_ms >= kLinkSweepEveryMs) {
        last_link_sweep_ms = now;
        for (auto it = s.link_preview_textures.begin(); it != s.link_preview_textures.end();) {
            auto used = s.link_preview_used_at.find(it->first);
            // A texture without a recorded use counts as idle since time 0.
            const int64_t idle = used == s.link_preview_used_at.end() ? now : now - used->second;
            // Freed just while link_preview_images has an entry for the URL; without one the
            // texture stays, however long it was idle.
            if (idle >= kLinkIdleMs && s.link_preview_images.count(it->first)) {
                if (it->second != 0) tm.destroy(it->second);
                it = s.link_preview_textures.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void App::update_pending_images() {
    update_ui_images();
    if (!state.server_theme_pending) return;
    if (config.use_server_theme) {
        theme = state.server_theme;
        theme.apply();
        apply_title_bar_color();
    }
    // Cleared even when the user does not follow the server theme, so switching that setting on
    // later does not apply this pending theme from here.
    state.server_theme_pending = false;
}

}  // namespace quarn::client
