/*
 * Builds the picture lists for the conversation and its inspector: each entry pairs a file name
 * with a closure that sets the look and the window's state, then returns the widget to picture.
 * Building a list changes nothing; the work happens when a closure runs. The closures all act on
 * the same app and window, so each sets what its picture varies and does not rely on the one
 * before.
 */
#include "HarnessSceneGroups.h"

#include "ArtifactCardView.h"
#include "ChatView.h"
#include "ContentView.h"
#include "MagicInspectorView.h"
#include "TessaryApp.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QList>
#include <QPalette>
#include <QScrollBar>
#include <QWidget>

namespace tessary::scenes {

// The active conversation with its last reply drawn as streaming, from its start and at
// its newest message, at two text sizes in the light and the dark palette.
QList<Shot> chatShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    // Read once and captured by value, so every scene starts from the palette in force when the
    // list was built, whatever look an earlier scene applied.
    const QPalette light = QApplication::palette();
    const auto chatScene = [&app, window, light](bool dark, double textScale, bool newest) {
        return [&app, window, light, dark, textScale, newest]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            TranscriptView *transcript = window->chatView()->transcript();
            transcript->setGenerating(true);
            transcript->setFollowing(newest);
            if (newest)
                transcript->scrollToNewest();
            else
                transcript->verticalScrollBar()->setValue(0);
            return inFront(*window);
        };
    };
    for (const bool dark : {false, true}) {
        for (const double textScale : {1.0, 2.0}) {
            // The scale becomes a whole percentage: dark at 2.0 gives chat-dark-text-200-start.png
            // and chat-dark-text-200-newest.png.
            const QString name = QStringLiteral("chat-%1-text-%2")
                                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                     .arg(qRound(textScale * 100));
            shots.append({name + QStringLiteral("-start.png"), chatScene(dark, textScale, false)});
            shots.append({name + QStringLiteral("-newest.png"), chatScene(dark, textScale, true)});
        }
    }
    return shots;
}

// The inspector beside a conversation with several kinds of results, every group and
// card open, at two text sizes in the light and the dark palette.
QList<Shot> researchShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    const auto researchScene = [&app, window, light](bool dark, double textScale) {
        return [&app, window, light, dark, textScale]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            // The test makes the scene repeatable: a bare toggle would hide the inspector again in
            // the second scene.
            if (!window->inspectorIsShown())
                window->toggleInspector();
            for (ArtifactClusterGroup *group : window->findChildren<ArtifactClusterGroup *>()) {
                if (!group->isExpanded())
                    group->header()->click();
            }
            // Handles what the header clicks have posted before the cards are looked up, so the
            // search sees the groups as opened.
            QCoreApplication::processEvents();
            for (ArtifactCardView *card : window->findChildren<ArtifactCardView *>())
                card->setShowsDetails(true);
            return inFront(*window);
        };
    };
    for (const bool dark : {false, true}) {
        for (const double textScale : {1.0, 2.0}) {
            shots.append({QStringLiteral("research-%1-text-%2.png")
                              .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                              .arg(qRound(textScale * 100)),
                          researchScene(dark, textScale)});
        }
    }
    return shots;
}

} // namespace tessary::scenes
