#include "StoryJSONBridge.h"

#include "StoryRecordReader.h"

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

template <class T>
JSONValue bridgeValue(const T &value)
{
    const QByteArray bytes = json::encode(value);
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(bytes)), json::IntegerLiterals::exact);
}

template <class T>
T bridgeDecode(const JSONValue &value)
{
    return readStoryValue<T>(value, StoryCodingPath());
}

} // namespace

JSONValue jsonValue(const StoryDocument &document)
{
    return bridgeValue(document);
}

JSONValue jsonValue(const StoryChoice &choice)
{
    return bridgeValue(choice);
}

JSONValue jsonValue(const StoryScene &scene)
{
    return bridgeValue(scene);
}

JSONValue jsonValue(const StoryFacts &facts)
{
    return bridgeValue(facts);
}

JSONValue encodeCastMembers(const QList<StoryCastMember> &members)
{
    return bridgeValue(members);
}

StoryDocument decodeStoryDocument(const JSONValue &value)
{
    return bridgeDecode<StoryDocument>(value);
}

StoryFacts decodeStoryFacts(const JSONValue &value)
{
    return bridgeDecode<StoryFacts>(value);
}

QList<StoryCastMember> decodeCastMembers(const JSONValue &value)
{
    return bridgeDecode<QList<StoryCastMember>>(value);
}

QMap<QString, StoryAuthorVariable> decodeAuthorVariables(const JSONValue &value)
{
    return bridgeDecode<QMap<QString, StoryAuthorVariable>>(value);
}

StorySpecialStatus decodeSpecialStatus(const JSONValue &value)
{
    return bridgeDecode<StorySpecialStatus>(value);
}

StoryDocument applyingSetup(const StoryDocument &document, const JSONValue &setup)
{
    const JSONValue::Object *members = setup.objectValue();
    if (!members || members->isEmpty())
        throw contractsUnavailable();
    const JSONValue::Object *setupFacts = members->value(u"facts"_s).objectValue();
    if (!setupFacts)
        throw contractsUnavailable();

    JSONValue::Object facts = *bridgeValue(StoryFacts()).objectValue();
    for (auto it = setupFacts->cbegin(); it != setupFacts->cend(); ++it)
        facts.insert(it.key(), it.value());

    StoryDocument result = document;
    result.facts = decodeStoryFacts(JSONValue(std::move(facts)));
    result.authorCast = decodeCastMembers(members->value(u"authorCast"_s, JSONValue(JSONValue::Array())));
    result.authorVars = decodeAuthorVariables(members->value(u"authorVars"_s, JSONValue(JSONValue::Object())));
    const auto text = [members](const QString &key) {
        const QString *value = members->value(key).stringValue();
        return value ? *value : QString();
    };
    result.opening = text(u"opening"_s);
    result.seed = text(u"seed"_s);
    if (const QString *title = setupFacts->value(u"title"_s).stringValue(); title && !title->isEmpty())
        result.title = *title;
    if (const QString *tone = setupFacts->value(u"tone"_s).stringValue())
        result.tone = *tone;
    const auto premise = members->constFind(u"catalogPremise"_s);
    if (premise != members->cend()) {
        const QString *premiseText = premise->stringValue();
        const bool emptyText = premiseText && premiseText->isEmpty();
        if (!emptyText || result.extensions.contains(u"catalogPremise"_s))
            result.extensions.insert(u"catalogPremise"_s, *premise);
    }
    return result;
}

QList<JSONValue> normalizeStartingRelationships(const StoryFacts &facts, const StoryContractScripts &scripts)
{
    const auto relationships = facts.extensions.constFind(u"startingRelationships"_s);
    if (relationships == facts.extensions.cend())
        return {};
    return startingRelationshipCharacters(
        evaluateContract(u"NarvexSocialState.normalizeStartingRelationships(input)"_s, *relationships, scripts));
}

QList<JSONValue> startingRelationshipCharacters(const JSONValue &normalized)
{
    const JSONValue::Object *object = normalized.objectValue();
    if (!object)
        return {};
    const JSONValue::Array *characters = object->value(u"characters"_s).arrayValue();
    return characters ? *characters : QList<JSONValue>();
}

} // namespace tessary
