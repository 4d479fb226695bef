/*
 * Turns RGBA images into toolkit texture ids through a TextureBackend: a recording backend that
 * logs uploads without a GPU, or an OpenGL backend that creates, refills and deletes GL textures.
 * TextureStore keeps one entry per name together with the ContentKey of its last upload. get
 * uploads again only when that key changes, and end_frame releases every entry not asked for since
 * the previous end_frame, so textures that must survive need a get each frame and end_frame must
 * run once per frame. A process-wide current store is made lazily with the recording backend and
 * can be swapped by install or for a scope by ScopedStore.
 */
#include "gui/textures.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <GL/gl.h>

#include "core/log.hpp"

namespace kestrin_core::gui::textures {

constexpr std::string_view kLogTarget = "kestrin_core::gui::textures";

// ---- recording stand-in ----

ImTextureID RecordingBackend::create(const PixelView& image) {
    // The ids are never dereferenced: without a renderer they only travel in the draw data.
    auto* id = reinterpret_cast<ImTextureID>(next_++);
    // live holds the ids not yet released; release removes them again.
    live.push_back(id);
    record(id, true, image);
    return id;
}

void RecordingBackend::update(ImTextureID texture, const PixelView& image) {
    record(texture, false, image);
}

void RecordingBackend::release(ImTextureID texture) {
    released.push_back(texture);
    std::erase(live, texture);
}

void RecordingBackend::record(ImTextureID texture, bool created, const PixelView& image) {
    Upload u;
    u.texture = texture;
    u.created = created;
    u.width = image.width;
    u.height = image.height;
    // The pixels are copied only on request; otherwise an upload records just its id and size.
    if (keep_pixels) {
        u.pixels.assign(image.pixels.begin(), image.pixels.end());
    }
    uploads.push_back(std::move(u));
}

// ---- OpenGL ----

namespace {

class OpenGlBackend : public TextureBackend {
  public:
    OpenGlBackend() {
        GLint max_size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
        // A query that yields zero or less, for example without a usable context, falls back to
        // 2048.
        max_size_ = max_size > 0 ? static_cast<uint32_t>(max_size) : 2048u;
    }

    ImTextureID create(const PixelView& image) override {
        GLuint name = 0;
        glGenTextures(1, &name);
        // The previous binding is restored after the upload, so the renderer's bound texture is
        // left as it was.
        const GLint previous = bound();
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The size (0, 0) never equals a stored size, which is at least 1 x 1, so the first store
        // takes the allocating glTexImage2D path.
        sizes_.emplace_back(name, std::pair<uint32_t, uint32_t>{0, 0});
        store(name, image);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(name));
    }

    void update(ImTextureID texture, const PixelView& image) override {
        // This inverts the pointer cast made in create.
        const auto name = static_cast<GLuint>(reinterpret_cast<uintptr_t>(texture));
        const GLint previous = bound();
        glBindTexture(GL_TEXTURE_2D, name);
        store(name, image);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    }

    void release(ImTextureID texture) override {
        const auto name = static_cast<GLuint>(reinterpret_cast<uintptr_t>(texture));
        glDeleteTextures(1, &name);
        // The size record is dropped as well, so a GL name reused later starts from a fresh
        // allocation.
        std::erase_if(sizes_, [name](const auto& s) { return s.first == name; });
    }

  private:
    static GLint bound() {
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        return previous;
    }

    // Uploads into the bound texture: a picture larger than the driver allows is reduced
    // (nearest neighbour) to fit, so that it shows instead of leaving the texture empty.
    void store(GLuint name, const PixelView& image) {
        PixelView view = image;
        std::vector<uint8_t> reduced;
        if (image.width > max_size_ || image.height > max_size_) {
            // The scale keeps the aspect ratio so both sides fit. With a limit of 2048, a 4096 x
            // 1024 image gets min(0.5, 2.0) = 0.5 and becomes 2048 x 512.
            const double scale = std::min(static_cast<double>(max_size_) / image.width,
                                          static_cast<double>(max_size_) / image.height);
            // Rounding down can reach 0 for thin images: 10000 x 1 at 2048 gives a height of 0.2,
            // which is raised to 1.
            const auto w = std::max<uint32_t>(1, static_cast<uint32_t>(image.width * scale));
            const auto h = std::max<uint32_t>(1, static_cast<uint32_t>(image.height * scale));
            reduced.resize(static_cast<size_t>(w) * h * 4);
            for (uint32_t y = 0; y < h; ++y) {
                // The source row is y * height / h in 64 bits, so the product cannot overflow 32
                // bits, and it is clamped to the last row.
                const auto sy =
                    std::min<uint64_t>(image.height - 1, uint64_t(y) * image.height / h);
                for (uint32_t x = 0; x < w; ++x) {
                    const auto sx =
                        std::min<uint64_t>(image.width - 1, uint64_t(x) * image.width / w);
                    const uint8_t* src = image.pixels.data() + (sy * image.width + sx) * 4;
                    std::copy(src, src + 4, reduced.data() + (static_cast<size_t>(y) * w + x) * 4);
                }
            }
            KLOG_DEBUG("Texture of {} x {} reduced to {} x {} for the driver's limit", image.width,
                       image.height, w, h);
            view = PixelView{w, h, reduced};
        }
        // Each RGBA pixel is 4 bytes, so every row is a multiple of 4 and alignment 4 reads the
        // rows tightly packed.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        auto it = std::find_if(sizes_.begin(), sizes_.end(),
                               [name](const auto& s) { return s.first == name; });
        const std::pair<uint32_t, uint32_t> size{view.width, view.height};
        // At an unchanged size the existing storage is refilled. Otherwise the texture is
        // reallocated and the new size is recorded.
        if (it != sizes_.end() && it->second == size) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(view.width),
                            static_cast<GLsizei>(view.height), GL_RGBA, GL_UNSIGNED_BYTE,
                            view.pixels.data());
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(view.width),
                         static_cast<GLsizei>(view.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         view.pixels.data());
            if (it != sizes_.end()) {
                it->second = size;
            }
        }
    }

    uint32_t max_size_ = 2048;
    std::vector<std::pair<GLuint, std::pair<uint32_t, uint32_t>>> sizes_;
};

}  // namespace

std::unique_ptr<TextureBackend> make_opengl_backend() {
    return std::make_unique<OpenGlBackend>();
}

// ---- store ----

ContentKey ContentKey::of(uint64_t id, const image_loader::RgbaImage& image) {
    // The key combines the id, the buffer's address and byte count, and the size, so a different
    // buffer or size counts as new content even under the same id.
    return ContentKey{id, image.pixels.data(), image.pixels.size(), image.width, image.height};
}

TextureStore::TextureStore(std::unique_ptr<TextureBackend> backend)
    : backend_(std::move(backend)) {}

TextureStore::~TextureStore() {
    // Every id the store still holds goes back to the backend before the backend itself is
    // destroyed.
    for (auto& [name, entry] : entries_) {
        if (entry.texture.id != nullptr) {
            backend_->release(entry.texture.id);
        }
    }
}

Texture TextureStore::upload(Entry& entry, const ContentKey& key,
                             const image_loader::RgbaImage& image) {
    // The key is stored even when the upload fails, so later gets with the same key return the
    // empty texture without building the image again.
    entry.key = key;
    // Usable means both sides are nonzero and there are at least width * height * 4 bytes. For
    // example, 2 x 2 needs 16 bytes.
    const bool usable = image.width > 0 && image.height > 0 &&
                        image.pixels.size() >= static_cast<size_t>(image.width) * image.height * 4;
    if (!usable) {
        if (entry.texture.id != nullptr) {
            backend_->release(entry.texture.id);
        }
        entry.texture = {};
        return entry.texture;
    }
    const PixelView view{image.width, image.height, image.pixels};
    // The first upload creates an id; later ones reuse it through update.
    if (entry.texture.id == nullptr) {
        entry.texture.id = backend_->create(view);
    } else {
        backend_->update(entry.texture.id, view);
    }
    entry.texture.width = image.width;
    entry.texture.height = image.height;
    return entry.texture;
}

TextureStore::Use TextureStore::use(std::string_view name, const ContentKey& key) {
    // The first use of a name inserts an empty entry. An entry is current only if it already
    // existed and its key is equal, and every use marks it as used for end_frame.
    auto [it, inserted] = entries_.try_emplace(std::string(name));
    Entry& entry = it->second;
    entry.used = true;
    return {entry, !inserted && entry.key == key};
}

Texture TextureStore::get(std::string_view name, const ContentKey& key,
                          const std::function<image_loader::RgbaImage()>& make) {
    const auto [entry, current] = use(name, key);
    // make runs only when the entry is stale, so the image is built lazily.
    return current ? entry.texture : upload(entry, key, make());
}

Texture TextureStore::get(std::string_view name, const ContentKey& key,
                          const image_loader::RgbaImage& image) {
    const auto [entry, current] = use(name, key);
    return current ? entry.texture : upload(entry, key, image);
}

void TextureStore::end_frame() {
    // Entries not used since the last end_frame are released and erased; the others have their
    // mark cleared for the next frame.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->second.used) {
            if (it->second.texture.id != nullptr) {
                backend_->release(it->second.texture.id);
            }
            it = entries_.erase(it);
        } else {
            it->second.used = false;
            ++it;
        }
    }
}

// ---- the current store ----

namespace {
// Owned here for the process, like the toolkit's own context; UI thread only.
std::unique_ptr<TextureStore> g_current;
}  // namespace

TextureStore& current() {
    // Without an installed store a recording one is made, so texture code also runs without a GL
    // context.
    if (!g_current) {
        g_current = std::make_unique<TextureStore>(std::make_unique<RecordingBackend>());
    }
    return *g_current;
}

std::unique_ptr<TextureStore> install(std::unique_ptr<TextureStore> store) {
    // The previous store is handed back to the caller, who then owns it.
    return std::exchange(g_current, std::move(store));
}

ScopedStore::ScopedStore(std::unique_ptr<TextureBackend> backend)
    : previous_(install(std::make_unique<TextureStore>(std::move(backend)))) {}

ScopedStore::~ScopedStore() {
    // The store that was current before this scope is put back, and the scope's own store is
    // destroyed.
    install(std::move(previous_));
}

}  // namespace kestrin_core::gui::textures
