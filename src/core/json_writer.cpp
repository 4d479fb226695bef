#include "core/json_writer.hpp"

namespace kestrin_core::core::json_writer {

namespace {
// Text that is not valid UTF-8 is written with replacement characters rather than failing.
constexpr auto kOnBadUtf8 = nlohmann::json::error_handler_t::replace;
}  // namespace

std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, kOnBadUtf8); }
std::string to_pretty(const Json& value) { return value.dump(2, ' ', false, kOnBadUtf8); }
std::string to_compact(const SortedJson& value) { return value.dump(-1, ' ', false, kOnBadUtf8); }
std::string to_pretty(const SortedJson& value) { return value.dump(2, ' ', false, kOnBadUtf8); }

}  // namespace kestrin_core::core::json_writer
