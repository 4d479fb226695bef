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

// A second connection to the file that holds a lock until release() or destruction: "BEGIN
// EXCLUSIVE" (no other connection writes; in a rollback-journal file none reads either) or
// another BEGIN form. The file's journal mode is switched first when one is given.
class HeldLock {
  public:
    explicit HeldLock(const std::filesystem::path& file,
                      const std::string& begin = "BEGIN EXCLUSIVE",
                      const std::string& journal_mode = "") {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
            return;
        }
        if (!journal_mode.empty()) {
            run("PRAGMA journal_mode = " + journal_mode);
        }
        run(begin);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }

    // Ends the transaction (committing what it wrote) and closes the connection.
    void release() {
        if (db_ == nullptr) {
            return;
        }
        if (sqlite3_get_autocommit(db_) == 0) {
            run("COMMIT");
        }
        sqlite3_close(db_);
        db_ = nullptr;
    }

    void run(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error != nullptr ? error : "") << "\n"
            << sql;
        sqlite3_free(error);
    }

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace kestrin_core::testing
