#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// The body of Ollama's "api/show": the model, named exactly as the model list gave it.
struct OllamaShowRequest {
    QString model;

    QByteArray encode() const;
};

} // namespace tessary
