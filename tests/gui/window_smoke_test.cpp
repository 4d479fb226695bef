// End to end: the real tamberlyn binary under Xvfb with Mesa's software OpenGL, HOME and the XDG
// directories in a temporary folder. Each start is screenshotted with ImageMagick's `import`,
// closed the way a window manager closes a window (WM_DELETE_WINDOW), and its files checked.
// ctest runs this binary inside `xvfb-run`; TAMBERLYN_BINARY names the program.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spng.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/storage.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace kestrin_core::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Tamberlyn v0.1.0 • 2c825a4";

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// ---- child processes ----

class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_overrides) {
        std::vector<std::string> env;
        std::set<std::string> overridden;
        for (const auto& kv : env_overrides) {
            overridden.insert(kv.substr(0, kv.find('=')));
            env.push_back(kv);
        }
        for (char** e = environ; *e != nullptr; ++e) {
            std::string kv(*e);
            if (overridden.count(kv.substr(0, kv.find('='))) == 0) {
                env.push_back(kv);
            }
        }
        std::vector<char*> cargv;
        for (const auto& a : argv) {
            cargv.push_back(const_cast<char*>(a.c_str()));
        }
        cargv.push_back(nullptr);
        std::vector<char*> cenv;
        for (const auto& e : env) {
            cenv.push_back(const_cast<char*>(e.c_str()));
        }
        cenv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            execve(cargv[0], cargv.data(), cenv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status when the child ended within the limit.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!status_ && Clock::now() < end) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = st;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }
    bool running() { return !wait_for(0ms).has_value(); }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

int run_command(const std::vector<std::string>& argv) {
    Child c(argv, {});
    auto st = c.wait_for(60s);
    return st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
}

// ---- X11 ----

std::string window_name(Display* d, Window w) {
    Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success &&
        data != nullptr) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    return out;
}

std::optional<Window> find_window(Display* d, Window root, const std::string& title) {
    Window parent = 0;
    Window r = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &r, &parent, &children, &n) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i) {
        if (window_name(d, children[i]) == title) {
            found = children[i];
        } else {
            found = find_window(d, children[i], title);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// What a window manager sends when the user clicks the close button.
void send_delete_window(Display* d, Window w) {
    XEvent ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
}

// A key going down and up in the window, as the X server delivers a key press.
void send_key(Display* d, Window w, KeySym sym, unsigned int state) {
    for (int type : {KeyPress, KeyRelease}) {
        XEvent ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.xkey.type = type;
        ev.xkey.display = d;
        ev.xkey.window = w;
        ev.xkey.root = DefaultRootWindow(d);
        ev.xkey.subwindow = None;
        ev.xkey.time = CurrentTime;
        ev.xkey.x = ev.xkey.y = 10;
        ev.xkey.x_root = ev.xkey.y_root = 10;
        ev.xkey.same_screen = True;
        ev.xkey.keycode = XKeysymToKeycode(d, sym);
        ev.xkey.state = state;
        XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
    }
    XFlush(d);
}

// ---- screenshots ----

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
    Rgb at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return Rgb{p[0], p[1], p[2]};
    }
};

std::optional<Image> read_png(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) {
        return std::nullopt;
    }
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    Image img;
    size_t size = 0;
    bool ok =
        spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        img.width = ihdr.width;
        img.height = ihdr.height;
        img.rgba.resize(size);
        ok = spng_decode_image(ctx, img.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    }
    spng_ctx_free(ctx);
    if (!ok) {
        return std::nullopt;
    }
    return img;
}

// The screen cut to the window's rectangle.
std::optional<Image> screenshot(const fs::path& out, const XWindowAttributes& window) {
    fs::remove(out);
    const std::string crop = std::to_string(window.width) + "x" + std::to_string(window.height) +
                             "+" + std::to_string(window.x) + "+" + std::to_string(window.y);
    if (run_command(
            {"/usr/bin/import", "-window", "root", "-crop", crop, "+repage", out.string()}) != 0) {
        return std::nullopt;
    }
    return read_png(out);
}

// ---- the application's files ----

// "tamberlyn-YYYYMMDD-HHMMSS.log"
bool is_log_file_name(const std::string& name) {
    const std::string prefix = "tamberlyn-";
    if (name.size() != prefix.size() + 8 + 1 + 6 + 4 || name.rfind(prefix, 0) != 0 ||
        name.substr(name.size() - 4) != ".log") {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size() - 4; ++i) {
        const bool dash = i == prefix.size() + 8;
        if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) {
            return false;
        }
    }
    return true;
}

struct Db {
    sqlite3* h = nullptr;
    explicit Db(const fs::path& p) {
        if (sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(h);
            h = nullptr;
        }
    }
    ~Db() { sqlite3_close(h); }
    std::vector<std::string> column(const std::string& sql) const {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                out.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
            }
        }
        sqlite3_finalize(st);
        return out;
    }
    bool exec(const std::string& sql) const {
        return sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
};

class WindowSmokeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binary = std::getenv("TAMBERLYN_BINARY");
        if (binary == nullptr || std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs TAMBERLYN_BINARY and an X display (run through ctest)";
        }
        binary_ = binary;
        home_ = tmp_.path() / "home";
        fs::create_directories(home_);
        env_ = {"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
                "XDG_CONFIG_HOME=" + (home_ / ".config").string(), "LIBGL_ALWAYS_SOFTWARE=1"};
        // The same directories as the program resolves them.
        ScopedEnv h("HOME", home_.c_str());
        ScopedEnv d("XDG_DATA_HOME", (home_ / ".local/share").c_str());
        ScopedEnv c("XDG_CACHE_HOME", (home_ / ".cache").c_str());
        auto storage = core::storage::StorageManager::create();
        ASSERT_TRUE(storage.ok());
        db_file_ = storage->database_dir().value() / "localization.db";
        log_dir_ = storage->log_dir().value();
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    // Starts the program, waits for its window and a settled top bar of the expected colour,
    // keeps a screenshot, closes the window and waits for a clean exit.
    // Screenshots until the pixel has (or, with `equal` false, no longer has) the colour.
    std::optional<Image> wait_for_pixel(const fs::path& shot, const XWindowAttributes& attrs,
                                        uint32_t x, uint32_t y, Rgb colour, bool equal) {
        const auto deadline = Clock::now() + 30s;
        std::optional<Image> img;
        while (Clock::now() < deadline) {
            img = screenshot(shot, attrs);
            if (img && img->width == 1600 && img->height == 1000 &&
                (img->at(x, y) == colour) == equal) {
                return img;
            }
            std::this_thread::sleep_for(200ms);
        }
        return std::nullopt;
    }

    // `between` runs with the window up and settled, before it is closed.
    void run_once(const std::string& shot_name, Rgb expected_bar,
                  const std::function<void(Window, const XWindowAttributes&)>& between = {}) {
        Child app({binary_}, env_);
        std::optional<Window> window;
        const auto deadline = Clock::now() + 90s;
        while (!window && Clock::now() < deadline && app.running()) {
            window = find_window(display_, DefaultRootWindow(display_), kTitle);
            if (!window) {
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_TRUE(window.has_value()) << "no window titled " << kTitle;
        XWindowAttributes attrs{};
        XGetWindowAttributes(display_, *window, &attrs);
        EXPECT_EQ(attrs.width, 1600);
        EXPECT_EQ(attrs.height, 1000);

        // Frames take a while with software GL: wait for the top bar's fill in a blank spot.
        const fs::path shot = fs::current_path() / shot_name;
        std::optional<Image> img;
        Rgb bar{-1, -1, -1};
        while (Clock::now() < deadline) {
            img = screenshot(shot, attrs);
            if (img && img->width == 1600 && img->height == 1000) {
                bar = img->at(800, 2);
                if (bar == expected_bar) {
                    break;
                }
            }
            std::this_thread::sleep_for(300ms);
        }
        ASSERT_TRUE(img.has_value()) << "no screenshot";
        EXPECT_EQ(bar, expected_bar)
            << "top bar at (800, 2): " << bar.r << "," << bar.g << "," << bar.b;
        // The colour pushpin of the title renders as a glyph: red pixels in the title's
        // first 40 points.
        int red = 0;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 48; ++x) {
                const Rgb p = img->at(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                if (p.r > 180 && p.g < 90 && p.b < 90) {
                    ++red;
                }
            }
        }
        EXPECT_GT(red, 10) << "the title's pushpin emoji did not render in colour";

        if (between) {
            between(*window, attrs);
        }
        send_delete_window(display_, *window);
        auto status = app.wait_for(30s);
        ASSERT_TRUE(status.has_value()) << "the window did not close on WM_DELETE_WINDOW";
        EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }

    std::vector<fs::path> log_files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(log_dir_)) {
            if (e.path().extension() == ".log" && e.path().filename() != "latest.log") {
                out.push_back(e.path());
            }
        }
        return out;
    }

    TempDir tmp_;
    std::string binary_;
    fs::path home_;
    fs::path db_file_;
    fs::path log_dir_;
    std::vector<std::string> env_;
    Display* display_ = nullptr;
};

TEST_F(WindowSmokeTest, StartsWithItsFilesInBothThemesAndClosesCleanly) {
    // Twelve old log files: the start keeps the ten newest, its own included.
    fs::create_directories(log_dir_);
    std::set<std::string> planted;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "tamberlyn-20250101-0000" + std::to_string(10 + i) + ".log";
        write_file(log_dir_ / name, "old\n");
        fs::last_write_time(log_dir_ / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
        planted.insert(name);
    }

    run_once("tamberlyn-light.png", Rgb{230, 242, 255});

    // The database: nine tables, versions 1 to 4, the logger's first row.
    ASSERT_TRUE(fs::exists(db_file_)) << db_file_;
    {
        Db db(db_file_);
        ASSERT_NE(db.h, nullptr);
        auto tables = db.column(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name");
        EXPECT_EQ(tables,
                  (std::vector<std::string>{"application_logs", "images", "localization_runs",
                                            "maps", "osm_downloads", "poses", "schema_version",
                                            "sensor_data", "settings"}));
        EXPECT_EQ(db.column("SELECT version FROM schema_version ORDER BY version"),
                  (std::vector<std::string>{"1", "2", "3", "4"}));
        auto messages = db.column("SELECT message FROM application_logs");
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Database logger connected"),
                  messages.end());
        EXPECT_EQ(std::find(messages.begin(), messages.end(), "Database initialized successfully"),
                  messages.end());
    }

    // The log files: one new file named by the start time, the pointer, rotation to ten.
    std::vector<fs::path> fresh;
    for (const auto& p : log_files()) {
        EXPECT_TRUE(is_log_file_name(p.filename().string())) << p;
        if (planted.count(p.filename().string()) == 0) {
            fresh.push_back(p);
        }
    }
    EXPECT_EQ(log_files().size(), 10u);
    ASSERT_EQ(fresh.size(), 1u);
    const std::string log_text = read_file(fresh[0]);
    EXPECT_NE(log_text.find("Application starting..."), std::string::npos);
    EXPECT_NE(log_text.find("Version: v0.1.0 • 2c825a4"), std::string::npos);
    const std::string pointer = read_file(log_dir_ / "latest.log");
    EXPECT_NE(pointer.find("Latest log: "), std::string::npos);
    EXPECT_NE(pointer.find(fresh[0].filename().string()), std::string::npos);

    // The dark theme from the settings row.
    {
        Db db(db_file_);
        ASSERT_TRUE(
            db.exec("INSERT INTO settings (key, value, value_type, updated_at) VALUES "
                    "('theme_dark', 'true', 'bool', '2026-03-03T10:00:00+00:00')"));
    }
    // Dark, and the keyboard path: Alt+/ opens Keyboard Shortcuts over the centre of the central
    // panel, Escape closes it again.
    const Rgb panel{30, 40, 55};
    run_once("tamberlyn-dark.png", panel, [&](Window w, const XWindowAttributes& attrs) {
        const fs::path shot = fs::current_path() / "tamberlyn-shortcuts-dark.png";
        send_key(display_, w, XK_slash, Mod1Mask);
        EXPECT_TRUE(wait_for_pixel(shot, attrs, 800, 500, panel, false).has_value())
            << "Alt+/ did not open the Keyboard Shortcuts window";
        const fs::path closed = fs::current_path() / "tamberlyn-escape-dark.png";
        send_key(display_, w, XK_Escape, 0);
        EXPECT_TRUE(wait_for_pixel(closed, attrs, 800, 500, panel, true).has_value())
            << "Escape did not close the Keyboard Shortcuts window";
    });
    EXPECT_LE(log_files().size(), 10u);
}

}  // namespace
}  // namespace kestrin_core::testing
