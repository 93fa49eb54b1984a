#pragma once

#include "StoryWorkspaceSheet.h"

#include <QUuid>

namespace tessary {

// What the Stories workspace's files share: the library rows' data roles, and a new sheet.
namespace storiesViewParts {

enum StoryRowRole {
    storyRowIDRole = Qt::UserRole,
    storyRowTitleRole,
    storyRowPremiseRole,
    storyRowCountsRole,
    storyRowSavedCopyRole,
};

inline StoryWorkspaceSheet newWorkspaceSheet(StoryWorkspaceSheet::Kind kind, const QUuid &revision)
{
    StoryWorkspaceSheet sheet;
    sheet.kind = kind;
    sheet.revision = revision;
    return sheet;
}

} // namespace storiesViewParts

} // namespace tessary
