#pragma once

#include "ImageFixtures.h"
#include "VideoLibrary.h"
#include "TestPaths.h"

#include <QFile>
#include <QtEndian>

namespace tessary::test {

// The origins the tests hand the adapter and the library; nothing is sent to them except
// through a stand-in that takes their place.
inline QUrl testVideoOrigin()
{
    return QUrl(QStringLiteral("https://clips.test.invalid"));
}

inline QUrl clipURL(const QString &name = QStringLiteral("abc.mp4"))
{
    return QUrl(QStringLiteral("https://clips.test.invalid/video/") + name);
}

// A shot every rule accepts.
inline VideoShot validShot(QRgb colour = 0xff336699)
{
    VideoShot shot;
    shot.name = QStringLiteral("Harbour at dawn");
    shot.image = pngImage(64, 48, colour);
    shot.prompt = QStringLiteral("  The boats sway gently.\n");
    shot.usesMotionPrompt = true;
    shot.duration = 5.0;
    shot.resolution = VideoResolution::medium;
    shot.cameraFixed = true;
    return shot;
}

// One top-level MP4 box with a 32-bit size.
inline QByteArray mp4Box(const char *type, qsizetype payload)
{
    QByteArray box(8, '\0');
    qToBigEndian(quint32(8 + payload), box.data());
    box.replace(4, 4, QByteArray(type, 4));
    return box + QByteArray(payload, 'x');
}

// The smallest file the MP4 check accepts, with `extra` payload in its data box.
inline QByteArray minimalMP4(qsizetype extra = 0)
{
    return mp4Box("ftyp", 8) + mp4Box("moov", 0) + mp4Box("mdat", extra);
}

// A real clip: 3 s of H.264, 320x240, "ftyp", "moov", "free", "mdat".
inline QByteArray fixtureClip()
{
    QFile file(tessary::test::sourcePath(VIDEO_FIXTURES_DIR "/clip.mp4"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the fixture clip is missing");
    return file.readAll();
}

inline VideoClip sampleClip(QRgb colour = 0xff336699, QByteArray data = fixtureClip())
{
    VideoClip clip;
    clip.id = QUuid::createUuid();
    clip.shot = validShot(colour);
    clip.data = std::move(data);
    clip.cost = 0.14;
    clip.createdAt = Timestamp{787654321.123456789};
    return clip;
}

inline PendingVideo samplePending(QRgb colour = 0xff112233)
{
    PendingVideo task;
    task.id = QUuid::createUuid();
    task.shot = validShot(colour);
    task.state = MediaJobState::accepted;
    return task;
}

// The library with what its store left in files read into memory, as it was saved.
inline VideoLibrary withMediaInMemory(VideoLibrary library)
{
    for (VideoClip &clip : library.clips) {
        if (clip.dataFile) {
            clip.data = clip.dataFile->read();
            clip.dataFile.reset();
        }
        if (clip.shot.imageFile) {
            clip.shot.image = clip.shot.imageFile->read();
            clip.shot.imageFile.reset();
        }
    }
    return library;
}

} // namespace tessary::test
