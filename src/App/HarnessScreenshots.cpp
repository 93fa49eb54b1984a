#include "HarnessScreenshots.h"

#include "ContentView.h"
#include "SettingsWindow.h"
#include "TessaryApp.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace tessary {

namespace {

// Long enough for a window manager-less X server to map and paint the window.
constexpr int settleMilliseconds = 700;

bool save(QWidget &window, const QString &path)
{
    QPixmap picture;
    if (QGuiApplication::platformName() == QStringLiteral("xcb") && window.screen())
        picture = window.screen()->grabWindow(window.winId());
    if (picture.isNull())
        picture = window.grab();
    const bool saved = picture.save(path, "PNG");
    std::fprintf(stderr, "tessary: %s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

} // namespace

void HarnessScreenshots::captureThenQuit(TessaryApp &app, const QString &folder)
{
    QDir().mkpath(folder);
    ContentView *window = app.mainWindow();
    if (!window)
        return;
    QObject::connect(window, &ContentView::firstPainted, window, [&app, folder, window = QPointer<ContentView>(window)] {
        QTimer::singleShot(settleMilliseconds, window, [&app, folder, window] {
            if (!window)
                return;
            window->raise();
            window->activateWindow();
            bool saved = save(*window, QDir(folder).filePath(QStringLiteral("main-window.png")));
            SettingsWindow &settings = app.openSettings(SettingsTab::accessibility);
            QTimer::singleShot(settleMilliseconds, &settings, [&settings, folder, saved]() mutable {
                saved = save(settings, QDir(folder).filePath(QStringLiteral("settings-window.png"))) && saved;
                QCoreApplication::exit(saved ? 0 : 1);
            });
        });
    });
}

} // namespace tessary
