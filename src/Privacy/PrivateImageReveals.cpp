/*
 * Collects revealed images into one united identity, so an image counts as revealed once it shares
 * any id, digest, URL or token with that set.
 */
#include "PrivateImageReveals.h"

namespace tessary {

void PrivateImageReveals::setAllRevealed(bool all)
{
    if (m_allRevealed == all)
        return;
    m_allRevealed = all;
    Q_EMIT allRevealedChanged();
}

bool PrivateImageReveals::isRevealed(const PrivateImageIdentity &identity) const
{
    return m_allRevealed || m_revealed.sharesMemberWith(identity);
}

void PrivateImageReveals::reveal(const PrivateImageIdentity &identity)
{
    PrivateImageIdentity united = m_revealed.united(identity);
    if (united == m_revealed)
        return;
    m_revealed = std::move(united);
    Q_EMIT revealedChanged();
}

void PrivateImageReveals::hideAll()
{
    if (!m_revealed.isEmpty()) {
        m_revealed = {};
        Q_EMIT revealedChanged();
    }
    setAllRevealed(false);
    ++m_epoch; // wraps at the maximum
    // Sent last, after both the set and the all-revealed flag have been cleared.
    Q_EMIT epochChanged();
}

} // namespace tessary
