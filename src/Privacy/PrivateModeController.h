#pragma once

#include "PrivateModeParticipant.h"
#include "PrivateModePreferences.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace tessary {

class UserDefaults;
class WindowCaptureProtection;

// The one holder of private mode and half-private mode.
//
// Private mode keeps new work in memory only: entering it tells every registered participant
// to set its saved work aside, leaving it tells them to drop what was made and restore the
// rest. It is never stored; every launch starts with it off. Half-private mode is a stored
// switch that leaves storage alone and only masks images and covers the windows while the
// app is in the background.
//
// Participants are not owned: whoever registers one keeps it alive for as long as the
// controller lives (the composition root makes the controller last, so it goes first).
// Everything runs on the main thread. Setters notify only when the value changes.
class PrivateModeController final : public QObject {
    Q_OBJECT

public:
    static QString halfPrivateEnabledKey() { return QStringLiteral("halfPrivateEnabled"); }

    using WindowProvider = std::function<QList<QWindow *>()>;

    // The application's top-level windows; none without a GUI application.
    static QList<QWindow *> defaultWindows();

    // Reads half-private mode and the preferences from `defaults`, which must outlive the
    // controller. `captureProtection` applies the windows' capture state.
    PrivateModeController(UserDefaults &defaults, std::unique_ptr<WindowCaptureProtection> captureProtection,
                          WindowProvider windows = &PrivateModeController::defaultWindows, QObject *parent = nullptr);
    ~PrivateModeController() override;

    bool isActive() const { return m_isActive; }

    bool isHalfPrivate() const { return m_isHalfPrivate; }
    // Stores the new value under "halfPrivateEnabled".
    void setHalfPrivate(bool on);

    const PrivateModePreferences &preferences() const { return m_preferences; }
    // Stores all three preferences and re-applies the windows' capture state.
    void setPreferences(const PrivateModePreferences &preferences);

    const QList<PrivateModeParticipant *> &participants() const { return m_participants; }

    bool isConfirmingExit() const { return m_isConfirmingExit; }
    void setConfirmingExit(bool confirming);

    // Whether the desktop can keep windows out of screen capture at all. When it cannot, the
    // capture preference has no effect and nothing may claim that the windows are hidden.
    bool canHideWindowsFromCapture() const;

    // Images are blurred until revealed: always in half-private mode, and in private mode
    // while its preference asks for it.
    bool masksImages() const;

    // Adds a participant once (by identity); it enters private mode at once when that is on.
    void registerParticipant(PrivateModeParticipant &participant);

    // Enters private mode, or asks for confirmation when leaving would discard work, or leaves.
    void toggle();
    void enter();
    void leave();

    // What leaving now would discard, one noun phrase per participant that reports one, in
    // registration order; empty when private mode is off.
    QStringList discardDescriptions() const;
    // The leave confirmation's message, or none when nothing would be lost.
    std::optional<QString> discardSummary(const QLocale &locale = QLocale()) const;

    // Brings every window's capture state in line with the current mode and preference.
    void applyWindowSharing();

Q_SIGNALS:
    void isActiveChanged();
    void isHalfPrivateChanged();
    void preferencesChanged();
    void participantsChanged();
    void isConfirmingExitChanged();
    void masksImagesChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setActive(bool active);
    void installWindowObservation();
    void notifyMasksImages(bool before);

    UserDefaults &m_defaults;
    std::unique_ptr<WindowCaptureProtection> m_captureProtection;
    WindowProvider m_windows;
    bool m_isActive = false;
    bool m_isHalfPrivate = false;
    PrivateModePreferences m_preferences;
    QList<PrivateModeParticipant *> m_participants;
    bool m_observesWindows = false;
    bool m_isConfirmingExit = false;
};

} // namespace tessary
