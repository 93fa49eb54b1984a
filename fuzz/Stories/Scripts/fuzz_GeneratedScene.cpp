// Feeds fuzzer-made narrator scenes to the gate for a new scene, with and without a story. It
// may only refuse with a sentence; a scene it accepts comes back without an illustration,
// request id, chosen action or undo and provenance records, at mechanics version 2, and passes
// the gate again unchanged.

#include "StoryGeneratedScene.h"
#include "StoryMechanicsError.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

const StoryContractScripts &fuzzScripts()
{
    // A short deadline per script step keeps one input well inside libFuzzer's timeout.
    static const StoryContractScripts scripts(FolderStoryContractSources::compiledIn(), std::chrono::seconds(1));
    return scripts;
}

const StoryDocument &fixtureStory()
{
    static const StoryDocument story = json::decode<StoryDocument>(
        "{\"schemaVersion\":1,\"id\":\"story-1\",\"title\":\"T\",\"facts\":{\"title\":\"T\",\"protagonist\":"
        "\"You\",\"goal\":\"G\",\"tone\":\"\",\"targetScenes\":0,\"plotPoints\":[{\"id\":\"p1\"},{\"id\":\"p2\"}],"
        "\"achievements\":[]},\"authorVars\":{},\"authorCast\":[],\"opening\":\"A storm.\",\"draft\":false,"
        "\"createdAt\":0,\"updatedAt\":0,\"scenes\":[{\"narration\":\"N\",\"imagePrompt\":\"\",\"choices\":["
        "{\"text\":\"a\"},{\"text\":\"b\"}],\"isEnding\":false,\"stateChanges\":[],\"chosen\":\"a\","
        "\"mechanicsVersion\":2,\"canonChanges\":[{\"kind\":\"fact\",\"text\":\"The bridge is out.\"}]}]}");
    return story;
}

std::optional<StoryScene> gated(const StoryScene &scene, const std::optional<StoryDocument> &story)
{
    try {
        return validateGeneratedScene(scene, story, fuzzScripts());
    } catch (const StoryMechanicsError &error) {
        if (error.errorCase() != StoryMechanicsError::Case::invalid || error.message().trimmed().isEmpty())
            std::abort();
        return std::nullopt;
    } catch (...) {
        std::abort();
    }
}

void checkCleaned(const StoryScene &cleaned, const std::optional<StoryDocument> &story)
{
    if (cleaned.image || cleaned.requestId || cleaned.chosen)
        std::abort();
    if (!(cleaned.extensions.value(u"mechanicsVersion"_s) == JSONValue(2)))
        std::abort();
    for (auto it = cleaned.extensions.cbegin(); it != cleaned.extensions.cend(); ++it) {
        if (it.key().startsWith(u"tessary.turnUndo"_s) || it.key().startsWith(u"tessary.canonUndo"_s)
            || it.key() == u"transferPolicy"_s || it.key() == u"provenance"_s)
            std::abort();
    }
    const std::optional<StoryScene> again = gated(cleaned, story);
    if (!again || !(*again == cleaned))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    StoryScene scene;
    try {
        scene = json::decode<StoryScene>(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const TessaryError &) {
        return 0;
    }
    for (const std::optional<StoryDocument> &story : {std::optional<StoryDocument>(), std::optional(fixtureStory())}) {
        if (const std::optional<StoryScene> cleaned = gated(scene, story))
            checkCleaned(*cleaned, story);
    }
    return 0;
}
