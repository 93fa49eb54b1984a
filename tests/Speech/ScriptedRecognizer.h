#pragma once

#include "DictationError.h"
#include "DictationRecognizing.h"

#include <QCoro/QCoroSignal>

#include <QObject>

namespace tessary::test {

// A recognizer the test drives: the permission answer (at once, or when the test gives it),
// language support, a start that throws, and results and failures sent when the test says.
class ScriptedRecognizer final : public QObject, public DictationRecognizing {
    Q_OBJECT

public:
    bool granted = true;
    bool holdAuthorization = false;
    bool supported = true;
    bool startThrows = false;
    int starts = 0;
    int finishes = 0;
    int stops = 0;
    QStringList locales{QStringLiteral("en_US")};

    void answerAuthorization() { Q_EMIT authorized(); }
    // Sends through the callbacks of the latest start, as the real recognizer would: later,
    // on the main thread.
    void sendResult(const QString &text, bool isFinal)
    {
        if (m_onResult)
            m_onResult(text, isFinal);
    }
    void sendFailure()
    {
        if (m_onFailure)
            m_onFailure();
    }

    QCoro::Task<bool> authorize() override
    {
        if (holdAuthorization)
            co_await qCoro(this, &ScriptedRecognizer::authorized);
        co_return granted;
    }
    bool supportsOnDeviceRecognition(const QString &) const override { return supported; }
    QStringList supportedLocales() const override { return locales; }
    void start(const QString &, ResultHandler onResult, FailureHandler onFailure) override
    {
        ++starts;
        if (startThrows)
            throw DictationError(QStringLiteral("There is no audio input."));
        m_onResult = std::move(onResult);
        m_onFailure = std::move(onFailure);
    }
    void finish() override { ++finishes; }
    void stop() override { ++stops; }

Q_SIGNALS:
    void authorized();

private:
    ResultHandler m_onResult;
    FailureHandler m_onFailure;
};

} // namespace tessary::test
