// Starts one detached server through the launcher and exits at once, so tests can show the
// server outlives the process that started it. Usage: <helper> <log file> <program> [args…]
#include "FileSystemError.h"
#include "ManagedProcessStartError.h"
#include "RuntimeProcessEnvironmentBuilder.h"
#include "SystemManagedProcessLauncher.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tessary;

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: %s <log file> <program> [arguments]\n", argv[0]);
        return 2;
    }
    SystemManagedProcessLauncher launcher(std::make_shared<RuntimeProcessEnvironmentBuilder>(
        RuntimeProcessEnvironmentBuilder::capturingProcessEnvironment()));
    ManagedProcessRequest request;
    request.executable = QUrl::fromLocalFile(arguments[2]);
    request.arguments = arguments.mid(3);
    const QUrl log = QUrl::fromLocalFile(arguments[1]);
    request.mode = ManagedProcessMode::detached(log);
    try {
        launcher.launchDetached(request, log);
    } catch (const TessaryError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
