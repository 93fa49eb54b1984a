#pragma once

#include "ProviderText.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace tessary {

// Text rules shared by the research tools that reach the network.

// The text without surrounding white space and line breaks, or nothing when that leaves it
// empty.
std::optional<QString> trimmedNonEmpty(const QString &text);

// The text when its UTF-8 form has at most `limit` bytes; otherwise its first `limit` bytes,
// a character cut at the limit becoming one U+FFFD. No cut mark is added.
using providertext::truncatedUTF8;

// A result's link, when it may be shown: at most 2048 bytes of UTF-8, a URL, and the scheme
// written exactly "https". Anything else drops the result; a link is never shortened.
std::optional<QUrl> acceptedResultLink(const QString &text);
inline constexpr qsizetype maximumResultLinkBytes = 2048;

// The endpoint with these query items after any it already has. Every name and value is
// percent-encoded except the unreserved characters, so a value the model wrote ("C++ & co =
// #1") stays one value and can add no parameter. Fails with
// ToolExecutionError::invalidResponse when the endpoint is no URL.
QUrl urlAppendingQueryItems(const QUrl &endpoint, const QList<QPair<QString, QString>> &items);

// A payload as compact JSON text: keys sorted, "/" unescaped.
QString encodedPayloadText(const QJsonObject &payload);

} // namespace tessary
