/*
 * Checks how the adapter joins a chat source and an image source into one model list, and when it
 * reports the bridge as unavailable instead. The discovery test feeds it stub coroutines that
 * either answer or throw, and test::await turns each task into its result or its exception. A
 * further test passes a chat backend without a chat source, so the adapter has to build
 * descriptors from bare names. The last table needs no adapter: it checks the rule in
 * LocalBridgeWork::isActive on plain optional values.
 */
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "InferenceError.h"
#include "WorkspaceLocalProviderAdapter.h"

#include <QtTest>

using namespace tessary;

namespace {

ModelDescriptor bridgeModel(const QString &name, QSet<ModelCapability> capabilities)
{
    ModelDescriptor descriptor;
    descriptor.id = ModelID(ProviderID::localKelvo, name);
    descriptor.displayName = name;
    descriptor.capabilities = capabilities;
    return descriptor;
}

using Source = WorkspaceLocalProviderAdapter::ModelSource;

Source answering(QList<ModelDescriptor> models)
{
    // The list is copied into the closure, so the source still has it after this function returns.
    // The capture is const, so co_return hands out a copy and the source can answer again.
    return [models]() -> QCoro::Task<QList<ModelDescriptor>> { co_return models; };
}

Source failing()
{
    return []() -> QCoro::Task<QList<ModelDescriptor>> {
        throw InferenceError::server(QStringLiteral("connection refused"));
        // Never reached, but its co_return makes the lambda a coroutine. Without it the exception
        // would leave the call itself instead of travelling through the returned task.
        co_return {};
    };
}

// A chat backend that is not the bridge's own client: it lists names only.
class NamesBackend final : public InferenceBackend {
public:
    QList<LocalModel> names;
    QCoro::Task<QList<LocalModel>> listModels() override { co_return names; }
    AsyncStream<InferenceEvent> stream(QList<ChatMessage>, QString, GenerationContext) override
    {
        // Only the stream half of the pair is kept; the tests here read model names and never a
        // stream.
        return AsyncStream<InferenceEvent>::make().first;
    }
};

QStringList ids(const QList<ModelDescriptor> &models)
{
    // Raw values have the form provider:name, as in localKelvo:flux. Comparing them as a list
    // checks the order too, and a mismatch prints readably.
    QStringList result;
    for (const ModelDescriptor &model : models)
        result.append(model.id.rawValue());
    return result;
}

} // namespace

class tst_WorkspaceLocalProviderAdapter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void discovery_data()
    {
        QTest::addColumn<bool>("chatFails");
        QTest::addColumn<bool>("imagesFail");
        QTest::addColumn<QStringList>("chatModels");
        QTest::addColumn<QStringList>("imageModels");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("unavailable");
        // In the rows that expect unavailable, the image list failed and no chat model was found.
        // One model from either source is enough for a normal result.
        QTest::newRow("bridge offline") << true << true << QStringList() << QStringList() << QStringList() << true;
        QTest::newRow("images only") << true << false << QStringList() << QStringList{QStringLiteral("flux")}
                                     << QStringList{QStringLiteral("localKelvo:flux")} << false;
        QTest::newRow("chat only, image list failed")
            << false << true << QStringList{QStringLiteral("granite")} << QStringList()
            << QStringList{QStringLiteral("localKelvo:granite")} << false;
        // Both sources answered, so an empty list is a valid result. In the last row only the chat
        // source answers, also with nothing, and the failed image list turns the same emptiness
        // into an error.
        QTest::newRow("no models at all") << false << false << QStringList() << QStringList() << QStringList() << false;
        QTest::newRow("chat first, then images")
            << false << false << QStringList{QStringLiteral("granite")} << QStringList{QStringLiteral("flux")}
            << QStringList{QStringLiteral("localKelvo:granite"), QStringLiteral("localKelvo:flux")} << false;
        QTest::newRow("empty chat list, failed image list")
            << false << true << QStringList() << QStringList() << QStringList() << true;
    }
    void discovery()
    {
        QFETCH(bool, chatFails);
        QFETCH(bool, imagesFail);
        QFETCH(QStringList, chatModels);
        QFETCH(QStringList, imageModels);
        QFETCH(QStringList, expected);
        QFETCH(bool, unavailable);
        QList<ModelDescriptor> chat;
        for (const QString &name : chatModels)
            chat.append(bridgeModel(name, {ModelCapability::chat}));
        QList<ModelDescriptor> images;
        for (const QString &name : imageModels)
            images.append(bridgeModel(name, {ModelCapability::images}));
        // Both helpers return Source, which gives each conditional a single type. The backend is
        // null because the chat source is passed directly.
        WorkspaceLocalProviderAdapter adapter(nullptr, chatFails ? failing() : answering(chat),
                                              imagesFail ? failing() : answering(images));
        QCOMPARE(adapter.descriptor().id, ProviderID::localKelvo);
        try {
            const QList<ModelDescriptor> models = test::await(adapter.discoverModels({}));
            // Reached only when discovery returned normally, so a row that expects an error fails
            // here if nothing was thrown.
            QVERIFY(!unavailable);
            QCOMPARE(ids(models), expected);
        } catch (const InferenceError &error) {
            QVERIFY(unavailable);
            // The stubs throw "connection refused", but the caller has to see the message of
            // kelvoUnavailable.
            QCOMPARE(error.message(), InferenceError::kelvoUnavailable().message());
        }
    }

    void namesOfAnotherChatBackendBecomeBridgeModels()
    {
        auto backend = std::make_shared<NamesBackend>();
        backend->names = {LocalModel{QStringLiteral("tinymodel:latest"), 1.5},
                          LocalModel{QStringLiteral("b:LATEST"), {}}};
        // With no chat source the chat models come from the backend's listModels. The image source
        // answers with an empty list and so adds nothing to the result.
        WorkspaceLocalProviderAdapter adapter(backend, nullptr, answering({}));
        const QList<ModelDescriptor> models = test::await(adapter.discoverModels({}));
        // The id keeps the full name with its tag. Only the display name loses the suffix, and
        // only in lower case: tinymodel:latest shows as tinymodel, while b:LATEST stays whole.
        QCOMPARE(ids(models),
                 (QStringList{QStringLiteral("localKelvo:tinymodel:latest"), QStringLiteral("localKelvo:b:LATEST")}));
        const ModelDescriptor &tiny = models.first();
        QCOMPARE(tiny.displayName, QStringLiteral("tinymodel"));
        QCOMPARE(models.last().displayName, QStringLiteral("b:LATEST"));
        QCOMPARE(tiny.capabilities, (QSet<ModelCapability>{ModelCapability::chat, ModelCapability::tools}));
        QCOMPARE(tiny.provenance, CatalogProvenance::local);
        QCOMPARE(tiny.capabilityStatuses.size(), 7);
        QCOMPARE(tiny.capabilityStatus(ModelCapability::tools).support, CapabilitySupport::supported);
        // Vision is missing from the capabilities, yet its status can be read and says unknown,
        // which is weaker than saying unsupported.
        QCOMPARE(tiny.capabilityStatus(ModelCapability::vision).support, CapabilitySupport::unknown);
        QCOMPARE(tiny.capabilityStatus(ModelCapability::vision).evidenceSource,
                 CapabilityEvidenceSource::curatedVerification);
        // Nothing in the stub supplies a context window, so the field stays empty rather than
        // holding a default number.
        QVERIFY(!tiny.contextWindow);
    }

    void bridgeWork_data()
    {
        using Images = LocalBridgeWork::Images;
        using Stories = LocalBridgeWork::Stories;
        QTest::addColumn<std::optional<Images>>("images");
        QTest::addColumn<std::optional<Stories>>("stories");
        QTest::addColumn<bool>("active");
        // The part before the colon names the provider, and that is what separates bridge work
        // from cloud work in the rows below.
        const ModelID cloud(QStringLiteral("openAI:gpt-image"));
        const ModelID bridge(QStringLiteral("localKelvo:flux"));
        QTest::newRow("both gone") << std::optional<Images>() << std::optional<Stories>() << false;
        // A running image job without a chosen model counts as bridge work.
        QTest::newRow("images generating, no model")
            << std::optional(Images{true, std::nullopt}) << std::optional<Stories>() << true;
        QTest::newRow("images generating on a cloud model")
            << std::optional(Images{true, cloud}) << std::optional<Stories>() << false;
        // The idle image side adds nothing although its model is on the bridge. The story side
        // decides: a turn is running and its own model, the third value, is local.
        QTest::newRow("idle images, story turn on the bridge")
            << std::optional(Images{false, bridge}) << std::optional(Stories{true, false, bridge, cloud}) << true;
        QTest::newRow("story turn on a cloud model")
            << std::optional<Images>() << std::optional(Stories{true, false, cloud, bridge}) << false;
        // An illustration is judged by the fourth value, the image model, so the cloud story model
        // does not matter. The next row swaps the two models and the answer flips.
        QTest::newRow("illustration counts by the image model")
            << std::optional<Images>() << std::optional(Stories{false, true, cloud, bridge}) << true;
        QTest::newRow("illustration on a cloud model")
            << std::optional<Images>() << std::optional(Stories{false, true, bridge, cloud}) << false;
    }
    void bridgeWork()
    {
        using Images = LocalBridgeWork::Images;
        using Stories = LocalBridgeWork::Stories;
        QFETCH(std::optional<Images>, images);
        QFETCH(std::optional<Stories>, stories);
        QFETCH(bool, active);
        QCOMPARE(LocalBridgeWork::isActive(images, stories), active);
    }
};

QTEST_MAIN(tst_WorkspaceLocalProviderAdapter)
#include "tst_WorkspaceLocalProviderAdapter.moc"
