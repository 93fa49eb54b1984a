#include "ApplicationModule.h"
#include "AppIdentity.h"
#include "AudioDevices.h"
#include "ChatViewModel.h"
#include "ChatConversationFileStore.h"
#include "ContentView.h"
#include "FreedMemory.h"
#include "GalleryDestinationView.h"
#include "HarnessChatTurn.h"
#include "HarnessScenes.h"
#include "ApplicationStyle.h"
#include "PrivateFiles.h"
#include "SingleInstanceGuard.h"
#include "TessaryApp.h"
#include "VideoMedia.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <type_traits>

#include <malloc.h>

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
    // A peer or child that closes its end gives a write error, not the end of the app.
    // Children start with the default again (the launcher resets it).
    ::signal(SIGPIPE, SIG_IGN);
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

// What a second launch asks for. On Wayland a window may take the focus only with the token
// the launcher gave that launch; Qt's Wayland plugin reads it from the environment when the
// window asks to be activated. Elsewhere the window manager decides.
void bringForward(QWidget &window, const QString &activationToken)
{
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

extern "C" Q_DECL_EXPORT void tessaryPrepareStartup()
{
    static_assert(std::is_same_v<decltype(tessaryPrepareStartup), StartupPreparation>);
    // The newest conversation and the others' list fields, read while the window is made. The
    // harness brings conversations of its own.
    if (tessary::HarnessSetup::isRunningUnderTests())
        return;
    try {
        tessary::ChatConversationFileStore::prepareLoad(tessary::ChatConversationFileStore::defaultRootDirectory());
    } catch (...) {
        // Nothing read ahead: the store reads it when the window asks.
    }
}

namespace {

// Reports when the Gallery destination, chosen now, has painted.
void traceOpeningTheGallery(tessary::ContentView &window)
{
    class FirstPaint final : public QObject {
    public:
        QElapsedTimer chosen;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                std::fprintf(stderr, "tessary: gallery painted %lld ms after it was chosen\n",
                             static_cast<long long>(chosen.elapsed()));
                std::fflush(stderr);
                watched->removeEventFilter(this);
                deleteLater();
            }
            return QObject::eventFilter(watched, event);
        }
    };
    auto *paint = new FirstPaint;
    paint->chosen.start();
    window.setDestination(tessary::WorkspaceDestination::of(tessary::WorkspaceDestination::Kind::gallery));
    if (QWidget *gallery = window.galleryPage())
        gallery->installEventFilter(paint);
    else
        delete paint;
}

} // namespace

extern "C" Q_DECL_EXPORT int tessaryRunApplication(QApplication &application, const QElapsedTimer &sinceStart)
{
    static_assert(std::is_same_v<decltype(tessaryRunApplication), ApplicationModuleEntry>);
    tessary::returnLargeBlocksWhenFreed();
    QApplication::setStyle(new tessary::ApplicationStyle);
    QApplication::setApplicationName(QStringLiteral("Tessary"));
    QApplication::setOrganizationName(QStringLiteral("Tessary"));
    QApplication::setApplicationVersion(QStringLiteral(TESSARY_VERSION));
    application.setProperty("applicationBuild", QStringLiteral(TESSARY_BUILD));
    // Ties the windows to the launcher entry: a Wayland compositor knows them by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(TESSARY_APP_ID));
    // Without a desktop session (or on one without a symbolic theme) icons come from Adwaita.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    quitOnTerminationSignals(application);

    // One instance per data folder: a later launch hands over to the running one and ends
    // before it opens anything. The guard outlives the app, so the lock goes last.
    // Under the test harness the data folder is not written to, the lock included.
    tessary::SingleInstanceGuard instance(tessary::PrivateFiles::appDataFolder(),
                                          tessary::HarnessSetup::isRunningUnderTests()
                                              ? tessary::SingleInstanceGuard::LockPlace::runtimeFolder
                                              : tessary::SingleInstanceGuard::LockPlace::dataFolder);
    switch (instance.claim()) {
    case tessary::SingleInstanceGuard::Outcome::first:
        break;
    case tessary::SingleInstanceGuard::Outcome::handedOver:
        return 0;
    case tessary::SingleInstanceGuard::Outcome::unanswered:
        std::fprintf(stderr, "tessary: Tessary is already running for this data folder but does not answer.\n");
        return 1;
    }

    tessary::HarnessSetup harness = tessary::HarnessSetup::fromEnvironment();
    tessary::prepareHarnessScenes(harness);
    tessary::TessaryApp app(harness);
    tessary::ContentView &window = app.showMainWindow();
    QuitWhenClosed quitWhenClosed;
    window.installEventFilter(&quitWhenClosed);
    // The entry's icon, which X11 docks and task switchers read from each window, once the
    // window is on screen: drawn from its SVG (as the theme's icons are), for every window
    // there is and every later one, it costs about a millisecond, which the first paint need
    // not wait for.
    QObject::connect(
        &window, &tessary::ContentView::firstPainted, &window,
        [] { QApplication::setWindowIcon(QIcon(QStringLiteral(":/window-icon/" TESSARY_APP_ID ".svg"))); },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));

    const bool trace = qEnvironmentVariableIsSet("TESSARY_STARTUP_TRACE");
    QObject::connect(&instance, &tessary::SingleInstanceGuard::activationRequested, &window,
                     [&window, trace](const QString &activationToken) {
                         bringForward(window, activationToken);
                         if (trace) {
                             std::fprintf(stderr, "tessary: brought the main window forward\n");
                             std::fflush(stderr);
                         }
                     });
    if (trace) {
        std::fprintf(stderr, "tessary: %s\n", qUtf8Printable(tessary::AppIdentity::current().versionLine()));
        std::fprintf(stderr, "tessary: audio module %s\n", qUtf8Printable(tessary::AudioDevices::modulePath()));
        std::fprintf(stderr, "tessary: video module %s\n", qUtf8Printable(tessary::VideoMedia::modulePath()));
        QObject::connect(&window, &tessary::ContentView::firstPainted, &window, [&sinceStart, &window] {
            std::fprintf(stderr, "tessary: first paint after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stderr);
            // With "gallery", the Gallery is then opened as a click would, and its first paint
            // timed: the measure of a large gallery (bench/App/media-startup.py).
            if (qEnvironmentVariable("TESSARY_STARTUP_TRACE") == QStringLiteral("gallery"))
                QTimer::singleShot(0, &window, [&window] { traceOpeningTheGallery(window); });
        });
        // For benchmarks of the whole window: the moment a turn has taken all of its reply.
        tessary::ChatViewModel &chat = app.chatModel();
        QObject::connect(&chat, &tessary::ChatViewModel::isGeneratingChanged, &window, [&chat] {
            if (chat.isGenerating())
                return;
            std::fprintf(stderr, "tessary: chat turn ended\n");
            std::fflush(stderr);
        });
        // And the moment the whole stored history is in.
        const auto allLoaded = [] {
            std::fprintf(stderr, "tessary: all conversations loaded\n");
            std::fflush(stderr);
        };
        if (chat.hasLoadedAllConversations())
            allLoaded();
        else
            QObject::connect(&chat, &tessary::ChatViewModel::allConversationsLoaded, &window, allLoaded);
    }
    // Decoding a long history spreads over many threads, each with a heap of its own that keeps
    // what it freed: once everything is in, that goes back to the system.
    QObject::connect(&app.chatModel(), &tessary::ChatViewModel::allConversationsLoaded, &window,
                     [] { malloc_trim(0); });
    tessary::startHarnessScenes(app);
    if (harness.chatModel && harness.chatMessage)
        tessary::runHarnessChatTurn(app, window, *harness.chatModel, *harness.chatMessage);

    const int status = QApplication::exec();
    window.removeEventFilter(&quitWhenClosed);
    return status;
}
