#pragma once

#include "GeneratedImage.h"
#include "GeneratedImageRecipe.h"

namespace tessary {

// One image of the history with the recipe that made it.
struct ImageGalleryEntry {
    GeneratedImage image;
    GeneratedImageRecipe recipe;

    friend bool operator==(const ImageGalleryEntry &, const ImageGalleryEntry &) = default;
};

} // namespace tessary
