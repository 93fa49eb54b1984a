/*
 * Tests the search for image models on the Hugging Face Hub from two sides. Request and failure
 * tests run a client over TLS against a local server and look at what was sent or which error came
 * back; the filter, count and licence tests hand JSON straight to the static parser, with no
 * server. Both rest on the helpers at the top, where hubEntry builds an entry that passes the
 * filter and a row then changes a member of it. Family detection and display names are checked
 * directly on their functions.
 */
#include "HuggingFaceStandIn.h"

#include "HuggingFaceHubSearchClient.h"
#include "HuggingFaceHubSearchError.h"
#include "ProviderStreams.h"
#include "ProviderTransportError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Family = std::optional<MFluxBaseModel>;

// A search client for the Hub stand-in.
HuggingFaceHubSearchClient hubClient(const LoopbackServer &hub)
{
    HuggingFaceHubSearchClient::Configuration configuration;
    configuration.transport = ProviderStandIn::transport();
    configuration.origin = hub.origin();
    return HuggingFaceHubSearchClient(std::move(configuration));
}

// Builds a client per search and blocks until the task has ended, so the local client outlives the
// coroutine it started. The outcome holds a value or an error, and a test picks the one it
// expects.
TaskOutcome<QList<HuggingFaceHubImageModel>> searchFor(const LoopbackServer &hub, const QString &query)
{
    HuggingFaceHubSearchClient client = hubClient(hub);
    return waitForOutcome(client.search(query));
}

// A runnable entry with the members given in place of the defaults.
QByteArray hubEntry(const QString &id, const char *members = "")
{
    // The extra members come after the defaults, so a name given again appears twice in the object
    // and the later one has to win: ,'private':true is an addition, while ,'tags':null replaces
    // the default list. Callers start members with a comma, or the JSON breaks.
    return "{\"id\":\"" + id.toUtf8() + "\","
           + j("'pipeline_tag':'text-to-image','tags':['mflux','flux.1-dev',"
               "'license:apache-2.0'],'downloads':12,'likes':3")
           + j(members) + "}";
}

QList<HuggingFaceHubImageModel> runnable(const QByteArray &entries)
{
    return HuggingFaceHubSearchClient::runnableModels("[" + entries + "]");
}

// Gives nothing when the filter dropped the entry. It is meant for a single entry; a second model
// in the result would go unnoticed.
std::optional<HuggingFaceHubImageModel> onlyModel(const QByteArray &entry)
{
    const QList<HuggingFaceHubImageModel> models = runnable(entry);
    return models.isEmpty() ? std::nullopt : std::optional(models[0]);
}

// The order is part of the expectation, since the result is compared with the received items as a
// list. Five fixed items come first, then six expand[] items sharing one name, and search last; a
// blank query has no search item at all, which gives 11 items in place of 12.
QList<QPair<QString, QString>> listingItems(const QString &search = {})
{
    QList<QPair<QString, QString>> items{{u"pipeline_tag"_s, u"text-to-image"_s},
                                         {u"filter"_s, u"mflux"_s},
                                         {u"sort"_s, u"downloads"_s},
                                         {u"direction"_s, u"-1"_s},
                                         {u"limit"_s, u"25"_s}};
    for (const char16_t *expanded : {u"pipeline_tag", u"downloads", u"likes", u"tags", u"gated", u"private"})
        items.append({u"expand[]"_s, QString::fromUtf16(expanded)});
    if (!search.isEmpty())
        items.append({u"search"_s, search});
    return items;
}

} // namespace

// Rows come from the _data function that shares a test's name; Qt Test finds it by that name, so
// both have to be renamed together.
class tst_HuggingFaceHubSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    // The query items in their order, the query as typed, and no key ever.
    void sendsTheListingRequest_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("search");
        QTest::newRow("a query, trimmed") << u"  flux dev\n"_s << u"flux dev"_s;
        QTest::newRow("blanks") << u" \t\n "_s << QString();
        // Here %20 is three typed characters, so its percent sign must itself be escaped: it
        // travels as %2520 and one decoding gives %20 back. A bare & or # would end the value
        // early.
        QTest::newRow("characters that must arrive as typed")
            << u"a+b&c=d #1 %20 caf\u00e9"_s << u"a+b&c=d #1 %20 caf\u00e9"_s;
        // 100 user-perceived characters, 200 UTF-16 units.
        QTest::newRow("exactly 100 characters") << u"e\u0301"_s.repeated(100) << u"e\u0301"_s.repeated(100);
    }

    void sendsTheListingRequest()
    {
        QFETCH(QString, query);
        QFETCH(QString, search);
        LoopbackServer hub(LoopbackServer::Tls::trusted);
        hub.on("GET", u"/api/models"_s, LoopbackReply::json(200, "[]"));
        const auto outcome = searchFor(hub, query);
        QVERIFY(outcome.value);
        QVERIFY(outcome.value->isEmpty());

        const ReceivedRequest request = hub.lastRequest();
        QCOMPARE(request.path(), u"/api/models"_s);
        QCOMPARE(request.query().queryItems(QUrl::FullyDecoded), listingItems(search));
        // A "+" sent as it is would reach the Hub as a blank.
        QVERIFY(!request.target.contains('+'));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QVERIFY(!request.hasHeader("Authorization"));
    }

    void refusesALongQueryBeforeSending()
    {
        LoopbackServer hub(LoopbackServer::Tls::trusted);
        // With 101 characters left after trimming, the query is one over the longest that passes.
        // No route is set, because the refusal has to come before a connection is opened.
        const auto outcome = searchFor(hub, u" "_s + u"x"_s.repeated(101) + u" "_s);
        QCOMPARE(outcome.errorAs<HuggingFaceHubSearchError>(), HuggingFaceHubSearchError::queryTooLong());
        QCOMPARE(outcome.errorAs<HuggingFaceHubSearchError>()->message(),
                 u"Keep the Hugging Face search under 100 characters."_s);
        QCOMPARE(hub.connectionCount(), 0);
    }

    void readsARunnableEntry()
    {
        LoopbackServer hub(LoopbackServer::Tls::trusted);
        // Tags and id share the work here: MFLUX in capitals still counts as the mflux tag, and
        // since no tag names a family, dev is found in the id. Of two licence tags the first one
        // wins, with the case of its prefix ignored and its value kept as written. The text manual
        // counts as gated, and extra members like createdAt do no harm.
        hub.on("GET", u"/api/models"_s,
               LoopbackReply::json(200, j("[{'_id':'x','id':'mflux-community/FLUX.1-dev-mflux-4bit','pipeline_tag':"
                                          "'text-to-image','downloads':1520,'likes':41,'private':false,'gated':"
                                          "'manual','tags':['MFLUX','License:Other-Licence','license:mit'],"
                                          "'createdAt':'2025-01-01T00:00:00.000Z'}]")));
        const auto outcome = searchFor(hub, u"flux"_s);
        QVERIFY(outcome.value);
        HuggingFaceHubImageModel expected;
        expected.repositoryID = u"mflux-community/FLUX.1-dev-mflux-4bit"_s;
        expected.baseModel = MFluxBaseModel::dev;
        expected.downloads = 1520;
        expected.likes = 41;
        expected.license = u"Other-Licence"_s;
        expected.isGated = true;
        QCOMPARE(*outcome.value, QList<HuggingFaceHubImageModel>{expected});
        QCOMPARE(expected.displayName(), u"FLUX.1-dev-mflux-4bit"_s);
    }

    void leavesOutWhatCannotRun_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("kept");
        // The default entry takes its family from its tags, so this plain id adds nothing. Rows
        // that replace the tags or the id break one condition and keep the others met.
        const QString id = u"owner/model"_s;
        QTest::newRow("runnable") << hubEntry(id) << true;
        QTest::newRow("no pipeline tag") << hubEntry(id, ",'pipeline_tag':null") << false;
        QTest::newRow("another task") << hubEntry(id, ",'pipeline_tag':'image-to-image'") << false;
        QTest::newRow("no mflux tag") << hubEntry(id, ",'tags':['flux.1-dev']") << false;
        QTest::newRow("no tags") << hubEntry(u"owner/flux.1-dev"_s, ",'tags':null") << false;
        QTest::newRow("private") << hubEntry(id, ",'private':true") << false;
        QTest::newRow("three pieces") << hubEntry(u"a/b/flux.1-dev"_s) << false;
        QTest::newRow("no owner") << hubEntry(u"flux.1-dev"_s) << false;
        QTest::newRow("fibo in the id") << hubEntry(u"owner/FIBO-flux.1-dev"_s) << false;
        QTest::newRow("fibo in a tag") << hubEntry(id, ",'tags':['mflux','flux.1-dev','Fibo']") << false;
        QTest::newRow("no family") << hubEntry(id, ",'tags':['mflux','sdxl']") << false;
    }

    void leavesOutWhatCannotRun()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, kept);
        QCOMPARE(onlyModel(entry).has_value(), kept);
    }

    void detectsTheFamily_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<Family>("family");
        // The plain 9B tag stands first and still loses, so the base family has to be looked for
        // across the id and the tags before the plain one is tried.
        QTest::newRow("base 9B wins over 9B")
            << u"a/klein"_s << QStringList{u"flux.2-klein-9b"_s, u"flux2-klein-base-9b"_s}
            << Family(MFluxBaseModel::flux2KleinBase9B);
        QTest::newRow("9B KV before 9B") << u"a/FLUX2-Klein-9B-KV-mflux"_s << QStringList{}
                                         << Family(MFluxBaseModel::flux2Klein9BKV);
        QTest::newRow("9B") << u"a/flux.2-klein-9b-q8"_s << QStringList{} << Family(MFluxBaseModel::flux2Klein9B);
        QTest::newRow("base 4B") << u"a/m"_s << QStringList{u"flux.2-klein-base-4b"_s}
                                 << Family(MFluxBaseModel::flux2KleinBase4B);
        QTest::newRow("4B") << u"a/flux2-klein-4b"_s << QStringList{} << Family(MFluxBaseModel::flux2Klein4B);
        // z-image is part of z-image-turbo, so testing the shorter name first would report the
        // wrong family.
        QTest::newRow("z-image turbo before z-image")
            << u"a/Z-Image-Turbo"_s << QStringList{} << Family(MFluxBaseModel::zImageTurbo);
        QTest::newRow("z-image") << u"a/z-image-8bit"_s << QStringList{} << Family(MFluxBaseModel::zImage);
        QTest::newRow("ernie turbo") << u"a/ernie-image-turbo"_s << QStringList{}
                                     << Family(MFluxBaseModel::ernieImageTurbo);
        QTest::newRow("ernie") << u"a/m"_s << QStringList{u"ernie-image"_s} << Family(MFluxBaseModel::ernieImage);
        QTest::newRow("krea before dev") << u"a/FLUX.1-Krea-dev"_s << QStringList{} << Family(MFluxBaseModel::kreaDev);
        QTest::newRow("schnell") << u"a/flux1-schnell-4bit"_s << QStringList{} << Family(MFluxBaseModel::schnell);
        QTest::newRow("dev") << u"a/m"_s << QStringList{u"base_model:black-forest-labs/FLUX.1-dev"_s}
                             << Family(MFluxBaseModel::dev);
        QTest::newRow("only qwen") << u"a/Qwen-Lightning"_s << QStringList{} << Family(MFluxBaseModel::qwen);
        QTest::newRow("ideogram") << u"a/ideogram-4"_s << QStringList{} << Family(MFluxBaseModel::ideogram4);
        QTest::newRow("none") << u"a/stable-diffusion"_s << QStringList{u"mflux"_s} << Family();
        // The id alone would give dev; the fibo tag, in mixed case, overrules it and leaves no
        // family.
        QTest::newRow("fibo") << u"a/flux.1-dev"_s << QStringList{u"FiBo"_s} << Family();
    }

    void detectsTheFamily()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, tags);
        QFETCH(Family, family);
        QCOMPARE(detectMFluxBaseModel(id, tags), family);
    }

    void readsGatingLicenceAndCounts_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<bool>("gated");
        QTest::addColumn<std::optional<QString>>("license");
        QTest::addColumn<qint64>("downloads");
        QTest::addColumn<qint64>("likes");
        const std::optional<QString> apache(u"apache-2.0"_s);
        QTest::newRow("no gated member") << QByteArray() << false << apache << qint64(12) << qint64(3);
        QTest::newRow("gated false") << j(",'gated':false") << false << apache << qint64(12) << qint64(3);
        QTest::newRow("gated true") << j(",'gated':true") << true << apache << qint64(12) << qint64(3);
        QTest::newRow("gated 'FALSE'") << j(",'gated':'FALSE'") << false << apache << qint64(12) << qint64(3);
        QTest::newRow("gated ''") << j(",'gated':''") << false << apache << qint64(12) << qint64(3);
        QTest::newRow("gated 'auto'") << j(",'gated':'auto'") << true << apache << qint64(12) << qint64(3);
        // A negative count is raised to 0 and a null one reads as 0, without losing the entry.
        QTest::newRow("negative and absent counts")
            << j(",'downloads':-5,'likes':null") << false << apache << qint64(0) << qint64(0);
        // The first licence tag settles the matter: with nothing after the colon the model has no
        // licence, and the later mit is not taken instead.
        QTest::newRow("an empty first licence") << j(",'tags':['mflux','flux.1-dev','license:','license:mit']") << false
                                                << std::optional<QString>() << qint64(12) << qint64(3);
        QTest::newRow("a first licence of 81 bytes")
            << ",\"tags\":[\"mflux\",\"flux.1-dev\",\"LICENSE:" + QByteArray(81, 'x') + "\",\"license:mit\"]" << false
            << std::optional<QString>() << qint64(12) << qint64(3);
        // The limit counts UTF-8 bytes: 78 letters plus a two-byte é make 80 and pass, though the
        // text has 79 characters. One byte more, as in the row above, gives no licence.
        QTest::newRow("a licence of 80 bytes")
            << ",\"tags\":[\"mflux\",\"flux.1-dev\",\"License:" + QByteArray(78, 'x') + "\xc3\xa9\"]" << false
            << std::optional(QString(78, u'x') + u"\u00e9"_s) << qint64(12) << qint64(3);
        QTest::newRow("no licence tag") << j(",'tags':['mflux','flux.1-dev','licensed']") << false
                                        << std::optional<QString>() << qint64(12) << qint64(3);
    }

    void readsGatingLicenceAndCounts()
    {
        QFETCH(QByteArray, members);
        QFETCH(bool, gated);
        QFETCH(std::optional<QString>, license);
        QFETCH(qint64, downloads);
        QFETCH(qint64, likes);
        // constData of a default-constructed QByteArray is an empty C string, so the first row
        // gets the entry unchanged.
        const std::optional<HuggingFaceHubImageModel> model = onlyModel(hubEntry(u"o/m"_s, members.constData()));
        QVERIFY(model);
        QCOMPARE(model->isGated, gated);
        QCOMPARE(model->license, license);
        QCOMPARE(model->downloads, downloads);
        QCOMPARE(model->likes, likes);
    }

    // Entries keep the order they came in and the parser keeps 25, the same number the request
    // asks for as its limit: of 40 runnable ones model-0 to model-24 remain.
    void keepsTheFirst25()
    {
        QByteArrayList entries;
        for (int i = 0; i < 40; ++i)
            entries.append(hubEntry(u"owner/model-%1"_s.arg(i)));
        const QList<HuggingFaceHubImageModel> models = runnable(entries.join(','));
        QCOMPARE(models.size(), 25);
        QCOMPARE(models.first().repositoryID, u"owner/model-0"_s);
        QCOMPARE(models.last().repositoryID, u"owner/model-24"_s);
    }

    // Wrong types are told apart from missing values: null counts or tags are tolerated elsewhere
    // in these tests, while a number or text in the wrong place refuses the whole listing. The
    // root has to be an array and an entry has to have an id.
    void refusesAnUnreadableListing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("an object") << j("{'models':[]}");
        QTest::newRow("an entry without an id") << j("[{'pipeline_tag':'text-to-image'}]");
        QTest::newRow("a numeric gated value") << "[" + hubEntry(u"o/m"_s, ",'gated':1") + "]";
        QTest::newRow("a textual count") << "[" + hubEntry(u"o/m"_s, ",'downloads':'many'") + "]";
        QTest::newRow("a number among the tags") << "[" + hubEntry(u"o/m"_s, ",'tags':['mflux',7]") + "]";
        QTest::newRow("a textual private flag") << "[" + hubEntry(u"o/m"_s, ",'private':'no'") + "]";
        QTest::newRow("cut short") << QByteArray("[{\"id\":\"o/m\"");
    }

    void refusesAnUnreadableListing()
    {
        QFETCH(QByteArray, body);
        LoopbackServer hub(LoopbackServer::Tls::trusted);
        hub.on("GET", u"/api/models"_s, LoopbackReply::json(200, body));
        const auto outcome = searchFor(hub, QString());
        QCOMPARE(outcome.errorAs<HuggingFaceHubSearchError>(), HuggingFaceHubSearchError::malformedResponse());
        QCOMPARE(outcome.errorAs<HuggingFaceHubSearchError>()->message(),
                 u"Hugging Face returned model results that could not be read."_s);
    }

    // The transport's own errors pass as they are, for the caller to map.
    void passesTransportFailuresOn()
    {
        LoopbackServer hub(LoopbackServer::Tls::trusted);
        // Two replies on one route are served in turn, the 503 to the first search and the large
        // one to the second, so the order of the searches matters. The large body is valid JSON,
        // an empty array filled with blanks, and its brackets put it two bytes over the limit; its
        // size is the one reason to refuse it.
        hub.on("GET", u"/api/models"_s, LoopbackReply::json(503, "{}"));
        hub.on("GET", u"/api/models"_s,
               LoopbackReply::json(200, "[" + QByteArray(HuggingFaceHubSearchClient::maximumResponseBytes, ' ') + "]"));
        const auto unavailable = searchFor(hub, u"x"_s);
        QVERIFY(unavailable.errorAs<ProviderTransportError>());
        QCOMPARE(unavailable.errorAs<ProviderTransportError>()->httpError()->statusCode(), 503);
        QCOMPARE(searchFor(hub, u"x"_s).errorAs<ProviderTransportError>(), ProviderTransportError::responseTooLarge());
    }

    void showsTheRepositoryName_data()
    {
        // The name is the last piece that is not empty: owner/name/ gives name. Where there is no
        // such piece, as with a lone slash, the id itself is shown.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("owner and name") << u"owner/name"_s << u"name"_s;
        QTest::newRow("no slash") << u"name"_s << u"name"_s;
        QTest::newRow("a trailing slash") << u"owner/name/"_s << u"name"_s;
        QTest::newRow("a lone slash") << u"/"_s << u"/"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void showsTheRepositoryName()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        HuggingFaceHubImageModel model;
        model.repositoryID = id;
        QCOMPARE(model.displayName(), name);
    }
};

QTEST_GUILESS_MAIN(tst_HuggingFaceHubSearch)
#include "tst_HuggingFaceHubSearch.moc"
