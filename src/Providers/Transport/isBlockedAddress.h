#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

namespace tessary {

// Address rules for URLs that come from configuration or from a peer. A text is first
// stripped of surrounding brackets and of an IPv6 zone ("%eth0"). IPv4 is then read the way
// the classic resolver reads it (inet_aton), so the shortened and numeric forms ("127.1",
// "2130706433", "0x7f.1", "0177.0.0.1") are addresses, never names; otherwise IPv6 as
// inet_pton reads it.

// Whether `host` is an IPv4 or IPv6 address literal under the rules above.
bool isIPAddressLiteral(const QString &host);

// The address a literal denotes (zone dropped), or nothing for any other text.
std::optional<QHostAddress> parsedAddressLiteral(const QString &host);

// Whether `host` is an address literal no fetch may reach: this network, private, shared,
// loopback, link-local, protocol assignments, documentation, device testing, multicast and
// reserved IPv4; and for IPv6 the unspecified and loopback addresses, unique local,
// link-local, multicast, documentation, and IPv4-mapped forms of a blocked IPv4 address.
// Text that is not an address literal is not blocked.
bool isBlockedAddress(const QString &host);

// The IPv4 table alone; `address` in host order (a.b.c.d is a << 24 | b << 16 | c << 8 | d).
bool isBlockedIPv4Address(quint32 address);

} // namespace tessary
