#include "gui/views/database_viewer.hpp"
