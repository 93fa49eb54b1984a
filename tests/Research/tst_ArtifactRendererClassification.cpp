/*
 * Feeds hand-built research artifacts to ArtifactRendererRegistry::classify and checks the case
 * chosen, the text or decoded values it carries and the short label that summaryLabel derives from
 * it. Small builders assemble the JSON payloads, and table-driven slots pair each payload and
 * title with the expected result. The rows together record the selection rules: a payload's
 * declared type, the tool name in the title and the artifact's kind compete, and then the chosen
 * shape is checked field by field. The byte-limit helpers for failure text and raw results are
 * also called directly. Tests share no state, so their order does not matter.
 */
#include <QCoro/QCoroTask>
#include <QtTest>

#include "ArtifactRendererClassification.h"

using namespace tessary;
using namespace Qt::StringLiterals;
using Kind = ResearchArtifact::Kind;
using Case = ArtifactRendererClassification::Case;

// Table columns store their values by metatype, so both enums are declared under their full names;
// Kind and Case are aliases of the same types. The macro has to stay at global scope, outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(ResearchArtifact::Kind)
Q_DECLARE_METATYPE(ArtifactRendererClassification::Case)

namespace {

// Single quotes stand for double quotes, to keep the payloads readable.
QString j(const char *text)
{
    // Every single quote is replaced, so a payload written this way cannot contain an apostrophe
    // as text.
    return QString::fromUtf8(text).replace(u'\'', u'"');
}

// The default fields make a complete, valid result. An argument replaces the whole list instead of
// adding to it, so a row that doesn't mention location produces an object without that key.
QString weather(const char *fields = "'location':'Paris','temperatureC':21.6,'condition':'Sunny','humidityPercent':40")
{
    return j("{") + j(fields) + j("}");
}

QString searchResults(int count, const char *provider = "web")
{
    QStringList results;
    // One arg call fills both places in the template, because arg replaces each occurrence of the
    // lowest-numbered marker.
    for (int i = 0; i < count; ++i)
        results.append(j("{'title':'T%1','url':'https://a.test/%1'}").arg(i));
    // The two-string form of arg substitutes both markers in a single pass, so a percent sign
    // inside the joined results would not be taken for a marker.
    return j("{'provider':'%1','results':[%2]}").arg(QString::fromUtf8(provider), results.join(u','));
}

// The fields are inserted inside the paper object directly after its url, so they must begin with
// a comma or be empty. They are not passed through j here; the caller has to supply real double
// quotes.
QString paper(const QString &fields)
{
    return j("{'papers':[{'title':'P','url':'https://arxiv.test/abs/1'") + fields + u"}]}"_s;
}

// Sets just the four properties these tests vary; the rest of the artifact keeps its defaults.
// Rows that give no status are therefore completed artifacts.
ResearchArtifact artifact(Kind kind, const QString &title, const QString &payload,
                          ArtifactStatus status = ArtifactStatus::completed)
{
    ResearchArtifact a;
    a.kind = kind;
    a.title = title;
    a.payload = payload;
    a.status = status;
    return a;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and the
// slot with the matching name then runs once per row.
class tst_ArtifactRendererClassification : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Which case each artifact falls into, and the message of a rejection.
    void classification_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<Case>("expected");
        QTest::addColumn<QString>("message");

        // The two lists sit on either side of the author limit: 20 names are accepted and 21 are
        // not. The names are all the same, so repeated authors are no reason for rejection.
        const QString authors20 = j(",'authors':[") + QStringList(20, j("'A'")).join(u',') + u']';
        const QString authors21 = j(",'authors':[") + QStringList(21, j("'A'")).join(u',') + u']';

        QTest::newRow("weather by name, any case")
            << Kind::toolResult << u"WeAtHeR"_s << weather() << Case::weather << QString();
        // A tool call goes through the same check as a tool result. Its arguments hold a location
        // but no temperature, condition or humidity, so it ends as malformed and not as generic.
        QTest::newRow("weather call arguments lack the fields")
            << Kind::toolCall << u"weather"_s << j("{'location':'Paris'}") << Case::malformed
            << u"Invalid weather result"_s;
        // The type declared in the payload decides, although the title names a search tool. The
        // object has no location and a humidity of 0, and both are accepted.
        QTest::newRow("declared weather wins over a search tool")
            << Kind::toolResult << u"web_search"_s
            << weather("'type':'weather','temperatureC':1,'condition':'Fog','humidityPercent':0") << Case::weather
            << QString();
        // The opposite conflict: the title alone is enough to demand weather fields. The message
        // proves which check ran, since an empty results list would also have failed as a search,
        // but with the search message.
        QTest::newRow("the weather tool wins over a declared search")
            << Kind::toolResult << u"weather"_s << j("{'type':'search','provider':'web','results':[]}")
            << Case::malformed << u"Invalid weather result"_s;
        // Declared types are compared with case, unlike the weather title above. An unrecognised
        // type is not an error: the choice falls back to the title, and calculate leads to no
        // special shape.
        QTest::newRow("a capital S matches nothing; the name decides")
            << Kind::toolResult << u"calculate"_s << j("{'type':'Search'}") << Case::generic << QString();
        // A declared type counts for thinking artifacts too, not just for tool output. The empty
        // papers list is then what makes it malformed.
        QTest::newRow("thinking declaring papers")
            << Kind::thinking << u"Thinking"_s << j("{'type':'papers','papers':[]}") << Case::malformed
            << u"Invalid paper result"_s;
        // Without a type the title selects the search shape. Unknown keys are ignored both at the
        // top level and inside a result.
        QTest::newRow("search without type, extra keys") << Kind::toolResult << u"web_search"_s
                                                         << j("{'extra':1,'provider':'web','results':[{'title':'T',"
                                                              "'url':'https://a.test','more':true}]}")
                                                         << Case::search << QString();
        // The declared search beats the arxiv_search title, which would otherwise select papers.
        // The replace call touches each opening brace, so the type key also lands inside the
        // single result, where it is ignored as an extra key.
        QTest::newRow("search wins over papers")
            << Kind::toolResult << u"arxiv_search"_s << searchResults(1).replace(u"{"_s, u"{\"type\":\"search\","_s)
            << Case::search << QString();
        // A search needs one to five results: the rows with 1 and 5 pass, while those with 0 and 6
        // are malformed as a whole and are not cut down to fit.
        QTest::newRow("5 results") << Kind::toolResult << u"wikipedia_search"_s << searchResults(5, "wikipedia")
                                   << Case::search << QString();
        QTest::newRow("0 results") << Kind::toolResult << u"web_search"_s << searchResults(0) << Case::malformed
                                   << u"Invalid search result"_s;
        QTest::newRow("6 results") << Kind::toolResult << u"web_search"_s << searchResults(6) << Case::malformed
                                   << u"Invalid search result"_s;
        // The provider is compared with case; the same payload with "web" would be accepted.
        QTest::newRow("provider in another case") << Kind::toolResult << u"web_search"_s << searchResults(1, "Web")
                                                  << Case::malformed << u"Invalid search result"_s;
        // Result links must use https. One bad link rejects the whole search instead of dropping
        // that result.
        QTest::newRow("http result link") << Kind::toolResult << u"web_search"_s
                                          << j("{'provider':'web','results':[{'title':'T','url':'http://a.test'}]}")
                                          << Case::malformed << u"Invalid search result"_s;
        // Humidity must be a whole number from 0 to 100, both ends included, as this and the next
        // rows show. Temperature has no such range here: -40 and 1e300 both pass.
        QTest::newRow("humidity 0") << Kind::toolResult << u"weather"_s
                                    << weather("'temperatureC':-40,'condition':'Cold','humidityPercent':0")
                                    << Case::weather << QString();
        QTest::newRow("humidity 100") << Kind::toolResult << u"weather"_s
                                      << weather("'temperatureC':1e300,'condition':'Hot','humidityPercent':100")
                                      << Case::weather << QString();
        QTest::newRow("humidity 101") << Kind::toolResult << u"weather"_s
                                      << weather("'temperatureC':1,'condition':'X','humidityPercent':101")
                                      << Case::malformed << u"Invalid weather result"_s;
        QTest::newRow("humidity -1") << Kind::toolResult << u"weather"_s
                                     << weather("'temperatureC':1,'condition':'X','humidityPercent':-1")
                                     << Case::malformed << u"Invalid weather result"_s;
        // A fraction inside the range is rejected, not rounded to 55 or 56.
        QTest::newRow("humidity 55.5") << Kind::toolResult << u"weather"_s
                                       << weather("'temperatureC':1,'condition':'X','humidityPercent':55.5")
                                       << Case::malformed << u"Invalid weather result"_s;
        // The value must be a JSON number; text that looks like one is not converted.
        QTest::newRow("humidity as text")
            << Kind::toolResult << u"weather"_s << weather("'temperatureC':1,'condition':'X','humidityPercent':'5'")
            << Case::malformed << u"Invalid weather result"_s;
        // Location is optional: missing, null and empty all still classify as weather. Condition
        // is stricter, and an empty one is rejected below.
        QTest::newRow("location null") << Kind::toolResult << u"weather"_s
                                       << weather("'location':null,'temperatureC':1,'condition':'X',"
                                                  "'humidityPercent':5")
                                       << Case::weather << QString();
        QTest::newRow("location empty") << Kind::toolResult << u"weather"_s
                                        << weather("'location':'','temperatureC':1,'condition':'X',"
                                                   "'humidityPercent':5")
                                        << Case::weather << QString();
        QTest::newRow("condition empty") << Kind::toolResult << u"weather"_s
                                         << weather("'temperatureC':1,'condition':'','humidityPercent':5")
                                         << Case::malformed << u"Invalid weather result"_s;
        // The authors key is required but its list may be empty; the row without the key is
        // malformed.
        QTest::newRow("no authors is fine")
            << Kind::toolResult << u"arxiv_search"_s << paper(j(",'authors':[]")) << Case::papers << QString();
        QTest::newRow("20 authors") << Kind::toolResult << u"arxiv_search"_s << paper(authors20) << Case::papers
                                    << QString();
        QTest::newRow("21 authors") << Kind::toolResult << u"arxiv_search"_s << paper(authors21) << Case::malformed
                                    << u"Invalid paper result"_s;
        QTest::newRow("authors missing") << Kind::toolResult << u"arxiv_search"_s << paper(QString()) << Case::malformed
                                         << u"Invalid paper result"_s;
        // One empty name spoils the whole result, even beside a valid one.
        QTest::newRow("an empty author") << Kind::toolResult << u"arxiv_search"_s << paper(j(",'authors':['A','']"))
                                         << Case::malformed << u"Invalid paper result"_s;
        // The filler is ASCII, so 128 characters are exactly 128 bytes. It is no date at all,
        // which shows that classification limits the length of published without parsing it.
        QTest::newRow("published of 128 bytes")
            << Kind::toolResult << u"arxiv_search"_s
            << paper(j(",'authors':[],'published':'") + QString(128, u'x') + u'"') << Case::papers << QString();
        QTest::newRow("published of 129 bytes") << Kind::toolResult << u"arxiv_search"_s
                                                << paper(j(",'authors':[],'published':'") + QString(129, u'x') + u'"')
                                                << Case::malformed << u"Invalid paper result"_s;
        // A title with no known shape makes no demands on the payload. The test below also checks
        // that the payload comes back unchanged as the text.
        QTest::newRow("not JSON from a calculator")
            << Kind::toolResult << u"calculate"_s << u"4"_s << Case::generic << QString();
        // The scheme is recognised in any letter case.
        QTest::newRow("https link in capitals")
            << Kind::link << u"Link"_s << u"HTTPS://A.test/x"_s << Case::link << QString();
        QTest::newRow("http link") << Kind::link << u"Link"_s << u"http://a.test"_s << Case::malformed
                                   << u"Unsafe link"_s;
        // The right scheme is not enough: three slashes leave the host empty, and a link needs
        // one.
        QTest::newRow("https without host")
            << Kind::link << u"Link"_s << u"https:///path"_s << Case::malformed << u"Unsafe link"_s;
        QTest::newRow("no address") << Kind::link << u"Link"_s << u"not a link"_s << Case::malformed
                                    << u"Unsafe link"_s;
        QTest::newRow("http image") << Kind::image << u"Image"_s << u"http://a.test/a.png"_s << Case::malformed
                                    << u"Unsafe image link"_s;
        QTest::newRow("https image") << Kind::image << u"Image"_s << u"https://a.test/a.png"_s << Case::image
                                     << QString();
    }

    void classification()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, title);
        QFETCH(QString, payload);
        QFETCH(Case, expected);
        QFETCH(QString, message);
        const ArtifactRendererClassification result =
            ArtifactRendererRegistry().classify(artifact(kind, title, payload));
        QCOMPARE(result.kind, expected);
        // Text is compared for malformed and generic results only. In the other rows the empty
        // message is a filler and is not checked.
        if (expected == Case::malformed)
            QCOMPARE(result.text, message);
        if (expected == Case::generic)
            QCOMPARE(result.text, payload);
    }

    // The table above checks just the case, so a decoder that mixed up or lost fields would still
    // pass there. This compares a whole paper, including the order of its authors.
    void decodedShapesKeepTheirValues()
    {
        const auto result = ArtifactRendererRegistry().classify(
            artifact(Kind::toolResult, u"arxiv_search"_s,
                     j("{'papers':[{'title':'P','url':'https://arxiv.test/abs/1','summary':'','authors':['A','B'],"
                       "'published':'2024-01-02T03:04:05Z'}]}")));
        QCOMPARE(result.kind, Case::papers);
        const PaperArtifact::Paper expected{
            u"P"_s, u"https://arxiv.test/abs/1"_s, u""_s, {u"A"_s, u"B"_s}, u"2024-01-02T03:04:05Z"_s};
        QCOMPARE(result.papers.papers, QList<PaperArtifact::Paper>{expected});
    }

    // The display limit comes first, for every kind; a failed artifact is never measured.
    void displayLimitAndFailures()
    {
        const ArtifactRendererRegistry registry;
        const QString exact = u"https://a.test/"_s + QString(102400 - 15, u'a');
        QCOMPARE(registry.classify(artifact(Kind::link, u"L"_s, exact)).kind, Case::link);
        const QString over = exact + u'a';
        // The order of checks shows in the message: this payload under the title weather would
        // otherwise fail as an invalid weather result.
        for (Kind kind : {Kind::link, Kind::image, Kind::toolResult}) {
            QCOMPARE(registry.classify(artifact(kind, u"weather"_s, over)),
                     ArtifactRendererClassification::malformed(u"Result exceeds the display limit"_s));
        }
        // The payload is valid weather, yet the failed status wins and the payload becomes the
        // failure text.
        QCOMPARE(registry.classify(artifact(Kind::toolResult, u"weather"_s, weather(), ArtifactStatus::failed)),
                 ArtifactRendererClassification::failure(weather()));
        // The same oversized payload gives no display-limit error once the artifact has failed.
        // Its text is cut to 4096 bytes and ends with an ellipsis, U+2026.
        const auto longFailure = registry.classify(artifact(Kind::toolResult, u"x"_s, over, ArtifactStatus::failed));
        QCOMPARE(longFailure.kind, Case::failure);
        QCOMPARE(longFailure.text, over.left(4096) + QChar(0x2026));
    }

    void cutsAtByteLimits()
    {
        // The limit applies to the kept text only. Text of exactly 4096 bytes comes back unmarked,
        // while a longer one keeps 4096 bytes and gains the ellipsis on top, so the result may be
        // larger than the limit.
        QCOMPARE(truncatedFailureText(QString(4096, u'x'), 4096), QString(4096, u'x'));
        QCOMPARE(truncatedFailureText(QString(5000, u'x'), 4096), QString(4096, u'x') + QChar(0x2026));
        // "é" is two bytes: a cut after its first byte repairs it to U+FFFD before the mark.
        QCOMPARE(truncatedFailureText(u"aé"_s, 2), u"a"_s + QChar(0xFFFD) + QChar(0x2026));
        // Two of the three bytes of "€" kept: still one U+FFFD.
        QCOMPARE(truncatedFailureText(u"€€"_s, 5), u"€"_s + QChar(0xFFFD) + QChar(0x2026));
        // The second value tells whether anything was cut; three bytes at a limit of 3 are still
        // whole.
        QCOMPARE(truncatedRawResult(u"abc"_s, 3), std::pair(u"abc"_s, false));
        // The text is five bytes long. A limit of 3 keeps a, b and the first byte of the euro
        // sign, which turns into U+FFFD before the notice is added.
        QCOMPARE(truncatedRawResult(u"ab€"_s, 3),
                 std::pair(u"ab"_s + QChar(0xFFFD) + u"\n[Raw result truncated]"_s, true));
    }

    void summaryLabels_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("symbol");
        // The temperature is rounded to a whole degree for the label: 21.6 becomes 22.
        QTest::newRow("weather rounds") << u"weather"_s << weather() << u"Paris · 22°C"_s << u"cloud.sun"_s;
        QTest::newRow("weather without location")
            << u"weather"_s << weather("'temperatureC':-3.4,'condition':'Snow','humidityPercent':90")
            << u"Weather · -3°C"_s << u"cloud.sun"_s;
        // The word Weather replaces a missing location only. An empty one is used as it is, so the
        // label starts with the separator.
        QTest::newRow("weather with empty location")
            << u"weather"_s << weather("'location':'','temperatureC':0,'condition':'X','humidityPercent':1")
            << u" · 0°C"_s << u"cloud.sun"_s;
        // The number is the count of results, and the provider in the payload selects the name
        // before it.
        QTest::newRow("wikipedia") << u"wikipedia_search"_s << searchResults(3, "wikipedia") << u"Wikipedia · 3"_s
                                   << u"magnifyingglass"_s;
        QTest::newRow("web") << u"web_search"_s << searchResults(5) << u"Web results · 5"_s << u"magnifyingglass"_s;
        QTest::newRow("papers") << u"arxiv_search"_s << paper(j(",'authors':[]")) << u"Papers · 1"_s
                                << u"doc.text.magnifyingglass"_s;
        QTest::newRow("generic") << u"calculate"_s << u"4"_s << u"Tool result"_s << u"checkmark.square"_s;
        // An empty object under the title weather lacks the required fields, so this row exercises
        // the label for malformed results.
        QTest::newRow("malformed") << u"weather"_s << u"{}"_s << u"Result unavailable"_s
                                   << u"exclamationmark.triangle"_s;
    }

    void summaryLabels()
    {
        QFETCH(QString, title);
        QFETCH(QString, payload);
        QFETCH(QString, label);
        QFETCH(QString, symbol);
        // The C locale keeps digits and the minus sign the same on any machine, whatever its
        // settings.
        const auto summary =
            ArtifactRendererRegistry().classify(artifact(Kind::toolResult, title, payload)).summaryLabel(QLocale::c());
        // The extra parentheses keep the comma inside the braces from being read as a separator
        // between macro arguments.
        QCOMPARE(summary, (ArtifactRendererClassification::SummaryLabel{label, symbol}));
    }

    void summaryLabelsOfOtherCases()
    {
        const ArtifactRendererRegistry registry;
        // The label of a link is its host alone, in lower case, without scheme or path.
        QCOMPARE(registry.classify(artifact(Kind::link, u"L"_s, u"https://Docs.Example.com/a"_s)).summaryLabel().title,
                 u"docs.example.com"_s);
        QCOMPARE(registry.classify(artifact(Kind::image, u"I"_s, u"https://a.test/i.png"_s)).summaryLabel(),
                 (ArtifactRendererClassification::SummaryLabel{u"Image"_s, u"photo"_s}));
        QCOMPARE(
            registry.classify(artifact(Kind::toolResult, u"x"_s, u"boom"_s, ArtifactStatus::failed)).summaryLabel(),
            (ArtifactRendererClassification::SummaryLabel{u"Tool failed"_s, u"exclamationmark.triangle.fill"_s}));
        // Built by hand because classify rejects links that have no host, so this fallback label
        // cannot be reached through the registry.
        ArtifactRendererClassification hostless;
        hostless.kind = Case::link;
        QCOMPARE(hostless.summaryLabel().title, u"Link"_s);
        // The locale's own minus sign and no fraction.
        ArtifactRendererClassification cold;
        cold.kind = Case::weather;
        // A tie that does not round away from zero: -12.5 is shown as -12, not -13. No location is
        // set, which gives the word Weather.
        cold.weather.temperatureC = -12.5;
        QCOMPARE(cold.summaryLabel(QLocale(QLocale::Swedish)).title, u"Weather · \u221212°C"_s);
    }
};

// The generated main needs no display, as it creates a QCoreApplication. The moc file is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_ArtifactRendererClassification)
#include "tst_ArtifactRendererClassification.moc"
