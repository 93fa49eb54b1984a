#pragma once

#include <QStringList>

namespace tessary {

// The narrator names places freely ("the kitchen", "Kitchen", "the dark kitchen"); these file
// them under stable keys.

// The name lower-cased, apostrophes dropped, every run of characters other than a-z and 0-9 one
// space, a leading article removed, trimmed.
QString normalizedPlaceName(const QString &name);

// The words of the normalised name longer than two letters that are not stop words, in order.
QStringList placeNameWords(const QString &name);

// Whether two names are likely the same place.
bool isSamePlace(const QString &a, const QString &b);

// The key a reported place is filed under: the current place when it is the same place or ends
// in the same word, else the first same place of `knownPlaces` (in the order given), else the
// reported name.
QString resolvePlaceName(const QString &reported, const QString &currentPlace, const QStringList &knownPlaces);

} // namespace tessary
