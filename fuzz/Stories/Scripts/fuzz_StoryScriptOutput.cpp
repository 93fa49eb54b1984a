// Reads arbitrary bytes as what a story script answered: as the automation's output, applied
// to a scene and a state on both roads; as a contract result, handed to every reader of the
// story JSON bridge; and as the contract modules' answers (policy answers, Special statuses,
// edit histories and trims; seeds "module-*"). Each must apply the answer or refuse it with an
// error, never crash; a scene, state or story that took an answer still writes.

#include "StoryAutomationSession.h"
#include "StoryJSONBridge.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

StoryDocument baseDocument()
{
    StoryDocument document;
    document.id = u"story-1"_s;
    document.title = u"The Lighthouse"_s;
    document.facts.protagonist = u"You"_s;
    document.facts.goal = u"Find the keeper"_s;
    document.scenes.append(
        StoryScene{u"Waves."_s, {}, {}, {StoryChoice{u"Climb"_s, {}, {}}}, false, {}, {}, {}, {}, {}});
    return document;
}

template <class Read>
void attempt(Read read)
{
    try {
        read();
    } catch (const TessaryError &) {
    }
}

void applyAutomation(QByteArrayView output, bool replay)
{
    StoryScene scene = baseDocument().scenes.first();
    StoryMechanicsState state;
    try {
        applyAutomationOutput(output, scene, state, replay);
    } catch (const TessaryError &) {
        return;
    }
    // What was taken is written with the story and sent with the next run.
    json::encode(scene);
    automationInput(scene, baseDocument(), state, replay, [] { return 0.5; });
    for (const JSONValue &change : scene.extensions.value(u"threadChanges"_s).arrayValue()
                                       ? *scene.extensions.value(u"threadChanges"_s).arrayValue()
                                       : JSONValue::Array())
        assignThreadIDs(change);
}

void readContractResult(const QString &text)
{
    JSONValue value;
    try {
        value = decodeContractResult(text);
    } catch (const TessaryError &) {
        return;
    }
    attempt([&] { json::encode(decodeStoryDocument(value)); });
    attempt([&] { json::encode(decodeStoryFacts(value)); });
    attempt([&] { json::encode(decodeCastMembers(value)); });
    attempt([&] { decodeAuthorVariables(value); });
    attempt([&] { decodeSpecialStatus(value); });
    attempt([&] { json::encode(applyingSetup(baseDocument(), value)); });
    startingRelationshipCharacters(value);
    assignThreadIDs(value);

    // The contract modules' answers as their callers take them: a policy answer's rewritten
    // record, a trim's setup, and an edit history stored with the story and read back.
    const JSONValue::Object *members = value.objectValue();
    if (!members)
        return;
    attempt([&] { json::encode(decodeStoryDocument(members->value(u"record"_s))); });
    attempt([&] { json::encode(applyingSetup(baseDocument(), members->value(u"setup"_s))); });
    attempt([&] {
        StoryDocument document = baseDocument();
        document.extensions.insert(u"narvex.editHistory.v1"_s, members->value(u"history"_s, value));
        json::decode<StoryDocument>(json::encode(document));
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    applyAutomation(input, false);
    applyAutomation(input, true);
    readContractResult(QString::fromUtf8(input));
    return 0;
}
