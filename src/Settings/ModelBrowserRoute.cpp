#include "ModelBrowserRoute.h"

namespace tessary {

QString rawValue(ModelBrowserRoute route)
{
    switch (route) {
    case ModelBrowserRoute::all:
        return QStringLiteral("All");
    case ModelBrowserRoute::local:
        return QStringLiteral("Local");
    case ModelBrowserRoute::cloud:
        return QStringLiteral("Cloud");
    }
    return QString();
}

} // namespace tessary
