// Toolkit textures made from RGBA pixels, kept from frame to frame so that a picture is uploaded
// once, not every frame.
//
// Design: views ask the process-wide current store for a texture by name (e.g. "thumbnail_7")
// and a content key (the gallery entry's id plus the identity of its pixel buffer). The store
// uploads only when the name is new or its content key changed, and `end_frame` releases every
// texture that was not asked for since the previous `end_frame` (the frame loop calls it after
// drawing, so a texture lives while its entry is drawn). The uploads themselves go through a
// backend: the window shell installs the OpenGL one; until then (headless tests, benchmarks) the
// current store runs on a recording stand-in that hands out fake texture ids and remembers what
// was uploaded and released. UI thread only. No OpenGL header is included here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "gui/image_loader.hpp"

namespace kestrin_core::gui::textures {

// Straight-alpha RGBA pixels, row-major from the top-left, 4 bytes each.
struct PixelView {
    uint32_t width = 0;  // px
    uint32_t height = 0;
    std::span<const uint8_t> pixels;
};

// Creates, updates and releases textures with linear filtering and clamped edges.
class TextureBackend {
  public:
    virtual ~TextureBackend() = default;
    virtual ImTextureID create(const PixelView& image) = 0;
    // Replaces the pixels (and size) of an existing texture.
    virtual void update(ImTextureID texture, const PixelView& image) = 0;
    virtual void release(ImTextureID texture) = 0;
};

// The stand-in for windowless runs: textures are numbers, uploads are recorded.
class RecordingBackend : public TextureBackend {
  public:
    struct Upload {
        ImTextureID texture = nullptr;
        bool created = false;  // false: an update of an existing texture
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> pixels;  // a copy only while keep_pixels is set
    };
    ImTextureID create(const PixelView& image) override;
    void update(ImTextureID texture, const PixelView& image) override;
    void release(ImTextureID texture) override;

    bool keep_pixels = false;
    std::vector<Upload> uploads;        // in order
    std::vector<ImTextureID> released;  // in order
    std::vector<ImTextureID> live;      // created and not yet released

  private:
    void record(ImTextureID texture, bool created, const PixelView& image);
    uintptr_t next_ = 1;
};

// The OpenGL backend; needs a current context for its whole life.
std::unique_ptr<TextureBackend> make_opengl_backend();

// What identifies the pixels behind a texture: a different key means different pixels.
struct ContentKey {
    uint64_t id = 0;               // the gallery entry's id
    const void* source = nullptr;  // the pixel buffer the texture is made from
    std::size_t bytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const ContentKey&) const = default;

    static ContentKey of(uint64_t id, const image_loader::RgbaImage& image);
};

struct Texture {
    ImTextureID id = nullptr;
    uint32_t width = 0;  // px
    uint32_t height = 0;
};

class TextureStore {
  public:
    explicit TextureStore(std::unique_ptr<TextureBackend> backend);
    ~TextureStore();  // releases every texture
    TextureStore(const TextureStore&) = delete;
    TextureStore& operator=(const TextureStore&) = delete;

    // The texture `name` with the content `key`; `make` gives its pixels and is called only
    // when the texture is new or its key changed. An image with no pixels gives no texture.
    Texture get(std::string_view name, const ContentKey& key,
                const std::function<image_loader::RgbaImage()>& make);
    // The same for pixels at hand (no copy is made unless an upload is due).
    Texture get(std::string_view name, const ContentKey& key, const image_loader::RgbaImage& image);

    // Releases the textures not asked for since the previous call.
    void end_frame();
    std::size_t size() const { return entries_.size(); }
    TextureBackend& backend() { return *backend_; }

  private:
    struct Entry {
        Texture texture;
        ContentKey key;
        bool used = false;
    };
    // The entry `name`, marked as asked for in this frame; `current` when it already holds `key`.
    struct Use {
        Entry& entry;
        bool current;
    };
    Use use(std::string_view name, const ContentKey& key);
    Texture upload(Entry& entry, const ContentKey& key, const image_loader::RgbaImage& image);

    std::unique_ptr<TextureBackend> backend_;
    std::unordered_map<std::string, Entry> entries_;
};

// The store the views draw with: the installed one, else a store over a RecordingBackend.
TextureStore& current();
// Makes `store` current (null: back to a fresh stand-in) and returns the previous one.
std::unique_ptr<TextureStore> install(std::unique_ptr<TextureStore> store);

// Installs a store over `backend` for its lifetime and puts the previous one back afterwards.
class ScopedStore {
  public:
    explicit ScopedStore(std::unique_ptr<TextureBackend> backend);
    ~ScopedStore();
    ScopedStore(const ScopedStore&) = delete;
    ScopedStore& operator=(const ScopedStore&) = delete;

  private:
    std::unique_ptr<TextureStore> previous_;
};

}  // namespace kestrin_core::gui::textures
