#include "OwnedMLXWorkerKind.h"

namespace tessary::OwnedMLXWorkerKinds {

LocalRuntimeID runtime(OwnedMLXWorkerKind kind)
{
    return kind == OwnedMLXWorkerKind::text ? LocalRuntimeID::huggingFaceMLX : LocalRuntimeID::imageDiffusers;
}

QString environmentFolderName(OwnedMLXWorkerKind kind)
{
    return kind == OwnedMLXWorkerKind::text ? QStringLiteral("text") : QStringLiteral("upscale");
}

QString repositoryFolder(OwnedMLXWorkerKind kind)
{
    return kind == OwnedMLXWorkerKind::text ? QStringLiteral("mlx-community--Qwen3-0.6B-4bit")
                                            : QStringLiteral("mlx-community--Real-ESRGAN-general-x4v3");
}

QString revisionPin(OwnedMLXWorkerKind kind)
{
    return kind == OwnedMLXWorkerKind::text ? QStringLiteral("0a56d8a3cd4f2bd07d26da1e4bd3e5fc4ed4e5b1")
                                            : QStringLiteral("6f4e4ba2ba50d1a23bc1a5d6be71c09e0b4a5e2c");
}

std::optional<QString> modelFolderName(OwnedMLXWorkerKind kind)
{
    if (kind == OwnedMLXWorkerKind::text)
        return QStringLiteral("Qwen3-0.6B-4bit");
    return std::nullopt;
}

QString upscaleSetUpMessage()
{
    return QStringLiteral("Upscaling runs on an image server that offers the Stable Diffusion web API with an "
                          "upscaler such as R-ESRGAN 4x+. Start one, then try again.");
}

} // namespace tessary::OwnedMLXWorkerKinds
