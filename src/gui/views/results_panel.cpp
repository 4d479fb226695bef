#include "gui/views/results_panel.hpp"
