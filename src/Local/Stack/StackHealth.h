#pragma once

#include <QByteArrayView>
#include <QJsonValue>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace tessary {

// What one check of the local services found. Every flag is false and every list empty for a
// service that did not answer; nothing here is ever an error.
struct StackHealth {
    bool kelvo = false;  // the bridge answered its health route
    bool ollama = false; // Ollama answered its model list
    bool speech = false; // the speech server answered its model list
    bool image = false;  // the bridge answered and says its image server answers
    QStringList installedModels;
    QStringList residentModels;
    std::optional<QUrl> bridgeImageModelRoot;
    std::optional<QUrl> bridgeImageHubCache;
    std::optional<std::int64_t> bridgeAPIVersion;

    // Order matters in the lists.
    bool operator==(const StackHealth &other) const = default;
};

// The running bridge reads image models from another hub cache than the one chosen in the app.
struct BridgeImageStorageMismatch {
    QUrl selectedHubCache;
    QUrl bridgeHubCache;
    bool operator==(const BridgeImageStorageMismatch &other) const = default;
};

// The bridge reply's values, read as the health check reads them.
namespace StackHealthReading {

// An absolute folder path (a leading "~" is the home folder), non-empty, at most 4096 bytes
// of UTF-8 and free of NUL; anything else gives none.
std::optional<QUrl> folderURL(const QJsonValue &value);
// The raw JSON text of a value: a non-negative number written as an integer ("14", not
// "14.0", "1.4e1", "true" nor "\"14\"").
std::optional<std::int64_t> apiVersion(QByteArrayView rawValue);
// The string "name" of every element of "models", in order; empty unless the body is an
// object whose "models" is an array of objects only.
QStringList ollamaModelNames(QByteArrayView body);
// Fills the bridge's folders, API version and whether its image server answers from its health
// body; a body that is not a JSON object fills nothing.
void readBridgeReply(QByteArrayView body, StackHealth &health);

} // namespace StackHealthReading

// Whether two folder URLs name one folder: the same standardized path, or, when something
// exists at both, the same path once symbolic links are resolved.
bool isSameStorageFolder(const QUrl &first, const QUrl &second);

} // namespace tessary
