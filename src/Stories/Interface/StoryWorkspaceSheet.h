#pragma once

#include "StoryCharacterPresentation.h"
#include "StoryImportPreviewPresentation.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace tessary {

// The panes of the reader, in the order the pane picker shows them.
enum class StoryReaderPane { read, cast, ledger };

// The pane's label, its raw value: "Read", "Cast", "Ledger".
QString storyReaderPaneLabel(StoryReaderPane pane);

// One workspace sheet as opened: which one, the workspace revision it belongs to and what it
// starts from. Every opening has a new `id`; a sheet with another id replaces the one shown.
struct StoryWorkspaceSheet {
    enum class Kind { setup, rename, branch, character, importPreview, special };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::setup;
    QUuid revision;
    QString title;            // rename and branch
    qsizetype sceneCount = 0; // branch: the scene the branch keeps up to
    std::optional<StoryCharacterPresentation> character;
    std::optional<StoryImportPreviewPresentation> preview;
    bool startsDraft = false;
};

} // namespace tessary
