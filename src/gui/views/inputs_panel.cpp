#include "gui/views/inputs_panel.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/log.hpp"
#include "gui/app.hpp"
#include "gui/presets.hpp"
#include "gui/setup_steps.hpp"
#include "gui/widgets/tooltip.hpp"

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

// ---- step rectangles ----

namespace {

ImGuiID step_rect_key(int step) {
    const std::string text = fmt::format("setup_step_{}_rect", step);
    return ImHashStr(text.c_str());
}

}  // namespace

void store_step_rect(ImGuiStorage* storage, int step, StoredStepRect rect) {
    const ImGuiID key = step_rect_key(step);
    storage->SetBool(key, true);
    storage->SetFloat(ImHashStr("top", 0, key), rect.top);
    storage->SetFloat(ImHashStr("bottom", 0, key), rect.bottom);
}

std::optional<StoredStepRect> stored_step_rect(const ImGuiStorage* storage, int step) {
    const ImGuiID key = step_rect_key(step);
    if (!storage->GetBool(key, false)) {
        return std::nullopt;
    }
    return StoredStepRect{storage->GetFloat(ImHashStr("top", 0, key)),
                          storage->GetFloat(ImHashStr("bottom", 0, key))};
}

// ---- one step section ----

StepSectionResponse show_step_section(const theme::ThemePalette& palette, bool dark, int number,
                                      std::string_view title, std::string_view description,
                                      bool completed, bool collapsed,
                                      const std::optional<std::string>& validation_message,
                                      const std::function<void()>& body) {
    const theme::Rgba attention = palette[11];
    const theme::Rgba muted = theme::muted_text(dark);
    const theme::Rgba quiet_border = dark ? theme::rgb(60, 65, 70) : palette[6];

    ui::FrameStyle card;
    card.inner = ui::Margin::all(16.0f);
    card.rounding = 14.0f;
    card.fill_width = true;
    theme::Rgba border;
    if (validation_message) {
        card.fill = attention.with_alpha(dark ? 20 : 10);
        border = attention;
    } else if (completed) {
        card.fill = kSuccessBase.with_alpha(dark ? 25 : 15);
        border = quiet_border;
    } else {
        card.fill = palette[2];
        border = quiet_border;
    }
    card.border = border;
    card.border_width = border == attention ? 2.0f : 0.5f;
    card.shadow = ui::Shadow{ImVec2(0.0f, 2.0f), 8.0f, 0.0f, theme::rgba(0, 0, 0, dark ? 100 : 15)};
    card.under = [dark](ImDrawList* dl, const ui::Response& r) {
        if (r.hovered) {
            dl->AddRectFilled(ImVec2(r.min.x, r.min.y + 3.0f), ImVec2(r.max.x, r.max.y + 3.0f),
                              theme::rgba(0, 0, 0, dark ? 120 : 20).u32(), 14.0f);
        }
    };

    const theme::Rgba state_colour = completed ? palette[9] : muted;
    StepSectionResponse out;
    out.card = ui::frame(card, [&] {
        // Header row: toggle, number badge, title block, state mark at the right end.
        ImGui::BeginGroup();
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        out.toggle_clicked =
            ui::button(collapsed ? "▶" : "▼", {12.0f, muted}, ImVec2(20.0f, 20.0f));
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(3);
        const float row_top = ImGui::GetItemRectMin().y;

        ImGui::SameLine(0.0f, 4.0f);
        ImGui::Dummy(ImVec2(1.0f, 0.0f));
        ImGui::SameLine(0.0f, 0.0f);
        ui::FrameStyle badge;
        badge.inner = ui::Margin::all(6.0f);
        badge.rounding = 12.0f;
        badge.border_width = 2.0f;
        badge.border = state_colour;
        badge.fill = completed ? kSuccessBase.with_alpha(dark ? 40 : 20)
                               : (dark ? theme::rgb(50, 55, 60) : theme::rgb(240, 246, 250));
        ui::frame(badge, [&] {
            ui::label(fmt::format("{}", number), {14.0f, state_colour, fonts::Family::Monospace});
        });

        ImGui::SameLine(0.0f, 10.0f);
        ImGui::BeginGroup();
        ui::label(title, {14.0f, palette[5]});
        if (collapsed) {
            if (completed) {
                ui::label("✓ Complete", {10.0f, palette[9]});
            } else {
                ui::label("○ Incomplete", {10.0f, muted});
            }
        } else {
            ui::label(description, {10.0f, muted});
        }
        ImGui::EndGroup();
        const float row_height = ImGui::GetItemRectMax().y - row_top;

        if (validation_message) {
            ui::right_aligned(
                "step_mark",
                [&] {
                    ui::label("⚠", {16.0f, attention});
                },
                row_height);
        } else if (completed) {
            ui::right_aligned(
                "step_mark",
                [&] {
                    ui::label("✓", {16.0f, palette[9]});
                },
                row_height);
        }
        ImGui::EndGroup();

        if (collapsed) {
            return;
        }
        ui::vgap(10.0f);
        ui::separator(6.0f);
        ui::vgap(10.0f);
        if (validation_message) {
            ui::vgap(4.0f);
            ui::label("⚠️", {12.0f, attention});
            ImGui::SameLine(0.0f, 6.0f);
            ui::label(*validation_message, {11.0f, attention});
            ui::vgap(8.0f);
        }
        body();
    });
    return out;
}

// ---- the panel ----

namespace {

// Honours a pending scroll request for `step` at the current cursor position.
void scroll_here_if_requested(state::AppState& st, int step) {
    if (st.scroll_to_step != step) {
        return;
    }
    ImGuiWindow* window = ImGui::GetCurrentWindow();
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
    const auto index = static_cast<std::size_t>(n - 1);
    const bool completed = setup_steps::completed(n, st.step_inputs(), setup_steps::View::Panel);
    const std::optional<std::string> message = st.validate_step(n);

    ImGui::PushID(n);
    const StepSectionResponse r =
        show_step_section(palette, dark, n, step.title, step.description, completed,
                          st.step_collapsed[index], message, [&] {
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
    const float origin = window->InnerRect.Min.y - window->Scroll.y;
    store_step_rect(ImGui::GetStateStorage(), n,
                    StoredStepRect{r.card.min.y - origin, r.card.max.y - origin});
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
    ui::label("Setup Configuration", {20.0f, palette[5]});
    ui::vgap(2.0f);
    ui::label("Complete each step to configure localization", {11.0f, theme::muted_text(dark)});
    ImGui::EndGroup();
    const float header_height = ImGui::GetItemRectSize().y;
    ui::right_aligned(
        "setup_header_tools", [&] { show_preset_selector(app); }, header_height);

    for (const setup_steps::Step& step : setup_steps::kSteps) {
        if (step.number > 1) {
            ui::vgap(16.0f);
        }
        scroll_here_if_requested(st, step.number);
        step_section(ctx, app, palette, step);
    }

    ui::vgap(24.0f);
    fonts::DisplayText advanced("Advanced Configuration");
    if (ImGui::CollapsingHeader(advanced.c_str())) {
        ui::probe::record_item("Advanced Configuration", true);
        show_advanced_configuration(app, palette);
    } else {
        ui::probe::record_item("Advanced Configuration", true);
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

    const std::string preview = st.selected_preset
                                    ? std::string(presets::preset_kind_label(*st.selected_preset))
                                    : std::string("Presets");
    ImGui::SetNextItemWidth(140.0f);
    const ImVec2 combo_min = ImGui::GetCursorScreenPos();
    fonts::DisplayText shown_preview(preview);
    const bool open = ImGui::BeginCombo("##preset_selector", shown_preview.c_str());
    ui::probe::record_rect(preview, combo_min,
                           ImVec2(combo_min.x + 140.0f, combo_min.y + ImGui::GetFrameHeight()),
                           true);
    if (open) {
        auto entry = [](std::string_view label, bool selected) {
            fonts::DisplayText shown(label);
            const bool clicked = ImGui::Selectable(shown.c_str(), selected);
            ui::probe::record_item(label, true);
            return clicked;
        };
        for (presets::PresetKind kind : kOffered) {
            const std::string_view label = presets::preset_kind_label(kind);
            if (entry(label, st.selected_preset == kind)) {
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

    ImGui::SameLine(0.0f, 8.0f);
    const bool all_collapsed =
        std::all_of(st.step_collapsed.begin(), st.step_collapsed.end(), [](bool c) { return c; });
    const bool clicked =
        ui::button(all_collapsed ? "Expand All" : "Collapse All", {11.0f, theme::muted_text(dark)});
    widgets::tooltip::with_tooltip(ImGui::IsItemHovered(), all_collapsed
                                                               ? "Expand all setup sections"
                                                               : "Collapse all setup sections");
    if (clicked) {
        st.step_collapsed.fill(!all_collapsed);
    }
}

// ---- step bodies of the modules and the run ----

void show_modules_step(app::App& app, const theme::ThemePalette& palette) {
    state::AppState& st = app.state;
    const bool dark = st.dark_mode;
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
        ImGui::PushID(row.title.data(), row.title.data() + row.title.size());
        const bool before = *row.flag;
        // A text-less toggle: the toolkit's selectable, highlighted while on, outlined always.
        const float side = ImGui::GetFrameHeight();
        ImGui::Selectable("##toggle", row.flag, 0, ImVec2(side, side));
        ui::probe::record_item(fmt::format("module_toggle {}", row.title), true);
        ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                            ImGui::GetColorU32(ImGuiCol_Border), 4.0f);
        ImGui::SameLine();
        ImGui::BeginGroup();
        ui::label(row.title, {12.0f, *row.flag ? palette[5] : theme::strong_text(dark)});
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
    if (button.clicked && can_run && !st.is_running) {
        st.run_requested = true;
    }
    ui::vgap(8.0f);

    if (message) {
        ui::label(fmt::format("⚠️ {}", *message), {12.0f, palette[11]});
        return;
    }
    if (st.result_text.empty()) {
        return;
    }
    const ResultLook look = result_look(st.result_text, palette, dark);
    ui::FrameStyle box;
    box.inner = ui::Margin::all(12.0f);
    box.rounding = 8.0f;
    box.fill = look.fill;
    box.border_width = 0.5f;
    box.border = look.border;
    ui::frame(box, [&] { ui::label(st.result_text, {11.0f, look.text}); });
}

ResultLook result_look(std::string_view text, const theme::ThemePalette& palette, bool dark) {
    const bool success = text.find("✅") != std::string_view::npos;
    const bool failure = text.find("❌") != std::string_view::npos;
    const bool warning = text.find("⚠️") != std::string_view::npos;
    if (success) {
        return {ResultLook::Kind::Success, kSuccessBase.with_alpha(dark ? 30 : 15), palette[10],
                palette[9]};
    }
    if (failure || warning) {
        return {ResultLook::Kind::Error, palette[11].with_alpha(dark ? 30 : 15), palette[12],
                palette[11]};
    }
    return {ResultLook::Kind::Neutral, palette[2],
            dark ? theme::rgb(60, 65, 70) : theme::rgb(220, 225, 230), theme::strong_text(dark)};
}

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
            // Every column starts at the row's top, not at the previous control's text line.
            ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = 0.0f;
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
