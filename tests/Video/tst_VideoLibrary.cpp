#include "PropertyList.h"
#include "VideoError.h"
#include "VideoFixtures.h"

#include <QtTest>

#include <cmath>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

using LibraryChange = std::function<void(VideoLibrary &)>;
Q_DECLARE_METATYPE(LibraryChange)

namespace {

VideoLibrary sampleLibrary()
{
    VideoLibrary library;
    library.shots = {validShot(0xff010203), validShot(0xff040506)};
    library.pending = {samplePending()};
    library.clips = {sampleClip()};
    return library;
}

// The case of the VideoError validation throws, by name.
QString verdictOf(const VideoLibrary &library)
{
    try {
        library.validate(testVideoOrigin());
        return u"valid"_s;
    } catch (const VideoError &error) {
        switch (error.errorCase()) {
        case VideoError::Case::storageLimit:
            return u"storageLimit"_s;
        case VideoError::Case::invalidShot:
            return u"invalidShot"_s;
        case VideoError::Case::damagedLibrary:
            return u"damagedLibrary"_s;
        default:
            return u"other"_s;
        }
    }
}

} // namespace

class tst_VideoLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void validation_data()
    {
        QTest::addColumn<LibraryChange>("change");
        QTest::addColumn<QString>("verdict");
        const auto row = [](const char *name, LibraryChange change, const char *verdict) {
            QTest::newRow(name) << change << QString::fromLatin1(verdict);
        };
        row(
            "sample", [](VideoLibrary &) {}, "valid");
        row(
            "empty", [](VideoLibrary &l) { l = VideoLibrary{}; }, "valid");
        row(
            "version 2", [](VideoLibrary &l) { l.version = 2; }, "storageLimit");
        row(
            "two planned shots with one id", [](VideoLibrary &l) { l.shots[1].id = l.shots[0].id; }, "storageLimit");
        row(
            "two pending tasks with one id", [](VideoLibrary &l) { l.pending.append(l.pending[0]); }, "storageLimit");
        row(
            "two clips with one id", [](VideoLibrary &l) { l.clips.append(l.clips[0]); }, "storageLimit");
        row(
            "a pending task and a clip with one id", [](VideoLibrary &l) { l.clips[0].id = l.pending[0].id; },
            "storageLimit");
        row(
            "a planned shot and a pending shot with one id",
            [](VideoLibrary &l) { l.pending[0].shot.id = l.shots[0].id; }, "valid");
        row(
            "a 12.5 s planned shot", [](VideoLibrary &l) { l.shots[0].duration = 12.5; }, "invalidShot");
        row(
            "a clip's shot breaks a rule", [](VideoLibrary &l) { l.clips[0].shot.image.clear(); }, "invalidShot");
        row(
            "a repeated id wins over a broken shot",
            [](VideoLibrary &l) {
                l.shots[0].duration = 40;
                l.clips.append(l.clips[0]);
            },
            "storageLimit");
        row(
            "pending with result URL and cost",
            [](VideoLibrary &l) {
                l.pending[0].resultURL = clipURL();
                l.pending[0].cost = 0.2;
            },
            "valid");
        row(
            "pending result URL on another host",
            [](VideoLibrary &l) { l.pending[0].resultURL = QUrl(u"https://other.test.invalid/video/a.mp4"_s); },
            "damagedLibrary");
        row(
            "pending result URL over http",
            [](VideoLibrary &l) { l.pending[0].resultURL = QUrl(u"http://clips.test.invalid/video/a.mp4"_s); },
            "damagedLibrary");
        row(
            "pending cost NaN", [](VideoLibrary &l) { l.pending[0].cost = std::nan(""); }, "damagedLibrary");
        row(
            "clip starting with moov",
            [](VideoLibrary &l) { l.clips[0].data = mp4Box("moov", 0) + mp4Box("ftyp", 8) + mp4Box("mdat", 8); },
            "damagedLibrary");
        row(
            "clip cost -1", [](VideoLibrary &l) { l.clips[0].cost = -1; }, "damagedLibrary");
        row(
            "clip cost 0", [](VideoLibrary &l) { l.clips[0].cost = 0; }, "valid");
    }

    void validation()
    {
        QFETCH(LibraryChange, change);
        QFETCH(QString, verdict);
        VideoLibrary library = sampleLibrary();
        change(library);
        const VideoLibrary before = library;
        QCOMPARE(verdictOf(library), verdict);
        QCOMPARE(library, before);
    }

    void clipEqualityIgnoresWhereItIsStored()
    {
        VideoClip a = sampleClip();
        VideoClip b = a;
        b.storageURL = QUrl::fromLocalFile(u"/somewhere/else.mp4"_s);
        QCOMPARE(a, b);
        QVERIFY(!b.toPropertyList().find(u"storageURL"_s));
        QVERIFY(!VideoClip::fromPropertyList(b.toPropertyList()).storageURL);
    }

    // Optional fields are left out when absent and read back as absent.
    void keyedForms()
    {
        PendingVideo bare;
        bare.id = QUuid::createUuid();
        bare.shot = validShot();
        QCOMPARE(bare.toPropertyList().keys(), (QStringList{u"id"_s, u"shot"_s}));
        QCOMPARE(PendingVideo::fromPropertyList(PropertyList::fromBinary(bare.toPropertyList().toBinary())), bare);

        PendingVideo full = bare;
        full.resultURL = clipURL(u"x.mp4?sig=a%2Fb"_s);
        full.cost = 0.125;
        full.state = MediaJobState::ambiguous;
        full.trackingAbandoned = false;
        QCOMPARE(full.toPropertyList().at(u"state"_s).toString(), u"ambiguous"_s);
        QCOMPARE(PendingVideo::fromPropertyList(PropertyList::fromBinary(full.toPropertyList().toBinary())), full);

        const VideoLibrary library = sampleLibrary();
        QCOMPARE(VideoLibrary::fromPropertyList(PropertyList::fromBinary(library.toPropertyList().toBinary())),
                 library);

        PropertyList noDate = library.clips[0].toPropertyList();
        PropertyList withoutDate;
        for (const QString &key : noDate.keys()) {
            if (key != u"createdAt"_s)
                withoutDate.insert(key, noDate.at(key));
        }
        QVERIFY_THROWS_EXCEPTION(PropertyListError, VideoClip::fromPropertyList(withoutDate));
        PropertyList withoutCost;
        for (const QString &key : noDate.keys()) {
            if (key != u"cost"_s)
                withoutCost.insert(key, noDate.at(key));
        }
        QCOMPARE(VideoClip::fromPropertyList(withoutCost).cost, std::nullopt);

        PropertyList badState = full.toPropertyList();
        badState.insert(u"state"_s, PropertyList::string(u"done"_s));
        QVERIFY_THROWS_EXCEPTION(PropertyListError, PendingVideo::fromPropertyList(badState));
    }
};

QTEST_MAIN(tst_VideoLibrary)
#include "tst_VideoLibrary.moc"
