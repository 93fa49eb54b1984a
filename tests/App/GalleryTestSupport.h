#pragma once

#include "ImageFixtures.h"

#include "GeneratedImage.h"
#include "GeneratedImageRecipe.h"
#include "ImageGenerationViewModel.h"
#include "TessaryApp.h"

#include <QSize>

namespace tessary::test {

// Keeps this many local pictures of one harbour prompt in the app's gallery, each a shade apart.
inline void keepGalleryPictures(TessaryApp &app, int count, QSize size, QRgb firstColour)
{
    QList<GeneratedImage> images;
    for (int i = 0; i < count; ++i) {
        GeneratedImage image;
        image.data = pngImage(size.width(), size.height(), firstColour + QRgb(i));
        image.mimeType = QStringLiteral("image/png");
        images.append(image);
    }
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::local(QStringLiteral("dreamshaper-8"));
    recipe.prompt = QStringLiteral("A harbour at dawn");
    recipe.size = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    app.imageModel().addLocalImagesToGallery(images, recipe);
}

} // namespace tessary::test
