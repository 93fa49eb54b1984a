/*
 * Turns texts into ids that begin with a provider prefix, then splits them again at the first
 * colon.
 */
#include "ModelID.h"

namespace tessary {

namespace {
std::optional<ProviderID> prefixProvider(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    return fromRawValue<ProviderID>(QStringView(text).left(colon));
}
} // namespace

// "llama3:8b" becomes "localKelvo:llama3:8b", because "llama3" names no provider; its model
// identifier is then "llama3:8b" again, as only the first colon separates.
ModelID::ModelID(const QString &rawValue)
    : m_rawValue(prefixProvider(rawValue) ? rawValue : QStringLiteral("localKelvo:") + rawValue)
{}

ModelID::ModelID(ProviderID provider, const QString &modelIdentifier)
    : m_rawValue(tessary::rawValue(provider) + QLatin1Char(':') + modelIdentifier)
{}

ProviderID ModelID::providerID() const
{
    return prefixProvider(m_rawValue).value_or(ProviderID::localKelvo);
}

QString ModelID::modelIdentifier() const
{
    const qsizetype colon = m_rawValue.indexOf(QLatin1Char(':'));
    return colon < 0 ? m_rawValue : m_rawValue.mid(colon + 1);
}

} // namespace tessary
