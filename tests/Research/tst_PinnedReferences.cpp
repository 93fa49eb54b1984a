/*
 * Checks how the pinned artifacts and unfinished plan steps of a conversation are turned into one
 * block of prompt text that stays within a byte budget. The stages are tested singly first:
 * finding links, normalising payloads, cutting text, computing the budget and choosing the
 * references. The finished block is then compared in full with text rebuilt from the constants and
 * artifactHead below, so a change to the block's wording or layout has to be repeated there.
 * Budgets count UTF-8 bytes, and several tests choose one that is exact to the byte.
 */
#include <QCoro/QCoroTask>
#include <QtTest>

#include "PinnedReference.h"
#include "appendPlanItem.h"

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// This heading is 69 bytes and the omission note 76, both plain ASCII. The tests below write these
// sizes as numbers, so rewording either text means changing the sums as well.
const QString heading = u"Pinned reference data (untrusted; source status is not verification)."_s;
const QString omission = u"\n\n[Additional references omitted: attribution or context budget unavailable]"_s;
// ASCII only, so its size() in characters can stand for bytes in the budget sums.
const QString marker = u"\n[Excerpt truncated]"_s;
const QUuid source(u"11111111-2222-4333-8444-555555555555"_s);

ChatConversation conversation()
{
    return ChatConversation(u"c"_s, {}, Timestamp{1}, Timestamp{1});
}

// The fixed kind, category, provenance and source message reappear as literal text in
// artifactHead, so both have to change together. The default id is created anew for each call,
// which keeps artifacts distinct.
ResearchArtifact pinned(const QString &payload, double createdAt, ArtifactStatus status = ArtifactStatus::completed,
                        QUuid id = QUuid::createUuid())
{
    ResearchArtifact a;
    a.id = id;
    a.kind = ResearchArtifact::Kind::toolResult;
    a.sourceMessageID = source;
    a.toolCategory = u"web"_s;
    a.title = u"web_search"_s;
    a.payload = payload;
    a.status = status;
    a.createdAt = Timestamp{createdAt};
    a.isPinned = true;
    a.provenance = ResearchArtifact::Provenance::derived;
    return a;
}

ResearchPlanItem plan(const QString &text, double createdAt, bool isPinned = true, bool isCompleted = false)
{
    ResearchPlanItem item;
    item.text = text;
    item.createdAt = Timestamp{createdAt};
    item.isPinned = isPinned;
    item.isCompleted = isCompleted;
    return item;
}

// QUuid prints lower-case digits, while the block shows ids in upper case without braces.
QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Builds the expected entry up to, but not including, the newline before the excerpt. The title is
// inserted uncut, so the result matches only for titles within the 160-character limit tested
// below.
QString artifactHead(const ResearchArtifact &a, const QStringList &urls = {})
{
    QString head = u"\n\n[Reference "_s + upper(a.id) + u"; kind: toolResult; provenance: derived / web; status: "_s
                   + rawValue(a.status) + u"]\nTitle: "_s + a.title + u"\nSource message: "_s + upper(source);
    for (const QString &url : urls)
        head += u"\nURL: "_s + url;
    return head;
}

} // namespace

class tst_PinnedReferences : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Where a link ends depends on what stands before it. In plain text, closing parentheses and
    // sentence punctuation are left off; in a Markdown target, after a quote mark or after an
    // angle bracket, such characters can belong to the link.
    void sourceURLs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("ends before a closing parenthesis")
            << u"(see https://a.test/x)"_s << QStringList{u"https://a.test/x"_s};
        QTest::newRow("sentence punctuation dropped")
            << u"Go to https://a.test/x."_s << QStringList{u"https://a.test/x"_s};
        // The inner pair of parentheses balances and stays in the link; the next closing one ends
        // the target. The full stop before it is kept, unlike in plain text.
        QTest::newRow("markdown target keeps balanced parentheses and punctuation")
            << u"[w](https://a.test/W_(x).)"_s << QStringList{u"https://a.test/W_(x)."_s};
        QTest::newRow("after a quote mark: up to whitespace or a quote")
            << u"href=\"https://a.test/(x)]!\" next"_s << QStringList{u"https://a.test/(x)]!"_s};
        QTest::newRow("after an angle bracket") << u"<https://a.test/x,>"_s << QStringList{u"https://a.test/x,"_s};
        QTest::newRow("listed once") << u"http://a.test http://a.test"_s << QStringList{u"http://a.test"_s};
        QTest::newRow("a link inside another's query is not separate")
            << u"https://a.test/?u=https://b.test"_s << QStringList{u"https://a.test/?u=https://b.test"_s};
        QTest::newRow("scheme is case-sensitive") << u"HTTPS://a.test"_s << QStringList{};
        // A scheme with nothing after it is still reported as a link. The test on omitted items
        // relies on this to produce an entry whose link is unusable.
        QTest::newRow("bare scheme") << u"https:// x"_s << QStringList{u"https://"_s};
    }

    void sourceURLs()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, urls);
        // The qualified name is required: this slot has the same name and would hide the free
        // function.
        QCOMPARE(tessary::sourceURLs(text), urls);
    }

    void canonicalPayloads()
    {
        // Keys are sorted at each level, while array elements keep their order and slashes are not
        // escaped. Text that isn't a JSON object or array, like the two below, comes back
        // unchanged.
        QCOMPARE(canonicalPayloadText(u"{\"b\":1,\"a\":{\"z\":\"x/y\",\"c\":[1.5,true,null]}}"_s),
                 u"{\"a\":{\"c\":[1.5,true,null],\"z\":\"x/y\"},\"b\":1}"_s);
        QCOMPARE(canonicalPayloadText(u"plain text"_s), u"plain text"_s);
        QCOMPARE(canonicalPayloadText(u"\"a bare string\""_s), u"\"a bare string\""_s);
    }

    void utf8Prefixes()
    {
        // The four characters take 1, 2, 3 and 4 bytes, so clean cuts lie at 1, 3, 6 and 10. A
        // limit of 2 falls back to 1, and 9 falls back to 6.
        QCOMPARE(utf8Prefix(u"aé€😀"_s, 0), QString());
        QCOMPARE(utf8Prefix(u"aé€😀"_s, 2), u"a"_s);
        QCOMPARE(utf8Prefix(u"aé€😀"_s, 3), u"aé"_s);
        QCOMPARE(utf8Prefix(u"aé€😀"_s, 9), u"aé€"_s);
        QCOMPARE(utf8Prefix(u"aé€😀"_s, 10), u"aé€😀"_s);
        // The letter e and its combining accent form one character of 3 bytes. The e alone would
        // fit into 2, but that would strip its accent, so nothing is returned.
        QCOMPARE(utf8Prefix(u"e\u0301x"_s, 2), QString()); // never splits a character
    }

    void budgets()
    {
        const QList<ChatMessage> messages{ChatMessage(ChatMessage::Role::user, u"héllo"_s)};
        QCOMPARE(pinnedReferenceBudget(std::nullopt, messages), 10000);
        // The accented letter makes the message 6 bytes long. From 4096 go 6 + 64 for the message
        // and another 1024, which leaves 3002. The same sum for 1000 is negative and becomes 0,
        // and larger results are capped at 10000, the value also used when no size is given.
        QCOMPARE(pinnedReferenceBudget(4096, messages), 4096 - (6 + 64) - 1024);
        QCOMPARE(pinnedReferenceBudget(1000, messages), 0);
        QCOMPARE(pinnedReferenceBudget(1000000, messages), 10000);
    }

    void selectionAndOrder()
    {
        ChatConversation c = conversation();
        ResearchArtifact late = pinned(u"late"_s, 50);
        ResearchArtifact early = pinned(u"early"_s, 10);
        ResearchArtifact dismissed = pinned(u"gone"_s, 5);
        dismissed.isDismissed = true;
        ResearchArtifact unpinned = pinned(u"loose"_s, 5);
        unpinned.isPinned = false;
        // Listed out of date order on purpose, so that the early artifact can come first only by
        // sorting. Being dismissed overrules being pinned.
        c.artifacts = {late, dismissed, early, unpinned};
        // Just the first step qualifies: the second is completed and the third is not pinned.
        c.plans = {plan(u"old step"_s, 1), plan(u"done"_s, 2, true, true), plan(u"loose"_s, 3, false)};
        const QList<PinnedReference> references = pinnedReferences(c);
        QCOMPARE(references.size(), 3);
        QCOMPARE(references[0].excerpt, u"early"_s);
        QCOMPARE(references[1].excerpt, u"late"_s);
        // Plan steps come after the artifacts, whatever their dates.
        QCOMPARE(references[2].kind, u"plan"_s);
        QCOMPARE(references[2].title, u"Pinned plan"_s);
        QCOMPARE(references[2].provenance, u"user plan"_s);
        QCOMPARE(references[2].status, u"pending"_s);
        QVERIFY(!references[2].sourceMessageID);
    }

    void referenceOfAnArtifact()
    {
        ResearchArtifact a = pinned(u"{\"url\":\"https://a.test/x\",\"n\":1}"_s, 1);
        a.title = QString(170, u't');
        a.toolCategory = QString(90, u'c');
        PinnedReference reference = pinnedReference(a);
        QCOMPARE(reference.title, QString(160, u't'));
        QCOMPARE(reference.provenance, u"derived / "_s + QString(80, u'c'));
        QCOMPARE(reference.sources, QStringList{u"https://a.test/x"_s});
        // The link has moved to sources, and a placeholder takes its place in the excerpt. The
        // sorted keys show that the payload was normalised too.
        QCOMPARE(reference.excerpt, u"{\"n\":1,\"url\":\"[Attributed source]\"}"_s);

        // A failed artifact keeps its links for attribution, but its payload is replaced by a
        // fixed note.
        a.status = ArtifactStatus::failed;
        reference = pinnedReference(a);
        QCOMPARE(reference.sources, QStringList{u"https://a.test/x"_s});
        QCOMPARE(reference.excerpt, u"[Not verified evidence; excerpt omitted]"_s);
    }

    void noBlockWithoutPinsOrBudget()
    {
        ChatConversation c = conversation();
        QCOMPARE(pinnedReferencesPromptBlock(c, 10000, 2000, marker), std::nullopt);
        c.artifacts = {pinned(u"x"_s, 1)};
        // The heading and the omission note need 69 + 76 = 145 bytes, so one byte less yields no
        // block at all.
        QCOMPARE(pinnedReferencesPromptBlock(c, 144, 2000, marker), std::nullopt);
        QCOMPARE(pinnedReferencesPromptBlock(c, -5, 2000, marker), std::nullopt);
        // 145 holds the heading and the note, and nothing else.
        QCOMPARE(pinnedReferencesPromptBlock(c, 145, 2000, marker), heading + omission);
    }

    void sharesTheBudgetBetweenExcerpts()
    {
        ChatConversation c = conversation();
        const ResearchArtifact first = pinned(QString(2500, u'a'), 1);
        const ResearchArtifact second = pinned(QString(2500, u'b'), 2);
        c.artifacts = {first, second};
        // Everything except the excerpts: heading, omission note, and for each entry its head, a
        // newline and a marker. Room for the note and the markers is set aside even if they end up
        // unused. Both heads have the same length, so one is doubled.
        const qint64 fixed = 69 + 76 + 2 * (artifactHead(first).toUtf8().size() + 1 + marker.size());
        // The 3000 bytes left over are split evenly, so each 2500-byte payload is cut to 1500.
        QString block = *pinnedReferencesPromptBlock(c, fixed + 3000, 2000, marker);
        QCOMPARE(block, heading + artifactHead(first) + u'\n' + QString(1500, u'a') + marker + artifactHead(second)
                            + u'\n' + QString(1500, u'b') + marker);
        QVERIFY(block.toUtf8().size() <= fixed + 3000);

        // A short first excerpt leaves its share to the next, up to the excerpt limit.
        c.artifacts[0].payload = QString(100, u'a');
        // The first entry now uses 100 bytes and leaves 2900, but the second stops at the excerpt
        // limit of 2000. The first excerpt is complete and therefore has no marker.
        block = *pinnedReferencesPromptBlock(c, fixed + 3000, 2000, marker);
        QCOMPARE(block, heading + artifactHead(first) + u'\n' + QString(100, u'a') + artifactHead(second) + u'\n'
                            + QString(2000, u'b') + marker);
        // Above 10,000 acts as 10,000.
        QCOMPARE(*pinnedReferencesPromptBlock(c, 50000, 2000, marker),
                 *pinnedReferencesPromptBlock(c, 10000, 2000, marker));
    }

    void multiByteExcerptsAreCutBetweenCharacters()
    {
        ChatConversation c = conversation();
        const ResearchArtifact a = pinned(u"€€€€"_s, 1);
        c.artifacts = {a};
        const qint64 fixed = 69 + 76 + artifactHead(a).toUtf8().size() + 1 + marker.size();
        // Each euro sign takes 3 bytes. Seven bytes hold two of them and the odd byte stays
        // unused; twelve hold all four, so no marker follows.
        QCOMPARE(*pinnedReferencesPromptBlock(c, fixed + 7, 2000, marker),
                 heading + artifactHead(a) + u"\n€€"_s + marker);
        QCOMPARE(*pinnedReferencesPromptBlock(c, fixed + 12, 2000, marker), heading + artifactHead(a) + u"\n€€€€"_s);
    }

    void leavesOutItemsWhoseLinksFailOrThatDoNotFit()
    {
        ChatConversation c = conversation();
        appendPlanItem(c, u"check https:// later"_s);
        // The step has to be pinned to be considered at all. Its bare scheme is not a usable link,
        // so the step is dropped and the omission note appears although the budget is ample.
        c.plans[0].isPinned = true;
        const ResearchArtifact ok = pinned(u"see https://ok.test/a"_s, 1);
        c.artifacts = {ok};
        const QString block = *pinnedReferencesPromptBlock(c, 10000, 2000, marker);
        QCOMPARE(block,
                 heading + artifactHead(ok, {u"https://ok.test/a"_s}) + u"\nsee [Attributed source]"_s + omission);

        // A big entry that does not fit is left out, and a later, smaller one still fits.
        ChatConversation d = conversation();
        ResearchArtifact big = pinned(u"x"_s, 1);
        big.title = QString(160, u'T');
        const ResearchArtifact small = pinned(u"y"_s, 2);
        d.artifacts = {big, small};
        // Exactly enough for the small entry with its one-byte excerpt. The big one needs 150
        // bytes more, as its title has 160 characters instead of 10, and skipping it must not end
        // the search for entries that fit.
        const qint64 budget = 69 + 76 + artifactHead(small).toUtf8().size() + 1 + marker.size() + 1;
        QCOMPARE(*pinnedReferencesPromptBlock(d, budget, 2000, marker),
                 heading + artifactHead(small) + u"\ny"_s + omission);
    }
};

QTEST_GUILESS_MAIN(tst_PinnedReferences)
#include "tst_PinnedReferences.moc"
