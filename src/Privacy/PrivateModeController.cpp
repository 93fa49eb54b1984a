/*
 * Runs private mode as a switch that participants enter and leave together, and derives from it
 * whether images are masked and windows are hidden from capture. Half-private mode is a separate,
 * stored switch that affects masking alone. Each change that can affect masking notes the old
 * result first and signals only if the result differs. Window exclusion is reapplied when the mode
 * or preferences change and, once private mode has been entered, whenever a window is shown or the
 * focus window changes.
 */
#include "PrivateModeController.h"

#include "UserDefaults.h"
#include "WindowCaptureProtection.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace tessary {

QList<QWindow *> PrivateModeController::defaultWindows()
{
    // Without a GUI application there are no windows to list; the cast also covers a missing
    // instance.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};
    return QGuiApplication::topLevelWindows();
}

PrivateModeController::PrivateModeController(UserDefaults &defaults,
                                             std::unique_ptr<WindowCaptureProtection> captureProtection,
                                             WindowProvider windows, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_captureProtection(std::move(captureProtection))
    , m_windows(std::move(windows))
    , m_isHalfPrivate(defaults.boolForKey(halfPrivateEnabledKey()))
    , m_preferences(PrivateModePreferences::load(defaults))
{
    Q_ASSERT(m_captureProtection);
}

PrivateModeController::~PrivateModeController()
{
    // The application object may already be gone when the controller is destroyed.
    if (m_observesWindows && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void PrivateModeController::setHalfPrivate(bool on)
{
    // Every assignment is stored, as the switch promises; only a change notifies.
    m_defaults.setBool(halfPrivateEnabledKey(), on);
    if (m_isHalfPrivate == on)
        return;
    // Read before the switch changes. If private mode is already masking images, turning this on
    // leaves the result true and masksImagesChanged is not sent.
    const bool masked = masksImages();
    m_isHalfPrivate = on;
    Q_EMIT isHalfPrivateChanged();
    notifyMasksImages(masked);
}

void PrivateModeController::setPreferences(const PrivateModePreferences &preferences)
{
    const bool masked = masksImages();
    const bool changed = m_preferences != preferences;
    m_preferences = preferences;
    m_preferences.save(m_defaults);
    if (changed)
        Q_EMIT preferencesChanged();
    notifyMasksImages(masked);
    applyWindowSharing();
}

void PrivateModeController::setConfirmingExit(bool confirming)
{
    if (m_isConfirmingExit == confirming)
        return;
    m_isConfirmingExit = confirming;
    Q_EMIT isConfirmingExitChanged();
}

bool PrivateModeController::canHideWindowsFromCapture() const
{
    return m_captureProtection->isSupported();
}

bool PrivateModeController::masksImages() const
{
    return m_isHalfPrivate || (m_isActive && m_preferences.masksImagesOnScreen);
}

void PrivateModeController::registerParticipant(PrivateModeParticipant &participant)
{
    if (m_participants.contains(&participant))
        return;
    m_participants.append(&participant);
    Q_EMIT participantsChanged();
    // Since enter() goes active before it calls anyone, a participant registered from inside such
    // a call is entered here. It is absent from the copy enter() walks, so it is not entered
    // twice.
    if (m_isActive)
        participant.enterPrivateMode();
}

void PrivateModeController::toggle()
{
    if (!m_isActive) {
        enter();
        return;
    }
    // With something to lose, this only raises the confirmation flag; private mode stays active
    // until leave() is called.
    if (discardSummary()) {
        setConfirmingExit(true);
        return;
    }
    leave();
}

void PrivateModeController::enter()
{
    if (m_isActive)
        return;
    setActive(true);
    // A participant's call may register another; iterate over the list as it stood.
    const QList<PrivateModeParticipant *> participants = m_participants;
    for (PrivateModeParticipant *participant : participants)
        participant->enterPrivateMode();
    applyWindowSharing();
    installWindowObservation();
}

void PrivateModeController::leave()
{
    if (!m_isActive)
        return;
    const QList<PrivateModeParticipant *> participants = m_participants;
    for (PrivateModeParticipant *participant : participants)
        participant->leavePrivateMode();
    // Participants have already been told to leave by now, so observers of isActiveChanged run
    // after that work, the reverse of the order in enter().
    setActive(false);
    applyWindowSharing();
}

QStringList PrivateModeController::discardDescriptions() const
{
    QStringList descriptions;
    if (!m_isActive)
        return descriptions;
    for (const PrivateModeParticipant *participant : m_participants) {
        if (const std::optional<QString> description = participant->privateModeDiscardDescription())
            descriptions.append(*description);
    }
    return descriptions;
}

std::optional<QString> PrivateModeController::discardSummary(const QLocale &locale) const
{
    const QStringList descriptions = discardDescriptions();
    if (descriptions.isEmpty())
        return std::nullopt;
    // In an English locale, "two chats" and "one image" give "Leaving Private mode discards two
    // chats and one image", followed by the advice to save.
    return QStringLiteral("Leaving Private mode discards ") + locale.createSeparatedList(descriptions)
           + QStringLiteral(". Save anything you want to keep first.");
}

void PrivateModeController::applyWindowSharing()
{
    const bool excluded = m_isActive && m_preferences.hidesWindowsFromCapture;
    const QList<QWindow *> windows = m_windows ? m_windows() : QList<QWindow *>();
    for (QWindow *window : windows) {
        // Only windows in the wrong state are touched, so repeated passes cost little. Where
        // exclusion is unsupported, as on Linux, the request is simply made again on each pass
        // while private mode asks for it.
        if (window && m_captureProtection->isExcludedFromCapture(*window) != excluded)
            m_captureProtection->setExcludedFromCapture(*window, excluded);
    }
}

bool PrivateModeController::eventFilter(QObject *watched, QEvent *event)
{
    // A window shown after private mode was first entered is brought into line at once, not
    // only when it later becomes the focus window.
    if (event->type() == QEvent::Show && watched->isWindowType())
        applyWindowSharing();
    // The base implementation returns false, so the event still reaches its target.
    return QObject::eventFilter(watched, event);
}

void PrivateModeController::setActive(bool active)
{
    if (m_isActive == active)
        return;
    const bool masked = masksImages();
    m_isActive = active;
    Q_EMIT isActiveChanged();
    notifyMasksImages(masked);
}

void PrivateModeController::installWindowObservation()
{
    // Entering private mode again must not add a second focus connection.
    if (m_observesWindows)
        return;
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    m_observesWindows = true;
    // Kept for the controller's lifetime, after private mode ends too, so windows that appear
    // later are brought into line.
    connect(application, &QGuiApplication::focusWindowChanged, this, [this] { applyWindowSharing(); });
    // Installed on the application, the filter sees events for all its objects, which is how
    // windows created later are noticed.
    application->installEventFilter(this);
}

void PrivateModeController::notifyMasksImages(bool before)
{
    if (masksImages() != before)
        Q_EMIT masksImagesChanged();
}

} // namespace tessary
