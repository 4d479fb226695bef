// The program's entry: file logging with rotation, two start-up lines, then the window with the
// application object built once the window is ready.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include "core/log.hpp"
#include "gui/app.hpp"
#include "gui/logger.hpp"
#include "gui/version.hpp"
#include "gui/window.hpp"

namespace {

constexpr std::string_view kLogTarget = "tamberlyn";

using kestrin_core::gui::app::App;
namespace window = kestrin_core::gui::window;

// The application object as the window shell sees it.
class AppHandle : public window::Application {
  public:
    explicit AppHandle(App app) : app_(std::move(app)) {}
    void update(const kestrin_core::gui::frame_input::FrameInput& input) override {
        app_.update(input);
    }
    bool take_repaint_request() override { return app_.take_repaint_request(); }
    window::Clock::time_point next_frame_deadline(window::Clock::time_point now) override {
        return window::next_frame_deadline(app_.idle_duties(), now);
    }
    bool run_timed_duties(window::Clock::time_point now) override {
        return app_.run_timed_duties(now);
    }

  private:
    App app_;
};

int run() {
    namespace logger = kestrin_core::gui::logger;
    namespace version = kestrin_core::gui::version;
    kestrin_core::core::log::set_current_thread_name("main");

    if (auto started = logger::init_logging(version::kAppName); !started.ok()) {
        std::fprintf(stderr, "Failed to initialize logging: %s\n", started.error().c_str());
    }
    (void)logger::rotate_logs(10);
    KLOG_INFO("Application starting...");
    KLOG_INFO("Version: {}", version::full_version_info());

    window::WindowOptions options;
    options.inner_width = 1600;
    options.inner_height = 1000;
    options.min_inner_width = 900;
    options.min_inner_height = 600;
    options.title = version::window_title();
    auto result = window::run_native(version::kAppName, options, [](window::CreationContext& cc) {
        // A message of the OSM download wakes the frame loop from its wait for events.
        kestrin_core::gui::osm_downloader::set_message_wake(cc.wake);
        return std::make_unique<AppHandle>(App::create_default());
    });
    if (!result.ok()) {
        KLOG_ERROR("{}", result.error());
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

// The detached prefetch threads keep running until the process ends. Returning from main would
// destroy static objects (the logger, the runtime's services) under their feet, so the process
// ends here without static destruction, after the log sinks have written everything.
[[noreturn]] void end_process(int status) {
    if (auto logger = kestrin_core::core::log::current_logger()) {
        logger->flush();
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main() {
    int status = 1;
    try {
        status = run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Fatal error: %s\n", e.what());
    }
    end_process(status);
}
