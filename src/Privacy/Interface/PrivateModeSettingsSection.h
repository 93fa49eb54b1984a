#pragma once

#include <QWidget>

class QCheckBox;

namespace tessary {

class PrivateModeController;

// The Settings window's Privacy tab: the Half-private switch, and what private mode does
// besides keeping new work in memory. Where the desktop cannot keep windows out of screen
// capture, that choice is shown switched off and unavailable, with the reason.
class PrivateModeSettingsSection final : public QWidget {
    Q_OBJECT

public:
    static QString captureUnavailableNote()
    {
        return QStringLiteral("Not available on this desktop: other apps can capture Tessary's windows.");
    }

    explicit PrivateModeSettingsSection(PrivateModeController &controller, QWidget *parent = nullptr);

    QCheckBox *halfPrivateToggle() const { return m_halfPrivate; }
    QCheckBox *hidesFromCaptureToggle() const { return m_hidesFromCapture; }
    QCheckBox *shieldsToggle() const { return m_shields; }
    QCheckBox *masksImagesToggle() const { return m_masksImages; }

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void storePreferences();

    PrivateModeController &m_controller;
    QCheckBox *m_halfPrivate;
    QCheckBox *m_hidesFromCapture;
    QCheckBox *m_shields;
    QCheckBox *m_masksImages;
};

} // namespace tessary
