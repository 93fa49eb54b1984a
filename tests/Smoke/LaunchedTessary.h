#pragma once

// The shipped program started as a user starts it, under the test harness. A test program that
// includes this defines TESSARY_BINARY, the program's path.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include "TestPaths.h"
#include "ProcessState.h"

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace tessary::test {

using namespace Qt::StringLiterals;

// A run of the real executable under the test harness, in the given XDG folders.
class LaunchedTessary {
public:
    LaunchedTessary(const QString &home, const QByteArray &activationToken = {},
                    const QString &program = tessary::test::builtPath(TESSARY_BINARY),
                    const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"TESSARY_STARTUP_TRACE"_s, u"1"_s);
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, home + u"/cache"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, home + u"/runtime"_s);
        // Scratch folders of a run that is killed stay behind: they go with the home.
        environment.insert(u"TMPDIR"_s, home + u"/tmp"_s);
        if (!activationToken.isEmpty())
            environment.insert(u"XDG_ACTIVATION_TOKEN"_s, QString::fromLatin1(activationToken));
        environment.insert(extra);
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(program);
        m_process.start();
    }
    ~LaunchedTessary()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(60000);
        }
    }

    QProcess &process() { return m_process; }
    // Everything it wrote to stderr so far.
    const QByteArray &output() { return m_output += m_process.readAllStandardError(); }
    bool waitForOutput(const QByteArray &text)
    {
        return QTest::qWaitFor([&] { return output().contains(text); }, 60000);
    }
    void signal(int number) { tessary::test::signalChild(m_process, number); }

private:
    QProcess m_process;
    QByteArray m_output;
};

// HOME with empty XDG folders, the runtime folder private as the system makes it.
inline std::unique_ptr<QTemporaryDir> makeHome()
{
    auto home = std::make_unique<QTemporaryDir>();
    for (const char *folder : {"data", "config", "cache", "runtime", "tmp"})
        QDir(home->path()).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(home->filePath(u"runtime"_s),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return home;
}

inline mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

} // namespace tessary::test
