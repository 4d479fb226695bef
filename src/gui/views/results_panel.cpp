/*
 * Draws the Results view from the app's mirrored service state: a heading, a confidence box, a
 * position box and the module score table, top to bottom. confidence_rating turns a run's quality
 * into an icon, a label and a colour, then adjusts that colour to read on the palette of the
 * current mode. show_results_panel calls it on each draw. The position box reads the latest pose.
 * The table is handed the last result's module scores, or nothing when no result exists.
 */
#include "gui/views/results_panel.hpp"

#include <span>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/app.hpp"
#include "gui/ui.hpp"
#include "gui/widgets/empty_state.hpp"
#include "gui/widgets/score_table.hpp"

namespace kestrin_core::gui::views::results_panel {

using core::types::LocalizationQuality;

namespace {

// Unknown, and any value the switch does not list, falls through to the muted grey rating. For the
// three listed qualities, dark picks the lighter shade of each hue.
Rating stated_rating(LocalizationQuality quality, bool dark) {
    switch (quality) {
        case LocalizationQuality::Low:
            return {"🟠", "Low", dark ? theme::rgb(255, 180, 80) : theme::rgb(255, 165, 0)};
        case LocalizationQuality::Medium:
            return {"🟡", "Medium", dark ? theme::rgb(255, 220, 100) : theme::rgb(255, 193, 7)};
        case LocalizationQuality::High:
            return {"🟢", "High", dark ? theme::rgb(80, 220, 150) : theme::rgb(60, 179, 113)};
        case LocalizationQuality::Unknown:
            break;
    }
    return {"⚪", "Unknown", theme::muted_text(dark)};
}

}  // namespace

Rating confidence_rating(LocalizationQuality quality, bool dark) {
    Rating r = stated_rating(quality, dark);
    // Orange, yellow and green are too pale on the light panels: a darker shade of each.
    r.colour = theme::readable_on_panels(r.colour, theme::ThemePalette::for_mode(dark));
    return r;
}

using widgets::score_table::group_box;

void show_results_panel(const app::App& app, const theme::ThemePalette& palette) {
    const bool dark = app.state.dark_mode;
    const auto& mirror = app.state.service_state;
    const theme::Rgba heading = palette[5];

    // 1. Heading.
    ui::vgap(16);
    ui::label("📊 Results", ui::strong({18, heading}));
    ui::separator(6);
    ui::vgap(12);

    // 2. Confidence.
    const Rating rating = confidence_rating(mirror.quality, dark);
    ui::frame(group_box(palette, false), [&] {
        ui::label("Confidence", ui::strong({12, heading}));
        ui::vgap(6);
        ui::label(rating.icon, {20});
        ImGui::SameLine();
        ui::label(rating.text, ui::strong({14, rating.colour}));
    });

    // 3. Position: the latest run's, so a run without a pose shows none.
    ui::vgap(12);
    const auto& pose = mirror.latest_pose();
    // The second argument is true exactly when there is no pose, the same condition that chooses
    // the empty state inside.
    ui::frame(group_box(palette, !pose), [&] {
        if (!pose) {
            widgets::empty_state::show_empty_state(
                "📍", "No Position Estimate", "Run localization to get a position estimate",
                "Ensure maps are loaded and inputs are provided, then run localization", palette,
                dark);
            // Returning here skips the coordinate labels, so an empty box shows only the empty
            // state.
            return;
        }
        ui::label("📍 Position", ui::strong({12, heading}));
        ui::vgap(6);
        const ui::TextStyle mono{11, theme::strong_text(dark), fonts::Family::Monospace};
        // Coordinates are shown with two decimals, so 3.14159 appears as "x: 3.14".
        ui::label(fmt::format("x: {:.2f}", pose->position.x), mono);
        ui::label(fmt::format("y: {:.2f}", pose->position.y), mono);
        ui::label(fmt::format("z: {:.2f}", pose->position.z), mono);
    });

    // 4. Score heading.
    ui::vgap(16);
    ui::separator(6);
    ui::vgap(12);
    ui::label("🔍 Module Scores", ui::strong({12, heading}));
    ui::label("(lower score = better match)", {10, theme::muted_text(dark)});
    ui::vgap(8);

    // 5. The table.
    std::span<const core::localizer::ScoredPose> scores;
    if (mirror.last_result) {
        scores = mirror.last_result->module_scores;
    }
    widgets::score_table::show_score_table(scores, palette, dark);
    ui::vgap(20);
    ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace kestrin_core::gui::views::results_panel
