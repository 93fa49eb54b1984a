/*
 * Checks that pairedToolHistory() returns a chat history in which every tool call has one result
 * and every result belongs to a call before it. Small builders make the messages from ids, and
 * shape() reduces the returned history to short lines that the table rows compare. Content, names
 * and error text are left out of those lines, so a separate test checks them on one made-up
 * answer.
 */
#include "pairedToolHistory.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using Role = ChatMessage::Role;

// One assistant message that makes all the calls, with no text. The name "tool-" plus id matches
// the one results() uses for the same id.
ChatMessage calls(QStringList ids)
{
    ChatMessage m(Role::assistant, {});
    for (const QString &id : ids)
        m.toolCalls.append(ToolCall{id, u"tool-"_s + id, u"{}"_s, std::nullopt});
    return m;
}

// One tool message holding a result per id, none of them failed. Separate calls to results() stand
// for answers that arrive in separate messages.
ChatMessage results(QStringList ids)
{
    ChatMessage m(Role::tool, u"out"_s);
    for (const QString &id : ids) {
        ToolResult r;
        r.toolCallID = id;
        r.name = u"tool-"_s + id;
        r.content = u"out-"_s + id;
        m.toolResults.append(r);
    }
    return m;
}

ChatMessage text(Role role, const QString &content)
{
    return ChatMessage(role, content);
}

// One line per message: its role, then the ids it calls or answers ("!" for a failed result).
QStringList shape(const QList<ChatMessage> &history)
{
    QStringList lines;
    for (const ChatMessage &m : history) {
        QStringList ids;
        for (const ToolCall &c : m.toolCalls)
            ids.append(c.id);
        for (const ToolResult &r : m.toolResults)
            ids.append(r.toolCallID + (r.error ? u"!"_s : QString()));
        // A message with no ids gives its role alone, so a plain tool note reads "tool" and a
        // failed result for a reads "tool a!".
        lines.append(rawValue(m.role) + (ids.isEmpty() ? QString() : u" "_s + ids.join(u',')));
    }
    return lines;
}

} // namespace

class tst_pairedToolHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pairsCallsWithResults_data()
    {
        QTest::addColumn<QList<ChatMessage>>("history");
        QTest::addColumn<QStringList>("expected");
        const ChatMessage user = text(Role::user, u"Q"_s);
        QTest::newRow("answered calls stay as they are")
            << QList{user, calls({u"a"_s, u"b"_s}), results({u"a"_s}), results({u"b"_s}), text(Role::assistant, u"A"_s)}
            << QStringList{u"user"_s, u"assistant a,b"_s, u"tool a"_s, u"tool b"_s, u"assistant"_s};
        // Missing answers are put before the next user message, one tool message per call and in
        // the order of the calls.
        QTest::newRow("a turn stopped before its calls ran")
            << QList{user, calls({u"a"_s, u"b"_s}), text(Role::user, u"Next"_s)}
            << QStringList{u"user"_s, u"assistant a,b"_s, u"tool a!"_s, u"tool b!"_s, u"user"_s};
        // The real result of b keeps its place right after the calls; the failed ones for a and c
        // follow it.
        QTest::newRow("only some calls ran")
            << QList{user, calls({u"a"_s, u"b"_s, u"c"_s}), results({u"b"_s})}
            << QStringList{u"user"_s, u"assistant a,b,c"_s, u"tool b"_s, u"tool a!"_s, u"tool c!"_s};
        QTest::newRow("the last message calls")
            << QList{user, calls({u"a"_s})} << QStringList{u"user"_s, u"assistant a"_s, u"tool a!"_s};
        // A message whose results all go is removed whole, as with x. One that still answers a
        // call stays and loses only the stray y.
        QTest::newRow("results of no call go")
            << QList{user, results({u"x"_s}), calls({u"a"_s}), results({u"a"_s, u"y"_s})}
            << QStringList{u"user"_s, u"assistant a"_s, u"tool a"_s};
        QTest::newRow("a call answered twice keeps its first answer")
            << QList{user, calls({u"a"_s}), results({u"a"_s}), results({u"a"_s})}
            << QStringList{u"user"_s, u"assistant a"_s, u"tool a"_s};
        // The assistant text ends the round, so the later result for a no longer has an open call,
        // though the id is known.
        QTest::newRow("a result of an earlier round's call goes")
            << QList{user, calls({u"a"_s}), results({u"a"_s}), text(Role::assistant, u"A"_s), results({u"a"_s})}
            << QStringList{u"user"_s, u"assistant a"_s, u"tool a"_s, u"assistant"_s};
        // A note is not an answer: it stays where it is, and a still gets its failed result after
        // it.
        QTest::newRow("tool messages without results stay")
            << QList{user, text(Role::tool, u"note"_s), calls({u"a"_s}), text(Role::tool, u"note"_s)}
            << QStringList{u"user"_s, u"tool"_s, u"assistant a"_s, u"tool"_s, u"tool a!"_s};
    }

    void pairsCallsWithResults()
    {
        QFETCH(QList<ChatMessage>, history);
        QFETCH(QStringList, expected);
        QCOMPARE(shape(pairedToolHistory(history)), expected);
    }

    void aFailedAnswerSaysTheCallDidNotRun()
    {
        const ChatMessage calling = calls({u"a"_s});
        const QList<ChatMessage> paired = pairedToolHistory({calling});
        // Must come before paired[1] is read: a failed QCOMPARE leaves the function, so the index
        // is never out of range.
        QCOMPARE(paired.size(), 2);
        const ChatMessage &answer = paired[1];
        QCOMPARE(answer.role, Role::tool);
        QCOMPARE(answer.content, u"The tool call was not run."_s);
        QCOMPARE(answer.toolResults.size(), 1);
        QCOMPARE(answer.toolResults[0].toolCallID, u"a"_s);
        QCOMPARE(answer.toolResults[0].name, u"tool-a"_s);
        // The reason stands in the message content and in the error, while the content of the
        // result stays empty.
        QCOMPARE(answer.toolResults[0].content, QString());
        QCOMPARE(answer.toolResults[0].error, std::optional(u"The tool call was not run."_s));

        // A complete history comes back equal, message for message.
        const QList<ChatMessage> complete{text(Role::user, u"Q"_s), calling, results({u"a"_s})};
        // Compares whole messages, so changes that shape() would not show, such as altered
        // content, are caught here.
        QCOMPARE(pairedToolHistory(complete), complete);
    }
};

QTEST_GUILESS_MAIN(tst_pairedToolHistory)
#include "tst_pairedToolHistory.moc"
