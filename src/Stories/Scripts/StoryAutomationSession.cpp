// A story automation session: the engine's context with the wrappers it runs, its runs, and the
// answer read back from the engine's objects.
#include "StoryAutomationSession.h"

#include "StoryAutomationParts.h"
#include "StoryRecordReader.h"
#include "StoryScriptEngine.h"
#include "StoryScriptLog.h"

#include <QJSValueIterator>
#include <QVariant>
#include <QStringDecoder>

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

using namespace storyAutomationParts;

namespace {

constexpr auto automationWrapper =
    "(function(text){return JSON.stringify(NativeStoryAutomation.run(JSON.parse(text)));})"_L1;
// The same run with its answer left as an object: JSON.stringify is slow in this engine, and the
// text it makes is garbage that brings the next collection closer.
constexpr auto automationValueWrapper = "(function(text){return NativeStoryAutomation.run(JSON.parse(text));})"_L1;
constexpr auto stringifyWrapper = "(function(value){return JSON.stringify(value);})"_L1;
// A run with parts of its input kept in the engine between runs: the facts, and for runScene
// the variables and the plot records, each frozen when the host sends it whole or as changes
// (parts: the rest of the input, the facts' text or null to keep them, then a mode and a text
// for the variables and for the plot records: 0 not apart, 1 kept, 2 whole, 3 changed). Its
// answer is [answer, dropped, changed, spoilt]: when the run's variables or plot records are the
// values kept, the answer holds only the variables that differ, with the names of kept ones it
// left out, and only the plot records that differ, with their indexes; anything not plain data
// is answered whole. This engine lets a frozen array's elements, and an object's members named
// by numbers, be written all the same, so those are noted when frozen and checked after the
// run: `spoilt` has bit 1, 2 or 4 set for facts, variables or plot records a run wrote into,
// which the host then sends again.
constexpr auto automationPartsWrapper = R"js((function () {
'use strict';
var keysOf = Object.keys, hasOwn = Object.prototype.hasOwnProperty, isArray = Array.isArray,
    protoOf = Object.getPrototypeOf, freeze = Object.freeze, isFrozen = Object.isFrozen,
    define = Object.defineProperty, assign = Object.assign, create = Object.create, parse = JSON.parse,
    objectPrototype = Object.prototype,
    prototypes = [Object.prototype, Array.prototype, String.prototype, Number.prototype, Boolean.prototype];
var facts, factsSlots = [], vars, varsSlots = [], varsCount = 0, varsNumbered = false, plots, plotsSlots = [];

function isIndex(key) {
  var c = key.charCodeAt(0);
  if (c < 48 || c > 57)
    return false;
  var n = key >>> 0;
  return String(n) === key && n !== 4294967295;
}
// Freezes a value; lists and members named by numbers are noted in `slots` with what they hold.
function deepFreeze(v, slots) {
  if (v === null || typeof v !== 'object' || isFrozen(v))
    return v;
  freeze(v);
  var k = keysOf(v), list = isArray(v), members = [];
  for (var i = 0; i < k.length; i++) {
    if (list || isIndex(k[i]))
      members.push(k[i], v[k[i]]);
    deepFreeze(v[k[i]], slots);
  }
  if (list || members.length)
    slots.push(v, list ? v.length : -1, members);
  return v;
}
function intact(slots) {
  for (var i = 0; i < slots.length; i += 3) {
    var v = slots[i], members = slots[i + 2];
    if (slots[i + 1] >= 0 && v.length !== slots[i + 1])
      return false;
    for (var j = 0; j < members.length; j += 2) {
      if (v[members[j]] !== members[j + 1])
        return false;
    }
  }
  return true;
}
function put(o, k, v) {
  define(o, k, {value: v, writable: true, enumerable: true, configurable: true});
}
function copy(o) {
  if (!hasOwn.call(o, '__proto__'))
    return assign({}, o);
  var c = {}, k = keysOf(o);
  for (var i = 0; i < k.length; i++)
    put(c, k[i], o[k[i]]);
  return c;
}
function wholeVars(text) {
  vars = void 0;
  varsSlots = [];
  vars = deepFreeze(parse(text), varsSlots);
  varsCount = keysOf(vars).length;
  varsNumbered = false;
  for (var i = 0; i < varsSlots.length && !varsNumbered; i += 3)
    varsNumbered = varsSlots[i] === vars;
}
// The same members, changed as `delta` says: the host sends no new names, so their order is
// the order a whole text gives.
function changeVars(delta) {
  var next = copy(vars), set = delta.set, k = keysOf(set), i;
  for (i = 0; i < k.length; i++)
    put(next, k[i], deepFreeze(set[k[i]], varsSlots));
  for (i = 0; i < delta.drop.length; i++)
    delete next[delta.drop[i]];
  varsCount -= delta.drop.length;
  if (varsNumbered)
    deepFreeze(next, varsSlots);
  else
    freeze(next);
  vars = next;
}
function changePlots(delta) {
  var next = plots.slice(), set = delta.set, k = keysOf(set);
  for (var i = 0; i < k.length; i++)
    next[+k[i]] = set[k[i]];
  plots = deepFreeze(next, plotsSlots);
}
function isPlain(v) {
  var p = protoOf(v);
  return p === objectPrototype || p === null;
}
// Whether `a` has the text of `b`, a frozen value the host sent.
function sameJSON(a, b) {
  if (a === b)
    return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object')
    return false;
  var i, x, y;
  if (isArray(b)) {
    if (!isArray(a) || a.length !== b.length)
      return false;
    for (i = 0; i < b.length; i++) {
      x = a[i];
      y = b[i];
      if (x !== y && !sameJSON(x, y))
        return false;
    }
    return true;
  }
  if (isArray(a) || !isPlain(a))
    return false;
  var ka = keysOf(a);
  if (ka.length !== keysOf(b).length)
    return false;
  for (i = 0; i < ka.length; i++) {
    if (!hasOwn.call(b, ka[i]))
      return false;
    x = a[ka[i]];
    y = b[ka[i]];
    if (x !== y && !sameJSON(x, y))
      return false;
  }
  return true;
}
function inheritsToJSON() {
  for (var i = 0; i < prototypes.length; i++) {
    if (prototypes[i].toJSON !== void 0)
      return true;
  }
  return false;
}
// The answer without the variables and plot records that are those held (undefined: none held
// that the run left intact).
function elide(out, heldVars, heldPlots) {
  if (out === null || typeof out !== 'object' || isArray(out) || !isPlain(out) || hasOwn.call(out, 'toJSON') ||
      inheritsToJSON())
    return [out, null, null];
  var answer = {}, keys = keysOf(out), i, dropped = null, indexes = null;
  for (i = 0; i < keys.length; i++)
    put(answer, keys[i], out[keys[i]]);
  var v = answer.vars, p = answer.plots;
  if (heldVars !== void 0 && hasOwn.call(answer, 'vars') && v !== null && typeof v === 'object' && !isArray(v) &&
      isPlain(v) && !hasOwn.call(v, 'toJSON')) {
    var changed = {}, held = varsCount;
    dropped = [];
    if (v !== heldVars) {
      var names = keysOf(v);
      held = 0;
      for (i = 0; i < names.length; i++) {
        var entry = v[names[i]];
        if (hasOwn.call(heldVars, names[i])) {
          held++;
          if (entry === heldVars[names[i]])
            continue;
        }
        put(changed, names[i], entry);
      }
      if (held !== varsCount) {
        var present = create(null), heldNames = keysOf(heldVars);
        for (i = 0; i < names.length; i++)
          present[names[i]] = true;
        for (i = 0; i < heldNames.length; i++) {
          if (!(heldNames[i] in present))
            dropped.push(heldNames[i]);
        }
      }
    }
    answer.vars = changed;
  }
  if (heldPlots !== void 0 && hasOwn.call(answer, 'plots') && isArray(p) && p.length === heldPlots.length &&
      !hasOwn.call(p, 'toJSON')) {
    var kept = [];
    indexes = [];
    for (i = 0; i < p.length; i++) {
      if (sameJSON(p[i], heldPlots[i]))
        continue;
      kept.push(p[i]);
      indexes.push(i);
    }
    answer.plots = kept;
  }
  return [answer, dropped, indexes];
}
return function (parts) {
  var input = parse(parts[0]);
  if (parts[1] !== null) {
    facts = void 0;
    factsSlots = [];
    facts = deepFreeze(parse(parts[1]), factsSlots);
  }
  if (parts[2] === 2)
    wholeVars(parts[3]);
  else if (parts[2] === 3)
    changeVars(parse(parts[3]));
  if (parts[4] === 2) {
    plots = void 0;
    plotsSlots = [];
    plots = deepFreeze(parse(parts[5]), plotsSlots);
  } else if (parts[4] === 3) {
    changePlots(parse(parts[5]));
  }
  input.facts = facts;
  if (parts[2] !== 0)
    input.state.vars = vars;
  if (parts[4] !== 0)
    input.plots = plots;
  var out = NativeStoryAutomation.run(input);
  var spoilt = (intact(factsSlots) ? 0 : 1) | (parts[2] === 0 || intact(varsSlots) ? 0 : 2) |
               (parts[4] === 0 || intact(plotsSlots) ? 0 : 4);
  var result = elide(out, parts[2] !== 0 && !(spoilt & 2) ? vars : void 0,
                     parts[4] !== 0 && !(spoilt & 4) ? plots : void 0);
  result.push(spoilt);
  return result;
};
})())js"_L1;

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

} // namespace

struct StoryAutomationSession::Function {
    QJSValue value;
    QJSValue answer;
    QJSValue stringify;
    QJSValue parts;
};

// What the engine holds of the inputs last sent; none of it while unknown.
struct StoryAutomationSession::Held {
    std::optional<HeldFacts> facts;
    std::optional<HeldVariables> vars;
    std::optional<HeldRecords> plots;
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

// The open scope's context, else one of the session's own.
std::shared_ptr<StoryContractsContext> sessionContext(const StoryContractScripts &scripts)
{
    if (StoryContractsScope *scope = StoryContractsScope::innermost(scripts))
        return scope->context();
    return std::make_shared<StoryContractsContext>(scripts.makeContractsContext());
}

} // namespace

StoryAutomationSession::StoryAutomationSession(const StoryContractScripts &scripts)
    : m_context(sessionContext(scripts))
{
    StoryScriptEngine &engine = *m_context->m_engine;
    const StoryScriptEngine::Watch watch(engine);
    const std::optional<QJSValue> function = engine.evaluate(QString(automationWrapper), "the automation entry");
    const std::optional<QJSValue> answer = engine.evaluate(QString(automationValueWrapper), "the automation entry");
    const std::optional<QJSValue> stringify = engine.evaluate(QString(stringifyWrapper), "the automation entry");
    const std::optional<QJSValue> parts = engine.evaluate(QString(automationPartsWrapper), "the automation entry");
    if (!function || !function->isCallable() || !answer || !answer->isCallable() || !stringify
        || !stringify->isCallable() || !parts || !parts->isCallable())
        throw automationUnavailable();
    m_function = std::make_unique<Function>(Function{*function, *answer, *stringify, *parts});
    m_held = std::make_unique<Held>();
}

StoryAutomationSession::~StoryAutomationSession() = default;

QByteArray StoryAutomationSession::run(const QByteArray &input)
{
    const QString text = automationInputText(input);
    StoryScriptEngine &engine = *m_context->m_engine;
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
    StoryScriptEngine &engine = *m_context->m_engine;
    const StoryScriptEngine::Watch watch(engine);
    return readAutomationAnswer(engine, m_function->stringify,
                                engine.call(m_function->answer, QJSValue(text), "the story automation"));
}

JSONValue StoryAutomationSession::answer(const StoryAutomationInput &input)
{
    const QString text = automationInputText(input.withoutFacts);
    // Unknown until the call has read them.
    const Held held = std::exchange(*m_held, Held());
    const bool factsKept = held.facts && held.facts->text == input.facts;
    const QJSValue facts = factsKept ? QJSValue(QJSValue::NullValue) : QJSValue(automationInputText(input.facts));
    StoryScriptEngine &engine = *m_context->m_engine;
    const StoryScriptEngine::Watch watch(engine);
    QJSValue parts = engine.engine().newArray(6);
    parts.setProperty(0, text);
    parts.setProperty(1, facts);
    for (const quint32 i : {2u, 4u}) {
        parts.setProperty(i, 0);
        parts.setProperty(i + 1, QJSValue(QJSValue::NullValue));
    }
    const std::optional<QJSValue> result = engine.call(m_function->parts, parts, "the story automation");
    if (!result || !result->isArray())
        throw automationUnavailable();
    const JSONValue answer = readAutomationAnswer(engine, m_function->stringify, result->property(0));
    if ((result->property(3).toInt() & 1) == 0)
        m_held->facts = HeldFacts{input.facts, {}, {}, {}, {}, {}};
    return answer;
}

namespace {

QJSValue partText(const Part &part)
{
    return part.mode == PartMode::whole || part.mode == PartMode::changed ? QJSValue(automationInputText(part.text))
                                                                          : QJSValue(QJSValue::NullValue);
}

} // namespace

void StoryAutomationSession::runScene(StoryScene &scene, const StoryDocument &document, StoryMechanicsState &state,
                                      bool replay, const std::function<double()> &random)
{
    // Unknown until this run has succeeded.
    const Held held = std::exchange(*m_held, Held());
    HeldFacts nextFacts;
    QByteArray facts;
    Part vars;
    Part plots;
    std::optional<HeldVariables> nextVars;
    std::optional<HeldRecords> nextPlots;
    InputForm form;
    try {
        facts = factsText(automationFacts(document, state), held.facts, nextFacts);
        // A session that makes one run (the post-scene automation's) sends its variables and
        // plot records inside the input: holding them pays from the second run on.
        if (m_runs++ > 0) {
            vars = variablesPart(state.vars, held.vars, nextVars);
            if (state.plotLifecycle)
                plots = recordsPart(*state.plotLifecycle, held.plots, nextPlots);
        }
        form = InputForm{InputForm::Facts::apart, vars.mode != PartMode::notApart, plots.mode != PartMode::notApart};
    } catch (const TessaryError &) {
        // The whole input's text fails as it would have.
        vars = {};
        plots = {};
        nextVars.reset();
        nextPlots.reset();
    }
    const QByteArray rest = writeAutomationInput(scene, document, state, replay, random, form);

    StoryScriptEngine &engine = *m_context->m_engine;
    QJSValue parts = engine.engine().newArray(6);
    parts.setProperty(0, automationInputText(rest));
    parts.setProperty(1, held.facts && held.facts->text == facts ? QJSValue(QJSValue::NullValue)
                                                                 : QJSValue(automationInputText(facts)));
    parts.setProperty(2, int(vars.mode));
    parts.setProperty(3, partText(vars));
    parts.setProperty(4, int(plots.mode));
    parts.setProperty(5, partText(plots));
    const StoryScriptEngine::Watch watch(engine);
    const std::optional<QJSValue> result = engine.call(m_function->parts, parts, "the story automation");
    if (!result || !result->isArray())
        throw automationUnavailable();
    const JSONValue answer = readAutomationAnswer(engine, m_function->stringify, result->property(0));
    const JSONValue::Object *out = answer.objectValue();
    const int spoilt = result->property(3).toInt();

    // The variables and plot records the answer left out are those the engine held.
    ReadParts read;
    if (const QJSValue dropped = result->property(1); nextVars && out && dropped.isArray()) {
        QMap<QString, StoryAuthorVariable> values = nextVars->values;
        const quint32 count = dropped.property(u"length"_s).toUInt();
        for (quint32 i = 0; i < count; ++i)
            values.remove(dropped.property(i).toString());
        const JSONValue::Object *changed = out->value(u"vars"_s).objectValue();
        if (!changed)
            throw automationUnavailable();
        const StoryCodingPath root;
        const StoryCodingPath at(root, "vars"_L1);
        for (auto it = changed->cbegin(); it != changed->cend(); ++it)
            values.insert(it.key(), readStoryValue<StoryAuthorVariable>(it.value(), StoryCodingPath(at, it.key())));
        read.vars = std::move(values);
    }
    if (const QJSValue indexes = result->property(2); nextPlots && out && indexes.isArray()) {
        JSONValue::Array values = nextPlots->values;
        const JSONValue::Array *changed = out->value(u"plots"_s).arrayValue();
        const quint32 count = indexes.property(u"length"_s).toUInt();
        if (!changed || changed->size() != qsizetype(count))
            throw automationUnavailable();
        for (quint32 i = 0; i < count; ++i) {
            const int index = indexes.property(i).toInt();
            if (index < 0 || index >= values.size())
                throw automationUnavailable();
            values[index] = changed->at(i);
        }
        read.plots = std::move(values);
    }
    applyAnswer(answer, std::move(read), scene, state, replay);
    // What the run wrote into is sent again.
    if ((spoilt & 1) == 0)
        m_held->facts = std::move(nextFacts);
    if ((spoilt & 2) == 0)
        m_held->vars = std::move(nextVars);
    if ((spoilt & 4) == 0)
        m_held->plots = std::move(nextPlots);
}

void runAutomation(StoryScene &scene, const StoryDocument &document, StoryMechanicsState &state, bool replay,
                   StoryAutomationSession &session, const std::function<double()> &random)
{
    session.runScene(scene, document, state, replay, random);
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

} // namespace tessary
