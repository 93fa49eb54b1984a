#include "isLocalNetworkHost.h"

#include <QString>

#include <array>
#include <optional>

namespace tessary {

namespace {

// One part of a canonical dotted-decimal address: "0", or 1 to 3 digits without a leading
// zero, at most 255. Signs, leading zeros, hexadecimal and empty parts are refused, since
// address parsers disagree on what they mean.
std::optional<int> canonicalOctet(QStringView part)
{
    if (part.isEmpty() || part.size() > 3)
        return std::nullopt;
    if (part.size() > 1 && part.front() == u'0')
        return std::nullopt;
    int value = 0;
    for (const QChar c : part) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > 255)
        return std::nullopt;
    return value;
}

std::optional<std::array<int, 4>> canonicalIPv4(QStringView host)
{
    std::array<int, 4> octets{};
    int index = 0;
    for (const QStringView part : host.tokenize(u'.')) {
        if (index == 4)
            return std::nullopt;
        const auto octet = canonicalOctet(part);
        if (!octet)
            return std::nullopt;
        octets[index++] = *octet;
    }
    if (index != 4)
        return std::nullopt;
    return octets;
}

} // namespace

bool isLocalNetworkHost(QStringView host)
{
    const QString lower = host.toString().toLower();
    if (lower == u"localhost" || lower.endsWith(u".localhost") || lower.endsWith(u".local") || lower == u"::1"
        || lower == u"[::1]")
        return true;

    const auto address = canonicalIPv4(lower);
    if (!address)
        return false;
    const auto [first, second, third, fourth] = *address;
    Q_UNUSED(third);
    Q_UNUSED(fourth);
    return first == 10 || first == 127 || (first == 172 && second >= 16 && second <= 31)
           || (first == 192 && second == 168);
}

} // namespace tessary
