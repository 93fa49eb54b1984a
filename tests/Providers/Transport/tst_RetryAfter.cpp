#include "RetryAfterReader.h"

#include <QtTest>

using namespace tessary;

namespace {

// A Tuesday.
const QDateTime now(QDate(2024, 3, 5), QTime(12, 0, 0), Qt::UTC);

} // namespace

class tst_RetryAfter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void read_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QDateTime>("now");
        // -1: no hint.
        QTest::addColumn<double>("expected");

        QTest::newRow("seconds") << QByteArray("120") << now << 120.0;
        QTest::newRow("fraction kept") << QByteArray("1.5") << now << 1.5;
        QTest::newRow("zero") << QByteArray("0") << now << 0.0;
        QTest::newRow("surrounding white space") << QByteArray(" \t7\r\n") << now << 7.0;
        QTest::newRow("exponent capped at a day") << QByteArray("1e6") << now << 86400.0;
        QTest::newRow("exactly a day") << QByteArray("86400") << now << 86400.0;
        QTest::newRow("explicit plus") << QByteArray("+3") << now << 3.0;
        QTest::newRow("negative") << QByteArray("-5") << now << -1.0;
        QTest::newRow("negative zero reads as zero") << QByteArray("-0") << now << 0.0;
        QTest::newRow("infinity") << QByteArray("inf") << now << -1.0;
        QTest::newRow("not a number") << QByteArray("NaN") << now << -1.0;
        QTest::newRow("beyond double range") << QByteArray("1e400") << now << -1.0;
        QTest::newRow("trailing garbage") << QByteArray("12abc") << now << -1.0;
        QTest::newRow("inner blank") << QByteArray("1 2") << now << -1.0;
        QTest::newRow("word") << QByteArray("soon") << now << -1.0;
        QTest::newRow("blank") << QByteArray("   ") << now << -1.0;
        QTest::newRow("empty") << QByteArray("") << now << -1.0;
        QTest::newRow("absent") << QByteArray() << now << -1.0;

        QTest::newRow("IMF date ten seconds ahead") << QByteArray("Tue, 05 Mar 2024 12:00:10 GMT") << now << 10.0;
        QTest::newRow("IMF date, lower-case names") << QByteArray("tue, 05 mar 2024 12:00:10 gmt") << now << 10.0;
        QTest::newRow("IMF date in UTC") << QByteArray("Tue, 05 Mar 2024 12:00:10 UTC") << now << 10.0;
        QTest::newRow("IMF date with a zone offset") << QByteArray("Tue, 05 Mar 2024 07:00:10 EST") << now << 10.0;
        QTest::newRow("IMF date with GMT offset") << QByteArray("Tue, 05 Mar 2024 14:00:10 GMT+02:00") << now << 10.0;
        QTest::newRow("RFC 850 date") << QByteArray("Tuesday, 05-Mar-24 12:00:10 GMT") << now << 10.0;
        QTest::newRow("asctime date, padded day") << QByteArray("Tue Mar  5 12:00:10 2024") << now << 10.0;
        QTest::newRow("about ten seconds from a fractional now")
            << QByteArray("Tue, 05 Mar 2024 12:00:10 GMT") << now.addMSecs(500) << 9.5;
        QTest::newRow("date in the past") << QByteArray("Mon, 04 Mar 2024 12:00:00 GMT") << now << 0.0;
        QTest::newRow("date a year ahead") << QByteArray("Wed, 05 Mar 2025 12:00:00 GMT") << now << 86400.0;
        QTest::newRow("impossible day") << QByteArray("Fri, 30 Feb 2024 12:00:00 GMT") << now << -1.0;
        QTest::newRow("impossible hour") << QByteArray("Tue, 05 Mar 2024 25:00:00 GMT") << now << -1.0;
        QTest::newRow("IMF date without zone") << QByteArray("Tue, 05 Mar 2024 12:00:10") << now << -1.0;
        QTest::newRow("unknown zone") << QByteArray("Tue, 05 Mar 2024 12:00:10 XYZ") << now << -1.0;
        QTest::newRow("trailing text after a date") << QByteArray("Tue, 05 Mar 2024 12:00:10 GMT later") << now << -1.0;
        QTest::newRow("unknown month") << QByteArray("Tue, 05 Mrz 2024 12:00:10 GMT") << now << -1.0;
        QTest::newRow("asctime with a zone") << QByteArray("Tue Mar  5 12:00:10 2024 GMT") << now << -1.0;
    }

    void read()
    {
        QFETCH(QByteArray, header);
        QFETCH(QDateTime, now);
        QFETCH(double, expected);

        const auto value = RetryAfterReader::read(header, now);
        if (expected < 0) {
            QVERIFY2(!value, value ? qPrintable(value->description()) : "");
            return;
        }
        QVERIFY(value);
        QCOMPARE(value->seconds, expected);
        QVERIFY(!std::signbit(value->seconds));
    }

    // Two-digit years fall within 80 years before and 20 after the current date.
    void twoDigitYears()
    {
        const auto in2037 = RetryAfterReader::parseHTTPDate(QStringLiteral("Thursday, 01-Jan-37 00:00:00 GMT"), now);
        QVERIFY(in2037);
        QCOMPARE(in2037->date().year(), 2037);
        const auto in1994 = RetryAfterReader::parseHTTPDate(QStringLiteral("Sunday, 06-Nov-94 08:49:37 GMT"), now);
        QVERIFY(in1994);
        QCOMPARE(*in1994, QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC));
    }

    void headerLookup()
    {
        const QList<QPair<QByteArray, QByteArray>> headers{
            {"Content-Type", "application/json"},
            {"retry-after", "30"},
        };
        const auto value = RetryAfterReader::fromHeaders(headers, now);
        QVERIFY(value);
        QCOMPARE(value->seconds, 30.0);
        QVERIFY(!RetryAfterReader::fromHeaders({{"Content-Type", "text/plain"}}, now));
        QVERIFY(!RetryAfterReader::fromHeaders({{"Retry-After", ""}}, now));
    }
};

QTEST_GUILESS_MAIN(tst_RetryAfter)
#include "tst_RetryAfter.moc"
