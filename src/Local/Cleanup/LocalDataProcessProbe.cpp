#include "LocalDataProcessProbe.h"

#include <QFile>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

// What is read of one "fdinfo" file: the flags line is its second.
constexpr qsizetype fdinfoReadLimit = 4096;
// A link's target is read into a buffer of this size; a longer one keeps its beginning,
// which still tells the folder it lies in.
constexpr size_t executablePathLimit = 4096;

bool isDecimalName(const char *name)
{
    if (!*name)
        return false;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

QList<QByteArray> decimalEntries(const QByteArray &folder)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        if (isDecimalName(entry->d_name))
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    return names;
}

std::optional<QByteArray> readSmallFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray content(fdinfoReadLimit, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < content.size()) {
        const ssize_t n = ::read(fd, content.data() + filled, size_t(content.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += n;
    }
    ::close(fd);
    content.truncate(filled);
    return content;
}

} // namespace

LocalDataProcessProbe::LocalDataProcessProbe()
    : LocalDataProcessProbe(QStringLiteral("/proc"), quint32(::geteuid()))
{}

LocalDataProcessProbe::LocalDataProcessProbe(QString procRoot, quint32 user)
    : m_procRoot(std::move(procRoot))
    , m_user(user)
{}

QList<QByteArray> LocalDataProcessProbe::processFolders() const
{
    const QByteArray root = QFile::encodeName(m_procRoot);
    QList<QByteArray> folders;
    for (const QByteArray &pid : decimalEntries(root)) {
        if (pid.toLongLong() <= 0)
            continue;
        const QByteArray folder = root + '/' + pid;
        struct stat st {};
        if (::stat(folder.constData(), &st) == 0 && st.st_uid == m_user)
            folders.append(folder);
    }
    return folders;
}

QStringList LocalDataProcessProbe::runningExecutablePaths() const
{
    QStringList paths;
    char buffer[executablePathLimit];
    for (const QByteArray &folder : processFolders()) {
        const ssize_t length = ::readlink((folder + "/exe").constData(), buffer, sizeof buffer);
        if (length > 0)
            paths.append(executablePathFromLink(QByteArrayView(buffer, length)));
    }
    return paths;
}

QSet<LocalDataFileID> LocalDataProcessProbe::openFileIDs() const
{
    QSet<LocalDataFileID> ids;
    for (const QByteArray &folder : processFolders()) {
        for (const QByteArray &fd : decimalEntries(folder + "/fd")) {
            const std::optional<QByteArray> info = readSmallFile(folder + "/fdinfo/" + fd);
            if (!info)
                continue;
            const std::optional<quint32> flags = fdinfoOpenFlags(*info);
            if (!flags || !isOpenForWritingWithoutAppend(*flags))
                continue;
            struct stat st {};
            if (::stat((folder + "/fd/" + fd).constData(), &st) == 0 && S_ISREG(st.st_mode))
                ids.insert(LocalDataFileID{quint64(st.st_dev), quint64(st.st_ino)});
        }
    }
    return ids;
}

std::optional<quint32> fdinfoOpenFlags(QByteArrayView fdinfo)
{
    constexpr QByteArrayView key("flags:");
    qsizetype start = 0;
    while (start < fdinfo.size()) {
        qsizetype end = fdinfo.indexOf('\n', start);
        if (end < 0)
            end = fdinfo.size();
        const QByteArrayView line = fdinfo.sliced(start, end - start);
        start = end + 1;
        if (!line.startsWith(key))
            continue;
        QByteArrayView value = line.sliced(key.size());
        while (!value.isEmpty() && (value.front() == '\t' || value.front() == ' '))
            value = value.sliced(1);
        if (value.isEmpty())
            return std::nullopt;
        quint64 flags = 0;
        for (const char c : value) {
            if (c < '0' || c > '7')
                return std::nullopt;
            flags = flags * 8 + quint64(c - '0');
            if (flags > 0xffffffffu)
                return std::nullopt;
        }
        return quint32(flags);
    }
    return std::nullopt;
}

bool isOpenForWritingWithoutAppend(quint32 flags)
{
    const quint32 access = flags & quint32(O_ACCMODE);
    return (access == quint32(O_WRONLY) || access == quint32(O_RDWR)) && !(flags & quint32(O_APPEND));
}

QString executablePathFromLink(QByteArrayView link)
{
    return QString::fromUtf8(link);
}

} // namespace tessary
