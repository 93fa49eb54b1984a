// Reads arbitrary bytes as a story file, in any of its four forms. A refusal is one of the
// import's own errors; a story that comes in is valid, names only pictures it carries or lists
// as missing (sorted, once each), and is recorded-only exactly when it says so.
#include "JsonCodingError.h"
#include "StoryDocumentError.h"
#include "StoryFileImport.h"
#include "StoryMediaError.h"
#include "StoryTransferError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    const CanonicalStoryDefaults defaults{[] { return 1767225600000.0; }, [] { return QStringLiteral("NEW-ID"); }};
    StoryTransferImport import;
    try {
        import = parseStoryFile(input, defaults);
    } catch (const StoryTransferError &error) {
        if (error.errorCase() != StoryTransferError::Case::invalid)
            std::abort();
        return 0;
    } catch (const StoryMediaError &) {
        return 0;
    } catch (const StoryDocumentError &) {
        return 0;
    } catch (const json::JsonCodingError &) {
        return 0;
    }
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
