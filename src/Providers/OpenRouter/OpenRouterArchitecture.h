#pragma once

#include "JsonPullReader.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace tessary {

// The texts that repeat across a catalogue's thousands of entries (modalities, parameter
// names), each made once per read and shared by every entry that names it.
class OpenRouterTextPool {
public:
    QString read(JsonPullReader &r);

private:
    QHash<QByteArray, QString> m_texts;
};

// The "architecture" member that both OpenRouter catalogues give each model:
// {"input_modalities": [text], "output_modalities": [text]}, both required. The lists are
// read as sets: only which texts they hold counts.
struct OpenRouterArchitecture {
    QStringList inputModalities;
    QStringList outputModalities;

    // Throws json::JsonCodingError when the value is not such an object.
    static OpenRouterArchitecture read(JsonPullReader &r, OpenRouterTextPool &pool);

    friend bool operator==(const OpenRouterArchitecture &, const OpenRouterArchitecture &) = default;
};

// Readers shared by the two OpenRouter catalogues. A required member may not be null.
// An array of texts.
QStringList readOpenRouterTexts(JsonPullReader &r, OpenRouterTextPool &pool);
// A required member that never came.
[[noreturn]] void failMissingOpenRouterMember(JsonPullReader &r, const char *member);

// One entry of either catalogue: "id", "name", "architecture" and "supported_parameters",
// all required, the last read by `readParameters`. Any other member goes to `readOther`,
// which reads it and returns true when it is one of its own, or returns false to have it
// skipped.
template <class Entry, class ReadParameters, class ReadOther>
void readOpenRouterCatalogEntry(JsonPullReader &r, OpenRouterTextPool &pool, Entry &entry,
                                ReadParameters readParameters, ReadOther readOther)
{
    bool hasID = false;
    bool hasName = false;
    bool hasArchitecture = false;
    bool hasParameters = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "id")) {
            entry.id = r.readString();
            hasID = true;
        } else if (keyIs(key, "name")) {
            entry.name = r.readString();
            hasName = true;
        } else if (keyIs(key, "architecture")) {
            entry.architecture = OpenRouterArchitecture::read(r, pool);
            hasArchitecture = true;
        } else if (keyIs(key, "supported_parameters")) {
            readParameters(r);
            hasParameters = true;
        } else if (!readOther(key, r)) {
            r.skipValue();
        }
    }
    if (!hasID)
        failMissingOpenRouterMember(r, "id");
    if (!hasName)
        failMissingOpenRouterMember(r, "name");
    if (!hasArchitecture)
        failMissingOpenRouterMember(r, "architecture");
    if (!hasParameters)
        failMissingOpenRouterMember(r, "supported_parameters");
}

} // namespace tessary
