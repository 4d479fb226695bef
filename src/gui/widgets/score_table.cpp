#include "gui/widgets/score_table.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/ui.hpp"
#include "gui/widgets/empty_state.hpp"

namespace kestrin_core::gui::widgets::score_table {

theme::Rgba score_colour(double score, bool dark) {
    if (score < 0.1) {
        return dark ? theme::rgb(80, 220, 150) : theme::rgb(60, 179, 113);
    }
    if (score < 0.5) {
        return dark ? theme::rgb(255, 220, 100) : theme::rgb(255, 193, 7);
    }
    return dark ? theme::rgb(255, 100, 100) : theme::rgb(220, 20, 60);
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
    const theme::Rgba kind_colour = dark ? theme::rgb(120, 170, 255) : theme::rgb(100, 149, 237);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 3.0f));  // 12 x 6 between cells
    // A scroll area as tall as its rows, shorter when the space runs out.
    const float row_h = ui::line_height(11) + 6.0f;
    const float wanted = row_h * static_cast<float>(scores.size() + 1) + 2.0f;
    const float height = std::max(row_h * 2.0f, std::min(wanted, ImGui::GetContentRegionAvail().y));
    const ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("##module_score_grid", 4, flags, ImVec2(0.0f, height))) {
        ImGui::TableNextRow();
        for (const char* header : {"Module", "Type", "Score", "Position"}) {
            ImGui::TableNextColumn();
            ui::label(header, ui::strong({11, palette[5]}));
        }
        for (const auto& s : scores) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ui::label(s.module_name, {10, strong});
            ImGui::TableNextColumn();
            ui::label(s.module_kind, {10, kind_colour});
            ImGui::TableNextColumn();
            // A score that is not a number reads "NaN", as everywhere else in the program's texts.
            const std::string score_text =
                std::isnan(s.score) ? std::string("NaN") : fmt::format("{:.3f}", s.score);
            ui::label(score_text, {10, score_colour(s.score, dark)});
            ImGui::TableNextColumn();
            const auto& p = s.pose.position;
            ui::label(fmt::format("({:.1f}, {:.1f}, {:.1f})", p.x, p.y, p.z),
                      {9, theme::muted_text(dark)});
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace kestrin_core::gui::widgets::score_table
