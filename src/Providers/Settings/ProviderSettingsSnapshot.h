#pragma once

#include "ModelID.h"
#include "ProviderID.h"

#include <QSet>
#include <QString>

#include <optional>

namespace tessary {

// The provider settings as one plain value, taken on the main thread and safe to hand to
// any other thread.
struct ProviderSettingsSnapshot {
    QSet<ProviderID> enabledProviders;
    QSet<ProviderID> credentialProviders;
    // The available providers whose consent is granted (the on-device ones always).
    QSet<ProviderID> dataSharingAuthorizedProviders;
    std::optional<ModelID> selectedChatModel;
    std::optional<ModelID> selectedImageModel;
    std::optional<ModelID> selectedStoryTextModel;
    std::optional<ModelID> selectedStoryImageModel;
    std::optional<QString> openAICompatibleBaseURL;
    std::optional<ModelID> selectedVisionModel;
    std::optional<ModelID> selectedPromptModel;

    friend bool operator==(const ProviderSettingsSnapshot &, const ProviderSettingsSnapshot &) = default;
};

} // namespace tessary
