// The picture the simulated game shows under the overlay: the person's own, or a dusk landscape
// with a little game display, painted by the program.
#pragma once

#include <filesystem>
#include <optional>

#include "common/image_io.h"

namespace quern {

// A dusk sky, a sun, two mountain ranges, a lake, pines on dark ground and three hearts in the
// top-left corner. The lower right, where the overlay sits by default, is calm dark ground so
// the overlay's box and picture read clearly over it.
Image paintLandscape(int width = 480, int height = 272);

// The game's picture of a command's --background: the person's picture made opaque over black,
// scaled to cover 480 x 272 and cropped equally on both sides; without one, the landscape.
// Throws ImageError naming the file when it cannot be read.
Image gamePicture(const std::optional<std::filesystem::path>& background);

}  // namespace quern
