/*
 * Reads a listing's gating value from the JSON reader into a two-way variant and reduces either
 * form to one yes or no.
 */
#include "HubGatedValue.h"

namespace tessary {

HubGatedValue HubGatedValue::read(JsonPullReader &r)
{
    if (r.peek() == JsonPullReader::Token::boolean)
        return HubGatedValue(r.readBoolean());
    if (r.peek() == JsonPullReader::Token::string)
        return HubGatedValue(r.readString());
    r.typeMismatch("a boolean or a string");
}

bool HubGatedValue::isGated() const
{
    if (const bool *flag = std::get_if<bool>(&m_value))
        return *flag;
    // Examples: "auto" gives true, "False" and an empty text give false.
    const QString &text = std::get<QString>(m_value);
    return !text.isEmpty() && text.compare(QLatin1StringView("false"), Qt::CaseInsensitive) != 0;
}

} // namespace tessary
