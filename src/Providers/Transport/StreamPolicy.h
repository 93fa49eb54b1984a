#pragma once

#include "ProviderID.h"

#include <QUrl>

namespace tessary {

// How one streamed provider request may be answered; the byte limit counts the whole stream.
struct StreamPolicy {
    ProviderID provider{};
    QUrl officialOrigin;
    qint64 maximumResponseBytes = 0;
    bool allowCleartextLocalOrigin = false;

    friend bool operator==(const StreamPolicy &, const StreamPolicy &) = default;
};

} // namespace tessary
