// Feeds arbitrary text to the URL checks that need no lookup. The address rules are checked
// against an independent reading: whenever the text is an address literal, whether it is
// blocked must agree with QHostAddress's own subnet tests over the same table. A URL that
// passes must be https, carry no user information and name no local host.
#include "RedirectPolicy.h"
#include "ToolExecutionError.h"
#include "URLSafetyValidator.h"
#include "isBlockedAddress.h"

#include <QHostAddress>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

bool blockedBySubnets(const QHostAddress &address)
{
    static const char *const ranges[] = {
        "0.0.0.0/8",       "10.0.0.0/8",     "100.64.0.0/10", "127.0.0.0/8",    "169.254.0.0/16",
        "172.16.0.0/12",   "192.0.0.0/24",   "192.0.2.0/24",  "192.168.0.0/16", "198.18.0.0/15",
        "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/3",   "::/128",         "::1/128",
        "fc00::/7",        "fe80::/10",      "ff00::/8",      "2001:db8::/32",
    };
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4); // also reads ::ffff:a.b.c.d
    const QHostAddress probe = isIPv4 ? QHostAddress(ipv4) : address;
    for (const char *range : ranges) {
        if (probe.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(range))))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const std::optional<QHostAddress> address = parsedAddressLiteral(text)) {
        if (!isIPAddressLiteral(text) || isBlockedAddress(text) != blockedBySubnets(*address))
            std::abort();
    } else if (isIPAddressLiteral(text) || isBlockedAddress(text)) {
        std::abort();
    }

    const QUrl url(text);
    const URLSafetyValidator validator(nullptr, {QStringLiteral("wiki.test")});
    try {
        const QString host = validator.validatedHost(url);
        if (url.scheme().toLower() != QLatin1StringView("https") || host.isEmpty() || host != host.toLower()
            || url.authority().contains(u'@')
            || URLSafetyValidator::withoutOuterDots(host) != QLatin1StringView("wiki.test"))
            std::abort();
    } catch (const ToolExecutionError &error) {
        if (!(error == ToolExecutionError::insecureEndpoint()))
            std::abort();
    }

    // The origin rule is symmetric and never lets a hop change the host.
    const QUrl home(QStringLiteral("https://wiki.test/w/api.php"));
    if (RedirectPolicy::allows(home, url) != RedirectPolicy::allows(url, home))
        std::abort();
    return 0;
}
