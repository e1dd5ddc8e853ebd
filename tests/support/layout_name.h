// A framebuffer layout as the name of a parameterised test: "Format5650Rows512".
#pragma once

#include <string>

#include "platform/screen.h"

namespace testing_support {

inline std::string layoutName(int pixelFormat, int rowWidth) {
    static const char* const FORMAT_NAMES[] = {"Format5650", "Format5551", "Format4444",
                                               "Format8888"};
    static_assert(DISPLAY_PIXEL_FORMAT_5650 == 0 && DISPLAY_PIXEL_FORMAT_8888 == 3);
    return std::string(FORMAT_NAMES[pixelFormat]) + "Rows" + std::to_string(rowWidth);
}

}  // namespace testing_support
