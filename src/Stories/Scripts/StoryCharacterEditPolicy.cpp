#include "StoryCharacterEditPolicy.h"

#include "JsonCodingError.h"
#include "JsonNode.h"
#include "StoryJSONBridge.h"
#include "StoryScriptEngine.h"
#include "StoryScriptLog.h"

#include <QStringDecoder>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

constexpr auto policyHideConsole =
    "Object.defineProperty(globalThis, 'console', { value: undefined, writable: false, configurable: false });"_L1;
constexpr auto planWrapper = "(function(recordJSON, requestJSON) {\n"
                             "  return JSON.stringify(NarvexCharacterPolicy.plan(JSON.parse(recordJSON), "
                             "JSON.parse(requestJSON)));\n"
                             "})"_L1;
// The engine's guarded call passes one argument; this hands the wrapper its two.
constexpr auto pairAdapter = "(function(w){return function(p){return w(p[0],p[1]);};})"_L1;

// A fresh policy context: "cyoa-special", then the policy, its version checked. The context
// must stay under a watch while scripts run in it.
std::unique_ptr<StoryScriptEngine> makePolicyContext(const std::optional<QString> &policyText,
                                                     const StoryContractScripts &scripts)
{
    auto engine = std::make_unique<StoryScriptEngine>(scripts.deadline());
    const StoryScriptEngine::Watch watch(*engine);
    if (!engine->evaluate(QString(policyHideConsole), "the policy console guard"))
        throw StoryCharacterEditPolicy::unavailable();
    const std::optional<QJSValue> console = engine->evaluate(u"globalThis.console"_s, "the policy console check");
    if (!console || !console->isUndefined())
        throw StoryCharacterEditPolicy::unavailable();
    // A missing "cyoa-special" is the contracts' own failure, passed on as it is.
    const QString special = scripts.contractSource(u"cyoa-special"_s);
    if (!engine->evaluate(special, "cyoa-special in the policy context"))
        throw StoryCharacterEditPolicy::unavailable();
    if (!policyText || !engine->evaluate(*policyText, "the character policy"))
        throw StoryCharacterEditPolicy::unavailable();
    const std::optional<QJSValue> version = engine->evaluate(
        u"(typeof NarvexCharacterPolicy === 'undefined') ? undefined : NarvexCharacterPolicy.version"_s,
        "the policy version");
    // The engine's own conversion: the text "1" passes too.
    if (!version || version->isUndefined() || version->toInt() != 1)
        throw StoryCharacterEditPolicy::unavailable();
    return engine;
}

QString answerText(const JSONValue::Object &object, const QString &key, const QString &fallback)
{
    const QString *text = object.value(key).stringValue();
    return text ? *text : fallback;
}

bool impactFlag(const JSONValue::Object *object, const QString &key)
{
    if (!object)
        return false;
    const std::optional<bool> value = object->value(key).boolValue();
    return value.value_or(false);
}

} // namespace

QString StoryCharacterEditPolicy::unavailableMessage()
{
    return u"The shared character edit policy is unavailable. Reopen the app before saving changes."_s;
}

StoryMechanicsError StoryCharacterEditPolicy::unavailable()
{
    return StoryMechanicsError::invalid(unavailableMessage());
}

QString StoryCharacterEditPolicy::refusalMessage(const QString &code)
{
    if (code == u"read_only"_s)
        return u"This imported copy is read-only."_s;
    if (code == u"identity"_s || code == u"unknown_target"_s)
        return u"This character's identity changed. Return to the story and reopen the character."_s;
    if (code == u"ambiguous"_s || code == u"duplicate_name"_s)
        return u"These character identities are ambiguous. Keep each cast name unique before saving."_s;
    if (code == u"anchored"_s)
        return u"Names stay anchored to this imported run."_s;
    if (code == u"inactive_rename"_s)
        return u"Open this playthrough before renaming its cast."_s;
    if (code == u"scope"_s)
        return u"This field belongs to a different edit scope. Reopen the character before saving."_s;
    if (code == u"field"_s)
        return u"This character edit contains an unsupported field or value."_s;
    if (code == u"no_scene"_s)
        return u"A current-scene edit requires a recorded scene."_s;
    if (code == u"candidate"_s || code == u"incomplete"_s)
        return u"The complete playthrough is required before saving setup changes."_s;
    return u"The character edit was refused. Reopen the character and check its scope and identity."_s;
}

std::optional<QString> StoryCharacterEditPolicy::loadCharacterPolicySource(const StoryContractSourceProvider &provider)
{
    const QString fileName = u"cyoa-character-policy.js"_s;
    std::optional<QByteArray> bytes = provider.resource(fileName);
    if (!bytes)
        bytes = provider.resource(u"Resources/"_s + fileName);
    if (!bytes) {
        qCWarning(lcStoryScripts) << "Character policy module missing:" << fileName;
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        qCWarning(lcStoryScripts) << "Character policy module is not UTF-8";
        return std::nullopt;
    }
    return text;
}

QStringList StoryCharacterEditPolicy::readFieldList(const QString &name, const QString &policyText,
                                                    const StoryContractScripts &scripts)
{
    if (name != u"profileFields"_s && name != u"visualFields"_s && name != u"liveFields"_s)
        throw unavailable();
    const std::unique_ptr<StoryScriptEngine> engine = makePolicyContext(policyText, scripts);
    const StoryScriptEngine::Watch watch(*engine);
    const std::optional<QJSValue> list = engine->evaluate(u"NarvexCharacterPolicy."_s + name, "a policy field list");
    if (!list || !list->isArray())
        throw unavailable();
    const qint64 length = list->property(u"length"_s).toInt();
    QStringList fields;
    for (qint64 i = 0; i < length; ++i) {
        const QJSValue element = list->property(quint32(i));
        if (!element.isString())
            throw unavailable();
        fields.append(element.toString());
    }
    if (engine->engine().hasError() || engine->timedOut())
        throw unavailable();
    return fields;
}

StoryCharacterEditPolicy::FieldLists StoryCharacterEditPolicy::readFieldLists(const std::optional<QString> &policyText,
                                                                              const StoryContractScripts &scripts)
{
    if (!policyText)
        return {};
    FieldLists lists;
    try {
        for (const auto &[name, target] :
             {std::pair{u"profileFields"_s, &lists.profileFields}, std::pair{u"visualFields"_s, &lists.visualFields},
              std::pair{u"liveFields"_s, &lists.liveFields}}) {
            *target = readFieldList(name, *policyText, scripts);
            if (target->isEmpty())
                return {};
        }
    } catch (const TessaryError &) {
        return {}; // logged where the script failed; no lists is an unavailable policy
    }
    return lists;
}

QStringList StoryCharacterEditPolicy::editableProfileFields(const QStringList &profileFields)
{
    static const QStringList leading{u"role"_s, u"look"_s,     u"age"_s,     u"gender"_s, u"height"_s,
                                     u"hair"_s, u"bodyType"_s, u"wearing"_s, u"pose"_s,   u"expression"_s};
    static const QStringList references{u"ref"_s, u"uploadRef"_s, u"portraitRef"_s, u"refHash"_s, u"libraryLabel"_s};
    QStringList fields;
    for (const QString &field : leading) {
        if (profileFields.contains(field))
            fields.append(field);
    }
    for (const QString &field : profileFields) {
        if (!leading.contains(field) && !references.contains(field) && !fields.contains(field))
            fields.append(field);
    }
    return fields;
}

const std::optional<QString> &StoryCharacterEditPolicy::policySource()
{
    // Function-local statics are initialised once, safely from any thread.
    static const std::optional<QString> source = loadCharacterPolicySource(*FolderStoryContractSources::compiledIn());
    return source;
}

const StoryCharacterEditPolicy::FieldLists &StoryCharacterEditPolicy::fieldLists()
{
    static const FieldLists lists = readFieldLists(policySource(), StoryContractScripts::shared());
    return lists;
}

const QStringList &StoryCharacterEditPolicy::editableProfileFields()
{
    static const QStringList fields = editableProfileFields(profileFields());
    return fields;
}

JSONValue::Object StoryCharacterEditPolicy::runPlan(const JSONValue::Object &record, const JSONValue::Object &request,
                                                    const std::optional<QString> &policyText,
                                                    const StoryContractScripts &scripts)
{
    const std::unique_ptr<StoryScriptEngine> engine = makePolicyContext(policyText, scripts);
    const StoryScriptEngine::Watch watch(*engine);
    const std::optional<QJSValue> wrapper = engine->evaluate(QString(planWrapper), "the policy plan wrapper");
    const std::optional<QJSValue> adapter = engine->evaluate(QString(pairAdapter), "the policy plan adapter");
    if (!wrapper || !adapter)
        throw unavailable();

    const QByteArray recordBytes = json::encode(JSONValue(record), json::compactSortedForm);
    const QByteArray requestBytes = json::encode(JSONValue(request), json::compactSortedForm);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString recordText = decoder.decode(recordBytes);
    const QString requestText = decoder.decode(requestBytes);
    if (decoder.hasError() || !wrapper->isCallable())
        throw unavailable();

    const std::optional<QJSValue> call = engine->call(*adapter, *wrapper, "the policy plan adapter");
    if (!call || !call->isCallable())
        throw unavailable();
    QJSValue arguments = engine->engine().newArray(2);
    arguments.setProperty(0, recordText);
    arguments.setProperty(1, requestText);
    const std::optional<QJSValue> answer = engine->call(*call, arguments, "the character policy's plan");
    if (!answer || !answer->isString()) {
        if (answer)
            qCWarning(lcStoryScripts) << "The character policy's plan gave no JSON text";
        throw unavailable();
    }
    return decodeAnswer(answer->toString());
}

JSONValue::Object StoryCharacterEditPolicy::decodeAnswer(const QString &text)
{
    if (hasUnpairedSurrogate(text))
        throw unavailable();
    const QByteArray bytes = text.toUtf8();
    const JSONValue value =
        json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(bytes, true)), json::IntegerLiterals::exact);
    const JSONValue::Object *object = value.objectValue();
    if (!object)
        throw json::JsonCodingError(json::JsonCodingError::Kind::typeMismatch, QString(),
                                    u"The character policy's answer is not an object."_s);
    return *object;
}

StoryCharacterEditPolicy::Plan StoryCharacterEditPolicy::readAnswer(const StoryDocument &document,
                                                                    const JSONValue::Object &answer)
{
    const JSONValue::Object *record = answer.value(u"record"_s).objectValue();
    if (answer.value(u"ok"_s).boolValue() != std::optional(true) || !record)
        throw StoryMechanicsError::invalid(refusalMessage(answerText(answer, u"code"_s, u"unknown"_s)));
    Plan plan;
    plan.document = decodeStoryDocument(JSONValue(*record));
    if (plan.document.id != document.id)
        throw unavailable();
    const JSONValue::Object *impact = answer.value(u"impact"_s).objectValue();
    plan.changed = impactFlag(impact, u"changed"_s);
    plan.visual = impactFlag(impact, u"visual"_s);
    if (const auto patch = answer.constFind(u"patch"_s); patch != answer.cend())
        plan.patch = *patch;
    return plan;
}

StoryCharacterEditPolicy::Plan StoryCharacterEditPolicy::plan(const StoryDocument &document,
                                                              const JSONValue::Object &request,
                                                              const std::optional<QString> &policyText,
                                                              const StoryContractScripts &scripts)
{
    const JSONValue record = jsonValue(document);
    const JSONValue::Object *object = record.objectValue();
    if (!object)
        throw unavailable();
    return readAnswer(document, runPlan(*object, request, policyText, scripts));
}

StoryCharacterEditPolicy::Plan StoryCharacterEditPolicy::plan(const StoryDocument &document,
                                                              const JSONValue::Object &request,
                                                              const std::optional<QString> &source)
{
    return plan(document, request, source ? source : policySource(), StoryContractScripts::shared());
}

} // namespace tessary
