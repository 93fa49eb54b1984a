#pragma once

#include "JSONValue.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tessary {

// The pictures of a story as they travel in a story file. Inside the app a media reference
// names a stored file of the story library; in a portable file each picture is kept once in
// an asset table under "sha256:" and the digest of its bytes, and the story names it
// "nxasset:" and that key. A story coming in may also carry a picture inline as a base64
// "data:" URI, or a "story-portrait:" marker naming an entry of its portrait table. Every
// refusal is StoryTransferError::invalid with its sentence, except a picture of the wrong
// type, which is StoryMediaError::unsupportedImage.

inline constexpr qsizetype maximumStoryFileImageBytes = 6'291'456;       // one picture of a file
inline constexpr qsizetype maximumAssetBase64Bytes = 8'388'608;          // one asset entry's text
inline constexpr qsizetype maximumInlineImageReferenceBytes = 8'388'736; // one whole data URI
inline constexpr qsizetype maximumStoryFileImages = 256;                 // distinct pictures
inline constexpr std::int64_t maximumStoryFileMediaBytes = 67'108'864;   // all of them, decoded
inline constexpr qsizetype maximumSourceImageBytes = 26'214'400;         // before re-encoding
inline constexpr int maximumStoryImageSide = 8192;
inline constexpr std::int64_t maximumStoryImagePixels = 16'777'216;

// Checks a picture by its content: not empty and within `byteLimit`; PNG, JPEG or WebP (and
// the declared type, when there is one, in any letter case); one frame, not animated; 1 to
// 8192 pixels a side and at most 16,777,216 pixels; and it decodes, into no more memory than
// that many pixels at 4 bytes each, which is checked from the header before decoding.
void validateStoryImage(QByteArrayView bytes, const std::optional<QString> &declaredMIMEType, qsizetype byteLimit);

// Standard base64 with padding; nothing outside the alphabet, white space included, else none.
std::optional<QByteArray> decodeStandardBase64(QStringView text);
std::optional<QByteArray> decodeStandardBase64(QByteArrayView text);

// Whether the key is "sha256:" and 64 lower-case hexadecimal digits.
bool isWellFormedAssetKey(QStringView key);

// The import's step for one reference: an "nxasset:" reference must name an entry of the
// table and is kept; an inline picture is checked, added to the table once per digest and
// replaced by its "nxasset:" reference; an empty reference is kept; any other is kept and
// listed in `missing`. `total` counts the bytes of the table's pictures; the table and the
// total are shared with the pictures the file's own asset table brought.
QString resolveImportedMediaReference(const QString &reference, QMap<QString, QByteArray> &assets, std::int64_t &total,
                                      QStringList &missing);

// The picture of a media reference, none when it is gone; it may throw.
using StoryPictureLoader = std::function<std::optional<QByteArray>(const QString &reference)>;

// The import's step for an inline picture whose URI ("data:" …) is given as UTF-8: what
// resolveImportedMediaReference gives for it as a text.
QString resolveImportedInlineImage(QByteArrayView uri, QMap<QString, QByteArray> &assets, std::int64_t &total);

// The export's step for one reference: the picture is loaded, checked, made a metadata-free PNG
// and entered in the asset table ({"mime": "image/png", "base64": …}) once per digest; the
// result is its "nxasset:" reference. An empty reference is kept.
QString buildAssetTable(const QString &reference, const StoryPictureLoader &loader, JSONValue::Object &assets,
                        std::int64_t &total);

// The inline picture a "story-portrait:" marker names in the portrait table; any other
// reference as it is.
QString resolvePortraitMarker(const QString &marker, const QMap<QString, QString> &portraits);

} // namespace tessary
