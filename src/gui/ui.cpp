#include "gui/ui.hpp"

#include <algorithm>

#include <imgui_internal.h>

namespace kestrin_core::gui::ui {

namespace {

bool g_probe_enabled = false;
std::vector<ProbedItem> g_items;

struct StylePush {
    explicit StylePush(const TextStyle& style) : font(style.size, style.family, style.face) {
        if (style.colour) {
            ImGui::PushStyleColor(ImGuiCol_Text, style.colour->vec4());
            coloured = true;
        } else if (style.face == fonts::Face::Bold) {
            ImGui::PushStyleColor(ImGuiCol_Text, theme::strong_text(style_is_dark()).vec4());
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
    fonts::DisplayText shown(text, style.emoji_look());
    ImGui::TextUnformatted(shown.begin(), shown.end());
    probe::record_item(text, false);
}

float text_width(std::string_view text, const TextStyle& style) {
    fonts::ScopedFont font(style.size, style.family, style.face);
    fonts::DisplayText shown(text, style.emoji_look());
    return ImGui::CalcTextSize(shown.begin(), shown.end()).x;
}

float line_height(float size, fonts::Family family) {
    fonts::ScopedFont font(size, family);
    return ImGui::GetTextLineHeight();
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
    fonts::DisplayText shown(text, style.emoji_look());
    const ImVec2 natural = ImGui::CalcTextSize(shown.begin(), shown.end(), true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 size(std::max(min_size.x, natural.x + pad.x * 2),
                      std::max(min_size.y, natural.y + pad.y * 2));
    const bool clicked = ImGui::Button(shown.c_str(), size);
    probe::record_item(text, true);
    return clicked;
}

bool checkbox(std::string_view text, bool& value, const TextStyle& style) {
    StylePush push(style);
    fonts::DisplayText shown(text, style.emoji_look());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, ImGui::GetStyleColorVec4(ImGuiCol_CheckMark));
    const bool clicked = ImGui::Checkbox(shown.c_str(), &value);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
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
    // Across the available width only: the toolkit's own separator spans the whole window and
    // would cross the border of a frame it sits in.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::Dummy(ImVec2(width, 1.0f));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + 0.5f), ImVec2(p.x + width, p.y + 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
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

Response last_item() {
    Response r;
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    r.clicked = ImGui::IsItemDeactivated() && r.hovered;
    r.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    return r;
}

bool style_is_dark() {
    const ImVec4& text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    return 0.299f * text.x + 0.587f * text.y + 0.114f * text.z > 0.5f;
}

void hand_cursor_on_hover() {
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
}

Response frame(const FrameStyle& style, const std::function<void()>& content) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = window->DrawList;
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);

    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float avail_w = ImGui::GetContentRegionAvail().x;
    const Margin& m = style.inner;

    // The content sees the region shrunk by the right margin.
    const float saved_work_max = window->WorkRect.Max.x;
    const float saved_content_max = window->ContentRegionRect.Max.x;
    const float right_edge = start.x + avail_w;
    window->WorkRect.Max.x = right_edge - m.right;
    window->ContentRegionRect.Max.x = right_edge - m.right;

    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(start.x + m.left, start.y + m.top));
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    window->WorkRect.Max.x = saved_work_max;
    window->ContentRegionRect.Max.x = saved_content_max;

    Response r;
    r.min = start;
    r.max = ImVec2(style.fill_width ? right_edge : std::max(inner_max.x + m.right, start.x),
                   std::max(inner_max.y, start.y + m.top) + m.bottom);
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(r.max.x - r.min.x, r.max.y - r.min.y));
    ImGui::EndGroup();

    if (style.click_id) {
        const ImRect bb(r.min, r.max);
        ImGui::ItemAdd(bb, *style.click_id);
        bool hovered = false;
        bool held = false;
        r.clicked = ImGui::ButtonBehavior(bb, *style.click_id, &hovered, &held);
        r.hovered = hovered;
        r.held = held;
    } else {
        r.hovered = ImGui::IsMouseHoveringRect(r.min, r.max) &&
                    ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    }

    splitter.SetCurrentChannel(dl, 0);
    if (style.under) {
        style.under(dl, r);
    }
    if (style.shadow) {
        paint_shadow(dl, r.min, r.max, style.rounding, style.shadow->offset, style.shadow->blur,
                     style.shadow->spread, style.shadow->colour);
    }
    if (style.fill) {
        dl->AddRectFilled(r.min, r.max, style.fill->u32(), style.rounding);
    }
    if (style.border_width > 0.0f) {
        dl->AddRect(r.min, r.max, style.border.u32(), style.rounding, 0, style.border_width);
    }
    if (style.behind) {
        style.behind(dl, r);
    }
    splitter.Merge(dl);
    return r;
}

void right_aligned(std::string_view id, const std::function<void()>& content, float row_height) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id.data(), id.data() + id.size());
    const float width = storage->GetFloat(key, 0.0f);
    const float height = storage->GetFloat(key + 1, 0.0f);
    ImGui::SameLine();
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
    if (row_height > 0.0f && height > 0.0f) {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (row_height - height) * 0.5f));
    }
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    const ImVec2 size = ImGui::GetItemRectSize();
    storage->SetFloat(key, size.x);
    storage->SetFloat(key + 1, size.y);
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
    record_rect(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), is_button);
}

void record_rect(std::string_view text, ImVec2 min, ImVec2 max, bool is_button) {
    if (!g_probe_enabled) {
        return;
    }
    ProbedItem item;
    if (const ImGuiWindow* window = ImGui::GetCurrentWindowRead(); window != nullptr) {
        item.window = window->Name;
    }
    item.label = std::string(text);
    item.font = ImGui::GetFont();
    item.min = min;
    item.max = max;
    item.is_button = is_button;
    g_items.push_back(std::move(item));
}

const std::vector<ProbedItem>& items() {
    return g_items;
}

}  // namespace probe

}  // namespace kestrin_core::gui::ui
