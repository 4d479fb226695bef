/*
 * Draws the database viewer: a header with Refresh and Auto-refresh, a row of table buttons and
 * the selected table as a scrolling grid. read_table turns one store listing into a TableText of
 * headers and display strings, with rows the store could not parse appended as their stored column
 * texts. show_database_viewer reads the selected table on every frame with a bounded wait and,
 * when the store is busy, falls back to the rows kept in state.columns. update_column_widths
 * remeasures only when the font, the key or the texts change, and show_grid applies those widths
 * while keeping any width the user has dragged.
 */
#include "gui/views/database_viewer.hpp"

// ---- drawing ----

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/ui.hpp"

namespace kestrin_core::gui::views::database_viewer {

namespace {

using database::display_utc;
using database::UtcFields;

// Unknown and any value outside the enum fall through to "Unknown".
std::string_view quality_name(core::types::LocalizationQuality q) {
    switch (q) {
        case core::types::LocalizationQuality::Low:
            return "Low";
        case core::types::LocalizationQuality::Medium:
            return "Medium";
        case core::types::LocalizationQuality::High:
            return "High";
        case core::types::LocalizationQuality::Unknown:
            break;
    }
    return "Unknown";
}

// The stored texts of a row that could not be read, one per listed column position.
std::vector<std::string> raw_cells(const database::OddRow& o, std::initializer_list<int> columns) {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (int c : columns) {
        // The order of `columns` becomes the cell order, so it must line up with the headers; for
        // maps, {1, 3, 2, 5, 8} puts stored column 3 under Type and column 2 under Path.
        out.push_back(o.text(static_cast<std::size_t>(c)));
    }
    return out;
}

// Shared by every table: Row turns one parsed record into cells and Odd turns one unreadable row
// into cells, both in header order. A failed listing returns the prefix plus the error's display
// text and, when busy is given, reports whether the store was busy; rows are built only on
// success.
template <class Records, class Row, class Odd>
Result<TableText, std::string> to_table(const database::DbResult<Records>& result,
                                        const std::vector<database::OddRow>& odd,
                                        std::string_view error_prefix,
                                        std::vector<std::string_view> headers, Row row, Odd odd_row,
                                        bool* busy) {
    if (!result.ok()) {
        if (busy != nullptr) {
            *busy = result.error().is_busy();
        }
        return err(fmt::format("{}{}", error_prefix, result.error().display()));
    }
    TableText t;
    t.headers = std::move(headers);
    // Room is made for parsed and unreadable rows together; odd_rows keeps the count of the
    // unreadable ones so the view can warn about them.
    t.rows.reserve(result.value().size() + odd.size());
    t.odd_rows = odd.size();
    // The rows come in the order database::for_each_row gives them, and each callback appends one
    // full row.
    database::for_each_row(
        result.value(), odd, [&](const auto& r) { t.rows.push_back(row(r)); },
        [&](const database::OddRow& o) { t.rows.push_back(odd_row(o)); });
    return t;
}

}  // namespace

// The key picks the listing; any key not matched below, "logs" included, reads the application
// logs. busy is reset first, so the caller sees true only when this read failed on a busy store.
Result<TableText, std::string> read_table(std::string_view key, const database::Database& db,
                                          int32_t row_limit, bool* busy) {
    if (busy != nullptr) {
        *busy = false;
    }
    // Maps and settings are listed whole; row_limit bounds only the other listings.
    const std::optional<int32_t> limit = row_limit;
    // Odd rows show the stored texts of the columns each table lists (by column position).
    std::vector<database::OddRow> odd;
    if (key == "maps") {
        return to_table(
            db.list_maps(false, &odd), odd,
            "Error loading maps: ", {"Name", "Type", "Path", "Created", "Active"},
            [](const database::MapRecord& m) {
                return std::vector<std::string>{m.name, m.map_type, m.directory_path,
                                                display_utc(m.created_at, UtcFields::Date),
                                                m.is_active ? "Yes" : "No"};
            },
            [](const database::OddRow& o) {
                return raw_cells(o, {1, 3, 2, 5, 8});
            },
            busy);
    }
    if (key == "images") {
        return to_table(
            db.list_images(limit, &odd), odd,
            "Error loading images: ", {"File Name", "Dimensions", "Size", "Format", "Loaded"},
            [](const database::ImageRecord& i) {
                // The size is shown in whole kilobytes by integer division: 1536 bytes shows as 1
                // KB, and anything under 1024 as 0 KB.
                return std::vector<std::string>{
                    i.file_name, fmt::format("{}x{}", i.width, i.height),
                    fmt::format("{} KB", i.file_size_bytes / 1024), i.format,
                    display_utc(i.loaded_at, UtcFields::DateMinutes)};
            },
            [](const database::OddRow& o) {
                // Unreadable image rows rebuild the same five cells from stored columns 2 to 8,
                // joining width and height with an x as a parsed row does.
                return std::vector<std::string>{o.text(2),
                                                fmt::format("{}x{}", o.text(4), o.text(5)),
                                                o.text(3), o.text(6), o.text(8)};
            },
            busy);
    }
    if (key == "runs") {
        return to_table(
            db.list_localization_runs(limit, &odd), odd,
            "Error loading runs: ", {"Timestamp", "Quality", "Time (ms)", "Modules"},
            [](const database::LocalizationRunRecord& r) {
                // A missing processing time shows as a dash; the modules are joined with commas,
                // and an empty list gives an empty cell.
                return std::vector<std::string>{
                    display_utc(r.timestamp, UtcFields::DateTime),
                    std::string(quality_name(r.quality)),
                    r.processing_time_ms ? fmt::format("{}", *r.processing_time_ms) : "-",
                    fmt::format("{}", fmt::join(r.enabled_modules, ", "))};
            },
            [](const database::OddRow& o) {
                return raw_cells(o, {1, 6, 7, 8});
            },
            busy);
    }
    if (key == "poses") {
        return to_table(
            db.list_poses(limit, &odd), odd,
            "Error loading poses: ", {"Position", "Timestamp", "Quality"},
            [](const database::PoseRecord& p) {
                // Two decimals: (1.234, 5, -0.5) shows as (1.23, 5.00, -0.50); the unreadable-row
                // variant shows the stored texts unrounded.
                return std::vector<std::string>{
                    fmt::format("({:.2f}, {:.2f}, {:.2f})", p.position_x, p.position_y,
                                p.position_z),
                    display_utc(p.timestamp, UtcFields::DateTime),
                    std::string(quality_name(p.quality))};
            },
            [](const database::OddRow& o) {
                return std::vector<std::string>{
                    fmt::format("({}, {}, {})", o.text(1), o.text(2), o.text(3)), o.text(9),
                    o.text(10)};
            },
            busy);
    }
    if (key == "settings") {
        return to_table(
            db.list_settings(&odd), odd,
            "Error loading settings: ", {"Key", "Value", "Type", "Updated"},
            [](const database::SettingRecord& s) {
                return std::vector<std::string>{s.key, s.value, s.value_type,
                                                display_utc(s.updated_at, UtcFields::Date)};
            },
            [](const database::OddRow& o) {
                return raw_cells(o, {1, 2, 3, 4});
            },
            busy);
    }
    if (key == "osm") {
        return to_table(
            db.list_osm_downloads(limit, &odd), odd, "Error loading OSM downloads: ",
            {"Location", "Radius", "Status", "Downloaded", "Features"},
            [](const database::OsmDownloadRecord& o) {
                // The centre is shown to four decimals and the radius to one (2.34 shows as 2.3
                // km); a missing feature count shows as a dash.
                return std::vector<std::string>{
                    fmt::format("{:.4f}, {:.4f}", o.center_lat, o.center_lon),
                    fmt::format("{:.1f} km", o.radius_km), o.download_status,
                    display_utc(o.downloaded_at, UtcFields::DateMinutes),
                    o.feature_count ? fmt::format("{}", *o.feature_count) : "-"};
            },
            [](const database::OddRow& o) {
                // Stored columns 3, 7, 5 and 6 fill Radius, Status, Downloaded and Features, so
                // they are not taken in stored order.
                return std::vector<std::string>{fmt::format("{}, {}", o.text(1), o.text(2)),
                                                o.text(3), o.text(7), o.text(5), o.text(6)};
            },
            busy);
    }
    // Reached for every key not matched above; a missing location shows as a dash.
    return to_table(
        db.list_logs(limit, &odd), odd,
        "Error loading logs: ", {"Timestamp", "Level", "Target", "Message", "Location"},
        [](const database::ApplicationLogRecord& l) {
            return std::vector<std::string>{display_utc(l.timestamp, UtcFields::DateTime), l.level,
                                            l.target, l.message, l.location.value_or("-")};
        },
        [](const database::OddRow& o) {
            return raw_cells(o, {1, 2, 3, 4, 7});
        },
        busy);
}

// The logs heading has no count, because show_database_viewer puts an entries count at the right
// edge for logs instead.
std::string table_heading(std::string_view key, std::size_t rows) {
    if (key == "maps") {
        return fmt::format("Maps ({})", rows);
    }
    if (key == "images") {
        return fmt::format("Images ({})", rows);
    }
    if (key == "runs") {
        return fmt::format("Localization Runs ({})", rows);
    }
    if (key == "poses") {
        return fmt::format("Poses ({})", rows);
    }
    if (key == "settings") {
        return fmt::format("Settings ({})", rows);
    }
    if (key == "osm") {
        return fmt::format("OSM Downloads ({})", rows);
    }
    return "Application Logs";
}

// Uses the same keys and the same logs fallback as read_table, so an unknown key is read, titled
// and reported empty as logs.
std::string_view empty_text(std::string_view key) {
    if (key == "maps") {
        return "No maps found";
    }
    if (key == "images") {
        return "No images found";
    }
    if (key == "runs") {
        return "No localization runs found";
    }
    if (key == "poses") {
        return "No poses found";
    }
    if (key == "settings") {
        return "No settings found";
    }
    if (key == "osm") {
        return "No OSM downloads found";
    }
    return "No log entries found";
}

namespace {

// A label right-aligned at the end of the current row.
void right_aligned_label(std::string_view text, const ui::TextStyle& style) {
    // Moves back onto the previous item's row and places the text so that its end meets the
    // content region's right edge; when the row already reaches past that point, the text simply
    // follows on it.
    const float w = ui::text_width(text, style);
    ImGui::SameLine();
    const float x = ImGui::GetWindowContentRegionMax().x - w;
    if (x > ImGui::GetCursorPosX()) {
        ImGui::SetCursorPosX(x);
    }
    ui::label(text, style);
}

void show_header(DbViewerState& state, const theme::ThemePalette& palette) {
    ui::label("🗄️ Database Viewer", ui::strong({16, palette[5]}));
    // Right to left: the check box at the right edge, the Refresh button left of it.
    const ImGuiStyle& style = ImGui::GetStyle();
    // The widths below are measured in the font the button and check box are drawn in, so the pair
    // ends exactly at the right edge.
    fonts::ScopedFont font(fonts::kDefaultSize);
    // Check box width: the square frame, the inner gap, then the label text.
    const float check_w =
        ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ui::text_width("Auto-refresh");
    const float refresh_w = ui::button_width("🔄 Refresh");
    ImGui::SameLine();
    const float x =
        ImGui::GetWindowContentRegionMax().x - check_w - style.ItemSpacing.x - refresh_w;
    if (x > ImGui::GetCursorPosX()) {
        ImGui::SetCursorPosX(x);
    }
    if (ui::button("🔄 Refresh")) {
        // Refresh only stamps the time, since the table itself is read on every frame.
        state.last_refresh = std::chrono::steady_clock::now();
    }
    ImGui::SameLine();
    ui::checkbox("Auto-refresh", state.auto_refresh);
}

void show_selector(DbViewerState& state, const theme::ThemePalette& palette) {
    // A narrow 4-point gap between the table buttons that keeps the vertical spacing; the three
    // style vars are popped after the loop.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    bool first = true;
    for (const TableInfo& table : kTables) {
        if (!first) {
            ImGui::SameLine();
        }
        first = false;
        const bool selected = state.selected_table == table.key;
        // An unselected button has no fill, only a border; the number of colours pushed depends on
        // the selection, so `pushed` tracks it for the pop.
        ImGui::PushStyleColor(ImGuiCol_Button, selected ? palette[7].vec4() : ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_Border, selected ? palette[8].vec4() : palette[6].vec4());
        int pushed = 2;
        if (selected) {
            // The selected button keeps its dark fill while hovered or pressed, under light text
            // in both modes (the light mode's dark text is unreadable on it).
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette[7].vec4());
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette[7].vec4());
            pushed += 2;
        }
        // Scopes the button's id by the table key, so buttons with equal labels cannot share an
        // id.
        ImGui::PushID(table.key.data(), table.key.data() + table.key.size());
        const std::optional<theme::Rgba> text =
            selected ? std::optional<theme::Rgba>(kSelectedTableText) : std::nullopt;
        if (ui::button(table.label, {11, text})) {
            // Takes effect in this same frame, because show_database_viewer reads selected_table
            // after drawing the selector.
            state.selected_table = std::string(table.key);
        }
        ImGui::PopID();
        ImGui::PopStyleColor(pushed);
    }
    ImGui::PopStyleVar(3);
}

// Also the floor for a column the user resized.
constexpr float kMinColumnWidth = 100.0f;  // px

// Each column as wide as its widest text, header or cell, and never below the minimum, in the
// current font.
std::vector<float> content_widths(const TableText& table) {
    std::vector<float> widths(table.headers.size(), kMinColumnWidth);
    const auto width_of = [](const auto& text) {
        // DisplayText applies the same display mapping ui::label draws with, and the width is
        // rounded up, so a measured text never comes out a fraction too narrow.
        const fonts::DisplayText shown(text);
        return std::ceil(ImGui::CalcTextSize(shown.begin(), shown.end()).x);
    };
    for (std::size_t c = 0; c < widths.size(); ++c) {
        widths[c] = std::max(widths[c], width_of(table.headers[c]));
    }
    for (const auto& row : table.rows) {
        // Cells beyond the header count are ignored; a short row leaves its missing columns at the
        // width found so far.
        for (std::size_t c = 0; c < widths.size() && c < row.size(); ++c) {
            widths[c] = std::max(widths[c], width_of(row[c]));
        }
    }
    return widths;
}

// The column that also takes the width left in view: the message of a log record, else the
// last column, so that the rows reach across the window.
std::size_t fill_column(const TableText& table) {
    // Found by header text, so only the logs table fills its Message column (column 3); maps fill
    // column 4, their last.
    for (std::size_t c = 0; c < table.headers.size(); ++c) {
        if (table.headers[c] == "Message") {
            return c;
        }
    }
    return table.headers.empty() ? 0 : table.headers.size() - 1;
}

// Gives the columns of the table just begun their widths for this frame, before its layout. The
// widths follow the contents from frame to frame; a column the user has resized keeps the width
// the user gave it (never below the minimum). What was given last is kept in the window's
// storage under `base` to tell the two apart.
void apply_column_widths(ImGuiTable* table, const std::vector<float>& content, std::size_t fill,
                         ImGuiStorage* storage, ImGuiID base) {
    const auto n = static_cast<int>(content.size());
    // Does nothing without a table, or when its column count differs from the number of content
    // widths.
    if (table == nullptr || table->ColumnsCount != n) {
        return;
    }
    // Each column has two storage slots above base: an even one for the width applied last and an
    // odd one for the resized flag; column 2 uses base+4 and base+5.
    const auto applied_id = [&](int c) { return base + static_cast<ImGuiID>(2 * c); };
    const auto resized_id = [&](int c) { return base + static_cast<ImGuiID>(2 * c + 1); };
    std::vector<float> widths(content.size());
    std::vector<bool> resized(content.size());
    for (int c = 0; c < n; ++c) {
        const ImGuiTableColumn& column = table->Columns[c];
        // -1 marks a column that has had no width applied yet, so its first frame never counts as
        // a resize.
        const float applied = storage->GetFloat(applied_id(c), -1.0f);
        bool by_user = storage->GetBool(resized_id(c), false);
        // A request more than half a point from what was applied last frame can only come from the
        // user dragging; the flag is stored and stays set from then on.
        if (applied >= 0.0f && std::abs(column.WidthRequest - applied) > 0.5f) {
            by_user = true;
            storage->SetBool(resized_id(c), true);
        }
        const auto i = static_cast<std::size_t>(c);
        resized[i] = by_user;
        widths[i] = by_user ? std::max(kMinColumnWidth, column.WidthRequest) : content[i];
    }
    // The fill column takes the leftover width only while the user has not resized it.
    if (fill < widths.size() && !resized[fill]) {
        // What is left of the visible width once the other columns and the spacing are placed.
        const float spacing =
            table->OuterPaddingX * 2.0f +
            (table->CellSpacingX1 + table->CellSpacingX2) * static_cast<float>(n - 1) +
            table->CellPaddingX * 2.0f * static_cast<float>(n);
        float others = 0.0f;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            others += c == fill ? 0.0f : widths[c];
        }
        const float left = std::floor(table->InnerClipRect.GetWidth() - spacing - others);
        // The fill column never drops below its content width, so in a narrow window the grid
        // scrolls sideways instead of squeezing it.
        widths[fill] = std::max(widths[fill], left);
    }
    for (int c = 0; c < n; ++c) {
        const float w = widths[static_cast<std::size_t>(c)];
        table->Columns[c].WidthRequest = w;
        // Storing the width just set is what lets the next frame notice a user resize.
        storage->SetFloat(applied_id(c), w);
    }
}

void show_grid(std::string_view key, const TableText& table, const std::vector<float>& widths,
               bool dark) {
    // Fixed-fit sizing with horizontal scrolling keeps each column at the width set here;
    // NoSavedSettings leaves widths to the storage kept by apply_column_widths.
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollX |
                                  ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit |
                                  ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings;
    const int columns = static_cast<int>(table.headers.size());
    // One grid per table, so that each keeps its own column widths.
    ImGui::PushID(key.data(), key.data() + key.size());
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Taken inside the table-key scope, so each table keeps its widths under a base of its own.
    const ImGuiID widths_id = ImGui::GetID("##column_widths");
    // When BeginTable returns false there is no table to end, but the id pushed above must still
    // be popped.
    if (!ImGui::BeginTable("db_viewer_grid", columns, flags)) {
        ImGui::PopID();
        return;
    }
    for (int c = 0; c < columns; ++c) {
        const auto i = static_cast<std::size_t>(c);
        // The initial width only seeds a new column; apply_column_widths overrides the request on
        // every frame.
        ImGui::TableSetupColumn(std::string(table.headers[i]).c_str(),
                                ImGuiTableColumnFlags_WidthFixed, widths[i]);
    }
    // Runs after the columns are set up and before the first row, while the widths can still shape
    // this frame's layout.
    apply_column_widths(ImGui::GetCurrentTable(), widths, fill_column(table), storage, widths_id);
    // Keeps the header row in view while scrolling down.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    // Headers are drawn as ui::label in a header row, so they take the strong face and strong-text
    // colour.
    for (int c = 0; c < columns; ++c) {
        ImGui::TableSetColumnIndex(c);
        ui::label(table.headers[static_cast<std::size_t>(c)],
                  ui::strong({fonts::kDefaultSize, theme::strong_text(dark)}));
    }
    // Only the rows in view are submitted; the rest only take their height.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(table.rows.size()));
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            ImGui::TableNextRow();
            const auto& row = table.rows[static_cast<std::size_t>(r)];
            for (int c = 0; c < columns; ++c) {
                ImGui::TableSetColumnIndex(c);
                // Cells go through ui::label, with the same display mapping content_widths
                // measured.
                ui::label(row[static_cast<std::size_t>(c)]);
            }
        }
    }
    ImGui::EndTable();
    ImGui::PopID();
}

}  // namespace

// Returns the cache untouched, leaving `table` unmoved, when it already holds this key's identical
// texts measured in the current font; otherwise it takes the table over and remeasures every
// column.
const ColumnWidthCache& update_column_widths(ColumnWidthCache& cache, std::string_view key,
                                             TableText&& table) {
    // The cells are drawn in this font; one push for all the texts when they are measured.
    const fonts::ScopedFont font(fonts::kDefaultSize);
    const void* current = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    // Comparing the texts costs a small part of measuring them and misses no change, also
    // one inside a row that keeps its place and the row count.
    const bool same_font =
        cache.font == current && !(cache.font_size < size) && !(size < cache.font_size);
    // A cache that was never measured is always filled, whatever its fields happen to hold.
    if (cache.measurements > 0 && same_font && cache.key == key && cache.table == table) {
        return cache;
    }
    cache.key = std::string(key);
    cache.table = std::move(table);
    cache.font = current;
    cache.font_size = size;
    cache.widths = content_widths(cache.table);
    // A count above zero also tells show_database_viewer that the cache holds rows it can fall
    // back to.
    ++cache.measurements;
    return cache;
}

void show_database_viewer(DbViewerState& state, const std::optional<database::Database>& db,
                          const theme::ThemePalette& palette, bool dark) {
    const theme::Rgba muted = theme::muted_text(dark);
    show_header(state, palette);
    ui::vgap(12);
    ui::separator(6);
    ui::vgap(8);

    // The store notice is shown even when the database is absent.
    if (state.store_notice) {
        ui::wrapped_label(*state.store_notice, {fonts::kDefaultSize, ui::warning_text()});
        ui::vgap(8);
    }

    // Without a database, only the notice and the cause are shown; the selector and grid are
    // skipped.
    if (!db) {
        ui::vgap(8);
        ui::centered_label("⚠️ Database not available", {14, ui::warning_text()});
        ui::vgap(8);
        ui::centered_label("Database could not be initialized", {fonts::kDefaultSize, muted});
        if (state.unavailable_cause) {
            ui::vgap(4);
            ui::centered_label(*state.unavailable_cause, {fonts::kDefaultSize, muted});
        }
        return;
    }

    show_selector(state, palette);
    ui::vgap(12);
    ui::separator(6);
    ui::vgap(8);

    // Read after the selector, so a click in this frame switches the grid at once.
    const std::string key = state.selected_table;
    // Read every frame on the UI thread: never wait out a lock, show the rows read last instead.
    bool busy = false;
    // The read waits at most kFrameReadWait; a failure with the store busy is handled below by
    // showing the rows kept from earlier.
    auto table = read_table(key, db->waiting_at_most(kFrameReadWait), state.row_limit, &busy);
    // The cache is usable only if it was filled for this same key, so switching tables never shows
    // another table's rows.
    const bool have_last = state.columns.measurements > 0 && state.columns.key == key;
    // On a busy read, the note is shown, then this table's cached rows with their cached counts
    // and widths, or nothing when none are kept.
    if (!table && busy) {
        ui::label(kBusyNote, {fonts::kDefaultSize, ui::warning_text()});
        ui::vgap(4);
        if (!have_last || state.columns.table.rows.empty()) {
            return;
        }
    } else if (!table) {
        ui::label(table.error(), {fonts::kDefaultSize, theme::rgb(255, 100, 100)});
        return;
    }
    // Checked only on a fresh read; a busy frame with cached rows skips it.
    if (table && table->rows.empty()) {
        // Forget the rows of a table that is now empty, so a later busy frame shows none.
        state.columns.table.rows.clear();
        ui::centered_label(empty_text(key));
        return;
    }
    // The counts come from the fresh table when there is one, else from the cache.
    const std::size_t rows = table ? table->rows.size() : state.columns.table.rows.size();
    const std::size_t odd_rows = table ? table->odd_rows : state.columns.table.odd_rows;
    ui::label(table_heading(key, rows), {fonts::kDefaultSize, palette[5]});
    if (key == "logs") {
        right_aligned_label(fmt::format("{} entries", rows), {11, muted});
    }
    if (odd_rows > 0) {
        ui::label(fmt::format("⚠️ {} rows could not be read and are shown as stored", odd_rows),
                  {fonts::kDefaultSize, ui::warning_text()});
    }
    ui::vgap(8);
    // A fresh table is moved into the cache and remeasured only when it changed; a busy frame
    // draws the cached table and widths as they are.
    const ColumnWidthCache& columns =
        table ? update_column_widths(state.columns, key, std::move(*table)) : state.columns;
    show_grid(key, columns.table, columns.widths, dark);
}

}  // namespace kestrin_core::gui::views::database_viewer
