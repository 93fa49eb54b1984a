// tessary-bridge: the local bridge the app ships. Listens on 127.0.0.1 (port 5300 unless
// told otherwise) until it is sent SIGTERM or SIGINT.
//
//   tessary-bridge [--port N] [--upstream URL] [--upstream-kind ollama|openai]
//                  [--output-root FOLDER] [--scenario FILE] [--log-file FILE]
//
// Options override the environment (see BridgeConfiguration). With --port 0 the system picks
// the port. Once listening it prints "LISTENING <port>" on its own line. With --log-file its
// output and errors are appended to that file, which is never opened through a link.
#include "BridgeServer.h"
#include "TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

using namespace tessary;

namespace {

[[noreturn]] void exitWith(const QString &message)
{
    std::fprintf(stderr, "tessary-bridge: %s\n", qPrintable(message));
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    // A client that goes away mid-reply must not end the bridge.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessary-bridge"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tessary's local bridge for chat and speech."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any)."),
                                        QStringLiteral("port"));
    const QCommandLineOption upstreamOption(QStringLiteral("upstream"), QStringLiteral("The model server's base URL."),
                                            QStringLiteral("url"));
    const QCommandLineOption kindOption(QStringLiteral("upstream-kind"), QStringLiteral("\"ollama\" or \"openai\"."),
                                        QStringLiteral("kind"));
    const QCommandLineOption outputOption(QStringLiteral("output-root"),
                                          QStringLiteral("The only folder the bridge writes to."),
                                          QStringLiteral("folder"));
    const QCommandLineOption scenarioOption(
        QStringLiteral("scenario"), QStringLiteral("Scenario mode, for tests: a JSON script."), QStringLiteral("file"));
    const QCommandLineOption logOption(
        QStringLiteral("log-file"), QStringLiteral("Append output and errors to this file."), QStringLiteral("file"));
    parser.addOptions({portOption, upstreamOption, kindOption, outputOption, scenarioOption, logOption});
    parser.process(application);

    if (parser.isSet(logOption)) {
        const int log = ::open(QFile::encodeName(parser.value(logOption)).constData(),
                               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (log < 0)
            exitWith(QStringLiteral("cannot open the log file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::close(log);
    }

    BridgeConfiguration configuration;
    try {
        configuration = BridgeConfiguration::fromEnvironment(QProcessEnvironment::systemEnvironment());
    } catch (const std::invalid_argument &error) {
        exitWith(QString::fromUtf8(error.what()));
    }
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        if (!ok || port > 65535)
            exitWith(QStringLiteral("--port is not a port number"));
        configuration.port = quint16(port);
    }
    if (parser.isSet(upstreamOption)) {
        const auto url = BridgeConfiguration::upstreamFromText(parser.value(upstreamOption));
        if (!url)
            exitWith(QStringLiteral("--upstream is not a plain http address"));
        configuration.upstream = *url;
    }
    if (parser.isSet(kindOption)) {
        const QString kind = parser.value(kindOption).toLower();
        if (kind == u"ollama")
            configuration.upstreamKind = BridgeConfiguration::UpstreamKind::ollama;
        else if (kind == u"openai")
            configuration.upstreamKind = BridgeConfiguration::UpstreamKind::openAI;
        else
            exitWith(QStringLiteral("--upstream-kind is neither \"ollama\" nor \"openai\""));
    }
    if (parser.isSet(outputOption)) {
        configuration.outputRoot = parser.value(outputOption);
        if (!QDir::isAbsolutePath(configuration.outputRoot))
            exitWith(QStringLiteral("--output-root is not an absolute path"));
    }
    if (parser.isSet(scenarioOption)) {
        QFile file(parser.value(scenarioOption));
        if (!file.open(QIODevice::ReadOnly) || file.size() > 33'554'432)
            exitWith(QStringLiteral("the scenario cannot be read"));
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (!document.isObject())
            exitWith(QStringLiteral("the scenario is not a JSON object"));
        configuration.scenario = document.object();
    }

    BridgeServer server(configuration);
    if (!server.listen())
        exitWith(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(configuration.port).arg(server.errorString()));

    // SIGTERM and SIGINT end the bridge cleanly: jobs stopped, the synthesiser ended, and the
    // image server told to interrupt the bridge's render before the bridge goes.
    if (!quitOnTerminationSignalsAfter([&server](std::function<void()> quit) { server.close(std::move(quit)); },
                                       std::chrono::seconds(6)))
        exitWith(QStringLiteral("cannot watch for signals"));

    std::printf("LISTENING %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
