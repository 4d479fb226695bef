// A toolkit context without a window: fixed display size, the real font atlas (built once per
// process), no renderer. Tests run frames with a body of drawing code, move a scripted pointer,
// click buttons by their label and read back the texts and colours of a frame.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/ui.hpp"

namespace kestrin_core::testing {

// The process-wide atlas with every font of the window.
ImFontAtlas* shared_font_atlas();

// The middle of a probed item's rectangle (screen coordinates), where a click aims.
inline ImVec2 centre(const gui::ui::ProbedItem& item) {
    return ImVec2((item.min.x + item.max.x) * 0.5f, (item.min.y + item.max.y) * 0.5f);
}

class HeadlessUi {
  public:
    explicit HeadlessUi(ImVec2 display_size = ImVec2(1600, 1000));
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    ImGuiContext* context() const { return ctx_; }

    // One frame: applies the pointer state, clears the item probe, runs body between NewFrame
    // and Render. dt in seconds.
    void frame(const std::function<void()>& body, float dt = 1.0f / 60.0f);

    void move_pointer(ImVec2 pos) { pointer_ = pos; }
    void set_button(bool down) { button_down_ = down; }

    // Items recorded in the last frame.
    const std::vector<gui::ui::ProbedItem>& items() const { return items_; }
    // The first button (or label) of the last frame with exactly this label; null when none.
    const gui::ui::ProbedItem* find(std::string_view label, bool button_only = true) const;
    // The first item of the last frame whose label begins with the prefix; null when none.
    const gui::ui::ProbedItem* find_starting_with(std::string_view prefix) const;
    bool has_text(std::string_view text) const;
    // Labels of the last frame that contain the fragment.
    std::vector<std::string> texts_containing(std::string_view fragment) const;

    // Moves the pointer onto the button drawn in the last frame and clicks it (three frames:
    // hover, press, release; the button reports the click in the release frame). False when
    // no such button was drawn.
    bool click(std::string_view label, const std::function<void()>& body);
    // The same three frames at a point, the hover frame lasting hover_dt seconds; then the
    // pointer is parked (no frame drawn after).
    void click_at(ImVec2 at, const std::function<void()>& body, float hover_dt = 1.0f / 60.0f);
    // Presses at `from`, moves the pointer dx points to the right in `steps` even moves (one
    // frame each), lets go and parks the pointer. With shift the toolkit drags ten times faster.
    // The first frame is long enough that the press is no double-click.
    void drag(ImVec2 from, float dx, const std::function<void()>& body, bool shift, int steps);

    // Whether a vertex of the last frame's draw data has exactly this colour inside the box.
    bool has_vertex_colour(ImU32 colour, ImVec2 min, ImVec2 max) const;
    // The colour a point shows in the last frame: that of the last solid triangle (its three
    // corners of one colour, not transparent; anti-aliased fringes are left out) that covers
    // the point inside its clip rectangle, in painting order; 0 when none does.
    ImU32 top_colour_at(ImVec2 p) const;
    // The name of the frontmost window drawn at a point in the last frame (tooltips above the
    // others; a child area counts as its top window), empty when none.
    std::string front_window_at(ImVec2 p) const;
    // The colours of the last frame's quads that draw this character of the font inside the box
    // (its glyph's texture corner identifies them); empty when it was not drawn there.
    std::vector<ImU32> glyph_colours(const ImFont* font, unsigned int character, ImVec2 min,
                                     ImVec2 max) const;
    // glyph_colours of the first character of a probed text in the display form of that emoji
    // look, inside the item (the emoji of an emoji-led text).
    std::vector<ImU32> first_glyph_colours(const gui::ui::ProbedItem& item,
                                           gui::fonts::EmojiLook look) const;
    // The colour of the first full-window background rectangle of the named window (its
    // first two triangles), 0 when the window was not drawn.
    ImU32 window_background(std::string_view window_name) const;

  private:
    ImGuiContext* ctx_ = nullptr;
    ImVec2 pointer_{-1000.0f, -1000.0f};
    bool button_down_ = false;
    std::vector<gui::ui::ProbedItem> items_;
};

}  // namespace kestrin_core::testing
