// stand-in-ollama: Ollama for tests and benchmarks.
//
//   stand-in-ollama serve          listens on OLLAMA_HOST (127.0.0.1:11434; port 0: any) and
//                                  prints "LISTENING <port>"; models from OLLAMA_MODELS
//   stand-in-ollama pull <name>    installs a model into OLLAMA_MODELS
#include "StandInOllama.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QTextStream>

#include <csignal>
#include <cstdio>

using namespace tessary::test;

int main(int argc, char *argv[])
{
    // Writing to a client that has already closed its connection raises SIGPIPE, which by default
    // would end the whole server; ignored, it is just a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString models =
        environment.value(QStringLiteral("OLLAMA_MODELS"), QDir::homePath() + QStringLiteral("/.ollama/models"));
    QTextStream out(stdout);
    // A pull ends here with its own exit code, before any port is opened.
    if (arguments.size() == 3 && arguments[1] == u"pull")
        return StandInOllama::pull(models, arguments[2], out);
    if (arguments.size() != 2 || arguments[1] != u"serve") {
        out << "usage: stand-in-ollama serve | pull <model>\n";
        return 2;
    }
    QString host = environment.value(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:11434"));
    host.remove(QStringLiteral("http://"));
    const quint16 port = quint16(host.section(u':', -1).toUInt());
    StandInOllama server(models);
    if (!server.listen(port)) {
        out << "Error: listen tcp " << host << ": address already in use\n";
        return 1;
    }
    out << "LISTENING " << server.port() << "\n";
    // exec() does not return while the server runs, so without the flush the line would stay in
    // the buffer and whoever waits for the port would never read it.
    out.flush();
    return QCoreApplication::exec();
}
