// Builds the cast, the ledger and the scene cards of fuzzer-made stories, as the stories
// workspace shows an imported story: first from the authored data alone, then from the state the
// shipped scripts replay. No builder may throw or crash, and the cast keeps its shape: the
// protagonist first and only there, and no axis key twice in one list.

#include "StoryCastPresentations.h"
#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StoryLedgerEntries.h"
#include "StoryMechanicsReplay.h"
#include "StoryWorkspacePresentations.h"

#include <QCoreApplication>
#include <QSet>

#include <cstdint>

using namespace tessary;

namespace {

const StoryContractScripts &fuzzScripts()
{
    // A short deadline per script step keeps one input well inside libFuzzer's timeout.
    static const StoryContractScripts scripts(FolderStoryContractSources::compiledIn(), std::chrono::seconds(1));
    return scripts;
}

void checkShape(const QList<StoryCharacterPresentation> &cast)
{
    if (cast.isEmpty() || cast.first().id != QStringLiteral("__you__") || !cast.first().isProtagonist)
        __builtin_trap();
    for (qsizetype i = 1; i < cast.size(); ++i) {
        if (cast[i].id == QStringLiteral("__you__") || cast[i].isProtagonist)
            __builtin_trap();
        for (const auto *rows : {&cast[i].personal, &cast[i].towardPlayer, &cast[i].fromPlayer, &cast[i].guardScopes}) {
            QSet<QString> keys;
            for (const StoryAxisPresentation &row : *rows)
                keys.insert(row.key);
            if (keys.size() != rows->size())
                __builtin_trap();
        }
    }
}

void build(const StoryDocument &story, const StoryMechanicsState *state)
{
    const QStringList fields = fuzzScripts().characterProfileFields();
    checkShape(castPresentations(story, state, {}, StoryCharacterPresentation::orderedProfileFields(fields)));
    const auto ledger = ledgerEntries(story, state);
    for (const auto &row : ledger) {
        if (row.id.isEmpty())
            __builtin_trap();
    }
    const auto cards = makeScenePresentations(story, {true, std::nullopt, state, {}});
    if (cards.size() != story.scenes.size())
        __builtin_trap();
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
    build(story, nullptr);
    try {
        const StoryMechanicsState state = replay(story, std::nullopt, fuzzScripts());
        build(story, &state);
    } catch (const TessaryError &) {
        // A story the scripts refuse is shown from its authored data, as above.
    }
    return 0;
}
