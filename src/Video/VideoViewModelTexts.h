/*
 * Supplies the wording as inline functions, so several source files can include it without
 * clashing definitions. Apart from the one overload that adds a progress number, each function
 * returns a fixed literal built at compile time.
 */
#pragma once

#include <QString>

// The status and error lines of the video workspace, shared by its source files.
namespace tessary::videotext {

inline QString chooseImage()
{
    return QStringLiteral("Choose an image or use Make Video in its full-size view.");
}
// Shown after loading when the library holds pending tasks and private mode is off.
inline QString existingTask()
{
    return QStringLiteral("An existing Runware task can be checked without generating another video.");
}
// Warns of a charge because stopWaiting() cancels only the local wait, not the task at Runware.
inline QString stoppedWaiting()
{
    return QStringLiteral(
        "Stopped waiting. Runware may still finish and charge for this task. Planned shots are kept.");
}
inline QString libraryCleared()
{
    return QStringLiteral("Video library cleared. Runware tasks are unaffected.");
}
// Also used as a marker: adoptLoadedLibrary() compares the current error with this text to decide
// whether to clear it, so no other error should share the wording.
inline QString libraryStillLoading()
{
    return QStringLiteral("The video library is still being read. Try again in a moment.");
}
inline QString saveFailed()
{
    return QStringLiteral("Video work could not be saved. Export finished clips before quitting.");
}
inline QString privateWork()
{
    return QStringLiteral(
        "Private video work stays in memory. Runware still receives submitted images and motion text.");
}
// leavePrivateMode() uses it only when a draft, shot, task or clip came back; otherwise the status
// is left empty.
inline QString savedWorkRestored()
{
    return QStringLiteral("Saved video work restored.");
}
inline QString sending()
{
    return QStringLiteral("Sending shot to Runware…");
}
inline QString checking()
{
    return QStringLiteral("Checking the existing Runware task…");
}
inline QString generating()
{
    return QStringLiteral("Runware is generating this clip…");
}
// The number is added as given, without clamping, so its range is up to the caller: 42 ends the
// line with "42%".
inline QString generating(int progress)
{
    return QStringLiteral("Runware is generating this clip · ") + QString::number(progress) + QLatin1Char('%');
}
inline QString receiving()
{
    return QStringLiteral("Receiving the finished video…");
}
inline QString videoReady()
{
    return QStringLiteral("Video ready in Gallery.");
}
inline QString requestFailed()
{
    return QStringLiteral(
        "The Runware request could not be completed. Check provider settings and Check Result before submitting "
        "another clip.");
}
inline QString taskRetained()
{
    return QStringLiteral("Task retained for recovery. Planned shots are kept.");
}
inline QString taskEnded()
{
    return QStringLiteral("Runware will not make this clip; there is no task to recover. Planned shots are kept.");
}
inline QString taskNotStarted()
{
    return QStringLiteral("Runware has no task for this clip; it can be sent again. Planned shots are kept.");
}
inline QString draftReady()
{
    return QStringLiteral("Draft ready. Make Video sends this image and motion text to Runware.");
}
// The limits are written out by hand and must change together with the real ones: 8 MB here is
// maximumStartingImageBytes, 8 × 1,048,576 = 8,388,608 bytes.
inline QString imageNotPrepared()
{
    return QStringLiteral(
        "The starting image could not be prepared. Choose a PNG, JPEG, or WebP up to 8 MB and 4096 pixels per side.");
}
inline QString shotAdded()
{
    return QStringLiteral("Shot added to the plan. Nothing has been sent to Runware.");
}

} // namespace tessary::videotext
