// Saves two video libraries in turn to the file given, for ever, so a test can kill it at any
// point of a save. Prints one line once the first save is complete.
#include "ImageFixtures.h"
#include "VideoLibraryFileStore.h"

#include <QFile>
#include <QCoreApplication>

#include <cstdio>

using namespace tessary;

namespace {

VideoClip clip(QRgb colour, QByteArray data)
{
    VideoClip clip;
    clip.id = QUuid::createUuid();
    clip.shot.image = test::pngImage(16, 16, colour);
    clip.data = std::move(data);
    clip.createdAt = Timestamp{1000.5};
    return clip;
}

// The smallest MP4 the checks accept, its data box `payload` bytes long.
QByteArray mp4(qsizetype payload)
{
    const auto box = [](const char *type, qsizetype size) {
        QByteArray bytes(8, '\0');
        qToBigEndian(quint32(8 + size), bytes.data());
        bytes.replace(4, 4, QByteArray(type, 4));
        return bytes + QByteArray(size, 'v');
    };
    return box("ftyp", 8) + box("moov", 0) + box("mdat", payload);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    VideoLibraryFileStore store(QString::fromLocal8Bit(argv[1]), QUrl(QStringLiteral("https://clips.test.invalid")));
    // The old library holds one shot and one clip, the new one two of each, with a clip large
    // enough that a save takes a while. Each round makes new clips, so every save writes media.
    unsigned round = 0;
    const auto library = [&round](bool large) {
        VideoLibrary library;
        const QRgb colour = 0xff000000 | (round++ & 0xffffff);
        library.clips = {clip(colour, mp4(64 + round))};
        if (large)
            library.clips.append(clip(colour ^ 0xff, mp4(6 * 1024 * 1024 + round)));
        for (const VideoClip &c : library.clips)
            library.shots.append(c.shot);
        return library;
    };
    store.save(library(false));
    std::printf("saved\n");
    std::fflush(stdout);
    for (;;)
        store.save(library(round % 2 == 1));
}
