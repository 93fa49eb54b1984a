#pragma once

#include "ModelDescriptor.h"

#include <QList>

namespace tessary {

// `first` unchanged (its own repeats included), then each model of `second` whose id is not
// yet in the result.
QList<ModelDescriptor> mergeModelDescriptors(QList<ModelDescriptor> first, const QList<ModelDescriptor> &second);

} // namespace tessary
