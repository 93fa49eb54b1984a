/*
 * Checks how a chat history is cut down to a byte limit and a message limit, and how conversation
 * titles are made from text. Hand-built histories pin the trimming rules one by one. A randomised
 * test then runs trimmedHistory against referenceTrim, a slower version that encodes each
 * candidate list whole, and the two results must be equal. Several hand-built cases take their
 * byte limit from encodedHistoryBytes itself, so they follow the encoding instead of a hard-coded
 * size.
 */
#include <QCoro/QCoroTask>
#include <QtTest>

#include "ChatSessionTestSupport.h"
#include "ConversationTitles.h"
#include "JsonCoding.h"
#include "trimmedHistory.h"

#include <QRandomGenerator>

using namespace tessary;
using namespace Qt::StringLiterals;
using Role = ChatMessage::Role;

namespace {

ChatMessage message(Role role, const QString &content)
{
    return ChatMessage(role, content);
}

ChatImageAttachment imageOfSize(qsizetype bytes)
{
    ChatImageAttachment attachment;
    attachment.mimeType = u"image/png"_s;
    attachment.data = QByteArray(bytes, 'x');
    return attachment;
}

// The trimming rule as written, measuring every candidate list by encoding it whole.
QList<ChatMessage> referenceTrim(QList<ChatMessage> messages, qint64 byteLimit, qsizetype messageLimit)
{
    // A limit below one leaves room for nothing, so a system message is not returned either.
    if (messageLimit < 1 || byteLimit < 1 || messages.isEmpty())
        return {};
    // Older attachments go before anything is measured, so their bytes do not count against
    // byteLimit. The bound i + 1 < size() spares the newest message.
    for (qsizetype i = 0; i + 1 < messages.size(); ++i)
        messages[i].attachments.clear();
    std::optional<ChatMessage> system;
    // Only a system message in first place is treated specially. It is taken out of the list, so
    // it does not count towards messageLimit. If it is too large on its own it is dropped and
    // trimming goes on without it.
    if (messages.first().role == Role::system) {
        ChatMessage first = messages.takeFirst();
        if (encodedHistoryBytes({first}) <= byteLimit)
            system = first;
    }
    QList<ChatMessage> kept;
    // The walk goes from newest to oldest and prepends, which keeps the original order. A message
    // that does not fit is skipped and older ones are still tried. While kept is empty the message
    // at hand is the newest, and if that one does not fit the result is empty.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (kept.size() >= messageLimit)
            break;
        QList<ChatMessage> candidate = kept;
        candidate.prepend(messages[i]);
        QList<ChatMessage> measured = candidate;
        if (system)
            measured.prepend(*system);
        if (encodedHistoryBytes(measured) <= byteLimit)
            kept = candidate;
        else if (kept.isEmpty())
            return {};
    }
    // This runs after the walk because the cut itself can put tool messages in front. It may empty
    // the list, in which case a system message that was kept is returned alone.
    while (!kept.isEmpty() && kept.first().role == Role::tool)
        kept.removeFirst();
    if (system) {
        QList<ChatMessage> withSystem = kept;
        withSystem.prepend(*system);
        if (encodedHistoryBytes(withSystem) <= byteLimit)
            return withSystem;
    }
    return kept;
}

using test::contents;

} // namespace

class tst_ChatHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsTheNewestWithinTheMessageLimit()
    {
        QList<ChatMessage> history{message(Role::system, u"rules"_s)};
        for (int i = 0; i < 250; ++i)
            history.append(message(i % 2 ? Role::assistant : Role::user, QString::number(i)));
        const QList<ChatMessage> trimmed = trimmedHistory(history, 50331648, 200);
        // The 250 messages are numbered 0 to 249, and a limit of 200 keeps 50 to 249. The system
        // message comes on top of the limit, which makes 201.
        QCOMPARE(trimmed.size(), 201);
        QCOMPARE(trimmed.first().content, u"rules"_s);
        QCOMPARE(trimmed[1].content, u"50"_s);
        QCOMPARE(trimmed.last().content, u"249"_s);
    }

    void skipsAMessageTooLargeToFitButKeepsOlderOnes()
    {
        const QList<ChatMessage> history{message(Role::user, u"old"_s), message(Role::assistant, QString(600, u'x')),
                                         message(Role::user, u"new"_s)};
        // The limit is the exact size of the two outer messages. The 600 characters between them
        // cannot fit beside "new", while "old" still does, since a size equal to the limit is
        // accepted.
        const qint64 limit = encodedHistoryBytes({history[0], history[2]});
        QCOMPARE(contents(trimmedHistory(history, limit, 200)), (QStringList{u"old"_s, u"new"_s}));
    }

    void newestMessageThatDoesNotFitGivesNothing()
    {
        const QList<ChatMessage> history{message(Role::system, u"s"_s), message(Role::user, u"small"_s),
                                         message(Role::user, QString(500, u'y'))};
        // The newest message alone is over 300 bytes. "small" would fit, but it is not returned in
        // its place.
        QVERIFY(trimmedHistory(history, 300, 200).isEmpty());
    }

    void neverStartsWithAToolMessage()
    {
        const QList<ChatMessage> history{message(Role::user, QString(400, u'q')), message(Role::tool, u"result"_s),
                                         message(Role::tool, u"result 2"_s), message(Role::assistant, u"answer"_s),
                                         message(Role::user, u"next"_s)};
        // There is room for the last four messages and not for the 400 characters before them.
        // Both tool messages then stand in front and are removed, one after the other.
        const qint64 limit = encodedHistoryBytes({history[1], history[2], history[3], history[4]});
        QCOMPARE(contents(trimmedHistory(history, limit, 200)), (QStringList{u"answer"_s, u"next"_s}));
    }

    void onlyTheNewestMessageKeepsItsImages()
    {
        ChatMessage first = message(Role::user, u"look"_s);
        first.attachments = {imageOfSize(10)};
        ChatMessage last = message(Role::user, u"and this"_s);
        last.attachments = {imageOfSize(20), imageOfSize(30)};
        const QList<ChatMessage> trimmed =
            trimmedHistory({first, message(Role::assistant, u"ok"_s), last}, 1 << 20, 200);
        QCOMPARE(trimmed.size(), 3);
        QVERIFY(trimmed[0].attachments.isEmpty());
        QCOMPARE(trimmed[2].attachments.size(), 2);
    }

    void systemMessageIsDroppedWhenItAloneIsTooLarge()
    {
        const QList<ChatMessage> history{message(Role::system, QString(1000, u's')), message(Role::user, u"hi"_s)};
        // Unlike a newest message that is too large, an oversized system message does not empty
        // the result.
        QCOMPARE(contents(trimmedHistory(history, 300, 200)), QStringList{u"hi"_s});
    }

    void degenerateLimits()
    {
        const QList<ChatMessage> history{message(Role::user, u"hi"_s)};
        QVERIFY(trimmedHistory(history, 0, 200).isEmpty());
        QVERIFY(trimmedHistory(history, 1000, 0).isEmpty());
        QVERIFY(trimmedHistory({}, 1000, 10).isEmpty());
        // Only a system message: it is the history.
        QCOMPARE(trimmedHistory({message(Role::system, u"s"_s)}, 1000, 10).size(), 1);
    }

    // Sizes are summed per message instead of encoding every candidate list; the outcome must
    // be the one whole-list encoding gives, on any history.
    void incrementalSizesMatchWholeListEncoding()
    {
        // The fixed seed gives the same histories on each run, so the round number in a failure is
        // enough to find the case again.
        QRandomGenerator random(20240611);
        const Role roles[] = {Role::user, Role::assistant, Role::tool, Role::system};
        for (int round = 0; round < 300; ++round) {
            QList<ChatMessage> history;
            const int count = int(random.bounded(1, 40));
            for (int i = 0; i < count; ++i) {
                // Role::system is the fourth entry, and bounded(3) yields 0 to 2, so a system
                // message can be drawn for the first position alone.
                const Role role = roles[random.bounded(i == 0 ? 4 : 3)];
                ChatMessage m = message(role, QString(int(random.bounded(0, 300)), QChar(u'a' + i % 26)));
                if (random.bounded(5) == 0)
                    m.content += u"/é\"\n😀"_s;
                if (random.bounded(6) == 0)
                    m.attachments = {imageOfSize(random.bounded(1, 200))};
                if (random.bounded(7) == 0)
                    m.thinking = u"why"_s;
                history.append(m);
            }
            // The limits run from 1 byte to 7999 and from 1 message to 29, against at most 39
            // messages, so either limit can be the one that cuts.
            const qint64 byteLimit = random.bounded(1, 8000);
            const qsizetype messageLimit = random.bounded(1, 30);
            const QList<ChatMessage> expected = referenceTrim(history, byteLimit, messageLimit);
            const QList<ChatMessage> actual = trimmedHistory(history, byteLimit, messageLimit);
            if (actual != expected)
                QFAIL(qPrintable(u"round %1: %2 messages, %3 bytes, %4 kept, expected %5"_s.arg(round)
                                     .arg(count)
                                     .arg(byteLimit)
                                     .arg(actual.size())
                                     .arg(expected.size())));
        }
    }

    void automaticTitles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        const QString fortyFour = QString(44, u'a');
        // 44 characters is the longest title kept whole. With 45, the last one gives way to an
        // ellipsis, U+2026.
        QTest::newRow("44 characters stay whole") << fortyFour << fortyFour;
        QTest::newRow("45 characters are cut") << fortyFour + u"b"_s << fortyFour + QChar(0x2026);
        QTest::newRow("runs of whitespace become single spaces") << u"  Plan\n\n the\ttrip  "_s << u"Plan the trip"_s;
        // A family emoji is one character of several code points.
        const QString family = u"👨‍👩‍👧"_s;
        // 43 letters and one family make 44 characters, so the second family is cut. One family
        // takes 8 UTF-16 units, so counting units would cut inside the first.
        QTest::newRow("characters, not code units")
            << QString(43, u'x') + family + family << QString(43, u'x') + family + QChar(0x2026);
    }

    void automaticTitles()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QCOMPARE(automaticConversationTitle(text), title);
    }

    void normalizedTitles()
    {
        QCOMPARE(normalizedConversationTitle(u"  Trip \t to\n Rome  "_s), std::optional(u"Trip to Rome"_s));
        QCOMPARE(normalizedConversationTitle(u" \n\t "_s), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_ChatHistory)
#include "tst_ChatHistory.moc"
