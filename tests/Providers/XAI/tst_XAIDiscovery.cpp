/*
 * Checks how the xAI adapter builds its model list from two endpoints, language models first and
 * image models second, and how it merges them with the curated catalogue. The tests script both
 * endpoints on a loopback TLS server, run discovery to its end through one coroutine helper, and
 * compare the descriptors, the error and the requests the server saw. The server's counts matter
 * as much as the result: they show that both lists are asked even after a failure, and that
 * cancelling or a missing key stops further traffic.
 */
#include "XAIStandIn.h"

#include "CuratedModelCatalog.h"
#include "ProviderStreams.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using C = ModelCapability;
using Case = ProviderError::Case;
using Evidence = CapabilityEvidenceSource;

// Every capability unknown on no evidence, but for the ones given.
CapabilityStatusMap statuses(std::initializer_list<std::tuple<C, CapabilitySupport, Evidence>> known)
{
    CapabilityStatusMap map;
    // Fill the whole map first: the second loop then replaces the default entries of the known
    // capabilities. In the other order the defaults would wipe them out.
    for (C capability : allCases<C>())
        map.insert(capability, ModelCapabilityStatus{});
    for (const auto &[capability, support, evidence] : known)
        map.insert(capability, ModelCapabilityStatus{support, evidence, std::nullopt});
    return map;
}

constexpr auto supported = CapabilitySupport::supported;
constexpr auto unknownSupport = CapabilitySupport::unknown;

// The adapter is taken by value so that the coroutine frame owns its copy; a reference parameter
// could dangle while the task is suspended.
QCoro::Task<QList<ModelDescriptor>> discover(XAIAdapter adapter, CancellationToken cancellation = {})
{
    co_return co_await adapter.discoverModels(std::move(cancellation));
}

TaskOutcome<QList<ModelDescriptor>> discoverWith(const XAIStandIn &xAI)
{
    return waitForOutcome(discover(xAI.adapter()));
}

// The catalogue is searched once, on the first call, and the entry found is kept as a copy, so the
// returned reference stays valid. With no image model in the catalogue the result is a default
// descriptor without imageOptions, which callers have to check for.
const ModelDescriptor &curatedImageModel()
{
    static const ModelDescriptor model = [] {
        for (const ModelDescriptor &entry : curatedModels(ProviderID::xAI)) {
            if (entry.imageOptions)
                return entry;
        }
        return ModelDescriptor();
    }();
    return model;
}

} // namespace

class tst_XAIDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheLanguageListThenTheImageList()
    {
        // The key is stored with a Bearer prefix and a trailing space, yet the headers checked
        // below carry one prefix and the bare key, so the adapter has to normalise it. Changing
        // storedKey after construction works because the credential callback shares the pointer
        // and reads it when called.
        XAIStandIn xAI;
        *xAI.storedKey = u"Bearer "_s + xAIKey + u" "_s;
        // Of these six entries three become chat models. The one with only image output, the one
        // with an empty id and grok-voice, which states no output modalities, are dropped.
        xAI.server.on(
            "GET", u"/v1/language-models"_s,
            LoopbackReply::json(
                200, j("{'models':[{'id':'grok-4.3','input_modalities':['text','image'],'output_modalities':['text'],"
                       "'created':1,'owned_by':'xai'},{'id':'grok-code-fast-1','context_length':256000,'input_"
                       "modalities':['text'],'output_modalities':['text']},{'id':'grok-4.5','context_length':131072,"
                       "'input_modalities':null,'output_modalities':['text']},{'id':'grok-imagine-image-quality','"
                       "output_modalities':['image']},{'id':'','output_modalities':['text']},{'id':'grok-voice','"
                       "input_modalities':['audio']}]}")));
        xAI.server.on("GET", u"/v1/image-generation-models"_s,
                      LoopbackReply::json(200, j("{'models':[{'id':'grok-imagine-image-quality','input_modalities':["
                                                 "'text'],'output_modalities':['text']},{'id':'grok-2-image'},{'id':''"
                                                 "}]}")));

        const auto outcome = discoverWith(xAI);
        QVERIFY(outcome.value);
        const QList<ModelDescriptor> &models = *outcome.value;
        // The order is that of the replies: language models as listed, then the image model.
        QCOMPARE(modelIDs(models), (QStringList{u"xAI:grok-4.3"_s, u"xAI:grok-code-fast-1"_s, u"xAI:grok-4.5"_s,
                                                u"xAI:grok-imagine-image-quality"_s}));

        // One list after the other, each with the key.
        const QList<ReceivedRequest> requests = xAI.server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].requestLine(), QByteArray("GET /v1/language-models HTTP/1.1"));
        QCOMPARE(requests[1].requestLine(), QByteArray("GET /v1/image-generation-models HTTP/1.1"));
        for (const ReceivedRequest &request : requests)
            QVERIFY(request.header("Authorization") == "Bearer " + xAIKey.toUtf8());

        // A curated model: its name and context window, its tools from the catalogue, its
        // vision from the list.
        ModelDescriptor grok;
        grok.id = ModelID(ProviderID::xAI, u"grok-4.3"_s);
        grok.displayName = u"Grok 4.3"_s;
        grok.capabilities = {C::chat, C::tools, C::vision};
        grok.contextWindow = 1000000;
        grok.provenance = CatalogProvenance::live;
        grok.capabilityStatuses = statuses({{C::chat, supported, Evidence::liveMetadata},
                                            {C::tools, supported, Evidence::providerDocumentation},
                                            {C::vision, supported, Evidence::liveMetadata}});
        grok.endpointFamily = ProviderEndpointFamily::chatCompletions;
        grok.routingPolicy = ModelRoutingPolicy::direct;
        QCOMPARE(models[0], grok);

        // An unknown model: its name with spaces for hyphens, no tools, no image input.
        QCOMPARE(models[1].displayName, u"grok code fast 1"_s);
        QCOMPARE(models[1].capabilities, (QSet<C>{C::chat}));
        QCOMPARE(models[1].contextWindow, std::optional<std::int64_t>(256000));
        // Vision is unknown here on live evidence, because the list was read and named no image
        // input. That differs from the default entry, which is unknown on no evidence, so the map
        // has to name it.
        QCOMPARE(models[1].capabilityStatuses, statuses({{C::chat, supported, Evidence::liveMetadata},
                                                         {C::vision, unknownSupport, Evidence::liveMetadata}}));
        // The listed context length wins over the curated one.
        QCOMPARE(models[2].displayName, u"Grok 4.5"_s);
        QCOMPARE(models[2].contextWindow, std::optional<std::int64_t>(131072));
        // Its input modalities are null, so vision is not claimed, while tools still come from the
        // catalogue.
        QCOMPARE(models[2].capabilities, (QSet<C>{C::chat, C::tools}));

        // The image model, whatever its modalities say, with the catalogue's options.
        ModelDescriptor image;
        image.id = ModelID(ProviderID::xAI, u"grok-imagine-image-quality"_s);
        image.displayName = u"grok imagine image quality"_s;
        image.capabilities = {C::images};
        image.provenance = CatalogProvenance::live;
        // The reply carries no options for the image model; they can only come from the curated
        // entry.
        image.imageOptions = curatedImageModel().imageOptions;
        image.capabilityStatuses = statuses({{C::images, supported, Evidence::liveMetadata}});
        image.endpointFamily = ProviderEndpointFamily::nativeImageTask;
        image.routingPolicy = ModelRoutingPolicy::direct;
        // Must precede the comparison: if the catalogue had no image model, two empty options
        // would compare equal and hide it.
        QVERIFY(image.imageOptions);
        QCOMPARE(models[3], image);
        // A live image model the catalogue lacks is left out: the image adapter refuses it.
        QCOMPARE(models.size(), 4);

        // The chat backend lists only the models that chat.
        const auto listed = waitForOutcome(xAI.backend->listModels());
        // Backend ids are bare, without the xAI: prefix that the descriptors' ids carry.
        QVERIFY(listed.value);
        QCOMPARE(*listed.value, (QList<LocalModel>{{u"grok-4.3"_s, std::nullopt},
                                                   {u"grok-code-fast-1"_s, std::nullopt},
                                                   {u"grok-4.5"_s, std::nullopt}}));
    }

    // A failing list is remembered; only when nothing at all was found is a failure thrown,
    // the language list's first.
    void reportsAFailureOnlyWhenNoModelWasFound_data()
    {
        // Each row must stream its values in this order and with exactly these types, as QtTest
        // checks them against the columns.
        QTest::addColumn<int>("languageStatus");
        QTest::addColumn<QByteArray>("languageBody");
        QTest::addColumn<int>("imageStatus");
        QTest::addColumn<QByteArray>("imageBody");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<std::optional<Case>>("error");

        const QByteArray none = j("{'models':[]}");
        const QByteArray oneImage = j("{'models':[{'id':'grok-imagine-image-quality'}]}");
        const QByteArray oneLanguage = j("{'models':[{'id':'grok-4.3','output_modalities':['text']}]}");
        const QByteArray badKey = j("{'code':'Client specified an invalid argument','error':'Incorrect API key "
                                    "provided: xa***ef. You can obtain an API key from the console.'}");
        // An empty optional means that no error is expected. It is a typed variable because a bare
        // std::nullopt would not match the column's type.
        const std::optional<Case> fine;

        QTest::newRow("the language list fails")
            << 500 << QByteArray("{}") << 200 << oneImage << QStringList{u"xAI:grok-imagine-image-quality"_s} << fine;
        QTest::newRow("the image list fails")
            << 200 << oneLanguage << 503 << QByteArray("{}") << QStringList{u"xAI:grok-4.3"_s} << fine;
        // 503 on the first list gives unavailable; the 401 of the second is not what gets
        // reported.
        QTest::newRow("both fail") << 503 << QByteArray("{}") << 401 << QByteArray("{}") << QStringList{}
                                   << std::optional(Case::unavailable);
        // A 200 without a models member counts as a failure of the language list, so
        // malformedResponse wins over the later 401.
        QTest::newRow("an unreadable language list and a failing image list")
            << 200 << j("{'data':[]}") << 401 << QByteArray("{}") << QStringList{}
            << std::optional(Case::malformedResponse);
        // An empty but well-formed list is no failure, so the only one to report is the image
        // list's 401.
        QTest::newRow("an empty language list and a failing image list")
            << 200 << none << 401 << QByteArray("{}") << QStringList{} << std::optional(Case::authentication);
        // Neither request failed, but finding nothing is itself reported, as malformedResponse.
        QTest::newRow("both empty") << 200 << none << 200 << none << QStringList{}
                                    << std::optional(Case::malformedResponse);
        // Both lists have an entry and both entries are filtered out, which ends like two empty
        // lists. Being curated does not save grok-4.3 when its listed output is only images.
        QTest::newRow("a language model without text, an image model the catalogue lacks")
            << 200 << j("{'models':[{'id':'grok-4.3','output_modalities':['image']}]}") << 200
            << j("{'models':[{'id':'grok-2-image'}]}") << QStringList{} << std::optional(Case::malformedResponse);
        QTest::newRow("an incorrect key")
            << 400 << badKey << 400 << badKey << QStringList{} << std::optional(Case::authentication);
    }

    void reportsAFailureOnlyWhenNoModelWasFound()
    {
        QFETCH(int, languageStatus);
        QFETCH(QByteArray, languageBody);
        QFETCH(int, imageStatus);
        QFETCH(QByteArray, imageBody);
        QFETCH(QStringList, expected);
        QFETCH(std::optional<Case>, error);

        XAIStandIn xAI;
        xAI.server.on("GET", u"/v1/language-models"_s, LoopbackReply::json(languageStatus, languageBody));
        xAI.server.on("GET", u"/v1/image-generation-models"_s, LoopbackReply::json(imageStatus, imageBody));
        const auto outcome = discoverWith(xAI);
        // Holds for every row: a failed language list does not keep the image list from being
        // asked.
        QCOMPARE(xAI.server.requestCount(), 2);
        QCOMPARE(discoveryMismatch(outcome, expected, error, ProviderID::xAI), QString());
    }

    // A discovery nobody waits for any more stops at once and asks nothing else.
    void stopsWhenCancelled()
    {
        XAIStandIn xAI;
        xAI.server.on("GET", u"/v1/language-models"_s, LoopbackReply::stall());
        CancellationSource stop;
        // A QCoro task starts running when it is called, so the request goes out before anything
        // awaits the task. It is kept in a variable so that it can be cancelled midway and awaited
        // afterwards.
        QCoro::Task<QList<ModelDescriptor>> running = discover(xAI.adapter(), stop.token());
        // Cancelling before the request has arrived would test a discovery that had not started,
        // and the counts below would not hold.
        QVERIFY(xAI.server.waitForRequests(1));
        stop.cancel();
        const auto outcome = waitForOutcome(std::move(running));
        QCOMPARE(outcome.errorAs<ProviderError>(), ProviderError::cancellation(ProviderID::xAI));
        QVERIFY(xAI.server.waitForClientClose(0));
        // Still one request: the image list is not asked after a cancellation, unlike after a
        // failure.
        QCOMPARE(xAI.server.requestCount(), 1);
    }

    // Discovery and the chat backend's listing must both give the plain authentication error when
    // no key is stored.
    void needsAKeyBeforeAskingAnything()
    {
        XAIStandIn xAI;
        *xAI.storedKey = std::nullopt;
        QCOMPARE(discoverWith(xAI).errorAs<ProviderError>(), ProviderError::authentication(ProviderID::xAI));
        QCOMPARE(waitForOutcome(xAI.backend->listModels()).errorAs<ProviderError>(),
                 ProviderError::authentication(ProviderID::xAI));
        // Counts connections rather than requests: without a key not even a TLS handshake may be
        // attempted.
        QCOMPARE(xAI.server.connectionCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_XAIDiscovery)
#include "tst_XAIDiscovery.moc"
