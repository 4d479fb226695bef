// SQL run on a database file through a plain second connection, for tests that arrange rows the
// application then reads.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace kestrin_core::testing {

// Opens the file, runs the statements and closes it again. A failure to open or to run is a test
// failure that names SQLite's message and the SQL.
inline void exec_sql(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file << ": "
                      << (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return;
    }
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "") << "\n"
        << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

}  // namespace kestrin_core::testing
