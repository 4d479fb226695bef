/*
 * Draws the body of the keyboard shortcuts help: a title, a fixed-fit two-column table that lists
 * kShortcuts in array order, and a Close button that clears the caller's flag.
 */
#include "gui/views/shortcuts.hpp"

#include <imgui.h>

#include "gui/ui.hpp"

namespace kestrin_core::gui::views::shortcuts {

void show_shortcuts(const theme::ThemePalette& palette, bool& show_shortcuts) {
    ui::vgap(8);
    ui::label("Keyboard Shortcuts", ui::strong({16, palette[5]}));
    ui::vgap(12);
    ui::separator(6);
    ui::vgap(12);
    // Two columns, 20 points apart, rows 8 apart.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(10.0f, 4.0f));
    if (ImGui::BeginTable("shortcuts_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        for (const auto& [keys, action] : kShortcuts) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ui::label(keys, {12, std::nullopt, fonts::Family::Monospace});
            ImGui::TableSetColumnIndex(1);
            ui::label(action);
        }
        ImGui::EndTable();
    }
    // This pop sits outside the if, so the push stays balanced even when BeginTable returns false
    // and EndTable never runs.
    ImGui::PopStyleVar();
    ui::vgap(12);
    if (ui::button("Close")) {
        show_shortcuts = false;
    }
}

}  // namespace kestrin_core::gui::views::shortcuts
