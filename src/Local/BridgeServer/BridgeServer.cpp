#include "BridgeServer.h"

#include "BridgeChatRelay.h"
#include "BridgeImageRelay.h"
#include "BridgeModelCatalog.h"
#include "BridgeModelRelease.h"
#include "BridgeScenario.h"
#include "BridgeSpeech.h"
#include "HTTPExchange.h"
#include "HTTPListener.h"

#include <QDir>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace tessary {

namespace {

const QString chatCancelPrefix = QStringLiteral("/api/chat/cancel/");
const QString speechCancelPrefix = QStringLiteral("/api/tts/cancel/");
const QString imageCancelPrefix = QStringLiteral("/api/image/cancel/");
const QString imagePrefix = QStringLiteral("/api/image/");
const QString clipPrefix = QStringLiteral("/out/.ephemeral/");
const QString imageOutputPrefix = QStringLiteral("/out/");

// A long conversation with a few images attached.
constexpr qint64 chatBodyBytes = 33'554'432;
// How long a health answer waits for the model server's list.
constexpr std::chrono::milliseconds healthPatience{1000};
constexpr qint64 speechBodyBytes = 262'144;
constexpr qint64 smallBodyBytes = 4'096;
constexpr qint64 imageBodyBytes = 1'048'576;
constexpr qint64 scenarioBodyBytes = 33'554'432;

// Folders the app started the bridge with; only absolute ones are named.
QJsonValue folderValue(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return QJsonValue(QJsonValue::Undefined);
    return QDir::cleanPath(path);
}

} // namespace

BridgeServer::BridgeServer(BridgeConfiguration configuration, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
{
    if (m_configuration.scenario)
        m_scenario = std::make_unique<BridgeScenario>(*m_configuration.scenario);
    m_catalog = new BridgeModelCatalog(m_configuration, this);
    m_chat = new BridgeChatRelay(m_configuration, *m_catalog, this);
    m_speech = new BridgeSpeech(m_configuration, this);
    m_image = new BridgeImageRelay(m_configuration, this);
    m_release = new BridgeModelRelease(
        m_configuration, *m_catalog, [chat = m_chat] { return chat->modelsInUse(); }, this);

    HTTPServerPolicy policy;
    const bool scenarioMode = bool(m_scenario);
    policy.bodyLimit = [scenarioMode](const HTTPHead &head) {
        if (scenarioMode && head.path() == u"/_scenario")
            return scenarioBodyBytes;
        return bodyLimit(head.method, head.path());
    };
    policy.maximumConnections = m_configuration.maximumConnections;
    policy.headTimeout = m_configuration.requestHeadTimeout;
    policy.bodyTimeout = m_configuration.requestBodyTimeout;
    policy.bodyBudget = std::make_shared<HTTPBodyBudget>(m_configuration.requestBodyBudget);
    // The app's health checks get through however many connections slow clients hold.
    policy.servesWhenFull = [](const HTTPHead &head) { return head.method == "GET" && head.path() == u"/api/health"; };
    policy.handler = handlerWhileAlive(this, [this](HTTPExchange *exchange) { handle(exchange); });
    m_listener = new HTTPListener(std::move(policy), this);
}

BridgeServer::~BridgeServer()
{
    close();
}

bool BridgeServer::listen()
{
    return m_listener->listen(m_configuration.port);
}

quint16 BridgeServer::port() const
{
    return m_listener->port();
}

QString BridgeServer::errorString() const
{
    return m_listener->errorString();
}

void BridgeServer::close(std::function<void()> closed)
{
    m_chat->stopAll();
    m_speech->stopAll();
    m_image->stopAll(std::move(closed));
    m_listener->close();
}

void BridgeServer::setScenario(QJsonObject script)
{
    if (m_scenario)
        m_scenario->replace(std::move(script));
}

QJsonArray BridgeServer::requestLog() const
{
    return m_scenario ? m_scenario->log() : QJsonArray();
}

void BridgeServer::clearRequestLog()
{
    if (m_scenario)
        m_scenario->clearLog();
}

int BridgeServer::runningChatJobs() const
{
    return m_chat->runningJobCount();
}

bool BridgeServer::isRenderingImage() const
{
    return m_image->isRendering();
}

int BridgeServer::imageJobCount() const
{
    return m_image->jobCount();
}

bool BridgeServer::isSpeaking() const
{
    return m_speech->isSpeaking();
}

qint64 BridgeServer::bodyLimit(const QByteArray &method, const QString &path)
{
    if (method != "POST")
        return 0;
    if (path == u"/api/chat")
        return chatBodyBytes;
    if (path == u"/api/tts")
        return speechBodyBytes;
    if (path == u"/api/image")
        return imageBodyBytes;
    return smallBodyBytes;
}

bool BridgeServer::answeredByScript(HTTPExchange *exchange, const QString &endpoint)
{
    const std::optional<QJsonObject> reply = scripted(endpoint);
    if (!reply)
        return false;
    BridgeScenario::answer(exchange, *reply);
    return true;
}

std::optional<QJsonObject> BridgeServer::scripted(const QString &endpoint)
{
    return m_scenario ? m_scenario->next(endpoint) : std::nullopt;
}

void BridgeServer::handle(HTTPExchange *exchange)
{
    const QString path = exchange->path();
    const QByteArray method = exchange->method();
    if (m_scenario && (path == u"/_scenario" || path == u"/_scenario/log")) {
        control(exchange);
        return;
    }
    if (m_scenario)
        m_scenario->record(*exchange);

    const auto only = [exchange](const char *allowed) { return exchange->allowsOnly(allowed); };

    if (path == u"/api/health") {
        if (only("GET"))
            health(exchange);
    } else if (path == u"/api/chat") {
        if (only("POST"))
            m_chat->chat(exchange, scripted(QStringLiteral("chat")));
    } else if (path.startsWith(chatCancelPrefix)) {
        if (only("POST"))
            m_chat->cancel(exchange, path.mid(chatCancelPrefix.size()), scripted(QStringLiteral("chat_cancel")));
    } else if (path == u"/api/voices") {
        if (only("GET"))
            m_speech->voices(exchange, scripted(QStringLiteral("voices")));
    } else if (path == u"/api/tts") {
        if (only("POST"))
            m_speech->speak(exchange, scripted(QStringLiteral("tts")));
    } else if (path.startsWith(speechCancelPrefix)) {
        if (only("POST"))
            m_speech->cancel(exchange, path.mid(speechCancelPrefix.size()), scripted(QStringLiteral("tts_cancel")));
    } else if (path.startsWith(clipPrefix) && !path.startsWith(clipPrefix + QStringLiteral("image_"))) {
        if (only("GET"))
            m_speech->audio(exchange, path.mid(clipPrefix.size()), scripted(QStringLiteral("audio")));
    } else if (path == u"/api/ollama/release") {
        if (only("POST"))
            m_release->release(exchange, scripted(QStringLiteral("release")));
    } else if (path == u"/api/image/models") {
        if (only("GET") && !answeredByScript(exchange, QStringLiteral("image_models")))
            m_image->models(exchange);
    } else if (path == u"/api/image/status") {
        if (only("GET") && !answeredByScript(exchange, QStringLiteral("image_status")))
            m_image->status(exchange);
    } else if (path == u"/api/image") {
        if (only("POST") && !answeredByScript(exchange, QStringLiteral("image")))
            m_image->submit(exchange);
    } else if (path.startsWith(imageCancelPrefix)) {
        if (only("POST") && !answeredByScript(exchange, QStringLiteral("image_cancel")))
            m_image->cancel(exchange, path.mid(imageCancelPrefix.size()));
    } else if (path.startsWith(imagePrefix) && !path.mid(imagePrefix.size()).contains(u'/')) {
        if (only("DELETE") && !answeredByScript(exchange, QStringLiteral("image_delete")))
            m_image->remove(exchange, path.mid(imagePrefix.size()));
    } else if (path.startsWith(imageOutputPrefix) && method == "GET"
               && answeredByScript(exchange, QStringLiteral("image_output"))) {
    } else if (path.startsWith(imageOutputPrefix) && method == "GET" && m_image->serveFile(exchange, path)) {
    } else {
        exchange->respondError(404, QStringLiteral("Not found."), QStringLiteral("not_found"));
    }
}

void BridgeServer::control(HTTPExchange *exchange)
{
    const QByteArray method = exchange->method();
    if (exchange->path() == u"/_scenario" && method == "POST") {
        const QJsonDocument document = QJsonDocument::fromJson(exchange->body());
        if (!document.isObject()) {
            exchange->respondError(400, QStringLiteral("A scenario is a JSON object."), QStringLiteral("bad_request"));
            return;
        }
        m_scenario->replace(document.object());
        exchange->respondJSON(200, QJsonObject{{QStringLiteral("ok"), true}});
    } else if (exchange->path() == u"/_scenario/log" && method == "GET") {
        exchange->respondJSON(200, QJsonObject{{QStringLiteral("requests"), m_scenario->log()}});
    } else if (exchange->path() == u"/_scenario/log" && method == "DELETE") {
        m_scenario->clearLog();
        exchange->respondJSON(200, QJsonObject{{QStringLiteral("ok"), true}});
    } else {
        exchange->respondError(405, QStringLiteral("Method not allowed."), QStringLiteral("method_not_allowed"));
    }
}

void BridgeServer::health(HTTPExchange *exchange)
{
    if (const auto reply = scripted(QStringLiteral("health"))) {
        BridgeScenario::answer(exchange, *reply);
        return;
    }
    QPointer<HTTPExchange> guard(exchange);
    auto answered = std::make_shared<bool>(false);
    const auto answer = [this, guard, answered](bool reachable, const QList<BridgeModelCatalog::Model> &models) {
        if (!guard || *answered)
            return;
        *answered = true;
        QJsonArray list;
        for (const BridgeModelCatalog::Model &model : models) {
            QJsonObject entry{{QStringLiteral("name"), model.name}, {QStringLiteral("remote"), false}};
            if (model.size > 0) {
                entry.insert(QStringLiteral("gb"), std::round(double(model.size) / 1e7) / 100.0);
                entry.insert(QStringLiteral("memory_requirement_bytes"),
                             double(BridgeModelCatalog::memoryRequirement(model.size)));
            }
            QJsonArray capabilities;
            for (const QString &capability : model.capabilities) {
                if (capability == u"tools" || capability == u"vision")
                    capabilities.append(capability);
            }
            entry.insert(QStringLiteral("capabilities"), capabilities);
            list.append(entry);
        }
        QJsonObject llm{{QStringLiteral("models"), list},
                        {QStringLiteral("server"), m_configuration.upstream.toString()},
                        {QStringLiteral("reachable"), reachable}};
        QJsonObject body{
            {QStringLiteral("api"), apiVersion},
            {QStringLiteral("llm"), llm},
            {QStringLiteral("speech"), QJsonObject{{QStringLiteral("engine"), QStringLiteral("espeak-ng")},
                                                   {QStringLiteral("available"), m_speech->isAvailable()}}},
            {QStringLiteral("image"), QJsonObject{{QStringLiteral("available"), m_image->isServerReachable()},
                                                  {QStringLiteral("server"), m_image->serverURL().toString()}}}};
        QJsonObject storage;
        const QJsonValue root = folderValue(m_configuration.imageModelRoot);
        const QJsonValue hub = folderValue(m_configuration.imageHubCache);
        if (!root.isUndefined())
            storage.insert(QStringLiteral("root"), root);
        if (!hub.isUndefined())
            storage.insert(QStringLiteral("hub_cache"), hub);
        if (!storage.isEmpty())
            body.insert(QStringLiteral("image_storage"), storage);
        guard->respondJSON(200, body);
    };
    // The health answer is due well within the app's two-second probe even when the model
    // server is slow: it then carries the list as last read.
    QTimer::singleShot(healthPatience, exchange, [this, answer] { answer(false, m_knownModels); });
    // Both servers are asked at once; the answer waits for both (or for its patience).
    auto pending = std::make_shared<int>(2);
    auto chat = std::make_shared<std::pair<bool, QList<BridgeModelCatalog::Model>>>();
    const auto oneDone = [pending, chat, answer] {
        if (--*pending == 0)
            answer(chat->first, chat->second);
    };
    m_image->probe(exchange, oneDone);
    m_catalog->models([this, chat, oneDone](bool reachable, const QList<BridgeModelCatalog::Model> &models) {
        if (reachable)
            m_knownModels = models;
        *chat = {reachable, models};
        oneDone();
    });
}

} // namespace tessary
