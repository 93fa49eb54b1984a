/*
 * Turns a chain of path nodes into readable text and throws coding errors that carry it. Both
 * throwing methods end in `fail`, which builds the text at that moment, so the chain's parents
 * must still be alive then.
 */
#include "StoryCodingPath.h"

namespace tessary {

QString StoryCodingPath::text() const
{
    QStringList parts;
    const StoryCodingPath *node = this;
    // Goes from the innermost node outwards, so each part is put in front. The root has no parent
    // and adds no part of its own; only its base is used below.
    for (; node->m_parent; node = node->m_parent) {
        if (node->m_index >= 0)
            parts.prepend(QStringLiteral("[%1]").arg(node->m_index));
        else if (node->m_hasName)
            parts.prepend(QLatin1Char('.') + node->m_name.toString());
        else
            parts.prepend(QLatin1Char('.') + QString(node->m_latinName));
    }
    QString joined = parts.join(QString());
    if (node->m_base)
        joined.prepend(node->m_base->path());
    // With no base, `.scenes[2].text` becomes `scenes[2].text`; after a base path the dot stays as
    // the separator.
    if (joined.startsWith(QLatin1Char('.')))
        joined.remove(0, 1);
    return joined;
}

void StoryCodingPath::fail(json::JsonCodingError::Kind kind, const QString &description) const
{
    throw json::JsonCodingError(kind, text(), description);
}

void StoryCodingPath::typeMismatch(const char *expected, const JSONValue &found) const
{
    const char *foundText = "null";
    switch (found.kind()) {
    case JSONValue::Kind::object:
        foundText = "an object";
        break;
    case JSONValue::Kind::array:
        foundText = "an array";
        break;
    case JSONValue::Kind::string:
        foundText = "a string";
        break;
    case JSONValue::Kind::number:
        foundText = "a number";
        break;
    case JSONValue::Kind::boolean:
        foundText = "a boolean";
        break;
    case JSONValue::Kind::null:
        break;
    }
    fail(found.isNull() ? json::JsonCodingError::Kind::valueNotFound : json::JsonCodingError::Kind::typeMismatch,
         QStringLiteral("Expected %1 but found %2 instead.")
             .arg(QLatin1StringView(expected), QLatin1StringView(foundText)));
}

} // namespace tessary
