/*
 * Lets a sheet's save go ahead by returning, or refuses it by throwing at the first condition that
 * fails.
 */
#include "StoryWorkspaceCoordinating.h"

#include "StoryTransferError.h"

using namespace Qt::StringLiterals;

namespace tessary {

StoryWorkspaceCoordinating::~StoryWorkspaceCoordinating() = default;

void passStoryEditGate(const QUuid &capturedRevision, const StoryEditGateState &state, bool changesContent)
{
    // Comes first, so a sheet opened on an earlier state is told that it is stale, not why the
    // present story is blocked.
    if (capturedRevision != state.currentRevision)
        throw StoryTransferError::staleOwner();
    if (!state.isIdle)
        throw StoryTransferError::invalid(u"Finish generation and acknowledged cleanup before changing this story."_s);
    if (changesContent && !state.canEditSelectedStory)
        throw StoryTransferError::invalid(state.continuationBlockReason.value_or(u"This copy is read-only."_s));
}

} // namespace tessary
