#include "CohereStandIn.h"

#include "AwaitTask.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Without a token the key is left out, while an empty token is still written as "", so the two
// give different bodies. All names get the chat endpoint and the same context length.
QByteArray pageBody(const QStringList &names, const std::optional<QString> &next = std::nullopt)
{
    QJsonArray models;
    for (const QString &name : names)
        models.append(QJsonObject{{"name", name}, {"endpoints", QJsonArray{"chat"}}, {"context_length", 128000}});
    QJsonObject object{{"models", models}};
    if (next)
        object.insert(u"next_page_token"_s, *next);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

LoopbackReply page(const QStringList &names, const std::optional<QString> &next = std::nullopt)
{
    return LoopbackReply::json(200, pageBody(names, next));
}

} // namespace

class tst_CohereDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The curated models first, in their order, then the rest sorted; a name on two pages is
    // listed once; the token travels on later pages only, after the two fixed items.
    void listsModelsAcrossPages()
    {
        CohereStandIn cohere;
        // The token holds characters with a meaning of their own in a URL. The second page is
        // filed under the plain token, so it is found when the token comes through the query
        // unchanged.
        cohere.modelPages.insert({}, page({u"zeta"_s, u"command-a-03-2025"_s, u"aya-expanse-8b"_s}, u"tok+/=1"_s));
        // "zeta" repeats a name of the first page, and the empty token must end the listing
        // instead of asking for a third page.
        cohere.modelPages.insert(u"tok+/=1"_s, page({u"command-a-plus-05-2026"_s, u"zeta"_s, u"c4ai"_s}, u""_s));

        const auto outcome = waitForOutcome(cohere.discover());
        QVERIFY(outcome.value);
        // Both "command-a" names are curated and lead in curated order, although the first of them
        // arrived on the second page. The other three follow sorted.
        QCOMPARE(modelIdentifiers(*outcome.value), (QStringList{u"command-a-plus-05-2026"_s, u"command-a-03-2025"_s,
                                                                u"aya-expanse-8b"_s, u"c4ai"_s, u"zeta"_s}));
        // The pages send no display name, so this one comes from the app's own data.
        QCOMPARE(outcome.value->first().displayName, u"Command A+"_s);

        const QList<ReceivedRequest> requests = cohere.server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].target, QByteArray("/v1/models?endpoint=chat&page_size=1000"));
        // Compared decoded: the items, their order and the token's text count, not the way its
        // characters are escaped.
        QCOMPARE(requests[1].query().queryItems(QUrl::FullyDecoded),
                 (QList<QPair<QString, QString>>{
                     {u"endpoint"_s, u"chat"_s}, {u"page_size"_s, u"1000"_s}, {u"page_token"_s, u"tok+/=1"_s}}));
        for (const ReceivedRequest &request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QVERIFY(request.header("Authorization") == "Bearer " + cohereTestKey().toUtf8());
        }
        QVERIFY(cohere.server.unexpectedRequests().isEmpty());

        // The chat backend names each model by its own name, every one of them.
        const auto listed = waitForOutcome(cohere.backend()->listModels());
        QVERIFY(listed.value);
        QCOMPARE(listed.value->size(), 5);
        QCOMPARE(listed.value->first().name, u"command-a-plus-05-2026"_s);
        QCOMPARE(listed.value->first().sizeGB, std::nullopt);
    }

    void ordering_data()
    {
        QTest::addColumn<QStringList>("curated");
        QTest::addColumn<QStringList>("discovered");
        QTest::addColumn<QStringList>("expected");
        // Z, A, B, M are found: B and A lead in curated order, not sorted, then M and Z.
        QTest::newRow("curated first, then sorted")
            << QStringList{u"B"_s, u"A"_s} << QStringList{u"Z"_s, u"A"_s, u"B"_s, u"M"_s}
            << QStringList{u"B"_s, u"A"_s, u"M"_s, u"Z"_s};
        // B is curated but was not found, so it is dropped; the curated list sets the order and
        // adds no names.
        QTest::newRow("a curated model not found is not offered")
            << QStringList{u"B"_s, u"A"_s} << QStringList{u"Z"_s, u"A"_s} << QStringList{u"A"_s, u"Z"_s};
        QTest::newRow("nothing found") << QStringList{u"B"_s} << QStringList{} << QStringList{};
    }

    void ordering()
    {
        QFETCH(QStringList, curated);
        QFETCH(QStringList, discovered);
        QFETCH(QStringList, expected);
        // Called without an adapter object, so the rule depends on the two lists alone.
        QCOMPARE(CohereAdapter::orderedModelNames(curated, discovered), expected);
    }

    void pageShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeds");
        // A missing list is an error, while the empty list in the last row is a valid answer with
        // no models.
        QTest::newRow("no models key") << j("{}") << false;
        QTest::newRow("models not an array") << j("{'models':{}}") << false;
        QTest::newRow("a model without a name") << j("{'models':[{'endpoints':['chat']}]}") << false;
        QTest::newRow("a name that is not a text") << j("{'models':[{'name':7}]}") << false;
        // The token's type is checked even though the list beside it is fine.
        QTest::newRow("a token that is not a text") << j("{'models':[],'next_page_token':5}") << false;
        QTest::newRow("not JSON") << QByteArray("<html>") << false;
        QTest::newRow("empty models, null token, other keys")
            << j("{'models':[],'next_page_token':null,'x':{}}") << true;
    }

    void pageShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, succeeds);
        CohereStandIn cohere;
        cohere.modelPages.insert({}, LoopbackReply::json(200, body));
        const auto outcome = waitForOutcome(cohere.discover());
        // Success means a value that holds an empty list, which differs from having no value. All
        // bad shapes give the same error, though the HTTP status was 200.
        if (succeeds)
            QCOMPARE(outcome.value, std::optional(QList<ModelDescriptor>()));
        else
            QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::cohere));
    }
};

QTEST_GUILESS_MAIN(tst_CohereDiscovery)
#include "tst_CohereDiscovery.moc"
