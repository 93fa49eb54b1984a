/*
 * Joins an HTTP listener to the speech code and routes requests between them. The constructor
 * builds both as children of the server and gives the listener a policy with a body limit per
 * request and a handler. Each exchange then reaches handle, which picks the route by path and
 * checks the method before passing the exchange on. Only the model list and the 404 are answered
 * here.
 */
#include "SpeechServer.h"

#include "BridgeSpeech.h"
#include "HTTPExchange.h"
#include "HTTPListener.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tessary {

namespace {

const QString speechCancelPrefix = QStringLiteral("/api/tts/cancel/");
const QString clipPrefix = QStringLiteral("/out/.ephemeral/");

constexpr qint64 speechBodyBytes = 262'144;
constexpr qint64 smallBodyBytes = 4'096;

} // namespace

SpeechServer::SpeechServer(Configuration configuration, QObject *parent)
    : QObject(parent)
{
    m_configuration.port = configuration.port;
    m_configuration.outputRoot = std::move(configuration.outputRoot);
    m_configuration.speechProgram = std::move(configuration.speechProgram);
    m_speech = new BridgeSpeech(m_configuration, this);

    HTTPServerPolicy policy;
    // Chosen from the head alone: a GET may carry no body, a POST to /api/tts up to 262144 bytes,
    // and any other POST, such as a cancel, 4096.
    policy.bodyLimit = [](const HTTPHead &head) {
        if (head.method != "POST")
            return qint64(0);
        return head.path() == u"/api/tts" ? speechBodyBytes : smallBodyBytes;
    };
    policy.handler = handlerWhileAlive(this, [this](HTTPExchange *exchange) { handle(exchange); });
    m_listener = new HTTPListener(std::move(policy), this);
}

SpeechServer::~SpeechServer()
{
    // Runs while both children still exist; QObject deletes them only after this body. After a
    // stop by signal this is a second close, so close has to bear being repeated.
    close();
}

bool SpeechServer::listen()
{
    return m_listener->listen(m_configuration.port);
}

quint16 SpeechServer::port() const
{
    return m_listener->port();
}

QString SpeechServer::errorString() const
{
    return m_listener->errorString();
}

void SpeechServer::close()
{
    m_speech->stopAll();
    m_listener->close();
}

void SpeechServer::handle(HTTPExchange *exchange)
{
    const QString path = exchange->path();
    // When this gives false the route does nothing more with the exchange.
    const auto only = [exchange](const char *allowed) { return exchange->allowsOnly(allowed); };

    if (path == u"/v1/models") {
        if (only("GET"))
            models(exchange);
    } else if (path == u"/api/voices") {
        if (only("GET"))
            m_speech->voices(exchange, std::nullopt);
    } else if (path == u"/api/tts") {
        if (only("POST"))
            m_speech->speak(exchange, std::nullopt);
    } else if (path.startsWith(speechCancelPrefix)) {
        // The rest of the path is the argument: "/api/tts/cancel/abc" passes "abc". It may be
        // empty and goes on unchecked, as for the clips below.
        if (only("POST"))
            m_speech->cancel(exchange, path.mid(speechCancelPrefix.size()), std::nullopt);
    } else if (path.startsWith(clipPrefix)) {
        if (only("GET"))
            m_speech->audio(exchange, path.mid(clipPrefix.size()), std::nullopt);
    } else {
        exchange->respondError(404, QStringLiteral("Not found."), QStringLiteral("not_found"));
    }
}

void SpeechServer::models(HTTPExchange *exchange)
{
    // Checked on every request, so the answer follows what isAvailable says at that moment and not
    // the state at start-up.
    if (!m_speech->isAvailable()) {
        exchange->respondError(503, QStringLiteral("espeak-ng is not installed. Install the Debian package espeak-ng."),
                               QStringLiteral("runtime_missing"));
        return;
    }
    const QJsonObject model{{QStringLiteral("id"), QStringLiteral("espeak-ng")},
                            {QStringLiteral("object"), QStringLiteral("model")},
                            {QStringLiteral("owned_by"), QStringLiteral("tessary")}};
    exchange->respondJSON(200, QJsonObject{{QStringLiteral("object"), QStringLiteral("list")},
                                           {QStringLiteral("data"), QJsonArray{model}}});
}

} // namespace tessary
