#include "StoredFile.h"

#include "FileDescriptor.h"
#include "FileSystemError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

FileSystemError readFailure(const QString &path, int code)
{
    return FileSystemError::fromErrno(QStringLiteral("read"), path, code);
}

// The open file, checked to be a regular file; its size in `size`.
FileDescriptor openRegular(const QString &path, qint64 &size)
{
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen())
        throw readFailure(path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw readFailure(path, errno);
    if (!S_ISREG(st.st_mode))
        throw readFailure(path, EINVAL);
    size = st.st_size;
    return fd;
}

// Up to `count` bytes from the start; fewer only at the end of the file.
QByteArray readUpTo(int fd, const QString &path, qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw readFailure(path, errno);
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

} // namespace

QByteArray StoredFile::read() const
{
    qint64 found = 0;
    const FileDescriptor fd = openRegular(path, found);
    // One byte more than expected, so a file that grew is noticed as well as one that shrank.
    if (found != size || size < 0 || size >= qint64(std::numeric_limits<qsizetype>::max()))
        throw FileSystemError(QStringLiteral("read"), path, QStringLiteral("The file was changed outside the app"));
    QByteArray bytes = readUpTo(fd.get(), path, qsizetype(size) + 1);
    if (bytes.size() != size)
        throw FileSystemError(QStringLiteral("read"), path, QStringLiteral("The file was changed outside the app"));
    return bytes;
}

QByteArray StoredFile::readHead(qsizetype count) const
{
    qint64 found = 0;
    const FileDescriptor fd = openRegular(path, found);
    return readUpTo(fd.get(), path, std::max<qsizetype>(count, 0));
}

} // namespace tessary
