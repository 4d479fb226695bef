/*
 * Starts with the default storage manager and a zero magnetic reading at SystemTime{}.
 */
#include "core/core_state.hpp"

namespace kestrin_core::core::core_state {

CoreState::CoreState()
    : storage(storage::StorageManager::default_manager()),
      magnetic(sensor_data::MagneticReading{0.0, 0.0, 0.0, sensor_data::SystemTime{}}) {}

}  // namespace kestrin_core::core::core_state
