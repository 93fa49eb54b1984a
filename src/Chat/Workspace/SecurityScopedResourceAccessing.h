#pragma once

#include <QString>

namespace tessary {

// Access to a file the user chose outside the app's own folders, opened before it is read
// and closed afterwards. `stopAccessing` is called exactly once for every `startAccessing`
// that answered true, and never otherwise.
class SecurityScopedResourceAccessing {
public:
    virtual ~SecurityScopedResourceAccessing() = default;
    virtual bool startAccessing(const QString &path) = 0;
    virtual void stopAccessing(const QString &path) = 0;
};

} // namespace tessary
