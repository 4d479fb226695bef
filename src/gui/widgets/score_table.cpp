#include "gui/widgets/score_table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/ui.hpp"
#include "gui/widgets/empty_state.hpp"

namespace kestrin_core::gui::widgets::score_table {

theme::Rgba score_colour(double score, bool dark) {
    const theme::Rgba base =
        score < 0.1   ? (dark ? theme::rgb(80, 220, 150) : theme::rgb(60, 179, 113))
        : score < 0.5 ? (dark ? theme::rgb(255, 220, 100) : theme::rgb(255, 193, 7))
                      : (dark ? theme::rgb(255, 100, 100) : theme::rgb(220, 20, 60));
    // Yellow and green on the light panel are too pale to read: a darker shade of each.
    return theme::readable_on_panels(base, theme::ThemePalette::for_mode(dark));
}

ui::FrameStyle group_box(const theme::ThemePalette& palette, bool fill_width) {
    return ui::FrameStyle()
        .with_margin(6)
        .with_rounding(ImGui::GetStyle().FrameRounding)
        .with_border(1, palette[6])
        .with_full_width(fill_width);
}

void show_score_table(std::span<const core::localizer::ScoredPose> scores,
                      const theme::ThemePalette& palette, bool dark) {
    if (scores.empty()) {
        ui::frame(group_box(palette, true), [&] {
            empty_state::show_empty_state(
                "📊", "No Results Yet", "Run localization to see module scores",
                "Load maps and inputs, then click 'Run Localization' (Ctrl/Cmd + R)", palette,
                dark);
        });
        return;
    }

    const theme::Rgba strong = theme::strong_text(dark);
    // The kind's blue in a shade that reads on the panel and on the striped rows.
    const theme::Rgba kind_colour = theme::readable_on_panels(
        dark ? theme::rgb(120, 170, 255) : theme::rgb(100, 149, 237), palette);
    // The texts of the grid, column by column: the header row, then one row per score.
    struct Cell {
        std::string text;
        ui::TextStyle style;
    };
    std::vector<std::array<Cell, 4>> rows;
    const ui::TextStyle header = ui::strong({11, palette[5]});
    rows.push_back({Cell{"Module", header}, Cell{"Type", header}, Cell{"Score", header},
                    Cell{"Position", header}});
    for (const auto& s : scores) {
        // A score that is not a number reads "NaN", as everywhere else in the program's texts.
        const std::string score_text =
            std::isnan(s.score) ? std::string("NaN") : fmt::format("{:.3f}", s.score);
        const auto& p = s.pose.position;
        rows.push_back({Cell{std::string(s.module_name), {10, strong}},
                        Cell{std::string(s.module_kind), {10, kind_colour}},
                        Cell{score_text, {10, score_colour(s.score, dark)}},
                        Cell{fmt::format("({:.1f}, {:.1f}, {:.1f})", p.x, p.y, p.z),
                             {9, theme::muted_text(dark)}}});
    }

    const ImVec2 cell_padding(6.0f, 3.0f);  // 12 x 6 between cells
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, cell_padding);
    // A scroll area as tall as its rows, shorter when the space runs out, and as wide as its
    // columns: the stripes end with the last column instead of crossing the window.
    const float row_h = ui::line_height(11) + 6.0f;
    const float wanted = row_h * static_cast<float>(rows.size()) + 2.0f;
    const float height = std::max(row_h * 2.0f, std::min(wanted, ImGui::GetContentRegionAvail().y));
    float width = 0.0f;
    for (std::size_t col = 0; col < 4; ++col) {
        float column = 0.0f;
        for (const auto& row : rows) {
            column = std::max(column, ui::text_width(row[col].text, row[col].style));
        }
        width += column + cell_padding.x * 2.0f;
    }
    // Rounding slack, and room for the scroll bar once the rows do not fit.
    width += 4.0f + (wanted > height ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    width = std::min(width, ImGui::GetContentRegionAvail().x);
    const ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("##module_score_grid", 4, flags, ImVec2(width, height))) {
        for (const auto& row : rows) {
            ImGui::TableNextRow();
            for (const Cell& cell : row) {
                ImGui::TableNextColumn();
                ui::label(cell.text, cell.style);
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace kestrin_core::gui::widgets::score_table
