#include "PropertyList.h"
#include "VideoError.h"
#include "VideoFixtures.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

using ShotChange = std::function<void(VideoShot &)>;
Q_DECLARE_METATYPE(ShotChange)

namespace {

// A PNG padded after its end to exactly `bytes` bytes: the reader still sees its header.
QByteArray paddedPNG(qsizetype bytes)
{
    QByteArray png = pngImage(2, 2);
    png.append(QByteArray(bytes - png.size(), '\0'));
    return png;
}

const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // five scalars, one character

} // namespace

class tst_VideoShot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void validation_data()
    {
        QTest::addColumn<ShotChange>("change");
        QTest::addColumn<bool>("valid");

        QTest::newRow("valid") << ShotChange([](VideoShot &) {}) << true;
        QTest::newRow("empty image") << ShotChange([](VideoShot &s) { s.image.clear(); }) << false;
        QTest::newRow("8 MiB image") << ShotChange([](VideoShot &s) { s.image = paddedPNG(8'388'608); }) << true;
        QTest::newRow("8 MiB + 1 image") << ShotChange([](VideoShot &s) { s.image = paddedPNG(8'388'609); }) << false;
        QTest::newRow("4096 square") << ShotChange([](VideoShot &s) { s.image = pngImage(4096, 4096); }) << true;
        QTest::newRow("4097 wide") << ShotChange([](VideoShot &s) { s.image = pngImage(4097, 1); }) << false;
        QTest::newRow("4097 high") << ShotChange([](VideoShot &s) { s.image = pngImage(1, 4097); }) << false;
        QTest::newRow("JPEG") << ShotChange([](VideoShot &s) {
            s.image = encodedImage(solidImage(8, 8, 0xff00ff00), "jpg");
        }) << false;
        QTest::newRow("WebP") << ShotChange([](VideoShot &s) {
            s.image = QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) + QByteArray(16, '\0');
        }) << false;
        QTest::newRow("PNG signature, no header")
            << ShotChange([](VideoShot &s) { s.image = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, 'z'); })
            << false;
        QTest::newRow("1.2 s") << ShotChange([](VideoShot &s) { s.duration = 1.2; }) << true;
        QTest::newRow("12 s") << ShotChange([](VideoShot &s) { s.duration = 12; }) << true;
        QTest::newRow("1.19 s") << ShotChange([](VideoShot &s) { s.duration = 1.19; }) << false;
        QTest::newRow("12.01 s") << ShotChange([](VideoShot &s) { s.duration = 12.01; }) << false;
        QTest::newRow("NaN s") << ShotChange([](VideoShot &s) { s.duration = std::nan(""); }) << false;
        QTest::newRow("infinite s") << ShotChange([](VideoShot &s) {
            s.duration = std::numeric_limits<double>::infinity();
        }) << false;
        QTest::newRow("blank prompt") << ShotChange([](VideoShot &s) { s.prompt = u" \n\t "_s; }) << false;
        QTest::newRow("one character") << ShotChange([](VideoShot &s) { s.prompt = u"  a \n"_s; }) << false;
        QTest::newRow("two characters") << ShotChange([](VideoShot &s) { s.prompt = u" ab "_s; }) << true;
        QTest::newRow("3000 scalars") << ShotChange([](VideoShot &s) { s.prompt = QString(3000, u'm'); }) << true;
        QTest::newRow("3001 scalars") << ShotChange([](VideoShot &s) { s.prompt = QString(3001, u'm'); }) << false;
        QTest::newRow("600 families are 3000 scalars")
            << ShotChange([](VideoShot &s) { s.prompt = family.repeated(600); }) << true;
        QTest::newRow("600 families and one letter")
            << ShotChange([](VideoShot &s) { s.prompt = family.repeated(600) + u'a'; }) << false;
        QTest::newRow("own prompt off, empty prompt") << ShotChange([](VideoShot &s) {
            s.usesMotionPrompt = false;
            s.prompt.clear();
        }) << true;
        QTest::newRow("own prompt off, long prompt") << ShotChange([](VideoShot &s) {
            s.usesMotionPrompt = false;
            s.prompt = QString(5000, u'x');
        }) << true;
        QTest::newRow("empty name") << ShotChange([](VideoShot &s) { s.name.clear(); }) << true;
        QTest::newRow("120 families as the name")
            << ShotChange([](VideoShot &s) { s.name = family.repeated(120); }) << true;
        QTest::newRow("121 characters as the name")
            << ShotChange([](VideoShot &s) { s.name = QString(121, u'n'); }) << false;
        QTest::newRow("untrimmed name of 120")
            << ShotChange([](VideoShot &s) { s.name = u' ' + QString(118, u'n') + u' '; }) << true;
    }

    void validation()
    {
        QFETCH(ShotChange, change);
        QFETCH(bool, valid);
        VideoShot shot = validShot();
        change(shot);
        if (valid) {
            shot.validate();
            return;
        }
        try {
            shot.validate();
            QFAIL("the shot passed");
        } catch (const VideoError &error) {
            QCOMPARE(error.errorCase(), VideoError::Case::invalidShot);
        }
    }

    // What the store reads of a clip's image it leaves in its file: the first 24 bytes.
    void pngHeaders_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("a PNG") << pngImage(64, 48).left(24) << true;
        QTest::newRow("4096 by 4096") << pngImage(4096, 4096).left(24) << true;
        QTest::newRow("4097 wide") << pngImage(4097, 1).left(24) << false;
        QTest::newRow("4097 high") << pngImage(1, 4097).left(24) << false;
        QByteArray zero = pngImage(8, 8).left(24);
        zero.replace(20, 4, QByteArray(4, '\0'));
        QTest::newRow("0 high") << zero << false;
        QTest::newRow("23 bytes") << pngImage(8, 8).left(23) << false;
        QTest::newRow("a JPEG") << jpegImage(8, 8).left(24) << false;
    }

    void pngHeaders()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, allowed);
        QCOMPARE(VideoShot::hasAllowedPNGHeader(head), allowed);
    }

    // An image left in the library's file counts by its size; its content was checked when it
    // was read back.
    void anImageInItsFile()
    {
        VideoShot shot = validShot();
        shot.imageFile = StoredFile{u"/nowhere/a.png"_s, shot.image.size()};
        shot.image.clear();
        shot.validate();
        shot.imageFile->size = VideoShot::maximumImageBytes + 1;
        QVERIFY_THROWS_EXCEPTION(VideoError, shot.validate());
    }

    void texts()
    {
        QCOMPARE(VideoShot::defaultMotionPrompt().toUtf8().size(), 99);
        QCOMPARE(VideoError(VideoError::Case::invalidShot).message(),
                 u"Choose a PNG starting image up to 8 MB and 4096 pixels per side, a 2\u20133000 character motion "
                 "prompt, and a duration from 1.2 to 12 seconds."_s);
        VideoShot shot = validShot();
        QCOMPARE(shot.sentPrompt(), u"The boats sway gently."_s);
        shot.usesMotionPrompt = false;
        QCOMPARE(shot.sentPrompt(), VideoShot::defaultMotionPrompt());
        const VideoShot fresh;
        QCOMPARE(fresh.name, u"Untitled shot"_s);
        QVERIFY(!fresh.id.isNull());
    }

    // All eight keys written and required; a wrong kind or an unknown resolution fails.
    void keyedForm()
    {
        const VideoShot shot = validShot();
        const PropertyList keyed = shot.toPropertyList();
        QCOMPARE(keyed.keys(), (QStringList{u"id"_s, u"name"_s, u"image"_s, u"prompt"_s, u"usesMotionPrompt"_s,
                                            u"duration"_s, u"resolution"_s, u"cameraFixed"_s}));
        QCOMPARE(keyed.at(u"resolution"_s).toString(), u"720p"_s);
        QCOMPARE(VideoShot::fromPropertyList(PropertyList::fromBinary(keyed.toBinary())), shot);

        for (const QString &key : keyed.keys()) {
            PropertyList without;
            for (const QString &other : keyed.keys()) {
                if (other != key)
                    without.insert(other, keyed.at(other));
            }
            QVERIFY_THROWS_EXCEPTION(PropertyListError, VideoShot::fromPropertyList(without));
        }
        PropertyList badResolution = keyed;
        badResolution.insert(u"resolution"_s, PropertyList::string(u"4k"_s));
        QVERIFY_THROWS_EXCEPTION(PropertyListError, VideoShot::fromPropertyList(badResolution));
        PropertyList badKind = keyed;
        badKind.insert(u"cameraFixed"_s, PropertyList::integer(1));
        QVERIFY_THROWS_EXCEPTION(PropertyListError, VideoShot::fromPropertyList(badKind));
        // Decoding checks no rule.
        PropertyList tooLong = keyed;
        tooLong.insert(u"duration"_s, PropertyList::real(40));
        QCOMPARE(VideoShot::fromPropertyList(tooLong).duration, 40.0);
    }
};

QTEST_MAIN(tst_VideoShot)
#include "tst_VideoShot.moc"
