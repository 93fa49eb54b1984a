#include "LocalRuntimeID.h"

namespace tessary {

QString displayName(LocalRuntimeID runtime)
{
    switch (runtime) {
    case LocalRuntimeID::ollama:
        return QStringLiteral("Ollama");
    case LocalRuntimeID::huggingFaceMLX:
        return QStringLiteral("Hugging Face and MLX");
    case LocalRuntimeID::imageDiffusers:
        return QStringLiteral("Image generation");
    case LocalRuntimeID::speech:
        return QStringLiteral("Speech");
    }
    return {};
}

} // namespace tessary
