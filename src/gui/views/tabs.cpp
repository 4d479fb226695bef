#include "gui/views/tabs.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/app.hpp"
#include "gui/setup_steps.hpp"
#include "gui/views/inputs_panel.hpp"
#include "gui/views/results_panel.hpp"
#include "gui/widgets/image_gallery_widget.hpp"
#include "gui/widgets/loading.hpp"

namespace kestrin_core::gui::views::tabs {

namespace {

constexpr float kWideFrom = 900.0f;    // points of available width
constexpr float kGapWidth = 40.0f;     // the column between inputs and status
constexpr float kMinRight = 320.0f;    // the status column's least width
constexpr float kBandHeight = 600.0f;  // the band that decides the current step
constexpr int kAimFrames = 10;         // re-aims of one scroll request at most
constexpr int kAgreedFrames = 2;       // frames running that show the column settled

theme::Rgba scaled(theme::Rgba c, float factor) {
    auto channel = [factor](uint8_t v) {
        return static_cast<uint8_t>(std::min(255.0f, static_cast<float>(v) * factor));
    };
    return theme::rgb(channel(c.r), channel(c.g), channel(c.b));
}

void tab_bar(app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    const ui::FrameStyle bar = ui::FrameStyle()
                                   .with_margin(12)
                                   .with_fill(palette[1])
                                   .with_shadow(8, theme::rgba(0, 0, 0, dark ? 80 : 20))
                                   .with_full_width();
    ui::frame(bar, [&] {
        constexpr std::array<std::string_view, 3> kLabels = {"Setup", "Gallery", "Results"};
        ImGui::Dummy(ImVec2(8.0f, 0.0f));
        float row_height = 0.0f;
        for (uint8_t tab = 0; tab < kLabels.size(); ++tab) {
            ImGui::SameLine(0.0f, tab == 0 ? 0.0f : 16.0f);
            // A click selects at once, so the tabs after it already draw with the new selection.
            const ui::Response r =
                show_enhanced_tab(kLabels[tab], st.selected_tab == tab, palette, dark);
            row_height = std::max(row_height, r.max.y - r.min.y);
            if (r.clicked) {
                st.selected_tab = tab;
            }
        }
        if (st.service_state.core.current_pose.has_value() && st.selected_tab != kResultsTab) {
            ui::right_aligned(
                "new_results_badge",
                [&] {
                    const ui::FrameStyle badge =
                        ui::FrameStyle()
                            .with_margin(10)
                            .with_rounding(14)
                            .with_border(1.5f, dark ? theme::rgb(80, 140, 200) : palette[7])
                            .with_fill(dark ? theme::rgb(40, 80, 140) : theme::rgb(200, 230, 255))
                            .with_shadow(6, theme::rgba(0, 0, 0, dark ? 80 : 20));
                    ui::frame(badge, [&] {
                        ui::label("New results available",
                                  {12.0f, dark ? theme::rgb(180, 220, 255) : palette[5]});
                    });
                },
                row_height);
        }
    });
    ui::vgap(24.0f);
}

// The inputs panel inside a frame with inner margin 12 (no fill).
void inputs_column(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette) {
    ui::frame(ui::FrameStyle().with_margin(12).with_full_width(),
              [&] { inputs_panel::show_inputs_panel(ctx, app, palette); });
}

void setup_narrow(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette) {
    ImGui::BeginChild("setup_scroll", ImVec2(0.0f, 0.0f), false);
    ui::vgap(8.0f);
    inputs_column(ctx, app, palette);
    ui::vgap(24.0f);
    show_setup_status(app, palette, ctx);
    ui::vgap(8.0f);
    ImGui::EndChild();
}

// Follows a scroll request of the inputs column (`column`, current window) after its content was
// laid out in this frame. The first aim used the section's top as an earlier frame recorded it;
// when sections above it changed height since (a list that measured itself again, a section that
// opened), the top moved, so the column aims again at the top as laid out now, and the loop keeps
// drawing until offset and top agree in two frames running.
void follow_scroll_aim(state::AppState& st, ImGuiWindow* column) {
    if (!st.step_scroll_aim) {
        return;
    }
    state::StepScrollAim& aim = *st.step_scroll_aim;
    // The user's own scrolling takes over.
    const ImGuiIO& io = ImGui::GetIO();
    const bool wheel = io.MouseWheel != 0.0f &&
                       ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                              ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const bool dragging = ImGui::GetActiveID() != 0 &&
                          ImGui::GetActiveID() == ImGui::GetWindowScrollbarID(column, ImGuiAxis_Y);
    const auto rect = inputs_panel::stored_step_rect(ImGui::GetStateStorage(), aim.step);
    if (wheel || dragging || !rect) {
        st.step_scroll_aim.reset();
        return;
    }
    // How far the next frame can scroll: this frame's content, as the toolkit measures it.
    const float content = column->DC.CursorMaxPos.y - column->DC.CursorStartPos.y;
    const float scroll_max =
        std::max(0.0f, content + column->WindowPadding.y * 2.0f - column->InnerRect.GetHeight());
    const float target = std::clamp(rect->top, 0.0f, scroll_max);
    if (std::abs(column->Scroll.y - target) < 1.0f) {  // the toolkit floors offsets
        if (++aim.agreed_frames >= kAgreedFrames) {
            st.step_scroll_aim.reset();
        }
        return;
    }
    aim.agreed_frames = 0;
    if (aim.frames_left <= 0) {
        st.step_scroll_aim.reset();
        return;
    }
    --aim.frames_left;
    ImGui::SetScrollY(target);
}

void setup_wide(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette,
                const SetupLayout& layout) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    const float height = ImGui::GetContentRegionAvail().y;
    const ImVec2 row_start = ImGui::GetCursorScreenPos();

    // Left column: its own scroll area; a pending scroll request moves it before it is drawn,
    // to the section's top as the column recorded it in an earlier frame.
    const ImGuiID column_key = ImGui::GetID("##inputs_column_window");
    if (st.scroll_to_step) {
        const ImGuiWindow* column = ImGui::FindWindowByID(
            static_cast<ImGuiID>(ImGui::GetStateStorage()->GetInt(column_key)));
        if (const auto top = scroll_offset_for_step(
                *st.scroll_to_step, column != nullptr ? &column->StateStorage : nullptr)) {
            ImGui::SetNextWindowScroll(ImVec2(-1.0f, *top));
        }
        st.step_scroll_aim = state::StepScrollAim{*st.scroll_to_step, kAimFrames, 0};
        st.scroll_to_step.reset();
    }
    ImGui::BeginChild("setup_inputs_column", ImVec2(layout.left, height), false);
    ImGuiWindow* column = ImGui::GetCurrentWindow();
    inputs_column(ctx, app, palette);
    const ImGuiStorage* storage = ImGui::GetStateStorage();
    // Room below the panel, so that the last section too can reach the column's top. A column
    // that shows the whole panel does not scroll and gets none.
    const float origin = column->InnerRect.Min.y - column->Scroll.y;
    const float content_end = column->DC.CursorMaxPos.y - origin;
    const float column_height = column->InnerRect.GetHeight();
    if (auto last = inputs_panel::stored_step_rect(storage, 5);
        last && content_end > column_height) {
        const float room = last->top + column_height - content_end;
        if (room > 0.0f) {
            ImGui::Dummy(ImVec2(0.0f, room));
        }
    }
    follow_scroll_aim(st, column);
    const float offset = ImGui::GetScrollY();
    std::array<std::optional<StepSpan>, 5> spans;
    for (int n = 1; n <= 5; ++n) {
        if (auto rect = inputs_panel::stored_step_rect(storage, n)) {
            spans[static_cast<std::size_t>(n - 1)] = StepSpan{rect->top, rect->bottom};
        }
    }
    ImGui::EndChild();
    ImGui::GetStateStorage()->SetInt(column_key, static_cast<int>(column->ID));
    if (auto step = step_in_view(offset, spans)) {
        st.active_setup_step = step;
    }

    // Gap column: a vertical line down its middle.
    ImGui::SameLine(0.0f, 0.0f);
    const ImVec2 gap_start = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(layout.gap, height));
    const float x = gap_start.x + layout.gap * 0.5f;
    ImGui::GetWindowDrawList()->AddLine(
        ImVec2(x, row_start.y), ImVec2(x, row_start.y + height),
        (dark ? theme::rgb(60, 65, 70) : theme::rgb(220, 225, 230)).u32(), 1.0f);

    // Right column. It scrolls when the card is taller than the window (an image block, a short
    // window): otherwise the run button at its end could not be reached.
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::BeginChild(kStatusColumnId, ImVec2(layout.right, height), false);
    ui::vgap(8.0f);
    show_setup_status(app, palette, ctx);
    ImGui::EndChild();
}

void gallery_body(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    ImGui::BeginChild("gallery_scroll", ImVec2(0.0f, 0.0f), false);
    ui::vgap(16.0f);
    ImGui::BeginGroup();
    ui::label("Image Gallery", ui::strong({20.0f, palette[5]}));
    ImGui::EndGroup();
    ui::right_aligned("gallery_icon", [] { ui::label("🖼️", {20.0f}); });
    ui::vgap(4.0f);
    ui::label("View and manage your input images", {12.0f, theme::muted_text(dark)});
    ui::vgap(16.0f);
    ui::separator(6.0f);
    ui::vgap(16.0f);
    if (st.image_loading) {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        ImGui::Dummy(ImVec2(w, 40.0f));
        widgets::loading::paint_loading_spinner(palette, ImVec2(p.x + w * 0.5f, p.y + 20.0f),
                                                40.0f);
        ui::vgap(12.0f);
        ui::centered_label("Loading image...", {14.0f, theme::strong_text(dark)});
    }
    ui::vgap(8.0f);
    if (auto clicked = widgets::image_gallery_widget::show_image_gallery(
            ctx, st.gallery.images, st.gallery.selected, palette, dark)) {
        st.gallery.selected = *clicked;
        if (st.gallery.find(*clicked) != nullptr) {
            st.show_image_detail = true;
        }
    }
    ui::vgap(20.0f);
    ImGui::EndChild();
}

void results_body(app::App& app, const theme::ThemePalette& palette) {
    ImGui::BeginChild("results_scroll", ImVec2(0.0f, 0.0f), false);
    results_panel::show_results_panel(app, palette);
    ImGui::EndChild();
}

}  // namespace

SetupLayout setup_layout(float width) {
    SetupLayout layout;
    if (!(width >= kWideFrom)) {
        layout.left = width;
        return layout;
    }
    layout.wide = true;
    layout.gap = kGapWidth;
    layout.left = std::max((width - kGapWidth) * 0.65f, 500.0f);
    if (width - layout.left - kGapWidth < kMinRight) {
        layout.left = width - kMinRight - kGapWidth;
    }
    layout.right = width - layout.left - kGapWidth;
    return layout;
}

std::optional<float> scroll_offset_for_step(uint8_t step, const ImGuiStorage* column) {
    if (column == nullptr) {
        return std::nullopt;
    }
    if (auto rect = inputs_panel::stored_step_rect(column, step)) {
        return std::max(rect->top, 0.0f);
    }
    return std::nullopt;
}

std::optional<uint8_t> step_in_view(float scroll_offset,
                                    const std::array<std::optional<StepSpan>, 5>& spans) {
    std::optional<uint8_t> best;
    float best_visible = 0.0f;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (!spans[i]) {
            continue;
        }
        const float visible = std::max(std::min(spans[i]->bottom, scroll_offset + kBandHeight) -
                                           std::max(spans[i]->top, scroll_offset),
                                       0.0f);
        if (visible > best_visible) {
            best_visible = visible;
            best = static_cast<uint8_t>(i + 1);
        }
    }
    return best;
}

theme::Rgba selected_tab_fill(const theme::ThemePalette& palette, bool dark) {
    // Opaque, so the white label keeps 4.5:1: in light mode the accent at alpha 100 over the
    // pale bar is a pink that white cannot be read on, so the accent itself (a shade deeper).
    if (dark) {
        return theme::over(palette[11].with_alpha(80), palette[1]);
    }
    return theme::readable_on(palette[11], theme::rgb(255, 255, 255));
}

ui::Response show_enhanced_tab(std::string_view label, bool selected,
                               const theme::ThemePalette& palette, bool dark) {
    const theme::Rgba accent = palette[11];
    const theme::Rgba text = selected ? theme::rgb(255, 255, 255) : theme::muted_text(dark);
    const theme::Rgba fill = selected ? selected_tab_fill(palette, dark) : theme::rgba(0, 0, 0, 0);

    // The hover look goes behind the label: the button is drawn on the upper channel.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);
    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill.vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    const bool pressed = ui::button(label, {selected ? 15.0f : 14.0f, text});
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
    ui::Response r = ui::last_item();
    r.clicked = pressed;

    splitter.SetCurrentChannel(dl, 0);
    if (r.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (!selected) {
            dl->AddRectFilled(r.min, r.max, theme::attention_fill(dark).u32(), 4.0f);
        }
    }
    splitter.Merge(dl);
    if (selected) {
        dl->AddLine(ImVec2(r.min.x, r.max.y - 1.25f), ImVec2(r.max.x, r.max.y - 1.25f),
                    accent.with_alpha(255).u32(), 2.5f);
    }
    return r;
}

void show_main_tabs(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette) {
    tab_bar(app, palette);
    // The body follows the selection as it stands after the bar, so a click shows at once.
    bool wide_setup = false;
    switch (app.state.selected_tab) {
        case kGalleryTab:
            gallery_body(ctx, app, palette);
            break;
        case kResultsTab:
            results_body(app, palette);
            break;
        default: {
            const SetupLayout layout = setup_layout(ImGui::GetContentRegionAvail().x);
            wide_setup = layout.wide;
            if (layout.wide) {
                setup_wide(ctx, app, palette, layout);
            } else {
                setup_narrow(ctx, app, palette);
            }
            break;
        }
    }
    // An aim is followed only while its column is drawn: back on the tab it would move the
    // column the user left where it was.
    if (!wide_setup) {
        app.state.step_scroll_aim.reset();
    }
}

// ---- setup status card ----

ChecklistRowLook checklist_row_look(const theme::ThemePalette& palette, bool dark, bool done,
                                    bool active) {
    ChecklistRowLook look;
    if (active) {
        look.fill = theme::attention_fill(dark);
        look.border = palette[11];
        look.hover_fill = theme::hovered_fill(look.fill, dark);
        look.mark = palette[11];
    } else if (done) {
        look.fill = theme::success_fill(dark);
        look.border = palette[10];
        look.hover_fill = theme::hovered_fill(look.fill, dark);
        look.mark = palette[9];
    } else {
        // No fill of its own: the row shows the card (c2) through it.
        look.fill = palette[2];
        look.border = dark ? theme::rgb(60, 65, 70) : theme::rgb(220, 225, 230);
        look.hover_fill = scaled(palette[2], dark ? 1.05f : 0.98f);
        look.mark = theme::muted_text(dark);
    }
    // Readable on the row's fill and on its hover fill.
    look.mark = theme::readable_on(theme::readable_on(look.mark, look.fill), look.hover_fill);
    return look;
}

ui::Response show_clickable_step_item(ImGuiContext* /*ctx*/, const theme::ThemePalette& palette,
                                      bool dark, bool done, uint8_t step, std::string_view title,
                                      std::string_view hint, bool active,
                                      std::optional<uint8_t>& scroll_request) {
    const theme::Rgba muted = theme::muted_text(dark);
    const ChecklistRowLook look = checklist_row_look(palette, dark, done, active);
    ui::FrameStyle row;
    row.inner = ui::Margin::symmetric(12.0f, 10.0f);
    row.rounding = 8.0f;
    row.fill_width = true;
    row.fill = look.fill;
    row.border_width = active ? 2.0f : 0.5f;
    row.border = look.border;
    row.behind = [hover_fill = look.hover_fill, active, border = look.border,
                  width = row.border_width](ImDrawList* dl, const ui::Response& r) {
        if (!r.hovered) {
            return;
        }
        dl->AddRectFilled(ImVec2(r.min.x - 1.0f, r.min.y - 1.0f),
                          ImVec2(r.max.x + 1.0f, r.max.y + 1.0f), hover_fill.u32(), 8.0f);
        // The hover fill is opaque: the active row's border goes over it again, or the row
        // would stop looking active under the pointer.
        if (active) {
            dl->AddRect(r.min, r.max, border.u32(), 8.0f, 0, width);
        }
    };
    const std::string id = fmt::format("setup_checklist_step_{}", step);
    row.click_id = ImGui::GetID(id.c_str());

    const theme::Rgba title_colour = active ? palette[5] : done ? theme::strong_text(dark) : muted;
    const ui::Response r = ui::frame(row, [&] {
        ui::label(fmt::format("{} {}", step, done ? "✓" : "○"), ui::strong({14.0f, look.mark}));
        ImGui::SameLine(0.0f, 12.0f);
        ImGui::BeginGroup();
        ui::label(title, ui::strong({14.0f, title_colour}));
        ui::label(hint, {12.0f, muted});
        ImGui::EndGroup();
    });
    // The whole row is the button the tests (and the pointer) find by its title.
    ui::probe::record_item(title, true);
    if (r.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (r.clicked) {
        scroll_request = step;
    }
    ui::vgap(12.0f);
    return r;
}

void show_setup_status(app::App& app, const theme::ThemePalette& palette, ImGuiContext* ctx) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    const theme::Rgba muted = theme::muted_text(dark);
    const setup_steps::StepInputs inputs = st.step_inputs();
    constexpr auto kView = setup_steps::View::Checklist;
    const int done_count = setup_steps::completed_count(inputs, kView);
    const bool ready = setup_steps::completed(5, inputs, kView);
    const float fraction = static_cast<float>(done_count) / 5.0f;

    ui::FrameStyle card = ui::FrameStyle()
                              .with_margin(28)
                              .with_rounding(16)
                              .with_fill(palette[2])
                              .with_border(0.5f, palette[6])
                              .with_shadow(10, theme::rgba(0, 0, 0, dark ? 100 : 15))
                              .with_full_width();
    card.under = [dark](ImDrawList* dl, const ui::Response& r) {
        if (r.hovered) {
            dl->AddRectFilled(ImVec2(r.min.x, r.min.y + 3.0f), ImVec2(r.max.x, r.max.y + 3.0f),
                              theme::rgba(0, 0, 0, dark ? 120 : 25).u32(), 16.0f);
        }
    };

    ui::frame(card, [&] {
        ui::label("Setup Status", ui::strong({22.0f, palette[5]}));
        ui::vgap(28.0f);

        // The state's hue in a shade that reads on the card.
        const theme::Rgba percent_colour = theme::readable_on(
            ready ? palette[9] : (done_count >= 3 ? palette[11] : muted), palette[2]);
        ui::centered_label(fmt::format("{:.0f}%", static_cast<double>(fraction) * 100.0),
                           ui::strong({32.0f, percent_colour, fonts::Family::Monospace}));
        ui::vgap(16.0f);

        // Progress bar over the full width, 4 points high.
        {
            const ImVec2 p = ImGui::GetCursorScreenPos();
            const float w = ImGui::GetContentRegionAvail().x;
            ImGui::Dummy(ImVec2(w, 4.0f));
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->AddRectFilled(p, ImVec2(p.x + w, p.y + 4.0f),
                              (dark ? theme::rgb(45, 50, 60) : theme::rgb(230, 235, 240)).u32(),
                              2.0f);
            const theme::Rgba bar = ready ? palette[9] : (done_count < 3 ? muted : palette[11]);
            if (done_count > 0) {
                dl->AddRectFilled(p, ImVec2(p.x + w * fraction, p.y + 4.0f), bar.u32(), 2.0f);
            }
        }
        ui::vgap(24.0f);

        const char* word = ready ? "Ready" : (done_count < 3 ? "In progress" : "Almost ready");
        ui::centered_label(word, {12.0f, muted});
        ui::vgap(28.0f);

        ui::label("Checklist", ui::strong({16.0f, palette[5]}));
        ui::vgap(20.0f);
        for (const setup_steps::Step& step : setup_steps::kSteps) {
            const auto n = static_cast<uint8_t>(step.number);
            show_clickable_step_item(ctx, palette, dark,
                                     setup_steps::completed(step.number, inputs, kView), n,
                                     step.checklist_title, step.checklist_hint,
                                     st.active_setup_step == n, st.scroll_to_step);
        }
        ui::vgap(28.0f);

        if (setup_steps::completed(1, inputs, kView)) {
            ui::separator(6.0f);
            ui::vgap(20.0f);
            ui::label("Image", ui::strong({14.0f, palette[5]}));
            ui::vgap(12.0f);
            if (st.current_image_metadata) {
                const auto& meta = *st.current_image_metadata;
                ui::label(meta.file_name, {13.0f, theme::strong_text(dark)});
                ui::label(fmt::format("{} × {} • {:.1f} KB", meta.width, meta.height,
                                      static_cast<double>(meta.file_size) / 1024.0),
                          {11.0f, muted});
            } else if (st.image_path) {
                const auto name = st.image_path->filename();
                ui::label(name.empty() ? std::string("image") : name.string(),
                          {13.0f, theme::strong_text(dark)});
            }
            ui::vgap(20.0f);
            ui::separator(6.0f);
        }
        ui::vgap(32.0f);

        const float w = ImGui::GetContentRegionAvail().x;
        if (ready) {
            const theme::Rgba accent = palette[11];
            ImGui::PushStyleColor(ImGuiCol_Button, accent.vec4());
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                                  scaled(accent, dark ? 1.15f : 1.1f).vec4());
            ImGui::PushStyleColor(ImGuiCol_ButtonActive,
                                  scaled(accent, dark ? 0.85f : 0.9f).vec4());
            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 14.0f);
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
            const bool pressed = ui::button(
                "Run Localization", ui::strong({16.0f, theme::rgb(255, 255, 255)}), ImVec2(w, 0));
            ImGui::PopStyleVar(2);
            ImGui::PopStyleColor(3);
            ui::hand_cursor_on_hover();
            if (pressed && !st.is_running) {
                st.run_requested = true;
            }
        } else {
            ImGui::PushStyleColor(ImGuiCol_Button, palette[1].vec4());
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette[1].vec4());
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette[1].vec4());
            ImGui::PushStyleColor(ImGuiCol_Border, palette[6].vec4());
            ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 14.0f);
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.5f);
            ui::button("Not Ready", {15.0f, muted}, ImVec2(w, 0));  // clicks do nothing
            ImGui::PopStyleVar(2);
            ImGui::PopStyleColor(4);
            if (auto message = st.validate_inputs()) {
                ui::vgap(16.0f);
                ui::centered_label(*message, {12.0f, muted});
            }
        }
    });
}

}  // namespace kestrin_core::gui::views::tabs
