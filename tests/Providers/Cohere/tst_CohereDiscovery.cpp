#include "CohereStandIn.h"

#include "AwaitTask.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

QCoro::Task<QList<ModelDescriptor>> discover(CohereAdapter adapter, CancellationToken cancellation = {})
{
    co_return co_await adapter.fetchModelNames(std::move(cancellation));
}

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

QStringList names(const QList<ModelDescriptor> &models)
{
    QStringList out;
    for (const ModelDescriptor &model : models)
        out.append(model.id.modelIdentifier());
    return out;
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
        cohere.modelPages.insert({}, page({u"zeta"_s, u"command-a-03-2025"_s, u"aya-expanse-8b"_s}, u"tok+/=1"_s));
        cohere.modelPages.insert(u"tok+/=1"_s, page({u"command-a-plus-05-2026"_s, u"zeta"_s, u"c4ai"_s}, u""_s));

        const auto outcome = waitForOutcome(discover(cohere.adapter()));
        QVERIFY(outcome.value);
        QCOMPARE(names(*outcome.value), (QStringList{u"command-a-plus-05-2026"_s, u"command-a-03-2025"_s,
                                                     u"aya-expanse-8b"_s, u"c4ai"_s, u"zeta"_s}));
        QCOMPARE(outcome.value->first().displayName, u"Command A+"_s);

        const QList<ReceivedRequest> requests = cohere.server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].target, QByteArray("/v1/models?endpoint=chat&page_size=1000"));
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
        QTest::newRow("curated first, then sorted")
            << QStringList{u"B"_s, u"A"_s} << QStringList{u"Z"_s, u"A"_s, u"B"_s, u"M"_s}
            << QStringList{u"B"_s, u"A"_s, u"M"_s, u"Z"_s};
        QTest::newRow("a curated model not found is not offered")
            << QStringList{u"B"_s, u"A"_s} << QStringList{u"Z"_s, u"A"_s} << QStringList{u"A"_s, u"Z"_s};
        QTest::newRow("nothing found") << QStringList{u"B"_s} << QStringList{} << QStringList{};
    }

    void ordering()
    {
        QFETCH(QStringList, curated);
        QFETCH(QStringList, discovered);
        QFETCH(QStringList, expected);
        QCOMPARE(CohereAdapter::orderedModelNames(curated, discovered), expected);
    }

    void pagingRules_data()
    {
        QTest::addColumn<QStringList>("tokens"); // the token each page gives, "" for none
        QTest::addColumn<int>("maximumPages");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("requests");
        const QStringList seven{u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s, u"t5"_s, u"t6"_s, u"t7"_s};
        QTest::newRow("a single page") << QStringList{{}} << 8 << true << 1;
        QTest::newRow("a token of 4096 bytes") << QStringList{QString(4096, u'a'), {}} << 8 << true << 2;
        QTest::newRow("a token of 4097 bytes") << QStringList{QString(4097, u'a')} << 8 << false << 1;
        QTest::newRow("bytes, not characters") << QStringList{QString(1366, QChar(0x20AC))} << 8 << false << 1;
        QTest::newRow("a leading blank") << QStringList{u" t"_s} << 8 << false << 1;
        QTest::newRow("a trailing newline") << QStringList{u"t\n"_s} << 8 << false << 1;
        QTest::newRow("a repeated token") << QStringList{u"t1"_s, u"t2"_s, u"t1"_s} << 8 << false << 3;
        QTest::newRow("the seventh page's token leads to an eighth") << seven + QStringList{{}} << 8 << true << 8;
        QTest::newRow("a token on the eighth page") << seven + QStringList{u"t8"_s} << 8 << false << 8;
        QTest::newRow("no page allowed") << QStringList{{}} << 0 << false << 0;
    }

    void pagingRules()
    {
        QFETCH(QStringList, tokens);
        QFETCH(int, maximumPages);
        QFETCH(bool, succeeds);
        QFETCH(int, requests);
        CohereStandIn cohere;
        QString asked;
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            const std::optional<QString> next = tokens[i].isEmpty() ? std::nullopt : std::optional(tokens[i]);
            // A repeated token is asked for once; its page is the first one given.
            if (!cohere.modelPages.contains(asked))
                cohere.modelPages.insert(asked, page({u"m%1"_s.arg(i)}, next));
            asked = tokens[i];
        }
        const auto outcome = waitForOutcome(discover(cohere.adapter(maximumPages)));
        QCOMPARE(cohere.server.requestCount(), requests);
        if (succeeds) {
            QVERIFY(outcome.value);
            QCOMPARE(outcome.value->size(), requests);
        } else {
            QVERIFY(!outcome.value);
            QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::cohere));
        }
        QVERIFY(cohere.server.unexpectedRequests().isEmpty());
    }

    // One budget for every page: a page may read only what the earlier pages left, and a
    // spent budget stops the listing before another request.
    void pagesShareOneByteBudget()
    {
        const qsizetype firstBytes = pageBody({u"a"_s}, u"t1"_s).size();
        CohereStandIn cohere;
        cohere.modelPages.insert({}, page({u"a"_s}, u"t1"_s));
        QStringList many;
        while (pageBody(many).size() < 1000 - firstBytes + 1)
            many.append(u"b"_s);
        cohere.modelPages.insert(u"t1"_s, page(many));
        const auto tooMuch = waitForOutcome(discover(cohere.adapter(8, 1000)));
        QCOMPARE(tooMuch.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::cohere));
        QCOMPARE(cohere.server.requestCount(), 2);

        const auto enough = waitForOutcome(discover(cohere.adapter(8, 4000)));
        QVERIFY(enough.value);
        QCOMPARE(names(*enough.value), (QStringList{u"a"_s, u"b"_s}));

        CohereStandIn exact;
        exact.modelPages.insert({}, page({u"a"_s}, u"t1"_s));
        exact.modelPages.insert(u"t1"_s, page({}));
        const auto spent = waitForOutcome(discover(exact.adapter(8, firstBytes)));
        QCOMPARE(spent.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::cohere));
        QCOMPARE(exact.server.requestCount(), 1);
    }

    void pageShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("no models key") << j("{}") << false;
        QTest::newRow("models not an array") << j("{'models':{}}") << false;
        QTest::newRow("a model without a name") << j("{'models':[{'endpoints':['chat']}]}") << false;
        QTest::newRow("a name that is not a text") << j("{'models':[{'name':7}]}") << false;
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
        const auto outcome = waitForOutcome(discover(cohere.adapter()));
        if (succeeds)
            QCOMPARE(outcome.value, std::optional(QList<ModelDescriptor>()));
        else
            QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::cohere));
    }

    void failures()
    {
        // No key: nothing is sent.
        CohereStandIn cohere;
        *cohere.storedKey = u"  \n"_s;
        auto outcome = waitForOutcome(discover(cohere.adapter()));
        QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::authentication(ProviderID::cohere));
        QCOMPARE(cohere.server.requestCount(), 0);

        // Cancelled before a page.
        *cohere.storedKey = cohereTestKey();
        CancellationSource stop;
        stop.cancel();
        outcome = waitForOutcome(discover(cohere.adapter(), stop.token()));
        QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::cancellation(ProviderID::cohere));
        QCOMPARE(cohere.server.requestCount(), 0);

        // A refused later page fails the whole listing, through the status mapping.
        cohere.modelPages.insert({}, page({u"a"_s}, u"t1"_s));
        cohere.modelPages.insert(u"t1"_s, CohereStandIn::refusal(401, u"invalid api token"_s));
        outcome = waitForOutcome(discover(cohere.adapter()));
        QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::authentication(ProviderID::cohere));
    }
};

QTEST_GUILESS_MAIN(tst_CohereDiscovery)
#include "tst_CohereDiscovery.moc"
