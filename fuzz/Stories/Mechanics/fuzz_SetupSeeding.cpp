// Seeds the mechanics state from arbitrary setups: an object with "facts", "authorCast",
// "authorVars" and the normalised starting relationships under "relationships". Whatever
// decodes seeds without throwing, and the state's limits always hold.

#include "JsonNode.h"
#include "StoryDocument.h"
#include "StoryMechanicsRules.h"
#include "StorySetupSeeding.h"
#include "TessaryError.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// NaN and both infinities fail here, as does anything above 100. Only the floor differs between
// callers.
void checkRange(double value, double lowest)
{
    check(std::isfinite(value) && value >= lowest && value <= 100);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    StoryDocument story;
    QList<JSONValue> relationships;
    try {
        const JSONValue setup = json::JsonCoding<JSONValue>::read(json::JsonNode(
            json::parseJson(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), true)));
        const JSONValue::Object *object = setup.objectValue();
        if (!object)
            return 0;
        // Facts are decoded only if the key is there; otherwise the story keeps its default facts.
        // The other keys are optional too: a missing one leaves its list or map empty.
        if (object->contains(u"facts"_s))
            story.facts = json::JsonCoding<StoryFacts>::read(object->value(u"facts"_s), StoryCodingPath());
        if (const JSONValue::Array *cast = object->value(u"authorCast"_s).arrayValue()) {
            for (const JSONValue &member : *cast)
                story.authorCast.append(json::JsonCoding<StoryCastMember>::read(member, StoryCodingPath()));
        }
        if (const JSONValue::Object *vars = object->value(u"authorVars"_s).objectValue()) {
            for (auto it = vars->cbegin(); it != vars->cend(); ++it)
                story.authorVars.insert(it.key(),
                                        json::JsonCoding<StoryAuthorVariable>::read(it.value(), StoryCodingPath()));
        }
        // The entries stay raw JSON, unlike the cast and the variables, so seedFromSetup itself
        // has to cope with an entry of any shape, such as a number or null.
        if (const JSONValue::Array *list = object->value(u"relationships"_s).arrayValue())
            relationships = *list;
    } catch (const TessaryError &) {
        // Input that does not decode is no finding.
        return 0;
    }

    // This call stands outside the try block on purpose: an exception thrown while seeding is not
    // caught and ends the run as a crash.
    const StoryMechanicsState state =
        seedFromSetup(story, relationships, {u"role"_s, u"look"_s, u"age"_s, u"wearing"_s, u"pose"_s});

    // A setup may add at most meterKitSize axes to the default ones.
    check(state.axes.size() <= defaultMechanicsAxes().size() + meterKitSize);
    for (const StoryMechanicsAxis &axis : state.axes)
        checkRange(axis.defaultValue, axis.signed_ ? -100 : 0);
    check(state.inventory.size() <= inventoryLimit);
    // Both halves are needed: an empty name equals its own trimmed form and fails only the first,
    // while " rope" fails only the second.
    for (const StoryInventoryItem &item : state.inventory)
        check(!item.item.trimmed().isEmpty() && item.item == item.item.trimmed());
    for (const QString &key : state.characters.keys())
        check(isSafeKey(key, characterNameLimit));
    for (const double value : state.relationships)
        checkRange(value, -100);
    // The order may not name anyone twice, and the loop below requires a relationship for each
    // name in it.
    check(state.relationshipOrder.size() == uniqueNames(state.relationshipOrder).size());
    for (const QString &name : state.relationshipOrder)
        check(state.relationships.contains(name));
    for (const auto &meters : state.meters) {
        for (auto it = meters.cbegin(); it != meters.cend(); ++it) {
            check(state.axes.contains(it.key()));
            checkRange(it.value(), -100);
        }
    }
    for (const auto &axes : state.playerRelationships) {
        // A character without any player relationship value must have no entry at all, rather than
        // an empty one.
        check(!axes.isEmpty());
        for (auto it = axes.cbegin(); it != axes.cend(); ++it) {
            check(it.key() == u"bond"_s || it.key() == u"trust"_s || it.key() == u"attraction"_s);
            checkRange(it.value(), -100);
        }
    }
    check(state.guardScopes.isEmpty()); // no setup step writes Guard topics
    // These keys must exist whatever the setup says. Even the input {} gets this far, with default
    // facts and no cast.
    for (const QString &key : {u"look"_s, u"gender"_s, u"wearing"_s, u"pose"_s, u"expression"_s})
        check(state.you.contains(key));
    for (const StoryAuthorVariable &variable : state.vars) {
        const bool isFlag = variable.type == StoryAuthorVariable::Kind::flag;
        // A flag must hold a boolean and any other kind a finite number. A value that is no number
        // becomes NAN, which isfinite refuses, so one test covers both failures.
        check(isFlag ? variable.value.boolValue().has_value()
                     : std::isfinite(variable.value.numberValue().value_or(NAN)));
    }
    return 0;
}
