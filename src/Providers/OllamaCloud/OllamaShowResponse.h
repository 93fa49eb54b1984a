#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace tessary {

// The reply of "api/show": only the model's capability texts are read ("completion",
// "tools", "vision", ...); details, context sizes and the rest are skipped.
struct OllamaShowResponse {
    QStringList capabilities;

    // "capabilities" must be a list of texts; anything else fails with json::JsonCodingError.
    static OllamaShowResponse decode(QByteArrayView body);
};

} // namespace tessary
