/*
 * Checks the two ends of the research tools that need no server: the functions that turn a
 * service's body into the payload text, and those that turn an argument into a request. The
 * payload tests are tables: small builders assemble a body, payloadOf() runs one function on it,
 * and the text must match exactly, key order included. Refusals are folded into the same text
 * column through a marker. The request tests build their tools with toolsFor() and read the URL,
 * headers and body without sending them. A few last tests go through execute(), but only with
 * calls that must fail before any connection.
 */
#include "AwaitTask.h"
#include "RemoteResearchTools.h"
#include "RemoteToolText.h"
#include "StandInNetwork.h"
#include "ToolExecutionError.h"

#include "SingleQuotedJSON.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// JSON and XML written with ' in place of " so fixtures stay readable as plain literals (moc
// misreads raw string literals).
using tessary::test::j;
using tessary::test::js;

// Stands in the payload column where a body must be refused. Payloads are JSON objects and begin
// with a brace, so no real one can equal it.
const QString invalid = u"<invalidResponse>"_s;

// The payload text, or `invalid` when the builder refused the body.
QString payloadOf(QString (*builder)(const QByteArray &), const QByteArray &body)
{
    // Turns both outcomes into one string, so a table needs just one column. Any other tool error
    // comes back with its own message and so fails a row that expects the marker; exceptions of
    // other types are not caught.
    try {
        return builder(body);
    } catch (const ToolExecutionError &error) {
        if (error == ToolExecutionError::invalidResponse())
            return invalid;
        return u"other error: "_s + error.message();
    }
}

// The arguments are pasted in as raw JSON, so a caller chooses the type as well as the value:
// j("'21'") makes text, "21" a number. An empty last argument leaves the nearest_area key out,
// which is not the same as passing an empty array.
QByteArray weatherBody(const QByteArray &temperature, const QByteArray &humidity, const QByteArray &descriptions,
                       const QByteArray &nearestArea = j("'nearest_area':[{'areaName':[{'value':'Oslo'}]}]"))
{
    // FeelsLikeC has no place in any payload; it is here to be ignored.
    QByteArray body = j("{'current_condition':[{'temp_C':") + temperature + j(",'humidity':") + humidity
                      + j(",'weatherDesc':") + descriptions + j(",'FeelsLikeC':'19'}]");
    if (!nearestArea.isEmpty())
        body += ',' + nearestArea;
    return body + '}';
}

// `rest` goes on directly behind the comma, so it must start with the next key and close the
// object. The condition is inserted without JSON escaping and must not contain quotes or
// backslashes.
QString weatherPayload(const QString &condition, const QString &rest)
{
    return js("{'condition':'") + condition + u"\","_s + rest;
}

// Yields one member of the pages object, with its id as the key and again as a number inside. An
// empty URL leaves out fullurl, and no extract leaves out that key. A title such as "Tea \\n"
// reaches the parser as the JSON escape for a line break.
QByteArray page(int id, const QByteArray &title, const QByteArray &url,
                const std::optional<QByteArray> &extract = std::nullopt)
{
    QByteArray object = j("{'ns':0,'pageid':") + QByteArray::number(id) + j(",'title':'") + title + '"';
    if (!url.isEmpty())
        object += j(",'fullurl':'") + url + '"';
    if (extract)
        object += j(",'extract':'") + *extract + '"';
    return '"' + QByteArray::number(id) + "\":" + object + '}';
}

// Pages are members of an object keyed by id, not a list, so their place in the body gives no
// order that a result could rely on.
QByteArray wikipediaBody(const QList<QByteArray> &pages)
{
    return j("{'batchcomplete':'','query':{'pages':{") + pages.join(',') + "}}}";
}

QByteArray wikiURL(int id)
{
    return "https://en.wikipedia.org/wiki/Page_" + QByteArray::number(id);
}

// The counterpart to pages titled "Page N" with wikiURL(N) and no snippet. Both places in the text
// are %1, so one arg() fills the title and the link.
QString wikipediaItems(const QList<int> &ids)
{
    QStringList items;
    for (int id : ids)
        items.append(js("{'title':'Page %1','url':'https://en.wikipedia.org/wiki/Page_%1'}").arg(id));
    return js("{'provider':'wikipedia','results':[") + items.join(u',') + js("],'type':'search'}");
}

// Starts the feed and leaves it open; feed() closes it. The feed has a title and a link of its
// own, which sit outside any entry and must not end up in a paper.
const QByteArray feedHead =
    j("<?xml version='1.0' encoding='UTF-8'?>\n"
      "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:opensearch='http://a9.com/-/spec/opensearch/1.1/'\n"
      "      xmlns:arxiv='http://arxiv.org/schemas/atom'>\n"
      "  <link href='https://arxiv.org/api/query?search_query=all:x' rel='self' type='application/atom+xml'/>\n"
      "  <title type='html'>ArXiv Query: search_query=all:x</title>\n"
      "  <opensearch:totalResults>7</opensearch:totalResults>\n"
      "");

// The id is a plain http address in every entry, so a result that took its link from there would
// not match.
QByteArray entry(const QByteArray &inner)
{
    return "  <entry>\n    <id>http://arxiv.org/abs/1</id>\n" + inner + "\n  </entry>\n";
}

QByteArray feed(const QList<QByteArray> &entries)
{
    return feedHead + entries.join() + "</feed>\n";
}

QByteArray alternate(const QByteArray &href)
{
    return j("<link href='") + href + j("' rel='alternate' type='text/html'/>");
}

// Goes with paper(n): this is the entry, that is the JSON expected for it.
QByteArray simpleEntry(int n)
{
    return entry("<title>Paper " + QByteArray::number(n) + "</title>"
                 + alternate("https://arxiv.org/abs/" + QByteArray::number(n)));
}

// One arg() fills both %1. The empty author list is written out, since the payload keeps that key
// even when an entry names nobody.
QString paper(int n)
{
    return js("{'authors':[],'title':'Paper %1','url':'https://arxiv.org/abs/%1'}").arg(n);
}

QString papers(const QStringList &items)
{
    return js("{'papers':[") + items.join(u',') + js("],'provider':'arxiv','type':'papers'}");
}

// `more` is appended as it stands, so it has to begin with a comma. With the default the result
// has just a title and a URL.
QByteArray result(const QByteArray &title, const QByteArray &url, const QByteArray &more = {})
{
    return j("{'title':'") + title + j("','url':'") + url + '"' + more + '}';
}

QByteArray webBody(const QList<QByteArray> &results)
{
    return j("{'query':'tea','results':[") + results.join(',') + "]}";
}

// Titles keep the letter as given, while the host is in lower case. Some bodies write the host in
// upper case, so these expectations also require that links come out with a normalized host.
QString webItems(const QStringList &letters)
{
    QStringList items;
    for (const QString &letter : letters)
        items.append(js("{'title':'%1','url':'https://%2.example/'}").arg(letter, letter.toLower()));
    return js("{'provider':'web','results':[") + items.join(u',') + js("],'type':'search'}");
}

// Returns a copy of the object, made before the shared pointer from make() goes away. The resolver
// has no answers at all, and the transport is the real one, so tests using this must not let a
// call get as far as connecting.
RemoteResearchTools toolsFor(RemoteToolConfiguration configuration)
{
    return *RemoteResearchTools::make(std::move(configuration), std::make_shared<MappedHostResolver>(),
                                      std::make_shared<NetworkPinnedGatewayTransport>());
}

} // namespace

class tst_ResearchPayloads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void truncatedUTF8Cuts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        // The limit counts UTF-8 bytes. "abcdé" has 4 + 2 = 6, so 5 cuts through the last letter,
        // and a replacement character takes the place of the half that is left. That character
        // needs 3 bytes itself, so the result can be longer than the limit.
        QTest::newRow("cut inside a character") << u"abcdé"_s << 5 << u"abcd\uFFFD"_s;
        QTest::newRow("cut before a character") << u"abcdé"_s << 4 << u"abcd"_s;
        QTest::newRow("exactly the limit") << u"abcdé"_s << 6 << u"abcdé"_s;
        // The emoji takes 4 bytes, and a limit of 3 leaves two of them after the "a". The leftover
        // becomes one replacement character, not one per byte.
        QTest::newRow("inside an emoji: one replacement") << u"a😀"_s << 3 << u"a\uFFFD"_s;
    }
    void truncatedUTF8Cuts()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(truncatedUTF8(text, limit), expected);
    }

    void trustedHostsAreTheEndpointHosts()
    {
        RemoteToolConfiguration configuration;
        QCOMPARE(configuration.trustedHosts(),
                 (QSet<QString>{u"wttr.in"_s, u"en.wikipedia.org"_s, u"export.arxiv.org"_s}));
        // Differs from the Wikipedia host only in case. Hosts are compared in lower case, so the
        // set stays at 3.
        configuration.webSearchEndpoint = QUrl(u"https://EN.Wikipedia.org/search"_s);
        QCOMPARE(configuration.trustedHosts().size(), 3);
        configuration.webSearchEndpoint = QUrl(u"https://gateway.test/search"_s);
        // A new host is added to the three defaults. Before an endpoint for web search is set, it
        // contributes nothing.
        QCOMPARE(configuration.trustedHosts().size(), 4);
    }

    void weather_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("payload");
        const QByteArray sunny = j("[{'value':'Sunny'}]");
        // Text is trimmed at both ends and the numbers, sent as text, come out as JSON numbers.
        // The keys are in alphabetical order.
        QTest::newRow("whole answer")
            << weatherBody(j("'21'"), j("'40'"), j("[{'value':'  Light snow \\n'}]"))
            << weatherPayload(u"Light snow"_s,
                              js("'humidityPercent':40,'location':'Oslo','temperatureC':21,'type':'weather'}"));
        // A leading plus is accepted and dropped, and the temperature may have a fraction.
        QTest::newRow("signed numbers")
            << weatherBody(j("'-3.5'"), j("'+71'"), sunny)
            << weatherPayload(u"Sunny"_s,
                              js("'humidityPercent':71,'location':'Oslo','temperatureC':-3.5,'type':'weather'}"));
        // An empty list only costs the location, here as in the next two rows. Leaving out the
        // nearest_area key altogether makes the body invalid, as a row further down shows.
        QTest::newRow("no area") << weatherBody(j("'5'"), j("'1'"), sunny, j("'nearest_area':[]"))
                                 << weatherPayload(u"Sunny"_s,
                                                   js("'humidityPercent':1,'temperatureC':5,'type':'weather'}"));
        QTest::newRow("no area name") << weatherBody(j("'5'"), j("'1'"), sunny, j("'nearest_area':[{'areaName':[]}]"))
                                      << weatherPayload(u"Sunny"_s,
                                                        js("'humidityPercent':1,'temperatureC':5,'type':'weather'}"));
        QTest::newRow("blank area name")
            << weatherBody(j("'5'"), j("'1'"), sunny, j("'nearest_area':[{'areaName':[{'value':' \\n '}]}]"))
            << weatherPayload(u"Sunny"_s, js("'humidityPercent':1,'temperatureC':5,'type':'weather'}"));
        // Cut to 512 bytes, and the rest of the answer is kept.
        QTest::newRow("long description")
            << weatherBody(j("'5'"), j("'1'"), j("[{'value':'") + QByteArray(600, 'a') + j("'}]"))
            << weatherPayload(QString(512, u'a'),
                              js("'humidityPercent':1,'location':'Oslo','temperatureC':5,'type':'weather'}"));
        // "a" is 1 byte and each "é" is 2. After 255 of them 511 bytes are used, so byte 512 is
        // the first half of the next one and turns into a replacement character.
        QTest::newRow("long description cut inside a character")
            << weatherBody(j("'5'"), j("'1'"), j("[{'value':'a") + QString(300, u'é').toUtf8() + j("'}]"))
            << weatherPayload(u"a"_s + QString(255, u'é') + u"\uFFFD"_s,
                              js("'humidityPercent':1,'location':'Oslo','temperatureC':5,'type':'weather'}"));
        QTest::newRow("no nearest_area key") << weatherBody(j("'5'"), j("'1'"), sunny, {}) << invalid;
        // Numbers are read strictly: white space is trimmed from descriptions but not from these.
        QTest::newRow("temperature with a leading space") << weatherBody(j("' 21'"), j("'1'"), sunny) << invalid;
        QTest::newRow("temperature with a unit") << weatherBody(j("'21C'"), j("'1'"), sunny) << invalid;
        // This row and the next three are forms that C number parsing takes without complaint.
        // None is a usable temperature: it has to be decimal and finite, and 1e999 would overflow
        // to infinity.
        QTest::newRow("temperature nan") << weatherBody(j("'nan'"), j("'1'"), sunny) << invalid;
        QTest::newRow("temperature inf") << weatherBody(j("'inf'"), j("'1'"), sunny) << invalid;
        QTest::newRow("temperature in hexadecimal") << weatherBody(j("'0x1p3'"), j("'1'"), sunny) << invalid;
        QTest::newRow("temperature beyond a double") << weatherBody(j("'1e999'"), j("'1'"), sunny) << invalid;
        // Here the value is a bare JSON number. The service sends text, and any other type is
        // refused, not converted.
        QTest::newRow("temperature as a number") << weatherBody("21", j("'1'"), sunny) << invalid;
        QTest::newRow("empty humidity") << weatherBody(j("'5'"), j("''"), sunny) << invalid;
        // Unlike the temperature, humidity has to be a whole number.
        QTest::newRow("humidity with a fraction") << weatherBody(j("'5'"), j("'71.5'"), sunny) << invalid;
        QTest::newRow("no description") << weatherBody(j("'5'"), j("'1'"), "[]") << invalid;
        // A blank description makes the whole answer invalid, whereas a blank area name only drops
        // the location.
        QTest::newRow("blank description") << weatherBody(j("'5'"), j("'1'"), j("[{'value':'  '}]")) << invalid;
        QTest::newRow("no current condition") << QByteArray(j("{'current_condition':[],'nearest_area':[]}")) << invalid;
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << invalid;
        // Valid JSON, but the top level has to be an object.
        QTest::newRow("a JSON array") << QByteArray("[]") << invalid;
    }
    void weather()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, payload);
        // The function is passed by address, so no tools object or configuration is involved.
        QCOMPARE(payloadOf(&RemoteResearchTools::weatherPayload, body), payload);
    }

    void wikipedia_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("payload");
        // The title is padded with spaces and a line break, and the extract likewise; both are
        // trimmed. Slashes in the link are written plainly, without a backslash.
        QTest::newRow("one page, trimmed, links unescaped")
            << wikipediaBody({page(9, "  Tea \\n", "https://en.wikipedia.org/wiki/Tea", "\\nTea is a drink. ")})
            << js("{'provider':'wikipedia','results':[{'snippet':'Tea is a "
                  "drink.','title':'Tea','url':'https://en.wikipedia.org/wiki/Tea'}],'type':'search'}");
        QList<QByteArray> seven;
        // The ids are out of order on purpose. The result has to be sorted by number and then cut,
        // which drops 60 and 70.
        for (int id : {70, 10, 60, 20, 50, 30, 40})
            seven.append(page(id, "Page " + QByteArray::number(id), wikiURL(id)));
        QTest::newRow("five lowest ids in order") << wikipediaBody(seven) << wikipediaItems({10, 20, 30, 40, 50});
        QList<QByteArray> six;
        // Page 10 has a plain http link and is therefore unusable, but it still counts as one of
        // the five lowest ids.
        for (int id : {10, 20, 30, 40, 50, 60})
            six.append(
                page(id, "Page " + QByteArray::number(id), id == 10 ? "http://en.wikipedia.org/wiki/x" : wikiURL(id)));
        // The five pages are chosen first and checked afterwards. Page 10 falls out and 60 does
        // not move up, so four remain.
        QTest::newRow("a dropped page is not replaced") << wikipediaBody(six) << wikipediaItems({20, 30, 40, 50});
        // Three flaws that cost only the page: no link, a scheme that is not lower-case "https" as
        // written, and a title that is blank once trimmed. Page 4 shows that the answer survives
        // them.
        QTest::newRow("no link, upper-case scheme, blank title")
            << wikipediaBody({page(1, "Page 1", {}), page(2, "Page 2", "HTTPS://en.wikipedia.org/wiki/x"),
                              page(3, " ", wikiURL(3)), page(4, "Page 4", wikiURL(4))})
            << wikipediaItems({4});
        // Nothing is left after trimming, so the snippet key is missing from the result, not
        // empty.
        QTest::newRow("extract of line breaks only")
            << wikipediaBody({page(4, "Page 4", wikiURL(4), "\\n\\n")}) << wikipediaItems({4});
        const QByteArray prefix = "https://en.wikipedia.org/wiki/";
        // The prefix is 30 bytes long, so 2018 times "x" brings the link to exactly 2048.
        const QByteArray exact = prefix + QByteArray(2048 - prefix.size(), 'x');
        QTest::newRow("a link of 2048 bytes") << wikipediaBody({page(1, "Long", exact)})
                                              << js("{'provider':'wikipedia','results':[{'title':'Long','url':'")
                                                     + QString::fromLatin1(exact) + js("'}],'type':'search'}");
        // One byte over the limit drops the page. A link is never shortened, since a cut one would
        // lead somewhere else.
        QTest::newRow("a link of 2049 bytes")
            << wikipediaBody({page(1, "Long", exact + 'x'), page(2, "Page 2", wikiURL(2))}) << wikipediaItems({2});
        // Titles are cut at 512 bytes and snippets at 4096, so both limits show in one row.
        QTest::newRow("long title and extract")
            << wikipediaBody({page(1, QByteArray(600, 't'), wikiURL(1), QByteArray(5000, 'e'))})
            << js("{'provider':'wikipedia','results':[{'snippet':'") + QString(4096, u'e') + js("','title':'")
                   + QString(512, u't') + js("','url':'https://en.wikipedia.org/wiki/Page_1'}],'type':'search'}");
        QTest::newRow("no query") << QByteArray(j("{'batchcomplete':''}")) << invalid;
        QTest::newRow("query without pages") << QByteArray(j("{'query':{}}")) << invalid;
        // A missing pageid spoils the whole answer, though a missing link costs only its page:
        // without the id the pages cannot be put in order.
        QTest::newRow("a page without pageid")
            << QByteArray(j("{'query':{'pages':{'1':{'title':'T','fullurl':'https://w.org/T'}}}}")) << invalid;
        // When every page has been dropped the answer counts as invalid, so callers never get an
        // empty result list.
        QTest::newRow("no usable page") << wikipediaBody({page(1, "Page 1", "ftp://x.org/")}) << invalid;
        QTest::newRow("not JSON") << QByteArray("{") << invalid;
    }
    void wikipedia()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, payload);
        // The same comparison as for the weather, with the Wikipedia function.
        QCOMPARE(payloadOf(&RemoteResearchTools::wikipediaPayload, body), payload);
    }

    void webSearch_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("payload");
        // Keys such as score are skipped, and the link keeps its query unchanged.
        QTest::newRow("snippet trimmed, other keys ignored")
            << webBody({result(" Tea\\n", "https://tea.example/a?b=1", j(",'snippet':' A drink. ','score':0.9"))})
            << js("{'provider':'web','results':[{'snippet':'A "
                  "drink.','title':'Tea','url':'https://tea.example/a?b=1'}],'type':'search'}");
        QTest::newRow("content when there is no snippet")
            << webBody({result("A", "https://a.example/", j(",'content':'\\n Body text '"))})
            << js("{'provider':'web','results':[{'snippet':'Body "
                  "text','title':'A','url':'https://a.example/'}],'type':'search'}");
        // Null is treated like a missing key, so the content is used.
        QTest::newRow("a null snippet counts as none")
            << webBody({result("A", "https://a.example/", j(",'snippet':null,'content':'Body'"))})
            << js("{'provider':'web','results':[{'snippet':'Body','title':'A','url':'https://a.example/'}],"
                  "'type':'search'}");
        // The choice between the two keys is made before trimming. A blank snippet is present, so
        // content is not looked at, and the result ends up without a snippet.
        QTest::newRow("a blank snippet does not fall back to content")
            << webBody({result("A", "https://a.example/", j(",'snippet':'   ','content':'Body'"))})
            << webItems({u"A"_s});
        QList<QByteArray> six;
        // The hosts are in upper case here and in lower case in the expected links.
        for (const char *letter : {"A", "B", "C", "D", "E", "F"})
            six.append(result(letter, "https://" + QByteArray(letter) + ".example/"));
        QTest::newRow("the first five only") << webBody(six) << webItems({u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s});
        // From here on the list is altered in place: a plain http link, a blank title and an
        // upper-case scheme make A, C and D unusable.
        six[0] = result("A", "http://a.example/");
        six[2] = result(" ", "https://c.example/");
        six[3] = result("D", "HTTPS://d.example/");
        // The first five are taken before they are checked. B and E remain, and F, the sixth, is
        // not called in to fill a gap.
        QTest::newRow("dropped results are not replaced") << webBody(six) << webItems({u"B"_s, u"E"_s});
        // The same limits as for Wikipedia, 512 and 4096 bytes, and they hold for content as well
        // as for a snippet.
        QTest::newRow("long title and content") << webBody(
            {result(QByteArray(600, 't'), "https://t.example/", j(",'content':'") + QByteArray(5000, 'c') + '"')})
                                                << js("{'provider':'web','results':[{'snippet':'") + QString(4096, u'c')
                                                       + js("','title':'") + QString(512, u't')
                                                       + js("','url':'https://t.example/'}],'type':'search'}");
        // An empty list is no result. The tool reports it as an invalid response, not as a search
        // without hits.
        QTest::newRow("no results") << QByteArray(j("{'results':[]}")) << invalid;
        QTest::newRow("no results key") << QByteArray(j("{'items':[]}")) << invalid;
        // A result must have both keys. Without one the whole answer is refused, whereas a link
        // that is present but unusable only drops its result.
        QTest::newRow("a result without url") << QByteArray(j("{'results':[{'title':'A'}]}")) << invalid;
        QTest::newRow("a result without title")
            << QByteArray(j("{'results':[{'url':'https://a.example/'}]}")) << invalid;
        // Only null counts as absent; any other type that is not text is an error.
        QTest::newRow("a snippet that is no text")
            << webBody({result("A", "https://a.example/", j(",'snippet':7"))}) << invalid;
        QTest::newRow("no usable result") << webBody({result("A", "ftp://a.example/")}) << invalid;
        QTest::newRow("not JSON") << QByteArray("<html>Bad gateway</html>") << invalid;
    }
    void webSearch()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, payload);
        QCOMPARE(payloadOf(&RemoteResearchTools::webSearchPayload, body), payload);
    }

    void arxiv_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("payload");
        // The title is trimmed at its ends only, so the double space and the line break inside
        // stay, while the entity is decoded. The first alternate link is plain http and is passed
        // over for the https one; the PDF link has another rel. The affiliation inside the author
        // is not taken for a name.
        QTest::newRow("a whole entry")
            << feed({entry(
                   j("<published>2020-01-02T03:04:05Z</published>\n"
                     "    <title>  A  paper\n"
                     "      on &amp; things </title>\n"
                     "    <summary>  Abstract text. </summary>\n"
                     "    <author><name>Ada Lovelace</name><arxiv:affiliation>Somewhere</arxiv:affiliation></author>\n"
                     "    <author><name> Alan Turing </name></author>\n"
                     "    <link href='http://arxiv.org/abs/1v1' rel='alternate' type='text/html'/>\n"
                     "    <link href='https://arxiv.org/abs/1v1' rel='alternate' type='text/html'/>\n"
                     "    <link title='pdf' href='https://arxiv.org/pdf/1v1' rel='related' type='application/pdf'/>\n"
                     "    <arxiv:primary_category term='cs.AI'/>"))})
            << papers({js(
                   "{'authors':['Ada Lovelace','Alan Turing'],'published':'2020-01-02T03:04:05Z','summary':'Abstract "
                   "text.','title':'A  paper\\n      on & things','url':'https://arxiv.org/abs/1v1'}")});
        // Among usable links the last one wins, not the first.
        QTest::newRow("a later alternate link replaces an earlier one") << feed({entry(
            "<title>Paper 1</title>" + alternate("https://arxiv.org/abs/old") + alternate("https://arxiv.org/abs/1"))})
                                                                        << papers({paper(1)});
        QTest::newRow("only http links") << feed({entry("<title>T</title>" + alternate("http://arxiv.org/abs/1"))})
                                         << invalid;
        // The builder wants rel='alternate' written out, so this entry has no link and no paper
        // comes of it.
        QTest::newRow("a link without rel")
            << feed({entry(j("<title>T</title><link href='https://arxiv.org/abs/1'/>"))}) << invalid;
        // All 25 authors go into one entry, to be cut to the first 20 in the order of the
        // document.
        QByteArray many;
        for (int i = 1; i <= 25; ++i)
            many += "<author><name>Author " + QByteArray::number(i) + "</name></author>";
        QStringList twenty;
        for (int i = 1; i <= 20; ++i)
            twenty.append(u"\"Author %1\""_s.arg(i));
        QTest::newRow("25 authors keep the first 20")
            << feed({entry("<title>Paper 1</title>" + many + alternate("https://arxiv.org/abs/1"))})
            << papers({js("{'authors':[") + twenty.join(u',')
                       + js("],'title':'Paper 1','url':'https://arxiv.org/abs/1'}")});
        // An absent date and a summary of white space both leave their keys out, so this equals
        // the plainest paper.
        QTest::newRow("no published, blank summary")
            << feed({entry("<title>Paper 1</title><summary>\n  </summary>" + alternate("https://arxiv.org/abs/1"))})
            << papers({paper(1)});
        // The first entry has a link but no title and is dropped. Were the title of the feed,
        // which is read earlier, carried into it, a wrong paper would appear here.
        QTest::newRow("the feed's title is no paper's")
            << feed({entry(alternate("https://arxiv.org/abs/1")), simpleEntry(2)}) << papers({paper(2)});
        QList<QByteArray> seven;
        // Feeds keep the order of the document; the builder takes the first five and does not
        // sort.
        for (int i = 1; i <= 7; ++i)
            seven.append(simpleEntry(i));
        QTest::newRow("the first five of seven")
            << feed(seven) << papers({paper(1), paper(2), paper(3), paper(4), paper(5)});
        // CDATA is character data like any other, so the title must be read the same way.
        QTest::newRow("a title in CDATA")
            << feed({entry("<title><![CDATA[Paper 1]]></title>" + alternate("https://arxiv.org/abs/1"))})
            << papers({paper(1)});
        // The first entry is complete and good, yet an error later in the document discards it. A
        // broken body gives no partial result.
        QTest::newRow("not well-formed") << QByteArray(feedHead + simpleEntry(1) + "<entry><title>x</entry>")
                                         << invalid;
        // The closing feed tag is missing, so a download that broke off is not mistaken for a
        // short answer.
        QTest::newRow("cut off") << QByteArray(feedHead + simpleEntry(1)) << invalid;
        // The reference expands to nothing and the rest of the title is kept. If the entity were
        // loaded, the contents of a local file would stand in front of "Paper 1". This feed also
        // declares no namespace and is still read.
        QTest::newRow("an external entity is not fetched")
            << QByteArray(j("<?xml version='1.0'?><!DOCTYPE feed [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>\n"
                            "<feed><entry><title>&x;Paper 1</title><link href='https://arxiv.org/abs/1' "
                            "rel='alternate'/></entry></feed>"))
            << papers({paper(1)});
        // A sound feed without entries is invalid as well, as with the other services.
        QTest::newRow("no entry") << feed({}) << invalid;
    }
    void arxiv()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, payload);
        QCOMPARE(payloadOf(&RemoteResearchTools::arxivPayload, body), payload);
    }

    void requestsCarryTheArgumentExactly()
    {
        RemoteToolConfiguration configuration;
        configuration.weatherEndpoint = QUrl(u"https://weather.test"_s);
        // This endpoint brings a query of its own. It has to stay, in front of the parameters the
        // tool adds.
        configuration.wikipediaEndpoint = QUrl(u"https://wiki.test/w/api.php?origin=*"_s);
        configuration.arxivEndpoint = QUrl(u"https://arxiv.test/api/query"_s);
        const RemoteResearchTools tools = toolsFor(configuration);

        const PinnedGatewayRequest weather = tools.weatherRequest(u" Paris "_s);
        QCOMPARE(weather.method, QByteArray("GET"));
        // The request builder trims nothing: both spaces are in the path. Fixed parameters follow
        // in the query.
        QCOMPARE(weather.url.toString(QUrl::FullyEncoded), u"https://weather.test/%20Paris%20?format=j1"_s);
        // The number and order of the headers are fixed, since the checks below pick them by
        // position.
        QCOMPARE(weather.headers.size(), 2);
        QCOMPARE(weather.headers[0],
                 (QPair<QByteArray, QByteArray>("Accept", "application/json, application/atom+xml;q=0.9")));
        QCOMPARE(weather.headers[1].first, QByteArray("User-Agent"));
        // Three numbers and then a space: the pattern pins the form of the version, so a new
        // release does not break the test.
        QVERIFY(QRegularExpression(u"^Tessary/[0-9]+\\.[0-9]+\\.[0-9]+ "_s)
                    .match(QString::fromLatin1(weather.headers[1].second))
                    .hasMatch());
        QVERIFY(weather.body.isEmpty());

        // A value the model wrote stays one value: it adds or overrides no parameter.
        QCOMPARE(
            tools.wikipediaRequest(u"C++ & co = #1 %&gsrlimit=500"_s).url.query(QUrl::FullyEncoded),
            u"origin=*&action=query&generator=search&gsrsearch=C%2B%2B%20%26%20co%20%3D%20%231%20%25%26gsrlimit%3D500"
            u"&gsrlimit=5&prop=extracts%7Cinfo&exintro=1&explaintext=1&inprop=url&format=json"_s);
        // The colon of "all:" is escaped too, because it belongs to the value.
        QCOMPARE(tools.arxivRequest(u"quantum error"_s).url.toString(QUrl::FullyEncoded),
                 u"https://arxiv.test/api/query?search_query=all%3Aquantum%20error&start=0&max_results=5"_s);
    }

    // The service reads the place from the path: it is one segment, whatever it holds.
    void theWeatherPlaceIsOneEscapedPathSegment_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("place");
        // Rows that must be refused leave this empty, and the test then expects an exception in
        // place of a URL.
        QTest::addColumn<QString>("url"); // empty: refused
        // Every character that could end the segment, start a query or fragment, or add a
        // parameter has to be escaped. The percent sign itself becomes %25, or the service would
        // decode it as the start of an escape.
        QTest::newRow("reserved characters")
            << u"https://weather.test"_s << u"a/b?c=d&format=png#top%"_s
            << u"https://weather.test/a%2Fb%3Fc%3Dd%26format%3Dpng%23top%25?format=j1"_s;
        // The endpoint ends in a slash, and the result still has just one before the place. The
        // letter "ã" is escaped as its two UTF-8 bytes.
        QTest::newRow("letters beyond ASCII")
            << u"https://weather.test/"_s << u"São Paulo"_s << u"https://weather.test/S%C3%A3o%20Paulo?format=j1"_s;
        // The place is appended to the endpoint's path, not put in its stead.
        QTest::newRow("an endpoint with a path")
            << u"https://weather.test/v2"_s << u"Oslo"_s << u"https://weather.test/v2/Oslo?format=j1"_s;
        // Dots are harmless inside a longer name, so only a place made up of nothing but one or
        // two of them is refused.
        QTest::newRow("dots inside a name")
            << u"https://weather.test"_s << u"St. Gallen"_s << u"https://weather.test/St.%20Gallen?format=j1"_s;
        // Alone, dots would be the path's own "." or "..": the caller's place, not one named.
        QTest::newRow("two dots") << u"https://weather.test"_s << u".."_s << QString();
        QTest::newRow("one dot") << u"https://weather.test"_s << u"."_s << QString();
    }

    void theWeatherPlaceIsOneEscapedPathSegment()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, place);
        QFETCH(QString, url);
        RemoteToolConfiguration configuration;
        configuration.weatherEndpoint = QUrl(endpoint);
        const RemoteResearchTools tools = toolsFor(configuration);
        if (url.isEmpty()) {
            // The refusal happens while the request is being built, so no URL for such a place
            // ever exists.
            QVERIFY_THROWS_EXCEPTION(ToolExecutionError, tools.weatherRequest(place));
            return;
        }
        QCOMPARE(tools.weatherRequest(place).url.toString(QUrl::FullyEncoded), url);
    }

    void theWebSearchRequestIsAPostOfTheQuery()
    {
        RemoteToolConfiguration configuration;
        // The query has an escaped slash and a key without a value, two things that a rebuilt
        // query could easily change.
        configuration.webSearchEndpoint = QUrl(u"https://gateway.test/v1/search?key=a%2Fb&x"_s);
        RemoteResearchTools tools = toolsFor(configuration);
        PinnedGatewayRequest request = tools.webSearchRequest(u" tea/\"green\" é "_s);
        // Posted to the endpoint exactly as configured, its own query kept.
        QCOMPARE(request.url.toString(QUrl::FullyEncoded), u"https://gateway.test/v1/search?key=a%2Fb&x"_s);
        QCOMPARE(request.method, QByteArray("POST"));
        // The text is not trimmed. Quotes are escaped, and so is the slash, which JSON permits;
        // "é" stays as its two UTF-8 bytes.
        QCOMPARE(request.body, QByteArray("{\"q\":\" tea\\/\\\"green\\\" \xc3\xa9 \"}"));
        QStringList names;
        for (const auto &header : std::as_const(request.headers))
            names.append(QString::fromLatin1(header.first));
        // With no credential there are exactly these three headers and no Authorization.
        QCOMPARE(names, (QStringList{u"Accept"_s, u"User-Agent"_s, u"Content-Type"_s}));
        QCOMPARE(request.headers[2].second, QByteArray("application/json"));
        QVERIFY(!tools.sendsWebSearchCredential());

        // An empty credential is none; any other is sent as it is stored.
        configuration.webSearchCredential = QString();
        // Empty counts the same as unset, so no bare "Bearer" header is sent.
        QVERIFY(!toolsFor(configuration).sendsWebSearchCredential());
        configuration.webSearchCredential = u"gw-secret"_s;
        // A new object is built because the earlier one was made from the configuration as it was
        // then.
        request = toolsFor(configuration).webSearchRequest(u"tea"_s);
        // The credential comes after the three fixed headers and changes none of them.
        QCOMPARE(request.headers.last(), (QPair<QByteArray, QByteArray>("Authorization", "Bearer gw-secret")));
    }

    void aWebSearchWithoutAGatewayAsksForOne()
    {
        // A default configuration has no endpoint for web search, so the tool exists but cannot be
        // used.
        RemoteResearchTools tools = toolsFor(RemoteToolConfiguration());
        // A try block and not the exception macro, because the message matters here and the macro
        // checks only the type.
        try {
            test::await(tools.execute(ToolCall{u"call_1"_s, u"web_search"_s, js("{'query':'tea'}"), std::nullopt}, {}));
            // Reached only if nothing was thrown. Without it, a call that succeeded would let the
            // test pass.
            QFAIL("the call succeeded");
        } catch (const ToolExecutionError &error) {
            QCOMPARE(error.message(), u"Invalid tool arguments: Configure a web search endpoint."_s);
        }
    }

    void anEndpointThatIsNotHTTPSIsRefusedBeforeSending()
    {
        RemoteToolConfiguration configuration;
        configuration.weatherEndpoint = QUrl(u"http://weather.test"_s);
        const RemoteResearchTools tools = toolsFor(configuration);
        // The scheme is checked when the request is built, before a name is looked up or anything
        // is sent.
        QVERIFY_THROWS_EXCEPTION(ToolExecutionError, tools.weatherRequest(u"Oslo"_s));
    }

    void callsThatNeverReachTheNetwork_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("message");
        // Valid JSON, but the arguments have to be an object so that values can be found by name.
        QTest::newRow("arguments that are an array")
            << u"weather"_s << u"[1]"_s << u"Invalid tool arguments: Expected a JSON object."_s;
        // The arguments are empty here, and the message is still about the name: an unknown tool
        // is reported as such.
        QTest::newRow("unknown tool") << u"google_search"_s << u"{}"_s << u"Unknown tool: google_search."_s;
        // Trimming serves only to decide whether a value is blank. A value that is not blank keeps
        // its spaces, as the request tests above show.
        QTest::newRow("a location of spaces")
            << u"weather"_s << js("{'location':'   '}") << u"Invalid tool arguments: Missing location."_s;
        // A value of the wrong type is reported as missing, not converted to text.
        QTest::newRow("a query that is no text")
            << u"arxiv_search"_s << js("{'query':7}") << u"Invalid tool arguments: Missing query."_s;
    }
    void callsThatNeverReachTheNetwork()
    {
        QFETCH(QString, name);
        QFETCH(QString, arguments);
        QFETCH(QString, message);
        // The default endpoints are public services, so these rows rely on the arguments being
        // checked before any request is made.
        RemoteResearchTools tools = toolsFor(RemoteToolConfiguration());
        try {
            test::await(tools.execute(ToolCall{u"call_1"_s, name, arguments, std::nullopt}, {}));
            QFAIL("the call succeeded");
        } catch (const ToolExecutionError &error) {
            // The exact message is compared, since it alone tells which check turned the call
            // down.
            QCOMPARE(error.message(), message);
        }
    }
};

QTEST_GUILESS_MAIN(tst_ResearchPayloads)
#include "tst_ResearchPayloads.moc"
