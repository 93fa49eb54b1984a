// Scans arbitrary story JSON for the least its story takes once mapped. The scan refuses exactly
// what the bounded reader refuses, with the same error; and for every form it holds (the story
// itself, a playthrough's or a draft's, as a file or as an edition's payload), the story as the
// import maps it is never smaller than the scan's bound, and the scan counts a draft's scenes.
#include "BoundedStoryJSONReader.h"
#include "JsonCodingError.h"
#include "StoryCanonicalMapping.h"
#include "StoryContentBound.h"
#include "StoryMediaError.h"
#include "StoryTransferError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

// The refusal a call makes, as text; empty when it makes none.
template <class Call>
QString refusalOf(Call call)
{
    try {
        call();
    } catch (const StoryTransferError &error) {
        return QStringLiteral("transfer: ") + error.message();
    } catch (const json::JsonCodingError &) {
        return QStringLiteral("malformed");
    }
    return QString();
}

// The story a form holds, as the import dispatches it; none for another form.
std::optional<JSONValue::Object> formStory(const JSONValue::Object &object)
{
    const JSONValue *format = jsonMember(object, QStringLiteral("format"));
    if (!format || !format->stringValue())
        return object;
    if (*format->stringValue() == QStringLiteral("narvex-playthrough")) {
        const JSONValue::Object *story = jsonObjectMember(object, QStringLiteral("story"));
        if (!story)
            return std::nullopt;
        JSONValue::Object inner = *story;
        if (const auto provenance = jsonOptionalMember(object, QStringLiteral("provenance")))
            inner.insert(QStringLiteral("transferProvenance"), *provenance);
        return inner;
    }
    if (*format->stringValue() == QStringLiteral("narvex-draft")) {
        const JSONValue::Object *draft = jsonObjectMember(object, QStringLiteral("draft"));
        if (!draft)
            return std::nullopt;
        JSONValue::Object inner = *draft;
        inner.insert(QStringLiteral("draft"), JSONValue(true));
        inner.insert(QStringLiteral("scenes"), JSONValue(JSONValue::Array()));
        return inner;
    }
    return std::nullopt;
}

void checkBound(const JSONValue::Object &object, QByteArrayView input, bool edition)
{
    std::optional<JSONValue::Object> story;
    if (!edition) {
        story = formStory(object);
    } else if (const JSONValue::Object *inner = jsonObjectMember(object, QStringLiteral("story"))) {
        story = formStory(*inner);
    }
    const StoryContentMeasure measure = measureStoryContent(input, edition);
    const std::optional<qint64> bound = measure.bound;
    // The values of the draft's scenes, counted while scanning.
    const JSONValue::Object *root = edition ? jsonObjectMember(object, QStringLiteral("story")) : &object;
    const JSONValue::Object *draft = root ? jsonObjectMember(*root, QStringLiteral("draft")) : nullptr;
    const JSONValue::Array *scenes = draft ? jsonArrayMember(*draft, QStringLiteral("scenes")) : nullptr;
    if (measure.draftScenes != (scenes ? scenes->size() : 0))
        std::abort();
    if (!story)
        return;
    const CanonicalStoryDefaults defaults{[] { return 1767225600000.0; }, [] { return QStringLiteral("NEW-ID"); }};
    JSONValue::Object mapped;
    try {
        mapped = documentFromCanonicalJSON(*story, defaults);
    } catch (const StoryTransferError &) {
        return;
    } catch (const StoryMediaError &) {
        return;
    }
    if (!bound || *bound > json::encode(JSONValue(mapped), json::compactSortedForm).size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    struct Nothing final : BoundedJSONScanner {
        void containerStarted(bool) override {}
        void containerEnded() override {}
        void keyRead(const QString &) override {}
        void stringRead(const BoundedJSONString &) override {}
        void scalarRead(QByteArrayView) override {}
    } nothing;
    JSONValue::Object object;
    const QString read = refusalOf([&] { object = parseStoryJSONObject(input); });
    if (refusalOf([&] { scanStoryJSONObject(input, nothing); }) != read)
        std::abort();
    if (!read.isEmpty())
        return 0;
    checkBound(object, input, false);
    checkBound(object, input, true);
    return 0;
}
