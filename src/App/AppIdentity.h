#pragma once

#include <QString>

namespace tessary {

// Who this build is, for the sidebar's version line and the About page.
struct AppIdentity {
    static QString editionName() { return QStringLiteral("Hollin edition"); }

    // The application's version and build number, or "Unknown" when the build did not set them.
    QString version;
    QString build;

    static AppIdentity current();
    // "Version 0.1.0 (1)".
    QString versionLine() const;
    // "Hollin edition, version 0.1.0, build 1".
    QString accessibilityLabel() const;
};

} // namespace tessary
