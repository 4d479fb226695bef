/*
 * Wraps the toolkit's widgets so that each text is first put in its display form (emoji mapped)
 * and drawn in its text style's size, family, face and colour. While the probe is enabled, each
 * wrapped item also records its rectangle, window and font into a process-wide list. The layout
 * helpers change the current window's internal cursor and work rectangle directly: field_label
 * lines a label's baseline up with a widget, frame draws its content before painting what lies
 * under it, and right_aligned places content using the size measured for it in the previous frame.
 * The number fields edit a copy and keep it only when it is finite.
 */
#include "gui/ui.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui_internal.h>

namespace kestrin_core::gui::ui {

namespace {

// Off until set_enabled(true); while off, record_item and record_rect return at once.
bool g_probe_enabled = false;
// Only clear() empties this, so a caller that records every frame must clear between frames or the
// items pile up.
std::vector<ProbedItem> g_items;

// The bold and oblique faces hold Latin-1 and the symbols only: a text with a character they
// lack (a file name in another script) is drawn in the regular face rather than with boxes.
// `shown` is the text in its display form (emoji mapped).
fonts::Face face_for(const TextStyle& style, const fonts::DisplayText& shown) {
    // Text that is all ASCII skips the glyph scan and keeps the requested face.
    const bool ascii = std::all_of(shown.begin(), shown.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (style.face == fonts::Face::Regular || ascii) {
        return style.face;
    }
    // With no font for this face, the requested face is returned unchanged.
    const ImFont* faced = fonts::font(style.family, style.size, style.face);
    if (faced == nullptr) {
        return style.face;
    }
    for (const char* p = shown.begin(); p < shown.end();) {
        unsigned int c = 0;
        // Decodes one code point and returns the bytes it used; a result of zero or less ends the
        // scan, keeping the requested face.
        const int n = ImTextCharFromUtf8(&c, p, shown.end());
        if (n <= 0) {
            break;
        }
        p += n;
        // FindGlyphNoFallback gives null instead of the fallback glyph, so a single missing
        // character sends the whole text to the regular face.
        if (c >= 0x80 && faced->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) {
            return fonts::Face::Regular;
        }
    }
    return style.face;
}

// The font is pushed by the member initialiser and the colour in the body; the destructor pops the
// colour before the font member ends, so the pops come in the reverse order of the pushes.
struct StylePush {
    StylePush(const TextStyle& style, const fonts::DisplayText& shown)
        : font(style.size, style.family, face_for(style, shown)) {
        if (style.colour) {
            ImGui::PushStyleColor(ImGuiCol_Text, style.colour->vec4());
            coloured = true;
        } else if (style.face == fonts::Face::Bold) {
            // Bold text with no colour of its own takes the strong text colour of the mode that
            // the current style's text colour indicates.
            ImGui::PushStyleColor(ImGuiCol_Text, theme::strong_text(style_is_dark()).vec4());
            coloured = true;
        }
    }
    ~StylePush() {
        if (coloured) {
            ImGui::PopStyleColor();
        }
    }
    // Not copyable, so each push is popped exactly once.
    StylePush(const StylePush&) = delete;
    StylePush& operator=(const StylePush&) = delete;
    fonts::ScopedFont font;
    bool coloured = false;
};

}  // namespace

void label(std::string_view text, const TextStyle& style) {
    fonts::DisplayText shown(text, style.emoji_look());
    StylePush push(style, shown);
    ImGui::TextUnformatted(shown.begin(), shown.end());
    // Recorded while `push` is still alive, so the probe stores the label's own font, and under
    // the text as given rather than its display form.
    probe::record_item(text, false);
}

void field_label(std::string_view text, const TextStyle& style) {
    // The widget's text sits FramePadding.y below its top in the current font; the label, in
    // a font of its own size, goes as far down as makes the two baselines meet.
    const float field_ascent = ImGui::GetFont()->Ascent;
    float label_ascent = field_ascent;
    {
        // This font exists only for the measurement and is gone before label pushes its own.
        const fonts::ScopedFont font(style.size, style.family);
        label_ascent = ImGui::GetFont()->Ascent;
    }
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Example: FramePadding.y 3, field ascent 13, label ascent 10 gives an offset of 6; a label
    // with the larger ascent gets 0.
    const float offset =
        std::max(0.0f, ImGui::GetStyle().FramePadding.y + field_ascent - label_ascent);
    // Raising the line to a frame's height and its base offset to the offset puts the label on the
    // same row as a widget that follows; the max keeps larger values that items already on the
    // line set.
    window->DC.CurrLineSize.y = std::max(window->DC.CurrLineSize.y, ImGui::GetFrameHeight());
    window->DC.CurrLineTextBaseOffset = std::max(window->DC.CurrLineTextBaseOffset, offset);
    label(text, style);
}

void wrapped_label(std::string_view text, const TextStyle& style) {
    ImGui::PushTextWrapPos(0.0f);
    label(text, style);
    ImGui::PopTextWrapPos();
}

float text_width(std::string_view text, const TextStyle& style) {
    // Same display form and face choice as label, so the measured width matches what label draws.
    fonts::DisplayText shown(text, style.emoji_look());
    fonts::ScopedFont font(style.size, style.family, face_for(style, shown));
    return ImGui::CalcTextSize(shown.begin(), shown.end()).x;
}

float line_height(float size, fonts::Family family) {
    fonts::ScopedFont font(size, family);
    return ImGui::GetTextLineHeight();
}

void centered_label(std::string_view text, const TextStyle& style) {
    const float w = text_width(text, style);
    const float avail = ImGui::GetContentRegionAvail().x;
    // A text wider than the space left gets no indent and starts at the cursor.
    if (avail > w) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
    }
    label(text, style);
}

bool button(std::string_view text, const TextStyle& style, ImVec2 min_size) {
    fonts::DisplayText shown(text, style.emoji_look());
    StylePush push(style, shown);
    // With its last argument true, CalcTextSize ignores everything from "##" on, just as the
    // button's visible label does.
    const ImVec2 natural = ImGui::CalcTextSize(shown.begin(), shown.end(), true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // Example: text 40 wide with padding 4 needs 48; a min_size.x of 100 makes it 100.
    const ImVec2 size(std::max(min_size.x, natural.x + pad.x * 2),
                      std::max(min_size.y, natural.y + pad.y * 2));
    // The display text is also the widget's id, so equal texts in one id scope need a "##" suffix
    // to tell them apart.
    const bool clicked = ImGui::Button(shown.c_str(), size);
    probe::record_item(text, true);
    return clicked;
}

bool checkbox(std::string_view text, bool& value, const TextStyle& style) {
    fonts::DisplayText shown(text, style.emoji_look());
    StylePush push(style, shown);
    // A 1-point outline in the check-mark colour keeps the box visible on the widget fills; both
    // pushes are popped right after the widget.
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

namespace {

// Only float and double can hold an infinity or NaN; every other type passes.
bool finite_value(ImGuiDataType type, const void* value) {
    if (type == ImGuiDataType_Float) {
        return std::isfinite(*static_cast<const float*>(value));
    }
    if (type == ImGuiDataType_Double) {
        return std::isfinite(*static_cast<const double*>(value));
    }
    return true;
}

// Runs the toolkit's field on a copy (without its own clamping, which would turn an infinity
// into a bound) and keeps the copy only when it is finite, clamped as asked.
template <class Field>
bool finite_number(ImGuiDataType type, void* value, const void* min, const void* max,
                   ImGuiSliderFlags flags, Field field) {
    // ImGuiDataTypeTempStorage is large enough for any scalar type, so the copy fits whatever the
    // type.
    const std::size_t size = ImGui::DataTypeGetInfo(type)->Size;
    ImGuiDataTypeTempStorage copy;
    std::memcpy(&copy, value, size);
    // The toolkit field runs with AlwaysClamp removed; when it reports no change or leaves an
    // infinity or NaN, the caller's value stays untouched.
    if (!field(&copy, flags & ~ImGuiSliderFlags_AlwaysClamp) || !finite_value(type, &copy)) {
        return false;
    }
    // The clamp runs only when both bounds are given.
    if ((flags & ImGuiSliderFlags_AlwaysClamp) != 0 && min != nullptr && max != nullptr) {
        ImGui::DataTypeClamp(type, &copy, min, max);
    }
    // When clamping brings the copy back to the stored value, no change is reported: a value of 10
    // with max 10, dragged to 12, clamps to 10 and returns false.
    if (std::memcmp(&copy, value, size) == 0) {
        return false;
    }
    std::memcpy(value, &copy, size);
    return true;
}

}  // namespace

bool drag_number(const char* id, ImGuiDataType type, void* value, float speed, const void* min,
                 const void* max, const char* format, ImGuiSliderFlags flags) {
    return finite_number(type, value, min, max, flags, [&](void* copy, ImGuiSliderFlags f) {
        return ImGui::DragScalar(id, type, copy, speed, min, max, format, f);
    });
}

bool slider_number(const char* id, ImGuiDataType type, void* value, const void* min,
                   const void* max, const char* format, ImGuiSliderFlags flags) {
    return finite_number(type, value, min, max, flags, [&](void* copy, ImGuiSliderFlags f) {
        return ImGui::SliderScalar(id, type, copy, min, max, format, f);
    });
}

void vgap(float points) {
    // The next item still adds the item spacing, as after any widget.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

namespace {

// The gap above and below a separator on top of the item spacing: `spacing` is the whole height
// the separator takes, and the item spacing already gives part of it.
float separator_extra(float spacing) {
    // Example: spacing 16 with item spacing 8 gives 4 above and 4 below; any spacing at or under
    // the item spacing gives 0.
    return std::max(0.0f, (spacing - ImGui::GetStyle().ItemSpacing.y) * 0.5f);
}

}  // namespace

float separator_height(float spacing) {
    // The two gaps, the 1-point line, and the item spacing after the line: spacing 16 with item
    // spacing 8 gives 4 + 4 + 1 + 8 = 17.
    return 2.0f * separator_extra(spacing) + 1.0f + ImGui::GetStyle().ItemSpacing.y;
}

void separator(float spacing) {
    const float extra = separator_extra(spacing);
    vgap(extra);
    // Across the available width only: the toolkit's own separator spans the whole window and
    // would cross the border of a frame it sits in.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The dummy reserves the 1-point row so layout moves on; the line sits at its vertical middle.
    ImGui::Dummy(ImVec2(width, 1.0f));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + 0.5f), ImVec2(p.x + width, p.y + 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
    vgap(extra);
}

void paint_shadow(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset,
                  float blur, float spread, theme::Rgba colour) {
    // Example: blur 8 gives 4 layers growing by spread + 8, + 6, + 4 and + 2; at alpha 60 each
    // adds 15, so the innermost area gets 60.
    const int layers = std::max(1, static_cast<int>(blur / 2.0f));
    // Outermost first; each layer adds an equal share, so the inner area sums to the full alpha.
    const float share = static_cast<float>(colour.a) / static_cast<float>(layers);
    for (int i = 0; i < layers; ++i) {
        const float grow =
            spread + blur * (1.0f - static_cast<float>(i) / static_cast<float>(layers));
        const ImVec2 a(min.x + offset.x - grow, min.y + offset.y - grow);
        const ImVec2 b(max.x + offset.x + grow, max.y + offset.y + grow);
        // Each layer keeps an alpha of at least 1, so a faint colour spread over many layers is
        // still drawn.
        const auto alpha = static_cast<uint8_t>(std::clamp(share, 1.0f, 255.0f));
        // Corner rounding grows with the rectangle, so the layers' corners stay concentric.
        draw_list->AddRectFilled(a, b, colour.with_alpha(alpha).u32(), rounding + grow);
    }
}

Response last_item() {
    Response r;
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    r.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    // A click is a release while the pointer is still over the item.
    r.clicked = ImGui::IsItemDeactivated() && r.hovered;
    r.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    return r;
}

theme::Rgba window_fill() {
    // Forced opaque because readable_on measures contrast against an opaque fill.
    return theme::from_vec4(ImGui::GetStyleColorVec4(ImGuiCol_WindowBg)).with_alpha(255);
}

theme::Rgba warning_text() {
    // The fixed warning colour, mixed towards black or white only as far as 4.5:1 against the
    // current window fill requires.
    return theme::readable_on(theme::rgb(255, 200, 100), window_fill());
}

void place_window(const char* name, const WindowPlacement& placement) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    auto fit = [&](ImVec2 s) { return ImVec2(std::min(s.x, display.x), std::min(s.y, display.y)); };
    if (placement.min_size) {
        // Only the minimum is fitted to the display; the maximum is used as given.
        ImGui::SetNextWindowSizeConstraints(fit(*placement.min_size), placement.max_size);
    }
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    // A new window, or one reappearing with on_appearing set, gets its size and a centred position
    // by condition; FirstUseEver applies only when the window has no earlier size or position.
    if (window == nullptr || (placement.on_appearing && !window->WasActive)) {
        const ImGuiCond cond =
            placement.on_appearing ? ImGuiCond_Appearing : ImGuiCond_FirstUseEver;
        if (placement.size) {
            ImGui::SetNextWindowSize(fit(*placement.size), cond);
        }
        ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), cond,
                                ImVec2(0.5f, 0.5f));
        return;
    }
    // A window sized by its content cannot be made smaller; it is only moved.
    ImVec2 size = window->SizeFull;
    if (placement.size) {
        size = fit(window->SizeFull);
        if (size.x != window->SizeFull.x || size.y != window->SizeFull.y) {
            ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        }
    }
    const ImVec2 pos(std::clamp(window->Pos.x, 0.0f, std::max(0.0f, display.x - size.x)),
                     std::clamp(window->Pos.y, 0.0f, std::max(0.0f, display.y - size.y)));
    if (pos.x != window->Pos.x || pos.y != window->Pos.y) {
        ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
    }
}

bool style_is_dark() {
    const ImVec4& text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    // Luma of the style's text colour: light text, above 0.5, means a dark style.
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
    // Content goes to channel 1 first, and backgrounds to channel 0 once the size is known; Merge
    // draws channel 0 under channel 1.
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
    // Narrowing the work and content rectangles makes the content's available width and wrapping
    // stop at the right margin; both are restored right after the content.
    window->WorkRect.Max.x = right_edge - m.right;
    window->ContentRegionRect.Max.x = right_edge - m.right;

    // The outer group makes the whole frame one item for the caller, and the inner group measures
    // the content alone.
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
    // With fill_width the frame spans the available width, else the content plus the right margin;
    // height example: start y 100, top margin 8, content ending at 140, bottom margin 8 gives 148.
    r.max = ImVec2(style.fill_width ? right_edge : std::max(inner_max.x + m.right, start.x),
                   std::max(inner_max.y, start.y + m.top) + m.bottom);
    ImGui::SetCursorScreenPos(start);
    // The dummy from the start makes the outer group's rectangle exactly the frame.
    ImGui::Dummy(ImVec2(r.max.x - r.min.x, r.max.y - r.min.y));
    ImGui::EndGroup();

    if (style.click_id) {
        const ImRect bb(r.min, r.max);
        // Registering the box under click_id lets ButtonBehavior give it hover, hold and click.
        ImGui::ItemAdd(bb, *style.click_id);
        bool hovered = false;
        bool held = false;
        r.clicked = ImGui::ButtonBehavior(bb, *style.click_id, &hovered, &held);
        r.hovered = hovered;
        r.held = held;
    } else {
        // AllowWhenBlockedByActiveItem keeps the frame hovered while an item, such as a widget
        // inside it, is active.
        r.hovered = ImGui::IsMouseHoveringRect(r.min, r.max) &&
                    ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    }

    splitter.SetCurrentChannel(dl, 0);
    // Channel 0 is painted in this order: under, shadow, fill, border, behind; all of it lies
    // below the content.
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
    // Width is kept under the id's key and height under key + 1 in the window's state storage.
    const ImGuiID key = ImGui::GetID(id.data(), id.data() + id.size());
    // These are the sizes from the previous frame; on the first frame both are 0, so the content
    // starts at the right edge and reaches its place one frame later.
    const float width = storage->GetFloat(key, 0.0f);
    const float height = storage->GetFloat(key + 1, 0.0f);
    ImGui::SameLine();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float row_top = window->DC.CursorPos.y;
    // The row as laid out so far; SameLine hands back the previous line's height.
    const float line = std::max(window->DC.CurrLineSize.y, row_height);
    const float saved_max_y = window->DC.CursorMaxPos.y;
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    // The max keeps the content from moving left over items already on the row when it is too
    // wide.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
    const bool centred = row_height > 0.0f && height > 0.0f;
    if (centred) {
        // Centred on the row, above it as well when taller (the tab bar's badge).
        window->DC.CursorPos.y = row_top + (line - height) * 0.5f;
    }
    if (row_height > 0.0f) {
        // Placed by its size alone: no text in it follows the baseline of the row's buttons.
        window->DC.CurrLineTextBaseOffset = 0.0f;
    }
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    const ImVec2 size = ImGui::GetItemRectSize();
    storage->SetFloat(key, size.x);
    storage->SetFloat(key + 1, size.y);
    if (centred) {
        // The row keeps its own height whatever sits at its end, so what follows does not move
        // when a mark or badge appears.
        window->DC.PrevLineSize.y = line;
        // The next row starts one line plus item spacing below the row top, floored, and the
        // content's extent never grows the window past the row.
        window->DC.CursorPos.y = IM_FLOOR(row_top + line + ImGui::GetStyle().ItemSpacing.y);
        window->DC.CursorMaxPos.y = std::max(saved_max_y, row_top + line);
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
    record_rect(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), is_button);
}

void record_rect(std::string_view text, ImVec2 min, ImVec2 max, bool is_button) {
    if (!g_probe_enabled) {
        return;
    }
    ProbedItem item;
    // Without a current window the window name stays empty.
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

// A reference to the process-wide list: clear and each new record change what it holds.
const std::vector<ProbedItem>& items() {
    return g_items;
}

}  // namespace probe

}  // namespace kestrin_core::gui::ui
