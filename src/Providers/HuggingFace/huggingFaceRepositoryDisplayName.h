#pragma once

#include <QString>

namespace tessary {

// The name a Hugging Face repository is shown by: the last non-empty "/"-separated piece of
// its id, or the id itself when it has no such piece ("" and "/" stay as they are).
QString huggingFaceRepositoryDisplayName(const QString &repositoryID);

} // namespace tessary
