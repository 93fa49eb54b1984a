#include <QCoro/QCoroTask>
#include <QtTest>

#include "ArtifactDeriver.h"
#include "GrowingMessageDerivation.h"

#include <QCryptographicHash>

using namespace tessary;
using namespace Qt::StringLiterals;
using Kind = ResearchArtifact::Kind;
using Reference = ArtifactDeriver::MarkdownReference;

namespace {

const QUuid messageID(u"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"_s);

ChatMessage assistant(const QString &content)
{
    return ChatMessage(ChatMessage::Role::assistant, content, messageID, Timestamp{700000000.5});
}

QString prefix()
{
    return messageID.toString(QUuid::WithoutBraces).toUpper() + u':';
}

// kind|title|payload|status|category for a compact comparison.
QStringList described(const QList<ResearchArtifact> &artifacts)
{
    QStringList out;
    for (const ResearchArtifact &a : artifacts)
        out.append(u"%1|%2|%3|%4|%5"_s.arg(rawValue(a.kind), a.title, a.payload, rawValue(a.status),
                                           a.toolCategory.value_or(u"-"_s)));
    return out;
}

} // namespace

class tst_ArtifactDeriver : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stableIDIsTruncatedSha256MarkedAsVersion5()
    {
        const QString key = u"tool-result:call_1"_s;
        QByteArray expected = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).left(16);
        expected[6] = char((uchar(expected[6]) & 0x0F) | 0x50);
        expected[8] = char((uchar(expected[8]) & 0x3F) | 0x80);
        const QUuid id = ArtifactDeriver::stableID(key);
        QCOMPARE(id.toRfc4122(), expected);
        QCOMPARE(id.version(), QUuid::Sha1); // version 5 is what Qt calls Sha1
        QCOMPARE(id.variant(), QUuid::DCE);
        // A fixed value, so stored cards keep matching across releases.
        QCOMPARE(ArtifactDeriver::stableID(u"abc"_s).toString(QUuid::WithoutBraces),
                 u"ba7816bf-8f01-5fea-8141-40de5dae2223"_s);
    }

    // The id is the key's own SHA-256, not a name-based SHA-1 id in some namespace, and the
    // message id in a key is upper case: any other choice gives other ids.
    void otherHashesOrKeyCasesGiveOtherIDs()
    {
        const QString key = prefix() + u"thinking"_s;
        const QUuid id = ArtifactDeriver::stableID(key);
        for (const QUuid &ns : {QUuid(), QUuid(u"6ba7b811-9dad-11d1-80b4-00c04fd430c8"_s)})
            QVERIFY(QUuid::createUuidV5(ns, key) != id);
        QVERIFY(ArtifactDeriver::stableID(key.toLower()) != id);
        ChatMessage message = assistant(QString());
        message.thinking = u"Consider it."_s;
        QCOMPARE(ArtifactDeriver::deriveArtifacts(message)[0].id, id);
    }

    void toolCategories_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("category");
        QTest::newRow("web_search") << u"web_search"_s << u"web"_s;
        QTest::newRow("wikipedia_search") << u"wikipedia_search"_s << u"web"_s;
        QTest::newRow("arxiv_search") << u"arxiv_search"_s << u"web"_s;
        QTest::newRow("browser") << u"Open_Browser"_s << u"web"_s;
        QTest::newRow("begins with web") << u"webfetch"_s << u"web"_s;
        QTest::newRow("calculate") << u"calculate"_s << u"calculate"_s;
        QTest::newRow("weather") << u"weather"_s << u"weather"_s;
        QTest::newRow("get_time") << u"get_time"_s << u"get"_s;
        QTest::newRow("image") << u"make_image"_s << u"image"_s;
        QTest::newRow("file") << u"read.file"_s << u"file"_s;
        QTest::newRow("code inside a word") << u"encoder"_s << u"code"_s;
        QTest::newRow("shell") << u"run-shell"_s << u"code"_s;
        QTest::newRow("empty") << QString() << u"tool"_s;
        QTest::newRow("only separators") << u"_.-_"_s << u"tool"_s;
        QTest::newRow("leading separators") << u"__Lookup.v2"_s << u"lookup"_s;
    }

    void toolCategories()
    {
        QFETCH(QString, name);
        QFETCH(QString, category);
        QCOMPARE(ArtifactDeriver::toolCategory(name), category);
    }

    void normalizedURLs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("scheme and host lower-cased")
            << u"HTTPS://Example.COM/Path?Q=A#F"_s << u"https://example.com/Path?Q=A#F"_s;
        QTest::newRow("https default port") << u"https://example.com:443/a"_s << u"https://example.com/a"_s;
        QTest::newRow("http default port") << u"http://example.com:80"_s << u"http://example.com"_s;
        QTest::newRow("https on 80 keeps it") << u"https://example.com:80/"_s << u"https://example.com:80/"_s;
        QTest::newRow("escapes and slash kept") << u" https://example.com/a%2Fb/ "_s << u"https://example.com/a%2Fb/"_s;
        QTest::newRow("user information kept") << u"https://Me@Example.com/"_s << u"https://Me@example.com/"_s;
        QTest::newRow("not a URL: trimmed text") << u"  not a url  "_s << u"not a url"_s;
    }

    void normalizedURLs()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QCOMPARE(ArtifactDeriver::normalizedURL(text), normalized);
    }

    // Links found in free text are normalised as any address is: scheme and host lower-cased,
    // a default port dropped, the rest as written, an e-mail address as its "mailto:" link.
    void freeLinksNormaliseAsAnyAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("host and default port")
            << u"see HTTPS://Example.COM:443/A?B#C."_s << u"https://example.com/A?B#C"_s;
        QTest::newRow("http on 80") << u"(http://A.test:80)"_s << u"http://a.test"_s;
        QTest::newRow("other port kept") << u"at https://a.test:8080/x"_s << u"https://a.test:8080/x"_s;
        QTest::newRow("www host") << u"go to www.Upper.TEST/Path!"_s << u"http://www.upper.test/Path"_s;
        QTest::newRow("ftp") << u"ftp://Files.test:21/a"_s << u"ftp://files.test:21/a"_s;
        QTest::newRow("user information") << u"https://Me@Host.test/"_s << u"https://Me@host.test/"_s;
        QTest::newRow("bracketed host") << u"https://[::1]:443/p"_s << u"https://[::1]/p"_s;
        QTest::newRow("e-mail address") << u"mail Me@Mail.test now"_s << u"mailto:Me@Mail.test"_s;
    }

    void freeLinksNormaliseAsAnyAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        const ArtifactDeriver::TextCandidates candidates = ArtifactDeriver::textCandidates(text);
        QCOMPARE(candidates.freeLinks.size(), 1);
        QCOMPARE(candidates.freeLinks[0].normalized, normalized);
        QCOMPARE(ArtifactDeriver::normalizedURL(candidates.freeLinks[0].url), normalized);
    }

    void markdownReferences()
    {
        using RK = ArtifactDeriver::ReferenceKind;
        const QString text = u"See ![pic](https://a.test/p.png) and [doc](https://b.test/x_(y)) "
                             "[bad](HTTPS://c.test) [nolink] (x) [tail](https://d.test/open"_s;
        const QList<Reference> images = ArtifactDeriver::markdownReferences(text, RK::images);
        QCOMPARE(images.size(), 1);
        QCOMPARE(images[0].label, u"pic"_s);
        QCOMPARE(images[0].url, u"https://a.test/p.png"_s);
        QCOMPARE(text.mid(images[0].start, images[0].length), u"![pic](https://a.test/p.png)"_s);

        // "!" makes the first an image; the balanced pair stays in the target; the
        // upper-case scheme is no reference; the unclosed "(" ends the scan.
        const QList<Reference> links = ArtifactDeriver::markdownReferences(text, RK::links);
        QCOMPARE(links.size(), 1);
        QCOMPARE(links[0].label, u"doc"_s);
        QCOMPARE(links[0].url, u"https://b.test/x_(y)"_s);
    }

    void occurrenceKeys()
    {
        QHash<QString, int> counter;
        QCOMPARE(ArtifactDeriver::occurrenceKey(u"image"_s, u"HTTPS://A.test/x"_s, counter),
                 u"image:https://a.test/x"_s);
        QCOMPARE(ArtifactDeriver::occurrenceKey(u"image"_s, u"https://a.test:443/x"_s, counter),
                 u"image:https://a.test/x#2"_s);
        QCOMPARE(ArtifactDeriver::occurrenceKey(u"image"_s, u"https://a.test/x"_s, counter),
                 u"image:https://a.test/x#3"_s);
    }

    void nothingToDeriveGivesNothing()
    {
        ChatMessage message = assistant(u"Plain words, no links."_s);
        message.thinking = u" \n\t "_s;
        QVERIFY(ArtifactDeriver::deriveArtifacts(message).isEmpty());
    }

    void derivesEveryKindInOrder()
    {
        ChatMessage message = assistant(u"Here ![](https://img.test/a.png) and ![](https://img.test/a.png), "
                                        "[Docs](https://docs.test/) and www.plain.test."_s);
        message.thinking = u"\n  Consider it.  "_s;
        message.toolCalls = {ToolCall{u"call_1"_s, u"web_search"_s, u"{\"q\":\"x\"}"_s, std::nullopt}};
        ToolResult failed;
        failed.toolCallID = u"call_1"_s;
        failed.name = u"web_search"_s;
        failed.content = u"ignored"_s;
        failed.error = QString();
        message.toolResults = {failed};
        message.grounding = GroundingMetadata({u"https://cited.test/x"_s},
                                              {{u"  Result  "_s, u"HTTPS://Docs.test:443/"_s, std::nullopt},
                                               {std::nullopt, u"https://cited.test/x"_s, std::nullopt}});

        const QList<ResearchArtifact> artifacts = ArtifactDeriver::deriveArtifacts(message);
        QCOMPARE(described(artifacts), (QStringList{
                                           u"thinking|Thinking|Consider it.|completed|-"_s,
                                           u"toolCall|web_search|{\"q\":\"x\"}|pending|web"_s,
                                           // An error, even an empty one, fails the result.
                                           u"toolResult|web_search||failed|web"_s,
                                           u"link|Result|https://docs.test/|completed|sources"_s,
                                           u"link|cited.test|https://cited.test/x|completed|sources"_s,
                                           u"image|Image|https://img.test/a.png|completed|-"_s,
                                           u"image|Image|https://img.test/a.png|completed|-"_s,
                                           // The markdown link repeats a source, so only the detected one is new.
                                           u"link|Link|http://www.plain.test|completed|-"_s,
                                       }));
        QCOMPARE(artifacts[0].id, ArtifactDeriver::stableID(prefix() + u"thinking"_s));
        QCOMPARE(artifacts[1].id, ArtifactDeriver::stableID(prefix() + u"tool-call:call_1"_s));
        QCOMPARE(artifacts[2].id, ArtifactDeriver::stableID(u"tool-result:call_1"_s));
        QCOMPARE(artifacts[3].id, ArtifactDeriver::stableID(prefix() + u"grounding:https://docs.test/"_s));
        QCOMPARE(artifacts[5].id, ArtifactDeriver::stableID(prefix() + u"image:https://img.test/a.png"_s));
        QCOMPARE(artifacts[6].id, ArtifactDeriver::stableID(prefix() + u"image:https://img.test/a.png#2"_s));
        QCOMPARE(artifacts[7].id, ArtifactDeriver::stableID(prefix() + u"link:http://www.plain.test"_s));
        for (const ResearchArtifact &a : artifacts) {
            QCOMPARE(a.sourceMessageID, messageID);
            QCOMPARE(a.createdAt, message.createdAt);
            QCOMPARE(a.provenance, ResearchArtifact::Provenance::derived);
            QVERIFY(!a.isPinned && !a.isDismissed);
        }
        QCOMPARE(ArtifactDeriver::deriveArtifacts(message), artifacts);
    }

    void linksAndImages()
    {
        // The same link twice gives one card; an image and a link with one address give
        // both; an empty link label stays empty; an upper-case scheme is left to the
        // detector, which names it "Link".
        const ChatMessage message = assistant(
            u"[](https://x.test/a) [again](https://x.test/a) ![pic](https://x.test/a) [up](HTTPS://y.test/b)"_s);
        QCOMPARE(described(ArtifactDeriver::deriveArtifacts(message)),
                 (QStringList{u"image|pic|https://x.test/a|completed|-"_s, u"link||https://x.test/a|completed|-"_s,
                              u"link|Link|HTTPS://y.test/b|completed|-"_s}));
    }

    // A reply derived as it grows, a few characters at a time, gives at every step what the
    // text so far gives derived at once: references spanning lines or cut open, an image inside
    // a link, a target that is no address over several lines, a link repeated in free text
    // before its markdown form, links at line ends.
    void growingTextDerivesAsAWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<bool>("settles");
        QTest::addColumn<bool>("thinks");
        const QString tricky =
            u"# Notes\nSee https://a.test/one and www.b.test.\n[a label\nover lines](https://c.test/x) next\n"
            "Bare https://d.test/dup first, then [named](https://d.test/dup) later.\n"
            "[![pic](https://e.test/p.png)](https://f.test/page) and ![](https://e.test/p.png)\n"
            "![not an address](foo\n[inside](https://g.test/in)\n) after\n"
            "An open [bracket that never closes\nand (https://h.test/paren) words!\n[late](https://i.test/l)\n"
            "mail me@j.test or https://k.test/end"_s;
        for (int chunk : {1, 3, 7, 50})
            QTest::addRow("lines, %d characters a time", chunk) << tricky << chunk << true << false;
        QTest::addRow("CRLF, 5 characters a time") << QString(tricky).replace(u"\n"_s, u"\r\n"_s) << 5 << true << false;
        // What is read besides the text changing as it grows: the settled text derived again.
        QTest::addRow("thinking that grows too") << tricky << 9 << true << true;
        // A markdown link on a later line takes the card of a free link settled before it,
        // while it is open and once it settled; repeats across lines are left out.
        QTest::addRow("a later markdown link to a free link's address")
            << u"First https://m.test/a here.\nThen [named](https://m.test/a) below.\n"
               "[n](https://n.test/1)\n[again](https://n.test/1)\nhttps://n.test/1 and https://m.test/c\n"_s.repeated(2)
            << 6 << true << false;
        QString many;
        for (int i = 0; i < 120; ++i)
            many +=
                u"Part %1: [doc](https://x.test/%1), https://y.test/%2 and ![i](https://z.test/%3.png).\n\n"_s.arg(i)
                    .arg(i % 7)
                    .arg(i % 5);
        QTest::addRow("many lines, 37 characters a time") << many << 37 << true << false;
        // A lone surrogate, which no link holds, on a line of its own and beside links.
        const QString lone(QChar(0xd800));
        QTest::addRow("a lone surrogate on another line")
            << u"See https://a.test/one\nthen "_s + lone + u" and https://b.test/two\n"_s << 1 << true << false;
        QTest::addRow("a lone surrogate on the line of a link")
            << u"https://a.test/one "_s + lone + u"\nhttps://b.test/two"_s << 2 << true << false;
        // A stream cuts a character beyond the BMP between its halves for a moment.
        QTest::addRow("a surrogate pair cut by the stream")
            << u"See https://a.test/one\nthen \U0001F600 and https://b.test/two\n"_s << 1 << true << false;
        QTest::addRow("a lone low surrogate at the end")
            << u"https://a.test/one\nhttps://b.test/two "_s + QChar(0xdc00) << 3 << false << false;
        // Everything after a "(" that never closes stays open: it may still close.
        QTest::addRow("an image left open")
            << u"![x](https://a.test/open\nmore text https://b.test/\n"_s.repeated(3) << 4 << false << false;
    }

    void growingTextDerivesAsAWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, chunk);
        QFETCH(bool, settles);
        QFETCH(bool, thinks);
        ChatMessage message = assistant(QString());
        message.grounding = GroundingMetadata({u"https://d.test/dup"_s}, {});
        GrowingMessageDerivation growing;
        for (qsizetype end = 0; end < text.size() + chunk; end += chunk) {
            message.content = text.left(end);
            if (thinks && end % (3 * chunk) == 0)
                message.thinking = text.left(end / 3);
            const QList<ResearchArtifact> grown = growing.derive(message);
            QVERIFY2(grown == ArtifactDeriver::deriveArtifacts(message),
                     qPrintable(u"after %1 characters: %2"_s.arg(end).arg(described(grown).join(u" / "_s))));
        }
        // Most of the text was read once.
        QCOMPARE(growing.settled() > text.size() / 2, settles);
    }

    // A lone surrogate holds no link and ends the one it follows; the text's other links stay.
    void loneSurrogatesHideNoLink()
    {
        const QString text = u"https://a.test/one "_s + QChar(0xd800) + u" mail me@j.test\nwww.b.test/two"_s
                             + QChar(0xdc00) + u"x and a pair \U0001F600 https://c.test"_s;
        QCOMPARE(ArtifactDeriver::detectedLinks(text), QStringList({u"https://a.test/one"_s, u"mailto:me@j.test"_s,
                                                                    u"http://www.b.test/two"_s, u"https://c.test"_s}));
    }

    void toolResultIDsDoNotDependOnTheMessage()
    {
        ToolResult result;
        result.toolCallID = u"call_9"_s;
        result.name = u"calculate"_s;
        result.content = u"4"_s;
        ChatMessage a(ChatMessage::Role::tool, u"4"_s);
        a.toolResults = {result};
        ChatMessage b(ChatMessage::Role::tool, u"4"_s);
        b.toolResults = {result};
        const QList<ResearchArtifact> fromA = ArtifactDeriver::deriveArtifacts(a);
        const QList<ResearchArtifact> fromB = ArtifactDeriver::deriveArtifacts(b);
        QCOMPARE(fromA.size(), 1);
        QCOMPARE(fromA[0].id, fromB[0].id);
        QCOMPARE(described(fromA), QStringList{u"toolResult|calculate|4|completed|calculate"_s});

        ChatMessage thinkingA = assistant(QString());
        thinkingA.thinking = u"same"_s;
        ChatMessage thinkingB(ChatMessage::Role::assistant, QString());
        thinkingB.thinking = u"same"_s;
        QVERIFY(ArtifactDeriver::deriveArtifacts(thinkingA)[0].id != ArtifactDeriver::deriveArtifacts(thinkingB)[0].id);
    }
};

QTEST_GUILESS_MAIN(tst_ArtifactDeriver)
#include "tst_ArtifactDeriver.moc"
