#include "ImageModelOrdering.h"
#include "ImageWorkspaceRecords.h"
#include "InferenceError.h"
#include "KelvoImageError.h"
#include "ModelDescriptor.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

ModelDescriptor described(const QString &rawID, ModelRoutingPolicy routing = ModelRoutingPolicy::direct)
{
    ModelDescriptor d;
    d.id = ModelID(rawID);
    d.routingPolicy = routing;
    return d;
}

QStringList idsOf(const QList<ModelDescriptor> &models)
{
    QStringList out;
    for (const ModelDescriptor &model : models)
        out << model.id.rawValue();
    return out;
}

QList<ModelDescriptor> describedAll(const QStringList &ids)
{
    QList<ModelDescriptor> out;
    for (const QString &id : ids)
        out << described(id);
    return out;
}

} // namespace

class tst_ImageWorkspaceRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stageFromBridgePhase_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("done");
        QTest::addColumn<int>("stage");
        QTest::newRow("done, saving") << u"saving"_s << true << int(ImageGenerationStage::completed);
        QTest::newRow("no phase") << QString() << false << int(ImageGenerationStage::generating);
        QTest::newRow("queued") << u"queued"_s << false << int(ImageGenerationStage::queued);
        QTest::newRow("preparing") << u"preparing"_s << false << int(ImageGenerationStage::preparing);
        QTest::newRow("loading") << u"loading"_s << false << int(ImageGenerationStage::loading);
        QTest::newRow("Loading") << u"Loading"_s << false << int(ImageGenerationStage::generating);
        QTest::newRow("saving") << u"saving"_s << false << int(ImageGenerationStage::saving);
        QTest::newRow("cancelling") << u"cancelling"_s << false << int(ImageGenerationStage::cancelling);
        QTest::newRow("cancelled") << u"cancelled"_s << false << int(ImageGenerationStage::cancelling);
        QTest::newRow("other") << u"denoising"_s << false << int(ImageGenerationStage::generating);
    }

    void stageFromBridgePhase()
    {
        QFETCH(QString, phase);
        QFETCH(bool, done);
        QFETCH(int, stage);
        const std::optional<QString> given = phase.isNull() ? std::nullopt : std::optional(phase);
        QCOMPARE(int(imageGenerationStageFromBridgePhase(given, done)), stage);
    }

    void announcements()
    {
        using Feedback = ImageGenerationAccessibilityFeedback;
        QCOMPARE(Feedback::completed(1).announcement(), u"Image generation complete. 1 image is ready."_s);
        QCOMPARE(Feedback::completed(3).announcement(), u"Image generation complete. 3 images are ready."_s);
        QCOMPARE(Feedback::completed(0).announcement(), u"Image generation complete."_s);
        QCOMPARE(Feedback::failed(u"No memory."_s).announcement(), u"Image generation failed. No memory."_s);
        QCOMPARE(Feedback::cancelled().announcement(), u"Image generation cancelled."_s);
        QCOMPARE(Feedback::completed(1).focusTarget(), Feedback::FocusTarget::result);
        QCOMPARE(Feedback::failed(u"x"_s).focusTarget(), Feedback::FocusTarget::error);
        QCOMPARE(Feedback::cancelled().focusTarget(), Feedback::FocusTarget::controls);
        QVERIFY(Feedback::cancelled() != Feedback::cancelled());
    }

    void setupMessages()
    {
        using Step = LocalImageModelSetup::Step;
        QCOMPARE(*(LocalImageModelSetup{Step::installRuntime, u"FLUX.2"_s, {}, false}).message(),
                 u"FLUX.2 needs the local image runtime. Install it, then try again."_s);
        QCOMPARE(*(LocalImageModelSetup{Step::download, u"FLUX.2"_s, u"flux2"_s, true}).message(),
                 u"Download FLUX.2 before generating."_s);
        QVERIFY((LocalImageModelSetup{Step::installedOutsideApp, u"FLUX.2"_s, {}, false})
                    .message()
                    ->startsWith(u"FLUX.2 runs from a runtime and weights installed outside Tessary."_s));
        QVERIFY(!LocalImageModelSetup{}.message());
        QCOMPARE(*(LocalImageModelSetup{Step::restartBridge, {}, {}, false}).message(),
                 u"The local bridge is from an older version of Tessary. Restart it to update."_s);
        QVERIFY((LocalImageModelSetup{Step::startBridge, {}, {}, false}).message()->startsWith(u"Kelvo is offline."_s));
    }

    void recordsCompareFieldByField()
    {
        const BrowserDownload download{ModelID(u"localKelvo:flux"_s), std::nullopt, false,
                                       BrowserDownloadPhase::downloading};
        BrowserDownload checking = download;
        checking.phase = BrowserDownloadPhase::checking;
        QVERIFY(download != checking);
        QCOMPARE(ImagePromptRewrite::steer(u"a"_s), ImagePromptRewrite::steer(u"a"_s));
        QVERIFY(ImagePromptRewrite::steer(u"a"_s) != ImagePromptRewrite::steer(u"b"_s));
        QCOMPARE((ImagePromptRewrite{ImagePromptRewrite::Kind::enhance, u"x"_s}),
                 (ImagePromptRewrite{ImagePromptRewrite::Kind::enhance, u"y"_s}));
        QCOMPARE((SubmittedImageSettings{u"768x768"_s, 8}).summary(), u"768x768 · 8 steps"_s);
        QCOMPARE((SubmittedImageSettings{u"768x768"_s, std::nullopt}).summary(), u"768x768"_s);
    }

    void failureCauses()
    {
        using Cause = GenerationFailure::Cause;
        QCOMPARE(GenerationFailure::causeOf(
                     std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::modelNotDownloaded, u"x"_s))),
                 Cause::missingWeights);
        QCOMPARE(GenerationFailure::causeOf(std::make_exception_ptr(InferenceError::kelvoUnavailable())),
                 Cause::bridgeUnavailable);
        QCOMPARE(GenerationFailure::causeOf(std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::busy))),
                 Cause::other);
        QCOMPARE(GenerationFailure::causeOf(std::make_exception_ptr(InferenceError::invalidResponse())), Cause::other);
    }

    void parameterBillions_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<double>("billions");
        QTest::newRow("8b") << u"llama3.1:8b"_s << 8.0;
        QTest::newRow("1.5B") << u"qwen2.5:1.5B"_s << 1.5;
        QTest::newRow("70B") << u"model:70B"_s << 70.0;
        QTest::newRow("latest") << u"llama3.1:latest"_s << 0.0;
        QTest::newRow("no colon") << u"8b"_s << 0.0;
        QTest::newRow("instruct") << u"model:8b-instruct"_s << 0.0;
        QTest::newRow("trailing colon") << u"model:8b:"_s << 8.0;
        QTest::newRow("not a number") << u"model:xb"_s << 0.0;
        QTest::newRow("not finite") << u"model:infb"_s << 0.0;
        QTest::newRow("colons only") << u"::"_s << 0.0;
    }

    void parameterBillions()
    {
        QFETCH(QString, tag);
        QFETCH(double, billions);
        QCOMPARE(modelParameterBillions(tag), billions);
    }

    void orders()
    {
        const QList<ModelDescriptor> models =
            describedAll({u"localKelvo:llama3.1:8b"_s, u"openAI:gpt-4o"_s, u"localKelvo:qwen3:32b"_s,
                          u"localKelvo:gemma3"_s, u"localKelvo:mlx-community/Qwen3-8B"_s, u"anthropic:claude"_s});
        QCOMPARE(
            idsOf(orderedCloudFirst(models)),
            (QStringList{u"openAI:gpt-4o"_s, u"anthropic:claude"_s, u"localKelvo:qwen3:32b"_s,
                         u"localKelvo:llama3.1:8b"_s, u"localKelvo:gemma3"_s, u"localKelvo:mlx-community/Qwen3-8B"_s}));
        QCOMPARE(idsOf(orderedLocalFirst(orderedCloudFirst(models))),
                 (QStringList{u"localKelvo:qwen3:32b"_s, u"localKelvo:llama3.1:8b"_s, u"localKelvo:gemma3"_s,
                              u"localKelvo:mlx-community/Qwen3-8B"_s, u"openAI:gpt-4o"_s, u"anthropic:claude"_s}));
    }

    void preferredWriter_data()
    {
        QTest::addColumn<QStringList>("writers");
        QTest::addColumn<QString>("promptModel");
        QTest::addColumn<QString>("chatModel");
        QTest::addColumn<QString>("expected");
        const QStringList mixed{u"localKelvo:qwen3:32b"_s, u"openAI:gpt-4o"_s, u"xAI:grok-3"_s, u"xAI:grok-4"_s};
        QTest::newRow("stored prompt model") << mixed << u"openAI:gpt-4o"_s << QString() << u"openAI:gpt-4o"_s;
        QTest::newRow("first xAI") << mixed << QString() << QString() << u"xAI:grok-3"_s;
        QTest::newRow("xAI chat model") << mixed << QString() << u"xAI:grok-4"_s << u"xAI:grok-4"_s;
        QTest::newRow("unlisted prompt model") << mixed << u"openAI:gone"_s << QString() << u"xAI:grok-3"_s;
        const QStringList local{u"openAI:gpt-4o"_s, u"localKelvo:a"_s, u"localKelvo:b"_s};
        QTest::newRow("on-device chat model") << local << QString() << u"localKelvo:b"_s << u"localKelvo:b"_s;
        QTest::newRow("first on-device") << local << QString() << u"openAI:gpt-4o"_s << u"localKelvo:a"_s;
        const QStringList cloud{u"openAI:gpt-4o"_s, u"anthropic:claude"_s};
        QTest::newRow("chat model") << cloud << u"openAI:gone"_s << u"anthropic:claude"_s << u"anthropic:claude"_s;
        QTest::newRow("first") << cloud << QString() << u"gemini:gone"_s << u"openAI:gpt-4o"_s;
        QTest::newRow("none") << QStringList() << u"openAI:gpt-4o"_s << QString() << QString();
    }

    void preferredWriter()
    {
        QFETCH(QStringList, writers);
        QFETCH(QString, promptModel);
        QFETCH(QString, chatModel);
        QFETCH(QString, expected);
        const auto id = [](const QString &raw) { return raw.isEmpty() ? std::nullopt : std::optional(ModelID(raw)); };
        QCOMPARE(preferredPromptWriterID(describedAll(writers), id(promptModel), id(chatModel)), id(expected));
    }

    void runsOffDevice_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("routing");
        QTest::addColumn<bool>("off");
        QTest::newRow("bridge") << u"localKelvo:qwen3"_s << int(ModelRoutingPolicy::direct) << false;
        QTest::newRow("cloud, local routing") << u"openRouter:x"_s << int(ModelRoutingPolicy::local) << false;
        QTest::newRow("cloud") << u"openRouter:x"_s << int(ModelRoutingPolicy::automaticFastest) << true;
        QTest::newRow("own server, pinned")
            << u"openAICompatible:x"_s << int(ModelRoutingPolicy::pinnedUpstream) << false;
        QTest::newRow("own server, unknown") << u"openAICompatible:x"_s << int(ModelRoutingPolicy::unknown) << false;
        QTest::newRow("own server, direct") << u"openAICompatible:x"_s << int(ModelRoutingPolicy::direct) << true;
    }

    void runsOffDevice()
    {
        QFETCH(QString, id);
        QFETCH(int, routing);
        QFETCH(bool, off);
        QCOMPARE(modelRunsOffDevice(described(id, ModelRoutingPolicy(routing))), off);
    }

    void fallbackModel()
    {
        QCOMPARE(fallbackImageModelID({}), ModelID(u"localKelvo:flux2-klein"_s));
        QCOMPARE(fallbackImageModelID(describedAll({u"openAI:gpt-image-1"_s, u"localKelvo:sdxl"_s})),
                 ModelID(u"localKelvo:sdxl"_s));
        // Without a bridge model: one on this computer, else the first listed.
        QCOMPARE(fallbackImageModelID(describedAll({u"openAI:gpt-image-1"_s, u"localMLX:z-image"_s})),
                 ModelID(u"localMLX:z-image"_s));
        QCOMPARE(fallbackImageModelID(describedAll({u"openAI:gpt-image-1"_s, u"xAI:grok-2-image"_s})),
                 ModelID(u"openAI:gpt-image-1"_s));
    }
};

QTEST_GUILESS_MAIN(tst_ImageWorkspaceRecords)
#include "tst_ImageWorkspaceRecords.moc"
