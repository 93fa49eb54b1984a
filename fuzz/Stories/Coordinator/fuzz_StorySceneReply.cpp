// Reads fuzzer-made narrator replies, up to the turn's 262,144-byte limit, as the turn does for
// a story that may end and for one that may not. A reply becomes a scene or a
// StoryGenerationError, nothing else; a scene has a trimmed narration, only non-blank trimmed
// choices, two to four of them unless it is an allowed ending, and no undo records. The object
// cut from a reply is always a piece of the trimmed reply, whole or from "{" to "}".

#include "StoryDocument.h"
#include "StoryGenerationError.h"
#include "StoryReplyParsing.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

StoryDocument story(const QString &endingMode)
{
    StoryDocument document;
    document.id = u"story-1"_s;
    document.title = u"The Lighthouse"_s;
    document.facts.protagonist = u"You"_s;
    document.facts.goal = u"Find the keeper"_s;
    document.facts.endingMode = endingMode;
    return document;
}

void checkExtraction(const QString &reply)
{
    const QString trimmed = reply.trimmed();
    const QString object = extractJSONObject(reply);
    check(trimmed.contains(object));
    check(object == trimmed || object.isEmpty() || (object.startsWith(u'{') && object.endsWith(u'}'))
          || trimmed.startsWith(u"```"_s));
}

void checkScene(const QString &reply, const StoryDocument *document, bool endingPermitted)
{
    StoryScene scene;
    try {
        scene = parseSceneReply(reply, document);
    } catch (const StoryGenerationError &error) {
        check(error.errorCase() != StoryGenerationError::Case::responseTooLarge);
        return;
    }
    check(!scene.narration.isEmpty() && scene.narration == scene.narration.trimmed());
    check(scene.imagePrompt == scene.imagePrompt.trimmed());
    for (const StoryChoice &choice : scene.choices)
        check(!choice.text.isEmpty() && choice.text == choice.text.trimmed());
    const bool ending = endingPermitted && scene.isEnding && scene.choices.isEmpty();
    check(ending || (scene.choices.size() >= 2 && scene.choices.size() <= 4));
    check(endingPermitted || !scene.isEnding);
    check(!scene.extensions.contains(u"tessary.turnUndo.v1"_s));
    check(!scene.extensions.contains(u"tessary.canonUndo.v1"_s));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 262144)
        return 0;
    static const StoryDocument sandbox = story(u"sandbox"_s);
    static const StoryDocument arc = story(u"arc"_s);
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkExtraction(reply);
    checkScene(reply, &sandbox, false);
    checkScene(reply, &arc, true);
    checkScene(reply, nullptr, false);
    return 0;
}
