/*
 * Draws each message as a rounded, translucent box with white text, stacked top to bottom in the
 * given order inside one borderless, input-free, auto-sized window pinned at (20, 20). `dark`
 * picks stronger fill and border alpha, and the window is raised above the others on every frame
 * it draws.
 */
#include "gui/widgets/toast.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/theme.hpp"
#include "gui/ui.hpp"

namespace kestrin_core::gui::widgets::toast {

void show_toast_stack(std::span<const std::string_view> messages, bool dark) {
    if (messages.empty()) {
        return;
    }
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
        ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoInputs;
    ImGui::SetNextWindowPos(ImVec2(20.0f, 20.0f));
    // Zero padding and border let the auto-sized window hug the boxes; both pushes are popped
    // together after End.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    if (ImGui::Begin("##toasts", nullptr, flags)) {
        // In front of the panels even when one of them was focused last.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        const theme::Rgba fill = theme::rgba(0, 0, 0, dark ? 200 : 160);
        const theme::Rgba border = theme::rgba(255, 255, 255, dark ? 60 : 40);
        const ImVec2 margin(10.0f, 6.0f);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (std::string_view message : messages) {
            ui::vgap(4);
            fonts::ScopedFont font(12);
            fonts::DisplayText shown(message);
            const ImVec2 text = ImGui::CalcTextSize(shown.begin(), shown.end());
            const ImVec2 p0 = ImGui::GetCursorScreenPos();
            // The box is the text plus the margin on each side: 100×14 text gives a 120×26 box.
            const ImVec2 p1(p0.x + text.x + margin.x * 2, p0.y + text.y + margin.y * 2);
            dl->AddRectFilled(p0, p1, fill.u32(), 7.0f);
            dl->AddRect(p0, p1, border.u32(), 7.0f, 0, 1.0f);
            ImGui::SetCursorScreenPos(ImVec2(p0.x + margin.x, p0.y + margin.y));
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
            ImGui::TextUnformatted(shown.begin(), shown.end());
            ImGui::PopStyleColor();
            ui::probe::record_item(message, false);
            // Back to the box's left edge just below it; the zero-height Dummy of the box's width
            // submits an item, so the auto-resizing window grows to cover the drawn box and the
            // next gap starts beneath it.
            ImGui::SetCursorScreenPos(ImVec2(p0.x, p1.y));
            ImGui::Dummy(ImVec2(p1.x - p0.x, 0.0f));
        }
    }
    // Called whether or not Begin returned true, as Dear ImGui requires.
    ImGui::End();
    ImGui::PopStyleVar(2);
}

}  // namespace kestrin_core::gui::widgets::toast
