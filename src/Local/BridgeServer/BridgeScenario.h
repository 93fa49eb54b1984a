#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <optional>

namespace tessary {

class HTTPExchange;

// The script of a bridge in scenario mode, which tests use to make the bridge misbehave in
// every way its clients must survive. The script is an object keyed by endpoint:
//
//   "health", "chat", "chat_cancel", "voices", "tts", "tts_cancel", "audio", "release"
//
// each holding one reply or a list of replies used in turn (the last one keeps answering).
// An endpoint the script does not name does its ordinary work. A reply is an object:
//
//   "status"    the status code (200 when absent)
//   "json"      a JSON body; or "text" (a text body), "base64" (bytes), "bytes" (n filler bytes)
//   "headers"   extra header fields, an object of strings
//   "answer"    "none": read the request and never answer; "drop": close without answering
//   "delay_ms"  wait this long before answering
//   chat:  "events"   lines written as given (with their own line ends), one chunk each,
//          "pace_ms"  the pause between them,
//          "then"     after the events: "end" (default), "stall" (keep the reply open) or "drop"
//   tts:   "wav_base64"  the clip to store under the request's file name; the reply then names it
//
// Every request the bridge receives is logged for the test to read.
class BridgeScenario {
public:
    explicit BridgeScenario(QJsonObject script);

    void replace(QJsonObject script);
    // The next scripted reply of an endpoint; absent when the script leaves it to the bridge.
    std::optional<QJsonObject> next(const QString &endpoint);

    void record(const HTTPExchange &exchange);
    const QJsonArray &log() const { return m_log; }
    void clearLog() { m_log = QJsonArray(); }

    // Answers with a plain scripted reply: its status, body and headers, or no answer at all.
    static void answer(HTTPExchange *exchange, const QJsonObject &reply);
    // The body a reply describes.
    static QByteArray body(const QJsonObject &reply, QByteArray *contentType = nullptr);

private:
    QJsonObject m_script;
    QHash<QString, int> m_used;
    QJsonArray m_log;
};

} // namespace tessary
