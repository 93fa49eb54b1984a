#include "FileNameBytes.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

class tst_FileNameBytes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesKeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("/data/app/Outputs/render.png") << u"/data/app/Outputs/render.png"_s;
        QTest::newRow("UTF-8") << QByteArray("/data/caf\xC3\xA9 \xF0\x9F\x90\xA6.png")
                               << QString::fromUtf8("/data/caf\xC3\xA9 \xF0\x9F\x90\xA6.png");
        QTest::newRow("Latin-1") << QByteArray("/data/caf\xE9.png") << u"/data/caf\\xE9.png"_s;
        QTest::newRow("a lone continuation byte") << QByteArray("a\x80z") << u"a\\x80z"_s;
        QTest::newRow("a sequence cut short") << QByteArray("a\xE2\x82") << u"a\\xE2\\x82"_s;
        QTest::newRow("an overlong slash") << QByteArray("a\xC0\xAF") << u"a\\xC0\\xAF"_s;
        // A surrogate written as UTF-8 is no valid UTF-8, so it cannot pass for an escaped byte.
        QTest::newRow("an encoded surrogate") << QByteArray("a\xED\xB3\xA9") << u"a\\xED\\xB3\\xA9"_s;
        QTest::newRow("valid next to invalid")
            << QByteArray("\xFF\xC3\xA9\xFE") << QString::fromUtf8("\\xFF\xC3\xA9\\xFE");
    }

    void namesKeepTheirBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const QString path = decodedFileName(bytes);
        QCOMPARE(encodedFileName(path), bytes);
        QCOMPARE(displayedFileName(path), shown);
        const QUrl url = fileURLOfPath(u"/d/"_s + path);
        QVERIFY(url.isValid());
        QVERIFY(url.isLocalFile());
        QCOMPARE(encodedFileName(pathOfFileURL(url)), "/d/" + bytes);
    }

    // Paths that are text stay the URLs they always were.
    void textPathsAreOrdinaryURLs()
    {
        for (const QString &path : {u"/data/a b/é%#?"_s, u"/"_s, u"/data/Prompt Library"_s}) {
            QCOMPARE(fileURLOfPath(path), QUrl::fromLocalFile(path));
            QCOMPARE(pathOfFileURL(QUrl::fromLocalFile(path)), path);
        }
        // Two names that differ only in a byte that is not UTF-8 stay two URLs.
        QVERIFY(fileURLOfPath(decodedFileName("/d/\xE9")) != fileURLOfPath(decodedFileName("/d/\xE8")));
    }
};

QTEST_GUILESS_MAIN(tst_FileNameBytes)
#include "tst_FileNameBytes.moc"
