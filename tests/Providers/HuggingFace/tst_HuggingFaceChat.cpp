#include "HuggingFaceStandIn.h"

#include "CuratedModelCatalog.h"
#include "ProviderStreams.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using C = ModelCapability;
using Case = ProviderError::Case;

const QList<ChatMessage> question{ChatMessage(ChatMessage::Role::user, u"Hi"_s)};

// The router's list: one model with tools everywhere, one without.
const QByteArray routerModels =
    j("{'object':'list','data':[{'id':'moonshotai/Kimi-K2-Instruct','providers':[{'provider':'groq','status':'live',"
      "'context_length':131072,'supports_tools':true}]},{'id':'google/gemma-3-27b-it','architecture':{'input_"
      "modalities':['text','image'],'output_modalities':['text']},'providers':[{'provider':'nebius','status':'live',"
      "'supports_tools':false}]}]}");

QStringList curatedIdentifiers(ModelCapability capability)
{
    QStringList ids;
    for (const ModelDescriptor &model : curatedModels(ProviderID::huggingFace)) {
        if (model.capabilities.contains(capability))
            ids.append(model.id.rawValue());
    }
    return ids;
}

// An adopted image model, as the image model search would describe it.
ModelDescriptor adoptedImageModel(const QString &repository)
{
    ModelDescriptor model;
    model.id = ModelID(ProviderID::huggingFace, repository);
    model.displayName = repository;
    model.capabilities = {C::images};
    model.provenance = CatalogProvenance::live;
    return model;
}

TaskOutcome<QList<ModelDescriptor>> discover(const HuggingFaceStandIn &huggingFace)
{
    HuggingFaceAdapter adapter = huggingFace.adapter();
    return waitForOutcome(adapter.discoverModels({}));
}

StreamOutcome chatWith(const HuggingFaceStandIn &huggingFace, const QString &model, QList<ToolDefinition> tools = {},
                       std::optional<ToolChoice> choice = {}, GenerationContext context = {})
{
    return QCoro::waitFor(collect(
        huggingFace.adapter().stream(question, model, std::move(tools), std::move(choice), std::move(context))));
}

const QList<QByteArray> shortReply =
    sseEvents({"{'choices':[{'index':0,'delta':{'content':'Hello'},'finish_reason':'stop'}]}", "[DONE]"});

} // namespace

class tst_HuggingFaceChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        QVERIFY(QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; },
                                ::tessary::test::tryPatience));
    }

    // The router's chat models, then the curated and adopted image models; the catalogue
    // then lets exactly those chat models through.
    void discoveryListsTheRouterModelsAndFillsTheCatalogue()
    {
        HuggingFaceStandIn huggingFace;
        *huggingFace.storedKey = u"Bearer "_s + huggingFaceKey;
        const QStringList curatedImages = curatedIdentifiers(C::images);
        *huggingFace.adopted = {adoptedImageModel(u"stabilityai/sdxl-turbo"_s),
                                adoptedImageModel(ModelID(curatedImages[0]).modelIdentifier())};
        huggingFace.server.on("GET", u"/v1/models"_s, LoopbackReply::json(200, routerModels));
        huggingFace.server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(shortReply));

        const auto outcome = discover(huggingFace);
        QVERIFY(outcome.value);
        QCOMPARE(modelIDs(*outcome.value),
                 QStringList({u"huggingFace:moonshotai/Kimi-K2-Instruct"_s, u"huggingFace:google/gemma-3-27b-it"_s})
                     + curatedImages + QStringList{u"huggingFace:stabilityai/sdxl-turbo"_s});
        const ReceivedRequest list = huggingFace.server.lastRequest();
        QCOMPARE(list.requestLine(), QByteArray("GET /v1/models HTTP/1.1"));
        QVERIFY(list.header("Authorization") == "Bearer " + huggingFaceKey.toUtf8());
        QCOMPARE(list.header("Accept"), QByteArray("application/json"));

        QVERIFY(chatWith(huggingFace, u"google/gemma-3-27b-it"_s).endedCleanly());
        const ReceivedRequest chat = huggingFace.server.lastRequest();
        QCOMPARE(chat.requestLine(), QByteArray("POST /v1/chat/completions HTTP/1.1"));
        QVERIFY(chat.header("Authorization") == "Bearer " + huggingFaceKey.toUtf8());
        QVERIFY(!chat.hasHeader("HTTP-Referer"));

        // The backend lists the chat models by their bare identifiers.
        const auto listed = waitForOutcome(huggingFace.backend->listModels());
        QVERIFY(listed.value);
        QCOMPARE(*listed.value, (QList<LocalModel>{{u"moonshotai/Kimi-K2-Instruct"_s, std::nullopt},
                                                   {u"google/gemma-3-27b-it"_s, std::nullopt}}));
    }

    // A list without a usable chat model falls back to the curated chat models, which then
    // fill the catalogue: the models of the earlier list are refused.
    void anEmptyListFallsBackToTheCuratedChatModels()
    {
        HuggingFaceStandIn huggingFace;
        huggingFace.server.on("GET", u"/v1/models"_s, LoopbackReply::json(200, routerModels));
        huggingFace.server.on("GET", u"/v1/models"_s, LoopbackReply::json(200, j("{'data':[]}")));
        QVERIFY(discover(huggingFace).value);
        const auto outcome = discover(huggingFace);
        QVERIFY(outcome.value);
        QCOMPARE(modelIDs(*outcome.value), curatedIdentifiers(C::chat) + curatedIdentifiers(C::images));
        QCOMPARE(huggingFace.chatCatalog->descriptor(curatedHuggingFaceChatModel())->provenance,
                 CatalogProvenance::curated);
        QCOMPARE(chatWith(huggingFace, u"moonshotai/Kimi-K2-Instruct"_s).providerError,
                 ProviderError::invalidRequest(ProviderID::huggingFace,
                                               RedactedProviderMessage(u"Model is not in the router chat catalog"_s)));
    }

    // A failed discovery leaves the catalogue as it was.
    void aFailedDiscoveryKeepsTheCatalogue_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Case>("expected");
        QTest::newRow("unavailable") << 503 << QByteArray("{}") << Case::unavailable;
        QTest::newRow("a refused key") << 401 << QByteArray("{}") << Case::authentication;
        QTest::newRow("unreadable") << 200 << j("{'data':[{'providers':[]}]}") << Case::malformedResponse;
    }

    void aFailedDiscoveryKeepsTheCatalogue()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Case, expected);
        HuggingFaceStandIn huggingFace;
        huggingFace.server.on("GET", u"/v1/models"_s, LoopbackReply::json(200, routerModels));
        huggingFace.server.on("GET", u"/v1/models"_s, LoopbackReply::json(status, body));
        QVERIFY(discover(huggingFace).value);
        const auto failed = discover(huggingFace);
        QVERIFY(failed.errorAs<ProviderError>());
        QCOMPARE(failed.errorAs<ProviderError>()->errorCase(), expected);
        QCOMPARE(failed.errorAs<ProviderError>()->provider(), ProviderID::huggingFace);
        QVERIFY(huggingFace.chatCatalog->descriptor(u"moonshotai/Kimi-K2-Instruct"_s));
    }

    void needsAKeyBeforeAskingAnything()
    {
        HuggingFaceStandIn huggingFace;
        *huggingFace.storedKey = std::nullopt;
        const ProviderError missing = ProviderError::authentication(ProviderID::huggingFace);
        QCOMPARE(discover(huggingFace).errorAs<ProviderError>(), missing);
        QCOMPARE(waitForOutcome(huggingFace.backend->listModels()).errorAs<ProviderError>(), missing);
        QCOMPARE(chatWith(huggingFace, curatedHuggingFaceChatModel()).providerError, missing);
        QCOMPARE(huggingFace.server.connectionCount(), 0);
    }

    // Which turns reach the router: listed models, tools only where the model has them.
    void sendsOnlyWhatTheCatalogueAllows_data()
    {
        QTest::addColumn<bool>("discovered");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QList<ToolDefinition>>("tools");
        QTest::addColumn<std::optional<ToolChoice>>("choice");
        QTest::addColumn<QString>("refusal");

        const QString unlisted = u"Model is not in the router chat catalog"_s;
        const QString noTools = u"Selected router model does not support tools"_s;
        const QString gemma = u"google/gemma-3-27b-it"_s;
        const QList<ToolDefinition> none;
        QTest::newRow("a curated model before any discovery")
            << false << curatedHuggingFaceChatModel() << QList<ToolDefinition>{timeTool()}
            << std::optional(ToolChoice::automatic()) << QString();
        QTest::newRow("a router model before discovery")
            << false << gemma << none << std::optional<ToolChoice>() << unlisted;
        QTest::newRow("a router model after discovery")
            << true << gemma << none << std::optional<ToolChoice>() << QString();
        QTest::newRow("the prefixed id") << true << u"huggingFace:"_s + gemma << none << std::optional<ToolChoice>()
                                         << unlisted;
        QTest::newRow("a model the router never listed")
            << true << u"meta-llama/Llama-3.3-70B-Instruct"_s << none << std::optional<ToolChoice>() << unlisted;
        QTest::newRow("no tools and the choice none")
            << true << gemma << none << std::optional(ToolChoice::none()) << QString();
        QTest::newRow("no tools and the choice auto")
            << true << gemma << none << std::optional(ToolChoice::automatic()) << noTools;
        QTest::newRow("no tools and a named function")
            << true << gemma << none << std::optional(ToolChoice::function(u"get_time"_s)) << noTools;
        QTest::newRow("a tool") << true << gemma << QList<ToolDefinition>{timeTool()} << std::optional<ToolChoice>()
                                << noTools;
        QTest::newRow("a tool for a model with tools")
            << true << u"moonshotai/Kimi-K2-Instruct"_s << QList<ToolDefinition>{timeTool()}
            << std::optional(ToolChoice::required()) << QString();
    }

    void sendsOnlyWhatTheCatalogueAllows()
    {
        QFETCH(bool, discovered);
        QFETCH(QString, model);
        QFETCH(QList<ToolDefinition>, tools);
        QFETCH(std::optional<ToolChoice>, choice);
        QFETCH(QString, refusal);

        HuggingFaceStandIn huggingFace;
        huggingFace.server.on("GET", u"/v1/models"_s, LoopbackReply::json(200, routerModels));
        huggingFace.server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(shortReply));
        if (discovered)
            QVERIFY(discover(huggingFace).value);
        const int before = huggingFace.server.requestCount();

        const StreamOutcome outcome = chatWith(huggingFace, model, tools, choice);
        if (refusal.isEmpty()) {
            QVERIFY(outcome.endedCleanly());
            QCOMPARE(outcome.events, (QStringList{u"token:Hello"_s, u"completed"_s}));
            QCOMPARE(huggingFace.server.requestCount(), before + 1);
        } else {
            QCOMPARE(outcome.events, QStringList{});
            QCOMPARE(outcome.providerError,
                     ProviderError::invalidRequest(ProviderID::huggingFace, RedactedProviderMessage(refusal)));
            QCOMPARE(huggingFace.server.requestCount(), before);
        }
    }

    void aRefusalNeverShowsTheKey()
    {
        HuggingFaceStandIn huggingFace;
        huggingFace.server.on("POST", u"/v1/chat/completions"_s,
                              LoopbackReply::json(403, "{\"error\":\"Token " + huggingFaceKey.toUtf8()
                                                           + " lacks inference permission\"}"));
        huggingFace.server.on("GET", u"/v1/models"_s,
                              LoopbackReply::json(400, "{\"error\":\"bad token " + huggingFaceKey.toUtf8() + "\"}"));
        const StreamOutcome chat = chatWith(huggingFace, curatedHuggingFaceChatModel());
        QCOMPARE(chat.errorCase(), std::optional(Case::permission));
        const auto listing = discover(huggingFace);
        QVERIFY(listing.errorAs<ProviderError>());
        QCOMPARE(listing.errorAs<ProviderError>()->errorCase(), Case::invalidRequest);
        QVERIFY(!listing.errorAs<ProviderError>()->message().contains(huggingFaceKey));
        QVERIFY(listing.errorAs<ProviderError>()->message().contains(u"<redacted>"_s));
    }

    void fallsBackWithoutTheNetwork()
    {
        HuggingFaceStandIn huggingFace;
        const QString curatedImage = ModelID(curatedIdentifiers(C::images)[0]).modelIdentifier();
        *huggingFace.adopted = {adoptedImageModel(curatedImage), adoptedImageModel(u"stabilityai/sdxl-turbo"_s)};
        const QList<ModelDescriptor> models = huggingFace.adapter().fallbackModels();
        QCOMPARE(modelIDs(models), curatedIdentifiers(C::chat) + curatedIdentifiers(C::images)
                                       + QStringList{u"huggingFace:stabilityai/sdxl-turbo"_s});
        QCOMPARE(models[0].provenance, CatalogProvenance::fallback);
        QCOMPARE(models.last().provenance, CatalogProvenance::live);
        QCOMPARE(huggingFace.server.connectionCount(), 0);
        QVERIFY(!huggingFace.chatCatalog->descriptor(curatedHuggingFaceChatModel()));
    }
};

QTEST_GUILESS_MAIN(tst_HuggingFaceChat)
#include "tst_HuggingFaceChat.moc"
