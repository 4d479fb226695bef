#include "gui/widgets/score_table.hpp"
