#pragma once

#include "SecurityScopedResourceAccessing.h"

namespace tessary {

// Linux grants no access per file: a chosen path is readable when the file's folder can be
// entered. Access begins only then; ending it has nothing to release.
class SystemSecurityScopedResourceAccess final : public SecurityScopedResourceAccessing {
public:
    bool startAccessing(const QString &path) override;
    void stopAccessing(const QString &path) override;
};

} // namespace tessary
