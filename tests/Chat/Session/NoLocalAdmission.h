/*
 * Stands in for local admission where none may happen: both overrides throw std::logic_error
 * whatever they are given, so a request that strays onto the local path ends in an exception and
 * no backend is returned.
 */
#pragma once

#include "LocalAdmissionWrapping.h"

#include <stdexcept>

namespace tessary::test {

// Cloud models are never admitted locally; asking would be a fault of the router.
class NoLocalAdmission final : public LocalAdmissionWrapping {
public:
    // The parameters have no names because none is read. The signature has to match the base
    // class, or override stops the build.
    std::shared_ptr<ToolSupportingInferenceBackend> admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend>,
                                                                        std::shared_ptr<TessaryAdmission>,
                                                                        std::optional<quint64>, SystemResourceSource,
                                                                        std::shared_ptr<IdleModelReclaiming>, bool,
                                                                        bool) override
    {
        throw std::logic_error("a cloud model was sent to local admission");
    }
    // Images are refused in the same way as chat, with the same text, so the message alone does
    // not tell which was asked for.
    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating>,
                                                          std::shared_ptr<TessaryAdmission>, SystemResourceSource,
                                                          ModelDescriptor,
                                                          std::shared_ptr<IdleModelReclaiming>) override
    {
        throw std::logic_error("a cloud model was sent to local admission");
    }
};

} // namespace tessary::test
