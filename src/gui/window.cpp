#include "gui/window.hpp"

#include <chrono>
#include <cstdio>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "core/log.hpp"
#include "gui/fonts.hpp"
#include "gui/ui_probe_dump.hpp"

namespace kestrin_core::gui::window {

constexpr std::string_view kLogTarget = "kestrin_core::gui::window";

namespace {

// Filled by the GLFW callbacks between two frames; the loop moves it into the frame's input.
struct PendingInput {
    frame_input::FrameInput input;
};

PendingInput& pending(GLFWwindow* w) {
    return *static_cast<PendingInput*>(glfwGetWindowUserPointer(w));
}

void on_key(GLFWwindow* w, int key, int /*scancode*/, int action, int mods) {
    if (action != GLFW_PRESS) {
        return;
    }
    pending(w).input.keys_pressed.push_back(
        frame_input::KeyPress{key_from_glfw(key), modifiers_from_glfw(mods)});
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

}  // namespace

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

    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no window geometry is saved or restored
    io.LogFilename = nullptr;
    if (auto built = fonts::build_fonts(io.Fonts, fonts::find_system_fonts()); !built) {
        KLOG_WARN("Falling back to the built-in font: {}", built.error());
        io.Fonts->Clear();
        io.Fonts->AddFontDefault();
    }
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    std::unique_ptr<Application> app;
    {
        CreationContext cc{window};
        app = creator(cc);
    }

    // Frames follow events; with none pending the loop still wakes up a few times a second so
    // that toasts expire and the prefetch status is polled.
    constexpr double kIdleWaitS = 0.1;
    int extra_frames = 2;
    while (!glfwWindowShouldClose(window)) {
        if (extra_frames > 0) {
            glfwPollEvents();
            --extra_frames;
        } else {
            glfwWaitEventsTimeout(kIdleWaitS);
        }
        frame_input::FrameInput frame = std::move(input.input);
        input.input = {};
        const bool had_input = !frame.keys_pressed.empty() || !frame.dropped_files.empty();

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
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

        // Pointer moves and clicks settle over a couple of frames in an immediate-mode UI.
        if (had_input || (app && app->take_repaint_request()) || ImGui::IsAnyMouseDown()) {
            extra_frames = 2;
        }
    }

    app.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(ctx);
    glfwDestroyWindow(window);
    return {};
}

}  // namespace kestrin_core::gui::window
