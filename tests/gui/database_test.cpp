#include "gui/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "support/raw_sql.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace db = kestrin_core::gui::database;
using db::Database;
using db::DatabaseError;
using kestrin_core::core::types::LocalizationQuality;
using kestrin_core::testing::ScopedEnv;
using kestrin_core::testing::TempDir;
using namespace std::chrono_literals;

// A second, plain connection to the same file, to arrange rows and inspect the schema.
class RawDb {
  public:
    // sqlite3_open creates the file but not its directory, so tests that arrange a file before the
    // first Database open call create_directories first.
    explicit RawDb(const std::filesystem::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + file.string());
        }
    }
    // Tests wrap a RawDb in braces so its connection is closed before the next Database open or
    // the next comparison.
    ~RawDb() { sqlite3_close(db_); }
    // The object owns one handle and closes it once, so copying is disabled.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs every ';'-separated statement in the text through sqlite3_exec. On failure the thrown
    // error joins the SQL with the engine's message, freed with sqlite3_free, or with '?' when the
    // engine gave none.
    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message != nullptr ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(sql + ": " + text);
        }
    }

    // The first column of every row, as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        // Only the first statement of the text is prepared and the tail is ignored, so each call
        // passes one query.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        }
        std::vector<std::string> out;
        // The loop stops at the first step that is not a row, so the result holds the rows read up
        // to that point.
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // sqlite3_column_text turns numbers into their text form, so tests compare versions
            // and counts as strings such as "4" or "0".
            const auto* text = sqlite3_column_text(stmt, 0);
            out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

// Both lists are alphabetical to match the ORDER BY name of tables() and indexes(), so whole
// vectors compare with ==.
const std::vector<std::string> kTables = {
    "application_logs", "images",      "localization_runs", "maps", "osm_downloads", "poses",
    "schema_version",   "sensor_data", "settings"};
const std::vector<std::string> kIndexes = {
    "idx_images_file_path",     "idx_localization_runs_map", "idx_localization_runs_timestamp",
    "idx_logs_level",           "idx_logs_target",           "idx_logs_timestamp",
    "idx_logs_timestamp_level", "idx_poses_timestamp",       "idx_sensor_data_timestamp"};

// Names starting with sqlite_ are left out, which drops the engine's own tables, such as
// sqlite_sequence that AUTOINCREMENT columns bring.
std::vector<std::string> tables(RawDb& raw) {
    return raw.column(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name");
}
// Only names beginning with idx_ count, which leaves out the automatic indexes the engine makes
// for UNIQUE and PRIMARY KEY constraints.
std::vector<std::string> indexes(RawDb& raw) {
    return raw.column(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
}
std::vector<std::string> versions(RawDb& raw) {
    return raw.column("SELECT version FROM schema_version ORDER BY version");
}

class DatabaseTest : public ::testing::Test {
  protected:
    // Unwraps the open result and throws with the error's display text, so a failed open ends the
    // test with a readable message.
    Database open() {
        auto opened = Database::open_at(file_);
        if (!opened) {
            throw std::runtime_error("open failed: " + opened.error().display());
        }
        return std::move(opened).value();
    }

    // Declared before file_ so that it is built first, because file_'s initializer reads it.
    TempDir dir_;
    // The database subdirectory does not exist yet, so the first open_at has to create it.
    std::filesystem::path file_ = dir_ / "database" / "localization.db";
};

// ---------------------------------------------------------------------------------------------
// Schema and migrations

TEST_F(DatabaseTest, NewFileGetsNineTablesNineIndexesAndFourVersions) {
    // The handle is dropped at once; the checks look only at what the open left in the file.
    open();
    RawDb raw(file_);
    EXPECT_EQ(tables(raw), kTables);
    EXPECT_EQ(indexes(raw), kIndexes);
    EXPECT_EQ(versions(raw), (std::vector<std::string>{"1", "2", "3", "4"}));
    // Each applied_at stamp must parse as RFC 3339 and be written in UTC with an explicit +00:00
    // offset rather than Z.
    for (const auto& stamp : raw.column("SELECT applied_at FROM schema_version")) {
        ASSERT_TRUE(db::parse_rfc3339(stamp).has_value()) << stamp;
        EXPECT_EQ(stamp.substr(stamp.size() - 6), "+00:00");
    }
    // After an open the file uses the write-ahead journal.
    EXPECT_EQ(raw.column("PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
    // Column order is what the row readers rely on.
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('application_logs') ORDER BY cid"),
              (std::vector<std::string>{"id", "timestamp", "level", "target", "message", "module",
                                        "thread", "location", "metadata_json"}));
}

TEST_F(DatabaseTest, OpeningAgainAddsNothing) {
    open();
    std::string before;
    {
        RawDb raw(file_);
        // Joins the CREATE text of every schema object. Equal text after the second open shows
        // that no object was added or altered. The braces close this connection before the reopen.
        before = raw.column("SELECT group_concat(sql, ';') FROM sqlite_master")[0];
    }
    open();
    RawDb raw(file_);
    EXPECT_EQ(versions(raw), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(raw.column("SELECT group_concat(sql, ';') FROM sqlite_master")[0], before);
}

TEST_F(DatabaseTest, FileHoldingOnlyVersionTwoGetsThreeAndFour) {
    // Arranges a file whose schema_version holds only version 2 and has no other tables. The open
    // then runs only the migrations above the highest stored version.
    std::filesystem::create_directories(file_.parent_path());
    {
        RawDb raw(file_);
        raw.exec(
            "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);"
            "INSERT INTO schema_version VALUES (2, '2026-01-01T00:00:00+00:00')");
    }
    open();
    RawDb raw(file_);
    EXPECT_EQ(versions(raw), (std::vector<std::string>{"2", "3", "4"}));
    // Migrations 1 and 2 were skipped, so there is still no maps table.
    auto names = tables(raw);
    EXPECT_EQ(std::count(names.begin(), names.end(), "maps"), 0);
    // application_logs comes from migration 4 and poses from migration 3, so both higher
    // migrations ran.
    EXPECT_EQ(std::count(names.begin(), names.end(), "application_logs"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "poses"), 1);
}

// With a stored version above every migration, the open runs none of them and still succeeds, so
// schema_version stays the only table.
TEST_F(DatabaseTest, VersionAboveFourIsLeftAlone) {
    std::filesystem::create_directories(file_.parent_path());
    {
        RawDb raw(file_);
        raw.exec(
            "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);"
            "INSERT INTO schema_version VALUES (7, '2026-01-01T00:00:00+00:00')");
    }
    open();
    RawDb raw(file_);
    EXPECT_EQ(versions(raw), (std::vector<std::string>{"7"}));
    EXPECT_EQ(tables(raw), (std::vector<std::string>{"schema_version"}));
}

// An emptied schema_version makes the open run all four migrations again over the existing tables.
// The settings row added here is read back afterwards, so the rerun keeps existing rows.
TEST_F(DatabaseTest, EmptiedVersionTableRerunsAllFour) {
    open();
    {
        RawDb raw(file_);
        raw.exec("DELETE FROM schema_version");
        raw.exec(
            "INSERT INTO settings (key, value, value_type, updated_at) VALUES "
            "('theme_dark', 'true', 'bool', '2026-01-01T00:00:00+00:00')");
    }
    auto again = open();
    RawDb raw(file_);
    EXPECT_EQ(versions(raw), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(tables(raw), kTables);
    EXPECT_EQ(again.get_setting("theme_dark").value(), std::optional<std::string>("true"));
}

// 4096 'x' bytes give a file with no SQLite header.
TEST_F(DatabaseTest, FileThatIsNotADatabaseFailsWithTheEngineError) {
    std::string garbage(4096, 'x');
    kestrin_core::testing::write_file(file_, garbage);
    auto opened = Database::open_at(file_);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, DatabaseError::Kind::EngineFailure);
    EXPECT_EQ(opened.error().code, SQLITE_NOTADB);
    EXPECT_EQ(opened.error().display(), "file is not a database");
    // The rejected file keeps its bytes; the failed open writes nothing to it.
    EXPECT_EQ(kestrin_core::testing::read_file(file_), garbage);
}

// The declared form of every table: each column as "name TYPE[ NOT NULL][ DEFAULT v][ PK]" in
// declared order, the columns with a UNIQUE constraint, the foreign keys and the indexes with
// their columns.
struct TableSchema {
    std::string table;
    std::vector<std::string> columns;
    // Columns covered by an index whose origin is 'u', that is, one made by a UNIQUE constraint,
    // sorted by name.
    std::vector<std::string> unique;
    std::vector<std::string> foreign_keys;  // "from -> table(to) ON DELETE action", sorted
    std::vector<std::string> indexes;       // "name(columns)", sorted
};

// Lets googletest print the parameter as its table name in failure output.
void PrintTo(const TableSchema& c, std::ostream* os) {
    *os << c.table;
}

// Each instance gets a fresh fixture, so each table is checked on a newly opened file.
class Schema : public DatabaseTest, public ::testing::WithParamInterface<TableSchema> {};

TEST_P(Schema, TableIsDeclaredAsSpecified) {
    const TableSchema& c = GetParam();
    open();
    RawDb raw(file_);
    const std::string t = "'" + c.table + "'";
    // notnull is double-quoted because it is an SQL keyword. The CASE parts add the optional
    // pieces in the same order as TableSchema::columns, e.g. "is_active INTEGER NOT NULL DEFAULT
    // 1".
    EXPECT_EQ(raw.column("SELECT name || ' ' || type || CASE WHEN \"notnull\" THEN ' NOT NULL' "
                         "ELSE '' END || CASE WHEN dflt_value IS NOT NULL THEN ' DEFAULT ' || "
                         "dflt_value ELSE '' END || CASE WHEN pk THEN ' PK' ELSE '' END FROM "
                         "pragma_table_info(" +
                         t + ") ORDER BY cid"),
              c.columns);
    // Pairs each index of the table with its columns and keeps those with origin 'u', so indexes
    // from the primary key or from CREATE INDEX are not counted.
    EXPECT_EQ(raw.column("SELECT ii.name FROM pragma_index_list(" + t +
                         ") AS il, pragma_index_info(il.name) AS ii WHERE il.origin = 'u' "
                         "ORDER BY ii.name"),
              c.unique);
    // ORDER BY 1 sorts on the built text, so the expected lists are alphabetical by from-column.
    EXPECT_EQ(raw.column("SELECT \"from\" || ' -> ' || \"table\" || '(' || \"to\" || ') ON "
                         "DELETE ' || on_delete FROM pragma_foreign_key_list(" +
                         t + ") ORDER BY 1"),
              c.foreign_keys);
    // The inner ORDER BY seqno keeps the columns of a multi-column index in declared order, e.g.
    // idx_logs_timestamp_level(timestamp, level). Limiting names to idx_ leaves out the automatic
    // unique indexes.
    EXPECT_EQ(raw.column("SELECT m.name || '(' || (SELECT group_concat(name, ', ') FROM (SELECT "
                         "name FROM pragma_index_info(m.name) ORDER BY seqno)) || ')' FROM "
                         "sqlite_master AS m WHERE m.type = 'index' AND m.tbl_name = " +
                         t + " AND m.name LIKE 'idx_%' ORDER BY 1"),
              c.indexes);
    const std::string sql =
        raw.column("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = " + t)[0];
    EXPECT_EQ(sql.find("id INTEGER PRIMARY KEY AUTOINCREMENT") != std::string::npos,
              c.table != "schema_version")
        << sql;
}

// The generator lambda names each instance after its table. Table names hold only letters, digits
// and underscores, which is what googletest names allow.
INSTANTIATE_TEST_SUITE_P(
    Tables, Schema,
    ::testing::Values(
        TableSchema{
            "schema_version", {"version INTEGER PK", "applied_at TEXT NOT NULL"}, {}, {}, {}},
        TableSchema{"maps",
                    {"id INTEGER PK", "name TEXT NOT NULL", "directory_path TEXT NOT NULL",
                     "map_type TEXT NOT NULL", "description TEXT", "created_at TEXT NOT NULL",
                     "updated_at TEXT NOT NULL", "last_used_at TEXT",
                     "is_active INTEGER NOT NULL DEFAULT 1"},
                    {"directory_path"},
                    {},
                    {}},
        TableSchema{"settings",
                    {"id INTEGER PK", "key TEXT NOT NULL", "value TEXT NOT NULL",
                     "value_type TEXT NOT NULL", "updated_at TEXT NOT NULL", "description TEXT"},
                    {"key"},
                    {},
                    {}},
        TableSchema{
            "localization_runs",
            {"id INTEGER PK", "timestamp TEXT NOT NULL", "map_id INTEGER", "image_id INTEGER",
             "input_sensor_data_id INTEGER", "result_pose_id INTEGER", "quality TEXT NOT NULL",
             "processing_time_ms INTEGER", "enabled_modules TEXT", "notes TEXT"},
            {},
            {"image_id -> images(id) ON DELETE SET NULL",
             "input_sensor_data_id -> sensor_data(id) ON DELETE SET NULL",
             "map_id -> maps(id) ON DELETE SET NULL",
             "result_pose_id -> poses(id) ON DELETE SET NULL"},
            {"idx_localization_runs_map(map_id)", "idx_localization_runs_timestamp(timestamp)"}},
        TableSchema{
            "images",
            {"id INTEGER PK", "file_path TEXT NOT NULL", "file_name TEXT NOT NULL",
             "file_size_bytes INTEGER NOT NULL", "width INTEGER NOT NULL",
             "height INTEGER NOT NULL", "format TEXT NOT NULL", "aspect_ratio REAL NOT NULL",
             "loaded_at TEXT NOT NULL", "last_used_at TEXT", "metadata_json TEXT"},
            {"file_path"},
            {},
            {"idx_images_file_path(file_path)"}},
        TableSchema{"sensor_data",
                    {"id INTEGER PK", "timestamp TEXT NOT NULL", "rf_data_json TEXT",
                     "magnetic_bx_ut REAL", "magnetic_by_ut REAL", "magnetic_bz_ut REAL",
                     "magnetic_timestamp TEXT", "created_at TEXT NOT NULL"},
                    {},
                    {},
                    {"idx_sensor_data_timestamp(timestamp)"}},
        TableSchema{"poses",
                    {"id INTEGER PK", "position_x REAL NOT NULL", "position_y REAL NOT NULL",
                     "position_z REAL NOT NULL", "orientation_w REAL NOT NULL",
                     "orientation_x REAL NOT NULL", "orientation_y REAL NOT NULL",
                     "orientation_z REAL NOT NULL", "covariance_json TEXT NOT NULL",
                     "timestamp TEXT NOT NULL", "quality TEXT NOT NULL"},
                    {},
                    {},
                    {"idx_poses_timestamp(timestamp)"}},
        TableSchema{"osm_downloads",
                    {"id INTEGER PK", "center_lat REAL NOT NULL", "center_lon REAL NOT NULL",
                     "radius_km REAL NOT NULL", "output_directory TEXT NOT NULL",
                     "downloaded_at TEXT NOT NULL", "feature_count INTEGER",
                     "download_status TEXT NOT NULL", "error_message TEXT"},
                    {},
                    {},
                    {}},
        TableSchema{
            "application_logs",
            {"id INTEGER PK", "timestamp TEXT NOT NULL", "level TEXT NOT NULL",
             "target TEXT NOT NULL", "message TEXT NOT NULL", "module TEXT", "thread TEXT",
             "location TEXT", "metadata_json TEXT"},
            {},
            {},
            {"idx_logs_level(level)", "idx_logs_target(target)", "idx_logs_timestamp(timestamp)",
             "idx_logs_timestamp_level(timestamp, level)"}}),
    [](const auto& info) { return info.param.table; });

// A statement that fails ends the open with its engine error; the migrations before it keep
// their version rows and the statements that already ran stay. The next open re-runs the
// unfinished migration from its first statement and the ones after it.
struct FailedMigration {
    // Instance name shown by googletest.
    const char* name;
    std::string blocker;  // an object in the way of one statement of the migration
    // SQL that removes the blocker so that the next open can finish.
    std::string unblock;
    // Versions expected in schema_version right after the failed open.
    std::vector<std::string> kept_versions;
    std::vector<std::string> present;  // objects of the failed migration made before it failed
    std::vector<std::string> absent;   // the failing object and later ones
};

void PrintTo(const FailedMigration& c, std::ostream* os) {
    *os << c.name;
}

class MigrationFailure : public DatabaseTest,
                         public ::testing::WithParamInterface<FailedMigration> {};

TEST_P(MigrationFailure, EndsTheOpenKeepsEarlierMigrationsAndReRunsNextTime) {
    const FailedMigration& c = GetParam();
    std::filesystem::create_directories(file_.parent_path());
    {
        RawDb raw(file_);
        // The blocker goes into an otherwise empty file, so the open starts from migration 1.
        raw.exec(c.blocker);
    }
    auto failed = Database::open_at(file_);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, DatabaseError::Kind::EngineFailure);
    // The name clash surfaces as the generic SQLITE_ERROR, whose engine text says the name is
    // already taken.
    EXPECT_EQ(failed.error().code, SQLITE_ERROR);
    EXPECT_NE(failed.error().display().find("already"), std::string::npos)
        << failed.error().display();
    std::vector<std::string> stamps;
    {
        RawDb raw(file_);
        EXPECT_EQ(versions(raw), c.kept_versions);
        const auto names = raw.column("SELECT name FROM sqlite_master");
        const auto has = [&](const std::string& n) {
            return std::find(names.begin(), names.end(), n) != names.end();
        };
        for (const auto& n : c.present) {
            EXPECT_TRUE(has(n)) << n;
        }
        for (const auto& n : c.absent) {
            EXPECT_FALSE(has(n)) << n;
        }
        // Keeps the applied_at of the finished migrations from before the unblock, for comparison
        // after the reopen.
        stamps = raw.column("SELECT applied_at FROM schema_version ORDER BY version");
        raw.exec(c.unblock);
    }
    open();
    RawDb raw(file_);
    EXPECT_EQ(versions(raw), (std::vector<std::string>{"1", "2", "3", "4"}));
    const auto names = tables(raw);
    // Membership is checked instead of equality because the First case leaves its blocker table
    // behind, and tables() would list it too.
    for (const auto& t : kTables) {
        EXPECT_NE(std::find(names.begin(), names.end(), t), names.end()) << t;
    }
    EXPECT_EQ(indexes(raw), kIndexes);
    // The rows of the migrations that had finished are the same rows.
    auto again = raw.column("SELECT applied_at FROM schema_version ORDER BY version");
    // Keeps only as many stamps as had finished before the failure. For Third, the stamps of
    // versions 1 and 2 are compared and the new rows 3 and 4 are ignored. Equal stamps show that
    // finished migrations were not run again.
    again.resize(stamps.size());
    EXPECT_EQ(again, stamps);
}

// Each case takes the name of one object a migration creates, using an object of another kind. The
// present and absent names show the order: migration 1 makes maps then settings; 2 makes
// localization_runs and its timestamp index before the map index; 3 makes images, sensor_data,
// poses, osm_downloads and two indexes before idx_poses_timestamp; 4 makes application_logs and
// three indexes before idx_logs_timestamp_level.
INSTANTIATE_TEST_SUITE_P(Cases, MigrationFailure,
                         ::testing::Values(
                             FailedMigration{
                                 "First",
                                 "CREATE TABLE blocker (a); CREATE INDEX settings ON blocker(a)",
                                 "DROP INDEX settings",
                                 {},
                                 {"maps"},
                                 {"localization_runs", "application_logs"}},
                             FailedMigration{"Second",
                                             "CREATE TABLE idx_localization_runs_map (a)",
                                             "DROP TABLE idx_localization_runs_map",
                                             {"1"},
                                             {"maps", "settings", "localization_runs",
                                              "idx_localization_runs_timestamp"},
                                             {"images", "application_logs"}},
                             FailedMigration{"Third",
                                             "CREATE TABLE idx_poses_timestamp (a)",
                                             "DROP TABLE idx_poses_timestamp",
                                             {"1", "2"},
                                             {"images", "sensor_data", "poses", "osm_downloads",
                                              "idx_images_file_path", "idx_sensor_data_timestamp"},
                                             {"application_logs"}},
                             FailedMigration{"Fourth",
                                             "CREATE TABLE idx_logs_timestamp_level (a)",
                                             "DROP TABLE idx_logs_timestamp_level",
                                             {"1", "2", "3"},
                                             {"application_logs", "idx_logs_timestamp",
                                              "idx_logs_level", "idx_logs_target"},
                                             {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseOpen, PathWithNulIsRefusedBeforeTheEngineSeesIt) {
    // The length 17 keeps the embedded NUL in the path, where a C string would end after 'local'.
    // The open must fail with kind Other and must not create 'local' in the working directory.
    auto opened = Database::open_at(std::filesystem::path(std::string("local\0ization.db", 17)));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, DatabaseError::Kind::Other);
    EXPECT_FALSE(std::filesystem::exists("local"));
}

TEST(DatabaseCreate, OpensLocalizationDbInThePerUserDatabaseDirectory) {
    // HOME and XDG_DATA_HOME point into a temporary directory, so create() resolves its per-user
    // location there. The expected path differs on Apple platforms.
    TempDir home;
    ScopedEnv home_env("HOME", home.path().c_str());
    ScopedEnv data_env("XDG_DATA_HOME", (home / "data").c_str());
    auto opened = Database::create();
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    std::filesystem::path file = home / "data" / "tamberlyn" / "database" / "localization.db";
#if defined(__APPLE__)
    file = home / "Library" / "Application Support" / "com.vostrelle.tamberlyn" / "database" /
           "localization.db";
#endif
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST(DatabaseCreate, UncreatableDirectoryFailsWithCannotOpen) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().c_str());
    ScopedEnv data_env("XDG_DATA_HOME", (home / "data").c_str());
    // A regular file where the application's data directory should be.
    kestrin_core::testing::write_file(home / "data" / "tamberlyn", "file");
    auto opened = Database::create();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, DatabaseError::Kind::EngineFailure);
    EXPECT_EQ(opened.error().code, SQLITE_CANTOPEN);
    // 14 is the value of SQLITE_CANTOPEN itself, so the extended code adds no further detail.
    EXPECT_EQ(opened.error().extended_code, 14);
    // rfind at position 0 tests a prefix. The message nests the directory-creation failures, and
    // whatever follows the prefix is not checked.
    EXPECT_EQ(opened.error().display().rfind(
                  "Failed to create db directory: Failed to create directory: Failed to create "
                  "directory ",
                  0),
              0u)
        << opened.error().display();
}

// ---------------------------------------------------------------------------------------------
// Queries and row mapping

db::ApplicationLogRecord log_record(const std::string& stamp, std::string level,
                                    std::string message) {
    // Builds a record with a fixed target and the parsed stamp, and .value() stops the test on a
    // malformed stamp. Optional fields such as thread and module stay empty.
    db::ApplicationLogRecord r;
    r.timestamp = db::parse_rfc3339(stamp).value();
    r.level = std::move(level);
    r.target = "kestrin_core::tests";
    r.message = std::move(message);
    return r;
}

TEST_F(DatabaseTest, CreateLogRoundTripsThroughListLogsNewestFirst) {
    auto database = open();
    auto copy = database;  // copies share the connection
    auto first = log_record("2026-03-03T10:00:00+00:00", "INFO", "first");
    first.thread = "main";
    first.location = "src/gui/app.cpp:31";
    auto second = log_record("2026-03-03T10:00:01.5+00:00", "WARN", "second");
    // Writing through the copy and then through the original shows that both reach one connection:
    // the ids follow each other, e.g. 1 then 2.
    auto id1 = copy.create_log(first);
    auto id2 = database.create_log(second);
    ASSERT_TRUE(id1.ok() && id2.ok());
    EXPECT_EQ(id2.value(), id1.value() + 1);

    // std::nullopt asks for no limit. Rows come back newest first, so 'second' sits at index 0.
    auto rows = database.list_logs(std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.error().display();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].message, "second");
    // Once it carries the id that the insert returned, the read record must equal the written one
    // field by field.
    first.id = id1.value();
    EXPECT_EQ((*rows)[1], first);
    EXPECT_FALSE((*rows)[0].thread.has_value());
    EXPECT_FALSE((*rows)[0].module.has_value());

    RawDb raw(file_);
    // The stored text uses the fraction digits to_rfc3339 needs, in groups of three: 1.5 s is
    // written .500, and a whole second has no fraction.
    EXPECT_EQ(
        raw.column("SELECT timestamp FROM application_logs ORDER BY id"),
        (std::vector<std::string>{"2026-03-03T10:00:00+00:00", "2026-03-03T10:00:01.500+00:00"}));
    EXPECT_EQ(raw.column("SELECT quote(module) FROM application_logs ORDER BY id"),
              (std::vector<std::string>{"NULL", "NULL"}));
}

TEST_F(DatabaseTest, TextThatIsNotUtf8IsStoredReadably) {
    auto database = open();
    ASSERT_TRUE(
        database.create_log(log_record("2026-03-03T10:00:00+00:00", "INFO", "bad \xff end")).ok());
    auto rows = database.list_logs(std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.error().display();
    // That byte comes back as the three-byte UTF-8 replacement character, and the text around it
    // is unchanged.
    EXPECT_EQ((*rows)[0].message, "bad \xEF\xBF\xBD end");
}

TEST_F(DatabaseTest, ListLimitZeroIsEmptyAndNegativeIsEverything) {
    auto database = open();
    // Five logs one second apart, with messages '0' to '4'.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(database
                        .create_log(log_record(fmt::format("2026-03-03T10:00:0{}+00:00", i), "INFO",
                                               std::to_string(i)))
                        .ok());
    }
    // A limit of 0 returns no rows, while -1 returns all of them. A limit of 2 returns the two
    // newest, '4' then '3'.
    EXPECT_EQ(database.list_logs(0).value().size(), 0u);
    EXPECT_EQ(database.list_logs(-1).value().size(), 5u);
    auto two = database.list_logs(2).value();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].message, "4");
    EXPECT_EQ(two[1].message, "3");
    // The image and pose lists take the same limits on empty tables.
    EXPECT_EQ(database.list_images(0).value().size(), 0u);
    EXPECT_EQ(database.list_poses(-1).value().size(), 0u);
}

TEST_F(DatabaseTest, DeleteOldLogsComparesTexts) {
    auto database = open();
    RawDb raw(file_);
    raw.exec(
        "INSERT INTO application_logs (timestamp, level, target, message) VALUES "
        "('2026-03-03T10:00:00+00:00', 'INFO', 't', 'older by text'),"
        "('2026-03-03T10:00:00.6+00:00', 'INFO', 't', 'newer'),"
        // 09:30 UTC by instant, but its text sorts after the cutoff's.
        "('2026-03-03T11:00:00+01:30', 'INFO', 't', 'other offset')");
    // The cutoff is written as 10:00:00.500+00:00, and the stored texts are compared with it as
    // text. '10:00:00+00:00' is deleted because '+' sorts before '.'. '10:00:00.6…' is kept
    // because '6' sorts after '5'. The +01:30 row is kept because '11' sorts after '10'.
    auto cutoff = db::parse_rfc3339("2026-03-03T10:00:00.5+00:00").value();
    EXPECT_EQ(db::to_rfc3339(cutoff), "2026-03-03T10:00:00.500+00:00");
    auto deleted = database.delete_old_logs(cutoff);
    ASSERT_TRUE(deleted.ok());
    // Only one row goes, which shows that the cutoff is compared with the stored text and not with
    // parsed instants.
    EXPECT_EQ(deleted.value(), 1u);
    EXPECT_EQ(raw.column("SELECT message FROM application_logs ORDER BY id"),
              (std::vector<std::string>{"newer", "other offset"}));
}

// Row times as the views show them: seconds cut, never rounded up, also before 1970, where a
// count of seconds toward zero would give the wrong second or day.
TEST(DisplayUtc, CutsToTheFieldsAndFloorsBeforeTheEpoch) {
    using db::UtcFields;
    // A default-constructed UtcTime is the epoch, the base for the cases before it.
    const db::UtcTime epoch{};
    // Fractions are cut, not rounded: .999999999 still shows second 31, and 59.9 keeps minute 15.
    // 23:59:59.5 at -01:00 is 00:59:59.5 UTC, so the next day's date shows. One nanosecond before
    // the epoch shows 23:59:59 of the day before, where cutting toward zero would give 00:00:00.
    const struct {
        db::UtcTime time;
        UtcFields fields;
        const char* text;
    } cases[] = {
        {db::parse_rfc3339("2026-03-03T10:15:31.999999999Z").value(), UtcFields::DateTime,
         "2026-03-03 10:15:31"},
        {db::parse_rfc3339("2026-03-03T10:15:59.9+00:00").value(), UtcFields::DateMinutes,
         "2026-03-03 10:15"},
        {db::parse_rfc3339("2026-03-03T23:59:59.5-01:00").value(), UtcFields::Date, "2026-03-04"},
        {epoch - 1ns, UtcFields::DateTime, "1969-12-31 23:59:59"},
        {epoch - 1s - 1ns, UtcFields::DateTime, "1969-12-31 23:59:58"},
        {date::sys_days{date::year{1800} / 1 / 1} - 1ns, UtcFields::DateTime,
         "1799-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::display_utc(c.time, c.fields), c.text) << db::to_rfc3339(c.time);
    }
    // With no fields argument, the date and time are shown.
    EXPECT_EQ(db::display_utc(epoch), "1970-01-01 00:00:00");
}

TEST_F(DatabaseTest, LogStatsCountPerLevelWithoutTrace) {
    auto database = open();
    // Seven rows, two of them TRACE. The expected stats are the total of 7, which counts the TRACE
    // rows, then one ERROR, two WARN, one INFO and one DEBUG in the order the levels are listed.
    for (const char* level : {"ERROR", "WARN", "WARN", "INFO", "DEBUG", "TRACE", "TRACE"}) {
        ASSERT_TRUE(database.create_log(log_record("2026-03-03T10:00:00+00:00", level, "m")).ok());
    }
    EXPECT_EQ(database.get_log_stats().value(), (db::LogStats{7, 1, 2, 1, 1}));
}

TEST_F(DatabaseTest, GetSettingWithoutRowIsNone) {
    auto database = open();
    // A missing key gives a successful result holding no value, not an error.
    EXPECT_EQ(database.get_setting("theme_dark").value(), std::nullopt);
    RawDb raw(file_);
    raw.exec(
        "INSERT INTO settings (key, value, value_type, updated_at) VALUES "
        "('theme_dark', 'false', 'bool', '2026-01-01T00:00:00Z'),"
        "('a_first', 'x', 'text', '2026-01-01T02:00:00+02:00')");
    EXPECT_EQ(database.get_setting("theme_dark").value(), std::optional<std::string>("false"));
    auto settings = database.list_settings().value();
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].key, "a_first");
    // updated_at stored as 02:00 at +02:00 is read as the same instant as midnight UTC.
    EXPECT_EQ(settings[0].updated_at, db::parse_rfc3339("2026-01-01T00:00:00Z").value());
    // A NULL description reads as none.
    EXPECT_FALSE(settings[0].description.has_value());
}

TEST_F(DatabaseTest, PoseCovarianceThatDoesNotParseBecomesThirtySixZeros) {
    auto database = open();
    RawDb raw(file_);
    // Three poses inserted directly, newest first. The covariance is unparsable, an empty JSON
    // array, and a three-number array with an exponent. The qualities are 'High', lowercase 'high'
    // and 'Medium'.
    raw.exec(
        "INSERT INTO poses (position_x, position_y, position_z, orientation_w, orientation_x, "
        "orientation_y, orientation_z, covariance_json, timestamp, quality) VALUES "
        "(1.5, 2, 3, 1, 0, 0, 0, 'oops', '2026-03-03T10:00:02+00:00', 'High'),"
        "(1, 2, 3, 1, 0, 0, 0, '[]', '2026-03-03T10:00:01+00:00', 'high'),"
        "(1, 2, 3, 1, 0, 0, 0, '[1, 2.5, -3e2]', '2026-03-03T10:00:00+00:00', 'Medium')");
    auto poses = database.list_poses(1000);
    ASSERT_TRUE(poses.ok()) << poses.error().display();
    ASSERT_EQ(poses->size(), 3u);
    // Covariance text that does not parse reads as 36 zeros instead of failing the list.
    EXPECT_EQ((*poses)[0].covariance, std::vector<double>(36, 0.0));
    EXPECT_EQ((*poses)[0].position_x, 1.5);
    EXPECT_EQ((*poses)[0].position_y, 2.0);  // INTEGER read as a float
    EXPECT_EQ((*poses)[0].quality, LocalizationQuality::High);
    // An empty array stays empty; the zeros replace only text that does not parse.
    EXPECT_TRUE((*poses)[1].covariance.empty());
    // Quality names are matched with their case, so 'high' falls back to Unknown.
    EXPECT_EQ((*poses)[1].quality, LocalizationQuality::Unknown);
    EXPECT_EQ((*poses)[2].covariance, (std::vector<double>{1.0, 2.5, -300.0}));
    EXPECT_EQ((*poses)[2].quality, LocalizationQuality::Medium);
}

TEST_F(DatabaseTest, UnparsableCreatedAtFailsListMapsButLastUsedAtReadsAsNone) {
    auto database = open();
    RawDb raw(file_);
    raw.exec(
        "INSERT INTO maps (name, directory_path, map_type, created_at, updated_at, last_used_at, "
        "is_active) VALUES "
        "('a', '/m/a', 'visual', '2026-01-01T00:00:00Z', '2026-01-02T00:00:00Z', 'yesterday', 2),"
        "('b', '/m/b', 'rf', '2026-01-01T00:00:00Z', '2026-01-03T00:00:00Z', NULL, 0)");
    auto maps = database.list_maps(false);
    ASSERT_TRUE(maps.ok()) << maps.error().display();
    ASSERT_EQ(maps->size(), 2u);
    // An unparsable last_used_at reads as none, the same as NULL.
    EXPECT_FALSE((*maps)[0].last_used_at.has_value());
    EXPECT_FALSE((*maps)[1].last_used_at.has_value());
    EXPECT_EQ((*maps)[0].name, "a");  // 'yesterday' sorts after NULL in DESC order
    // Any nonzero is_active reads as true, and 2 does here.
    EXPECT_TRUE((*maps)[0].is_active);
    EXPECT_FALSE((*maps)[1].is_active);
    EXPECT_EQ(database.list_maps(true).value().size(), 0u);  // only is_active = 1 counts

    raw.exec("UPDATE maps SET created_at = 'yesterday' WHERE name = 'b'");
    auto failed = database.list_maps(false);
    ASSERT_FALSE(failed.ok());
    // The same text in created_at, column 5 of maps, fails the whole list with an invalid-type
    // error naming Text.
    EXPECT_EQ(failed.error(), DatabaseError::invalid_column_type(5, "timestamp", "Text"));
}

TEST_F(DatabaseTest, WidthBeyondThirtyTwoBitsFailsListImages) {
    auto database = open();
    RawDb raw(file_);
    raw.exec(
        "INSERT INTO images (file_path, file_name, file_size_bytes, width, height, format, "
        "aspect_ratio, loaded_at, last_used_at) VALUES "
        "('/i/a.png', 'a.png', 5000000000, 640, 480, 'png', 1.333, '2026-01-01T00:00:00Z', "
        "'2026-01-02T03:04:05.25-01:00')");
    auto images = database.list_images(1000);
    ASSERT_TRUE(images.ok()) << images.error().display();
    ASSERT_EQ(images->size(), 1u);
    // file_size_bytes takes a 64-bit value, so 5000000000 reads back unchanged.
    EXPECT_EQ((*images)[0].file_size_bytes, 5000000000);
    // The -01:00 offset is converted on read: 03:04:05.25 at -01:00 equals 04:04:05.25 UTC.
    EXPECT_EQ((*images)[0].last_used_at, db::parse_rfc3339("2026-01-02T04:04:05.25+00:00").value());

    // 3000000000 is above 2147483647, the largest 32-bit signed integer. Reading width, column 4,
    // therefore fails with out_of_range carrying the stored value.
    raw.exec("UPDATE images SET width = 3000000000");
    auto failed = database.list_images(1000);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), DatabaseError::out_of_range(4, 3000000000));

    // Text in the integer column fails with an invalid-type error instead.
    raw.exec("UPDATE images SET width = 'wide'");
    failed = database.list_images(1000);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), DatabaseError::invalid_column_type(4, "width", "Text"));
}

// stored is spliced into an INSERT, so it carries its own quotes, or is NULL.
struct ModulesCase {
    const char* stored;  // SQL literal
    std::vector<std::string> modules;
};

class EnabledModules : public DatabaseTest, public ::testing::WithParamInterface<ModulesCase> {};

TEST_P(EnabledModules, SplitAtEveryCommaWithoutTrimming) {
    auto database = open();
    RawDb raw(file_);
    // Only the required columns, enabled_modules and a NULL processing time are set, so every
    // foreign-key column stays NULL.
    raw.exec(fmt::format(
        "INSERT INTO localization_runs (timestamp, quality, processing_time_ms, enabled_modules) "
        "VALUES ('2026-03-03T10:00:00Z', 'Low', NULL, {})",
        GetParam().stored));
    auto runs = database.list_localization_runs(1000);
    ASSERT_TRUE(runs.ok()) << runs.error().display();
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].enabled_modules, GetParam().modules);
    EXPECT_EQ((*runs)[0].quality, LocalizationQuality::Low);
    EXPECT_FALSE((*runs)[0].processing_time_ms.has_value());
    EXPECT_FALSE((*runs)[0].map_id.has_value());
}

// NULL gives no modules, while an empty string gives one empty name. A trailing comma adds an
// empty name, and a space after a comma is kept.
INSTANTIATE_TEST_SUITE_P(Cases, EnabledModules,
                         ::testing::Values(ModulesCase{"NULL", {}}, ModulesCase{"''", {""}},
                                           ModulesCase{"'visual,'", {"visual", ""}},
                                           ModulesCase{"'visual, rf'", {"visual", " rf"}},
                                           ModulesCase{"'visual,rf,magnetic'",
                                                       {"visual", "rf", "magnetic"}}));

TEST_F(DatabaseTest, OsmDownloadsMapOptionalCounts) {
    auto database = open();
    RawDb raw(file_);
    raw.exec(
        "INSERT INTO osm_downloads (center_lat, center_lon, radius_km, output_directory, "
        "downloaded_at, feature_count, download_status, error_message) VALUES "
        "(37.7749, -122.4194, 2, '/maps/r1', '2026-03-03T10:00:00Z', NULL, 'failed', 'timeout'),"
        "(1, 2, 0.5, '/maps/r2', '2026-03-03T11:00:00Z', 12, 'completed', NULL)");
    auto rows = database.list_osm_downloads(1000);
    ASSERT_TRUE(rows.ok()) << rows.error().display();
    ASSERT_EQ(rows->size(), 2u);
    // Newest first: the 11:00 row, with 12 features and no error, comes before the failed 10:00
    // row.
    EXPECT_EQ((*rows)[0].feature_count, 12);
    EXPECT_FALSE((*rows)[0].error_message.has_value());
    EXPECT_FALSE((*rows)[1].feature_count.has_value());
    EXPECT_EQ((*rows)[1].error_message, "timeout");
    // The radius was inserted as the INTEGER 2 and reads as a float.
    EXPECT_EQ((*rows)[1].radius_km, 2.0);
}

TEST_F(DatabaseTest, FailedHolderLeavesEveryCopyReportingLocked) {
    auto database = open();
    auto copy = database;
    // A holder that throws passes the exception on and leaves the shared lock poisoned.
    EXPECT_THROW(database.run_locked_for_tests([] { throw std::runtime_error("holder failed"); }),
                 std::runtime_error);
    // The copy sees the same poisoned lock. It is reported as SQLITE_LOCKED with extended code 6,
    // the plain LOCKED value.
    auto listed = copy.list_logs(10);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().kind, DatabaseError::Kind::EngineFailure);
    EXPECT_EQ(listed.error().code, SQLITE_LOCKED);
    EXPECT_EQ(listed.error().extended_code, 6);
    EXPECT_EQ(listed.error().display(),
              "Failed to acquire database lock: poisoned lock: another task failed inside");
    // Writes and settings reads fail the same way, so the poisoned state is not cleared by the
    // first report.
    EXPECT_FALSE(database.create_log(log_record("2026-03-03T10:00:00Z", "INFO", "x")).ok());
    EXPECT_FALSE(database.get_setting("theme_dark").ok());
    // Nothing was written while the connection was unusable.
    RawDb raw(file_);
    EXPECT_EQ(raw.column("SELECT COUNT(*) FROM application_logs")[0], "0");
}

TEST_F(DatabaseTest, HolderThatReturnsNormallyLeavesTheLockUsable) {
    auto database = open();
    // A holder that returns normally leaves later calls working.
    database.run_locked_for_tests([] {});
    EXPECT_TRUE(database.list_logs(10).ok());
}

TEST(DatabaseErrorText, DescribesEachKind) {
    EXPECT_EQ(DatabaseError::no_rows().display(), "Query returned no rows");
    EXPECT_EQ(DatabaseError::engine(SQLITE_BUSY, SQLITE_BUSY, std::nullopt).display(),
              "database is locked");
    EXPECT_EQ(DatabaseError::out_of_range(4, 3000000000).display(),
              "Integer 3000000000 out of range at index 4");
    EXPECT_EQ(DatabaseError::invalid_column_type(5, "timestamp", "Text").display(),
              "Invalid column type Text at index: 5, name: timestamp");
}

// ---------------------------------------------------------------------------------------------
// Time texts

struct FormatCase {
    // Offset past 10:15:30 on the base day.
    std::chrono::nanoseconds after_second;
    const char* text;
};

class Rfc3339Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Rfc3339Format, UsesAsFewFractionDigitsAsNeeded) {
    db::UtcTime base = date::sys_days{date::year{2026} / 3 / 3} + 10h + 15min + 30s;
    auto text = db::to_rfc3339(base + GetParam().after_second);
    EXPECT_EQ(text, GetParam().text);
    // Round trip: the text must also parse back to exactly the same instant.
    EXPECT_EQ(db::parse_rfc3339(text), base + GetParam().after_second);
}

// Fractions take 3, 6 or 9 digits, the fewest that hold the value exactly. 123 ms needs 3 and
// 123456 µs needs 6. 100 µs also needs 6, written .000100, and a whole second has none.
INSTANTIATE_TEST_SUITE_P(Cases, Rfc3339Format,
                         ::testing::Values(FormatCase{0ns, "2026-03-03T10:15:30+00:00"},
                                           FormatCase{123ms, "2026-03-03T10:15:30.123+00:00"},
                                           FormatCase{123456us, "2026-03-03T10:15:30.123456+00:00"},
                                           FormatCase{123456789ns,
                                                      "2026-03-03T10:15:30.123456789+00:00"},
                                           FormatCase{100us, "2026-03-03T10:15:30.000100+00:00"}));

TEST(Rfc3339Parse, AcceptsAnyOffsetAndRejectsOtherTexts) {
    // Z and +00:00 give the same instant, T and Z may be lowercase, and a space may stand for T.
    // Offsets are subtracted: 12:30 at +02:30 and 23:00 on the previous day at -11:00 are both
    // 10:00 UTC.
    auto utc = db::parse_rfc3339("2026-03-03T10:00:00+00:00").value();
    EXPECT_EQ(db::parse_rfc3339("2026-03-03T10:00:00Z"), utc);
    EXPECT_EQ(db::parse_rfc3339("2026-03-03t10:00:00z"), utc);
    EXPECT_EQ(db::parse_rfc3339("2026-03-03T12:30:00+02:30"), utc);
    EXPECT_EQ(db::parse_rfc3339("2026-03-02T23:00:00-11:00"), utc);
    EXPECT_EQ(db::parse_rfc3339("2026-03-03 10:00:00+00:00"), utc);
    // Rejected texts: a missing offset or time, an impossible day or hour, a dot without digits,
    // an offset without its colon, a trailing space, a one-digit month, and a 24-hour offset.
    for (const char* bad :
         {"yesterday", "", "2026-03-03", "2026-03-03T10:00:00", "2026-02-30T10:00:00Z",
          "2026-03-03T24:00:00Z", "2026-03-03T10:00:00.Z", "2026-03-03T10:00:00+0000",
          "2026-03-03T10:00:00Z ", "2026-3-03T10:00:00Z", "2026-03-03T10:00:00+24:00"}) {
        EXPECT_FALSE(db::parse_rfc3339(bad).has_value()) << bad;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows the program did not write, and another program's locks

namespace odd_rows {

using kestrin_core::testing::HeldLock;

// One row of each listed table that its reader refuses, between two good ones.
struct OddCase {
    const char* table;
    std::string good;  // INSERT of a readable row (run twice)
    std::string odd;   // INSERT of the odd row
    // The number of records read, none when the query failed.
    std::function<std::optional<std::size_t>(const Database&, std::vector<db::OddRow>*)> list;
    std::size_t odd_column;  // the column whose stored text the odd row keeps
    // Text the odd row must keep in that column.
    std::string odd_text;
};

// The number of records a list call read, none when it failed.
template <class Rows>
std::optional<std::size_t> count_of(const Rows& rows) {
    // A result that converts to false, meaning a failed query, gives none; otherwise the count of
    // records.
    return rows ? std::optional(rows->size()) : std::nullopt;
}

// Each good INSERT is a runtime fmt template. The same number fills its placeholders, which keeps
// unique paths distinct and picks the row's stamp.
std::vector<OddCase> odd_cases() {
    return {
        {"application_logs",
         "INSERT INTO application_logs (timestamp, level, target, message) VALUES "
         "('2026-03-03T10:00:0{}+00:00', 'INFO', 't', 'good')",
         "INSERT INTO application_logs (timestamp, level, target, message) VALUES "
         "('2026-03-03T10:00:02', 'WARN', 't', 'odd')",
         [](const Database& d, std::vector<db::OddRow>* o) {
             return count_of(d.list_logs(1000, o));
         },
         1, "2026-03-03T10:00:02"},
        {"maps",
         "INSERT INTO maps (name, directory_path, map_type, created_at, updated_at) VALUES "
         "('m', '/m/{}', 'visual', '2026-01-01T00:00:00Z', '2026-01-0{}T00:00:00Z')",
         "INSERT INTO maps (name, directory_path, map_type, created_at, updated_at) VALUES "
         "('bad', '/m/bad', 'rf', 'yesterday', '2026-01-02T12:00:00Z')",
         [](const Database& d, std::vector<db::OddRow>* o) {
             return count_of(d.list_maps(false, o));
         },
         5, "yesterday"},
        {"images",
         "INSERT INTO images (file_path, file_name, file_size_bytes, width, height, format, "
         "aspect_ratio, loaded_at) VALUES ('/i/{}', 'i.png', 10, 1, 1, 'PNG', 1.0, "
         "'2026-01-0{}T00:00:00Z')",
         "INSERT INTO images (file_path, file_name, file_size_bytes, width, height, format, "
         "aspect_ratio, loaded_at) VALUES ('/i/bad', 'bad.png', 10, 3000000000, 1, 'PNG', 1.0, "
         "'2026-01-02T12:00:00Z')",
         [](const Database& d, std::vector<db::OddRow>* o) {
             return count_of(d.list_images(1000, o));
         },
         4, "3000000000"},
    };
}

TEST(OddRows, ListTheOtherRowsAndKeepTheOddOneWithItsStoredText) {
    // Each case gets its own temporary file, so the rows of one table cannot reach the next case.
    for (const OddCase& c : odd_cases()) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        auto file = dir / "localization.db";
        auto database = Database::open_at(file).value();
        RawDb raw(file);
        // Stamps 1 and 3 (newest first: 3, the odd one at 2, then 1).
        raw.exec(fmt::format(fmt::runtime(c.good), 1, 1));
        raw.exec(c.odd);
        raw.exec(fmt::format(fmt::runtime(c.good), 3, 3));

        // Without a collector the first odd row still ends the query.
        EXPECT_EQ(c.list(database, nullptr), std::nullopt);

        std::vector<db::OddRow> odd;
        // With a collector the query continues: two records are read and the odd row is set aside.
        EXPECT_EQ(c.list(database, &odd), std::optional<std::size_t>(2));
        ASSERT_EQ(odd.size(), 1u);
        EXPECT_EQ(odd[0].position, 1u);  // between the two good rows, in the query's order
        // The refused column keeps its stored text exactly, e.g. the image width as '3000000000',
        // together with a non-empty error.
        EXPECT_EQ(odd[0].text(c.odd_column), c.odd_text);
        EXPECT_FALSE(odd[0].error.display().empty());
    }
}

TEST(OddRows, ForEachRowInterleavesInQueryOrder) {
    const std::vector<int> records = {10, 20, 30};
    // Odd positions count places in the combined sequence, so odd rows at 0, 2 and 4 alternate
    // with the three records.
    const std::vector<db::OddRow> odd = {{0, {}, {}}, {2, {}, {}}, {4, {}, {}}};
    std::vector<std::string> seen;
    db::for_each_row(
        records, odd, [&](int r) { seen.push_back(std::to_string(r)); },
        [&](const db::OddRow& o) { seen.push_back(fmt::format("odd@{}", o.position)); });
    EXPECT_EQ(seen, (std::vector<std::string>{"odd@0", "10", "odd@2", "20", "odd@4", "30"}));
}

TEST_F(DatabaseTest, NonWaitingHandleFailsBusyAtOnceWhileAnotherThreadRunsAnOperation) {
    auto database = open();
    std::promise<void> holding;
    std::promise<void> release;
    // The holder thread takes the database's lock and keeps it until release is set. holding
    // signals that the lock has been taken.
    std::thread holder([&] {
        database.run_locked_for_tests([&] {
            holding.set_value();
            release.get_future().wait();
        });
    });
    holding.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    // non_waiting() gives a handle that reports busy instead of waiting for the lock. The elapsed
    // time shows that it returned without waiting.
    auto rows = database.non_waiting().list_logs(10);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The thread is released and joined before the assertions. An ASSERT that returned first would
    // leave the holder waiting forever and destroy a joinable thread.
    release.set_value();
    holder.join();
    ASSERT_FALSE(rows.ok());
    EXPECT_TRUE(rows.error().is_busy()) << rows.error().display();
    EXPECT_LT(waited, 1s);
    // Once the other operation ended, the same handle reads.
    EXPECT_TRUE(database.non_waiting().list_logs(10).ok());
}

// A rollback-journal file: the handle is made while another connection reads, so the switch to
// the write-ahead journal fails and the file keeps its journal.
Database open_in_rollback_journal(const std::filesystem::path& file) {
    { Database::open_at(file).value(); }
    // By now the first handle, which built the schema in WAL mode, is closed, and the journal is
    // set back to DELETE.
    kestrin_core::testing::exec_sql(file, "PRAGMA journal_mode = DELETE");
    // The reader's open transaction makes the next open's switch to WAL fail, yet the open still
    // succeeds. The reader ends when the function returns.
    HeldLock reader(file, "BEGIN; SELECT COUNT(*) FROM schema_version;");
    return Database::open_at(file).value();
}

TEST_F(DatabaseTest, NonWaitingReadOfALockedRollbackJournalFailsBusyAtOnce) {
    auto database = open_in_rollback_journal(file_);
    ASSERT_EQ(RawDb(file_).column("PRAGMA journal_mode"), (std::vector<std::string>{"delete"}));
    // In a rollback journal, an EXCLUSIVE transaction with a pending write keeps readers out,
    // which WAL would not. That is why the handle must stay in DELETE mode.
    HeldLock writer(file_,
                    "BEGIN EXCLUSIVE; INSERT INTO settings (key, value, value_type, "
                    "updated_at) VALUES ('k', 'v', 'string', '2026-01-01T00:00:00Z')");
    const auto start = std::chrono::steady_clock::now();
    auto rows = database.non_waiting().list_settings();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_FALSE(rows.ok());
    EXPECT_TRUE(rows.error().is_busy()) << rows.error().display();
    writer.release();
    // The test expects the held insert to be readable once the writer is released.
    auto after = database.non_waiting().list_settings();
    ASSERT_TRUE(after.ok()) << after.error().display();
    EXPECT_EQ(after->size(), 1u);
}

TEST_F(DatabaseTest, FileLockedAtOpenIsOpenedInTheBackgroundOnceTheLockEnds) {
    { open(); }
    // DELETE mode lets a held lock block the open, which it could not do to a WAL reader.
    kestrin_core::testing::exec_sql(file_, "PRAGMA journal_mode = DELETE");
    auto lock = std::make_unique<HeldLock>(file_);
    // Each attempt waits at most 100 ms for the lock before reporting busy.
    auto opener = [file = file_] { return Database::open_at(file, 100ms); };
    auto locked = opener();
    ASSERT_FALSE(locked.ok());
    EXPECT_TRUE(locked.error().is_busy()) << locked.error().display();

    // Retries the opener every 50 ms on a background thread. take() returns nothing until an
    // attempt's outcome is ready.
    db::BackgroundOpen reopen(opener, 50ms);
    std::this_thread::sleep_for(400ms);
    // 400 ms spans several retry periods. Getting no result during that time shows that busy
    // attempts are retried rather than reported.
    EXPECT_FALSE(reopen.take().has_value()) << "opened while the lock was held";
    lock.reset();
    std::optional<db::DbResult<Database>> opened;
    // Polls up to 200 times at 25 ms, about five seconds, after the lock ends.
    for (int i = 0; i < 200 && !opened; ++i) {
        std::this_thread::sleep_for(25ms);
        opened = reopen.take();
    }
    ASSERT_TRUE(opened.has_value()) << "not opened after the lock ended";
    ASSERT_TRUE(opened->ok()) << opened->error().display();
    // The reopened handle reads and writes.
    db::ApplicationLogRecord row;
    row.timestamp = db::utc_now();
    row.level = "INFO";
    row.target = "t";
    row.message = "after the lock";
    ASSERT_TRUE(opened->value().create_log(row).ok());
    EXPECT_EQ(opened->value().list_logs(1).value().at(0).message, "after the lock");
}

TEST_F(DatabaseTest, BackgroundOpenStopsAtAnErrorThatIsNoLock) {
    std::filesystem::create_directories(file_.parent_path());
    {
        std::ofstream garbage(file_);
        garbage << std::string(4096, 'x');
    }
    int attempts = 0;
    // Counts attempts. A not-a-database error is not a lock, so BackgroundOpen must report it
    // after the first try without retrying.
    db::BackgroundOpen reopen(
        [&] {
            ++attempts;
            return Database::open_at(file_, 100ms);
        },
        10ms);
    std::optional<db::DbResult<Database>> outcome;
    for (int i = 0; i < 200 && !outcome; ++i) {
        std::this_thread::sleep_for(10ms);
        outcome = reopen.take();
    }
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().code, SQLITE_NOTADB);
    EXPECT_EQ(attempts, 1);
}

TEST_F(DatabaseTest, StoredVersionTellsANewerSchema) {
    // A fresh file stores kSchemaVersion, the highest migration.
    EXPECT_EQ(open().stored_version(), db::kSchemaVersion);
    // The next open keeps a higher version row and reports 7 instead of failing.
    RawDb(file_).exec(
        "INSERT INTO schema_version (version, applied_at) VALUES (7, '2030-01-01T00:00:00Z')");
    EXPECT_EQ(open().stored_version(), 7);
}

TEST_F(DatabaseTest, DeleteOldLogsBatchRemovesAtMostItsLimitOldestFirst) {
    auto database = open();
    RawDb raw(file_);
    for (int day = 1; day <= 5; ++day) {
        raw.exec(
            fmt::format("INSERT INTO application_logs (timestamp, level, target, message) VALUES "
                        "('2026-01-0{}T00:00:00+00:00', 'INFO', 't', 'day {}')",
                        day, day));
    }
    // Days 1 to 4 are before the day-5 cutoff. A batch of 3 removes days 1 to 3, the next removes
    // day 4, and a third finds none and returns 0.
    const auto cutoff = db::parse_rfc3339("2026-01-05T00:00:00Z").value();
    EXPECT_EQ(database.delete_old_logs_batch(cutoff, 3).value(), 3u);
    EXPECT_EQ(raw.column("SELECT message FROM application_logs ORDER BY id"),
              (std::vector<std::string>{"day 4", "day 5"}));
    EXPECT_EQ(database.delete_old_logs_batch(cutoff, 3).value(), 1u);
    EXPECT_EQ(database.delete_old_logs_batch(cutoff, 3).value(), 0u);
}

}  // namespace odd_rows
