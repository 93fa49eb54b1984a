#pragma once

#include "TessaryError.h"

#include <QHashFunctions>

namespace tessary {

// Why the image history could not be read or saved.
class ImageGalleryStorageError : public TessaryError {
public:
    enum class Case {
        corruptManifest,
        imageTooLarge,
        // The damaged manifest could not be moved aside; it stays and nothing is saved over it.
        corruptManifestKeptInPlace,
        // The manifest or a content file could not be read at all (no permission, an I/O
        // error): that says nothing of its content, so nothing is moved or saved over it.
        historyUnreadable,
        // The manifest would pass the size a load accepts.
        historyTooLarge,
    };

    // `detail`: the recovery copy's file name for corruptManifest and imageTooLarge from a
    // load, the system's reason for historyUnreadable.
    explicit ImageGalleryStorageError(Case c, QString detail = {})
        : m_case(c)
        , m_detail(std::move(detail))
    {}

    Case errorCase() const { return m_case; }
    const QString &detail() const { return m_detail; }
    QString message() const override;

    friend bool operator==(const ImageGalleryStorageError &a, const ImageGalleryStorageError &b)
    {
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
    QString m_detail;
};

inline size_t qHash(const ImageGalleryStorageError &error, size_t seed = 0) noexcept
{
    return ::qHash(int(error.errorCase()), seed);
}

} // namespace tessary
