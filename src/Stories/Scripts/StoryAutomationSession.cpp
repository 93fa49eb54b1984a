#include "StoryAutomationSession.h"

#include "StoryJSONBridge.h"
#include "StoryRecordReader.h"
#include "StoryScriptEngine.h"
#include "StoryScriptLog.h"

#include <QJSValueIterator>
#include <QVariant>
#include <QStringDecoder>

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

constexpr auto automationWrapper =
    "(function(text){return JSON.stringify(NativeStoryAutomation.run(JSON.parse(text)));})"_L1;
// The same run with its answer left as an object: JSON.stringify is slow in this engine, and the
// text it makes is garbage that brings the next collection closer.
constexpr auto automationValueWrapper = "(function(text){return NativeStoryAutomation.run(JSON.parse(text));})"_L1;
constexpr auto stringifyWrapper = "(function(value){return JSON.stringify(value);})"_L1;
// The run with its facts given apart: read and frozen when they change, then kept, so the runs
// of one replay read a story's facts once (the facts are the bulk of every input, and what the
// engine reads is garbage that makes it collect). Frozen, no run can change what the next sees.
constexpr auto automationFactsWrapper =
    "(function(){'use strict';let facts;function freeze(value){if(value!==null&&typeof value==='object'&&"
    "!Object.isFrozen(value)){Object.freeze(value);for(const key of Object.keys(value))freeze(value[key]);}"
    "return value;}return function(parts){const "
    "text=parts[0],factsText=parts[1];if(factsText!==null){facts=undefined;facts=freeze(JSON.parse("
    "factsText));}const input=JSON.parse(text);input.facts=facts;return NativeStoryAutomation.run(input);};})()"_L1;
constexpr int triggerRollCount = 8;

bool hasSurrogate(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSurrogate())
            return true;
    }
    return false;
}

// Where a value sits in the answer: member names and element indexes from the top.
struct AnswerStep {
    QString key;
    qsizetype index = -1;
};
using AnswerPath = QList<AnswerStep>;

// Reads the engine's variant form of an answer (about three times cheaper than its QJsonValue
// form, which cost more than the run itself) as its JSON text would read back, or gives false
// when that is not certain here: a number that is not finite or whose digits could be read as a
// 64-bit integer, a text with a surrogate, undefined (a member or an element), or a value of any
// other kind (a date, a function). Such an answer takes the text road instead. The engine gives
// an object met again inside itself, and a Number or Boolean object, as an empty one, so every
// empty object and array is noted to be checked against the engine afterwards; it gives a String
// object as its characters by index, so an object with a member "0" takes the text road.
class PlainAnswerReader {
public:
    bool read(const QVariant &value, JSONValue &out)
    {
        switch (value.typeId()) {
        case QMetaType::Nullptr:
            out = JSONValue();
            return true;
        case QMetaType::Bool:
            out = JSONValue(value.toBool());
            return true;
        case QMetaType::Int:
            out = JSONValue(double(value.toInt()));
            return true;
        case QMetaType::Double: {
            const double number = value.toDouble();
            if (!std::isfinite(number) || std::fabs(number) >= 9007199254740992.0)
                return false;
            out = JSONValue(number == 0 ? 0.0 : number); // the text of -0 is "0"
            return true;
        }
        case QMetaType::QString: {
            QString text = value.toString();
            if (hasSurrogate(text))
                return false;
            out = JSONValue(std::move(text));
            return true;
        }
        case QMetaType::QVariantList: {
            const QVariantList &list = *static_cast<const QVariantList *>(value.constData());
            if (list.isEmpty())
                m_empties.append(m_path);
            JSONValue::Array elements;
            elements.reserve(list.size());
            for (qsizetype i = 0; i < list.size(); ++i) {
                m_path.append(AnswerStep{{}, i});
                JSONValue plain;
                if (!read(list.at(i), plain))
                    return false;
                m_path.removeLast();
                elements.append(std::move(plain));
            }
            out = JSONValue(std::move(elements));
            return true;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap &map = *static_cast<const QVariantMap *>(value.constData());
            if (map.isEmpty())
                m_empties.append(m_path);
            else if (map.contains(u"0"_s))
                return false;
            JSONValue::Object members;
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                if (hasSurrogate(it.key()))
                    return false;
                m_path.append(AnswerStep{it.key(), -1});
                JSONValue plain;
                if (!read(it.value(), plain))
                    return false;
                m_path.removeLast();
                members.insert(members.cend(), it.key(), std::move(plain)); // in order: appended
            }
            out = JSONValue(std::move(members));
            return true;
        }
        default:
            return false;
        }
    }

    // Whether every container read as empty is an empty array or plain object in the engine
    // too: not a way back to one of its own ancestors (which the text refuses), nor a Number or
    // Boolean object (whose text is its value). `objectPrototype` is the engine's own.
    bool emptiesAreEmpty(const QJSValue &root, const QJSValue &objectPrototype) const
    {
        for (const AnswerPath &path : m_empties) {
            QJSValue value = root;
            for (const AnswerStep &step : path)
                value = step.index >= 0 ? value.property(quint32(step.index)) : value.property(step.key);
            if (value.isArray()) {
                if (value.property(u"length"_s).toInt() != 0)
                    return false;
                continue;
            }
            const QJSValue prototype = value.prototype();
            if (!value.isObject() || value.isCallable() || QJSValueIterator(value).hasNext()
                || !(prototype.isNull() || prototype.strictlyEquals(objectPrototype)))
                return false;
        }
        return true;
    }

private:
    AnswerPath m_path;
    QList<AnswerPath> m_empties;
};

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

void writeNumberMap(json::JsonWriter &w, const QMap<QString, double> &numbers)
{
    w.beginObject();
    for (auto it = numbers.cbegin(); it != numbers.cend(); ++it) {
        w.key(it.key());
        w.number(it.value());
    }
    w.endObject();
}

// The facts the automation reads: the setup in force for the state, else the story's.
const StoryFacts &automationFacts(const StoryDocument &document, const StoryMechanicsState &state)
{
    return state.authoredFacts ? *state.authoredFacts : document.facts;
}

void writeStateView(json::JsonWriter &w, const StoryMechanicsState &state)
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
    w.beginObject();
    for (auto it = state.vars.cbegin(); it != state.vars.cend(); ++it) {
        w.key(it.key());
        json::JsonCoding<StoryAuthorVariable>::write(w, it.value());
    }
    w.endObject();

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
    for (const StoryChoice &choice : last.choices) {
        if (choice.text == *last.chosen)
            return &choice;
    }
    return nullptr;
}

qsizetype encounterCount(const StoryFacts &facts)
{
    const JSONValue::Array *encounters = facts.extensions.value(u"encounters"_s).arrayValue();
    return encounters ? encounters->size() : 0;
}

QString textOr(const JSONValue::Object &output, const QString &key)
{
    const QString *text = output.value(key).stringValue();
    return text ? *text : QString();
}

} // namespace

struct StoryAutomationSession::Function {
    QJSValue value;
    QJSValue answer;
    QJSValue stringify;
    QJSValue answerWithFacts;
};

StoryMechanicsError automationUnavailable()
{
    return StoryMechanicsError::invalid(
        u"The story automation engine is unavailable. Reopen the app before continuing."_s);
}

namespace {

// The run's input as text; input that is not UTF-8 never reaches the script.
QString automationInputText(const QByteArray &input)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(input);
    if (decoder.hasError())
        throw automationUnavailable();
    return text;
}

} // namespace

StoryAutomationSession::StoryAutomationSession(const StoryContractScripts &scripts)
    : m_context(scripts.makeContractsContext())
{
    StoryScriptEngine &engine = *m_context.m_engine;
    const StoryScriptEngine::Watch watch(engine);
    const std::optional<QJSValue> function = engine.evaluate(QString(automationWrapper), "the automation entry");
    const std::optional<QJSValue> answer = engine.evaluate(QString(automationValueWrapper), "the automation entry");
    const std::optional<QJSValue> stringify = engine.evaluate(QString(stringifyWrapper), "the automation entry");
    const std::optional<QJSValue> withFacts = engine.evaluate(QString(automationFactsWrapper), "the automation entry");
    if (!function || !function->isCallable() || !answer || !answer->isCallable() || !stringify
        || !stringify->isCallable() || !withFacts || !withFacts->isCallable())
        throw automationUnavailable();
    m_function = std::make_unique<Function>(Function{*function, *answer, *stringify, *withFacts});
}

StoryAutomationSession::~StoryAutomationSession() = default;

QByteArray StoryAutomationSession::run(const QByteArray &input)
{
    const QString text = automationInputText(input);
    StoryScriptEngine &engine = *m_context.m_engine;
    const StoryScriptEngine::Watch watch(engine);
    const std::optional<QString> output = engine.callWithText(m_function->value, text, "the story automation");
    if (!output || hasUnpairedSurrogate(*output))
        throw automationUnavailable();
    return output->toUtf8();
}

namespace {

// The automation's answer as a value: from the engine's objects where they are plain, else
// through its JSON text, as the text road reads it.
JSONValue readAutomationAnswer(StoryScriptEngine &engine, const QJSValue &stringify,
                               const std::optional<QJSValue> &result)
{
    if (!result)
        throw automationUnavailable();
    // A date or an object with its own toJSON has a text of another shape: the text road.
    if (result->isObject() && !result->isCallable() && !result->isArray() && !result->isDate()
        && !result->property(u"toJSON"_s).isCallable()) {
        JSONValue plain;
        PlainAnswerReader reader;
        if (reader.read(result->toVariant(), plain)
            && reader.emptiesAreEmpty(*result, engine.engine().newObject().prototype()))
            return plain;
    }
    const std::optional<QJSValue> output = engine.call(stringify, *result, "the story automation");
    if (!output)
        throw automationUnavailable();
    if (!output->isString()) {
        qCWarning(lcStoryScripts) << "Story script gave no JSON text: the story automation";
        throw automationUnavailable();
    }
    const QString outputText = output->toString();
    if (hasUnpairedSurrogate(outputText))
        throw automationUnavailable();
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(outputText.toUtf8())),
                                             json::IntegerLiterals::exact);
}

} // namespace

JSONValue StoryAutomationSession::answer(const QByteArray &input)
{
    const QString text = automationInputText(input);
    StoryScriptEngine &engine = *m_context.m_engine;
    const StoryScriptEngine::Watch watch(engine);
    return readAutomationAnswer(engine, m_function->stringify,
                                engine.call(m_function->answer, QJSValue(text), "the story automation"));
}

JSONValue StoryAutomationSession::answer(const StoryAutomationInput &input)
{
    const QString text = automationInputText(input.withoutFacts);
    const bool factsKnown = m_factsText && *m_factsText == input.facts;
    const QJSValue facts = factsKnown ? QJSValue(QJSValue::NullValue) : QJSValue(automationInputText(input.facts));
    // Unknown until the call has read them.
    m_factsText.reset();
    StoryScriptEngine &engine = *m_context.m_engine;
    const StoryScriptEngine::Watch watch(engine);
    QJSValue parts = engine.engine().newArray(2);
    parts.setProperty(0, text);
    parts.setProperty(1, facts);
    const std::optional<QJSValue> result = engine.call(m_function->answerWithFacts, parts, "the story automation");
    if (result)
        m_factsText = input.facts;
    return readAutomationAnswer(engine, m_function->stringify, result);
}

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

namespace {

// The input's text, with its facts or without them.
QByteArray writeAutomationInput(const StoryScene &scene, const StoryDocument &document,
                                const StoryMechanicsState &state, bool replay, const std::function<double()> &random,
                                bool withFacts)
{
    QList<double> triggerRolls;
    QList<double> encounterNumbers;
    const StoryChoice *choice = replay ? nullptr : chosenChoice(document);
    double choiceRoll = 0;
    if (!replay) {
        for (int i = 0; i < triggerRollCount; ++i)
            triggerRolls.append(random());
        const qsizetype count = encounterCount(document.facts) + 1;
        for (qsizetype i = 0; i < count; ++i)
            encounterNumbers.append(random());
        if (choice)
            choiceRoll = random();
    }

    json::JsonWriter w(json::compactSortedForm);
    w.beginObject();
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
    if (withFacts)
        writeValue(w, "facts", automationFacts(document, state));
    if (state.plotLifecycle)
        writeValue(w, "plots", *state.plotLifecycle);
    writeValue(w, "protagonist", document.facts.protagonist);
    writeNumbers(w, "random", encounterNumbers);
    writeValue(w, "replay", replay);
    writeValue(w, "scene", scene);
    w.key("state");
    writeStateView(w, state);
    writeValue(w, "triggerOrder", state.triggerOrder);
    writeNumbers(w, "triggerRolls", triggerRolls);
    w.endObject();
    return w.take();
}

} // namespace

QByteArray automationInput(const StoryScene &scene, const StoryDocument &document, const StoryMechanicsState &state,
                           bool replay, const std::function<double()> &random)
{
    return writeAutomationInput(scene, document, state, replay, random, true);
}

StoryAutomationInput automationInputParts(const StoryScene &scene, const StoryDocument &document,
                                          const StoryMechanicsState &state, bool replay,
                                          const std::function<double()> &random)
{
    json::JsonWriter facts(json::compactSortedForm);
    json::JsonCoding<StoryFacts>::write(facts, automationFacts(document, state));
    return {writeAutomationInput(scene, document, state, replay, random, false), facts.take()};
}

void applyAutomationOutput(QByteArrayView output, StoryScene &scene, StoryMechanicsState &state, bool replay)
{
    applyAutomationOutput(
        json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(output)), json::IntegerLiterals::exact), scene,
        state, replay);
}

void applyAutomationOutput(const JSONValue &root, StoryScene &scene, StoryMechanicsState &state, bool replay)
{
    const StoryCodingPath rootPath;
    const JSONValue::Object *found = root.objectValue();
    if (!found)
        rootPath.typeMismatch("an object", root);
    const JSONValue::Object &out = *found;

    // Everything that can fail is read before anything changes.
    QMap<QString, StoryAuthorVariable> vars;
    if (const auto it = out.constFind(u"vars"_s); it != out.cend())
        vars = readStoryValue<QMap<QString, StoryAuthorVariable>>(*it, StoryCodingPath(rootPath, "vars"_L1));
    QList<StoryStateChange> addedChanges;
    if (const auto it = out.constFind(u"addedChanges"_s); !replay && it != out.cend())
        addedChanges = readStoryValue<QList<StoryStateChange>>(*it, StoryCodingPath(rootPath, "addedChanges"_L1));

    const JSONValue::Object *triggers = out.value(u"triggers"_s).objectValue();
    state.triggers = triggers ? *triggers : JSONValue::Object();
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
    const JSONValue::Array *plots = out.value(u"plots"_s).arrayValue();
    state.plotLifecycle = plots ? *plots : JSONValue::Array();
    state.vars = std::move(vars);
    state.encounterHistory = out.value(u"encounterLog"_s, JSONValue(JSONValue::Object()));
    state.pendingAmbient = textOr(out, u"pendingAmbient"_s);
    state.pendingLuck = textOr(out, u"pendingLuck"_s);

    if (replay)
        return;
    scene.stateChanges.append(addedChanges);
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

void runAutomation(StoryScene &scene, const StoryDocument &document, StoryMechanicsState &state, bool replay,
                   StoryAutomationSession &session, const std::function<double()> &random)
{
    applyAutomationOutput(session.answer(automationInputParts(scene, document, state, replay, random)), scene, state,
                          replay);
}

void runAutomation(StoryScene &scene, const StoryDocument &document, StoryMechanicsState &state, bool replay,
                   StoryAutomationSession &session)
{
    runAutomation(scene, document, state, replay, session, systemRandomUnit);
}

void runReplayAutomation(StoryScene &scene, const StoryDocument &document, StoryMechanicsState &state, bool replay,
                         StoryAutomationSession &session)
{
    runAutomation(scene, document, state, replay, session, [] { return 0.0; });
}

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
