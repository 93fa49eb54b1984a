#pragma once

#include "GeneratedImage.h"

#include <QList>
#include <QUuid>

#include <functional>

class QWidget;

namespace tessary {

// Save… and Copy of gallery images: copies without the prompt or any other metadata.
struct GalleryImageExport {
    // Asks where (a file for one image, a folder for several), then writes metadata-free PNG
    // copies away from the interface thread; `saved` hears each image written, on the
    // interface thread, and `failed` the reason of the first one that was not.
    std::function<void(QWidget &parent, const QList<GeneratedImage> &images, std::function<void(const QUuid &)> saved)>
        save;
    // Puts the image on the clipboard, without metadata.
    std::function<void(QWidget &parent, const GeneratedImage &image)> copy;

    // The system's: file dialogs, the clipboard.
    static GalleryImageExport system();
};

} // namespace tessary
