#pragma once

#include "MFluxBaseModel.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// One Hub repository the local image runtime can run, as the Hub search found it.
struct HuggingFaceHubImageModel {
    QString repositoryID; // "owner/name"
    MFluxBaseModel baseModel = MFluxBaseModel::dev;
    std::int64_t downloads = 0; // never negative
    std::int64_t likes = 0;     // never negative
    std::optional<QString> license;
    // The repository's access terms must be accepted before a download.
    bool isGated = false;

    // The last non-empty "/"-separated piece of the id; the whole id when there is none.
    QString displayName() const;

    friend bool operator==(const HuggingFaceHubImageModel &, const HuggingFaceHubImageModel &) = default;
};

} // namespace tessary
