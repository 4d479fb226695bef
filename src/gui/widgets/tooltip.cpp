#include "gui/widgets/tooltip.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/ui.hpp"

namespace kestrin_core::gui::widgets::tooltip {

namespace {

constexpr float kMaxWidth = 300.0f;  // points; longer text wraps

// One tooltip window with a fixed name (so a fixed id), placed beside the box
// (x, y - 12)..(x + 12, y + 12) around the pointer, below and to the right of it when it fits,
// so the pointer stays uncovered.
void show_at_pointer(const char* window_name, std::string_view text) {
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    // The size is the one of the previous frame (the window sizes itself to its text), so the
    // placement can flip the tooltip away from the screen's edges.
    const ImGuiWindow* previous = ImGui::FindWindowByName(window_name);
    const ImVec2 size = previous != nullptr ? previous->Size : ImVec2(0.0f, 0.0f);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImRect outer(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x,
                                             viewport->Pos.y + viewport->Size.y));
    const ImRect avoid(pointer.x, pointer.y - 12.0f, pointer.x + 12.0f, pointer.y + 12.0f);
    ImGuiDir last_dir = ImGuiDir_None;
    const ImVec2 pos = ImGui::FindBestWindowPosForPopupEx(avoid.Max, size, &last_dir, outer, avoid,
                                                          ImGuiPopupPositionPolicy_Tooltip);
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoInputs |
                                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin(window_name, nullptr, flags);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kMaxWidth);
    ui::label(text);
    ImGui::PopTextWrapPos();
    ImGui::End();
}

}  // namespace

void with_tooltip(bool hovered, std::string_view text) {
    if (!hovered || !ImGui::IsMousePosValid()) {
        return;
    }
    show_at_pointer("##with_tooltip", text);
}

void tooltip(std::string_view text) {
    if (!ImGui::IsMousePosValid()) {
        return;
    }
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float right = start.x + ImGui::GetContentRegionAvail().x;
    // One row high: the current line's height when something already sits on it.
    const float height = std::max(window->DC.CurrLineSize.y, ImGui::GetFrameHeight());
    const ImVec2 end(std::max(right, start.x), start.y + height);
    const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                         ImGui::IsMouseHoveringRect(start, end, false);
    if (hovered) {
        show_at_pointer("##region_tooltip", text);
    }
}

}  // namespace kestrin_core::gui::widgets::tooltip
