// CPU time of whole headless frames (theme, panels, run trigger, polls, toasts) with the Database
// Viewer open on 1000 log rows read from a real SQLite file every frame. Reports the median
// milliseconds per frame over 600 frames; the target is under 4 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "gui/app.hpp"
#include "gui/database.hpp"
#include "support/headless_ui.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrin_core;

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

gui::app::App make_app(const testing::TempDir& dir) {
    auto db = gui::database::Database::open_at(dir.path() / "localization.db");
    if (!db.ok()) {
        std::fprintf(stderr, "database: %s\n", db.error().display().c_str());
        std::exit(1);
    }
    for (int i = 0; i < 1000; ++i) {
        gui::database::ApplicationLogRecord r;
        r.timestamp = gui::database::UtcTime(std::chrono::seconds(1772532930 + i));
        r.level = i % 7 == 0 ? "WARN" : "INFO";
        r.target = "kestrin_core::gui::app";
        r.message = "Localization successful - pose computed in 12ms 📍 row " + std::to_string(i);
        if (i % 3 != 0) {
            r.location = "src/gui/app.cpp:" + std::to_string(100 + i % 50);
        }
        (void)db.value().create_log(r);
    }
    gui::state::AppState s;
    s.db = db.value();
    s.show_database_viewer = true;
    s.dark_mode = true;
    auto service = core::service::LocalizationService::create(core::service::ServiceConfig{});
    return gui::app::App(std::move(s), std::move(service).value());
}

void BM_FrameWithDatabaseViewer(benchmark::State& bench) {
    testing::TempDir dir;
    gui::app::App app = make_app(dir);
    testing::HeadlessUi ui;
    gui::ui::probe::set_enabled(false);  // as in the program: no recording
    const gui::frame_input::FrameInput input;
    for (int i = 0; i < 5; ++i) {
        ui.frame([&] { app.update(input); });
    }
    std::vector<double> samples;
    for (auto _ : bench) {
        samples.clear();
        for (int i = 0; i < 600; ++i) {
            const double t0 = cpu_ms();
            ui.frame([&] { app.update(input); });
            samples.push_back(cpu_ms() - t0);
        }
    }
    std::sort(samples.begin(), samples.end());
    bench.counters["median_ms"] = samples[samples.size() / 2];
    bench.counters["p95_ms"] = samples[samples.size() * 95 / 100];
}
BENCHMARK(BM_FrameWithDatabaseViewer)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Application Logs window open on the last 1000 lines of a real log file (all levels,
// auto-scroll on, so the view sits at the end); the median target is also under 4 ms.
void BM_FrameWithApplicationLogs(benchmark::State& bench) {
    testing::TempDir dir;
    std::string text;
    const char* kinds[] = {"[ INFO] Localization successful - pose computed in 12ms",
                           "[ WARN] Failed to load rf map: missing file",
                           "[ERROR] Localization failed: no candidates",
                           "10:15:31 [DEBUG] (3) kestrin_core::core::logging: [src/core/x.cpp:41] "
                           "Loading visual map from: maps/visual",
                           "10:15:31 [TRACE] (3) kestrin_core::maps::osm_loader: [src/maps/o.cpp:9] "
                           "Parsed 1200 elements"};
    for (int i = 0; i < 1500; ++i) {  // the viewer keeps the last 1000
        text += std::string(kinds[i % 5]) + " #" + std::to_string(i) + "\n";
    }
    testing::write_file(dir.path() / "tamberlyn-20260303-101500.log", text);
    gui::state::AppState s;
    s.log_viewer = gui::widgets::log_viewer::LogViewerState::create(
        {[&dir] { return std::optional(dir.path() / "tamberlyn-20260303-101500.log"); },
         [] { return std::string("logs"); }});
    s.show_logs = true;
    s.dark_mode = true;
    auto service = core::service::LocalizationService::create(core::service::ServiceConfig{});
    gui::app::App app(std::move(s), std::move(service).value());
    testing::HeadlessUi ui;
    gui::ui::probe::set_enabled(false);
    const gui::frame_input::FrameInput input;
    for (int i = 0; i < 5; ++i) {
        ui.frame([&] { app.update(input); });
    }
    std::vector<double> samples;
    for (auto _ : bench) {
        samples.clear();
        for (int i = 0; i < 600; ++i) {
            const double t0 = cpu_ms();
            ui.frame([&] { app.update(input); });
            samples.push_back(cpu_ms() - t0);
        }
    }
    std::sort(samples.begin(), samples.end());
    bench.counters["median_ms"] = samples[samples.size() / 2];
    bench.counters["p95_ms"] = samples[samples.size() * 95 / 100];
}
BENCHMARK(BM_FrameWithApplicationLogs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
