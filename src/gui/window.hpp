// The window shell: one GLFW window with an OpenGL 3.3 core context and Dear ImGui over it. Each
// frame it collects the platform's events into a FrameInput, starts a toolkit frame, calls the
// application's update and renders. Closing the window ends the loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

using Clock = std::chrono::steady_clock;

// The pace of frames while something moves on screen (a spinner, a run, a download).
inline constexpr std::chrono::milliseconds kBusyFrameInterval{100};

// What the application has to do at a time of its own while no input arrives.
struct IdleDuties {
    bool animating = false;  // something moves or may change on screen: frames at the busy pace
    std::optional<Clock::time_point> next_toast_expiry;
    std::optional<Clock::time_point> next_status_poll;
};

// The latest start of the next frame when no input arrives: the earliest duty, never before
// `now`; Clock::time_point::max() when there is none (the loop then waits for input alone).
Clock::time_point next_frame_deadline(const IdleDuties& duties, Clock::time_point now);

// Seconds to wait for events before `deadline`, rounded up to the next whole millisecond so that
// the wait does not end just short of it; 0 when it has come.
double wait_seconds(Clock::time_point deadline, Clock::time_point now);

// What the shell knows of the application: one update per frame on the UI thread, with the
// toolkit context current. `take_repaint_request` asks for another frame without waiting for
// events; `next_frame_deadline` tells how long the loop may sleep when no input arrives and
// `run_timed_duties` whether the deadline needs a frame.
class Application {
  public:
    virtual ~Application() = default;
    virtual void update(const frame_input::FrameInput& input) = 0;
    virtual bool take_repaint_request() { return false; }
    virtual Clock::time_point next_frame_deadline(Clock::time_point now) {
        return now + kBusyFrameInterval;
    }
    // Called when that deadline has come with no input: runs what is due that draws nothing by
    // itself and tells whether a frame is needed all the same.
    virtual bool run_timed_duties(Clock::time_point /*now*/) { return true; }
};

// Handed to the creator once the window and the toolkit are ready.
struct CreationContext {
    GLFWwindow* window = nullptr;
    // Wakes the frame loop from its wait for events; callable from any thread, also after the
    // window has closed (then it does nothing).
    std::function<void()> wake;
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
