/*
 * Runs a throwaway dbus-daemon that lives as long as the object. start() writes a configuration
 * into a temporary folder, launches the daemon on it and blocks until the daemon prints its
 * address; address() is empty until then. The destructor stops the daemon before the folder is
 * deleted.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace tessary::test {

// A session bus of the test's own, with nothing on it and nothing it could start: no
// keyring, whatever is installed on the machine.
class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    ~PrivateBus()
    {
        // Asks the daemon to exit, and kills it if it is still running after 5 seconds. The last
        // wait lets a killed process finish before QProcess itself is destroyed.
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000))
                m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    // Starts the bus; on failure returns false and says why in `error`.
    bool start(QString *error)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty()) {
            *error = QStringLiteral("dbus-daemon is not installed");
            return false;
        }
        if (!m_dir.isValid()) {
            *error = QStringLiteral("no temporary folder for the bus");
            return false;
        }
        // No <servicedir>: nothing can be activated on this bus.
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write the bus configuration");
            return false;
        }
        // With unix:dir= the daemon picks its own socket name inside the temporary folder, so the
        // address is known only once it is printed.
        file.write(QStringLiteral("<busconfig>\n"
                                  "  <type>session</type>\n"
                                  "  <listen>unix:dir=%1</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                  "    <allow eavesdrop=\"true\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();

        m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
        // --nofork keeps the daemon as the direct child, so the destructor's terminate() reaches
        // it. --print-address=1 sends the address to standard output, which the separate channels
        // keep free of error text.
        m_daemon.start(program, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000)) {
            *error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
            return false;
        }
        // One read may bring only part of a line, so this loops until a newline has arrived. The 5
        // seconds apply to each wait, not to the total.
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(5000)) {
                *error = QStringLiteral("dbus-daemon gave no address: ")
                         + QString::fromLocal8Bit(m_daemon.readAllStandardError());
                return false;
            }
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !m_address.isEmpty();
    }

    const QString &address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

} // namespace tessary::test
