#include "gui/views/tabs.hpp"
