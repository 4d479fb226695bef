#include "gui/widgets/empty_state.hpp"
