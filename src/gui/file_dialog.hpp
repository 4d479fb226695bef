// Native file dialogs: "open one file with a named filter" and "pick a folder starting in a
// directory", run as a zenity child process with an argument vector (never a shell). The dialog
// is modal: a call blocks until the child ends. The application holds the dialog functions as a
// replaceable member so that tests script the answers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace kestrin_core::gui::file_dialog {

// A named filter: "Images" with png, jpg, ... (extensions without the dot).
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// The picked path; none when the user cancelled. Error: no dialog could be shown (the program
// is missing, cannot start, or ended abnormally), with a text for the log.
using DialogResult = Result<std::optional<std::filesystem::path>, std::string>;

using OpenFileFn = std::function<DialogResult(const FileFilter& filter)>;
using PickFolderFn = std::function<DialogResult(const std::filesystem::path& start_dir)>;

struct FileDialogs {
    OpenFileFn open_file;
    PickFolderFn pick_folder;

    // Both dialogs through zenity, found on PATH.
    static FileDialogs zenity();
};

// The argument vectors (program name first) of the two dialogs.
std::vector<std::string> open_file_args(const FileFilter& filter);
std::vector<std::string> pick_folder_args(const std::filesystem::path& start_dir);

// Runs the program (looked up on PATH) with the arguments, stdin from /dev/null, and reads its
// standard output to the end. Exit status 0: the output without its trailing newline (none when
// it is empty); exit status 1: cancelled; anything else, or a program that cannot start: error.
DialogResult run_dialog(const std::vector<std::string>& args);

}  // namespace kestrin_core::gui::file_dialog
