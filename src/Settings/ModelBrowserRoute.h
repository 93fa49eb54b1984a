#pragma once

#include "ModelDescriptor.h"

#include <QString>

#include <array>

namespace tessary {

// Which models the browser lists: all, those that run on this computer, or cloud ones.
enum class ModelBrowserRoute { all, local, cloud };

inline constexpr std::array<ModelBrowserRoute, 3> allModelBrowserRoutes{
    ModelBrowserRoute::all, ModelBrowserRoute::local, ModelBrowserRoute::cloud};

// "All", "Local", "Cloud": the labels of the route picker.
QString rawValue(ModelBrowserRoute route);

// The local bridge, managed MLX and the on-device model count as local, and so do the models of
// the user's own OpenAI-compatible server; every other model is cloud. The picker's icon, the
// route filter and the row badge share this rule.
inline bool isLocalModel(const ModelDescriptor &model)
{
    return model.runsOnThisComputer();
}

} // namespace tessary
