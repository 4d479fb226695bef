#include "core/json_reader.hpp"

#include <algorithm>

namespace kestrin_core::core::json_reader::detail {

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
    thread_local simdjson::dom::parser parser;
    return parser;
}

Result<simdjson::dom::element, Error> parse_document(simdjson::dom::parser& parser,
                                                     std::string_view text) {
    simdjson::dom::element doc;
    auto error = parser.parse(text.data(), text.size(), true).get(doc);
    if (error) {
        return err(fmt::format("{}", simdjson::error_message(error)));
    }
    return doc;
}

Result<simdjson::dom::element, Error> parse_file_document(simdjson::dom::parser& parser,
                                                          simdjson::padded_string& buffer,
                                                          const std::string& path) {
    if (auto error = simdjson::padded_string::load(path).get(buffer); error) {
        return err(fmt::format("{}", simdjson::error_message(error)));
    }
    simdjson::dom::element doc;
    if (auto error = parser.parse(buffer).get(doc); error) {
        return err(fmt::format("{}", simdjson::error_message(error)));
    }
    return doc;
}

}  // namespace kestrin_core::core::json_reader::detail
