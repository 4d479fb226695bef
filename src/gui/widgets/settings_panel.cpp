/*
 * Holds the settings window's editable values in SettingsState and draws that window over them
 * each frame. show_settings_panel sizes a scrolling child area from heights it stored in the
 * window's storage during the previous frame. Inside that area, show_section_row draws the
 * navigation buttons, a drawn separator line and the body that show_body picks by the
 * settings_section key. Below the area it draws Save and Cancel. Navigation clicks change
 * settings_section before the body is drawn, so a new section shows in the same frame. After End,
 * the buttons or the title-bar control clear show_settings.
 */
#include "gui/widgets/settings_panel.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kestrin_core::gui::widgets::settings_panel {

// Linear search with exact, case-sensitive string comparison against the stored keys.
bool SettingsState::has_default_module(std::string_view key) const {
    return std::find(default_modules.begin(), default_modules.end(), key) != default_modules.end();
}

void SettingsState::set_default_module(std::string_view key, bool enabled) {
    const bool present = has_default_module(key);
    // A key is appended only when absent, so ticking twice adds no duplicate. Re-ticking after a
    // clear puts the key at the end: {"visual","rf","magnetic"} with visual cleared and ticked
    // again becomes {"rf","magnetic","visual"}.
    if (enabled && !present) {
        default_modules.emplace_back(key);
    } else if (!enabled && present) {
        std::erase(default_modules, std::string(key));
    }
}

std::string configuration_line(fusion::FusionType fusion_type, bool visual, bool rf, bool magnetic,
                               bool barometric, bool sky) {
    // Names appear in this fixed order whatever the flags are, e.g. visual and sky alone give
    // "Modules: Visual, Sky".
    std::vector<std::string_view> names;
    if (visual) {
        names.push_back("Visual");
    }
    if (rf) {
        names.push_back("RF");
    }
    if (magnetic) {
        names.push_back("Magnetic");
    }
    if (barometric) {
        names.push_back("Barometric");
    }
    if (sky) {
        names.push_back("Sky");
    }
    // With every flag false, the list reads "None" instead of an empty string.
    const std::string modules =
        names.empty() ? std::string("None") : fmt::format("{}", fmt::join(names, ", "));
    return fmt::format("Fusion: {}, Modules: {}", fusion::to_string(fusion_type), modules);
}

}  // namespace kestrin_core::gui::widgets::settings_panel

// ---- drawing ----

#include <cfloat>
#include <initializer_list>
#include <span>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "gui/app.hpp"
#include "gui/theme.hpp"
#include "gui/ui.hpp"

namespace kestrin_core::gui::widgets::settings_panel {

namespace {

// Minimum width reserved for the navigation column, which leaves 20 points beside the 180-wide
// buttons.
constexpr float kNavWidth = 200.0f;
const ImVec2 kNavButtonSize{180.0f, 32.0f};
const ImVec2 kSaveSize{80.0f, 32.0f};
constexpr float kTextFieldWidth = 280.0f;  // points
constexpr float kDragWidth = 80.0f;
constexpr float kComboWidth = 200.0f;
constexpr float kDescriptionHeight = 80.0f;

// label is what the list shows; value is the string stored in SettingsState and compared for the
// selection mark.
struct Choice {
    std::string_view label;
    std::string_view value;
};

// Stored values match SettingsState's defaults ("user", "Info", "WeightedAverage" and the module
// keys), so the defaults show as selected.
constexpr Choice kRoles[] = {{"User", "user"}, {"Admin", "admin"}, {"Developer", "developer"}};
constexpr Choice kLogLevels[] = {
    {"Error", "Error"}, {"Warn", "Warn"}, {"Info", "Info"}, {"Debug", "Debug"}, {"Trace", "Trace"}};
constexpr Choice kFusions[] = {{"Weighted Average", "WeightedAverage"},
                               {"Extended Kalman Filter", "EKF"},
                               {"Particle Filter", "ParticleFilter"}};
constexpr Choice kModules[] = {{"Visual", "visual"},
                               {"RF", "rf"},
                               {"Magnetic", "magnetic"},
                               {"Barometric", "barometric"},
                               {"Sky", "sky"}};
// Listed for display only in the telemetry section.
constexpr std::string_view kMetrics[] = {
    "localization_attempts",    "localization_successes", "localization_failures",
    "localization_duration_ms", "module_evaluations",     "module_successes",
    "module_failures",          "fusion_operations",      "map_loads",
    "map_load_failures"};

// Built once per frame by show_body and passed to every section drawer.
struct Styles {
    ui::TextStyle heading;
    ui::TextStyle sub_heading;
    ui::TextStyle field_label;
    theme::Rgba muted;
    theme::Rgba field_fill;  // text fields: the extreme background (c0)
    ui::TextStyle muted_at(float size) const { return {size, muted}; }
};

// Makes the group being drawn at least `width` wide from `left` (screen x).
void reserve_width(float left, float width) {
    // Raising the window's recorded maximum cursor x widens the enclosing group's bounds, as
    // measured at EndGroup, even when its content is narrower. This needs the internal ImGui
    // header.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, left + width);
}

// A label on a row of framed widgets, aligned with their text.
void row_label(std::string_view text, const ui::TextStyle& style = {}) {
    // Moves the text baseline down to match the framed widgets that follow on the same row through
    // SameLine.
    ImGui::AlignTextToFramePadding();
    ui::label(text, style);
}

void text_field(const char* id, std::string& value, const Styles& st,
                ImGuiInputTextFlags flags = 0) {
    // The width and fill colour apply only to this one field: the colour is popped right after the
    // input.
    ImGui::SetNextItemWidth(kTextFieldWidth);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, st.field_fill.vec4());
    ImGui::InputText(id, &value, flags);
    ImGui::PopStyleColor();
    ui::probe::record_item(id, true);
}

void drag_u64(const char* id, uint64_t& value, uint64_t lo, uint64_t hi) {
    ImGui::SetNextItemWidth(kDragWidth);
    // AlwaysClamp also clamps a typed value.
    ui::drag_number(id, ImGuiDataType_U64, &value, 0.25f, &lo, &hi, nullptr,
                    ImGuiSliderFlags_AlwaysClamp);
    ui::probe::record_item(id, true);
}

void combo(const char* id, std::string& value, std::span<const Choice> choices) {
    // The closed combo shows the stored value, not its label, e.g. "WeightedAverage" rather than
    // "Weighted Average". A value that matches no choice still shows, with nothing marked.
    fonts::DisplayText preview(value);
    ImGui::SetNextItemWidth(kComboWidth);
    if (ImGui::BeginCombo(id, preview.c_str())) {
        for (const Choice& c : choices) {
            fonts::DisplayText shown(c.label);
            const bool selected = value == c.value;
            if (ImGui::Selectable(shown.c_str(), selected)) {
                // The stored string changes only on a click, never on hover or keyboard focus.
                value = std::string(c.value);
            }
            ui::probe::record_item(c.label, true);
            if (selected) {
                // Focuses the current choice when the popup opens.
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    ui::probe::record_item(id, true);  // the combo box itself (restored after its popup)
}

// Buttons in a row that do nothing yet.
void button_row(std::initializer_list<std::string_view> labels) {
    // SameLine before every label except the first keeps all the buttons on one row.
    bool first = true;
    for (std::string_view l : labels) {
        if (!first) {
            ImGui::SameLine();
        }
        first = false;
        (void)ui::button(l);
    }
}

// Spacing is asymmetric: `before` above the separator, then a fixed 12 below it.
void section_gap(float before) {
    ui::vgap(before);
    ui::separator(6);
    ui::vgap(12);
}

void show_user(SettingsState& s, const Styles& st) {
    ui::label("User Management", st.heading);
    ui::vgap(12);
    ui::label("User Account", st.sub_heading);
    ui::vgap(6);
    // An empty current_user shows the placeholder line instead.
    ui::label(s.current_user ? fmt::format("Logged in as: {}", *s.current_user)
                             : std::string("No user logged in"),
              st.muted_at(12));
    ui::vgap(12);
    ui::label("Email", st.field_label);
    text_field("##email", s.email, st);
    ui::vgap(12);
    ui::label("Role", st.field_label);
    combo("##user_role", s.role, kRoles);
    section_gap(16);
    ui::label("User Actions", st.sub_heading);
    ui::vgap(8);
    button_row({"Login", "Logout", "Create Account"});
    ui::vgap(12);
    ui::label("Note: User management features are under development", st.muted_at(11));
}

void show_project(SettingsState& s, const Styles& st) {
    ui::label("Project Management", st.heading);
    ui::vgap(12);
    if (s.current_project) {
        ui::label(fmt::format("Current project: {}", *s.current_project),
                  {12, st.field_label.colour});
    } else {
        ui::label("No project selected", st.muted_at(12));
    }
    ui::vgap(12);
    ui::label("Project Name", st.field_label);
    text_field("##project_name", s.project_name, st);
    ui::vgap(12);
    ui::label("Description", st.field_label);
    // Uses the same fill as text_field, but is written inline because the multiline field needs a
    // height as well as a width.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, st.field_fill.vec4());
    ImGui::InputTextMultiline("##project_description", &s.project_description,
                              ImVec2(kTextFieldWidth, kDescriptionHeight));
    ImGui::PopStyleColor();
    ui::probe::record_item("##project_description", true);
    section_gap(16);
    ui::label("Project Actions", st.sub_heading);
    ui::vgap(8);
    button_row({"Create Project", "Load Project", "Save Project"});
    ui::vgap(12);
    ui::label("Note: Project management features are under development", st.muted_at(11));
}

void show_application(SettingsState& s, const Styles& st) {
    ui::label("Application Settings", st.heading);
    ui::vgap(12);
    ui::checkbox("Enable auto-save", s.auto_save);
    // The interval row shows only while auto-save is on. A hidden interval keeps its value in the
    // state.
    if (s.auto_save) {
        ImGui::SameLine(0.0f, 8.0f);
        row_label("Interval:");
        ImGui::SameLine();
        drag_u64("##auto_save_interval", s.auto_save_interval, 10, 3600);
        ImGui::SameLine();
        row_label("seconds");
    }
    section_gap(12);
    ui::label("Logging", st.sub_heading);
    ui::vgap(6);
    row_label("Max log entries:");
    ImGui::SameLine();
    // Both bounds are inclusive and also clamp typed input, so a typed 500 is stored as 1000.
    drag_u64("##max_log_entries", s.max_log_entries, 1000, 100000);
    row_label("Log level:");
    ImGui::SameLine();
    combo("##log_level", s.log_level, kLogLevels);
    section_gap(12);
    ui::label("General", st.sub_heading);
    ui::vgap(6);
    ui::checkbox("Enable telemetry collection", s.telemetry_collection);
    ui::vgap(12);
    ui::label("Changes to log level require application restart", st.muted_at(11));
}

void show_telemetry(SettingsState& s, const Styles& st) {
    ui::label("Telemetry Configuration", st.heading);
    ui::vgap(12);
    ui::label("Configure OpenTelemetry metrics export to external servers", st.muted_at(12));
    ui::vgap(12);
    ui::checkbox("Enable telemetry export", s.telemetry_export);
    ui::vgap(12);
    // The endpoint, key and interval fields show only while export is enabled. Their values stay
    // in the state while hidden.
    if (s.telemetry_export) {
        ui::label("Telemetry Endpoint", st.field_label);
        text_field("##telemetry_endpoint", s.telemetry_endpoint, st);
        ui::label("Example: https://otel-collector.example.com:4318", st.muted_at(11));
        ui::vgap(12);
        ui::label("API Key (optional)", st.field_label);
        // Masked on screen; the key is never logged either.
        text_field("##api_key", s.api_key, st, ImGuiInputTextFlags_Password);
        ui::vgap(12);
        row_label("Export interval:");
        ImGui::SameLine();
        drag_u64("##export_interval", s.export_interval, 60, 3600);
        ImGui::SameLine();
        row_label("seconds");
        ui::vgap(12);
        row_label("Status:");
        ImGui::SameLine();
        // A fixed text: nothing here checks the connection.
        row_label("Not configured", st.muted_at(12));
        ui::vgap(12);
        button_row({"Test Connection", "Export Now"});
    } else {
        ui::label("Telemetry export is disabled. Enable it above to configure.", st.muted_at(12));
    }
    section_gap(12);
    ui::label("Available Metrics", st.sub_heading);
    ui::vgap(6);
    for (std::string_view m : kMetrics) {
        ui::label(fmt::format("  • {}", m), st.muted_at(11));
    }
}

void show_localization(SettingsState& s, const state::AppState& app_state, const Styles& st) {
    ui::label("Localization Settings", st.heading);
    ui::vgap(12);
    ui::label("Default Fusion Type", st.field_label);
    combo("##default_fusion", s.default_fusion, kFusions);
    ui::vgap(12);
    ui::label("Default Enabled Modules", st.field_label);
    ui::vgap(6);
    for (const Choice& m : kModules) {
        bool ticked = s.has_default_module(m.value);
        // The checkbox edits a local copy. The vector changes only on the frame the tick changes,
        // so untouched keys keep their order.
        if (ui::checkbox(m.label, ticked)) {
            s.set_default_module(m.value, ticked);
        }
    }
    ui::vgap(12);
    ui::checkbox("Automatically load maps on startup", s.auto_load_maps);
    section_gap(12);
    ui::label("Current Configuration", st.sub_heading);
    ui::vgap(6);
    // The live run settings of the inputs panel, not the defaults above.
    ui::label(configuration_line(app_state.service_state.core.fusion_type, app_state.enable_visual,
                                 app_state.enable_rf, app_state.enable_magnetic,
                                 app_state.enable_barometric, app_state.enable_sky),
              st.muted_at(11));
}

void show_ui(SettingsState& s, const Styles& st) {
    ui::label("UI Settings", st.heading);
    ui::vgap(12);
    ui::label("Visual", st.sub_heading);
    ui::vgap(6);
    ui::checkbox("Enable animations", s.animations);
    ui::checkbox("Compact mode", s.compact_mode);
    ui::vgap(12);
    row_label("Font size:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kDragWidth);
    {
        const float lo = 10.0f;
        const float hi = 20.0f;
        ui::drag_number("##font_size", ImGuiDataType_Float, &s.font_size, 1.0f, &lo, &hi, "%.1f",
                        ImGuiSliderFlags_AlwaysClamp);
    }
    ui::probe::record_item("##font_size", true);
    ImGui::SameLine();
    row_label("px");
    section_gap(12);
    ui::label("Layout", st.sub_heading);
    ui::vgap(6);
    ui::label("Note: Layout customization coming soon", st.muted_at(11));
}

void show_navigation(state::AppState& app_state, const theme::ThemePalette& palette, bool dark) {
    // Recorded before drawing so that reserve_width measures the column from its left edge.
    const float left = ImGui::GetCursorScreenPos().x;
    ui::label("Settings", ui::strong({16, palette[5]}));
    ui::vgap(8);
    const theme::Rgba selected_fill =
        dark ? theme::rgba(40, 80, 140, 40) : theme::rgba(200, 230, 255, 80);
    const ImVec4 clear(0, 0, 0, 0);
    // c7 on its translucent fill over the dark window is about 2:1: a lighter shade of it.
    const theme::Rgba selected_text =
        theme::readable_on(palette[7], theme::over(selected_fill, ui::window_fill()));
    // Three style variables are pushed here and popped together after the loop. The two colours
    // pushed in each pass are popped inside that pass.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.0f, 0.5f));
    for (const SectionInfo& section : kSections) {
        const bool selected = app_state.settings_section == section.key;
        ImGui::PushStyleColor(ImGuiCol_Button, selected ? selected_fill.vec4() : clear);
        ImGui::PushStyleColor(ImGuiCol_Border, selected ? palette[7].vec4() : clear);
        // Each button gets its own id scope from its key, so labels never share an id.
        ImGui::PushID(section.key.data(), section.key.data() + section.key.size());
        const theme::Rgba text = selected ? selected_text : theme::strong_text(dark);
        if (ui::button(section.label, {12, text}, kNavButtonSize)) {
            // show_body runs after this in the same frame, so the newly chosen section draws at
            // once.
            app_state.settings_section = std::string(section.key);
        }
        ImGui::PopID();
        ImGui::PopStyleColor(2);
        ui::vgap(4);
    }
    ImGui::PopStyleVar(3);
    reserve_width(left, kNavWidth);
}

void show_body(state::AppState& app_state, const theme::ThemePalette& palette, bool dark) {
    const float left = ImGui::GetCursorScreenPos().x;
    // The body claims the available width minus 20, clamped at zero so a narrow window gives no
    // negative width.
    const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x - 20.0f);
    const theme::Rgba strong = theme::strong_text(dark);
    const Styles st{ui::strong({18, palette[5]}),
                    ui::strong({13, strong}),
                    {12, strong},
                    theme::muted_text(dark),
                    palette[0]};
    SettingsState& s = app_state.settings_state;
    const std::string& key = app_state.settings_section;
    // Any key not listed, including an empty string, falls through to the prompt.
    if (key == "user") {
        show_user(s, st);
    } else if (key == "project") {
        show_project(s, st);
    } else if (key == "app") {
        show_application(s, st);
    } else if (key == "telemetry") {
        show_telemetry(s, st);
    } else if (key == "localization") {
        show_localization(s, app_state, st);
    } else if (key == "ui") {
        show_ui(s, st);
    } else {
        ui::label("Select a settings section");
    }
    reserve_width(left, width);
}

// Navigation column, a vertical separator, the section body.
void show_section_row(state::AppState& app_state, const theme::ThemePalette& palette, bool dark) {
    // Indents the row 8 points from the child's left edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 8.0f);
    const float top = ImGui::GetCursorScreenPos().y;
    ImGui::BeginGroup();
    show_navigation(app_state, palette, dark);
    ImGui::EndGroup();
    float bottom = ImGui::GetItemRectMax().y;
    // The 30-point gap is 12 of space, a 6-wide slot for the line and 12 more. The line sits 15
    // back from the body's left edge, in the slot's middle: a body starting at x 250 puts the line
    // at 235.
    ImGui::SameLine(0.0f, 12.0f + 6.0f + 12.0f);
    const float separator_x = ImGui::GetCursorScreenPos().x - 12.0f - 3.0f;
    ImGui::BeginGroup();
    show_body(app_state, palette, dark);
    ImGui::EndGroup();
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    // Drawn after both groups, so the line spans from the row's top to the taller column's bottom.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(separator_x, top), ImVec2(separator_x, bottom),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
}

// Save left of Cancel, Cancel at the right edge. Which one was clicked.
struct ButtonRow {
    bool save = false;
    bool cancel = false;
};

ButtonRow show_buttons(const theme::ThemePalette& palette) {
    const ui::TextStyle save_style{13, theme::rgb(255, 255, 255)};
    const ui::TextStyle cancel_style{};
    const float save_w = ui::button_width("Save", save_style, kSaveSize);
    const float cancel_w = ui::button_width("Cancel", cancel_style);
    // Right-aligns the pair: Cancel at the content edge, 8 points of gap, then Save. The max stops
    // a narrow window from pushing Save left of the cursor.
    const float x = ImGui::GetWindowContentRegionMax().x - cancel_w - 8.0f - save_w;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x));
    const float row_y = ImGui::GetCursorPosY();
    ButtonRow clicked;
    ImGui::PushStyleColor(ImGuiCol_Button, palette[7].vec4());
    clicked.save = ui::button("Save", save_style, kSaveSize);
    const float save_bottom = ImGui::GetItemRectMax().y;
    ImGui::PopStyleColor();
    ImGui::SameLine(0.0f, 8.0f);
    float frame_h = 0.0f;
    {
        // The frame height is measured in Cancel's font size; the font scope ends before the
        // button is drawn.
        fonts::ScopedFont font(cancel_style.size);
        frame_h = ImGui::GetFrameHeight();
    }
    // Centres Cancel on the taller Save, e.g. 32 and 20 give an offset of 6. A Cancel taller than
    // Save keeps offset 0.
    ImGui::SetCursorPosY(row_y + std::max(0.0f, (kSaveSize.y - frame_h) * 0.5f));
    clicked.cancel = ui::button("Cancel", cancel_style);
    // The centred Cancel starts its line lower, and the toolkit counts a whole row from there;
    // the row ends with the taller Save all the same.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->DC.CursorMaxPos.y = std::max(save_bottom, ImGui::GetItemRectMax().y);
    return clicked;
}

}  // namespace

void show_settings_panel(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette) {
    // A null context keeps whichever ImGui context is current.
    if (ctx != nullptr) {
        ImGui::SetCurrentContext(ctx);
    }
    state::AppState& app_state = app.state;
    const bool dark = app_state.dark_mode;
    bool open = app_state.show_settings;  // the title-bar control clears this copy
    ButtonRow clicked;

    fonts::DisplayText title(kWindowTitle);
    // 800×600 initially, never below 600×400. NoSavedSettings keeps ImGui from persisting the
    // window's size and position.
    ui::place_window(title.c_str(), {.size = ImVec2(800, 600), .min_size = ImVec2(600, 400)});
    if (ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        const ImGuiStyle& style = ImGui::GetStyle();
        ui::vgap(8);
        // The rows under the sections (12 points, the separator, 8 points, the buttons) take
        // more than 60 points with the toolkit's item spacing: the height they took in the
        // previous frame is kept, so that the buttons always fit and no room stays empty.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        // The ids come from the window's id stack, so both stored heights belong to this window.
        const ImGuiID below_key = ImGui::GetID("##settings_below_height");
        const ImGuiID content_key = ImGui::GetID("##settings_content_height");
        // First-frame estimate of the height below the area: two item spacings, 12, the separator,
        // 8, the Save height and the bottom window padding.
        const float first_below = style.ItemSpacing.y * 2.0f + 12.0f + ui::separator_height(6) +
                                  8.0f + kSaveSize.y + style.WindowPadding.y;
        // The stored or estimated height never counts as less than 60.
        const float below = std::max(60.0f, storage->GetFloat(below_key, first_below));
        // Clamped to 1 because a zero child height makes ImGui fill all the remaining space,
        // leaving no room for the buttons.
        const float room = std::max(1.0f, ImGui::GetContentRegionAvail().y - below);
        // The scroll area is only as high as its content, up to the room there is; the content
        // height of the previous frame is kept in the window's storage.
        const float last_content = storage->GetFloat(content_key, 0.0f);
        // On the first frame nothing is stored, so the area takes all the room. Later frames
        // shrink it to the last content height.
        const float height = last_content > 0.0f ? std::min(room, last_content) : room;
        if (ImGui::BeginChild("##settings_sections", ImVec2(0.0f, height), false)) {
            show_section_row(app_state, palette, dark);
            // The trailing item spacing after the last row is not counted. The stored height never
            // drops below 1, so it never reads as "nothing stored".
            storage->SetFloat(content_key,
                              std::max(1.0f, ImGui::GetCursorPosY() - style.ItemSpacing.y));
        }
        // EndChild must run whether or not BeginChild returned true.
        ImGui::EndChild();
        const float area_bottom = ImGui::GetItemRectMax().y;
        ui::vgap(12);
        ui::separator(6);
        ui::vgap(8);
        clicked = show_buttons(palette);
        // Measured from the area's bottom to the lowest point the buttons reached; show_buttons
        // set that point for Save's full height. The next frame reserves this height.
        storage->SetFloat(below_key, ImGui::GetCurrentWindow()->DC.CursorMaxPos.y - area_bottom);
    }
    // End must run whether or not Begin returned true.
    ImGui::End();

    if (clicked.save) {
        app_state.push_toast("✅ Settings saved");  // nothing is stored
    }
    // Save or Cancel closes the window. Otherwise the copy decides: the title-bar control clears
    // it, and it stays set if nothing was pressed.
    app_state.show_settings = clicked.save || clicked.cancel ? false : open;
}

}  // namespace kestrin_core::gui::widgets::settings_panel
