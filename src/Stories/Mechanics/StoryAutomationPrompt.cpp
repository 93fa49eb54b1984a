/*
 * Builds the automation section of the turn prompt as a fixed header followed by one JSON object.
 * The object starts with three small members, then grows through offer, which keeps an addition
 * only if the whole encoding stays within the byte limit. The order of the offers is therefore the
 * order of priority: what comes early takes room from what comes later, and plot points come last,
 * one at a time.
 */
#include "StoryAutomationPrompt.h"

#include "JsonWriter.h"
#include "StoryEndingMode.h"
#include "StoryMechanicsRules.h"

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype nextEventLimit = 1800;
constexpr qsizetype automationTextLimit = 500;

const QString automationHeader =
    u"STORY AUTOMATION: plotPointsHit lists only stable IDs whose initiating beat or completion is depicted now. "
    "Staged points close only after their recorded condition and minimum duration; the engine applies grants. Never "
    "write ach:, ach_prog:, end: or ending_ready variables. Honor the following pacing, ending conditions and "
    "next-turn guidance. Do not expose internal numbers in prose.\n"_s;

// The JSON text of the payload, or none when it cannot be encoded.
std::optional<QByteArray> encodedPayload(const JSONValue::Object &payload)
{
    try {
        return json::encode(JSONValue(payload), json::compactSortedForm);
    } catch (...) {
        // Any failure becomes an empty result, which offer treats as not fitting, so no exception
        // leaves the section.
        return std::nullopt;
    }
}

// Puts `value` under `key` when the JSON still fits; tells whether it did.
bool offer(JSONValue::Object &payload, const QString &key, const JSONValue &value)
{
    // Works on a copy, so a refused value leaves the payload as it was. Inserting replaces an
    // earlier value under the same key, which the growing plot point list relies on.
    JSONValue::Object candidate = payload;
    candidate.insert(key, value);
    const std::optional<QByteArray> encoded = encodedPayload(candidate);
    if (!encoded || encoded->size() > automationPromptJSONLimit)
        return false;
    payload = std::move(candidate);
    return true;
}

// A trigger or thread: its top-level texts cut to 500 characters; not an object: {}.
JSONValue cutDown(const JSONValue &value)
{
    const JSONValue::Object *object = value.objectValue();
    if (!object)
        return JSONValue(JSONValue::Object());
    JSONValue::Object cut = *object;
    for (auto it = cut.begin(); it != cut.end(); ++it) {
        if (const QString *text = it->stringValue())
            *it = JSONValue(leadingCharacters(*text, automationTextLimit));
    }
    return JSONValue(cut);
}

JSONValue cutDownPlotPoint(const JSONValue::Object &point)
{
    JSONValue::Object cut = point;
    // The grants stay out of the prompt, since the header tells the narrator that the engine
    // applies them. Only "beat" is shortened here; other texts go in whole.
    cut.remove(u"grants"_s);
    if (const JSONValue *beat = jsonMember(cut, u"beat"_s); beat && beat->stringValue())
        cut.insert(u"beat"_s, JSONValue(leadingCharacters(*beat->stringValue(), automationTextLimit)));
    return JSONValue(cut);
}

} // namespace

QString automationPromptSection(const StoryDocument &story, const StoryMechanicsState &state)
{
    JSONValue::Object payload = {
        {u"mode"_s, JSONValue(effectiveEndingMode(story))},
        {u"scene"_s, JSONValue(state.sceneCount + 1)},
        {u"targetScenes"_s, JSONValue(story.facts.targetScenes)},
    };

    JSONValue::Object armed;
    for (auto it = state.triggers.cbegin(); it != state.triggers.cend(); ++it)
        armed.insert(it.key(), cutDown(*it));
    JSONValue::Array open;
    for (const JSONValue &thread : state.threads) {
        const JSONValue::Object *object = thread.objectValue();
        const JSONValue *status = object ? jsonMember(*object, u"status"_s) : nullptr;
        // Only the exact status "resolved" closes a thread; one with no status, or with one that
        // is not text, is still sent as open.
        if (!(status && status->stringValue() && *status->stringValue() == u"resolved"_s))
            open.append(cutDown(thread));
    }
    const JSONValue *endings = jsonMember(story.facts.extensions, u"endings"_s);

    // A member that does not fit is left out whole, and the next ones are still tried, so a large
    // "armedEvents" can be missing while "nextLuck" is present.
    offer(payload, u"nextEvent"_s, JSONValue(leadingCharacters(state.pendingEventDirection, nextEventLimit)));
    offer(payload, u"nextAmbient"_s, JSONValue(state.pendingAmbient));
    offer(payload, u"armedEvents"_s, JSONValue(armed));
    offer(payload, u"openThreads"_s, JSONValue(open));
    offer(payload, u"nextLuck"_s, JSONValue(state.pendingLuck));
    offer(payload, u"endings"_s, endings ? *endings : JSONValue(JSONValue::Array()));

    JSONValue::Array accepted;
    // A recorded lifecycle replaces the story's own plot points, even when it is empty.
    for (const JSONValue &value : state.plotLifecycle ? *state.plotLifecycle : story.facts.plotPoints) {
        const JSONValue::Object *point = value.objectValue();
        if (!point)
            continue;
        if (const JSONValue *fired = jsonMember(*point, u"fired"_s); fired && fired->boolValue() == true)
            continue;
        JSONValue::Array candidate = accepted;
        candidate.append(cutDownPlotPoint(*point));
        // Each try offers the whole list again with one more point. If the second of three points
        // is too long, the first and third are still sent; if none fits, "plotPoints" is absent.
        if (offer(payload, u"plotPoints"_s, JSONValue(candidate)))
            accepted = std::move(candidate);
    }

    return automationHeader + QString::fromUtf8(encodedPayload(payload).value_or(QByteArray()));
}

} // namespace tessary
