// The story automation's answer applied to the state and the scene, the ending it decides, and
// the ids of the threads it opens.
#include "StoryAutomationSession.h"

#include "StoryAutomationParts.h"
#include "StoryRecordReader.h"

namespace tessary {

using namespace Qt::StringLiterals;

using namespace storyAutomationParts;

namespace {

// Carries the automation's answer back into the story. The answer arrives as JSON bytes or as a
// parsed value, and both roads end in applyAnswer, which replaces the state's automation fields
// and, outside a replay, records the results on the scene. That includes the ending flag, which
// settleSceneEnding reads, so it must run after the answer is applied. Optional members of the
// wrong type mostly fall back to empty values, while variables and state changes are read strictly
// and can throw.
QString textOr(const JSONValue::Object &output, const QString &key)
{
    const QString *text = output.value(key).stringValue();
    return text ? *text : QString();
}

} // namespace

void applyAutomationOutput(QByteArrayView output, StoryScene &scene, StoryMechanicsState &state, bool replay)
{
    applyAutomationOutput(
        json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(output)), json::IntegerLiterals::exact), scene,
        state, replay);
}

namespace storyAutomationParts {

void applyAnswer(const JSONValue &root, ReadParts parts, StoryScene &scene, StoryMechanicsState &state, bool replay)
{
    const StoryCodingPath rootPath;
    const JSONValue::Object *found = root.objectValue();
    if (!found)
        rootPath.typeMismatch("an object", root);
    const JSONValue::Object &out = *found;

    // Everything that can fail is read before anything changes.
    QMap<QString, StoryAuthorVariable> vars;
    // Parts the session read take precedence because its answer then lists only the variables that
    // differ; reading that member here would lose the rest. With neither source, the state's
    // variables end up empty.
    if (parts.vars)
        vars = std::move(*parts.vars);
    else if (const auto it = out.constFind(u"vars"_s); it != out.cend())
        vars = readStoryValue<QMap<QString, StoryAuthorVariable>>(*it, StoryCodingPath(rootPath, "vars"_L1));
    QList<StoryStateChange> addedChanges;
    // A replay does not even read the added changes, so malformed ones cannot make it fail.
    if (const auto it = out.constFind(u"addedChanges"_s); !replay && it != out.cend())
        addedChanges = readStoryValue<QList<StoryStateChange>>(*it, StoryCodingPath(rootPath, "addedChanges"_L1));

    const JSONValue::Object *triggers = out.value(u"triggers"_s).objectValue();
    state.triggers = triggers ? *triggers : JSONValue::Object();
    // The old order is replaced, not extended, and elements that are not strings are skipped:
    // ["a", 3, "b"] gives a, b.
    state.triggerOrder.clear();
    if (const JSONValue::Array *order = out.value(u"triggerOrder"_s).arrayValue()) {
        for (const JSONValue &element : *order) {
            if (const QString *id = element.stringValue())
                state.triggerOrder.append(*id);
        }
    }
    const JSONValue::Array *threads = out.value(u"threads"_s).arrayValue();
    state.threads = threads ? *threads : JSONValue::Array();
    state.pendingEventDirection = textOr(out, u"pendingDirection"_s);
    if (parts.plots) {
        state.plotLifecycle = std::move(*parts.plots);
    } else {
        const JSONValue::Array *plots = out.value(u"plots"_s).arrayValue();
        // The field is set even when the answer has no plots, so the next input carries an empty
        // `plots` array instead of leaving the key out.
        state.plotLifecycle = plots ? *plots : JSONValue::Array();
    }
    state.vars = std::move(vars);
    state.encounterHistory = out.value(u"encounterLog"_s, JSONValue(JSONValue::Object()));
    state.pendingAmbient = textOr(out, u"pendingAmbient"_s);
    state.pendingLuck = textOr(out, u"pendingLuck"_s);

    // From here on only the scene changes, so a replay rebuilds the state and leaves the scene as
    // recorded.
    if (replay)
        return;
    scene.stateChanges.append(addedChanges);
    // The fallback applies only to an absent key; a member present as null is stored as null.
    const auto record = [&](const QString &from, const QString &to, const JSONValue &fallback) {
        scene.extensions.insert(to, out.value(from, fallback));
    };
    record(u"fired"_s, u"fired"_s, JSONValue(JSONValue::Array()));
    record(u"threadChanges"_s, u"threadChanges"_s, JSONValue(JSONValue::Array()));
    record(u"hits"_s, u"plotPointsHit"_s, JSONValue(JSONValue::Array()));
    record(u"resolved"_s, u"plotPointsResolved"_s, JSONValue(JSONValue::Array()));
    record(u"encounter"_s, u"encounter"_s, JSONValue());
    record(u"luck"_s, u"luck"_s, JSONValue());
    scene.isEnding = out.value(u"isEnding"_s).boolValue().value_or(false);
}

} // namespace storyAutomationParts

void applyAutomationOutput(const JSONValue &root, StoryScene &scene, StoryMechanicsState &state, bool replay)
{
    applyAnswer(root, ReadParts(), scene, state, replay);
}

// An ending drops whatever choices the scene came with; any other scene needs two to four, so one
// or five throws.
void settleSceneEnding(StoryScene &scene)
{
    if (scene.isEnding) {
        scene.choices.clear();
        return;
    }
    if (scene.choices.size() < 2 || scene.choices.size() > 4)
        throw StoryMechanicsError::invalid(
            u"The story has not met its ending conditions. Retry for a scene with choices."_s);
}

// Anything other than an `open` change without a usable id is returned unchanged, so existing ids
// survive. A missing, empty or non-string id is replaced by `thr_` and a fresh lowercase UUID, set
// on a copy.
JSONValue assignThreadIDs(const JSONValue &threadChange)
{
    const JSONValue::Object *change = threadChange.objectValue();
    if (!change)
        return threadChange;
    const QString *op = change->value(u"op"_s).stringValue();
    if (!op || *op != u"open"_s)
        return threadChange;
    const QString *id = change->value(u"id"_s).stringValue();
    if (id && !id->isEmpty())
        return threadChange;
    JSONValue::Object opened = *change;
    opened.insert(u"id"_s, JSONValue(u"thr_"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()));
    return JSONValue(std::move(opened));
}

} // namespace tessary
