/*
 * Asks the bridge for its health over HTTP and turns the reply into the four values the speech
 * page reads: bridge up, speech up, working and message. Every change to them passes through
 * update, which signals only a real difference. refresh fills in the two availability flags, and
 * startSpeechServer wraps it with the working flag and a closing message. setUpLocalRuntime hands
 * over to the runtime manager or, without one, shows an instruction.
 */
#include "BridgeSpeechRuntime.h"

#include "DetachedTask.h"
#include "KelvoHTTPClient.h"
#include "LocalRuntimeManaging.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace tessary {

namespace {

constexpr qint64 healthBytes = 4'194'304;

} // namespace

BridgeSpeechRuntime::BridgeSpeechRuntime(QUrl bridgeURL, LocalRuntimeManaging *runtime, QObject *parent)
    : SpeechRuntimeStatus(parent)
    , m_bridgeURL(std::move(bridgeURL))
    , m_runtime(runtime)
{}

void BridgeSpeechRuntime::update(bool bridge, bool speech, bool working, const QString &message)
{
    // Callers pass the current values for what they leave alone, so a health check with the same
    // outcome as the last emits nothing.
    if (m_bridge == bridge && m_speech == speech && m_working == working && m_message == message)
        return;
    m_bridge = bridge;
    m_speech = speech;
    m_working = working;
    m_message = message;
    // Emitted after all four fields are set, so a directly connected slot reads one consistent
    // state.
    Q_EMIT changed();
}

QCoro::Task<> BridgeSpeechRuntime::refresh()
{
    // This object may be destroyed while the request is awaited, so the code after the wait
    // reaches members only through the guarded pointer.
    QPointer<BridgeSpeechRuntime> self(this);
    // If a second call raises the counter from 1 to 2 while the first still waits, the first later
    // finds 2 instead of its own 1 and drops its result.
    const quint64 refresh = ++m_refreshes;
    KelvoHTTPClient::Request request;
    QUrl url = m_bridgeURL;
    // Replaces any path in the configured address and keeps its scheme, host and port.
    url.setPath(QStringLiteral("/api/health"));
    request.url = url;
    bool bridge = false;
    bool speech = false;
    // Both flags start false and are set only from a reply, so a request that throws is reported
    // as bridge and speech down.
    try {
        KelvoHTTPClient client;
        QCoro::Task<KelvoHTTPClient::Response> sending = client.send(request, healthBytes);
        const KelvoHTTPClient::Response response = co_await std::move(sending);
        const QJsonDocument health = QJsonDocument::fromJson(response.body);
        // Qt's JSON lookups give an empty object or false for a missing or mistyped key, so a 200
        // reply of {"speech":{}} means bridge up, speech down.
        bridge = response.status == 200 && health.isObject();
        speech =
            bridge
            && health.object().value(QStringLiteral("speech")).toObject().value(QStringLiteral("available")).toBool();
    } catch (const std::exception &) {
    }
    if (self && self->m_refreshes == refresh)
        self->update(bridge, speech, false, self->m_message);
}

void BridgeSpeechRuntime::setUpLocalRuntime()
{
    if (m_working)
        return;
    if (!m_runtime) {
        update(m_bridge, m_speech, false,
               QStringLiteral("Start tessary-bridge on this computer, then choose Refresh Services."));
        return;
    }
    // The runtime manager reports through its own status and the next health refresh.
    m_runtime->setUpLocalRuntime();
}

void BridgeSpeechRuntime::startSpeechServer()
{
    if (m_working)
        return;
    // Speech runs inside the bridge (espeak-ng): starting it means asking again whether it
    // answers, and saying what it needs when it does not.
    update(m_bridge, m_speech, true, QStringLiteral("Checking local speech…"));
    // The task goes on after this call returns, so it tests its guarded pointer both before the
    // check and after it.
    startDetached([self = QPointer<BridgeSpeechRuntime>(this)]() -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->refresh();
        if (self)
            self->update(self->m_bridge, self->m_speech, false,
                         self->m_speech ? QStringLiteral("Ready")
                                        : QStringLiteral("Local speech needs espeak-ng on this computer."));
    });
}

} // namespace tessary
