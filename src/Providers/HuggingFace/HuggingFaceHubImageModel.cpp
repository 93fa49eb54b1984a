/*
 * Derives the name to show from the repository id on each call.
 */
#include "HuggingFaceHubImageModel.h"

#include "huggingFaceRepositoryDisplayName.h"

namespace tessary {

QString HuggingFaceHubImageModel::displayName() const
{
    return huggingFaceRepositoryDisplayName(repositoryID);
}

} // namespace tessary
