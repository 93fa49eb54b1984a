// Feeds fuzzer-made scenes, as a narrator's reply or an imported story carries them, to the
// effect gate in both its forms. It may only refuse with a sentence; whatever the new-scene form
// accepts the recorded form accepts too once opened threads have their ids, and checking changes
// nothing.

#include "StoryAutomationSession.h"
#include "StoryMechanicsError.h"
#include "StoryMechanicsRules.h"
#include "StoryNarratorEffects.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

const StoryContractScripts &fuzzScripts()
{
    // A short deadline per script step keeps one input well inside libFuzzer's timeout.
    static const StoryContractScripts scripts(FolderStoryContractSources::compiledIn(), std::chrono::seconds(1));
    return scripts;
}

// Whether the gate accepts; aborts on anything but a refusal with a sentence.
bool accepts(const StoryScene &scene, bool isNewScene)
{
    try {
        parseNarratorEffects(scene, defaultMechanicsAxes(), isNewScene, fuzzScripts());
        return true;
    } catch (const StoryMechanicsError &error) {
        if (error.errorCase() != StoryMechanicsError::Case::invalid || error.message().trimmed().isEmpty())
            std::abort();
        return false;
    } catch (...) {
        std::abort();
    }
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
    const StoryScene original = scene;
    const bool asNew = accepts(scene, true);
    (void)accepts(scene, false);
    if (!(scene == original))
        std::abort();
    if (asNew) {
        StoryScene recorded = scene;
        if (const JSONValue::Array *threads = jsonArrayMember(recorded.extensions, QStringLiteral("threadChanges"))) {
            JSONValue::Array assigned;
            for (const JSONValue &change : *threads)
                assigned.append(assignThreadIDs(change));
            recorded.extensions.insert(QStringLiteral("threadChanges"), JSONValue(assigned));
        }
        if (!accepts(recorded, false))
            std::abort();
    }
    return 0;
}
