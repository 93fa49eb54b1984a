#pragma once

#include "TessaryError.h"

#include <QByteArrayView>
#include <optional>

namespace tessary {

// Why a story picture could not be fetched, kept or accepted.
class StoryMediaError : public TessaryError {
public:
    enum class Case { downloadFailed, imageTooLarge, missingImageData, unsupportedImage, unsafeStoragePath };

    explicit StoryMediaError(Case c)
        : m_case(c)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const StoryMediaError &a, const StoryMediaError &b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

// The file extension of a PNG, JPEG or WebP picture recognised from its first bytes ("png",
// "jpg", "webp"). A declared MIME type, lower-cased, must be the recognised one. Anything else
// is StoryMediaError::unsupportedImage.
QString illustrationImageType(QByteArrayView bytes, const std::optional<QString> &declaredMIMEType = std::nullopt);

// "png" to "image/png", "jpg" and "jpeg" to "image/jpeg", "webp" to "image/webp", in any case.
std::optional<QString> mimeTypeForImageExtension(const QString &extension);

} // namespace tessary
