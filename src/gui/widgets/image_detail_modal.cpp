#include "gui/widgets/image_detail_modal.hpp"
