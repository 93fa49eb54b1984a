#include "StoryTransferError.h"

namespace tessary {

StoryTransferError StoryTransferError::invalid(QString text)
{
    return StoryTransferError(Case::invalid, std::move(text));
}

StoryTransferError StoryTransferError::staleOwner()
{
    return StoryTransferError(Case::staleOwner, QString());
}

QString StoryTransferError::message() const
{
    switch (m_case) {
    case Case::invalid:
        return m_text;
    case Case::staleOwner:
        return QStringLiteral("The story or privacy session changed. Reopen this action to continue.");
    }
    return m_text;
}

} // namespace tessary
