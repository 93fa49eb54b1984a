#include "CredentialStoreError.h"

namespace tessary {

QString CredentialStoreError::message() const
{
    // Without a keyring a status number would tell the user nothing: say what is missing.
    if (m_status == SecurityStatus::notAvailable) {
        return QStringLiteral("No keyring service is available. Install or unlock a Secret Service keyring "
                              "(for example GNOME Keyring) to store API keys.");
    }
    if (m_status == SecurityStatus::noDefaultCollection) {
        return QStringLiteral("The keyring has no default collection to store API keys in. Create one in Passwords "
                              "and Keys (File › New › Password Keyring), set it as the default, then try again.");
    }
    return QStringLiteral("The credential could not be updated (%1).").arg(m_status);
}

} // namespace tessary
