// The frame input is a plain record; this unit keeps the module's pair complete.
#include "gui/frame_input.hpp"
