#pragma once

#include "ChatMessage.h"
#include "ModelDescriptor.h"
#include "StoryDocument.h"
#include "StoryMechanicsState.h"

#include <QSet>

#include <functional>
#include <optional>

namespace tessary {

// The two messages a story turn sends the narrator: the standing rules as the system message and
// the story so far as the user message. Sizes are UTF-8 bytes unless said otherwise.

// The whole budget of the snapshot and the canon when the model states no context window.
inline constexpr std::int64_t narratorUnknownContextBudget = 24576;
// Kept free of the context window.
inline constexpr std::int64_t narratorContextReserve = 1024;
// Added to the measured fixed text.
inline constexpr std::int64_t narratorFixedTextAllowance = 16;
inline constexpr std::int64_t narratorSnapshotCap = 12288;
// The snapshot is asked for this much less than its limit.
inline constexpr std::int64_t narratorSnapshotMargin = 100;
// Taken from the budget along with an added snapshot's length.
inline constexpr std::int64_t narratorSnapshotCharge = 2;
inline constexpr std::int64_t narratorCanonCap = 24576;
// In user-perceived characters, not bytes.
inline constexpr qsizetype recentBeatsCharacterLimit = 2000;

// How the mechanics snapshot is made (narratorSnapshot); the turn text takes it as a parameter so
// the budget's handling of what comes back can be shown with any answer.
using NarratorSnapshotMaker =
    std::function<QString(const StoryMechanicsState &, const QSet<QString> &, qsizetype, const QString &)>;

// The system message, then the user message, each with a fresh id and the current time and
// nothing else. `action` is the player's action (none for the opening turn); `contextWindow` the
// narrator model's, counted as bytes. Replays the story's mechanics; a story that cannot be
// replayed gets a turn without the automation section and the snapshot. Never fails.
QList<ChatMessage> makeTurnMessages(const StoryDocument &story, const std::optional<QString> &action,
                                    std::optional<std::int64_t> contextWindow);
// The same with the story's mechanics already replayed (null: the replay failed).
QList<ChatMessage> makeTurnMessages(const StoryDocument &story, const std::optional<QString> &action,
                                    std::optional<std::int64_t> contextWindow, const StoryMechanicsState *replayed);

// With the story's image model of the FLUX 3 family, the system message (the first) asks for a
// caption-style imagePrompt; any other model, none, or no messages leave them as they are.
void addImageCaptionInstruction(QList<ChatMessage> &messages, const std::optional<ModelDescriptor> &imageModel);

// The user message's text, its sections fitted into the budget left beside `systemPrompt`.
QString narratorTurnText(const StoryDocument &story, const std::optional<QString> &action,
                         std::optional<std::int64_t> contextWindow, const StoryMechanicsState *replayed,
                         const QString &systemPrompt, const NarratorSnapshotMaker &makeSnapshot);

// The standing rules: seventeen fixed paragraphs, the maturity sentence, the sandbox or the
// finite ending rule, and the content rule.
QString narratorSystemPrompt(const StoryDocument &story);

// "STORY FACTS (always honor these):" and one line per fact. The Special is the replayed
// state's (`state`, else a fresh replay, else the facts' own); a limited one also gets its
// availability, as the replay derived it (derived here when the state holds none).
QString storyFactsBlock(const StoryDocument &story, const StoryMechanicsState *state = nullptr);

// The storyline carried in the story, else the latest scene's "storylineSummary"; empty without.
QString throughlineBlock(const StoryDocument &story);

// One line per summarised scene with the choice that led to it, the newest kept within
// recentBeatsCharacterLimit (a lone beat whatever its length); empty without summaries.
QString recentBeatsBlock(const StoryDocument &story);

// The latest scene's narration trimmed; none without scenes or narration.
std::optional<QString> lastSceneBlock(const StoryDocument &story);

} // namespace tessary
