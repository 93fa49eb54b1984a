/*
 * Keeps a story's mechanics replay, cast and ledger until the story changes, and separately
 * finishes a cast for display. Every read first passes through the key check, which on a new key
 * drops what was built and replays at once; the two lists wait for the first read that asks for
 * them and are built from that same state. Readers get references into the cache, so a later read
 * under another key, or clear(), changes what they refer to.
 */
#include "StoryPresentationCache.h"

using namespace Qt::StringLiterals;

namespace tessary {

QList<StoryCharacterPresentation> finishedCastPresentations(
    const StoryDocument &document, QList<StoryCharacterPresentation> cast,
    const std::function<std::optional<StoryCharacterPortrait>(const QString &reference)> &resolvePortrait)
{
    const bool emptyDraft = document.draft && document.scenes.isEmpty();
    const bool bondClears = emptyDraft || document.extensions.contains(u"narvex.editHistory.v1"_s);
    for (StoryCharacterPresentation &character : cast) {
        // Each pass overwrites the portrait, so a character without a reference, or an empty
        // resolver function, ends with none even if a portrait was there before.
        character.portrait = character.portraitReference && resolvePortrait
                                 ? resolvePortrait(*character.portraitReference)
                                 : std::nullopt;
        if (bondClears) {
            // The flag is only ever raised here; a row that already allows clearing keeps it.
            for (StoryAxisPresentation &row : character.towardPlayer) {
                if (row.key == u"bond"_s)
                    row.allowsClear = true;
            }
        }
        if (emptyDraft) {
            character.guardScopes.clear();
            if (character.isProtagonist)
                character.personal.clear();
        }
    }
    return cast;
}

StoryPresentationCache::StoryPresentationCache(StoryMechanicsReplayer replayer)
    : m_replayer(std::move(replayer))
{}

void StoryPresentationCache::renew(const QUuid &revision, const StoryDocument &document)
{
    const Key key{revision, document.id, document.updatedAt, document.scenes.size()};
    // A NaN save time never equals itself; such a document is rebuilt on every read rather than
    // shown stale.
    if (m_key && *m_key == key)
        return;
    m_presentations = {};
    m_presentations.mechanics = replayedMechanics(document, m_replayer);
    m_listsBuilt = false;
    m_key = key;
}

const std::optional<StoryMechanicsState> &StoryPresentationCache::mechanics(const QUuid &revision,
                                                                            const StoryDocument &document)
{
    renew(revision, document);
    return m_presentations.mechanics;
}

const StoryPresentationCache::Presentations &StoryPresentationCache::presentations(const QUuid &revision,
                                                                                   const StoryDocument &document)
{
    renew(revision, document);
    // The flag is also false after a read of the mechanics alone; with the key unchanged, the
    // lists are then added to the state already replayed.
    if (!m_listsBuilt) {
        const StoryMechanicsState *state = m_presentations.mechanics ? &*m_presentations.mechanics : nullptr;
        m_presentations.cast = castPresentations(document, state, {});
        m_presentations.ledger = ledgerEntries(document, state);
        m_listsBuilt = true;
    }
    return m_presentations;
}

void StoryPresentationCache::clear()
{
    m_key.reset();
    m_presentations = {};
    m_listsBuilt = false;
}

} // namespace tessary
