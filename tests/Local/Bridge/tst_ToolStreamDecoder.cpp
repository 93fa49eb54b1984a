/*
 * Checks how parseStreamLine turns the lines of a streamed reply into events, and how
 * KelvoReplyLines cuts reply bytes into lines. The decoder tables go through eventsOf(), which
 * runs its lines through one ToolStreamDecoder, so tool call fragments from earlier lines are
 * still there when a finish reason or [DONE] completes them. Results are compared as short
 * strings, in the order in which the events came. The reader tests append pieces and then call
 * finish() for a last line without an end, or set small limits and expect a throw.
 */
#include "InferenceError.h"
#include "JsonCodingError.h"
#include "KelvoReplyLines.h"
#include "ToolStreamDecoder.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using Kind = InferenceEvent::Kind;

// The events of lines read one after the other by one decoder, in a compact form:
// "think:x", "token:x", "delta:<index>:<id>:<name>:<arguments>", "call:<id>:<name>:<arguments>",
// "usage:p/c/t", "done", or "error:<kind>" for a line that threw.
QStringList eventsOf(const QList<QByteArray> &lines)
{
    // One decoder serves all lines, since it holds the partly assembled calls between them.
    ToolStreamDecoder decoder;
    QStringList out;
    // An absent field prints as "-" and an empty one as nothing, so "delta:0:call_1:get_time:" had
    // empty arguments and "delta:1:-:b:-" had none.
    const auto text = [](const std::optional<QString> &value) { return value ? *value : QStringLiteral("-"); };
    for (const QByteArray &line : lines) {
        try {
            for (const InferenceEvent &event : parseStreamLine(line, decoder)) {
                switch (event.kind()) {
                case Kind::thinkingDelta:
                    out << u"think:"_s + event.text();
                    break;
                case Kind::token:
                    out << u"token:"_s + event.text();
                    break;
                case Kind::toolCallDelta: {
                    const ToolCallDelta &d = event.toolCallDeltaPayload();
                    // The three texts go into one arg() call, which fills their places in a single
                    // pass, so a "%1" inside the arguments would not be replaced in turn.
                    out << QStringLiteral("delta:%1:%2:%3:%4")
                               .arg(d.index)
                               .arg(text(d.id), text(d.name), text(d.arguments));
                    break;
                }
                case Kind::toolCallCompleted:
                    out << QStringLiteral("call:%1:%2:%3")
                               .arg(event.toolCall().id, event.toolCall().name, event.toolCall().arguments);
                    break;
                case Kind::usage:
                    out << QStringLiteral("usage:%1/%2/%3")
                               .arg(event.usagePayload().promptTokens)
                               .arg(event.usagePayload().completionTokens)
                               .arg(event.usagePayload().totalTokens);
                    break;
                case Kind::completed:
                    out << u"done"_s;
                    break;
                default:
                    out << u"other"_s;
                    break;
                }
            }
        } catch (const InferenceError &error) {
            // A throw ends its own line but not the loop: the next line goes to the same decoder.
            out << u"error:server:"_s + error.message();
        } catch (const json::JsonCodingError &) {
            out << u"error:decoding"_s;
        }
    }
    return out;
}

// For lines that are valid text. Tests of malformed UTF-8 must use the byte overload, as a QString
// cannot carry such bytes unchanged.
QStringList eventsOf(const QStringList &lines)
{
    QList<QByteArray> bytes;
    for (const QString &line : lines)
        bytes.append(line.toUtf8());
    return eventsOf(bytes);
}

// `rest` follows the index directly, so it has to start with a comma: 0 and `,"id":"x"` give
// `{"index":0,"id":"x"}`.
QString fragment(int index, const QString &rest)
{
    return QStringLiteral(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":%1%2}]}}]})").arg(index).arg(rest);
}

// The empty delta is needed, because a choice without one fails the whole chunk with a decoding
// error.
const QString finishTools = QStringLiteral(R"(data: {"choices":[{"delta":{},"finish_reason":"tool_calls"}]})");

} // namespace

class tst_ToolStreamDecoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("text") << QStringList{u"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}"_s}
                              << QStringList{u"token:Hi"_s};
        // One token comes out of six lines. The upper-case "DATA" line gives no "done", so the
        // field name is matched by case.
        QTest::newRow("no space, padding, other fields and comments ignored")
            << QStringList{u"  data:{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}  "_s,
                           u": keep-alive"_s,
                           u"event: message"_s,
                           u"id: 4"_s,
                           QString(),
                           u"DATA: [DONE]"_s}
            << QStringList{u"token:a"_s};
        QTest::newRow("done with or without a space")
            << QStringList{u"data:[DONE]"_s, u"data: [DONE]"_s} << QStringList{u"done"_s, u"done"_s};
        QTest::newRow("reasoning before text")
            << QStringList{u"data: {\"choices\":[{\"delta\":{\"content\":\"b\",\"reasoning\":\"a\"}}]}"_s}
            << QStringList{u"think:a"_s, u"token:b"_s};
        // The presence of reasoning_content decides, not its content: the empty text gives no
        // event, and "r" is not used in its place.
        QTest::newRow("empty reasoning_content wins over reasoning")
            << QStringList{u"data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"\",\"reasoning\":\"r\"}}]}"_s}
            << QStringList();
        QTest::newRow("reasoning wins over thinking")
            << QStringList{u"data: {\"choices\":[{\"delta\":{\"thinking\":\"t\",\"reasoning\":\"r\"}}]}"_s}
            << QStringList{u"think:r"_s};
        QTest::newRow("fragments joined, first id, name and later arguments")
            << QStringList{fragment(0, u",\"id\":\"call_1\",\"function\":{\"name\":\"get_time\",\"arguments\":\"\"}"_s),
                           fragment(0, u",\"function\":{\"arguments\":\"{\\\"tz\\\":1}\"}"_s), finishTools}
            << QStringList{u"delta:0:call_1:get_time:"_s, u"delta:0:-:-:{\"tz\":1}"_s,
                           u"call:call_1:get_time:{\"tz\":1}"_s};
        // Fragments arrive for index 1, then 0, yet call 0 is completed first. The call without an
        // id gets "tool-call-1", and its missing arguments become "{}". The second [DONE] gives
        // just "done", so completed calls are not sent again.
        QTest::newRow("calls completed in index order at done")
            << QStringList{fragment(1, u",\"function\":{\"name\":\"b\"}"_s),
                           fragment(0, u",\"id\":\"x\",\"function\":{\"name\":\"a\",\"arguments\":\"{}\"}"_s),
                           u"data: [DONE]"_s, u"data: [DONE]"_s}
            << QStringList{u"delta:1:-:b:-"_s,         u"delta:0:x:a:{}"_s, u"call:x:a:{}"_s,
                           u"call:tool-call-1:b:{}"_s, u"done"_s,           u"done"_s};
        // The id stays "c" rather than becoming "cc", while the arguments are joined: `{"a"` and
        // `:1}` make `{"a":1}`. A lone call may have index 2.
        QTest::newRow("an id and name repeated in every fragment are kept once")
            << QStringList{fragment(2, u",\"id\":\"c\",\"function\":{\"name\":\"f\",\"arguments\":\"{\\\"a\\\"\"}"_s),
                           fragment(2, u",\"id\":\"c\",\"function\":{\"name\":\"f\",\"arguments\":\":1}\"}"_s),
                           finishTools}
            << QStringList{u"delta:2:c:f:{\"a\""_s, u"delta:2:c:f::1}"_s, u"call:c:f:{\"a\":1}"_s};
        // The deltas have already gone out as they came. At the finish the array, the cut-off
        // object and the nameless call each give no event and no error.
        QTest::newRow("arguments that are no object, and a call without a name, are dropped")
            << QStringList{fragment(0, u",\"function\":{\"name\":\"a\",\"arguments\":\"[1]\"}"_s),
                           fragment(1, u",\"function\":{\"name\":\"b\",\"arguments\":\"{\\\"x\\\"\"}"_s),
                           fragment(2, u",\"function\":{\"arguments\":\"{}\"}"_s), finishTools}
            << QStringList{u"delta:0:-:a:[1]"_s, u"delta:1:-:b:{\"x\""_s, u"delta:2:-:-:{}"_s};
        // A missing total is the sum, 10 + 5 = 15. A total that is sent is kept as it is: 9,
        // although 1 + 2 is 3.
        QTest::newRow("usage totals")
            << QStringList{u"data: {\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":5}}"_s,
                           u"data: {\"usage\":{}}"_s,
                           u"data: {\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2,\"total_tokens\":9}}"_s}
            << QStringList{u"usage:10/5/15"_s, u"usage:0/0/0"_s, u"usage:1/2/9"_s};
        QTest::newRow("error in the stream")
            << QStringList{u"data: {\"error\":\"model crashed\"}"_s} << QStringList{u"error:server:model crashed"_s};
        QTest::newRow("a choice without delta fails the chunk")
            << QStringList{u"data: {\"choices\":[{\"finish_reason\":\"stop\"}]}"_s} << QStringList{u"error:decoding"_s};
        QTest::newRow("not JSON") << QStringList{u"data: {\"choices\":"_s} << QStringList{u"error:decoding"_s};
        QTest::newRow("text of the wrong type")
            << QStringList{u"data: {\"choices\":[{\"delta\":{\"content\":5}}]}"_s} << QStringList{u"error:decoding"_s};
    }

    void lines()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, expected);
        QCOMPARE(eventsOf(lines), expected);
    }

    // A line is read as its UTF-8 text: Unicode spaces at its edges are trimmed like ASCII
    // ones, and bytes that are no UTF-8 read as replacement characters.
    void textOfTheBytes_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("expected");
        const QByteArray chunk = R"({"choices":[{"delta":{"content":"a"}}]})";
        QTest::newRow("no-break space after the field") << "data:\xC2\xA0" + chunk << QStringList{u"token:a"_s};
        QTest::newRow("ideographic space at the end") << "data: " + chunk + "\xE3\x80\x80" << QStringList{u"token:a"_s};
        // The literal is split because a hex escape takes in every hex digit after it: joined,
        // "\x83" would swallow the "da" of "data".
        QTest::newRow("em space before the field") << "\xE2\x80\x83" "data: " + chunk << QStringList{u"token:a"_s};
        QTest::newRow("no-break space then done") << QByteArray("data: [DONE]\xC2\xA0") << QStringList{u"done"_s};
        // The bad byte becomes U+FFFD, which is not a space and so is not trimmed. The line no
        // longer starts with the data field and is ignored without an error.
        QTest::newRow("a bad byte before the field") << "\xFF data: " + chunk << QStringList();
        QTest::newRow("a bad byte in the text") << QByteArray(R"(data: {"choices":[{"delta":{"content":"a)"
                                                              "\xFF"
                                                              R"(b"}}]})")
                                                << QStringList{u"token:a\uFFFDb"_s};
        // These bytes encode the surrogate U+D800, which is not valid UTF-8. The expected text is
        // made by QString::fromUtf8 too, so the row does not fix how many replacement characters
        // appear.
        QTest::newRow("an encoded surrogate in the text")
            << QByteArray(R"(data: {"choices":[{"delta":{"content":")"
                          "\xED\xA0\x80"
                          R"("}}]})")
            << QStringList{u"token:"_s + QString::fromUtf8("\xED\xA0\x80")};
        // The two bytes begin a three-byte character. What replaces them is not trimmed like a
        // whole space, so it stays behind the JSON and makes it invalid.
        QTest::newRow("a cut character at the end") << QByteArray(R"(data: {"choices":[{"delta":{"content":"a"}}]})"
                                                                  "\xE2\x80")
                                                    << QStringList{u"error:decoding"_s};
    }

    void textOfTheBytes()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, expected);
        // The list type is spelled out to choose the byte overload, which passes the line on
        // unchanged.
        QCOMPARE(eventsOf(QList<QByteArray>{line}), expected);
    }

    // A line that changes nothing leaves assembled calls alone.
    void otherLinesKeepTheCalls()
    {
        ToolStreamDecoder decoder;
        parseStreamLine(fragment(0, u",\"function\":{\"name\":\"a\"}"_s).toUtf8(), decoder);
        QCOMPARE(parseStreamLine(QByteArrayView(), decoder), QList<InferenceEvent>());
        QCOMPARE(parseStreamLine("event: ping", decoder), QList<InferenceEvent>());
        // Neither the empty line nor the event line completed or cleared the call begun above.
        QCOMPARE(decoder.calls().size(), size_t(1));
    }

    void replyLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::newRow("line ends of every kind")
            << QList<QByteArray>{"a\nb\rc\r\nd"} << QList<QByteArray>{"a", "b", "c", "d"};
        // The LF that opens the second piece belongs to the CR before it. Taken as an end of its
        // own, it would add an empty line between "a" and "b".
        QTest::newRow("CR LF split across pieces")
            << QList<QByteArray>{"a\r", "\nb\r", "c\n"} << QList<QByteArray>{"a", "b", "c"};
        // The last line has its end, so finish() must not add another empty one.
        QTest::newRow("empty lines kept") << QList<QByteArray>{"a\n\n", "\r\n"} << QList<QByteArray>{"a", "", ""};
        QTest::newRow("a line in many pieces")
            << QList<QByteArray>{"da", "ta: x", "", "yz\n"} << QList<QByteArray>{"data: xyz"};
    }

    void replyLines()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<QByteArray>, lines);
        KelvoReplyLines reader;
        QList<QByteArray> out;
        for (const QByteArray &piece : pieces)
            out += reader.append(piece);
        // Gives up the text after the last line end, such as the "d" of the first row.
        out += reader.finish();
        QCOMPARE(out, lines);
    }

    // Neither an endless line nor an endless reply is held.
    void replyLimits()
    {
        // At most 8 bytes a line and 20 a reply. Eight bytes and their line end pass, and the
        // ninth byte throws though no end has come. The reply is then at 9 + 9 = 18 bytes, so it
        // is the line limit that acts.
        KelvoReplyLines lines(8, 20);
        lines.append("12345678\n");
        QVERIFY_THROWS_EXCEPTION(InferenceError, lines.append("123456789"));
        KelvoReplyLines reply(8, 20);
        reply.append("1234567\n1234567\n");
        // Line ends count towards the reply: 8 + 8 + 5 = 21 is over 20, while the texts alone
        // would be 19. The piece itself is short enough for a line.
        QVERIFY_THROWS_EXCEPTION(InferenceError, reply.append("12345"));
    }
};

QTEST_GUILESS_MAIN(tst_ToolStreamDecoder)
#include "tst_ToolStreamDecoder.moc"
