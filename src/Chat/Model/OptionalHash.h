#pragma once

#include <QHashFunctions>

#include <optional>

namespace tessary {

// An optional's hash: its presence, then its value.
template <class T>
size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    return value ? qHashMulti(seed, true, *value) : ::qHash(false, seed);
}

} // namespace tessary
