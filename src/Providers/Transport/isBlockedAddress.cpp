/*
 * Reads a host text as an IP address and tests it against fixed non-public ranges. Each function
 * that takes a host goes through readLiteral(), so the literal test, the parsed address and the
 * block test agree on what counts as an address. IPv4 is tried first and compared as a host-order
 * number; IPv6 stays as 16 bytes in network order, and its IPv4-mapped form is sent to the IPv4
 * table.
 */
#include "isBlockedAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

namespace tessary {

namespace {

struct AddressLiteral {
    bool isIPv4 = false;
    quint32 ipv4 = 0; // host order
    std::array<quint8, 16> ipv6{};
};

QByteArray normalizedLiteralText(const QString &host)
{
    QStringView text(host);
    // Brackets go first, then the zone: "[fe80::1%eth0]" becomes "fe80::1%eth0", then "fe80::1".
    if (text.size() >= 2 && text.startsWith(u'[') && text.endsWith(u']'))
        text = text.mid(1, text.size() - 2);
    if (const qsizetype zone = text.indexOf(u'%'); zone >= 0)
        text = text.first(zone);
    return text.toUtf8();
}

std::optional<AddressLiteral> readLiteral(const QString &host)
{
    const QByteArray text = normalizedLiteralText(host);
    // The C parsers stop at a zero byte; a text that holds one is no literal at all.
    if (text.contains('\0'))
        return std::nullopt;
    AddressLiteral literal;
    in_addr v4{};
    if (inet_aton(text.constData(), &v4) != 0) {
        literal.isIPv4 = true;
        // s_addr is in network order; after ntohl "127.1" is 0x7f000001, the form the IPv4 table
        // uses.
        literal.ipv4 = ntohl(v4.s_addr);
        return literal;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        std::memcpy(literal.ipv6.data(), &v6, 16);
        return literal;
    }
    return std::nullopt;
}

bool inRange(quint32 address, quint32 network, int prefixLength)
{
    const quint32 mask = prefixLength == 0 ? 0 : ~quint32(0) << (32 - prefixLength);
    return (address & mask) == network;
}

bool isBlockedIPv6(const std::array<quint8, 16> &b)
{
    const auto zeroUpTo = [&b](int end) {
        for (int i = 0; i < end; ++i) {
            if (b[i] != 0)
                return false;
        }
        return true;
    };
    if (zeroUpTo(10) && b[10] == 0xff && b[11] == 0xff) {
        const quint32 mapped = quint32(b[12]) << 24 | quint32(b[13]) << 16 | quint32(b[14]) << 8 | b[15];
        return isBlockedIPv4Address(mapped);
    }
    if (zeroUpTo(16))
        return true; // ::
    if (zeroUpTo(15) && b[15] == 1)
        return true; // ::1
    if (b[0] == 0xff)
        return true; // multicast
    // fe80::/10 fixes only the top two bits of the second byte, which therefore runs from 0x80 to
    // 0xbf.
    if (b[0] == 0xfe && b[1] >= 0x80 && b[1] <= 0xbf)
        return true; // link-local
    if (b[0] == 0xfc || b[0] == 0xfd)
        return true; // unique local
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8)
        return true; // documentation
    return false;
}

} // namespace

bool isIPAddressLiteral(const QString &host)
{
    return readLiteral(host).has_value();
}

std::optional<QHostAddress> parsedAddressLiteral(const QString &host)
{
    const std::optional<AddressLiteral> literal = readLiteral(host);
    if (!literal)
        return std::nullopt;
    if (literal->isIPv4)
        return QHostAddress(literal->ipv4);
    return QHostAddress(literal->ipv6.data());
}

bool isBlockedAddress(const QString &host)
{
    const std::optional<AddressLiteral> literal = readLiteral(host);
    // False here means "not a literal", not "public": a caller has to ask isIPAddressLiteral() as
    // well, as validateURL does.
    if (!literal)
        return false;
    return literal->isIPv4 ? isBlockedIPv4Address(literal->ipv4) : isBlockedIPv6(literal->ipv6);
}

bool isBlockedIPv4Address(quint32 address)
{
    static constexpr struct {
        quint32 network;
        int prefixLength;
    } blocked[] = {
        {0x00000000, 8},  // 0.0.0.0/8 this network
        {0x0a000000, 8},  // 10.0.0.0/8 private
        {0x64400000, 10}, // 100.64.0.0/10 shared address space
        {0x7f000000, 8},  // 127.0.0.0/8 loopback
        {0xa9fe0000, 16}, // 169.254.0.0/16 link-local
        {0xac100000, 12}, // 172.16.0.0/12 private
        {0xc0000000, 24}, // 192.0.0.0/24 protocol assignments
        {0xc0000200, 24}, // 192.0.2.0/24 documentation
        {0xc0a80000, 16}, // 192.168.0.0/16 private
        {0xc6120000, 15}, // 198.18.0.0/15 device testing
        {0xc6336400, 24}, // 198.51.100.0/24 documentation
        {0xcb007100, 24}, // 203.0.113.0/24 documentation
        {0xe0000000, 3},  // 224.0.0.0 and above: multicast, reserved, broadcast
    };
    for (const auto &range : blocked) {
        if (inRange(address, range.network, range.prefixLength))
            return true;
    }
    return false;
}

} // namespace tessary
