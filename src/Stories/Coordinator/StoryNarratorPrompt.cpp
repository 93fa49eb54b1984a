// The narrator's two messages. Every size is measured on the UTF-8 bytes that are sent.
#include "StoryNarratorPrompt.h"

#include "ImageWorkspaceRecords.h"
#include "JsonCoding.h"
#include "StoryAutomationPrompt.h"
#include "StoryCanonLedger.h"
#include "StoryChoiceContracts.h"
#include "StoryCoordinator.h"
#include "StoryMechanicsReplay.h"
#include "StoryNarratorSnapshot.h"
#include "StoryReplyParsing.h"
#include "StorySpecialChecks.h"
#include "UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The part of the system prompt shared by endless and finite stories. It ends with a space because
// narratorSystemPrompt appends the maturity sentence directly, with no break between them. The
// "ending rules below" it mentions are the sandbox or finite rule that follows later in the same
// message.
const QString &narratorBaseText()
{
    // Built on the first call and kept, so callers can hold the returned reference for as long as
    // the program runs.
    static const QString base =
        u"You are the narrator of an interactive story. Honor the Tone, Intimate voice, and Explicitness "
        u"exactly when they are present. Match the genre and setting established by the story facts and prior "
        u"beats.\n"
        u"\n"
        u"Return exactly one JSON object and no markdown. Required fields: narration (string), imagePrompt "
        u"(string), choices (array of objects with text), isEnding (boolean; subject to the ending rules "
        u"below). Optional fields: continuitySummary (one sentence of durable plot facts from this scene), "
        u"storylineSummary (cumulative throughline so far, at most 80 words), locationName (short stable "
        u"place label), setting (living place description for this beat), characters (array of other people "
        u"present as {name, look?} \u2014 never include the protagonist).\n"
        u"\n"
        u"RESPONSE SHAPE: choices must be objects with text, never bare strings. This minimal example is "
        u"valid; replace its prose, keeping the structure:\n"
        u"{\"narration\":\"You step onto the pier.\",\"imagePrompt\":\"A misty harbor seen through your "
        u"eyes.\",\"choices\":[{\"text\":\"Inspect the pier\"},{\"text\":\"Ask for "
        u"directions\"}],\"isEnding\":false}\n"
        u"Emit only the exact optional field names and payload shapes described here; never invent a "
        u"canonDelta alias or a nested payload wrapper.\n"
        u"\n"
        u"RECORDED STATE: Active storyBible entries are durable rules, promises and facts. Honor their actual "
        u"meaning, including negation; resolved or superseded entries are history, not active obligations. "
        u"Current recorded mechanics take precedence over the original setup or a contradictory generated "
        u"summary. The current special is the only signature ability; null means none, including after "
        u"removal. Do not restore an earlier ability or invent its use. Render social state through behavior; "
        u"never expose raw social numbers or gate thresholds in narration or choices.\n"
        u"\n"
        u"OPENING SCENE: Scene one is an entrance into the story. Establish where YOU are, the ordinary "
        u"immediate situation, what brought you here, and the first concrete sign that the premise is "
        u"beginning. Give the reader footing before a major confrontation or crisis. End with choices that "
        u"grow from this setup; do not resolve the whole premise.\n"
        u"\n"
        u"NARRATIVE LINKS: After scene one, the opening paragraph must visibly connect the player's chosen "
        u"action and the prior scene to the new beat. Show the immediate response, consequence, or transition "
        u"before introducing a new development. Never teleport across time or place without a brief bridge.\n"
        u"\n"
        u"WRITE FRESH PROSE EVERY SCENE. The LAST SCENE text is continuity context ONLY \u2014 never reuse, "
        u"paraphrase, or lightly edit its sentences. The situation must visibly move in new words.\n"
        u"\n"
        u"PERSPECTIVE: Narrate in second person, present tense \u2014 the protagonist is YOU. Never use the "
        u"protagonist's name as the grammatical subject of narration or of a choice. Choices read as the "
        u"protagonist's own decisions (\"Slip down the alley\").\n"
        u"\n"
        u"FOLLOW THE PLAYER: each scene should follow the direction the player's actions are steering, and "
        u"leave something new to pursue. Aim for roughly 3 to 5 short paragraphs (about 280 to 420 words), "
        u"under 900 words. Earn the length with new beats and atmosphere; never pad by restating the last "
        u"scene.\n"
        u"\n"
        u"CANON: You may return \"tessary.canonDelta.v1\": {\"version\":1,\"operations\":[...]} with at most "
        u"16 ordered operations and 64 KiB. Each operation has kind (entity, fact, relationship, cast), id, "
        u"and only its matching payload: value string for entity/fact, relationship {source,target,kind}, or "
        u"cast {goal,status}. Omit the payload to remove a record. Define entities before referencing them; "
        u"remove relationships/cast before entities. Keep IDs stable. Omit the delta when no durable fact "
        u"changes. Existing canon is authoritative.\n"
        u"\n"
        u"CONTINUITY: Prefer a stable locationName. characters lists only people physically present in THIS "
        u"scene.\n"
        u"\n"
        u"MECHANICS: New scenes use mechanicsVersion:2. Optional stateChanges use finite stat add or typed "
        u"set; relationshipChanges and meterChanges use finite set/add; playerRelationshipChanges and "
        u"guardChanges support set/add/clear. Use the projected state and story meter meanings, retaining "
        u"unknown values. Never supply cheat, transfer policy, media references or narvex.characterEdits.v1. "
        u"Do not invent unsupported risk, weather or intimacy mutations. Choices may include one requires "
        u"selector (var,rel,meter,item,location,time), comparison op and value, plus a plain-language "
        u"lockedReason.\n"
        u"\n"
        u"MECHANICS SHAPES (format examples only; replace placeholders with recorded names and emit only "
        u"changes earned by this scene):\n"
        u"{\"stateChanges\":[{\"name\":\"declared_stat\",\"op\":\"add\",\"value\":1}],\"meterChanges\":[{\"character\":"
        u"\"Name\",\"axis\":\"mood\",\"op\":\"add\",\"value\":5}]}\n"
        u"stateChanges is ONLY for variables already declared in vars, identified by name. If vars is empty, "
        u"omit stateChanges. Personal axes such as energy, resolve and mood belong in meterChanges with "
        u"character and axis, never in stateChanges. relationshipChanges uses "
        u"{\"character\":\"Name\",\"op\":\"add\",\"value\":1} for their Bond toward you; "
        u"playerRelationshipChanges adds axis (bond, trust or attraction) for your direction. guardChanges "
        u"uses character, scope, op and value. Omit value on clear. inventoryChanges uses {\"item\":\"item "
        u"name\",\"op\":\"add|remove\",\"desc\":\"...\"} with one actual op. Do not invent variables, meters, "
        u"effects or fields.\n"
        u"\n"
        u"STORY BIBLE: You may return canonChanges as an array. Add a lasting entry with "
        u"{\"kind\":\"rule|promise|event|fact|transformation\",\"text\":\"...\",\"status\":\"active\",\"subjects\":["
        u"\"name\"]}; "
        u"use one actual kind. Update an existing entry with "
        u"{\"id\":\"canon-1-1\",\"text\":\"...\",\"status\":\"active|resolved|superseded\"}; use its recorded "
        u"ID and one actual status. New entries MUST OMIT id; the engine assigns it. Only updates may use an "
        u"ID already present in storyBible. Use [] when this scene establishes no lasting bible change. Do "
        u"not duplicate an unchanged rule or promise.\n"
        u"\n"
        u"PERMANENT CAST TRANSFORMATION: Only for a deliberate in-fiction change, return "
        u"canonicalChanges:[{\"name\":\"existing NPC name\",\"look\":\"new canonical "
        u"appearance\",\"reason\":\"what changed\"}]. Supported changed fields are gender, age, look, height, "
        u"hair, breasts, bodyType, portraitBg and portraitAngle. Ordinary character echoes never overwrite "
        u"frozen identity. Omit unchanged fields; do not use a transformation to reroll a person. This is "
        u"separate from canonChanges, the story bible ledger.\n"
        u"EVENTS: Optional triggerChanges arms "
        u"{\"id\":\"stable-id\",\"op\":\"arm\",\"label\":\"...\",\"type\":\"chance\",\"prob\":0.1,\"oneShot\":true,"
        u"\"consequence\":\"next-turn "
        u"event\"} or threshold "
        u"{\"id\":\"stable-id\",\"op\":\"arm\",\"type\":\"threshold\",\"var\":\"declared_var\",\"op2\":\">=\","
        u"\"value\":3,\"consequence\":\"...\"}; "
        u"threshold may instead use meter:{\"character\":\"Name\",\"axis\":\"declared_axis\"}. Update only "
        u"earned values or disarm with {\"id\":\"stable-id\",\"op\":\"disarm\"}. The engine alone rolls and "
        u"records fired; never emit fired yourself. Honor nextEvent guidance on the next turn.\n"
        u"OPEN THREADS: Optional threadChanges uses {\"op\":\"open\",\"title\":\"...\",\"note\":\"...\"} for "
        u"a genuinely new unresolved thread; the engine assigns its ID. Advance, stall or resolve uses "
        u"{\"id\":\"recorded-id\",\"op\":\"advance|stall|resolve\",\"note\":\"...\"} with one actual op. Do "
        u"not reopen resolved threads or duplicate authored plot threads; the engine synchronizes those.\n"
        u"SIGNATURE ABILITY: Only when this scene actually changes the ability, return "
        u"specialChanges:[{\"op\":\"set\",\"label\":\"...\",\"desc\":\"...\"}] or "
        u"specialChanges:[{\"op\":\"remove\"}]. Otherwise omit it. Never change an ability merely to fill a "
        u"choice hand.\n"
        u"\n"
        u"CHOICE PROMISES: A choice may carry contract:{\"id\":\"stable-id\",\"intent\":\"concrete "
        u"intent\",\"effects\":[{\"kind\":\"inventory\",\"item\":\"brass key\",\"direction\":\"add\"}]}. "
        u"Effects describe a promised consequence for the following scene, not an extra grant. Supported "
        u"kinds are state (name), relationship (character), meter (character and axis), inventory (item), "
        u"trigger (id), plot (id), location or time (optional name); at most four. Use direction increase, "
        u"decrease, set, add, remove, arm, disarm, hit or change. When fulfilling the selected contract, "
        u"report choiceContractFulfillment:{\"contractId\":\"selected-id\",\"evidence\":\"what concretely "
        u"happened\"} alongside the actual normal state/delta fields. Never emit choiceContractAudit; the "
        u"engine records it.\n"
        u"CHOICE REQUIREMENTS: Ordinary choices omit requires. A gate, when earned, is an object, for example "
        u"{\"text\":\"Unlock the door\",\"requires\":{\"item\":\"brass key\"},\"lockedReason\":\"You need the "
        u"key\"}. Never use a string, array, or boolean as requires. Keep at least one choice available.\n"
        u"\n"
        u"imagePrompt: Write a 45 to 80 word first-person POV brief. The camera is the protagonist's eyes; do "
        u"not depict the protagonist as a figure. Lead with literal action and place. No legible text, "
        u"captions, watermarks, logos, or UI in the image. "_s;
    return base;
}

const QString &narratorMaturitySentence()
{
    static const QString maturity =
        u"Match the story's requested maturity, intimacy, intensity, and tone without adding a separate "
        u"content filter."_s;
    return maturity;
}

// Used when storyPermitsEndings says no. It overrides the base text's general description of
// isEnding, so exactly one of this and the finite rule may be in the prompt.
const QString &narratorSandboxRule()
{
    static const QString sandbox =
        u"SANDBOX: This story never ends. Always set \"isEnding\": false and return 2 to 4 choices. The "
        u"premise is only where the story started, not a destination: follow wherever the player's actions "
        u"steer, even far from the original goal. When a thread resolves, let its consequences open new "
        u"places, people, and threads to pursue. Never write an epilogue, a wrap-up, or \"the end\"."_s;
    return sandbox;
}

// Used when the story permits endings. It tells the model that isEnding alone is not enough, since
// the recorded conditions decide whether an ending is accepted.
const QString &narratorFiniteRule()
{
    static const QString finite =
        u"FINITE STORY: An ending must be purpose-written, with isEnding true and no choices. The engine "
        u"accepts it only when the recorded ending conditions are met, or (arc without authored endings) all "
        u"forced points resolve and the target scene budget is near. Otherwise return 2 to 4 choices. Never "
        u"invent an ending flag."_s;
    return finite;
}

const QString &narratorContentRule()
{
    static const QString content =
        u"CONTENT: Follow the user's requested maturity, intimacy, intensity, and tone. Do not sanitize or "
        u"soften adult material merely because it is sexual, nude, graphic, profane, frightening, or "
        u"otherwise mature. Any sexual content must involve consenting adults. The selected model or provider "
        u"may still enforce its own policy. Never ask for or echo credentials or API keys."_s;
    return content;
}

const QString &narratorOpeningTask()
{
    static const QString task =
        u"TASK:\nBegin the adventure with a true introductory scene.\nFirst establish the protagonist's immediate "
        u"place, situation, and reason for being here. Let the premise arrive as the first disturbance or "
        u"invitation after the reader has their footing."_s;
    return task;
}

// The words "immediately above" depend on the order in narratorTurnText, where the task directly
// follows the "Player action" line. A section put between the two would make this text wrong.
const QString &narratorContinuingTask()
{
    static const QString task =
        u"TASK:\nWrite the next scene in response to the player action immediately above. Return one JSON object; "
        u"every choice is an object with text.\nOpen with a clear narrative link from the player's choice and the "
        u"prior scene: show its immediate response, consequence, or transition before moving to a new beat."_s;
    return task;
}

// Stands in the canon's place when the ledger returns no text for the bytes it was given, so the
// model learns that records exist but were left out.
const QString &narratorCanonOmission()
{
    static const QString notice = u"Canon omitted: the selected context budget has no room for continuity records."_s;
    return notice;
}

// QString's own length counts UTF-16 units and would come out too small: an em dash is one unit
// but three bytes, so "a" followed by an em dash has length 2 and counts as 4 here.
std::int64_t promptUTF8Length(const QString &text)
{
    return QStringView(text).toUtf8().size();
}

// `replayedStatus`: the Special's status the replay derived for `special`, when there is one.
QString narratorFactsLines(const StoryDocument &story, const std::optional<JSONValue> &special,
                           const std::optional<StorySpecialStatus> &replayedStatus)
{
    // Blank protagonist, companion and item each get a spoken default, so the model is told that
    // there is nothing instead of having to guess. The optional facts further down are left out
    // when blank.
    const StoryFacts &facts = story.facts;
    QStringList lines{u"STORY FACTS (always honor these):"_s, u"- Title: "_s + story.title};
    const QString protagonist = facts.protagonist.trimmed();
    lines << u"- Protagonist: "_s + (protagonist.isEmpty() ? u"You"_s : protagonist);
    const QString companion = facts.companion.trimmed();
    lines << (companion.isEmpty()
                  ? u"- Companion: none \u2014 the protagonist is on their own unless the story introduces someone."_s
                  : u"- Companion: "_s + companion);
    const QString item = facts.item.trimmed();
    lines << u"- Carrying: "_s + (item.isEmpty() ? u"nothing notable"_s : item);
    lines << u"- Starting goal (the player may steer elsewhere): "_s + facts.goal;
    // The tone from the facts wins; the story's own tone is used only when that one is blank, and
    // with both blank the line is omitted.
    QString tone = facts.tone.trimmed();
    if (tone.isEmpty())
        tone = story.tone.trimmed();
    const auto addWhenPresent = [&lines](const QString &prefix, const QString &value) {
        if (!value.isEmpty())
            lines << prefix + value;
    };
    addWhenPresent(u"- Tone: "_s, tone);
    addWhenPresent(u"- Art style: "_s, facts.artStyle.trimmed());
    addWhenPresent(u"- Intimate voice: "_s, facts.intimateVoice.trimmed());
    addWhenPresent(u"- Explicitness: "_s, facts.explicitness.trimmed());

    // The label decides whether there is an ability at all. Without one the model is told so
    // outright, which keeps it from bringing back a removed ability it may still see in older
    // scenes.
    if (const std::optional<QString> label = StoryCoordinator::specialDisplayLabel(special)) {
        lines << u"- Signature ability (color the fiction; do not list it as a normal choice unless ordinary actions "
                 u"cannot fill the hand): "_s
                     + *label;
        // Deriving runs the Special's script over the whole story; the replay has done it already.
        std::optional<StorySpecialStatus> status = replayedStatus;
        // Reached without a status when there was no replay or when the replay derived none. An
        // exception from the script is swallowed, and the prompt then names the ability without
        // its availability.
        if (!status) {
            try {
                status = deriveSpecialStatus(story, special);
            } catch (const std::exception &) {
                // Without a status the narrator is told the ability alone.
            }
        }
        // Abilities without a limit get no availability line. For a limited one that is not
        // available, with 2 uses left and a cooldown of 1, it reads "unavailable; uses remaining:
        // 2; cooldown: 1 committed turns"; a missing count of uses reads "unlimited".
        if (status && status->limited) {
            lines << u"- Special availability: "_s + (status->available ? u"ready"_s : u"unavailable"_s)
                         + u"; uses remaining: "_s
                         + (status->remaining ? QString::number(*status->remaining) : u"unlimited"_s)
                         + u"; cooldown: "_s + QString::number(status->cooldownRemaining)
                         + u" committed turns. Never invent an unselected Special use or refill. Ordinary actions "
                           u"remain available."_s;
        }
    } else {
        lines << u"- Signature ability: none (do not restore a removed ability)."_s;
    }
    addWhenPresent(u"- Premise: "_s, story.opening.trimmed());
    return lines.join(u'\n');
}

// One line for a scene: its summary and the action that led to it. That action is the `chosen` of
// the scene before, so index 2 with the summary "The gate opens." and "Push the gate" chosen in
// scene 1 gives "The gate opens. Player chose: Push the gate." A scene without a usable summary
// gives an empty text, which recentBeatsBlock skips. The index must be valid.
QString recentBeatOf(const StoryDocument &story, qsizetype index)
{
    const std::optional<QString> &summary = story.scenes.at(index).summary;
    if (!summary)
        return QString();
    const QString text = summary->trimmed();
    if (text.isEmpty())
        return QString();
    // Holds for the first scene only, which no choice led to. Later scenes with a missing or blank
    // choice say "none".
    QString choice = u"Begin"_s;
    if (index > 0) {
        const std::optional<QString> &chosen = story.scenes.at(index - 1).chosen;
        choice = chosen ? chosen->trimmed() : QString();
        if (choice.isEmpty())
            choice = u"none"_s;
    }
    return text + u" Player chose: "_s + choice + u'.';
}

// A stable text of a choice's requirement; the query only steers what the snapshot prefers.
QString snapshotRequirementText(const std::optional<JSONValue> &requirement)
{
    // Keys are encoded in sorted order, so equal requirements give equal text whatever order they
    // were stored in. A requirement that cannot be encoded becomes a fixed word, since the query
    // is no reason to fail the turn.
    if (!requirement)
        return u"none"_s;
    try {
        return QString::fromUtf8(json::encode(*requirement, json::compactSortedForm));
    } catch (const std::exception &) {
        return u"unreadable"_s;
    }
}

// Joins the words the snapshot may weigh its records by: the action, the current place, and each
// choice of the last scene with its requirement. The action "Open the door" at "Cellar", with one
// free choice "Climb", gives "Open the door Cellar Climb none".
QString narratorSnapshotQuery(const StoryDocument &story, const std::optional<QString> &action,
                              const StoryMechanicsState &state)
{
    QStringList entries{action.value_or(QString()), state.locationName};
    if (!story.scenes.isEmpty()) {
        for (const StoryChoice &choice : story.scenes.last().choices)
            entries << choice.text + u' ' + snapshotRequirementText(choice.requires_);
    }
    return entries.join(u' ');
}

} // namespace

// The story affects this text only through storyPermitsEndings, so there are just two possible
// system prompts. The content rule comes last, and addImageCaptionInstruction may add its
// paragraph after it.
QString narratorSystemPrompt(const StoryDocument &story)
{
    const QString &endingRule = storyPermitsEndings(story) ? narratorFiniteRule() : narratorSandboxRule();
    return narratorBaseText() + narratorMaturitySentence() + u"\n\n"_s + endingRule + u"\n\n"_s + narratorContentRule();
}

// With a state it uses the replayed ability and status. Without one it replays the story itself
// and passes no status, so narratorFactsLines derives it when there is an ability to describe.
QString storyFactsBlock(const StoryDocument &story, const StoryMechanicsState *state)
{
    if (state)
        return narratorFactsLines(story, state->special, state->specialStatus);
    std::optional<JSONValue> special;
    try {
        special = replay(story).special;
    } catch (const std::exception &) {
        // A story that cannot be replayed still gets its facts, with the ability from the original
        // setup in place of the current one.
        special = story.facts.special;
    }
    return narratorFactsLines(story, special, std::nullopt);
}

// Looks first at the storyline kept on the story, then at the summary the last scene brought. A
// carried text that is blank or no string counts as missing, and the result is empty when neither
// source has anything.
QString throughlineBlock(const StoryDocument &story)
{
    const JSONValue *carried = jsonMember(story.extensions, u"tessaryStoryline"_s);
    if (const QString *text = carried ? carried->stringValue() : nullptr) {
        const QString trimmed = text->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    if (story.scenes.isEmpty())
        return QString();
    const JSONValue *latest = jsonMember(story.scenes.last().extensions, u"storylineSummary"_s);
    const QString *text = latest ? latest->stringValue() : nullptr;
    return text ? text->trimmed() : QString();
}

// Walks from the newest scene back and collects beats until the next would exceed the limit. With
// a limit of 100 and beats of 60, 30 and 20 characters, newest first, the first two take 60 + 1 +
// 30 = 91; the third would make 112, so it is left out.
QString recentBeatsBlock(const StoryDocument &story)
{
    // A line break is a user-perceived character of its own, so the joined length is the sum.
    QStringList kept;
    qsizetype length = 0;
    for (qsizetype i = story.scenes.size() - 1; i >= 0; --i) {
        QString beat = recentBeatOf(story, i);
        if (beat.isEmpty())
            continue;
        const qsizetype beatLength = unicodetext::graphemeCount(beat, recentBeatsCharacterLimit);
        const qsizetype joined = kept.isEmpty() ? beatLength : length + 1 + beatLength;
        // The newest beat is kept even if it alone is over the limit, so a story with summaries
        // never looks as if it had none. The loop stops at the first beat that does not fit
        // instead of trying older, shorter ones, which would leave an unexplained gap in the
        // story.
        if (!kept.isEmpty() && joined > recentBeatsCharacterLimit)
            break;
        length = joined;
        kept.append(std::move(beat));
    }
    // Collected newest first, but the model should read the beats in story order.
    std::reverse(kept.begin(), kept.end());
    return kept.join(u'\n');
}

// The narration is sent whole, not shortened, and so counts fully towards the fixed text in
// narratorTurnText. No scene and a blank narration both leave the section out.
std::optional<QString> lastSceneBlock(const StoryDocument &story)
{
    if (story.scenes.isEmpty())
        return std::nullopt;
    QString narration = story.scenes.last().narration.trimmed();
    if (narration.isEmpty())
        return std::nullopt;
    return narration;
}

// Builds the user message in two stages. The sections the turn cannot do without are collected
// first and measured; the mechanics snapshot and then the canon share the bytes that remain. The
// closing lines are made early because they count towards the fixed size, but they are appended
// last. With `replayed` null there is no automation section and no snapshot.
QString narratorTurnText(const StoryDocument &story, const std::optional<QString> &action,
                         std::optional<std::int64_t> contextWindow, const StoryMechanicsState *replayed,
                         const QString &systemPrompt, const NarratorSnapshotMaker &makeSnapshot)
{
    QStringList sections;
    // A failed replay would fail again: the facts' own Special stands in for the replayed one.
    sections << (replayed ? narratorFactsLines(story, replayed->special, replayed->specialStatus)
                          : narratorFactsLines(story, story.facts.special, std::nullopt));
    if (replayed) {
        const QString automation = automationPromptSection(story, *replayed);
        if (!automation.isEmpty())
            sections << automation;
    }
    const QString throughline = throughlineBlock(story);
    if (!throughline.isEmpty())
        sections << u"THE STORY'S THROUGHLINE (the arc so far \u2014 keep building on it):\n"_s + throughline;
    const QString beats = recentBeatsBlock(story);
    sections << u"STORY SO FAR (recent beats):\n"_s + (beats.isEmpty() ? u"None yet."_s : beats);
    if (const std::optional<QString> lastScene = lastSceneBlock(story))
        sections << u"LAST SCENE (continuity reference ONLY \u2014 advance in fresh prose; never restate):\n"_s
                        + *lastScene;
    // The action is compared with the choices letter for letter and untrimmed. An action the
    // player typed freely matches none of them and brings no contract section; if two choices have
    // the same text, the first one counts.
    if (action && !story.scenes.isEmpty()) {
        const QList<StoryChoice> &choices = story.scenes.last().choices;
        const auto selected = std::find_if(choices.cbegin(), choices.cend(),
                                           [&action](const StoryChoice &choice) { return choice.text == *action; });
        if (selected != choices.cend()) {
            if (const std::optional<QString> contract = choiceContractPromptSection(selected->extensions))
                sections << *contract;
        }
    }

    // A missing or blank action reads "Begin the story", so the line is never left hanging.
    const QString trimmedAction = action ? action->trimmed() : QString();
    const QStringList closing{u"Player action: "_s + (trimmedAction.isEmpty() ? u"Begin the story"_s : trimmedAction),
                              story.scenes.isEmpty() ? narratorOpeningTask() : narratorContinuingTask()};

    // The context window's number is taken as a count of bytes.
    std::int64_t budget = narratorUnknownContextBudget;
    // Without a known window the fixed default budget stays. Otherwise the budget is what the
    // window leaves after the reserve, both messages' fixed text and the allowance: 32000 with
    // 17000 taken leaves 15000, and 12000 with 17000 taken leaves 0, not a negative number. The
    // sections are joined as they will be sent, so the blank lines between them are counted too.
    if (contextWindow) {
        const std::int64_t fixed = promptUTF8Length(systemPrompt)
                                   + promptUTF8Length((sections + closing).join(u"\n\n"_s))
                                   + narratorFixedTextAllowance;
        const std::int64_t taken = narratorContextReserve + fixed;
        budget = *contextWindow > taken ? *contextWindow - taken : 0;
    }

    // Only the key's presence is tested here; whether the ledger can be read shows when its text
    // is made.
    const bool keepsCanon = story.extensions.contains(u"tessary.canon.v1"_s);
    if (replayed) {
        // With canon in the story the snapshot may take at most half of the budget, so it cannot
        // crowd the canon out; without canon it may take everything up to its cap. A budget of
        // 9000 gives a limit of 4500 or 9000, each before the cap.
        const std::int64_t limit = std::min(keepsCanon ? budget / 2 : budget, narratorSnapshotCap);
        // The snapshot maker is asked to aim a margin below the limit, while the test further down
        // accepts up to the limit itself. With a limit of 4500 and a margin of 500, the target is
        // 4000: an answer of 4200 bytes is still used, one of 4600 is not.
        const std::int64_t target = limit > narratorSnapshotMargin ? limit - narratorSnapshotMargin : 0;
        const QString snapshot = makeSnapshot(*replayed, narratorSnapshotProfileKeys(), qsizetype(target),
                                              narratorSnapshotQuery(story, action, *replayed));
        const std::int64_t snapshotBytes = promptUTF8Length(snapshot);
        // An oversized answer is left out and costs the canon nothing.
        if (!snapshot.isEmpty() && snapshotBytes <= limit) {
            sections << snapshot;
            // Only the bytes really used are deducted, plus a fixed charge, so whatever the
            // snapshot leaves of its half goes to the canon. From 9000, a snapshot of 4200 and a
            // charge of 100 leave 4700.
            budget = std::max<std::int64_t>(0, budget - snapshotBytes - narratorSnapshotCharge);
        }
    }

    if (keepsCanon) {
        try {
            // Capped even when the budget is larger. An empty text still produces a section, the
            // notice that canon was omitted; only an unreadable ledger produces none.
            const QString canon = story.canonLedger().promptText(std::min(budget, narratorCanonCap));
            sections << (canon.isEmpty() ? narratorCanonOmission() : canon);
        } catch (const std::exception &) {
            // An unreadable ledger leaves the canon out; continuing the story refuses it earlier.
        }
    }

    // Last in the message, after the optional sections, so that the player's action and the task
    // are what the model reads just before it answers.
    sections << closing;
    return sections.join(u"\n\n"_s);
}

// The system prompt is made once and used both for measuring and for sending, so the budget is
// worked out from the text that goes into the message. `replayed` may be null; the turn then goes
// out without mechanics.
QList<ChatMessage> makeTurnMessages(const StoryDocument &story, const std::optional<QString> &action,
                                    std::optional<std::int64_t> contextWindow, const StoryMechanicsState *replayed)
{
    const QString systemPrompt = narratorSystemPrompt(story);
    QString turnText = narratorTurnText(story, action, contextWindow, replayed, systemPrompt, narratorSnapshot);
    // The system message comes first, and addImageCaptionInstruction relies on that position.
    return {ChatMessage(ChatMessage::Role::system, systemPrompt),
            ChatMessage(ChatMessage::Role::user, std::move(turnText))};
}

// For callers that hold no replayed state. The pointer handed on refers to the local `replayed`,
// which lives until the call has returned, and the messages hold text of their own.
QList<ChatMessage> makeTurnMessages(const StoryDocument &story, const std::optional<QString> &action,
                                    std::optional<std::int64_t> contextWindow)
{
    std::optional<StoryMechanicsState> replayed;
    try {
        replayed = replay(story);
    } catch (const std::exception &) {
        // Continuing the story has refused unreplayable stories already; the turn goes without.
    }
    return makeTurnMessages(story, action, contextWindow, replayed ? &*replayed : nullptr);
}

// Changes the messages only for an image model of the one family tested here; an empty list or no
// model leaves them as they are. The checks run from left to right, so the model is read only once
// it is known to be there. Each call appends the paragraph again, so it belongs once on a freshly
// made pair of messages.
void addImageCaptionInstruction(QList<ChatMessage> &messages, const std::optional<ModelDescriptor> &imageModel)
{
    if (messages.isEmpty() || !imageModel || ImagePromptRewrite::targetFamily(*imageModel) != ImagePromptFamily::flux3)
        return;
    // The leading line break separates the paragraph from the content rule, which ends without
    // one.
    messages.first().content +=
        u"\nFor imagePrompt, write a complete first-person scene caption for FLUX 3 Image Klein: framing, "
        u"subjects and their positions, background, lighting, colors and materials. Keep the existing POV and "
        u"requested story content. Do not supply a negative prompt."_s;
}

} // namespace tessary
