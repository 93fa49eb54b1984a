#include "VideoPresentation.h"

#include "UnicodeText.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

struct Rates {
    double low;
    double high;
};

// US dollars per second of video, as Runware published them.
Rates ratesFor(VideoResolution resolution)
{
    switch (resolution) {
    case VideoResolution::low:
        return {0.00607, 0.00629};
    case VideoResolution::medium:
        return {0.0134, 0.0146};
    case VideoResolution::high:
        return {0.0307, 0.0318};
    }
    return {0, 0};
}

QString dollars(double amount)
{
    return QString::asprintf("$%.3f", amount);
}

} // namespace

VideoRenderConfirmation::VideoRenderConfirmation(QList<VideoShot> shotsToSend, bool plan)
    : shots(std::move(shotsToSend))
    , isPlan(plan)
    , count(shots.size())
{
    VideoPresentation::PriceRange total;
    for (const VideoShot &shot : std::as_const(shots)) {
        const VideoPresentation::PriceRange range = VideoPresentation::priceRange(shot);
        total.low += range.low;
        total.high += range.high;
    }
    costText = VideoPresentation::costText(total);
}

QString VideoRenderConfirmation::message() const
{
    const QString what = count == 1 ? QStringLiteral("this image and its motion text")
                                    : QString::number(count) + QStringLiteral(" images and their motion text");
    return QStringLiteral("Sends ") + what + QStringLiteral(" to Runware for ") + VideoPresentation::modelName()
           + QStringLiteral(".\n\nEstimated total: ") + costText
           + QStringLiteral(" USD, based on published rates checked October 5, 2026. Actual charges may differ.\n\n"
                            "Stopping locally only stops waiting; accepted tasks may still finish and be billed.");
}

QString VideoRenderConfirmation::confirmLabel() const
{
    return isPlan ? QStringLiteral("Generate %1 Shots").arg(count) : QStringLiteral("Generate Video");
}

QString VideoClipDeletion::title() const
{
    const qsizetype n = ids.size();
    if (clearsAll)
        return QStringLiteral("Clear %1 %2?").arg(n).arg(n == 1 ? QStringLiteral("Video") : QStringLiteral("Videos"));
    if (n == 1)
        return QStringLiteral("Delete This Video?");
    return QStringLiteral("Delete %1 Selected Videos?").arg(n);
}

QString VideoClipDeletion::message()
{
    return QStringLiteral("Removes these finished clips and their recipes from the video library. Shot plans, "
                          "unfinished Runware tasks, the current draft, and exported copies are kept. Videos that "
                          "finish after this confirmation opens are kept too.");
}

namespace VideoPresentation {

PriceRange priceRange(const VideoShot &shot)
{
    const Rates rates = ratesFor(shot.resolution);
    return {shot.duration * rates.low, shot.duration * rates.high};
}

QString costText(PriceRange range)
{
    return dollars(range.low) + QChar(0x2013) + dollars(range.high);
}

QString estimateLine(const VideoShot &shot)
{
    return QStringLiteral("The video keeps the starting image\u2019s aspect ratio. Estimated ")
           + costText(priceRange(shot)) + QStringLiteral(" USD per clip.");
}

QString resolutionLabel(VideoResolution resolution)
{
    switch (resolution) {
    case VideoResolution::low:
        return QStringLiteral("480p");
    case VideoResolution::medium:
        return QStringLiteral("720p");
    case VideoResolution::high:
        return QStringLiteral("1080p");
    }
    return {};
}

QString numberText(double value, const QLocale &locale)
{
    return locale.toString(value, 'g', QLocale::FloatingPointShortest);
}

QString durationAccessibleValue(double seconds, const QLocale &locale)
{
    return locale.toString(seconds, 'f', 1) + QStringLiteral(" seconds");
}

QString durationTitle(double seconds, const QLocale &locale)
{
    return QStringLiteral("Duration: ") + durationAccessibleValue(seconds, locale);
}

double steppedDuration(double seconds, int steps)
{
    // Whole tenths, so repeated steps never drift off the 0.2 grid.
    const double tenths = std::round(seconds * 10) + steps * 2;
    return std::clamp(tenths / 10, VideoShot::shortestDuration, VideoShot::longestDuration);
}

qsizetype promptLength(const QString &prompt)
{
    return prompt.toUcs4().size();
}

QString promptCounter(const QString &prompt)
{
    return QStringLiteral("Describe what moves and how the camera behaves. ") + QString::number(promptLength(prompt))
           + QStringLiteral("/3000 characters.");
}

bool isValid(const VideoShot &shot)
{
    try {
        shot.validate();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool canAddShot(const std::optional<VideoShot> &draft)
{
    return draft && isValid(*draft);
}

bool canMakeVideo(const std::optional<VideoShot> &draft, bool runwareIsReady, bool hasActiveTask)
{
    return runwareIsReady && !hasActiveTask && canAddShot(draft);
}

QString chooseImageTitle(bool hasDraft)
{
    return hasDraft ? QStringLiteral("Change Image\u2026") : QStringLiteral("Choose Image\u2026");
}

QString storageNote(bool isPrivate)
{
    return isPrivate
               ? QStringLiteral("Private: work stays in memory until exported. Runware receives submitted content.")
               : QStringLiteral("Shots, task IDs, and finished clips are kept in this app\u2019s video library on "
                                "this computer.");
}

QString shotPlanTitle(qsizetype count)
{
    return QStringLiteral("Shot plan \u00b7 %1 shots").arg(count);
}

VideoShot formDefaults()
{
    VideoShot shot;
    shot.name.clear();
    shot.usesMotionPrompt = true;
    shot.prompt.clear();
    shot.duration = 5.0;
    shot.resolution = VideoResolution::low;
    shot.cameraFixed = false;
    return shot;
}

std::optional<QByteArray> readStartingImageFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() > VideoShot::maximumImageBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read at most one byte past the limit: a file that grew since its size was taken is refused.
    QByteArray bytes = file.read(VideoShot::maximumImageBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > VideoShot::maximumImageBytes)
        return std::nullopt;
    return bytes;
}

QString unreadableImageMessage()
{
    return QStringLiteral("This image could not be opened. Choose an image up to 8 MB.");
}

QString shotFirstLine(qsizetype position, const QString &name)
{
    return QString::number(position + 1) + QStringLiteral(". ") + name;
}

QString shotSecondLine(const VideoShot &shot, const QLocale &locale)
{
    return numberText(shot.duration, locale) + QStringLiteral(" s \u00b7 ") + resolutionLabel(shot.resolution)
           + QStringLiteral(" \u00b7 ") + shot.sentPrompt();
}

QString taskIDText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

bool canCheckResult(bool runwareIsReady, bool hasActiveTask)
{
    return runwareIsReady && !hasActiveTask;
}

bool canAbandon(const QUuid &task, const std::optional<QUuid> &activeTaskID)
{
    return !activeTaskID || *activeTaskID != task;
}

bool canMoveUp(qsizetype position, bool hasActiveTask)
{
    return position > 0 && !hasActiveTask;
}

bool canMoveDown(qsizetype position, qsizetype count, bool hasActiveTask)
{
    return position + 1 < count && !hasActiveTask;
}

bool canGeneratePlan(bool runwareIsReady, bool hasActiveTask)
{
    return runwareIsReady && !hasActiveTask;
}

QList<VideoClip> filteredClips(const QList<VideoClip> &clips, const QString &query)
{
    if (query.isEmpty())
        return clips;
    QList<VideoClip> shown;
    for (const VideoClip &clip : clips) {
        if (unicodetext::containsText(clip.shot.name, query, unicodetext::TextMatch::caseInsensitive)
            || unicodetext::containsText(clip.shot.sentPrompt(), query, unicodetext::TextMatch::caseInsensitive))
            shown.append(clip);
    }
    return shown;
}

QString galleryTitle(qsizetype clipCount)
{
    return QStringLiteral("Videos \u00b7 ") + QString::number(clipCount);
}

QString selectAllTitle(const QString &query)
{
    return query.isEmpty() ? QStringLiteral("Select All") : QStringLiteral("Select All Shown");
}

bool canSelectAll(qsizetype shown, qsizetype selected)
{
    return shown > 0 && selected != shown;
}

QString selectedCountText(qsizetype selected)
{
    return QString::number(selected) + QStringLiteral(" selected");
}

QString emptyTitle(const QString &query)
{
    return query.isEmpty() ? QStringLiteral("No videos yet") : QStringLiteral("No matching videos");
}

QString loadingTitle()
{
    return QStringLiteral("Loading videos\u2026");
}

QString emptyDescription(const QString &query)
{
    return query.isEmpty() ? QStringLiteral("Make a clip from an image. Finished clips will appear here.")
                           : QStringLiteral("Try a different shot name or motion prompt.");
}

QString clipDate(const Timestamp &createdAt, const QLocale &locale)
{
    const QDateTime when = createdAt.toDateTime().toLocalTime();
    // The locale's long time without its zone: hours, minutes, seconds and the AM/PM marker.
    QString time = locale.timeFormat(QLocale::LongFormat);
    time.remove(QLatin1Char('t'));
    return locale.toString(when, QStringLiteral("MMM d")) + QStringLiteral(", ")
           + locale.toString(when.time(), time.trimmed());
}

QString clipDetailLine(const VideoClip &clip, const QLocale &locale)
{
    QString line =
        numberText(clip.shot.duration, locale) + QStringLiteral(" s \u00b7 ") + resolutionLabel(clip.shot.resolution);
    if (clip.cost)
        line += QString::asprintf(" \u00b7 $%.3f", *clip.cost);
    return line;
}

QString recipeLine(const VideoShot &shot, const QLocale &locale)
{
    return modelName() + QStringLiteral(" \u00b7 ") + numberText(shot.duration, locale) + QStringLiteral(" s \u00b7 ")
           + resolutionLabel(shot.resolution);
}

QString exportFileName(const QUuid &clipID)
{
    return QStringLiteral("Tessary video ") + clipID.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".mp4");
}

QString exportFailedMessage()
{
    return QStringLiteral("The video could not be exported. The clip is still in Gallery.");
}

double clampedThumbnailPoints(std::optional<double> stored)
{
    if (!stored || !std::isfinite(*stored))
        return thumbnailDefault;
    return std::clamp(*stored, thumbnailMinimum, thumbnailMaximum);
}

} // namespace VideoPresentation

} // namespace tessary
