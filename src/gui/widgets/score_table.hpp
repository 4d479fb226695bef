// The per-module score table of the last localization and the colour of a score.
#pragma once

#include <span>

#include "core/localizer.hpp"
#include "gui/theme.hpp"
#include "gui/ui.hpp"

namespace kestrin_core::gui::widgets::score_table {

// Scores are distances, lower is better: green below 0.1, yellow below 0.5, red otherwise
// (also for a score that is not a number).
theme::Rgba score_colour(double score, bool dark);

// The toolkit's group box around the results' blocks: inner margin 6, the widgets' rounding and
// a 1-wide stroke in c6; across the whole width with `fill_width`.
ui::FrameStyle group_box(const theme::ThemePalette& palette, bool fill_width);

// The empty state without scores, else one row per score in list order.
void show_score_table(std::span<const core::localizer::ScoredPose> scores,
                      const theme::ThemePalette& palette, bool dark);

}  // namespace kestrin_core::gui::widgets::score_table
