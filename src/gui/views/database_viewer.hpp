// The Database Viewer window's record: which table is shown, the refresh settings and the
// column widths measured for the table last shown. The window's drawing is added to this module
// by the views; this part holds no toolkit types.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin_core::gui::views::database_viewer {

// The texts of one table as the grid shows them: the header labels and one row of cells per
// record, newest first (the queries' order).
struct TableText {
    std::vector<std::string_view> headers;
    std::vector<std::vector<std::string>> rows;
    // Rows that could not be read as records, shown among the others with their stored texts.
    std::size_t odd_rows = 0;

    bool operator==(const TableText&) const = default;
};

// The grid's column widths with the texts and the font they were measured with. Measuring a
// thousand rows of text costs more than the rest of the frame, while the rows read anew every
// frame rarely change: the texts are measured again only when these inputs differ.
struct ColumnWidthCache {
    std::string key;             // the table shown
    TableText table;             // its texts, as last read
    const void* font = nullptr;  // the toolkit font they were measured in
    float font_size = 0.0f;      // px
    std::vector<float> widths;   // px, one per column: the longest text, at least the minimum
    uint64_t measurements = 0;   // times the texts were measured (0: never)
};

struct DbViewerState {
    std::string selected_table = "logs";
    std::chrono::steady_clock::time_point last_refresh = std::chrono::steady_clock::now();
    int32_t row_limit = 1000;
    bool auto_refresh = false;
    ColumnWidthCache columns;
    // Why there is no database (shown in the not-available block), when known.
    std::optional<std::string> unavailable_cause;
    // What the database log sink cannot store, while that lasts.
    std::optional<std::string> store_notice;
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

#include "core/result.hpp"
#include "gui/database.hpp"
#include "gui/theme.hpp"

namespace kestrin_core::gui::views::database_viewer {

// Text colour of the selected table button, whose fill is c7 (dark blue in both modes).
inline constexpr theme::Rgba kSelectedTableText = theme::rgb(255, 255, 255);

// The selected table read through its list query and formatted; the table's error text
// ("Error loading logs: {}", ...) when the query fails, and then `busy` tells whether it failed
// only because the database was busy. A row that cannot be read stands in its place with the
// stored texts of its columns. An unknown key reads as "logs".
Result<TableText, std::string> read_table(std::string_view key, const database::Database& db,
                                          int32_t row_limit, bool* busy = nullptr);

// The longest wait of the per-frame read for the connection or another program's lock.
inline constexpr std::chrono::milliseconds kFrameReadWait{10};

// The note shown above the rows read last while the database is busy.
inline constexpr std::string_view kBusyNote =
    "⏳ The database is busy (another program or operation holds it); showing the rows read last";

// The heading shown above a non-empty table ("Maps ({})", ...; for "logs" the left part
// "Application Logs") and the text shown for an empty one ("No maps found", ...).
std::string table_heading(std::string_view key, std::size_t rows);
std::string_view empty_text(std::string_view key);

// Keeps `table`, the texts of table `key` just read, in the cache and returns the cache, whose
// widths are measured anew (in the current font) only when the key, the texts or the font differ
// from the last measurement. Needs a current toolkit frame.
const ColumnWidthCache& update_column_widths(ColumnWidthCache& cache, std::string_view key,
                                             TableText&& table);

// The window body: header with Auto-refresh and Refresh, then either the not-available block
// (no database) or the table selector and the selected table, queried anew every frame.
void show_database_viewer(DbViewerState& state, const std::optional<database::Database>& db,
                          const theme::ThemePalette& palette, bool dark);

}  // namespace kestrin_core::gui::views::database_viewer
