#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;

namespace tessary {

// One running Tessary per data folder: two would load the same stores and each overwrite
// what the other saved. The first launch locks "instance.lock" in the data folder (an
// advisory lock, which the system drops with its process, so a crash leaves nothing that
// blocks the next start; the file goes when the instance ends) and listens on a socket in
// the user's runtime folder named after the data folder. A later launch finds the lock held,
// asks the running instance over that socket to bring its main window forward, passing on
// its launcher's activation token, and ends.
class SingleInstanceGuard final : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        // This process is the instance for the folder (or the folder cannot be locked at all,
        // in which case nothing can be saved there either).
        first,
        // The running instance was asked to come forward; this process ends.
        handedOver,
        // Another instance holds the folder but did not answer in time.
        unanswered,
    };

    // Where the lock lives: in the data folder, or (under the test harness, which writes
    // nothing there) in the runtime folder beside the socket, as "tessary-<hash>.lock".
    enum class LockPlace { dataFolder, runtimeFolder };

    explicit SingleInstanceGuard(QString dataFolder, LockPlace lockPlace = LockPlace::dataFolder,
                                 QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // Takes the folder or hands over. Waits at most `patience` for an instance that is still
    // starting (it answers once its event loop runs) or quitting (its lock goes).
    Outcome claim(std::chrono::milliseconds patience = std::chrono::seconds(30));

    const QString &dataFolder() const { return m_dataFolder; }
    QString lockFilePath() const;
    // The hand-over socket: "tessary-<hash of the data folder>" in the runtime folder.
    QString socketPath() const;

Q_SIGNALS:
    // A later launch asks for the main window. `activationToken` is the XDG activation token
    // its launcher gave it, empty when there was none.
    void activationRequested(const QString &activationToken);

private:
    enum class LockAttempt { taken, held, failed };
    LockAttempt tryLock();
    bool askRunningInstance(std::chrono::milliseconds patience) const;
    void listen();
    void serve(QLocalSocket *connection);

    const QString m_dataFolder;
    const LockPlace m_lockPlace;
    int m_lockDescriptor = -1;
    QLocalServer *m_server = nullptr;
};

} // namespace tessary
