#include "StoryContinuationCheck.h"

#include "StoryCanonLedger.h"
#include "StoryChoiceRequirement.h"
#include "StoryMechanicsRules.h"
#include "StorySetupSeeding.h"
#include "TessaryError.h"

#include <QRegularExpression>

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

const QString editHistoryExtension = u"narvex.editHistory.v1"_s;

// Top-level extension keys of a story that this version knows.
const QSet<QString> &storyExtensionKeys()
{
    static const QSet<QString> keys = {
        u"tessaryStoryline"_s,
        u"tessaryIllustrates"_s,
        u"tessary.canon.v1"_s,
        u"transferPolicy"_s,
        u"transferProvenance"_s,
        u"branchedFrom"_s,
        u"provenance"_s,
        u"sourceStoryID"_s,
        u"materializedFrom"_s,
        u"portraitAssets"_s,
        u"sceneCharacterEncoding"_s,
        u"standalone"_s,
        u"libraryLabel"_s,
        u"tessary.characterIDs.v1"_s,
        u"tessary.provenance.v1"_s,
        u"narvex.provenance.v1"_s,
        u"tessary.replayAnchor.v1"_s,
        u"baseSpecial"_s,
        u"kitControls"_s,
        u"_presetPremise"_s,
        u"_played"_s,
        u"_draft"_s,
        u"_storyId"_s,
        u"sourceId"_s,
        u"ended"_s,
        u"featured"_s,
        u"featuredType"_s,
        u"seedPins"_s,
        u"catalogPremise"_s,
        u"narvex.editHistory.v1"_s,
        u"narvex.capabilities.v1"_s,
    };
    return keys;
}

// The keys a story's setup may carry.
const QSet<QString> &setupKeys()
{
    static const QSet<QString> keys = [] {
        QSet<QString> set = {
            u"id"_s,
            u"premise"_s,
            u"opening"_s,
            u"genre"_s,
            u"title"_s,
            u"protagonist"_s,
            u"protagonistGender"_s,
            u"protagonistLook"_s,
            u"companion"_s,
            u"item"_s,
            u"goal"_s,
            u"tone"_s,
            u"artStyle"_s,
            u"cameraLock"_s,
            u"theme"_s,
            u"uiTheme"_s,
            u"endingMode"_s,
            u"special"_s,
            u"intimateVoice"_s,
            u"explicitness"_s,
            u"playMode"_s,
            u"encounters"_s,
            u"vars"_s,
            u"cast"_s,
            u"targetScenes"_s,
            u"arcPlan"_s,
            u"plotPoints"_s,
            u"achievements"_s,
            u"endings"_s,
            u"inventory"_s,
            u"kit"_s,
            u"startingRelationships"_s,
        };
        for (const char *suffix :
             {"Age",      "Gender",       "Look",          "Height",      "Hair",    "Breasts",
              "BodyType", "PortraitBg",   "PortraitAngle", "Personality", "Agenda",  "Boundary",
              "Role",     "SpecialLabel", "SpecialDesc",   "Wearing",     "Pose",    "Expression",
              "Ref",      "UploadRef",    "LiveRef",       "PortraitRef", "RefHash", "LibraryLabel"})
            set.insert(u"protagonist"_s + QLatin1StringView(suffix));
        return set;
    }();
    return keys;
}

// Further scene extension keys that are known and carry no mechanics.
const QSet<QString> &sceneRecordKeys()
{
    static const QSet<QString> keys = {
        u"luck"_s,
        u"plotPointsResolved"_s,
        u"choiceContractFulfillment"_s,
        u"imageAlt"_s,
        u"shot"_s,
        u"cameraFocus"_s,
        u"imageModel"_s,
        u"imageProvider"_s,
        u"imageSeed"_s,
        u"imageStatus"_s,
        u"imageSkipped"_s,
        u"imageError"_s,
        u"deltas"_s,
        u"encounter"_s,
        u"period"_s,
        u"day"_s,
        u"appearance"_s,
        u"protagonistWearing"_s,
        u"protagonistPose"_s,
        u"protagonistExpression"_s,
        u"requestModel"_s,
        u"requestEffort"_s,
        u"model"_s,
        u"effort"_s,
        u"imagePolicy"_s,
        u"art"_s,
        u"video"_s,
        u"audio"_s,
        u"timestamp"_s,
        u"createdAt"_s,
        u"artDirection"_s,
        u"imageCameraLock"_s,
        u"aspectRatio"_s,
        u"chosenSequence"_s,
        u"choiceContractAudit"_s,
        u"generation"_s,
        u"imageAt"_s,
        u"imagePreflightReframed"_s,
        u"tessary.canonUndo.v1"_s,
        u"tessary.turnUndo.v1"_s,
        u"narvex.characterEdits.v1"_s,
        u"choiceRefreshHistory"_s,
        u"fired"_s,
        u"narvex.special.v1"_s,
    };
    return keys;
}

bool isFiniteNumber(const JSONValue &value, double number)
{
    const std::optional<double> n = value.numberValue();
    return n && std::isfinite(*n) && *n == number;
}

StoryCompatibilityIssue unsupported(const QString &message, const QString &path = QString(),
                                    std::optional<int> scene = std::nullopt)
{
    return {u"unsupported"_s, path, scene, message};
}

// The standalone edition is a recorded playthrough: its "generation" is false.
bool isRecordedPlaythrough(const StoryDocument &story)
{
    const JSONValue::Object *standalone = jsonObjectMember(story.extensions, u"standalone"_s);
    const JSONValue *generation = standalone ? jsonMember(*standalone, u"generation"_s) : nullptr;
    return generation && generation->boolValue() == false;
}

bool isWellFormedMeter(const JSONValue &entry)
{
    static const QRegularExpression keyPattern(u"^[a-z][a-z0-9_]{1,23}$"_s);
    const JSONValue::Object *meter = entry.objectValue();
    if (!meter || meter->isEmpty())
        return false;
    const JSONValue *key = jsonMember(*meter, u"key"_s);
    if (!key || !key->stringValue() || *key->stringValue() == u"bond"_s
        || !keyPattern.match(*key->stringValue()).hasMatch())
        return false;
    if (const JSONValue *scale = jsonMember(*meter, u"scale"_s); scale && scale->stringValue()) {
        if (*scale->stringValue() != u"unit"_s && *scale->stringValue() != u"signed"_s)
            return false;
    }
    if (const JSONValue *defaultValue = jsonMember(*meter, u"default"_s)) {
        const std::optional<double> number = defaultValue->numberValue();
        if (!number || !std::isfinite(*number))
            return false;
    }
    return true;
}

void checkMeterKit(const JSONValue::Object &kit, StoryCompatibilityReport &report)
{
    if (const JSONValue *version = jsonMember(kit, u"version"_s); version && !isFiniteNumber(*version, 1))
        report.add(unsupported(u"This story uses an unsupported meter-kit version."_s));
    const JSONValue *metersValue = jsonMember(kit, u"meters"_s);
    const JSONValue::Array meters =
        metersValue && metersValue->arrayValue() ? *metersValue->arrayValue() : JSONValue::Array();
    if (meters.size() > meterKitSize)
        report.add(unsupported(u"This story declares more than six custom meters."_s));
    for (const JSONValue &entry : meters) {
        if (!isWellFormedMeter(entry)) {
            report.add(unsupported(u"A custom meter definition is malformed."_s));
            break;
        }
    }
    for (const QString &key : {u"controls"_s, u"targets"_s, u"actions"_s}) {
        const JSONValue *list = jsonMember(kit, key);
        if (list && list->arrayValue() && !list->arrayValue()->isEmpty())
            report.add(unsupported(u"Story kit "_s + key + u" are not supported for continuation."_s));
    }
}

// The axes of every kit in force, computed once per kit change.
class AxesInForce {
public:
    AxesInForce(const StoryDocument &story, const StoryContinuationOperations &operations)
        : m_story(story)
        , m_axes(meterKit(story))
    {
        try {
            m_changes = operations.kitChanges(story);
        } catch (...) {
            // Every scene then uses the story's own axes.
            m_changes.clear();
        }
        m_changeAxes.resize(m_changes.size());
    }

    const QMap<QString, StoryMechanicsAxis> &forScene(qsizetype index)
    {
        for (qsizetype k = m_changes.size() - 1; k >= 0; --k) {
            if (m_changes[k].afterScene > index)
                continue;
            if (!m_changeAxes[k]) {
                StoryDocument copy = m_story;
                if (m_changes[k].kit.isNull())
                    copy.facts.extensions.remove(u"kit"_s);
                else
                    copy.facts.extensions.insert(u"kit"_s, m_changes[k].kit);
                m_changeAxes[k] = meterKit(copy);
            }
            return *m_changeAxes[k];
        }
        return m_axes;
    }

private:
    const StoryDocument &m_story;
    QMap<QString, StoryMechanicsAxis> m_axes;
    QList<StoryKitChange> m_changes;
    QList<std::optional<QMap<QString, StoryMechanicsAxis>>> m_changeAxes;
};

void checkScene(const StoryScene &scene, qsizetype index, const QMap<QString, StoryMechanicsAxis> &axes,
                const StoryContinuationOperations &operations, StoryCompatibilityReport &report)
{
    const int number = int(index) + 1;
    const QString sceneName = u"Scene "_s + QString::number(number);
    const QString scenePath = u"/scenes/"_s + QString::number(index);

    if (const JSONValue *version = jsonMember(scene.extensions, u"mechanicsVersion"_s)) {
        const std::optional<double> n = version->numberValue();
        const double value = n && std::isfinite(*n) ? *n : -1;
        if (value != 1 && value != 2)
            report.add(unsupported(sceneName + u" has an unsupported mechanics version."_s));
    }

    for (auto it = scene.extensions.cbegin(); it != scene.extensions.cend(); ++it) {
        const QString &key = it.key();
        if (unsupportedSceneKeys().contains(key)) {
            if (hasContent(*it))
                report.add(
                    unsupported(sceneName + u" uses unsupported "_s + key + u"."_s, scenePath + u'/' + key, number));
        } else if (!sceneStateKeys().contains(key) && !sceneRecordKeys().contains(key)) {
            report.add(unsupported(sceneName + u" contains an unrecognized extension: "_s + key + u"."_s,
                                   scenePath + u'/' + key, number));
        }
    }

    const auto axisKeys = [&axes] {
        QSet<QString> keys;
        for (auto it = axes.cbegin(); it != axes.cend(); ++it)
            keys.insert(it.key());
        return keys;
    }();
    for (qsizetype j = 0; j < scene.choices.size(); ++j) {
        const StoryChoice &choice = scene.choices[j];
        const QString choicePath = scenePath + u"/choices/"_s + QString::number(j);
        try {
            operations.validateChoiceContract(choice.extensions, axisKeys);
        } catch (...) {
            report.add(unsupported(sceneName + u": "_s + errorMessage(std::current_exception()),
                                   choicePath + u"/contract"_s, number));
        }
        if (const std::optional<QString> problem = parseChoiceRequirement(choice.requires_, axes))
            report.add(unsupported(sceneName + u": "_s + *problem, choicePath + u"/requires"_s, number));
    }

    try {
        operations.parseNarratorEffects(scene, axes);
    } catch (...) {
        const QString message = errorMessage(std::current_exception());
        QString path = scenePath;
        for (const QString &key : {u"canonicalChanges"_s, u"triggerChanges"_s, u"threadChanges"_s, u"fired"_s,
                                   u"choiceContractFulfillment"_s}) {
            if (message.contains(key)) {
                path += u'/' + key;
                break;
            }
        }
        report.add(unsupported(sceneName + u": "_s + message, path, number));
    }
}

} // namespace

const QSet<QString> &sceneStateKeys()
{
    static const QSet<QString> keys = {
        u"relationshipChanges"_s,
        u"meterChanges"_s,
        u"playerRelationshipChanges"_s,
        u"guardChanges"_s,
        u"inventoryChanges"_s,
        u"specialChanges"_s,
        u"canonChanges"_s,
        u"canonicalChanges"_s,
        u"triggerChanges"_s,
        u"threadChanges"_s,
        u"characters"_s,
        u"you"_s,
        u"locationName"_s,
        u"setting"_s,
        u"timeOfDay"_s,
        u"mechanicsVersion"_s,
        u"continuitySummary"_s,
        u"storylineSummary"_s,
        u"plotPointsHit"_s,
        u"choiceContractFulfillment"_s,
        u"tessary.canonDelta.v1"_s,
    };
    return keys;
}

const QSet<QString> &unsupportedSceneKeys()
{
    static const QSet<QString> keys = {u"achievementChanges"_s, u"endingChanges"_s, u"riskChanges"_s,
                                       u"intimacyChanges"_s, u"weatherChanges"_s};
    return keys;
}

StoryCompatibilityReport continuationReport(const StoryDocument &story, bool includeEditHistory,
                                            const StoryContinuationOperations &operations)
{
    const std::shared_ptr<void> open = operations.openCheck ? operations.openCheck() : nullptr;
    StoryCompatibilityReport report;

    for (const StoryCompatibilityIssue &issue : operations.sharedContractIssues(story))
        report.add(issue);

    if (includeEditHistory && story.extensions.contains(editHistoryExtension)) {
        const QString historyPath = u'/' + editHistoryExtension;
        QList<StoryDocument> snapshots;
        bool readable = true;
        try {
            snapshots = operations.setupHistorySnapshots(story);
        } catch (...) {
            readable = false;
            report.add(unsupported(errorMessage(std::current_exception()), historyPath));
        }
        // Most edits leave the setup as it was. A setup already checked adds nothing: its issues
        // repeat messages already in the report, and a repeated message is never added.
        QSet<QByteArray> checkedSetups;
        for (qsizetype k = 0; readable && k < snapshots.size(); ++k) {
            bool repeated = false;
            try {
                QByteArray encoded = snapshots[k].encodedJSON();
                repeated = checkedSetups.contains(encoded);
                checkedSetups.insert(std::move(encoded));
            } catch (...) {
                // Not encodable: checked in full, whatever it holds.
            }
            if (repeated)
                continue;
            const QString snapshotPath =
                historyPath + (k == 0 ? u"/baseline/setup"_s : u"/events/"_s + QString::number(k - 1) + u"/patch"_s);
            const StoryCompatibilityReport nested = continuationReport(snapshots[k], false, operations);
            for (const StoryCompatibilityIssue &issue : nested.issues)
                report.add({issue.code, snapshotPath + issue.path, std::nullopt, issue.message});
        }
    }

    if (story.schemaVersion != 1)
        report.add(unsupported(u"This story schema is not supported for continuation."_s));

    QSet<QString> castNames;
    for (const StoryCastMember &member : story.authorCast)
        castNames.insert(member.name.trimmed().toLower());
    if (castNames.size() < story.authorCast.size())
        report.add(unsupported(u"Some characters share an ambiguous name. Their recorded mechanics cannot be "
                               "assigned safely."_s));

    for (auto it = story.extensions.cbegin(); it != story.extensions.cend(); ++it) {
        if (!storyExtensionKeys().contains(it.key()) && !setupKeys().contains(it.key()))
            report.add(
                unsupported(u"The story contains an unrecognized extension: "_s + it.key() + u"."_s, u'/' + it.key()));
    }
    for (auto it = story.facts.extensions.cbegin(); it != story.facts.extensions.cend(); ++it) {
        if (!setupKeys().contains(it.key()))
            report.add(unsupported(u"The story contains an unrecognized setup extension: "_s + it.key() + u"."_s,
                                   u"/facts/"_s + it.key()));
    }

    const JSONValue::Object *policy = jsonObjectMember(story.extensions, u"transferPolicy"_s);
    if (policy && isTruthy(jsonOptionalMember(*policy, u"readOnly"_s))) {
        QStringList reasons;
        if (const JSONValue *list = jsonMember(*policy, u"reasons"_s); list && list->arrayValue()) {
            for (const JSONValue &reason : *list->arrayValue()) {
                if (reason.stringValue())
                    reasons.append(*reason.stringValue());
            }
        }
        for (const QString &reason : std::as_const(reasons))
            report.add({u"source"_s, u"/transferPolicy/reasons"_s, std::nullopt, reason});
        if (reasons.isEmpty())
            report.add(unsupported(u"This imported copy is read-only."_s));
    }

    const bool recordedPlaythrough = isRecordedPlaythrough(story);
    if (recordedPlaythrough)
        report.add(unsupported(u"This edition is a recorded playthrough. Create a supported sandbox copy to "
                               "continue."_s));

    const bool sourceReadOnly = story.isReadOnlySource();
    const JSONValue *policyReadOnly = policy ? jsonMember(*policy, u"readOnly"_s) : nullptr;
    const bool policySaysReadOnly = policyReadOnly && policyReadOnly->boolValue() == true;
    if (sourceReadOnly && !policySaysReadOnly && !recordedPlaythrough)
        report.add({u"source"_s, u"/transferPolicy/sourceReadOnly"_s, std::nullopt,
                    u"This source is restricted to reading and export."_s});

    if (const JSONValue::Object *kit = jsonObjectMember(story.facts.extensions, u"kit"_s))
        checkMeterKit(*kit, report);

    for (const QString &text : operations.nativeProfileIssues(story))
        report.add(unsupported(text, u"/facts"_s));

    AxesInForce axes(story, operations);
    for (qsizetype i = 0; i < story.scenes.size(); ++i)
        checkScene(story.scenes[i], i, axes.forScene(i), operations, report);

    try {
        (void)story.canonLedger();
    } catch (...) {
        report.add(unsupported(u"The native continuity ledger is not supported or is invalid."_s));
    }

    report.sourceReadOnly = sourceReadOnly;
    if (!story.extensions.contains(editHistoryExtension)) {
        for (const StoryScene &scene : story.scenes) {
            const JSONValue *changes = jsonMember(scene.extensions, u"canonicalChanges"_s);
            if (changes && changes->arrayValue() && !changes->arrayValue()->isEmpty()) {
                report.historicalBaselineLimited = true;
                break;
            }
        }
    }
    return report;
}

StoryDocument makeTransferPolicy(const StoryDocument &story, const std::optional<QString> &sourceFormat,
                                 const StoryContinuationOperations &operations)
{
    const QString policyKey = u"transferPolicy"_s;
    const bool sourceReadOnly = story.isReadOnlySource();
    StoryDocument judged = story;
    if (!sourceReadOnly)
        judged.extensions.remove(policyKey);
    const QStringList reasons = continuationReport(judged, true, operations).reasons;

    QString format = u"Canonical JSON"_s;
    if (sourceFormat) {
        format = *sourceFormat;
    } else if (const JSONValue::Object *old = jsonObjectMember(story.extensions, policyKey)) {
        if (const JSONValue *stored = jsonMember(*old, u"sourceFormat"_s); stored && stored->stringValue())
            format = *stored->stringValue();
    }

    JSONValue::Array reasonList;
    for (const QString &reason : reasons)
        reasonList.append(JSONValue(reason));
    StoryDocument stamped = story;
    stamped.extensions.insert(policyKey, JSONValue(JSONValue::Object{
                                             {u"version"_s, JSONValue(2)},
                                             {u"generation"_s, JSONValue(u"manual"_s)},
                                             {u"sourceReadOnly"_s, JSONValue(sourceReadOnly)},
                                             {u"readOnly"_s, JSONValue(sourceReadOnly || !reasons.isEmpty())},
                                             {u"profile"_s, JSONValue(u"native-shared-contracts-v3"_s)},
                                             {u"reasons"_s, JSONValue(reasonList)},
                                             {u"sourceFormat"_s, JSONValue(format)},
                                         }));
    return stamped;
}

} // namespace tessary
