// The local Overpass server answering with the recorded bodies buildings.json and
// landmarks.json (tests/data/overpass/): what a good map download receives.
#pragma once

#include <memory>

#include "support/overpass_server.hpp"

namespace kestrin_core::testing {

// Throws std::runtime_error when the server cannot listen or a recording cannot be read.
std::unique_ptr<OverpassServer> start_recorded_overpass();

}  // namespace kestrin_core::testing
