#pragma once

#include <QByteArrayView>
#include <QStringList>

namespace tessary {

// The reply of Ollama's "api/tags": the listed model names, read under limits that bound the
// discovery the list starts (one capability request per kept name).
struct OllamaModelsResponse {
    static constexpr qsizetype maximumEntries = 512;
    static constexpr qsizetype maximumNames = 256;
    static constexpr qsizetype maximumNameBytes = 512;
    static constexpr qsizetype maximumTotalNameBytes = 65'536;

    // The distinct non-empty names in order of first appearance, compared as Unicode text (a
    // name in another normalisation form is the same name) and kept as first listed.
    QStringList names;

    // "models" must be a list of objects with a text "name"; anything else fails with
    // json::JsonCodingError. A name over 512 UTF-8 bytes, names of more than 65,536 bytes in
    // all (empty names and repeats counted), a 257th distinct name or a 513th entry of any
    // kind throw ProviderTransportError::malformedFrame.
    static OllamaModelsResponse decode(QByteArrayView body);
};

} // namespace tessary
