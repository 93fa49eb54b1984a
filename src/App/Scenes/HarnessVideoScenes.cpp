#include "HarnessSceneGroups.h"

#include "ContentView.h"
#include "MemoryVideoPlayerView.h"
#include "PrivateImageReveals.h"
#include "StoredFile.h"
#include "TessaryApp.h"
#include "VideoClipDetail.h"
#include "VideoView.h"
#include "VideoViewModel.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPalette>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <memory>

namespace tessary::scenes {

// The Video destination with a draft on a starting image and one planned shot, at two
// text sizes in both palettes. Nothing is sent to Runware.
QList<Shot> videoShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    const auto videoScene = [window, light](bool dark, double textScale, bool lower, TessaryApp &app) {
        return [&app, window, light, dark, textScale, lower]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::video));
            if (!window->videoPage())
                return nullptr;
            VideoViewModel &video = app.videoModel();
            if (!video.draft()) {
                VideoShot shot;
                shot.name = QStringLiteral("Harbour at dawn");
                shot.image = harnessGradientPicture({640, 427}, QColor(0x2b, 0x6c, 0xb0), QColor(0xf2, 0xa6, 0x3b));
                shot.usesMotionPrompt = true;
                shot.prompt = QStringLiteral("The boats sway gently while the camera drifts slowly to the left.");
                video.setDraft(shot);
                video.addShot();
            }
            // The lower half: the notes, the shot plan and the gallery.
            if (auto *scroll = window->videoPage()->findChild<QScrollArea *>()) {
                QScrollBar *bar = scroll->verticalScrollBar();
                bar->setValue(lower ? bar->maximum() : 0);
            }
            return inFront(*window);
        };
    };
    for (const bool dark : {false, true}) {
        for (const double textScale : {1.0, 2.0}) {
            for (const bool lower : {false, true}) {
                const QString file = QStringLiteral("video-%1%2-text-%3.png")
                                         .arg(lower ? QStringLiteral("plan-") : QString(),
                                              dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                shots.append({file, videoScene(dark, textScale, lower, app)});
            }
        }
    }
    return shots;
}

// The clip sheet over the main window: the clip of TESSARY_HARNESS_VIDEO_CLIP (an MP4)
// played for a second and paused, and a clip that holds no movie, at two text sizes in
// both palettes. The clip is read from its file, as the library keeps it.
QList<Shot> videoClipShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    const QString clipPath = qEnvironmentVariable("TESSARY_HARNESS_VIDEO_CLIP");
    auto *reveals = new PrivateImageReveals(window);
    const auto shown = std::make_shared<QPointer<VideoClipDetail>>();
    const auto clipScene = [=, &app](bool dark, double textScale, bool playable) {
        return [=, &app]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            if (*shown)
                (*shown)->close();
            VideoClip clip;
            clip.id = QUuid::createUuid();
            clip.shot.name = QStringLiteral("Harbour at dawn");
            clip.shot.image = harnessGradientPicture({640, 427}, QColor(0x2b, 0x6c, 0xb0), QColor(0xf2, 0xa6, 0x3b));
            clip.shot.usesMotionPrompt = true;
            clip.shot.prompt = QStringLiteral("The boats sway gently while the camera drifts slowly to the left.");
            clip.shot.resolution = VideoResolution::medium;
            if (playable)
                clip.dataFile = StoredFile{clipPath, QFileInfo(clipPath).size()};
            else
                clip.data = QByteArray("\0\0\0\x10"
                                       "ftypisom\0\0\0\0"
                                       "\0\0\0\x08"
                                       "moov"
                                       "\0\0\0\x08"
                                       "mdat",
                                       32);
            auto *detail = new VideoClipDetail(clip, {}, {}, reveals, window);
            detail->setAttribute(Qt::WA_DeleteOnClose);
            *shown = detail;
            detail->open();
            return nullptr;
        };
    };
    for (const bool playable : {true, false}) {
        if (playable && !QFileInfo(clipPath).isFile())
            continue;
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString file = QStringLiteral("video-clip-%1%2-text-%3.png")
                                         .arg(playable ? QString() : QStringLiteral("unplayable-"),
                                              dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                // The sheet opens; the picture waits until it plays a second in, or says why not.
                shots.append({QString(), clipScene(dark, textScale, playable)});
                shots.append({file,
                              [shown]() -> QWidget * {
                                  if (!*shown)
                                      return nullptr;
                                  if (VideoMedia::Playback *playback = (*shown)->playback())
                                      playback->pause();
                                  return *shown;
                              },
                              [shown, playable] {
                                  VideoClipDetail *detail = *shown;
                                  if (!detail)
                                      return true;
                                  if (!playable)
                                      return !detail->playbackFailure().isEmpty();
                                  VideoMedia::Playback *playback = detail->playback();
                                  if (playback && !playback->isPlaying() && playback->positionMilliseconds() == 0)
                                      playback->play();
                                  return playback && playback->positionMilliseconds() >= 1000
                                         && detail->videoView()->hasFrame();
                              }});
            }
        }
    }
    return shots;
}

} // namespace tessary::scenes
