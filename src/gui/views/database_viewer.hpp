// The Database Viewer window's record: which table is shown and the refresh settings. The
// window's drawing is added to this module by the views; this part holds no toolkit types.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin_core::gui::views::database_viewer {

struct DbViewerState {
    std::string selected_table = "logs";
    std::chrono::steady_clock::time_point last_refresh = std::chrono::steady_clock::now();
    int32_t row_limit = 1000;
    bool auto_refresh = false;
};

struct TableInfo {
    std::string_view key;
    std::string_view label;
};

// Selector order.
inline constexpr std::array<TableInfo, 7> kTables{{
    {"logs", "📋 Logs"},
    {"maps", "🗺️ Maps"},
    {"images", "🖼️ Images"},
    {"runs", "🎯 Runs"},
    {"poses", "📍 Poses"},
    {"settings", "⚙️ Settings"},
    {"osm", "🌍 OSM"},
}};

}  // namespace kestrin_core::gui::views::database_viewer

// ---- drawing ----

#include <optional>
#include <vector>

#include "core/result.hpp"
#include "gui/database.hpp"
#include "gui/theme.hpp"

namespace kestrin_core::gui::views::database_viewer {

// The texts of one table as the grid shows them: the header labels and one row of cells per
// record, newest first (the queries' order).
struct TableText {
    std::vector<std::string_view> headers;
    std::vector<std::vector<std::string>> rows;
};

// Text colour of the selected table button, whose fill is c7 (dark blue in both modes).
inline constexpr theme::Rgba kSelectedTableText = theme::rgb(255, 255, 255);

// The selected table read through its list query and formatted; the table's error text
// ("Error loading logs: {}", ...) when the query fails. An unknown key reads as "logs".
Result<TableText, std::string> read_table(std::string_view key, const database::Database& db,
                                          int32_t row_limit);

// The heading shown above a non-empty table ("Maps ({})", ...; for "logs" the left part
// "Application Logs") and the text shown for an empty one ("No maps found", ...).
std::string table_heading(std::string_view key, std::size_t rows);
std::string_view empty_text(std::string_view key);

// The window body: header with Auto-refresh and Refresh, then either the not-available block
// (no database) or the table selector and the selected table, queried anew every frame.
void show_database_viewer(DbViewerState& state, const std::optional<database::Database>& db,
                          const theme::ThemePalette& palette, bool dark);

}  // namespace kestrin_core::gui::views::database_viewer
