#include "gui/widgets/image_gallery_widget.hpp"
