/*
 * Asks the local services for their state over HTTP and gathers the answers into one StackHealth.
 * checkHealth starts a fetchProbe for each address that probeURL builds; a missing body means no
 * answer, and a present one goes to StackHealthReading. Unloading takes another path, through an
 * OllamaIdleModelReclaimer set up with the same client and addresses.
 */
#include "StackService.h"

#include "KelvoHTTPClient.h"
#include "OllamaIdleModelReclaimer.h"
#include "RuntimeLocations.h"

namespace tessary {

namespace {

// Health replies are small documents; a longer one is read this far and then not parsed.
constexpr qint64 probeBodyLimit = 1'048'576;

// Keeps a path prefix of the base: base path "/a/" with "/api/ps" gives "/a/api/ps". An invalid or
// relative base gives an empty URL, which fetchProbe turns down without sending.
QUrl probeURL(const QUrl &base, const QString &path)
{
    if (!base.isValid() || base.isRelative())
        return {};
    QUrl url = base;
    QString basePath = url.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path);
    url.setQuery(QString());
    return url;
}

} // namespace

StackService::StackService(std::shared_ptr<KelvoHTTPClient> session, std::shared_ptr<ManagedProcessLaunching> launcher,
                           Endpoints endpoints)
    : m_session(std::move(session))
    , m_launcher(std::move(launcher))
    , m_endpoints(std::move(endpoints))
{}

// Both parameters are taken by value because checkHealth passes a temporary URL and the coroutine
// outlives that expression.
QCoro::Task<std::optional<QByteArray>> StackService::fetchProbe(QUrl url, CancellationToken cancellation) const
{
    if (!url.isValid() || !m_session)
        co_return std::nullopt;
    KelvoHTTPClient::Request request;
    request.url = url;
    request.timeout = probeTimeout;
    try {
        const KelvoHTTPClient::Response response =
            co_await m_session->send(std::move(request), probeBodyLimit, cancellation);
        if (response.status < 200 || response.status > 299)
            co_return std::nullopt;
        co_return response.body;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<StackHealth> StackService::checkHealth(QUrl stackRoot, CancellationToken cancellation) const
{
    // Started together (a task runs until its first wait), awaited in order: the check takes
    // as long as the slowest probe.
    auto bridge = fetchProbe(probeURL(m_endpoints.bridge, QStringLiteral("/api/health")), cancellation);
    auto tags = fetchProbe(probeURL(m_endpoints.ollama, QStringLiteral("/api/tags")), cancellation);
    // Feeds the list of resident models only; whether Ollama counts as up is decided by the tags
    // probe.
    auto resident = fetchProbe(probeURL(m_endpoints.ollama, QStringLiteral("/api/ps")), cancellation);
    auto speech = fetchProbe(probeURL(m_endpoints.speech, QStringLiteral("/v1/models")), cancellation);
    const std::optional<QByteArray> bridgeBody = co_await std::move(bridge);
    const std::optional<QByteArray> tagsBody = co_await std::move(tags);
    const std::optional<QByteArray> residentBody = co_await std::move(resident);
    const std::optional<QByteArray> speechBody = co_await std::move(speech);

    StackHealth health;
    // A 2xx reply is enough, so a service with an empty or unreadable body still counts as up.
    health.kelvo = bridgeBody.has_value();
    health.ollama = tagsBody.has_value();
    health.speech = speechBody.has_value();
    // On Linux the images come from an image server the user runs; the bridge says whether it
    // answers.
    Q_UNUSED(stackRoot);
    if (health.kelvo)
        StackHealthReading::readBridgeReply(*bridgeBody, health);
    if (tagsBody)
        health.installedModels = StackHealthReading::ollamaModelNames(*tagsBody);
    if (residentBody)
        health.residentModels = StackHealthReading::ollamaModelNames(*residentBody);
    co_return health;
}

QCoro::Task<QStringList> StackService::unloadResidentModels() const
{
    OllamaIdleModelReclaimer::Configuration configuration;
    configuration.baseURL = m_endpoints.ollama;
    configuration.bridgeURL = m_endpoints.bridge;
    configuration.session = m_session;
    configuration.settle = std::chrono::seconds(10);
    configuration.interval = std::chrono::milliseconds(250);
    configuration.memoryWait = std::chrono::seconds(3);
    OllamaIdleModelReclaimer reclaimer(std::move(configuration));
    // Awaited here, not handed on as a task, because the reclaimer is a local of this coroutine
    // and must live until its work ends.
    co_return co_await reclaimer.unloadResidentModels();
}

} // namespace tessary
