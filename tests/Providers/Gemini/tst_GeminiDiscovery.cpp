#include "GeminiStandIn.h"

#include "AwaitTask.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Case = ProviderError::Case;

QJsonObject generating(const QString &name)
{
    return {{"name", name}, {"supportedGenerationMethods", QJsonArray{"generateContent", "countTokens"}}};
}

// Without a next token the nextPageToken key is left out altogether, which marks the last page; a
// token that is present but null is tried in pageShapes.
LoopbackReply page(const QJsonArray &models, const std::optional<QString> &next = std::nullopt)
{
    QJsonObject object{{"models", models}};
    if (next)
        object.insert(u"nextPageToken"_s, *next);
    return LoopbackReply::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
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
        // "models/models/nested" loses one prefix and becomes "models/nested", while "bare-name"
        // has no prefix to lose and is still accepted.
        gemini.modelPages.insert({}, page({generating(u"models/gemini-3.1-pro-preview"_s),
                                           QJsonObject{{"name", "models/text-embedding-004"},
                                                       {"supportedGenerationMethods", QJsonArray{"embedContent"}}},
                                           QJsonObject{{"name", "models/no-methods"}},
                                           generating(u"models/models/nested"_s), generating(u"bare-name"_s)},
                                          u"tok+/=1"_s));
        // "models/bare-name" shortens to the "bare-name" of the first page, so five generating
        // entries give four names.
        gemini.modelPages.insert(u"tok+/=1"_s,
                                 page({generating(u"models/bare-name"_s), generating(u"models/gemini-flash"_s)}));

        const auto outcome = waitForOutcome(gemini.discover());
        QVERIFY(outcome.value);
        QCOMPARE(modelIdentifiers(*outcome.value),
                 (QStringList{u"gemini-3.1-pro-preview"_s, u"models/nested"_s, u"bare-name"_s, u"gemini-flash"_s}));
        // The curated entry where the catalogue knows the name.
        QCOMPARE(outcome.value->first().displayName, u"Gemini 3.1 Pro Preview"_s);

        const QList<ReceivedRequest> requests = gemini.server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].target, QByteArray("/v1beta/models?pageSize=100"));
        // Compared in decoded form, because "+", "/" and "=" in the token may be percent-encoded
        // on the wire.
        QCOMPARE(requests[1].query().queryItems(QUrl::FullyDecoded),
                 (QList<QPair<QString, QString>>{{u"pageSize"_s, u"100"_s}, {u"pageToken"_s, u"tok+/=1"_s}}));
        for (const ReceivedRequest &request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            // On failure QVERIFY prints just the expression, whereas QCOMPARE would print the key
            // itself.
            QVERIFY(request.header("x-goog-api-key") == geminiTestKey().toUtf8());
            QVERIFY(!request.target.contains(geminiTestKey().toUtf8()));
        }
        QVERIFY(gemini.server.unexpectedRequests().isEmpty());

        // The chat backend names each model by its own name.
        const auto listed = waitForOutcome(gemini.backend()->listModels());
        QVERIFY(listed.value);
        QCOMPARE(listed.value->first().name, u"gemini-3.1-pro-preview"_s);
    }

    void pageShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("no models key") << j("{}") << false;
        QTest::newRow("models null") << j("{'models':null}") << false;
        // One nameless model fails the whole page; it is not skipped as a model without methods
        // is.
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
        const auto outcome = waitForOutcome(gemini.discover());
        // An optional that holds an empty list differs from an unset one, so a failed discovery
        // cannot pass for a service with no models.
        if (succeeds)
            QCOMPARE(outcome.value, std::optional(QList<ModelDescriptor>()));
        else
            QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::malformedResponse(ProviderID::gemini));
    }
};

QTEST_GUILESS_MAIN(tst_GeminiDiscovery)
#include "tst_GeminiDiscovery.moc"
