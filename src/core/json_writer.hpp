// The JSON writer: records are built as ordered JSON values (fields in declared order) and
// written whole, compact or pretty with two blanks. Numbers come out in shortest round-trip form
// (0.0 for a zero float); non-finite numbers are written as null.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kestrin_core::core::json_writer {

using Json = nlohmann::ordered_json;  // keys in insertion order
using SortedJson = nlohmann::json;    // generic values: keys in ascending order

std::string to_compact(const Json& value);
std::string to_pretty(const Json& value);
std::string to_compact(const SortedJson& value);
std::string to_pretty(const SortedJson& value);

}  // namespace kestrin_core::core::json_writer
