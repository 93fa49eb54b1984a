#include "AppIdentity.h"

#include <QCoreApplication>
#include <QVariant>

namespace tessary {

AppIdentity AppIdentity::current()
{
    const auto orUnknown = [](const QVariant &value) {
        // A value that is not a text counts as missing.
        if (value.metaType().id() != QMetaType::QString || value.toString().isEmpty())
            return QStringLiteral("Unknown");
        return value.toString();
    };
    QCoreApplication *application = QCoreApplication::instance();
    return {orUnknown(application ? QVariant(QCoreApplication::applicationVersion()) : QVariant()),
            orUnknown(application ? application->property("applicationBuild") : QVariant())};
}

QString AppIdentity::versionLine() const
{
    return QStringLiteral("Version ") + version + QStringLiteral(" (") + build + QLatin1Char(')');
}

QString AppIdentity::accessibilityLabel() const
{
    return editionName() + QStringLiteral(", version ") + version + QStringLiteral(", build ") + build;
}

} // namespace tessary
