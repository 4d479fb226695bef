#include "gui/widgets/loading.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include <imgui.h>

namespace kestrin_core::gui::widgets::loading {

void show_loading_spinner(const theme::ThemePalette& palette, float size) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    paint_loading_spinner(palette, ImVec2(pos.x + avail.x * 0.5f, pos.y + avail.y * 0.5f), size);
}

void paint_loading_spinner(const theme::ThemePalette& palette, ImVec2 centre, float size) {
    constexpr double kPi = std::numbers::pi;
    constexpr std::array<uint8_t, 8> kAlpha = {255, 232, 210, 188, 165, 143, 121, 98};
    const double t = ImGui::GetTime();
    const double angle = std::fmod(t * 2.0 * 2.0 * kPi, 2.0 * kPi);
    const float r = 0.4f * size;
    const float dot = 0.1f * size;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int k = 0; k < 8; ++k) {
        const double a = angle - kPi / 2.0 + (k + 0.5) * 3.0 * kPi / 16.0;
        const ImVec2 p(centre.x + r * static_cast<float>(std::cos(a)),
                       centre.y + r * static_cast<float>(std::sin(a)));
        dl->AddCircleFilled(p, dot, palette[7].with_alpha(kAlpha[k]).u32());
    }
}

}  // namespace kestrin_core::gui::widgets::loading
