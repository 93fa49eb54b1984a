// write-stored-media: images and clips saved as the app saves them, for the measurements of a
// large gallery and video library (bench/App/media-startup.py).
//
//   write-stored-media <images> <clips>
//
// Writes <images> gallery images (about 210 KB each, as a cloud model's JPEG) with their
// recipes, and <clips> finished clips (an MP4 of about 1.4 MB and a starting PNG of about
// 0.6 MB each) through the app's own stores into the data folder the app reads
// (XDG_DATA_HOME/Tessary), replacing what is there. Every file is distinct, as every real
// picture is. The stores are given a few hundred at a time, what they hold already staying in
// its files, so the writer never holds the whole set in memory.
#include "ImageGalleryFileStore.h"
#include "LocalDataTrash.h"
#include "PrivateFiles.h"
#include "VideoLibraryFileStore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>

#include <cstdio>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

QByteArray encoded(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("could not encode a %s picture", format);
    return bytes;
}

// A picture with a gradient and grain, which compresses as a photograph does.
QImage grainyPicture(int width, int height, QRandomGenerator &random)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(48));
            line[x] = qRgb((x * 255 / width + grain) % 256, (y * 255 / height + grain) % 256, (128 + grain) % 256);
        }
    }
    return image;
}

// The same picture made distinct: bytes after the end of a JPEG or a PNG are not read.
QByteArray distinct(const QByteArray &picture, QRandomGenerator &random)
{
    QByteArray tail(32, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(tail.data()), tail.size() / 4);
    return picture + tail;
}

QByteArray mp4Box(const char *type, const QByteArray &payload)
{
    QByteArray box(8, '\0');
    qToBigEndian(quint32(8 + payload.size()), box.data());
    box.replace(4, 4, QByteArray(type, 4));
    return box + payload;
}

// An MP4 as far as the store checks one: its boxes, with a data box of distinct bytes.
QByteArray movie(qsizetype bytes, QRandomGenerator &random)
{
    QByteArray data(bytes, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    return mp4Box("ftyp", "isom\0\0\x02\0isomiso2"_ba) + mp4Box("moov", QByteArray(2048, '\0')) + mp4Box("mdat", data);
}

const QStringList prompts{u"A lighthouse on a basalt cliff at dusk, warm windows, long exposure sea"_s,
                          u"A fox asleep in fresh snow, macro, soft morning light"_s,
                          u"An old tram crossing a bridge in the rain, reflections, cinematic"_s,
                          u"A bowl of ramen on a wooden counter, steam, shallow depth of field"_s,
                          u"A greenhouse full of ferns, dappled light, botanical illustration"_s};

void writeGallery(int count, QRandomGenerator &random)
{
    ImageGalleryFileStore store(QString(), LocalDataTrash{[](const QString &) {}});
    const QByteArray picture = encoded(grainyPicture(1024, 1024, random), "jpeg", 50);
    std::fprintf(stderr, "write-stored-media: images of %lld bytes\n", static_cast<long long>(picture.size()));
    QList<ImageGalleryEntry> entries;
    for (int index = 0; index < count; ++index) {
        ImageGalleryEntry entry;
        entry.image.data = distinct(picture, random);
        entry.image.mimeType = u"image/jpeg"_s;
        entry.recipe.model = GeneratedImageRecipe::Model::provider(ModelID(u"runware:runware:101@1"_s));
        entry.recipe.prompt = prompts[index % prompts.size()];
        entry.recipe.steps = 28;
        entry.recipe.size = u"1024x1024"_s;
        entry.recipe.guidance = 3.5;
        entry.recipe.imageCount = 1;
        entry.recipe.seed = std::int64_t(random.bounded(1u << 31));
        entries.append(entry);
        if (entries.size() % 250 == 0 || index + 1 == count) {
            store.save(entries);
            // Read back, the saved images stay in their files.
            entries = store.load();
        }
    }
}

void writeVideos(int count, QRandomGenerator &random)
{
    VideoLibraryFileStore store;
    const QByteArray image = encoded(grainyPicture(640, 427, random), "png", -1);
    std::fprintf(stderr, "write-stored-media: starting images of %lld bytes\n", static_cast<long long>(image.size()));
    VideoLibrary library;
    for (int index = 0; index < count; ++index) {
        VideoClip clip;
        clip.id = QUuid::createUuid();
        clip.shot.name = u"Shot %1"_s.arg(index + 1);
        clip.shot.image = distinct(image, random);
        clip.shot.prompt = u"The camera drifts slowly to the left."_s;
        clip.shot.usesMotionPrompt = true;
        clip.shot.resolution = VideoResolution::medium;
        clip.data = movie(1'400'000, random);
        clip.cost = 0.14;
        clip.createdAt = Timestamp::now();
        library.clips.prepend(clip);
        if (index % 50 == 49 || index + 1 == count) {
            store.save(library);
            library = store.load();
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool imagesRead = false;
    bool clipsRead = false;
    const int images = arguments.value(1).toInt(&imagesRead);
    const int clips = arguments.value(2).toInt(&clipsRead);
    if (!imagesRead || !clipsRead || images < 0 || clips < 0) {
        std::fprintf(stderr, "usage: write-stored-media <images> <clips>\n");
        return 2;
    }
    QRandomGenerator random(117);
    try {
        QDir(PrivateFiles::appDataFolder() + u"/Images/Gallery"_s).removeRecursively();
        QDir(PrivateFiles::appDataFolder() + u"/Videos"_s).removeRecursively();
        if (images > 0)
            writeGallery(images, random);
        if (clips > 0)
            writeVideos(clips, random);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "write-stored-media: %s\n", error.what());
        return 1;
    }
    return 0;
}
