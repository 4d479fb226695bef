/*
 * Drives a UI context with no window or renderer so tests can step frames and inspect what was
 * drawn, and every instance shares one font atlas built on first use. frame applies the scripted
 * pointer, runs the body and copies the item probe's records into items_, which the lookup methods
 * search. click and drag are fixed sequences of frames. The colour and window queries read the
 * draw data and window list that the last Render left in the context, so they need at least one
 * frame first.
 */
#include "support/headless_ui.hpp"

#include <cstdlib>
#include <mutex>

#include <imgui_internal.h>

#include "gui/fonts.hpp"

namespace kestrin_core::testing {

ImFontAtlas* shared_font_atlas() {
    // The lambda runs once, on the first call; every later call and context reuses the same atlas.
    static ImFontAtlas* atlas = [] {
        auto* a = new ImFontAtlas();  // lives for the process, like the window's atlas
        // When the system fonts cannot be built, the atlas is emptied and rebuilt with the
        // toolkit's built-in default font, so tests still get a working atlas.
        if (auto r = gui::fonts::build_fonts(a, gui::fonts::find_system_fonts()); !r) {
            a->Clear();
            a->AddFontDefault();
            a->Build();
        }
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Asking for the RGBA texture data makes the atlas build its texture now, before any
        // context starts a frame with it; the pixels themselves are not used.
        a->GetTexDataAsRGBA32(&pixels, &w, &h);
        return a;
    }();
    return atlas;
}

HeadlessUi::HeadlessUi(ImVec2 display_size) {
    // The context is made current because the GetIO call below reads whichever context is current.
    ctx_ = ImGui::CreateContext(shared_font_atlas());
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // No ini or log file is read or written, so window state from one run never reaches another.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display_size;
    io.DeltaTime = 1.0f / 60.0f;
    gui::ui::probe::set_enabled(true);
}

HeadlessUi::~HeadlessUi() {
    gui::ui::probe::set_enabled(false);
    gui::ui::probe::clear();
    ImGui::DestroyContext(ctx_);
}

void HeadlessUi::frame(const std::function<void()>& body, float dt) {
    // Made current on every frame because another instance may have switched the global current
    // context.
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = dt;
    // Pointer and button go into the IO state before NewFrame, which is where the toolkit reads
    // them.
    io.MousePos = pointer_;
    io.MouseDown[0] = button_down_;
    // Clearing first means items_ after Render holds only this frame's items.
    gui::ui::probe::clear();
    ImGui::NewFrame();
    body();
    ImGui::Render();
    // items_ is replaced, so pointers returned by find or find_starting_with before this frame no
    // longer point into it.
    items_ = gui::ui::probe::items();
}

const gui::ui::ProbedItem* HeadlessUi::find(std::string_view label, bool button_only) const {
    // Items are searched in recording order, so the first drawn match wins.
    for (const auto& item : items_) {
        if (item.label == label && (!button_only || item.is_button)) {
            return &item;
        }
    }
    return nullptr;
}

const gui::ui::ProbedItem* HeadlessUi::find_starting_with(std::string_view prefix) const {
    for (const auto& item : items_) {
        if (item.label.starts_with(prefix)) {
            return &item;
        }
    }
    return nullptr;
}

bool HeadlessUi::has_text(std::string_view text) const {
    for (const auto& item : items_) {
        if (item.label == text) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> HeadlessUi::texts_containing(std::string_view fragment) const {
    std::vector<std::string> out;
    for (const auto& item : items_) {
        if (item.label.find(fragment) != std::string::npos) {
            out.push_back(item.label);
        }
    }
    return out;
}

bool HeadlessUi::click(std::string_view label, const std::function<void()>& body) {
    const gui::ui::ProbedItem* item = find(label);
    if (item == nullptr) {
        return false;
    }
    click_at(centre(*item), body);
    return true;
}

void HeadlessUi::click_at(ImVec2 at, const std::function<void()>& body, float hover_dt) {
    move_pointer(at);
    // The button is up in the frame before the press, so the press frame shows a down transition
    // over the target.
    set_button(false);
    frame(body, hover_dt);
    set_button(true);
    frame(body);
    set_button(false);
    frame(body);
    // Park the pointer so that later frames do not hover the button.
    move_pointer(ImVec2(-1000.0f, -1000.0f));
}

void HeadlessUi::drag(ImVec2 from, float dx, const std::function<void()>& body, bool shift,
                      int steps) {
    move_pointer(from);
    frame(body, 1.0f);
    set_button(true);
    frame(body);
    // KeyShift is written into the current context's IO, which frame has just set to ctx_, and it
    // is cleared before the release.
    ImGui::GetIO().KeyShift = shift;
    // Example: dx 100 with steps 4 moves the pointer to from.x + 25, 50, 75 and 100, one frame
    // each; steps of zero or less give no move frames.
    for (int step = 1; step <= steps; ++step) {
        move_pointer(
            ImVec2(from.x + dx * static_cast<float>(step) / static_cast<float>(steps), from.y));
        frame(body);
    }
    ImGui::GetIO().KeyShift = false;
    set_button(false);
    frame(body);
    move_pointer(ImVec2(-1000.0f, -1000.0f));
    frame(body);
}

bool HeadlessUi::has_vertex_colour(ImU32 colour, ImVec2 min, ImVec2 max) const {
    ImGui::SetCurrentContext(ctx_);
    const ImDrawData* dd = ImGui::GetDrawData();
    if (dd == nullptr) {
        return false;
    }
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        const ImDrawList* list = dd->CmdLists[l];
        for (const ImDrawVert& v : list->VtxBuffer) {
            if (v.col == colour && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y &&
                v.pos.y <= max.y) {
                return true;
            }
        }
    }
    return false;
}

namespace {

float edge_side(ImVec2 a, ImVec2 b, ImVec2 p) {
    // Twice the signed area of triangle a, b, p: its sign tells which side of the line from a to b
    // the point lies on, and zero means on the line.
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

bool triangle_covers(ImVec2 a, ImVec2 b, ImVec2 c, ImVec2 p) {
    const float d1 = edge_side(a, b, p);
    const float d2 = edge_side(b, c, p);
    const float d3 = edge_side(c, a, p);
    const bool negative = d1 < 0.0f || d2 < 0.0f || d3 < 0.0f;
    const bool positive = d1 > 0.0f || d2 > 0.0f || d3 > 0.0f;
    // Covered when no two edges disagree in sign, which works for either winding, with points on
    // an edge counted. Example: a (0,0), b (10,0), c (0,10) and p (1,1) give 10, 80 and 10, all
    // positive, so the point is covered.
    return !(negative && positive);
}

}  // namespace

ImU32 HeadlessUi::top_colour_at(ImVec2 p) const {
    ImGui::SetCurrentContext(ctx_);
    const ImDrawData* dd = ImGui::GetDrawData();
    if (dd == nullptr) {
        return 0;
    }
    ImU32 top = 0;
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        const ImDrawList* list = dd->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // Callback commands draw no triangles, and a point outside a command's clip rectangle
            // (left and top inclusive, right and bottom exclusive) cannot show them.
            if (cmd.UserCallback != nullptr || p.x < cmd.ClipRect.x || p.y < cmd.ClipRect.y ||
                p.x >= cmd.ClipRect.z || p.y >= cmd.ClipRect.w) {
                continue;
            }
            // Three indices per triangle; the offsets place this command's triangles inside the
            // list's shared buffers.
            for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const ImDrawIdx* idx = &list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
                const ImDrawVert& a = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[0])];
                const ImDrawVert& b = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[1])];
                const ImDrawVert& c = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + idx[2])];
                if (a.col == b.col && b.col == c.col && (a.col >> IM_COL32_A_SHIFT) != 0 &&
                    triangle_covers(a.pos, b.pos, c.pos, p)) {
                    // Later triangles overwrite earlier ones, so the result is the last covering
                    // triangle in painting order.
                    top = a.col;
                }
            }
        }
    }
    return top;
}

std::string HeadlessUi::front_window_at(ImVec2 p) const {
    ImGui::SetCurrentContext(ctx_);
    const ImVector<ImGuiWindow*>& windows = ctx_->Windows;  // back to front within a layer
    // Tooltip windows are checked in the first pass, so a tooltip over another window wins.
    for (const bool tooltip_layer : {true, false}) {
        for (int i = windows.Size - 1; i >= 0; --i) {
            const ImGuiWindow* w = windows[i];
            if (!w->Active || w->Hidden || w->RootWindow != w ||
                ((w->Flags & ImGuiWindowFlags_Tooltip) != 0) != tooltip_layer) {
                continue;
            }
            if (w->OuterRectClipped.Contains(p)) {
                return w->Name;
            }
        }
    }
    return {};
}

std::vector<ImU32> HeadlessUi::glyph_colours(const ImFont* font, unsigned int character, ImVec2 min,
                                             ImVec2 max) const {
    ImGui::SetCurrentContext(ctx_);
    std::vector<ImU32> out;
    const ImDrawData* dd = ImGui::GetDrawData();
    const ImFontGlyph* glyph =
        font != nullptr ? font->FindGlyphNoFallback(static_cast<ImWchar>(character)) : nullptr;
    if (dd == nullptr || glyph == nullptr) {
        return out;
    }
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer) {
            // Of a glyph quad's four corners only the top-left has both U0 and V0, so each drawn
            // copy adds one colour.
            if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0 && v.pos.x >= min.x &&
                v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y) {
                out.push_back(v.col);
            }
        }
    }
    return out;
}

std::vector<ImU32> HeadlessUi::first_glyph_colours(const gui::ui::ProbedItem& item,
                                                   gui::fonts::EmojiLook look) const {
    const std::string shown = gui::fonts::to_display(item.label, look);
    unsigned int character = 0;
    // Only the first UTF-8 code point of the display form is decoded.
    ImTextCharFromUtf8(&character, shown.c_str(), nullptr);
    return glyph_colours(item.font, character, item.min, item.max);
}

ImU32 HeadlessUi::window_background(std::string_view window_name) const {
    ImGui::SetCurrentContext(ctx_);
    const std::string name(window_name);
    ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
    if (window == nullptr || !window->Active || window->DrawList->VtxBuffer.Size == 0) {
        return 0;
    }
    return window->DrawList->VtxBuffer[0].col;
}

}  // namespace kestrin_core::testing
