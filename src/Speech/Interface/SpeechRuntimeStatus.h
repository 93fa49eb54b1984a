#pragma once

#include <QObject>
#include <QString>

namespace tessary {

// What the speech page reads and calls of the local runtime: whether the bridge and its
// speech answer, whether a set-up or start is under way, the runtime's status line, and the
// two start actions. The actions return at once; the status follows through `changed`.
class SpeechRuntimeStatus : public QObject {
    Q_OBJECT

public:
    virtual bool bridgeIsUp() const = 0;
    virtual bool speechIsUp() const = 0;
    virtual bool isWorking() const = 0;
    virtual QString message() const = 0;
    virtual void setUpLocalRuntime() = 0;
    virtual void startSpeechServer() = 0;

Q_SIGNALS:
    void changed();

protected:
    using QObject::QObject;
};

} // namespace tessary
