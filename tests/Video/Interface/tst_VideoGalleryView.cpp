/*
 * Drives the video gallery, its detail sheet and its playback controls through their own widgets,
 * then checks the shown text, the model's library and the workspace's store. Most tests build a
 * Gallery, which fills the store, starts the workspace and creates the view over the resulting
 * model, in that order. Sheets and message boxes go away through the event loop, so the tests hold
 * them in a QPointer and wait for it to turn null. Controls are tested both on a real player fed
 * with the fixture clip and on a scripted one whose reports the test sends by hand.
 */
#include "AccessibilityAnnouncement.h"
#include "MemoryVideoMedia.h"
#include "MemoryVideoPlayerView.h"
#include "PrivateImageReveals.h"
#include "VideoClipDetail.h"
#include "VideoClipPosterView.h"
#include "VideoError.h"
#include "VideoGalleryView.h"
#include "VideoPlaybackControls.h"
#include "VideoScreenFixture.h"
#include "VideoThumbnailSlots.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The default bytes are MP4 boxes without a movie in them, enough for a library entry but not for
// a player or a real poster. A test that needs pictures passes fixtureClip() instead.
VideoClip namedClip(const QString &name, bool usesMotionPrompt = true, QByteArray data = minimalMP4(64))
{
    VideoClip clip = sampleClip(0xff336699, std::move(data));
    clip.shot.name = name;
    clip.shot.usesMotionPrompt = usesMotionPrompt;
    return clip;
}

// A player that reports only what a test tells it to, and keeps the seeks asked of it.
struct ScriptedPlayback final : VideoMedia::Playback {
    // Sound and length are fixed for the life of the object, so one data row can stand for a
    // machine with a sound device and another for one without.
    ScriptedPlayback(bool sound, qint64 duration)
        : sound(sound)
        , duration(duration)
    {}
    // Changes only the flag. The controls hear of it when the test calls handlers.playingChanged
    // itself.
    void play() override { playing = true; }
    void pause() override { playing = false; }
    bool isPlaying() const override { return playing; }
    // Stays 0 whatever is asked of it, so a later time shown by the controls must come from
    // positionChanged or from their own handling of a key.
    qint64 positionMilliseconds() const override { return 0; }
    qint64 durationMilliseconds() const override { return duration; }
    // Notes the request and neither moves nor reports back, which lets a test read the exact
    // target, such as 6000 after one step from 5000.
    void seek(qint64 milliseconds) override { seeks.append(milliseconds); }
    bool hasSoundOutput() const override { return sound; }
    double volume() const override { return level; }
    void setVolume(double volume) override { level = volume; }
    void release() override { playing = false; }

    // Filled from the controls' own handlers(), then called by the test in the place of a player.
    VideoMedia::PlaybackHandlers handlers;
    bool sound;
    qint64 duration;
    bool playing = false;
    // Runs from 0 to 1 while the slider counts in percent: this start is 100 on the slider.
    double level = 1;
    QList<qint64> seeks;
};

// A gallery over three clips, with posters made at once unless a test wants the real ones.
struct Gallery {
    // Declared before the view so that it is destroyed after it: the view is built on this
    // workspace's model.
    VideoScreenWorkspace w;
    std::unique_ptr<VideoGalleryView> view;

    // The middle clip is the only one with usesMotionPrompt off, which lets a search tell it from
    // the other two by something besides its name.
    explicit Gallery(QList<VideoClip> clips = {namedClip(u"Harbour at dawn"_s), namedClip(u"Café terrace"_s, false),
                                               namedClip(u"Night market"_s)},
                     bool realPosters = false)
    {
        // The clips have to be in the store before start(), which is what brings them into the
        // model's library.
        w.store->stored.clips = std::move(clips);
        w.start();
        VideoInterfaceEnvironment environment = w.environment();
        if (!realPosters)
            environment.extractPoster = [](QByteArray, CancellationToken) -> QCoro::Task<QByteArray> {
                co_return pngImage(48, 32);
            };
        view = std::make_unique<VideoGalleryView>(*w.model, environment);
        // The width decides the column count: 900 gives three columns at the default tile size of
        // 220.
        view->resize(900, 700);
        view->show();
    }
    // Looks in the model's library and not in the view, so it finds clips that the search hides.
    // The first match wins, so names within one test should differ.
    QUuid idOf(const QString &name) const
    {
        for (const VideoClip &clip : w.model->library().clips)
            if (clip.shot.name == name)
                return clip.id;
        // A null id for an unknown name, for example after the clip was deleted.
        return {};
    }
    // Keeps the order of filteredClips(), so a comparison with a list checks the order as well as
    // the names.
    QStringList shownNames() const
    {
        QStringList names;
        for (const VideoClip &clip : view->filteredClips())
            names.append(clip.shot.name);
        return names;
    }
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one with the same name. Apart from the locale and the media backend set at the start, each test
// builds its own workspace.
class tst_VideoGalleryView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any widget exists, since the tests compare whole strings and the machine's
        // own locale could change how numbers are written in them.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        useFFmpegMediaBackend();
    }
    // Runs after each test and each data row. The thumbnail slots are shared by the process, so
    // poster work left running could still hold one when a later test counts them.
    void cleanup() { QVERIFY(postersSettled()); }

    void theHeaderCountsEveryClipWhileTheSearchFilters()
    {
        Gallery g;
        QVERIFY(showsText(*g.view, u"Videos · 3"_s));
        // The word is in none of the three names, so the match comes from the motion prompt side
        // of the search.
        g.view->setQuery(u"subtle"_s);
        QCOMPARE(g.shownNames(), QStringList{u"Café terrace"_s});
        QVERIFY(showsText(*g.view, u"Videos · 3"_s));
        g.view->setQuery(u"zzz"_s);
        QVERIFY(showsText(*g.view, u"No matching videos"_s));
        QVERIFY(showsText(*g.view, u"Try a different shot name or motion prompt."_s));
        // Stays enabled with nothing shown because clearing acts on the whole library, not on the
        // search result.
        QVERIFY(buttonNamed(*g.view, u"Clear Videos…"_s)->isEnabled());

        // The empty list has to be spelled out, as leaving the argument off would give the three
        // default clips.
        Gallery empty(QList<VideoClip>{});
        QVERIFY(showsText(*empty.view, u"No videos yet"_s));
        QVERIFY(!buttonNamed(*empty.view, u"Clear Videos…"_s)->isEnabled());
        // With a query typed in, the "no match" text takes the place of the "no videos" text even
        // though the library is empty.
        empty.view->setQuery(u"x"_s);
        QVERIFY(showsText(*empty.view, u"No matching videos"_s));
    }

    void selectAllFollowsTheSearchAndTheKeyboard()
    {
        Gallery g;
        // With nothing selected the button is not merely disabled: the lookup finds none.
        QVERIFY(!buttonNamed(*g.view, u"Deselect All"_s));
        QVERIFY(showsText(*g.view, u"0 selected"_s));
        g.view->setQuery(u"market"_s);
        QAbstractButton *selectAll = buttonNamed(*g.view, u"Select All Shown"_s);
        QVERIFY(selectAll && selectAll->isEnabled());
        selectAll->click();
        QCOMPARE(g.view->selection(), QSet<QUuid>{g.idOf(u"Night market"_s)});
        // One clip is shown and it is ticked, so there is nothing left to add and the button turns
        // itself off.
        QVERIFY(!selectAll->isEnabled());
        QVERIFY(showsText(*g.view, u"1 selected"_s));
        QVERIFY(buttonNamed(*g.view, u"Deselect All"_s));
        QVERIFY(buttonNamed(*g.view, u"Delete Selected…"_s));

        // Widening the search keeps what was ticked, while narrowing it to a clip that is not
        // ticked drops the selection. Here Night market survives the empty query and is dropped by
        // "harbour", so the selection never holds a hidden clip in either step.
        g.view->setQuery(QString());
        QCOMPARE(g.view->selection().size(), 1);
        g.view->setQuery(u"harbour"_s);
        QVERIFY(g.view->selection().isEmpty());

        g.view->setQuery(QString());
        QLineEdit *search = g.view->findChild<QLineEdit *>();
        // Key shortcuts are matched against the active window, so the view is made active before
        // the keys are sent to the search field.
        QApplication::setActiveWindow(g.view.get());
        search->setFocus();
        QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(g.view->selection().size(), 3);
        // Disabled with the button: nothing changes once everything shown is ticked.
        QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(g.view->selection().size(), 3);
        buttonNamed(*g.view, u"Deselect All"_s)->click();
        QVERIFY(g.view->selection().isEmpty());
    }

    void everyDeletionIsConfirmed_data()
    {
        // The flow picks the clicks that lead to the box, the confirm text names the button
        // pressed in it, and remaining is what is left of three clips.
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<int>("remaining");
        QTest::newRow("a tile's Delete") << u"tile"_s << u"Delete This Video?"_s << u"Delete"_s << 2;
        QTest::newRow("one selected") << u"one"_s << u"Delete This Video?"_s << u"Delete"_s << 2;
        QTest::newRow("two selected") << u"two"_s << u"Delete 2 Selected Videos?"_s << u"Delete"_s << 1;
        // The search shows one clip, yet the title counts 3 and none remain, because the query
        // does not narrow a clear.
        QTest::newRow("clear while searching") << u"clear"_s << u"Clear 3 Videos?"_s << u"Clear Videos"_s << 0;
        QTest::newRow("cancelled") << u"cancel"_s << u"Delete This Video?"_s << u"Cancel"_s << 3;
    }
    void everyDeletionIsConfirmed()
    {
        QFETCH(QString, flow);
        QFETCH(QString, title);
        QFETCH(QString, confirm);
        QFETCH(int, remaining);
        Gallery g;
        // Cancelling takes the same way in as the tile's Delete; only the button pressed in the
        // box differs.
        if (flow == u"tile"_s || flow == u"cancel"_s) {
            buttonNamed(*g.view, u"Delete Harbour at dawn"_s)->click();
        } else if (flow == u"clear"_s) {
            g.view->setQuery(u"market"_s);
            buttonNamed(*g.view, u"Clear Videos…"_s)->click();
        } else {
            buttonNamed<QCheckBox>(*g.view, u"Select video Harbour at dawn"_s)->click();
            // Falls through to the same button with one or two boxes ticked. The title depends on
            // the count, so one ticked clip gets the same wording as a tile's Delete.
            if (flow == u"two"_s)
                buttonNamed<QCheckBox>(*g.view, u"Select video Night market"_s)->click();
            buttonNamed(*g.view, u"Delete Selected…"_s)->click();
        }
        // A QPointer, since the box is destroyed once it is answered and a plain pointer would be
        // left dangling for the wait below.
        QPointer<QMessageBox> box = g.view->deletionConfirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), title);
        QCOMPARE(box->informativeText(), VideoClipDeletion::message());
        // Set for as long as the question is open, and empty again after either answer.
        QVERIFY(g.view->pendingDeletion());
        boxButton(box, confirm)->click();
        QTRY_VERIFY(!box);
        QVERIFY(!g.view->pendingDeletion());
        // The model and the store are compared separately, so a deletion that reached only one of
        // them would fail here.
        QCOMPARE(g.w.model->library().clips.size(), remaining);
        QCOMPARE(g.w.store->stored.clips.size(), remaining);
        if (remaining < 3)
            QVERIFY(g.view->selection().isEmpty());
    }

    void aDeletionThatCannotBeSavedKeepsTheSelection()
    {
        Gallery g;
        g.view->selectAllShown();
        // Makes the very next save the first to fail: with 1 save made so far, failFrom becomes 2.
        // Counting from the current value keeps this right however many saves the start needed.
        g.w.store->failFrom = g.w.store->saves + 1;
        g.view->openClip(g.idOf(u"Night market"_s));
        // Goes straight to the step after the question, so no box has to be answered.
        g.view->confirmDeletion({g.view->selection(), false});
        QCoreApplication::processEvents();
        // The open clip was among those to be deleted. As the save failed, the sheet stays open on
        // it, and the library and the ticks are as before.
        QVERIFY(g.view->detail());
        QCOMPARE(g.view->selected(), g.idOf(u"Night market"_s));
        QCOMPARE(g.w.model->library().clips.size(), 3);
        QCOMPARE(g.view->selection().size(), 3);
        QVERIFY(g.w.model->error());
        QVERIFY(showsText(*g.view, *g.w.model->error()));
    }

    void privateModeResetsTheGallery()
    {
        Gallery g;
        // All three names contain an "a", so the query hides nothing and the next line ticks every
        // clip.
        g.view->setQuery(u"a"_s);
        g.view->selectAllShown();
        g.view->openClip(g.idOf(u"Night market"_s));
        QPointer<VideoClipDetail> detail = g.view->detail();
        QVERIFY(detail && detail->isVisible());
        // Opens the question while the sheet is up, so that entering private mode has a query, a
        // selection, a sheet and a box to take down together.
        buttonNamed(*g.view, u"Clear Videos…"_s)->click();
        QPointer<QMessageBox> box = g.view->deletionConfirmation();
        QVERIFY(box);

        g.w.model->enterPrivateMode();
        QTRY_VERIFY(!box);
        QTRY_VERIFY(!detail);
        // The question was dismissed, not answered: the library still has 3 clips at the end.
        QVERIFY(!g.view->pendingDeletion());
        QVERIFY(g.view->selection().isEmpty());
        QVERIFY(!g.view->selected());
        QCOMPARE(g.view->findChild<QLineEdit *>()->text(), QString());

        // Typed while private. Leaving has to empty the field too, or this text would carry over
        // into the normal gallery.
        g.view->setQuery(u"x"_s);
        g.w.model->leavePrivateMode();
        QCOMPARE(g.view->findChild<QLineEdit *>()->text(), QString());
        QCOMPARE(g.w.model->library().clips.size(), 3);
    }

    void theTileSizeIsKeptAndClamped()
    {
        Gallery g;
        QCOMPARE(g.view->thumbnailPoints(), 220.0);
        QCOMPARE(g.view->columnCount(), 3);
        QSlider *slider = g.view->findChild<QSlider *>();
        QCOMPARE(slider->accessibleName(), u"Video tile size"_s);
        // Read by its size name: the bridge would pass the points on as a bare number.
        QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(slider);
        QCOMPARE(reading->text(QAccessible::Name), u"Video tile size, Small"_s);
        // Without a value interface a screen reader has just the name to go by, which is why the
        // size is part of the name.
        QVERIFY(!reading->valueInterface());
        slider->setFocus();
        // End goes to the slider's maximum of 960. That is wider than the 900 of the view, so one
        // column is left.
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(slider->value(), 960);
        QCOMPARE(reading->text(QAccessible::Name), u"Video tile size, 1 per row"_s);
        QCOMPARE(g.w.defaults->doubleForKey(u"videoThumbnailPoints"_s), 960.0);
        QVERIFY(showsText(*g.view, u"1 per row"_s));
        QCOMPARE(g.view->columnCount(), 1);
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(g.view->thumbnailPoints(), 120.0);

        // The other place that shows the gallery reads and follows the same value.
        VideoGalleryView other(*g.w.model, g.w.environment());
        QCOMPARE(other.thumbnailPoints(), 120.0);
        // Written behind the back of both views and above the maximum. Each view follows the
        // change and clamps 5000 to 960 for itself.
        g.w.defaults->setDouble(u"videoThumbnailPoints"_s, 5000);
        QCOMPARE(other.thumbnailPoints(), 960.0);
        QCOMPARE(g.view->thumbnailPoints(), 960.0);
        QCOMPARE(slider->value(), 960);
    }

    void exportWritesTheClipUnchanged()
    {
        Gallery g;
        QTemporaryDir folder;
        QString suggested;
        // Captured by reference below, so the test changes the answer between exports: first a
        // path, then no choice, then a path that cannot be written.
        std::optional<QString> answer = folder.filePath(u"copy.mp4"_s);
        VideoInterfaceEnvironment environment = g.w.environment();
        // Calls done before returning, so the export has finished by the time click() returns and
        // can be checked without waiting.
        environment.chooseExportFile = [&](QWidget *, const QString &name,
                                           std::function<void(std::optional<QString>)> done) {
            suggested = name;
            done(answer);
        };
        // A second view on the same model, because the one in g was built before chooseExportFile
        // was replaced. Declared after the captured locals, it is destroyed before them.
        VideoGalleryView gallery(*g.w.model, environment);
        const VideoClip clip = g.w.model->library().clips.first();
        buttonNamed(gallery, u"Save "_s + clip.shot.name)->click();
        QCOMPARE(suggested, u"Tessary video "_s + clip.id.toString(QUuid::WithoutBraces).toLower() + u".mp4"_s);
        QFile copy(*answer);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), clip.data);
        QVERIFY(!g.w.model->error());
        // The copy is the only file in the folder, so the export leaves no temporary file beside
        // it.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{u"copy.mp4"_s});

        // An empty answer means that no file was chosen. The export ends quietly and sets no
        // error.
        answer.reset();
        gallery.exportClip(clip);
        QVERIFY(!g.w.model->error());

        // The folder "missing" is never made, so the file cannot be created. The message says that
        // the clip is still there, and the count below confirms it.
        answer = folder.filePath(u"missing/copy.mp4"_s);
        gallery.exportClip(clip);
        QCOMPARE(g.w.model->error(), u"The video could not be exported. The clip is still in Gallery."_s);
        QVERIFY(showsText(gallery, *g.w.model->error()));
        QCOMPARE(g.w.model->library().clips.size(), 3);
    }

    void theDetailSheetPlaysFromMemoryAndLetsGoWhenClosed()
    {
        // Needs the fixture's real movie, since the default bytes would end in a playback failure.
        Gallery g({namedClip(u"Harbour at dawn"_s, true, fixtureClip())});
        buttonNamed(*g.view, u"Play Harbour at dawn"_s)->click();
        QPointer<VideoClipDetail> detail = g.view->detail();
        QVERIFY(detail);
        QCOMPARE(g.view->selected(), g.idOf(u"Harbour at dawn"_s));
        QVERIFY(showsText(*detail, u"Seedance 1.0 Pro Fast · 5 s · 720p"_s));
        QVERIFY(showsText(*detail, u"The boats sway gently."_s));
        // The player is opened after the sheet appears, so playback() is null at first and has to
        // be waited for.
        QTRY_VERIFY(detail->playback());
        QCOMPARE(detail->playback()->positionMilliseconds(), 0);
        detail->playButton()->click();
        QTRY_VERIFY(detail->playback()->isPlaying());
        QCOMPARE(detail->playButton()->text(), u"Pause"_s);
        // Decoding has to start and time has to pass, so the wait is longer than the usual five
        // seconds of QTRY_VERIFY.
        QTRY_VERIFY_WITH_TIMEOUT(detail->playback()->positionMilliseconds() > 0, 20000);
        QTRY_VERIFY(detail->findChild<MemoryVideoPlayerView *>()->hasFrame());

        // Closing lets the player go before the sheet goes.
        QTest::keyClick(detail, Qt::Key_Escape);
        // The sheet may be gone by the time this is looked at, so the pointer is tested before
        // playback() is called on it.
        QTRY_VERIFY(!detail || !detail->playback());
        QTRY_VERIFY(!detail);
        QVERIFY(!g.view->selected());

        // Opened again, the clip plays from the start on a new player.
        g.view->openClip(g.idOf(u"Harbour at dawn"_s));
        detail = g.view->detail();
        QTRY_VERIFY(detail->playback());
        QCOMPARE(detail->playback()->positionMilliseconds(), 0);
    }

    // The player as a user meets it: the picture has the focus, Space plays and pauses, Left
    // and Right move a second, the seek bar says where it is of how long, the volume is named.
    // The clip is read from the library's file.
    void theDetailSheetsPlayerFromTheKeyboard()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"clip.mp4"_s);
        {
            // The block closes the file, so the bytes are on disk before its size is read below.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fixtureClip());
        }
        // Without bytes in memory the player can get the movie only through dataFile.
        VideoClip clip = namedClip(u"Harbour at dawn"_s, true, {});
        clip.dataFile = StoredFile{path, QFileInfo(path).size()};
        Gallery g({clip});
        g.view->openClip(clip.id);
        QPointer<VideoClipDetail> detail = g.view->detail();
        QTRY_VERIFY(detail->playback());
        VideoPlaybackControls *controls = detail->controls();
        // The length must allow for the two steps of one second made below, which should stop at
        // 2000 and not at the end of the clip.
        QTRY_VERIFY(detail->playback()->durationMilliseconds() > 2000);
        QTRY_COMPARE(controls->durationLabel()->text(), u"0:03"_s);
        QCOMPARE(controls->elapsedLabel()->text(), u"0:00"_s);
        QCOMPARE(QApplication::focusWidget(), detail->videoView());
        QCOMPARE(detail->videoView()->accessibleName(), u"Video player"_s);
        QAccessibleInterface *seek = QAccessible::queryAccessibleInterface(controls->seekBar());
        QCOMPARE(seek->text(QAccessible::Name), u"Playback position, 0 of 3 seconds"_s);
        QVERIFY(!seek->valueInterface());

        // The key goes to the picture, not to the button, yet the button's text has to follow.
        QTest::keyClick(detail->videoView(), Qt::Key_Space);
        QTRY_VERIFY(detail->playback()->isPlaying());
        QCOMPARE(controls->playButton()->text(), u"Pause"_s);
        QTest::keyClick(detail->videoView(), Qt::Key_Space);
        QTRY_VERIFY(!detail->playback()->isPlaying());
        // The clip ran for an unknown time between the two presses. Going back to 0 makes the two
        // Right presses land on exactly 1000 and 2000.
        detail->playback()->seek(0);
        QTRY_COMPARE(detail->playback()->positionMilliseconds(), 0);
        QTest::keyClick(detail->videoView(), Qt::Key_Right);
        QTest::keyClick(detail->videoView(), Qt::Key_Right);
        // The bar counts in milliseconds and moves with the key at once. The player gets there
        // later, which is why its own position is waited for with 200 ms of leeway.
        QCOMPARE(controls->seekBar()->value(), 2000);
        QCOMPARE(controls->elapsedLabel()->text(), u"0:02"_s);
        QCOMPARE(seek->text(QAccessible::Name), u"Playback position, 2 of 3 seconds"_s);
        QCOMPARE(AccessibilityAnnouncement::lastText(*controls), u"2 of 3 seconds"_s);
        QTRY_VERIFY(std::abs(detail->playback()->positionMilliseconds() - 2000) < 200);
        QTest::keyClick(detail->videoView(), Qt::Key_Left);
        QCOMPARE(controls->seekBar()->value(), 1000);
        // On the seek bar the same keys work.
        controls->seekBar()->setFocus();
        // The step back left the bar at 1000, so one Right brings it to 2000 again.
        QTest::keyClick(controls->seekBar(), Qt::Key_Right);
        QTRY_VERIFY(std::abs(detail->playback()->positionMilliseconds() - 2000) < 200);
        QTest::keyClick(controls->seekBar(), Qt::Key_Space);
        QTRY_VERIFY(detail->playback()->isPlaying());
        // Play and Pause, when they have the keyboard, say their new name.
        QCOMPARE(AccessibilityAnnouncement::lastText(*controls), u"2 of 3 seconds"_s);
        // The Space on the seek bar also changed the button's name but left the last announcement
        // alone, as the button had no focus. Given the focus, the same change is spoken.
        controls->playButton()->setFocus();
        QTest::keyClick(controls->playButton(), Qt::Key_Space);
        QTRY_VERIFY(!detail->playback()->isPlaying());
        QCOMPARE(AccessibilityAnnouncement::lastText(*controls), u"Play"_s);

        QAccessibleInterface *volume = QAccessible::queryAccessibleInterface(controls->volumeSlider());
        QVERIFY(controls->volumeSlider()->isEnabled());
        // Depends on the machine that runs the test, so both readings are accepted here. The
        // scripted player covers the two cases one by one.
        if (detail->playback()->hasSoundOutput()) {
            QCOMPARE(volume->text(QAccessible::Name), u"Volume, 100 percent"_s);
            // The slider's percent becomes the player's fraction: 40 gives 0.4. The comparison
            // leaves room for rounding.
            controls->volumeSlider()->setValue(40);
            QCOMPARE(volume->text(QAccessible::Name), u"Volume, 40 percent"_s);
            QVERIFY(std::abs(detail->playback()->volume() - 0.4) < 0.01);
        } else {
            QCOMPARE(volume->text(QAccessible::Name), u"Volume, unavailable"_s);
        }
        QTest::keyClick(detail, Qt::Key_Escape);
        QTRY_VERIFY(!detail);
    }

    // The seek bar reads as time, stays still for a screen reader while the clip plays and is
    // read again as the keyboard comes; a move the user makes is said. The volume keeps its Tab
    // stop without a sound device and says why it does nothing.
    void theSeekBarAndVolumeAreReadAsTime_data()
    {
        QTest::addColumn<bool>("sound");
        QTest::newRow("a sound device") << true;
        QTest::newRow("no sound device") << false;
    }
    void theSeekBarAndVolumeAreReadAsTime()
    {
        QFETCH(bool, sound);
        QWidget window;
        auto *controls = new VideoPlaybackControls(&window);
        // Something outside the controls that can hold the focus, so that the seek bar starts
        // without it.
        auto *before = new QPushButton(u"Before"_s, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(controls);
        // 75000 ms is 1 minute 15 seconds, long enough for the spoken time to need minutes.
        ScriptedPlayback playback(sound, 75000);
        playback.handlers = controls->handlers({}, {});
        controls->attach(&playback);
        window.show();
        window.activateWindow();
        // Focus changes reach the widgets only in an active window, and what the seek bar reads
        // depends on its focus.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus();
        QAccessibleInterface *seek = QAccessible::queryAccessibleInterface(controls->seekBar());
        QCOMPARE(seek->role(), QAccessible::Slider);
        QVERIFY(!seek->valueInterface());
        // With 75 seconds each side names its units, where the three second clip is read as "0 of
        // 3 seconds" with the unit said once.
        QCOMPARE(seek->text(QAccessible::Name), u"Playback position, 0 seconds of 1 minute 15 seconds"_s);

        playback.playing = true;
        playback.handlers.playingChanged(true);
        // Fifty reports, 100 ms apart, up to 5 seconds. The label follows to 0:05 while the
        // accessible name stays at 0 seconds and nothing is announced.
        for (qint64 at = 100; at <= 5000; at += 100)
            playback.handlers.positionChanged(at);
        QCOMPARE(controls->elapsedLabel()->text(), u"0:05"_s);
        QCOMPARE(seek->text(QAccessible::Name), u"Playback position, 0 seconds of 1 minute 15 seconds"_s);
        QVERIFY(AccessibilityAnnouncement::lastText(*controls).isEmpty());
        // Gaining the focus is what brings the name up to date, from 0 to 5 seconds.
        controls->seekBar()->setFocus(Qt::TabFocusReason);
        QCOMPARE(seek->text(QAccessible::Name), u"Playback position, 5 seconds of 1 minute 15 seconds"_s);
        // Steps from the last reported position: 5000 plus 1000 asks the player for 6000. Being
        // the user's own move, it is announced as well.
        QTest::keyClick(controls->seekBar(), Qt::Key_Right);
        QCOMPARE(playback.seeks.last(), 6000);
        QCOMPARE(AccessibilityAnnouncement::lastText(*controls), u"6 seconds of 1 minute 15 seconds"_s);
        QCOMPARE(seek->text(QAccessible::Name), u"Playback position, 6 seconds of 1 minute 15 seconds"_s);
        playback.handlers.positionChanged(6100);
        QCOMPARE(seek->text(QAccessible::Name), u"Playback position, 6 seconds of 1 minute 15 seconds"_s);

        QSlider *volume = controls->volumeSlider();
        // The volume is the next Tab stop in both rows, so a missing sound device does not take it
        // out of the order.
        QTest::keyClick(controls->seekBar(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), volume);
        QAccessibleInterface *volumeReading = QAccessible::queryAccessibleInterface(volume);
        QTest::keyClick(volume, Qt::Key_Left);
        if (sound) {
            // One key press is a step of 5 percent, down from 100.
            QCOMPARE(volume->value(), 95);
            QCOMPARE(volumeReading->text(QAccessible::Name), u"Volume, 95 percent"_s);
            QCOMPARE(AccessibilityAnnouncement::lastText(*controls), u"95 percent"_s);
        } else {
            // The key is taken but the value stays, and the reason is found in the description.
            QCOMPARE(volume->value(), 100);
            QCOMPARE(volumeReading->text(QAccessible::Name), u"Volume, unavailable"_s);
            QCOMPARE(volumeReading->text(QAccessible::Description), u"No sound device: the clip plays silently"_s);
        }
        // The playback is declared after the window and so destroyed before it. Detaching first
        // keeps the controls from holding a pointer to a player that is gone.
        controls->attach(nullptr);
    }

    // While the library is read the gallery says so, never "No videos yet".
    void theGalleryWaitsForTheLibrary()
    {
        VideoScreenWorkspace w;
        w.store->stored.clips = {namedClip(u"Harbour at dawn"_s)};
        // A semaphore without permits holds the load until release() below. It has to be in place
        // before start().
        w.store->loadGate = std::make_shared<QSemaphore>();
        // start() must return while the load is still held at the gate, so the load cannot run on
        // this thread.
        w.loadsInBackground = true;
        w.start();
        VideoGalleryView view(*w.model, w.environment());
        view.show();
        QVERIFY(showsText(view, u"Loading videos\u2026"_s));
        QVERIFY(!showsText(view, u"No videos yet"_s));
        w.store->loadGate->release();
        QTRY_VERIFY(!w.model->isLoadingLibrary());
        // The tile appears through the event loop after the load, so it is waited for, and the
        // loading text is checked only then.
        QTRY_VERIFY(buttonNamed(view, u"Play Harbour at dawn"_s));
        QVERIFY(!showsText(view, u"Loading videos\u2026"_s));
    }

    // A clip that cannot be played says why where the picture would be, and says it once.
    void aClipThatCannotBePlayedSaysSo_data()
    {
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<QString>("message");
        QTest::newRow("bytes without a movie") << false << u"This clip cannot be played."_s;
        QTest::newRow("its file gone") << true
                                       << u"This clip\u2019s file could not be read. Could not read \"gone.mp4\": "
                                          u"No such file or directory."_s;
    }
    void aClipThatCannotBePlayedSaysSo()
    {
        QFETCH(bool, fileGone);
        QFETCH(QString, message);
        VideoClip clip = namedClip(u"Harbour at dawn"_s);
        if (fileGone) {
            // The size is taken from the bytes before they are cleared on the next line; the other
            // way round it would be 0.
            clip.dataFile = StoredFile{u"/nonexistent/gone.mp4"_s, clip.data.size()};
            clip.data.clear();
        }
        Gallery g({clip});
        g.view->openClip(clip.id);
        QPointer<VideoClipDetail> detail = g.view->detail();
        QTRY_VERIFY_WITH_TIMEOUT(!detail->playbackFailure().isEmpty(), 20000);
        // Only the beginning is compared, which leaves room for further detail after it. The
        // checks below use the whole text.
        QVERIFY(detail->playbackFailure().startsWith(message));
        QVERIFY(showsText(*detail, detail->playbackFailure()));
        QVERIFY(!detail->videoView()->isVisible());
        QVERIFY(!detail->playButton()->isEnabled());
        QCOMPARE(AccessibilityAnnouncement::lastText(*detail), detail->playbackFailure());
        QTest::keyClick(detail, Qt::Key_Escape);
        QTRY_VERIFY(!detail);
    }

    void theSheetAsksBeforeItDeletes()
    {
        Gallery g;
        // Kept from before the deletion, since looking the name up afterwards would give a null
        // id.
        const QUuid id = g.idOf(u"Night market"_s);
        g.view->openClip(id);
        QPointer<VideoClipDetail> detail = g.view->detail();
        detail->deleteButton()->click();
        // This question belongs to the sheet, so it is asked for on the detail and not on the
        // gallery.
        QPointer<QMessageBox> box = detail->deletionConfirmation();
        QCOMPARE(box->text(), u"Delete This Video?"_s);
        QCOMPARE(box->informativeText(), u"Removes this clip and its recipe from the video library. Exported copies "
                                         u"and Runware tasks are kept."_s);
        boxButton(box, u"Cancel"_s)->click();
        QTRY_VERIFY(!box);
        QCOMPARE(g.w.model->library().clips.size(), 3);
        detail->deleteButton()->click();
        box = detail->deletionConfirmation();
        boxButton(box, u"Delete"_s)->click();
        // Confirming closes the sheet by itself, while the Cancel before it left the sheet open
        // for a second try.
        QTRY_VERIFY(!detail);
        QCOMPARE(g.w.model->library().clips.size(), 2);
        // The tile goes a little after the library has changed, hence the wait.
        QTRY_VERIFY(!g.view->posterView(id));
        QVERIFY(!g.view->selected());
    }

    void theMaskCoversOnlyThePlayer()
    {
        VideoClip clip = namedClip(u"Harbour at dawn"_s);
        PrivateImageReveals reveals;
        // Built without a gallery. The reveals are declared first so that they outlive the sheet
        // that points to them.
        VideoClipDetail detail(clip, {}, {}, &reveals);
        QCOMPARE(VideoClipDetail::maskIdentity(clip).ids, QSet<QUuid>{clip.id});
        QCOMPARE(VideoClipDetail::maskIdentity(clip).digests.size(), 1);
        // The digest comes from the shot's image: without one, the set of digests is empty.
        clip.shot.image.clear();
        QVERIFY(VideoClipDetail::maskIdentity(clip).digests.isEmpty());
        detail.setMasked(true);
        detail.show();
        QVERIFY(detail.isPlayerMasked());
        QVERIFY(showsText(detail, u"Harbour at dawn"_s));
        buttonNamed(detail, u"Reveal video"_s)->click();
        // Revealing lifts the mask although setMasked(true) has not been taken back.
        QVERIFY(!detail.isPlayerMasked());
    }

    void postersShowTheFrameOrSayUnavailable()
    {
        // Asks for the real poster extraction, with one clip that has frames and one whose bytes
        // hold no movie.
        Gallery g({namedClip(u"Harbour at dawn"_s, true, fixtureClip()), namedClip(u"Broken"_s)}, true);
        VideoClipPosterView *good = g.view->posterView(g.idOf(u"Harbour at dawn"_s));
        VideoClipPosterView *broken = g.view->posterView(g.idOf(u"Broken"_s));
        QTRY_COMPARE_WITH_TIMEOUT(good->phase(), VideoClipPosterView::Phase::shown, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(broken->phase(), VideoClipPosterView::Phase::failed, 20000);
        QVERIFY(showsText(*broken, u"Preview unavailable"_s));
        // The size of the fixture's own frame, so the poster was not scaled.
        QCOMPARE(QImage::fromData(good->poster()).size(), QSize(320, 240));
        // Both extractions have given their slot back, the failed one too.
        QCOMPARE(VideoThumbnailSlots::shared().active(), 0);
    }
};

QTEST_MAIN(tst_VideoGalleryView)
#include "tst_VideoGalleryView.moc"
