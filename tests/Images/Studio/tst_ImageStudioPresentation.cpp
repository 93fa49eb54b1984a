/*
 * Checks the functions that turn image generation state into what the user sees: notes, button
 * states, progress lines, readiness texts, preview addresses and lightbox contents. Many checks
 * are table driven: a slot ending in _data fills rows, and Qt Test then runs the slot of the same
 * name once per row, which fetches the columns by name, calls the function and compares the
 * result. Absent values are written in the tables as sentinels such as -1 or an empty string, and
 * the slot turns them into empty optionals before the call. Where a function needs the current
 * time it is passed in, from one fixed instant, so expected durations are exact. The slots share
 * no mutable state and do not depend on their order.
 */
#include "ImageStudioPresentation.h"
#include "ImageGalleryManifest.h"

#include <QTimeZone>
#include <QtTest>

// Lets table columns hold this type, since addColumn and QFETCH pass cells through Qt's meta-type
// system. The macro specialises a template, so it has to stand at global scope, outside any
// namespace, and before the first use of the type as a column.
Q_DECLARE_METATYPE(tessary::ImageStudio::GenerateInputs)
Q_DECLARE_METATYPE(std::optional<tessary::LocalImageSetupPresentation>)

using namespace tessary;
using namespace tessary::ImageStudio;

namespace {

// Fills in the identifier, the display name and the options and leaves the other fields at their
// defaults, so a test that uses it depends on those three at most.
ModelDescriptor describedModel(const QString &rawID, std::optional<ImageModelOptions> options = std::nullopt)
{
    ModelDescriptor d;
    d.id = ModelID(rawID);
    // The name is derived from the identifier, so the identifier must be assigned first.
    d.displayName = d.id.modelIdentifier();
    d.imageOptions = options;
    return d;
}

// Sets the per-request image limit and nothing else. A test that needs another option has to set
// it on the result.
ImageModelOptions perRequest(int count)
{
    ImageModelOptions options;
    options.maximumImageCount = count;
    return options;
}

// The default total of 30 is part of the expected text elsewhere, such as "Step 3 of 30", so
// changing it breaks those comparisons. Elapsed time stays absent unless given, which differs from
// an elapsed time of zero.
ImageProgress progressAt(int step, int total = 30, std::optional<double> elapsed = std::nullopt)
{
    ImageProgress p;
    p.step = step;
    p.total = total;
    p.elapsed = elapsed;
    return p;
}

// The fixed "now" that time-dependent tests pass in. In UTC there is no daylight saving shift, so
// adding or subtracting milliseconds gives exactly that distance: t0 minus 2500 ms is 2.5 s ago on
// any machine.
const QDateTime t0 = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

// Gives the eight-byte PNG signature followed by 16 copies of the tag, 24 bytes in all. It is
// enough to be recognised by its signature but is not a decodable picture. Two tags give different
// content of equal length, so a comparison by size alone cannot tell them apart.
QByteArray pngBytes(char tag)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(16, tag);
}

} // namespace

// Several slots carry the name of the function they test. Inside the class the slot hides that
// function, which is why those calls are written with the ImageStudio:: qualifier; without it the
// name would resolve to the slot.
class tst_ImageStudioPresentation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A single image needs no note, and a local model has just one possible note. For a cloud
    // model the seed and the limit decide: 3 images with a limit of 4 and seed 42 fit one request
    // and give no note, without a seed they are requested singly, and 2 images with a limit of 1
    // are requested in turn.
    void imageCountNote_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("maximum"); // 0: no options (a local model)
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QString>("note");
        const QString oneByOne = QStringLiteral("Renders one image after another.");
        const QString ownSeeds = QStringLiteral(
            "Each image gets its own seed, so they are requested one at a time. Each request may be charged.");
        const QString inTurn = QStringLiteral(
            "This model makes fewer images per request, so they are requested in turn; each request may be charged.");
        QTest::newRow("one image, any model") << 1 << 0 << true << QString() << QString();
        QTest::newRow("local, three") << 3 << 0 << false << QString() << oneByOne;
        QTest::newRow("cloud 4 per request, seeded") << 3 << 4 << true << QStringLiteral("42") << QString();
        QTest::newRow("cloud 4 per request, no seed") << 3 << 4 << true << QString() << ownSeeds;
        // A seed field holding only white space counts as no seed, so the expected note is the
        // same as in the row above.
        QTest::newRow("cloud 4 per request, blank seed") << 3 << 4 << true << QStringLiteral(" \n ") << ownSeeds;
        QTest::newRow("cloud 1 per request, seeded") << 2 << 1 << true << QStringLiteral("7") << inTurn;
    }
    void imageCountNote()
    {
        QFETCH(int, count);
        QFETCH(int, maximum);
        QFETCH(bool, cloud);
        QFETCH(QString, seed);
        QFETCH(QString, note);
        // Zero in the table stands for having no options at all, so these rows do not cover
        // options that carry a limit of zero.
        const auto options = maximum ? std::optional(perRequest(maximum)) : std::nullopt;
        // An absent note becomes an empty string here, so the table can write "no note" as an
        // empty cell. The comparison therefore does not tell an absent note from an empty one.
        QCOMPARE(ImageStudio::imageCountNote(count, options, cloud, seed).value_or(QString()), note);
    }

    // The part of the identifier before the first colon decides. The last identifier has further
    // colons after it, which must not confuse the split, and having no model at all counts as not
    // cloud.
    void cloudModelsAreThoseNotOnThisComputer()
    {
        QVERIFY(!isCloudModel(std::nullopt));
        QVERIFY(!isCloudModel(describedModel(QStringLiteral("localKelvo:flux"))));
        QVERIFY(!isCloudModel(describedModel(QStringLiteral("localMLX:x"))));
        QVERIFY(isCloudModel(describedModel(QStringLiteral("runware:runware:101@1"))));
    }

    // The rows cover three situations: a download that is still tracked, a finished model that the
    // list does not show, and neither. Only the downloading and checking phases are marked as
    // working, and only the unresolved rows are warnings.
    void downloadNote_data()
    {
        QTest::addColumn<int>("phase"); // -1: no browser download
        QTest::addColumn<QString>("activeModel");
        QTest::addColumn<bool>("keeps");
        QTest::addColumn<QString>("unresolved");
        QTest::addColumn<QString>("failureModel");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("working");
        const QString model = QStringLiteral("localKelvo:hf:org/name");
        QTest::newRow("downloading this model, keeps")
            << int(BrowserDownloadPhase::downloading) << QStringLiteral("hf:org/name") << true << QString() << QString()
            << QStringLiteral("Downloading org/name… It is selected here when it is ready.") << false << true;
        QTest::newRow("downloading this model, superseded")
            << int(BrowserDownloadPhase::downloading) << QStringLiteral("hf:org/name") << false << QString()
            << QString() << QStringLiteral("Downloading org/name… Choose it from the model list when it is ready.")
            << false << true;
        // The slot gives every row the same status message, "Downloading org/name…". That message
        // may be shown only when the active model is the tracked one; here another model is
        // active, so the text falls back to checking the list.
        QTest::newRow("downloading, another active")
            << int(BrowserDownloadPhase::downloading) << QStringLiteral("other") << true << QString() << QString()
            << QStringLiteral("Checking the local model list for org/name…") << false << true;
        QTest::newRow("checking") << int(BrowserDownloadPhase::checking) << QString() << true << QString() << QString()
                                  << QStringLiteral("Checking the local model list for org/name…") << false << true;
        // Once the download has ended nothing is working any more. The keeps flag now decides only
        // the closing sentence: selected automatically after the render, or left for the user to
        // choose.
        QTest::newRow("ended, keeps") << int(BrowserDownloadPhase::ended) << QString() << true << QString() << QString()
                                      << QStringLiteral(
                                             "org/name is downloaded. It is selected here when this render ends.")
                                      << false << false;
        QTest::newRow("ended") << int(BrowserDownloadPhase::ended) << QString() << false << QString() << QString()
                               << QStringLiteral("org/name is downloaded. Choose it from the model list.") << false
                               << false;
        // The failure names hf:org/name while the unresolved identifier is localKelvo:hf:org/name,
        // so the match has to be made on the part after the provider prefix. A match replaces the
        // general advice with the failure's own message.
        QTest::newRow("unresolved with its failure")
            << -1 << QString() << false << model << QStringLiteral("hf:org/name") << QStringLiteral("Disk full.")
            << true << false;
        // A failure that belongs to another model must not be reported for this one, so the
        // general advice about the bridge is expected although a failure is present.
        QTest::newRow("unresolved, failure of another model")
            << -1 << QString() << false << model << QStringLiteral("other")
            << QStringLiteral("org/name downloaded, but the local bridge does not list it yet. Start or refresh the "
                              "bridge, then choose it from the model list.")
            << true << false;
        QTest::newRow("nothing") << -1 << QString() << false << QString() << QString() << QString() << false << false;
    }
    void downloadNote()
    {
        QFETCH(int, phase);
        QFETCH(QString, activeModel);
        QFETCH(bool, keeps);
        QFETCH(QString, unresolved);
        QFETCH(QString, failureModel);
        QFETCH(QString, text);
        QFETCH(bool, warning);
        QFETCH(bool, working);
        std::optional<BrowserDownload> download;
        // A phase of -1 leaves the download empty. Otherwise the tracked identifier is the same
        // one in each row, and the rows vary the active model around it.
        if (phase >= 0)
            download = BrowserDownload{ModelID(QStringLiteral("localKelvo:hf:org/name")), std::nullopt, false,
                                       BrowserDownloadPhase(phase)};
        LocalImageDownloadStatus status;
        status.message = QStringLiteral("Downloading org/name…");
        if (!activeModel.isEmpty())
            status.activeModelID = activeModel;
        if (!failureModel.isEmpty())
            status.failure = LocalImageDownloadFailure{failureModel, QStringLiteral("Disk full.")};
        const auto note = ImageStudio::downloadNote(
            download, unresolved.isEmpty() ? std::nullopt : std::optional(ModelID(unresolved)), status, keeps);
        // An empty expected text means that no note at all may be returned. This comparison comes
        // first and the early return follows it, because reading the fields through an empty
        // optional would be undefined behaviour.
        QCOMPARE(note.has_value(), !text.isEmpty());
        if (!note)
            return;
        QCOMPARE(note->text, text);
        QCOMPARE(note->kind == DownloadNote::Kind::warning, warning);
        QCOMPARE(note->isWorking, working);
    }

    void modelSectionVisibility()
    {
        ImageModel local;
        local.id = QStringLiteral("qwen-image-2.1");
        ImageModelOptions guided;
        guided.supportsGuidance = true;
        guided.statusNote = QStringLiteral("Cloud note");
        // The local model is looked at first for guidance, the options first for the note.
        QVERIFY(!showsGuidance(&local, std::nullopt));
        // The local model does not support guidance at this point, so the options alone are enough
        // to show the control.
        QVERIFY(showsGuidance(&local, guided));
        local.supportsGuidance = true;
        local.statusNote = QStringLiteral("Local note");
        QVERIFY(showsGuidance(&local, std::nullopt));
        // Both sources now carry a note, so this line proves the precedence; the next one proves
        // the fallback to the local note when there are no options.
        QCOMPARE(modelNote(&local, guided), QStringLiteral("Cloud note"));
        QCOMPARE(modelNote(&local, std::nullopt), QStringLiteral("Local note"));
        // A null model pointer is a valid argument, and options without a note then yield no note
        // rather than an empty one.
        QVERIFY(!modelNote(nullptr, ImageModelOptions{}));
        // These three calls change one thing at a time: the note appears for this model
        // identifier, disappears when the first flag is set, and disappears for a different
        // identifier.
        QVERIFY(showsQwenNote(false, false, QStringLiteral("qwen-image-2.1")));
        QVERIFY(!showsQwenNote(true, false, QStringLiteral("qwen-image-2.1")));
        QVERIFY(!showsQwenNote(false, false, QStringLiteral("flux")));
    }

    // The plain label only replaces the x with a spaced multiplication sign. The ratio and quality
    // suffix is added when the model identifier matches exactly and the size is a known one for
    // that model.
    void sizeLabel_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("label");
        const QString qwen = QStringLiteral("qwen-image-2.1");
        QTest::newRow("qwen draft") << "1024x1024" << qwen << QStringLiteral("1024 × 1024 · 1:1 draft");
        QTest::newRow("qwen 2K") << "2048x2048" << qwen << QStringLiteral("2048 × 2048 · 1:1 native 2K");
        // 1536 divided by 2752 is about 0.558 while 9:16 is 0.5625, so the ratio in the label is a
        // nominal name for the size and not the result of reducing the two numbers.
        QTest::newRow("qwen 9:16") << "1536x2752" << qwen << QStringLiteral("1536 × 2752 · 9:16 native 2K");
        // This size is square, yet it gets no "1:1" suffix: a size that is not in the table is
        // never given a computed ratio.
        QTest::newRow("qwen, outside the table") << "1328x1328" << qwen << QStringLiteral("1328 × 1328");
        QTest::newRow("other model") << "2048x2048"
                                     << "flux" << QStringLiteral("2048 × 2048");
        QTest::newRow("a similar id is not qwen") << "1024x1024"
                                                  << "qwen-image-2.1-fast" << QStringLiteral("1024 × 1024");
    }
    void sizeLabel()
    {
        QFETCH(QString, size);
        QFETCH(QString, model);
        QFETCH(QString, label);
        QCOMPARE(ImageStudio::sizeLabel(size, model), label);
    }

    // Each source is used whole and the lists are never merged. Options that exist but list no
    // sizes fall through just as missing options do, and with an empty workspace the current size
    // becomes the sole choice, so the picker still has an entry.
    void sizeOptionsPreferTheModelThenTheWorkspaceThenTheCurrentSize()
    {
        ImageModelOptions options;
        options.supportedSizes = {QStringLiteral("1x1")};
        const QStringList workspace{QStringLiteral("2x2"), QStringLiteral("3x3")};
        QCOMPARE(sizeOptions(options, workspace, QStringLiteral("9x9")), options.supportedSizes);
        QCOMPARE(sizeOptions(ImageModelOptions{}, workspace, QStringLiteral("9x9")), workspace);
        QCOMPARE(sizeOptions(std::nullopt, {}, QStringLiteral("9x9")), QStringList{QStringLiteral("9x9")});
    }

    void settingsTexts()
    {
        QCOMPARE(qualityName(std::nullopt), QStringLiteral("Auto"));
        // A stored value of "standard" is shown as Auto, the same as having no quality set.
        QCOMPARE(qualityName(QStringLiteral("standard")), QStringLiteral("Auto"));
        QCOMPARE(qualityName(QStringLiteral("medium")), QStringLiteral("Medium"));
        // The decimal separator comes from the locale passed in, and one decimal is kept even for
        // whole numbers, so 7.5 reads "7,5" in German and 3 reads "3.0" in the C locale.
        QCOMPARE(guidanceText(7.5, QLocale(QLocale::German)), QStringLiteral("7,5"));
        QCOMPARE(guidanceText(3, QLocale::c()), QStringLiteral("3.0"));
    }

    // The existing text comes first, with its outer white space removed, then a comma and the
    // preset. Text that is blank after trimming adds no leading comma.
    void mergedNegativePrompt_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("merged");
        const QString preset = QStringLiteral("plastic skin, waxy texture, oversaturated colors");
        QTest::newRow("empty") << QString() << preset;
        QTest::newRow("blank") << QStringLiteral(" \n\t") << preset;
        QTest::newRow("trimmed word") << QStringLiteral("  blurry \n") << QStringLiteral("blurry, ") + preset;
        // There is no check for duplicates: applying a preset twice puts its text in twice.
        QTest::newRow("same preset again") << preset << preset + QStringLiteral(", ") + preset;
    }
    void mergedNegativePrompt()
    {
        QFETCH(QString, current);
        QFETCH(QString, merged);
        // The preset is picked by its position in the list, and its wording is repeated in the
        // table. Reordering the presets or rewording the third one makes every row fail.
        QCOMPARE(ImageStudio::mergedNegativePrompt(current, negativePromptPresets().at(2).text), merged);
    }

    // The order of precedence is running, then paused, then set-up, then idle. The second row sets
    // all three conditions at once and the third sets two, so a change in that order shows up
    // here.
    void generateArea_data()
    {
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("setup"); // 0 none, 1 download, 2 start bridge
        QTest::addColumn<int>("area");
        QTest::newRow("idle") << false << false << 0 << int(GenerateArea::idle);
        QTest::newRow("running wins over everything") << true << true << 2 << int(GenerateArea::running);
        QTest::newRow("paused") << false << true << 2 << int(GenerateArea::paused);
        QTest::newRow("bridge set-up") << false << false << 2 << int(GenerateArea::setUp);
        // A local model that still needs a download does not replace the Generate area, unlike a
        // bridge that needs starting.
        QTest::newRow("a download keeps Generate") << false << false << 1 << int(GenerateArea::idle);
    }
    void generateArea()
    {
        QFETCH(bool, generating);
        QFETCH(bool, paused);
        QFETCH(int, setup);
        QFETCH(int, area);
        GenerateInputs inputs;
        inputs.isGenerating = generating;
        inputs.isQueuePaused = paused;
        std::optional<LocalImageSetupPresentation> presentation;
        if (setup) {
            presentation.emplace();
            // The two branches build different alternatives of the variant, and a conditional
            // expression needs one common type. Converting the first branch to Action explicitly
            // lets the second one convert to it as well.
            presentation->action = setup == 1 ? LocalImageSetupPresentation::Action(
                                       LocalImageSetupPresentation::Download{QStringLiteral("m"), {}, false})
                                              : LocalImageSetupPresentation::StartBridge{};
        }
        QCOMPARE(int(ImageStudio::generateArea(inputs, presentation)), area);
    }

    void isGenerateDisabled_data()
    {
        QTest::addColumn<GenerateInputs>("inputs");
        QTest::addColumn<bool>("disabled");
        // The members are given by position, so adding or reordering fields in the struct changes
        // what these values mean and this line has to follow. The result must be a form that can
        // be submitted, because the other rows are measured against it.
        const GenerateInputs ready{false, false, true, true, true, false, 0};
        QTest::newRow("ready") << ready << false;
        GenerateInputs g = ready;
        g.selectedLocalModelUnavailable = true;
        QTest::newRow("local model unavailable") << g << true;
        // Going back to the ready state before each change leaves exactly one reason for the
        // button to be disabled. Without the reset an earlier reason would remain, and the row
        // would pass even if its own condition were ignored.
        g = ready;
        g.queueReadable = false;
        QTest::newRow("queue unreadable") << g << true;
        g = ready;
        g.isGenerating = true;
        QTest::newRow("generating") << g << true;
        g = ready;
        g.isQueuePaused = true;
        QTest::newRow("paused") << g << true;
        g = ready;
        g.canGenerate = false;
        QTest::newRow("invalid form") << g << true;
    }
    void isGenerateDisabled()
    {
        QFETCH(GenerateInputs, inputs);
        QFETCH(bool, disabled);
        QCOMPARE(ImageStudio::isGenerateDisabled(inputs), disabled);
    }

    // Having nothing chosen counts as unavailable. A cloud model is not affected by the bridge or
    // by being absent from the list, while a local one must be listed and also have the bridge
    // running.
    void selectedLocalModelUnavailable_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("selectedID");
        QTest::addColumn<bool>("kelvo");
        QTest::addColumn<bool>("unavailable");
        QTest::newRow("nothing chosen") << QString() << QString() << true << true;
        QTest::newRow("cloud, bridge down") << "runware:a"
                                            << "runware:a" << false << false;
        QTest::newRow("cloud id not listed") << QString() << "runware:a" << false << false;
        QTest::newRow("local, bridge down") << "localKelvo:flux"
                                            << "localKelvo:flux" << false << true;
        QTest::newRow("local, not listed") << QString() << "localKelvo:flux" << true << true;
        QTest::newRow("local, listed, bridge up") << "localKelvo:flux"
                                                  << "localKelvo:flux" << true << false;
    }
    void selectedLocalModelUnavailable()
    {
        QFETCH(QString, listed);
        QFETCH(QString, selectedID);
        QFETCH(bool, kelvo);
        QFETCH(bool, unavailable);
        const auto model = listed.isEmpty() ? std::nullopt : std::optional(describedModel(listed));
        const auto id = selectedID.isEmpty() ? std::nullopt : std::optional(ModelID(selectedID));
        // The descriptor and the identifier are passed separately because a model can be chosen
        // without being listed. The identifier alone then has to show whether the model is local.
        QCOMPARE(ImageStudio::selectedLocalModelUnavailable(model, id, kelvo), unavailable);
    }

    void queueTexts()
    {
        QCOMPARE(addToQueueTitle(0), QStringLiteral("Add to Queue"));
        QCOMPARE(addToQueueTitle(3), QStringLiteral("Add to Queue (3 waiting)"));
        // The values 31 and 32 sit on both sides of the queue's limit: with 31 waiting one more
        // can be added, and with 32 the help text explains why not.
        QCOMPARE(addToQueueHelp(31), QStringLiteral("Saves this prompt and these settings, then runs them when the "
                                                    "current render finishes."));
        QCOMPARE(addToQueueHelp(32),
                 QStringLiteral("The queue holds 32 renders. Remove one, or wait for one to start."));
        // The resume title states the count even when it is zero, whereas the add title above
        // leaves a zero count out.
        QCOMPARE(resumeQueueTitle(0), QStringLiteral("Resume Queue (0 waiting)"));
        QCOMPARE(queuedBatchDetail({{}, QStringLiteral("p"), 1, QStringLiteral("Flux")}),
                 QStringLiteral("Flux · 1 image"));
        QCOMPARE(queuedBatchDetail({{}, QStringLiteral("p"), 4, QStringLiteral("Flux")}),
                 QStringLiteral("Flux · 4 images"));
    }

    // The strip column is the position in the stage strip: 0 for queued or no stage, 1 for
    // loading, 2 for generating, and 3 for both completed and cancelling.
    void generationStageText_data()
    {
        QTest::addColumn<int>("stage"); // -1: none
        QTest::addColumn<int>("step");  // -1: no progress
        QTest::addColumn<int>("hold");  // -1: none
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("strip");
        using S = ImageGenerationStage;
        // Step 0 means that the first step has not finished, so the text speaks of preparation. No
        // progress at all is a different case and gives the ordinary generating text, as a later
        // row shows.
        QTest::newRow("generating at step 0") << int(S::generating) << 0 << -1 << false << true
                                              << QStringLiteral("Preparing prompt and first image step…") << 2;
        QTest::newRow("generating at step 3")
            << int(S::generating) << 3 << -1 << false << true << QStringLiteral("Generating the image…") << 2;
        QTest::newRow("generating, no progress")
            << int(S::generating) << -1 << -1 << false << true << QStringLiteral("Generating the image…") << 2;
        QTest::newRow("loading") << int(S::loading) << -1 << -1 << false << true
                                 << QStringLiteral("Loading the image model into memory…") << 1;
        QTest::newRow("queued") << int(S::queued) << -1 << -1 << false << true
                                << QStringLiteral("Waiting for the renderer…") << 0;
        QTest::newRow("cancelling") << int(S::cancelling) << -1 << -1 << false << true
                                    << QStringLiteral("Cancelling generation…") << 3;
        // The hold replaces the stage text only when a retry is also due; the next row has the
        // same hold without one and keeps the loading text. The strip stays at 1 in both, because
        // its position is computed from the stage alone.
        QTest::newRow("busy hold with a retry")
            << int(S::loading) << -1 << int(ImageQueueHold::Reason::busy) << true << true
            << QStringLiteral("The local renderer is still busy · trying again shortly") << 1;
        QTest::newRow("busy hold without a retry")
            << int(S::loading) << -1 << int(ImageQueueHold::Reason::busy) << false << true
            << QStringLiteral("Loading the image model into memory…") << 1;
        // Without a stage the text depends on whether a render is running, and the strip rests at
        // its first position.
        QTest::newRow("no stage, running") << -1 << -1 << -1 << false << true << QStringLiteral("Generating…") << 0;
        QTest::newRow("completed, done") << int(S::completed) << 30 << -1 << false << false
                                         << QStringLiteral("Generation complete") << 3;
    }
    void generationStageText()
    {
        QFETCH(int, stage);
        QFETCH(int, step);
        QFETCH(int, hold);
        QFETCH(bool, retry);
        QFETCH(bool, generating);
        QFETCH(QString, text);
        QFETCH(int, strip);
        const auto s = stage < 0 ? std::nullopt : std::optional(ImageGenerationStage(stage));
        const auto p = step < 0 ? std::nullopt : std::optional(progressAt(step));
        std::optional<ImageQueueHold> h;
        // The reason and the retry flag are what the rows vary. The remaining members are filler
        // that the expected texts do not contain, so a random identifier does no harm.
        if (hold >= 0)
            h = ImageQueueHold{ImageQueueHold::Reason(hold), QStringLiteral("m"), QUuid::createUuid(), 1, {}};
        QCOMPARE(ImageStudio::generationStageText(s, p, h, retry, generating), text);
        QCOMPARE(stageStripStep(s), strip);
    }

    void progressLines()
    {
        using S = ImageGenerationStage;
        // The "Image 2 of 4" prefix needs both a batch and a running render. The two comparisons
        // that follow remove one of these each and expect the bare line.
        QCOMPARE(stageLine(QStringLiteral("Generating the image…"), ImageBatchProgress{2, 4}, true),
                 QStringLiteral("Image 2 of 4 · Generating the image…"));
        QCOMPARE(stageLine(QStringLiteral("Done"), ImageBatchProgress{2, 4}, false), QStringLiteral("Done"));
        QCOMPARE(stageLine(QStringLiteral("Done"), std::nullopt, true), QStringLiteral("Done"));
        // The step count stays hidden at step 0 and also during loading, even when progress
        // reports a later step. It remains visible while saving.
        QVERIFY(!showsStepCount(progressAt(0), S::generating));
        QVERIFY(!showsStepCount(progressAt(3), S::loading));
        QVERIFY(showsStepCount(progressAt(3), S::saving));
        QCOMPARE(progressAccessibilityValue(QStringLiteral("Line"), progressAt(3), true),
                 QStringLiteral("Line Step 3 of 30"));
        QCOMPARE(progressAccessibilityValue(QStringLiteral("Line"), progressAt(3), false), QStringLiteral("Line"));
        // A total of zero must give 0 and not a division by zero, and step 40 of 30 is held at 1.0
        // so that the bar cannot overrun. QCOMPARE allows a relative error for doubles, so against
        // 0.0 only an exact zero passes.
        QCOMPARE(progressFraction(progressAt(5, 0)), 0.0);
        QCOMPARE(progressFraction(progressAt(40, 30)), 1.0);
        QCOMPARE(progressFraction(progressAt(15, 30)), 0.5);
    }

    // While generating, the time is counted from the start to now; once completed, the figure
    // reported by the bridge is used. The first two rows carry conflicting figures, 99 s against
    // 42 s and 83 s against 42 s, so taking the wrong source shows up.
    void elapsedText_data()
    {
        QTest::addColumn<double>("bridgeElapsed"); // < 0: none
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("startedMsAgo"); // < 0: no start
        QTest::addColumn<bool>("settings");
        QTest::addColumn<QString>("text");
        using S = ImageGenerationStage;
        QTest::newRow("live clock while generating")
            << 99.0 << int(S::generating) << 42000 << true << QStringLiteral("1024x1024 · 30 steps · 0:42 elapsed");
        QTest::newRow("bridge figure once completed")
            << 83.0 << int(S::completed) << 42000 << false << QStringLiteral("1:23 elapsed");
        // Half seconds round to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. Ordinary
        // rounding away from zero would give 3 here, and truncation would give 3 in the next row,
        // so the pair rules out both.
        QTest::newRow("ties to even, down")
            << -1.0 << int(S::generating) << 2500 << false << QStringLiteral("0:02 elapsed");
        QTest::newRow("ties to even, up")
            << -1.0 << int(S::generating) << 3500 << false << QStringLiteral("0:04 elapsed");
        QTest::newRow("7.4 s") << -1.0 << int(S::generating) << 7400 << false << QStringLiteral("0:07 elapsed");
        // A start later than now, as after a clock change, is shown as zero and not as a negative
        // time.
        QTest::newRow("start in the future")
            << -1.0 << int(S::generating) << -5000 << false << QStringLiteral("0:00 elapsed");
    }
    void elapsedText()
    {
        QFETCH(double, bridgeElapsed);
        QFETCH(int, stage);
        QFETCH(int, startedMsAgo);
        QFETCH(bool, settings);
        QFETCH(QString, text);
        std::optional<ImageProgress> progress;
        if (bridgeElapsed >= 0)
            progress = progressAt(5, 30, bridgeElapsed);
        const auto summary =
            settings ? std::optional(SubmittedImageSettings{QStringLiteral("1024x1024"), 30}) : std::nullopt;
        // The start is passed in every row. Subtracting a negative startedMsAgo moves it past t0,
        // so -5000 means a start 5 s in the future.
        QCOMPARE(
            ImageStudio::elapsedText(progress, ImageGenerationStage(stage), t0.addMSecs(-startedMsAgo), summary, t0),
            text);
    }

    // Contact counts as current for less than three seconds: 2.9 s still reads as responding and
    // 3.0 s does not. The age is cut to whole seconds, so 12.9 s reads "12s", unlike the elapsed
    // time, which is rounded. The remark about preparation appears only when progress exists and
    // is at step 0.
    void rendererContact_data()
    {
        QTest::addColumn<int>("msAgo"); // < -100000: no contact
        QTest::addColumn<int>("step");  // -1: no progress
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("symbol");
        const QString wave = QStringLiteral("waveform.path.ecg");
        QTest::newRow("never") << -1000000 << -1 << QStringLiteral("Waiting for the renderer to respond") << "clock";
        QTest::newRow("2.9 s, preparing")
            << 2900 << 0 << QStringLiteral("Renderer responding · step progress begins after preparation") << wave;
        QTest::newRow("2.9 s, stepping") << 2900 << 4 << QStringLiteral("Renderer responding") << wave;
        QTest::newRow("contact in the future") << -800 << -1 << QStringLiteral("Renderer responding") << wave;
        QTest::newRow("3.0 s") << 3000 << 4 << QStringLiteral("Waiting for a renderer update · last response 3s ago")
                               << "clock";
        QTest::newRow("12.9 s truncates")
            << 12900 << 4 << QStringLiteral("Waiting for a renderer update · last response 12s ago") << "clock";
    }
    void rendererContact()
    {
        QFETCH(int, msAgo);
        QFETCH(int, step);
        QFETCH(QString, text);
        QFETCH(QString, symbol);
        // Small negative values are real inputs here, since -800 is a contact 0.8 s in the future.
        // The sentinel for "no contact" therefore lies far outside the range the rows use.
        const auto contact = msAgo < -100000 ? std::nullopt : std::optional(t0.addMSecs(-msAgo));
        const auto progress = step < 0 ? std::nullopt : std::optional(progressAt(step));
        // The extra parentheses keep the commas inside the braces from being read as separators
        // between macro arguments.
        QCOMPARE(ImageStudio::rendererContact(contact, progress, t0), (RendererContact{text, symbol}));
    }

    // The remaining time is rounded up, so 0.2 s reads "1s" and the text says "now" only at zero
    // or later. With 5 retries allowed there are 6 attempts in total, and the one announced is the
    // retry number plus one, held at 6: retry 2 gives 3, while retry 9 would give 10 and is
    // capped.
    void queueRetryCountdown_data()
    {
        QTest::addColumn<int>("msLeft"); // < -100000: paused
        QTest::addColumn<int>("attempt");
        QTest::addColumn<QString>("text");
        QTest::newRow("paused") << -1000000 << 1 << QStringLiteral("Waiting for Resume Queue");
        QTest::newRow("0.2 s rounds up") << 200 << 1 << QStringLiteral("Trying again in 1s · attempt 2 of 6");
        QTest::newRow("second retry") << 12000 << 2 << QStringLiteral("Trying again in 12s · attempt 3 of 6");
        QTest::newRow("due") << 0 << 1 << QStringLiteral("Trying again now · attempt 2 of 6");
        QTest::newRow("past") << -1500 << 1 << QStringLiteral("Trying again now · attempt 2 of 6");
        QTest::newRow("capped") << 5000 << 5 << QStringLiteral("Trying again in 5s · attempt 6 of 6");
        QTest::newRow("capped beyond") << 5000 << 9 << QStringLiteral("Trying again in 5s · attempt 6 of 6");
    }
    void queueRetryCountdown()
    {
        QFETCH(int, msLeft);
        QFETCH(int, attempt);
        QFETCH(QString, text);
        ImageQueueHold hold{ImageQueueHold::Reason::memory, {}, QUuid::createUuid(), attempt, {}};
        // A hold without a retry time is what the function reads as paused, so the field is left
        // unset for the sentinel. The value 0 is a real time, meaning due now.
        if (msLeft > -100000)
            hold.retriesAt = t0.addMSecs(msLeft);
        QCOMPARE(ImageStudio::queueRetryCountdown(hold, 5, t0), text);
    }

    // The rows follow the order in which reasons win: provider models first, then an offline
    // bridge, then missing set-up steps, and last the state of the weights.
    void readiness_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("selectedID");
        QTest::addColumn<QString>("unavailable");
        QTest::addColumn<int>("cache"); // -1 none
        QTest::addColumn<int>("setup"); // -1 none
        QTest::addColumn<bool>("kelvo");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("text");
        using C = LocalImageCacheState;
        using St = LocalImageModelSetup::Step;
        const QString local = QStringLiteral("localKelvo:flux");
        QTest::newRow("cloud") << "runware:runware:101@1"
                               << "runware:runware:101@1" << QString() << -1 << -1 << false << "cloud"
                               << QStringLiteral("Uses Runware; API key stays in keyring");
        QTest::newRow("nothing chosen") << QString() << QString() << QString() << -1 << -1 << true
                                        << "arrow.down.circle" << QStringLiteral("Choose an image model in Settings");
        // A provider model that is chosen but not listed is reported with the reason supplied,
        // after the provider's display name, even though the local bridge is running.
        QTest::newRow("unlisted provider model")
            << QString() << "runware:gone" << QStringLiteral("The model is no longer offered.") << -1 << -1 << true
            << "exclamationmark.triangle.fill"
            << QStringLiteral("Runware unavailable: The model is no longer offered.");
        // Weights that are ready do not help while the bridge is down, so the offline text wins.
        // The next two rows have the bridge up but an earlier set-up step open, and that too comes
        // before the state of the weights.
        QTest::newRow("bridge offline, ready weights") << local << local << QString() << int(C::ready) << int(St::ready)
                                                       << false << "powerplug" << QStringLiteral("Kelvo is offline");
        QTest::newRow("runtime missing") << local << local << QString() << int(C::missing) << int(St::installRuntime)
                                         << true << "powerplug" << QStringLiteral("Local images need setup");
        QTest::newRow("restart") << local << local << QString() << int(C::ready) << int(St::restartBridge) << true
                                 << "powerplug" << QStringLiteral("The local bridge needs a restart");
        QTest::newRow("ready") << local << local << QString() << int(C::ready) << int(St::ready) << true
                               << "checkmark.circle.fill"
                               << QStringLiteral("Ready on this computer; no provider key required");
        QTest::newRow("partial, download")
            << local << local << QString() << int(C::partial) << int(St::download) << true
            << "arrow.triangle.2.circlepath.circle"
            << QStringLiteral("Partly downloaded; finish the download before generating");
        QTest::newRow("missing, download")
            << local << local << QString() << int(C::missing) << int(St::download) << true << "arrow.down.circle"
            << QStringLiteral("Weights are not on this computer yet; download them before generating");
        // The cache state is the same as in the partial download row and so is the symbol, but the
        // text does not tell the user to finish a download that the app does not manage.
        QTest::newRow("partial, outside the app")
            << local << local << QString() << int(C::partial) << int(St::installedOutsideApp) << true
            << "arrow.triangle.2.circlepath.circle" << QStringLiteral("Incomplete on this computer");
        // Without set-up information the cache state alone decides. The identifier is enough to
        // treat the model as local, as no descriptor is passed, and an unknown cache state reads
        // as not installed.
        QTest::newRow("no registry, cached")
            << QString() << local << QString() << int(C::ready) << -1 << true << "checkmark.circle.fill"
            << QStringLiteral("Model cached on this computer");
        QTest::newRow("no registry, unknown")
            << QString() << local << QString() << -1 << -1 << true << "arrow.down.circle"
            << QStringLiteral("Not installed on this computer");
    }
    void readiness()
    {
        QFETCH(QString, listed);
        QFETCH(QString, selectedID);
        QFETCH(QString, unavailable);
        QFETCH(int, cache);
        QFETCH(int, setup);
        QFETCH(bool, kelvo);
        QFETCH(QString, symbol);
        QFETCH(QString, text);
        ReadinessInputs in;
        // Each field is assigned only when the row provides a value, so an absent input keeps the
        // struct's default instead of turning into an empty string or an invalid enum value.
        if (!listed.isEmpty())
            in.selectedProviderModel = describedModel(listed);
        if (!selectedID.isEmpty())
            in.selectedProviderModelID = ModelID(selectedID);
        if (!unavailable.isEmpty())
            in.unavailableMessage = unavailable;
        if (cache >= 0)
            in.cacheState = LocalImageCacheState(cache);
        if (setup >= 0)
            in.setup = LocalImageModelSetup{LocalImageModelSetup::Step(setup), QStringLiteral("Flux"),
                                            QStringLiteral("flux"), false};
        in.kelvoIsAvailable = kelvo;
        QCOMPARE(ImageStudio::readiness(in), (Readiness{symbol, text}));
    }

    // Each expected value combines a button, its enabled state and at most one of progress,
    // waiting and failure text. The rows check that a message is attached to the task it belongs
    // to and that the button is disabled whenever any local task runs.
    void localSetupPresentation_data()
    {
        using P = LocalImageSetupPresentation;
        using St = LocalImageModelSetup::Step;
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("working");
        QTest::addColumn<QString>("active");
        QTest::addColumn<int>("requested"); // -1 none, else the step it names
        QTest::addColumn<QString>("awaiting");
        QTest::addColumn<QString>("failureModel");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<std::optional<P>>("expected");

        // Takes the members in the order in which the struct declares them and wraps the result in
        // an optional, the type of the expected column. A new or moved member has to be followed
        // here.
        const auto make = [](std::optional<QString> explanation, std::optional<P::Action> action, bool enabled,
                             std::optional<QString> progress, std::optional<QString> waiting,
                             std::optional<QString> failure) {
            return std::optional(P{explanation, action, enabled, progress, waiting, failure});
        };
        const LocalImageModelSetup startSetup{St::startBridge, QStringLiteral("Flux"), {}, false};
        // The expected explanation is taken from the set-up object itself, so the rows check that
        // it is passed through and do not fix its wording. The slot builds its set-up with a
        // different third and fourth member, so the message for this step must not depend on
        // those.
        const std::optional<QString> startMessage = startSetup.message();
        const P::Download download{QStringLiteral("flux"), QStringLiteral("Flux"), true};
        const QString otherTask = QStringLiteral("Another local setup task is running. Try again when it finishes.");
        const QString downloadWaits =
            QStringLiteral("Another local setup task is running. The download can start when it finishes.");

        // When everything is ready there is no presentation at all, not one with empty fields.
        QTest::newRow("ready") << int(St::ready) << false << QString() << -1 << QString() << QString() << false
                               << std::optional<P>();
        // Weights managed outside the app get an explanation and no button. A running task changes
        // nothing here, as there is no action that would have to wait for it.
        QTest::newRow("outside the app")
            << int(St::installedOutsideApp) << true << QString() << -1 << QString() << QString() << false
            << make(LocalImageModelSetup{St::installedOutsideApp, QStringLiteral("Flux"), {}, false}.message(),
                    std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
        QTest::newRow("start, idle") << int(St::startBridge) << false << QString() << -1 << QString() << QString()
                                     << false
                                     << make(startMessage, P::StartBridge{}, true, std::nullopt, std::nullopt,
                                             std::nullopt);
        // A running render disables the button but adds no text of its own, in contrast to another
        // set-up task, which is named as the reason.
        QTest::newRow("start, while generating")
            << int(St::startBridge) << false << QString() << -1 << QString() << QString() << true
            << make(startMessage, P::StartBridge{}, false, std::nullopt, std::nullopt, std::nullopt);
        // The status message is shown as progress because the requested action is the one on this
        // button. In the next row the running task was requested for the runtime, so this button
        // shows a waiting note instead.
        QTest::newRow("start, pressed and running")
            << int(St::startBridge) << true << QString() << int(St::startBridge) << QString() << QString() << false
            << make(startMessage, P::StartBridge{}, false, QStringLiteral("Working…"), std::nullopt, std::nullopt);
        QTest::newRow("start, another task")
            << int(St::startBridge) << true << QString() << int(St::installRuntime) << QString() << QString() << false
            << make(startMessage, P::StartBridge{}, false, std::nullopt, otherTask, std::nullopt);
        QTest::newRow("download, idle with its failure")
            << int(St::download) << false << QString() << -1 << QString() << QStringLiteral("flux") << false
            << make(std::nullopt, download, true, std::nullopt, std::nullopt, QStringLiteral("Disk full."));
        QTest::newRow("download, failure of another model")
            << int(St::download) << false << QString() << -1 << QString() << QStringLiteral("other") << false
            << make(std::nullopt, download, true, std::nullopt, std::nullopt, std::nullopt);
        // The status still holds an earlier failure for the same model. While the new download
        // runs, its progress is shown and the old failure is left out.
        QTest::newRow("download running")
            << int(St::download) << true << QStringLiteral("flux") << int(St::download) << QString()
            << QStringLiteral("flux") << false
            << make(std::nullopt, download, false, QStringLiteral("Working…"), std::nullopt, std::nullopt);
        // No task is running any more, but the button stays disabled until the list confirms the
        // downloaded weights. Otherwise the same download could be started again in between.
        QTest::newRow("download, awaiting the list")
            << int(St::download) << false << QString() << -1 << QStringLiteral("flux") << QString() << false
            << make(std::nullopt, download, false, QStringLiteral("Checking Flux’s downloaded weights…"), std::nullopt,
                    std::nullopt);
        // Another model is being downloaded and no request is recorded, so the active model
        // identifier alone has to show that the task belongs to someone else.
        QTest::newRow("download, another task")
            << int(St::download) << true << QStringLiteral("other") << -1 << QString() << QString() << false
            << make(std::nullopt, download, false, std::nullopt, downloadWaits, std::nullopt);
    }
    void localSetupPresentation()
    {
        using P = LocalImageSetupPresentation;
        using St = LocalImageModelSetup::Step;
        QFETCH(int, step);
        QFETCH(bool, working);
        QFETCH(QString, active);
        QFETCH(int, requested);
        QFETCH(QString, awaiting);
        QFETCH(QString, failureModel);
        QFETCH(bool, generating);
        QFETCH(std::optional<P>, expected);
        // The last member is what makes the expected download a resumed one, so it must agree with
        // the final value of the download action in the table.
        const LocalImageModelSetup setup{St(step), QStringLiteral("Flux"), QStringLiteral("flux"), true};
        LocalImageDownloadStatus status;
        status.isWorking = working;
        status.message = QStringLiteral("Working…");
        if (!active.isEmpty())
            status.activeModelID = active;
        if (!failureModel.isEmpty())
            status.failure = LocalImageDownloadFailure{failureModel, QStringLiteral("Disk full.")};
        // The table stores the pressed action as the number of the step it belongs to. A value
        // without a branch here, including -1, leaves the action empty.
        std::optional<P::Action> pressed;
        if (requested == int(St::startBridge))
            pressed = P::StartBridge{};
        else if (requested == int(St::installRuntime))
            pressed = P::InstallRuntime{};
        else if (requested == int(St::download))
            pressed = P::Download{QStringLiteral("flux"), QStringLiteral("Flux"), true};
        QCOMPARE(ImageStudio::localSetupPresentation(
                     setup, status, pressed, awaiting.isEmpty() ? std::nullopt : std::optional(awaiting), generating),
                 expected);
    }

    void setupActionTitlesAndEquality()
    {
        using P = LocalImageSetupPresentation;
        const P::Action fresh = P::Download{QStringLiteral("m"), QStringLiteral("Flux"), false};
        const P::Action resumes = P::Download{QStringLiteral("m"), QStringLiteral("Flux"), true};
        // The two actions differ only in the resume flag, and equality must take it into account.
        // The flag also changes the title, which then no longer names the model.
        QVERIFY(fresh != resumes);
        QCOMPARE(P::title(fresh), QStringLiteral("Download Flux"));
        QCOMPARE(P::title(resumes), QStringLiteral("Resume Download"));
        QCOMPARE(P::symbol(resumes), QStringLiteral("arrow.clockwise.circle"));
        QCOMPARE(P::title(P::InstallRuntime{}), QStringLiteral("Install Local Image Runtime"));
    }

    void galleryItemsAndSingleImage()
    {
        QList<GeneratedImage> images(3);
        images[0].data = pngBytes('a');
        const auto items = GeneratedImageGalleryItem::items(images);
        // Positions count from 1 because they are spoken to the user, while the list index starts
        // at 0.
        QCOMPARE(items.at(0).position, 1);
        QCOMPARE(items.at(0).total, 3);
        QCOMPARE(items.at(0).spokenName(), QStringLiteral("Generated image 1 of 3"));
        // The last item is checked here, to show that each item carries the identifiers of the
        // whole gallery in order and not only its own or those before it.
        QCOMPARE(items.at(2).galleryIDs, (QList<QUuid>{images[0].id, images[1].id, images[2].id}));

        GeneratedImage urlOnly;
        urlOnly.url = QUrl(QStringLiteral("http://127.0.0.1:5300/out/a.png"));
        const auto single = LightboxPresentation::singleImage(urlOnly, QStringLiteral("T"));
        QVERIFY(single.item.galleryIDs.isEmpty());
        QVERIFY(!single.allowsReuse);
        QCOMPARE(single.revealIdentity.ids, QSet<QUuid>{urlOnly.id});
        QCOMPARE(single.revealIdentity.urls, QSet<QString>{urlOnly.url->toString()});
        // An image known only by its address has no bytes to hash, so its identity consists of the
        // identifier and the address.
        QVERIFY(single.revealIdentity.digests.isEmpty());
        GeneratedImage empty;
        // Data that is present but empty must not produce a digest. The digest of no bytes is the
        // same for every empty image and would make unrelated images look identical.
        empty.data = QByteArray();
        QVERIFY(LightboxPresentation::singleImage(empty, std::nullopt).revealIdentity.digests.isEmpty());
    }

    // The step is appended to the preview address, so the address changes with each step. It is
    // left out when there is no progress, and a finished output takes priority over the preview
    // and is used unchanged.
    void livePreviewURL_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<int>("step"); // -1: no progress
        QTest::addColumn<QString>("loaded");
        const QString base = QStringLiteral("http://127.0.0.1:5300/api/image/jobs/ab/preview");
        QTest::newRow("no query") << QString() << base << 7 << base + QStringLiteral("?step=7");
        // The escaped ampersand in the existing query has to survive. If it were decoded while the
        // step is added, the value a&b would fall apart into two query items.
        QTest::newRow("after existing items") << QString() << base + QStringLiteral("?size=256&v=a%26b") << 7
                                              << base + QStringLiteral("?size=256&v=a%26b&step=7");
        QTest::newRow("no progress: unchanged")
            << QString() << base + QStringLiteral("?size=256") << -1 << base + QStringLiteral("?size=256");
        QTest::newRow("the output wins") << QStringLiteral("http://127.0.0.1:5300/out.png") << base << 7
                                         << QStringLiteral("http://127.0.0.1:5300/out.png");
        QTest::newRow("nothing") << QString() << QString() << 7 << QString();
    }
    void livePreviewURL()
    {
        QFETCH(QString, output);
        QFETCH(QString, preview);
        QFETCH(int, step);
        QFETCH(QString, loaded);
        PreviewSource source;
        if (!output.isEmpty())
            source.outputURL = QUrl(output);
        if (!preview.isEmpty())
            source.previewURL = QUrl(preview);
        if (step >= 0)
            source.progress = progressAt(step);
        const std::optional<QUrl> url = ImageStudio::livePreviewURL(source);
        // The fully encoded form is compared so that a change in the escaping is visible in the
        // result.
        QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), loaded);
    }

    // Scheme, host and port must equal those of the bridge and the address may carry no user name
    // or password, while the path and query are free. The four rejected web addresses differ from
    // the bridge in one respect each, so every condition is tested by itself.
    void onlyBridgeURLsAreLoaded_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loadable");
        QTest::newRow("bridge") << "http://127.0.0.1:5300/p.png?step=2" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("other host") << "http://example.com:5300/p.png" << false;
        QTest::newRow("other port") << "http://127.0.0.1:5301/p.png" << false;
        QTest::newRow("other scheme") << "https://127.0.0.1:5300/p.png" << false;
        QTest::newRow("credentials") << "http://user:pw@127.0.0.1:5300/p.png" << false;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << false;
    }
    void onlyBridgeURLsAreLoaded()
    {
        QFETCH(QString, url);
        QFETCH(bool, loadable);
        QCOMPARE(isLoadablePreviewURL(QUrl(url), QUrl(QStringLiteral("http://127.0.0.1:5300"))), loadable);
    }

    // A reveal keyed on the token holds through the steps of one image and ends with the next.
    void previewIdentityKeepsTheTokenPerImage()
    {
        const QUuid first = QUuid::createUuid();
        PreviewSource step1;
        step1.previewImageData = pngBytes('1');
        PreviewSource step2;
        step2.previewImageData = pngBytes('2');
        // The finished source keeps the preview bytes of the last step and adds the output, so the
        // output has to take over while old preview data is still there.
        PreviewSource finished = step2;
        finished.outputImageData = pngBytes('F');
        const auto a = livePreviewIdentity(step1, {}, first);
        // The bytes of the two steps differ and neither has an address, so the token is the one
        // thing the identities can have in common. The last check uses the same bytes with a new
        // token and expects no overlap.
        QVERIFY(a.sharesMemberWith(livePreviewIdentity(step2, {}, first)));
        QVERIFY(a.sharesMemberWith(livePreviewIdentity(finished, {}, first)));
        QVERIFY(!a.sharesMemberWith(livePreviewIdentity(step2, {}, QUuid::createUuid())));
    }

    void previewLightbox()
    {
        const QUuid token = QUuid::createUuid();
        QList<GeneratedImage> images(2);
        images[0].data = pngBytes('x');
        images[1].data = pngBytes('y');
        PreviewSource source;
        // The output equals the second image of the list and the preview equals none of them. A
        // match at position 2 therefore shows that the output was looked up and not the preview.
        source.outputImageData = pngBytes('y');
        source.previewImageData = pngBytes('p');
        // The output's bytes are shown, and they are the second image of the grid.
        const auto matched = ImageStudio::previewLightbox(source, images, token);
        QVERIFY(matched);
        QCOMPARE(matched->item.image.id, images[1].id);
        QCOMPARE(matched->item.position, 2);
        QVERIFY(matched->allowsReuse);
        QVERIFY(!matched->title);
        QVERIFY(matched->revealIdentity.ids.contains(images[1].id));
        // The token is stored as text without braces, so code that looks it up has to format it in
        // the same way.
        QVERIFY(matched->revealIdentity.tokens.contains(token.toString(QUuid::WithoutBraces)));

        PreviewSource step;
        // These four bytes begin a JPEG file, so the expected MIME type has to come from the
        // content itself. The bytes match no image in the list, and the result stands alone: 1 of
        // 1, with its own title and without reuse.
        step.previewImageData = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(8, 'j');
        const auto alone = ImageStudio::previewLightbox(step, images, token);
        QVERIFY(alone);
        QCOMPARE(alone->item.position, 1);
        QCOMPARE(alone->item.total, 1);
        QVERIFY(alone->item.galleryIDs.isEmpty());
        QVERIFY(!alone->allowsReuse);
        QCOMPARE(alone->title, QStringLiteral("Image preview"));
        QCOMPARE(alone->item.image.mimeType, QStringLiteral("image/jpeg"));

        PreviewSource located;
        located.previewURL = QUrl(QStringLiteral("http://127.0.0.1:5300/p.png"));
        // Progress is set to show that the lightbox keeps the address as given: the expected
        // address has no step item, unlike the one built by livePreviewURL.
        located.progress = progressAt(4);
        const auto byURL = ImageStudio::previewLightbox(located, images, token);
        QVERIFY(byURL);
        QCOMPARE(byURL->item.image.url, located.previewURL);
        // Without bytes there is no content to inspect, so the type stays unknown and is not
        // guessed from the file extension.
        QVERIFY(!byURL->item.image.mimeType);
        QVERIFY(!ImageStudio::previewLightbox(PreviewSource{}, images, token));
    }

    // A history in the gallery's files: the shown bytes are the image whose file their digest
    // names, not another of their size, nor one whose name only ends with it.
    void theShownBytesMatchTheImageInTheirFile()
    {
        const QByteArray shown = pngBytes('s');
        const QString name = imageGalleryContentFileName(shown);
        // Gives each image a path and a size but no bytes in memory. The test writes no files at
        // these paths, so the match has to come from the file name. The size is the same for all
        // three, which makes it useless for telling them apart.
        const auto inFile = [&](const QString &path) {
            GeneratedImage image;
            image.file = StoredFile{path, shown.size()};
            return image;
        };
        // The first file is named after other bytes of equal length, the second has the right name
        // with an extra x in front, and the third matches exactly. Matching by size would stop at
        // the first and matching by the end of the path at the second.
        const QList<GeneratedImage> images{inFile(QStringLiteral("/g/") + imageGalleryContentFileName(pngBytes('t'))),
                                           inFile(QStringLiteral("/g/x") + name), inFile(QStringLiteral("/g/") + name)};
        PreviewSource source;
        source.outputImageData = shown;
        const auto matched = ImageStudio::previewLightbox(source, images, QUuid::createUuid());
        QVERIFY(matched);
        QCOMPARE(matched->item.image.id, images[2].id);
        QVERIFY(livePreviewIdentity(source, images, QUuid::createUuid()).ids.contains(images[2].id));
        // With the exact match left out of the list, the near match with the extra x must still be
        // refused, not accepted as the best remaining candidate.
        QVERIFY(!livePreviewIdentity(source, images.first(2), QUuid::createUuid()).ids.contains(images[1].id));
    }
};

// Creates a core application without a GUI, so the tests run on a machine with no display. The
// class with Q_OBJECT is defined in a source file, so the generated moc code has to be included
// below it, where the class is already complete.
QTEST_GUILESS_MAIN(tst_ImageStudioPresentation)
#include "tst_ImageStudioPresentation.moc"
