#pragma once

#include "StoryCastPresentations.h"
#include "StoryLedgerEntries.h"

#include <QUuid>

#include <functional>

namespace tessary {

// The coordinator's finishing of a built cast: portraits resolved by reference; the toward-player
// "bond" clearable once the story keeps an edit history or is a draft without scenes; and for
// such a draft, no guard rows and no personal rows of the protagonist.
QList<StoryCharacterPresentation> finishedCastPresentations(
    const StoryDocument &document, QList<StoryCharacterPresentation> cast,
    const std::function<std::optional<StoryCharacterPortrait>(const QString &reference)> &resolvePortrait);

// What the selected story shows that costs a mechanics replay, built once per revision of the
// document: the first read of a revision replays the story once and builds its cast and ledger
// from that one state; every later read of the same revision returns them as built, so a view
// may read on every paint. A revision is the workspace revision together with the story's
// identity, save time and scene count, so a stale list is never shown for a changed story.
class StoryPresentationCache {
public:
    struct Presentations {
        std::optional<StoryMechanicsState> mechanics; // none when the story cannot be replayed
        QList<StoryCharacterPresentation> cast;       // without portraits
        QList<StoryLedgerEntryPresentation> ledger;
    };

    explicit StoryPresentationCache(StoryMechanicsReplayer replayer = shippedMechanicsReplayer());

    const Presentations &presentations(const QUuid &revision, const StoryDocument &document);
    // The replayed state alone, from the same single replay: the cast and the ledger are built
    // when they are first read.
    const std::optional<StoryMechanicsState> &mechanics(const QUuid &revision, const StoryDocument &document);
    // Forgets what was built (the library was erased, private mode began or ended).
    void clear();

private:
    struct Key {
        QUuid revision;
        QString storyID;
        double updatedAt = 0;
        qsizetype sceneCount = 0;

        friend bool operator==(const Key &, const Key &) = default;
    };

    void renew(const QUuid &revision, const StoryDocument &document);

    StoryMechanicsReplayer m_replayer;
    std::optional<Key> m_key;
    Presentations m_presentations;
    bool m_listsBuilt = false;
};

} // namespace tessary
