// Reads arbitrary bytes as a story text scene by scene, and as an object the bounded reader
// built whole and let go of scene by scene. Both end as the whole read does: the same document,
// or an error of the same type with the same message (for a reading error, at the same path);
// the check that keeps no scene fails exactly when the read does, with its error.
#include "BoundedStoryJSONReader.h"
#include "JsonCodingError.h"
#include "StoryDocument.h"
#include "StoryDocumentError.h"
#include "StoryRecordReader.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <typeinfo>

using namespace tessary;

namespace {

struct Outcome {
    std::optional<StoryDocument> document;
    const std::type_info *errorType = nullptr;
    QString message;
};

Outcome outcomeOf(const std::function<StoryDocument()> &read)
{
    Outcome outcome;
    try {
        outcome.document = read();
    } catch (const json::JsonCodingError &error) {
        outcome.errorType = &typeid(error);
        outcome.message = error.path() + u' ' + error.message();
    } catch (const StoryDocumentError &error) {
        outcome.errorType = &typeid(error);
        outcome.message = error.message();
        for (const StoryValidationIssue &issue : error.issues())
            outcome.message += u' ' + issue.code + u' ' + issue.path;
    } catch (const TessaryError &error) {
        outcome.errorType = &typeid(error);
        outcome.message = error.message();
    }
    return outcome;
}

bool sameOutcome(const Outcome &a, const Outcome &b)
{
    if (a.document || b.document)
        return a.document && b.document && *a.document == *b.document;
    return *a.errorType == *b.errorType && a.message == b.message;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const Outcome whole = outcomeOf([&] {
        StoryDocument document =
            json::JsonCoding<StoryDocument>::read(JSONValue(parseStoryJSONObject(input)), StoryCodingPath());
        if (QList<StoryValidationIssue> issues = document.validationIssues(); !issues.isEmpty())
            throw StoryDocumentError::invalid(std::move(issues));
        return document;
    });
    if (!sameOutcome(outcomeOf([&] { return StoryDocument::decodedStoryText(input); }), whole))
        std::abort();
    if (!sameOutcome(outcomeOf([&] { return StoryDocument::decodedObject(parseStoryJSONObject(input)); }), whole))
        std::abort();
    // The check alone fails as the read does, or not at all.
    const Outcome checked = outcomeOf([&] {
        StoryDocument::checkStoryText(input);
        return StoryDocument();
    });
    if (checked.document.has_value() != whole.document.has_value()
        || (!checked.document && !sameOutcome(checked, whole)))
        std::abort();
    return 0;
}
