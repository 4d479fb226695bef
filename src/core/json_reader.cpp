#include "core/json_reader.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/file_io.hpp"

namespace kestrin_core::core::json_reader::detail {

namespace {

constexpr std::size_t kHugePage = cell_memory::kBlockBytes;

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// Asks for transparent huge pages over the whole pages inside [p, p + bytes): a first touch then
// faults in 2 MiB at once instead of 4 KiB. Only advice; nothing depends on it being taken.
void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (p == nullptr || bytes == 0) {
        return;
    }
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = round_up(reinterpret_cast<uintptr_t>(p), page);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) / page * page;
    if (end > begin) {
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

// A read buffer of anonymous memory aligned to huge pages, kept for the thread's later files.
class FileBuffer {
  public:
    FileBuffer() = default;
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;
    ~FileBuffer() { release(); }

    char* data() { return data_; }
    std::size_t capacity() const { return capacity_; }

    // Room for `bytes`, keeping the first `keep` bytes. Grows to twice what is asked (or twice
    // the old size) so that the next, somewhat larger file of a map directory fits too; pages
    // never touched cost nothing.
    bool reserve(std::size_t bytes, std::size_t keep) {
        if (bytes <= capacity_) {
            return true;
        }
        const std::size_t cap = round_up(std::max(2 * bytes, 2 * capacity_), kHugePage);
        char* fresh = cell_memory::map_huge_pages(cap);
        if (fresh == nullptr) {
            return false;
        }
        if (keep > 0) {
            std::memcpy(fresh, data_, keep);
        }
        release();
        data_ = fresh;
        capacity_ = cap;
        return true;
    }

  private:
    void release() {
        if (data_ != nullptr) {
            cell_memory::unmap_huge_pages(data_, capacity_);
            data_ = nullptr;
            capacity_ = 0;
        }
    }

    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// Everything one thread's reader keeps between documents.
struct ReaderMemory {
    simdjson::dom::parser parser;
    FileBuffer file;
    std::vector<BigInteger> big_integers;  // of the document last parsed
};

ReaderMemory& reader_memory() {
    thread_local ReaderMemory memory;
    return memory;
}

// Sizes the parser (and its document) for `len` bytes before the parse, so that the memory is
// advised before its first touch. Grows to twice what is asked, as the file buffer does.
void prepare_parser(simdjson::dom::parser& parser, std::size_t len) {
    if (len <= parser.capacity() && len <= parser.doc.capacity()) {
        return;
    }
    const std::size_t cap =
        std::min(std::max({2 * len, 2 * parser.capacity(), std::size_t{1} << 16}),
                 std::max<std::size_t>(len, simdjson::SIMDJSON_MAXSIZE_BYTES));
    if (parser.allocate(cap, parser.max_depth()) != simdjson::SUCCESS ||
        parser.doc.allocate(cap) != simdjson::SUCCESS) {
        return;  // the parse allocates what it needs (or reports the failure) itself
    }
    // The sizes simdjson gives these three buffers (at least).
    advise_huge_pages(parser.implementation->structural_indexes.get(), cap * sizeof(uint32_t));
    advise_huge_pages(parser.doc.tape.get(), cap * sizeof(uint64_t));
    advise_huge_pages(parser.doc.string_buf.get(), 5 * cap / 3);
}

// One integer literal beyond the 64-bit range: where it is and its number among all the
// document's numbers (the order in which they appear on the parsed tape).
struct BigLiteral {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t ordinal = 0;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The literals of integers beyond the 64-bit range, found by a plain scan that skips strings.
// Only well-formed integer literals count; anything else is left for the parser to reject.
std::vector<BigLiteral> find_big_literals(std::string_view text) {
    std::vector<BigLiteral> out;
    std::size_t ordinal = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            ++i;
            while (i < n && text[i] != '"') {
                i += text[i] == '\\' ? 2 : 1;
            }
            ++i;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t j = i;
        while (j < n && (is_digit(text[j]) || text[j] == '-' || text[j] == '+' || text[j] == '.' ||
                         text[j] == 'e' || text[j] == 'E')) {
            ++j;
        }
        const std::string_view token = text.substr(start, j - start);
        const bool negative = token.front() == '-';
        const std::string_view digits = token.substr(negative ? 1 : 0);
        const bool integer = !digits.empty() &&
                             std::all_of(digits.begin(), digits.end(), is_digit) &&
                             (digits.front() != '0' || digits.size() == 1);
        if (integer && digits.size() >= 19) {
            uint64_t magnitude = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            const bool beyond =
                ec == std::errc::result_out_of_range || (negative && magnitude > uint64_t{1} << 63);
            if (beyond) {
                out.push_back(BigLiteral{start, token.size(), ordinal});
            }
        }
        ++ordinal;
        i = j;
    }
    return out;
}

// The nearest double of an integer literal; none when it lies past the double range.
std::optional<double> nearest_double(std::string_view literal) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
    if (ec == std::errc::result_out_of_range || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

std::string shown_literal(std::string_view literal) {
    constexpr std::size_t kShown = 40;
    if (literal.size() <= kShown) {
        return std::string(literal);
    }
    return fmt::format("{}... ({} digits)", literal.substr(0, kShown - 8),
                       literal.size() - (literal.front() == '-' ? 1 : 0));
}

// The parser rejects integer literals beyond the 64-bit range. Parse a copy in which each stands
// as a plain 0 (padded with blanks to the same length), then write each one's nearest double
// over its 0 on the tape, where numbers stand in the order of the text.
simdjson::error_code parse_with_big_integers(ReaderMemory& m, std::string_view text,
                                             simdjson::dom::element& doc) {
    const std::vector<BigLiteral> bigs = find_big_literals(text);
    if (bigs.empty()) {
        return simdjson::NUMBER_ERROR;
    }
    simdjson::padded_string copy(text.data(), text.size());
    for (const BigLiteral& b : bigs) {
        char* p = copy.data() + b.offset;
        p[0] = '0';
        std::memset(p + 1, ' ', b.length - 1);
    }
    if (auto error = m.parser.parse(copy).get(doc); error) {
        return error;
    }
    uint64_t* tape = m.parser.doc.tape.get();
    // The root word holds the index of the closing root word.
    const std::size_t end = static_cast<std::size_t>(tape[0] & ((uint64_t{1} << 56) - 1));
    std::size_t ordinal = 0;
    std::size_t next = 0;
    for (std::size_t i = 1; i < end && next < bigs.size();) {
        const char type = static_cast<char>(tape[i] >> 56);
        if (type != 'l' && type != 'u' && type != 'd') {
            ++i;
            continue;
        }
        if (ordinal == bigs[next].ordinal) {
            const std::string_view literal = text.substr(bigs[next].offset, bigs[next].length);
            // Past the double range there is no value: a NaN whose payload is unique to this
            // literal marks it, and reading it as a number fails (integer fields still name it).
            const std::optional<double> value = nearest_double(literal);
            const double stored = value ? *value
                                        : std::bit_cast<double>(uint64_t{0x7ff8000000000000} |
                                                                (m.big_integers.size() + 1));
            BigInteger big{stored, literal.front() == '-', shown_literal(literal)};
            tape[i] = uint64_t{'d'} << 56;
            tape[i + 1] = std::bit_cast<uint64_t>(big.value);
            m.big_integers.push_back(std::move(big));
            ++next;
        }
        ++ordinal;
        i += 2;
    }
    if (next != bigs.size()) {
        // The scan and the parser disagree on the numbers (cannot happen for valid JSON).
        m.big_integers.clear();
        return simdjson::NUMBER_ERROR;
    }
    return simdjson::SUCCESS;
}

Result<simdjson::dom::element, Error> parse_in(ReaderMemory& m, const char* data, std::size_t len,
                                               bool padded) {
    m.big_integers.clear();
    prepare_parser(m.parser, len);
    simdjson::dom::element doc;
    auto error = m.parser.parse(data, len, !padded).get(doc);
    if (error == simdjson::NUMBER_ERROR) {
        error = parse_with_big_integers(m, std::string_view(data, len), doc);
    }
    if (error) {
        return err(fmt::format("{}", simdjson::error_message(error)));
    }
    return doc;
}

// Reads a whole file (a regular file of at most `max_bytes`) into the buffer, followed by the
// parser's zeroed padding; its length, or why it could not be read.
Result<std::size_t, Error> read_file(FileBuffer& buffer, const std::string& path,
                                     uint64_t max_bytes) {
    auto file = file_io::open_input(path, max_bytes);
    if (!file) {
        return err(std::move(file).error());
    }
    const auto expected = static_cast<std::size_t>(file->size());
    std::size_t len = 0;
    if (!buffer.reserve(expected + simdjson::SIMDJSON_PADDING + 1, 0)) {
        return err(fmt::format("out of memory for a file of {} bytes", expected));
    }
    for (;;) {
        if (len > max_bytes) {
            return err(file_io::too_large_text(len, max_bytes));  // grew while being read
        }
        if (len + simdjson::SIMDJSON_PADDING + 1 > buffer.capacity() &&
            !buffer.reserve(len + simdjson::SIMDJSON_PADDING + 1 + (std::size_t{1} << 16), len)) {
            return err(fmt::format("out of memory after {} bytes of the file", len));
        }
        // Leaves room for the padding; one byte more than the file shows its end.
        const std::size_t room = buffer.capacity() - len - simdjson::SIMDJSON_PADDING;
        auto got = file->read_some(buffer.data() + len, room);
        if (!got) {
            return err(fmt::format("cannot read {}: {}", path, got.error()));
        }
        if (got.value() == 0) {
            break;
        }
        len += got.value();
    }
    std::memset(buffer.data() + len, 0, simdjson::SIMDJSON_PADDING);
    return len;
}

}  // namespace

const BigInteger* big_integer(const simdjson::dom::element& e) {
    if (e.type() != simdjson::dom::element_type::DOUBLE) {
        return nullptr;
    }
    const std::vector<BigInteger>& bigs = reader_memory().big_integers;
    if (bigs.empty()) {
        return nullptr;
    }
    const uint64_t bits = std::bit_cast<uint64_t>(e.get_double().value_unsafe());
    for (const BigInteger& b : bigs) {
        if (std::bit_cast<uint64_t>(b.value) == bits) {
            return &b;
        }
    }
    return nullptr;
}

std::string_view type_name(simdjson::dom::element_type t) {
    using simdjson::dom::element_type;
    switch (t) {
        case element_type::ARRAY:
            return "array";
        case element_type::OBJECT:
            return "object";
        case element_type::INT64:
            return "integer";
        case element_type::UINT64:
            return "integer";
        case element_type::DOUBLE:
            return "floating point";
        case element_type::STRING:
            return "string";
        case element_type::BOOL:
            return "boolean";
        case element_type::NULL_VALUE:
            return "null";
    }
    return "value";
}

std::string describe(const simdjson::dom::element& e) {
    using simdjson::dom::element_type;
    switch (e.type()) {
        case element_type::INT64:
            return fmt::format("integer `{}`", e.get_int64().value_unsafe());
        case element_type::UINT64:
            return fmt::format("integer `{}`", e.get_uint64().value_unsafe());
        case element_type::DOUBLE:
            if (const BigInteger* big = big_integer(e)) {
                return fmt::format("integer `{}`", big->literal);
            }
            return fmt::format("floating point `{}`", e.get_double().value_unsafe());
        case element_type::STRING: {
            std::string_view s = e.get_string().value_unsafe();
            if (s.size() > 40) {
                return "string";
            }
            return fmt::format("string {:?}", s);
        }
        case element_type::BOOL:
            return fmt::format("boolean `{}`", e.get_bool().value_unsafe());
        default:
            return std::string(type_name(e.type()));
    }
}

Error wrong_type(const simdjson::dom::element& e, std::string_view expected,
                 std::string_view path) {
    return fmt::format("invalid type: {}, expected {}{}", describe(e), expected,
                       path.empty() ? "" : fmt::format(" at {}", path));
}

std::string join_path(std::string_view path, std::string_view key) {
    if (path.empty()) {
        return std::string(key);
    }
    return fmt::format("{}.{}", path, key);
}

std::string index_path(std::string_view path, std::size_t index) {
    return fmt::format("{}[{}]", path, index);
}

Result<void, Error> check_unique_keys(const simdjson::dom::object& obj, std::string_view path) {
    std::vector<std::string_view> keys;
    keys.reserve(obj.size());
    for (auto kv : obj) {
        keys.push_back(kv.key);
    }
    if (keys.size() < 2) {
        return {};
    }
    std::sort(keys.begin(), keys.end());
    auto dup = std::adjacent_find(keys.begin(), keys.end());
    if (dup != keys.end()) {
        return err(fmt::format("duplicate field `{}`{}", *dup,
                               path.empty() ? "" : fmt::format(" at {}", path)));
    }
    return {};
}

simdjson::dom::parser& thread_parser() {
    return reader_memory().parser;
}

Result<simdjson::dom::element, Error> parse_document(std::string_view text) {
    return parse_in(reader_memory(), text.data(), text.size(), false);
}

Result<simdjson::dom::element, Error> parse_file_document(const std::string& path,
                                                          uint64_t max_bytes) {
    ReaderMemory& m = reader_memory();
    auto len = read_file(m.file, path, max_bytes);
    if (!len) {
        m.big_integers.clear();
        return err(std::move(len).error());
    }
    return parse_in(m, m.file.data(), len.value(), true);
}

}  // namespace kestrin_core::core::json_reader::detail
