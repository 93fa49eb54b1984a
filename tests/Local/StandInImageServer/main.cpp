// stand-in-image-server: an image server speaking the Stable Diffusion web API, for tests and
// the try-out. Listens on 127.0.0.1 at the port given (0: any) and prints "LISTENING <port>".
//
//   stand-in-image-server [port] [step-ms]
#include "StandInImageServer.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

using namespace tessary::test;

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    StandInImageServer server;
    if (arguments.size() > 2)
        server.behaviour().stepMs = arguments[2].toInt();
    QTextStream out(stdout);
    if (!server.listen(arguments.size() > 1 ? quint16(arguments[1].toUInt()) : quint16(7860))) {
        out << "cannot listen\n";
        return 1;
    }
    out << "LISTENING " << server.port() << "\n";
    out.flush();
    return QCoreApplication::exec();
}
