/*
 * Shows a file or folder dialog by running zenity as a child process and turns its answer into a
 * path. `open_file_args` and `pick_folder_args` build the argument vectors. `run_dialog` spawns
 * the program found on PATH, with stdin from /dev/null and stdout into a pipe, reads the pipe to
 * end of file, then reaps the child and maps its exit status to a path, a cancel or an error text.
 * `Fd` and `FileActions` release the pipe ends and the spawn actions on every early return.
 */
#include "gui/file_dialog.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace kestrin_core::gui::file_dialog {

namespace {

constexpr const char* kProgram = "zenity";

// Goes through unsigned char because passing a negative char to std::toupper is undefined.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Closes a descriptor once.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        // The -1 marker makes reset idempotent, so the explicit resets in `run_dialog` and the
        // destructor never close a descriptor twice.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

class FileActions {
  public:
    // Destroy runs only after a successful init; `ok()` lets `run_dialog` refuse to spawn with
    // uninitialised actions.
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Waits for the child, retrying on signals; the raw status or -1.
int wait_child(pid_t pid) {
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure returns -1 and leaves errno for
    // the caller's message.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

}  // namespace

std::vector<std::string> open_file_args(const FileFilter& filter) {
    // zenity's patterns are case-sensitive; offer both spellings of each extension.
    std::string patterns;
    // Example: extensions {"png", "JPG"} give "*.png *.PNG *.JPG", because an extension already in
    // capitals adds no second pattern; the argument becomes "--file-filter=Images | *.png *.PNG
    // *.JPG".
    const auto add = [&patterns](const std::string& ext) {
        if (!patterns.empty()) {
            patterns += ' ';
        }
        patterns += "*." + ext;
    };
    for (const std::string& ext : filter.extensions) {
        add(ext);
        if (const std::string caps = upper(ext); caps != ext) {
            add(caps);
        }
    }
    return {kProgram, "--file-selection",
            fmt::format("--file-filter={} | {}", filter.name, patterns)};
}

std::vector<std::string> pick_folder_args(const std::filesystem::path& start_dir) {
    // zenity starts in the folder named by --filename when it ends with a separator.
    std::error_code ec;
    // If absolute fails, the path is used as given. lexically_normal removes "." and ".." without
    // touching the disk, so a relative "a/../b" becomes "b/" once the separator is added.
    std::filesystem::path start = std::filesystem::absolute(start_dir, ec);
    if (ec) {
        start = start_dir;
    }
    std::string text = start.lexically_normal().string();
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return {kProgram, "--file-selection", "--directory", "--filename=" + text};
}

DialogResult run_dialog(const std::vector<std::string>& args) {
    if (args.empty()) {
        return err(std::string("no program to run"));
    }
    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the executed program; only the copy that dup2 puts on
    // stdout survives, since a descriptor made by dup2 does not carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return err(fmt::format("cannot create a pipe: {}", errno_text(errno)));
    }
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);

    FileActions actions;
    if (!actions.ok() ||
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) != 0) {
        return err(std::string("cannot prepare the child process"));
    }

    // posix_spawnp takes non-const char*, so the arguments are copied into writable strings, and
    // argv ends with the null pointer it requires.
    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (std::string& a : owned) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    // If the parent's write end stayed open, read below would never see end of file after the
    // child exits.
    write_end.reset();  // the child holds the only writing end now
    if (spawned != 0) {
        return err(fmt::format("cannot start {}: {}", args[0], errno_text(spawned)));
    }

    std::string out;
    char buffer[4096];
    // Reads to end of file. EINTR retries; any other read error ends the loop with what was read
    // so far, and the exit status then decides the result.
    for (;;) {
        const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    read_end.reset();

    const int status = wait_child(pid);
    if (status < 0) {
        return err(fmt::format("cannot wait for {}: {}", args[0], errno_text(errno)));
    }
    if (WIFSIGNALED(status)) {
        return err(fmt::format("{} ended by signal {}", args[0], WTERMSIG(status)));
    }
    if (!WIFEXITED(status)) {
        return err(fmt::format("{} ended abnormally", args[0]));
    }
    const int code = WEXITSTATUS(status);
    // Exit status 1 is a cancel, answered as no path rather than an error.
    if (code == 1) {
        return std::optional<std::filesystem::path>{};
    }
    if (code != 0) {
        return err(fmt::format("{} exited with status {}", args[0], code));
    }
    // Only one trailing newline is removed, so "/tmp/a.png\n" gives "/tmp/a.png" and a bare
    // newline gives no path.
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    if (out.empty()) {
        return std::optional<std::filesystem::path>{};
    }
    return std::optional<std::filesystem::path>{std::filesystem::path(std::move(out))};
}

FileDialogs FileDialogs::zenity() {
    FileDialogs d;
    // The lambdas capture nothing: each call builds fresh arguments and blocks in `run_dialog`
    // until the dialog closes.
    d.open_file = [](const FileFilter& filter) { return run_dialog(open_file_args(filter)); };
    d.pick_folder = [](const std::filesystem::path& start) {
        return run_dialog(pick_folder_args(start));
    };
    return d;
}

}  // namespace kestrin_core::gui::file_dialog
