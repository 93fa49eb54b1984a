/*
 * Gives a character snapshot its spoken name and settles the order in which its profile fields are
 * shown. The order comes from a pure function over a list of fields; the shared accessor applies
 * it once to the policy's list and hands out a reference to that kept result.
 */
#include "StoryCharacterPresentation.h"

#include "StoryContracts.h"

using namespace Qt::StringLiterals;

namespace tessary {

QString StoryCharacterPresentation::accessibilityName() const
{
    return caption.isEmpty() ? name : name + QStringLiteral(", ") + caption;
}

QStringList StoryCharacterPresentation::orderedProfileFields(const QStringList &policyFields)
{
    static const QStringList preferred{u"role"_s, u"look"_s,     u"age"_s,     u"gender"_s, u"height"_s,
                                       u"hair"_s, u"bodyType"_s, u"wearing"_s, u"pose"_s,   u"expression"_s};
    static const QStringList left{u"ref"_s, u"uploadRef"_s, u"portraitRef"_s, u"refHash"_s, u"libraryLabel"_s};
    QStringList order;
    for (const QString &field : preferred) {
        if (policyFields.contains(field))
            order.append(field);
    }
    for (const QString &field : policyFields) {
        // Testing `order` too drops repeats: "mood", "age", "ref", "mood" gives "age", "mood".
        if (!preferred.contains(field) && !left.contains(field) && !order.contains(field))
            order.append(field);
    }
    return order;
}

const QStringList &StoryCharacterPresentation::profileFieldOrder()
{
    // A function-local static is initialised once, safely from any thread.
    static const QStringList order = orderedProfileFields(StoryContractScripts::shared().characterProfileFields());
    return order;
}

} // namespace tessary
