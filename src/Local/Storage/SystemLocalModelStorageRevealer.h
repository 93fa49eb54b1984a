#pragma once

#include "LocalModelStorageRevealing.h"

namespace tessary {

// Opens the folder in the desktop's file manager.
class SystemLocalModelStorageRevealer final : public LocalModelStorageRevealing {
public:
    void reveal(const QUrl &folder) override;
};

} // namespace tessary
