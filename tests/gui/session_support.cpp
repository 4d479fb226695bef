/*
 * Supports end-to-end GUI tests: it starts the program as a child process under a private home
 * directory, drives its window over X11 with synthetic pointer and key events, and reads back what
 * the program reports having drawn. The program writes a tab-separated dump of its windows and
 * labelled items, numbered by frame, to the account's probe file. read_probe parses that dump into
 * a ProbeFrame, and AppWindow polls the file before and after each input to wait for frames, items
 * or pointer positions. Account sets HOME and the XDG variables so the program and the tests
 * resolve the same database, log and map directories, and Database opens that SQLite file for
 * assertions. PNG helpers save screenshots as test artefacts.
 */
#include "gui/session_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "core/storage.hpp"
#include "support/temp_dir.hpp"

// The process environment, which environment_with copies for every variable not overridden.
extern char** environ;

namespace kestrin_core::testing::session {

// ---- images ----

Rgb Image::at(uint32_t x, uint32_t y) const {
    // Rows hold width pixels of four RGBA bytes each; for width 10, pixel (3, 2) starts at byte
    // (2*10+3)*4 = 92. x and y must lie inside the image.
    const uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return Rgb{p[0], p[1], p[2]};
}

std::optional<Image> read_png(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a missing or empty file gives no bytes and so no image.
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
    // The context is freed on both the success and the failure path before returning.
    spng_ctx_free(ctx);
    if (!ok) {
        return std::nullopt;
    }
    return img;
}

bool write_png(const fs::path& path, const Image& image) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) {
        return false;
    }
    // Encodes into a buffer spng allocates, so the file is only opened after encoding has
    // succeeded.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    // Truecolour with alpha at 8 bits matches the four-byte RGBA layout of Image.
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    bool ok = spng_encode_image(ctx, image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE) == 0;
    size_t len = 0;
    int error = 0;
    // The buffer is fetched before the context is freed; from here the caller owns it and releases
    // it with std::free below.
    void* png = ok ? spng_get_png_buffer(ctx, &len, &error) : nullptr;
    spng_ctx_free(ctx);
    if (png == nullptr) {
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(png), static_cast<std::streamsize>(len));
    std::free(png);
    // False if the file could not be opened or the write failed.
    return static_cast<bool>(out);
}

// ---- child processes ----

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& stdout_file, const fs::path& stderr_file) {
    // posix_spawn takes null-terminated char* arrays; these point into the caller's strings, which
    // outlive the spawn call.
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin is /dev/null, so it never reads the test's terminal; an empty path leaves
    // that stream inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!stdout_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!stderr_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    // argv[0] is run as a path with no PATH search, and pid_ is only set when the spawn succeeds.
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) == 0) {
        pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
    // A started child whose status was never collected is killed and reaped, so no process
    // outlives its test.
    if (pid_ > 0 && !status_) {
        kill_and_reap(SIGKILL);
    }
}

// Polls every 10 ms without blocking until the child exits or limit passes. Once the raw wait
// status is known it is kept, so later calls return it at once without calling waitpid again.
std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
    if (pid_ <= 0) {
        return status_;
    }
    const auto end = Clock::now() + limit;
    while (!status_) {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = st;
            break;
        }
        if (Clock::now() >= end) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    return status_;
}

// Sends the signal, then blocks until the child ends; it does nothing when nothing was started or
// the status is already known.
std::optional<int> Child::kill_and_reap(int signal) {
    if (pid_ <= 0 || status_) {
        return status_;
    }
    ::kill(pid_, signal);
    int st = 0;
    if (waitpid(pid_, &st, 0) == pid_) {
        status_ = st;
    }
    return status_;
}

// Overrides come first, then every inherited variable whose name they do not set: overrides
// {"HOME=/t"} with HOME=/root inherited give HOME=/t only. A string without '=' counts its whole
// text as the name.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    std::set<std::string> overridden;
    for (const auto& kv : overrides) {
        overridden.insert(kv.substr(0, kv.find('=')));
        env.push_back(kv);
    }
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        if (overridden.count(kv.substr(0, kv.find('='))) == 0) {
            env.push_back(std::move(kv));
        }
    }
    return env;
}

CommandOutput run_command(const std::vector<std::string>& argv, const fs::path& scratch_dir,
                          std::chrono::milliseconds limit) {
    // Numbers output files across calls in this process; the pid in the name keeps test processes
    // that share scratch_dir apart.
    static int counter = 0;
    const fs::path out_file =
        scratch_dir / ("command-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    CommandOutput result;
    {
        // The inner scope destroys the Child before the output is read, so a command still running
        // at limit is killed and reaped first and its output file is complete; stderr goes to a
        // separate .err file.
        Child child(argv, environment_with({}), out_file, out_file.string() + ".err");
        if (auto st = child.wait_for(limit); st && WIFEXITED(*st)) {
            // exit_code is only set for a normal exit, not on timeout or when a signal ended the
            // command.
            result.exit_code = WEXITSTATUS(*st);
        }
    }
    result.out = read_file(out_file);
    return result;
}

// ---- the user's account ----

Account::Account(const fs::path& root_in) : root(root_in) {
    // Everything the program writes stays under root: home for the XDG directories, bin for the
    // dialog stub and its files, and the probe file.
    home = root / "home";
    bin_dir = root / "bin";
    probe_file = root / "ui-probe.txt";
    fs::create_directories(home);
    fs::create_directories(bin_dir);
    const fs::path data = home / ".local/share";
    const fs::path cache = home / ".cache";
    const fs::path config = home / ".config";
    {
        // The directories as the program resolves them from the same variables.
        ScopedEnv h("HOME", home.c_str());
        ScopedEnv d("XDG_DATA_HOME", data.c_str());
        ScopedEnv c("XDG_CACHE_HOME", cache.c_str());
        ScopedEnv g("XDG_CONFIG_HOME", config.c_str());
        // If creation fails, db_file, log_dir and maps_dir are left unset.
        auto storage = core::storage::StorageManager::create();
        if (storage.ok()) {
            db_file = storage->database_dir().value() / "localization.db";
            log_dir = storage->log_dir().value();
            maps_dir = storage->maps_dir().value();
        }
    }
#ifdef TAMBERLYN_ZENITY_STUB
    // Copy and permission errors go into ec and are not reported.
    std::error_code ec;
    fs::copy_file(TAMBERLYN_ZENITY_STUB, bin_dir / "zenity", fs::copy_options::overwrite_existing,
                  ec);
    fs::permissions(bin_dir / "zenity", fs::perms::owner_all, fs::perm_options::add, ec);
#endif
    // bin_dir comes first on PATH, so the copied zenity is found before any installed one; without
    // a PATH, a fallback search path is used.
    const char* path = std::getenv("PATH");
    // LIBGL_ALWAYS_SOFTWARE makes Mesa use its software OpenGL renderer, so the program draws
    // without a GPU.
    env_ = environment_with(
        {"HOME=" + home.string(), "XDG_DATA_HOME=" + data.string(),
         "XDG_CACHE_HOME=" + cache.string(), "XDG_CONFIG_HOME=" + config.string(),
         "PATH=" + bin_dir.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
         "LIBGL_ALWAYS_SOFTWARE=1"});
}

// The probe path is added only here, to the environment the program under test receives.
std::vector<std::string> Account::app_env() const {
    std::vector<std::string> env = env_;
    env.push_back("TAMBERLYN_UI_PROBE=" + probe_file.string());
    return env;
}

// The path is written with a trailing newline to zenity-answer in bin_dir; cancel_dialog removes
// that file again.
void Account::answer_dialog(const fs::path& chosen) const {
    write_file(bin_dir / "zenity-answer", chosen.string() + "\n");
}

void Account::cancel_dialog() const {
    std::error_code ec;
    fs::remove(bin_dir / "zenity-answer", ec);
}

// One entry per line of zenity-calls; a file that does not exist gives an empty list.
std::vector<std::string> Account::dialog_calls() const {
    std::vector<std::string> out;
    std::ifstream in(bin_dir / "zenity-calls");
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Every .log file in log_dir except latest.log, sorted by path so the order does not depend on the
// directory listing. A missing directory gives an empty list, since errors go to ec.
std::vector<fs::path> Account::log_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(log_dir, ec)) {
        if (e.path().extension() == ".log" && e.path().filename() != "latest.log") {
            out.push_back(e.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ---- the item dump ----

namespace {

// Splits on tabs and undoes backslash escapes: \t and \n become a tab and a newline, and any other
// escaped character stands for itself, so an escaped tab stays inside its field. A lone trailing
// backslash is kept, and at least one field is always returned, so fields[0] exists even for an
// empty line.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            out.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char n = line[++i];
            out.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Text that does not parse reads as 0.
float num(const std::string& s) {
    return std::strtof(s.c_str(), nullptr);
}

// A window matches itself or any window named below it after a slash, and an empty name matches
// all: "Main" matches "Main" and "Main/List" but not "Mainframe".
bool in_window(const std::string& item_window, std::string_view window) {
    if (window.empty()) {
        return true;
    }
    return item_window.size() >= window.size() &&
           std::string_view(item_window).substr(0, window.size()) == window &&
           (item_window.size() == window.size() || item_window[window.size()] == '/');
}

}  // namespace

// Exact name match, unlike has_window and find, which also accept child windows.
const ProbeWindow* ProbeFrame::window(std::string_view name) const {
    for (const auto& w : windows) {
        if (w.name == name) {
            return &w;
        }
    }
    return nullptr;
}

bool ProbeFrame::has_window(std::string_view title) const {
    return std::any_of(windows.begin(), windows.end(),
                       [&](const ProbeWindow& w) { return in_window(w.name, title); });
}

// The item's centre must lie inside its window's clip rectangle and inside the frame; an item
// whose window is not listed is never visible.
bool ProbeFrame::visible(const ProbeItem& item) const {
    const ProbeWindow* w = window(item.window);
    if (w == nullptr) {
        return false;
    }
    const float x = item.cx();
    const float y = item.cy();
    return x >= w->clip_x0 && x < w->clip_x1 && y >= w->clip_y0 && y < w->clip_y1 && x >= 0 &&
           y >= 0 && x < width && y < height;
}

// Returns the first visible match, otherwise the first hidden one, otherwise null, so callers can
// still scroll a hidden item into view.
const ProbeItem* ProbeFrame::find(std::string_view label, bool button_only,
                                  std::string_view win) const {
    const ProbeItem* hidden = nullptr;
    for (const auto& item : items) {
        if (item.label != label || (button_only && !item.button) || !in_window(item.window, win)) {
            continue;
        }
        if (visible(item)) {
            return &item;
        }
        if (hidden == nullptr) {
            hidden = &item;
        }
    }
    return hidden;
}

std::vector<const ProbeItem*> ProbeFrame::find_all(std::string_view label,
                                                   std::string_view win) const {
    std::vector<const ProbeItem*> out;
    for (const auto& item : items) {
        if (item.label == label && in_window(item.window, win)) {
            out.push_back(&item);
        }
    }
    return out;
}

// Searches the labels of all items in all windows, buttons or not.
std::vector<std::string> ProbeFrame::texts_containing(std::string_view fragment) const {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (item.label.find(fragment) != std::string::npos) {
            out.push_back(item.label);
        }
    }
    return out;
}

// Lines of unknown type or with too few fields are skipped, and a later frame line overwrites an
// earlier header. A file with no frame line returns nothing, just like a missing file.
std::optional<ProbeFrame> read_probe(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    ProbeFrame f;
    bool have_frame = false;
    for (std::string line; std::getline(in, line);) {
        auto fields = split_tabs(line);
        if (fields[0] == "frame" && fields.size() >= 6) {
            f.number = std::strtoull(fields[1].c_str(), nullptr, 10);
            f.width = num(fields[2]);
            f.height = num(fields[3]);
            f.mouse_x = num(fields[4]);
            f.mouse_y = num(fields[5]);
            // The hovered window is optional; a frame line with six fields leaves it empty.
            f.hovered_window = fields.size() > 6 ? fields[6] : "";
            have_frame = true;
        } else if (fields[0] == "window" && fields.size() >= 10) {
            f.windows.push_back(ProbeWindow{fields[1], num(fields[2]), num(fields[3]),
                                            num(fields[4]), num(fields[5]), num(fields[6]),
                                            num(fields[7]), num(fields[8]), num(fields[9])});
        } else if (fields[0] == "item" && fields.size() >= 8) {
            f.items.push_back(ProbeItem{fields[1], num(fields[2]), num(fields[3]), num(fields[4]),
                                        num(fields[5]), fields[6], fields[7] == "1"});
        }
    }
    if (!have_frame) {
        return std::nullopt;
    }
    return f;
}

// ---- the database ----

Database::Database(const fs::path& file, bool read_only) {
    // Neither flag creates the file, so the database must already exist.
    const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even on failure, so it is closed first; every later
        // call then sees db_ as null.
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // Waits up to 5000 ms for a lock held by another connection instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
}

Database::~Database() {
    sqlite3_close(db_);
}

// Every column comes back as text, with NULL as an empty string. A failed prepare or a missing
// database gives no rows, and a step error ends the list with the rows read so far.
std::vector<std::vector<std::string>> Database::rows(const std::string& sql) const {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (db_ != nullptr && sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                row.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
            }
            out.push_back(std::move(row));
        }
    }
    // sqlite3_finalize accepts a null statement, so this runs on every path.
    sqlite3_finalize(st);
    return out;
}

// The first column of each row; a row with no columns gives an empty string.
std::vector<std::string> Database::column(const std::string& sql) const {
    std::vector<std::string> out;
    for (auto& row : rows(sql)) {
        out.push_back(row.empty() ? std::string() : std::move(row[0]));
    }
    return out;
}

// The first column of the first row, or nothing when the query returns no rows; a NULL value gives
// an empty string, not nothing.
std::optional<std::string> Database::scalar(const std::string& sql) const {
    auto c = column(sql);
    if (c.empty()) {
        return std::nullopt;
    }
    return c[0];
}

// Runs one or more statements and discards any results.
bool Database::exec(const std::string& sql) const {
    return db_ != nullptr && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// ---- X11 ----

namespace {

// A failed request (a window that went away, a screenshot of a resizing window) must not end
// the test process, as Xlib's default handler does.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

// Reads _NET_WM_NAME as UTF-8, up to 1024 32-bit units; a window without the property has an empty
// name.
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

// Depth-first search of the tree under root for an exact title, returning the first match; each
// level frees its child list before returning.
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

// Position of a mask's lowest set bit, used to shift a colour channel down to bit 0: mask 0xff0000
// gives 16, and a zero mask gives 0.
int shift_of(unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

struct TypedKey {
    KeySym sym = NoSymbol;
    bool shift = false;
};

// Capitals and underscore are typed with shift; any other character gives NoSymbol, which
// type_text skips.
TypedKey keysym_for(char c) {
    if (c >= '0' && c <= '9') {
        return {static_cast<KeySym>(XK_0 + (c - '0')), false};
    }
    if (c >= 'a' && c <= 'z') {
        return {static_cast<KeySym>(XK_a + (c - 'a')), false};
    }
    if (c >= 'A' && c <= 'Z') {
        return {static_cast<KeySym>(XK_a + (c - 'A')), true};
    }
    switch (c) {
        case '.':
            return {XK_period, false};
        case '-':
            return {XK_minus, false};
        case ' ':
            return {XK_space, false};
        case '/':
            return {XK_slash, false};
        case ',':
            return {XK_comma, false};
        case '_':
            return {XK_minus, true};
        default:
            return {};
    }
}

}  // namespace

// Any probe file from an earlier run is removed first, so waits see only this run's dump; the
// program's stdout and stderr are saved as artefacts.
AppWindow::AppWindow(const Account& account, const std::string& binary, const fs::path& artefacts,
                     const std::string& name)
    : account_(account), artefacts_(artefacts), name_(name) {
    fs::create_directories(artefacts_);
    std::error_code ec;
    fs::remove(account_.probe_file, ec);
    child_ =
        std::make_unique<Child>(std::vector<std::string>{binary}, account_.app_env(),
                                artefact(name_ + "-stdout.txt"), artefact(name_ + "-stderr.txt"));
    XSetErrorHandler(ignore_x_errors);
    // A null display here makes wait_ready report that there is no X display.
    display_ = XOpenDisplay(nullptr);
}

// Closes only the display; the child is killed and reaped by Child's destructor when child_ is
// released.
AppWindow::~AppWindow() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

fs::path AppWindow::artefact(const std::string& file) const {
    return artefacts_ / file;
}

// Returns nothing on success, otherwise a message naming the stage that failed. All three stages
// share one deadline: find the titled window, wait until it is viewable, then hold the pointer at
// a resting spot until the dump shows the toolkit saw it there.
std::optional<std::string> AppWindow::wait_ready(std::chrono::milliseconds limit) {
    if (display_ == nullptr) {
        return "no X display";
    }
    if (!child_->started()) {
        return "the program did not start";
    }
    const auto deadline = Clock::now() + limit;
    std::optional<Window> found;
    while (!found && Clock::now() < deadline) {
        if (!child_->running()) {
            return "the program ended before its window opened";
        }
        found = find_window(display_, DefaultRootWindow(display_), kTitle);
        if (!found) {
            std::this_thread::sleep_for(50ms);
        }
    }
    if (!found) {
        return std::string("no window titled ") + kTitle;
    }
    window_ = *found;
    XWindowAttributes attrs{};
    while (Clock::now() < deadline) {
        if (XGetWindowAttributes(display_, window_, &attrs) != 0 && attrs.map_state == IsViewable) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    // If the deadline passed before the window was viewable, these come from the last attributes
    // read, which may be zeros.
    width_ = attrs.width;
    height_ = attrs.height;
    // No window manager runs: give the window the keyboard the way one would.
    XRaiseWindow(display_, window_);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    // Frames arrive and the toolkit sees the pointer inside the window.
    const Pointer resting{static_cast<float>(width_) * 0.5f, static_cast<float>(height_) - 6.0f};
    pointer_ = resting;
    while (Clock::now() < deadline) {
        if (!child_->running()) {
            return "the program ended after its window opened";
        }
        // Motion is given in root coordinates; with no window manager the window's parent is the
        // root, so attrs.x and attrs.y are its offset.
        XTestFakeMotionEvent(display_, -1, attrs.x + static_cast<int>(resting.x),
                             attrs.y + static_cast<int>(resting.y), CurrentTime);
        XSync(display_, False);
        auto f = read_probe(account_.probe_file);
        // Ready once at least three frames have been drawn and the reported pointer is within 1.5
        // px of the resting spot on both axes.
        if (f && f->number >= 3 && std::fabs(f->mouse_x - resting.x) < 1.5f &&
            std::fabs(f->mouse_y - resting.y) < 1.5f) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(100ms);
    }
    auto f = read_probe(account_.probe_file);
    return f ? "the toolkit never saw the pointer (last at " + std::to_string(f->mouse_x) + ", " +
                   std::to_string(f->mouse_y) + ")"
             : std::string("the program wrote no item dump");
}

// Polls for a readable dump for up to 30 s and returns an empty frame if none appears.
ProbeFrame AppWindow::frame() {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
        if (auto f = read_probe(account_.probe_file)) {
            return *f;
        }
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// Waits until the frame number has grown by count from the current one, and returns the latest
// frame on timeout: at frame 40, next_frames(2) returns the first frame numbered 42 or more.
ProbeFrame AppWindow::next_frames(int count) {
    const uint64_t start = frame().number;
    auto f = wait_until([&](const ProbeFrame& p) { return p.number >= start + count; }, 30s);
    return f ? *f : frame();
}

// Polls every 15 ms and returns the first frame that ok accepts, or nothing on timeout or once the
// program has ended. When nudge is set and the frame number has not changed for over 100 ms, the
// pointer is twitched, but not while a button is held, where a move would act as a drag.
std::optional<ProbeFrame> AppWindow::wait_until(const std::function<bool(const ProbeFrame&)>& ok,
                                                std::chrono::milliseconds limit, bool nudge) {
    const auto deadline = Clock::now() + limit;
    uint64_t seen = 0;
    auto seen_at = Clock::now();
    // The do-loop reads the dump at least once, even with a zero limit.
    do {
        auto f = read_probe(account_.probe_file);
        if (f && ok(*f)) {
            return f;
        }
        if (!child_->running()) {
            return std::nullopt;
        }
        // An idle window draws no frames: a pointer twitch makes it draw one.
        const uint64_t number = f ? f->number : 0;
        if (number != seen) {
            seen = number;
            seen_at = Clock::now();
        } else if (nudge && Clock::now() - seen_at > 100ms && !button_down_) {
            this->nudge();
            seen_at = Clock::now();
        }
        std::this_thread::sleep_for(15ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

void AppWindow::nudge() {
    // Inside the window, or the twitch reaches another window.
    const Pointer at{std::clamp(pointer_.x, 1.0f, static_cast<float>(width_) - 3.0f),
                     std::clamp(pointer_.y, 1.0f, static_cast<float>(height_) - 3.0f)};
    // One pixel right and back, so the pointer ends where it started; the clamp keeps both points
    // inside the window when the stored pointer sits at an edge.
    move_pointer(Pointer{at.x + 1.0f, at.y});
    move_pointer(at);
}

// Looks in window and its children; with visible set, a hidden match keeps the wait going. The
// copy returned comes from the frame that ended the wait.
std::optional<ProbeItem> AppWindow::wait_for_item(std::string_view label, std::string_view window,
                                                  std::chrono::milliseconds limit, bool visible) {
    auto f = wait_until(
        [&](const ProbeFrame& p) {
            const ProbeItem* it = p.find(label, false, window);
            return it != nullptr && (!visible || p.visible(*it));
        },
        limit);
    if (!f) {
        return std::nullopt;
    }
    return *f->find(label, false, window);
}

void AppWindow::move_pointer(Pointer p) {
    int ox = 0;
    int oy = 0;
    Window child = 0;
    // The window's origin in root coordinates, looked up on every call so that a moved window is
    // still hit.
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &ox, &oy, &child);
    XTestFakeMotionEvent(display_, -1, ox + static_cast<int>(std::lround(p.x)),
                         oy + static_cast<int>(std::lround(p.y)), CurrentTime);
    XSync(display_, False);
    pointer_ = p;
}

// After moving, waits up to 10 s for the dump to report the pointer within 1.5 px of the rounded
// target, so a later press lands where the toolkit places the pointer.
void AppWindow::sync_pointer(Pointer p) {
    move_pointer(p);
    const float tx = std::round(p.x);
    const float ty = std::round(p.y);
    wait_until(
        [&](const ProbeFrame& f) {
            return std::fabs(f.mouse_x - tx) < 1.5f && std::fabs(f.mouse_y - ty) < 1.5f;
        },
        10s);
}

// Waits for new frames between modifier, hover, press, release and modifier release, so each
// change shows in its own frame. Returns whether the program is still running afterwards.
bool AppWindow::click_at(Pointer p, unsigned long modifier) {
    const KeyCode mod = modifier != 0 ? XKeysymToKeycode(display_, modifier) : 0;
    if (mod != 0) {
        XTestFakeKeyEvent(display_, mod, True, CurrentTime);
        XSync(display_, False);
        next_frames(1);
    }
    sync_pointer(p);
    next_frames(1);  // the hover is known before the press
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    // Marks the press so wait_until does not twitch the pointer while the button is held.
    button_down_ = true;
    next_frames(1);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    button_down_ = false;
    if (mod != 0) {
        next_frames(1);
        XTestFakeKeyEvent(display_, mod, False, CurrentTime);
        XSync(display_, False);
    }
    next_frames(2);
    return child_->running();
}

// Unlike click_at, press and release go out together with no frame between them, and nothing waits
// afterwards.
bool AppWindow::tap_at(Pointer p) {
    sync_pointer(p);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    return child_->running();
}

// The item is scrolled into view first. On a miss, the current dump is copied beside the
// artefacts, numbered across all misses in this process.
bool AppWindow::click(std::string_view label, std::string_view window, bool button_only) {
    auto item = scroll_into_view(label, window, button_only);
    if (!item) {
        // The frame that lacked it, to read what was drawn instead.
        static int misses = 0;
        std::error_code ec;
        fs::copy_file(account_.probe_file,
                      artefact(name_ + "-click-missed-" + std::to_string(++misses) + ".txt"),
                      fs::copy_options::overwrite_existing, ec);
        return false;
    }
    return click_at(Pointer{item->cx(), item->cy()});
}

void AppWindow::wheel(Pointer p, int clicks) {
    sync_pointer(p);
    // X buttons 4 and 5 are wheel up and wheel down, so positive clicks scroll down.
    const unsigned int button = clicks > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(clicks); ++i) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XSync(display_, False);
        next_frames(1);
    }
    next_frames(2);
}

// Waits up to 20 s for the item to appear, then for up to 40 rounds wheels its window until the
// item is visible and its bottom edge plus below fits inside the clip. Each round rereads the
// frame, because scrolling moves the item and may drop it from the dump.
std::optional<ProbeItem> AppWindow::scroll_into_view(std::string_view label,
                                                     std::string_view window, bool button_only,
                                                     float below) {
    auto found = wait_until(
        [&](const ProbeFrame& f) { return f.find(label, button_only, window) != nullptr; }, 20s);
    if (!found) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 40; ++attempt) {
        ProbeFrame f = frame();
        const ProbeItem* item = f.find(label, button_only, window);
        if (item == nullptr) {
            return std::nullopt;
        }
        const ProbeWindow* w = f.window(item->window);
        if (w == nullptr) {
            return std::nullopt;
        }
        if (f.visible(*item) && item->y1 + below <= w->clip_y1) {
            return *item;
        }
        const Pointer centre{(w->clip_x0 + w->clip_x1) * 0.5f, (w->clip_y0 + w->clip_y1) * 0.5f};
        // Negative when the centre is above the clip, which scrolls up; otherwise the overshoot
        // past the clip bottom plus a 20 px margin. With bottom 700, below 0 and clip bottom 600
        // this gives 120, and 120/80 gives 1 click down.
        const float distance = item->cy() < w->clip_y0 ? item->cy() - w->clip_y0
                                                       : item->y1 + below - w->clip_y1 + 20.0f;
        // A wheel click scrolls about five lines; take a few at once when far away.
        const int clicks = std::clamp(static_cast<int>(distance / 80.0f), -4, 4);
        // A distance under 80 px still scrolls one click in its direction.
        wheel(centre, clicks != 0 ? clicks : (distance < 0 ? -1 : 1));
    }
    return std::nullopt;
}

// Sends modifier down, key down, key up and modifier up before a single sync.
void AppWindow::key(unsigned long keysym, unsigned long modifier, bool wait) {
    const KeyCode mod = modifier != 0 ? XKeysymToKeycode(display_, modifier) : 0;
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (mod != 0) {
        XTestFakeKeyEvent(display_, mod, True, CurrentTime);
    }
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (mod != 0) {
        XTestFakeKeyEvent(display_, mod, False, CurrentTime);
    }
    XSync(display_, False);
    if (wait) {
        // The frame that polls the events, and the one after it, where a tapped key (and the
        // modifier) show released: text typed next is not taken for a Ctrl shortcut.
        next_frames(3);
    }
}

// Each key is synced and followed by a 5 ms pause before the next one, then two frames are awaited
// at the end.
void AppWindow::type_text(std::string_view text) {
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (char c : text) {
        const TypedKey k = keysym_for(c);
        if (k.sym == NoSymbol) {
            continue;
        }
        const KeyCode code = XKeysymToKeycode(display_, k.sym);
        if (k.shift) {
            XTestFakeKeyEvent(display_, shift, True, CurrentTime);
        }
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (k.shift) {
            XTestFakeKeyEvent(display_, shift, False, CurrentTime);
        }
        XSync(display_, False);
        std::this_thread::sleep_for(5ms);
    }
    next_frames(2);
}

// With no window manager the size is applied directly; waits up to 20 s for the dump to report the
// new size, then for three more frames.
void AppWindow::resize(int width, int height) {
    XResizeWindow(display_, window_, static_cast<unsigned int>(width),
                  static_cast<unsigned int>(height));
    XSync(display_, False);
    width_ = width;
    height_ = height;
    wait_until(
        [&](const ProbeFrame& f) {
            return std::fabs(f.width - static_cast<float>(width)) < 0.5f &&
                   std::fabs(f.height - static_cast<float>(height)) < 0.5f;
        },
        20s);
    next_frames(3);
}

std::optional<Image> AppWindow::screenshot(const std::string& shot) {
    // What is on screen is the frame before the newest one: let two more be drawn.
    next_frames(2);
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(display_, window_, &attrs) == 0) {
        return std::nullopt;
    }
    XImage* xi = XGetImage(display_, window_, 0, 0, static_cast<unsigned int>(attrs.width),
                           static_cast<unsigned int>(attrs.height), AllPlanes, ZPixmap);
    if (xi == nullptr) {
        return std::nullopt;
    }
    Image img;
    img.width = static_cast<uint32_t>(attrs.width);
    img.height = static_cast<uint32_t>(attrs.height);
    img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    // Each channel is masked and shifted down by its mask's lowest bit, so an 8-bit mask such as
    // 0xff00 yields its byte unchanged; alpha is always opaque.
    const int rs = shift_of(xi->red_mask);
    const int gs = shift_of(xi->green_mask);
    const int bs = shift_of(xi->blue_mask);
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            const unsigned long px = XGetPixel(xi, static_cast<int>(x), static_cast<int>(y));
            uint8_t* out = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
            out[0] = static_cast<uint8_t>((px & xi->red_mask) >> rs);
            out[1] = static_cast<uint8_t>((px & xi->green_mask) >> gs);
            out[2] = static_cast<uint8_t>((px & xi->blue_mask) >> bs);
            out[3] = 255;
        }
    }
    XDestroyImage(xi);
    // Saved as name-shot.png among the artefacts; a failed write does not stop the image from
    // being returned.
    write_png(artefact(name_ + "-" + shot + ".png"), img);
    return img;
}

// Sends WM_DELETE_WINDOW, as a window manager does for a close request, then waits up to limit for
// the exit status. A program still running is killed later, when the Child is destroyed.
std::optional<int> AppWindow::close(std::chrono::milliseconds limit) {
    XEvent ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window_;
    ev.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &ev);
    XSync(display_, False);
    return child_->wait_for(limit);
}

}  // namespace kestrin_core::testing::session
