#pragma once

// A story's scenes showing pictures kept in an on-disk library, as a played and illustrated
// story has them: `pictures` distinct small PNGs spread evenly over the scenes, each stored
// through the library and named by its scene.
#include <QCoro/QCoroTask>

#include "StoryLibraryStore.h"

#include <QBuffer>
#include <QImage>

namespace tessary::bench {

inline QByteArray picturePNG(int index)
{
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(qRgb(index % 256, (index * 7) % 256, (index * 13) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Saves `story` with its pictures and returns it as saved.
inline StoryDocument withStoredPictures(StoryLibraryStore &store, StoryDocument story, int pictures)
{
    using namespace Qt::StringLiterals;
    store.save(story);
    const qsizetype every = pictures > 0 ? std::max<qsizetype>(story.scenes.size() / pictures, 1) : 0;
    for (int p = 0; p < pictures && p * every < story.scenes.size(); ++p) {
        GeneratedImage image;
        image.data = picturePNG(p);
        image.mimeType = u"image/png"_s;
        const QUrl stored = QCoro::waitFor(store.storeIllustration(image, story.id, u"scene-%1"_s.arg(p)));
        story.scenes[p * every].image = stored.toLocalFile();
    }
    store.save(story);
    return story;
}

} // namespace tessary::bench
