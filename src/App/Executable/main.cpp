#include "GtkAccessibilityBridgeBlock.h"
#include "StartupPreload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // A GTK platform theme (as a GNOME desktop sets, and the way to a dark look) starts GTK in
    // this process, and GTK's own accessibility bridge then offers screen readers a second,
    // empty application beside Qt's. GTK draws nothing here but its dialogs: Qt's take their
    // place, read through Qt's bridge as every other window is. Set before any other thread
    // runs, since the environment is not guarded against a reader on another thread.
    tessary::GtkAccessibilityBridgeBlock gtkBridge;
    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME").contains(QLatin1String("gtk"), Qt::CaseInsensitive))
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Qt takes the first thread that asks for its thread data to be the main one: this one,
    // before the preload thread runs any code of the module.
    QThread::currentThread();
    // Before the application object, so the module and the fonts load while it connects to
    // the display.
    tessary::StartupPreload preload;

    QApplication application(argc, argv);
    // The theme has started GTK: every program started from here on (a browser for a link, a
    // runtime, a helper) gets the environment the app was started with.
    gtkBridge.release();
    ApplicationModuleEntry *const run = preload.applicationEntry();
    if (!run) {
        std::fprintf(stderr, "%s\n", preload.moduleError().c_str());
        preload.wait();
        return 1;
    }
    const int status = run(application, sinceStart);
    // Ended before the application object goes, also when a second launch returns at once.
    preload.wait();
    return status;
}
