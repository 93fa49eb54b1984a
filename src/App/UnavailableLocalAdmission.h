#pragma once

#include "LocalAdmissionWrapping.h"

namespace tessary {

// The router's admission wrapper while the local runtime clients are not part of the app:
// no model that runs on this computer can be admitted, and asking for one fails with a
// message that says so instead of running it unguarded.
class UnavailableLocalAdmission final : public LocalAdmissionWrapping {
public:
    static QString message();

    std::shared_ptr<ToolSupportingInferenceBackend> admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend>,
                                                                        std::shared_ptr<TessaryAdmission>,
                                                                        std::optional<quint64>, SystemResourceSource,
                                                                        std::shared_ptr<IdleModelReclaiming>,
                                                                        bool) override;

    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating>,
                                                          std::shared_ptr<TessaryAdmission>, SystemResourceSource,
                                                          ModelDescriptor,
                                                          std::shared_ptr<IdleModelReclaiming>) override;
};

} // namespace tessary
