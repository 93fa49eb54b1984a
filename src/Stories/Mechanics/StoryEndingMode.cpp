/*
 * Settles a story's ending mode: a recognised declared mode wins, and otherwise the first plot
 * point that is both forced and placed decides for an arc.
 */
#include "StoryEndingMode.h"

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

QString effectiveEndingMode(const StoryDocument &story)
{
    const QString declared = story.facts.endingMode.trimmed().toLower();
    // An unknown or empty mode falls through to the plot points.
    if (declared == u"sandbox"_s || declared == u"arc"_s || declared == u"authored"_s)
        return declared;
    static const QSet<QString> structuralRoles = {u"midpoint"_s, u"dark_moment"_s, u"climax"_s, u"payoff"_s};
    for (const JSONValue &value : story.facts.plotPoints) {
        const JSONValue::Object *point = value.objectValue();
        if (!point)
            continue;
        const JSONValue *strength = jsonMember(*point, u"strength"_s);
        if (!strength || !strength->stringValue() || *strength->stringValue() != u"forced"_s)
            continue;
        const JSONValue *at = jsonMember(*point, u"at"_s);
        const std::optional<double> scene = at ? at->numberValue() : std::nullopt;
        const JSONValue *role = jsonMember(*point, u"role"_s);
        // Either placement is enough: with "at" 0 and the role "climax" the point counts, with
        // "at" 0.5 and no role it does not. The role must match exactly, case included.
        if ((scene && std::isfinite(*scene) && *scene >= 1)
            || (role && role->stringValue() && structuralRoles.contains(*role->stringValue())))
            return u"arc"_s;
    }
    return u"sandbox"_s;
}

} // namespace tessary
