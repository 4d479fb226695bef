/*
 * Holds the inputs and outcome text of an OpenStreetMap download and draws its card. The card
 * edits latitude, longitude and radius in OsmDownloadState. On an idle press of Download Map it
 * calls begin_request, which resets the outcome and returns the current values. The caller starts
 * the work and reports back through on_progress, then on_completed or on_failed; each of these
 * leaves at most one of error and message set. The card shows the progress line while busy or
 * non-empty, then the error, then the message.
 */
#include "gui/widgets/osm_map_downloader.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/theme.hpp"
#include "gui/ui.hpp"
#include "gui/views/inputs_panel.hpp"
#include "gui/widgets/tooltip.hpp"

namespace kestrin_core::gui::widgets::osm_map_downloader {

OsmDownloadRequest OsmDownloadState::begin_request() {
    progress = "Initializing...";
    error.reset();
    message.reset();
    return OsmDownloadRequest{latitude, longitude, radius_km};
}

void OsmDownloadState::on_progress(std::string text) {
    progress = std::move(text);
}

// Success empties the progress line, so the card hides it once no task is running.
void OsmDownloadState::on_completed(const std::filesystem::path& map_dir) {
    progress.clear();
    message = fmt::format("Map downloaded to {}", map_dir.string());
    error.reset();
}

void OsmDownloadState::on_failed(std::string text) {
    progress.clear();
    error = std::move(text);
    message.reset();
}

namespace {

constexpr theme::Rgba kHelpMarker = theme::rgb(150, 150, 150);
constexpr float kFieldWidth = 180.0f;  // points

// A heading with the help marker "❓" at the right end of its row; the help text shows while
// the pointer is over the rest of the row.
void heading_with_help(std::string_view id, std::string_view heading, const ui::TextStyle& style,
                       std::string_view help) {
    ui::label(heading, style);
    ImGui::SameLine();
    widgets::tooltip::tooltip(help);
    ui::right_aligned(id, [] { ui::label("❓", {11.0f, kHelpMarker}); });
}

// A numeric field (drag or slider) on a double, its shown text recorded for the item probe.
void record_value(const char* format, const double& value) {
    // Uses the same format string as the field, so the probe records exactly the text the widget
    // shows. Example: 37.7749 with "Lat: %.4f" gives "Lat: 37.7749"; 64 bytes hold these formats.
    char shown[64];
    ImGui::DataTypeFormatString(shown, sizeof shown, ImGuiDataType_Double, &value, format);
    ui::probe::record_item(shown, false);
}

void drag_field(const char* id, double& value, double lo, double hi, const char* format) {
    ImGui::SetNextItemWidth(kFieldWidth);
    // Dragging moves the value by 0.001 per pixel; AlwaysClamp keeps typed-in values inside lo..hi
    // as well.
    ui::drag_number(id, ImGuiDataType_Double, &value, 0.001f, &lo, &hi, format,
                    ImGuiSliderFlags_AlwaysClamp);
    record_value(format, value);
}

}  // namespace

std::optional<OsmDownloadRequest> show_osm_download_card(OsmDownloadState& state, bool in_progress,
                                                         const theme::ThemePalette& palette,
                                                         bool dark) {
    const theme::Rgba muted = theme::muted_text(dark);
    std::optional<OsmDownloadRequest> request;

    // The ID scope keeps "help" and the "##…" field ids from clashing with other widgets in the
    // same window; the PopID at the end must pair with it.
    ImGui::PushID("osm_download_card");
    ImGui::BeginGroup();

    heading_with_help("help", "🌐 Download from OpenStreetMap", ui::strong({13.0f, palette[5]}),
                      "Download publicly available map data from OpenStreetMap. Free, no API key "
                      "required.");

    ui::vgap(12.0f);
    ui::label("📍 Location", ui::strong({11.0f, palette[5]}));
    ui::vgap(6.0f);
    ui::field_label("Latitude:", {11.0f, muted});
    ImGui::SameLine();
    drag_field("##latitude", state.latitude, -90.0, 90.0, "Lat: %.4f");
    ui::field_label("Longitude:", {11.0f, muted});
    ImGui::SameLine();
    drag_field("##longitude", state.longitude, -180.0, 180.0, "Lon: %.4f");

    ui::vgap(12.0f);
    ui::label("📏 Coverage Area", ui::strong({11.0f, palette[5]}));
    ui::vgap(6.0f);
    ui::field_label("Radius:", {11.0f, muted});
    ImGui::SameLine();
    {
        const double lo = 0.5;
        const double hi = 10.0;
        ImGui::SetNextItemWidth(kFieldWidth);
        ui::slider_number("##radius", ImGuiDataType_Double, &state.radius_km, &lo, &hi, "%.1f km",
                          ImGuiSliderFlags_AlwaysClamp);
        record_value("%.1f km", state.radius_km);
    }

    ui::vgap(12.0f);
    {
        // While busy, the button switches to fixed greys instead of the palette's fill and
        // outline.
        const theme::Rgba fill = in_progress ? theme::rgb(180, 185, 190) : palette[7];
        const theme::Rgba outline = in_progress ? theme::rgb(160, 165, 170) : palette[8];
        // The busy grey label on the grey fill is a darker grey, so it still reads (4.5:1).
        const theme::Rgba text = in_progress ? theme::readable_on(theme::rgb(180, 180, 180), fill)
                                             : theme::rgb(255, 255, 255);
        // Busy, the button stays clickable and a click does nothing.
        const bool clicked = views::inputs_panel::show_filled_button(
            in_progress ? "⏳ Downloading..." : "🌐 Download Map", fill, outline,
            ui::strong({12.0f, text}), ImVec2(0.0f, 36.0f));
        ui::hand_cursor_on_hover();
        // A click while busy returns no request, so a second download cannot start over the first.
        if (clicked && !in_progress) {
            request = state.begin_request();
        }
    }

    // The progress line shows while a task runs, even before its first message; after on_completed
    // or on_failed it is empty and hidden.
    if (in_progress || !state.progress.empty()) {
        ui::vgap(8.0f);
        ui::label(state.progress, {11.0f, muted});
    }
    if (state.error) {
        ui::vgap(8.0f);
        ui::label(fmt::format("❌ {}", *state.error), {11.0f, theme::rgb(255, 100, 100)});
    }
    if (state.message) {
        ui::vgap(8.0f);
        ui::label(fmt::format("✅ {}", *state.message), {11.0f, palette[9]});
    }

    ImGui::EndGroup();
    ImGui::PopID();
    return request;
}

}  // namespace kestrin_core::gui::widgets::osm_map_downloader
