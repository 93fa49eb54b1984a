#pragma once

#include "ImageReference.h"
#include "SecurityScopedResourceAccessing.h"

#include <QString>

#include <memory>

namespace tessary {

// Reads an image file the user chose, within a byte limit, and names its media type by the
// file's extension (PNG, JPEG or WebP). The content is checked where the image is used.
class ReferenceImageFileLoader {
public:
    static constexpr qint64 chunkBytes = 65536;

    ReferenceImageFileLoader(std::shared_ptr<SecurityScopedResourceAccessing> access, qint64 maximumReferenceBytes);

    qint64 maximumReferenceBytes() const { return m_maximumReferenceBytes; }

    // `limit` is what the caller can still take; the loader never reads more than its own
    // maximum either. Throws ReferenceImageImportError (not a regular file, empty, over the
    // limit, or another type) or FileSystemError.
    ImageReference load(const QString &path, qint64 limit) const;

    // "image/png", "image/jpeg" or "image/webp" for the lower-cased extension; empty otherwise.
    static QString mimeTypeForExtension(const QString &path);

private:
    std::shared_ptr<SecurityScopedResourceAccessing> m_access;
    qint64 m_maximumReferenceBytes;
};

} // namespace tessary
