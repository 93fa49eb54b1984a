// Runs the shipped story automation over fuzzer-made facts and scenes (a JSON object with
// "facts" and "scene", each of any JSON type, and optionally "plots", "triggerChanges" and
// numbers): three live scenes, each run's state handed to the next, then a replay of the last.
// Every run must end within the watchdog's deadline without a script failure, the host must read
// every answer on both roads, and each answer read from the engine's objects must equal its text.
// Then the same story as records through runAutomation, whose session keeps parts of the input
// in the engine and reads back only what differs, while the fuzzer's bytes change the variables
// and plot records between runs: each run must end exactly as the run through the texts.

#include "StoryAutomationSession.h"
#include "StoryJSONBridge.h"
#include "StoryRecordReader.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

JSONValue::Object objectOf(const JSONValue &value)
{
    return value.objectValue() ? *value.objectValue() : JSONValue::Object();
}

JSONValue parsedValue(const QByteArray &text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text)), json::IntegerLiterals::exact);
}

// What the host sends for the state: a valid state view, the automation's fields as it left them.
JSONValue::Object baseInput()
{
    const QByteArray text = R"({"defaults":{"trust":20},"protagonist":"You","random":[],"replay":false,
        "triggerOrder":[],"triggerRolls":[],"state":{"vars":{"gold":{"type":"stat","value":3,"desc":""},
        "met":{"type":"flag","value":true,"desc":""}},"relationships":{"mara":12},"meters":{"mara":{"trust":40}},
        "characterAliases":{"the keeper":"mara"},"sceneCount":0,"encounterLog":{},"triggers":{},"threads":[],
        "world":{"locationName":"Harbor","timeOfDay":"dusk","period":"evening","inventory":[{"item":"Lamp",
        "desc":""}],"characters":{"mara":{"name":"Mara","present":true}}}}})";
    return objectOf(
        json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text)), json::IntegerLiterals::exact));
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// One run on all three roads: the answer read from the engine's objects, with the facts given
// whole or apart (and kept by the session), must be exactly what its text reads back as.
QByteArray runOnce(StoryAutomationSession &session, const JSONValue::Object &input)
{
    const QByteArray encoded = json::encode(JSONValue(input), json::compactSortedForm);
    JSONValue::Object withoutFacts = input;
    StoryAutomationInput parts;
    parts.facts = json::encode(withoutFacts.take(u"facts"_s), json::compactSortedForm);
    parts.withoutFacts = json::encode(JSONValue(withoutFacts), json::compactSortedForm);
    QByteArray output;
    JSONValue answer;
    try {
        output = session.run(encoded);
        answer = session.answer(encoded);
        if (json::encode(session.answer(parts), json::compactSortedForm)
            != json::encode(answer, json::compactSortedForm))
            fail("The automation answered otherwise with its facts given apart.");
    } catch (const StoryMechanicsError &) {
        fail("The automation failed or ran past the watchdog's deadline.");
    }
    try {
        const JSONValue read =
            json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(output)), json::IntegerLiterals::exact);
        if (json::encode(read, json::compactSortedForm) != json::encode(answer, json::compactSortedForm))
            fail("The automation's answer read from its objects differs from its text.");
    } catch (const TessaryError &) {
        fail("The host could not read the automation's answer.");
    }
    return output;
}

// The given object's members over `base`'s, decoded as T; none when that does not decode.
template <class T>
std::optional<T> decodedOver(const JSONValue::Object &base, const JSONValue &given)
{
    JSONValue::Object merged = base;
    const JSONValue::Object members = objectOf(given);
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        merged.insert(it.key(), it.value());
    try {
        return readStoryValue<T>(JSONValue(merged), StoryCodingPath());
    } catch (const TessaryError &) {
        return std::nullopt;
    }
}

// The state's automation fields and the scene, as text, to compare roads.
QByteArray outcome(const StoryMechanicsState &state, const StoryScene &scene)
{
    JSONValue::Object fields;
    fields.insert(u"triggers"_s, JSONValue(state.triggers));
    fields.insert(u"triggerOrder"_s,
                  JSONValue(JSONValue::Array(state.triggerOrder.cbegin(), state.triggerOrder.cend())));
    fields.insert(u"threads"_s, JSONValue(state.threads));
    fields.insert(u"pendingDirection"_s, JSONValue(state.pendingEventDirection));
    fields.insert(u"plots"_s, state.plotLifecycle ? JSONValue(*state.plotLifecycle) : JSONValue(u"absent"_s));
    fields.insert(u"encounterLog"_s, state.encounterHistory);
    fields.insert(u"pendingAmbient"_s, JSONValue(state.pendingAmbient));
    fields.insert(u"pendingLuck"_s, JSONValue(state.pendingLuck));
    QByteArray text = json::encode(JSONValue(fields), json::compactSortedForm);
    for (auto it = state.vars.cbegin(); it != state.vars.cend(); ++it)
        text += '\n' + it.key().toUtf8() + '=' + json::encode(it.value());
    return text + '\n' + json::encode(scene);
}

// Values a variable or a plot record may take between runs, the awkward ones among them.
JSONValue awkwardValue(std::uint32_t pick)
{
    switch (pick % 8) {
    case 0:
        return JSONValue(double(pick % 13));
    case 1:
        return JSONValue(-0.0);
    case 2:
        return JSONValue(std::int64_t(1) << 60);
    case 3:
        return JSONValue(QString(u"lone "_s) + QChar(0xd800));
    case 4:
        return JSONValue(pick % 2 == 0);
    case 5:
        return JSONValue(JSONValue::Array{JSONValue(1), JSONValue(u"two"_s)});
    case 6:
        return JSONValue(JSONValue::Object{{u"0"_s, JSONValue(u"zero"_s)}, {u"id"_s, JSONValue(u"letter"_s)}});
    default:
        return JSONValue(u"plain"_s);
    }
}

void changeBetweenRuns(StoryMechanicsState &state, const std::function<std::uint32_t()> &draw)
{
    const std::uint32_t what = draw();
    const QStringList names{u"gold"_s, u"met"_s, u"new"_s, QString(u"odd"_s) + QChar(0xdc00), u"12"_s, u"__proto__"_s};
    const QString name = names.at(what % names.size());
    switch ((what >> 4) % 4) {
    case 0:
        state.vars.remove(name);
        break;
    case 1:
        state.vars[name].value = awkwardValue(draw());
        break;
    case 2:
        state.vars[name] =
            StoryAuthorVariable{(what >> 8) % 2 ? StoryAuthorVariable::Kind::stat : StoryAuthorVariable::Kind::flag,
                                awkwardValue(draw()),
                                QString(u"about "_s) + QChar(0xd83d),
                                {}};
        break;
    default:
        break;
    }
    if (!state.plotLifecycle || ((what >> 12) % 3) != 0)
        return;
    JSONValue::Array records = *state.plotLifecycle;
    if (!records.isEmpty() && (what >> 16) % 2) {
        JSONValue::Object record = objectOf(records.first());
        record.insert(u"note"_s, awkwardValue(draw()));
        records.first() = JSONValue(record);
    } else {
        records.append(JSONValue(JSONValue::Object{{u"id"_s, awkwardValue(draw())}}));
    }
    state.plotLifecycle = records;
}

// The fuzzed story as records, run through both roads scene by scene.
void compareRoads(const JSONValue::Object &fuzzed, std::uint32_t seed)
{
    const JSONValue::Object baseFacts = objectOf(parsedValue(
        R"({"title":"T","protagonist":"You","goal":"Home","tone":"quiet","targetScenes":0,"plotPoints":[],"achievements":[]})"));
    StoryDocument story;
    story.id = u"fuzz"_s;
    story.title = u"T"_s;
    story.facts = decodedOver<StoryFacts>(baseFacts, fuzzed.value(u"facts"_s))
                      .value_or(readStoryValue<StoryFacts>(JSONValue(baseFacts), StoryCodingPath()));
    const StoryScene written =
        decodedOver<StoryScene>(objectOf(parsedValue(R"({"narration":"The tide turns."})")), fuzzed.value(u"scene"_s))
            .value_or(StoryScene{u"The tide turns."_s, {}, {}, {}, false, {}, {}, {}, {}, {}});

    StoryMechanicsState state;
    const JSONValue::Object view = objectOf(baseInput().value(u"state"_s));
    state.vars = readStoryValue<QMap<QString, StoryAuthorVariable>>(view.value(u"vars"_s), StoryCodingPath());
    state.relationships.insert(u"mara"_s, 12);
    state.meters[u"mara"_s].insert(u"trust"_s, 40);
    state.characterAliases.insert(u"the keeper"_s, u"mara"_s);
    state.characters.insert(u"mara"_s, objectOf(parsedValue(R"({"name":"Mara","present":true})")));
    state.inventory = {StoryInventoryItem{u"Lamp"_s, QString()}};
    state.locationName = u"Harbor"_s;
    state.timeOfDay = u"dusk"_s;
    state.period = u"evening"_s;
    state.axes.insert(u"trust"_s, StoryMechanicsAxis{false, 20, false, u"Trust"_s, QString()});
    if (const JSONValue::Array *plots = fuzzed.value(u"plots"_s).arrayValue())
        state.plotLifecycle = *plots;

    const auto draw = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    StoryAutomationSession session;
    StoryAutomationSession viaText;
    StoryScene recorded = written;
    for (int step = 0; step < 6; ++step) {
        changeBetweenRuns(state, draw);
        state.sceneCount = step + 1;
        const bool replay = step % 3 == 2;
        StoryScene scene = replay ? recorded : written;
        StoryMechanicsState textState = state;
        StoryScene textScene = scene;
        const std::uint32_t numbers = draw();
        const auto random = [n = numbers]() mutable {
            n = n * 1664525u + 1013904223u;
            return double(n >> 8) / double(1u << 24);
        };
        std::optional<QString> textFailure;
        try {
            const QByteArray output = viaText.run(automationInput(textScene, story, textState, replay, random));
            applyAutomationOutput(output, textScene, textState, replay);
        } catch (const TessaryError &error) {
            textFailure = error.message();
        }
        std::optional<QString> failure;
        try {
            runAutomation(scene, story, state, replay, session, random);
        } catch (const TessaryError &error) {
            failure = error.message();
        }
        if (failure != textFailure)
            fail("The host's road failed otherwise than the road through the texts.");
        if (failure)
            return;
        if (outcome(state, scene) != outcome(textState, textScene))
            fail("The host's road ended otherwise than the road through the texts.");
        if (!replay)
            recorded = scene;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JSONValue given;
    try {
        given = json::JsonCoding<JSONValue>::read(
            json::JsonNode(json::parseJson(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)))),
            json::IntegerLiterals::exact);
    } catch (const TessaryError &) {
        return 0;
    }
    const JSONValue::Object fuzzed = objectOf(given);
    // A session per input, as the replay makes one: an engine kept to the end of the process
    // holds its objects where the leak check cannot see them.
    StoryAutomationSession session;

    JSONValue::Object input = baseInput();
    input.insert(u"facts"_s, fuzzed.value(u"facts"_s));
    if (fuzzed.contains(u"plots"_s))
        input.insert(u"plots"_s, fuzzed.value(u"plots"_s));
    // Numbers from the input's bytes, so the fuzzer steers the rolls too.
    std::uint32_t seed = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        seed = (seed ^ data[i]) * 16777619u;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };

    StoryScene recorded;
    StoryMechanicsState state;
    for (int number = 1; number <= 3; ++number) {
        JSONValue::Object stateView = objectOf(input.value(u"state"_s));
        stateView.insert(u"sceneCount"_s, JSONValue(number));
        input.insert(u"state"_s, JSONValue(stateView));
        input.insert(u"scene"_s, fuzzed.value(u"scene"_s));
        JSONValue::Array rolls;
        for (int i = 0; i < 8; ++i)
            rolls.append(JSONValue(next()));
        input.insert(u"triggerRolls"_s, JSONValue(rolls));
        JSONValue::Array random;
        const JSONValue::Array *encounters = objectOf(fuzzed.value(u"facts"_s)).value(u"encounters"_s).arrayValue();
        for (qsizetype i = 0; i <= (encounters ? std::min<qsizetype>(encounters->size(), 64) : 0); ++i)
            random.append(JSONValue(next()));
        input.insert(u"random"_s, JSONValue(random));
        input.insert(u"choice"_s,
                     fuzzed.value(u"choice"_s, JSONValue(JSONValue::Object{{u"text"_s, JSONValue(u"Go"_s)}})));
        input.insert(u"choiceRoll"_s, JSONValue(next()));

        const QByteArray output = runOnce(session, input);
        StoryScene scene;
        try {
            applyAutomationOutput(output, scene, state, false);
        } catch (const TessaryError &) {
            fail("The host could not read the automation's answer.");
        }
        json::encode(scene);
        recorded = scene;
        const JSONValue::Object answer = objectOf(
            json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(output)), json::IntegerLiterals::exact));
        stateView.insert(u"triggers"_s, answer.value(u"triggers"_s));
        stateView.insert(u"threads"_s, answer.value(u"threads"_s));
        stateView.insert(u"vars"_s, answer.value(u"vars"_s));
        stateView.insert(u"encounterLog"_s, answer.value(u"encounterLog"_s));
        input.insert(u"state"_s, JSONValue(stateView));
        input.insert(u"triggerOrder"_s, answer.value(u"triggerOrder"_s));
        input.insert(u"plots"_s, answer.value(u"plots"_s));
    }

    // The replay of the last recorded scene: no numbers, no choice.
    input.insert(u"replay"_s, JSONValue(true));
    input.insert(u"scene"_s, jsonValue(recorded));
    input.insert(u"triggerRolls"_s, JSONValue(JSONValue::Array()));
    input.insert(u"random"_s, JSONValue(JSONValue::Array()));
    for (const QString &key : {u"choice"_s, u"choiceRoll"_s})
        input.remove(key);
    const QByteArray output = runOnce(session, input);
    try {
        applyAutomationOutput(output, recorded, state, true);
    } catch (const TessaryError &) {
        fail("The host could not read the automation's replay answer.");
    }

    compareRoads(fuzzed, seed);
    return 0;
}
