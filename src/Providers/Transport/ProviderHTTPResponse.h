#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

namespace tessary {

// The head of the response a provider request accepted: always on the request's origin.
struct ProviderHTTPResponse {
    QUrl url;
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // names as received

    // The first header of that name, compared case-insensitively; null when absent.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }

    friend bool operator==(const ProviderHTTPResponse &, const ProviderHTTPResponse &) = default;
};

} // namespace tessary
