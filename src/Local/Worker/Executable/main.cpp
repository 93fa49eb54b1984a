// tessary-worker: the owned worker the app ships for upscaling. The app starts one per job
// and speaks to it in frames on its standard input and output (see UpscaleWorker); the image
// server is the one local generation uses, TESSARY_BRIDGE_IMAGE_UPSTREAM as the bridge reads it.
#include "BridgeConfiguration.h"
#include "UpscaleWorker.h"

#include <QGuiApplication>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <unistd.h>

using namespace tessary;

int main(int argc, char *argv[])
{
    // A write to an app that has gone fails instead of ending the worker unconfirmed.
    std::signal(SIGPIPE, SIG_IGN);
    // Images are decoded and encoded; nothing is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessary-worker"));

    QUrl imageServer;
    try {
        imageServer = BridgeConfiguration::fromEnvironment(QProcessEnvironment::systemEnvironment()).imageUpstream;
    } catch (const std::invalid_argument &error) {
        std::fprintf(stderr, "tessary-worker: %s\n", error.what());
    }

    UpscaleWorker worker(STDIN_FILENO, STDOUT_FILENO, imageServer);
    QObject::connect(
        &worker, &UpscaleWorker::finished, &application, [](int status) { QCoreApplication::exit(status); },
        Qt::QueuedConnection);
    worker.start();
    return QCoreApplication::exec();
}
