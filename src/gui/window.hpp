// The window shell: one GLFW window with an OpenGL 3.3 core context and Dear ImGui over it. Each
// frame it collects the platform's events into a FrameInput, starts a toolkit frame, calls the
// application's update and renders. Closing the window ends the loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "gui/frame_input.hpp"

struct GLFWwindow;

namespace kestrin_core::gui::window {

struct WindowOptions {
    int inner_width = 1600;  // px at scale 1
    int inner_height = 1000;
    int min_inner_width = 900;
    int min_inner_height = 600;
    std::string title;
};

// What the shell knows of the application: one update per frame on the UI thread, with the
// toolkit context current. `wants_repaint` asks for another frame without waiting for events.
class Application {
  public:
    virtual ~Application() = default;
    virtual void update(const frame_input::FrameInput& input) = 0;
    virtual bool take_repaint_request() { return false; }
};

// Handed to the creator once the window and the toolkit are ready (the application ignores it).
struct CreationContext {
    GLFWwindow* window = nullptr;
};

using AppCreator = std::function<std::unique_ptr<Application>(CreationContext&)>;

// Opens the window, calls the creator once, runs the frame loop until the window is closed.
// Fails with a text when GLFW, the window or the OpenGL context cannot be set up.
Result<void, std::string> run_native(std::string_view app_name, const WindowOptions& options,
                                     const AppCreator& creator);

// The platform's key to the handlers' key (R, Escape, Slash, everything else Other).
frame_input::Key key_from_glfw(int glfw_key);
frame_input::Modifiers modifiers_from_glfw(int glfw_mods);

}  // namespace kestrin_core::gui::window
