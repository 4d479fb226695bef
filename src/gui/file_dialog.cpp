#include "gui/file_dialog.hpp"
