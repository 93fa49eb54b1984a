#pragma once

#include <QString>

#include <optional>

namespace tessary {

// The one gate every web link from a provider's grounding passes before it is kept or put
// into a prompt: plain http(s) with a host, no credentials, no control characters (also
// none hidden under up to 4 layers of percent-encoding), at most 2048 UTF-8 bytes.
// Returns the link with its stray percent signs escaped, or nothing when it is refused; the
// result passes the same tests, so sanitising it again gives it back unchanged.
std::optional<QString> sanitizedGroundingURL(const QString &text);

// Whether the authority of a URL text (after the first "://") is a plain host, an optional
// all-numeric port, or a bracketed address; anything with "@" is refused.
bool isValidGroundingHost(const QString &urlText);

// Every "%" not followed by two hexadecimal digits written as "%25".
QString escapingStrayPercents(const QString &text);

// Whether some "%" is followed by two hexadecimal digits.
bool hasPercentEscape(const QString &text);

// Whether any code point is a control or format character (Unicode Cc or Cf).
bool hasControlCharacters(const QString &text);

} // namespace tessary
