// CPU time of whole headless frames (theme, panels, run trigger, polls, toasts) with the Database
// Viewer open on 1000 log rows read from a real SQLite file every frame. Reports the median
// milliseconds per frame over 600 frames; the target is under 4 ms. Also: the Setup tab with a
// 100 000-entry Wi-Fi list, and such a scan loaded and drawn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/storage.hpp"
#include "gui/app.hpp"
#include "gui/database.hpp"
#include "gui/file_dialog.hpp"
#include "gui/textures.hpp"
#include "support/headless_ui.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrin_core;

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The application over that state with a default localization service.
gui::app::App app_over(gui::state::AppState s) {
    auto service = core::service::LocalizationService::create(core::service::ServiceConfig{});
    return gui::app::App(std::move(s), std::move(service).value());
}

// The Setup tab shown with all five sections open, the maps directory under `dir` selected.
gui::state::AppState setup_tab_state(const testing::TempDir& dir) {
    gui::state::AppState s;
    auto storage = core::storage::StorageManager::from_parts(std::nullopt, dir.path() / "data");
    storage.set_maps_override(dir.path() / "maps");
    s.service_state.core.storage = storage;
    s.service_state.core.selected_maps_dir = dir.path() / "maps";
    s.selected_tab = 0;
    s.step_collapsed = {};
    return s;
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
    return app_over(std::move(s));
}

// Five settling frames, then 600 measured ones; the median and 95th percentile of the CPU
// milliseconds per frame become the benchmark's counters.
void measure_frames(benchmark::State& bench, testing::HeadlessUi& ui, gui::app::App& app) {
    gui::ui::probe::set_enabled(false);  // as in the program: no recording
    const gui::frame_input::FrameInput input;
    const auto frame = [&] { app.update(input); };
    for (int i = 0; i < 5; ++i) {
        ui.frame(frame);
    }
    std::vector<double> samples;
    for (auto _ : bench) {
        samples.clear();
        for (int i = 0; i < 600; ++i) {
            const double t0 = cpu_ms();
            ui.frame(frame);
            samples.push_back(cpu_ms() - t0);
        }
    }
    std::sort(samples.begin(), samples.end());
    bench.counters["median_ms"] = samples[samples.size() / 2];
    bench.counters["p95_ms"] = samples[samples.size() * 95 / 100];
}

void BM_FrameWithDatabaseViewer(benchmark::State& bench) {
    testing::TempDir dir;
    gui::app::App app = make_app(dir);
    testing::HeadlessUi ui;
    measure_frames(bench, ui, app);
}
BENCHMARK(BM_FrameWithDatabaseViewer)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Application Logs window open on the last 1000 lines of a real log file (all levels,
// auto-scroll on, so the view sits at the end); the median target is also under 4 ms.
void BM_FrameWithApplicationLogs(benchmark::State& bench) {
    testing::TempDir dir;
    std::string text;
    const char* kinds[] = {
        "[ INFO] Localization successful - pose computed in 12ms",
        "[ WARN] Failed to load rf map: missing file", "[ERROR] Localization failed: no candidates",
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
    gui::app::App app = app_over(std::move(s));
    testing::HeadlessUi ui;
    measure_frames(bench, ui, app);
}
BENCHMARK(BM_FrameWithApplicationLogs)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Gallery tab with 20 photos (1600 x 1200) and the Image Detail window open on a 4000 x 3000
// one, with the texture stand-in: every frame draws 21 pictures, and a picture is scaled and
// uploaded only when it first appears, so the median stays under the same 4 ms target.
void BM_FrameWithGalleryAndImageDetail(benchmark::State& bench) {
    auto photo = [](uint32_t w, uint32_t h, uint8_t tint) {
        gui::image_loader::RgbaImage img{w, h, {}};
        img.pixels.resize(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < img.pixels.size(); i += 4) {
            img.pixels[i] = static_cast<uint8_t>(i / 4 % 251);
            img.pixels[i + 1] = tint;
            img.pixels[i + 2] = static_cast<uint8_t>(i / 4 / w % 253);
            img.pixels[i + 3] = 255;
        }
        return img;
    };
    gui::state::AppState s;
    for (int i = 0; i < 20; ++i) {
        gui::image_loader::ImageMetadata m;
        m.file_name = "photo_" + std::to_string(i) + ".jpg";
        m.width = 1600;
        m.height = 1200;
        m.format = "JPG";
        m.file_size = 850000;
        s.gallery.add(photo(1600, 1200, static_cast<uint8_t>(i * 12)), std::move(m));
    }
    gui::image_loader::ImageMetadata big;
    big.file_name = "panorama.png";
    big.width = 4000;
    big.height = 3000;
    big.format = "PNG";
    big.file_size = 24000000;
    s.gallery.add(photo(4000, 3000, 90), std::move(big));
    s.selected_tab = 1;
    s.show_image_detail = true;
    s.dark_mode = true;
    gui::app::App app = app_over(std::move(s));
    testing::HeadlessUi ui;
    measure_frames(bench, ui, app);
    // 22 when every picture was uploaded once over all the frames (21 thumbnails, 1 detail).
    const auto* recorded =
        dynamic_cast<const gui::textures::RecordingBackend*>(&gui::textures::current().backend());
    bench.counters["uploads"] =
        recorded != nullptr ? static_cast<double>(recorded->uploads.size()) : -1.0;
}
BENCHMARK(BM_FrameWithGalleryAndImageDetail)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Setup tab at the window's initial size (wide layout) with all five sections open.
void BM_FrameWithSetupTab(benchmark::State& bench) {
    testing::TempDir dir;
    gui::state::AppState s = setup_tab_state(dir);
    s.result_text = "✅ Pose: (1.00, 2.00, 0.00)";
    gui::app::App app = app_over(std::move(s));
    testing::HeadlessUi ui(ImVec2(1600, 1000));
    measure_frames(bench, ui, app);
}
BENCHMARK(BM_FrameWithSetupTab)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Setup tab with filled step bodies: an image loaded, 50 Wi-Fi entries, GPS, IMU and audio
// on, the particle filter chosen, and the advanced section open with both of its inner settings
// sections and a moving prefetch status. The median target is also under 4 ms.
void BM_FrameWithFilledSetupSteps(benchmark::State& bench) {
    testing::TempDir dir;
    gui::state::AppState s = setup_tab_state(dir);
    auto& core = s.service_state.core;
    for (int i = 0; i < 50; ++i) {
        core::sensor_data::WiFiAccessPoint ap;
        ap.bssid = "aa:bb:cc:dd:ee:" + std::to_string(10 + i);
        ap.ssid = "Network " + std::to_string(i);
        ap.rssi_dbm = -40.0 - i;
        ap.frequency_mhz = i % 2 == 0 ? 2412 : 5180;
        core.wifi_access_points.push_back(ap);
    }
    core.gps = core::sensor_data::GpsReading{};
    core.imu = core::sensor_data::ImuReading{};
    core.audio = core::sensor_data::AudioData{{}, {}, 44100};
    core.fusion_type = fusion::FusionType::ParticleFilter;
    gui::image_loader::ImageMetadata meta;
    meta.file_name = "street.png";
    meta.width = 640;
    meta.height = 480;
    meta.file_size = 1536;
    s.current_image_metadata = meta;
    s.prefetch_status = core::prefetch_integration::PrefetchStatus{3, 2, 5u << 20, 2047.9};
    s.dark_mode = true;
    gui::app::App app = app_over(std::move(s));
    testing::HeadlessUi ui(ImVec2(1600, 1000));
    const gui::frame_input::FrameInput input;
    const auto frame = [&] { app.update(input); };
    // Open the collapsible sections by clicking their headings on a display tall enough to show
    // them all; their open state stays with the toolkit.
    ImGui::GetIO().DisplaySize = ImVec2(1600, 8000);
    for (int i = 0; i < 3; ++i) {
        ui.frame(frame);
    }
    for (const char* heading :
         {"Advanced Configuration", "Advanced Fusion Settings", "Advanced Prefetch Settings"}) {
        ui.frame(frame);
        ui.frame(frame);
        if (!ui.click(heading, frame)) {
            std::fprintf(stderr, "no heading %s\n", heading);
            std::exit(1);
        }
    }
    ImGui::GetIO().DisplaySize = ImVec2(1600, 1000);
    measure_frames(bench, ui, app);
}
BENCHMARK(BM_FrameWithFilledSetupSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

// A scan of n access points (ssid on every other one), as a device would export it.
std::vector<core::sensor_data::WiFiAccessPoint> large_scan(int n) {
    std::vector<core::sensor_data::WiFiAccessPoint> aps;
    aps.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        core::sensor_data::WiFiAccessPoint ap;
        char bssid[18];
        std::snprintf(bssid, sizeof bssid, "02:00:00:%02x:%02x:%02x", (i >> 16) & 255,
                      (i >> 8) & 255, i & 255);
        ap.bssid = bssid;
        if (i % 2 == 0) {
            ap.ssid = "Network " + std::to_string(i);
        }
        ap.rssi_dbm = -30.0 - i % 60;
        ap.frequency_mhz = i % 2 == 0 ? 2412 : 5180;
        aps.push_back(std::move(ap));
    }
    return aps;
}

// Turns the wheel over the inputs column until the Wi-Fi list's first entry is drawn, then
// parks the pointer; exits when the list never comes into view.
void scroll_to_wifi_list(testing::HeadlessUi& ui, const std::function<void()>& frame) {
    gui::ui::probe::set_enabled(true);
    ui.move_pointer(ImVec2(300, 600));
    for (int i = 0; i < 200 && ui.find_starting_with("RSSI: ") == nullptr; ++i) {
        ImGui::GetIO().MouseWheel = -1.0f;
        ui.frame(frame);
    }
    ui.move_pointer(ImVec2(-1000, -1000));
    ui.frame(frame);
    if (ui.find_starting_with("RSSI: ") == nullptr) {
        std::fprintf(stderr, "the Wi-Fi list is not in view\n");
        std::exit(1);
    }
}

// The Setup tab with 100 000 entries in the sensor step's Wi-Fi list: only the entries in view
// are drawn, so the median stays under the same 4 ms target.
void BM_FrameWithLargeWifiList(benchmark::State& bench) {
    testing::TempDir dir;
    gui::state::AppState s = setup_tab_state(dir);
    s.service_state.core.wifi_access_points = large_scan(100000);
    s.dark_mode = true;
    gui::app::App app = app_over(std::move(s));
    testing::HeadlessUi ui(ImVec2(1600, 1000));
    // The list must be in view, or the frames would measure a list that draws nothing.
    const gui::frame_input::FrameInput input;
    scroll_to_wifi_list(ui, [&] { app.update(input); });
    measure_frames(bench, ui, app);
}
BENCHMARK(BM_FrameWithLargeWifiList)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 100 000-entry scan file (6.4 MB) loaded through "Load RF Data" (the three frames of the
// click, the file read and parsed in the release frame) and the list drawn in the next frame:
// wall-clock milliseconds from the click to the drawn list, median of 5; the target is under
// 1000 ms.
void BM_LoadAndDrawLargeScan(benchmark::State& bench) {
    testing::TempDir dir;
    const auto path = dir.path() / "scan.json";
    {
        std::string text = "{\"wifi\": [";
        const auto aps = large_scan(100000);
        for (std::size_t i = 0; i < aps.size(); ++i) {
            const auto& ap = aps[i];
            text += fmt::format(
                "{}\n  {{\"bssid\": \"{}\", {}\"rssi_dbm\": {:.1f}, \"frequency_mhz\": {}}}",
                i == 0 ? "" : ",", ap.bssid,
                ap.ssid ? fmt::format("\"ssid\": \"{}\", ", *ap.ssid) : std::string(), ap.rssi_dbm,
                ap.frequency_mhz);
        }
        text += "\n]}";
        testing::write_file(path, text);
        bench.counters["file_mb"] = static_cast<double>(text.size()) / 1e6;
    }
    gui::state::AppState s = setup_tab_state(dir);
    s.service_state.core.wifi_access_points = large_scan(1);
    s.dark_mode = true;
    gui::app::App app = app_over(std::move(s));
    app.dialogs.open_file = [&path](const gui::file_dialog::FileFilter&) {
        return gui::file_dialog::DialogResult(std::optional(path));
    };
    testing::HeadlessUi ui(ImVec2(1600, 1000));
    gui::ui::probe::set_enabled(true);  // the click finds the button by its label
    const gui::frame_input::FrameInput input;
    const auto frame = [&] { app.update(input); };
    scroll_to_wifi_list(ui, frame);
    std::vector<double> samples;
    for (auto _ : bench) {
        for (int i = 0; i < 5; ++i) {
            app.state.service_state.core.wifi_access_points = large_scan(1);
            ui.frame(frame);
            ui.frame(frame);
            const auto t0 = std::chrono::steady_clock::now();
            if (!ui.click("📶 Load RF Data", frame)) {
                std::fprintf(stderr, "no Load RF Data button\n");
                std::exit(1);
            }
            ui.frame(frame);
            samples.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            if (app.state.service_state.core.wifi_access_points.size() != 100000u) {
                std::fprintf(stderr, "the scan did not load: %s\n", app.state.result_text.c_str());
                std::exit(1);
            }
        }
    }
    std::sort(samples.begin(), samples.end());
    bench.counters["median_ms"] = samples[samples.size() / 2];
    bench.counters["max_ms"] = samples.back();
}
BENCHMARK(BM_LoadAndDrawLargeScan)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
