// Opt-in dump of the item probe for end-to-end tests of the real window. When the environment
// variable TAMBERLYN_UI_PROBE names a file, the probe is switched on and, after every frame, that
// file is replaced (write and rename, so a reader never sees half a frame) with what the frame
// drew: a frame line, one line per window drawn and one per labelled item. Without the variable
// nothing is recorded or written.
//
// Lines, fields separated by tabs; texts escape backslash, tab and line break as \\, \t and \n:
//   frame  <number> <display w> <display h> <pointer x> <pointer y> <hovered window>
//   window <name> <x> <y> <w> <h> <clip min x> <clip min y> <clip max x> <clip max y>
//   item   <label> <min x> <min y> <max x> <max y> <window> <1 for a button, else 0>
// Coordinates are points in the window's client area (the toolkit's screen space); windows come
// back to front.
#pragma once

namespace kestrin_core::gui::ui_probe_dump {

// Call once per frame after the application's update and before rendering.
void after_frame();

}  // namespace kestrin_core::gui::ui_probe_dump
