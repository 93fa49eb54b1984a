#pragma once

#include "RawValueEnum.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// The model families the local image runtime runs; the raw value is the name the runtime
// knows each family by.
enum class MFluxBaseModel {
    dev,
    schnell,
    kreaDev,
    qwen,
    zImage,
    zImageTurbo,
    flux2Klein4B,
    flux2Klein9B,
    flux2Klein9BKV,
    flux2KleinBase4B,
    flux2KleinBase9B,
    ernieImageTurbo,
    ernieImage,
    ideogram4,
};

template <>
struct RawValueEnum<MFluxBaseModel> {
    static constexpr std::array values{
        std::pair{MFluxBaseModel::dev, "dev"},
        std::pair{MFluxBaseModel::schnell, "schnell"},
        std::pair{MFluxBaseModel::kreaDev, "krea-dev"},
        std::pair{MFluxBaseModel::qwen, "qwen"},
        std::pair{MFluxBaseModel::zImage, "z-image"},
        std::pair{MFluxBaseModel::zImageTurbo, "z-image-turbo"},
        std::pair{MFluxBaseModel::flux2Klein4B, "flux2-klein-4b"},
        std::pair{MFluxBaseModel::flux2Klein9B, "flux2-klein-9b"},
        std::pair{MFluxBaseModel::flux2Klein9BKV, "flux2-klein-9b-kv"},
        std::pair{MFluxBaseModel::flux2KleinBase4B, "flux2-klein-base-4b"},
        std::pair{MFluxBaseModel::flux2KleinBase9B, "flux2-klein-base-9b"},
        std::pair{MFluxBaseModel::ernieImageTurbo, "ernie-image-turbo"},
        std::pair{MFluxBaseModel::ernieImage, "ernie-image"},
        std::pair{MFluxBaseModel::ideogram4, "ideogram4"},
    };
};

inline size_t qHash(MFluxBaseModel family, size_t seed = 0) noexcept
{
    return ::qHash(int(family), seed);
}

// The family a Hub repository belongs to, from its id and tags: none for "fibo" models and
// for names no family's texts match. A family whose texts contain another's is tried first.
std::optional<MFluxBaseModel> detectMFluxBaseModel(const QString &repositoryID, const QStringList &tags);

} // namespace tessary
