#pragma once

#include <QUrl>

namespace tessary {

// A resolved bookmark: the folder, and whether the bookmark data was reported stale.
struct ResolvedStorageBookmark {
    QUrl url;
    bool isStale = false;
};

} // namespace tessary
