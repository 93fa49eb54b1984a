#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace tessary {

// Enumerations whose raw value is a fixed text (stored and sent as that text). Specialise
// RawValueEnum<E> with `values`, an array of {case, "rawValue"} in declared order:
//
//   template<> struct RawValueEnum<Role> {
//       static constexpr std::array values{std::pair{Role::user, "user"}, ...};
//   };
template <class E>
struct RawValueEnum;

template <class E>
concept HasRawValues = requires
{
    RawValueEnum<E>::values;
};

template <HasRawValues E>
QString rawValue(E value)
{
    for (const auto &[candidate, text] : RawValueEnum<E>::values) {
        if (candidate == value)
            return QString::fromLatin1(text);
    }
    return {};
}

// Exact, case-sensitive match; anything else is no case.
template <HasRawValues E>
std::optional<E> fromRawValue(QStringView text)
{
    for (const auto &[candidate, raw] : RawValueEnum<E>::values) {
        if (text == QLatin1StringView(raw))
            return candidate;
    }
    return std::nullopt;
}

// Every case in declared order.
template <HasRawValues E>
QList<E> allCases()
{
    QList<E> cases;
    cases.reserve(qsizetype(RawValueEnum<E>::values.size()));
    for (const auto &entry : RawValueEnum<E>::values)
        cases.append(entry.first);
    return cases;
}

} // namespace tessary
