/*
 * Checks how the adapter finds models: it fetches the list of names, asks for the capabilities of
 * one name after another, and keeps the models that can complete text. Tests script the server
 * through listing and answerCapabilities, run discover, and compare the models or the error. The
 * server's request log, read through shownModels, then tells which models were asked about and in
 * what order. That log is what shows that duplicates are dropped, that requests do not overlap,
 * and that a failure stops the rest.
 */
#include "OllamaCloudStandIn.h"

#include "ProviderStreams.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using C = ModelCapability;
using Case = ProviderError::Case;

// Takes the adapter by value on purpose: a coroutine keeps its value parameters in its own frame,
// so the copy lives as long as the discovery does, even across suspensions. A reference would be
// kept as a mere reference.
QCoro::Task<QList<ModelDescriptor>> discover(OllamaCloudAdapter adapter, CancellationToken cancellation = {})
{
    co_return co_await adapter.discoverModels(std::move(cancellation));
}

// Writes the names in the order given and keeps duplicates, which the test of distinct names
// relies on.
QByteArray listing(const QStringList &names)
{
    QJsonArray models;
    for (const QString &name : names)
        models.append(QJsonObject{{u"name"_s, name}, {u"model"_s, name}, {u"size"_s, 1}});
    return QJsonDocument(QJsonObject{{u"models"_s, models}}).toJson(QJsonDocument::Compact);
}

// Answers "api/show" from a table of capability lists; a model it does not know gets 404.
void answerCapabilities(LoopbackServer &server, const QHash<QString, QStringList> &capabilities)
{
    // The table is captured by value because the responder runs later, when the temporary that the
    // caller passed in is gone.
    server.setResponder([capabilities](const ReceivedRequest &request) {
        const QString model = QJsonDocument::fromJson(request.body).object().value(u"model"_s).toString();
        // A wrong method or path gets the same 404 as an unknown model, so an unexpected request
        // fails the discovery instead of passing unnoticed.
        if (request.method != "POST" || request.path() != u"/api/show"_s || !capabilities.contains(model))
            return LoopbackReply::json(404, j("{'error':'model not found'}"));
        return LoopbackReply::json(
            200, QJsonDocument(QJsonObject{{u"capabilities"_s, QJsonArray::fromStringList(capabilities.value(model))},
                                           {u"details"_s, QJsonObject{{u"format"_s, u"gguf"_s}}}})
                     .toJson(QJsonDocument::Compact));
    });
}

// Keeps the order of arrival and does not remove repeats, so a model asked about twice would
// appear twice.
QStringList shownModels(const LoopbackServer &server)
{
    QStringList models;
    for (const ReceivedRequest &request : server.requests()) {
        if (request.path() == u"/api/show"_s)
            models.append(QJsonDocument::fromJson(request.body).object().value(u"model"_s).toString());
    }
    return models;
}

} // namespace

class tst_OllamaCloudDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Four names with one repeated lead to three capability requests and two models: the embedding
    // model is asked about and then left out.
    void asksForEachListedModelsCapabilities()
    {
        OllamaCloudStandIn ollama;
        ollama.server.on("GET", u"/api/tags"_s,
                         LoopbackReply::json(200, listing({u"gpt-oss:latest"_s, u"embeddinggemma"_s, u"qwen3-vl:235b"_s,
                                                           u"gpt-oss:latest"_s})));
        answerCapabilities(ollama.server, {{u"gpt-oss:latest"_s, {u"completion"_s, u"tools"_s, u"thinking"_s}},
                                           {u"embeddinggemma"_s, {u"embedding"_s}},
                                           {u"qwen3-vl:235b"_s, {u"completion"_s, u"vision"_s}}});

        const auto outcome = waitForOutcome(discover(ollama.adapter()));
        QVERIFY(outcome.value);
        // The ids carry the provider in front and keep the full name, ":latest" included; the
        // display name checked next drops that suffix.
        QCOMPARE(modelIDs(*outcome.value),
                 (QStringList{u"ollamaCloud:gpt-oss:latest"_s, u"ollamaCloud:qwen3-vl:235b"_s}));
        QCOMPARE(outcome.value->at(0).displayName, u"gpt-oss"_s);
        // "completion" becomes chat and "tools" becomes tools, while "thinking" adds nothing to
        // the set.
        QCOMPARE(outcome.value->at(0).capabilities, (QSet<C>{C::chat, C::tools}));
        QCOMPARE(outcome.value->at(1).capabilities, (QSet<C>{C::chat, C::vision}));

        // The list, then one request per distinct name, each with the key; the model that does
        // not complete text was asked about all the same.
        const QList<ReceivedRequest> requests = ollama.server.requests();
        // One list request plus three capability requests; the repeated name adds none.
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests[0].requestLine(), QByteArray("GET /api/tags HTTP/1.1"));
        QCOMPARE(shownModels(ollama.server),
                 (QStringList{u"gpt-oss:latest"_s, u"embeddinggemma"_s, u"qwen3-vl:235b"_s}));
        for (const ReceivedRequest &request : requests)
            QVERIFY(request.header("Authorization") == "Bearer " + ollamaKey.toUtf8());
        QCOMPARE(requests[1].requestLine(), QByteArray("POST /api/show HTTP/1.1"));
        QCOMPARE(requests[1].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(requests[1].body, j("{'model':'gpt-oss:latest'}"));

        // The chat backend names each model by its own name, suffix included.
        const auto listed = waitForOutcome(ollama.backend->listModels());
        QVERIFY(listed.value);
        QCOMPARE(*listed.value,
                 (QList<LocalModel>{{u"gpt-oss:latest"_s, std::nullopt}, {u"qwen3-vl:235b"_s, std::nullopt}}));
    }

    // One model at a time: while a capability request waits, the next one is not sent.
    void asksOneModelAtATime()
    {
        OllamaCloudStandIn ollama;
        ollama.server.on("GET", u"/api/tags"_s, LoopbackReply::json(200, listing({u"a"_s, u"b"_s, u"c"_s})));
        // The stall keeps the first capability request open, which holds the discovery at a known
        // point.
        ollama.server.on("POST", u"/api/show"_s, LoopbackReply::stall());
        CancellationSource stop;
        // A QCoro task starts running when it is called, so the discovery is already under way
        // while the test waits on the server below.
        QCoro::Task<QList<ModelDescriptor>> running = discover(ollama.adapter(), stop.token());
        // The list and the request about "a". If models were asked in parallel, "b" and "c" could
        // reach the log as well, and the last check would fail.
        QVERIFY(ollama.server.waitForRequests(2));
        QVERIFY(ollama.server.waitForConnections(2));
        stop.cancel();
        const auto outcome = waitForOutcome(std::move(running));
        // Stopping a discovery is reported as a cancellation error, unlike a stopped chat stream,
        // which simply ends.
        QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::cancellation(ProviderID::ollamaCloud));
        // Connection 0 carried the list, so 1 is the stalled capability request, which the stop
        // has to close.
        QVERIFY(ollama.server.waitForClientClose(1));
        QCOMPARE(shownModels(ollama.server), QStringList{u"a"_s});
    }

    // One failed capability request fails the whole discovery; later models are not asked.
    void oneFailedCapabilityRequestFailsAll()
    {
        OllamaCloudStandIn ollama;
        ollama.server.on("GET", u"/api/tags"_s, LoopbackReply::json(200, listing({u"a"_s, u"b"_s, u"c"_s})));
        // "b" is missing from the table and so gets a 404, which maps to invalidRequest. "c" would
        // have succeeded, so its absence from the log shows that the discovery stopped at "b".
        answerCapabilities(ollama.server, {{u"a"_s, {u"completion"_s}}, {u"c"_s, {u"completion"_s}}});
        const auto outcome = waitForOutcome(discover(ollama.adapter()));
        // What was already learned about "a" is dropped too: there is no partial result.
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.errorAs<ProviderError>()->errorCase(), Case::invalidRequest);
        QCOMPARE(outcome.errorAs<ProviderError>()->provider(), ProviderID::ollamaCloud);
        QCOMPARE(shownModels(ollama.server), (QStringList{u"a"_s, u"b"_s}));
    }

    // No models is a success with an empty list, not an error. The comparison with an optional
    // holding an empty list tells it apart from a failure, which leaves no value.
    void anEmptyListAsksNothingMore()
    {
        OllamaCloudStandIn ollama;
        ollama.server.on("GET", u"/api/tags"_s, LoopbackReply::json(200, j("{'models':[]}")));
        const auto outcome = waitForOutcome(discover(ollama.adapter()));
        QCOMPARE(outcome.value, std::optional(QList<ModelDescriptor>()));
        QCOMPARE(ollama.server.requestCount(), 1);
        QVERIFY(ollama.adapter().fallbackModels().isEmpty());
    }

    void mapsFailures_data()
    {
        QTest::addColumn<LoopbackReply>("list");
        QTest::addColumn<LoopbackReply>("show");
        QTest::addColumn<Case>("expected");

        // A list and a capability answer that both pass, so that each row below goes wrong on one
        // side only.
        const LoopbackReply one = LoopbackReply::json(200, listing({u"a"_s}));
        const LoopbackReply fine = LoopbackReply::json(200, j("{'capabilities':['completion']}"));
        QTest::newRow("a refused key") << LoopbackReply::json(401, j("{'error':'unauthorized'}")) << fine
                                       << Case::authentication;
        // Only the case is compared; the Retry-After value is sent along but not checked.
        QTest::newRow("too many requests")
            << LoopbackReply::json(429, "{}").header("Retry-After", "3") << fine << Case::rateLimit;
        QTest::newRow("a server failure") << LoopbackReply::json(502, "{}") << fine << Case::unavailable;
        // The filler alone is 2,097,152 bytes, exactly 2 MiB, so the JSON around it takes the
        // answer over the limit.
        QTest::newRow("a list over 2 MiB")
            << LoopbackReply::json(200, j("{'models':[],'pad':'") + QByteArray(2'097'152, 'x') + j("'}")) << fine
            << Case::malformedResponse;
        // The names run from m0 to m256, all different, so dropping duplicates cannot bring the
        // number down. The list is refused as a whole, not cut short.
        QTest::newRow("257 names") << LoopbackReply::json(200, listing([] {
                                                              QStringList names;
                                                              for (int i = 0; i < 257; ++i)
                                                                  names.append(u"m"_s + QString::number(i));
                                                              return names;
                                                          }()))
                                   << fine << Case::malformedResponse;
        // An entry with neither a name nor a model. Failing to decode gives the network case,
        // while the size limits above give malformedResponse.
        QTest::newRow("a list that does not decode")
            << LoopbackReply::json(200, j("{'models':[{'size':1}]}")) << fine << Case::network;
        // The same kind of limit on a single model's details: 1,048,576 bytes of filler are 1 MiB
        // before the JSON around them is counted.
        QTest::newRow("details over 1 MiB")
            << one
            << LoopbackReply::json(200, j("{'capabilities':[],'modelfile':'") + QByteArray(1'048'576, 'x') + j("'}"))
            << Case::malformedResponse;
        // A missing capabilities member is an error, not an empty list; otherwise the model would
        // vanish without a word.
        QTest::newRow("details without capabilities")
            << one << LoopbackReply::json(200, j("{'details':{}}")) << Case::network;
        QTest::newRow("details refused") << one << LoopbackReply::json(403, "{}") << Case::permission;
    }

    // Both replies are registered for every row, also where the list already fails, so a row does
    // not have to say how far the discovery gets.
    void mapsFailures()
    {
        QFETCH(LoopbackReply, list);
        QFETCH(LoopbackReply, show);
        QFETCH(Case, expected);
        OllamaCloudStandIn ollama;
        ollama.server.on("GET", u"/api/tags"_s, list);
        ollama.server.on("POST", u"/api/show"_s, show);
        const auto outcome = waitForOutcome(discover(ollama.adapter()));
        // Checked first because the two lines below dereference the result; if some other kind of
        // error came back, the slot ends here.
        QVERIFY(outcome.errorAs<ProviderError>());
        QCOMPARE(outcome.errorAs<ProviderError>()->errorCase(), expected);
        QCOMPARE(outcome.errorAs<ProviderError>()->provider(), ProviderID::ollamaCloud);
    }

    // A key of nothing but white space counts as no key. Both ways in, the adapter's discovery and
    // the backend's listModels, have to refuse it before they connect.
    void needsAKeyBeforeAskingAnything()
    {
        OllamaCloudStandIn ollama;
        *ollama.storedKey = u"  \n"_s;
        QCOMPARE(waitForOutcome(discover(ollama.adapter())).errorAs<ProviderError>(),
                 ProviderError::authentication(ProviderID::ollamaCloud));
        QCOMPARE(waitForOutcome(ollama.backend->listModels()).errorAs<ProviderError>(),
                 ProviderError::authentication(ProviderID::ollamaCloud));
        QCOMPARE(ollama.server.connectionCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_OllamaCloudDiscovery)
#include "tst_OllamaCloudDiscovery.moc"
