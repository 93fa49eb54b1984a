#include "HuggingFaceStandIn.h"

#include "CuratedModelCatalog.h"
#include "HuggingFaceRouterCatalog.h"
#include "ProviderStreams.h"
#include "mergeModelDescriptors.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using C = ModelCapability;
using Capabilities = QSet<ModelCapability>;

QByteArray routerList(const QByteArray &models)
{
    return "{\"object\":\"list\",\"data\":[" + models + "]}";
}

QByteArray liveModel(const char *id, const char *providers, const char *extra = "")
{
    return j("{'id':'") + id + j("','object':'model','providers':[") + j(providers) + "]" + j(extra) + "}";
}

QStringList catalogIdentifiers(const QList<ModelDescriptor> &models)
{
    QStringList ids;
    for (const ModelDescriptor &model : models)
        ids.append(model.id.rawValue());
    return ids;
}

ModelDescriptor curatedChatModel()
{
    for (const ModelDescriptor &model : curatedModels(ProviderID::huggingFace)) {
        if (model.capabilities.contains(C::chat))
            return model;
    }
    return {};
}

ModelDescriptor descriptorWithID(const QString &id)
{
    ModelDescriptor model;
    model.id = ModelID(id);
    return model;
}

} // namespace

class tst_HuggingFaceRouterCatalog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aLiveModelBecomesAChatDescriptor()
    {
        const QList<ModelDescriptor> models = HuggingFaceRouterCatalog::descriptors(routerList(liveModel(
            "deepseek-ai/DeepSeek-V3.2",
            "{'provider':'novita','status':'live','context_length':163840,'supports_tools':true,'pricing':{}},"
            "{'provider':'fireworks-ai','status':'live','context_length':131072,'supports_tools':true,"
            "'supports_structured_output':false}",
            ",'architecture':{'input_modalities':['text'],'output_modalities':['text']}")));
        ModelDescriptor expected;
        expected.id = ModelID(u"huggingFace:deepseek-ai/DeepSeek-V3.2"_s);
        expected.displayName = u"DeepSeek-V3.2"_s;
        expected.capabilities = {C::chat, C::tools};
        expected.contextWindow = 131072;
        expected.provenance = CatalogProvenance::live;
        expected.capabilityStatuses =
            ModelDescriptor::derivedCapabilityStatuses(expected.capabilities, CapabilityEvidenceSource::liveMetadata);
        expected.endpointFamily = ProviderEndpointFamily::chatCompletions;
        expected.stability = ModelStability::unknown;
        expected.routingPolicy = ModelRoutingPolicy::automaticFastest;
        QCOMPARE(models, QList<ModelDescriptor>{expected});
    }

    void appliesTheListRules_data()
    {
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<std::optional<Capabilities>>("capabilities");
        QTest::addColumn<std::optional<qint64>>("context");

        const std::optional<Capabilities> none;
        const std::optional<Capabilities> chat(Capabilities{C::chat});
        const std::optional<qint64> noWindow;
        const char *live = "{'status':'live'}";
        QTest::newRow("image output only")
            << liveModel("a/b", live, ",'architecture':{'output_modalities':['image']}") << none << noWindow;
        QTest::newRow("text and image output")
            << liveModel("a/b", live, ",'architecture':{'output_modalities':['text','image']}") << chat << noWindow;
        QTest::newRow("no architecture") << liveModel("a/b", live) << chat << noWindow;
        QTest::newRow("an architecture without output modalities")
            << liveModel("a/b", live, ",'architecture':{'input_modalities':['text']}") << chat << noWindow;
        QTest::newRow("tools from one provider of two")
            << liveModel("a/b", "{'status':'live','supports_tools':true},{'status':'live'}") << chat << noWindow;
        QTest::newRow("tools from every live provider")
            << liveModel("a/b", "{'status':'live','supports_tools':true},{'status':'staging','supports_tools':false}")
            << std::optional(Capabilities{C::chat, C::tools}) << noWindow;
        QTest::newRow("the smallest positive context")
            << liveModel("a/b", "{'status':'live','context_length':0},{'status':'live','context_length':131072},"
                                "{'status':'live','context_length':32768},{'status':'error','context_length':8}")
            << chat << std::optional<qint64>(32768);
        QTest::newRow("no positive context")
            << liveModel("a/b", "{'status':'live','context_length':0}") << chat << noWindow;
        QTest::newRow("status Live") << liveModel("a/b", "{'status':'Live'}") << none << noWindow;
        QTest::newRow("no status") << liveModel("a/b", "{'provider':'x'}") << none << noWindow;
        QTest::newRow("no providers") << j("{'id':'a/b'}") << none << noWindow;
        QTest::newRow("three pieces") << liveModel("a/b/c", live) << none << noWindow;
        QTest::newRow("a character outside the id set") << liveModel("a/b:free", live) << none << noWindow;
    }

    void appliesTheListRules()
    {
        QFETCH(QByteArray, model);
        QFETCH(std::optional<Capabilities>, capabilities);
        QFETCH(std::optional<qint64>, context);
        const QList<ModelDescriptor> models = HuggingFaceRouterCatalog::descriptors(routerList(model));
        QCOMPARE(models.size(), capabilities ? 1 : 0);
        if (capabilities) {
            QCOMPARE(models[0].capabilities, *capabilities);
            QCOMPARE(models[0].contextWindow, context);
        }
    }

    // A curated chat model is taken as the catalogue has it, providers or not; an id is
    // judged at its first occurrence only.
    void takesCuratedModelsAndJudgesEachIDOnce()
    {
        const ModelDescriptor curated = curatedChatModel();
        const QByteArray curatedID = curated.id.modelIdentifier().toUtf8();
        const QList<ModelDescriptor> models = HuggingFaceRouterCatalog::descriptors(routerList(
            "{\"id\":\"" + curatedID + "\"},"
            + liveModel("a/twice", "{'status':'live'}",
                        ",'architecture':{'output_"
                        "modalities':['image']}")
            + "," + liveModel("a/twice", "{'status':'live'}") + "," + liveModel("a/other", "{'status':'live'}")));
        QCOMPARE(catalogIdentifiers(models), (QStringList{curated.id.rawValue(), u"huggingFace:a/other"_s}));
        ModelDescriptor expected = curated;
        expected.provenance = CatalogProvenance::live;
        QCOMPARE(models[0], expected);
    }

    void keepsAt400()
    {
        QByteArrayList entries;
        for (int i = 0; i < 402; ++i)
            entries.append(liveModel(QByteArray("a/m" + QByteArray::number(i)).constData(), "{'status':'live'}"));
        const QList<ModelDescriptor> models = HuggingFaceRouterCatalog::descriptors(routerList(entries.join(',')));
        QCOMPARE(models.size(), 400);
        QCOMPARE(models.last().id, ModelID(u"huggingFace:a/m399"_s));
    }

    void refusesAnUnreadableList_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no data") << j("{'object':'list'}");
        QTest::newRow("a model without an id") << routerList(j("{'providers':[]}"));
        QTest::newRow("a textual tools flag") << routerList(liveModel("a/b", "{'status':'live','supports_tools':'y'}"));
        QTest::newRow("a textual context") << routerList(liveModel("a/b", "{'status':'live','context_length':'8k'}"));
        QTest::newRow("providers as an object") << routerList(j("{'id':'a/b','providers':{}}"));
    }

    void refusesAnUnreadableList()
    {
        QFETCH(QByteArray, body);
        QVERIFY_THROWS_EXCEPTION(ProviderError, HuggingFaceRouterCatalog::descriptors(body));
        try {
            HuggingFaceRouterCatalog::descriptors(body);
        } catch (const ProviderError &error) {
            QCOMPARE(error, ProviderError::malformedResponse(ProviderID::huggingFace));
        }
    }

    void mergesModelLists()
    {
        const QList<ModelDescriptor> merged =
            mergeModelDescriptors({descriptorWithID(u"huggingFace:a/x"_s), descriptorWithID(u"huggingFace:a/x"_s)},
                                  {descriptorWithID(u"huggingFace:a/y"_s), descriptorWithID(u"huggingFace:a/x"_s),
                                   descriptorWithID(u"huggingFace:a/y"_s), descriptorWithID(u"huggingFace:a/z"_s)});
        QCOMPARE(catalogIdentifiers(merged),
                 (QStringList{u"huggingFace:a/x"_s, u"huggingFace:a/x"_s, u"huggingFace:a/y"_s, u"huggingFace:a/z"_s}));
    }
};

QTEST_GUILESS_MAIN(tst_HuggingFaceRouterCatalog)
#include "tst_HuggingFaceRouterCatalog.moc"
