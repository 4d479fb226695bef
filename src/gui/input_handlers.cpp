/*
 * Applies one frame's keyboard shortcuts and dropped files to the shared application state.
 * Shortcuts only set flags such as run_requested and the window toggles, which other code acts on
 * later. Dropped files are filtered by extension and then loaded one by one, in order, through
 * image_loader::load_image_file. Each loaded image goes into the gallery and becomes the current
 * image, and the counts end in result_text and a toast.
 */
#include "gui/input_handlers.hpp"

#include "core/utf8.hpp"

#include <array>
#include <cctype>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"

namespace kestrin_core::gui::input_handlers {

// The shell's records share one target.
constexpr std::string_view kLogTarget = "kestrin_core::gui::app";

using frame_input::Key;
using frame_input::Modifiers;

namespace {

// path.extension() keeps its leading dot, so the dot is removed and the rest lower-cased byte by
// byte before the exact match. For example, "Photo.JPG" gives ".JPG", then "jpg", which is
// accepted, while "notes.tar.gz" gives "gz", which is refused. A name with no extension is refused
// before any work.
bool accepted_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty()) {
        return false;
    }
    ext.erase(0, 1);
    for (char& c : ext) {
        // tolower gets the byte as unsigned char because a negative char value is undefined for
        // it.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    static constexpr std::array<std::string_view, 5> kAccepted{"jpg", "jpeg", "png", "bmp", "tiff"};
    for (auto a : kAccepted) {
        if (ext == a) {
            return true;
        }
    }
    return false;
}

}  // namespace

void handle_keyboard_shortcuts(state::AppState& state, const frame_input::FrameInput& input) {
    // The predicate accepts either Ctrl or Command, so one check serves both kinds of keyboard.
    const bool run_keys =
        input.pressed(Key::R, [](const Modifiers& m) { return m.ctrl || m.command; });
    // A run is requested only when none is executing, and only when validate_inputs returns no
    // message; a message becomes a warning toast instead.
    if (run_keys && !state.is_running) {
        if (auto message = state.validate_inputs()) {
            state.push_toast(fmt::format("⚠️ {}", *message));
        } else {
            state.run_requested = true;
        }
    }
    // Escape closes all five windows at once, whichever of them are open.
    if (input.pressed(Key::Escape)) {
        state.show_about = false;
        state.show_shortcuts = false;
        state.show_database_viewer = false;
        state.show_logs = false;
        state.show_image_detail = false;
    }
    if (input.pressed(Key::Slash, [](const Modifiers& m) { return m.alt; })) {
        state.show_shortcuts = true;
    }
}

void handle_dropped_files(state::AppState& state, const frame_input::FrameInput& input,
                          const image_loader::DecodeLimits& limits) {
    // The hover flag is copied before the early return, so it follows the pointer even while a run
    // executes or nothing was dropped.
    state.files_hovered = input.files_hovered;
    if (input.dropped_files.empty() || state.is_running) {
        return;
    }
    size_t loaded = 0;
    size_t failed = 0;
    const image_loader::ImageMetadata* last = nullptr;
    for (const auto& dropped : input.dropped_files) {
        // Entries without a path count as neither loaded nor failed.
        if (!dropped.path) {
            continue;
        }
        const auto& path = *dropped.path;
        if (!accepted_extension(path)) {
            failed += 1;
            continue;
        }
        // The loading flag and status text are set and cleared around each file within this same
        // call.
        state.image_loading = true;
        state.status_message =
            fmt::format("Loading image: {}", core::utf8::lossy(path.filename().string()));
        state.repaint_requested = true;
        KLOG_INFO("User dropped image file: {:?}", path.string());

        auto result = image_loader::load_image_file(path, limits);
        if (!result) {
            KLOG_ERROR("Failed to load dropped image from {:?}: {}", path.string(), result.error());
            failed += 1;
        } else {
            auto& [image, metadata] = result.value();
            KLOG_INFO("Image loaded from drag & drop - File: {}, Size: {}x{}, Size: {}",
                      metadata.file_name, image.width, image.height, metadata.file_size_human());
            // The gallery gets the image and metadata before they are moved into the state, so it
            // still sees the loaded values.
            state.gallery.add(image, metadata);
            state.current_image = std::move(image);
            state.image_path = path;
            state.current_image_metadata = std::move(metadata);
            state.reset_image_viewer();
            // last points at the metadata now held by the state, so it always names the most
            // recent success; it is read only when loaded > 0.
            last = &*state.current_image_metadata;
            loaded += 1;
        }
        state.image_loading = false;
        state.status_message.clear();
    }

    // The single-file message checks the whole drop's size, path-less entries included. For
    // example, with 3 files dropped, 2 loaded and 1 refused, the toast reads "Loaded 2 image(s) (1
    // failed)".
    if (loaded > 0 && input.dropped_files.size() == 1) {
        state.result_text = fmt::format("✅ Loaded {}", last->file_name);
        state.push_toast(fmt::format("✅ Image loaded: {} ({})",
                                     fmt::format("{} × {}", last->width, last->height),
                                     last->file_size_human()));
    } else if (loaded > 0) {
        state.result_text = fmt::format("✅ Loaded {} image(s)", loaded);
        state.push_toast(fmt::format("✅ Loaded {} image(s){}", loaded,
                                     failed >= 1 ? fmt::format(" ({} failed)", failed) : ""));
    } else if (failed > 0) {
        state.push_toast(fmt::format(
            "⚠️ Failed to load {} file(s). Supported formats: JPG, PNG, BMP, TIFF.", failed));
        state.result_text = fmt::format("❌ Error loading {} file(s)", failed);
    }
    // The drop zone highlight is cleared only when a drop was actually processed; the early return
    // keeps it.
    state.drop_zone_hovered = false;
}

}  // namespace kestrin_core::gui::input_handlers
