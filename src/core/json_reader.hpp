// The one strict JSON record reader. Every file and answer the system reads as records (RF scans,
// map cells, Overpass answers, cache files) goes through `parse<T>`:
//   - unknown keys are skipped, whatever their value;
//   - a missing required key or a key given twice is an error that names the key;
//   - optional fields (std::optional) are absent when missing or null;
//   - unsigned integers are read exactly over the whole 64-bit range and reject fractions,
//     signs and out-of-range values;
//   - an integer literal beyond the 64-bit range reads as the nearest double (an infinity past
//     the double range) in a number field; integer fields reject it as out of range;
//   - a record may also be written as an array of its values in field order; only fields
//     marked `Defaulted` may be left out, and only at the end;
//   - only white space may follow the top-level value (the DOM parser enforces it).
//
// Each thread keeps one parser and one file buffer for all its documents, so that loading the
// same maps again touches no new memory.
//
// A record type T declares its fields by specialising RecordFields<T>:
//   template <> struct RecordFields<Cell> {
//       static constexpr auto fields = std::make_tuple(
//           field("x", &Cell::x), field("sig", &Cell::sig, Presence::Optional));
//   };
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "core/cell_memory.hpp"
#include "core/file_io.hpp"
#include "core/result.hpp"

namespace kestrin_core::core::json_reader {

enum class Presence {
    Required,   // must be given; null is a wrong type unless the member is std::optional
    Optional,   // missing or null: absent (member is std::optional); present in the array form
    Defaulted,  // missing: the member's default value; may be left out at the end of the array form
};

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    Presence presence;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member,
                            Presence presence = Presence::Required) {
    return Field<T, M>{key, member, presence};
}

template <class T>
struct RecordFields;  // specialise per record type

// A type with a reading of its own (for example a compact map layout) specialises
//   template <> struct JsonDecode<X> {
//       static Result<X, Error> decode(const simdjson::dom::element& e, std::string_view path);
//   };
// and must follow the rules above (duplicates rejected, errors naming the path).
template <class T>
struct JsonDecode;

// A JSON object read as a list of key/value pairs in file order; a key given twice is an error.
template <class V>
struct JsonMap {
    using mapped_type = V;
    std::vector<std::pair<std::string, V>> entries;
    bool operator==(const JsonMap&) const = default;
};

using Error = std::string;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_json_map : std::false_type {};
template <class V>
struct is_json_map<JsonMap<V>> : std::true_type {};
template <class T>
struct is_std_map : std::false_type {};
template <class V>
struct is_std_map<std::map<std::string, V>> : std::true_type {};
template <class T, class = void>
struct has_json_decode : std::false_type {};
template <class T>
struct has_json_decode<T, std::void_t<decltype(&JsonDecode<T>::decode)>> : std::true_type {};
template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordFields<T>::fields)>> : std::true_type {};

// An integer literal beyond the 64-bit range in the document last parsed on this thread. The
// parser cannot hold it, so it sits in the document as the double `value`.
struct BigInteger {
    double value = 0.0;  // the nearest double; a NaN (unique per literal) past the double range
    bool negative = false;
    std::string literal;  // as written, shortened when very long
    bool in_double_range() const { return !std::isnan(value); }
};
// The big integer that the element stands for, when it is one.
const BigInteger* big_integer(const simdjson::dom::element& e);

std::string_view type_name(simdjson::dom::element_type t);
std::string describe(const simdjson::dom::element& e);
Error wrong_type(const simdjson::dom::element& e, std::string_view expected, std::string_view path);
std::string join_path(std::string_view path, std::string_view key);
std::string index_path(std::string_view path, std::size_t index);
// Fails when an object gives one key twice (the error names the key).
Result<void, Error> check_unique_keys(const simdjson::dom::object& obj, std::string_view path);

template <class T>
Result<T, Error> decode(const simdjson::dom::element& e, std::string_view path);

template <class T>
T make_container() {
    if constexpr (std::is_same_v<typename T::allocator_type,
                                 std::pmr::polymorphic_allocator<typename T::value_type>>) {
        return T(typename T::allocator_type(cell_memory::current()));
    } else {
        return T();
    }
}

// Decodes a nested value. Its path is formatted only when decoding fails (then the value is
// decoded again with the path, for the message), so a large document costs no path texts.
template <class T, class MakePath>
Result<T, Error> decode_child(const simdjson::dom::element& e, MakePath&& make_path) {
    auto r = decode<T>(e, std::string_view{});
    if (r) {
        return r;
    }
    return decode<T>(e, make_path());
}

template <class U>
Result<U, Error> decode_unsigned(const simdjson::dom::element& e, std::string_view path) {
    using simdjson::dom::element_type;
    uint64_t v = 0;
    if (e.type() == element_type::UINT64) {
        v = e.get_uint64().value_unsafe();
    } else if (e.type() == element_type::INT64) {
        int64_t s = e.get_int64().value_unsafe();
        if (s < 0) {
            return err(fmt::format("invalid value: integer `{}`, expected an unsigned integer{}", s,
                                   path.empty() ? "" : fmt::format(" at {}", path)));
        }
        v = static_cast<uint64_t>(s);
    } else if (const BigInteger* big = big_integer(e)) {
        if (big->negative) {
            return err(fmt::format("invalid value: integer `{}`, expected an unsigned integer{}",
                                   big->literal, path.empty() ? "" : fmt::format(" at {}", path)));
        }
        return err(fmt::format("invalid value: integer `{}`, expected at most {}{}", big->literal,
                               uint64_t{std::numeric_limits<U>::max()},
                               path.empty() ? "" : fmt::format(" at {}", path)));
    } else {
        return err(wrong_type(e, "an unsigned integer", path));
    }
    if (v > std::numeric_limits<U>::max()) {
        return err(fmt::format("invalid value: integer `{}`, expected at most {}{}", v,
                               uint64_t{std::numeric_limits<U>::max()},
                               path.empty() ? "" : fmt::format(" at {}", path)));
    }
    return static_cast<U>(v);
}

template <class S>
Result<S, Error> decode_signed(const simdjson::dom::element& e, std::string_view path) {
    using simdjson::dom::element_type;
    int64_t v = 0;
    if (e.type() == element_type::INT64) {
        v = e.get_int64().value_unsafe();
    } else if (e.type() == element_type::UINT64) {
        return err(fmt::format("invalid value: integer `{}` out of range{}",
                               e.get_uint64().value_unsafe(),
                               path.empty() ? "" : fmt::format(" at {}", path)));
    } else if (const BigInteger* big = big_integer(e)) {
        return err(fmt::format("invalid value: integer `{}` out of range{}", big->literal,
                               path.empty() ? "" : fmt::format(" at {}", path)));
    } else {
        return err(wrong_type(e, "an integer", path));
    }
    if (v < std::numeric_limits<S>::min() || v > std::numeric_limits<S>::max()) {
        return err(fmt::format("invalid value: integer `{}` out of range{}", v,
                               path.empty() ? "" : fmt::format(" at {}", path)));
    }
    return static_cast<S>(v);
}

inline Result<double, Error> decode_number(const simdjson::dom::element& e, std::string_view path) {
    using simdjson::dom::element_type;
    switch (e.type()) {
        case element_type::DOUBLE: {
            // Only an integer literal past the double range stands as NaN: it is refused as 1e400
            // is, never read as an infinity.
            const double v = e.get_double().value_unsafe();
            if (std::isnan(v)) {
                const BigInteger* big = big_integer(e);
                return err(
                    fmt::format("invalid value: integer `{}` out of range for a 64-bit "
                                "float{}",
                                big != nullptr ? big->literal : std::string("?"),
                                path.empty() ? "" : fmt::format(" at {}", path)));
            }
            return v;
        }
        case element_type::INT64:
            return static_cast<double>(e.get_int64().value_unsafe());
        case element_type::UINT64:
            return static_cast<double>(e.get_uint64().value_unsafe());
        default:
            return err(wrong_type(e, "a number", path));
    }
}

template <class T, class F>
Result<void, Error> assign_default_or_missing(T& out, const F& f, std::string_view path) {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    if (f.presence == Presence::Required) {
        return err(fmt::format("missing field `{}`{}", f.key,
                               path.empty() ? "" : fmt::format(" at {}", path)));
    }
    out.*(f.member) = M{};
    return {};
}

template <class T, class F>
Result<void, Error> assign_field(T& out, const F& f, const simdjson::dom::element& value,
                                 std::string_view path) {
    using M = std::remove_reference_t<decltype(out.*(f.member))>;
    if constexpr (is_optional<M>::value) {
        if (value.is_null()) {
            out.*(f.member) = std::nullopt;
            return {};
        }
    }
    auto decoded = decode_child<M>(value, [&] { return join_path(path, f.key); });
    if (!decoded) {
        return err(std::move(decoded).error());
    }
    out.*(f.member) = std::move(decoded).value();
    return {};
}

template <class T>
Result<T, Error> decode_record_object(const simdjson::dom::object& obj, std::string_view path) {
    constexpr auto& fields = RecordFields<T>::fields;
    constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(fields)>>;
    static_assert(n <= 64, "records hold at most 64 fields");
    T out{};
    uint64_t seen = 0;
    // Small objects check unknown keys for repeats in place; large ones (hostile input) once,
    // up front, so that the check stays n log n.
    const bool large = obj.size() > 16;
    if (large) {
        if (auto unique = check_unique_keys(obj, path); !unique) {
            return err(unique.error());
        }
    }
    for (auto kv : obj) {
        std::string_view key = kv.key;
        std::optional<Error> failure;
        bool matched = false;
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        const std::size_t i = index++;
                        if (matched || f.key != key) {
                            return;
                        }
                        matched = true;
                        if (seen & (uint64_t{1} << i)) {
                            failure = fmt::format("duplicate field `{}`{}", key,
                                                  path.empty() ? "" : fmt::format(" at {}", path));
                            return;
                        }
                        seen |= uint64_t{1} << i;
                        auto r = assign_field(out, f, kv.value, path);
                        if (!r) {
                            failure = r.error();
                        }
                    }(),
                    ...);
            },
            fields);
        if (failure) {
            return err(std::move(*failure));
        }
        if (!matched && !large) {
            // Unknown keys are skipped, but a key given twice is still an error.
            for (auto other : obj) {
                if (other.key.data() == kv.key.data()) {
                    break;
                }
                if (other.key == key) {
                    return err(fmt::format("duplicate field `{}`{}", key,
                                           path.empty() ? "" : fmt::format(" at {}", path)));
                }
            }
        }
    }
    std::optional<Error> failure;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const std::size_t i = index++;
                    if (failure || (seen & (uint64_t{1} << i))) {
                        return;
                    }
                    auto r = assign_default_or_missing(out, f, path);
                    if (!r) {
                        failure = r.error();
                    }
                }(),
                ...);
        },
        fields);
    if (failure) {
        return err(std::move(*failure));
    }
    return out;
}

template <class T>
Result<T, Error> decode_record_array(const simdjson::dom::array& arr, std::string_view path) {
    constexpr auto& fields = RecordFields<T>::fields;
    constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(fields)>>;
    const std::size_t given = arr.size();
    if (given > n) {
        return err(fmt::format("invalid length {}, expected a record with {} elements{}", given, n,
                               path.empty() ? "" : fmt::format(" at {}", path)));
    }
    T out{};
    std::optional<Error> failure;
    std::size_t index = 0;
    auto it = arr.begin();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const std::size_t i = index++;
                    if (failure) {
                        return;
                    }
                    if (i >= given) {
                        if (f.presence != Presence::Defaulted) {
                            failure = fmt::format(
                                "invalid length {}, expected a record with {} elements{}", given, n,
                                path.empty() ? "" : fmt::format(" at {}", path));
                        }
                        return;
                    }
                    auto r = assign_field(out, f, *it, path);
                    ++it;
                    if (!r) {
                        failure = r.error();
                    }
                }(),
                ...);
        },
        fields);
    if (failure) {
        return err(std::move(*failure));
    }
    return out;
}

template <class T>
Result<T, Error> decode(const simdjson::dom::element& e, std::string_view path) {
    using simdjson::dom::element_type;
    if constexpr (has_json_decode<T>::value) {
        return JsonDecode<T>::decode(e, path);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (e.type() != element_type::BOOL) {
            return err(wrong_type(e, "a boolean", path));
        }
        return e.get_bool().value_unsafe();
    } else if constexpr (std::is_same_v<T, double>) {
        return decode_number(e, path);
    } else if constexpr (std::is_same_v<T, float>) {
        auto d = decode_number(e, path);
        if (!d) {
            return err(std::move(d).error());
        }
        // Values that round beyond the float range become an infinity (a plain cast of them
        // would be undefined); 2^128 - 2^103 is where rounding to nearest leaves the range.
        const double v = d.value();
        if (std::abs(v) >= 0x1.ffffffp127) {
            return v > 0 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
        }
        return static_cast<float>(v);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        return decode_unsigned<T>(e, path);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return decode_signed<T>(e, path);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (e.type() != element_type::STRING) {
            return err(wrong_type(e, "a string", path));
        }
        return std::string(e.get_string().value_unsafe());
    } else if constexpr (is_optional<T>::value) {
        if (e.is_null()) {
            return T{};
        }
        auto inner = decode<typename T::value_type>(e, path);
        if (!inner) {
            return err(std::move(inner).error());
        }
        return T{std::move(inner).value()};
    } else if constexpr (is_vector<T>::value) {
        if (e.type() != element_type::ARRAY) {
            return err(wrong_type(e, "an array", path));
        }
        simdjson::dom::array arr = e.get_array().value_unsafe();
        // Cell lists (polymorphic allocators) take the thread's cell memory; sized once.
        T out = make_container<T>();
        out.reserve(arr.size());
        std::size_t i = 0;
        for (auto item : arr) {
            auto v =
                decode_child<typename T::value_type>(item, [&] { return index_path(path, i); });
            ++i;
            if (!v) {
                return err(std::move(v).error());
            }
            out.push_back(std::move(v).value());
        }
        return out;
    } else if constexpr (is_std_array<T>::value) {
        if (e.type() != element_type::ARRAY) {
            return err(wrong_type(e, "an array", path));
        }
        simdjson::dom::array arr = e.get_array().value_unsafe();
        constexpr std::size_t n = std::tuple_size_v<T>;
        if (arr.size() != n) {
            return err(fmt::format("invalid length {}, expected an array of length {}{}",
                                   arr.size(), n, path.empty() ? "" : fmt::format(" at {}", path)));
        }
        T out{};
        std::size_t i = 0;
        for (auto item : arr) {
            auto v =
                decode_child<typename T::value_type>(item, [&] { return index_path(path, i); });
            if (!v) {
                return err(std::move(v).error());
            }
            out[i++] = std::move(v).value();
        }
        return out;
    } else if constexpr (is_json_map<T>::value || is_std_map<T>::value) {
        if (e.type() != element_type::OBJECT) {
            return err(wrong_type(e, "an object", path));
        }
        simdjson::dom::object obj = e.get_object().value_unsafe();
        if (auto unique = check_unique_keys(obj, path); !unique) {
            return err(unique.error());
        }
        T out;
        for (auto kv : obj) {
            using V = typename T::mapped_type;
            auto v = decode_child<V>(kv.value, [&] { return join_path(path, kv.key); });
            if (!v) {
                return err(std::move(v).error());
            }
            if constexpr (is_json_map<T>::value) {
                out.entries.emplace_back(std::string(kv.key), std::move(v).value());
            } else {
                out.emplace(std::string(kv.key), std::move(v).value());
            }
        }
        return out;
    } else if constexpr (is_record<T>::value) {
        if (e.type() == element_type::OBJECT) {
            return decode_record_object<T>(e.get_object().value_unsafe(), path);
        }
        if (e.type() == element_type::ARRAY) {
            return decode_record_array<T>(e.get_array().value_unsafe(), path);
        }
        return err(wrong_type(e, "a record (object or array)", path));
    } else {
        static_assert(sizeof(T) == 0, "no JSON decoding for this type");
    }
}

// The thread's parser (its memory is kept for the thread's later documents).
simdjson::dom::parser& thread_parser();
// Parses a text with the thread's parser; the element lives until the thread's next parse.
Result<simdjson::dom::element, Error> parse_document(std::string_view text);
// Reads the file (a regular file of at most `max_bytes`) into the thread's buffer and parses it
// in place (no second copy).
Result<simdjson::dom::element, Error> parse_file_document(const std::string& path,
                                                          uint64_t max_bytes);

}  // namespace detail

// Parses a whole JSON text as T (a record, a list of records, a number, ...).
template <class T>
Result<T, Error> parse(std::string_view text) {
    auto doc = detail::parse_document(text);
    if (!doc) {
        return err(std::move(doc).error());
    }
    return detail::decode<T>(doc.value(), "");
}

// Reads and parses a whole JSON file as T. A missing or unreadable file, anything but a regular
// file, a file above `max_bytes` and running out of memory are errors.
template <class T>
Result<T, Error> parse_file(const std::string& path,
                            uint64_t max_bytes = file_io::kMaxMapFileBytes) {
    try {
        auto doc = detail::parse_file_document(path, max_bytes);
        if (!doc) {
            return err(std::move(doc).error());
        }
        return detail::decode<T>(doc.value(), "");
    } catch (const std::bad_alloc&) {
        return err(fmt::format("not enough memory to load {}", path));
    }
}

// Reads a file of cells into a fresh arena of `store`, which keeps the cells it had on failure
// (also when memory runs out half-way: the fresh arena goes, the old cells stay).
template <class Cell>
Result<void, Error> parse_file_into(const std::string& path, cell_memory::CellStore<Cell>& store,
                                    uint64_t max_bytes = file_io::kMaxMapFileBytes) {
    try {
        auto fresh = cell_memory::CellStore<Cell>::fresh();
        const cell_memory::Scope scope(fresh->memory);
        auto cells = parse_file<std::pmr::vector<Cell>>(path, max_bytes);
        if (!cells) {
            return err(std::move(cells).error());
        }
        fresh->cells = std::move(cells).value();  // same arena: the buffer moves, no copy
        store.adopt(std::move(fresh));
        return {};
    } catch (const std::bad_alloc&) {
        return err(fmt::format("not enough memory to load {}", path));
    }
}

// Decodes an element of a document parsed elsewhere (the caller keeps the parser alive; such a
// document holds no big integers: they fail its parse).
template <class T>
Result<T, Error> decode_element(const simdjson::dom::element& e) {
    return detail::decode<T>(e, "");
}

}  // namespace kestrin_core::core::json_reader
