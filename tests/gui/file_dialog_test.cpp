// The zenity dialogs run against a stub program of the same name on a temporary PATH: the stub
// records its arguments, prints a scripted answer and exits with a scripted status.
#include "gui/file_dialog.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrin_core::gui::file_dialog {
namespace {

namespace fs = std::filesystem;

// Used by several tests; the expected arguments show each extension sent twice, in lower and upper
// case.
const FileFilter kImages{"Images", {"png", "jpg", "jpeg", "bmp", "tiff"}};

// PATH holds only the temporary directory while the fixture lives, so a program named zenity
// resolves to the stub written there.
class StubZenity : public ::testing::Test {
  protected:
    // path_env_ is declared after dir_ and members are built in declaration order, so the
    // directory exists when its path goes into PATH.
    StubZenity() : path_env_("PATH", dir_.path().c_str()) {}

    // The stub prints `answer` verbatim (printf %s) and exits with `status`; `body` replaces
    // the answer and exit when given.
    void install(const std::string& answer, int status, const std::string& body = {}) {
        std::ofstream out(dir_ / "zenity");
        // The stub's first line writes each argument on its own line into args.txt; the >
        // redirection overwrites the file on each run.
        out << "#!/bin/sh\n"
            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record().string() << "'\n";
        if (!body.empty()) {
            out << body << "\n";
        } else {
            // The answer sits inside single quotes and printf prints it through %s, so $,
            // backticks and * in the test answers come out unchanged.
            out << "printf '%s' '" << answer << "'\n"
                << "exit " << status << "\n";
        }
        // Closing flushes the script before chmod marks it executable and before any test runs it.
        out.close();
        ::chmod((dir_ / "zenity").c_str(), 0755);
    }

    fs::path record() const { return dir_ / "args.txt"; }

    // The arguments the stub received, one per line.
    std::vector<std::string> received() const {
        std::ifstream in(record());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    testing::TempDir dir_;
    testing::ScopedEnv path_env_;
};

// Drops the first element, the program name, because the stub records only the arguments after it.
std::vector<std::string> without_program(std::vector<std::string> args) {
    args.erase(args.begin());
    return args;
}

TEST_F(StubZenity, OpenFileSendsTheNamedFilterAndReturnsThePrintedPath) {
    install("/data/pictures/street corner.png\n", 0);
    const DialogResult r = FileDialogs::zenity().open_file(kImages);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r.value().has_value());
    // The returned path keeps its space and loses only the trailing newline.
    EXPECT_EQ(*r.value(), fs::path("/data/pictures/street corner.png"));
    EXPECT_EQ(received(), (std::vector<std::string>{
                              "--file-selection",
                              "--file-filter=Images | *.png *.PNG *.jpg *.JPG *.jpeg *.JPEG "
                              "*.bmp *.BMP *.tiff *.TIFF"}));
}

TEST_F(StubZenity, PickFolderStartsInTheAbsoluteWorkingDirectory) {
    install("/data/maps/city\n", 0);
    // "." is sent as the absolute working directory with a trailing slash.
    const DialogResult r = FileDialogs::zenity().pick_folder(".");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), std::optional<fs::path>("/data/maps/city"));
    // The expected --filename gains '/' unless the path already ends with one: /home becomes
    // /home/, while / stays /.
    std::string cwd = fs::current_path().string();
    if (cwd.back() != '/') {
        cwd += '/';
    }
    EXPECT_EQ(received(),
              (std::vector<std::string>{"--file-selection", "--directory", "--filename=" + cwd}));
    // pick_folder_args is checked without running anything; its first element is the program name.
    EXPECT_EQ(pick_folder_args("/srv/maps"),
              (std::vector<std::string>{"zenity", "--file-selection", "--directory",
                                        "--filename=/srv/maps/"}));
}

// Texts that a shell would change reach the program and come back untouched.
TEST_F(StubZenity, ArgumentsAndAnswersAreNeverInterpretedByAShell) {
    // If the arguments or the answer passed through a shell, $(touch pwned) would create a file in
    // the working directory; the final check looks for it.
    const std::string odd = "/tmp/$(touch pwned);`id` *.json";
    install(odd + "\n", 0);
    const FileFilter filter{"JSON; rm -rf ~ $HOME", {"json"}};
    const DialogResult r = run_dialog(open_file_args(filter));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), std::optional<fs::path>(odd));
    EXPECT_EQ(received(), without_program(open_file_args(filter)));
    // The semicolon, tilde and $HOME in the filter name arrive unchanged, inside a single
    // argument.
    EXPECT_EQ(received().at(1), "--file-filter=JSON; rm -rf ~ $HOME | *.json *.JSON");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// One outcome case: the stub's answer and exit status, or a script body in their place, the kind
// of result expected, and the path when one is picked.
struct OutcomeCase {
    const char* name;
    std::string answer;
    int status;
    std::string body;  // replaces answer and status when set
    enum { Picked, Cancelled, Failed } expect;
    std::string picked;
};

class DialogOutcome : public StubZenity, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(DialogOutcome, StatusAndOutputDecideTheAnswer) {
    const OutcomeCase& c = GetParam();
    install(c.answer, c.status, c.body);
    const DialogResult r = FileDialogs::zenity().open_file({"JSON", {"json"}});
    switch (c.expect) {
        case OutcomeCase::Picked:
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value(), std::optional<fs::path>(c.picked));
            break;
        case OutcomeCase::Cancelled:
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value(), std::nullopt);
            break;
        // Only r.ok() being false is required; the error text is not checked.
        case OutcomeCase::Failed:
            EXPECT_FALSE(r.ok());
            break;
    }
}

// Worked cases: "/a/scan.json\n\n" loses one newline and leaves "/a/scan.json\n"; exit 1 is a
// cancel even with output; empty output with status 0 is a cancel; status 5 is a failure; kill -9
// $$ ends the stub by a signal, which is also a failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogOutcome,
    ::testing::Values(
        OutcomeCase{"OnlyOneTrailingNewlineIsStripped",
                    "/a/scan.json\n\n",
                    0,
                    {},
                    OutcomeCase::Picked,
                    "/a/scan.json\n"},
        OutcomeCase{
            "AnswerWithoutNewline", "/a/scan.json", 0, {}, OutcomeCase::Picked, "/a/scan.json"},
        OutcomeCase{"ExitOneIsCancel", "/ignored\n", 1, {}, OutcomeCase::Cancelled, ""},
        OutcomeCase{"EmptyAnswerIsCancel", "", 0, {}, OutcomeCase::Cancelled, ""},
        OutcomeCase{"OtherStatusIsAFailure", "/a/scan.json\n", 5, {}, OutcomeCase::Failed, ""},
        OutcomeCase{"KilledBySignalIsAFailure", "", 0, "kill -9 $$", OutcomeCase::Failed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StubZenity, MissingProgramIsAFailureNamingIt) {
    // No stub installed: nothing called zenity on PATH.
    const DialogResult r = FileDialogs::zenity().pick_folder(".");
    // The error must name the missing program.
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("zenity"), std::string::npos) << r.error();
    const DialogResult f = FileDialogs::zenity().open_file(kImages);
    EXPECT_FALSE(f.ok());
}

// Mode 0644 takes away the execute permission, so the stub exists on PATH but cannot be run.
TEST_F(StubZenity, ProgramThatCannotBeExecutedIsAFailure) {
    install("/x\n", 0);
    ::chmod((dir_ / "zenity").c_str(), 0644);
    EXPECT_FALSE(FileDialogs::zenity().open_file(kImages).ok());
}

TEST_F(StubZenity, LongAnswersAreReadWhole) {
    // More than one pipe buffer, so the child blocks until the answer is read.
    const std::string long_name = "/" + std::string(200000, 'a');
    install("", 0, "head -c 200000 /dev/zero | tr '\\0' a | sed 's|^|/|'; exit 0");
    // head, tr and sed come from the system, so the stub needs them on its PATH.
    testing::ScopedEnv path("PATH", (dir_.path().string() + ":/usr/bin:/bin").c_str());
    const DialogResult r = FileDialogs::zenity().open_file(kImages);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r.value().has_value());
    EXPECT_EQ(r.value()->string(), long_name);
}

}  // namespace
}  // namespace kestrin_core::gui::file_dialog
