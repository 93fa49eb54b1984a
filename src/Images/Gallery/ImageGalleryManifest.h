#pragma once

#include "GeneratedImage.h"
#include "GeneratedImageRecipe.h"
#include "ImageUpscaleProvenance.h"
#include "JsonCoding.h"

#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tessary {

// "gallery.json": the history with every image and reference image moved out to a content
// file in "Files". Unlike the recipe's own form it names references by file and leaves the
// batch order out.
struct ImageGalleryManifest {
    struct PersistedReference {
        QString mimeType;
        QString file;

        friend bool operator==(const PersistedReference &, const PersistedReference &) = default;
    };

    struct PersistedRecipe {
        GeneratedImageRecipe::Model model;
        QString prompt;
        QString negativePrompt;
        std::int64_t steps = 0;
        QString size;
        double guidance = 0;
        std::optional<QString> quality;
        std::int64_t imageCount = 0;
        QList<PersistedReference> references;
        std::optional<std::int64_t> seed;
        std::optional<ImageUpscaleProvenance> upscaleProvenance;

        friend bool operator==(const PersistedRecipe &, const PersistedRecipe &) = default;
    };

    struct PersistedEntry {
        QUuid id;
        std::optional<QString> sourceURL;
        std::optional<QString> imageFile;
        std::optional<QString> mimeType;
        PersistedRecipe recipe;

        friend bool operator==(const PersistedEntry &, const PersistedEntry &) = default;
    };

    static constexpr std::int64_t currentVersion = 1;
    // A larger manifest is taken as damaged rather than read.
    static constexpr qint64 maximumBytes = 64 * 1024 * 1024;

    std::int64_t version = currentVersion;
    QList<PersistedEntry> entries;

    // Decodes and checks a manifest: version 1, distinct ids, bare content file names. Throws
    // ImageGalleryStorageError(corruptManifest) for anything else.
    static ImageGalleryManifest read(QByteArrayView bytes);
    QByteArray encoded() const;
};

// Bounds of one stored byte string: 1 to 64 MiB.
inline constexpr qint64 imageGalleryMaximumContentBytes = 64 * 1024 * 1024;

// A SHA-256 digest as 64 lower-case hexadecimal digits.
QString digestHexString(QByteArrayView digest);
// The content file that holds these bytes: their SHA-256 digits and ".image".
QString imageGalleryContentFileName(QByteArrayView bytes);
// Whether the image carries exactly these bytes: in memory, or in the gallery's content file
// that their digest names (hashed only when the sizes agree).
bool imageCarriesBytes(const GeneratedImage &image, QByteArrayView bytes);
// Whether a manifest's file name is a single path component.
bool isBareImageGalleryFileName(const QString &name);
// Adds every content file name (64 lower-case hexadecimal digits and ".image") the bytes
// hold as text, whatever else they hold. `carry` keeps the tail of the previous chunk so a
// name cut between two chunks is found; start it empty.
void collectImageGalleryContentNames(QByteArrayView chunk, QByteArray &carry, QSet<QString> &names);

} // namespace tessary

namespace tessary::json {

template <>
struct JsonCoding<ImageGalleryManifest::PersistedReference> {
    static void write(JsonWriter &w, const ImageGalleryManifest::PersistedReference &v);
    static ImageGalleryManifest::PersistedReference read(const JsonNode &n);
};

template <>
struct JsonCoding<ImageGalleryManifest::PersistedRecipe> {
    static void write(JsonWriter &w, const ImageGalleryManifest::PersistedRecipe &v);
    static ImageGalleryManifest::PersistedRecipe read(const JsonNode &n);
};

template <>
struct JsonCoding<ImageGalleryManifest::PersistedEntry> {
    static void write(JsonWriter &w, const ImageGalleryManifest::PersistedEntry &v);
    static ImageGalleryManifest::PersistedEntry read(const JsonNode &n);
};

template <>
struct JsonCoding<ImageGalleryManifest> {
    static void write(JsonWriter &w, const ImageGalleryManifest &v);
    static ImageGalleryManifest read(const JsonNode &n);
};

} // namespace tessary::json
