// Runs the shipped story automation over fuzzer-made facts and scenes (a JSON object with
// "facts" and "scene", each of any JSON type, and optionally "plots", "triggerChanges" and
// numbers): three live scenes, each run's state handed to the next, then a replay of the last.
// Every run must end within the watchdog's deadline without a script failure, the host must read
// every answer on both roads, and each answer read from the engine's objects must equal its text.

#include "StoryAutomationSession.h"
#include "StoryJSONBridge.h"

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
    return 0;
}
