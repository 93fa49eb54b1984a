/*
 * Gives each picture failure a readable text and translates between picture file extensions and
 * MIME types, with the bytes of a picture deciding its type and a declared type able only to
 * confirm it.
 */
#include "StoryMediaError.h"

#include "GuardedImageLoader.h"

namespace tessary {

QString StoryMediaError::message() const
{
    switch (m_case) {
    case Case::downloadFailed:
        return QStringLiteral("The scene illustration could not be downloaded.");
    case Case::imageTooLarge:
        return QStringLiteral("The scene illustration exceeds the 25 MB storage limit.");
    case Case::missingImageData:
        return QStringLiteral("The image provider returned no illustration data.");
    case Case::unsupportedImage:
        return QStringLiteral("The image provider returned an unsupported image format.");
    case Case::unsafeStoragePath:
        return QStringLiteral("The scene illustration path is outside this story\u2019s media folder.");
    }
    // Reached only if m_case holds a value outside the enumerators; the switch has no default, so
    // a compiler can warn when a new case lacks its text.
    return {};
}

QString illustrationImageType(QByteArrayView bytes, const std::optional<QString> &declaredMIMEType)
{
    const std::optional<QString> recognised = GuardedImageLoader::imageMIMEType(bytes);
    // The comparison is with the whole declared text: "IMAGE/PNG" matches PNG bytes, while
    // "image/jpg" for JPEG bytes or a type followed by parameters is refused.
    if (!recognised || (declaredMIMEType && declaredMIMEType->toLower() != *recognised))
        throw StoryMediaError(StoryMediaError::Case::unsupportedImage);
    if (*recognised == QLatin1StringView("image/png"))
        return QStringLiteral("png");
    if (*recognised == QLatin1StringView("image/jpeg"))
        return QStringLiteral("jpg");
    // Whatever was recognised but is neither PNG nor JPEG ends here, so a further recognised type
    // needs its own branch above.
    return QStringLiteral("webp");
}

// Expects the extension without its dot: "JPG" gives "image/jpeg", ".jpg" gives nothing.
std::optional<QString> mimeTypeForImageExtension(const QString &extension)
{
    const QString lower = extension.toLower();
    if (lower == QLatin1StringView("png"))
        return QStringLiteral("image/png");
    if (lower == QLatin1StringView("jpg") || lower == QLatin1StringView("jpeg"))
        return QStringLiteral("image/jpeg");
    if (lower == QLatin1StringView("webp"))
        return QStringLiteral("image/webp");
    return std::nullopt;
}

} // namespace tessary
