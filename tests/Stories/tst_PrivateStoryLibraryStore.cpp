/*
 * Saves stories and pictures in a PrivateStoryLibraryStore and reads them back to check listing
 * order, picture limits, ownership by story and removal. The last test swaps the default loader
 * for one that parks on HeldLoad, so that a removal can be slipped between the start of a store
 * call and the end of its load. storeInto() awaits that call as a coroutine of its own and leaves
 * the result in a shared StoreOutcome, which the test reads once the load has been released.
 */
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "Cancellation.h"
#include "PrivateStoryLibraryStore.h"
#include "StoryLibraryFixtures.h"
#include "StoryMediaError.h"

#include <QTest>

#include <coroutine>

using namespace tessary;
using namespace tessary::test;
using PrivateMediaCase = StoryMediaError::Case;

namespace {

// A picture load the test lets finish when it chooses.
struct HeldLoad {
    // Set only while a load is suspended; it does not own the coroutine frame, it only says what
    // to resume.
    std::coroutine_handle<> waiter;
    bool released = false;

    // Reads the HeldLoad through a bare pointer, so the HeldLoad has to outlive the suspended
    // load; the test's shared pointer sees to that.
    struct Awaiter {
        HeldLoad *load;
        bool await_ready() const { return load->released; }
        void await_suspend(std::coroutine_handle<> handle) { load->waiter = handle; }
        void await_resume() const {}
    };
    void release()
    {
        // The flag goes up before the resume, so a load that first awaits after release() passes
        // straight through. Exchanging the handle for null first means a second release() cannot
        // resume the same coroutine again.
        released = true;
        if (auto handle = std::exchange(waiter, nullptr))
            handle.resume();
    }
};

struct StoreOutcome {
    bool done = false;
    std::optional<QUrl> url;
    std::exception_ptr error;
};

// Both parameters are taken by value, so the coroutine frame keeps the task and the outcome alive
// across its suspension.
QCoro::Task<> storeInto(QCoro::Task<QUrl> task, std::shared_ptr<StoreOutcome> outcome)
{
    try {
        outcome->url = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last, after either branch, so a reader that sees `done` finds the URL or the error
    // already in place.
    outcome->done = true;
}

GeneratedImage imageOf(const QByteArray &bytes, const std::optional<QString> &type = std::nullopt)
{
    GeneratedImage image;
    image.data = bytes;
    image.mimeType = type;
    return image;
}

} // namespace

class tst_PrivateStoryLibraryStore : public QObject {
    Q_OBJECT

    static PrivateStoryLibraryStore makeStore()
    {
        return PrivateStoryLibraryStore(PrivateStoryLibraryStore::defaultLoadImageData({}));
    }

private Q_SLOTS:
    void storiesListInTitleOrder()
    {
        // Plain code unit order would put "Story 10" before "story 2" because of the capital, and
        // ignoring case alone would still do so because '1' sorts before '2'. The expected list
        // needs both case ignored and digits compared as numbers.
        PrivateStoryLibraryStore store = makeStore();
        store.save(storyDocument(u"1"_qs, u"Story 10"_qs));
        store.save(storyDocument(u"2"_qs, u"story 2"_qs));
        store.save(storyDocument(u"3"_qs, u"Alpha"_qs));
        StoryDocument replaced = storyDocument(u"2"_qs, u"story 2"_qs, 42);
        store.save(replaced); // the same id keeps only the second
        QStringList titles;
        const QList<StoryDocument> listed = store.loadStories();
        for (const StoryDocument &document : listed)
            titles.append(document.title);
        QCOMPARE(titles, (QStringList{u"Alpha"_qs, u"story 2"_qs, u"Story 10"_qs}));
        QCOMPARE(listed.at(1), replaced);
    }

    void storeIllustration_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Tells an image whose data is present but empty from one with no data at all; the two
        // fail with different cases.
        QTest::addColumn<bool>("hasBytes");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("declared");
        QTest::addColumn<int>("failure"); // -1: stored
        const QByteArray png = pngImage(2, 2);
        // A real PNG padded with zero bytes up to the cap, so that size is the only thing under
        // test; the padding after the picture must not make it unsupported.
        QByteArray atCap = png;
        atCap.resize(maximumStoryIllustrationBytes, '\0');
        QTest::newRow("png") << png << true << QString() << QString() << -1;
        QTest::newRow("exactly the cap") << atCap << true << QString() << QString() << -1;
        QTest::newRow("one over the cap")
            << atCap + 'x' << true << QString() << QString() << int(PrivateMediaCase::imageTooLarge);
        // Zero bytes share the case used for too many: the size is refused at both ends.
        QTest::newRow("empty") << QByteArray() << true << QString() << QString()
                               << int(PrivateMediaCase::imageTooLarge);
        // The bytes are a picture of a known kind, but they contradict the declared type, and that
        // alone is enough for a refusal.
        QTest::newRow("jpeg declared png")
            << jpegImage(2, 2) << true << QString() << u"image/png"_qs << int(PrivateMediaCase::unsupportedImage);
        QTest::newRow("neither bytes nor URL")
            << QByteArray() << false << QString() << QString() << int(PrivateMediaCase::missingImageData);
        QTest::newRow("file URL without bytes")
            << QByteArray() << false << u"file:///tmp/a.png"_qs << QString() << int(PrivateMediaCase::missingImageData);
        // Unlike the file URL above, this one gets as far as the download step, hence the
        // different case.
        QTest::newRow("http URL not of the bridge") << QByteArray() << false << u"http://127.0.0.1:9/a.png"_qs
                                                    << QString() << int(PrivateMediaCase::downloadFailed);
    }
    void storeIllustration()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, hasBytes);
        QFETCH(QString, url);
        QFETCH(QString, declared);
        QFETCH(int, failure);
        PrivateStoryLibraryStore store = makeStore();
        GeneratedImage image;
        if (hasBytes)
            image.data = bytes;
        if (!url.isEmpty())
            image.url = QUrl(url);
        if (!declared.isEmpty())
            image.mimeType = declared;
        try {
            const QUrl stored = await(store.storeIllustration(image, u"s"_qs, u"c"_qs));
            QCOMPARE(failure, -1);
            QCOMPARE(stored.scheme(), u"private-story-media"_qs);
            // Skips "private-story-media:", 19 characters of scheme and the colon.
            const QString key = stored.toString().sliced(20);
            // Parsing the key and writing it again must give the same text, which pins it to an
            // upper-case UUID without braces; a malformed key parses to the null UUID and differs.
            QCOMPARE(key, QUuid::fromString(key).toString(QUuid::WithoutBraces).toUpper());
            QCOMPARE(store.mediaData(stored.toString()), std::optional(bytes));
            QCOMPARE(store.mediaFileURL(stored.toString(), u"s"_qs), std::nullopt);
        } catch (const StoryMediaError &error) {
            QCOMPARE(int(error.errorCase()), failure);
        }
    }

    void mediaBelongsToItsStory()
    {
        PrivateStoryLibraryStore store = makeStore();
        store.save(storyDocument(u"a"_qs));
        store.save(storyDocument(u"b"_qs));
        const QByteArray png = pngImage(2, 2);
        const QUrl ofA = await(store.storeIllustration(imageOf(png), u"a"_qs, u"c"_qs));
        // The same bytes for the same story get a URL of their own, so removing one leaves the
        // other readable.
        const QUrl twiceOfA = await(store.storeIllustration(imageOf(png), u"a"_qs, u"c"_qs));
        const QUrl ofB = await(store.storeIllustration(imageOf(png), u"b"_qs, u"c"_qs));
        QVERIFY(ofA != twiceOfA);
        store.removeMedia(ofA, u"b"_qs); // another story's: ignored
        QVERIFY(store.mediaData(ofA.toString()));
        store.removeMedia(QUrl::fromLocalFile(u"/tmp/x.png"_qs), u"a"_qs); // another scheme: ignored
        store.removeMedia(ofA, u"a"_qs);
        QCOMPARE(store.mediaData(ofA.toString()), std::nullopt);
        QCOMPARE(store.mediaData(u"private-story-media:unknown"_qs), std::nullopt);
        QCOMPARE(store.mediaData(u"https://example.com/a.png"_qs), std::nullopt);
        // `twiceOfA` was never removed by itself, so its loss below shows that deleting a story
        // takes its pictures along, while the picture of "b" stays.
        store.deleteStory(u"a"_qs);
        QCOMPARE(store.mediaData(twiceOfA.toString()), std::nullopt);
        QCOMPARE(store.mediaData(ofB.toString()), std::optional(png));
        QCOMPARE(store.loadStories().size(), 1);
        store.deleteStory(u"unknown"_qs);
        store.eraseAll();
        QVERIFY(store.loadStories().isEmpty());
        QCOMPARE(store.mediaData(ofB.toString()), std::nullopt);
    }

    // A picture whose load ends after its story or the library went is not kept.
    void loadEndingAfterARemovalIsDropped_data()
    {
        QTest::addColumn<QString>("removal");
        QTest::addColumn<bool>("kept");
        QTest::newRow("delete of its story") << u"delete"_qs << false;
        QTest::newRow("erase") << u"erase"_qs << false;
        QTest::newRow("delete of another story") << u"other"_qs << true;
    }
    void loadEndingAfterARemovalIsDropped()
    {
        QFETCH(QString, removal);
        QFETCH(bool, kept);
        auto held = std::make_shared<HeldLoad>();
        // `image` is a by-value parameter, so it lives in the coroutine frame and can still be
        // read after the suspension.
        PrivateStoryLibraryStore store([held](GeneratedImage image) -> QCoro::Task<QByteArray> {
            co_await HeldLoad::Awaiter{held.get()};
            co_return QByteArray(*image.data);
        });
        auto outcome = std::make_shared<StoreOutcome>();
        // A QCoro task starts running at once, so the load is under way before the removal below.
        // No story is saved here: the deletion has to reach the pending load even so.
        QCoro::Task<> task = storeInto(store.storeIllustration(imageOf(pngImage(2, 2)), u"a"_qs, u"c"_qs), outcome);
        if (removal == u"delete")
            store.deleteStory(u"a"_qs);
        else if (removal == u"erase")
            store.eraseAll();
        else
            store.deleteStory(u"b"_qs);
        held->release();
        // Keeps the event loop turning, as the store may finish only after release() has returned.
        QTRY_VERIFY(outcome->done);
        if (kept) {
            QVERIFY(outcome->url);
            QVERIFY(store.mediaData(outcome->url->toString()));
        } else {
            QVERIFY_THROWS_EXCEPTION(CancelledError, std::rethrow_exception(outcome->error));
        }
    }
};

QTEST_GUILESS_MAIN(tst_PrivateStoryLibraryStore)
#include "tst_PrivateStoryLibraryStore.moc"
