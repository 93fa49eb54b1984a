#pragma once

#include "HarnessShot.h"

#include <QList>

#include <memory>

namespace tessary {

class ContentView;
class MediaQueueStoring;
class TessaryApp;

} // namespace tessary

// The scenes of a harness run, one list of shots per value of TESSARY_HARNESS_SCENES (see
// HarnessScreenshots.h and tools/screenshots.sh), each set up over the app's harness stores.
namespace tessary::scenes {

// The chat workspace: "chat", "research" (HarnessChatScenes.cpp).
QList<Shot> chatShots(TessaryApp &app, ContentView *window);
QList<Shot> researchShots(TessaryApp &app, ContentView *window);

// Settings: "tools", "providers" (HarnessSettingsScenes.cpp).
QList<Shot> toolsShots(TessaryApp &app, ContentView *window);
QList<Shot> providersShots(TessaryApp &app, ContentView *window);

// Private mode: "privacy" (HarnessPrivacyScenes.cpp).
QList<Shot> privacyShots(TessaryApp &app, ContentView *window);

// Dictation and speech: "speech" (HarnessSpeechScenes.cpp).
QList<Shot> speechShots(TessaryApp &app, ContentView *window);

// Stories: "stories", "story-sheets", "story-editors", "story-panes" (HarnessStoryScenes.cpp).
QList<Shot> storiesShots(TessaryApp &app, ContentView *window);
QList<Shot> storySheetShots(TessaryApp &app, ContentView *window);
QList<Shot> storyEditorShots(TessaryApp &app, ContentView *window);
QList<Shot> storyPaneShots(TessaryApp &app, ContentView *window);

// The Read pane, at two text sizes in both palettes (HarnessStoryReadScenes.cpp):
//   "story-read"      "stories-read-streaming-*.png" (a turn that stops halfway, served by the
//       narrator stand-in at TESSARY_HARNESS_NARRATOR_URL, its state file
//       TESSARY_HARNESS_NARRATOR_STATE), "stories-read-error-*.png" (a turn that fails with its
//       Retry Scene) and "stories-read-finished-*.png" (a story that has ended, with pictures)
//   "story-tracking"  "stories-read-tracking-*.png": a cloud illustration still tracked after a
//       restart, with its Check Illustration Result and Abandon buttons
QList<Shot> storyReadShots(TessaryApp &app, ContentView *window);
// The illustration queue the stories start with under the harness: one cloud job still tracked
// for "story-tracking", none otherwise (the coordinator then keeps its queue in memory).
std::shared_ptr<MediaQueueStoring> harnessIllustrationQueue();

// Video: "video", "video-clip" (HarnessVideoScenes.cpp).
QList<Shot> videoShots(TessaryApp &app, ContentView *window);
QList<Shot> videoClipShots(TessaryApp &app, ContentView *window);

// Images: "images" and "gallery", "image-search" (HarnessImageScenes.cpp).
QList<Shot> imageShots(TessaryApp &app, ContentView *window);
QList<Shot> imageSearchShots(TessaryApp &app, ContentView *window);

// The first run and the local services: "onboarding", "runtime", "set-up", "cleanup"
// (HarnessLocalScenes.cpp).
QList<Shot> onboardingShots(TessaryApp &app, ContentView *window);
QList<Shot> runtimeShots(TessaryApp &app, ContentView *window);
QList<Shot> setUpShots(TessaryApp &app, ContentView *window);
QList<Shot> cleanupShots(TessaryApp &app, ContentView *window);

} // namespace tessary::scenes
