// Feeds arbitrary JSON, as a narrator's reply or an imported story carries a choice's
// requirement, to the requirement check and the lock test. Neither throws; a requirement the
// check refuses always locks its choice with the one text for it, and a lock is always one of
// the known texts.

#include "JsonNode.h"
#include "StoryChoiceRequirement.h"
#include "StoryMechanicsRules.h"
#include "TessaryError.h"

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

const StoryMechanicsState &fixture()
{
    static const StoryMechanicsState state = [] {
        StoryMechanicsState s;
        s.axes = defaultMechanicsAxes();
        s.relationships.insert(u"Mara"_s, 35);
        s.meters.insert(u"Mara"_s, {{u"anger"_s, 12}});
        s.characterAliases = {{u"a"_s, u"b"_s}, {u"b"_s, u"a"_s}, {u"miller"_s, u"Mara"_s}};
        s.vars[u"gold"_s].value = JSONValue(u"12"_s);
        s.inventory.append({u"rope"_s, QString()});
        s.locationName = u"The Old Mill"_s;
        s.timeOfDay = u"evening"_s;
        return s;
    }();
    return state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    JSONValue requirement;
    try {
        requirement = json::JsonCoding<JSONValue>::read(json::JsonNode(
            json::parseJson(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), true)));
    } catch (const TessaryError &) {
        return 0;
    }
    const std::optional<QString> problem = parseChoiceRequirement(requirement, fixture().axes);
    const std::optional<QString> reason = lockedReason(requirement, {}, fixture());
    if (problem) {
        check(reason == u"This choice uses unsupported requirements"_s);
        return 0;
    }
    check(!requirement.isNull() || !reason);
    if (reason) {
        static const QStringList texts = {u"Not available yet"_s, u"Not the right place"_s, u"Not the right time"_s};
        check(texts.contains(*reason) || reason->startsWith(u"You need "_s));
    }
    // The author's text replaces every lock text and opens nothing.
    const JSONValue::Object authored{{u"lockedReason"_s, JSONValue(u"Barred."_s)}};
    const std::optional<QString> authoredReason = lockedReason(requirement, authored, fixture());
    check(authoredReason.has_value() == reason.has_value());
    check(!authoredReason || *authoredReason == u"Barred."_s);
    return 0;
}
