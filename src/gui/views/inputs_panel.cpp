/*
 * Draws the Setup tab's inputs panel. show_inputs_panel writes a header with the preset tools,
 * then walks setup_steps::kSteps. For each step, step_section wraps show_step_section's
 * collapsible card around the body chosen by the step number, stores the card's vertical extent in
 * the window's state storage for the current-step band, and flips the collapse flag when the
 * toggle is clicked. The step bodies and the advanced section read and write AppState and its core
 * state directly, and they ask for files and folders through app.dialogs. Shared helpers
 * (card_style, show_modern_button, the drag and slider wrappers) keep the look consistent and
 * record their shown texts with ui::probe. Every style and ID push is popped within the same call,
 * so the toolkit's stacks stay balanced from frame to frame.
 */
#include "gui/views/inputs_panel.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/sensor_data.hpp"
#include "core/utf8.hpp"
#include "gui/app.hpp"
#include "gui/file_dialog.hpp"
#include "gui/image_loader.hpp"
#include "gui/presets.hpp"
#include "gui/setup_steps.hpp"
#include "gui/widgets/loading.hpp"
#include "gui/widgets/osm_map_downloader.hpp"
#include "gui/widgets/prefetch_dashboard.hpp"
#include "gui/widgets/tooltip.hpp"

namespace kestrin_core::gui::views::inputs_panel {

namespace {

// A text as a literal inside a printf-style format of the toolkit.
std::string escape_percent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each '%' is copied and then doubled, so the toolkit prints it instead of reading it as the
    // start of a conversion: "50% X" becomes "50%% X", while any other byte passes through
    // unchanged.
    for (char ch : text) {
        out.push_back(ch);
        if (ch == '%') {
            out.push_back('%');
        }
    }
    return out;
}

// Inside a card the style's widget fill equals the card's own fill (c2), so fields, sliders and
// radio buttons would show no outline at all: frame widgets get a thin border there.
class WidgetOutline {
  public:
    // Pushes one style variable and one colour, which the destructor pops in reverse order. The
    // object must end inside the same scope where it was made, so the pushes stay balanced around
    // the widgets drawn while it lives.
    WidgetOutline(const theme::ThemePalette& palette, bool dark) {
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        // In dark mode the border is a fixed grey. In light mode it is c6, the same stroke
        // card_style gives a card without a border colour.
        ImGui::PushStyleColor(ImGuiCol_Border, (dark ? theme::rgb(60, 65, 70) : palette[6]).vec4());
    }
    ~WidgetOutline() {
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
    }
    WidgetOutline(const WidgetOutline&) = delete;
    WidgetOutline& operator=(const WidgetOutline&) = delete;
};

// The card of the step sections and the advanced section: margin 16, rounding 14, shadow, the
// fill (c2 unless given) and the border (a quiet stroke unless given; 2 wide in the accent c11,
// else 0.5), across the whole width.
ui::FrameStyle card_style(const theme::ThemePalette& palette, bool dark,
                          std::optional<theme::Rgba> fill, std::optional<theme::Rgba> border) {
    // The margin, the rounding and the hover shadow of step_section's `under` share the value 14,
    // so the shifted shadow lines up with the card's corners.
    ui::FrameStyle style;
    style.inner = ui::Margin::all(16.0f);
    style.rounding = 14.0f;
    style.shadow =
        ui::Shadow{ImVec2(0.0f, 2.0f), 8.0f, 0.0f, theme::rgba(0, 0, 0, dark ? 100 : 15)};
    style.fill = fill.value_or(palette[2]);
    if (border) {
        style.border = *border;
        // A border equal to c11, the attention border chosen by step_card_look, is drawn 2 wide so
        // a step needing attention stands out. Any other given colour gets the quiet 0.5.
        style.border_width = *border == palette[11] ? 2.0f : 0.5f;
    } else {
        style.border = dark ? theme::rgb(60, 65, 70) : palette[6];
        style.border_width = 0.5f;
    }
    style.fill_width = true;
    return style;
}

}  // namespace

// ---- step rectangles ----

namespace {

// The key is the hash of "setup_step_{n}_rect", for example "setup_step_3_rect" for step 3. It
// therefore lives in whichever storage the caller passes, here the storage of the scrolled window.
ImGuiID step_rect_key(int step) {
    const std::string text = fmt::format("setup_step_{}_rect", step);
    return ImHashStr(text.c_str());
}

}  // namespace

void store_step_rect(ImGuiStorage* storage, int step, StoredStepRect rect) {
    const ImGuiID key = step_rect_key(step);
    // The bool marks the entry as stored. The two floats sit under keys hashed from "top" and
    // "bottom" seeded with the step key, so each step has its own pair and no two steps collide.
    storage->SetBool(key, true);
    storage->SetFloat(ImHashStr("top", 0, key), rect.top);
    storage->SetFloat(ImHashStr("bottom", 0, key), rect.bottom);
}

std::optional<StoredStepRect> stored_step_rect(const ImGuiStorage* storage, int step) {
    const ImGuiID key = step_rect_key(step);
    // Without the flag the step has not been stored yet, for example before its first frame. The
    // function then returns nothing rather than a rectangle built from the floats' default of 0.
    if (!storage->GetBool(key, false)) {
        return std::nullopt;
    }
    return StoredStepRect{storage->GetFloat(ImHashStr("top", 0, key)),
                          storage->GetFloat(ImHashStr("bottom", 0, key))};
}

// ---- one step section ----

StepCardLook step_card_look(const theme::ThemePalette& palette, bool dark, bool completed,
                            bool attention) {
    StepCardLook look;
    // Attention, which is the presence of a validation message, wins over completion: a completed
    // step that still has a message gets the attention fill and the c11 border.
    if (attention) {
        look.fill = theme::attention_fill(dark);
        look.border = palette[11];
    } else if (completed) {
        look.fill = theme::success_fill(dark);
        look.border = dark ? theme::rgb(60, 65, 70) : palette[6];
    } else {
        look.fill = palette[2];
        look.border = dark ? theme::rgb(60, 65, 70) : palette[6];
    }
    // These text colours are derived from the fill chosen above, so the ✓ and ⚠ marks stay
    // readable on each of the three fills.
    look.success_text = theme::readable_on(palette[9], look.fill);
    look.attention_text = theme::readable_on(palette[11], look.fill);
    // The number badge depends on completion alone, not on attention. It is green-filled with a c9
    // ring once the step is done, and neutral with a muted ring before that.
    look.badge_fill = completed ? theme::success_badge_fill(dark)
                                : (dark ? theme::rgb(50, 55, 60) : theme::rgb(240, 246, 250));
    look.badge_border = completed ? palette[9] : theme::muted_text(dark);
    look.badge_text = theme::readable_on(look.badge_border, look.badge_fill);
    return look;
}

StepSectionResponse show_step_section(const theme::ThemePalette& palette, bool dark, int number,
                                      std::string_view title, std::string_view description,
                                      bool completed, bool collapsed,
                                      const std::optional<std::string>& validation_message,
                                      const std::function<void()>& body) {
    const theme::Rgba muted = theme::muted_text(dark);
    const StepCardLook look =
        step_card_look(palette, dark, completed, validation_message.has_value());
    ui::FrameStyle card = card_style(palette, dark, look.fill, look.border);
    // The hover shadow is drawn through the card's `under` hook: a dark copy shifted 3 points
    // down, with the card's rounding of 14.
    card.under = [dark](ImDrawList* dl, const ui::Response& r) {
        if (r.hovered) {
            dl->AddRectFilled(ImVec2(r.min.x, r.min.y + 3.0f), ImVec2(r.max.x, r.max.y + 3.0f),
                              theme::rgba(0, 0, 0, dark ? 120 : 20).u32(), 14.0f);
        }
    };

    StepSectionResponse out;
    out.card = ui::frame(card, [&] {
        // Header row: toggle, number badge, title block, state mark at the right end.
        ImGui::BeginGroup();
        // Transparent fills in all three button states, together with a zero frame border, leave
        // only the arrow glyph visible.
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        out.toggle_clicked =
            ui::button(collapsed ? "▶" : "▼", {12.0f, muted}, ImVec2(20.0f, 20.0f));
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(3);
        // The top of the toggle is the top of the header row. row_height is measured from here so
        // the state mark can be centred in it.
        const float row_top = ImGui::GetItemRectMin().y;

        ImGui::SameLine(0.0f, 4.0f);
        // The gap of 4, a dummy 1 wide and a gap of 0 place the badge 5 points after the toggle.
        ImGui::Dummy(ImVec2(1.0f, 0.0f));
        ImGui::SameLine(0.0f, 0.0f);
        const ui::FrameStyle badge = ui::FrameStyle()
                                         .with_margin(6)
                                         .with_rounding(12)
                                         .with_border(2, look.badge_border)
                                         .with_fill(look.badge_fill);
        ui::frame(badge, [&] {
            ui::label(fmt::format("{}", number),
                      ui::strong({14.0f, look.badge_text, fonts::Family::Monospace}));
        });

        ImGui::SameLine(0.0f, 10.0f);
        ImGui::BeginGroup();
        ui::label(title, ui::strong({14.0f, palette[5]}));
        if (collapsed) {
            if (completed) {
                ui::label("✓ Complete", {10.0f, look.success_text});
            } else {
                ui::label("○ Incomplete", {10.0f, muted});
            }
        } else {
            ui::label(description, {10.0f, muted});
        }
        ImGui::EndGroup();
        // row_height runs from the toggle's top to the bottom of the title block. That block holds
        // a status line when collapsed and the description when open, so the mark is aligned
        // within the header's real height either way.
        const float row_height = ImGui::GetItemRectMax().y - row_top;

        // Only one mark is drawn. The warning takes precedence over the check, in the same order
        // step_card_look uses for the fill.
        if (validation_message) {
            ui::right_aligned(
                "step_mark",
                [&] {
                    ui::label("⚠", {16.0f, look.attention_text});
                },
                row_height);
        } else if (completed) {
            ui::right_aligned(
                "step_mark",
                [&] {
                    ui::label("✓", {16.0f, look.success_text});
                },
                row_height);
        }
        ImGui::EndGroup();

        // A collapsed step draws only its header. The body callback is not run, so its widgets
        // take no input and lay nothing out that frame.
        if (collapsed) {
            return;
        }
        ui::vgap(10.0f);
        ui::separator(6.0f);
        ui::vgap(10.0f);
        // The validation message is repeated in full above the body, in the attention colour. The
        // header shows only the ⚠ mark.
        if (validation_message) {
            ui::vgap(4.0f);
            ui::label("⚠️", {12.0f, look.attention_text});
            ImGui::SameLine(0.0f, 6.0f);
            ui::label(*validation_message, {11.0f, look.attention_text});
            ui::vgap(8.0f);
        }
        // The outline lives until the body returns, so every frame widget the body draws gets the
        // thin border. It is popped before the card's frame closes.
        const WidgetOutline outline(palette, dark);
        body();
    });
    return out;
}

// ---- the panel ----

namespace {

// Honours a pending scroll request for `step` at the current cursor position.
void scroll_here_if_requested(state::AppState& st, int step) {
    // A request is one-shot. It is matched against this step only and cleared after scrolling, so
    // the view moves in a single frame and the user can scroll freely afterwards.
    if (st.scroll_to_step != step) {
        return;
    }
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A 1×1 rectangle at the cursor marks the top of the section about to be drawn.
    // KeepVisibleEdgeY scrolls just enough to bring that edge into view.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::ScrollToRect(window, ImRect(p, ImVec2(p.x + 1.0f, p.y + 1.0f)),
                        ImGuiScrollFlags_KeepVisibleEdgeY);
    st.scroll_to_step.reset();
}

void step_section(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette,
                  const setup_steps::Step& step) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    const int n = step.number;
    // Steps are numbered from 1, so step n's collapse flag is step_collapsed[n - 1]. The number
    // must therefore lie between 1 and that array's size.
    const auto index = static_cast<std::size_t>(n - 1);
    const bool completed = setup_steps::completed(n, st.step_inputs(), setup_steps::View::Panel);
    const std::optional<std::string> message = st.validate_step(n);

    // The step number scopes every ID inside, so equal labels in different steps, such as "help",
    // stay distinct.
    ImGui::PushID(n);
    const StepSectionResponse r =
        show_step_section(palette, dark, n, step.title, step.description, completed,
                          st.step_collapsed[index], message, [&] {
                              // Numbers 1 to 4 pick their own body. Every other number gets the
                              // run step.
                              switch (n) {
                                  case 1:
                                      show_image_step(ctx, app, palette);
                                      break;
                                  case 2:
                                      show_maps_directory_step(app, palette);
                                      break;
                                  case 3:
                                      show_modules_step(app, palette);
                                      break;
                                  case 4:
                                      show_sensor_inputs_step(app, palette);
                                      break;
                                  default:
                                      show_run_step(app, palette);
                                      break;
                              }
                          });
    ImGui::PopID();

    // Kept for the Setup tab's current-step band, in the scrolled content's coordinates.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // origin is the screen y of the scrolled content's top. With the inner rect at 100 and a
    // scroll of 250, origin is -150, so a card drawn at screen y 120 is stored as 270, a value
    // that stays the same while the view scrolls.
    const float origin = window->InnerRect.Min.y - window->Scroll.y;
    store_step_rect(ImGui::GetStateStorage(), n,
                    StoredStepRect{r.card.min.y - origin, r.card.max.y - origin});
    // The toggle is applied after drawing, so the card shows its new collapsed or open state from
    // the next frame on.
    if (r.toggle_clicked) {
        st.step_collapsed[index] = !st.step_collapsed[index];
    }
}

}  // namespace

void show_inputs_panel(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    ui::vgap(8.0f);

    ImGui::BeginGroup();
    ui::label("Setup Configuration", ui::strong({20.0f, palette[5]}));
    ui::vgap(2.0f);
    ui::label("Complete each step to configure localization", {11.0f, theme::muted_text(dark)});
    ImGui::EndGroup();
    // The height of the title block lets the preset tools be aligned to the header's full height
    // at the right end of the row.
    const float header_height = ImGui::GetItemRectSize().y;
    ui::right_aligned(
        "setup_header_tools", [&] { show_preset_selector(app); }, header_height);

    for (const setup_steps::Step& step : setup_steps::kSteps) {
        if (step.number > 1) {
            ui::vgap(16.0f);
        }
        // The request is honoured before the section is drawn, while the cursor still sits at the
        // section's top edge.
        scroll_here_if_requested(st, step.number);
        step_section(ctx, app, palette, step);
    }

    ui::vgap(24.0f);
    fonts::DisplayText advanced("Advanced Configuration");
    // The header's open state is kept by the toolkit, so the advanced section remembers whether it
    // was opened across frames.
    const bool open = ImGui::CollapsingHeader(advanced.c_str());
    ui::probe::record_item("Advanced Configuration", true);
    if (open) {
        show_advanced_configuration(app, palette);
    }
    ui::vgap(12.0f);
}

// ---- header tools ----

void show_preset_selector(app::App& app) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    constexpr std::array<presets::PresetKind, 4> kOffered = {
        presets::PresetKind::QuickTest, presets::PresetKind::FullAccuracy,
        presets::PresetKind::GpsOnly, presets::PresetKind::VisualOnly};

    // Right to left: the list at the far end, the Collapse All / Expand All button before it.
    const bool all_collapsed =
        std::all_of(st.step_collapsed.begin(), st.step_collapsed.end(), [](bool c) { return c; });
    if (ui::button(all_collapsed ? "Expand All" : "Collapse All",
                   {11.0f, theme::muted_text(dark)})) {
        st.step_collapsed.fill(!all_collapsed);
    }
    widgets::tooltip::with_tooltip(ImGui::IsItemHovered(), all_collapsed
                                                               ? "Expand all setup sections"
                                                               : "Collapse all setup sections");
    ImGui::SameLine(0.0f, 8.0f);

    // The combo shows the label of the preset last applied. It falls back to "Presets" when none
    // is selected.
    const std::string preview = st.selected_preset
                                    ? std::string(presets::preset_kind_label(*st.selected_preset))
                                    : std::string("Presets");
    ImGui::SetNextItemWidth(140.0f);
    // The position is taken before the combo, so the probe rectangle below covers the 140-wide
    // field set just above.
    const ImVec2 combo_min = ImGui::GetCursorScreenPos();
    fonts::DisplayText shown_preview(preview);
    const bool open = ImGui::BeginCombo("##preset_selector", shown_preview.c_str());
    ui::probe::record_rect(preview, combo_min,
                           ImVec2(combo_min.x + 140.0f, combo_min.y + ImGui::GetFrameHeight()),
                           true);
    if (open) {
        // Each entry draws a selectable and records its label with the probe. It reports a click,
        // which the caller turns into an action.
        auto entry = [](std::string_view label, bool selected) {
            fonts::DisplayText shown(label);
            const bool clicked = ImGui::Selectable(shown.c_str(), selected);
            ui::probe::record_item(label, true);
            return clicked;
        };
        for (presets::PresetKind kind : kOffered) {
            const std::string_view label = presets::preset_kind_label(kind);
            if (entry(label, st.selected_preset == kind)) {
                // Applying a preset builds it from the kind and its label. selected_preset then
                // follows from st.apply_preset, which changes the preview on later frames.
                st.apply_preset(presets::ConfigurationPreset::create(std::string(label), kind));
                st.push_toast(fmt::format("✅ Applied preset: {}", label));
            }
        }
        ui::separator(6.0f);
        if (entry("Reset to Defaults", false)) {
            st.reset_run_settings();
            st.push_toast("✅ Reset to default configuration");
        }
        ui::separator(6.0f);
        if (entry("Manage Presets...", false)) {
            st.show_preset_manager = true;
        }
        ImGui::EndCombo();
    }
}

// ---- step bodies of the modules and the run ----

void show_modules_step(app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    // Each row points at its enable flag in the state, so the loop below reads and writes the
    // flags directly.
    struct Row {
        std::string_view title;
        std::string_view description;
        bool* flag;
    };
    const std::array<Row, 5> rows = {{
        {"Visual Matching", "Image feature matching", &st.enable_visual},
        {"RF Fingerprinting", "Wi-Fi signal fingerprinting", &st.enable_rf},
        {"Magnetic Field", "Geomagnetic anomaly matching", &st.enable_magnetic},
        {"Barometric", "Pressure-based height (not implemented)", &st.enable_barometric},
        {"Sky/Compass", "Lighting-based heading (not implemented)", &st.enable_sky},
    }};
    for (const Row& row : rows) {
        // The ID comes from the title's bytes, so the five rows, which all use the id "##toggle",
        // stay distinct.
        ImGui::PushID(row.title.data(), row.title.data() + row.title.size());
        const bool before = *row.flag;
        // A text-less toggle: the toolkit's selectable, highlighted while on, outlined always.
        const float side = ImGui::GetFrameHeight();
        // Passing the flag's address lets the selectable flip it on click. `before` is compared
        // afterwards, so a log line and a repaint request follow only an actual change.
        ImGui::Selectable("##toggle", row.flag, 0, ImVec2(side, side));
        ui::probe::record_item(fmt::format("module_toggle {}", row.title), true);
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            ImGui::GetColorU32(ImGuiCol_Border), 4.0f);
        ImGui::SameLine();
        ImGui::BeginGroup();
        ui::label(row.title,
                  ui::strong({12.0f, *row.flag ? palette[5] : theme::strong_text(dark)}));
        ui::label(row.description, {10.0f, theme::muted_text(dark)});
        ImGui::EndGroup();
        ImGui::PopID();
        if (*row.flag != before) {
            KLOG_INFO("Module '{}' toggled: {} -> {}", row.title, before, *row.flag);
            st.repaint_requested = true;
        }
        ui::vgap(8.0f);
    }
}

void show_run_step(app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    ui::vgap(6.0f);
    // Only a missing maps directory or a running job disable the button. A validation message
    // leaves it enabled and is explained in the tooltip and the warning below.
    const bool can_run = st.step_inputs().maps_dir_available && !st.is_running;
    const std::optional<std::string> message = st.validate_inputs();

    ImGui::Dummy(ImVec2(4.0f, 0.0f));
    ImGui::SameLine(0.0f, 0.0f);
    const ui::Response button =
        show_modern_button(st.is_running ? "Processing..." : "Run Localization", palette[11],
                           palette[12], can_run, "🚀", 52.0f);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::Dummy(ImVec2(4.0f, 0.0f));

    std::string tip;
    if (!message) {
        tip = "Run localization with current inputs (Ctrl/Cmd + R)";
    } else {
        // With one listed error, or none, the tooltip repeats the message after "Missing:". With
        // several, each gets its own "Step n: text" line, for example "Missing:\nStep 1: …\nStep
        // 2: …".
        const auto errors = st.get_all_validation_errors();
        if (errors.size() <= 1) {
            tip = fmt::format("Missing: {}", *message);
        } else {
            std::string lines;
            for (const auto& [step, text] : errors) {
                if (!lines.empty()) {
                    lines += '\n';
                }
                lines += fmt::format("Step {}: {}", step, text);
            }
            tip = fmt::format("Missing:\n{}", lines);
        }
    }
    widgets::tooltip::with_tooltip(button.hovered, tip);
    // The click only sets run_requested. Both conditions are checked again here, so a stale
    // response cannot request a second run.
    if (button.clicked && can_run && !st.is_running) {
        st.run_requested = true;
    }
    ui::vgap(8.0f);

    // A validation message takes the place of the result box. The box is shown only when the
    // inputs validate and there is a result text.
    if (message) {
        ui::label(fmt::format("⚠️ {}", *message), {12.0f, palette[11]});
        return;
    }
    if (st.result_text.empty()) {
        return;
    }
    const ResultLook look = result_look(st.result_text, palette, dark);
    const ui::FrameStyle box =
        ui::FrameStyle().with_margin(12).with_rounding(8).with_fill(look.fill).with_border(
            0.5f, look.border);
    ui::frame(box, [&] { ui::label(st.result_text, {11.0f, look.text}); });
}

ResultLook result_look(std::string_view text, const theme::ThemePalette& palette, bool dark) {
    // The marks are tested in order, and success is tested first: a text holding both ✅ and ❌
    // counts as success, and ⚠️ is treated like ❌.
    const bool success = text.find("✅") != std::string_view::npos;
    const bool failure = text.find("❌") != std::string_view::npos;
    const bool warning = text.find("⚠️") != std::string_view::npos;
    // Opaque tints: a translucent one over the card reads grey and leaves its text faint.
    if (success) {
        const theme::Rgba fill = theme::success_fill(dark);
        return {ResultLook::Kind::Success, fill, palette[10], theme::readable_on(palette[9], fill)};
    }
    if (failure || warning) {
        const theme::Rgba fill = theme::attention_fill(dark);
        return {ResultLook::Kind::Error, fill, palette[12], theme::readable_on(palette[11], fill)};
    }
    // A text with none of the three marks gets the card's own fill c2, a grey border and the
    // strong text colour.
    return {ResultLook::Kind::Neutral, palette[2],
            dark ? theme::rgb(60, 65, 70) : theme::rgb(220, 225, 230), theme::strong_text(dark)};
}

ui::Response show_status_badge(std::string_view icon, std::string_view text, theme::Rgba fill,
                               theme::Rgba text_colour, bool dark, bool success) {
    // Only a success badge takes the success fill and a text colour made readable on it. Otherwise
    // the given fill is used with muted text, and `text_colour` goes unused.
    const theme::Rgba badge_fill = success ? theme::success_badge_fill(dark) : fill;
    const theme::Rgba colour =
        success ? theme::readable_on(text_colour, badge_fill) : theme::muted_text(dark);
    const ui::FrameStyle style =
        ui::FrameStyle().with_margin(8).with_rounding(6).with_fill(badge_fill);
    return ui::frame(style, [&] {
        ui::label(icon, ui::strong({11.0f, colour}));
        ImGui::SameLine(0.0f, 6.0f);
        ui::label(text, {11.0f, colour});
    });
}

bool show_filled_button(std::string_view label, theme::Rgba fill, theme::Rgba border,
                        const ui::TextStyle& text, ImVec2 min_size) {
    // All three button states get the same fill, so the button keeps its colour when hovered or
    // pressed.
    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, border.vec4());
    ImGui::PushStyleColor(ImGuiCol_BorderShadow, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
    const bool pressed = ui::button(label, text, min_size);
    // The pops match the two variables and five colours pushed above, whatever the button
    // returned.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(5);
    return pressed;
}

ui::Response show_modern_button(std::string_view text, theme::Rgba fill, theme::Rgba border,
                                bool enabled, std::optional<std::string_view> icon,
                                float min_height) {
    const bool dark = ui::style_is_dark();
    theme::Rgba text_colour = theme::rgb(255, 255, 255);
    // White on a pale fill (c2 in light mode: Add Network, Enable GPS) cannot be read; such a
    // button takes the strong text colour instead. Saturated fills (the red run button, the
    // green Load Maps) keep white, which clears the 3:1 of large text on them.
    if (theme::contrast_ratio(text_colour, fill) < 3.0) {
        text_colour = theme::strong_text(dark);
    }
    // The disabled look replaces the fill, the border and the text colour, including a text colour
    // the contrast check chose.
    if (!enabled) {
        fill = dark ? theme::rgb(50, 55, 60) : theme::rgb(220, 225, 230);
        border = dark ? theme::rgb(40, 45, 50) : theme::rgb(200, 205, 210);
        text_colour = dark ? theme::rgb(100, 105, 110) : theme::rgb(160, 165, 170);
    }
    const std::string label = icon ? fmt::format("{} {}", *icon, text) : std::string(text);
    const bool pressed = show_filled_button(label, fill, border, ui::strong({13.0f, text_colour}),
                                            ImVec2(0.0f, min_height));

    // The response is taken from the button just drawn. Its hover and rectangle are kept, and only
    // the click is overridden.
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
        // Every column after the first is placed on the same line with no gap, since the dummy at
        // the end of each column supplies the spacing.
        if (!first) {
            ImGui::SameLine(0.0f, 0.0f);
            // Every column starts at the row's top, not at the previous control's text line.
            ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = 0.0f;
        }
        first = false;
        ImGui::BeginGroup();
        ui::label(field.label, {10.0f, theme::muted_text(dark)});
        // The label goes into a printf format, so its '%' signs are doubled first. For label "Bx"
        // the format is "Bx: %.3f".
        const std::string format = escape_percent(fmt::format("{}: ", field.label)) + "%.3f";
        const std::string id = fmt::format("##input_group_{}", field.label);
        // The width is set so the widest expected value fits: the label text plus "-0000.000" and
        // the frame padding on both sides.
        const float width = ui::text_width(fmt::format("{}: -0000.000", field.label)) +
                            ImGui::GetStyle().FramePadding.x * 2.0f;
        ImGui::SetNextItemWidth(width);
        // A field without a value pointer shows its label and an empty column of the same width.
        if (field.value != nullptr) {
            fonts::DisplayText shown_format(format);
            ui::drag_number(id.c_str(), ImGuiDataType_Double, field.value, 0.1f, nullptr, nullptr,
                            shown_format.c_str());
        }
        ImGui::EndGroup();
        // After each column comes an 8-point spacer, the separation between fields.
        ImGui::SameLine(0.0f, 0.0f);
        ImGui::Dummy(ImVec2(8.0f, 0.0f));
    }
    ImGui::EndGroup();
}

}  // namespace kestrin_core::gui::views::inputs_panel

// ---- bodies of the image, maps-directory and sensor-data steps and of the advanced section ----

namespace kestrin_core::gui::views::inputs_panel {

namespace {

namespace sd = core::sensor_data;
using widgets::tooltip::tooltip;
using widgets::tooltip::with_tooltip;

constexpr theme::Rgba kHelpMarkerColour = theme::rgb(150, 150, 150);
// A path over 50 bytes is shown as "..." and its last 47 bytes at most, which makes 50 bytes in
// all.
constexpr std::size_t kMaxShownPathBytes = 50;
constexpr std::size_t kShownPathTailBytes = 47;
// The Wi-Fi list's scroll area grows with its entries up to this height and scrolls beyond it.
constexpr float kListMaxHeight = 140.0f;  // points

// ---- small layout pieces ----

void gap_separator_gap(float above, float below) {
    ui::vgap(above);
    ui::separator(0.0f);  // inside the card: the toolkit's own would cross its border
    ui::vgap(below);
}

// A heading with the help marker "❓" at the right end of its row; the help text shows while
// the pointer is over the rest of the row after the heading.
void heading_with_help(std::string_view id, std::string_view heading, const ui::TextStyle& style,
                       std::string_view help) {
    // The help text is attached to the row after the heading, and the "❓" marker is right-aligned
    // at the end of that row.
    ui::label(heading, style);
    ImGui::SameLine();
    tooltip(help);
    ui::right_aligned(id, [] { ui::label("❓", {11.0f, kHelpMarkerColour}); });
}

// The shared check box inside an id scope of its own (several rows share the label "Enable").
bool check_box(const char* id, std::string_view text, bool& value) {
    ImGui::PushID(id);
    // The shared checkbox is wrapped in an ID scope so equal labels ("Enable") in different
    // sections do not collide.
    const bool changed = ui::checkbox(text, value);
    ImGui::PopID();
    return changed;
}

bool radio_button(std::string_view text, bool active) {
    const fonts::DisplayText shown(text);
    // The shown text goes through DisplayText for the toolkit, while the probe records the plain
    // text.
    const bool clicked = ImGui::RadioButton(shown.c_str(), active);
    ui::probe::record_item(text, true);
    return clicked;
}

// The text a numeric field shows, recorded for the item probe.
void record_shown_value(ImGuiDataType type, const void* value, const char* format) {
    // The value is formatted exactly as the field shows it and recorded as a non-interactive item.
    // The formatted text is limited to the 96-byte buffer.
    char shown[96];
    ImGui::DataTypeFormatString(shown, sizeof shown, type, value, format);
    ui::probe::record_item(shown, false);
}

// A numeric drag field; a range of nullptr means none. Typed values are clamped too.
template <class T>
bool drag_number(const char* id, ImGuiDataType type, T& value, float speed,
                 std::optional<std::pair<T, T>> range, const char* format, float width) {
    ImGui::SetNextItemWidth(width);
    // lo and hi point into the optional pair, which lives for the whole call. Without a range both
    // are null, and the field is then unbounded.
    const T* lo = range ? &range->first : nullptr;
    const T* hi = range ? &range->second : nullptr;
    // AlwaysClamp is used only with a range, so a typed value outside it is pulled back to the
    // nearest end.
    const bool changed = ui::drag_number(id, type, &value, speed, lo, hi, format,
                                         range ? ImGuiSliderFlags_AlwaysClamp : 0);
    record_shown_value(type, &value, format);
    return changed;
}

// A slider over the range, both ends included, carrying the value as it stood when the frame
// began as its text after the slider.
template <class T>
void range_slider(const char* id, ImGuiDataType type, T& value, T lo, T hi, const char* format,
                  const std::string& caption) {
    // "###": the id stays while the shown value changes.
    const std::string label = fmt::format("{}###{}", caption, id);
    ImGui::SetNextItemWidth(200.0f);
    // The caption was formatted before this call, so a drag shows its new value in the caption
    // only from the next frame.
    ui::slider_number(label.c_str(), type, &value, &lo, &hi, format, ImGuiSliderFlags_AlwaysClamp);
    record_shown_value(type, &value, format);
    ui::probe::record_item(caption, false);
}

void float_slider(const char* id, double& value, double lo, double hi) {
    // The caption shows one decimal, while the slider itself shows two.
    range_slider(id, ImGuiDataType_Double, value, lo, hi, "%.2f", fmt::format("{:.1f}", value));
}

void count_slider(const char* id, uint64_t& value, uint64_t lo, uint64_t hi) {
    // The count uses the unsigned 64-bit type, so its format is "%llu".
    range_slider(id, ImGuiDataType_U64, value, lo, hi, "%llu", fmt::format("{}", value));
}

// A spinner of `size` points, 8 points, and the text, in one row.
void loading_row(const theme::ThemePalette& palette, std::string_view text, bool dark) {
    // The spinner is centred in a 20-point square that a dummy of the same size then reserves. The
    // text follows 8 points to the right.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float size = 20.0f;
    widgets::loading::paint_loading_spinner(palette, ImVec2(at.x + size * 0.5f, at.y + size * 0.5f),
                                            size);
    ImGui::Dummy(ImVec2(size, size));
    ImGui::SameLine(0.0f, 8.0f);
    ui::label(text, {12.0f, theme::muted_text(dark)});
}

// A path for the badge: shortened to "..." and its last 47 bytes when longer than 50 bytes,
// the cut moved forward to the next character boundary.
std::string shortened_path(const std::string& text) {
    // A path of 60 bytes becomes "..." and its last 47 bytes, or fewer when a multi-byte character
    // straddles the cut and the cut moves forward.
    if (text.size() <= kMaxShownPathBytes) {
        return text;
    }
    return fmt::format("...{}", core::utf8::cut_suffix(text, kShownPathTailBytes));
}

// The click on a dialog button when no dialog program can run: a warning and a toast.
void report_no_dialog(state::AppState& st, const std::string& why) {
    // The specific reason goes to the log, while the toast gives the user one general hint.
    KLOG_WARN("No file dialog available: {}", why);
    st.push_toast("⚠️ No file dialog available: install zenity to choose files and folders");
}

// The picked path, none when cancelled or when no dialog could be shown (reported then).
std::optional<std::filesystem::path> ask_for_file(app::App& app,
                                                  const file_dialog::FileFilter& filter) {
    // There are two failure paths: no dialog function is configured, or the dialog could not run.
    // Both report; what the dialog returns beyond that is passed back as is.
    if (!app.dialogs.open_file) {
        report_no_dialog(app.state, "no open-file dialog configured");
        return std::nullopt;
    }
    file_dialog::DialogResult picked = app.dialogs.open_file(filter);
    if (!picked) {
        report_no_dialog(app.state, picked.error());
        return std::nullopt;
    }
    return picked.value();
}

std::optional<std::filesystem::path> ask_for_folder(app::App& app,
                                                    const std::filesystem::path& start) {
    if (!app.dialogs.pick_folder) {
        report_no_dialog(app.state, "no folder dialog configured");
        return std::nullopt;
    }
    file_dialog::DialogResult picked = app.dialogs.pick_folder(start);
    if (!picked) {
        report_no_dialog(app.state, picked.error());
        return std::nullopt;
    }
    return picked.value();
}

// ---- image step ----

void load_picked_image(app::App& app) {
    state::AppState& st = app.state;
    // The filter offers only the listed image extensions.
    const auto picked = ask_for_file(app, {"Images", {"png", "jpg", "jpeg", "bmp", "tiff"}});
    if (!picked) {
        return;
    }
    const std::filesystem::path& path = *picked;
    KLOG_INFO("User selected image file: {:?}", path.string());
    // The flag is set around a synchronous load and cleared after it, on both the success and the
    // failure branch.
    st.image_loading = true;
    auto loaded = image_loader::load_image_file(path);
    if (!loaded) {
        KLOG_ERROR("Failed to load image from {:?}: {}", path.string(), loaded.error());
        // A failure leaves the current image in place. It only logs, shows a toast and replaces
        // the result text.
        st.push_toast("❌ " + state::with_prefix("Failed to load image: ", loaded.error()));
        st.result_text = "❌ Error loading image";
    } else {
        // The loaded image is moved out of the result, so `image` owns the pixels and the metadata
        // from here on.
        image_loader::LoadedImage image = std::move(loaded).value();
        const image_loader::ImageMetadata& meta = image.metadata;
        const std::string size_text = meta.file_size_human();
        const std::string dims = fmt::format("{} × {}", meta.width, meta.height);
        KLOG_INFO("Image loaded successfully - File: {}, Size: {}x{}, Size: {}", meta.file_name,
                  meta.width, meta.height, size_text);
        // The gallery receives image.image and the metadata before both are moved into the state
        // below. size_text and dims are made while meta still refers to the metadata.
        st.gallery.add(image.image, meta);
        st.result_text = fmt::format("✅ Loaded {}", meta.file_name);
        st.push_toast(fmt::format("✅ Image loaded: {} ({})", dims, size_text));
        st.current_image = std::move(image.image);
        st.image_path = path;
        st.current_image_metadata = std::move(image.metadata);
        // The viewer is reset after the new image is in place, so it starts over for the new
        // picture.
        st.reset_image_viewer();
    }
    st.image_loading = false;
}

// ---- maps-directory step ----

void start_requested_download(app::App& app,
                              const widgets::osm_map_downloader::OsmDownloadRequest& request) {
    state::AppState& st = app.state;
    // The download task is made on first use with the app's download settings and kept for later
    // downloads. It is made even when no directory is selected.
    if (!st.osm_download_task) {
        st.osm_download_task.emplace(app.osm_download_settings);
    }
    const auto& selected = st.service_state.core.selected_maps_dir;
    // A download needs a target directory. Without one, only a warning toast is shown.
    if (!selected) {
        st.push_toast("⚠️ Please select a maps directory first");
        return;
    }
    st.osm_download_task->start_download(selected->string(), request.latitude, request.longitude,
                                         request.radius_km);
    st.push_toast("🌐 Started downloading map from OpenStreetMap...");
}

// Why a picked path cannot be the maps directory; none for a directory (or a link to one).
std::optional<std::string> not_a_maps_directory(const std::filesystem::path& path) {
    std::error_code ec;
    // status follows links, so a link to a directory is accepted as a directory.
    const auto status = std::filesystem::status(path, ec);
    // The not-found case is checked before the error code, so a missing path gets its own message
    // whatever ec holds.
    if (status.type() == std::filesystem::file_type::not_found) {
        return fmt::format("Maps directory not found: {}", path.string());
    }
    if (ec) {
        return fmt::format("Cannot use {} as maps directory: {}", path.string(), ec.message());
    }
    if (!std::filesystem::is_directory(status)) {
        return fmt::format("Not a directory: {} (choose a folder for the maps)", path.string());
    }
    return std::nullopt;
}

void use_default_maps_dir(state::AppState& st) {
    auto& core = st.service_state.core;
    // The override is cleared first, so maps_dir below resolves the default location.
    core.storage.set_maps_override(std::nullopt);
    auto dir = core.storage.maps_dir();
    if (!dir) {
        // When the default cannot be resolved, the selection is cleared and no toast is shown. The
        // badge then shows the resolve error through maps_dir.
        KLOG_WARN("Failed to resolve the default maps directory: {}", dir.error().display());
        core.selected_maps_dir.reset();
        return;
    }
    core.selected_maps_dir = dir.value();
    st.push_toast("✅ Reverted to default maps directory");
    KLOG_INFO("User reverted to default maps directory: {:?}", dir.value().string());
}

// ---- sensor inputs step ----

sd::WiFiAccessPoint new_access_point() {
    // A new entry starts with a zero BSSID, −60 dBm and 2412 MHz. The user edits these in its
    // card.
    sd::WiFiAccessPoint ap;
    ap.bssid = "00:00:00:00:00:00";
    ap.ssid = "Network";
    ap.rssi_dbm = -60.0;
    ap.frequency_mhz = 2412;
    return ap;
}

sd::GpsReading new_gps_fix() {
    sd::GpsReading gps;
    gps.timestamp = sd::SystemTime{};
    // The dilutions start at 99, the top of the field range, and no satellites are set.
    gps.hdop = 99.0;
    gps.vdop = 99.0;
    gps.satellites = 0;
    return gps;
}

sd::AudioData new_audio_clip() {
    sd::AudioData audio;
    // A new clip starts with no samples at 44100 Hz, inside the rate field's range of 8000 to
    // 192000.
    audio.sample_rate_hz = 44100;
    return audio;
}

// Clip length in whole milliseconds (truncated); 0 without a rate.
uint64_t audio_length_ms(const sd::AudioData& audio) {
    // For example, 22050 samples at 44100 Hz give 0.5 s, which is 500 ms. A zero rate returns 0
    // instead of dividing by it.
    if (audio.sample_rate_hz == 0) {
        return 0;
    }
    const double ms = static_cast<double>(audio.samples.size()) /
                      static_cast<double>(audio.sample_rate_hz) * 1000.0;
    return static_cast<uint64_t>(ms);
}

// The whole text of a picked scan file. Only regular files of a bounded size are read, so a
// device, a pipe or a huge file picked by mistake cannot block or exhaust the program.
Result<std::string, std::string> read_scan_file(const std::filesystem::path& path) {
    return core::file_io::read_file(path, core::file_io::kMaxScanFileBytes);
}

void load_rf_file(app::App& app) {
    state::AppState& st = app.state;
    const auto picked = ask_for_file(app, {"JSON", {"json"}});
    if (!picked) {
        return;
    }
    auto text = read_scan_file(*picked);
    // A read failure is converted into the parse result's error type, so both failures share the
    // reporting below.
    auto scan = text ? sd::parse_rf_reading(text.value())
                     : Result<sd::RfReading, std::string>(err(text.error()));
    if (!scan) {
        KLOG_WARN("Failed to parse RF data from {:?}: {}", picked->string(), scan.error());
        // The reader's reason follows the fixed texts, so the user sees what to mend.
        st.result_text =
            fmt::format("❌ Failed to parse RF JSON (expect RfReading format): {}", scan.error());
        st.push_toast(fmt::format("❌ Failed to parse RF JSON: {}", scan.error()));
        return;
    }
    // The loaded scan replaces the whole Wi-Fi list. Networks added by hand are lost.
    st.service_state.core.wifi_access_points = std::move(scan.value().wifi);
    st.result_text = "✅ RF snapshot loaded";
    st.push_toast("✅ RF data loaded");
}

// A section header row with the "Enable" box at its right end; true while the value exists.
template <class T, class Make>
bool optional_header(const char* id, std::string_view heading, std::optional<T>& value,
                     const theme::ThemePalette& palette, Make make) {
    ui::label(heading, ui::strong({11.0f, palette[5]}));
    ui::right_aligned(id, [&] {
        // The box starts from whether the value exists. Checking it creates the value through
        // `make`, and unchecking it removes the value.
        bool on = value.has_value();
        if (check_box(id, "Enable", on)) {
            // An existing value is kept when the box is checked again, so a re-check does not
            // reset entered data.
            if (on && !value) {
                value = make();
            } else if (!on) {
                value.reset();
            }
        }
    });
    // Presence is read after the box, so a section enabled this frame draws its fields in the same
    // frame.
    return value.has_value();
}

// The "Enable …" button shown while the value is absent.
template <class T, class Make>
void enable_button(std::string_view text, std::optional<T>& value,
                   const theme::ThemePalette& palette, Make make) {
    ui::vgap(8.0f);
    // After the click the value exists, so from the next frame on optional_header shows the
    // section and this button is gone.
    if (show_modern_button(text, palette[2], palette[6], true, "➕", 32.0f).clicked && !value) {
        value = make();
    }
}

void access_point_entry(sd::WiFiAccessPoint& ap, std::size_t index,
                        const theme::ThemePalette& palette, bool dark,
                        std::optional<std::size_t>& remove) {
    const theme::Rgba muted = theme::muted_text(dark);
    const ui::FrameStyle style =
        ui::FrameStyle()
            .with_margin(10)
            .with_rounding(6)
            .with_border(0.5f, dark ? theme::rgb(60, 65, 70) : theme::rgb(220, 225, 230))
            .with_fill(dark ? theme::rgb(35, 42, 55) : theme::rgb(255, 255, 255))
            .with_full_width();

    // The index scopes each entry's IDs, so the fields of entries with equal labels stay distinct.
    ImGui::PushID(static_cast<int>(index));
    ui::frame(style, [&] {
        // Vertical spacing within the entry is reduced to 4 points and restored when the entry's
        // frame ends.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                            ImVec2(ImGui::GetStyle().ItemSpacing.x, 4.0f));
        ui::field_label("BSSID:", {10.0f, muted});
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-FLT_MIN);
        ImGui::InputText("##bssid", &ap.bssid);
        ui::probe::record_item(ap.bssid, false);

        ui::field_label("SSID:", {10.0f, muted});
        ImGui::SameLine();
        // SSID is edited through a copy. An empty text stores no SSID, and any other text stores
        // it.
        std::string ssid = ap.ssid.value_or(std::string());
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (ImGui::InputText("##ssid", &ssid)) {
            ap.ssid = ssid.empty() ? std::nullopt : std::optional<std::string>(ssid);
        }
        ui::probe::record_item(ssid, false);

        drag_number<double>("##rssi", ImGuiDataType_Double, ap.rssi_dbm, 0.5f, std::nullopt,
                            "RSSI: %.1f dBm", 130.0f);
        ImGui::SameLine();
        // The range covers the type's whole span, so AlwaysClamp keeps a typed number within 0 to
        // UINT32_MAX.
        drag_number<uint32_t>("##freq", ImGuiDataType_U32, ap.frequency_mhz, 1.0f,
                              std::pair<uint32_t, uint32_t>{0u, UINT32_MAX}, "Freq: %u MHz",
                              130.0f);
        ui::right_aligned("delete", [&] {
            if (ui::button("🗑", {12.0f, palette[11]})) {
                // The delete is only recorded. wifi_list erases the entry after the loop, so the
                // indices in use stay valid meanwhile.
                remove = index;
            }
        });
        ImGui::PopStyleVar();
    });
    ImGui::PopID();
}

void wifi_list(state::AppState& st, const theme::ThemePalette& palette, bool dark) {
    auto& aps = st.service_state.core.wifi_access_points;
    const ui::FrameStyle style =
        ui::FrameStyle()
            .with_margin(12)
            .with_rounding(8)
            .with_fill(dark ? theme::rgb(30, 35, 45) : theme::rgb(248, 250, 252))
            .with_full_width();
    ui::frame(style, [&] {
        // An empty list leaves only the frame's margin and fill. No scroll area is made for it.
        if (aps.empty()) {
            return;
        }
        // The scroll area is as tall as its entries up to the limit; their height is the one
        // measured in the last frame that laid them out.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        const ImGuiID key = ImGui::GetID("wifi_list_height");
        const float measured = storage->GetFloat(key, kListMaxHeight);
        // The first frame uses the 140 limit. The lower bound of 1 keeps the height nonzero, since
        // a child height of 0 would make the toolkit fill the remaining space.
        const float height = std::clamp(measured, 1.0f, kListMaxHeight);
        std::optional<std::size_t> remove;
        // Scrolled out of the column's view, the area lays nothing out; its height must not
        // follow, or every section below it would move each time it leaves or enters the view.
        const bool laid_out = ImGui::BeginChild("wifi_list", ImVec2(0.0f, height), false);
        // Only the entries in view are drawn, so a scan of any length costs a few entries per
        // frame. Every row is one entry and the 8-point gap after it, all of one height (the
        // clipper measures the first row once per font and spacing; later frames reuse that
        // height); the last gap is not counted in the list's height.
        const ImGuiStyle& style = ImGui::GetStyle();
        // The gap is 8 minus the item spacing that the toolkit adds after the entry anyway, so
        // entries sit 8 points apart.
        const float gap = 8.0f - style.ItemSpacing.y;
        const float sizes[] = {ImGui::GetFontSize(), style.FramePadding.y, style.ItemSpacing.y};
        const char* sizes_bytes = reinterpret_cast<const char*>(sizes);
        // The row height is stored under a key hashed from the font size and the spacings, so a
        // change of font or style makes the clipper measure again.
        const ImGuiID row_key = ImGui::GetID(sizes_bytes, sizes_bytes + sizeof sizes);
        ImGuiListClipper clipper;
        // The count is capped at INT_MAX for the clipper's int. A stored height of -1, meaning
        // none yet, makes the clipper measure the first row itself.
        clipper.Begin(static_cast<int>(std::min<std::size_t>(aps.size(), INT_MAX)),
                      storage->GetFloat(row_key, -1.0f));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const auto index = static_cast<std::size_t>(i);
                access_point_entry(aps[index], index, palette, dark, remove);
                ui::vgap(gap);
            }
        }
        // The measured row height is stored only when the area laid its rows out.
        if (laid_out) {
            storage->SetFloat(row_key, clipper.ItemsHeight);
        }
        clipper.End();
        // The cursor's y within the child is the content height. The last gap of 8 points is taken
        // off before it is stored for the next frame's height.
        const float content = ImGui::GetCursorPosY() - 8.0f;
        ImGui::EndChild();
        if (laid_out) {
            storage->SetFloat(key, content);
        }
        // The erase comes after the child has ended. The index is checked against the current size
        // before it is used.
        if (remove && *remove < aps.size()) {
            aps.erase(aps.begin() + static_cast<std::ptrdiff_t>(*remove));
            st.push_toast("Network removed");
        }
    });
}

// ---- advanced section ----

void advanced_fusion_card(core::core_state::CoreState& core, const theme::ThemePalette& palette,
                          bool dark) {
    const theme::Rgba muted = theme::muted_text(dark);
    ImGui::PushID("fusion_card");
    // The card uses the default fill and border, and it darkens while hovered.
    show_modern_card_with_bg_and_border(palette, dark, std::nullopt, std::nullopt, [&] {
        heading_with_help("help", "🔀 Fusion Mode", ui::strong({13.0f, palette[5]}),
                          "Select fusion algorithm: Weighted Average (fastest), EKF "
                          "(recommended), or Particle Filter (multi-modal)");
        ui::vgap(12.0f);
        using fusion::FusionType;
        // Each radio button selects its fusion type, and the one matching core.fusion_type shows
        // as chosen.
        const std::pair<std::string_view, FusionType> modes[] = {
            {"Weighted Avg", FusionType::WeightedAverage},
            {"EKF", FusionType::EKF},
            {"Particle Filter", FusionType::ParticleFilter}};
        bool first = true;
        for (const auto& [text, type] : modes) {
            if (!first) {
                ImGui::SameLine(0.0f, 12.0f);
            }
            first = false;
            if (radio_button(text, core.fusion_type == type)) {
                core.fusion_type = type;
            }
        }
        // The particle count is shown only for the particle filter, within 50 to 1000.
        if (core.fusion_type == FusionType::ParticleFilter) {
            ui::vgap(12.0f);
            ui::field_label("Particle Count:");
            ImGui::SameLine();
            count_slider("particle_count", core.particle_count, 50, 1000);
        }
        gap_separator_gap(16.0f, 12.0f);
        const fonts::DisplayText heading("Advanced Fusion Settings");
        const bool open = ImGui::CollapsingHeader(heading.c_str());
        ui::probe::record_item("Advanced Fusion Settings", true);
        if (open) {
            // The consensus thresholds are edited in place. Both sliders clamp to their range,
            // which limits typed values too.
            auto& c = core.consensus;
            ui::vgap(8.0f);
            ui::label("Max Position Disagreement (m):", {11.0f, muted});
            float_slider("max_position", c.max_position_disagreement_m, 1.0, 50.0);
            ui::vgap(8.0f);
            ui::label("Max Heading Disagreement (deg):", {11.0f, muted});
            float_slider("max_heading", c.max_heading_disagreement_deg, 1.0, 180.0);
            ui::vgap(8.0f);
            ui::field_label("Min Cues for High Confidence:", {11.0f, muted});
            ImGui::SameLine();
            count_slider("min_cues_high", c.min_cues_high, 1, 10);
            ui::vgap(8.0f);
            ui::field_label("Min Cues for Medium Confidence:", {11.0f, muted});
            ImGui::SameLine();
            count_slider("min_cues_medium", c.min_cues_medium, 1, 10);
            ui::vgap(8.0f);
            // The reset writes the defaults to all four consensus fields at once.
            if (ui::button("Reset to Defaults")) {
                c.max_position_disagreement_m = 8.0;
                c.max_heading_disagreement_deg = 10.0;
                c.min_cues_high = 3;
                c.min_cues_medium = 2;
            }
        }
    });
    ImGui::PopID();
}

void advanced_prefetch_card(core::core_state::CoreState& core, const theme::ThemePalette& palette,
                            bool dark) {
    const theme::Rgba muted = theme::muted_text(dark);
    ImGui::PushID("prefetch_card");
    show_modern_card_with_bg_and_border(palette, dark, std::nullopt, std::nullopt, [&] {
        heading_with_help("help", "⚙️ Prefetch Configuration", ui::strong({13.0f, palette[5]}),
                          "Configure automatic map prefetching parameters");
        ui::vgap(12.0f);
        const fonts::DisplayText heading("Advanced Prefetch Settings");
        const bool open = ImGui::CollapsingHeader(heading.c_str());
        ui::probe::record_item("Advanced Prefetch Settings", true);
        // A closed header returns early, which leaves only the heading and the header row in the
        // card.
        if (!open) {
            return;
        }
        auto& p = core.prefetch_config;
        ui::vgap(8.0f);
        ui::label("Confidence Threshold (m):", {11.0f, muted});
        float_slider("confidence", p.confidence_threshold_m, 1.0, 20.0);
        ui::vgap(8.0f);
        ui::label("Look-ahead Time (s):", {11.0f, muted});
        float_slider("look_ahead", p.look_ahead_s, 10.0, 60.0);
        ui::vgap(8.0f);
        ui::field_label("Min Radius (m):", {11.0f, muted});
        ImGui::SameLine();
        float_slider("min_radius", p.min_radius_m, 5.0, 50.0);
        ui::vgap(8.0f);
        ui::field_label("Max Radius (m):", {11.0f, muted});
        ImGui::SameLine();
        float_slider("max_radius", p.max_radius_m, 50.0, 500.0);
        ui::vgap(8.0f);
        ui::field_label("Number of Prefetch Cells:", {11.0f, muted});
        ImGui::SameLine();
        count_slider("num_cells", p.num_cells, 4, 16);
        ui::vgap(8.0f);
        // The reset writes the defaults to all five prefetch fields, including both radii.
        if (ui::button("Reset to Defaults")) {
            p.confidence_threshold_m = 5.0;
            p.look_ahead_s = 30.0;
            p.max_radius_m = 100.0;
            p.min_radius_m = 10.0;
            p.num_cells = 8;
        }
    });
    ImGui::PopID();
}

}  // namespace

void show_image_step(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    ImGui::PushID("image_step");

    // Drop zone: files dragged over the window with the pointer in the space left to this step.
    const ImVec2 zone_min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 zone_max(zone_min.x + avail.x, zone_min.y + avail.y);
    // The pointer is read from the given context when there is one, otherwise from the current
    // one.
    const ImVec2 pointer = ctx != nullptr ? ctx->IO.MousePos : ImGui::GetIO().MousePos;
    // The drop zone covers the space left in the step from the cursor on. It counts as hovered
    // only while files are being dragged over the window and the pointer lies inside it.
    st.drop_zone_hovered = st.files_hovered && pointer.x >= zone_min.x && pointer.x <= zone_max.x &&
                           pointer.y >= zone_min.y && pointer.y <= zone_max.y;
    if (st.drop_zone_hovered) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(zone_min, zone_max, theme::success_fill(dark).u32(), 8.0f);
        dl->AddRect(zone_min, zone_max, palette[9].u32(), 8.0f, 0, 2.0f);
    }

    if (st.image_loading) {
        loading_row(palette, "Loading image...", dark);
        ui::vgap(8.0f);
    }

    // Opening is blocked while an image loads or a run is in progress. The tooltip below names
    // which of these applies.
    const bool enabled = !st.image_loading && !st.is_running;
    const ui::Response open =
        show_modern_button("Open Image", palette[7], palette[8], enabled, "📷", 36.0f);
    // The tooltip has three cases: the normal hint when enabled, "Loading image..." while loading,
    // and "Processing..." while running.
    with_tooltip(open.hovered, enabled ? "Open an image file for localization (Ctrl/Cmd + O)"
                               : st.image_loading ? "Loading image..."
                                                  : "Processing...");
    if (open.clicked && enabled) {
        load_picked_image(app);
    }

    ui::vgap(6.0f);
    if (st.drop_zone_hovered) {
        ui::centered_label(
            "📥 Drop image here",
            ui::strong({14.0f, theme::readable_on(palette[9], theme::success_fill(dark))}));
        ui::vgap(6.0f);
    }

    // With metadata present the badge shows the dimensions and the file size; without it, the
    // neutral "No image loaded".
    if (const auto& meta = st.current_image_metadata) {
        show_status_badge(
            "✓ Loaded",
            fmt::format("{} × {} ({})", meta->width, meta->height, meta->file_size_human()),
            palette[2], palette[9], dark, true);
    } else {
        show_status_badge("○", "No image loaded", palette[2], palette[9], dark, false);
    }
    ImGui::PopID();
}

void show_maps_directory_step(app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    auto& core = st.service_state.core;
    const bool dark = st.dark_mode;
    const theme::Rgba muted = theme::muted_text(dark);
    ImGui::PushID("maps_step");

    heading_with_help("help", "Maps Directory", ui::strong({13.0f, palette[5]}),
                      "Directory containing map files (visual_map.json, rf_map.json, etc.)");

    ui::vgap(12.0f);
    const bool idle = !st.is_running;
    const ui::Response select =
        show_modern_button("Select Directory", palette[7], palette[8], idle, "📁", 36.0f);
    with_tooltip(
        select.hovered,
        idle ? "Select directory containing localization maps (Ctrl/Cmd + L)" : "Processing...");
    if (select.clicked && idle) {
        // The folder dialog starts in the current directory.
        if (auto folder = ask_for_folder(app, ".")) {
            // A refused path leaves both the selection and the override as they were. Only a
            // warning and a toast follow.
            if (auto refused = not_a_maps_directory(*folder)) {
                KLOG_WARN("Refused maps directory {:?}: {}", folder->string(), *refused);
                st.push_toast("❌ " + *refused);
            } else {
                // The selection and the storage override are set together, so later maps_dir
                // lookups also use this folder.
                core.selected_maps_dir = *folder;
                core.storage.set_maps_override(*folder);
                st.push_toast("✅ Custom maps directory selected");
                KLOG_INFO("User set custom maps directory: {:?}", folder->string());
            }
        }
    }

    ui::vgap(8.0f);
    // "Use Default" is shown only while an override exists. A click during a run is ignored.
    if (core.storage.maps_override()) {
        if (ui::button("Use Default", {11.0f, muted}) && idle) {
            use_default_maps_dir(st);
        }
    }

    ui::vgap(10.0f);
    if (core.selected_maps_dir) {
        show_status_badge(core.storage.maps_override() ? "✓ Custom" : "✓ Default",
                          shortened_path(core.selected_maps_dir->string()), palette[2], palette[9],
                          dark, true);
    } else {
        // Without a selection, the badge shows the directory storage would use, or its resolve
        // error when it cannot be found.
        const auto dir = core.storage.maps_dir();
        const std::string shown = dir ? dir.value().string() : dir.error().display();
        show_status_badge("○", fmt::format("Using: {}", shown), palette[2], palette[9], dark,
                          false);
    }

    gap_separator_gap(16.0f, 8.0f);
    const bool downloading = st.osm_download_in_progress();
    // The card returns a request when the user asks for a download, and this frame starts it.
    if (auto request = widgets::osm_map_downloader::show_osm_download_card(
            st.osm_download_state, downloading, palette, dark)) {
        start_requested_download(app, *request);
    }

    gap_separator_gap(12.0f, 8.0f);
    // While maps or an image load, a disabled "Loading..." button takes the place of "Load Maps",
    // so no second load can be started.
    const bool loading = st.status_mentions_maps() || st.image_loading;
    if (loading) {
        loading_row(palette, "Loading maps...", dark);
        ui::vgap(8.0f);
        const ui::Response busy =
            show_modern_button("Loading...", palette[9], palette[10], false, "⏳", 40.0f);
        with_tooltip(busy.hovered, "Loading maps from directory...");
    } else {
        const ui::Response load =
            show_modern_button("Load Maps", palette[9], palette[10], idle, "🔄", 40.0f);
        with_tooltip(load.hovered,
                     idle ? "Load maps from selected directory (Ctrl/Cmd + L)" : "Processing...");
        if (load.clicked && idle) {
            app.load_maps();
        }
    }
    ImGui::PopID();
}

void show_sensor_inputs_step(app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    auto& core = st.service_state.core;
    const bool dark = st.dark_mode;
    const theme::Rgba muted = theme::muted_text(dark);
    ImGui::PushID("sensor_step");

    // RF file.
    const bool idle = !st.is_running;
    const ui::Response load =
        show_modern_button("Load RF Data", palette[7], palette[8], idle, "📶", 36.0f);
    with_tooltip(load.hovered, idle ? "Load RF reading data from a JSON file (RfReading format)"
                                    : "Processing...");
    if (load.clicked && idle) {
        load_rf_file(app);
    }

    // Magnetic field (always present).
    ui::vgap(12.0f);
    ui::label("Magnetic Field (µT)", ui::strong({11.0f, palette[5]}));
    ui::vgap(6.0f);
    // The magnetic reading is created on first draw, so this section has no enable box and its
    // fields are always shown.
    if (!core.magnetic) {
        core.magnetic = sd::MagneticReading{};
    }
    {
        ImGui::PushID("magnetic");
        // The fields point into the reading the line above ensured exists. The "magnetic" ID scope
        // separates them from other groups using the same labels.
        const InputField fields[] = {
            {"Bx", &core.magnetic->bx}, {"By", &core.magnetic->by}, {"Bz", &core.magnetic->bz}};
        show_modern_input_group(fields, dark);
        ImGui::PopID();
    }

    // Wi-Fi list.
    ui::vgap(12.0f);
    ui::label("Wi-Fi Networks", ui::strong({11.0f, palette[5]}));
    ui::right_aligned("wifi_count", [&] {
        ui::label(fmt::format("{} networks", core.wifi_access_points.size()), {10.0f, muted});
    });
    ui::vgap(6.0f);
    wifi_list(st, palette, dark);
    ui::vgap(6.0f);
    // Add Network stays enabled during a run. It appends an entry with the defaults from
    // new_access_point.
    if (show_modern_button("Add Network", palette[2], palette[6], true, "➕", 32.0f).clicked) {
        core.wifi_access_points.push_back(new_access_point());
        st.push_toast("Network added");
    }

    // GPS.
    gap_separator_gap(12.0f, 8.0f);
    ImGui::PushID("gps");
    // new_gps_fix supplies the defaults when GPS is enabled, through the box or through the button
    // below.
    if (optional_header("gps_enable", "🛰️ GPS/GNSS", core.gps, palette, new_gps_fix)) {
        ui::vgap(6.0f);
        sd::GpsReading& gps = *core.gps;
        const float w = 140.0f;
        ui::field_label("Latitude:");
        ImGui::SameLine();
        // Latitude and longitude clamp to ±90 and ±180. Altitude has no range.
        drag_number<double>("##lat", ImGuiDataType_Double, gps.latitude, 0.0001f,
                            std::pair{-90.0, 90.0}, "%.6f", w);
        ui::field_label("Longitude:");
        ImGui::SameLine();
        drag_number<double>("##lon", ImGuiDataType_Double, gps.longitude, 0.0001f,
                            std::pair{-180.0, 180.0}, "%.6f", w);
        ui::field_label("Altitude (m):");
        ImGui::SameLine();
        drag_number<double>("##alt", ImGuiDataType_Double, gps.altitude_m, 0.1f, std::nullopt,
                            "%.3f m", w);
        ui::field_label("HDOP:");
        ImGui::SameLine();
        drag_number<double>("##hdop", ImGuiDataType_Double, gps.hdop, 0.1f, std::pair{0.0, 99.0},
                            "%.3f", 90.0f);
        ImGui::SameLine();
        ui::field_label("VDOP:");
        ImGui::SameLine();
        drag_number<double>("##vdop", ImGuiDataType_Double, gps.vdop, 0.1f, std::pair{0.0, 99.0},
                            "%.3f", 90.0f);
        ui::field_label("Satellites:");
        ImGui::SameLine();
        // Satellites use the 8-bit type with a slow drag of 0.25 and the range 0 to 32.
        drag_number<uint8_t>("##sats", ImGuiDataType_U8, gps.satellites, 0.25f,
                             std::pair<uint8_t, uint8_t>{0, 32}, "%u", 90.0f);
    } else {
        enable_button("Enable GPS", core.gps, palette, new_gps_fix);
    }
    ImGui::PopID();

    // IMU.
    gap_separator_gap(12.0f, 8.0f);
    ImGui::PushID("imu");
    // The IMU starts from a default reading, made by this lambda for both the box and the button.
    const auto new_imu = [] { return sd::ImuReading{}; };
    if (optional_header("imu_enable", "📱 IMU (Accelerometer + Gyroscope)", core.imu, palette,
                        new_imu)) {
        ui::vgap(6.0f);
        sd::ImuReading& imu = *core.imu;
        ui::label("Accelerometer (m/s²)", {10.0f, muted});
        ImGui::PushID("accel");
        const InputField accel[] = {{"X", &imu.accel_x}, {"Y", &imu.accel_y}, {"Z", &imu.accel_z}};
        show_modern_input_group(accel, dark);
        ImGui::PopID();
        ui::vgap(6.0f);
        ui::label("Gyroscope (rad/s)", {10.0f, muted});
        ImGui::PushID("gyro");
        const InputField gyro[] = {{"X", &imu.gyro_x}, {"Y", &imu.gyro_y}, {"Z", &imu.gyro_z}};
        show_modern_input_group(gyro, dark);
        ImGui::PopID();
    } else {
        enable_button("Enable IMU", core.imu, palette, new_imu);
    }
    ImGui::PopID();

    // Audio.
    gap_separator_gap(12.0f, 8.0f);
    ImGui::PushID("audio");
    if (optional_header("audio_enable", "🎤 Audio", core.audio, palette, new_audio_clip)) {
        ui::vgap(6.0f);
        sd::AudioData& audio = *core.audio;
        ui::field_label("Sample Rate (Hz):");
        ImGui::SameLine();
        // The rate clamps to 8000 to 192000. The line below derives the length from this rate and
        // the sample count.
        drag_number<uint32_t>("##rate", ImGuiDataType_U32, audio.sample_rate_hz, 0.25f,
                              std::pair<uint32_t, uint32_t>{8000, 192000}, "%u", 120.0f);
        ui::label(fmt::format("Samples: {} ({} ms)", audio.samples.size(), audio_length_ms(audio)),
                  {10.0f, muted});
        ui::vgap(6.0f);
        if (show_modern_button("Load Audio File", palette[7], palette[8], idle, "📁", 32.0f)
                .clicked &&
            idle) {
            // The button only shows a toast. No file is read.
            st.push_toast("⚠️ Audio file loading not yet implemented");
        }
    } else {
        enable_button("Enable Audio", core.audio, palette, new_audio_clip);
    }
    ImGui::PopID();
    // This closes the "sensor_step" scope pushed at the start. The line above closes "audio".
    ImGui::PopID();
}

ui::Response show_modern_card_with_bg_and_border(const theme::ThemePalette& palette, bool dark,
                                                 std::optional<theme::Rgba> fill,
                                                 std::optional<theme::Rgba> border,
                                                 const std::function<void()>& content) {
    // The card body runs with the widget outline, as in the step sections.
    const ui::Response card = ui::frame(card_style(palette, dark, fill, border), [&] {
        const WidgetOutline outline(palette, dark);
        content();
    });
    // The hover test uses the finished card's response, so the darker copy is drawn after the
    // card's content.
    if (card.hovered) {
        // Painted over the finished card: a darker copy moved 3 points down.
        ImGui::GetWindowDrawList()->AddRectFilled(
            ImVec2(card.min.x, card.min.y + 3.0f), ImVec2(card.max.x, card.max.y + 3.0f),
            theme::rgba(0, 0, 0, dark ? 120 : 20).u32(), 14.0f);
    }
    return card;
}

void show_advanced_configuration(app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
    auto& core = st.service_state.core;
    // The advanced section's IDs are scoped under "advanced". The fusion card, the prefetch
    // dashboard and the prefetch card follow in that order, 16 points apart.
    ImGui::PushID("advanced");
    ui::vgap(12.0f);
    advanced_fusion_card(core, palette, dark);
    ui::vgap(16.0f);
    widgets::prefetch_dashboard::show_prefetch_dashboard(st.prefetch_status, palette, dark);
    ui::vgap(16.0f);
    advanced_prefetch_card(core, palette, dark);
    ui::vgap(16.0f);
    ImGui::PopID();
}

}  // namespace kestrin_core::gui::views::inputs_panel
