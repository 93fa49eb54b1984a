// The writer's request for an image prompt rewrite and the reading of its reply.

#include "ImageWorkspaceRecords.h"

#include "UnicodeText.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Lines as the writer's reply breaks them, empty ones kept.
QStringList replyLines(const QString &text)
{
    static const QRegularExpression breaks(u"\r\n|[\n\r\u000B\u000C\u0085\u2028\u2029]"_s);
    return text.split(breaks);
}

bool containsAny(const QString &text, std::initializer_list<QStringView> needles)
{
    for (QStringView needle : needles) {
        if (text.contains(needle))
            return true;
    }
    return false;
}

QString modelNameAfterProvider(const ModelID &id)
{
    const QString &raw = id.rawValue();
    const qsizetype colon = raw.indexOf(u':');
    return colon < 0 ? raw : raw.mid(colon + 1);
}

QString familyGuidance(ImagePromptFamily family)
{
    switch (family) {
    case ImagePromptFamily::flux3:
        return u"Write one complete natural-language scene caption: framing and medium, main subject and its "
               u"position, background, lighting, colors, and materials. Expand a short request into the full "
               u"intended image while preserving the person's intent. For an edit, describe the entire desired "
               u"result with the change folded in. Preserve any supplied layout tags and bounding-box JSON exactly. "
               u"This model has no negative prompt or distilled guidance control. Put requested visible text in "
               u"double quotes."_s;
    case ImagePromptFamily::flux2:
        return u"Write one flowing natural-language paragraph of about 50 to 90 words: main subject first, then "
               u"setting, composition, lighting, color palette, materials, and camera, lens, or medium. Prefer "
               u"concrete visual nouns over stacked adjectives. This model has no negative prompt, so describe what "
               u"should appear rather than what to avoid. Put any text that must appear in double quotes."_s;
    case ImagePromptFamily::flux1:
        return u"Write a natural-language description of about 40 to 80 words: subject first, then setting, "
               u"composition, lighting, and style. Avoid keyword lists. Put any text that must appear in double "
               u"quotes."_s;
    case ImagePromptFamily::zImage:
        return u"Write a precise, photographic natural-language description of about 40 to 80 words: subject, "
               u"setting, lighting, lens or framing, and texture. This model favors realism and renders short text "
               u"well; put any text that must appear in double quotes."_s;
    case ImagePromptFamily::qwenImage:
        return u"Write a detailed natural-language description of up to about 150 words. This model renders text "
               u"and typography very well: put every piece of text that must appear in double quotes and say where "
               u"it goes and how it looks. Describe layout, subject, setting, lighting, and style."_s;
    case ImagePromptFamily::gptImage:
        return u"Write a detailed natural-language description of up to about 150 words. This model follows layout "
               u"and composition instructions closely and can render text: describe the subject, arrangement, style "
               u"or medium, lighting, and mood, and put any text that must appear in double quotes."_s;
    case ImagePromptFamily::geminiImage:
        return u"Write a descriptive narrative paragraph of about 60 to 120 words rather than a keyword list: "
               u"subject, setting, composition, lighting, and style, using photography or art-medium terms where "
               u"they fit. Put any text that must appear in double quotes."_s;
    case ImagePromptFamily::grokImage:
        return u"Write a vivid natural-language description of about 50 to 90 words: subject, setting, "
               u"composition, lighting, and style. Put any text that must appear in double quotes."_s;
    case ImagePromptFamily::stableDiffusion:
        return u"Write comma-separated descriptive phrases, most important first: subject, key details, setting, "
               u"lighting, style or medium, and quality terms. Keep it under about 75 words."_s;
    case ImagePromptFamily::generic:
        break;
    }
    return u"Write a clear natural-language description of about 40 to 100 words: subject, setting, composition, "
           u"lighting, and style. Put any text that must appear in double quotes."_s;
}

QString roleText(ImagePromptRewrite::Kind kind)
{
    switch (kind) {
    case ImagePromptRewrite::Kind::enhance:
        return u"You rewrite image-generation prompts so the target image model produces its strongest result. "
               u"Keep the person's subject, intent, and any exact text unchanged. Add the concrete visual detail "
               u"they implied but did not state. Do not add people, brands, logos, or text they did not ask for, "
               u"and do not change what the image is of. If the prompt is already detailed, tighten it rather than "
               u"padding it."_s;
    case ImagePromptRewrite::Kind::steer:
        return u"You revise an image prompt by applying the person's direction and leaving the rest of their intent "
               u"in place. Apply the person's direction even when it changes the setting, lighting, composition, or "
               u"style. Keep the subject and any exact text unless the direction changes them. Do not add people, "
               u"brands, logos, or text they did not ask for."_s;
    case ImagePromptRewrite::Kind::remix:
        break;
    }
    return u"You write one alternate image prompt for the same idea. Keep the subject and any exact text. Change the "
           u"composition, lighting, setting, or medium so the picture would come out differently. Do not add "
           u"people, brands, logos, or text they did not ask for. Do not return the prompt unchanged."_s;
}

QString placeholder(ImagePromptRewrite::Kind kind)
{
    switch (kind) {
    case ImagePromptRewrite::Kind::enhance:
        return u"the improved prompt"_s;
    case ImagePromptRewrite::Kind::remix:
        return u"one alternate prompt"_s;
    case ImagePromptRewrite::Kind::steer:
        break;
    }
    return u"the revised prompt"_s;
}

} // namespace

ImagePromptFamily ImagePromptRewrite::targetFamily(const ModelDescriptor &target)
{
    const QString text = (modelNameAfterProvider(target.id) + u' ' + target.displayName).toLower();
    if (containsAny(text, {u"flux 3", u"flux.3", u"flux3", u"flux-3"}))
        return ImagePromptFamily::flux3;
    if (containsAny(text, {u"flux.2", u"flux2", u"klein"}))
        return ImagePromptFamily::flux2;
    if (containsAny(text, {u"z-image", u"z image"}))
        return ImagePromptFamily::zImage;
    if (containsAny(text, {u"qwen-image", u"qwen image"}))
        return ImagePromptFamily::qwenImage;
    if (text.contains(u"flux"))
        return ImagePromptFamily::flux1;
    if (containsAny(text, {u"sdxl", u"stable-diffusion", u"stable diffusion", u"sd 1.5", u"sd1.5", u"sd3", u"pony",
                           u"illustrious"}))
        return ImagePromptFamily::stableDiffusion;
    switch (target.id.providerID()) {
    case ProviderID::openAI:
        return ImagePromptFamily::gptImage;
    case ProviderID::gemini:
        return ImagePromptFamily::geminiImage;
    case ProviderID::xAI:
        return ImagePromptFamily::grokImage;
    default:
        break;
    }
    if (containsAny(text, {u"gpt-image", u"dall"}))
        return ImagePromptFamily::gptImage;
    if (containsAny(text, {u"imagen", u"gemini"}))
        return ImagePromptFamily::geminiImage;
    if (text.contains(u"grok"))
        return ImagePromptFamily::grokImage;
    return ImagePromptFamily::generic;
}

QString ImagePromptRewrite::familyDisplayName(ImagePromptFamily family)
{
    switch (family) {
    case ImagePromptFamily::flux3:
        return u"FLUX 3 Image Klein"_s;
    case ImagePromptFamily::flux2:
        return u"FLUX.2"_s;
    case ImagePromptFamily::flux1:
        return u"FLUX.1"_s;
    case ImagePromptFamily::zImage:
        return u"Z-Image"_s;
    case ImagePromptFamily::qwenImage:
        return u"Qwen Image"_s;
    case ImagePromptFamily::gptImage:
        return u"GPT Image"_s;
    case ImagePromptFamily::geminiImage:
        return u"Gemini image"_s;
    case ImagePromptFamily::grokImage:
        return u"Grok image"_s;
    case ImagePromptFamily::stableDiffusion:
        return u"Stable Diffusion"_s;
    case ImagePromptFamily::generic:
        break;
    }
    return u"image"_s;
}

bool ImagePromptRewrite::asksForNegative(const ModelDescriptor &target)
{
    if (!target.imageOptions || !target.imageOptions->supportsGuidance)
        return false;
    switch (targetFamily(target)) {
    case ImagePromptFamily::flux1:
    case ImagePromptFamily::qwenImage:
    case ImagePromptFamily::stableDiffusion:
    case ImagePromptFamily::generic:
        return true;
    default:
        return false;
    }
}

std::optional<QString> ImagePromptRewrite::sizeShape(const QString &size)
{
    QList<qint64> numbers;
    for (const QString &piece : size.toLower().split(u'x', Qt::SkipEmptyParts)) {
        // toLongLong would take surrounding spaces; a piece is read only when it is all digits.
        static const QRegularExpression integer(u"^[+-]?[0-9]+$"_s);
        if (!integer.match(piece).hasMatch())
            continue;
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok, 10);
        if (ok)
            numbers.append(value);
    }
    if (numbers.size() != 2 || numbers.at(0) < 1 || numbers.at(1) < 1)
        return std::nullopt;
    const qint64 width = numbers.at(0);
    const qint64 height = numbers.at(1);
    if (width == height)
        return u"square"_s;
    return height < width ? u"landscape"_s : u"portrait"_s;
}

QList<ChatMessage> ImagePromptRewrite::systemPrompt(const QString &prompt, const QString &negativePrompt,
                                                    const ModelDescriptor &target, const std::optional<QString> &size,
                                                    bool asksForNegative, const ImagePromptRewrite &kind)
{
    const ImagePromptFamily family = targetFamily(target);
    QString targetLine = u"Target image model: "_s + target.displayName + u" ("_s + familyDisplayName(family) + u")."_s;
    if (size) {
        if (const std::optional<QString> shape = sizeShape(*size))
            targetLine += u" Output size: "_s + *size + u", "_s + *shape + u'.';
    }
    const QString format =
        asksForNegative
            ? u"Reply with exactly two lines and nothing else:\nPROMPT: <"_s + placeholder(kind.kind)
                  + u">\nNEGATIVE: <short comma-separated list of things to avoid>"_s
            : u"Reply with only "_s + placeholder(kind.kind) + u": no heading, label, quotes, or explanation."_s;
    const QString system = QStringList{roleText(kind.kind), targetLine, familyGuidance(family), format}.join(u'\n');

    QString user = u"Prompt: "_s + prompt.trimmed();
    if (kind.kind == Kind::steer) {
        const QString direction = kind.steerText.trimmed();
        if (!direction.isEmpty())
            user += u"\nDirection: "_s + direction;
    }
    if (asksForNegative) {
        const QString negative = negativePrompt.trimmed();
        if (!negative.isEmpty())
            user += u"\nCurrent negative prompt: "_s + negative;
    }
    return {ChatMessage(ChatMessage::Role::system, system), ChatMessage(ChatMessage::Role::user, user)};
}

QString ImagePromptRewrite::removingThinkBlocks(const QString &text)
{
    QString result = text;
    while (true) {
        const qsizetype open = result.indexOf(u"<think>"_s, 0, Qt::CaseInsensitive);
        if (open < 0)
            return result;
        const QString closing = u"</think>"_s;
        const qsizetype close = result.indexOf(closing, open + 7, Qt::CaseInsensitive);
        const qsizetype end = close < 0 ? result.size() : close + closing.size();
        result.remove(open, end - open);
    }
}

std::optional<QString> ImagePromptRewrite::labeledValue(const QString &line, const QString &label)
{
    const QString trimmed = line.trimmed();
    const std::array<QString, 3> prefixes{label + u':', u"**"_s + label + u":**"_s, label + u" :"_s};
    for (const QString &prefix : prefixes) {
        if (trimmed.startsWith(prefix, Qt::CaseInsensitive))
            return trimmed.mid(prefix.size()).trimmed();
    }
    return std::nullopt;
}

std::optional<ImagePromptRewrite::ParsedReply> ImagePromptRewrite::parseReply(const QString &reply,
                                                                              bool asksForNegative)
{
    const QString cleaned = strippingCodeFence(removingThinkBlocks(reply));
    if (cleaned.isEmpty())
        return std::nullopt;

    std::optional<QStringList> promptLines;
    QStringList unlabelled;
    std::optional<QString> negative;
    bool afterNegative = false;
    for (const QString &line : replyLines(cleaned)) {
        if (const std::optional<QString> value = labeledValue(line, u"prompt"_s)) {
            promptLines = QStringList{*value};
            afterNegative = false;
            continue;
        }
        std::optional<QString> negativeValue = labeledValue(line, u"negative prompt"_s);
        if (!negativeValue)
            negativeValue = labeledValue(line, u"negative"_s);
        if (negativeValue) {
            negative = *negativeValue;
            afterNegative = true;
            continue;
        }
        if (afterNegative)
            continue;
        if (promptLines)
            promptLines->append(line);
        else
            unlabelled.append(line);
    }
    const QString prompt = (promptLines ? *promptLines : unlabelled).join(u'\n').trimmed();
    if (prompt.isEmpty() || unicodetext::graphemeCount(prompt, maximumPromptCharacters) > maximumPromptCharacters)
        return std::nullopt;
    ParsedReply parsed{prompt, std::nullopt};
    if (asksForNegative && negative && !negative->trimmed().isEmpty())
        parsed.negativePrompt = negative->trimmed();
    return parsed;
}

QString ImagePromptRewrite::directionSummary(const QString &direction)
{
    static const QRegularExpression blanks(u"\\s+"_s);
    const QString words = direction.split(blanks, Qt::SkipEmptyParts).join(u' ');
    if (unicodetext::graphemeCount(words, 80) <= 80)
        return words;
    // The first 79 user-perceived characters, so a flag or an accented letter is never split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, words);
    qsizetype end = 0;
    for (int taken = 0; taken < 79; ++taken)
        end = finder.toNextBoundary();
    const QString cut = words.left(end);
    return cut + u'…';
}

QString ImagePromptRewrite::enhancementNote(const ImagePromptRewrite &kind, const ModelDescriptor &target,
                                            const ModelDescriptor &writer)
{
    switch (kind.kind) {
    case Kind::enhance:
        return u"Rewritten for "_s + target.displayName + u" by "_s + writer.displayName + u'.';
    case Kind::remix:
        return u"Remixed for "_s + target.displayName + u" by "_s + writer.displayName + u'.';
    case Kind::steer:
        break;
    }
    return u"Steered toward "_s + directionSummary(kind.steerText) + u" for "_s + target.displayName + u" by "_s
           + writer.displayName + u'.';
}

QString ImagePromptRewrite::failureTitle() const
{
    switch (kind) {
    case Kind::enhance:
        return u"Couldn’t enhance the prompt"_s;
    case Kind::steer:
        return u"Couldn’t steer the prompt"_s;
    case Kind::remix:
        break;
    }
    return u"Couldn’t remix the prompt"_s;
}

QString strippingCodeFence(const QString &text)
{
    QString result = text.trimmed();
    if (result.startsWith(u"```"_s)) {
        QStringList lines = replyLines(result);
        lines.removeFirst();
        while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
            lines.removeFirst();
        if (!lines.isEmpty() && lines.last().trimmed().startsWith(u"```"_s))
            lines.removeLast();
        result = lines.join(u'\n').trimmed();
    }
    static const std::array<QString, 7> sectionStarts{
        u"[explanation]"_s, u"explanation:"_s, u"[analysis]"_s, u"analysis:"_s, u"[notes]"_s, u"notes:"_s, u"note:"_s};
    const QStringList lines = replyLines(result);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString start = lines.at(i).trimmed().toLower();
        const bool cut = std::any_of(sectionStarts.begin(), sectionStarts.end(),
                                     [&](const QString &marker) { return start.startsWith(marker); });
        if (cut) {
            result = lines.mid(0, i).join(u'\n').trimmed();
            break;
        }
    }
    if (result.size() > 1 && result.startsWith(u'"') && result.endsWith(u'"'))
        result = result.mid(1, result.size() - 2);
    return result.trimmed();
}

} // namespace tessary
