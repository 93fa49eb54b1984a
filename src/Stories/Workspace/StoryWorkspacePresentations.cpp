/*
 * Turns a story document into the plain values the views show: a row for the library and a card
 * for each recorded scene. Both scene builders go through the same card function, so the latest
 * card built alone follows the same rules as the last of the full list. What the document cannot
 * tell, such as the replayed state and the place of a picture, comes in through the context.
 */
#include "StoryWorkspacePresentations.h"

#include "StoryChoiceRequirement.h"
#include "UnicodeText.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

StoryLibraryPresentation makeLibraryPresentation(const StoryDocument &document)
{
    // std::llround has no defined result for NaN or infinity, so such a time is shown as the
    // epoch, 1970-01-01 UTC.
    const double milliseconds = std::isfinite(document.updatedAt) ? document.updatedAt : 0;
    return {document.id,
            document.title,
            document.opening,
            document.tone,
            document.scenes.size(),
            QDateTime::fromMSecsSinceEpoch(qint64(std::llround(milliseconds)), Qt::UTC)};
}

QList<StoryLibraryPresentation> filteredLibrary(const QList<StoryLibraryPresentation> &rows, const QString &search)
{
    const QString trimmed = search.trimmed();
    if (trimmed.isEmpty())
        return rows;
    QList<StoryLibraryPresentation> found;
    for (const StoryLibraryPresentation &row : rows) {
        // Joining the fields lets a search run across them: title "Storm" with opening "At sea" is
        // found by "storm at".
        const QString text = row.title + u' ' + row.premise + u' ' + row.tone;
        if (unicodetext::containsText(text, trimmed, unicodetext::TextMatch::caseInsensitive))
            found.append(row);
    }
    return found;
}

namespace {

StoryScenePresentation sceneCard(const StoryDocument &document, qsizetype index, const StorySceneContext &context)
{
    static const QString onlyLatest = u"Only the latest scene can continue the story"_s;
    const StoryScene &scene = document.scenes[index];
    const qsizetype sequence = index + 1;
    const bool latest = sequence == document.scenes.size();
    StoryScenePresentation card;
    card.id = scene.requestId.value_or(document.id + u'-' + QString::number(sequence));
    card.sequence = sequence;
    card.narrative = scene.narration;
    // The resolver may be unset, and calling an empty std::function throws std::bad_function_call.
    if (scene.image && context.resolveImage) {
        const StorySceneImage image = context.resolveImage(*scene.image);
        card.imageURL = image.url;
        card.imageData = image.data;
    }
    if (!latest)
        card.chosen = scene.chosen;
    for (qsizetype c = 0; c < scene.choices.size(); ++c) {
        const StoryChoice &choice = scene.choices[c];
        StoryChoicePresentation presentation;
        // The scene number counts from 1 and the choice from 0: the first choice of the third
        // scene of story "s" gets "s-3-0".
        presentation.id = document.id + u'-' + QString::number(sequence) + u'-' + QString::number(c);
        presentation.label = choice.text;
        if (!latest) {
            presentation.disabledReason = onlyLatest;
        } else {
            // Without mechanics no requirement can be checked: the choice stays disabled, and its
            // reason is the story's block reason or, failing that, absent.
            std::optional<QString> locked;
            if (context.mechanics)
                locked = lockedReason(choice.requires_, choice.extensions, *context.mechanics);
            presentation.isEnabled = context.canContinue && context.mechanics && !locked;
            // A reason that blocks the whole story takes precedence over the lock of this one
            // choice.
            presentation.disabledReason = context.continuationBlockReason ? context.continuationBlockReason : locked;
        }
        card.choices.append(presentation);
    }
    return card;
}

} // namespace

QList<StoryScenePresentation> makeScenePresentations(const StoryDocument &document, const StorySceneContext &context)
{
    QList<StoryScenePresentation> cards;
    cards.reserve(document.scenes.size());
    for (qsizetype i = 0; i < document.scenes.size(); ++i)
        cards.append(sceneCard(document, i, context));
    return cards;
}

std::optional<StoryScenePresentation> makeLatestScenePresentation(const StoryDocument &document,
                                                                  const StorySceneContext &context)
{
    // With no scenes the index below would be -1.
    if (document.scenes.isEmpty())
        return std::nullopt;
    return sceneCard(document, document.scenes.size() - 1, context);
}

} // namespace tessary
