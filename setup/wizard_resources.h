// The resources of qlsreg2: its string table (code page 866), bitmap 6 and icon 16.
#pragma once

#include <cstddef>

#include "platform/window/window_system.h"

namespace setup {

extern const platform::win::ResourceSet WIZARD_RESOURCES;

// The set that start-up gives the window system; tests put another in its place.
extern const platform::win::ResourceSet* wizard_resource_set;

// The image files, embedded at build time from setup/qlsreg2_picture.bmp and
// setup/qlsreg2_icon.bmp (drawn by tools/wizard-images.sh).
extern const unsigned char PICTURE_BITMAP_FILE[];
extern const std::size_t PICTURE_BITMAP_FILE_SIZE;
extern const unsigned char MAIN_ICON_FILE[];
extern const std::size_t MAIN_ICON_FILE_SIZE;

}  // namespace setup
