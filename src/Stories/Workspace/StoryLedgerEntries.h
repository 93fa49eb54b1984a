#pragma once

#include "StoryCastPresentations.h"

#include <optional>

namespace tessary {

// One row of a story's ledger: a lasting fact, a step of its history, an armed event, a thread
// or an entry of the story bible. Kind, source and status are open texts copied from story data.
struct StoryLedgerEntryPresentation {
    QString id;
    QString source; // "Native canon", "Native canon history", "Story events", "Story threads", "Narvex bible"
    QString kind;
    QString text;
    QString status;
    std::optional<qint64> sourceScene; // counted from 1

    friend bool operator==(const StoryLedgerEntryPresentation &, const StoryLedgerEntryPresentation &) = default;
};

// The ledger of a story: the canon (entities, facts, connections, cast goals), the canon's
// history scene by scene, the armed events and threads of `mechanics` (left out without one),
// then the story bible. What cannot be read is left out; never throws.
QList<StoryLedgerEntryPresentation> ledgerEntries(const StoryDocument &document, const StoryMechanicsState *mechanics);

// The same, with the mechanics replayed from all scenes.
QList<StoryLedgerEntryPresentation>
makeLedgerEntries(const StoryDocument &document, const StoryMechanicsReplayer &replayer = shippedMechanicsReplayer());

// A thread's "openedAt" as a scene number: a finite number truncated toward zero, none for
// anything else and for a number no 64-bit integer holds.
std::optional<qint64> openedAtScene(const JSONValue *openedAt);

} // namespace tessary
