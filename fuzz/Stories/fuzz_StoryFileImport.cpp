// Reads arbitrary bytes as a story file, in any of its four forms. A refusal is one of the
// import's own errors; a story that comes in is valid, names only pictures it carries or lists
// as missing (sorted, once each), and is recorded-only exactly when it says so. And the import,
// which builds only what it reads of a file, reads what a reading of the whole file reads: the
// same story, or the same refusal.
#include "BoundedStoryJSONReader.h"
#include "JsonCodingError.h"
#include "PortableStoryImages.h"
#include "StoryContentBound.h"
#include "StoryDocumentError.h"
#include "StoryFileImport.h"
#include "StoryMediaError.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

[[noreturn]] void refuse(const char *text)
{
    throw StoryTransferError::invalid(QString::fromUtf8(text));
}

bool isWholeOne(const JSONValue::Object &object, const QString &key)
{
    return jsonWholeNumber(jsonOptionalMember(object, key)) == 1;
}

// The import's steps over the story JSON built whole.
StoryTransferImport wholeReading(QByteArrayView bytes, const CanonicalStoryDefaults &defaults)
{
    if (bytes.size() > maximumStoryJSONBytes || !bytes.isValidUtf8())
        refuse("Choose a UTF-8 story file no larger than 128 MiB.");
    // A byte order mark is kept, as a character that is no space.
    const QString decoded =
        QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom).decode(bytes);
    const auto first = std::find_if(decoded.cbegin(), decoded.cend(), [](QChar c) { return !c.isSpace(); });
    const bool edition = first != decoded.cend() && *first == u'<';
    StoryTransferImport result;
    result.sourceFormat = QStringLiteral("Canonical JSON");
    QByteArrayView text = bytes;
    if (edition) {
        int editions = 0;
        for (const HTMLScriptElement &element : htmlScriptElements(bytes)) {
            if (namesEditionScript(element.attributes)) {
                ++editions;
                text = element.text;
            }
        }
        if (editions != 1)
            refuse("The HTML must contain exactly one Narvex edition payload.");
    }
    const StoryContentMeasure measure = checkStoryContentLimit(text, edition);
    JSONValue::Object object = parseStoryJSONObject(text);
    if (edition) {
        const JSONValue *kind = jsonMember(object, QStringLiteral("kind"));
        const JSONValue::Object *story = jsonObjectMember(object, QStringLiteral("story"));
        if (object.isEmpty() || !kind || !kind->stringValue() || *kind->stringValue() != u"narvex-edition"
            || !isWholeOne(object, QStringLiteral("schemaVersion")) || !story)
            refuse("This edition version is unsupported.");
        object = JSONValue::Object(*story);
        result.sourceFormat = QStringLiteral("Standalone HTML edition");
    }
    if (const JSONValue *format = jsonMember(object, QStringLiteral("format")); format && format->stringValue()) {
        const QString name = *format->stringValue();
        if (name == u"narvex-playthrough") {
            const JSONValue::Object *story = jsonObjectMember(object, QStringLiteral("story"));
            const JSONValue::Object *table = jsonObjectMember(object, QStringLiteral("assets"));
            bool tableOfObjects = table && table->size() <= maximumStoryFileImages;
            if (tableOfObjects) {
                for (const JSONValue &entry : *table)
                    tableOfObjects = tableOfObjects && entry.objectValue();
            }
            if (!isWholeOne(object, QStringLiteral("version")) || !story || !tableOfObjects)
                refuse("This portable story version or asset table is unsupported.");
            std::int64_t total = 0;
            for (auto it = table->cbegin(); it != table->cend(); ++it) {
                const JSONValue::Object &entry = *it->objectValue();
                const JSONValue *mime = jsonMember(entry, QStringLiteral("mime"));
                const JSONValue *base64 = jsonMember(entry, QStringLiteral("base64"));
                std::optional<QByteArray> picture;
                if (isWellFormedAssetKey(it.key()) && mime && mime->stringValue() && base64 && base64->stringValue()
                    && base64->stringValue()->toUtf8().size() <= maximumAssetBase64Bytes)
                    picture = decodeStandardBase64(*base64->stringValue());
                if (!picture || picture->size() > maximumStoryFileImageBytes
                    || QStringLiteral("sha256:") + sha256HexDigest(*picture) != it.key())
                    refuse("A portable image has an invalid digest or exceeds 6 MiB.");
                validateStoryImage(*picture, *mime->stringValue(), maximumStoryFileImageBytes);
                total += picture->size();
                if (total > maximumStoryFileMediaBytes)
                    refuse("Portable images exceed 64 MiB in total.");
                result.assets.insert(it.key(), *picture);
            }
            JSONValue::Object inner = *story;
            if (const auto provenance = jsonOptionalMember(object, QStringLiteral("provenance")))
                inner.insert(QStringLiteral("transferProvenance"), *provenance);
            object = inner;
            result.sourceFormat = QStringLiteral("Portable playthrough");
        } else if (name == u"narvex-draft") {
            const JSONValue::Object *draft = jsonObjectMember(object, QStringLiteral("draft"));
            if (!isWholeOne(object, QStringLiteral("version")) || !draft)
                refuse("This Draft JSON version is unsupported.");
            const JSONValue::Array *scenes = jsonArrayMember(*draft, QStringLiteral("scenes"));
            if ((scenes && !scenes->isEmpty()) != (measure.draftScenes > 0))
                std::abort();
            if (scenes && !scenes->isEmpty())
                refuse("This Draft JSON holds scenes; a draft holds only a story's set-up.");
            JSONValue::Object inner = *draft;
            inner.insert(QStringLiteral("draft"), JSONValue(true));
            inner.insert(QStringLiteral("scenes"), JSONValue(JSONValue::Array()));
            object = inner;
            result.sourceFormat = QStringLiteral("Draft JSON");
        } else {
            refuse("This story file format is unsupported.");
        }
    }
    if (edition)
        result.sourceFormat = QStringLiteral("Standalone HTML edition");
    const JSONValue::Object mapped = documentFromCanonicalJSON(object, defaults);
    std::int64_t total = 0;
    for (const QByteArray &picture : std::as_const(result.assets))
        total += picture.size();
    QStringList missing;
    const JSONValue::Object walked = mapMediaReferences(mapped, [&](const QString &reference) {
        return resolveImportedMediaReference(reference, result.assets, total, missing);
    });
    const QByteArray story = json::encode(JSONValue(walked), json::compactSortedForm);
    if (story.size() > maximumStoryMetadataBytes)
        refuse("Story metadata exceeds the shared 4 MiB limit.");
    result.document = StoryDocument::decoded(story);
    result.recordedOnly = edition || result.document.isReadOnlySource();
    result.document.extensions.insert(QStringLiteral("transferPolicy"),
                                      JSONValue(JSONValue::Object{
                                          {QStringLiteral("version"), JSONValue(2)},
                                          {QStringLiteral("generation"), JSONValue(QStringLiteral("manual"))},
                                          {QStringLiteral("readOnly"), JSONValue(result.recordedOnly)},
                                          {QStringLiteral("sourceReadOnly"), JSONValue(result.recordedOnly)},
                                          {QStringLiteral("sourceFormat"), JSONValue(result.sourceFormat)},
                                      }));
    if (result.recordedOnly)
        result.warnings.append(
            QStringLiteral("This recorded edition remains read-only. A supported sandbox branch is a separate copy."));
    missing.sort();
    missing.removeDuplicates();
    result.missingAssets = missing;
    return result;
}

// How a reading ended: the story read, or the kind of refusal and its sentence.
struct Outcome {
    std::optional<StoryTransferImport> import;
    QString refusal;
    friend bool operator==(const Outcome &, const Outcome &) = default;
};

template <class Read>
Outcome outcomeOf(Read read)
{
    Outcome outcome;
    try {
        outcome.import = read();
    } catch (const StoryTransferError &error) {
        if (error.errorCase() != StoryTransferError::Case::invalid)
            std::abort();
        outcome.refusal = QStringLiteral("transfer: ") + error.message();
    } catch (const StoryMediaError &error) {
        outcome.refusal = QStringLiteral("media: ") + error.message();
    } catch (const StoryDocumentError &error) {
        outcome.refusal = QStringLiteral("document: ") + error.message();
    } catch (const json::JsonCodingError &) {
        outcome.refusal = QStringLiteral("malformed");
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    const CanonicalStoryDefaults defaults{[] { return 1767225600000.0; }, [] { return QStringLiteral("NEW-ID"); }};
    const Outcome read = outcomeOf([&] { return parseStoryFile(input, defaults); });
    if (!(read == outcomeOf([&] { return wholeReading(input, defaults); })))
        std::abort();
    if (!read.import)
        return 0;
    const StoryTransferImport &import = *read.import;
    if (!import.document.validationIssues().isEmpty())
        std::abort();
    QStringList missing = import.missingAssets;
    missing.removeDuplicates();
    missing.sort();
    if (missing != import.missingAssets)
        std::abort();
    for (const QString &reference : import.document.mediaReferences()) {
        const bool carried =
            reference.startsWith(QStringLiteral("nxasset:")) && import.assets.contains(reference.sliced(8));
        if (!carried && !import.missingAssets.contains(reference))
            std::abort();
    }
    if (import.recordedOnly != !import.warnings.isEmpty() || import.recordedOnly != import.document.isReadOnlySource())
        std::abort();
    return 0;
}
