#pragma once

#include <QStringView>

namespace tessary {

// True when the host is this computer or an address of the private network: "localhost",
// names ending ".localhost" or ".local", "::1" / "[::1]", and IPv4 addresses in 10/8,
// 127/8, 172.16/12 and 192.168/16. Pure text rules, no name lookup.
//
// An IPv4 address counts only in canonical dotted-decimal form (four parts, no sign, no
// leading zeros): resolvers read "0127.0.0.1" as octal, i.e. the public 87.0.0.1, so such
// a text must never pass as local.
bool isLocalNetworkHost(QStringView host);

} // namespace tessary
