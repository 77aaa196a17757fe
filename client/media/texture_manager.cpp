#include "client/media/texture_manager.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdio>

#include "client/media/image_decoder.h"

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace quarn::client {

namespace {

// Main thread only, as every GL call here.
uint64_t g_texture_generation = 0;
uint64_t g_animation_epoch = 1;
// An animation was drawn in the epoch now running.
bool g_animation_drawn = false;

// Drawn in this many of the last interface frames: on screen, kept before anything idle.
constexpr uint64_t kInViewEpochs = 2;
// Frames are decoded at the drawn side rounded up to this step, so small changes of size
// (a resized panel, a fractional scale) decode nothing again.
constexpr int32_t kSideStep = 16;
// Interface frames in a row drawn larger (or much smaller) than decoded before decoding again:
// a larger picture is wanted at once, a smaller one only after the larger view (a tooltip,
// a profile) has stayed closed a while.
constexpr int32_t kGrowEpochs = 2;
constexpr int32_t kShrinkEpochs = 120;
// Decodes uploaded per interface frame, so one frame never stalls on many.
constexpr size_t kUploadsPerFrame = 2;

// Replaces a texture's picture and size under the same name.
bool respecify_rgba(uint64_t texture_id, const uint8_t* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0 || !SDL_GL_GetCurrentContext()) return false;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_id));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++g_texture_generation;
    return true;
}

bool in_view(const AnimationFrames& f) { return g_animation_epoch - f.drawn_epoch < kInViewEpochs; }

int32_t longer_side(int32_t w, int32_t h) { return std::max(w, h); }

// The side to decode at for the size last drawn (else as decoded now), within the source's cap
// and never above the picture's own size.
int32_t wanted_side(const AnimationFrames& f) {
    int32_t cap = longer_side(f.source_width, f.source_height);
    if (f.source.max_side > 0) cap = std::min(cap, f.source.max_side);
    int32_t side = longer_side(f.width, f.height);
    if (f.last_drawn_side > 0) side = (f.last_drawn_side + kSideStep - 1) / kSideStep * kSideStep;
    return std::clamp(side, 1, std::max(cap, 1));
}

// The bytes of the frames after the first at that side, scaled as downscale_rgba scales.
uint64_t frame_bytes_at(const AnimationFrames& f, int32_t side) {
    const int32_t longer = longer_side(f.source_width, f.source_height);
    if (longer <= 0 || f.frame_count < 2) return 0;
    uint64_t w = static_cast<uint64_t>(f.source_width), h = static_cast<uint64_t>(f.source_height);
    if (side < longer) {
        const double scale = static_cast<double>(side) / longer;
        w = std::max<uint64_t>(1, static_cast<uint64_t>(f.source_width * scale));
        h = std::max<uint64_t>(1, static_cast<uint64_t>(f.source_height * scale));
    }
    return w * h * 4 * static_cast<uint64_t>(f.frame_count - 1);
}

GLuint upload_rgba(const uint8_t* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0 || !SDL_GL_GetCurrentContext()) return 0;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++g_texture_generation;
    return tex;
}

}  // namespace

uint64_t texture_generation() { return g_texture_generation; }
uint64_t animation_epoch() { return g_animation_epoch; }

uint64_t AnimationFrames::frame_bytes() const {
    if (frames.size() < 2) return 0;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 * (frames.size() - 1);
}

uint32_t load_png_texture(const std::string& path, int& width, int& height) {
    int n = 0;
    unsigned char* px = stbi_load(path.c_str(), &width, &height, &n, 4);
    if (!px) return 0;
    const GLuint tex = upload_rgba(px, width, height);
    stbi_image_free(px);
    return tex;
}

AnimatedTexture AnimatedTexture::of(std::vector<uint64_t> frames, std::vector<int32_t> delays_ms) {
    AnimatedTexture anim;
    anim.shared = std::make_shared<AnimationFrames>();
    anim.shared->still = frames.empty() ? 0 : frames.front();
    anim.shared->frame_count = static_cast<int32_t>(frames.size());
    anim.shared->frames = std::move(frames);
    anim.frame_count = anim.shared->frame_count;
    for (int32_t d : delays_ms) anim.total_ms += d;
    anim.delays_ms = std::move(delays_ms);
    return anim;
}

int32_t AnimatedTexture::frame_at(int32_t time_ms) const {
    if (frame_count <= 1 || total_ms <= 0 || delays_ms.empty()) return 0;
    const int32_t pos = time_ms % total_ms;  // negative times give a negative position: frame 0
    int32_t sum = 0;
    for (size_t i = 0; i < delays_ms.size(); ++i) {
        sum += delays_ms[i];
        if (sum > pos) return static_cast<int32_t>(i);
    }
    return static_cast<int32_t>(delays_ms.size()) - 1;
}

uint64_t AnimatedTexture::texture_at(int32_t time_ms, int32_t drawn_side) const {
    if (!shared) return 0;
    AnimationFrames& f = *shared;
    if (f.drawn_epoch != g_animation_epoch) {
        f.drawn_epoch = g_animation_epoch;
        f.drawn_side = 0;
    }
    g_animation_drawn = true;
    f.drawn_side = std::max(f.drawn_side, drawn_side);
    const size_t i = static_cast<size_t>(frame_at(time_ms));
    if (i >= f.frames.size() || f.frames[i] == 0) return f.still;
    return f.frames[i];
}

TextureManager::TextureManager() = default;
TextureManager::~TextureManager() { clear(); }

TextureManager::TextureManager(TextureManager&& other) noexcept
    : textures_(std::move(other.textures_)),
      animations_(std::move(other.animations_)),
      decoder_(std::move(other.decoder_)),
      next_decode_id_(other.next_decode_id_),
      next_loaded_order_(other.next_loaded_order_) {
    other.textures_.clear();
    other.animations_.clear();
}

TextureManager& TextureManager::operator=(TextureManager&& other) noexcept {
    if (this != &other) {
        clear();
        textures_ = std::move(other.textures_);
        animations_ = std::move(other.animations_);
        decoder_ = std::move(other.decoder_);
        next_decode_id_ = other.next_decode_id_;
        next_loaded_order_ = other.next_loaded_order_;
        other.textures_.clear();
        other.animations_.clear();
    }
    return *this;
}

uint64_t TextureManager::create(const uint8_t* rgba, int width, int height) {
    const GLuint tex = upload_rgba(rgba, width, height);
    if (tex) textures_[tex] = TexInfo{width, height};
    return tex;
}

bool TextureManager::update(uint64_t texture_id, const uint8_t* rgba, int width, int height) {
    auto it = textures_.find(texture_id);
    if (it == textures_.end() || !rgba || it->second.width != width || it->second.height != height) return false;
    if (!SDL_GL_GetCurrentContext()) return false;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_id));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++g_texture_generation;
    return true;
}

void TextureManager::destroy(uint64_t texture_id) {
    auto it = textures_.find(texture_id);
    if (it == textures_.end()) return;
    if (SDL_GL_GetCurrentContext()) {
        const GLuint tex = static_cast<GLuint>(texture_id);
        glDeleteTextures(1, &tex);
    }
    textures_.erase(it);
    ++g_texture_generation;
}

void TextureManager::destroy(AnimatedTexture& anim) {
    if (anim.shared) {
        AnimationFrames& f = *anim.shared;
        for (uint64_t frame : f.frames)
            if (frame != f.still) destroy(frame);
        destroy(f.still);
        f.frames.clear();
        f.still = 0;
        f.decode_id = 0;
        f.decode_bytes = 0;
        const auto it = std::find(animations_.begin(), animations_.end(), anim.shared);
        if (it != animations_.end()) animations_.erase(it);
    }
    anim.shared.reset();
    anim.delays_ms.clear();
    anim.total_ms = 0;
    anim.frame_count = 0;
}

bool TextureManager::get_size(uint64_t texture_id, int& width, int& height) const {
    auto it = textures_.find(texture_id);
    if (it == textures_.end()) return false;
    width = it->second.width;
    height = it->second.height;
    return true;
}

void TextureManager::clear() {
    // The decoder's thread first: nothing it brings back has anywhere to go.
    decoder_.reset();
    if (SDL_GL_GetCurrentContext()) {
        for (const auto& [id, info] : textures_) {
            const GLuint tex = static_cast<GLuint>(id);
            glDeleteTextures(1, &tex);
        }
    }
    if (!textures_.empty()) ++g_texture_generation;
    textures_.clear();
    // Copies of these animations may outlive the registry: they show nothing, never a deleted name.
    for (const auto& f : animations_) {
        f->frames.clear();
        f->still = 0;
        f->decode_id = 0;
    }
    animations_.clear();
}

AnimatedTexture TextureManager::create_animated(const uint8_t* frames, int width, int height, const int32_t* delays,
                                                int count, AnimationSource source, int source_width, int source_height) {
    AnimatedTexture anim;
    anim.frame_count = count;
    if (count <= 0) return anim;
    for (int i = 0; i < count; ++i) {
        int32_t d = delays ? delays[i] : 0;
        if (d <= 0) d = 100;
        anim.delays_ms.push_back(d);
        anim.total_ms += d;
    }
    auto f = std::make_shared<AnimationFrames>();
    f->frame_count = count;
    f->width = width;
    f->height = height;
    f->source_width = source_width > 0 ? source_width : width;
    f->source_height = source_height > 0 ? source_height : height;
    f->source = std::move(source);
    // The same picture shown by many (one avatar for every member) keeps one file.
    if (f->source.spooled)
        for (const auto& other : animations_)
            if (other->source.spooled && other->source.spooled->digest() == f->source.spooled->digest() &&
                other->source.spooled->size() == f->source.spooled->size()) {
                f->source.spooled = other->source.spooled;
                break;
            }
    f->drawn_epoch = g_animation_epoch;
    f->loaded_order = next_loaded_order_++;
    const size_t frame_size = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) * 4;
    f->still = frames ? create(frames, width, height) : 0;
    const bool budgeted = !f->source.empty();
    // Frames that could never fit are not made: the first stays until it is drawn at a size that fits.
    const uint64_t rest = static_cast<uint64_t>(frame_size) * static_cast<uint64_t>(count - 1);
    if (!budgeted || rest <= kAnimationFrameBudget) {
        if (budgeted) enforce_animation_budget(rest);
        f->frames.push_back(f->still);
        for (int i = 1; i < count; ++i)
            f->frames.push_back(frames ? create(frames + static_cast<size_t>(i) * frame_size, width, height) : 0);
    }
    anim.shared = f;
    if (budgeted) animations_.push_back(std::move(f));
    return anim;
}

void TextureManager::destroy_frames(AnimationFrames& f) {
    for (uint64_t frame : f.frames)
        if (frame != f.still) destroy(frame);
    f.frames.clear();
}

uint64_t TextureManager::animation_bytes() const {
    uint64_t total = 0;
    for (const auto& f : animations_) total += f->frame_bytes();
    return total;
}

size_t TextureManager::animation_decodes_pending() const {
    size_t n = 0;
    for (const auto& f : animations_) n += f->decode_id != 0;
    return n;
}

void TextureManager::pump_animations() {
    // Nothing drawn and nothing coming back: the epoch has nothing to end, and a window that
    // shows no animation (or no frame at all) spends nothing here.
    if (!g_animation_drawn && animation_decodes_pending() == 0) return;
    g_animation_drawn = false;
    take_animation_decodes();
    // The epoch ends: what was drawn in it and at what size.
    for (const auto& f : animations_) {
        if (f->drawn_epoch != g_animation_epoch) continue;
        if (f->drawn_side > 0) f->last_drawn_side = f->drawn_side;
        if (!f->resident() || f->decode_id != 0 || f->last_drawn_side <= 0) {
            f->resize_votes = 0;
            continue;
        }
        const int32_t want = wanted_side(*f), have = longer_side(f->width, f->height);
        if (want > have) f->resize_votes = f->resize_votes > 0 ? f->resize_votes + 1 : 1;
        else if (want * 3 < have * 2) f->resize_votes = f->resize_votes < 0 ? f->resize_votes - 1 : -1;
        else f->resize_votes = 0;
    }
    enforce_animation_budget();
    ask_animation_decodes();
    ++g_animation_epoch;
}

void TextureManager::enforce_animation_budget(uint64_t incoming) {
    uint64_t total = animation_bytes() + incoming;
    if (total <= kAnimationFrameBudget) return;
    std::vector<AnimationFrames*> held;
    for (const auto& f : animations_)
        if (f->resident()) held.push_back(f.get());
    std::sort(held.begin(), held.end(), [](const AnimationFrames* a, const AnimationFrames* b) {
        return a->drawn_epoch != b->drawn_epoch ? a->drawn_epoch < b->drawn_epoch : a->loaded_order < b->loaded_order;
    });
    for (AnimationFrames* f : held) {
        if (total <= kAnimationFrameBudget) break;
        const uint64_t bytes = f->frame_bytes();
        destroy_frames(*f);
        f->resize_votes = 0;
        total -= std::min(bytes, total);
    }
}

void TextureManager::ask_decode(AnimationFrames& f, int32_t side, uint64_t bytes) {
    if (!decoder_) decoder_ = std::make_unique<AsyncImageDecoder>();
    AsyncImageDecoder::Request r;
    r.id = next_decode_id_++;
    r.path = f.source.path;
    r.spooled = f.source.spooled;
    if (r.path.empty() && !r.spooled) r.shared_bytes = f.source.bytes;
    r.animated = true;
    r.max_side = side;
    f.decode_id = r.id;
    f.decode_bytes = bytes;
    f.resize_votes = 0;
    decoder_->submit(std::move(r));
}

void TextureManager::ask_animation_decodes() {
    // What is on screen keeps its frames; what comes back may push out only what is not.
    uint64_t committed = 0;
    for (const auto& f : animations_) {
        if (f->resident() && in_view(*f)) committed += f->frame_bytes();
        committed += f->decode_bytes;
    }
    for (const auto& f : animations_) {
        if (f->failed || f->decode_id != 0 || !in_view(*f)) continue;
        const int32_t side = wanted_side(*f);
        const uint64_t bytes = frame_bytes_at(*f, side);
        if (!f->resident()) {
            if (bytes == 0 || committed + bytes > kAnimationFrameBudget) continue;
            ask_decode(*f, side, bytes);
            committed += bytes;
            continue;
        }
        const bool grow = f->resize_votes >= kGrowEpochs, shrink = f->resize_votes <= -kShrinkEpochs;
        if (!grow && !shrink) continue;
        const uint64_t held = f->frame_bytes();
        if (grow && committed - std::min(held, committed) + bytes > kAnimationFrameBudget) continue;
        ask_decode(*f, side, bytes);
        committed += bytes;
    }
}

void TextureManager::take_animation_decodes() {
    if (!decoder_) return;
    for (AsyncImageDecoder::Result& r : decoder_->take_done(kUploadsPerFrame)) {
        const auto it = std::find_if(animations_.begin(), animations_.end(),
                                     [&](const std::shared_ptr<AnimationFrames>& f) { return f->decode_id == r.id; });
        if (it == animations_.end()) continue;
        AnimationFrames& f = **it;
        f.decode_id = 0;
        f.decode_bytes = 0;
        if (!r.ok || r.frame_count != f.frame_count || !r.pixels) {
            // Changed or gone underneath: the first frame stays, nothing is asked again.
            f.failed = true;
            std::fprintf(stderr, "[Media] Animation not decoded again (%s); showing its first frame\n",
                         r.ok ? "frames changed" : r.error.c_str());
            continue;
        }
        const size_t frame_size = static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 4;
        destroy_frames(f);
        // Room first, so the frames held never pass the budget, not even for one frame.
        enforce_animation_budget(static_cast<uint64_t>(frame_size) * static_cast<uint64_t>(r.frame_count - 1));
        // The first frame keeps its name, so whoever holds it as the still picture keeps a live one.
        if (f.still != 0 && respecify_rgba(f.still, r.pixels.get(), r.width, r.height)) {
            textures_[f.still] = TexInfo{r.width, r.height};
        } else {
            f.failed = true;
            continue;
        }
        f.width = r.width;
        f.height = r.height;
        f.frames.push_back(f.still);
        for (int i = 1; i < r.frame_count; ++i) f.frames.push_back(create(r.pixels.get() + static_cast<size_t>(i) * frame_size, r.width, r.height));
        f.loaded_order = next_loaded_order_++;
    }
}

}  // namespace quarn::client
