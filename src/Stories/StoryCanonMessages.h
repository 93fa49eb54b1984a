#pragma once

#include <QString>

// What the user reads when the canon ledger or a turn's records refuse something. The errors
// themselves (StoryCanonLedger::ValidationError, the decoder's errors) say which rule failed,
// not what the user was doing, so each caller shows the sentence of its own step.
namespace tessary::storycanonmessages {

// A turn whose scene brought a change set that was refused; nothing was saved.
inline QString invalidDelta()
{
    return QStringLiteral("The scene contained an invalid continuity delta. The last saved scene is unchanged.");
}

// An undo whose removed scene holds a turn record that cannot be read or is of another version.
inline QString unreadableTurnUndo()
{
    return QStringLiteral("The saved turn's Undo record could not be read. The story is unchanged.");
}

// The generation gate: the stored ledger cannot be read or does not validate.
inline QString unusableLedger()
{
    return QStringLiteral("The story continuity ledger is invalid or newer than supported. Its saved data is "
                          "preserved; generation is unavailable.");
}

// The continuation check's issue for the same.
inline QString unsupportedLedgerIssue()
{
    return QStringLiteral("The native continuity ledger is not supported or is invalid.");
}

// Only an error that no caller caught reads this way.
inline QString uncaughtValidationError()
{
    return QStringLiteral("The story continuity ledger or its change could not be used.");
}

} // namespace tessary::storycanonmessages
