/*
 * Opens input files only after checking that they are regular files within a size bound, reads
 * them whole into a string, and replaces output files through a temporary file and a rename.
 * open_input hands back an InputFile that owns the descriptor and records the size seen at open.
 * read_file reads through it with read_some until end of file, and still stops at max_bytes if the
 * file grew. replace_file writes into a name from temporary_beside, flushes, closes and renames,
 * and removes the temporary on each failure after creating it.
 */
#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kestrin_core::core::file_io {

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::system_category().message(error_number),
                       error_number);
}

// The moved-from object is left holding -1, so its destructor does not close the descriptor that
// is now owned here.
InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Result<std::size_t, std::string> InputFile::read_some(char* out, std::size_t bytes) const {
    for (;;) {
        const ssize_t n = ::read(fd_, out, bytes);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return err(os_error_text(errno));
        }
    }
}

std::string too_large_text(uint64_t size, uint64_t max_bytes) {
    return fmt::format("file too large ({} bytes, at most {})", size, max_bytes);
}

Result<InputFile, std::string> open_input(const std::filesystem::path& path, uint64_t max_bytes) {
    // 1. Look before opening: opening a device can itself have effects (or block).
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        return err(fmt::format("cannot open {}: {}", path.string(), os_error_text(errno)));
    }
    if (!S_ISREG(before.st_mode)) {
        return err(fmt::format("not a regular file: {}", path.string()));
    }
    // 2. Open without blocking; check that what was opened is still that regular file (the
    //    entry may have been swapped for a pipe in between).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return err(fmt::format("cannot open {}: {}", path.string(), os_error_text(errno)));
    }
    // Owns the descriptor from here on, so each early error return below closes it; the real size
    // is recorded only once it has been checked.
    InputFile file(fd, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return err(fmt::format("cannot open {}: {}", path.string(), os_error_text(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
        return err(fmt::format("not a regular file: {}", path.string()));
    }
    // 3. The size bound.
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > max_bytes) {
        return err(too_large_text(size, max_bytes));
    }
    // Regular files never block; reads then behave as usual.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return InputFile(file.release(), size);
}

Result<std::string, std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes,
                                           std::size_t spare) {
    auto file = open_input(path, max_bytes);
    if (!file) {
        return err(std::move(file).error());
    }
    std::string out;
    // One byte beyond the expected size lets a file that grew since it was opened show up as extra
    // data, and the spare bytes serve as read room too. For example, size 10 and spare 0 give 11
    // bytes: one read of 10, then a read returning 0.
    out.resize(static_cast<std::size_t>(file->size()) + 1 + spare);
    std::size_t len = 0;
    for (;;) {
        // The buffer is full: a file already past max_bytes is refused, else the buffer grows to
        // twice its size plus 4096, but never beyond max_bytes + 1, which is enough to see one
        // byte too many.
        if (len == out.size()) {
            if (len > max_bytes) {
                return err(too_large_text(len, max_bytes));
            }
            out.resize(std::min<uint64_t>(max_bytes + 1, 2 * out.size() + 4096));
        }
        auto n = file->read_some(out.data() + len, out.size() - len);
        if (!n) {
            return err(fmt::format("cannot read {}: {}", path.string(), n.error()));
        }
        if (n.value() == 0) {
            break;
        }
        len += n.value();
    }
    // With spare room the first buffer can exceed max_bytes + 1, so a grown file may pass the
    // bound without filling it; that is checked again here.
    if (len > max_bytes) {
        return err(too_large_text(len, max_bytes));
    }
    out.resize(len);
    if (out.capacity() - len < spare) {
        out.reserve(len + spare);  // grew while being read
    }
    return out;
}

namespace {

// A name beside the target that no other writer of this process or another one picks.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
    static std::atomic<uint64_t> counter{0};
    const std::string name =
        fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter.fetch_add(1));
    return path.has_parent_path() ? path.parent_path() / name : std::filesystem::path(name);
}

Result<void, std::string> write_all(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return err(os_error_text(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<void, std::string> replace_file(const std::filesystem::path& path,
                                       std::string_view content) {
    const std::filesystem::path temp = temporary_beside(path);
    // O_EXCL fails rather than reuse an existing entry of that name, O_NOFOLLOW refuses a link
    // there, and the mode is reduced by the process umask.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return err(os_error_text(errno));
    }
    // Used once the temporary exists: it removes the temporary and reports the given error number,
    // which the caller saves in case close overwrites errno.
    auto fail = [&](int error_number) -> Result<void, std::string> {
        (void)::unlink(temp.c_str());
        return err(os_error_text(error_number));
    };
    if (auto written = write_all(fd, content); !written) {
        ::close(fd);
        (void)::unlink(temp.c_str());
        return written;
    }
    // On the disk before the rename, so that a power loss cannot leave an empty file in place.
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (::close(fd) != 0) {
        return fail(errno);
    }
    // rename replaces the target entry in one step; if it fails, only the temporary is removed.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        return fail(errno);
    }
    return {};
}

}  // namespace kestrin_core::core::file_io
