#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace tessary {

class MediaQueueStoring;

// How a run under the test harness starts, from the environment (read once, and only when
// TESSARY_TEST_HARNESS is set):
//   TESSARY_HARNESS_CONVERSATIONS  a JSON array of conversations to start with, kept in
//                                  memory only
//   TESSARY_HARNESS_ONBOARDING_COMPLETED=1  start past the first-run sheet
//   TESSARY_HARNESS_RESOURCES      the folder of the app's resources (the runtime script, the
//                                  bridge), for a test program that is not beside them
//   TESSARY_HARNESS_CHAT_MODEL and TESSARY_HARNESS_CHAT_MESSAGE  a chat turn the program sends
//                                  once its window is up (see HarnessChatTurn.h)
// The screenshot scenes, which the shipped program leaves out, read their own (HarnessScenes.h).
struct HarnessSetup {
    std::optional<QString> conversationsFile;
    bool onboardingCompleted = false;
    std::optional<QString> resourceFolder;
    std::optional<QString> chatModel;
    std::optional<QString> chatMessage;
    // The stories' illustration queue, from the scenes; in memory when none is given.
    std::shared_ptr<MediaQueueStoring> illustrationQueue;

    static bool isRunningUnderTests();
    static HarnessSetup fromEnvironment();
};

} // namespace tessary
