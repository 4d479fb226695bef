// The Database Viewer body over a real SQLite file, drawn headlessly.
#include "gui/views/database_viewer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include <imgui_internal.h>

#include "core/log.hpp"
#include "gui/db_logger.hpp"
#include "gui/logger.hpp"
#include "gui/theme.hpp"
#include "support/headless_ui.hpp"
#include "support/raw_sql.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::views::database_viewer {
namespace {

using testing::HeadlessUi;

// Fixture giving each test a fresh temporary directory with a database opened at localization.db,
// plus one viewer state and one headless UI that persist across all frames drawn within that test.
class DatabaseViewerTest : public ::testing::Test {
  protected:
    // Opens the database in the temporary directory before each test. A failed open stops the test
    // here and prints the error's display text. db is kept in an optional so tests can reset it to
    // draw the not-available view.
    void SetUp() override {
        auto opened = database::Database::open_at(dir.path() / "localization.db");
        ASSERT_TRUE(opened.ok()) << opened.error().display();
        db = std::move(opened).value();
    }

    // Runs SQL against the same file through testing::exec_sql, bypassing the database API. This
    // lets tests insert NULLs, malformed timestamps or unknown qualities, and drop whole tables.
    void exec(const std::string& sql) { testing::exec_sql(dir.path() / "localization.db", sql); }
    // Inserts one image row with fixed 640x480 dimensions and a fixed load time. name is spliced
    // straight into SQL string literals, so it must not contain a single quote.
    void add_image(const std::string& name, int64_t bytes) {
        exec(
            "INSERT INTO images (file_path, file_name, file_size_bytes, width, height, format, "
            "aspect_ratio, loaded_at) VALUES ('/img/" +
            name + "', '" + name + "', " + std::to_string(bytes) +
            ", 640, 480, 'PNG', 1.333, '2026-03-03T10:15:30+00:00')");
    }

    // Draws one frame of the viewer in a 1000x700 window, in dark mode. The same palette mode and
    // flag are passed, so colours and theme agree.
    void draw() {
        ui.frame([&] {
            ImGui::SetNextWindowSize(ImVec2(1000, 700));
            ImGui::Begin("Database Viewer");
            show_database_viewer(state, db, theme::ThemePalette::for_mode(true), true);
            ImGui::End();
        });
    }
    // Draws with the same body as draw() and asks the headless UI to click the item with this
    // label. The result is what ui.click reports, which the tests assert before relying on the new
    // selection.
    bool click(std::string_view label) {
        return ui.click(label, [&] {
            ImGui::SetNextWindowSize(ImVec2(1000, 700));
            ImGui::Begin("Database Viewer");
            show_database_viewer(state, db, theme::ThemePalette::for_mode(true), true);
            ImGui::End();
        });
    }

    // Declared first, so it is destroyed last, after db has closed the file it holds.
    testing::TempDir dir;
    std::optional<database::Database> db;
    // Carries the selection, the measured column widths and the notices from one frame to the
    // next, as the app would between frames.
    DbViewerState state;
    HeadlessUi ui;
};

// Sizes are whole kilobytes, truncated: 2047 / 1024 is about 1.999 and shows as 1 KB, while 1000
// bytes shows as 0 KB.
TEST_F(DatabaseViewerTest, ImageSizeIsWholeKilobytesTruncated) {
    add_image("a.png", 2047);
    add_image("b.png", 1000);
    // The limit of 1000 is far above the row count, so every inserted row comes back.
    auto table = read_table("images", *db, 1000);
    ASSERT_TRUE(table.ok()) << table.error();
    ASSERT_EQ(table->rows.size(), 2u);
    EXPECT_EQ(table->headers, (std::vector<std::string_view>{"File Name", "Dimensions", "Size",
                                                             "Format", "Loaded"}));
    // Row order between the two images is not asserted, so the expected size is chosen by each
    // row's file name.
    for (const auto& row : table->rows) {
        EXPECT_EQ(row[1], "640x480");
        // The load time is shown to the minute, with a space in place of the T and the seconds and
        // offset dropped.
        EXPECT_EQ(row[4], "2026-03-03 10:15");
        EXPECT_EQ(row[2], row[0] == "a.png" ? "1 KB" : "0 KB") << row[0];
    }
    state.selected_table = "images";
    draw();
    // A non-empty images table gets a heading with the row count in parentheses.
    EXPECT_TRUE(ui.has_text("Images (2)"));
    EXPECT_TRUE(ui.has_text("1 KB"));
    EXPECT_TRUE(ui.has_text("0 KB"));
}

TEST_F(DatabaseViewerTest, LogWithoutLocationShowsDash) {
    database::ApplicationLogRecord with;
    with.timestamp = database::UtcTime(std::chrono::seconds(1772532930));  // 2026-03-03 10:15:30
    with.level = "INFO";
    with.target = "kestrin_core::gui::app";
    with.message = "located";
    with.location = "src/gui/app.cpp:42";
    // Copies the located record, then drops its location. Its timestamp is one second later, so it
    // is the newer row and must sort first.
    database::ApplicationLogRecord without = with;
    without.message = "unlocated";
    without.location.reset();
    without.timestamp += std::chrono::seconds(1);
    ASSERT_TRUE(db->create_log(with).ok());
    ASSERT_TRUE(db->create_log(without).ok());

    auto table = read_table("logs", *db, 1000);
    ASSERT_TRUE(table.ok()) << table.error();
    ASSERT_EQ(table->rows.size(), 2u);
    // Newest first.
    EXPECT_EQ(table->rows[0],
              (std::vector<std::string>{"2026-03-03 10:15:31", "INFO", "kestrin_core::gui::app",
                                        "unlocated", "-"}));
    // The record that has a location shows that text in the fifth column instead of a dash.
    EXPECT_EQ(table->rows[1][4], "src/gui/app.cpp:42");

    // No table is selected, so the default view is the logs. Its heading states the count as "2
    // entries" rather than in parentheses.
    draw();
    EXPECT_TRUE(ui.has_text("Application Logs"));
    EXPECT_TRUE(ui.has_text("2 entries"));
    EXPECT_TRUE(ui.has_text("-"));
    EXPECT_TRUE(ui.has_text("Location"));
}

TEST_F(DatabaseViewerTest, RunWithoutProcessingTimeShowsDash) {
    // The newer run has a NULL processing time. The older run has a quality outside the known set
    // and NULL modules.
    exec(
        "INSERT INTO localization_runs (timestamp, quality, processing_time_ms, enabled_modules) "
        "VALUES ('2026-03-03T10:00:00+00:00', 'High', NULL, 'visual,rf')");
    exec(
        "INSERT INTO localization_runs (timestamp, quality, processing_time_ms, enabled_modules) "
        "VALUES ('2026-03-03T09:00:00+00:00', 'odd', 17, NULL)");
    // The key "runs" reads the localization_runs table.
    auto table = read_table("runs", *db, 1000);
    ASSERT_TRUE(table.ok()) << table.error();
    ASSERT_EQ(table->rows.size(), 2u);
    // A NULL time shows as "-", and comma-separated modules gain a space after each comma.
    EXPECT_EQ(table->rows[0],
              (std::vector<std::string>{"2026-03-03 10:00:00", "High", "-", "visual, rf"}));
    // An unrecognised quality shows as "Unknown", and NULL modules show as an empty cell.
    EXPECT_EQ(table->rows[1],
              (std::vector<std::string>{"2026-03-03 09:00:00", "Unknown", "17", ""}));
}

TEST_F(DatabaseViewerTest, OtherTablesFormatTheirColumns) {
    exec(
        "INSERT INTO poses (position_x, position_y, position_z, orientation_w, orientation_x, "
        "orientation_y, orientation_z, covariance_json, timestamp, quality) VALUES "
        "(1.234, -5.678, 0.005, 1, 0, 0, 0, '[]', '2026-03-03T10:00:00+00:00', 'Medium')");
    exec(
        "INSERT INTO osm_downloads (center_lat, center_lon, radius_km, output_directory, "
        "downloaded_at, feature_count, download_status) VALUES (37.77491, -122.41942, 2.05, "
        "'/maps', '2026-03-03T10:05:59+00:00', NULL, 'completed')");
    exec(
        "INSERT INTO maps (name, directory_path, map_type, created_at, updated_at, is_active) "
        "VALUES ('Campus', '/maps/campus', 'osm', '2026-03-01T08:00:00+00:00', "
        "'2026-03-02T08:00:00+00:00', 0)");
    // Positions show as a two-decimal triple: 1.234 becomes 1.23, -5.678 becomes -5.68, and 0.005
    // becomes 0.01 because the double nearest 0.005 lies just above it.
    auto poses = read_table("poses", *db, 1000);
    ASSERT_TRUE(poses.ok());
    EXPECT_EQ(poses->rows[0],
              (std::vector<std::string>{"(1.23, -5.68, 0.01)", "2026-03-03 10:00:00", "Medium"}));
    // The key "osm" reads osm_downloads. Coordinates keep four decimals (37.77491 becomes
    // 37.7749). The radius 2.05 shows as 2.0 km because its nearest double lies just below 2.05. A
    // NULL feature count shows as "-".
    auto osm = read_table("osm", *db, 1000);
    ASSERT_TRUE(osm.ok());
    EXPECT_EQ(osm->rows[0], (std::vector<std::string>{"37.7749, -122.4194", "2.0 km", "completed",
                                                      "2026-03-03 10:05", "-"}));
    // Maps show name, type and path in that order. The creation time is reduced to the date, and
    // is_active 0 shows as "No".
    auto maps = read_table("maps", *db, 1000);
    ASSERT_TRUE(maps.ok());
    EXPECT_EQ(maps->rows[0],
              (std::vector<std::string>{"Campus", "osm", "/maps/campus", "2026-03-01", "No"}));
}

// An empty table shows its own empty text, and no counted heading is drawn at all.
TEST_F(DatabaseViewerTest, EmptyTableShowsItsEmptyTextAndNoHeading) {
    state.selected_table = "images";
    draw();
    EXPECT_TRUE(ui.has_text("No images found"));
    EXPECT_TRUE(ui.texts_containing("Images (").empty());
}

// Dropping the table makes reading it fail, so the viewer draws exactly one error line in place of
// the grid and heading.
TEST_F(DatabaseViewerTest, QueryErrorIsShownInPlaceOfTheTable) {
    exec("DROP TABLE maps");
    state.selected_table = "maps";
    draw();
    auto errors = ui.texts_containing("Error loading maps: ");
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 succeeds only when the text starts with the prefix.
    EXPECT_EQ(errors[0].rfind("Error loading maps: ", 0), 0u);
    EXPECT_TRUE(ui.texts_containing("Maps (").empty());
}

// The first frame shows logs by default. Clicking a table button must store the new key in state
// so the next frame draws that table.
TEST_F(DatabaseViewerTest, SelectorSwitchesTableAndSelectionPersists) {
    draw();
    EXPECT_TRUE(ui.has_text("No log entries found"));
    ASSERT_TRUE(click("🗺️ Maps"));
    EXPECT_EQ(state.selected_table, "maps");
    draw();
    EXPECT_TRUE(ui.has_text("No maps found"));
    // The selected button carries the c7 fill.
    const ui::ProbedItem* maps = ui.find("🗺️ Maps");
    ASSERT_NE(maps, nullptr);
    // The selected button's area contains palette entry 7 in its vertices; the unselected logs
    // button must not.
    EXPECT_TRUE(
        ui.has_vertex_colour(theme::ThemePalette::for_mode(true)[7].u32(), maps->min, maps->max));
    const ui::ProbedItem* logs = ui.find("📋 Logs");
    ASSERT_NE(logs, nullptr);
    EXPECT_FALSE(
        ui.has_vertex_colour(theme::ThemePalette::for_mode(true)[7].u32(), logs->min, logs->max));
}

TEST_F(DatabaseViewerTest, RowLimitBoundsTheLogs) {
    // Five records whose seconds are 0 to 4. The timestamp is built by appending one digit, which
    // only holds for i below 10.
    for (int i = 0; i < 5; ++i) {
        exec(
            "INSERT INTO application_logs (timestamp, level, target, message) VALUES "
            "('2026-03-03T10:00:0" +
            std::to_string(i) + "+00:00', 'INFO', 't', 'm" + std::to_string(i) + "')");
    }
    // With a limit of 3, only the three newest records return, so the first row is m4.
    auto table = read_table("logs", *db, 3);
    ASSERT_TRUE(table.ok());
    ASSERT_EQ(table->rows.size(), 3u);
    EXPECT_EQ(table->rows[0][3], "m4");
}

// ---------------------------------------------------------------------------------------------
// Column widths

// The grid drawn in the last frame.
ImGuiTable* last_grid(HeadlessUi& ui) {
    // Walks ImGui's pool of tables and returns the first whose LastFrameActive equals the current
    // frame count, i.e. the grid submitted in the frame just drawn. It returns nullptr when no
    // grid was drawn, for example for an empty table or an error.
    ImGuiContext& g = *ui.context();
    for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
        ImGuiTable* t = g.Tables.TryGetMapData(i);
        if (t != nullptr && t->LastFrameActive == g.FrameCount) {
            return t;
        }
    }
    return nullptr;
}

// One width scenario: a table key, the SQL that fills it, the column expected to absorb the spare
// width, and whether the content is wide enough to scroll.
struct WidthCase {
    const char* name;
    std::string key;
    std::string rows_sql;     // what the table holds
    std::size_t fill_column;  // the column that also takes the width left in view
    bool scrolls;             // wider than the window: the fill column keeps its text width
};

// Gives gtest a readable name for each case instead of a dump of the struct's bytes.
void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << c.name;
}

class ColumnWidths : public DatabaseViewerTest, public ::testing::WithParamInterface<WidthCase> {};

// Each column is as wide as its longest text (header or cell) and at least 100; the fill column
// also takes what is left of the window's width, so the rows reach across it.
TEST_P(ColumnWidths, FollowTheLongestTextWithAFloorAndFillTheWindow) {
    // Parameterised check over the cases below: each column's given width must match its widest
    // text or the 100 floor, and the grid must span the window unless it scrolls.
    const WidthCase& c = GetParam();
    exec(c.rows_sql);
    state.selected_table = c.key;
    auto table = read_table(c.key, *db, 1000);
    ASSERT_TRUE(table.ok()) << table.error();
    // The width of each column's longest text, header or cell (measured inside a frame).
    std::vector<float> longest(table->headers.size(), 0.0f);
    // Text widths are measured inside a frame, where the font is set up, using the same
    // ui::text_width the expectations depend on.
    ui.frame([&] {
        for (std::size_t i = 0; i < longest.size(); ++i) {
            longest[i] = ui::text_width(table->headers[i]);
            for (const auto& row : table->rows) {
                longest[i] = std::max(longest[i], ui::text_width(row[i]));
            }
        }
    });
    // Several frames are drawn so that widths fitted in earlier frames have settled before they
    // are read.
    for (int i = 0; i < 3; ++i) {
        draw();
    }
    ImGuiTable* grid = last_grid(ui);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->ColumnsCount, static_cast<int>(table->headers.size()));
    // Widths are fitted to text, but the user must still be able to drag column borders.
    EXPECT_TRUE(grid->Flags & ImGuiTableFlags_Resizable);

    for (int col = 0; col < grid->ColumnsCount; ++col) {
        const auto i = static_cast<std::size_t>(col);
        // The expected width is the widest text rounded up, never below 100. For example, a 37.4
        // px header alone gives 100, and a 123.2 px cell gives 124.
        const float expected = std::max(100.0f, std::ceil(longest[i]));
        const float given = grid->Columns[col].WidthGiven;
        // Without scrolling, the fill column must be strictly wider than its text, because it also
        // takes the window's spare width.
        if (i == c.fill_column && !c.scrolls) {
            EXPECT_GT(given, expected) << table->headers[i];
        } else {
            EXPECT_EQ(given, expected) << table->headers[i];
        }
    }
    const ImGuiTableColumn& last = grid->Columns[grid->ColumnsCount - 1];
    // When the content is wider than the window, a horizontal scroll range exists. Otherwise there
    // is none, and the last column ends within 1 px of the visible right edge.
    if (c.scrolls) {
        EXPECT_GT(grid->InnerWindow->ScrollMax.x, 0.0f);
    } else {
        // Across the whole visible width, and no further.
        EXPECT_EQ(grid->InnerWindow->ScrollMax.x, 0.0f);
        EXPECT_GE(last.MaxX, grid->InnerClipRect.Max.x - 1.0f);
    }
    // Every cell drawn shows its whole text.
    for (const auto& row : table->rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Each cell's drawn text must end inside its column. The column's work start plus its
            // given width, with 0.5 px of tolerance, must reach the text's right edge.
            const ui::ProbedItem* cell = ui.find(row[i], false);
            ASSERT_NE(cell, nullptr) << row[i];
            const ImGuiTableColumn& column = grid->Columns[static_cast<int>(i)];
            EXPECT_GE(column.WorkMinX + column.WidthGiven + 0.5f, cell->max.x) << row[i];
        }
    }
}

// A logs INSERT cut off after the target's value. Each use appends the message, the location or
// NULL, and the closing parenthesis.
const std::string kLogRow =
    "INSERT INTO application_logs (timestamp, level, target, message, location) VALUES "
    "('2026-03-03T10:15:31+00:00', 'INFO', 'kestrin_core::gui::views::inputs_panel', ";

// Four cases. A short log fills with the message column; a 400-character message forces scrolling;
// a long map path lets the last maps column fill; and all-short settings keep every column at the
// floor while the last one fills.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnWidths,
    ::testing::Values(
        WidthCase{"LogsMessageTakesTheRest", "logs",
                  kLogRow + "'Loaded 3 maps', 'src/gui/views/inputs_panel_steps.cpp:412')", 3,
                  false},
        WidthCase{"LongMessageScrolls", "logs", kLogRow + "'" + std::string(400, 'w') + "', NULL)",
                  3, true},
        WidthCase{"MapsLastColumnTakesTheRest", "maps",
                  "INSERT INTO maps (name, directory_path, map_type, created_at, updated_at) "
                  "VALUES ('Campus', '/home/user/Library/Application Support/tamberlyn/maps/"
                  "campus-north', 'osm', '2026-03-01T08:00:00+00:00', "
                  "'2026-03-02T08:00:00+00:00')",
                  4, false},
        WidthCase{"ShortTextsStayAtTheFloor", "settings",
                  "INSERT INTO settings (key, value, value_type, updated_at) VALUES "
                  "('a', 'b', 'c', '2026-03-01T08:00:00+00:00')",
                  3, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One drag of the first column's right border: the horizontal distance moved, and the width change
// expected from it.
struct ResizeCase {
    const char* name;
    float drag;      // px the border of the first column is dragged by
    float expected;  // its width afterwards, from its width before (at least 100)
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << c.name;
}

class ColumnResize : public DatabaseViewerTest, public ::testing::WithParamInterface<ResizeCase> {};

// The columns stay resizable: a dragged width holds over later frames, never below 100.
TEST_P(ColumnResize, DraggedWidthHoldsWithTheFloor) {
    // Drags the first column's border in the header row and checks the width the grid keeps
    // afterwards.
    const ResizeCase& c = GetParam();
    exec(kLogRow + "'Loaded 3 maps', NULL)");
    const auto body = [&] {
        ImGui::SetNextWindowSize(ImVec2(1000, 700));
        ImGui::Begin("Database Viewer");
        show_database_viewer(state, db, theme::ThemePalette::for_mode(true), true);
        ImGui::End();
    };
    for (int i = 0; i < 3; ++i) {
        ui.frame(body);
    }
    ImGuiTable* grid = last_grid(ui);
    ASSERT_NE(grid, nullptr);
    const float before = grid->Columns[0].WidthGiven;
    const float border_x = grid->Columns[0].MaxX;
    // The pointer sits 5 px below the grid's top, on the header row where the column border can be
    // grabbed.
    const float y = grid->OuterRect.Min.y + 5.0f;
    ui.move_pointer(ImVec2(border_x, y));
    // Hover, press, move and release each get their own frame, because ImGui only acts on input
    // state seen in a new frame.
    ui.frame(body);
    ui.set_button(true);
    ui.frame(body);
    ui.move_pointer(ImVec2(border_x + c.drag, y));
    ui.frame(body);
    // A second frame after the move lets the resize take effect before the button is released.
    ui.frame(body);
    ui.set_button(false);
    ui.frame(body);
    // The pointer leaves the window, and three more frames pass, so the result shows whether the
    // dragged width survives later frames and re-fitting.
    ui.move_pointer(ImVec2(-1000, -1000));
    for (int i = 0; i < 3; ++i) {
        ui.frame(body);
    }
    grid = last_grid(ui);
    ASSERT_NE(grid, nullptr);
    // Expected is the old width plus the drag, clamped to 100, within 1 px. For example, a 150 px
    // column dragged by -80 would give 70 and is held at 100.
    EXPECT_NEAR(grid->Columns[0].WidthGiven, std::max(100.0f, before + c.expected), 1.0f)
        << "before " << before;
}

INSTANTIATE_TEST_SUITE_P(Cases, ColumnResize,
                         ::testing::Values(ResizeCase{"Wider", 60.0f, 60.0f},
                                           ResizeCase{"NarrowerStopsAtTheFloor", -80.0f, -80.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Measured widths follow the rows read every frame

// The width the grid gives a column of `key` once its rows are `rows`: its longest text or 100.
float expected_width(HeadlessUi& ui, const TableText& table, std::size_t column) {
    // Measures the column's header and every cell in its own frame. That frame does not call the
    // viewer, so state.columns is left untouched.
    float longest = 0.0f;
    ui.frame([&] {
        longest = ui::text_width(table.headers[column]);
        for (const auto& row : table.rows) {
            longest = std::max(longest, ui::text_width(row[column]));
        }
    });
    // The same rule as in the widths test: the widest text rounded up, at least 100.
    return std::max(100.0f, std::ceil(longest));
}

// One change scenario: initial rows, a change that widens one column's text, the SQL that undoes
// it, that column's index, and whether it already fills the window before the change.
struct ChangeCase {
    const char* name;
    std::string key;
    std::string rows_sql;    // what the table holds at first
    std::string change_sql;  // a change of the shown texts that widens `column`
    std::string undo_sql;    // puts the texts back as they were
    std::size_t column;
    bool fills_at_first = false;  // the column takes the rest of the window before the change
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class WidthsFollowRows : public DatabaseViewerTest,
                         public ::testing::WithParamInterface<ChangeCase> {
  protected:
    // Returns -1 when no grid was drawn. The failure is recorded with EXPECT, because an ASSERT
    // cannot be used in a function that returns a value.
    float column_width(std::size_t column) {
        ImGuiTable* grid = last_grid(ui);
        EXPECT_NE(grid, nullptr);
        return grid == nullptr ? -1.0f : grid->Columns[static_cast<int>(column)].WidthGiven;
    }
    float expected(std::size_t column) {
        // Reads the table afresh, so the expectation reflects the rows as they stand after any
        // change.
        auto table = read_table(GetParam().key, *db, 1000);
        EXPECT_TRUE(table.ok());
        return table.ok() ? expected_width(ui, *table, column) : -1.0f;
    }
};

// A change of any shown text re-measures on the very next frame, once: wider when a text grew,
// back to the old width when it is undone. Frames without a change measure nothing.
TEST_P(WidthsFollowRows, ReMeasureOnceOnTheNextFrame) {
    // Three frames of unchanged rows must leave exactly one measurement. The counter in
    // state.columns.measurements shows whether a frame re-measured.
    const ChangeCase& c = GetParam();
    exec(c.rows_sql);
    state.selected_table = c.key;
    for (int i = 0; i < 3; ++i) {
        draw();
    }
    EXPECT_EQ(state.columns.measurements, 1u);
    const float before = column_width(c.column);
    // A column that fills the window is wider than its own text, so only a lower bound applies
    // before the change.
    if (c.fills_at_first) {
        EXPECT_GT(before, expected(c.column));
    } else {
        EXPECT_EQ(before, expected(c.column));
    }

    // The first frame after the change must measure again and give the column its new text width,
    // even where it used to fill the window.
    exec(c.change_sql);
    draw();
    EXPECT_EQ(state.columns.measurements, 2u);
    const float wider = column_width(c.column);
    EXPECT_GT(wider, before);
    EXPECT_EQ(wider, expected(c.column));
    for (int i = 0; i < 3; ++i) {
        draw();
    }
    // Further frames with unchanged rows must neither measure again nor drift from the widened
    // width.
    EXPECT_EQ(state.columns.measurements, 2u);
    EXPECT_EQ(column_width(c.column), wider);

    // Undoing the change is itself a change. It triggers a third measurement and restores the
    // width from before.
    exec(c.undo_sql);
    draw();
    EXPECT_EQ(state.columns.measurements, 3u);
    EXPECT_EQ(column_width(c.column), before);
}

// Three settings whose middle value is 20 narrow 'i' characters. Edits to it keep the row count
// and the first and last rows the same, so only a look at every text can notice them.
const std::string kThreeSettings =
    "INSERT INTO settings (key, value, value_type, updated_at) VALUES "
    "('a', 'short', 'string', '2026-03-01T08:00:00+00:00'), "
    "('b', 'iiiiiiiiiiiiiiiiiiii', 'string', '2026-03-01T08:00:00+00:00'), "
    "('c', 'short', 'string', '2026-03-01T08:00:00+00:00')";

// Each case changes the shown texts a different way: a new newest row, a longer text in the only
// row, an edited middle row, and a same-length text with wider glyphs.
INSTANTIATE_TEST_SUITE_P(
    Cases, WidthsFollowRows,
    ::testing::Values(
        // A new newest record with a wider target.
        ChangeCase{"NewRowWithAWiderValue", "logs", kLogRow + "'Loaded 3 maps', NULL)",
                   "INSERT INTO application_logs (timestamp, level, target, message) VALUES "
                   "('2026-03-03T11:00:00+00:00', 'INFO', "
                   "'kestrin_core::gui::views::inputs_panel::sensor_inputs_step', 'x')",
                   "DELETE FROM application_logs WHERE message = 'x'", 2},
        // A longer message in the only record: the message column stops filling the window
        // and takes the text's width.
        ChangeCase{"LongerMessage", "logs", kLogRow + "'Loaded 3 maps', NULL)",
                   "UPDATE application_logs SET message = '" + std::string(400, 'w') + "'",
                   "UPDATE application_logs SET message = 'Loaded 3 maps'", 3, true},
        // The middle of three rows changes: same count, same first and last rows.
        ChangeCase{"MiddleRowEdited", "settings", kThreeSettings,
                   "UPDATE settings SET value = '" + std::string(60, 'W') + "' WHERE key = 'b'",
                   "UPDATE settings SET value = 'iiiiiiiiiiiiiiiiiiii' WHERE key = 'b'", 1},
        // Same byte length, wider glyphs.
        ChangeCase{"SameLengthWiderGlyphs", "settings", kThreeSettings,
                   "UPDATE settings SET value = 'WWWWWWWWWWWWWWWWWWWW' WHERE key = 'b'",
                   "UPDATE settings SET value = 'iiiiiiiiiiiiiiiiiiii' WHERE key = 'b'", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Switching tables measures the new table's texts; the mode, which changes only colours, and
// unchanged rows measure nothing; a larger font measures again and widens the columns.
TEST_F(DatabaseViewerTest, WidthsAreMeasuredOnlyForANewTableOrFont) {
    // One log record with a location wider than the floor, and one map with a long path, so both
    // tables have columns above 100.
    exec(kLogRow + "'Loaded 3 maps', 'src/gui/views/inputs_panel_steps.cpp:412')");
    exec(
        "INSERT INTO maps (name, directory_path, map_type, created_at, updated_at) VALUES "
        "('Campus', '/home/user/maps/campus-north/with/a/long/path', 'osm', "
        "'2026-03-01T08:00:00+00:00', '2026-03-02T08:00:00+00:00')");
    // Builds a frame body that applies a theme mode and a font scale. The inner lambda copies dark
    // and font_scale, since frame_in's parameters are gone by the time the body runs.
    const auto frame_in = [&](bool dark, float font_scale) {
        return [&, dark, font_scale] {
            theme::apply_theme(ui.context(), dark);
            ImGui::SetNextWindowSize(ImVec2(1000, 700));
            ImGui::Begin("Database Viewer");
            ImGui::SetWindowFontScale(font_scale);
            show_database_viewer(state, db, theme::ThemePalette::for_mode(dark), dark);
            ImGui::End();
        };
    };
    // Switching dark, light and back to dark over six frames must keep the single measurement,
    // since a change of mode alters colours only.
    for (const bool dark : {true, false, true}) {
        ui.frame(frame_in(dark, 1.0f));
        ui.frame(frame_in(dark, 1.0f));
    }
    EXPECT_EQ(state.columns.measurements, 1u);
    EXPECT_EQ(state.columns.key, "logs");
    const std::vector<float> logs = state.columns.widths;

    // Switching to maps measures the maps texts once, and state.columns records the new key.
    ASSERT_TRUE(ui.click("🗺️ Maps", frame_in(true, 1.0f)));
    ui.frame(frame_in(true, 1.0f));
    ui.frame(frame_in(true, 1.0f));
    EXPECT_EQ(state.columns.measurements, 2u);
    EXPECT_EQ(state.columns.key, "maps");
    // Returning to logs measures again, and the same texts yield exactly the widths saved before.
    ASSERT_TRUE(ui.click("📋 Logs", frame_in(true, 1.0f)));
    ui.frame(frame_in(true, 1.0f));
    EXPECT_EQ(state.columns.measurements, 3u);
    EXPECT_EQ(state.columns.widths, logs);

    // Doubling the font scale triggers a fourth measurement. A second frame at that scale triggers
    // none, and going back to scale 1 measures a fifth time and restores the first widths.
    ui.frame(frame_in(true, 2.0f));
    EXPECT_EQ(state.columns.measurements, 4u);
    ASSERT_EQ(state.columns.widths.size(), logs.size());
    // The location text is wider than the floor at either scale, so it doubles.
    EXPECT_GT(logs[4], 100.0f);
    // Both scales round up separately, so the doubled width is only compared within 2 px.
    EXPECT_NEAR(state.columns.widths[4], 2.0f * logs[4], 2.0f);
    ui.frame(frame_in(true, 2.0f));
    EXPECT_EQ(state.columns.measurements, 4u);
    ui.frame(frame_in(true, 1.0f));
    EXPECT_EQ(state.columns.measurements, 5u);
    EXPECT_EQ(state.columns.widths, logs);
}

// An error or an empty table in between keeps nothing stale: the rows that come back are
// measured as they are then.
TEST_F(DatabaseViewerTest, RowsBackAfterAnEmptyTableAreMeasuredAnew) {
    // Draws one log with its long target, then empties the table, then inserts a record whose
    // target is just "t".
    exec(kLogRow + "'Loaded 3 maps', NULL)");
    draw();
    const std::vector<float> first = state.columns.widths;
    exec("DELETE FROM application_logs");
    draw();
    EXPECT_TRUE(ui.has_text("No log entries found"));
    exec(
        "INSERT INTO application_logs (timestamp, level, target, message) VALUES "
        "('2026-03-03T11:00:00+00:00', 'INFO', 't', 'Loaded 3 maps')");
    draw();
    // Only two measurements occur, so the frame with the empty table measured nothing. The widths
    // that come back follow the new row, not the ones kept from before.
    EXPECT_EQ(state.columns.measurements, 2u);
    ASSERT_EQ(state.columns.widths.size(), first.size());
    // Column 2 (target) is now narrower than it was with the long target, which shows the old
    // widths were not reused.
    EXPECT_LT(state.columns.widths[2], first[2]);  // the short target
    EXPECT_TRUE(ui.has_text("t"));
}

// ---------------------------------------------------------------------------------------------
// Legibility in both modes

class ViewerColours : public DatabaseViewerTest, public ::testing::WithParamInterface<bool> {
  protected:
    // Draws one viewer frame with the theme of the mode under test applied to the headless context
    // first.
    void draw_in_mode() {
        const bool dark = GetParam();
        ui.frame([&] {
            theme::apply_theme(ui.context(), dark);
            ImGui::SetNextWindowSize(ImVec2(1000, 700));
            ImGui::Begin("Database Viewer");
            show_database_viewer(state, db, theme::ThemePalette::for_mode(dark), dark);
            ImGui::End();
        });
    }
};

// The selected table button keeps its c7 fill and outline c8 and writes its label in a colour
// that reads on c7, also while hovered; the Auto-refresh box is outlined in the check-mark
// colour even when unticked.
TEST_P(ViewerColours, SelectedButtonAndCheckBoxAreLegible) {
    const bool dark = GetParam();
    const theme::ThemePalette palette = theme::ThemePalette::for_mode(dark);
    // The fixed selected-label colour must reach a 4.5 contrast ratio on palette entry 7, the
    // usual minimum for body text, in both modes.
    EXPECT_GE(theme::contrast_ratio(kSelectedTableText, palette[7]), 4.5);
    draw_in_mode();
    draw_in_mode();
    const ui::ProbedItem* logs = ui.find("📋 Logs");
    ASSERT_NE(logs, nullptr);
    // Checked both with the pointer away and with it at the button's centre. Two frames per state
    // let the hover take effect before the vertices are read.
    for (const bool hovered : {false, true}) {
        ui.move_pointer(hovered ? testing::centre(*logs) : ImVec2(-1000, -1000));
        draw_in_mode();
        draw_in_mode();
        logs = ui.find("📋 Logs");
        ASSERT_NE(logs, nullptr);
        SCOPED_TRACE(hovered ? "hovered" : "not hovered");
        EXPECT_TRUE(ui.has_vertex_colour(palette[7].u32(), logs->min, logs->max));
        EXPECT_TRUE(ui.has_vertex_colour(palette[8].u32(), logs->min, logs->max));
        EXPECT_TRUE(ui.has_vertex_colour(kSelectedTableText.u32(), logs->min, logs->max));
        // Palette entry 3 must not be drawn over the selected button, hovered or not.
        EXPECT_FALSE(ui.has_vertex_colour(palette[3].u32(), logs->min, logs->max));
        // Not the mode's own text colour where that does not read on c7 (light mode's dark
        // text).
        ImGui::SetCurrentContext(ui.context());
        const ImVec4 stock = ImGui::GetStyle().Colors[ImGuiCol_Text];
        // Converts the style's float text colour to 8 bits with rounding. For example, 0.5 becomes
        // 128.
        const theme::Rgba stock_text = theme::rgb(static_cast<uint8_t>(stock.x * 255.0f + 0.5f),
                                                  static_cast<uint8_t>(stock.y * 255.0f + 0.5f),
                                                  static_cast<uint8_t>(stock.z * 255.0f + 0.5f));
        // The check only applies when the mode's stock text colour would fall below 4.5 on palette
        // entry 7.
        if (theme::contrast_ratio(stock_text, palette[7]) < 4.5) {
            EXPECT_FALSE(ui.has_vertex_colour(stock_text.u32(), logs->min, logs->max));
        }
    }
    ui.move_pointer(ImVec2(-1000, -1000));
    draw_in_mode();
    // Auto-refresh is off in a fresh state, and the box's outline must still use the check-mark
    // colour.
    ASSERT_FALSE(state.auto_refresh);
    const ui::ProbedItem* box = ui.find("Auto-refresh");
    ASSERT_NE(box, nullptr);
    ImGui::SetCurrentContext(ui.context());
    const ImU32 check =
        ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_CheckMark]);
    EXPECT_TRUE(ui.has_vertex_colour(check, box->min, box->max));
}

// The store-failure notice and the not-available heading are drawn in the warning orange's
// shade that reads on the window, in both modes.
TEST_P(ViewerColours, WarningTextsReadOnTheWindow) {
    // A store notice is set directly in state, since the viewer only displays it.
    const bool dark = GetParam();
    state.store_notice = "⚠️ Log records are not stored in the database: disk full.";
    draw_in_mode();
    ImGui::SetCurrentContext(ui.context());
    const theme::Rgba window = ui::window_fill();
    const theme::Rgba warning = ui::warning_text();
    // The warning shade chosen for the current mode must reach a 4.5 contrast ratio on the window
    // fill.
    EXPECT_GE(theme::contrast_ratio(warning, window), 4.5) << (dark ? "dark" : "light");
    const ui::ProbedItem* notice = ui.find(*state.store_notice, false);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(ui.has_vertex_colour(warning.u32(), notice->min, notice->max));

    // Emptying the optional makes the next frame draw the not-available view, whose heading uses
    // the same warning shade.
    db.reset();
    draw_in_mode();
    const ui::ProbedItem* heading = ui.find("⚠️ Database not available", false);
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(ui.has_vertex_colour(warning.u32(), heading->min, heading->max));
}

INSTANTIATE_TEST_SUITE_P(Modes, ViewerColours, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// ---------------------------------------------------------------------------------------------
// Odd rows, a busy database, and what the user is told

struct OddRowCase {
    const char* key;
    std::vector<std::string> rows;  // INSERTs: two readable rows around one odd row
    std::string heading;
    std::string odd_text;  // the odd row's stored text, shown in its cell
    std::string good_text;
};

TEST_F(DatabaseViewerTest, OneOddRowIsListedWithItsStoredTextBesideTheOthers) {
    // Logs and maps differ in how they title the heading. Each case writes to a different table,
    // so running both in one fixture does not mix rows.
    const OddRowCase cases[] = {
        {"logs",
         {"INSERT INTO application_logs (timestamp, level, target, message) VALUES "
          "('2026-03-03T10:00:01+00:00', 'INFO', 't', 'first')",
          "INSERT INTO application_logs (timestamp, level, target, message) VALUES "
          "('03/03/2026 10:00', 'WARN', 't', 'odd one')",
          "INSERT INTO application_logs (timestamp, level, target, message) VALUES "
          "('2026-03-03T10:00:03+00:00', 'INFO', 't', 'third')"},
         "Application Logs",
         "03/03/2026 10:00",
         "third"},
        {"maps",
         {"INSERT INTO maps (name, directory_path, map_type, created_at, updated_at) VALUES "
          "('Good A', '/m/a', 'osm', '2026-03-01T08:00:00+00:00', '2026-03-01T08:00:00+00:00')",
          "INSERT INTO maps (name, directory_path, map_type, created_at, updated_at) VALUES "
          "('Bad', '/m/bad', 'osm', 'yesterday', '2026-03-02T08:00:00+00:00')",
          "INSERT INTO maps (name, directory_path, map_type, created_at, updated_at) VALUES "
          "('Good B', '/m/b', 'osm', '2026-03-03T08:00:00+00:00', '2026-03-03T08:00:00+00:00')"},
         "Maps (3)",
         "yesterday",
         "Good B"},
    };
    for (const OddRowCase& c : cases) {
        SCOPED_TRACE(c.key);
        for (const std::string& sql : c.rows) {
            exec(sql);
        }
        state.selected_table = c.key;
        draw();
        // The odd row must not turn the table into an error. All three rows appear, with the odd
        // one showing its stored text.
        EXPECT_TRUE(ui.texts_containing("Error loading").empty());
        EXPECT_TRUE(ui.has_text(c.heading));
        EXPECT_TRUE(ui.has_text(c.odd_text));
        EXPECT_TRUE(ui.has_text(c.good_text));
        // A note counts the rows that could not be read. The text says "1 rows" exactly, with no
        // singular form.
        EXPECT_TRUE(ui.has_text("⚠️ 1 rows could not be read and are shown as stored"));
        auto table = read_table(c.key, *db, 1000);
        ASSERT_TRUE(table.ok()) << table.error();
        EXPECT_EQ(table->rows.size(), 3u);
        // read_table reports the count of such rows separately from the rows it returns.
        EXPECT_EQ(table->odd_rows, 1u);
    }
}

TEST_F(DatabaseViewerTest, FramesKeepComingWhileAnotherConnectionHoldsTheLock) {
    constexpr std::string_view kLogTarget = "kestrin_core::tests::database_viewer";
    // Installs a DbLogger at trace level as the process logger and points it at this test's
    // database, so KLOG records are written to the logs table the viewer reads.
    db_logger::reset_global_db_for_tests();
    core::log::replace_logger_for_tests(std::make_shared<db_logger::DbLogger>(
        core::log::LevelFilter::Trace, logger::default_sink_format()));
    core::log::set_max_level(core::log::LevelFilter::Trace);
    db_logger::set_global_db(*db);
    KLOG_INFO("before the lock");
    // Waits until the first record is stored, so the pre-lock frame has a row to show.
    ASSERT_TRUE(db_logger::wait_until_stored(std::chrono::seconds(20)));
    draw();
    ASSERT_TRUE(ui.has_text("before the lock"));

    // Counts the frames drawn, whether the busy note appeared, and whether the rows read before
    // the lock stayed visible while it did.
    int frames = 0;
    bool busy_note = false;
    bool kept_rows = false;
    {
        // Another connection holds the file's lock for the duration of this block, and releases it
        // when the block ends.
        testing::HeldLock lock(dir.path() / "localization.db");
        // Each frame logs a record and reads the table, as a frame of the app would.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end) {
            KLOG_INFO("frame {}", frames);
            draw();
            ++frames;
            if (ui.has_text(std::string(kBusyNote))) {
                busy_note = true;
                // While the database is busy, the viewer must keep showing the rows it last read
                // rather than an empty table.
                kept_rows = kept_rows || ui.has_text("before the lock");
            }
        }
    }
    // With the 5 s busy timeout on this thread, not even one frame would finish in 1.5 s.
    EXPECT_GE(frames, 10);
    EXPECT_TRUE(busy_note);
    EXPECT_TRUE(kept_rows) << "the rows read last were not shown";
    // Once the lock is gone, every record logged during it must still reach the table: one per
    // frame plus the record from before the lock.
    ASSERT_TRUE(db_logger::wait_until_stored(std::chrono::seconds(30)));
    auto rows = db->list_logs(std::nullopt);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->size(), static_cast<std::size_t>(frames) + 1);
    // Restores the process-wide logger, level and global database so later tests start without a
    // logging sink.
    core::log::replace_logger_for_tests(nullptr);
    core::log::set_max_level(core::log::LevelFilter::Off);
    db_logger::reset_global_db_for_tests();
}

TEST_F(DatabaseViewerTest, NoticesNameTheCause) {
    // A store notice set in state is drawn as given, alongside the empty logs text.
    state.store_notice =
        "⚠️ Log records are not stored in the database: attempt to write a "
        "readonly database.";
    draw();
    EXPECT_TRUE(ui.has_text(*state.store_notice));
    EXPECT_TRUE(ui.has_text("No log entries found"));

    db.reset();
    state.store_notice.reset();
    // With no database and a cause set, the view shows the warning heading, a general sentence and
    // the cause text itself.
    state.unavailable_cause = "file is not a database";
    draw();
    EXPECT_TRUE(ui.has_text("⚠️ Database not available"));
    EXPECT_TRUE(ui.has_text("Database could not be initialized"));
    EXPECT_TRUE(ui.has_text("file is not a database"));
}

}  // namespace
}  // namespace kestrin_core::gui::views::database_viewer
