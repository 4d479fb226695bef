#include "gui/textures.hpp"
