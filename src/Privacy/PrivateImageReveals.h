#pragma once

#include "PrivateImageIdentity.h"

#include <QObject>

#include <cstdint>

namespace tessary {

// The images revealed in one main window, until all reveals are withdrawn: when the app stops
// being the active one while images are masked, when masking or either mode changes, or when
// the user hides them all again. Nothing of it is stored. Main thread only.
class PrivateImageReveals final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const PrivateImageIdentity &revealed() const { return m_revealed; }
    bool allRevealed() const { return m_allRevealed; }
    void setAllRevealed(bool all);
    // Increases, wrapping, each time every reveal is withdrawn; masks watch it to forget
    // reveals of their own.
    std::uint64_t epoch() const { return m_epoch; }

    bool isRevealed(const PrivateImageIdentity &identity) const;
    void reveal(const PrivateImageIdentity &identity);
    // Withdraws every reveal; the epoch moves on even when nothing was revealed.
    void hideAll();

Q_SIGNALS:
    void revealedChanged();
    void allRevealedChanged();
    void epochChanged();

private:
    PrivateImageIdentity m_revealed;
    bool m_allRevealed = false;
    std::uint64_t m_epoch = 0;
};

} // namespace tessary
