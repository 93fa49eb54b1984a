/*
 * Checks how callers queue for thumbnail slots, how a poster is taken from a clip's bytes, and how
 * a clip held in memory is played and let go. The slot tests start detached coroutines that note
 * their outcome in a shared Caller, and settle() turns the event loop until they have run as far
 * as they can. Each slot or poster test has its own slots, so counts do not mix between tests. The
 * expected poster comes from a separate decoding of the whole clip by QMediaPlayer.
 */
#include "AwaitTask.h"
#include "DetachedTask.h"
#include "ManualClock.h"
#include "MemoryVideoMedia.h"
#include "VideoError.h"
#include "VideoFixtures.h"
#include "VideoMedia.h"
#include "VideoThumbnailSlots.h"

#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// One caller of the slots: what became of its acquire.
struct Caller {
    // A caller stays at waiting until its acquire returns or throws, so a test can tell one still
    // in line from one that was let through or turned away.
    enum class Outcome { waiting, holding, cancelled };
    Outcome outcome = Outcome::waiting;
    CancellationSource cancellation;
};

// The coroutine shares ownership of the caller, but holds slots and order by reference, so those
// must outlive it. It never releases its slot: the test does that by calling release() itself.
void startAcquire(VideoThumbnailSlots &slots, const std::shared_ptr<Caller> &caller, QList<int> *order = nullptr,
                  int number = 0)
{
    startDetached([&slots, caller, order, number]() -> QCoro::Task<> {
        try {
            // Suspends while no slot is free. Numbers are added to the order only after this, so
            // the list shows the sequence in which slots were granted.
            co_await slots.acquire(caller->cancellation.token());
            caller->outcome = Caller::Outcome::holding;
            if (order)
                order->append(number);
        } catch (const CancelledError &) {
            caller->outcome = Caller::Outcome::cancelled;
        }
    });
}

void settle()
{
    // Several turns, because a coroutine that resumes in one turn can queue work for the next.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

// Every frame of the clip by its start time in microseconds, decoded from the start.
QMap<qint64, QImage> everyFrame(const QByteArray &clip)
{
    // The player reads from this buffer without owning it, so it is declared first and destroyed
    // last.
    QBuffer buffer;
    buffer.setData(clip);
    buffer.open(QIODevice::ReadOnly);
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    QMap<qint64, QImage> frames;
    bool ended = false;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&frames](const QVideoFrame &frame) {
        // Invalid frames carry no picture and are skipped. The fixed format lets images be
        // compared pixel by pixel with a poster converted the same way.
        if (frame.isValid())
            frames.insert(frame.startTime(), frame.toImage().convertToFormat(QImage::Format_RGB32));
    });
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &sink, [&ended](QMediaPlayer::MediaStatus status) {
        // Once true it stays true, whatever status follows. Media that cannot be played also
        // counts as ended, so the wait below does not run its full 30 seconds.
        ended = ended || status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia;
    });
    // The bytes come from the buffer; the URL only gives the stream a name.
    player.setSourceDevice(&buffer, QUrl(u"tessary-video://frames/clip.mp4"_s));
    player.play();
    // On a timeout the frames gathered so far are returned, and the caller's comparison decides.
    if (!QTest::qWaitFor([&ended] { return ended; }, 30000))
        qWarning("the fixture clip did not play to its end");
    return frames;
}

// Waits for the coroutine to finish, so passing slots and clock by reference is sound here, and an
// error in it is thrown to the caller. The empty token means that it is never cancelled.
QByteArray posterOf(const QByteArray &clip, VideoThumbnailSlots &slots, AsyncClock &clock)
{
    return await(videoPosterFrame(clip, {}, slots, clock));
}

} // namespace

class tst_VideoMedia : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useFFmpegMediaBackend(); }

    void atMostTwoHoldersAndTheRestInOrder()
    {
        VideoThumbnailSlots slots;
        QList<std::shared_ptr<Caller>> callers;
        QList<int> order;
        for (int number = 0; number < 5; ++number) {
            callers.append(std::make_shared<Caller>());
            startAcquire(slots, callers.last(), &order, number);
        }
        settle();
        // Callers 0 and 1 were let in at once, which leaves 2, 3 and 4 in line.
        QCOMPARE(slots.active(), 2);
        QCOMPARE(order, (QList<int>{0, 1}));
        QCOMPARE(slots.waitingIdentifiers().size(), 3);

        // A slot given up with waiters passes to the first of them: `active` stays.
        slots.release();
        settle();
        QCOMPARE(slots.active(), 2);
        QCOMPARE(order, (QList<int>{0, 1, 2}));
        // Two releases before the loop turns again must go to callers 3 and 4 in that order, not
        // both to the same waiter.
        slots.release();
        slots.release();
        settle();
        QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4}));
        QCOMPARE(slots.active(), 2);
        // Nobody is waiting now, so the count really drops, from 2 to 1.
        slots.release();
        QCOMPARE(slots.active(), 1);
        slots.release();
        QCOMPARE(slots.active(), 0);
        // One release more than there are holders: the count stays at 0 and does not go negative.
        slots.release();
        QCOMPARE(slots.active(), 0);
    }

    void cancellingAWaiterLeavesTheLineInOrder()
    {
        VideoThumbnailSlots slots;
        auto first = std::make_shared<Caller>();
        auto second = std::make_shared<Caller>();
        auto leaving = std::make_shared<Caller>();
        auto next = std::make_shared<Caller>();
        // The order of this list is the order of the line: the first two get the slots and the
        // last two wait.
        for (const auto &caller : {first, second, leaving, next})
            startAcquire(slots, caller);
        settle();
        // Takes one waiter out of the line. It held nothing, so the count stays at 2 and the next
        // release goes to the caller behind it.
        leaving->cancellation.cancel();
        settle();
        QCOMPARE(leaving->outcome, Caller::Outcome::cancelled);
        QCOMPARE(slots.active(), 2);
        QCOMPARE(slots.waitingIdentifiers().size(), 1);
        slots.release();
        settle();
        QCOMPARE(next->outcome, Caller::Outcome::holding);
        QCOMPARE(slots.active(), 2);
    }

    void anAlreadyCancelledCallerTouchesNothing()
    {
        VideoThumbnailSlots slots;
        auto cancelled = std::make_shared<Caller>();
        // Cancelled before it asks. Both slots are free, yet it gets none and does not enter the
        // line.
        cancelled->cancellation.cancel();
        startAcquire(slots, cancelled);
        settle();
        QCOMPARE(cancelled->outcome, Caller::Outcome::cancelled);
        QCOMPARE(slots.active(), 0);
        QVERIFY(slots.waitingIdentifiers().isEmpty());
    }

    void aSlotHandedOverAsItsWaiterIsCancelledIsHeld()
    {
        VideoThumbnailSlots slots;
        auto first = std::make_shared<Caller>();
        auto second = std::make_shared<Caller>();
        auto third = std::make_shared<Caller>();
        for (const auto &caller : {first, second, third})
            startAcquire(slots, caller);
        settle();
        // The slot passes to the third caller, then its cancellation comes before it resumes.
        slots.release();
        // The release already counted this slot as the third caller's. Were the cancellation to
        // win now, the slot would have no holder to give it back, so the acquire has to succeed.
        third->cancellation.cancel();
        settle();
        QCOMPARE(third->outcome, Caller::Outcome::holding);
        QCOMPARE(slots.active(), 2);
        // Two releases bring the count to 0, so the handed over slot was counted once.
        slots.release();
        slots.release();
        QCOMPARE(slots.active(), 0);
    }

    void posterIsTheMiddleFrameFromMemory()
    {
        const QByteArray clip = fixtureClip();
        VideoThumbnailSlots slots;
        ManualClock clock;
        const QByteArray png = posterOf(clip, slots, clock);
        // The slot is back as soon as the poster is returned, with no further turn of the event
        // loop.
        QCOMPARE(slots.active(), 0);
        QVERIFY(png.startsWith("\x89PNG"));
        // No text or time chunks, so the file carries no such details beside the picture.
        QVERIFY(!png.contains("tEXt") && !png.contains("tIME"));
        const QImage poster = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
        QVERIFY(poster.width() <= posterMaximumWidth && poster.height() <= posterMaximumHeight);
        QCOMPARE(poster.size(), QSize(320, 240));

        // The fixture's frames differ from one another; the poster is the one at 1.5 of 3 s.
        const QMap<qint64, QImage> frames = everyFrame(clip);
        // Keys are in microseconds: half of 3 s is 1'500'000.
        QVERIFY(frames.contains(1'500'000));
        QCOMPARE(poster, frames.value(1'500'000));
        // Rules out a poster that is simply the first frame.
        QVERIFY(poster != frames.first());
    }

    void bytesWithoutAFrameFailAndGiveTheSlotBack_data()
    {
        QTest::addColumn<QByteArray>("clip");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("junk") << QByteArray(20000, '\x5a');
        QTest::newRow("boxes without a movie") << minimalMP4(64);
        QTest::newRow("cut after its header") << fixtureClip().left(1200);
    }
    void bytesWithoutAFrameFailAndGiveTheSlotBack()
    {
        QFETCH(QByteArray, clip);
        VideoThumbnailSlots slots;
        ManualClock clock;
        QVERIFY_THROWS_EXCEPTION(VideoError, posterOf(clip, slots, clock));
        // The slot must be back by the time the error reaches the caller, for the empty clip as
        // for the cut one.
        QCOMPARE(slots.active(), 0);
        // No sleeper may be left on the clock. Its end can take some turns of the event loop, so
        // it is waited for.
        QTRY_COMPARE(clock.sleeperCount(), 0);
    }

    void cancellingAnExtractionReleasesItsSlotToTheNextWaiter()
    {
        VideoThumbnailSlots slots;
        ManualClock clock;
        auto holder = std::make_shared<Caller>();
        // Takes one of the two slots and keeps it, so the extraction gets the last one and the
        // waiter below has to queue.
        startAcquire(slots, holder);
        bool cancelled = false;
        CancellationSource cancellation;
        startDetached([&]() -> QCoro::Task<> {
            try {
                co_await videoPosterFrame(fixtureClip(), cancellation.token(), slots, clock);
            } catch (const CancelledError &) {
                cancelled = true;
            }
        });
        auto waiter = std::make_shared<Caller>();
        startAcquire(slots, waiter);
        settle();
        QCOMPARE(slots.active(), 2);
        cancellation.cancel();
        QTRY_VERIFY(cancelled);
        // The freed slot is passed to the waiter, which needs the event loop to resume. The count
        // is 2 again: the holder and the former waiter.
        settle();
        QCOMPARE(waiter->outcome, Caller::Outcome::holding);
        QCOMPARE(slots.active(), 2);
    }

    void playbackPlaysTheClipFromMemoryAndLetsGo()
    {
        VideoMedia *media = VideoMedia::shared();
        QVERIFY(media);
        // This and the list below are written to by the handlers, so they are declared before the
        // playback and outlive it.
        qint64 latest = -1;
        QList<bool> playing;
        VideoMedia::PlaybackHandlers handlers;
        handlers.frame = [&latest](const QImage &frame, qint64 start) {
            // Empty pictures do not count, and the maximum keeps the furthest start time seen, in
            // microseconds.
            if (!frame.isNull())
                latest = std::max(latest, start);
        };
        handlers.playingChanged = [&playing](bool now) { playing.append(now); };
        const std::unique_ptr<VideoMedia::Playback> playback = media->openPlayback(fixtureClip(), handlers);
        QVERIFY(!playback->isPlaying());
        QCOMPARE(playback->positionMilliseconds(), 0);
        playback->play();
        // Waits until a frame from at least one second into the clip has arrived, which shows more
        // than a first picture.
        QTRY_VERIFY_WITH_TIMEOUT(latest >= 1'000'000, 30000);
        QVERIFY(playback->isPlaying());
        // value(0) gives false for an empty list, so a missing report fails the comparison and
        // does not read out of range.
        QCOMPARE(playing.value(0), true);
        QVERIFY(playback->positionMilliseconds() > 0);
        // Released, it lets go of the clip: it stops and plays no more.
        playback->release();
        QTRY_VERIFY(!playback->isPlaying());
        QCOMPARE(playing.last(), false);
        // Lets frames that were already on their way arrive before the last one is noted.
        settle();
        const qint64 seen = latest;
        playback->play();
        // A real wait: a clip that was still playing would deliver new frames in this time and
        // change the latest start.
        QTest::qWait(200);
        QVERIFY(!playback->isPlaying());
        QCOMPARE(latest, seen);
    }
};

QTEST_MAIN(tst_VideoMedia)
#include "tst_VideoMedia.moc"
