// The writer's request for a prompt rewrite and the reading of its reply, as tables.

#include "ImageWorkspaceRecords.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// rawID carries the provider before its first colon. Without options the descriptor says nothing
// about guidance or negative prompts, a case the asksForNegative table uses.
ModelDescriptor model(const QString &rawID, const QString &displayName,
                      std::optional<ImageModelOptions> options = std::nullopt)
{
    ModelDescriptor d;
    d.id = ModelID(rawID);
    d.displayName = displayName;
    d.imageOptions = options;
    return d;
}

// Negative prompts are supported in both variants, so a table row that passes false changes
// guidance alone.
ImageModelOptions guided(bool supportsGuidance = true)
{
    ImageModelOptions options;
    options.supportsGuidance = supportsGuidance;
    options.supportsNegativePrompt = true;
    return options;
}

// The guidance texts are expected word for word inside the system message, between the line naming
// the target and the reply format. Rewording them in the product means rewording them here.
const QString flux2Guidance =
    u"Write one flowing natural-language paragraph of about 50 to 90 words: main subject first, then setting, "
    u"composition, lighting, color palette, materials, and camera, lens, or medium. Prefer concrete visual nouns over "
    u"stacked adjectives. This model has no negative prompt, so describe what should appear rather than what to "
    u"avoid. Put any text that must appear in double quotes."_s;
const QString sdGuidance = u"Write comma-separated descriptive phrases, most important first: subject, key details, "
                           u"setting, lighting, style or medium, and quality terms. Keep it under about 75 words."_s;

} // namespace

// ModelDescriptor is used as a column type, and test tables store their cells by metatype. The
// macro specialises a Qt template, so it stands outside the unnamed namespace and before the first
// use.
Q_DECLARE_METATYPE(ModelDescriptor)

class tst_ImagePromptRewrite : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Most rows guard the order in which the rules apply, not just a single match. A family named
    // in the text beats the provider, the provider decides when the text says nothing, and generic
    // is what remains.
    void targetFamily_data()
    {
        QTest::addColumn<QString>("rawID");
        QTest::addColumn<QString>("name");
        QTest::addColumn<ImagePromptFamily>("family");
        QTest::newRow("flux 2 dev on hugging face")
            << u"huggingFace:black-forest-labs/FLUX.2-dev"_s << u"FLUX.2 [dev]"_s << ImagePromptFamily::flux2;
        // The name contains both "FLUX 3" and "Klein", and the next row shows that Klein alone
        // means flux2. The test for FLUX 3 therefore has to come first.
        QTest::newRow("flux 3 wins over klein")
            << u"runware:bfl:5@1"_s << u"FLUX 3 Image Klein"_s << ImagePromptFamily::flux3;
        QTest::newRow("klein alone is flux 2") << u"runware:bfl:4@1"_s << u"Klein 9B"_s << ImagePromptFamily::flux2;
        // The provider alone would give gptImage, yet the name says FLUX.1 and wins. The SDXL row
        // under the gemini provider checks the same rule.
        QTest::newRow("flux 1 schnell from openAI")
            << u"openAI:flux-schnell"_s << u"FLUX.1 Schnell"_s << ImagePromptFamily::flux1;
        QTest::newRow("z-image") << u"localKelvo:z-image-turbo"_s << u"Z Image Turbo"_s << ImagePromptFamily::zImage;
        QTest::newRow("qwen image edit") << u"runware:x"_s << u"qwen-image-edit"_s << ImagePromptFamily::qwenImage;
        QTest::newRow("sdxl on gemini") << u"gemini:x"_s << u"Juggernaut SDXL"_s << ImagePromptFamily::stableDiffusion;
        QTest::newRow("pony") << u"runware:civitai:1"_s << u"Pony Diffusion"_s << ImagePromptFamily::stableDiffusion;
        QTest::newRow("openAI by provider")
            << u"openAI:gpt-image-1"_s << u"gpt-image-1"_s << ImagePromptFamily::gptImage;
        // Neither "pic" nor "Pic" hints at a family, so the result can come from the provider
        // alone.
        QTest::newRow("xAI by provider") << u"xAI:pic"_s << u"Pic"_s << ImagePromptFamily::grokImage;
        // The display name "Nano" gives no hint and the provider is a router for many models, so
        // the match has to come from the model part of the raw id. The grok row works the same
        // way.
        QTest::newRow("gemini by name on openRouter")
            << u"openRouter:google/gemini-2.5-flash-image"_s << u"Nano"_s << ImagePromptFamily::geminiImage;
        QTest::newRow("dall-e by name") << u"openRouter:x"_s << u"DALL-E 3"_s << ImagePromptFamily::gptImage;
        QTest::newRow("grok by name") << u"openRouter:x/grok-2-image"_s << u"G"_s << ImagePromptFamily::grokImage;
        QTest::newRow("case of the name is folded")
            << u"runware:x"_s << u"STABLE DIFFUSION 3"_s << ImagePromptFamily::stableDiffusion;
        QTest::newRow("generic") << u"runware:civitai:9"_s << u"Photon"_s << ImagePromptFamily::generic;
    }
    void targetFamily()
    {
        QFETCH(QString, rawID);
        QFETCH(QString, name);
        QFETCH(ImagePromptFamily, family);
        QCOMPARE(ImagePromptRewrite::targetFamily(model(rawID, name)), family);
    }

    // Three things must hold together: the family takes a negative prompt, options are present,
    // and guidance is supported. The raw id is neutral, so the family comes from the display name.
    void asksForNegative_data()
    {
        QTest::addColumn<ModelDescriptor>("target");
        QTest::addColumn<bool>("asks");
        QTest::newRow("sd with guidance") << model(u"runware:x"_s, u"SDXL"_s, guided()) << true;
        QTest::newRow("sd without options") << model(u"runware:x"_s, u"SDXL"_s) << false;
        QTest::newRow("sd without guidance") << model(u"runware:x"_s, u"SDXL"_s, guided(false)) << false;
        // The options claim support for guidance and a negative prompt, and the answer is still
        // no: the family overrules what the descriptor offers.
        QTest::newRow("flux 2 never") << model(u"runware:x"_s, u"FLUX.2"_s, guided()) << false;
        QTest::newRow("generic with guidance") << model(u"runware:x"_s, u"Photon"_s, guided()) << true;
    }
    void asksForNegative()
    {
        QFETCH(ModelDescriptor, target);
        QFETCH(bool, asks);
        QCOMPARE(ImagePromptRewrite::asksForNegative(target), asks);
    }

    // The shape comes from comparing width with height: 1536 > 1024 is landscape, 1024 < 1536 is
    // portrait. An empty shape in the table stands for no result.
    void sizeShape_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("shape");
        QTest::newRow("square") << u"1024x1024"_s << u"square"_s;
        QTest::newRow("landscape") << u"1536x1024"_s << u"landscape"_s;
        QTest::newRow("portrait, capital X") << u"1024X1536"_s << u"portrait"_s;
        QTest::newRow("auto") << u"auto"_s << QString();
        // Spaces around the separator make the size unreadable; they are not trimmed away.
        QTest::newRow("spaces") << u"1024 x 768"_s << QString();
        // A zero side gives no shape, although 0 < 768 would otherwise read as portrait.
        QTest::newRow("zero") << u"0x768"_s << QString();
        QTest::newRow("three numbers") << u"1x2x3"_s << QString();
        // The empty piece between the two separators is dropped, leaving 1024 and 768, so this
        // still counts as two numbers. Three real numbers in the row above do not.
        QTest::newRow("doubled separator") << u"1024xx768"_s << u"landscape"_s;
        // Signs are refused even on a number that would be positive without its sign.
        QTest::newRow("signed") << u"+10x-10"_s << QString();
    }
    void sizeShape()
    {
        QFETCH(QString, size);
        QFETCH(QString, shape);
        QCOMPARE(ImagePromptRewrite::sizeShape(size).value_or(QString()), shape);
    }

    // The writer's two messages, word for word, per kind and reply format.
    void systemPrompt_data()
    {
        // The rows pair each rewrite kind with a different combination of size and reply format.
        // The flux2 target gets the one-line format, the Stable Diffusion target the two-line one.
        QTest::addColumn<ImagePromptRewrite>("kind");
        QTest::addColumn<ModelDescriptor>("target");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("user");
        const ModelDescriptor flux2 = model(u"huggingFace:black-forest-labs/FLUX.2-dev"_s, u"FLUX.2 [dev]"_s, guided());
        const ModelDescriptor sd = model(u"runware:civitai:1"_s, u"Juggernaut SDXL"_s, guided());
        // The target is guided, but its family takes no negative prompt. The system message
        // therefore asks for the prompt alone, and the user message leaves out the current
        // negative prompt although the test passes one in.
        QTest::newRow("enhance, one line")
            << ImagePromptRewrite::enhance() << flux2 << u"1024x1536"_s
            << u"You rewrite image-generation prompts so the target image model produces its strongest result. Keep "
               u"the person's subject, intent, and any exact text unchanged. Add the concrete visual detail they "
               u"implied but did not state. Do not add people, brands, logos, or text they did not ask for, and do "
               u"not change what the image is of. If the prompt is already detailed, tighten it rather than padding "
               u"it.\nTarget image model: FLUX.2 [dev] (FLUX.2). Output size: 1024x1536, portrait.\n"_s
                   + flux2Guidance
                   + u"\nReply with only the improved prompt: no heading, label, quotes, or explanation."_s
            << u"Prompt: a fox"_s;
        // "auto" has no shape, so the sentence about the output size is left out and the target
        // line ends after the family name.
        QTest::newRow("remix, two lines")
            << ImagePromptRewrite::remix() << sd << u"auto"_s
            << u"You write one alternate image prompt for the same idea. Keep the subject and any exact text. Change "
               u"the composition, lighting, setting, or medium so the picture would come out differently. Do not add "
               u"people, brands, logos, or text they did not ask for. Do not return the prompt unchanged.\nTarget "
               u"image model: Juggernaut SDXL (Stable Diffusion).\n"_s
                   + sdGuidance
                   + u"\nReply with exactly two lines and nothing else:\nPROMPT: <one alternate prompt>\nNEGATIVE: "
                     u"<short comma-separated list of things to avoid>"_s
            << u"Prompt: a fox\nCurrent negative prompt: blurry"_s;
        // The direction is trimmed and gets a line of its own between the prompt and the current
        // negative prompt.
        QTest::newRow("steer")
            << ImagePromptRewrite::steer(u"  at night \n"_s) << sd << u"1024x1024"_s
            << u"You revise an image prompt by applying the person's direction and leaving the rest of their intent "
               u"in place. Apply the person's direction even when it changes the setting, lighting, composition, or "
               u"style. Keep the subject and any exact text unless the direction changes them. Do not add people, "
               u"brands, logos, or text they did not ask for.\nTarget image model: Juggernaut SDXL (Stable "
               u"Diffusion). Output size: 1024x1024, square.\n"_s
                   + sdGuidance
                   + u"\nReply with exactly two lines and nothing else:\nPROMPT: <the revised prompt>\nNEGATIVE: "
                     u"<short comma-separated list of things to avoid>"_s
            << u"Prompt: a fox\nDirection: at night\nCurrent negative prompt: blurry"_s;
    }
    void systemPrompt()
    {
        QFETCH(ImagePromptRewrite, kind);
        QFETCH(ModelDescriptor, target);
        QFETCH(QString, size);
        QFETCH(QString, system);
        QFETCH(QString, user);
        // Taken from the target instead of a table column, so the format a row expects has to
        // agree with the asksForNegative rules.
        const bool asks = ImagePromptRewrite::asksForNegative(target);
        // Prompt and negative prompt go in with surrounding white space, while the expected
        // messages hold them trimmed.
        const QList<ChatMessage> request =
            ImagePromptRewrite::systemPrompt(u"  a fox\n"_s, u" blurry "_s, target, size, asks, kind);
        QCOMPARE(request.size(), 2);
        QCOMPARE(request.at(0).role, ChatMessage::Role::system);
        QCOMPARE(request.at(0).content, system);
        QCOMPARE(request.at(1).role, ChatMessage::Role::user);
        QCOMPARE(request.at(1).content, user);
        QVERIFY(request.at(0).attachments.isEmpty() && request.at(1).attachments.isEmpty());
        // Both messages are built in one call and still need separate ids.
        QVERIFY(request.at(0).id != request.at(1).id);
    }

    // Each row feeds one habit of a writer model, such as labels, fences, notes, quotes or
    // thinking blocks, and names what must remain of it.
    void parseReply_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("asksForNegative");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("negative");
        // Stands for no value in both result columns. In the prompt column it means that the whole
        // reply was rejected.
        const QString none = u"<none>"_s;
        QTest::newRow("two lines") << u"PROMPT: a red fox at dawn\nNEGATIVE: blurry, watermark"_s << true
                                   << u"a red fox at dawn"_s << u"blurry, watermark"_s;
        // The NEGATIVE line is still recognised when nobody asked for it; it is dropped instead of
        // ending up in the prompt.
        QTest::newRow("negative not asked for is dropped")
            << u"PROMPT: a red fox\nNEGATIVE: blurry"_s << false << u"a red fox"_s << none;
        // Bold marks, letter case, the longer label "negative prompt" and a space before the colon
        // are all accepted.
        QTest::newRow("label forms") << u"**Prompt:** a fox\nnegative prompt : dull"_s << true << u"a fox"_s
                                     << u"dull"_s;
        QTest::newRow("label without space") << u"Prompt:a fox"_s << false << u"a fox"_s << none;
        // A PROMPT label starts the prompt afresh, so "Sure!" and "one" are both discarded.
        // Unlabelled lines after it are added, which gives "two" and "more" on separate lines.
        QTest::newRow("a later label replaces earlier lines")
            << u"Sure!\nPROMPT: one\nPROMPT: two\nmore"_s << false << u"two\nmore"_s << none;
        // Text without a label counts as the prompt until NEGATIVE appears. The line after that
        // belongs to neither result.
        QTest::newRow("lines after NEGATIVE are skipped")
            << u"a fox\nNEGATIVE: x\nstill negative"_s << true << u"a fox"_s << u"x"_s;
        // Without a prompt there is no result at all, so the negative text is lost as well, even
        // though it was asked for.
        QTest::newRow("only a negative line") << u"NEGATIVE: blurry"_s << true << none << none;
        QTest::newRow("fence with language tag")
            << u"```text\n\na fox in snow\n```"_s << false << u"a fox in snow"_s << none;
        // A note ends the prompt: its own line and whatever follows are cut. On the first line the
        // same words are kept, as the next row shows, or nothing would be left.
        QTest::newRow("note cut") << u"a fox\nNote: I added warm light\nmore"_s << false << u"a fox"_s << none;
        QTest::newRow("first line never cut") << u"Note: a fox"_s << false << u"Note: a fox"_s << none;
        QTest::newRow("quoted") << u"\"a fox\""_s << false << u"a fox"_s << none;
        // A pair of quotes is removed, but a single character cannot be both the opening and the
        // closing one.
        QTest::newRow("lone quote stays") << u"\""_s << false << u"\""_s << none;
        QTest::newRow("think block") << u"<THINK>plan</think>\n a fox"_s << false << u"a fox"_s << none;
        // Each block is taken out separately. Removing everything from the first opening tag to
        // the last closing tag would lose "fox".
        QTest::newRow("two think blocks")
            << u"<think>a</think>fox<think>b</think> den"_s << false << u"fox den"_s << none;
        // Without a closing tag there is no telling where the thinking ends, so the rest of the
        // reply is dropped and no prompt remains.
        QTest::newRow("unclosed think block") << u"<think>still thinking a fox"_s << false << none << none;
        QTest::newRow("closing tag alone stays") << u"a fox</think>"_s << false << u"a fox</think>"_s << none;
        QTest::newRow("empty") << u"  \n "_s << false << none << none;
        QTest::newRow("4,000 characters") << QString(4000, u'a') << false << QString(4000, u'a') << none;
        // One character over the limit rejects the reply; it is not shortened to fit.
        QTest::newRow("4,001 characters") << QString(4001, u'a') << false << none << none;
        // A flag is one character however many code units it takes.
        const QString flags = QString(u"🇫🇷"_s).repeated(4000);
        // A flag takes two code points and four UTF-16 units, so this text has 16,000 units and
        // still passes. A limit checked with QString::size() would refuse it.
        QTest::newRow("4,000 flags") << flags << false << flags << none;
    }
    void parseReply()
    {
        QFETCH(QString, reply);
        QFETCH(bool, asksForNegative);
        QFETCH(QString, prompt);
        QFETCH(QString, negative);
        const std::optional<ImagePromptRewrite::ParsedReply> parsed =
            ImagePromptRewrite::parseReply(reply, asksForNegative);
        // Maps a rejected reply to the marker used in the table, so both outcomes go through one
        // comparison.
        QCOMPARE(parsed ? parsed->prompt : u"<none>"_s, prompt);
        QCOMPARE(parsed && parsed->negativePrompt ? *parsed->negativePrompt : u"<none>"_s, negative);
    }

    // The cleaning without the reading of labels: fences, closing notes and wrapping quotes go,
    // the remaining text is returned as it is.
    void strippingCodeFence_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("fenced") << u"```\nA harbour at dusk\n```"_s << u"A harbour at dusk"_s;
        // The opening line is removed together with its language tag even though no closing fence
        // follows, as in an answer that was cut short.
        QTest::newRow("fence without its end") << u"```markdown\nA harbour"_s << u"A harbour"_s;
        QTest::newRow("notes section") << u"A harbour\n\nNotes: the boats are guessed"_s << u"A harbour"_s;
        // The heading is recognised despite its indent, its brackets and the absence of a colon.
        QTest::newRow("analysis in brackets") << u"A harbour\n  [Analysis] lighting"_s << u"A harbour"_s;
        // The quotes wrap the text only once the fence is gone, so the fence has to be removed
        // first.
        QTest::newRow("quotes inside a fence") << u"```\n\"A harbour\"\n```"_s << u"A harbour"_s;
        // Unlike parseReply, this function does not interpret PROMPT, so the label stays in the
        // text.
        QTest::newRow("labels stay") << u"PROMPT: A harbour"_s << u"PROMPT: A harbour"_s;
        QTest::newRow("white space only") << u" \t\n"_s << QString();
    }
    void strippingCodeFence()
    {
        QFETCH(QString, answer);
        QFETCH(QString, cleaned);
        // The qualifier is needed: inside this class the plain name means the test slot, which
        // hides the function under test.
        QCOMPARE(tessary::strippingCodeFence(answer), cleaned);
    }

    // The note shows the direction on one line and at most 80 characters long, counting the
    // ellipsis.
    void notes_data()
    {
        QTest::addColumn<ImagePromptRewrite>("kind");
        QTest::addColumn<QString>("note");
        QTest::newRow("enhance") << ImagePromptRewrite::enhance() << u"Rewritten for FLUX.2 [dev] by Writer."_s;
        QTest::newRow("remix") << ImagePromptRewrite::remix() << u"Remixed for FLUX.2 [dev] by Writer."_s;
        // Runs of spaces, tabs and line breaks become one space and the ends are trimmed, so the
        // note stays on a single line.
        QTest::newRow("steer, words joined") << ImagePromptRewrite::steer(u" warmer \n\t light "_s)
                                             << u"Steered toward warmer light for FLUX.2 [dev] by Writer."_s;
        QTest::newRow("steer, 80 characters kept")
            << ImagePromptRewrite::steer(QString(80, u'd'))
            << u"Steered toward "_s + QString(80, u'd') + u" for FLUX.2 [dev] by Writer."_s;
        // 120 characters are cut to 79 plus the ellipsis, which makes 80. The row above shows that
        // exactly 80 are kept whole.
        QTest::newRow("steer, 120 characters cut")
            << ImagePromptRewrite::steer(QString(120, u'd'))
            << u"Steered toward "_s + QString(79, u'd') + u"… for FLUX.2 [dev] by Writer."_s;
        // 81 flags are one over the limit, so 79 whole flags and the ellipsis remain. Cutting by
        // UTF-16 units could leave half a flag in front of the ellipsis.
        QTest::newRow("steer, flags are not split")
            << ImagePromptRewrite::steer(QString(u"🇫🇷"_s).repeated(81))
            << u"Steered toward "_s + QString(u"🇫🇷"_s).repeated(79) + u"… for FLUX.2 [dev] by Writer."_s;
    }
    void notes()
    {
        QFETCH(ImagePromptRewrite, kind);
        QFETCH(QString, note);
        // The note uses the display names of both models; the raw ids do not appear in it.
        const ModelDescriptor target = model(u"huggingFace:black-forest-labs/FLUX.2-dev"_s, u"FLUX.2 [dev]"_s);
        const ModelDescriptor writer = model(u"openAI:w"_s, u"Writer"_s);
        QCOMPARE(ImagePromptRewrite::enhancementNote(kind, target, writer), note);
    }
};

// Text and tables need no screen, so a core application without the GUI is enough. A test that
// touches GUI classes would need QTEST_MAIN instead.
QTEST_GUILESS_MAIN(tst_ImagePromptRewrite)
#include "tst_ImagePromptRewrite.moc"
