#include "SingleInstanceGuard.h"

#include "PrivateFiles.h"
#include "TessaryError.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcInstance, "tessary.instance")

// The one request: "activate", then a space and the activation token when there is one,
// then a line feed. The answer is "ok" and a line feed once the window was asked forward.
constexpr QByteArrayView activateRequest = "activate";
constexpr QByteArrayView acknowledgement = "ok\n";
// Enough for any activation token; a longer request is not one of ours.
constexpr qsizetype maximumRequestBytes = 4096;
constexpr int requestTimeoutMs = 5000;

// Tokens are short printable ASCII; anything else is dropped rather than passed on.
bool isPlausibleToken(QByteArrayView token)
{
    if (token.isEmpty() || token.size() > 1024)
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::chrono::milliseconds remainingTime(const QDeadlineTimer &deadline)
{
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(QString dataFolder, LockPlace lockPlace, QObject *parent)
    : QObject(parent)
    , m_dataFolder(std::move(dataFolder))
    , m_lockPlace(lockPlace)
{}

SingleInstanceGuard::~SingleInstanceGuard()
{
    // The socket goes before the lock, so a launch that finds no lock finds no socket either.
    if (m_server)
        m_server->close();
    if (m_lockDescriptor >= 0) {
        // Removed while still held: a launch waiting on this file finds it gone and starts over.
        ::unlink(QFile::encodeName(lockFilePath()).constData());
        ::close(m_lockDescriptor);
    }
}

QString SingleInstanceGuard::lockFilePath() const
{
    if (m_lockPlace == LockPlace::runtimeFolder) {
        const QString socket = socketPath();
        return socket.isEmpty() ? QString() : socket + QStringLiteral(".lock");
    }
    return m_dataFolder + QStringLiteral("/instance.lock");
}

QString SingleInstanceGuard::socketPath() const
{
    // The same folder reached by another path is the same folder.
    QString folder = QFileInfo(m_dataFolder).canonicalFilePath();
    if (folder.isEmpty())
        folder = m_dataFolder;
    const QString runtimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeFolder.isEmpty())
        return {};
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex();
    return runtimeFolder + QStringLiteral("/tessary-") + QString::fromLatin1(hash.left(16));
}

SingleInstanceGuard::Outcome SingleInstanceGuard::claim(std::chrono::milliseconds patience)
{
    if (m_lockPlace == LockPlace::dataFolder) {
        try {
            PrivateFiles::makeFolder(m_dataFolder);
        } catch (const TessaryError &error) {
            qCWarning(lcInstance) << "Cannot create the data folder:" << error.message();
            return Outcome::first;
        }
    } else if (lockFilePath().isEmpty()) {
        qCWarning(lcInstance) << "No runtime folder - another instance would not be noticed";
        return Outcome::first;
    }
    const QDeadlineTimer deadline(patience);
    for (;;) {
        const LockAttempt attempt = tryLock();
        if (attempt == LockAttempt::taken) {
            listen();
            return Outcome::first;
        }
        if (attempt == LockAttempt::failed) {
            qCWarning(lcInstance) << "Cannot lock" << lockFilePath() << "- another instance would not be noticed";
            return Outcome::first;
        }
        if (askRunningInstance(remainingTime(deadline)))
            return Outcome::handedOver;
        if (deadline.hasExpired())
            return Outcome::unanswered;
        // The other instance is between taking the lock and listening, or on its way out.
        QThread::msleep(50);
    }
}

SingleInstanceGuard::LockAttempt SingleInstanceGuard::tryLock()
{
    const QByteArray path = QFile::encodeName(lockFilePath());
    // Each round follows an instance that removed the file as it ended; a few are plenty.
    for (int round = 0; round < 100; ++round) {
        int descriptor;
        do
            descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0)
            return LockAttempt::failed;
        int locked;
        do
            locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            ::close(descriptor);
            return error == EWOULDBLOCK ? LockAttempt::held : LockAttempt::failed;
        }
        // The instance before may have removed the file between our open and our lock; a lock
        // on a file that the path no longer names keeps nobody out, so start over.
        struct stat opened {};
        struct stat named {};
        if (::fstat(descriptor, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
            && opened.st_ino == named.st_ino) {
            ::fchmod(descriptor, S_IRUSR | S_IWUSR);
            // The lock is the file's lock alone: nothing is written into it, so a start writes
            // nothing into the data folder. An older version noted its process in it.
            if (opened.st_size > 0 && ::ftruncate(descriptor, 0) != 0)
                qCDebug(lcInstance) << "Cannot empty" << lockFilePath();
            m_lockDescriptor = descriptor;
            return LockAttempt::taken;
        }
        ::close(descriptor);
    }
    return LockAttempt::failed;
}

bool SingleInstanceGuard::askRunningInstance(std::chrono::milliseconds patience) const
{
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    const QDeadlineTimer deadline(patience);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(int(std::min<qint64>(1000, deadline.remainingTime()))))
        return false;
    QByteArray request = activateRequest.toByteArray();
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (isPlausibleToken(token))
        request += ' ' + token;
    request += '\n';
    socket.write(request);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    // The instance answers once its event loop runs, which may be after a slow start.
    QByteArray answer;
    while (answer.size() < acknowledgement.size() && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.read(acknowledgement.size() - answer.size());
    }
    return answer == acknowledgement;
}

void SingleInstanceGuard::listen()
{
    const QString path = socketPath();
    if (path.isEmpty()) {
        qCWarning(lcInstance) << "No runtime folder - a second launch cannot hand over";
        return;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a crashed instance: the lock is ours, so nobody listens there.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        qCWarning(lcInstance) << "Cannot listen on" << path
                              << "- a second launch cannot hand over:" << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *connection = m_server->nextPendingConnection())
            serve(connection);
    });
}

void SingleInstanceGuard::serve(QLocalSocket *connection)
{
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    // A peer that never finishes its request is dropped.
    QTimer::singleShot(requestTimeoutMs, connection, [connection] { connection->abort(); });
    connect(connection, &QLocalSocket::readyRead, this, [this, connection, buffer = QByteArray()]() mutable {
        buffer += connection->read(maximumRequestBytes + 1 - buffer.size());
        const qsizetype end = buffer.indexOf('\n');
        if (end < 0) {
            if (buffer.size() > maximumRequestBytes)
                connection->abort();
            return;
        }
        const QByteArray line = buffer.left(end);
        QString token;
        if (line.startsWith(activateRequest.toByteArray() + ' ')) {
            const QByteArray candidate = line.mid(activateRequest.size() + 1);
            if (isPlausibleToken(candidate))
                token = QString::fromLatin1(candidate);
        } else if (line != activateRequest) {
            connection->abort();
            return;
        }
        // One request per connection.
        disconnect(connection, &QLocalSocket::readyRead, this, nullptr);
        Q_EMIT activationRequested(token);
        connection->write(acknowledgement.data(), acknowledgement.size());
        connection->disconnectFromServer();
    });
}

} // namespace tessary
