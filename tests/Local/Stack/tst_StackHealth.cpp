/*
 * Checks how the stack's health is read from raw server replies and configured paths. Data-driven
 * slots feed JSON fragments, folder values and model lists to the static readers of
 * StackHealthReading and compare what comes back, with unusable input expected to give no value or
 * an empty list. The remaining slots fill whole StackHealth values from a bridge reply, compare
 * two of them, and test on real temporary folders when two URLs mean the same storage.
 */
#include "StackHealth.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

class tst_StackHealth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void apiVersion_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::newRow("integer") << "14"_ba << qint64(14);
        QTest::newRow("zero") << "0"_ba << qint64(0);
        QTest::newRow("boolean") << "true"_ba << qint64(-1);
        QTest::newRow("fraction") << "14.5"_ba << qint64(-1);
        // The reader goes by how the number is written, not by its value: 14.0 and 1.4e1 both
        // equal 14, yet neither is accepted as a version.
        QTest::newRow("integral fraction") << "14.0"_ba << qint64(-1);
        QTest::newRow("exponent") << "1.4e1"_ba << qint64(-1);
        QTest::newRow("negative") << "-1"_ba << qint64(-1);
        QTest::newRow("digits as text") << "\"14\""_ba << qint64(-1);
        QTest::newRow("null") << "null"_ba << qint64(-1);
        // This is one more than the largest signed 64-bit integer, 9223372036854775807, so it has
        // to be dropped rather than wrapped or rounded.
        QTest::newRow("past 64 bits") << "9223372036854775808"_ba << qint64(-1);
    }
    void apiVersion()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, expected);
        QCOMPARE(StackHealthReading::apiVersion(json).value_or(-1), expected);
        StackHealth health;
        // Each fragment is read a second time inside a full reply. The nested "api":1 comes first,
        // so a reader that took the first "api" it met would return 1 instead of the top-level
        // value.
        StackHealthReading::readBridgeReply("{\"llm\":{\"api\":1},\"api\":" + json + "}", health);
        QCOMPARE(health.bridgeAPIVersion.value_or(-1), expected);
    }

    void folderURL_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected"); // empty: none
        const QString home = QDir::homePath();
        QTest::newRow("tilde") << QJsonValue(u"~/models"_s) << home + u"/models"_s;
        QTest::newRow("absolute, trailing slash") << QJsonValue(u"/srv/hub/"_s) << u"/srv/hub"_s;
        QTest::newRow("relative") << QJsonValue(u"models/hub"_s) << QString();
        QTest::newRow("empty") << QJsonValue(u""_s) << QString();
        // The _s literal keeps its full length, so the NUL and the b after it really reach the
        // reader instead of ending the string at /srv/a.
        QTest::newRow("NUL") << QJsonValue(u"/srv/a\0b"_s) << QString();
        // The slash counts towards the limit: 1 + 4095 = 4096 bytes is still accepted, and one
        // more letter makes the path too long.
        QTest::newRow("4096 bytes") << QJsonValue(u"/"_s + QString(4095, u'a')) << u"/"_s + QString(4095, u'a');
        QTest::newRow("4097 bytes") << QJsonValue(u"/"_s + QString(4096, u'a')) << QString();
        QTest::newRow("number") << QJsonValue(7) << QString();
    }
    void folderURL()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        const auto url = StackHealthReading::folderURL(value);
        QCOMPARE(url ? url->toLocalFile() : QString(), expected);
    }

    void ollamaModelNames_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("names in order, empty included")
            << R"({"models":[{"name":"b"},{"name":""},{"name":"a"}]})"_ba << QStringList{u"b"_s, u""_s, u"a"_s};
        QTest::newRow("only string names")
            << R"({"models":[{"name":"granite"},{"model":"x"},{"name":5}]})"_ba << QStringList{u"granite"_s};
        // An entry that is not an object voids the whole list, granite included, while an object
        // without a string name, as in the row before, is merely skipped.
        QTest::newRow("a plain string among the objects")
            << R"({"models":[{"name":"granite"},"llama"]})"_ba << QStringList();
        QTest::newRow("models not an array") << R"({"models":{"name":"a"}})"_ba << QStringList();
        QTest::newRow("not JSON") << "models: a"_ba << QStringList();
        QTest::newRow("top level array") << R"([{"name":"a"}])"_ba << QStringList();
    }
    void ollamaModelNames()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QCOMPARE(StackHealthReading::ollamaModelNames(body), expected);
    }

    void bridgeReply()
    {
        StackHealth health;
        StackHealthReading::readBridgeReply(
            R"({"api":14,"image_storage":{"root":"~/img","hub_cache":"/srv/hub"},"llm":{"models":[]}})", health);
        QCOMPARE(health.bridgeAPIVersion, std::optional<std::int64_t>(14));
        QCOMPARE(health.bridgeImageModelRoot->toLocalFile(), QDir::homePath() + u"/img"_s);
        QCOMPARE(health.bridgeImageHubCache->toLocalFile(), u"/srv/hub"_s);

        // Storage as a string: no folders, the version still read.
        StackHealth textStorage;
        StackHealthReading::readBridgeReply(R"({"api":15,"image_storage":"/srv"})", textStorage);
        QCOMPARE(textStorage.bridgeAPIVersion, std::optional<std::int64_t>(15));
        QVERIFY(!textStorage.bridgeImageModelRoot && !textStorage.bridgeImageHubCache);

        StackHealth plain;
        // A reply that is not JSON must leave the health as it was, here equal to a default one.
        StackHealthReading::readBridgeReply("ok", plain);
        QCOMPARE(plain, StackHealth());
    }

    void equalityKeepsListOrder()
    {
        StackHealth first;
        first.installedModels = {u"a"_s, u"b"_s};
        StackHealth second = first;
        QCOMPARE(first, second);
        second.installedModels = {u"b"_s, u"a"_s};
        // The same names in another order count as a change, so the lists must not be compared as
        // sets.
        QVERIFY(!(first == second));
    }

    void sameStorageFolder()
    {
        QTemporaryDir temporary;
        const QString folder = temporary.filePath(u"hub"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(folder, temporary.filePath(u"link"_s)));
        const auto url = [](const QString &path) { return QUrl::fromLocalFile(path); };

        QVERIFY(isSameStorageFolder(url(folder), url(temporary.path() + u"/./hub/"_s)));
        QVERIFY(isSameStorageFolder(url(folder), url(temporary.filePath(u"link"_s))));
        QVERIFY(!isSameStorageFolder(url(folder), url(temporary.filePath(u"missing"_s))));
        // Qt gives an empty canonical path for a folder that does not exist. Comparing only those
        // would make these two missing folders equal, so different missing paths have to stay
        // different.
        QVERIFY(!isSameStorageFolder(url(temporary.filePath(u"gone/a"_s)), url(temporary.filePath(u"gone/b"_s))));
    }
};

QTEST_GUILESS_MAIN(tst_StackHealth)
#include "tst_StackHealth.moc"
