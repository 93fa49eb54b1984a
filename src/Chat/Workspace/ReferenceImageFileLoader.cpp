/*
 * Loads a chosen image in one pass: begin access, check size and type by path, then read in chunks
 * up to the limit. The cheap checks come first, so a file that fails them is never opened. The
 * size is checked again on the bytes actually read, because the file can change between the two
 * steps. Every failure leaves as an exception, and the access scope is closed on the way out.
 */
#include "ReferenceImageFileLoader.h"

#include "FileDescriptor.h"
#include "FileSystemError.h"
#include "ReferenceImageImportError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

// Ends the access on every way out of a load, once, and only when it began.
class AccessScope {
public:
    AccessScope(SecurityScopedResourceAccessing *access, const QString &path)
        : m_access(access)
        , m_path(path)
        , m_began(access && access->startAccessing(path))
    {}
    ~AccessScope()
    {
        if (m_began)
            m_access->stopAccessing(m_path);
    }
    // A copy would call stopAccessing a second time for one start.
    AccessScope(const AccessScope &) = delete;
    AccessScope &operator=(const AccessScope &) = delete;

private:
    SecurityScopedResourceAccessing *m_access;
    QString m_path;
    bool m_began;
};

} // namespace

ReferenceImageFileLoader::ReferenceImageFileLoader(std::shared_ptr<SecurityScopedResourceAccessing> access,
                                                   qint64 maximumReferenceBytes)
    : m_access(std::move(access))
    , m_maximumReferenceBytes(maximumReferenceBytes)
{}

QString ReferenceImageFileLoader::mimeTypeForExtension(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == u"png")
        return QStringLiteral("image/png");
    if (extension == u"jpg" || extension == u"jpeg")
        return QStringLiteral("image/jpeg");
    if (extension == u"webp")
        return QStringLiteral("image/webp");
    return {};
}

ImageReference ReferenceImageFileLoader::load(const QString &path, qint64 limit) const
{
    // The result is not checked here: when access does not begin, the load goes on and stat or
    // open reports what the system refuses.
    const AccessScope scope(m_access.get(), path);
    // A limit of zero or less becomes 0, which the size check below turns into tooLarge for any
    // file, even an empty one.
    const qint64 effectiveLimit = limit < 1 ? 0 : std::min(limit, m_maximumReferenceBytes);
    const QByteArray nativePath = QFile::encodeName(path);

    struct stat status {};
    if (::stat(nativePath.constData(), &status) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
    // Folders, devices and empty files are reported with the same case as files over the limit.
    if (!S_ISREG(status.st_mode) || status.st_size < 1 || status.st_size > effectiveLimit)
        throw ReferenceImageImportError(ReferenceImageImportError::Case::tooLarge);

    // The size is judged before the type, so a large file of any kind reads as too large.
    const QString mimeType = mimeTypeForExtension(path);
    if (mimeType.isEmpty())
        throw ReferenceImageImportError(ReferenceImageImportError::Case::unsupportedType);

    // Non-blocking, so a pipe swapped in after the check cannot stall the interface.
    const FileDescriptor file(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        throw FileSystemError::fromErrno(QStringLiteral("open"), path, errno);

    QByteArray bytes;
    bytes.reserve(qsizetype(std::min<qint64>(status.st_size, effectiveLimit)) + 1);
    qint64 total = 0;
    while (total <= effectiveLimit) {
        // One byte more than the limit may be read, which is how growth shows. With a limit of
        // 100000 the requests are at most 65536 and then 34465 bytes; a total of 100001 ends the
        // loop and is rejected below.
        const qint64 allowance = effectiveLimit + 1 - total;
        const qint64 request = std::min(chunkBytes, allowance);
        const qsizetype before = bytes.size();
        bytes.resize(before + qsizetype(request));
        ssize_t got;
        do {
            got = ::read(file.get(), bytes.data() + before, size_t(request));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int code = errno;
            throw FileSystemError::fromErrno(QStringLiteral("read"), path, code);
        }
        // Cuts off the part of the chunk that a short read, or the end of the file, left unfilled.
        bytes.resize(before + qsizetype(got));
        if (got == 0)
            break;
        total += got;
    }

    // The file may have grown or shrunk since it was measured.
    if (bytes.isEmpty() || total > effectiveLimit)
        throw ReferenceImageImportError(ReferenceImageImportError::Case::tooLarge);
    return ImageReference{bytes, mimeType};
}

} // namespace tessary
