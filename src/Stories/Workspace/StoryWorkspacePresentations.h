#pragma once

#include "StoryDocument.h"
#include "StoryMechanicsState.h"

#include <QDateTime>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessary {

// The set-up sheet's draft of a new story.
struct StorySetupDraft {
    QString title;
    QString premise;
    QString tone = QStringLiteral("Adventure"); // "Custom": `customToneText` is the tone
    QString customToneText;
    QString textModelLabel = QStringLiteral("Automatic");
    QString imageModelLabel = QStringLiteral("Automatic");
    bool generatesImages = true;

    friend bool operator==(const StorySetupDraft &, const StorySetupDraft &) = default;
};

// One row of the story library.
struct StoryLibraryPresentation {
    QString id;
    QString title;
    QString premise; // the story's opening
    QString tone;
    qsizetype sceneCount = 0;
    QDateTime updatedAt;

    friend bool operator==(const StoryLibraryPresentation &, const StoryLibraryPresentation &) = default;
};

// One choice of a recorded scene.
struct StoryChoicePresentation {
    QString id; // "<story id>-<sequence>-<choice index from 0>"
    QString label;
    bool isEnabled = false;
    std::optional<QString> disabledReason;

    friend bool operator==(const StoryChoicePresentation &, const StoryChoicePresentation &) = default;
};

// One recorded scene as the reader shows it.
struct StoryScenePresentation {
    QString id;             // the scene's request id, else "<story id>-<sequence>"
    qsizetype sequence = 0; // from 1
    QString narrative;
    std::optional<QUrl> imageURL;
    std::optional<QByteArray> imageData;
    QList<StoryChoicePresentation> choices;
    std::optional<QString> chosen; // always absent on the latest scene

    friend bool operator==(const StoryScenePresentation &, const StoryScenePresentation &) = default;
};

// The library row of a story.
StoryLibraryPresentation makeLibraryPresentation(const StoryDocument &document);

// The rows whose title, opening and tone, joined by single blanks, contain the search trimmed,
// ignoring case; every row for a blank search.
QList<StoryLibraryPresentation> filteredLibrary(const QList<StoryLibraryPresentation> &rows, const QString &search);

// Where a scene's illustration is: its file, or its bytes when the library keeps them in memory.
struct StorySceneImage {
    std::optional<QUrl> url;
    std::optional<QByteArray> data;
};

// What the scene cards depend on besides the document.
struct StorySceneContext {
    bool canContinue = false;
    std::optional<QString> continuationBlockReason;
    const StoryMechanicsState *mechanics = nullptr; // none when the story cannot be replayed
    std::function<StorySceneImage(const QString &reference)> resolveImage;
};

// The scenes of a story as cards, oldest first. Only the latest scene's choices can be enabled:
// when the story can continue, its state is known and the choice's requirement locks nothing.
QList<StoryScenePresentation> makeScenePresentations(const StoryDocument &document, const StorySceneContext &context);
// The latest scene's card alone, as the last of makeScenePresentations: it is the only card that
// depends on the context beyond the pictures, and the others would resolve every earlier picture.
std::optional<StoryScenePresentation> makeLatestScenePresentation(const StoryDocument &document,
                                                                  const StorySceneContext &context);

} // namespace tessary
