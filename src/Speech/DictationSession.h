#pragma once

#include "Cancellation.h"
#include "DictationRecognizing.h"
#include "RawValueEnum.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// One dictation at a time into a text composer: asks for permission, checks that the chosen
// language is recognised on this computer, waits for read-aloud to stop, captures through the
// recognizer with a live preview, and hands the trimmed final text to the composer that
// started it. A capture lasts at most 60 seconds; after Finish the final transcript has 15
// seconds to arrive. Every late arrival carries its run's token and is dropped when the run
// is no longer current. Lives on the main thread.
class DictationSession final : public QObject {
    Q_OBJECT

public:
    enum class State { idle, requestingPermission, capturing, readyToFinish, finalizing };

    using Sleep = std::function<QCoro::Task<>(std::chrono::nanoseconds, CancellationToken)>;
    using StopSpeech = std::function<QCoro::Task<bool>()>;
    using Append = std::function<void(const QString &owner, const QString &text)>;

    static constexpr std::chrono::seconds captureLimit{60};
    static constexpr std::chrono::seconds finalizeLimit{15};

    // `sleep` defaults to the system clock's.
    explicit DictationSession(std::shared_ptr<DictationRecognizing> recognizer, Sleep sleep = {},
                              QObject *parent = nullptr);
    ~DictationSession() override;

    // The user's locale identifier ("en_US"); the POSIX locale counts as US English.
    static QString currentLocaleIdentifier();

    static QString rawValue(State state);
    static std::optional<State> stateFromRawValue(const QString &raw);

    // Returns once the run captures, or has failed (the message in errorMessage). Ignored
    // while a run is in progress. Cancelling `cancellation` stops the start at its next check.
    QCoro::Task<> start(QString owner, StopSpeech stopSpeech, Append append, CancellationToken cancellation = {});
    void finish();
    // Ends the run at once without a message.
    void reset();

    const QString &locale() const { return m_locale; }
    // A different locale ends a run in progress silently.
    void setLocale(const QString &locale);

    State state() const { return m_state; }
    const QString &preview() const { return m_preview; }
    const std::optional<QDateTime> &captureStartedAt() const { return m_captureStartedAt; }
    const std::optional<QDateTime> &captureEndedAt() const { return m_captureEndedAt; }
    bool receivedFinal() const { return m_receivedFinal; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<QString> &owner() const { return m_owner; }
    DictationRecognizing &recognizer() const { return *m_recognizer; }

Q_SIGNALS:
    void stateChanged(DictationSession::State state);
    // Any observed property changed.
    void changed();

private:
    static QCoro::Task<> runStart(QPointer<DictationSession> self, std::shared_ptr<DictationRecognizing> recognizer,
                                  QUuid token, StopSpeech stopSpeech, CancellationToken cancellation);
    void handleResult(const QString &text, bool isFinal, const QUuid &token);
    void handleDeviceChange(const QUuid &token);
    void deliver();
    void fail(const QString &message);
    void armTimer(std::chrono::nanoseconds duration, const QUuid &token,
                  std::function<void(DictationSession &)> action);
    void cancelTimer();
    void setState(State state);

    State m_state = State::idle;
    QString m_preview;
    std::optional<QDateTime> m_captureStartedAt;
    std::optional<QDateTime> m_captureEndedAt;
    bool m_receivedFinal = false;
    std::optional<QString> m_errorMessage;
    QString m_locale;
    std::shared_ptr<DictationRecognizing> m_recognizer;
    Sleep m_sleep;
    QUuid m_token = QUuid::createUuid();
    std::optional<CancellationSource> m_timer;
    std::optional<QString> m_owner;
    Append m_append;
};

template <>
struct RawValueEnum<DictationSession::State> {
    using State = DictationSession::State;
    static constexpr std::array values{
        std::pair{State::idle, "idle"}, std::pair{State::requestingPermission, "requestingPermission"},
        std::pair{State::capturing, "capturing"}, std::pair{State::readyToFinish, "readyToFinish"},
        std::pair{State::finalizing, "finalizing"}};
};

} // namespace tessary
