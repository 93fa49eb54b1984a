#include "ContentView.h"
#include "HarnessScreenshots.h"
#include "TessaryApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT end the run like Quit does, with every object torn down in order.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

void quitOnTerminationSignals(QApplication &application)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Closing the main window ends the app, Settings window and all.
class QuitWhenClosed final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && event->isAccepted())
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessary"));
    QApplication::setOrganizationName(QStringLiteral("Tessary"));
    QApplication::setApplicationVersion(QStringLiteral(TESSARY_VERSION));
    application.setProperty("applicationBuild", QStringLiteral(TESSARY_BUILD));
    // Without a desktop session (or on one without a symbolic theme) icons come from Adwaita.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    quitOnTerminationSignals(application);

    tessary::TessaryApp app;
    tessary::ContentView &window = app.showMainWindow();
    QuitWhenClosed quitWhenClosed;
    window.installEventFilter(&quitWhenClosed);

    if (qEnvironmentVariableIsSet("TESSARY_STARTUP_TRACE")) {
        QObject::connect(&window, &tessary::ContentView::firstPainted, &window, [&sinceStart] {
            std::fprintf(stderr, "tessary: first paint after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stderr);
        });
    }
    if (const std::optional<QString> folder = tessary::HarnessSetup::fromEnvironment().screenshotFolder)
        tessary::HarnessScreenshots::captureThenQuit(app, *folder);

    const int status = QApplication::exec();
    window.removeEventFilter(&quitWhenClosed);
    return status;
}
