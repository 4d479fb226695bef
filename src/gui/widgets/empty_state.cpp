/*
 * Draws the empty-state block as one group whose items are each centred: an 80-point gap, a
 * 56-point tinted icon, the title, the message and, when given, an italic hint, then a closing
 * 80-point gap.
 */
#include "gui/widgets/empty_state.hpp"

#include "gui/ui.hpp"

namespace kestrin_core::gui::widgets::empty_state {

void show_empty_state(std::string_view icon, std::string_view title, std::string_view message,
                      std::optional<std::string_view> hint, const theme::ThemePalette& palette,
                      bool dark) {
    ImGui::BeginGroup();
    ui::vgap(80);
    // The icon is greyed and partly transparent, with a lighter grey in dark mode than in light
    // mode.
    const theme::Rgba icon_colour = dark ? theme::rgb(150, 160, 175).with_alpha(180)
                                         : theme::rgb(120, 120, 120).with_alpha(200);
    ui::centered_label(icon, {56, icon_colour});
    ui::vgap(24);
    ui::centered_label(title, ui::strong({20, palette[5]}));
    ui::vgap(12);
    ui::centered_label(message, {14, theme::strong_text(dark)});
    // The 16-point gap above the hint is drawn only with the hint, so a missing hint leaves no
    // space behind.
    if (hint) {
        ui::vgap(16);
        ui::centered_label(*hint, ui::italic({13, theme::muted_text(dark)}));
    }
    ui::vgap(80);
    // The block ends with its gap: an empty item carries the cursor past it.
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::EndGroup();
}

}  // namespace kestrin_core::gui::widgets::empty_state
