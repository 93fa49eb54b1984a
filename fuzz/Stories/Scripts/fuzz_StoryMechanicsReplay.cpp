// Replays fuzzer-made stories with the shipped story scripts, as an imported story is replayed
// before it is shown, and cuts each back to its middle scene. Every replay and branch must end
// with a result or one of the story errors (a refusal), never a crash or another exception; a
// script running away is stopped by the watchdog.

#include "StoryCanonLedger.h"
#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StoryMechanicsReplay.h"

#include <QCoreApplication>

#include <cstdint>

using namespace tessary;

namespace {

const StoryContractScripts &fuzzScripts()
{
    // A short deadline per script step keeps one input well inside libFuzzer's timeout.
    static const StoryContractScripts scripts(FolderStoryContractSources::compiledIn(), std::chrono::seconds(1));
    return scripts;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    StoryDocument story;
    try {
        story = json::decode<StoryDocument>(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const TessaryError &) {
        return 0;
    }
    try {
        const StoryMechanicsState state = replay(story, std::nullopt, fuzzScripts());
        if (state.sceneCount < 0)
            __builtin_trap();
    } catch (const TessaryError &) {
        // A refusal: the story errors, the canon's, the decoders'.
    }
    try {
        const StoryDocument branch = branchDocument(story, story.scenes.size() / 2, fuzzScripts());
        if (branch.scenes.size() != story.scenes.size() / 2)
            __builtin_trap();
    } catch (const TessaryError &) {
    }
    return 0;
}
