/*
 * Draws the window shell with Dear ImGui: a top bar, a status bar along the bottom, a central
 * panel between them, an overlay panel over that panel, and floating windows for the database
 * viewer, logs, about, shortcuts and image detail. The three bars and panels go through
 * begin_panel, which pins an undecorated, borderless window in the palette's panel fill to a fixed
 * rectangle of the display; row helpers centre items vertically in a 32-point row. The top bar's
 * buttons write to the flags it is given, and the logs and database-viewer windows clear their
 * open flag through Begin's close button. Every show function calls End after Begin, whatever
 * Begin returned.
 */
#include "gui/shell_panels.hpp"

#include <algorithm>
#include <cfloat>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/ui.hpp"
#include "gui/version.hpp"
#include "gui/widgets/loading.hpp"

namespace kestrin_core::gui::shell_panels {

namespace {

constexpr float kTopBarHeight = 60.0f;     // px: 6 gap, a 32-point row, margins
// The central and overlay panels fill the height between the two bars.
constexpr float kStatusBarHeight = 30.0f;  // px: one 11-point row, margins
constexpr float kRowHeight = 32.0f;        // the settings button's minimum height

// NoBringToFrontOnFocus stops a click on a panel from raising it above the floating windows;
// NoSavedSettings keeps its placement out of the ImGui settings file.
constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoScrollWithMouse;

// A panel: a borderless window in the panel fill over a fixed rectangle of the display.
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, const theme::ThemePalette& palette,
                 ImGuiWindowFlags extra = 0) {
    // Set without a condition, position and size apply every frame, so the panel follows a resized
    // display.
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::style::panel_fill(palette).vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 2.0f));
    const bool open = ImGui::Begin(id, nullptr, kPanelFlags | extra);
    // Begin has already read rounding, border and padding, so popping here keeps them away from
    // windows begun inside the body.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    return open;
}

// Places the next item of height h vertically centred in the row starting at row_y.
void centre_in_row(float row_y, float h) {
    // For the 16-point spinner square the item starts (32 - 16) / 2 = 8 points below row_y.
    ImGui::SetCursorPosY(row_y + (kRowHeight - h) * 0.5f);
}

// A label in a row: same line after the previous item with `gap` points, vertically centred.
void row_label(std::string_view text, const ui::TextStyle& style, float row_y, float gap,
               bool first = false) {
    if (!first) {
        ImGui::SameLine(0.0f, gap);
    }
    centre_in_row(row_y, ui::line_height(style.size));
    ui::label(text, style);
}

}  // namespace

void show_top_bar(const TopBarFlags& state, const theme::ThemePalette& palette) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (begin_panel(kTopPanel, ImVec2(0, 0), ImVec2(display.x, kTopBarHeight), palette)) {
        const bool dark = state.dark_mode;
        const theme::Rgba muted = theme::muted_text(dark);
        // The 6-point gap counted in kTopBarHeight.
        const float row_y = ImGui::GetCursorPosY() + 6.0f;
        const float row_x = ImGui::GetCursorPosX();

        // The right-hand group, laid out from the right edge leftwards: ⚙️, 8 points, Database,
        // Logs, About, Shortcuts, the theme toggle.
        const ImGuiStyle& style = ImGui::GetStyle();
        const ui::TextStyle plain{};
        const ui::TextStyle gear_style{18};
        const ImVec2 gear_min(40.0f, 32.0f);
        const char* toggle = dark ? "☾ Dark" : "☀︎ Light";
        const std::string_view menu[] = {"⌨️ Shortcuts", "❓ About", "📋 Logs",
                                         "🗄️ Database"};
        // The group's width matches how it is laid out: the toggle, then each menu button after
        // one ItemSpacing.x from SameLine(), then 8 points and the gear.
        float width = ui::button_width("⚙️", gear_style, gear_min) + 8.0f +
                      ui::button_width(toggle, plain);
        for (std::string_view m : menu) {
            width += ui::button_width(m, plain) + style.ItemSpacing.x;
        }
        // Window-local, the same coordinates SetCursorPosX takes.
        const float right = ImGui::GetWindowContentRegionMax().x;

        // The buttons stay whole inside the bar: in a narrow bar the subtitle gives way first,
        // then the version text; the title always stays.
        const ui::TextStyle title_style = ui::strong({24});
        const ui::TextStyle version_style{11, muted, fonts::Family::Monospace};
        const ui::TextStyle subtitle_style{13, muted};
        const std::string version_text = version::full_version_info();
        constexpr std::string_view kSubtitle = "Load maps and inputs, then run localization";
        // For example, with right 1000, a group width of 400 and spacing 8, a label is drawn only
        // when its end is at or before x = 592.
        const float left_limit = right - width - style.ItemSpacing.x;
        const float title_end = row_x + ui::text_width("📍 Tamberlyn", title_style);
        const float version_end = title_end + 8.0f + ui::text_width(version_text, version_style);
        // subtitle_end includes the version's width, so the subtitle shows only when the version
        // fits too; that is how the subtitle gives way first.
        const float subtitle_end = version_end + 12.0f + ui::text_width(kSubtitle, subtitle_style);
        row_label("📍 Tamberlyn", title_style, row_y, 0, true);
        if (version_end <= left_limit) {
            row_label(version_text, version_style, row_y, 8);
        }
        if (subtitle_end <= left_limit) {
            row_label(kSubtitle, subtitle_style, row_y, 12);
        }

        ImGui::SameLine();
        // When the labels already reach past right - width, the group starts right after them
        // instead of overlapping them.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));

        // The height assumed for a plain button: one default-size line plus the frame padding
        // above and below.
        const float plain_h = ui::line_height(fonts::kDefaultSize) + style.FramePadding.y * 2;
        centre_in_row(row_y, plain_h);
        {
            // The theme toggle shows its state like a selected item while dark mode is on.
            if (dark) {
                ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_Header]);
            }
            const bool clicked = ui::button(toggle, plain);
            if (dark) {
                // Popped right after the toggle, so only it takes the header colour.
                ImGui::PopStyleColor();
            }
            if (clicked) {
                // Changed after drawing, so the new label and colour show from the next frame.
                state.dark_mode = !state.dark_mode;
            }
        }
        // flags and titles follow the order of menu, index for index.
        bool* const flags[] = {&state.show_shortcuts, &state.show_about, &state.show_logs,
                               &state.show_database_viewer};
        const char* const titles[] = {kShortcutsTitle, kAboutTitle, kLogsTitle,
                                      kDatabaseViewerTitle};
        for (std::size_t i = 0; i < std::size(menu); ++i) {
            ImGui::SameLine();
            centre_in_row(row_y, plain_h);
            if (ui::button(menu[i], plain)) {
                // An open window may lie behind another one: bring it to the front. A window
                // that opens now comes to the front by itself.
                if (*flags[i]) {
                    // Focus is found by title, so this must be the same string the window passes
                    // to Begin.
                    ImGui::SetWindowFocus(titles[i]);
                }
                *flags[i] = true;  // sets, never toggles
            }
        }

        ImGui::SameLine(0.0f, 8.0f);
        centre_in_row(row_y, gear_min.y);
        // Read once before the button, so the highlight reflects the state at the start of the
        // frame even when the click flips it.
        const bool highlighted = state.show_settings;
        const theme::Rgba fill =
            dark ? theme::rgba(40, 80, 140, 60) : theme::rgba(200, 230, 255, 100);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, highlighted ? 1.5f : 0.0f);
        ImGui::PushStyleColor(ImGuiCol_Button, highlighted ? fill.vec4() : ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_Border, palette[7].vec4());
        if (ui::button("⚙️", gear_style, gear_min)) {
            state.show_settings = !state.show_settings;
        }
        // The two colours and two style variables pushed for the gear.
        ImGui::PopStyleColor(2);
        ImGui::PopStyleVar(2);
    }
    // Outside the if: ImGui needs an End for each Begin, even when Begin returns false.
    ImGui::End();
}

void show_status_bar(const StatusBarState& state, const theme::ThemePalette& palette) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // On a display under 90 points high the bar is pushed down to start at 60, below the top bar;
    // at a height of 70 it sits at y = 60.
    const ImVec2 pos(0, std::max(kTopBarHeight, display.y - kStatusBarHeight));
    if (begin_panel(kStatusPanel, pos, ImVec2(display.x, kStatusBarHeight), palette)) {
        const bool dark = state.dark;
        const theme::Rgba muted = theme::muted_text(dark);
        // Centres the 32-point row in the 26 points left after the 2-point top and bottom padding:
        // (30 - 4 - 32) / 2 = -3, so the row starts 3 points above the cursor.
        const float row_y = ImGui::GetCursorPosY() + (kStatusBarHeight - 4.0f - kRowHeight) * 0.5f;
        bool first = true;
        if (state.is_running) {
            // The spinner paints into a 16-point square of its own.
            centre_in_row(row_y, 16.0f);
            const ImVec2 p = ImGui::GetCursorScreenPos();
            // The dummy reserves the square in the layout; the spinner is then painted centred 8
            // points into it.
            ImGui::Dummy(ImVec2(16.0f, 16.0f));
            widgets::loading::paint_loading_spinner(palette, ImVec2(p.x + 8.0f, p.y + 8.0f), 16.0f);
            row_label("⏳ Processing...", {11, palette[11]}, row_y, 8);
            if (!state.status_message.empty()) {
                row_label(state.status_message, {11, muted}, row_y, 8);
            }
            if (state.progress) {
                // A progress of 0.37 shows as "37%".
                row_label(fmt::format("{:.0f}%", static_cast<double>(*state.progress) * 100.0),
                          {11, muted}, row_y, 8);
            }
            first = false;
        } else if (state.last_run_ms) {
            row_label(fmt::format("⏱ Last run: {} ms", *state.last_run_ms), {11, muted}, row_y, 0,
                      true);
            first = false;
        }
        const char* right_text = state.is_running ? "Processing" : "Ready";
        const float w = ui::text_width(right_text, {11});
        // first is false once a label sits on the row, so the right-hand text then joins that row.
        if (!first) {
            ImGui::SameLine();
        }
        // Right-aligned by its width; the max keeps it from moving left over the labels before it.
        ImGui::SetCursorPosX(
            std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
        centre_in_row(row_y, ui::line_height(11));
        ui::label(right_text, {11, muted});
    }
    ImGui::End();
}

void show_central_panel(const theme::ThemePalette& palette, const std::function<void()>& body) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float top = kTopBarHeight;
    // Keeps the height from going negative: at a display height of 70 the bottom becomes 60 and
    // the panel is 0 high.
    const float bottom = std::max(top, display.y - kStatusBarHeight);
    if (begin_panel(kCentralPanel, ImVec2(0, top), ImVec2(display.x, bottom - top), palette)) {
        body();
    }
    ImGui::End();
}

void show_overlay_panel(const theme::ThemePalette& palette, const std::function<void()>& body) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float top = kTopBarHeight;
    const float bottom = std::max(top, display.y - kStatusBarHeight);
    // Its own window over the central panel and its columns, in front of them.
    if (begin_panel(kOverlayPanel, ImVec2(0, top), ImVec2(display.x, bottom - top), palette,
                    ImGuiWindowFlags_NoBackground)) {
        // The panel flags stop focus from raising this window, so it is put in front explicitly
        // each frame.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        body();
    }
    ImGui::End();
}

void show_database_viewer_window(bool& open, const std::function<void()>& body) {
    // A closed window is neither placed nor begun, so it is absent for this frame.
    if (!open) {
        return;
    }
    ui::place_window(kDatabaseViewerTitle,
                     {.size = ImVec2(1000, 700), .min_size = ImVec2(800, 500)});
    if (ImGui::Begin(kDatabaseViewerTitle, &open, ImGuiWindowFlags_NoSavedSettings)) {
        body();
    }
    ImGui::End();
}

void show_logs_window(bool& open, const std::function<void()>& body) {
    if (!open) {
        return;
    }
    ui::place_window(kLogsTitle, {.size = ImVec2(800, 600), .min_size = ImVec2(600, 400)});
    if (ImGui::Begin(kLogsTitle, &open, ImGuiWindowFlags_NoSavedSettings)) {
        body();
    }
    ImGui::End();
}

// No open flag and no early return: the window shows in any frame where it is called, and Begin
// gets no close button.
void show_about_window(const std::function<void()>& body) {
    ui::place_window(kAboutTitle, {.on_appearing = true});
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(kAboutTitle, nullptr, flags)) {
        body();
    }
    ImGui::End();
}

void show_shortcuts_window(const std::function<void()>& body) {
    ui::place_window(kShortcutsTitle, {.size = ImVec2(400, 300), .on_appearing = true});
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(kShortcutsTitle, nullptr, flags)) {
        body();
    }
    ImGui::End();
}

void show_image_detail_window(const std::function<void()>& body) {
    ui::place_window(
        kImageDetailTitle,
        {.size = ImVec2(1000, 700), .min_size = ImVec2(600, 400), .max_size = ImVec2(1200, 900)});
    // Unlike the About and Shortcuts windows, this one stays resizable by the user.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(kImageDetailTitle, nullptr, flags)) {
        body();
    }
    ImGui::End();
}

}  // namespace kestrin_core::gui::shell_panels
