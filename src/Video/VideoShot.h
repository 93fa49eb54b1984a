#pragma once

#include "RawValueEnum.h"
#include "StoredFile.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessary {

class PropertyList;

// The output resolution of a clip.
enum class VideoResolution {
    low,
    medium,
    high,
};

template <>
struct RawValueEnum<VideoResolution> {
    static constexpr std::array values{
        std::pair{VideoResolution::low, "480p"},
        std::pair{VideoResolution::medium, "720p"},
        std::pair{VideoResolution::high, "1080p"},
    };
};

// One planned clip: a PNG starting image and how to animate it.
struct VideoShot {
    static constexpr qsizetype maximumImageBytes = 8'388'608;
    static constexpr int maximumImageSide = 4096;
    static constexpr double shortestDuration = 1.2;
    static constexpr double longestDuration = 12.0;
    static constexpr qsizetype shortestPrompt = 2; // Unicode scalars
    static constexpr qsizetype longestPrompt = 3000;
    static constexpr qsizetype longestName = 120; // user-perceived characters

    // Sent whenever the shot does not use its own motion prompt.
    static QString defaultMotionPrompt();

    QUuid id = QUuid::createUuid();
    QString name = QStringLiteral("Untitled shot");
    QByteArray image;
    QString prompt;
    bool usesMotionPrompt = false;
    double duration = 5.0;
    VideoResolution resolution = VideoResolution::low;
    bool cameraFixed = false;
    // The library's file of the image, when the store kept it there: `image` is then empty.
    // Only the shots of finished clips are read back so; never encoded.
    std::optional<StoredFile> imageFile;

    // The motion text a task carries: the trimmed prompt, or the default one.
    QString sentPrompt() const;

    // Throws VideoError invalidShot unless the image is a PNG of at most 8 MiB with sides of
    // 1 to 4096 pixels, the duration is 1.2 to 12 seconds, the sent prompt has 2 to 3000
    // Unicode scalars and the name at most 120 characters. An image kept in the library's file
    // was checked when the store read it back; here only its size is.
    void validate() const;
    // Whether bytes begin as a PNG whose header chunk gives sides of 1 to 4096 pixels; the
    // first 24 bytes suffice.
    static bool hasAllowedPNGHeader(QByteArrayView head);

    // The keyed form: all eight fields, each required. Decoding checks no rule of validate();
    // a missing key or a value of the wrong kind throws PropertyListError.
    PropertyList toPropertyList() const;
    static VideoShot fromPropertyList(const PropertyList &dictionary);

    friend bool operator==(const VideoShot &, const VideoShot &) = default;
};

} // namespace tessary
