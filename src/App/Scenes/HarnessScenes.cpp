/*
 * Two hooks that act only in a harness run: one gives the setup its illustration queue, the other
 * starts the screenshots if a folder is named.
 */
#include "HarnessScenes.h"

#include "HarnessScreenshots.h"
#include "HarnessSetup.h"
#include "HarnessSceneGroups.h"

#include <QtGlobal>

namespace tessary {

void prepareHarnessScenes(HarnessSetup &setup)
{
    if (HarnessSetup::isRunningUnderTests())
        setup.illustrationQueue = scenes::harnessIllustrationQueue();
}

// TESSARY_HARNESS_SCREENSHOTS names the folder the pictures go to.
void startHarnessScenes(TessaryApp &app)
{
    if (!HarnessSetup::isRunningUnderTests())
        return;
    const QString folder = qEnvironmentVariable("TESSARY_HARNESS_SCREENSHOTS");
    // An unset variable reads as empty, and no pictures are taken.
    if (!folder.isEmpty())
        HarnessScreenshots::captureThenQuit(app, folder);
}

} // namespace tessary
