/*
 * Checks the texts, limits and enabling rules that VideoPresentation and its small value types
 * derive from shots, clips, tasks and stored settings, without putting a widget on screen. Most
 * test functions come in pairs: QtTest calls the slot ending in _data first, then runs its partner
 * once per row, and the partner reads the columns back by name with QFETCH. Input starts from the
 * shared fixtures and is then changed in the fields a row is about. Expected strings are spelled
 * out here, so a change of wording, rounding or number format in the tested code must be matched
 * in these rows.
 */
#include "VideoFixtures.h"
#include "VideoPresentation.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Builds on validShot() so that a price row varies duration and resolution while the other fields
// keep their fixture values.
VideoShot shotOf(double duration, VideoResolution resolution)
{
    VideoShot shot = validShot();
    shot.duration = duration;
    shot.resolution = resolution;
    return shot;
}

// The prompt is stored even when usesMotionPrompt is false. That lets the filter test prove that a
// switched-off prompt is neither shown nor searched.
VideoClip clipNamed(const QString &name, const QString &prompt, bool usesMotionPrompt)
{
    VideoClip clip = sampleClip(0xff336699, minimalMP4());
    clip.shot.name = name;
    clip.shot.prompt = prompt;
    clip.shot.usesMotionPrompt = usesMotionPrompt;
    return clip;
}

// Loops on the size of the set rather than counting insertions, because a QSet drops duplicates.
// The result has exactly count ids, and a count of zero gives an empty set.
QSet<QUuid> someIDs(int count)
{
    QSet<QUuid> ids;
    while (ids.size() < count)
        ids.insert(QUuid::createUuid());
    return ids;
}

} // namespace

// The tests share no members and each builds its own input, so a single one can be run by name.
// What they do share is the default locale.
class tst_VideoPresentation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this once before the first test. Code that formats with a default-constructed
    // QLocale then writes a decimal point whatever the machine is set to; otherwise "5.2 seconds"
    // could come out as "5,2 seconds".
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Costs are a low and a high figure with three decimals, joined by an en dash rather than a
    // hyphen. The rows take both ends of the duration range, 1.2 and 12 seconds, and each of the
    // three resolutions once.
    void priceEstimates_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<VideoResolution>("resolution");
        QTest::addColumn<QString>("cost");
        QTest::newRow("5 s at 480p") << 5.0 << VideoResolution::low << u"$0.030–$0.031"_s;
        QTest::newRow("12 s at 1080p") << 12.0 << VideoResolution::high << u"$0.368–$0.382"_s;
        QTest::newRow("1.2 s at 720p") << 1.2 << VideoResolution::medium << u"$0.016–$0.018"_s;
    }
    void priceEstimates()
    {
        QFETCH(double, duration);
        QFETCH(VideoResolution, resolution);
        QFETCH(QString, cost);
        const VideoShot shot = shotOf(duration, resolution);
        // One cost text has to appear by three routes: formatted directly from the price range,
        // inside the estimate line, and in a confirmation for that single shot. A route that
        // rounded on its own would fail here.
        QCOMPARE(VideoPresentation::costText(VideoPresentation::priceRange(shot)), cost);
        QCOMPARE(VideoPresentation::estimateLine(shot),
                 u"The video keeps the starting image’s aspect ratio. Estimated "_s + cost + u" USD per clip."_s);
        QCOMPARE(VideoRenderConfirmation({shot}, false).costText, cost);
    }

    void confirmationsSumAndNameTheirShots()
    {
        const VideoShot small = shotOf(5, VideoResolution::low);
        const VideoShot large = shotOf(12, VideoResolution::high);
        // The ranges are added before they are rounded. The texts of the two shots start at $0.030
        // and $0.368, which would give $0.398, but the total must start at $0.399.
        QCOMPARE(VideoRenderConfirmation({small, large}, true).costText, u"$0.399–$0.413"_s);

        // The second argument selects the wording: false speaks of one image and one video, true
        // of a plan with a number of shots.
        const VideoRenderConfirmation single({small}, false);
        QCOMPARE(single.count, 1);
        QCOMPARE(single.confirmLabel(), u"Generate Video"_s);
        // Compared in full because this is what a user agrees to before paying: what is sent, the
        // estimated total, and that stopping locally does not cancel the remote work.
        QCOMPARE(single.message(),
                 u"Sends this image and its motion text to Runware for Seedance 1.0 Pro Fast.\n\nEstimated total: "
                 u"$0.030–$0.031 USD, based on published rates checked October 5, 2026. Actual charges may differ."
                 u"\n\nStopping locally only stops waiting; accepted tasks may still finish and be billed."_s);

        // The same shot given twice counts twice. Three entries make three shots, although two of
        // them are equal.
        const VideoRenderConfirmation plan({small, small, large}, true);
        QCOMPARE(plan.count, 3);
        QCOMPARE(plan.confirmLabel(), u"Generate 3 Shots"_s);
        QVERIFY(plan.message().startsWith(u"Sends 3 images and their motion text to Runware for "_s));
    }

    // Each row gives one prompt and the state around it, then the three answers that follow: may
    // it join the plan, may it be sent now, and what the counter shows. The rules look at the
    // trimmed prompt while the counter shows the length as typed, so the two can seem to disagree.
    void sendingAndPlanningRules_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("usesMotionPrompt");
        QTest::addColumn<bool>("runwareIsReady");
        QTest::addColumn<bool>("hasActiveTask");
        QTest::addColumn<bool>("canAdd");
        QTest::addColumn<bool>("canSend");
        QTest::addColumn<QString>("counter");
        // Both scalars lie outside the basic plane, so each takes two UTF-16 units. Appended to
        // the 2999 letters they make 3000 graphemes, 3001 scalars and a QString size of 3003,
        // which tells the three ways of counting apart.
        const QString a2999(2999, u'a');
        // 👍🏽 is one character on screen and two Unicode scalars, the unit the rule counts.
        const QString thumb = u"\U0001F44D\U0001F3FD"_s;
        QTest::newRow("valid and ready") << u"Waves roll in."_s << true << true << false << true << true << u"14"_s;
        // Readiness and a running task block sending but not planning, so here and in the next row
        // canAdd stays true while canSend turns false.
        QTest::newRow("Runware not ready") << u"Waves roll in."_s << true << false << false << true << false << u"14"_s;
        QTest::newRow("a task is active") << u"Waves roll in."_s << true << true << true << true << false << u"14"_s;
        // Five characters as typed, but one after trimming, which is too short for either action.
        QTest::newRow("one character in spaces") << u"  x  "_s << true << true << false << false << false << u"5"_s;
        QTest::newRow("3000 characters") << (a2999 + u"a"_s) << true << true << false << true << true << u"3000"_s;
        QTest::newRow("3001 characters") << (a2999 + u"aa"_s) << true << true << false << false << false << u"3001"_s;
        // The counter reads 3001, yet the prompt is accepted: without its two trailing spaces it
        // has 2999 characters.
        QTest::newRow("2999 and two spaces") << (a2999 + u"  "_s) << true << true << false << true << true << u"3001"_s;
        QTest::newRow("3001 scalars in 3000 graphemes")
            << (a2999 + thumb) << true << true << false << false << false << u"3001"_s;
        // With the motion prompt off its length is not checked, so even an empty one may be
        // planned and sent.
        QTest::newRow("image only, empty prompt") << QString() << false << true << false << true << true << u"0"_s;
    }
    void sendingAndPlanningRules()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, usesMotionPrompt);
        QFETCH(bool, runwareIsReady);
        QFETCH(bool, hasActiveTask);
        QFETCH(bool, canAdd);
        QFETCH(bool, canSend);
        QFETCH(QString, counter);
        // The rest of the draft stays valid, so a refusal can come only from the prompt, the
        // readiness or the running task.
        VideoShot draft = validShot();
        draft.prompt = prompt;
        draft.usesMotionPrompt = usesMotionPrompt;
        QCOMPARE(VideoPresentation::canAddShot(draft), canAdd);
        QCOMPARE(VideoPresentation::canMakeVideo(draft, runwareIsReady, hasActiveTask), canSend);
        QCOMPARE(VideoPresentation::promptCounter(prompt),
                 u"Describe what moves and how the camera behaves. "_s + counter + u"/3000 characters."_s);
    }

    // Without a draft both actions are refused, even with the provider ready and no task running,
    // the state in which a valid draft could be sent.
    void noDraftEnablesNothing()
    {
        QVERIFY(!VideoPresentation::canAddShot(std::nullopt));
        QVERIFY(!VideoPresentation::canMakeVideo(std::nullopt, true, false));
        QCOMPARE(VideoPresentation::chooseImageTitle(false), u"Choose Image…"_s);
        QCOMPARE(VideoPresentation::chooseImageTitle(true), u"Change Image…"_s);
    }

    // One step is 0.2 seconds and the result stays within 1.2 and 12. A step beyond either end
    // leaves the value at that end.
    void durationStepper_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("to");
        QTest::addColumn<QString>("title");
        QTest::newRow("one step up from 5") << 5.0 << 1 << 5.2 << u"Duration: 5.2 seconds"_s;
        QTest::newRow("stops at 1.2") << 1.2 << -1 << 1.2 << u"Duration: 1.2 seconds"_s;
        QTest::newRow("stops at 12") << 12.0 << 1 << 12.0 << u"Duration: 12.0 seconds"_s;
        // 25 steps of 0.2 add 5.0 to 1.2. The row guards against steps drifting off the grid as
        // they add up.
        QTest::newRow("25 steps stay on the grid") << 1.2 << 25 << 6.2 << u"Duration: 6.2 seconds"_s;
    }
    void durationStepper()
    {
        QFETCH(double, from);
        QFETCH(int, steps);
        QFETCH(double, to);
        QFETCH(QString, title);
        const double stepped = VideoPresentation::steppedDuration(from, steps);
        // For doubles QCOMPARE allows a tiny relative difference, so 5.2 need not match to the
        // last bit.
        QCOMPARE(stepped, to);
        QCOMPARE(VideoPresentation::durationTitle(stepped, QLocale()), title);
        // The locale passed in decides the decimal sign, not the default one. The words stay
        // English.
        QCOMPARE(VideoPresentation::durationTitle(5.2, QLocale(QLocale::German)), u"Duration: 5,2 seconds"_s);
    }

    void planAndTaskRows_data()
    {
        // QtTest checks the type of each streamed value against its column, which is why the rows
        // wrap plain numbers in qsizetype(...).
        QTest::addColumn<qsizetype>("position");
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("down");
        QTest::newRow("only shot") << qsizetype(0) << qsizetype(1) << false << false << false;
        QTest::newRow("first of three") << qsizetype(0) << qsizetype(3) << false << false << true;
        QTest::newRow("middle of three") << qsizetype(1) << qsizetype(3) << false << true << true;
        QTest::newRow("last of three") << qsizetype(2) << qsizetype(3) << false << true << false;
        // In the middle of three both moves would be possible, so the running task alone must be
        // what turns them off.
        QTest::newRow("middle while active") << qsizetype(1) << qsizetype(3) << true << false << false;
    }
    void planAndTaskRows()
    {
        QFETCH(qsizetype, position);
        QFETCH(qsizetype, count);
        QFETCH(bool, active);
        QFETCH(bool, up);
        QFETCH(bool, down);
        // Positions count from zero. Moving up needs a position above 0, and moving down needs
        // another row after it: position 2 of 3 is the last and cannot go down.
        QCOMPARE(VideoPresentation::canMoveUp(position, active), up);
        QCOMPARE(VideoPresentation::canMoveDown(position, count, active), down);
    }

    void taskControls()
    {
        const QUuid awaited = QUuid::createUuid();
        // The task being waited for cannot be abandoned, while another one can. With nothing
        // awaited the same id may be abandoned too.
        QVERIFY(!VideoPresentation::canAbandon(awaited, awaited));
        QVERIFY(VideoPresentation::canAbandon(QUuid::createUuid(), awaited));
        QVERIFY(VideoPresentation::canAbandon(awaited, std::nullopt));
        // Checking a result needs the first flag set and the second, a running task, clear.
        QVERIFY(VideoPresentation::canCheckResult(true, false));
        QVERIFY(!VideoPresentation::canCheckResult(false, false));
        QVERIFY(!VideoPresentation::canCheckResult(true, true));
        QVERIFY(!VideoPresentation::canGeneratePlan(false, false));
        QVERIFY(!VideoPresentation::canGeneratePlan(true, true));
        const QUuid id = QUuid::fromString(u"{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}"_s);
        // The id is written in lower case and without braces, although it was parsed from upper
        // case with braces. The export file name must carry the same form.
        QCOMPARE(VideoPresentation::taskIDText(id), u"0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9"_s);
        QCOMPARE(VideoPresentation::exportFileName(id), u"Tessary video 0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9.mp4"_s);
    }

    // Three lines are built from one clip: the second line of a plan row, the detail line of a
    // clip, and its recipe. Whole seconds are written without decimals here ("5 s"), unlike the
    // stepper title, which writes "12.0 seconds".
    void shotAndClipLines_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<VideoResolution>("resolution");
        QTest::addColumn<bool>("usesMotionPrompt");
        QTest::addColumn<std::optional<double>>("cost");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("recipe");
        const QString fallback = VideoShot::defaultMotionPrompt();
        QTest::newRow("5 s at 720p with its prompt")
            << 5.0 << VideoResolution::medium << true << std::optional<double>(0.25)
            << u"5 s · 720p · The boats sway gently."_s << u"5 s · 720p · $0.250"_s
            << u"Seedance 1.0 Pro Fast · 5 s · 720p"_s;
        // With the prompt off the summary falls back to the built-in motion text. With no cost the
        // detail line ends after the resolution, with no trailing separator.
        QTest::newRow("motion prompt off")
            << 2.5 << VideoResolution::low << false << std::optional<double>() << (u"2.5 s · 480p · "_s + fallback)
            << u"2.5 s · 480p"_s << u"Seedance 1.0 Pro Fast · 2.5 s · 480p"_s;
        // A cost of zero is still a known cost and is shown as $0.000. Testing the number instead
        // of the optional would wrongly drop it.
        QTest::newRow("1.2 s at 1080p") << 1.2 << VideoResolution::high << true << std::optional<double>(0.0)
                                        << u"1.2 s · 1080p · The boats sway gently."_s << u"1.2 s · 1080p · $0.000"_s
                                        << u"Seedance 1.0 Pro Fast · 1.2 s · 1080p"_s;
    }
    void shotAndClipLines()
    {
        QFETCH(double, duration);
        QFETCH(VideoResolution, resolution);
        QFETCH(bool, usesMotionPrompt);
        QFETCH(std::optional<double>, cost);
        QFETCH(QString, summary);
        QFETCH(QString, detail);
        QFETCH(QString, recipe);
        VideoClip clip = sampleClip(0xff336699, minimalMP4());
        clip.shot.duration = duration;
        clip.shot.resolution = resolution;
        clip.shot.usesMotionPrompt = usesMotionPrompt;
        clip.cost = cost;
        const QLocale locale;
        QCOMPARE(VideoPresentation::shotSecondLine(clip.shot, locale), summary);
        QCOMPARE(VideoPresentation::clipDetailLine(clip, locale), detail);
        QCOMPARE(VideoPresentation::recipeLine(clip.shot, locale), recipe);
        // The index counts from zero and the shown number from one, so 2 becomes "3."
        QCOMPARE(VideoPresentation::shotFirstLine(2, clip.shot.name), u"3. Harbour at dawn"_s);
    }

    // The filter ignores letter case but not accents, and looks through the shot name and the
    // motion text in effect.
    void galleryFilter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty shows all") << QString() << QStringList{u"Harbour"_s, u"Café"_s, u"Two  gaps"_s};
        QTest::newRow("any letter case") << u"hARBOUR"_s << QStringList{u"Harbour"_s};
        QTest::newRow("the built-in text of a clip without prompt") << u"subtle"_s << QStringList{u"Café"_s};
        QTest::newRow("accents count") << u"cafe"_s << QStringList{};
        QTest::newRow("the accent typed") << u"CAFÉ"_s << QStringList{u"Café"_s};
        // The query is not trimmed, so two blanks match the name that holds two in a row. The
        // blanks around the first clip's prompt do not count, or Harbour would be listed as well.
        QTest::newRow("two blanks are searched") << u"  "_s << QStringList{u"Two  gaps"_s};
        // The prompt ends in "sway." once trimmed, so a query with a blank after the full stop
        // finds nothing.
        QTest::newRow("surrounding blanks of a prompt take no part") << u"sway. "_s << QStringList{};
        QTest::newRow("inside the trimmed prompt") << u"boats sway"_s << QStringList{u"Harbour"_s};
    }
    void galleryFilter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        const QList<VideoClip> clips{clipNamed(u"Harbour"_s, u"  The boats sway.  "_s, true),
                                     clipNamed(u"Café"_s, u"ignored prompt"_s, false),
                                     clipNamed(u"Two  gaps"_s, u"Pan left."_s, true)};
        QStringList names;
        for (const VideoClip &clip : VideoPresentation::filteredClips(clips, query))
            names.append(clip.shot.name);
        // Comparing lists also checks the order: matches keep the order of the clips given.
        QCOMPARE(names, shown);
    }

    void deletionTitles_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("clearsAll");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::newRow("one clip") << 1 << false << u"Delete This Video?"_s << u"Delete"_s;
        QTest::newRow("two selected") << 2 << false << u"Delete 2 Selected Videos?"_s << u"Delete"_s;
        // Clearing has its own wording even for one clip, so the flag must be looked at before the
        // count.
        QTest::newRow("clear one") << 1 << true << u"Clear 1 Video?"_s << u"Clear Videos"_s;
        QTest::newRow("clear three") << 3 << true << u"Clear 3 Videos?"_s << u"Clear Videos"_s;
    }
    void deletionTitles()
    {
        QFETCH(int, count);
        QFETCH(bool, clearsAll);
        QFETCH(QString, title);
        QFETCH(QString, button);
        const VideoClipDeletion deletion{someIDs(count), clearsAll};
        QCOMPARE(deletion.title(), title);
        QCOMPARE(deletion.confirmLabel(), button);
    }

    void gallerySelectionTexts()
    {
        QCOMPARE(VideoPresentation::selectAllTitle(QString()), u"Select All"_s);
        // A single blank already counts as a filter, so the title speaks of the shown clips. An
        // isEmpty() test on a trimmed query would break this.
        QCOMPARE(VideoPresentation::selectAllTitle(u" "_s), u"Select All Shown"_s);
        // The arguments are the shown and the selected number. There must be something to show and
        // something left to select.
        QVERIFY(!VideoPresentation::canSelectAll(0, 0));
        QVERIFY(!VideoPresentation::canSelectAll(3, 3));
        QVERIFY(VideoPresentation::canSelectAll(3, 1));
        QCOMPARE(VideoPresentation::selectedCountText(0), u"0 selected"_s);
        QCOMPARE(VideoPresentation::emptyTitle(QString()), u"No videos yet"_s);
        QCOMPARE(VideoPresentation::emptyTitle(u"x"_s), u"No matching videos"_s);
        QCOMPARE(VideoPresentation::emptyDescription(u"x"_s), u"Try a different shot name or motion prompt."_s);
    }

    // Follows a stored tile size through clamping to 120–960, its label, and the column that the
    // grid builds at a width of 800. An empty columnMinimum stands for a column that is not
    // adaptive.
    void tileSizes_data()
    {
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<double>("points");
        QTest::addColumn<QString>("label");
        QTest::addColumn<std::optional<double>>("columnMinimum"); // at a width of 800
        QTest::newRow("none stored") << std::optional<double>() << 220.0 << u"Small"_s << std::optional<double>(220);
        QTest::newRow("below the range") << std::optional<double>(50) << 120.0 << u"Small"_s
                                         << std::optional<double>(120);
        QTest::newRow("330") << std::optional<double>(330) << 330.0 << u"Medium"_s << std::optional<double>(330);
        QTest::newRow("540") << std::optional<double>(540) << 540.0 << u"Large"_s << std::optional<double>(540);
        // Just below the top the column is still adaptive, but its minimum is cut to the width
        // available: 959.9 becomes 800. At 960 the grid changes to one tile per row.
        QTest::newRow("959.9") << std::optional<double>(959.9) << 959.9 << u"Extra large"_s
                               << std::optional<double>(800);
        QTest::newRow("960") << std::optional<double>(960) << 960.0 << u"1 per row"_s << std::optional<double>();
        QTest::newRow("above the range") << std::optional<double>(5000) << 960.0 << u"1 per row"_s
                                         << std::optional<double>();
        // NaN compares false with both ends of the range, so bounding alone cannot be relied on to
        // catch it. It has to end at 220, like a missing value.
        QTest::newRow("not a number") << std::optional<double>(qQNaN()) << 220.0 << u"Small"_s
                                      << std::optional<double>(220);
    }
    void tileSizes()
    {
        QFETCH(std::optional<double>, stored);
        QFETCH(double, points);
        QFETCH(QString, label);
        QFETCH(std::optional<double>, columnMinimum);
        const double clamped = VideoPresentation::clampedThumbnailPoints(stored);
        QCOMPARE(clamped, points);
        QCOMPARE(thumbnailSizeLabel(clamped), label);
        const GalleryGridColumn column = galleryGridColumns(clamped, 800).constFirst();
        QCOMPARE(column.kind == GalleryGridColumn::Kind::adaptive ? std::optional(column.minimum) : std::nullopt,
                 columnMinimum);
    }

    // The limit is 8 × 1024 × 1024 = 8,388,608 bytes, and a file of exactly that size is still
    // read.
    void startingImageSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("exactly 8 MiB") << qint64(8'388'608) << true;
        QTest::newRow("one byte more") << qint64(8'388'609) << false;
        // An empty file was read successfully: the result holds an empty array, which differs from
        // the nullopt of a refusal.
        QTest::newRow("empty") << qint64(0) << true;
    }
    void startingImageSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"start.png"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Resizing gives the file its length without image data. The reader is judged on size
        // alone, so nothing here depends on decoding.
        QVERIFY(file.resize(size));
        file.close();
        const std::optional<QByteArray> bytes = VideoPresentation::readStartingImageFile(path);
        QCOMPARE(bytes.has_value(), read);
        if (bytes)
            QCOMPARE(bytes->size(), size);
        // A missing file and a folder both give nullopt, the same answer as a file that is too
        // large.
        QVERIFY(!VideoPresentation::readStartingImageFile(folder.filePath(u"missing.png"_s)));
        QVERIFY(!VideoPresentation::readStartingImageFile(folder.path()));
    }
};

// Starts a QCoreApplication, which is enough because no widget is created.
QTEST_GUILESS_MAIN(tst_VideoPresentation)
#include "tst_VideoPresentation.moc"
