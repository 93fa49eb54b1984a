#include "GeminiStandIn.h"

#include "AwaitTask.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;

QCoro::Task<QList<ModelDescriptor>> discover(GeminiAdapter adapter, CancellationToken cancellation = {})
{
    co_return co_await adapter.fetchModelNames(std::move(cancellation));
}

QJsonObject generating(const QString &name)
{
    return {{"name", name}, {"supportedGenerationMethods", QJsonArray{"generateContent", "countTokens"}}};
}

LoopbackReply page(const QJsonArray &models, const std::optional<QString> &next = std::nullopt)
{
    QJsonObject object{{"models", models}};
    if (next)
        object.insert(u"nextPageToken"_s, *next);
    return LoopbackReply::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QStringList names(const QList<ModelDescriptor> &models)
{
    QStringList out;
    for (const ModelDescriptor &model : models)
        out.append(model.id.modelIdentifier());
    return out;
}

} // namespace

class tst_GeminiDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only models that generate content, "models/" dropped once, the first position winning
    // across pages; the token travels on later pages only, the key in its header only.
    void listsGeneratingModelsAcrossPages()
    {
        GeminiStandIn gemini;
        gemini.modelPages.insert({}, page({generating(u"models/gemini-3.1-pro-preview"_s),
                                           QJsonObject{{"name", "models/text-embedding-004"},
                                                       {"supportedGenerationMethods", QJsonArray{"embedContent"}}},
                                           QJsonObject{{"name", "models/no-methods"}},
                                           generating(u"models/models/nested"_s), generating(u"bare-name"_s)},
                                          u"tok+/=1"_s));
        gemini.modelPages.insert(u"tok+/=1"_s,
                                 page({generating(u"models/bare-name"_s), generating(u"models/gemini-flash"_s)}));

        const auto outcome = waitForOutcome(discover(gemini.adapter()));
        QVERIFY(outcome.value);
        QCOMPARE(names(*outcome.value),
                 (QStringList{u"gemini-3.1-pro-preview"_s, u"models/nested"_s, u"bare-name"_s, u"gemini-flash"_s}));
        // The curated entry where the catalogue knows the name.
        QCOMPARE(outcome.value->first().displayName, u"Gemini 3.1 Pro Preview"_s);

        const QList<ReceivedRequest> requests = gemini.server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].target, QByteArray("/v1beta/models?pageSize=100"));
        QCOMPARE(requests[1].query().queryItems(QUrl::FullyDecoded),
                 (QList<QPair<QString, QString>>{{u"pageSize"_s, u"100"_s}, {u"pageToken"_s, u"tok+/=1"_s}}));
        for (const ReceivedRequest &request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QVERIFY(request.header("x-goog-api-key") == geminiTestKey().toUtf8());
            QVERIFY(!request.target.contains(geminiTestKey().toUtf8()));
        }
        QVERIFY(gemini.server.unexpectedRequests().isEmpty());

        // The chat backend names each model by its own name.
        const auto listed = waitForOutcome(gemini.backend()->listModels());
        QVERIFY(listed.value);
        QCOMPARE(listed.value->first().name, u"gemini-3.1-pro-preview"_s);
    }

    void pagingRules_data()
    {
        QTest::addColumn<QStringList>("tokens"); // the token each page gives, "" for none
        QTest::addColumn<int>("maximumPages");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("requests");
        const QString at4096(4096, u'a');
        const QString at4097(4097, u'a');
        // Multi-byte: 1366 × 3 bytes = 4098 bytes in 1366 characters.
        const QString wide(1366, QChar(0x20AC));
        QTest::newRow("a token of 4096 bytes") << QStringList{at4096, {}} << 8 << true << 2;
        QTest::newRow("a token of 4097 bytes") << QStringList{at4097} << 8 << false << 1;
        QTest::newRow("bytes, not characters") << QStringList{wide} << 8 << false << 1;
        QTest::newRow("a leading space") << QStringList{u" t"_s} << 8 << false << 1;
        QTest::newRow("a trailing newline") << QStringList{u"t\n"_s} << 8 << false << 1;
        QTest::newRow("an empty token ends") << QStringList{u"t1"_s, {}} << 8 << true << 2;
        QTest::newRow("a repeated token") << QStringList{u"t1"_s, u"t2"_s, u"t1"_s} << 8 << false << 3;
        QTest::newRow("eight pages") << QStringList{u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s, u"t5"_s, u"t6"_s, u"t7"_s, {}}
                                     << 8 << true << 8;
        QTest::newRow("a token on the eighth page")
            << QStringList{u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s, u"t5"_s, u"t6"_s, u"t7"_s, u"t8"_s} << 8 << false << 8;
        QTest::newRow("one page allowed") << QStringList{u"t1"_s} << 1 << false << 1;
        QTest::newRow("no page allowed") << QStringList{{}} << 0 << false << 0;
    }

    void pagingRules()
    {
        QFETCH(QStringList, tokens);
        QFETCH(int, maximumPages);
        QFETCH(bool, succeeds);
        QFETCH(int, requests);
        GeminiStandIn gemini;
        QString asked;
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            const std::optional<QString> next = tokens[i].isEmpty() ? std::nullopt : std::optional(tokens[i]);
            // A repeated token is asked for once; its page is the first one given.
            if (!gemini.modelPages.contains(asked))
                gemini.modelPages.insert(asked, page({generating(u"models/m%1"_s.arg(i))}, next));
            asked = tokens[i];
        }
        const auto outcome = waitForOutcome(discover(gemini.adapter(maximumPages)));
        QCOMPARE(gemini.server.requestCount(), requests);
        if (succeeds) {
            QVERIFY(outcome.value);
            QCOMPARE(outcome.value->size(), requests);
        } else {
            QVERIFY(!outcome.value);
            QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::gemini));
        }
        QVERIFY(gemini.server.unexpectedRequests().isEmpty());
    }

    // One budget for every page: each request may read only what the earlier pages left.
    void pagesShareOneByteBudget()
    {
        GeminiStandIn gemini;
        const LoopbackReply first = page({generating(u"models/a"_s)}, u"t1"_s);
        const qsizetype firstBytes =
            QJsonDocument(QJsonObject{{"models", QJsonArray{generating(u"models/a"_s)}}, {"nextPageToken", "t1"}})
                .toJson(QJsonDocument::Compact)
                .size();
        gemini.modelPages.insert({}, first);
        // The second page fits the whole budget but not what the first page left of it.
        QJsonArray many;
        while (QJsonDocument(QJsonObject{{"models", many}}).toJson(QJsonDocument::Compact).size()
               < 1000 - firstBytes + 1)
            many.append(generating(u"models/b"_s));
        gemini.modelPages.insert(u"t1"_s, page(many));
        const auto tooMuch = waitForOutcome(discover(gemini.adapter(8, 1000)));
        QCOMPARE(tooMuch.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::gemini));
        QCOMPARE(gemini.server.requestCount(), 2);

        // With room for both, the same pages pass.
        const auto enough = waitForOutcome(discover(gemini.adapter(8, 4000)));
        QVERIFY(enough.value);
        QCOMPARE(names(*enough.value), (QStringList{u"a"_s, u"b"_s}));

        // A budget the first page uses up exactly leaves nothing for a second.
        GeminiStandIn exact;
        exact.modelPages.insert({}, first);
        exact.modelPages.insert(u"t1"_s, page({}));
        const auto spent = waitForOutcome(discover(exact.adapter(8, firstBytes)));
        QCOMPARE(spent.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::gemini));
        QCOMPARE(exact.server.requestCount(), 1);
        const auto none = waitForOutcome(discover(exact.adapter(8, 0)));
        QCOMPARE(none.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::gemini));
        QCOMPARE(exact.server.requestCount(), 1);
    }

    void pageShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("no models key") << j("{}") << false;
        QTest::newRow("models null") << j("{'models':null}") << false;
        QTest::newRow("a model without a name") << j("{'models':[{'supportedGenerationMethods':[]}]}") << false;
        QTest::newRow("methods not texts") << j("{'models':[{'name':'a','supportedGenerationMethods':[1]}]}") << false;
        QTest::newRow("not JSON") << QByteArray("<html>") << false;
        QTest::newRow("empty models, no token") << j("{'models':[]}") << true;
        QTest::newRow("null token, other keys") << j("{'models':[],'nextPageToken':null,'x':{}}") << true;
    }

    void pageShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, succeeds);
        GeminiStandIn gemini;
        gemini.modelPages.insert({}, LoopbackReply::json(200, body));
        const auto outcome = waitForOutcome(discover(gemini.adapter()));
        if (succeeds)
            QCOMPARE(outcome.value, std::optional(QList<ModelDescriptor>()));
        else
            QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::gemini));
    }

    void failures()
    {
        // No key: nothing is sent.
        GeminiStandIn gemini;
        *gemini.storedKey = u"  \n"_s;
        auto outcome = waitForOutcome(discover(gemini.adapter()));
        QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::authentication(ProviderID::gemini));
        QCOMPARE(gemini.server.requestCount(), 0);

        // Cancelled before a page.
        *gemini.storedKey = geminiTestKey();
        CancellationSource stop;
        stop.cancel();
        outcome = waitForOutcome(discover(gemini.adapter(), stop.token()));
        QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::cancellation(ProviderID::gemini));
        QCOMPARE(gemini.server.requestCount(), 0);

        // A failed later page fails the whole discovery, through the status mapping.
        gemini.modelPages.insert({}, page({generating(u"models/a"_s)}, u"t1"_s));
        gemini.modelPages.insert(u"t1"_s, GeminiStandIn::refusal(403, "PERMISSION_DENIED", u"no"_s));
        outcome = waitForOutcome(discover(gemini.adapter()));
        QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::permission(ProviderID::gemini));
    }
};

QTEST_GUILESS_MAIN(tst_GeminiDiscovery)
#include "tst_GeminiDiscovery.moc"
