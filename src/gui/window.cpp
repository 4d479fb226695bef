#include "gui/window.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <sstream>
#include <string>

#include <unistd.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "core/log.hpp"
#include "gui/fonts.hpp"
#include "gui/frame_pacing.hpp"
#include "gui/textures.hpp"
#include "gui/ui_probe_dump.hpp"

namespace kestrin_core::gui::window {

constexpr std::string_view kLogTarget = "kestrin_core::gui::window";

namespace {

// Filled by the GLFW callbacks between two frames; the loop moves it into the frame's input.
struct PendingInput {
    frame_input::FrameInput input;
    frame_pacing::FramePacer pacer;
    bool any_event = false;  // anything from the platform since the last frame
};

PendingInput& pending(GLFWwindow* w) {
    return *static_cast<PendingInput*>(glfwGetWindowUserPointer(w));
}

void on_key(GLFWwindow* w, int key, int /*scancode*/, int action, int mods) {
    pending(w).any_event = true;
    if (action == GLFW_PRESS || action == GLFW_RELEASE) {
        pending(w).pacer.taps.on_key(key, action == GLFW_PRESS);
    }
    if (action != GLFW_PRESS) {
        return;
    }
    pending(w).input.keys_pressed.push_back(
        frame_input::KeyPress{key_from_glfw(key), modifiers_from_glfw(mods)});
}

// GLFW gives no modifiers with a scroll: the keys held at its arrival stand for them.
void on_scroll(GLFWwindow* w, double /*xoffset*/, double yoffset) {
    auto held = [w](int a, int b) {
        return glfwGetKey(w, a) == GLFW_PRESS || glfwGetKey(w, b) == GLFW_PRESS;
    };
    frame_input::Modifiers m;
    m.ctrl = held(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
    m.shift = held(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
    m.alt = held(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
    m.command = held(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
    pending(w).input.wheel_events.push_back(
        frame_input::WheelEvent{static_cast<float>(yoffset), m});
}

// The pointer in window coordinates (the toolkit's), while it is over the window.
void fill_pointer(GLFWwindow* w, frame_input::FrameInput& frame) {
    if (glfwGetWindowAttrib(w, GLFW_HOVERED) == GLFW_TRUE) {
        double x = 0.0;
        double y = 0.0;
        glfwGetCursorPos(w, &x, &y);
        frame.pointer = frame_input::Point{static_cast<float>(x), static_cast<float>(y)};
    }
}

// Events the toolkit reads for itself (or chains to these): they only mark that a frame is due.
void on_cursor_pos(GLFWwindow* w, double /*x*/, double /*y*/) {
    pending(w).any_event = true;
}
void on_mouse_button(GLFWwindow* w, int /*button*/, int /*action*/, int /*mods*/) {
    pending(w).any_event = true;
}
void on_char(GLFWwindow* w, unsigned int /*c*/) {
    pending(w).any_event = true;
}
void on_focus(GLFWwindow* w, int /*focused*/) {
    pending(w).any_event = true;
}
void on_cursor_enter(GLFWwindow* w, int /*entered*/) {
    pending(w).any_event = true;
}
void on_refresh(GLFWwindow* w) {
    pending(w).any_event = true;
}
void on_framebuffer_size(GLFWwindow* w, int /*width*/, int /*height*/) {
    pending(w).any_event = true;
}

void on_drop(GLFWwindow* w, int count, const char** paths) {
    for (int i = 0; i < count; ++i) {
        frame_input::DroppedFile file;
        if (paths[i] != nullptr && paths[i][0] != '\0') {
            file.path = std::filesystem::path(paths[i]);
        }
        pending(w).input.dropped_files.push_back(std::move(file));
    }
}

void on_glfw_error(int code, const char* description) {
    KLOG_ERROR("GLFW error {}: {}", code, description != nullptr ? description : "");
}

std::string last_glfw_error() {
    const char* description = nullptr;
    glfwGetError(&description);
    return description != nullptr ? std::string(description) : std::string("unknown error");
}

struct GlfwSession {
    bool ok = false;
    GlfwSession() { ok = glfwInit() == GLFW_TRUE; }
    ~GlfwSession() {
        if (ok) {
            glfwTerminate();
        }
    }
    GlfwSession(const GlfwSession&) = delete;
    GlfwSession& operator=(const GlfwSession&) = delete;
};

// Milliseconds since the kernel started this process (so the loader and static set-up count),
// or since `fallback` where /proc cannot tell.
long long ms_since_process_start(std::chrono::steady_clock::time_point fallback) {
#ifdef __linux__
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t name_end = stat.rfind(')');
    const long ticks_per_s = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (name_end != std::string::npos && ticks_per_s > 0 &&
        clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        // The start time (clock ticks since boot) is the 22nd field; the command name is the
        // 2nd and may hold blanks.
        std::istringstream fields(stat.substr(name_end + 1));
        std::string field;
        for (int i = 3; i <= 22 && fields >> field; ++i) {
        }
        char* end = nullptr;
        const unsigned long long start_ticks = std::strtoull(field.c_str(), &end, 10);
        if (!field.empty() && *end == '\0') {
            const long long now_ms =
                static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
            return now_ms - static_cast<long long>(start_ticks * 1000 /
                                                   static_cast<unsigned long long>(ticks_per_s));
        }
    }
#endif
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 fallback)
        .count();
}

// Posts an empty event to wake the loop, from any thread, until the loop has ended.
class WakeHook {
  public:
    void post() {
        std::lock_guard lock(mutex_);
        if (open_) {
            posted_ = true;
            glfwPostEmptyEvent();
        }
    }
    // Whether a wake-up came since the last call.
    bool take_posted() {
        std::lock_guard lock(mutex_);
        return std::exchange(posted_, false);
    }
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

  private:
    std::mutex mutex_;
    bool open_ = true;
    bool posted_ = false;
};

struct WakeHookCloser {
    std::shared_ptr<WakeHook> hook;
    ~WakeHookCloser() { hook->close(); }
};

}  // namespace

Clock::time_point next_frame_deadline(const IdleDuties& duties, Clock::time_point now) {
    Clock::time_point deadline = Clock::time_point::max();
    if (duties.animating) {
        deadline = now + kBusyFrameInterval;
    }
    for (const auto& at : {duties.next_toast_expiry, duties.next_status_poll}) {
        if (at) {
            deadline = std::min(deadline, *at);
        }
    }
    return std::max(deadline, now);
}

double wait_seconds(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) {
        return 0.0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return std::chrono::duration<double>(ms).count();
}

frame_input::Key key_from_glfw(int glfw_key) {
    switch (glfw_key) {
        case GLFW_KEY_R:
            return frame_input::Key::R;
        case GLFW_KEY_ESCAPE:
            return frame_input::Key::Escape;
        case GLFW_KEY_SLASH:
            return frame_input::Key::Slash;
        default:
            return frame_input::Key::Other;
    }
}

frame_input::Modifiers modifiers_from_glfw(int glfw_mods) {
    frame_input::Modifiers m;
    m.ctrl = (glfw_mods & GLFW_MOD_CONTROL) != 0;
    m.shift = (glfw_mods & GLFW_MOD_SHIFT) != 0;
    m.alt = (glfw_mods & GLFW_MOD_ALT) != 0;
    m.command = (glfw_mods & GLFW_MOD_SUPER) != 0;
    return m;
}

Result<void, std::string> run_native(std::string_view app_name, const WindowOptions& options,
                                     const AppCreator& creator) {
    const auto entered = std::chrono::steady_clock::now();
    // The font atlas builds while GLFW and OpenGL start; taken before the toolkit's context exists.
    std::future<fonts::BuiltAtlas> font_build = fonts::build_fonts_async();
    glfwSetErrorCallback(on_glfw_error);
    GlfwSession glfw;
    if (!glfw.ok) {
        return err("Failed to initialize GLFW: " + last_glfw_error());
    }
    const std::string class_name(app_name);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, class_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, class_name.c_str());
    GLFWwindow* window = glfwCreateWindow(options.inner_width, options.inner_height,
                                          options.title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        return err("Failed to create the window: " + last_glfw_error());
    }
    glfwSetWindowSizeLimits(window, options.min_inner_width, options.min_inner_height,
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    PendingInput input;
    glfwSetWindowUserPointer(window, &input);
    // Installed before the toolkit's backend, which chains to them.
    glfwSetKeyCallback(window, on_key);
    glfwSetDropCallback(window, on_drop);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetCursorPosCallback(window, on_cursor_pos);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetCharCallback(window, on_char);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorEnterCallback(window, on_cursor_enter);
    glfwSetWindowRefreshCallback(window, on_refresh);
    glfwSetFramebufferSizeCallback(window, on_framebuffer_size);

    fonts::BuiltAtlas font_atlas = font_build.get();  // outlives the context below
    if (!font_atlas.result) {
        KLOG_WARN("Falling back to the built-in font: {}", font_atlas.result.error());
        font_atlas.atlas->Clear();
        font_atlas.atlas->AddFontDefault();
    }
    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext(font_atlas.atlas.get());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no window geometry is saved or restored
    io.LogFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    textures::install(std::make_unique<textures::TextureStore>(textures::make_opengl_backend()));

    // Worker threads wake the loop through this; it goes quiet before GLFW ends.
    auto wake = std::make_shared<WakeHook>();
    const WakeHookCloser close_wake{wake};
    std::unique_ptr<Application> app;
    {
        CreationContext cc{window, [wake] { wake->post(); }};
        app = creator(cc);
    }

    // Frames follow events. With none pending the loop sleeps until the application's next timed
    // duty (busy pace while something moves, toast expiry, status poll) or a worker's wake-up.
    bool first_frame = true;
    while (!glfwWindowShouldClose(window)) {
        bool timed_out = false;
        bool toolkit_busy = false;
        if (input.pacer.frame_due()) {
            glfwPollEvents();
        } else {
            const Clock::time_point now = Clock::now();
            Clock::time_point deadline =
                app ? app->next_frame_deadline(now) : now + kBusyFrameInterval;
            // A text field being edited shows a blinking caret.
            toolkit_busy = ImGui::GetIO().WantTextInput;
            if (toolkit_busy) {
                deadline = std::min(deadline, now + kBusyFrameInterval);
            }
            if (deadline == Clock::time_point::max()) {
                glfwWaitEvents();
            } else if (const double wait = wait_seconds(deadline, now); wait > 0.0) {
                glfwWaitEventsTimeout(wait);
            } else {
                glfwPollEvents();
            }
            timed_out = true;
        }
        // Ended by an event (input or a worker's wake-up) rather than by the deadline.
        const bool platform_event = std::exchange(input.any_event, false);
        const bool worker_wake = wake->take_posted();
        const bool woke_by_event = platform_event || worker_wake ||
                                   !input.input.keys_pressed.empty() ||
                                   !input.input.dropped_files.empty() ||
                                   !input.input.wheel_events.empty();
        // A deadline that brought only duties which draw nothing new (the status poll without a
        // new status) needs no frame.
        if (timed_out && !woke_by_event && !toolkit_busy && app &&
            !app->run_timed_duties(Clock::now())) {
            continue;
        }
        frame_input::FrameInput frame = std::move(input.input);
        input.input = {};
        fill_pointer(window, frame);

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        input.pacer.before_frame(ImGui::GetIO());
        ImGui::NewFrame();
        if (app) {
            app->update(frame);
        }
        ui_probe_dump::after_frame();  // only with TAMBERLYN_UI_PROBE set (end-to-end tests)
        ImGui::Render();

        int fb_w = 0;
        int fb_h = 0;
        glfwGetFramebufferSize(window, &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (first_frame) {
            first_frame = false;
            KLOG_DEBUG("First frame after {} ms", ms_since_process_start(entered));
        }

        // Input settles over the frames after it: drawn until nothing is pending, then sleep.
        input.pacer.after_frame(*ctx, woke_by_event, app && app->take_repaint_request());
    }

    app.reset();
    textures::install(nullptr);  // the pictures' textures go while the context is current
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(ctx);
    glfwDestroyWindow(window);
    return {};
}

}  // namespace kestrin_core::gui::window
