#pragma once

#include <QUrl>

namespace tessary {

// Shows a model folder to the user.
class LocalModelStorageRevealing {
public:
    virtual ~LocalModelStorageRevealing() = default;
    virtual void reveal(const QUrl &folder) = 0;

protected:
    LocalModelStorageRevealing() = default;
};

} // namespace tessary
