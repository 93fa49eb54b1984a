// tessary-speech-server: the offline speech server the app ships. Listens on 127.0.0.1 only
// until it is sent SIGTERM or SIGINT.
//
//   tessary-speech-server --host 127.0.0.1 [--port N] [--log-dir FOLDER] [--pid-file FILE]
//                         [--output-root FOLDER] [--speech-program PATH]
//
// Once listening it records its process id in the pid file (removed again when it stops,
// unless another server has replaced it) and prints "LISTENING <port>".
#include "ReplaceFile.h"
#include "SpeechServer.h"
#include "TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace tessary;

namespace {

// Empty means no log is written; main sets it only once the log folder exists.
QString logPath;

// For start-up failures: one line on standard error and exit status 2. std::exit does not destroy
// main's local objects, so no clean-up may be expected from their destructors.
[[noreturn]] void exitWith(const QString &message)
{
    std::fprintf(stderr, "tessary-speech-server: %s\n", qPrintable(message));
    std::exit(2);
}

// Opens the file anew for each line and closes it on return, so every line is handed over at once.
// A log that cannot be opened is passed over: logging never stops the server.
void log(const QString &line)
{
    if (logPath.isEmpty())
        return;
    QFile file(logPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((QDateTime::currentDateTime().toString(Qt::ISODate) + u' ' + line + u'\n').toUtf8());
}

// Returns true on success. The result of replaceFile tests true on failure, hence the negation.
bool writePidFile(const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    return !replaceFile(path, QByteArray::number(qint64(::getpid())) + '\n');
}

void removeOwnPidFile(const QString &path)
{
    // The file goes only when it still holds this process's id; one written by a newer server
    // stays. 32 bytes are enough for any 64-bit number, and trimming drops the newline that
    // writePidFile adds.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.read(32).trimmed() == QByteArray::number(qint64(::getpid())))
        QFile::remove(path);
}

QString absoluteOption(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    const QString value = parser.value(option);
    // An option left out gives an empty value, which passes; the caller decides whether it may be
    // missing.
    if (!value.isEmpty() && !QDir::isAbsolutePath(value))
        exitWith(QStringLiteral("--%1 is not an absolute path").arg(option.names().constFirst()));
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    // A client that goes away mid-reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessary-speech-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tessary's offline speech server."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("127.0.0.1 (loopback only)."),
                                        QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any)."),
                                        QStringLiteral("port"));
    const QCommandLineOption logOption(QStringLiteral("log-dir"), QStringLiteral("Folder of the server's log."),
                                       QStringLiteral("folder"));
    const QCommandLineOption pidOption(QStringLiteral("pid-file"), QStringLiteral("Where the process id is recorded."),
                                       QStringLiteral("file"));
    const QCommandLineOption outputOption(QStringLiteral("output-root"),
                                          QStringLiteral("The only folder the server writes clips to."),
                                          QStringLiteral("folder"));
    const QCommandLineOption programOption(QStringLiteral("speech-program"), QStringLiteral("The espeak-ng program."),
                                           QStringLiteral("path"));
    parser.addOptions({hostOption, portOption, logOption, pidOption, outputOption, programOption});
    // Handles --help and unknown options itself by ending the program, so the code below sees only
    // a command line that parsed.
    parser.process(application);

    const QString host = parser.value(hostOption);
    // The host is only checked and not passed on to the server, so localhost means the same as
    // 127.0.0.1.
    if (host != u"127.0.0.1" && host != u"localhost")
        exitWith(QStringLiteral("--host must be 127.0.0.1: the speech server listens on loopback only"));
    SpeechServer::Configuration configuration;
    // Without --port the default of the configuration stands. The range is checked before
    // narrowing: 65536 would otherwise become 0, which asks for any free port.
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        if (!ok || port > 65535)
            exitWith(QStringLiteral("--port is not a port number"));
        configuration.port = quint16(port);
    }
    const QString logFolder = absoluteOption(parser, logOption);
    const QString pidFile = absoluteOption(parser, pidOption);
    configuration.outputRoot = absoluteOption(parser, outputOption);
    if (configuration.outputRoot.isEmpty())
        exitWith(QStringLiteral("--output-root is required"));
    // Not held to an absolute path, since a bare program name is allowed here.
    if (parser.isSet(programOption))
        configuration.speechProgram = parser.value(programOption);
    // If the folder cannot be made, logPath stays empty and the server runs without a log.
    if (!logFolder.isEmpty() && QDir().mkpath(logFolder))
        logPath = QDir(logFolder).filePath(QStringLiteral("speech-server.log"));

    SpeechServer server(configuration);
    // Listening comes before the pid file, so a second server that finds the port taken exits
    // without replacing the first one's record.
    if (!server.listen()) {
        const QString message =
            QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(configuration.port).arg(server.errorString());
        log(message);
        exitWith(message);
    }
    if (!pidFile.isEmpty() && !writePidFile(pidFile))
        exitWith(QStringLiteral("cannot write %1").arg(pidFile));
    // The function refers to a local of main, which is still there while exec below runs.
    if (!quitOnTerminationSignals([&server] { server.close(); }))
        exitWith(QStringLiteral("cannot watch for signals"));
    log(QStringLiteral("listening on 127.0.0.1:%1").arg(server.port()));

    // Asks the server for the port instead of the configuration, because with --port 0 the number
    // is known only after listening.
    std::printf("LISTENING %u\n", unsigned(server.port()));
    // Standard output is buffered in blocks when it is a pipe; without the flush a waiting parent
    // would not see the line while the server runs.
    std::fflush(stdout);
    const int status = QCoreApplication::exec();
    if (!pidFile.isEmpty())
        removeOwnPidFile(pidFile);
    log(QStringLiteral("stopped"));
    return status;
}
