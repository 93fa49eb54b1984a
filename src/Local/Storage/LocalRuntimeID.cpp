#include "LocalRuntimeID.h"

namespace tessary {

QString displayName(LocalRuntimeID runtime)
{
    switch (runtime) {
    case LocalRuntimeID::ollama:
        return QStringLiteral("Ollama");
    case LocalRuntimeID::huggingFaceMLX:
        // MLX runs on Apple silicon only; here the folder is the Hugging Face cache alone.
        return QStringLiteral("Hugging Face");
    case LocalRuntimeID::imageDiffusers:
        return QStringLiteral("Image generation");
    case LocalRuntimeID::speech:
        return QStringLiteral("Speech");
    }
    return {};
}

} // namespace tessary
