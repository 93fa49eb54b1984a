// Applies arbitrary scenes ({"extensions": {...}, "stateChanges": [...]}, as the narrator or an
// imported file writes them) to a seeded state, three times over. Application never throws, gives
// the same state for the same input, and the state's limits hold afterwards: relationships pruned
// to 16 unless everyone kept is on stage, 20 carried items, 12 described places, 16 Guard topics,
// finite values within bounds.

#include "JsonNode.h"
#include "StoryDocument.h"
#include "StoryMechanicsRules.h"
#include "StoryNumericChanges.h"
#include "StorySceneApplication.h"
#include "StorySetupSeeding.h"
#include "TessaryError.h"
#include "UnicodeText.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// std::abort ends the process in every build, whereas assert would vanish under NDEBUG and let a
// broken limit pass unnoticed.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Both ends are inclusive and the top is 100 for every caller. The caller picks the floor: -100
// for a scale that runs both ways, 0 for one that does not.
void checkRange(double value, double lowest)
{
    check(std::isfinite(value) && value >= lowest && value <= 100);
}

// Seeding runs once, on the first call. Callers must copy the result before applying scenes, so
// that every input starts from the same state.
const StoryMechanicsState &seededState()
{
    static const StoryMechanicsState state = [] {
        StoryDocument story;
        story.facts.protagonist = u"Ada"_s;
        story.facts.item = u"Lamp"_s;
        // Eighteen names, C1 to C18, are two more than the 16 relationships the state keeps, so
        // scenes have enough characters to go over the limit.
        for (int i = 1; i <= 18; ++i) {
            StoryCastMember member;
            member.name = u"C%1"_s.arg(i);
            member.extensions.insert(u"look"_s, JSONValue(u"tall"_s));
            member.axes.insert(u"anger"_s, JSONValue(10));
            member.axes.insert(u"trust"_s, JSONValue(5));
            story.authorCast.append(member);
        }
        StoryMechanicsState seeded = seedFromSetup(story, {}, {u"role"_s, u"look"_s, u"hair"_s, u"wearing"_s});
        seeded.characterAliases.insert(u"Miller"_s, u"C1"_s);
        // Seeding from a setup writes no Guard topics, so one is put in by hand to give scenes an
        // existing topic to work on.
        seeded.guardScopes.insert(u"C2"_s, {{u"the mill"_s, 40}});
        return seeded;
    }();
    return state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    StoryScene scene;
    try {
        const JSONValue input = json::JsonCoding<JSONValue>::read(json::JsonNode(
            json::parseJson(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), true)));
        const JSONValue::Object *object = input.objectValue();
        if (!object)
            return 0;
        if (const JSONValue::Object *extensions = object->value(u"extensions"_s).objectValue())
            scene.extensions = *extensions;
        if (const JSONValue::Array *changes = object->value(u"stateChanges"_s).arrayValue()) {
            // One change that does not decode throws and drops the whole input, extensions
            // included.
            for (const JSONValue &change : *changes)
                scene.stateChanges.append(json::JsonCoding<StoryStateChange>::read(change, StoryCodingPath()));
        }
    } catch (const TessaryError &) {
        return 0;
    }

    StoryMechanicsState state = seededState();
    const StoryCharacterFields fields{{u"role"_s, u"look"_s, u"hair"_s, u"wearing"_s, u"pose"_s, u"ref"_s},
                                      {u"look"_s, u"hair"_s}};
    StoryMechanicsState again = seededState();
    // The two copies take turns, so anything applyScene kept outside its state argument could show
    // up as a difference between them.
    for (std::int64_t number = 1; number <= 3; ++number) {
        applyScene(scene, number, state, fields);
        applyScene(scene, number, again, fields);
    }
    check(state == again); // nothing but the scene and the state decides

    check(state.sceneCount == 3);
    check(state.inventory.size() <= inventoryLimit);
    check(state.places.size() <= describedPlaceLimit);
    // A repeated name would make the unique list shorter than the order list.
    check(state.placeOrder.size() == uniqueNames(state.placeOrder).size());
    for (const QString &place : state.placeOrder)
        check(state.places.contains(place));
    for (const auto &topics : state.guardScopes) {
        check(topics.size() <= guardTopicCount);
        for (const double value : topics)
            checkRange(value, 0);
    }
    for (const auto &values : state.playerRelationships) {
        for (const double value : values)
            checkRange(value, -100);
    }
    for (const double value : state.relationships)
        checkRange(value, -100);
    QStringList keys = state.relationships.keys();
    QStringList order = state.relationshipOrder;
    // Sorting the copy takes the order itself out of the comparison. What remains is that both
    // hold the same names once each: a missing, extra or repeated name fails.
    order.sort();
    check(order == keys);
    if (state.relationships.size() > relationshipsKept) {
        // Going over the limit is allowed only if everyone kept is present. With 17 relationships,
        // one character whose "present" is false or missing fails the check.
        for (const QString &key : keys)
            check(state.characters.value(key).value(u"present"_s).boolValue() == std::optional(true));
    }
    for (const auto &meters : state.meters) {
        for (auto it = meters.cbegin(); it != meters.cend(); ++it) {
            // This must hold before the range check, which looks the axis up by the same key to
            // learn its floor.
            check(state.axes.contains(it.key()));
            checkRange(it.value(), state.axes.value(it.key()).signed_ ? -100 : 0);
        }
    }
    for (const auto &labels : state.meterLabels) {
        for (const QString &label : labels)
            check(unicodetext::graphemeCount(label, 41) <= 40);
    }
    for (const StoryAuthorVariable &variable : state.vars)
        check(allNumbersFinite(variable.value));
    return 0;
}
