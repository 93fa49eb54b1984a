/*
 * Works through a list of shots on the event loop: takeNext prepares a scene, a timer lets it
 * settle, save writes the picture, and takeNext runs again until the list is used up and the
 * application exits. The progress is kept in one CaptureRun, which every pending timer holds
 * through a shared_ptr. The main window is the timers' context, so none of them fires once it is
 * gone. captureThenQuit picks the list and starts the chain at the window's first paint.
 */
#include "HarnessScreenshots.h"

#include "ChatViewModel.h"
#include "ContentView.h"
#include "HarnessSceneGroups.h"
#include "SettingsWindow.h"
#include "TessaryApp.h"
#include "TextScale.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace tessary {

using namespace scenes;

namespace {

// Long enough for a window manager-less X server to map and paint the window, and for a
// window to settle after a change of text size.
constexpr int settleMilliseconds = 700;

constexpr int readyPollMilliseconds = 200;
// With 200 ms between polls, 300 polls come to about a minute; after that the scene is prepared
// even if it is still not ready.
constexpr int readyPolls = 300;

struct CaptureRun {
    QString folder;
    QList<Shot> shots;
    // Index of the shot to take next, moved on before that shot is prepared.
    qsizetype next = 0;
    // Polls spent waiting for the current shot; reset before each one is prepared.
    int polls = 0;
    // Turns false at the first picture that fails and stays so; it decides the exit code.
    bool saved = true;
};

bool save(QWidget &window, const QString &path)
{
    QPixmap picture;
    // Reads the window's pixels from the screen, which is why the scenes bring their window to the
    // front. An empty result falls through to the widget rendering itself.
    if (QGuiApplication::platformName() == QStringLiteral("xcb") && window.screen())
        picture = window.screen()->grabWindow(window.winId());
    if (picture.isNull())
        picture = window.grab();
    const bool saved = picture.save(path, "PNG");
    std::fprintf(stderr, "tessary: %s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

// Takes the pictures one after another, each after the scene has settled, then quits.
void takeNext(const std::shared_ptr<CaptureRun> &run, const QPointer<QWidget> &context)
{
    // Goes round again only for shots that gave no window; in the other cases the function returns
    // and a timer calls it back.
    while (context && run->next < run->shots.size()) {
        // Readiness is checked before prepare runs, so it can wait for work that an earlier shot
        // started. A poll is counted only when the shot is not ready.
        if (const Shot &waiting = run->shots[run->next];
            waiting.isReady && !waiting.isReady() && ++run->polls < readyPolls) {
            QTimer::singleShot(readyPollMilliseconds, context, [run, context] { takeNext(run, context); });
            return;
        }
        run->polls = 0;
        const Shot &shot = run->shots[run->next++];
        const QString path = QDir(run->folder).filePath(shot.fileName);
        // A QPointer, as the window may be deleted while it settles.
        const QPointer<QWidget> window = shot.prepare();
        // A shot without a file name only sets the next one's scene up.
        if (!window) {
            if (!shot.fileName.isEmpty())
                std::fprintf(stderr, "tessary: skipped %s\n", qPrintable(path));
            continue;
        }
        QTimer::singleShot(settleMilliseconds, context, [run, context, window, path] {
            // save stands before run->saved, so pictures after a failed one are still written. A
            // window that vanished while settling counts as a failure, unlike a shot whose prepare
            // returned none.
            run->saved = window && save(*window, path) && run->saved;
            takeNext(run, context);
        });
        return;
    }
    QCoreApplication::exit(run->saved ? 0 : 1);
}

} // namespace

// Has to be called before the main window first paints, since that signal alone starts the run.
void HarnessScreenshots::captureThenQuit(TessaryApp &app, const QString &folder)
{
    // The scenes change the text size and a conversation's research column, which only the
    // harness's throwaway settings and conversations may take.
    if (!app.isRunningUnderTests())
        return;
    ContentView *window = app.mainWindow();
    if (!window)
        return;
    QDir().mkpath(folder);

    const auto showSettings = [&app](double textScale) {
        return [&app, textScale]() -> QWidget * {
            app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
            return inFront(app.openSettings(SettingsTab::accessibility));
        };
    };
    auto run = std::make_shared<CaptureRun>();
    run->folder = folder;
    run->shots = {
        {QStringLiteral("main-window.png"), [window] { return inFront(*window); }},
        {QStringLiteral("main-window-inspector.png"),
         [&app, window]() -> QWidget * {
             // Toggles only a hidden inspector, as a second toggle would hide it again. If it is
             // still not shown, the picture is skipped.
             if (!window->inspectorIsShown() && app.chatModel().activeConversationID())
                 window->toggleInspector();
             return window->inspectorIsShown() ? inFront(*window) : nullptr;
         }},
        {QStringLiteral("settings-accessibility-text-100.png"), showSettings(textscale::actualSize)},
        {QStringLiteral("settings-accessibility-text-200.png"), showSettings(2.0)},
    };
    // TESSARY_HARNESS_SCENES names the scenes shown instead of these.
    using Scenes = QList<Shot>(TessaryApp &, ContentView *);
    // Some names share a function: "story-read" and "story-tracking", "images" and "gallery".
    const QHash<QString, Scenes *> scenes{
        {QStringLiteral("chat"), chatShots},
        {QStringLiteral("research"), researchShots},
        {QStringLiteral("tools"), toolsShots},
        {QStringLiteral("providers"), providersShots},
        {QStringLiteral("privacy"), privacyShots},
        {QStringLiteral("speech"), speechShots},
        {QStringLiteral("stories"), storiesShots},
        {QStringLiteral("story-read"), storyReadShots},
        {QStringLiteral("story-tracking"), storyReadShots},
        {QStringLiteral("story-sheets"), storySheetShots},
        {QStringLiteral("story-editors"), storyEditorShots},
        {QStringLiteral("story-panes"), storyPaneShots},
        {QStringLiteral("video"), videoShots},
        {QStringLiteral("video-clip"), videoClipShots},
        {QStringLiteral("images"), imageShots},
        {QStringLiteral("gallery"), imageShots},
        {QStringLiteral("onboarding"), onboardingShots},
        {QStringLiteral("image-search"), imageSearchShots},
        {QStringLiteral("runtime"), runtimeShots},
        {QStringLiteral("set-up"), setUpShots},
        {QStringLiteral("cleanup"), cleanupShots},
    };
    // An unset or unknown name gives a null pointer, and the default list above stays.
    if (Scenes *const chosen = scenes.value(qEnvironmentVariable("TESSARY_HARNESS_SCENES")))
        run->shots = chosen(app, window);

    const QPointer<QWidget> context(window);
    // Not from inside the paint event that announces the first paint.
    QObject::connect(window, &ContentView::firstPainted, window,
                     [run, context] { QTimer::singleShot(0, context, [run, context] { takeNext(run, context); }); });
}

} // namespace tessary
