// The two per-frame input handlers of the shell: keyboard shortcuts and files dropped onto the
// window. Both read only this frame's input and change the application state.
#pragma once

#include "gui/frame_input.hpp"
#include "gui/image_loader.hpp"
#include "gui/state.hpp"

namespace kestrin_core::gui::input_handlers {

// Ctrl/Cmd+R requests a run (or toasts the validation message); Escape closes the About,
// Keyboard Shortcuts, Database Viewer, Application Logs and Image Detail windows; Alt+Slash
// opens Keyboard Shortcuts.
void handle_keyboard_shortcuts(state::AppState& state, const frame_input::FrameInput& input);

// Loads dropped JPG, JPEG, PNG, BMP and TIFF files (by extension, any case) into the gallery,
// selects the last one that loads and reports the counts in result_text and a toast. Ignored
// while a run executes.
void handle_dropped_files(state::AppState& state, const frame_input::FrameInput& input,
                          const image_loader::DecodeLimits& limits = {});

}  // namespace kestrin_core::gui::input_handlers
