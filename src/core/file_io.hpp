// Reading input files safely and replacing output files whole.
//
// Every file the program reads (map cells, RF scans, images, the log pointer, the OSM cache) may
// be anything a user can put at a path: a named pipe, a device, a directory, a link to
// /dev/zero or a file of gigabytes. `open_input` opens without blocking (a pipe without a writer
// would stall the opening thread), accepts only regular files (links to regular files are fine)
// and refuses files above a stated size before a byte is read; the readers then read no more
// than that size even when the file grows meanwhile.
//
// `replace_file` writes a temporary file beside the target and renames it over the target's
// directory entry, so a crash leaves the old file or the new one, never a torn one, and a
// symbolic link at the target is replaced itself, never followed into what it names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace kestrin_core::core::file_io {

// Size bounds of the program's inputs, in bytes.
inline constexpr uint64_t kMaxMapFileBytes = uint64_t{1} << 30;    // one cell file (1 GiB)
inline constexpr uint64_t kMaxCacheFileBytes = uint64_t{1} << 30;  // one OSM cache file (1 GiB)
inline constexpr uint64_t kMaxScanFileBytes = uint64_t{64} << 20;  // one RF scan file (64 MiB)
inline constexpr uint64_t kMaxPointerFileBytes = 4096;             // "latest.log"
inline constexpr uint64_t kUnbounded = UINT64_MAX;

// The operating system's text for an error number, with the number: "No such file or directory
// (os error 2)".
std::string os_error_text(int error_number);

// A descriptor of an open regular file and its size when it was opened; closed with the object.
class InputFile {
  public:
    InputFile() = default;
    InputFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    // Gives up the descriptor without closing it.
    int release() { return std::exchange(fd_, -1); }

    // Reads up to `bytes` into `out`, retrying interrupted reads; the count read (0 at the end).
    Result<std::size_t, std::string> read_some(char* out, std::size_t bytes) const;

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Opens `path` for reading. Errors: "not a regular file: {path}", "file too large ({} bytes, at
// most {})", "cannot open {path}: {os text}".
Result<InputFile, std::string> open_input(const std::filesystem::path& path, uint64_t max_bytes);

// The error of a file that outgrew `max_bytes` while it was read.
std::string too_large_text(uint64_t size, uint64_t max_bytes);

// The whole file as bytes (no text check), at most `max_bytes` of them; errors as `open_input`.
// The string's capacity holds at least `spare` bytes after its content (a JSON parser's padding,
// so that it parses the text in place).
Result<std::string, std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes,
                                           std::size_t spare = 0);

// Replaces the file at `path` with `content`: written to a temporary file in the same directory
// (flushed to the disk), then renamed over `path`. On failure `path` is as it was and the
// temporary file is gone. Error: the operating system's text.
Result<void, std::string> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace kestrin_core::core::file_io
