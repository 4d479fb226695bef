#include "gui/setup_steps.hpp"
