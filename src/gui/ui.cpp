#include "gui/ui.hpp"

#include <algorithm>

#include <imgui_internal.h>

namespace kestrin_core::gui::ui {

namespace {

bool g_probe_enabled = false;
std::vector<ProbedItem> g_items;

struct StylePush {
    explicit StylePush(const TextStyle& style) : font(style.size, style.family) {
        if (style.colour) {
            ImGui::PushStyleColor(ImGuiCol_Text, style.colour->vec4());
            coloured = true;
        }
    }
    ~StylePush() {
        if (coloured) {
            ImGui::PopStyleColor();
        }
    }
    StylePush(const StylePush&) = delete;
    StylePush& operator=(const StylePush&) = delete;
    fonts::ScopedFont font;
    bool coloured = false;
};

}  // namespace

void label(std::string_view text, const TextStyle& style) {
    StylePush push(style);
    fonts::DisplayText shown(text);
    ImGui::TextUnformatted(shown.begin(), shown.end());
    probe::record_item(text, false);
}

float text_width(std::string_view text, const TextStyle& style) {
    fonts::ScopedFont font(style.size, style.family);
    fonts::DisplayText shown(text);
    return ImGui::CalcTextSize(shown.begin(), shown.end()).x;
}

void centered_label(std::string_view text, const TextStyle& style) {
    const float w = text_width(text, style);
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > w) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
    }
    label(text, style);
}

bool button(std::string_view text, const TextStyle& style, ImVec2 min_size) {
    StylePush push(style);
    fonts::DisplayText shown(text);
    const ImVec2 natural = ImGui::CalcTextSize(shown.begin(), shown.end(), true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 size(std::max(min_size.x, natural.x + pad.x * 2),
                      std::max(min_size.y, natural.y + pad.y * 2));
    const bool clicked = ImGui::Button(shown.c_str(), size);
    probe::record_item(text, true);
    return clicked;
}

float button_width(std::string_view text, const TextStyle& style, ImVec2 min_size) {
    return std::max(min_size.x, text_width(text, style) + ImGui::GetStyle().FramePadding.x * 2);
}

void vgap(float points) {
    // The next item still adds the item spacing, as after any widget.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

void separator(float spacing) {
    // `spacing` is the whole height the separator takes; the item spacing already gives part.
    const float extra = std::max(0.0f, (spacing - ImGui::GetStyle().ItemSpacing.y) * 0.5f);
    vgap(extra);
    ImGui::Separator();
    vgap(extra);
}

void paint_shadow(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset,
                  float blur, float spread, theme::Rgba colour) {
    const int layers = std::max(1, static_cast<int>(blur / 2.0f));
    // Outermost first; each layer adds an equal share, so the inner area sums to the full alpha.
    const float share = static_cast<float>(colour.a) / static_cast<float>(layers);
    for (int i = 0; i < layers; ++i) {
        const float grow =
            spread + blur * (1.0f - static_cast<float>(i) / static_cast<float>(layers));
        const ImVec2 a(min.x + offset.x - grow, min.y + offset.y - grow);
        const ImVec2 b(max.x + offset.x + grow, max.y + offset.y + grow);
        const auto alpha = static_cast<uint8_t>(std::clamp(share, 1.0f, 255.0f));
        draw_list->AddRectFilled(a, b, colour.with_alpha(alpha).u32(), rounding + grow);
    }
}

namespace probe {

void set_enabled(bool on) {
    g_probe_enabled = on;
}
bool enabled() {
    return g_probe_enabled;
}
void clear() {
    g_items.clear();
}

void record_item(std::string_view text, bool is_button) {
    if (!g_probe_enabled) {
        return;
    }
    ProbedItem item;
    if (const ImGuiWindow* window = ImGui::GetCurrentWindowRead(); window != nullptr) {
        item.window = window->Name;
    }
    item.label = std::string(text);
    item.min = ImGui::GetItemRectMin();
    item.max = ImGui::GetItemRectMax();
    item.is_button = is_button;
    g_items.push_back(std::move(item));
}

const std::vector<ProbedItem>& items() {
    return g_items;
}

}  // namespace probe

}  // namespace kestrin_core::gui::ui
