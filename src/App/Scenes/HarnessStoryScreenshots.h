#pragma once

#include <QColor>
#include <QList>
#include <QSize>
#include <QPalette>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace tessary {

class ContentView;
class MediaQueueStoring;
class TessaryApp;

// The Read pane's pictures of a harness run, at two text sizes in both palettes:
//   TESSARY_HARNESS_SCENES=story-read   "stories-read-streaming-*.png" (a turn that stops
//       halfway, served by the narrator stand-in at TESSARY_HARNESS_NARRATOR_URL, its state file
//       TESSARY_HARNESS_NARRATOR_STATE), "stories-read-error-*.png" (a turn that fails with its
//       Retry Scene) and "stories-read-finished-*.png" (a story that has ended, with pictures)
//   TESSARY_HARNESS_SCENES=story-tracking "stories-read-tracking-*.png": a cloud illustration
//       still tracked after a restart, with its Check Illustration Result and Abandon buttons
struct HarnessStoryShot {
    QString fileName;
    std::function<QWidget *()> prepare;
    std::function<bool()> isReady;
};

QList<HarnessStoryShot> harnessStoryReadShots(TessaryApp &app, ContentView &window, const QPalette &light,
                                              const QPalette &dark);

// A PNG of this size shaded diagonally from one colour to the other, a picture for the scenes.
QByteArray harnessGradientPicture(QSize size, QColor from, QColor to);

// The illustration queue the stories start with under the harness: one cloud job still tracked
// for "story-tracking", none otherwise (the coordinator then keeps its queue in memory).
std::shared_ptr<MediaQueueStoring> harnessIllustrationQueue();

} // namespace tessary
