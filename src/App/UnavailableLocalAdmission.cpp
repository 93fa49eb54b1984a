/*
 * Refuses chat and image backends alike by throwing a server InferenceError. The arguments are not
 * looked at and nothing is returned, so a caller must handle the exception rather than test for a
 * null result.
 */
#include "UnavailableLocalAdmission.h"

#include "InferenceError.h"

namespace tessary {

// Both refusals take their text from here, which keeps chat and image failures worded the same.
QString UnavailableLocalAdmission::message()
{
    return QStringLiteral("Running models on this computer is not available yet. Choose a cloud model.");
}

std::shared_ptr<ToolSupportingInferenceBackend>
UnavailableLocalAdmission::admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend>,
                                               std::shared_ptr<TessaryAdmission>, std::optional<quint64>,
                                               SystemResourceSource, std::shared_ptr<IdleModelReclaiming>, bool)
{
    throw InferenceError::server(message());
}

std::shared_ptr<ImageGenerating> UnavailableLocalAdmission::admittedImageBackend(std::shared_ptr<ImageGenerating>,
                                                                                 std::shared_ptr<TessaryAdmission>,
                                                                                 SystemResourceSource, ModelDescriptor,
                                                                                 std::shared_ptr<IdleModelReclaiming>)
{
    throw InferenceError::server(message());
}

} // namespace tessary
