#pragma once

#include "TessaryError.h"

#include <QtGlobal>

namespace tessary {

// Status codes of the keyring calls. They keep the numbers the app has always shown in its
// messages, so a code means the same thing on every platform.
namespace SecurityStatus {
inline constexpr qint32 success = 0;
inline constexpr qint32 itemNotFound = -25300;
// The item exists but only the user could release it.
inline constexpr qint32 interactionNotAllowed = -25308;
// No keyring service is reachable (no session bus, or nothing provides the Secret Service).
inline constexpr qint32 notAvailable = -25291;
inline constexpr qint32 authFailed = -25293;
// The keyring runs but has no default collection to store new items in.
inline constexpr qint32 noDefaultCollection = -25307;
inline constexpr qint32 userCanceled = -128;
inline constexpr qint32 unimplemented = -4;
inline constexpr qint32 ioError = -36;
// Any other failure of the keyring or of the bus.
inline constexpr qint32 internalComponent = -2070;
} // namespace SecurityStatus

// A keyring call failed. `status` is the status of the failed call; 0 when the item was
// found but its data is not readable text.
class CredentialStoreError : public TessaryError {
public:
    explicit CredentialStoreError(qint32 status)
        : m_status(status)
    {}

    qint32 status() const { return m_status; }
    // No keyring to talk to: every further call would fail the same way.
    bool keyringUnavailable() const { return m_status == SecurityStatus::notAvailable; }

    QString message() const override;
    QString errorDescription() const { return message(); }

    friend bool operator==(const CredentialStoreError &a, const CredentialStoreError &b)
    {
        return a.m_status == b.m_status;
    }

private:
    qint32 m_status;
};

} // namespace tessary
