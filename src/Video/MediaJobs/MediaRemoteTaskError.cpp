#include "MediaRemoteTaskError.h"

namespace tessary {

QString MediaRemoteTaskError::message() const
{
    return QStringLiteral("The provider reports that this task failed. Its cloud slot has been released; another "
                          "submission requires an explicit generation action.");
}

} // namespace tessary
