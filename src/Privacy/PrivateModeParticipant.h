#pragma once

#include <QString>

#include <optional>

namespace tessary {

// Implemented by every workspace that must keep new work out of storage while
// private mode is on. Participants are identified by object identity; all calls
// arrive on the main thread.
class PrivateModeParticipant {
public:
    virtual ~PrivateModeParticipant() = default;

    // Private mode has begun: set saved work aside and keep new work in memory.
    virtual void enterPrivateMode() = 0;

    // Private mode has ended: drop what was made while private and restore the
    // saved work.
    virtual void leavePrivateMode() = 0;

    // While private mode is on, a short noun phrase naming what leaving now
    // would discard ("2 conversations"); absent when nothing would be lost or
    // when private mode is off.
    virtual std::optional<QString> privateModeDiscardDescription() const = 0;

protected:
    PrivateModeParticipant() = default;
    PrivateModeParticipant(const PrivateModeParticipant &) = default;
    PrivateModeParticipant &operator=(const PrivateModeParticipant &) = default;
};

} // namespace tessary
