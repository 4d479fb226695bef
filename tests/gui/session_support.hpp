// Support for the end-to-end tests of the real tamberlyn binary under Xvfb: child processes
// started from argument vectors, a user account in a temporary folder (HOME, the XDG
// directories, a stub zenity first on PATH), the item dump of the real window
// (TAMBERLYN_UI_PROBE), real X input through XTest, screenshots kept as test artefacts and
// read access to the application's database.
#pragma once

// Before Xlib, whose None macro would break its type lists.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace kestrin_core::testing::session {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A test of the real program under Xvfb: the binary that ctest names in TAMBERLYN_BINARY, a
// temporary folder for the account and xvfb-artefacts/FOLDER of the working directory for the
// screenshots and logs it keeps. Skips without the binary or an X display.
class XvfbTest : public ::testing::Test {
  protected:
    explicit XvfbTest(std::string artefact_folder) : folder_(std::move(artefact_folder)) {}
    void SetUp() override {
        const char* binary = std::getenv("TAMBERLYN_BINARY");
        if (binary == nullptr || std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs TAMBERLYN_BINARY and an X display (run through ctest)";
        }
        binary_ = binary;
        artefacts_ = fs::current_path() / "xvfb-artefacts" / folder_;
    }

    TempDir tmp_;
    std::string binary_;
    fs::path artefacts_;

  private:
    std::string folder_;
};

// The window title of this build.
inline constexpr const char* kTitle = "Tamberlyn v0.1.0 • 2c825a4";

// ---- images ----

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // 4 bytes per pixel, row-major
    Rgb at(uint32_t x, uint32_t y) const;
};

std::optional<Image> read_png(const fs::path& path);
bool write_png(const fs::path& path, const Image& image);

// ---- child processes ----

// Started from an argument vector (never a shell) with the given environment; standard output
// and standard error go to files when named. Killed and reaped when still running at the end.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const fs::path& stdout_file = {}, const fs::path& stderr_file = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The wait status when the child ended within the limit.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    bool running() { return !wait_for(0ms).has_value(); }
    // Sends the signal and reaps the child; returns its wait status.
    std::optional<int> kill_and_reap(int signal);

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The process environment with `overrides` ("NAME=value") replacing or adding variables.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

struct CommandOutput {
    std::optional<int> exit_code;  // none when it did not end normally within the limit
    std::string out;
};
// Runs a command to its end and returns its exit code and standard output.
CommandOutput run_command(const std::vector<std::string>& argv, const fs::path& scratch_dir,
                          std::chrono::milliseconds limit = 120s);

// ---- the user's account ----

// HOME and the XDG directories in a temporary folder, the directories the program resolves in
// it, and a bin folder first on PATH holding the stub zenity (a copy of the stub program): it
// answers each dialog with the path written by answer_dialog (or cancels) and records how it
// was called.
class Account {
  public:
    explicit Account(const fs::path& root);

    const std::vector<std::string>& env() const { return env_; }
    // The environment of the program: env() plus the item dump into probe_file.
    std::vector<std::string> app_env() const;

    void answer_dialog(const fs::path& chosen) const;
    void cancel_dialog() const;
    // One entry per dialog shown: the stub's arguments joined by blanks.
    std::vector<std::string> dialog_calls() const;

    // Log files of the log directory, latest.log excluded.
    std::vector<fs::path> log_files() const;

    fs::path root;
    fs::path home;
    fs::path db_file;
    fs::path log_dir;
    fs::path maps_dir;  // the default maps directory
    fs::path bin_dir;
    fs::path probe_file;

  private:
    std::vector<std::string> env_;
};

// ---- the item dump of the real window ----

struct ProbeItem {
    std::string label;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string window;
    bool button = false;
    float cx() const { return (x0 + x1) * 0.5f; }
    float cy() const { return (y0 + y1) * 0.5f; }
};

struct ProbeWindow {
    std::string name;
    float x = 0, y = 0, w = 0, h = 0;
    float clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;
};

struct ProbeFrame {
    uint64_t number = 0;
    float width = 0, height = 0;
    float mouse_x = 0, mouse_y = 0;
    std::string hovered_window;
    std::vector<ProbeWindow> windows;  // back to front
    std::vector<ProbeItem> items;

    const ProbeWindow* window(std::string_view name) const;
    // Whether a top-level window of that title (or a child of it) was drawn.
    bool has_window(std::string_view title) const;
    // The item's centre lies inside its window's clip rectangle.
    bool visible(const ProbeItem& item) const;
    // The first item with exactly this label (buttons only when asked), preferring visible
    // ones; `window` restricts it to a top-level window and its children.
    const ProbeItem* find(std::string_view label, bool button_only = false,
                          std::string_view window = {}) const;
    std::vector<const ProbeItem*> find_all(std::string_view label,
                                           std::string_view window = {}) const;
    bool has_text(std::string_view label) const { return find(label) != nullptr; }
    std::vector<std::string> texts_containing(std::string_view fragment) const;
};

std::optional<ProbeFrame> read_probe(const fs::path& path);

// ---- the database ----

class Database {
  public:
    explicit Database(const fs::path& file, bool read_only = true);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    bool open() const { return db_ != nullptr; }
    // Every row of the query as texts (NULL as "").
    std::vector<std::vector<std::string>> rows(const std::string& sql) const;
    // The first column of every row.
    std::vector<std::string> column(const std::string& sql) const;
    std::optional<std::string> scalar(const std::string& sql) const;
    bool exec(const std::string& sql) const;

  private:
    sqlite3* db_ = nullptr;
};

// ---- the running program and its window ----

struct Pointer {
    float x = 0, y = 0;
};

// The program started in an account, its window on the X display, and real input to it.
class AppWindow {
  public:
    // Starts the binary with the account's environment; screenshots and the program's output
    // go to `artefacts` (named after `name`).
    AppWindow(const Account& account, const std::string& binary, const fs::path& artefacts,
              const std::string& name);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // The window is mapped, has the input focus and the program draws frames. Fails with a
    // text when it does not happen in time.
    std::optional<std::string> wait_ready(std::chrono::milliseconds limit = 120s);

    Window window() const { return window_; }
    Child& child() { return *child_; }
    Display* display() const { return display_; }

    // The latest frame of the item dump, waiting for one to exist.
    ProbeFrame frame();
    // Waits until `count` frames newer than the current one were drawn.
    ProbeFrame next_frames(int count = 2);
    // Waits until a frame satisfies `ok`; none when it never does. An idle window draws no
    // frames, so a pointer twitch asks for one, unless `nudge` is false (what the window draws
    // by itself after some input).
    std::optional<ProbeFrame> wait_until(const std::function<bool(const ProbeFrame&)>& ok,
                                         std::chrono::milliseconds limit = 20s, bool nudge = true);
    // Waits for an item of that label (only drawn, perhaps scrolled out of view, when `visible`
    // is false; in `window` when given).
    std::optional<ProbeItem> wait_for_item(std::string_view label, std::string_view window = {},
                                           std::chrono::milliseconds limit = 20s,
                                           bool visible = true);

    // Real input through XTest, in the window's client coordinates (points).
    void move_pointer(Pointer p);
    // Moves there, waits for the toolkit to see the pointer, presses and releases the primary
    // button over separate frames. `modifier` is a keysym held during the click (0 for none).
    bool click_at(Pointer p, unsigned long modifier = 0);
    // Moves there, waits for the toolkit to see the pointer, then presses and releases at once,
    // as a quick click does (both may reach the program between two of its frames).
    bool tap_at(Pointer p);
    // Finds the item (scrolling its scroll area until it is visible) and clicks its centre.
    bool click(std::string_view label, std::string_view window = {}, bool button_only = false);
    // Wheel clicks at a point: positive scrolls the content down (towards its end).
    void wheel(Pointer p, int clicks);
    // Scrolls the item's window until the item is visible, with `below` more points of it
    // visible under the item (for a field drawn under its label).
    std::optional<ProbeItem> scroll_into_view(std::string_view label, std::string_view window = {},
                                              bool button_only = false, float below = 0.0f);
    // A key press (with a held modifier keysym); waits until the program has seen the key go up
    // unless told not to. Every input is sent with XSync, so the frames waited for after it have
    // read it (XFlush alone let a Ctrl+A reach the program together with the text typed next).
    void key(unsigned long keysym, unsigned long modifier = 0, bool wait = true);
    // Types the text key by key (digits, letters, '.', '-', ' ').
    void type_text(std::string_view text);
    // Asks the X server to resize the window (no window manager runs under Xvfb).
    void resize(int width, int height);

    // The window's pixels, also written to artefacts/<name>-<shot>.png.
    std::optional<Image> screenshot(const std::string& shot);
    fs::path artefact(const std::string& file) const;

    // The close request a window manager sends (WM_DELETE_WINDOW); waits for the exit and
    // returns the wait status.
    std::optional<int> close(std::chrono::milliseconds limit = 60s);

  private:
    void sync_pointer(Pointer p);
    // A one-point pointer twitch there and back: an idle window draws a frame for it.
    void nudge();

    const Account& account_;
    fs::path artefacts_;
    std::string name_;
    std::unique_ptr<Child> child_;
    Display* display_ = nullptr;
    Window window_ = 0;
    int width_ = 0;
    int height_ = 0;
    Pointer pointer_;
    bool button_down_ = false;
};

}  // namespace kestrin_core::testing::session
