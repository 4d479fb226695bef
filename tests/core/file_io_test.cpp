/*
 * Tests the bounded reader and the entry replacement of file_io. open_input and read_file are
 * given a pipe, links to a pipe and to /dev/zero, a folder, an oversized file and a missing path,
 * and must both fail with the same message. read_file must return whole contents, and extra spare
 * capacity when asked. replace_file must swap the directory entry itself rather than write through
 * a symlink, and must leave no temporary file whether it succeeds or fails.
 */
#include "core/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrin_core::core::file_io {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// What a user can leave at an input's path. Each must be refused at once: a pipe without a
// writer must not block the open, a link to /dev/zero must not be read at all.
struct SpecialCase {
    const char* name;
    std::string expected;  // part of the error
};

// Each parameter names an entry that SetUp builds in a fresh temporary directory; "missing" is the
// one name it never creates.
class SpecialInput : public ::testing::TestWithParam<SpecialCase> {
  protected:
    void SetUp() override {
        // A FIFO with no writer: a blocking open for reading would wait for a writer, so this case
        // finishing at all shows that the open does not block.
        ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
        fs::create_directory(dir_ / "folder");
        fs::create_symlink("/dev/zero", dir_ / "zero");
        fs::create_symlink(dir_ / "pipe", dir_ / "link-to-pipe");
        // Eleven bytes, one over the limit of 10 that both calls in the test pass.
        write_file(dir_ / "eleven", "0123456789A");
    }
    TempDir dir_;
};

TEST_P(SpecialInput, IsRefusedWithoutBlockingOrReading) {
    const fs::path path = dir_ / GetParam().name;
    auto opened = open_input(path, 10);
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error(), HasSubstr(GetParam().expected));
    // The second entry point must report exactly the error that open_input gave, for every case.
    auto read = file_io::read_file(path, 10);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), opened.error());
}

INSTANTIATE_TEST_SUITE_P(Cases, SpecialInput,
                         ::testing::Values(SpecialCase{"pipe", "not a regular file: "},
                                           SpecialCase{"link-to-pipe", "not a regular file: "},
                                           SpecialCase{"zero", "not a regular file: "},
                                           SpecialCase{"folder", "not a regular file: "},
                                           SpecialCase{"eleven",
                                                       "file too large (11 bytes, at most 10)"},
                                           SpecialCase{"missing", "cannot open "}),
                         [](const auto& info) {
                             // gtest test names allow only letters, digits and underscores, so the
                             // hyphens in "link-to-pipe" become underscores.
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(ReadFile, ReadsRegularFilesAndLinksToThemWhole) {
    TempDir dir;
    const std::string text(70000, 'x');  // more than one read
    write_file(dir / "big", text);
    fs::create_symlink(dir / "big", dir / "link");
    write_file(dir / "empty", "");
    EXPECT_EQ(file_io::read_file(dir / "big", text.size()).value(), text);
    // kUnbounded lifts the size limit, and reading through the symlink yields the target's bytes.
    EXPECT_EQ(file_io::read_file(dir / "link", kUnbounded).value(), text);
    // A limit of 0 still accepts an empty file, because the bound is inclusive, as the "at most
    // 10" message also shows.
    EXPECT_EQ(file_io::read_file(dir / "empty", 0).value(), "");
    auto opened = open_input(dir / "big", kUnbounded);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->size(), text.size());
    // Room for a parser's padding after the content, the content unchanged.
    for (const char* name : {"big", "empty"}) {
        // The third argument asks for at least that many bytes of spare capacity past the content;
        // the check below measures it as capacity minus size, even for the empty file.
        auto padded = file_io::read_file(dir / name, kUnbounded, 64);
        ASSERT_TRUE(padded.ok()) << padded.error();
        EXPECT_EQ(padded.value(), read_file(dir / name)) << name;
        EXPECT_GE(padded->capacity() - padded->size(), 64u) << name;
    }
}

TEST(ReplaceFile, ReplacesTheEntryAndNeverWhatALinkThereNames) {
    TempDir dir;
    std::string older;
    for (int i = 0; i < 1000; ++i) {
        older += "[ INFO] line " + std::to_string(i) + "\n";
    }
    write_file(dir / "older.log", older);
    fs::create_symlink(dir / "older.log", dir / "pointer");
    write_file(dir / "plain", "old contents that are longer than the new ones");

    // Replacing through "pointer" must turn it into a plain file and leave older.log, the link's
    // target, untouched.
    ASSERT_TRUE(replace_file(dir / "pointer", "new\n").ok());
    ASSERT_TRUE(replace_file(dir / "plain", "short").ok());
    // A target that does not exist yet is created, here with empty content.
    ASSERT_TRUE(replace_file(dir / "fresh", "").ok());

    EXPECT_EQ(read_file(dir / "older.log"), older);  // the link's target survives whole
    EXPECT_FALSE(fs::is_symlink(dir / "pointer"));
    EXPECT_EQ(read_file(dir / "pointer"), "new\n");
    EXPECT_EQ(read_file(dir / "plain"), "short");
    EXPECT_EQ(read_file(dir / "fresh"), "");
    // No temporary file is left beside them.
    EXPECT_EQ(entry_names(dir.path()),
              (std::vector<std::string>{"fresh", "older.log", "plain", "pointer"}));
}

TEST(ReplaceFile, AFailureLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    fs::create_directories(dir / "taken" / "inner");
    // A folder at the target path makes the replacement fail with an OS error, and the folder, its
    // contents and the directory listing stay as they were.
    auto onto_folder = replace_file(dir / "taken", "text");
    ASSERT_FALSE(onto_folder.ok());
    EXPECT_THAT(onto_folder.error(), HasSubstr("os error"));
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"taken"});

    // A missing parent folder is not created, and the error carries the system's own text.
    auto no_folder = replace_file(dir / "missing" / "file", "text");
    ASSERT_FALSE(no_folder.ok());
    EXPECT_THAT(no_folder.error(), HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace kestrin_core::core::file_io
