// The story automation's input: the scene, the document and the state written as the compact,
// sorted JSON text the automation reads, whole or in parts, with the random numbers it is given.
#include "StoryAutomationSession.h"

#include "StoryAutomationParts.h"
#include "StoryRecordReader.h"

namespace tessary {

using namespace Qt::StringLiterals;

using namespace storyAutomationParts;

namespace {

// Builds the JSON input for one automation run. The random numbers are drawn first, then the
// members are written by hand in alphabetical order, with the mechanics state as a nested view.
// The same writer serves the whole text, the text without its facts, and the text with null
// placeholders that the engine's wrapper fills with values it keeps. Scene, document and state are
// only read; the calls to `random` are the one outside effect, so their number and order matter to
// a caller with a repeatable source.
constexpr int triggerRollCount = 8;

template <class T>
void writeValue(json::JsonWriter &w, const char *key, const T &value)
{
    w.key(std::string_view(key));
    json::JsonCoding<T>::write(w, value);
}

void writeNumbers(json::JsonWriter &w, const char *key, const QList<double> &numbers)
{
    w.key(std::string_view(key));
    w.beginArray();
    for (const double number : numbers)
        w.number(number);
    w.endArray();
}

// QMap iterates in ascending key order, so equal maps give the same text whatever order their
// entries were inserted in.
void writeNumberMap(json::JsonWriter &w, const QMap<QString, double> &numbers)
{
    w.beginObject();
    for (auto it = numbers.cbegin(); it != numbers.cend(); ++it) {
        w.key(it.key());
        w.number(it.value());
    }
    w.endObject();
}

} // namespace

namespace storyAutomationParts {

// Returns a reference into whichever argument supplied the facts, so the result must not outlive
// that state or document.
const StoryFacts &automationFacts(const StoryDocument &document, const StoryMechanicsState &state)
{
    return state.authoredFacts ? *state.authoredFacts : document.facts;
}

} // namespace storyAutomationParts

namespace {

// Some names differ from the C++ fields: encounterHistory goes out as `encounterLog`, and
// characters, inventory, place and time are gathered under `world`. A new member belongs at its
// alphabetical place.
void writeStateView(json::JsonWriter &w, const StoryMechanicsState &state, bool varsApart)
{
    w.beginObject();
    w.key("characterAliases");
    w.beginObject();
    for (auto it = state.characterAliases.cbegin(); it != state.characterAliases.cend(); ++it) {
        w.key(it.key());
        w.string(it.value());
    }
    w.endObject();
    writeValue(w, "encounterLog", state.encounterHistory);
    w.key("meters");
    w.beginObject();
    for (auto it = state.meters.cbegin(); it != state.meters.cend(); ++it) {
        w.key(it.key());
        writeNumberMap(w, it.value());
    }
    w.endObject();
    w.key("relationships");
    writeNumberMap(w, state.relationships);
    writeValue(w, "sceneCount", state.sceneCount);
    w.key("threads");
    json::JsonCoding<JSONValue>::write(w, JSONValue(state.threads));
    w.key("triggers");
    json::JsonCoding<JSONValue>::write(w, JSONValue(state.triggers));
    w.key("vars");
    // The null holds the member's position. The parts wrapper later assigns `input.state.vars`,
    // and assigning to an existing member keeps its order in the object.
    if (varsApart) {
        w.null();
    } else {
        w.beginObject();
        for (auto it = state.vars.cbegin(); it != state.vars.cend(); ++it) {
            w.key(it.key());
            json::JsonCoding<StoryAuthorVariable>::write(w, it.value());
        }
        w.endObject();
    }

    w.key("world");
    w.beginObject();
    w.key("characters");
    w.beginObject();
    for (auto it = state.characters.cbegin(); it != state.characters.cend(); ++it) {
        w.key(it.key());
        json::JsonCoding<JSONValue>::write(w, JSONValue(it.value()));
    }
    w.endObject();
    w.key("inventory");
    w.beginArray();
    for (const StoryInventoryItem &item : state.inventory) {
        w.beginObject();
        writeValue(w, "desc", item.desc);
        writeValue(w, "item", item.item);
        w.endObject();
    }
    w.endArray();
    writeValue(w, "locationName", state.locationName);
    writeValue(w, "period", state.period);
    writeValue(w, "timeOfDay", state.timeOfDay);
    w.endObject();
    w.endObject();
}

// The choice that led to the scene being run: the last recorded scene's chosen text, when one
// of its choices has exactly that text.
const StoryChoice *chosenChoice(const StoryDocument &document)
{
    if (document.scenes.isEmpty())
        return nullptr;
    const StoryScene &last = document.scenes.last();
    if (!last.chosen)
        return nullptr;
    // The first match wins when two choices share a text. The pointer refers into the document's
    // own list, so it is valid only while that list is unchanged.
    for (const StoryChoice &choice : last.choices) {
        if (choice.text == *last.chosen)
            return &choice;
    }
    return nullptr;
}

// Missing encounters, or a value that is not an array, count as zero.
qsizetype encounterCount(const StoryFacts &facts)
{
    const JSONValue::Array *encounters = facts.extensions.value(u"encounters"_s).arrayValue();
    return encounters ? encounters->size() : 0;
}

} // namespace

// Dropping 11 of the 64 bits leaves 53, which a double holds exactly. The largest result is
// therefore 1 - 2^-53, and 1 itself is not reached. A draw of 2^63 becomes 2^52 after the shift
// and gives 0.5.
double uniformRandomUnit(QRandomGenerator &generator)
{
    constexpr double unit = 1.0 / 9007199254740992.0; // 2^-53
    for (;;) {
        const double value = double(generator.generate64() >> 11) * unit;
        if (value < 1.0)
            return value;
    }
}

double systemRandomUnit()
{
    return uniformRandomUnit(*QRandomGenerator::system());
}

namespace storyAutomationParts {

QByteArray writeAutomationInput(const StoryScene &scene, const StoryDocument &document,
                                const StoryMechanicsState &state, bool replay, const std::function<double()> &random,
                                const InputForm &form)
{
    QList<double> triggerRolls;
    QList<double> encounterNumbers;
    const StoryChoice *choice = replay ? nullptr : chosenChoice(document);
    double choiceRoll = 0;
    // A replay draws nothing: both number lists go out as empty arrays and no choice is written.
    // Otherwise the order is eight trigger rolls, the encounter numbers, then the choice roll;
    // reordering them would hand different numbers to each use from the same source.
    if (!replay) {
        for (int i = 0; i < triggerRollCount; ++i)
            triggerRolls.append(random());
        // One number more than there are encounters: three encounters take four draws, and none
        // still takes one.
        const qsizetype count = encounterCount(document.facts) + 1;
        for (qsizetype i = 0; i < count; ++i)
            encounterNumbers.append(random());
        if (choice)
            choiceRoll = random();
    }

    json::JsonWriter w(json::compactSortedForm);
    w.beginObject();
    // These three members appear together or not at all, so an absent `choice` also means there is
    // no roll to read.
    if (choice) {
        writeValue(w, "action", choice->text);
        writeValue(w, "choice", *choice);
        writeValue(w, "choiceRoll", choiceRoll);
    }
    w.key("defaults");
    w.beginObject();
    for (auto it = state.axes.cbegin(); it != state.axes.cend(); ++it) {
        w.key(it.key());
        w.number(it.value().defaultValue);
    }
    w.endObject();
    // With `leftOut` neither branch runs and the key is absent, whereas `apart` writes a null in
    // its place.
    if (form.facts == InputForm::Facts::inside) {
        writeValue(w, "facts", automationFacts(document, state));
    } else if (form.facts == InputForm::Facts::apart) {
        w.key("facts");
        w.null();
    }
    // Unset plot records leave the key out, which the script can tell from an empty array.
    if (state.plotLifecycle) {
        if (form.plotsApart) {
            w.key("plots");
            w.null();
        } else {
            writeValue(w, "plots", *state.plotLifecycle);
        }
    }
    writeValue(w, "protagonist", document.facts.protagonist);
    writeNumbers(w, "random", encounterNumbers);
    writeValue(w, "replay", replay);
    writeValue(w, "scene", scene);
    w.key("state");
    writeStateView(w, state, form.varsApart);
    writeValue(w, "triggerOrder", state.triggerOrder);
    writeNumbers(w, "triggerRolls", triggerRolls);
    w.endObject();
    return w.take();
}

} // namespace storyAutomationParts

QByteArray automationInput(const StoryScene &scene, const StoryDocument &document, const StoryMechanicsState &state,
                           bool replay, const std::function<double()> &random)
{
    return writeAutomationInput(scene, document, state, replay, random, InputForm());
}

// Session code compares the facts' text byte for byte with the text it last sent, so unchanged
// facts must serialize identically here for the engine's copy to be reused.
StoryAutomationInput automationInputParts(const StoryScene &scene, const StoryDocument &document,
                                          const StoryMechanicsState &state, bool replay,
                                          const std::function<double()> &random)
{
    json::JsonWriter facts(json::compactSortedForm);
    json::JsonCoding<StoryFacts>::write(facts, automationFacts(document, state));
    return {writeAutomationInput(scene, document, state, replay, random, InputForm{InputForm::Facts::leftOut}),
            facts.take()};
}

} // namespace tessary
