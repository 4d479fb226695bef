// Bodies of the image, maps-directory and sensor-data steps and of the advanced section, with
// the card frame of the advanced section.
#include "gui/views/inputs_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/sensor_data.hpp"
#include "gui/app.hpp"
#include "gui/file_dialog.hpp"
#include "gui/image_loader.hpp"
#include "gui/widgets/loading.hpp"
#include "gui/widgets/osm_map_downloader.hpp"
#include "gui/widgets/prefetch_dashboard.hpp"
#include "gui/widgets/tooltip.hpp"

namespace kestrin_core::gui::views::inputs_panel {

namespace {

namespace sd = core::sensor_data;
using widgets::tooltip::tooltip;
using widgets::tooltip::with_tooltip;

constexpr theme::Rgba kHelpMarkerColour = theme::rgb(150, 150, 150);
// Paths of up to 50 bytes are shown whole. Longer ones keep 47 bytes after the three-byte "...",
// so the result is 50 bytes at most, and shorter when the cut moves forward past a split
// character.
constexpr std::size_t kMaxShownPathBytes = 50;
constexpr std::size_t kShownPathTailBytes = 47;
// Caps the Wi-Fi list's scroll area. It is also the height used in the first frame, before any
// content height has been stored.
constexpr float kListMaxHeight = 140.0f;  // points
// 64 << 20 is 67,108,864 bytes; read_scan_file refuses any larger file before reading a byte.
constexpr std::uintmax_t kMaxScanFileBytes = 64u << 20;

// ---- small layout pieces ----

void gap_separator_gap(float above, float below) {
    ui::vgap(above);
    ImGui::Separator();
    ui::vgap(below);
}

// A heading with the help marker "❓" at the right end of its row; the help text shows while
// the pointer is over the rest of the row after the heading.
void heading_with_help(std::string_view id, std::string_view heading, const ui::TextStyle& style,
                       std::string_view help) {
    ui::label(heading, style);
    ImGui::SameLine();
    tooltip(help);
    // The id names this right-aligned region within the caller's pushed ID scope. The callers here
    // all pass "help" and are told apart by their own PushID ("maps_step", "fusion_card",
    // "prefetch_card").
    ui::right_aligned(id, [] { ui::label("❓", {11.0f, kHelpMarkerColour}); });
}

// A plain check box whose label reaches the toolkit in its display form; recorded for the item
// probe like a button, so tests can click it.
bool check_box(const char* id, std::string_view text, bool& value) {
    // The id scope keeps equal visible labels apart: the GPS, IMU and audio headers all show
    // "Enable", and their ids differ.
    ImGui::PushID(id);
    const fonts::DisplayText shown(text);
    const bool changed = ImGui::Checkbox(shown.c_str(), &value);
    // The probe gets the text as written in code, not its display form, so tests can find the item
    // by that text.
    ui::probe::record_item(text, true);
    ImGui::PopID();
    return changed;
}

bool radio_button(std::string_view text, bool active) {
    // RadioButton only reports the click; the caller must store the new choice itself, as
    // advanced_fusion_card does.
    const fonts::DisplayText shown(text);
    const bool clicked = ImGui::RadioButton(shown.c_str(), active);
    ui::probe::record_item(text, true);
    return clicked;
}

// The text a numeric field shows, recorded for the item probe.
void record_shown_value(ImGuiDataType type, const void* value, const char* format) {
    // DataTypeFormatString truncates to the buffer, so a longer formatted value is recorded cut at
    // 95 bytes.
    char shown[96];
    // This is the same format string the widget draws with, so the probe text matches the screen,
    // e.g. "RSSI: -60.0 dBm" for an RSSI of -60.
    ImGui::DataTypeFormatString(shown, sizeof shown, type, value, format);
    ui::probe::record_item(shown, false);
}

// A numeric drag field; a range of nullptr means none. Typed values are clamped too.
template <class T>
bool drag_number(const char* id, ImGuiDataType type, T& value, float speed,
                 std::optional<std::pair<T, T>> range, const char* format, float width) {
    ImGui::SetNextItemWidth(width);
    // Null bounds leave the drag unbounded. With a range, the bounds point into the optional,
    // which outlives the DragScalar call.
    const T* lo = range ? &range->first : nullptr;
    const T* hi = range ? &range->second : nullptr;
    // The value is edited in place through its address. The returned flag is DragScalar's "changed
    // in this frame".
    const bool changed = ImGui::DragScalar(id, type, &value, speed, lo, hi, format,
                                           range ? ImGuiSliderFlags_AlwaysClamp : 0);
    // Recorded after the widget, so the probe sees the value after any edit made in this frame.
    record_shown_value(type, &value, format);
    return changed;
}

// A slider over the range, both ends included, carrying the value as it stood when the frame
// began as its text after the slider.
template <class T>
void range_slider(const char* id, ImGuiDataType type, T& value, T lo, T hi, const char* format,
                  const std::string& caption) {
    // "###": the id stays while the shown value changes.
    const std::string label = fmt::format("{}###{}", caption, id);
    ImGui::SetNextItemWidth(200.0f);
    // SliderScalar takes the bounds by address, so the by-value copies lo and hi are passed.
    // AlwaysClamp also clamps values typed with Ctrl+click.
    ImGui::SliderScalar(label.c_str(), type, &value, &lo, &hi, format,
                        ImGuiSliderFlags_AlwaysClamp);
    record_shown_value(type, &value, format);
    // The caption is recorded as its own item, so tests can read the text shown beside the slider.
    ui::probe::record_item(caption, false);
}

void float_slider(const char* id, double& value, double lo, double hi) {
    // The caption is formatted before the slider runs, and with one decimal against the slider's
    // two. For example, 8.37 shows "8.37" in the slider and "8.4" after it, and a drag shows in
    // the caption only from the next frame.
    range_slider(id, ImGuiDataType_Double, value, lo, hi, "%.2f", fmt::format("{:.1f}", value));
}

void count_slider(const char* id, uint64_t& value, uint64_t lo, uint64_t hi) {
    // "%llu" matches ImGuiDataType_U64; the caption is the plain integer.
    range_slider(id, ImGuiDataType_U64, value, lo, hi, "%llu", fmt::format("{}", value));
}

// A spinner of `size` points, 8 points, and the text, in one row.
void loading_row(const theme::ThemePalette& palette, std::string_view text, bool dark) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float size = 20.0f;
    // The spinner is painted by centre, so offsetting by half the size puts its 20×20 square at
    // the cursor.
    widgets::loading::paint_loading_spinner(palette, ImVec2(at.x + size * 0.5f, at.y + size * 0.5f),
                                            size);
    // Painting does not move the layout cursor; the Dummy reserves the spinner's square so the
    // text is placed after it.
    ImGui::Dummy(ImVec2(size, size));
    ImGui::SameLine(0.0f, 8.0f);
    ui::label(text, {12.0f, theme::muted_text(dark)});
}

// A path for the badge: shortened to "..." and its last 47 bytes when longer than 50 bytes,
// the cut moved forward to the next character boundary.
std::string shortened_path(const std::string& text) {
    // Sizes are in bytes, not characters, so a path with multibyte characters may be shortened
    // earlier than its visible length suggests.
    if (text.size() <= kMaxShownPathBytes) {
        return text;
    }
    // For a 60-byte path the tail starts at byte 13.
    std::size_t start = text.size() - kShownPathTailBytes;
    // Skips UTF-8 continuation bytes (10xxxxxx), so the cut never lands inside a character. If
    // byte 13 continues a two-byte character that began at byte 12, the cut moves to 14 and 46
    // bytes remain.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        ++start;
    }
    // The tail is taken as a view, so only the formatted result is allocated.
    return fmt::format("...{}", std::string_view(text).substr(start));
}

// The click on a dialog button when no dialog program can run: a warning and a toast.
void report_no_dialog(state::AppState& st, const std::string& why) {
    // The reason goes only to the log; the toast text is the same for every cause.
    KLOG_WARN("No file dialog available: {}", why);
    st.push_toast("⚠️ No file dialog available: install zenity to choose files and folders");
}

// The picked path, none when cancelled or when no dialog could be shown (reported then).
std::optional<std::filesystem::path> ask_for_file(app::App& app,
                                                  const file_dialog::FileFilter& filter) {
    // The dialog hooks are callables that may be empty. An empty one is reported the same way as a
    // dialog that fails to open.
    if (!app.dialogs.open_file) {
        report_no_dialog(app.state, "no open-file dialog configured");
        return std::nullopt;
    }
    file_dialog::DialogResult picked = app.dialogs.open_file(filter);
    // A failed DialogResult carries the reason string, which becomes the log text.
    if (!picked) {
        report_no_dialog(app.state, picked.error());
        return std::nullopt;
    }
    return picked.value();
}

std::optional<std::filesystem::path> ask_for_folder(app::App& app,
                                                    const std::filesystem::path& start) {
    if (!app.dialogs.pick_folder) {
        report_no_dialog(app.state, "no folder dialog configured");
        return std::nullopt;
    }
    file_dialog::DialogResult picked = app.dialogs.pick_folder(start);
    if (!picked) {
        report_no_dialog(app.state, picked.error());
        return std::nullopt;
    }
    return picked.value();
}

// ---- image step ----

void load_picked_image(app::App& app) {
    state::AppState& st = app.state;
    // Extensions are given without dots. Any picked file is still passed to the loader, which
    // decides whether it can be read.
    const auto picked = ask_for_file(app, {"Images", {"png", "jpg", "jpeg", "bmp", "tiff"}});
    if (!picked) {
        return;
    }
    const std::filesystem::path& path = *picked;
    KLOG_INFO("User selected image file: {:?}", path.string());
    // The load runs synchronously inside this call, so the flag is raised around it and cleared at
    // the end on both paths.
    st.image_loading = true;
    auto loaded = image_loader::load_image_file(path);
    // On failure the current image, path and metadata stay as they were; only the result text and
    // a toast change.
    if (!loaded) {
        KLOG_ERROR("Failed to load image from {:?}: {}", path.string(), loaded.error());
        st.push_toast(fmt::format("❌ Failed to load image: {}", loaded.error()));
        st.result_text = "❌ Error loading image";
    } else {
        image_loader::LoadedImage image = std::move(loaded).value();
        const image_loader::ImageMetadata& meta = image.metadata;
        const std::string size_text = meta.file_size_human();
        const std::string dims = fmt::format("{} × {}", meta.width, meta.height);
        KLOG_INFO("Image loaded successfully - File: {}, Size: {}x{}, Size: {}", meta.file_name,
                  meta.width, meta.height, size_text);
        // The gallery gets the image and the meta reference is used before image.image and
        // image.metadata are moved out below; moving first would leave the gallery, toast and log
        // with moved-from data.
        st.gallery.add(image.image, meta);
        st.result_text = fmt::format("✅ Loaded {}", meta.file_name);
        st.push_toast(fmt::format("✅ Image loaded: {} ({})", dims, size_text));
        st.current_image = std::move(image.image);
        st.image_path = path;
        st.current_image_metadata = std::move(image.metadata);
        // The viewer is reset only after the new image and metadata are in place.
        st.reset_image_viewer();
    }
    // Reached after both branches, so a failed load also clears the loading state.
    st.image_loading = false;
}

// ---- maps-directory step ----

void start_requested_download(app::App& app,
                              const widgets::osm_map_downloader::OsmDownloadRequest& request) {
    state::AppState& st = app.state;
    // The task is created lazily on the first request, with the settings current at that moment,
    // and then kept. It is created even when the directory check below refuses the request.
    if (!st.osm_download_task) {
        st.osm_download_task.emplace(app.osm_download_settings);
    }
    // Downloads go into the selected directory; without one, no download starts and only a toast
    // asks for a selection.
    const auto& selected = st.service_state.core.selected_maps_dir;
    if (!selected) {
        st.push_toast("⚠️ Please select a maps directory first");
        return;
    }
    // The request supplies the centre (latitude, longitude) and the radius in kilometres; the
    // directory is passed as a string.
    st.osm_download_task->start_download(selected->string(), request.latitude, request.longitude,
                                         request.radius_km);
    st.push_toast("🌐 Started downloading map from OpenStreetMap...");
}

void use_default_maps_dir(state::AppState& st) {
    auto& core = st.service_state.core;
    // The override is cleared first, so maps_dir() below resolves the default location rather than
    // the custom one.
    core.storage.set_maps_override(std::nullopt);
    auto dir = core.storage.maps_dir();
    // On failure the selection is cleared and only a warning is logged; the user gets no toast.
    // The maps step then shows the resolver's error text in its badge.
    if (!dir) {
        KLOG_WARN("Failed to resolve the default maps directory: {}", dir.error().display());
        core.selected_maps_dir.reset();
        return;
    }
    core.selected_maps_dir = dir.value();
    st.push_toast("✅ Reverted to default maps directory");
    KLOG_INFO("User reverted to default maps directory: {:?}", dir.value().string());
}

// ---- sensor inputs step ----

sd::WiFiAccessPoint new_access_point() {
    // Defaults for a new list entry, edited afterwards in its card; these are the values the user
    // sees right after "Add Network".
    sd::WiFiAccessPoint ap;
    ap.bssid = "00:00:00:00:00:00";
    ap.ssid = "Network";
    ap.rssi_dbm = -60.0;
    ap.frequency_mhz = 2412;
    return ap;
}

sd::GpsReading new_gps_fix() {
    sd::GpsReading gps;
    // The timestamp is default-constructed. HDOP and VDOP start at 99, the top of the 0..99 range
    // their fields allow, and the satellite count starts at 0. The coordinates keep their default
    // values.
    gps.timestamp = sd::SystemTime{};
    gps.hdop = 99.0;
    gps.vdop = 99.0;
    gps.satellites = 0;
    return gps;
}

sd::AudioData new_audio_clip() {
    sd::AudioData audio;
    // 44100 lies inside the 8000..192000 range the sample-rate field clamps to.
    audio.sample_rate_hz = 44100;
    return audio;
}

// Clip length in whole milliseconds (truncated); 0 without a rate.
uint64_t audio_length_ms(const sd::AudioData& audio) {
    // Guards the division below; a zero rate shows "0 ms".
    if (audio.sample_rate_hz == 0) {
        return 0;
    }
    // For example, 22050 samples at 44100 Hz give 500 ms, and 100 samples give 2.27, truncated to
    // 2.
    const double ms = static_cast<double>(audio.samples.size()) /
                      static_cast<double>(audio.sample_rate_hz) * 1000.0;
    return static_cast<uint64_t>(ms);
}

// The whole text of a picked scan file. Only regular files of a bounded size are read, so a
// device or a huge file picked by mistake cannot block or exhaust the program.
Result<std::string, std::string> read_scan_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overloads throw nothing. is_regular_file also returns false on error, so a
    // missing path is reported as "not a regular file".
    if (!std::filesystem::is_regular_file(path, ec)) {
        return err(fmt::format("not a regular file: {}", path.string()));
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return err(fmt::format("cannot read {}: {}", path.string(), ec.message()));
    }
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxScanFileBytes) {
        return err(fmt::format("file too large ({} bytes, at most {})", size, kMaxScanFileBytes));
    }
    // Binary mode reads the bytes unchanged, so the byte count from file_size matches what is
    // read.
    std::ifstream in(path, std::ios::binary);
    // The buffer is sized in advance and read in one call. A file that became shorter since its
    // size was taken makes the read fail rather than return partial text.
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        return err(fmt::format("cannot read {}", path.string()));
    }
    return text;
}

void load_rf_file(app::App& app) {
    state::AppState& st = app.state;
    const auto picked = ask_for_file(app, {"JSON", {"json"}});
    if (!picked) {
        return;
    }
    auto text = read_scan_file(*picked);
    // A read failure is turned into the parse result's error type, so one branch handles both
    // cases. The log keeps the detailed reason, while the user sees fixed texts.
    auto scan = text ? sd::parse_rf_reading(text.value())
                     : Result<sd::RfReading, std::string>(err(text.error()));
    if (!scan) {
        KLOG_WARN("Failed to parse RF data from {:?}: {}", picked->string(), scan.error());
        st.result_text = "❌ Failed to parse RF JSON (expect RfReading format)";
        st.push_toast("❌ Failed to parse RF JSON");
        return;
    }
    // The loaded reading's Wi-Fi entries replace the whole list, including any entries added or
    // edited by hand. No other part of the reading is taken here.
    st.service_state.core.wifi_access_points = std::move(scan.value().wifi);
    st.result_text = "✅ RF snapshot loaded";
    st.push_toast("✅ RF data loaded");
}

// A section header row with the "Enable" box at its right end; true while the value exists.
template <class T, class Make>
bool optional_header(const char* id, std::string_view heading, std::optional<T>& value,
                     const theme::ThemePalette& palette, Make make) {
    ui::label(heading, {11.0f, palette[5]});
    ui::right_aligned(id, [&] {
        // `on` mirrors whether the value exists. The checkbox edits this copy, and the optional is
        // changed only when the box reports a change.
        bool on = value.has_value();
        if (check_box(id, "Enable", on)) {
            // A value is created only when the box is turned on and none exists. Turning it off
            // drops the value and every edit made to it; turning it on again starts from make().
            if (on && !value) {
                value = make();
            } else if (!on) {
                value.reset();
            }
        }
    });
    // Read after the checkbox, so a value enabled in this frame has its body drawn in the same
    // frame.
    return value.has_value();
}

// The "Enable …" button shown while the value is absent.
template <class T, class Make>
void enable_button(std::string_view text, std::optional<T>& value,
                   const theme::ThemePalette& palette, Make make) {
    ui::vgap(8.0f);
    // The button is always enabled. The `!value` test keeps an existing value from being replaced
    // by a fresh one.
    if (show_modern_button(text, palette[2], palette[6], true, "➕", 32.0f).clicked && !value) {
        value = make();
    }
}

void access_point_entry(sd::WiFiAccessPoint& ap, std::size_t index,
                        const theme::ThemePalette& palette, bool dark,
                        std::optional<std::size_t>& remove) {
    const theme::Rgba muted = theme::muted_text(dark);
    ui::FrameStyle style;
    style.inner = ui::Margin::all(10.0f);
    style.rounding = 6.0f;
    style.border_width = 0.5f;
    style.border = dark ? theme::rgb(60, 65, 70) : theme::rgb(220, 225, 230);
    style.fill = dark ? theme::rgb(35, 42, 55) : theme::rgb(255, 255, 255);
    style.fill_width = true;

    // Entries are identified by their index. After a removal, the widget state (such as an active
    // text field) follows the position, not the access point.
    ImGui::PushID(static_cast<int>(index));
    ui::frame(style, [&] {
        // Tightens the vertical spacing inside the card to 4 points; popped before the frame
        // closes, so the style stack stays balanced.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                            ImVec2(ImGui::GetStyle().ItemSpacing.x, 4.0f));
        ui::label("BSSID:", {10.0f, muted});
        ImGui::SameLine();
        // -FLT_MIN stretches the field to the right edge of the card.
        ImGui::SetNextItemWidth(-FLT_MIN);
        // The std::string overload from imgui_stdlib resizes the BSSID in place as the user types.
        ImGui::InputText("##bssid", &ap.bssid);
        ui::probe::record_item(ap.bssid, false);

        ui::label("SSID:", {10.0f, muted});
        ImGui::SameLine();
        // The SSID is edited through a copy because it is optional.
        std::string ssid = ap.ssid.value_or(std::string());
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (ImGui::InputText("##ssid", &ssid)) {
            // Emptying the text stores no SSID, so an absent SSID and an empty one look the same
            // in the field.
            ap.ssid = ssid.empty() ? std::nullopt : std::optional<std::string>(ssid);
        }
        ui::probe::record_item(ssid, false);

        // The RSSI has no range, so any value can be dragged or typed.
        drag_number<double>("##rssi", ImGuiDataType_Double, ap.rssi_dbm, 0.5f, std::nullopt,
                            "RSSI: %.1f dBm", 130.0f);
        ImGui::SameLine();
        // The range spans all of uint32_t; it exists so AlwaysClamp keeps typed values within the
        // type.
        drag_number<uint32_t>("##freq", ImGuiDataType_U32, ap.frequency_mhz, 1.0f,
                              std::pair<uint32_t, uint32_t>{0u, UINT32_MAX}, "Freq: %u MHz",
                              130.0f);
        // The delete button only records the index. wifi_list erases the entry after the loop, so
        // the vector never changes while it is being iterated.
        ui::right_aligned("delete", [&] {
            if (ui::button("🗑", {12.0f, palette[11]})) {
                remove = index;
            }
        });
        ImGui::PopStyleVar();
    });
    ImGui::PopID();
}

void wifi_list(state::AppState& st, const theme::ThemePalette& palette, bool dark) {
    auto& aps = st.service_state.core.wifi_access_points;
    ui::FrameStyle style;
    style.inner = ui::Margin::all(12.0f);
    style.rounding = 8.0f;
    style.fill = dark ? theme::rgb(30, 35, 45) : theme::rgb(248, 250, 252);
    style.fill_width = true;
    ui::frame(style, [&] {
        // An empty list draws only the frame's padding and fill, with no scroll area.
        if (aps.empty()) {
            return;
        }
        // The scroll area is as tall as its entries up to the limit; their height is the one
        // measured in the previous frame.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        // The key comes from the current ID stack (under "sensor_step"), so the stored height
        // belongs to this list.
        const ImGuiID key = ImGui::GetID("wifi_list_height");
        const float measured = storage->GetFloat(key, kListMaxHeight);
        // The lower bound of 1 matters because BeginChild treats a height of 0 as "use the
        // remaining space".
        const float height = std::clamp(measured, 1.0f, kListMaxHeight);
        std::optional<std::size_t> remove;
        ImGui::BeginChild("wifi_list", ImVec2(0.0f, height), false);
        for (std::size_t i = 0; i < aps.size(); ++i) {
            if (i > 0) {
                // Subtracts the spacing ImGui adds anyway, so entries end up exactly 8 points
                // apart.
                ui::vgap(8.0f - ImGui::GetStyle().ItemSpacing.y);
            }
            access_point_entry(aps[i], i, palette, dark, remove);
        }
        // The cursor position inside the child is measured in content coordinates, so this is the
        // full content height, minus the spacing after the last entry. For example, three 90-point
        // cards give 3×90 + 2×8 = 286, which the next frame clamps to 140 and scrolls.
        const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
        ImGui::EndChild();
        // Stored after EndChild and read in the next frame, so a change in content shows in the
        // area's height one frame later.
        storage->SetFloat(key, content);
        // The bounds check guards the erase.
        if (remove && *remove < aps.size()) {
            aps.erase(aps.begin() + static_cast<std::ptrdiff_t>(*remove));
            st.push_toast("Network removed");
        }
    });
}

// ---- advanced section ----

void advanced_fusion_card(core::core_state::CoreState& core, const theme::ThemePalette& palette,
                          bool dark) {
    const theme::Rgba muted = theme::muted_text(dark);
    ImGui::PushID("fusion_card");
    show_modern_card_with_bg_and_border(palette, dark, std::nullopt, std::nullopt, [&] {
        heading_with_help("help", "🔀 Fusion Mode", {13.0f, palette[5]},
                          "Select fusion algorithm: Weighted Average (fastest), EKF "
                          "(recommended), or Particle Filter (multi-modal)");
        ui::vgap(12.0f);
        using fusion::FusionType;
        // The order of this array is the left-to-right order of the radio buttons.
        const std::pair<std::string_view, FusionType> modes[] = {
            {"Weighted Avg", FusionType::WeightedAverage},
            {"EKF", FusionType::EKF},
            {"Particle Filter", FusionType::ParticleFilter}};
        // Every button but the first is placed on the same row, 12 points after the previous one.
        bool first = true;
        for (const auto& [text, type] : modes) {
            if (!first) {
                ImGui::SameLine(0.0f, 12.0f);
            }
            first = false;
            // A click selects the mode. Clicking the mode that is already active stores the same
            // value again.
            if (radio_button(text, core.fusion_type == type)) {
                core.fusion_type = type;
            }
        }
        // The particle count is shown only for the particle filter, but it is kept while another
        // mode is active.
        if (core.fusion_type == FusionType::ParticleFilter) {
            ui::vgap(12.0f);
            ui::label("Particle Count:");
            ImGui::SameLine();
            // The slider clamps edits to 50..1000, both ends included.
            count_slider("particle_count", core.particle_count, 50, 1000);
        }
        gap_separator_gap(16.0f, 12.0f);
        const fonts::DisplayText heading("Advanced Fusion Settings");
        // ImGui stores the header's open state under its label within the "fusion_card" scope, so
        // it persists across frames without any app state.
        const bool open = ImGui::CollapsingHeader(heading.c_str());
        ui::probe::record_item("Advanced Fusion Settings", true);
        if (open) {
            auto& c = core.consensus;
            ui::vgap(8.0f);
            ui::label("Max Position Disagreement (m):", {11.0f, muted});
            float_slider("max_position", c.max_position_disagreement_m, 1.0, 50.0);
            ui::vgap(8.0f);
            ui::label("Max Heading Disagreement (deg):", {11.0f, muted});
            float_slider("max_heading", c.max_heading_disagreement_deg, 1.0, 180.0);
            ui::vgap(8.0f);
            ui::label("Min Cues for High Confidence:", {11.0f, muted});
            ImGui::SameLine();
            count_slider("min_cues_high", c.min_cues_high, 1, 10);
            ui::vgap(8.0f);
            ui::label("Min Cues for Medium Confidence:", {11.0f, muted});
            ImGui::SameLine();
            count_slider("min_cues_medium", c.min_cues_medium, 1, 10);
            ui::vgap(8.0f);
            // Resets the four consensus values only; the fusion mode and particle count are left
            // as they are.
            if (ui::button("Reset to Defaults")) {
                c.max_position_disagreement_m = 8.0;
                c.max_heading_disagreement_deg = 10.0;
                c.min_cues_high = 3;
                c.min_cues_medium = 2;
            }
        }
    });
    ImGui::PopID();
}

void advanced_prefetch_card(core::core_state::CoreState& core, const theme::ThemePalette& palette,
                            bool dark) {
    const theme::Rgba muted = theme::muted_text(dark);
    ImGui::PushID("prefetch_card");
    show_modern_card_with_bg_and_border(palette, dark, std::nullopt, std::nullopt, [&] {
        heading_with_help("help", "⚙️ Prefetch Configuration", {13.0f, palette[5]},
                          "Configure automatic map prefetching parameters");
        ui::vgap(12.0f);
        const fonts::DisplayText heading("Advanced Prefetch Settings");
        const bool open = ImGui::CollapsingHeader(heading.c_str());
        ui::probe::record_item("Advanced Prefetch Settings", true);
        // Returning from the lambda ends only the card's content; the frame around it is still
        // closed by the card function.
        if (!open) {
            return;
        }
        auto& p = core.prefetch_config;
        ui::vgap(8.0f);
        ui::label("Confidence Threshold (m):", {11.0f, muted});
        float_slider("confidence", p.confidence_threshold_m, 1.0, 20.0);
        ui::vgap(8.0f);
        ui::label("Look-ahead Time (s):", {11.0f, muted});
        float_slider("look_ahead", p.look_ahead_s, 10.0, 60.0);
        ui::vgap(8.0f);
        ui::label("Min Radius (m):", {11.0f, muted});
        ImGui::SameLine();
        // The minimum radius slider ends at 50 and the maximum one starts there, so edits made
        // through these two sliders keep min ≤ 50 ≤ max.
        float_slider("min_radius", p.min_radius_m, 5.0, 50.0);
        ui::vgap(8.0f);
        ui::label("Max Radius (m):", {11.0f, muted});
        ImGui::SameLine();
        float_slider("max_radius", p.max_radius_m, 50.0, 500.0);
        ui::vgap(8.0f);
        ui::label("Number of Prefetch Cells:", {11.0f, muted});
        ImGui::SameLine();
        count_slider("num_cells", p.num_cells, 4, 16);
        ui::vgap(8.0f);
        // The reset values also satisfy min ≤ max (10 ≤ 100). The cell count goes back to 8,
        // inside its 4..16 slider range.
        if (ui::button("Reset to Defaults")) {
            p.confidence_threshold_m = 5.0;
            p.look_ahead_s = 30.0;
            p.max_radius_m = 100.0;
            p.min_radius_m = 10.0;
            p.num_cells = 8;
        }
    });
    ImGui::PopID();
}

}  // namespace

void show_image_step(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    // Scopes this step's widget IDs, so labels repeated in other steps do not collide.
    ImGui::PushID("image_step");
    gap_separator_gap(10.0f, 10.0f);

    // Drop zone: files dragged over the window with the pointer in the space left to this step.
    const ImVec2 zone_min = ImGui::GetCursorScreenPos();
    // The zone runs from the current cursor to the bottom-right of the available region, so it
    // covers whatever this step draws below this point.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 zone_max(zone_min.x + avail.x, zone_min.y + avail.y);
    // The given context's IO is used when there is one; otherwise, the current context's.
    const ImVec2 pointer = ctx != nullptr ? ctx->IO.MousePos : ImGui::GetIO().MousePos;
    // Recomputed each frame this step is drawn: true only while files are dragged over the window
    // (files_hovered) and the pointer lies in the zone, edges included.
    st.drop_zone_hovered = st.files_hovered && pointer.x >= zone_min.x && pointer.x <= zone_max.x &&
                           pointer.y >= zone_min.y && pointer.y <= zone_max.y;
    if (st.drop_zone_hovered) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // A translucent tint of the same palette colour (alpha 30 in dark mode, 20 in light) under
        // a 2-wide border, both with rounding 8.
        dl->AddRectFilled(zone_min, zone_max, palette[9].with_alpha(dark ? 30 : 20).u32(), 8.0f);
        dl->AddRect(zone_min, zone_max, palette[9].u32(), 8.0f, 0, 2.0f);
    }

    if (st.image_loading) {
        loading_row(palette, "Loading image...", dark);
        ui::vgap(8.0f);
    }

    // Opening an image is blocked while one is loading or a run is in progress.
    const bool enabled = !st.image_loading && !st.is_running;
    const ui::Response open =
        show_modern_button("Open Image", palette[7], palette[8], enabled, "📷", 36.0f);
    // The tooltip says why the button is disabled: "Loading image..." takes precedence over
    // "Processing...".
    with_tooltip(open.hovered, enabled ? "Open an image file for localization (Ctrl/Cmd + O)"
                               : st.image_loading ? "Loading image..."
                                                  : "Processing...");
    // `enabled` is checked again because the button's response can report a click even when it is
    // drawn disabled.
    if (open.clicked && enabled) {
        load_picked_image(app);
    }

    ui::vgap(6.0f);
    // The hint follows the same hover state as the highlight above.
    if (st.drop_zone_hovered) {
        ui::centered_label("📥 Drop image here", {14.0f, palette[9]});
        ui::vgap(6.0f);
    }

    // The badge reads the stored metadata, so it describes the last image that loaded
    // successfully.
    if (const auto& meta = st.current_image_metadata) {
        show_status_badge(
            "✓ Loaded",
            fmt::format("{} × {} ({})", meta->width, meta->height, meta->file_size_human()),
            palette[2], palette[9], dark, true);
    } else {
        show_status_badge("○", "No image loaded", palette[2], palette[9], dark, false);
    }
    ImGui::PopID();
}

void show_maps_directory_step(app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    auto& core = st.service_state.core;
    const bool dark = st.dark_mode;
    const theme::Rgba muted = theme::muted_text(dark);
    ImGui::PushID("maps_step");
    gap_separator_gap(10.0f, 10.0f);

    heading_with_help("help", "Maps Directory", {13.0f, palette[5]},
                      "Directory containing map files (visual_map.json, rf_map.json, etc.)");

    ui::vgap(12.0f);
    const bool idle = !st.is_running;
    const ui::Response select =
        show_modern_button("Select Directory", palette[7], palette[8], idle, "📁", 36.0f);
    with_tooltip(
        select.hovered,
        idle ? "Select directory containing localization maps (Ctrl/Cmd + L)" : "Processing...");
    if (select.clicked && idle) {
        // The folder dialog starts in ".", the process's working directory.
        if (auto folder = ask_for_folder(app, ".")) {
            core.selected_maps_dir = *folder;
            // The selection and the storage override are set together; "Use Default" clears both.
            core.storage.set_maps_override(*folder);
            st.push_toast("✅ Custom maps directory selected");
            KLOG_INFO("User set custom maps directory: {:?}", folder->string());
        }
    }

    ui::vgap(8.0f);
    // "Use Default" appears only while a custom directory is in use.
    if (core.storage.maps_override()) {
        // The button is drawn even during a run, but the `idle` test makes a click do nothing
        // then.
        if (ui::button("Use Default", {11.0f, muted}) && idle) {
            use_default_maps_dir(st);
        }
    }

    ui::vgap(10.0f);
    // The badge label follows the override, not where the selection came from.
    if (core.selected_maps_dir) {
        show_status_badge(core.storage.maps_override() ? "✓ Custom" : "✓ Default",
                          shortened_path(core.selected_maps_dir->string()), palette[2], palette[9],
                          dark, true);
    } else {
        // With nothing selected, the badge shows what storage resolves to, or the resolver's error
        // text.
        const auto dir = core.storage.maps_dir();
        const std::string shown = dir ? dir.value().string() : dir.error().display();
        show_status_badge("○", fmt::format("Using: {}", shown), palette[2], palette[9], dark,
                          false);
    }

    gap_separator_gap(16.0f, 8.0f);
    // The card is told that a download is running only when a task exists and reports one in
    // progress. It returns a request when the user starts one.
    const bool downloading = st.osm_download_task && st.osm_download_task->in_progress();
    if (auto request = widgets::osm_map_downloader::show_osm_download_card(
            st.osm_download_state, downloading, palette, dark)) {
        start_requested_download(app, *request);
    }

    gap_separator_gap(12.0f, 8.0f);
    // Loading is inferred from the status text: any message containing "map" or "Map" (e.g.
    // "Loading maps...") or an image load in progress shows the busy button instead of "Load
    // Maps".
    const bool loading = st.status_message.find("map") != std::string::npos ||
                         st.status_message.find("Map") != std::string::npos || st.image_loading;
    if (loading) {
        loading_row(palette, "Loading maps...", dark);
        ui::vgap(8.0f);
        const ui::Response busy =
            show_modern_button("Loading...", palette[9], palette[10], false, "⏳", 40.0f);
        with_tooltip(busy.hovered, "Loading maps from directory...");
    } else {
        const ui::Response load =
            show_modern_button("Load Maps", palette[9], palette[10], idle, "🔄", 40.0f);
        with_tooltip(load.hovered,
                     idle ? "Load maps from selected directory (Ctrl/Cmd + L)" : "Processing...");
        if (load.clicked && idle) {
            const auto dir = core.storage.maps_dir();
            KLOG_INFO("User requested to load maps from: {:?}",
                      dir ? dir.value().string() : dir.error().display());
            // Clearing the status message also ends the loading condition above in the next frame,
            // unless an image is loading.
            st.status_message.clear();
            st.result_text = "✅ Maps loaded successfully";
            st.push_toast("✅ Maps loaded successfully");
        }
    }
    ImGui::PopID();
}

void show_sensor_inputs_step(app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    auto& core = st.service_state.core;
    const bool dark = st.dark_mode;
    const theme::Rgba muted = theme::muted_text(dark);
    ImGui::PushID("sensor_step");
    gap_separator_gap(10.0f, 10.0f);

    // RF file.
    const bool idle = !st.is_running;
    // Like the other dialog buttons, it is disabled during a run, and the click is acted on only
    // when idle.
    const ui::Response load =
        show_modern_button("Load RF Data", palette[7], palette[8], idle, "📶", 36.0f);
    with_tooltip(load.hovered, idle ? "Load RF reading data from a JSON file (RfReading format)"
                                    : "Processing...");
    if (load.clicked && idle) {
        load_rf_file(app);
    }

    // Magnetic field (always present).
    ui::vgap(12.0f);
    ui::label("Magnetic Field (µT)", {11.0f, palette[5]});
    ui::vgap(6.0f);
    // The magnetic reading is created on first draw, so its fields always have a value to point
    // at.
    if (!core.magnetic) {
        core.magnetic = sd::MagneticReading{};
    }
    {
        ImGui::PushID("magnetic");
        // The fields hold raw pointers into core.magnetic; they are used only within this frame's
        // call.
        const InputField fields[] = {
            {"Bx", &core.magnetic->bx}, {"By", &core.magnetic->by}, {"Bz", &core.magnetic->bz}};
        show_modern_input_group(fields, dark);
        ImGui::PopID();
    }

    // Wi-Fi list.
    ui::vgap(12.0f);
    ui::label("Wi-Fi Networks", {11.0f, palette[5]});
    // The count is drawn at the right end of the heading's row, from the list as it stands before
    // this frame's add or remove.
    ui::right_aligned("wifi_count", [&] {
        ui::label(fmt::format("{} networks", core.wifi_access_points.size()), {10.0f, muted});
    });
    ui::vgap(6.0f);
    wifi_list(st, palette, dark);
    ui::vgap(6.0f);
    // Unlike the dialog buttons, this one stays enabled during a run.
    if (show_modern_button("Add Network", palette[2], palette[6], true, "➕", 32.0f).clicked) {
        core.wifi_access_points.push_back(new_access_point());
        st.push_toast("Network added");
    }

    // GPS.
    gap_separator_gap(12.0f, 8.0f);
    ImGui::PushID("gps");
    // The body is drawn only while a GPS reading exists; otherwise an "Enable GPS" button creates
    // one with the same defaults.
    if (optional_header("gps_enable", "🛰️ GPS/GNSS", core.gps, palette, new_gps_fix)) {
        ui::vgap(6.0f);
        sd::GpsReading& gps = *core.gps;
        const float w = 140.0f;
        ui::label("Latitude:");
        ImGui::SameLine();
        // A drag speed of 0.0001 degrees per pixel, shown with six decimals; the range clamps
        // drags and typed values to valid latitudes.
        drag_number<double>("##lat", ImGuiDataType_Double, gps.latitude, 0.0001f,
                            std::pair{-90.0, 90.0}, "%.6f", w);
        ui::label("Longitude:");
        ImGui::SameLine();
        drag_number<double>("##lon", ImGuiDataType_Double, gps.longitude, 0.0001f,
                            std::pair{-180.0, 180.0}, "%.6f", w);
        ui::label("Altitude (m):");
        ImGui::SameLine();
        drag_number<double>("##alt", ImGuiDataType_Double, gps.altitude_m, 0.1f, std::nullopt,
                            "%.3f m", w);
        ui::label("HDOP:");
        ImGui::SameLine();
        drag_number<double>("##hdop", ImGuiDataType_Double, gps.hdop, 0.1f, std::pair{0.0, 99.0},
                            "%.3f", 90.0f);
        ImGui::SameLine();
        ui::label("VDOP:");
        ImGui::SameLine();
        drag_number<double>("##vdop", ImGuiDataType_Double, gps.vdop, 0.1f, std::pair{0.0, 99.0},
                            "%.3f", 90.0f);
        ui::label("Satellites:");
        ImGui::SameLine();
        // At speed 0.25 the count changes by one every 4 pixels of drag; it stays within 0..32.
        drag_number<uint8_t>("##sats", ImGuiDataType_U8, gps.satellites, 0.25f,
                             std::pair<uint8_t, uint8_t>{0, 32}, "%u", 90.0f);
    } else {
        enable_button("Enable GPS", core.gps, palette, new_gps_fix);
    }
    ImGui::PopID();

    // IMU.
    gap_separator_gap(12.0f, 8.0f);
    ImGui::PushID("imu");
    // A default-constructed reading is used for both the checkbox and the button path.
    const auto new_imu = [] { return sd::ImuReading{}; };
    if (optional_header("imu_enable", "📱 IMU (Accelerometer + Gyroscope)", core.imu, palette,
                        new_imu)) {
        ui::vgap(6.0f);
        sd::ImuReading& imu = *core.imu;
        ui::label("Accelerometer (m/s²)", {10.0f, muted});
        // The two groups use the same labels X, Y and Z; these scopes keep their IDs apart.
        ImGui::PushID("accel");
        const InputField accel[] = {{"X", &imu.accel_x}, {"Y", &imu.accel_y}, {"Z", &imu.accel_z}};
        show_modern_input_group(accel, dark);
        ImGui::PopID();
        ui::vgap(6.0f);
        ui::label("Gyroscope (rad/s)", {10.0f, muted});
        ImGui::PushID("gyro");
        const InputField gyro[] = {{"X", &imu.gyro_x}, {"Y", &imu.gyro_y}, {"Z", &imu.gyro_z}};
        show_modern_input_group(gyro, dark);
        ImGui::PopID();
    } else {
        enable_button("Enable IMU", core.imu, palette, new_imu);
    }
    ImGui::PopID();

    // Audio.
    gap_separator_gap(12.0f, 8.0f);
    ImGui::PushID("audio");
    if (optional_header("audio_enable", "🎤 Audio", core.audio, palette, new_audio_clip)) {
        ui::vgap(6.0f);
        sd::AudioData& audio = *core.audio;
        ui::label("Sample Rate (Hz):");
        ImGui::SameLine();
        // The rate is clamped to 8000..192000 Hz, and it is also the divisor used for the clip
        // length below.
        drag_number<uint32_t>("##rate", ImGuiDataType_U32, audio.sample_rate_hz, 0.25f,
                              std::pair<uint32_t, uint32_t>{8000, 192000}, "%u", 120.0f);
        // Shows the sample count with the truncated length, e.g. "Samples: 22050 (500 ms)" at
        // 44100 Hz.
        ui::label(fmt::format("Samples: {} ({} ms)", audio.samples.size(), audio_length_ms(audio)),
                  {10.0f, muted});
        ui::vgap(6.0f);
        if (show_modern_button("Load Audio File", palette[7], palette[8], idle, "📁", 32.0f)
                .clicked &&
            idle) {
            st.push_toast("⚠️ Audio file loading not yet implemented");
        }
    } else {
        enable_button("Enable Audio", core.audio, palette, new_audio_clip);
    }
    // The first pop closes "audio"; the second closes "sensor_step", pushed at the top of this
    // function.
    ImGui::PopID();
    ImGui::PopID();
}

ui::Response show_modern_card_with_bg_and_border(const theme::ThemePalette& palette, bool dark,
                                                 std::optional<theme::Rgba> fill,
                                                 std::optional<theme::Rgba> border,
                                                 const std::function<void()>& content) {
    ui::FrameStyle style;
    style.inner = ui::Margin::all(16.0f);
    style.rounding = 14.0f;
    // The shadow sits 2 points below the card with an 8-point blur, and is darker in dark mode
    // (alpha 100 against 15).
    style.shadow =
        ui::Shadow{ImVec2(0.0f, 2.0f), 8.0f, 0.0f, theme::rgba(0, 0, 0, dark ? 100 : 15)};
    style.fill = fill.value_or(palette[2]);
    if (border) {
        style.border = *border;
        // A given border gets width 2 only when it equals palette[11] exactly; any other given
        // colour gets 0.5.
        style.border_width = *border == palette[11] ? 2.0f : 0.5f;
    } else {
        // Without a given border, dark mode uses a fixed grey, and light mode a palette colour.
        style.border = dark ? theme::rgb(60, 65, 70) : palette[6];
        style.border_width = 0.5f;
    }
    style.fill_width = true;
    const ui::Response card = ui::frame(style, content);
    // The frame's response supplies both the hover state and the card's bounds; the overlay uses
    // the card's rounding of 14 and an alpha of 120 in dark mode, 20 in light.
    if (card.hovered) {
        // Painted over the finished card: a darker copy moved 3 points down.
        ImGui::GetWindowDrawList()->AddRectFilled(
            ImVec2(card.min.x, card.min.y + 3.0f), ImVec2(card.max.x, card.max.y + 3.0f),
            theme::rgba(0, 0, 0, dark ? 120 : 20).u32(), 14.0f);
    }
    return card;
}

void show_advanced_configuration(app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    auto& core = st.service_state.core;
    ImGui::PushID("advanced");
    ui::vgap(12.0f);
    // Draw order is fusion card, prefetch dashboard, then prefetch card, all inside the "advanced"
    // ID scope, so their widget IDs stay apart from those in the step bodies.
    advanced_fusion_card(core, palette, dark);
    ui::vgap(16.0f);
    // The dashboard only reads the prefetch status passed to it; the prefetch settings are edited
    // in the card below it.
    widgets::prefetch_dashboard::show_prefetch_dashboard(st.prefetch_status, palette, dark);
    ui::vgap(16.0f);
    advanced_prefetch_card(core, palette, dark);
    ui::vgap(16.0f);
    ImGui::PopID();
}

}  // namespace kestrin_core::gui::views::inputs_panel
