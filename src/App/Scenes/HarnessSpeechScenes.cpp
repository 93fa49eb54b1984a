/*
 * Builds nine shots: the composer as dictation starts, then the dictating composer and the Speech
 * page in four looks each. The scenes share one main window and one dictation session, so the
 * first dictating shot starts the session and the later ones picture it as it goes on. The Speech
 * scenes follow because they move the window to another destination, and no scene here moves it
 * back.
 */
#include "HarnessSceneGroups.h"

#include "ChatViewModel.h"
#include "ContentView.h"
#include "DictationControls.h"
#include "DictationSession.h"
#include "SpeechViewModel.h"
#include "TessaryApp.h"

#include <QApplication>
#include <QList>
#include <QPalette>
#include <QWidget>

#include <functional>

namespace tessary::scenes {

// The chat composer while dictating (fed from the file TESSARY_DICTATION_INPUT names),
// then the Speech destination with a draft, at two text sizes in both palettes.
QList<Shot> speechShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    const auto dictatingScene = [window, light](bool dark, double textScale, TessaryApp &app) {
        return [&app, window, light, dark, textScale]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            DictationControls *strip = window->dictationControls();
            if (!strip)
                return nullptr;
            // Only an idle session is started, along with its draft; one already under way is left
            // alone, so a change of look does not interrupt it.
            if (window->dictationSession()->state() == DictationSession::State::idle) {
                app.chatModel().setDraft(QStringLiteral("Directions for the robot:"));
                strip->pressStart();
            }
            return inFront(*window);
        };
    };
    const auto speechScene = [window, light](bool dark, double textScale, TessaryApp &app) {
        return [&app, window, light, dark, textScale]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            // The destination is set before the page is asked for; without a page the shot is
            // skipped.
            window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::speech));
            if (!window->speechPage())
                return nullptr;
            app.speechModel().setDraft(
                QStringLiteral("Welcome to Tessary. This passage is read aloud by the local speech runtime, "
                               "one short clip at a time."));
            return inFront(*window);
        };
    };
    using Scene = std::function<std::function<QWidget *()>(bool, double, TessaryApp &)>;
    // The two lambdas have different types; std::function lets them share one list.
    const QList<std::pair<QString, Scene>> scenes{{QStringLiteral("composer-dictating"), dictatingScene},
                                                  {QStringLiteral("speech"), speechScene}};
    // The strip as dictation starts; the recognizer loads its model meanwhile.
    shots.append({QStringLiteral("composer-dictating-start.png"), dictatingScene(false, 1.0, app)});
    // The scene is the outer loop, so all dictating looks are taken before the first Speech one.
    for (const auto &[name, scene] : scenes) {
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                // The first arg call fills %1 and %2 together, the second %3:
                // "speech-dark-text-200.png", for example.
                const QString file = QStringLiteral("%1-%2-text-%3.png")
                                         .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                shots.append({file, scene(dark, textScale, app)});
            }
        }
    }
    return shots;
}

} // namespace tessary::scenes
