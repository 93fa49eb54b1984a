// Feeds fuzzer-made answers of the character edit policy to the host's reader, as the policy's
// JSON text. It may only refuse with a sentence or fail to decode (as JSON or as a story); a plan it accepts keeps the
// story's id and reads the same a second time.

#include "JsonCodingError.h"
#include "StoryCharacterEditPolicy.h"
#include "StoryDocumentError.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

const StoryDocument &fixtureStory()
{
    static const StoryDocument story = json::decode<StoryDocument>(
        "{\"schemaVersion\":1,\"id\":\"story-1\",\"title\":\"T\",\"facts\":{\"title\":\"T\",\"protagonist\":"
        "\"You\",\"goal\":\"G\",\"tone\":\"\",\"targetScenes\":0,\"plotPoints\":[],\"achievements\":[]},"
        "\"authorVars\":{},\"authorCast\":[{\"name\":\"Mara\"}],\"opening\":\"A storm.\",\"draft\":false,"
        "\"createdAt\":0,\"updatedAt\":0,\"scenes\":[]}");
    return story;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const JSONValue::Object answer = StoryCharacterEditPolicy::decodeAnswer(text);
        const StoryCharacterEditPolicy::Plan plan = StoryCharacterEditPolicy::readAnswer(fixtureStory(), answer);
        if (plan.document.id != fixtureStory().id)
            std::abort();
        if (!(StoryCharacterEditPolicy::readAnswer(fixtureStory(), answer) == plan))
            std::abort();
        if (plan.patch.has_value() != answer.contains(QStringLiteral("patch")))
            std::abort();
    } catch (const StoryMechanicsError &error) {
        if (error.errorCase() != StoryMechanicsError::Case::invalid || !error.message().endsWith(u'.'))
            std::abort();
    } catch (const json::JsonCodingError &) {
        // Not an object, or a record that is no story: the decoder's own error.
    } catch (const StoryDocumentError &error) {
        // A record of another schema: the story's own decoding error, a sentence as well.
        if (error.message().trimmed().isEmpty())
            std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
