#pragma once

#include "GalleryBrowserModel.h"
#include "VideoLibrary.h"
#include "VideoShot.h"

#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessary {

// A send to Runware that waits for the user's confirmation: the single draft or the whole
// shot plan, captured when the confirmation was asked for.
struct VideoRenderConfirmation {
    VideoRenderConfirmation(QList<VideoShot> shots, bool isPlan);

    QList<VideoShot> shots;
    bool isPlan = false;
    qsizetype count = 0;
    QString costText;

    static QString title() { return QStringLiteral("Generate with Runware?"); }
    QString message() const;
    // "Generate Video", or "Generate 3 Shots" for a plan.
    QString confirmLabel() const;
};

// A deletion whose confirmation is open; the ids are taken when it was asked for.
struct VideoClipDeletion {
    QSet<QUuid> ids;
    bool clearsAll = false;

    QString title() const;
    QString confirmLabel() const { return clearsAll ? QStringLiteral("Clear Videos") : QStringLiteral("Delete"); }
    static QString message();
};

// Every text and enablement rule of the video screens as plain functions of the view model's
// values, so the widgets only place what these return.
namespace VideoPresentation {

// The tile size range and its labels and columns are the image gallery's (GalleryBrowserModel.h).
inline constexpr double thumbnailMinimum = GalleryBrowser::minimumThumbnailPoints;
inline constexpr double thumbnailMaximum = GalleryBrowser::maximumThumbnailPoints;
inline constexpr double thumbnailDefault = 220;
inline constexpr double durationStep = 0.2;
inline QString modelName()
{
    return QStringLiteral("Seedance 1.0 Pro Fast");
}
inline QString thumbnailPointsKey()
{
    return QStringLiteral("videoThumbnailPoints");
}

// Make-video pane.
struct PriceRange {
    double low = 0;
    double high = 0;
};
PriceRange priceRange(const VideoShot &shot);
// "$0.030–$0.031".
QString costText(PriceRange range);
QString estimateLine(const VideoShot &shot);
QString resolutionLabel(VideoResolution resolution);
// The locale's shortest form: 5 reads "5", 2.5 "2.5".
QString numberText(double value, const QLocale &locale);
// "Duration: 5.2 seconds", with exactly one fractional digit.
QString durationTitle(double seconds, const QLocale &locale);
QString durationAccessibleValue(double seconds, const QLocale &locale);
// The duration `steps` stepper steps away, kept within 1.2 to 12 seconds.
double steppedDuration(double seconds, int steps);
// What the prompt counter counts: Unicode scalars, the unit the shot's rule counts, so the
// counter never reads within the limit while the rule refuses the prompt.
qsizetype promptLength(const QString &prompt);
QString promptCounter(const QString &prompt);
bool isValid(const VideoShot &shot);
bool canAddShot(const std::optional<VideoShot> &draft);
bool canMakeVideo(const std::optional<VideoShot> &draft, bool runwareIsReady, bool hasActiveTask);
QString chooseImageTitle(bool hasDraft);
QString storageNote(bool isPrivate);
QString shotPlanTitle(qsizetype count);
// The draft's fields as the form shows them without a draft.
VideoShot formDefaults();
// Read into memory only when its size, taken before reading, is at most 8 MiB; none for a
// file that is larger, whose size cannot be read or that cannot be read.
std::optional<QByteArray> readStartingImageFile(const QString &path);
QString unreadableImageMessage();

// Shot plan and tracked tasks.
QString shotFirstLine(qsizetype position, const QString &name);
QString shotSecondLine(const VideoShot &shot, const QLocale &locale);
QString taskIDText(const QUuid &id);
bool canCheckResult(bool runwareIsReady, bool hasActiveTask);
bool canAbandon(const QUuid &task, const std::optional<QUuid> &activeTaskID);
bool canMoveUp(qsizetype position, bool hasActiveTask);
bool canMoveDown(qsizetype position, qsizetype count, bool hasActiveTask);
bool canGeneratePlan(bool runwareIsReady, bool hasActiveTask);

// Gallery.
// The clips whose shot name or motion text contains the query as typed (not trimmed),
// ignoring letter case but not accents; all of them for an empty query.
QList<VideoClip> filteredClips(const QList<VideoClip> &clips, const QString &query);
QString galleryTitle(qsizetype clipCount);
QString selectAllTitle(const QString &query);
bool canSelectAll(qsizetype shown, qsizetype selected);
QString selectedCountText(qsizetype selected);
QString emptyTitle(const QString &query);
// Shown in place of the empty state while the library is read.
QString loadingTitle();
QString emptyDescription(const QString &query);
QString clipDate(const Timestamp &createdAt, const QLocale &locale);
// "5 s · 720p · $0.250", without the cost part when there is none.
QString clipDetailLine(const VideoClip &clip, const QLocale &locale);
// "Seedance 1.0 Pro Fast · 5 s · 720p".
QString recipeLine(const VideoShot &shot, const QLocale &locale);
QString exportFileName(const QUuid &clipID);
QString exportFailedMessage();
// A stored tile size within 120 to 960; the default for none or a value that is no number.
double clampedThumbnailPoints(std::optional<double> stored);

} // namespace VideoPresentation

} // namespace tessary
