/*
 * Writes a tab-separated text picture of each frame for an outside test reader: one frame line,
 * one line per active visible window and one per item the probe recorded. The first call to
 * after_frame reads the environment into g_target and switches the probe on, so that first dump
 * lists no items. Each later call formats the toolkit's state and the probe's records, clears the
 * records and replaces the file.
 */
#include "gui/ui_probe_dump.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/ui.hpp"

namespace kestrin_core::gui::ui_probe_dump {

namespace {

// Read once: the dump is a property of the process, not of a frame.
struct DumpTarget {
    bool checked = false;
    std::optional<std::filesystem::path> path;
    // Counts dumped frames from 1 and leads each frame line, so a reader can tell a new dump from
    // the last one.
    uint64_t frame = 0;
};
DumpTarget g_target;

// Only backslash, tab and line feed are escaped, which keeps each record on one line with
// unambiguous fields; any other byte passes through as it is.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

void after_frame() {
    if (!g_target.checked) {
        g_target.checked = true;
        // Read on the first call only; an unset or empty variable leaves the probe off and makes
        // every later call return at once.
        const char* path = std::getenv("TAMBERLYN_UI_PROBE");
        if (path != nullptr && path[0] != '\0') {
            g_target.path = std::filesystem::path(path);
            ui::probe::set_enabled(true);  // records from the next frame on
        }
    }
    if (!g_target.path) {
        return;
    }
    ++g_target.frame;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    std::string text =
        fmt::format("frame\t{}\t{}\t{}\t{}\t{}\t{}\n", g_target.frame, g.IO.DisplaySize.x,
                    g.IO.DisplaySize.y, g.IO.MousePos.x, g.IO.MousePos.y,
                    escaped(g.HoveredWindow != nullptr ? g.HoveredWindow->Name : ""));
    for (const ImGuiWindow* w : g.Windows) {
        if (!w->Active || w->Hidden) {
            continue;
        }
        text += fmt::format("window\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", escaped(w->Name),
                            w->Pos.x, w->Pos.y, w->Size.x, w->Size.y, w->InnerClipRect.Min.x,
                            w->InnerClipRect.Min.y, w->InnerClipRect.Max.x, w->InnerClipRect.Max.y);
    }
    for (const ui::ProbedItem& item : ui::probe::items()) {
        text += fmt::format("item\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", escaped(item.label), item.min.x,
                            item.min.y, item.max.x, item.max.y, escaped(item.window),
                            item.is_button ? 1 : 0);
    }
    ui::probe::clear();

    // The text is written to "<path>.tmp" and renamed over the target; a failed write returns
    // before the rename, leaving the previous dump, and a rename error is ignored.
    std::filesystem::path tmp = *g_target.path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, *g_target.path, ec);
}

}  // namespace kestrin_core::gui::ui_probe_dump
