#pragma once

#include <QString>

namespace tessary {

// Button texts treat "&" as a mnemonic marker; user, model and tool text must show it as it is.
inline QString literalButtonText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace tessary
