#pragma once

#include <QUrl>
#include <QWidget>

namespace tessary {

// The Settings window's About tab: edition and version, links to the privacy policy and the
// support page, and the notice that model weights are not part of the app.
class AboutSettingsSection final : public QWidget {
    Q_OBJECT

public:
    struct Information {
        QString edition;
        // Each "Unknown" when the build did not set it.
        QString version = QStringLiteral("Unknown");
        QString build = QStringLiteral("Unknown");
        QUrl privacyPolicy;
        QUrl support;
    };

    // "1.2 (45)".
    static QString versionText(const QString &version, const QString &build);
    // The published text of the Apache License, Version 2.0.
    static QUrl apacheLicense();

    explicit AboutSettingsSection(Information information, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();
};

} // namespace tessary
