#include "NDJSONLineBuffer.h"
#include "ProviderTransportError.h"

#include <QtTest>

using namespace tessary;

namespace {

using Case = ProviderTransportError::Case;

constexpr qint64 lineLimit = NDJSONLineBuffer::defaultMaximumLineBytes;
constexpr qint64 heldLimit = NDJSONLineBuffer::defaultMaximumBufferedBytes;

// A JSON object of exactly `bytes` bytes: {"t":"xxx…"}.
QByteArray objectOfSize(qsizetype bytes)
{
    return "{\"t\":\"" + QByteArray(bytes - 8, 'x') + "\"}";
}

// `count` complete lines of 1 KiB each, line feeds included.
QByteArray kibibyteLines(qsizetype count)
{
    return (objectOfSize(1023) + '\n').repeated(count);
}

// What one chunk returned: its lines joined by line feeds (no line holds one).
QByteArray joined(const QList<QByteArray> &lines)
{
    return lines.join('\n');
}

} // namespace

class tst_NDJSONLineBuffer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row feeds its chunks in order; `returned` holds what each chunk gave back, `failure`
    // the case the last chunk threw, and `finished` the line the clean end of the body hands
    // over (empty for none, "fails" when it throws malformedFrame).
    void framesLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("returned");
        QTest::addColumn<int>("failure"); // -1: none
        QTest::addColumn<QByteArray>("finished");

        QTest::newRow("CRLF, then LF") << QList<QByteArray>{"{\"a\":1}\r\n[2]\n"} << QList<QByteArray>{"{\"a\":1}\n[2]"}
                                       << -1 << QByteArray();
        // JSON reads the carriage return left in the line as white space.
        QTest::newRow("two carriage returns lose one")
            << QList<QByteArray>{"{\"a\":1}\r\r\n"} << QList<QByteArray>{"{\"a\":1}\r"} << -1 << QByteArray();
        QTest::newRow("one line in three chunks") << QList<QByteArray>{"{\"a\"", ":[1,", "2]}\n"}
                                                  << QList<QByteArray>{"", "", "{\"a\":[1,2]}"} << -1 << QByteArray();
        QTest::newRow("a line feed alone, then the rest")
            << QList<QByteArray>{"{\"a\":1}\r", "\n{}", "\n"} << QList<QByteArray>{"", "{\"a\":1}", "{}"} << -1
            << QByteArray();
        QTest::newRow("a character cut in two")
            << QList<QByteArray>{"{\"e\":\"\xF0\x9F", "\x98\x80\"}\n"}
            << QList<QByteArray>{"", "{\"e\":\"\xF0\x9F\x98\x80\"}"} << -1 << QByteArray();
        QTest::newRow("empty lines are skipped")
            << QList<QByteArray>{"\n{}\n\r\n\n[]\n"} << QList<QByteArray>{"{}\n[]"} << -1 << QByteArray();
        QTest::newRow("a line of blanks")
            << QList<QByteArray>{"{}\n  \n"} << QList<QByteArray>{} << int(Case::malformedFrame) << QByteArray();
        QTest::newRow("a number") << QList<QByteArray>{"42\n"} << QList<QByteArray>{} << int(Case::malformedFrame)
                                  << QByteArray();
        QTest::newRow("a string") << QList<QByteArray>{"\"x\"\n"} << QList<QByteArray>{} << int(Case::malformedFrame)
                                  << QByteArray();
        QTest::newRow("two objects on one line")
            << QList<QByteArray>{"{}{}\n"} << QList<QByteArray>{} << int(Case::malformedFrame) << QByteArray();
        QTest::newRow("not JSON") << QList<QByteArray>{"data: {}\n"} << QList<QByteArray>{} << int(Case::malformedFrame)
                                  << QByteArray();
        QTest::newRow("invalid UTF-8 in a string") << QList<QByteArray>{"{\"a\":\"\xFF\"}\n"} << QList<QByteArray>{}
                                                   << int(Case::malformedFrame) << QByteArray();
        QTest::newRow("an overlong slash") << QList<QByteArray>{"{\"a\":\"\xC0\xAF\"}\n"} << QList<QByteArray>{}
                                           << int(Case::malformedFrame) << QByteArray();
        QTest::newRow("a lone surrogate escape") << QList<QByteArray>{"{\"a\":\"\\ud83d\"}\n"} << QList<QByteArray>{}
                                                 << int(Case::malformedFrame) << QByteArray();
        // A failing line takes the good lines of its chunk with it.
        QTest::newRow("a bad line after a good one")
            << QList<QByteArray>{"{\"a\":1}\n42\n"} << QList<QByteArray>{} << int(Case::malformedFrame) << QByteArray();
        // A last line without its line feed is read at a clean end; a JSON object closes
        // itself, so one that was cut off fails.
        QTest::newRow("a last line without its line feed")
            << QList<QByteArray>{"{\"a\":1}\n{\"b\":2}"} << QList<QByteArray>{"{\"a\":1}"} << -1
            << QByteArray("{\"b\":2}");
        QTest::newRow("a last line cut off")
            << QList<QByteArray>{"{\"a\":1}\n{\"b\":"} << QList<QByteArray>{"{\"a\":1}"} << -1 << QByteArray("fails");
        QTest::newRow("a carriage return left at the end")
            << QList<QByteArray>{"{}\n\r"} << QList<QByteArray>{"{}"} << -1 << QByteArray();
        // One byte-order mark at the very start is skipped, also when it arrives in pieces.
        QTest::newRow("a byte-order mark first")
            << QList<QByteArray>{"\xEF\xBB\xBF{}\n"} << QList<QByteArray>{"{}"} << -1 << QByteArray();
        QTest::newRow("a byte-order mark in pieces")
            << QList<QByteArray>{"\xEF", "\xBB", "\xBF{}\n"} << QList<QByteArray>{"", "", "{}"} << -1 << QByteArray();
        QTest::newRow("a byte-order mark later is no mark")
            << QList<QByteArray>{"{}\n\xEF\xBB\xBF[]\n"} << QList<QByteArray>{} << int(Case::malformedFrame)
            << QByteArray();
        QTest::newRow("a body of part of a mark")
            << QList<QByteArray>{"\xEF\xBB"} << QList<QByteArray>{""} << -1 << QByteArray("fails");

        const QByteArray longest = objectOfSize(lineLimit);
        const QByteArray tooLong = objectOfSize(lineLimit + 1);
        QTest::newRow("a line of the largest size")
            << QList<QByteArray>{longest + "\r\n"} << QList<QByteArray>{longest} << -1 << QByteArray();
        QTest::newRow("a line of the largest size, waiting behind its carriage return")
            << QList<QByteArray>{longest + "\r", "\n"} << QList<QByteArray>{"", longest} << -1 << QByteArray();
        QTest::newRow("one byte more, complete")
            << QList<QByteArray>{tooLong + "\n"} << QList<QByteArray>{} << int(Case::lineTooLarge) << QByteArray();
        QTest::newRow("one byte more, waiting for its line feed")
            << QList<QByteArray>{tooLong} << QList<QByteArray>{} << int(Case::lineTooLarge) << QByteArray();
        QTest::newRow("one byte more, arriving in pieces")
            << QList<QByteArray>{tooLong.first(200'000), tooLong.sliced(200'000)} << QList<QByteArray>{""}
            << int(Case::lineTooLarge) << QByteArray();

        const QByteArray mebibyte = kibibyteLines(heldLimit / 1024);
        QTest::newRow("a first chunk of the held limit")
            << QList<QByteArray>{mebibyte} << QList<QByteArray>{mebibyte.chopped(1)} << -1 << QByteArray();
        QTest::newRow("a first chunk one byte over the held limit")
            << QList<QByteArray>{mebibyte + '\n'} << QList<QByteArray>{} << int(Case::responseTooLarge) << QByteArray();
        QTest::newRow("an unfinished line held, then a chunk that passes the held limit")
            << QList<QByteArray>{objectOfSize(lineLimit), QByteArray(heldLimit - lineLimit + 1, ' ')}
            << QList<QByteArray>{""} << int(Case::responseTooLarge) << QByteArray();
    }

    void framesLines()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, returned);
        QFETCH(int, failure);
        QFETCH(QByteArray, finished);

        NDJSONLineBuffer buffer;
        QList<QByteArray> results;
        std::optional<Case> thrown;
        for (const QByteArray &chunk : chunks) {
            try {
                results.append(joined(buffer.append(chunk)));
            } catch (const ProviderTransportError &error) {
                thrown = error.errorCase();
                break;
            }
        }
        QCOMPARE(results, returned);
        QCOMPARE(thrown ? int(*thrown) : -1, failure);

        // Framing without the check, with the check made by the line's reader, hands over the
        // same lines and fails the same way as checked framing line by line.
        const auto lineByLine = [&chunks](bool checked) {
            NDJSONLineBuffer lines;
            QList<QByteArray> handed;
            int failed = -1;
            const NDJSONLineBuffer::LineHandler take = [&](QByteArrayView line) {
                if (!checked)
                    NDJSONLineBuffer::checkJSONLine(line);
                handed.append(line.toByteArray());
                return true;
            };
            try {
                for (const QByteArray &chunk : chunks)
                    checked ? lines.read(chunk, take) : lines.readUnchecked(chunk, take);
                checked ? lines.finish(take) : lines.finishUnchecked(take);
            } catch (const ProviderTransportError &error) {
                failed = int(error.errorCase());
            }
            return std::pair(handed, failed);
        };
        QCOMPARE(lineByLine(false), lineByLine(true));
        if (thrown)
            return;

        QByteArray last;
        try {
            buffer.finish([&last](QByteArrayView line) {
                last = line.toByteArray();
                return true;
            });
        } catch (const ProviderTransportError &error) {
            QCOMPARE(error.errorCase(), Case::malformedFrame);
            last = "fails";
        }
        QCOMPARE(last, finished);
    }

    // A reader that stops at its last line never sees what follows, even in the same chunk;
    // lines handed over before a bad one stay handed over.
    void readsLineByLine()
    {
        NDJSONLineBuffer buffer;
        QList<QByteArray> seen;
        const auto until = [&seen](QByteArrayView last) {
            return [&seen, last](QByteArrayView line) {
                seen.append(line.toByteArray());
                return line != last;
            };
        };
        QVERIFY(!buffer.read("{\"a\":1}\r\n[\"stop\"]\nnot json\n", until("[\"stop\"]")));
        QCOMPARE(seen, (QList<QByteArray>{"{\"a\":1}", "[\"stop\"]"}));

        NDJSONLineBuffer other;
        seen.clear();
        QVERIFY(other.read("{\"a\":", until("-")));
        QVERIFY_THROWS_EXCEPTION(ProviderTransportError, other.read("1}\n[2]\n42\n[3]\n", until("-")));
        QCOMPARE(seen, (QList<QByteArray>{"{\"a\":1}", "[2]"}));
    }

    // What is held stays within the line limit, and the limits given are the ones applied.
    void holdsAtMostOneUnfinishedLine()
    {
        NDJSONLineBuffer buffer(16, 64);
        QCOMPARE(buffer.append("{\"a\":1}\n{\"b\":"), QList<QByteArray>{"{\"a\":1}"});
        QCOMPARE(buffer.buffer(), QByteArray("{\"b\":"));
        QCOMPARE(buffer.append("2}\n"), QList<QByteArray>{"{\"b\":2}"});
        QVERIFY(buffer.buffer().isEmpty());
        const auto failureOf = [](NDJSONLineBuffer &framer, const QByteArray &chunk) -> std::optional<Case> {
            try {
                framer.append(chunk);
            } catch (const ProviderTransportError &error) {
                return error.errorCase();
            }
            return std::nullopt;
        };
        QCOMPARE(failureOf(buffer, "[1,2,3,4,5,6,7,8,9]\n"), std::optional(Case::lineTooLarge));
        NDJSONLineBuffer small(16, 64);
        QCOMPARE(failureOf(small, QByteArray(65, '\n')), std::optional(Case::responseTooLarge));
    }
};

QTEST_GUILESS_MAIN(tst_NDJSONLineBuffer)
#include "tst_NDJSONLineBuffer.moc"
