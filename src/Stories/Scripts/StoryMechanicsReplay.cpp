#include "StoryMechanicsReplay.h"

#include "StoryAutomationSession.h"
#include "StoryBoundaryEffects.h"
#include "StoryCanonLedger.h"
#include "StoryEditHistory.h"
#include "StoryMechanicsRules.h"
#include "StoryMechanicsSeeding.h"
#include "StorySceneApplication.h"
#include "StorySpecialChecks.h"
#include "StoryTurnUndo.h"

#include <QSet>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Whether a scene's "canonicalChanges" would change the canon: anything but null, false and
// empty texts, arrays and objects.
bool hasCanonicalChanges(const StoryScene &scene)
{
    const auto changes = scene.extensions.constFind(u"canonicalChanges"_s);
    if (changes == scene.extensions.cend())
        return false;
    switch (changes->kind()) {
    case JSONValue::Kind::object:
        return !changes->objectValue()->isEmpty();
    case JSONValue::Kind::array:
        return !changes->arrayValue()->isEmpty();
    case JSONValue::Kind::string:
        return !changes->stringValue()->isEmpty();
    case JSONValue::Kind::number:
        return true;
    case JSONValue::Kind::boolean:
        return changes->boolValue() == std::optional<bool>(true);
    case JSONValue::Kind::null:
        return false;
    }
    return false;
}

// The scene's cast records: the object elements of its "characters" with a string "name".
QList<JSONValue::Object> sceneCast(const StoryScene &scene)
{
    QList<JSONValue::Object> cast;
    const JSONValue::Array *characters = scene.extensions.value(u"characters"_s).arrayValue();
    if (!characters)
        return cast;
    for (const JSONValue &element : *characters) {
        const JSONValue::Object *record = element.objectValue();
        if (record && record->value(u"name"_s).stringValue())
            cast.append(*record);
    }
    return cast;
}

QString castName(const JSONValue::Object &record)
{
    return *record.value(u"name"_s).stringValue();
}

bool holdsValue(const JSONValue &value)
{
    if (const QString *text = value.stringValue())
        return !text->isEmpty();
    return !value.isNull();
}

// Older stories kept no edit history: their authored cast is put back from the casts the kept
// scenes recorded.
void repairLegacyCast(StoryDocument &copy, qsizetype count)
{
    QSet<QString> keptNames;
    QSet<QString> droppedNames;
    for (qsizetype i = 0; i < copy.scenes.size(); ++i) {
        for (const JSONValue::Object &record : sceneCast(copy.scenes.at(i)))
            (i < count ? keptNames : droppedNames).insert(castName(record).toLower());
    }
    copy.authorCast.removeIf([&](const StoryCastMember &member) {
        const QString name = member.name.toLower();
        return droppedNames.contains(name) && !keptNames.contains(name);
    });

    static const QStringList portraitKeys{u"ref"_s, u"uploadRef"_s, u"refHash"_s};
    static const QStringList lookFields{u"look"_s, u"gender"_s, u"age"_s};
    QSet<QString> met;
    for (qsizetype i = 0; i < count; ++i) {
        for (const JSONValue::Object &record : sceneCast(copy.scenes.at(i))) {
            const QString name = castName(record);
            if (met.contains(name.toLower()))
                continue;
            met.insert(name.toLower());
            const QString folded = foldedName(name);
            qsizetype index = -1;
            for (qsizetype m = 0; m < copy.authorCast.size(); ++m) {
                if (foldedName(copy.authorCast.at(m).name) == folded) {
                    index = m;
                    break;
                }
            }
            if (index < 0)
                continue;
            const bool lookChanged = std::any_of(lookFields.cbegin(), lookFields.cend(), [&](const QString &field) {
                return castFieldDiffers(field, copy, index, record);
            });
            StoryCastMember &member = copy.authorCast[index];
            if (lookChanged) {
                for (const QString &key : portraitKeys)
                    member.extensions.insert(key, JSONValue(QString()));
            }
            for (const QString &key : characterIdentityKeys()) {
                if (key == u"name"_s)
                    continue;
                const auto value = record.constFind(key);
                if (value == record.cend() || !holdsValue(*value))
                    continue;
                if (key == u"age"_s)
                    member.age = *value;
                else
                    member.extensions.insert(key, *value);
            }
        }
    }
}

// Puts back what the dropped scene's turn changed in the canon and the storyline.
void undoDroppedScene(StoryDocument &copy, const StoryScene &dropped)
{
    if (dropped.extensions.contains(storyextensionkeys::turnUndo())) {
        copy.applyTurnUndo(dropped);
    } else if (dropped.extensions.contains(storyextensionkeys::canonUndo())) {
        copy.restoreCanonUndo(dropped);
    } else if (dropped.extensions.contains(storyextensionkeys::canonDelta())
               || copy.extensions.contains(storyextensionkeys::canonLedger())) {
        throw StoryMechanicsError::historicalBaselineUnavailable();
    }
}

} // namespace

StoryDocument branchDocument(const StoryDocument &story, qsizetype count, const StoryContractScripts &scripts)
{
    const qsizetype sceneCount = story.scenes.size();
    if (count < 0 || count > sceneCount)
        throw StoryMechanicsError::invalid(u"The branch scene is outside this story."_s);
    StoryDocument copy = story;
    if (count < sceneCount) {
        if (!story.extensions.contains(editHistoryKey())) {
            if (std::any_of(story.scenes.cbegin(), story.scenes.cend(), hasCanonicalChanges))
                throw StoryMechanicsError::historicalBaselineUnavailable();
            repairLegacyCast(copy, count);
        }
        while (copy.scenes.size() > count) {
            const StoryScene dropped = copy.scenes.takeLast();
            undoDroppedScene(copy, dropped);
        }
    }
    copy = trimEditHistory(copy, count, count == sceneCount, scripts);
    if (!copy.scenes.isEmpty())
        copy.scenes.last().chosen.reset();
    copy.draft = copy.scenes.isEmpty();
    return copy;
}

StoryMechanicsState replay(const StoryDocument &story, std::optional<qsizetype> through,
                           const StoryContractScripts &scripts)
{
    if (through && (*through < 0 || *through > story.scenes.size()))
        throw StoryMechanicsError::invalid(u"The requested scene is outside this story."_s);
    scripts.countReplay();
    // Every script call of the replay shares one context.
    const StoryContractsScope scope(scripts);
    const StoryDocument branch = branchDocument(story, through.value_or(story.scenes.size()), scripts);
    StoryDocument working = editHistoryBaseline(branch, scripts);
    StoryMechanicsState state = seedFromSetup(working, scripts);
    state.authoredFacts = working.facts;
    if (const JSONValue::Object *history = branch.extensions.value(editHistoryKey()).objectValue()) {
        if (const JSONValue::Object *baseline = history->value(u"baseline"_s).objectValue()) {
            const QString *id = baseline->value(u"id"_s).stringValue();
            state.historyRevision = id ? std::optional<QString>(*id) : std::nullopt;
        }
    }

    StoryAutomationSession session(scripts);
    const StoryCharacterFields fields = characterPolicyFields(scripts);
    // The history is read once.
    const QList<JSONValue::Array> events = editHistoryEventsByBoundary(branch, branch.scenes.size());
    applySetupEvents(events.at(0), working, state, fields, scripts);
    for (qsizetype i = 0; i < branch.scenes.size(); ++i) {
        const std::int64_t number = i + 1;
        applyScene(branch.scenes.at(i), number, state, fields);
        StoryScene recorded = branch.scenes.at(i);
        runReplayAutomation(recorded, working, state, true, session);
        applySetupEvents(events.at(number), working, state, fields, scripts);
    }

    state.specialStatus = deriveSpecialStatus(branch, state.special, scripts);
    state.nativeCanon = branch.canonLedger();
    return state;
}

} // namespace tessary
