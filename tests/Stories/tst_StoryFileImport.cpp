/*
 * Checks how the bytes or the URL of a story file become an import, or a refusal with a fixed
 * message. The large table feeds whole files to parseStoryFile and checks the form recognised, the
 * read-only state, the pictures and the policy stamped on the document. Smaller tables examine the
 * two steps behind HTML editions, finding script elements and recognising the edition's id. Other
 * tests follow drafts, provenance, policies and picture references into the imported document. The
 * last ones work with real files, including one that is swapped while it is being opened.
 */
#include "StoryFileImport.h"
#include "BoundedStoryJSONReader.h"
#include "FileSystemError.h"
#include "StoryFixtures.h"
#include "StoryTransferFixtures.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// This text is compared with the import's warnings, so it has no prefix. The constants below are
// outcomes, where the word before the colon tells which kind of error was thrown.
const QString readOnlyWarning =
    u"This recorded edition remains read-only. A supported sandbox branch is a separate copy."_s;
const QString badEnvelope = u"transfer: This portable story version or asset table is unsupported."_s;
const QString badAsset = u"transfer: A portable image has an invalid digest or exceeds 6 MiB."_s;
const QString noPayload = u"transfer: The HTML must contain exactly one Narvex edition payload."_s;
const QString badEdition = u"transfer: This edition version is unsupported."_s;
const QString incomplete = u"transfer: Story JSON is incomplete or nested beyond 64 levels."_s;

// These three are initialised in the order written, and the story's reference is computed from the
// picture's bytes, so the picture must stay first.
const QByteArray assetPicture = pngImage(2, 2, 0xff112233);
const QByteArray envelopeStory = storyWithSceneImage(u"nxasset:"_s + assetKeyOf(assetPicture));
// This story refers to no picture and so reads with an empty asset table, while envelopeStory
// needs the entry from oneAsset().
const QByteArray plainStory = storyWithSceneImage(QString());

JSONValue::Object oneAsset()
{
    return {{assetKeyOf(assetPicture), assetEntry(assetPicture)}};
}

// The payload goes into the page byte for byte, so a row can put a closing tag or a wrong kind
// into it.
QByteArray editionPayload(const QByteArray &payload)
{
    return "<html><script id=\"narvex-edition\">" + payload + "</script></html>";
}

// Sorted keys and compact form make two equal values the same text, whatever the order of their
// members.
QByteArray jsonText(const JSONValue &value)
{
    return json::encode(value, json::compactSortedForm);
}

} // namespace

// The folder is shared by the slots that open files by URL and is removed with the test object.
// The parsing tests work on bytes in memory.
class tst_StoryFileImport : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

    QString path(const QString &name) const { return m_folder.filePath(name); }

    // A failed check here returns from this helper only: the failure is recorded, but the calling
    // test goes on. Truncating lets each row of a table write the same name again.
    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private Q_SLOTS:
    // Each row: the file, and how it reads: "ok" with its label, whether it is recorded-only,
    // its number of pictures; or the refusal.
    void recognisesTheForm_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("recordedOnly");
        QTest::addColumn<int>("assets");

        const auto reads = [](const char *name, const QByteArray &file, const QString &format, bool recordedOnly,
                              int assets) {
            QTest::newRow(name) << file << u"ok"_s << format << recordedOnly << assets;
        };
        // The last three columns are fillers. recognisesTheForm() returns before it reads them
        // when the outcome is not "ok".
        const auto refused = [](const char *name, const QByteArray &file, const QString &outcome) {
            QTest::newRow(name) << file << outcome << QString() << false << 0;
        };

        refused("empty file", QByteArray(), incomplete);
        refused("blank file", "  \n\t ", incomplete);
        // The byte 0xFF cannot occur in UTF-8, so this is refused for its encoding although the
        // JSON around it is complete.
        refused("not UTF-8", "{\"title\":\"\xff\"}", u"transfer: Choose a UTF-8 story file no larger than 128 MiB."_s);
        reads("canonical", plainStory, u"Canonical JSON"_s, false, 0);
        // Only a text in this member selects a form. A number leaves the file canonical, while the
        // unsupported text in the next row is refused.
        reads("canonical with a numeric format", withMember(plainStory, u"format"_s, "2"), u"Canonical JSON"_s, false,
              0);
        refused("the edition's kind as a format", withMember(plainStory, u"format"_s, "\"narvex-edition\""),
                u"transfer: This story file format is unsupported."_s);

        // HTML editions.
        reads("edition after blank lines", "\n\n  \t\n" + htmlEditionPage(plainStory), u"Standalone HTML edition"_s,
              true, 0);
        // These bytes are a form feed, U+00A0, a space and U+2003. JSON does not count all of them
        // as white space, yet they are skipped before the first tag is looked for.
        reads("edition after a form feed and no-break spaces", "\f\xc2\xa0 \xe2\x80\x83" + htmlEditionPage(plainStory),
              u"Standalone HTML edition"_s, true, 0);
        // Tag, attribute name and id value all match without regard to case, and spaces are
        // allowed around the equals sign and before the closing bracket.
        reads("upper-case tags, single-quoted id",
              "<HTML><SCRIPT TYPE='application/json' ID = 'Narvex-Edition'>{\"kind\":\"narvex-edition\","
              "\"schemaVersion\":1,\"story\":"
                  + plainStory + "}</SCRIPT ></HTML>",
              u"Standalone HTML edition"_s, true, 0);
        // The first character that is not blank decides: after "<" the file is taken as HTML, and
        // the story behind it is not tried as JSON.
        refused("JSON that starts with <", "  <" + plainStory, noPayload);
        refused("two edition scripts", htmlEditionPage(plainStory) + htmlEditionPage(plainStory), noPayload);
        refused("no edition script", "<html><script id=\"other\">{}</script></html>", noPayload);
        // The hyphen ends a word, so the "id" after it matches. That makes two edition scripts,
        // and exactly one is required.
        refused("a data-id is an id too, so two",
                "<script data-id='narvex-edition'>{}</script>" + htmlEditionPage(plainStory), noPayload);
        // Here "id" is the tail of a longer word, so only the real edition script is counted.
        reads("an id written as a longer word is none",
              "<script myid='narvex-edition'>{}</script>" + htmlEditionPage(plainStory), u"Standalone HTML edition"_s,
              true, 0);
        // The first closing tag ends the element even inside a JSON string, and the space before
        // its bracket does not prevent that. What is left stops within the opening's text, hence a
        // complaint about the string and not about the edition.
        refused("a closing tag inside the payload cuts it",
                editionPayload("{\"kind\":\"narvex-edition\",\"schemaVersion\":1,\"story\":{\"facts\":{},"
                               "\"opening\":\"</script >\"}}"),
                u"transfer: The JSON string is incomplete."_s);
        refused("<scripts> is no script element", "<html><scripts id=\"narvex-edition\">{}</scripts></html>",
                noPayload);
        // This row and the next three each lack one thing an edition needs: the right kind, schema
        // version 1 or a story. All get the same refusal.
        refused("empty payload object", editionPayload("{}"), badEdition);
        refused("edition of another kind", editionPayload("{\"kind\":\"x\",\"schemaVersion\":1,\"story\":{}}"),
                badEdition);
        refused("edition schema 2", editionPayload("{\"kind\":\"narvex-edition\",\"schemaVersion\":2,\"story\":{}}"),
                badEdition);
        refused("edition without a story", editionPayload("{\"kind\":\"narvex-edition\",\"schemaVersion\":1}"),
                badEdition);
        // The playthrough inside is unwrapped as well, so its picture is counted, but the label
        // and the read-only state are those of the edition.
        reads("edition holding a playthrough", htmlEditionPage(playthroughFile(envelopeStory, oneAsset())),
              u"Standalone HTML edition"_s, true, 1);

        // Playthroughs.
        reads("playthrough", playthroughFile(envelopeStory, oneAsset()), u"Portable playthrough"_s, false, 1);
        // The version is compared as a number, so 1.0 is 1. The text "1", two rows below, is not.
        reads("playthrough version 1.0", playthroughFile(envelopeStory, oneAsset(), JSONValue(1.0)),
              u"Portable playthrough"_s, false, 1);
        reads("playthrough with empty assets", playthroughFile(plainStory, {}), u"Portable playthrough"_s, false, 0);
        refused("playthrough version 2", playthroughFile(envelopeStory, oneAsset(), JSONValue(2)), badEnvelope);
        refused("playthrough version '1'", playthroughFile(envelopeStory, oneAsset(), JSONValue(u"1"_s)), badEnvelope);
        // An empty asset table is accepted in the row above, but the member itself must be there.
        refused("playthrough without assets", withMember(playthroughFile(plainStory, {}), u"assets"_s, {}),
                badEnvelope);
        refused("playthrough with a story list", withMember(playthroughFile(plainStory, {}), u"story"_s, "[]"),
                badEnvelope);
        refused("asset that is no object", withMember(playthroughFile(plainStory, {}), u"assets"_s, "{\"a\":5}"),
                badEnvelope);
        // The 257 entries, k0 to k256, are empty objects that would each fail as an asset. The
        // refusal is the envelope's, so the number of entries is judged before their content.
        JSONValue::Object many;
        for (int i = 0; i < 257; ++i)
            many.insert(u"k%1"_s.arg(i), JSONValue(JSONValue::Object()));
        refused("257 assets", playthroughFile(plainStory, many), badEnvelope);

        QByteArray changed = assetPicture;
        // Flips the lowest bit of the fifth byte from the end. The length stays the same, but the
        // bytes no longer match the digest in the key.
        changed[changed.size() - 5] = char(changed.at(changed.size() - 5) ^ 1);
        refused("a picture changed after its digest",
                playthroughFile(plainStory, {{assetKeyOf(assetPicture), assetEntry(changed)}}), badAsset);
        // Upper-casing the key also changes its prefix, so the prefix is put back. Only the digits
        // of the digest then differ from the accepted key.
        refused("an upper-case digest",
                playthroughFile(plainStory, {{assetKeyOf(assetPicture).toUpper().replace(u"SHA256"_s, u"sha256"_s),
                                              assetEntry(assetPicture)}}),
                badAsset);
        // A lenient decoder would skip the line break, get the right bytes and find the digest
        // matching. The refusal shows that the decoding is strict.
        refused("base64 with a line break",
                playthroughFile(
                    plainStory,
                    {{assetKeyOf(assetPicture),
                      JSONValue(JSONValue::Object{
                          {u"mime"_s, JSONValue(u"image/png"_s)},
                          {u"base64"_s, JSONValue(QString::fromLatin1(assetPicture.toBase64()).insert(8, u'\n'))}})}}),
                badAsset);
        refused("no mime",
                playthroughFile(plainStory,
                                {{assetKeyOf(assetPicture),
                                  JSONValue(JSONValue::Object{
                                      {u"base64"_s, JSONValue(QString::fromLatin1(assetPicture.toBase64()))}})}}),
                badAsset);
        // Digest and encoding are right here; only the declared type contradicts the PNG bytes.
        // The refusal therefore comes from the check of the picture, as its "media" prefix shows.
        refused("a picture declared as another type",
                playthroughFile(plainStory, {{assetKeyOf(assetPicture), assetEntry(assetPicture, u"image/jpeg"_s)}}),
                u"media: The image provider returned an unsupported image format."_s);
        // The table is read from the file's text: escapes there are decoded as anywhere else.
        QByteArray escaped = playthroughFile(envelopeStory, oneAsset());
        const QByteArray base64 = assetPicture.toBase64();
        escaped.replace("\"image/png\"", "\"image\\/png\"");
        escaped.replace('"' + base64.first(8), "\"\\u00" + base64.first(1).toHex() + base64.sliced(1, 7));
        reads("an asset table written with escapes", escaped, u"Portable playthrough"_s, false, 1);
        // The declared type is compared without regard to case.
        reads("a declared type in capitals",
              playthroughFile(envelopeStory, {{assetKeyOf(assetPicture), assetEntry(assetPicture, u"IMAGE/PNG"_s)}}),
              u"Portable playthrough"_s, false, 1);
        // envelopeStory names the picture, but the table is empty.
        refused("a reference without its asset", playthroughFile(envelopeStory, {}),
                u"transfer: A portable media reference has no matching image."_s);

        // Drafts: a set-up, whose scenes would be lost.
        reads("draft", j("{'format':'narvex-draft','version':1,'draft':{'facts':{'protagonist':'You'},'scenes':[]}}"),
              u"Draft JSON"_s, false, 0);
        const QString draftWithScenes =
            u"transfer: This Draft JSON holds scenes; a draft holds only a story's set-up."_s;
        const QByteArray sceneDraft = j("{'format':'narvex-draft','version':1,'draft':{'facts':{'protagonist':'You'},"
                                        "'scenes':[{'narration':'Old.','choices':[]}]}}");
        refused("draft holding a scene", sceneDraft, draftWithScenes);
        // Wrapping the draft in an edition does not get round the rule: the form inside is judged
        // in the same way.
        refused("edition of a draft holding a scene", htmlEditionPage(sceneDraft), draftWithScenes);
        // Its version is judged first.
        refused("draft version 2 holding a scene", QByteArray(sceneDraft).replace("\"version\":1", "\"version\":2"),
                u"transfer: This Draft JSON version is unsupported."_s);
        refused("draft version 2", j("{'format':'narvex-draft','version':2,'draft':{'facts':{}}}"),
                u"transfer: This Draft JSON version is unsupported."_s);
        refused("draft that is no object", j("{'format':'narvex-draft','version':1,'draft':[]}"),
                u"transfer: This Draft JSON version is unsupported."_s);

        // Past the form: the mapping's and the decoder's own refusals.
        refused("no facts", j("{'title':'x'}"), u"transfer: The story has no authored facts."_s);
        // An empty facts object is enough to pass the mapping, and as a draft the story needs no
        // protagonist or goal. Only the blank narration remains, refused by the document's own
        // validation.
        refused("an invalid story", j("{'facts':{},'scenes':[{'narration':' ','choices':[]}],'draft':true}"),
                u"document: Every scene needs narration."_s);
        // The opening alone holds 4 MiB of letters, so its quotes and the other members push the
        // total over the limit.
        refused("metadata over 4 MiB",
                withMember(plainStory, u"opening"_s, '"' + QByteArray(4 * 1024 * 1024, 'a') + '"'),
                u"transfer: Story metadata exceeds the shared 4 MiB limit."_s);
    }

    // Runs one row of the table. A refused file is done once its message matches; an accepted one
    // is also checked for its warnings and for the policy written into its document.
    void recognisesTheForm()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, outcome);

        StoryTransferImport import;
        // The import is assigned inside the callback, so it stays empty when parsing throws.
        QCOMPARE(transferOutcome([&] { import = parseStoryFile(file); }), outcome);
        if (outcome != u"ok"_s)
            return;
        QTEST(import.sourceFormat, "format");
        QTEST(import.recordedOnly, "recordedOnly");
        QTEST(int(import.assets.size()), "assets");
        // A recorded-only import carries exactly this one warning, any other import none.
        QCOMPARE(import.warnings, import.recordedOnly ? QStringList{readOnlyWarning} : QStringList{});
        // Every import is stamped with a new policy.
        const JSONValue policy(JSONValue::Object{{u"version"_s, JSONValue(2)},
                                                 {u"generation"_s, JSONValue(u"manual"_s)},
                                                 {u"readOnly"_s, JSONValue(import.recordedOnly)},
                                                 {u"sourceReadOnly"_s, JSONValue(import.recordedOnly)},
                                                 {u"sourceFormat"_s, JSONValue(import.sourceFormat)}});
        // Compared as sorted text, so a member too many in the stored policy fails the test too.
        QCOMPARE(jsonText(import.document.extensions.value(u"transferPolicy"_s)), jsonText(policy));
        // The document must say the same as the import's flag, since the policy travels with the
        // document.
        QCOMPARE(import.document.isReadOnlySource(), import.recordedOnly);
    }

    // The elements found, as "attributes|text" each.
    void scansScriptElements_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("elements");
        QTest::newRow("none") << u"<html><body>text</body></html>"_s << QStringList{};
        QTest::newRow("two in order") << u"<script a>1</script><SCRIPT b>2</Script\n >"_s
                                      << QStringList{u" a|1"_s, u" b|2"_s};
        // Quotes do not protect the bracket: the attributes end inside the quoted value, and the
        // rest of it becomes the start of the text.
        QTest::newRow("attributes up to the first >")
            << u"<script x='a>b'>t</script>"_s << QStringList{u" x='a|b'>t"_s};
        QTest::newRow("text up to the first closing tag") << u"<script>a</script>b</script>"_s << QStringList{u"|a"_s};
        // Only white space may stand between the name and the bracket of a closing tag, so the
        // first one is plain text here.
        QTest::newRow("a closing tag with other words goes on")
            << u"<script>a</script x>b</script>"_s << QStringList{u"|a</script x>b"_s};
        // The search goes on behind the closing tag of an element, so the inner opening tag is not
        // found a second time.
        QTest::newRow("an unclosed element swallows the next")
            << u"<script a><script b>c</script>"_s << QStringList{u" a|<script b>c"_s};
        // A letter or an underscore after the name makes it a longer name, and such tags are
        // skipped.
        QTest::newRow("<scripts> and <script_x> are other tags")
            << u"<scripts>1</script><script_x>2</script>"_s << QStringList{};
        // A slash or a line break does end the name, and that character then belongs to the
        // attributes.
        QTest::newRow("<script/> and a line break after the name")
            << u"<script/>1</script><script\nid=x>2</script>"_s << QStringList{u"/|1"_s, u"\nid=x|2"_s};
        // An element needs both the end of its opening tag and a closing tag. This row lacks the
        // first, the next one the second.
        QTest::newRow("no > at all") << u"<script id='narvex-edition'"_s << QStringList{};
        QTest::newRow("no closing tag") << u"<script>{}"_s << QStringList{};
        QTest::newRow("empty text") << u"<script></script>"_s << QStringList{u"|"_s};
        // Letters beyond ASCII, found over the bytes as a comparison of texts finds them.
        QTest::newRow("a long s folds to s") << u"<\u017Fcript a>1</\u017FCRIPT>"_s << QStringList{u" a|1"_s};
        // U+00E9 counts as a letter and lengthens the name. U+00A0 in the next row counts as white
        // space, so that closing tag still closes.
        QTest::newRow("a letter beyond ASCII makes another tag") << u"<script\u00e9>1</script>"_s << QStringList{};
        QTest::newRow("a no-break space before >") << u"<script>\u00e9</script\u00a0>"_s << QStringList{u"|\u00e9"_s};
    }

    void scansScriptElements()
    {
        QFETCH(QString, html);
        QStringList found;
        const QByteArray page = html.toUtf8();
        for (const HTMLScriptElement &element : htmlScriptElements(page))
            found.append(QString::fromUtf8(element.attributes) + u'|' + QString::fromUtf8(element.text));
        QTEST(found, "elements");
    }

    void recognisesTheEditionID_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<bool>("edition");
        QTest::newRow("double quotes") << u" id=\"narvex-edition\""_s << true;
        QTest::newRow("single quotes, spaces, capitals") << u" type='x' ID = 'NARVEX-EDITION'"_s << true;
        // Any quote may close the value; it need not be the one that opened it.
        QTest::newRow("mixed quotes") << u" id='narvex-edition\""_s << true;
        QTest::newRow("after a hyphen") << u" data-id='narvex-edition'"_s << true;
        QTest::newRow("longer name") << u" myid='narvex-edition'"_s << false;
        // The id is recognised only in quotes, even though HTML allows a value without them.
        QTest::newRow("no quotes") << u" id=narvex-edition"_s << false;
        // The quote must follow the id directly, so a longer value that merely starts with it does
        // not match.
        QTest::newRow("a longer value") << u" id='narvex-editions'"_s << false;
        // The first two words have no equals sign after them. The search must go on to the third
        // instead of giving up.
        QTest::newRow("a later id counts") << u" id id id='narvex-edition'"_s << true;
        // The accented letter joins the word as in "myid", so this is not an id attribute.
        QTest::newRow("after a letter beyond ASCII") << u" \u00e9id='narvex-edition'"_s << false;
        QTest::newRow("a no-break space around =") << u" id\u00a0=\u00a0'narvex-edition'"_s << true;
    }

    void recognisesTheEditionID()
    {
        QFETCH(QString, attributes);
        QTEST(namesEditionScript(attributes.toUtf8()), "edition");
    }

    // Each unclosed "<script" would make a backtracking search read to the end again.
    void aPageOfUnclosedScriptTagsIsReadInOnePass()
    {
        // Fills 32 MiB with roughly 1.2 million opening tags of 28 bytes. Apart from the first tag
        // there is no closing bracket anywhere, so each of them would search the whole rest of the
        // page in vain.
        QByteArray page = "<html>";
        page.reserve(32 * 1024 * 1024 + 16);
        while (page.size() < 32 * 1024 * 1024)
            page += "<script id='narvex-edition' ";
        QCOMPARE(transferOutcome([&] { parseStoryFile(page); }), noPayload);
        // Turns the last space into the one bracket that ends an opening tag. Every tag can now
        // find its end, but only at the last byte, and there is still no closing tag.
        page.replace(page.size() - 1, 1, ">");
        QCOMPARE(transferOutcome([&] { parseStoryFile(page); }), noPayload);
    }

    // The file says it is no draft and gives null for its scenes. Its form outweighs the flag, and
    // null reads as no scenes.
    void aDraftComesInAsADraft()
    {
        const StoryTransferImport import = parseStoryFile(
            j("{'format':'narvex-draft','version':1,'draft':{'title':'Seed','facts':{'protagonist':'You'},"
              "'draft':false,'scenes':null}}"));
        QVERIFY(import.document.draft);
        QVERIFY(import.document.scenes.isEmpty());
        QCOMPARE(import.document.title, u"Seed"_s);
    }

    // The value may be of any JSON type, null included, and must arrive as it was written.
    void provenanceBecomesTransferProvenance_data()
    {
        QTest::addColumn<QByteArray>("provenance");
        QTest::newRow("object") << j("{'sourceApp':'other','exportedAt':'2026-01-01T00:00:00Z'}");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("text") << QByteArray("\"by hand\"");
    }

    void provenanceBecomesTransferProvenance()
    {
        QFETCH(QByteArray, provenance);
        // The story's own member gives way to the envelope's.
        const QByteArray file =
            withMember(withMember(playthroughFile(withMember(plainStory, u"transferProvenance"_s, "1"), {}),
                                  u"provenance"_s, provenance),
                       u"format"_s, "\"narvex-playthrough\"");
        const StoryTransferImport import = parseStoryFile(file);
        // The brackets make the expected value the only element of an array, so a bare null or
        // text can go through the same parser as an object.
        QCOMPARE(jsonText(import.document.extensions.value(u"transferProvenance"_s)),
                 jsonText(JSONValue(parseBoundedJSONDocument("[" + provenance + "]").arrayValue()->at(0))));
    }

    // The file claims another source format and an extra profile. Both give way to the newly
    // written policy, but the read-only state is kept, so saving a recorded story as plain JSON
    // and importing it again does not unlock it.
    void aReadOnlyPolicyIsReplaced()
    {
        const QByteArray file = withMember(plainStory, u"transferPolicy"_s,
                                           j("{'version':2,'generation':'manual','readOnly':true,'sourceReadOnly':true,"
                                             "'sourceFormat':'Portable playthrough','profile':'x'}"));
        const StoryTransferImport import = parseStoryFile(file);
        QVERIFY(import.recordedOnly);
        QCOMPARE(import.warnings, QStringList{readOnlyWarning});
        QCOMPARE(jsonText(import.document.extensions.value(u"transferPolicy"_s)),
                 j("{'generation':'manual','readOnly':true,'sourceFormat':'Canonical "
                   "JSON','sourceReadOnly':true,'version':2}"));
    }

    // The first picture is used by three scenes and listed once, and the empty image is not
    // listed. The portrait comes second in the list although the file names it first.
    void localReferencesAreListedOnce()
    {
        const QByteArray file =
            j("{'facts':{'protagonist':'You','goal':'g','protagonistRef':'/pics/b.png'},"
              "'scenes':[{'narration':'1','choices':[],'image':'/pics/a.png'},"
              "{'narration':'2','choices':[],'image':'/pics/a.png'},"
              "{'narration':'3','choices':[],'image':'/pics/a.png'},{'narration':'4','choices':[],'image':''}]}");
        const StoryTransferImport import = parseStoryFile(file);
        QCOMPARE(import.missingAssets, (QStringList{u"/pics/a.png"_s, u"/pics/b.png"_s}));
        // A missing picture is only reported: the scene keeps its reference as written.
        QCOMPARE(import.document.scenes.at(2).image, std::optional(u"/pics/a.png"_s));
    }

    // The portrait is given inline as a data URI while the scene uses the asset table. Both must
    // end up in the same map, each under a key made from its own bytes.
    void inlinePicturesJoinTheAssets()
    {
        const QByteArray other = pngImage(3, 1, 0xff445566);
        const QString inlineURI = u"data:image/png;base64,"_s + QString::fromLatin1(other.toBase64());
        QByteArray withInline = envelopeStory;
        withInline = withMember(withInline, u"facts/protagonistRef"_s, '"' + inlineURI.toLatin1() + '"');
        const StoryTransferImport import = parseStoryFile(playthroughFile(withInline, oneAsset()));
        QStringList keys{assetKeyOf(assetPicture), assetKeyOf(other)};
        // Which of the two digests sorts first is not fixed by the test, so the expected keys are
        // sorted to match the order in which the map returns its own.
        keys.sort();
        QCOMPARE(import.assets.keys(), keys);
        QCOMPARE(import.assets.value(assetKeyOf(other)), other);
        // The long inline text is replaced by a short reference to the new asset.
        QCOMPARE(*import.document.facts.extensions.value(u"protagonistRef"_s).stringValue(),
                 u"nxasset:"_s + assetKeyOf(other));
        QVERIFY(import.missingAssets.isEmpty());
    }

    // A "data:" text comes in as written wherever it is no picture reference; where it is one, a
    // portrait marker's included and escapes or not, its picture joins the assets.
    void inlineTextsKeepTheirPlace()
    {
        const QByteArray portrait = pngImage(3, 1, 0xff445566);
        const QByteArray scene = pngImage(2, 2, 0xff112233);
        // The slash is escaped as JSON allows, so the text in the file differs from the URI it
        // stands for. The picture must be found all the same.
        const QByteArray sceneURI = "data:image\\/png;base64," + scene.toBase64();
        // The base64 is put in after j() has built the JSON. The replacement is case-sensitive, so
        // the member "scenes" is not touched.
        const QByteArray file =
            j("{'title':'data:a title','facts':{'protagonist':'You','goal':'g','protagonistRef':'story-portrait:ada'},"
              "'portraitAssets':{'version':1,'items':{'ada':'data:image/png;base64,PORTRAIT'}},"
              "'scenes':[{'narration':'data:, not a picture','choices':[],'image':'SCENE'}]}")
                .replace("PORTRAIT", portrait.toBase64())
                .replace("SCENE", sceneURI);
        const StoryTransferImport import = parseStoryFile(file);
        QCOMPARE(import.assets.value(assetKeyOf(portrait)), portrait);
        QCOMPARE(import.assets.value(assetKeyOf(scene)), scene);
        // The marker names the entry "ada" in the portrait table. The import resolves it to that
        // entry's picture and stores an ordinary asset reference.
        QCOMPARE(*import.document.facts.extensions.value(u"protagonistRef"_s).stringValue(),
                 u"nxasset:"_s + assetKeyOf(portrait));
        QCOMPARE(import.document.scenes.at(0).image, std::optional(u"nxasset:"_s + assetKeyOf(scene)));
        // Narration and title also begin with "data:" but are no picture references, so they must
        // not be decoded or changed.
        QCOMPARE(import.document.scenes.at(0).narration, u"data:, not a picture"_s);
        QCOMPARE(import.document.title, u"data:a title"_s);
    }

    // The link points to a readable story, so it is refused for being a link. A web address fails
    // earlier, with a message of its own.
    void opensOnlyLocalRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("a file") << u"file"_s << u"ok"_s;
        QTest::newRow("a link to a file")
            << u"link"_s << u"transfer: Story files must be regular files no larger than 128 MiB."_s;
        QTest::newRow("a folder") << u"folder"_s
                                  << u"transfer: Story files must be regular files no larger than 128 MiB."_s;
        QTest::newRow("a web address") << u"web"_s << u"transfer: Choose a local story file."_s;
    }

    void opensOnlyLocalRegularFiles()
    {
        QFETCH(QString, kind);
        write(u"story.json"_s, plainStory);
        // The folder is shared by all rows. From the second row on the link and the directory
        // already exist and these calls return false, so their results cannot be required to be
        // true.
        QFile::link(path(u"story.json"_s), path(u"link.json"_s));
        QDir(m_folder.path()).mkdir(u"folder.json"_s);
        const QHash<QString, QUrl> urls{{u"file"_s, QUrl::fromLocalFile(path(u"story.json"_s))},
                                        {u"link"_s, QUrl::fromLocalFile(path(u"link.json"_s))},
                                        {u"folder"_s, QUrl::fromLocalFile(path(u"folder.json"_s))},
                                        {u"web"_s, QUrl(u"https://example.com/story.json"_s)}};
        QTEST(transferOutcome([&] { openStoryFile(urls.value(kind)); }), "outcome");
    }

    // What is put in the file's place between the check and the open is judged on the opened
    // file itself: a FIFO with no writer is refused at once instead of blocking the reader.
    void aFileSwappedAfterTheCheckIsRefused_data()
    {
        QTest::addColumn<QString>("swapped");
        QTest::newRow("a FIFO") << u"fifo"_s;
        QTest::newRow("a folder") << u"folder"_s;
        QTest::newRow("a link to a file") << u"link"_s;
    }
    // readStoryFileBytes() calls swap once its first check is done and before it opens the file.
    // Each replacement must end in the same refusal as a wrong file found by that first check.
    void aFileSwappedAfterTheCheckIsRefused()
    {
        QFETCH(QString, swapped);
        // Each row needs a folder of its own, because the swap leaves something other than a file
        // under the story's name.
        QTemporaryDir folder;
        const QString story = folder.filePath(u"story.json"_s);
        const QString other = folder.filePath(u"other.json"_s);
        // Both files hold a valid story, so the link row cannot fail because of what its target
        // contains.
        for (const QString &name : {story, other}) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(plainStory), plainStory.size());
        }
        const auto swap = [&] {
            QVERIFY(QFile::remove(story));
            // Nothing opens this FIFO for writing, and an ordinary blocking open for reading would
            // wait for a writer and hang the test.
            if (swapped == u"fifo"_s)
                QCOMPARE(::mkfifo(QFile::encodeName(story).constData(), 0600), 0);
            else if (swapped == u"folder"_s)
                QVERIFY(QDir(folder.path()).mkdir(u"story.json"_s));
            else
                QVERIFY(QFile::link(other, story));
        };
        QCOMPARE(transferOutcome([&] { readStoryFileBytes(story, swap); }),
                 u"transfer: Story files must be regular files no larger than 128 MiB."_s);
    }

    // No slot creates this name. The system's error must come through under its own type and not
    // be turned into a transfer refusal.
    void aMissingFileFailsWithTheFileError()
    {
        QVERIFY_THROWS_EXCEPTION(FileSystemError, openStoryFile(QUrl::fromLocalFile(path(u"none.json"_s))));
    }
};

// The pictures here are made and checked without a window system, so a GUI application object is
// not needed.
QTEST_GUILESS_MAIN(tst_StoryFileImport)
#include "tst_StoryFileImport.moc"
