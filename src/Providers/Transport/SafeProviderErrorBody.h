#pragma once

#include "RedactedProviderMessage.h"

#include <QByteArrayView>
#include <QNetworkRequest>
#include <QStringList>

#include <array>
#include <optional>

namespace tessary {

// Turns a provider's error body into a short, safe message: credentials removed by member
// name and by value, and a JSON body shrunk step by step, keeping the most telling members,
// until its compact form fits.
namespace SafeProviderErrorBody {

// One shrinking step.
struct Limits {
    int stringBytes;
    int arrayElements;
    int objectFields;

    friend bool operator==(const Limits &, const Limits &) = default;
};

// The steps, tried in this order.
const std::array<Limits, 8> &shrinkingSteps();

// The fixed text when even the last step does not fit.
inline constexpr char truncatedBody[] = R"({"error":{"code":"truncated"}})";

// `byteLimit` is the most UTF-8 bytes the JSON text may have (the transport passes 512).
RedactedProviderMessage redactedBody(QByteArrayView body, qsizetype byteLimit, const QStringList &knownSecrets);

} // namespace SafeProviderErrorBody

// The name, lower-cased and stripped of everything but letters and digits, contains
// "key", "token", "secret", "password", "authorization" or "credential". Used for JSON
// member names, request header names and URL query item names alike.
bool isSensitiveFieldName(QStringView name);

// The credentials an outgoing request carries (sensitive headers, the credential after the
// scheme word of "Authorization", sensitive query items of its URL), for use as known
// secrets. No duplicates and no empty texts; the order carries no meaning.
QStringList requestSecrets(const QNetworkRequest &request);
QStringList requestSecrets(const std::optional<QNetworkRequest> &request);

} // namespace tessary
