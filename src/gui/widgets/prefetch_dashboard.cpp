#include "gui/widgets/prefetch_dashboard.hpp"
