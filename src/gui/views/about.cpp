/*
 * Draws the About window's body as a centred column: name, version with commit, build date, a
 * description and a feature list, with separators and gaps between them, then a Close button that
 * clears the caller's flag.
 */
#include "gui/views/about.hpp"

#include <fmt/format.h>

#include "gui/ui.hpp"
#include "gui/version.hpp"

namespace kestrin_core::gui::views::about {

void show_about(const theme::ThemePalette& palette, bool dark, bool& show_about) {
    const theme::Rgba muted = theme::muted_text(dark);
    ui::vgap(8);
    ui::centered_label(version::kAppName, ui::strong({18, palette[5]}));
    ui::centered_label(version::full_version_info(), {12, muted, fonts::Family::Monospace});
    ui::centered_label(fmt::format("Built: {}", version::kBuildDate), {10, muted});
    ui::vgap(12);
    ui::separator(6);
    ui::vgap(12);
    ui::centered_label("Desktop UI for multimodal localization experiments.");
    ui::centered_label("Built with C++20, Dear ImGui, GLFW, OpenGL and SQLite.");
    ui::vgap(8);
    ui::centered_label("Features:", ui::strong({fonts::kDefaultSize, theme::strong_text(dark)}));
    ui::centered_label("• Multi-modal localization (Visual, RF, Magnetic)");
    ui::centered_label("• Real-time pose estimation");
    ui::centered_label("• Map-based localization");
    ui::centered_label("• Dark/light mode support");
    ui::vgap(8);
    // The button is centred by hand: it is measured with the default style ui::button draws it in,
    // and the cursor moves right by half the spare width; when it does not fit, it stays at the
    // left edge.
    const float w = ui::button_width("Close");
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > w) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
    }
    if (ui::button("Close")) {
        show_about = false;
    }
}

}  // namespace kestrin_core::gui::views::about
