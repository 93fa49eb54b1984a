// The workspace's writing aids through the real router and OpenAI chat backend, against the
// OpenAI stand-in on 127.0.0.1: prompt rewrites with their undo and late-result guards, the
// description of a picture for recreation, and reference images within their limits.

#include "ImageQueueTestSupport.h"

#include "ImageFixtures.h"
#include "OpenAIStandIn.h"
#include "ReferenceImageContent.h"
#include "StreamFraming.h"

#include <QJsonArray>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray gifBytes("GIF89a\x01\x00\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x00;", 25);
const QString unreadable = u"Kelvo returned a response the app could not read."_s;

ImageModelOptions sdOptions()
{
    ImageModelOptions options;
    options.supportsGuidance = true;
    options.supportsNegativePrompt = true;
    options.supportsReferenceImages = true;
    return options;
}

// A chat-completions stream of these text pieces, then its end.
LoopbackReply streamedPieces(const QStringList &pieces)
{
    QList<QByteArray> events;
    for (const QString &piece : pieces) {
        events.append(sseEvent(QJsonObject{
            {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", piece}}}}}}}));
    }
    events.append(sseEvent(QJsonObject{
        {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{}}, {"finish_reason", "stop"}}}}}));
    events.append(sseEvent("[DONE]"));
    return LoopbackReply::eventStream(events);
}

// The workspace with an OpenAI writer and vision model served by the stand-in, and a Stable
// Diffusion model that takes references as the target.
struct AidsBench {
    OpenAIStandIn openAI;
    ModelDescriptor writer = textModel(u"openAI:gpt-5.4"_s, {ModelCapability::chat, ModelCapability::vision});
    ModelDescriptor target = imageModel(u"runware:civitai:1"_s, sdOptions());
    WorkspaceHarness harness;

    AidsBench() { target.displayName = u"Juggernaut SDXL"_s; }

    ImageGenerationViewModel &make()
    {
        writer.displayName = u"GPT Writer"_s;
        harness.useProviders({{ProviderID::openAI, {writer}}, {ProviderID::runware, {target}}});
        harness.configuration.providerRouter = std::make_shared<ProviderRouter>(
            harness.registry, ProviderRouter::ChatBackends{{ProviderID::openAI, openAI.chatBackend()}},
            ProviderRouter::ImageBackends{}, [] { return SystemResourceSnapshot{}; },
            std::make_shared<TessaryAdmission>(), nullptr, std::make_shared<PassThroughWrapping>());
        ImageGenerationViewModel &model = harness.make();
        model.setProviderModels({target});
        model.setSelectedProviderModelID(target.id);
        model.setPromptWriterModels({writer});
        model.setSelectedPromptWriterID(writer.id);
        model.setVisionModels({writer});
        model.setSelectedVisionModelID(writer.id);
        model.setPrompt(u"a fox"_s);
        model.setNegativePrompt(u"blurry"_s);
        model.setSize(u"1024x1024"_s);
        return model;
    }

    qsizetype chatRequests() const { return openAI.requestsTo(openAI.chatPath()).size(); }
    QJsonArray lastMessages() const { return openAI.lastChatBody().value("messages").toArray(); }
};

bool rewriteEnded(const ImageGenerationViewModel &model)
{
    return !model.isEnhancingPrompt() && !model.promptEnhancementTask();
}

bool analysisEnded(const ImageGenerationViewModel &model)
{
    return !model.isAnalyzingRecreationImage() && !model.recreationAnalysisTask();
}

} // namespace

Q_DECLARE_METATYPE(LoopbackReply)

class tst_ImageWritingAids : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A rewrite of each kind goes to the writer named without its provider, and its reply is
    // applied, or reported under the kind's failure text with the form untouched.
    void rewriteOutcomes_data()
    {
        QTest::addColumn<ImagePromptRewrite>("kind");
        QTest::addColumn<LoopbackReply>("reply");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("negative");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("enhance, two lines")
            << ImagePromptRewrite::enhance()
            << streamedPieces({u"PROMPT: a red fox"_s, u" at dawn\nNEGATIVE: "_s, u"blurry, watermark"_s})
            << u"a red fox at dawn"_s << u"blurry, watermark"_s << u"Rewritten for Juggernaut SDXL by GPT Writer."_s;
        QTest::newRow("remix with a think block and a fence")
            << ImagePromptRewrite::remix()
            << streamedPieces({u"<think>the user wants</think>```text\nPROMPT: a fox in snow\n```"_s})
            << u"a fox in snow"_s << u"blurry"_s << u"Remixed for Juggernaut SDXL by GPT Writer."_s;
        QTest::newRow("a piece past 65,536 bytes is dropped")
            << ImagePromptRewrite::enhance() << streamedPieces({u"a lean fox"_s, QString(65'530, u'x'), u" den"_s})
            << u"a lean fox den"_s << u"blurry"_s << u"Rewritten for Juggernaut SDXL by GPT Writer."_s;
        QTest::newRow("only a negative line")
            << ImagePromptRewrite::enhance() << streamedPieces({u"NEGATIVE: blurry"_s}) << u"a fox"_s << u"blurry"_s
            << u"Couldn’t enhance the prompt: "_s + unreadable;
        QTest::newRow("4,001 characters") << ImagePromptRewrite::remix() << streamedPieces({QString(4001, u'a')})
                                          << u"a fox"_s << u"blurry"_s << u"Couldn’t remix the prompt: "_s + unreadable;
        QTest::newRow("a reasoning block never closed")
            << ImagePromptRewrite::steer(u"night"_s) << streamedPieces({u"<think>a fox at night"_s}) << u"a fox"_s
            << u"blurry"_s << u"Couldn’t steer the prompt: "_s + unreadable;
        QTest::newRow("the service refuses")
            << ImagePromptRewrite::enhance() << chatCompletionsRefusal(400, u"Model overloaded."_s) << u"a fox"_s
            << u"blurry"_s << u"Couldn’t enhance the prompt: "_s;
    }
    void rewriteOutcomes()
    {
        QFETCH(ImagePromptRewrite, kind);
        QFETCH(LoopbackReply, reply);
        QFETCH(QString, prompt);
        QFETCH(QString, negative);
        QFETCH(QString, outcome);
        AidsBench bench;
        ImageGenerationViewModel &model = bench.make();
        bench.openAI.server.enqueue(reply);
        model.rewritePrompt(kind);
        QVERIFY(model.isEnhancingPrompt());
        QCOMPARE(model.promptRewriteKind(), kind);
        QVERIFY(!model.canRewritePrompt());
        QTRY_VERIFY_WITH_TIMEOUT(rewriteEnded(model), 20000);
        QCOMPARE(bench.chatRequests(), 1);
        QCOMPARE(bench.openAI.lastChatBody().value("model").toString(), u"gpt-5.4"_s);
        const QJsonArray messages = bench.lastMessages();
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages.at(1).toObject().value("content").toString().startsWith(u"Prompt: a fox\n"_s));
        QCOMPARE(model.prompt(), prompt);
        QCOMPARE(model.negativePrompt(), negative);
        QCOMPARE(model.promptRewriteKind(), kind);
        QVERIFY(!model.promptEnhancementID());
        if (outcome.startsWith(u"Couldn’t"_s)) {
            QVERIFY2(model.promptEnhancementError().value_or(QString()).startsWith(outcome),
                     qPrintable(model.promptEnhancementError().value_or(u"<none>"_s)));
            QVERIFY(model.promptEnhancementError()->size() > outcome.size() || outcome.endsWith(unreadable));
            QVERIFY(!model.promptEnhancementNote());
            QVERIFY(!model.canRevertPromptEnhancement());
        } else {
            QCOMPARE(model.promptEnhancementNote(), outcome);
            QVERIFY(!model.promptEnhancementError());
            QCOMPARE(model.enhancedPrompt(), prompt);
            QVERIFY(model.canRevertPromptEnhancement());
        }
    }

    // Undo right after a rewrite restores both texts as they were at its start; an edit of the
    // rewritten prompt takes the undo away.
    void undoOfARewrite()
    {
        AidsBench bench;
        ImageGenerationViewModel &model = bench.make();
        bench.openAI.server.enqueue(streamedPieces({u"PROMPT: a red fox\nNEGATIVE: dull"_s}));
        model.rewritePrompt(ImagePromptRewrite::enhance());
        QTRY_VERIFY_WITH_TIMEOUT(rewriteEnded(model), 20000);
        QCOMPARE(model.negativePrompt(), u"dull"_s);
        model.setPrompt(u"a red fox!"_s);
        QVERIFY(!model.canRevertPromptEnhancement());
        model.revertPromptEnhancement();
        QCOMPARE(model.prompt(), u"a red fox!"_s);
        model.setPrompt(u"a red fox"_s);
        QVERIFY(model.canRevertPromptEnhancement());
        model.revertPromptEnhancement();
        QCOMPARE(model.prompt(), u"a fox"_s);
        QCOMPARE(model.negativePrompt(), u"blurry"_s);
        QVERIFY(!model.promptBeforeEnhancement() && !model.enhancedPrompt() && !model.promptEnhancementNote()
                && !model.promptRewriteKind());
        QVERIFY(!model.canRevertPromptEnhancement());
    }

    // Stop while the writer streams: the prompt stays, no error shows, and the kind is kept.
    void stopWhileTheWriterStreams()
    {
        AidsBench bench;
        ImageGenerationViewModel &model = bench.make();
        bench.openAI.server.enqueue(LoopbackReply::stall());
        model.rewritePrompt(ImagePromptRewrite::remix());
        QTRY_COMPARE_WITH_TIMEOUT(bench.chatRequests(), 1, 20000);
        model.setPrompt(u"a fox, edited"_s);
        model.cancelPromptRewrite();
        QVERIFY(!model.isEnhancingPrompt());
        QVERIFY(model.canRewritePrompt());
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(model.prompt(), u"a fox, edited"_s);
        QVERIFY(!model.promptEnhancementError() && !model.promptEnhancementNote());
        QCOMPARE(model.promptRewriteKind(), ImagePromptRewrite::remix());
    }

    // Steer sends the direction trimmed; a blank direction sends nothing.
    void steerTakesTheTrimmedDirection()
    {
        AidsBench bench;
        ImageGenerationViewModel &model = bench.make();
        model.setPromptSteerDirection(u" \n "_s);
        model.steerPrompt();
        QVERIFY(!model.isEnhancingPrompt());
        bench.openAI.server.enqueue(streamedPieces({u"PROMPT: a fox by night"_s}));
        model.setPromptSteerDirection(u"  by   night \n"_s);
        model.steerPrompt();
        QCOMPARE(model.promptRewriteKind(), ImagePromptRewrite::steer(u"by   night"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rewriteEnded(model), 20000);
        QVERIFY(
            bench.lastMessages().at(1).toObject().value("content").toString().contains(u"\nDirection: by   night\n"_s));
        QCOMPARE(model.promptEnhancementNote(), u"Steered toward by night for Juggernaut SDXL by GPT Writer."_s);
    }

    // The guard: a rewrite needs a writer, a target and a prompt, and while a batch runs a
    // writer that runs off this computer.
    void rewriteGuard()
    {
        AidsBench bench;
        ImageGenerationViewModel &model = bench.make();
        QVERIFY(model.canRewritePrompt());
        model.setPrompt(u" \n\t"_s);
        QVERIFY(!model.canRewritePrompt());
        model.rewritePrompt(ImagePromptRewrite::enhance());
        QVERIFY(!model.isEnhancingPrompt());
        model.setPrompt(u"a fox"_s);
        model.setIsGenerating(true);
        QVERIFY(model.canRewritePrompt());
        ModelDescriptor local = textModel(u"localKelvo:qwen3"_s);
        model.setPromptWriterModels({local});
        model.setSelectedPromptWriterID(local.id);
        QVERIFY(!model.canRewritePrompt());
        model.setIsGenerating(false);
        QVERIFY(model.canRewritePrompt());
        model.setSelectedProviderModelID(std::nullopt);
        QVERIFY(!model.canRewritePrompt());
        QCOMPARE(bench.chatRequests(), 0);
    }

    // The picture goes to the vision model inside the user message with the texts for a cloud
    // model; the answer, cleaned, becomes the recreation prompt, which "Use as Prompt" copies.
    void describeAPicture()
    {
        AidsBench bench;
        ImageGenerationViewModel &model = bench.make();
        const QByteArray png = pngImage(4, 4);
        bench.openAI.server.enqueue(
            streamedPieces({u"\"A small blue square"_s, u" on white\"\nNotes: the colour is guessed"_s}));
        model.analyzeRecreationImage(png, u"IMAGE/PNG"_s);
        QCOMPARE(model.recreationImage()->mimeType, u"image/png"_s);
        QVERIFY(model.isAnalyzingRecreationImage());
        QTRY_VERIFY_WITH_TIMEOUT(analysisEnded(model), 20000);
        QCOMPARE(model.recreationPrompt(), u"A small blue square on white"_s);
        QVERIFY(!model.recreationAnalysisError() && !model.recreationAnalysisID());

        const QJsonArray messages = bench.lastMessages();
        QCOMPARE(messages.at(0).toObject().value("content").toString(),
                 u"You write precise prompts for recreating reference images with an image-generation model. "
                 u"Describe the visible composition, subjects, materials, colors, lighting, perspective, lens or "
                 u"rendering style, depth, background, and any exact readable text. Preserve ambiguity instead of "
                 u"inventing hidden facts. Return only one polished generation prompt with no heading, analysis, "
                 u"markdown, or negative prompt."_s);
        const QByteArray user = QJsonDocument(messages.at(1).toObject()).toJson(QJsonDocument::Compact);
        QVERIFY(user.contains("Write a detailed prompt that would recreate this image as closely as possible."));
        QVERIFY(user.contains("data:image/png;base64," + png.toBase64()));

        model.setPrompt(u"old"_s);
        model.setRecreationPrompt(u"  edited prompt \n"_s);
        model.useRecreationPrompt();
        QCOMPARE(model.prompt(), u"edited prompt"_s);
        model.setRecreationPrompt(u" "_s);
        model.useRecreationPrompt();
        QCOMPARE(model.prompt(), u"edited prompt"_s);
    }

    // Only the provider chooses the texts: a model on this computer gets the plain description,
    // an OpenAI-compatible server gets the recreation texts even when it runs here.
    void recreationTexts_data()
    {
        QTest::addColumn<QString>("visionID");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("user");
        const QString plain =
            u"Describe only what is clearly visible in the image. Do not guess or add anything that is not visible. "
            u"Mention every distinct object with its color, shape, and position (left, right, top, bottom, center), "
            u"the background, the overall style (photo, illustration, flat graphic), and any text exactly as "
            u"written. Write one plain paragraph that an image generator can use as a prompt, with no heading or "
            u"explanation."_s;
        const QString recreation = u"You write precise prompts for recreating reference images"_s;
        QTest::newRow("apple intelligence") << u"appleIntelligence:base"_s << plain << u"Describe this image."_s;
        QTest::newRow("local bridge") << u"localKelvo:llava"_s << plain << u"Describe this image."_s;
        QTest::newRow("local MLX") << u"localMLX:qwen-vl"_s << plain << u"Describe this image."_s;
        QTest::newRow("openAI-compatible on loopback")
            << u"openAICompatible:llava"_s << recreation
            << u"Write a detailed prompt that would recreate this image as closely as possible."_s;
    }
    void recreationTexts()
    {
        QFETCH(QString, visionID);
        QFETCH(QString, system);
        QFETCH(QString, user);
        ModelDescriptor vision = textModel(visionID);
        vision.routingPolicy = ModelRoutingPolicy::local;
        ChatImageAttachment image;
        image.mimeType = u"image/png"_s;
        image.data = pngImage(1, 1);
        const QList<ChatMessage> request = ImageGenerationViewModel::recreationRequest(vision, image);
        QCOMPARE(request.size(), 2);
        QVERIFY(request.at(0).content.startsWith(system));
        QVERIFY(request.at(0).attachments.isEmpty());
        QCOMPARE(request.at(1).content, user);
        QCOMPARE(request.at(1).attachments, QList<ChatImageAttachment>{image});
    }

    // Refusals before anything is sent only set the error; the section keeps what it had.
    void describeRefusals_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("withVisionModel");
        QTest::addColumn<QString>("error");
        const QString typeOrSize = u"Choose a PNG, JPEG, or WebP image within the 10 MB limit."_s;
        QTest::newRow("one byte over 10 MiB") << QByteArray(10'485'761, 'x') << u"image/jpeg"_s << true << typeOrSize;
        QTest::newRow("empty") << QByteArray() << u"image/png"_s << true << typeOrSize;
        QTest::newRow("gif") << QByteArray("GIF89a") << u"image/gif"_s << true << typeOrSize;
        QTest::newRow("no vision model") << pngImage(2, 2) << u"image/png"_s << false
                                         << u"Enable a vision-capable model in Settings before analyzing an image."_s;
    }
    void describeRefusals()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, type);
        QFETCH(bool, withVisionModel);
        QFETCH(QString, error);
        AidsBench bench;
        ImageGenerationViewModel &model = bench.make();
        if (!withVisionModel)
            model.setSelectedVisionModelID(std::nullopt);
        model.setRecreationPrompt(u"kept"_s);
        model.analyzeRecreationImage(data, type);
        QCOMPARE(model.recreationAnalysisError(), error);
        QCOMPARE(model.recreationPrompt(), u"kept"_s);
        QVERIFY(!model.recreationImage() && !model.isAnalyzingRecreationImage());
        QCOMPARE(bench.chatRequests(), 0);
    }

    // Exactly 10 MiB is sent.
    void aPictureOfExactlyTenMiBIsDescribed()
    {
        AidsBench bench;
        ImageGenerationViewModel &model = bench.make();
        bench.openAI.server.enqueue(streamedPieces({u"A grey field"_s}));
        model.analyzeRecreationImage(QByteArray(10'485'760, 'x'), u"image/jpeg"_s);
        QVERIFY(model.isAnalyzingRecreationImage());
        QTRY_VERIFY_WITH_TIMEOUT(analysisEnded(model), 30000);
        QCOMPARE(model.recreationPrompt(), u"A grey field"_s);
    }

    // A second picture while the first is described: only the second's description arrives,
    // though the first's stream is still open. Clearing while a stream runs leaves nothing.
    void lateDescriptionsAreDropped()
    {
        AidsBench bench;
        ImageGenerationViewModel &model = bench.make();
        bench.openAI.server.enqueue(LoopbackReply::stall());
        model.analyzeRecreationImage(pngImage(2, 2), u"image/png"_s);
        QTRY_COMPARE_WITH_TIMEOUT(bench.chatRequests(), 1, 20000);
        const QUuid first = *model.recreationAnalysisID();
        bench.openAI.server.enqueue(streamedPieces({u"The second picture"_s}));
        model.analyzeRecreationImage(jpegImage(2, 2), u"image/jpeg"_s);
        QVERIFY(*model.recreationAnalysisID() != first);
        QTRY_VERIFY_WITH_TIMEOUT(analysisEnded(model), 20000);
        QCOMPARE(model.recreationPrompt(), u"The second picture"_s);
        QCOMPARE(model.recreationImage()->mimeType, u"image/jpeg"_s);

        bench.openAI.server.enqueue(LoopbackReply::stall());
        model.analyzeRecreationImage(pngImage(2, 2), u"image/png"_s);
        QTRY_COMPARE_WITH_TIMEOUT(bench.chatRequests(), 3, 20000);
        model.clearRecreationImage();
        QTest::qWait(50);
        QVERIFY(!model.recreationImage() && model.recreationPrompt().isEmpty() && !model.recreationAnalysisError());
        QVERIFY(!model.isAnalyzingRecreationImage());
    }

    // Failures keep the picture and show the reason as it stands.
    void describeFailures_data()
    {
        QTest::addColumn<LoopbackReply>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("white space only") << streamedPieces({u" \n\t "_s}) << unreadable;
        QTest::newRow("an empty fence") << streamedPieces({u"```\n```"_s}) << unreadable;
        QTest::newRow("the service refuses") << chatCompletionsRefusal(400, u"Image too detailed."_s) << QString();
    }
    void describeFailures()
    {
        QFETCH(LoopbackReply, reply);
        QFETCH(QString, error);
        AidsBench bench;
        ImageGenerationViewModel &model = bench.make();
        bench.openAI.server.enqueue(reply);
        model.analyzeRecreationImage(pngImage(2, 2), u"image/png"_s);
        QTRY_VERIFY_WITH_TIMEOUT(analysisEnded(model), 20000);
        QVERIFY(model.recreationAnalysisError());
        if (!error.isEmpty())
            QCOMPARE(*model.recreationAnalysisError(), error);
        QVERIFY(!model.recreationAnalysisError()->startsWith(u"Couldn’t"_s));
        QVERIFY(model.recreationImage());
        QVERIFY(model.recreationPrompt().isEmpty());
    }

    // The content check: the signature names the type and the decoder must agree.
    void referenceContent_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("type");
        QTest::newRow("png") << pngImage(3, 2) << u"image/png"_s;
        QTest::newRow("jpeg") << jpegImage(3, 2) << u"image/jpeg"_s;
        QTest::newRow("webp") << webpImage(3, 2) << u"image/webp"_s;
        QTest::newRow("png signature, then garbage") << pngSignatureBytes + QByteArray(64, '\x7f') << QString();
        QTest::newRow("jpeg signature, then garbage") << QByteArray("\xff\xd8\xff") + QByteArray(64, 'z') << QString();
        QTest::newRow("riff that is not webp") << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) << QString();
        QTest::newRow("eleven bytes of webp") << webpImage(3, 2).left(11) << QString();
        QTest::newRow("gif") << gifBytes << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void referenceContent()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, type);
        QCOMPARE(referenceImageMIMEType(data).value_or(QString()), type);
    }

    // Adding a reference: the model must take references, the type is lower-cased, and the
    // count, size, total and content limits hold.
    void addReference_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("takesReferences");
        QTest::addColumn<QString>("error");
        const QString limit = u"Choose a PNG, JPEG, or WebP image within the reference-image limit."_s;
        QTest::newRow("png, type in capitals") << 0 << pngImage(2, 2) << u"Image/PNG"_s << true << QString();
        QTest::newRow("a png named as a jpeg") << 0 << pngImage(2, 2) << u"image/jpeg"_s << true << limit;
        QTest::newRow("png signature, then garbage")
            << 0 << pngSignatureBytes + QByteArray(32, 'g') << u"image/png"_s << true << limit;
        QTest::newRow("gif") << 0 << gifBytes << u"image/gif"_s << true << limit;
        QTest::newRow("empty") << 0 << QByteArray() << u"image/png"_s << true << limit;
        QTest::newRow("a fourth") << 3 << webpImage(2, 2) << u"image/webp"_s << true << QString();
        QTest::newRow("a fifth") << 4 << webpImage(2, 2) << u"image/webp"_s << true << limit;
        QTest::newRow("the model takes none") << 0 << pngImage(2, 2) << u"image/png"_s << false
                                              << u"The selected model does not accept reference images."_s;
    }
    void addReference()
    {
        QFETCH(int, held);
        QFETCH(QByteArray, data);
        QFETCH(QString, type);
        QFETCH(bool, takesReferences);
        QFETCH(QString, error);
        AidsBench bench;
        bench.target.imageOptions->supportsReferenceImages = takesReferences;
        ImageGenerationViewModel &model = bench.make();
        QList<ImageReference> references;
        for (int i = 0; i < held; ++i)
            references.append(ImageReference{pngImage(1, 1), u"image/png"_s});
        model.setReferenceImages(references);
        model.setErrorMessage(u"earlier"_s);
        const bool added = model.addReferenceImage(data, type);
        QCOMPARE(added, error.isEmpty());
        QCOMPARE(model.errorMessage().value_or(QString()), error);
        QCOMPARE(model.referenceImages().size(), held + (added ? 1 : 0));
        if (added)
            QCOMPARE(model.referenceImages().last(), (ImageReference{data, type.toLower()}));
    }

    // The byte limits, with small limits so the pictures stay small: one picture's cap and the
    // total.
    void referenceByteLimits()
    {
        AidsBench bench;
        const QByteArray picture = pngImage(8, 8);
        bench.harness.configuration.referenceLimits = ReferenceImageLimits{4, picture.size(), 2 * picture.size()};
        ImageGenerationViewModel &model = bench.make();
        QVERIFY(model.addReferenceImage(picture, u"image/png"_s));
        QVERIFY(model.addReferenceImage(picture, u"image/png"_s));
        QVERIFY(!model.addReferenceImage(pngImage(1, 1), u"image/png"_s));
        model.removeReferenceImage(0);
        QCOMPARE(model.referenceImages().size(), 1);
        QVERIFY(!model.addReferenceImage(picture + QByteArray(1, '\0'), u"image/png"_s));
        model.removeReferenceImage(5);
        QCOMPARE(model.referenceImages().size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_ImageWritingAids)
#include "tst_ImageWritingAids.moc"
