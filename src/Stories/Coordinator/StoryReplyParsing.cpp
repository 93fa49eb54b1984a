/*
 * Turns a narrator model's raw reply into a checked scene, then folds that scene's running
 * summaries into the story. Parsing cuts the JSON object out of the surrounding text, decodes it,
 * tidies it and applies the ending and choice rules, throwing a StoryGenerationError when a step
 * fails. The storyline update is a separate call that changes the story it is given, whereas
 * parsing only reads the story to learn whether endings are permitted. Both paths share the same
 * tidying, so a scene that did not come from parsing can also be passed to the update.
 */
#include "StoryReplyParsing.h"

#include "BoundedStoryJSONReader.h"
#include "StoryEndingMode.h"
#include "StoryGenerationError.h"
#include "StoryRecordReader.h"

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// A member's text trimmed, when it is a JSON string with something left after trimming.
std::optional<QString> nonBlankReplyText(const JSONValue::Object &members, const QString &key)
{
    const JSONValue *value = jsonMember(members, key);
    const QString *text = value ? value->stringValue() : nullptr;
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// The object a text opens with, when only closing braces and white space follow it.
std::optional<QString> replyLeadingObject(const QString &text)
{
    // Braces inside strings must not count, and an escaped quote must not end a string, hence the
    // two flags. For {"a":"}"}} the quoted brace is skipped, depth reaches 0 at the next one, and
    // the surplus last brace is dropped.
    qsizetype depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"') {
            inString = true;
        } else if (c == u'{') {
            ++depth;
        } else if (c == u'}' && --depth == 0) {
            for (qsizetype rest = i + 1; rest < text.size(); ++rest) {
                if (text.at(rest) != u'}' && !text.at(rest).isSpace())
                    return std::nullopt;
            }
            return text.left(i + 1);
        }
    }
    return std::nullopt;
}

StoryScene decodedReplyScene(const QString &objectText)
{
    try {
        const JSONValue value = parseBoundedJSONDocument(objectText.toUtf8());
        if (!value.objectValue())
            throw StoryGenerationError(StoryGenerationError::Case::malformedScene);
        return json::JsonCoding<StoryScene>::read(value, StoryCodingPath());
    } catch (const std::exception &) {
        // Whatever the reader or decoder throws becomes the same error case, so callers need not
        // know the JSON layer's exceptions.
        throw StoryGenerationError(StoryGenerationError::Case::malformedScene);
    }
}

bool hasReplyChoiceCount(const StoryScene &scene)
{
    return scene.choices.size() >= 2 && scene.choices.size() <= 4;
}

} // namespace

// A sandbox story may end only if its facts carry a non-empty "endings" array; a missing key or a
// value of another type counts as none.
bool storyPermitsEndings(const StoryDocument &story)
{
    if (effectiveEndingMode(story) != u"sandbox"_s)
        return true;
    const JSONValue *endings = jsonMember(story.facts.extensions, u"endings"_s);
    const JSONValue::Array *authored = endings ? endings->arrayValue() : nullptr;
    return authored && !authored->isEmpty();
}

QString extractJSONObject(const QString &text)
{
    QString candidate = text.trimmed();
    if (candidate.startsWith(u"```"_s)) {
        QStringList lines = candidate.split(u'\n');
        if (lines.size() <= 2) {
            candidate.clear();
        } else {
            // The opening fence line goes whole, including any language tag after the backticks,
            // and the last line goes with it.
            lines.removeFirst();
            lines.removeLast();
            candidate = lines.join(u'\n').trimmed();
        }
    }
    // Without a clean leading object the whole text is passed on, so trailing prose or a truncated
    // object is left for the decoder to judge. Text that starts with prose is instead cut from its
    // first to its last brace.
    if (candidate.startsWith(u'{'))
        return replyLeadingObject(candidate).value_or(candidate);
    const qsizetype first = candidate.indexOf(u'{');
    const qsizetype last = candidate.lastIndexOf(u'}');
    if (first < 0 || last < first)
        return candidate;
    return candidate.mid(first, last - first + 1);
}

// Blank choices are dropped here, so the count check must come afterwards: five choices with one
// blank pass as four. A non-blank "continuitySummary" replaces the summary but stays in the
// extensions.
StoryScene normalizeScene(StoryScene scene)
{
    scene.narration = scene.narration.trimmed();
    scene.imagePrompt = scene.imagePrompt.trimmed();
    QList<StoryChoice> usable;
    usable.reserve(scene.choices.size());
    for (StoryChoice &choice : scene.choices) {
        choice.text = choice.text.trimmed();
        if (!choice.text.isEmpty())
            usable.append(std::move(choice));
    }
    scene.choices = std::move(usable);
    if (std::optional<QString> continuity = nonBlankReplyText(scene.extensions, u"continuitySummary"_s))
        scene.summary = std::move(continuity);
    return scene;
}

StoryScene parseSceneReply(const QString &reply, const StoryDocument *story)
{
    const QString trimmed = reply.trimmed();
    if (trimmed.isEmpty())
        throw StoryGenerationError(StoryGenerationError::Case::emptyResponse);
    StoryScene scene = decodedReplyScene(extractJSONObject(trimmed));
    if (scene.narration.trimmed().isEmpty())
        throw StoryGenerationError(StoryGenerationError::Case::malformedScene);
    scene = normalizeScene(std::move(scene));
    // Undo records are the turn's own; a reply never brings them.
    scene.extensions.remove(u"tessary.canonUndo.v1"_s);
    scene.extensions.remove(u"tessary.turnUndo.v1"_s);

    // Without a story no ending is permitted. The flag is then cleared rather than rejected, and
    // the scene must offer two to four choices like any other.
    const bool endingPermitted = story && storyPermitsEndings(*story);
    if (!endingPermitted)
        scene.isEnding = false;
    const bool acceptedEnding = endingPermitted && scene.isEnding && scene.choices.isEmpty();
    if (!acceptedEnding && !hasReplyChoiceCount(scene))
        throw StoryGenerationError(StoryGenerationError::Case::invalidChoices);
    return scene;
}

StoryScene updateStoryline(StoryScene scene, StoryDocument &story)
{
    scene = normalizeScene(std::move(scene));
    if (std::optional<QString> continuity = nonBlankReplyText(scene.extensions, u"continuitySummary"_s)) {
        scene.summary = std::move(continuity);
        // Its text now lives in the summary, so the extension is removed to avoid keeping two
        // copies.
        scene.extensions.remove(u"continuitySummary"_s);
    } else if (scene.summary && !scene.summary->trimmed().isEmpty()) {
        scene.summary = scene.summary->trimmed();
    }
    // A blank or missing storyline leaves the story's earlier one untouched.
    if (std::optional<QString> storyline = nonBlankReplyText(scene.extensions, u"storylineSummary"_s)) {
        story.extensions.insert(u"tessaryStoryline"_s, JSONValue(*storyline));
        scene.extensions.insert(u"storylineSummary"_s, JSONValue(*storyline));
    }
    return scene;
}

} // namespace tessary
