// Run logging and the localization metrics (meter "localization").
#pragma once

#include <string>

#include "core/result.hpp"

namespace kestrin_core::core::logging {

// Sets up the in-process metrics once; a second call fails with "Metrics already initialized".
Result<void, std::string> init_metrics();

}  // namespace kestrin_core::core::logging
