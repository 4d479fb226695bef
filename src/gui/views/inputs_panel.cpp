#include "gui/views/inputs_panel.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/app.hpp"

namespace kestrin_core::gui::views::inputs_panel {

namespace {

constexpr theme::Rgba kSuccessBase = theme::rgb(0, 163, 136);

// A text as a literal inside a printf-style format of the toolkit.
std::string escape_percent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        out.push_back(ch);
        if (ch == '%') {
            out.push_back('%');
        }
    }
    return out;
}

}  // namespace

void show_inputs_panel(ImGuiContext* /*ctx*/, app::App& /*app*/,
                       const theme::ThemePalette& /*palette*/) {}

ui::Response show_status_badge(std::string_view icon, std::string_view text, theme::Rgba fill,
                               theme::Rgba text_colour, bool dark, bool success) {
    const theme::Rgba badge_fill = success ? kSuccessBase.with_alpha(dark ? 40 : 20) : fill;
    const theme::Rgba colour = success ? text_colour : theme::muted_text(dark);
    ui::FrameStyle style;
    style.inner = ui::Margin::all(8.0f);
    style.rounding = 6.0f;
    style.fill = badge_fill;
    return ui::frame(style, [&] {
        ui::label(icon, {11.0f, colour});
        ImGui::SameLine(0.0f, 6.0f);
        ui::label(text, {11.0f, colour});
    });
}

ui::Response show_modern_button(std::string_view text, theme::Rgba fill, theme::Rgba border,
                                bool enabled, std::optional<std::string_view> icon,
                                float min_height) {
    theme::Rgba text_colour = theme::rgb(255, 255, 255);
    if (!enabled) {
        const bool dark = ui::style_is_dark();
        fill = dark ? theme::rgb(50, 55, 60) : theme::rgb(220, 225, 230);
        border = dark ? theme::rgb(40, 45, 50) : theme::rgb(200, 205, 210);
        text_colour = dark ? theme::rgb(100, 105, 110) : theme::rgb(160, 165, 170);
    }
    const std::string label = icon ? fmt::format("{} {}", *icon, text) : std::string(text);

    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, border.vec4());
    ImGui::PushStyleColor(ImGuiCol_BorderShadow, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    const bool pressed = ui::button(label, {13.0f, text_colour}, ImVec2(0.0f, min_height));
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(5);

    ui::Response response = ui::last_item();
    // A disabled button looks disabled and reports no click, so no caller can act on one.
    response.clicked = enabled && pressed;
    if (enabled) {
        ui::hand_cursor_on_hover();
    }
    return response;
}

void show_modern_input_group(std::span<const InputField> fields, bool dark) {
    ImGui::BeginGroup();
    bool first = true;
    for (const InputField& field : fields) {
        if (!first) {
            ImGui::SameLine(0.0f, 0.0f);
        }
        first = false;
        ImGui::BeginGroup();
        ui::label(field.label, {10.0f, theme::muted_text(dark)});
        const std::string format = escape_percent(fmt::format("{}: ", field.label)) + "%.3f";
        const std::string id = fmt::format("##input_group_{}", field.label);
        const float width = ui::text_width(fmt::format("{}: -0000.000", field.label)) +
                            ImGui::GetStyle().FramePadding.x * 2.0f;
        ImGui::SetNextItemWidth(width);
        if (field.value != nullptr) {
            fonts::DisplayText shown_format(format);
            ImGui::DragScalar(id.c_str(), ImGuiDataType_Double, field.value, 0.1f, nullptr, nullptr,
                              shown_format.c_str());
        }
        ImGui::EndGroup();
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::Dummy(ImVec2(8.0f, 0.0f));
    }
    ImGui::EndGroup();
}

}  // namespace kestrin_core::gui::views::inputs_panel
