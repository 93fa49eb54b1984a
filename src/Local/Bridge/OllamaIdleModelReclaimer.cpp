/*
 * Asks for idle Ollama models to be released and reports what became of them. Two paths share one
 * immutable configuration and HTTP session: reclaimIdleModels posts to the bridge and turns every
 * failure into an absent result, while unloadResidentModels talks to Ollama itself and throws with
 * a reason. The second path lists the resident models, unloads them one after another, then polls
 * the list until those names are gone or the settle time has passed. An absent list and an empty
 * list mean different things throughout: the first is a failed look, the second means nothing is
 * loaded.
 */
#include "OllamaIdleModelReclaimer.h"

#include "InferenceError.h"
#include "JsonCoding.h"
#include "JsonWriter.h"
#include "KelvoHTTPClient.h"

#include <QSet>

namespace tessary {

namespace {

using namespace std::chrono_literals;

// Body limit handed to send, 4 x 1,048,576 bytes. A reply flagged bodyExceeded is treated as no
// answer.
constexpr qint64 replyBytes = 4'194'304;

// Appends a relative path to the base's own path with exactly one joining slash added if needed:
// an empty base path gives "/api/ps", and "/x" gives "/x/api/ps". The path argument must not start
// with a slash.
QUrl ollamaEndpoint(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString prefix = base.path();
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    url.setPath(prefix + path);
    return url;
}

// The cast drops any fraction, so 2,500 ms becomes 2,000 ms.
std::chrono::milliseconds wholeSeconds(IdleModelReclaiming::Duration duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration);
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

} // namespace

OllamaIdleModelReclaimer::OllamaIdleModelReclaimer(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QCoro::Task<std::optional<IdleModelReclaiming::Result>>
OllamaIdleModelReclaimer::reclaimIdleModels(std::optional<QString> keep)
{
    // The local copy lives in the coroutine frame, so the configuration stays valid across the
    // co_await even if the reclaimer is destroyed meanwhile.
    const std::shared_ptr<const OllamaIdleModelReclaimer::Configuration> configuration = m_configuration;
    json::JsonWriter body;
    body.beginObject();
    body.key("keep");
    // The key is written in both cases; null stands for no model to keep.
    if (keep)
        body.string(*keep);
    else
        body.null();
    body.endObject();

    KelvoHTTPClient::Request request;
    request.method = QByteArrayLiteral("POST");
    request.url = ollamaEndpoint(configuration->bridgeURL, QStringLiteral("api/ollama/release"));
    request.body = body.take();
    request.contentType = QByteArrayLiteral("application/json");
    // The request outlasts the settle time by ten seconds: the default settle of 10 s gives a 20 s
    // time-out.
    request.timeout = wholeSeconds(configuration->settle) + 10s;
    KelvoHTTPClient::Response response;
    try {
        response = co_await configuration->session->send(request, replyBytes);
    } catch (...) {
        // No cancellation token is passed to this request, so nothing has to be rethrown here,
        // unlike in the two methods below.
        co_return std::nullopt;
    }
    if (response.status != 200 || response.bodyExceeded)
        co_return std::nullopt;
    try {
        const json::JsonNode root(json::parseJson(response.body));
        const json::JsonObjectNode object = root.object();
        Result result;
        result.released = sorted(object.required<QList<QString>>(QLatin1StringView("released")));
        result.busy = sorted(object.required<QList<QString>>(QLatin1StringView("busy")));
        co_return result;
    } catch (const json::JsonCodingError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QList<OllamaIdleModelReclaimer::Resident>>>
OllamaIdleModelReclaimer::residentModels(CancellationToken cancellation)
{
    const std::shared_ptr<const OllamaIdleModelReclaimer::Configuration> configuration = m_configuration;
    KelvoHTTPClient::Request request;
    request.url = ollamaEndpoint(configuration->baseURL, QStringLiteral("api/ps"));
    request.timeout = 2s;
    KelvoHTTPClient::Response response;
    try {
        response = co_await configuration->session->send(request, replyBytes, cancellation);
    } catch (const CancelledError &) {
        // Must come before the catch-all, which would otherwise turn a cancellation into a list
        // that could not be had.
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
    if (response.status != 200 || response.bodyExceeded)
        co_return std::nullopt;
    QList<Resident> resident;
    try {
        const json::JsonNode root(json::parseJson(response.body));
        const json::JsonObjectNode object = root.object();
        // A reply without the key is no answer rather than an empty list; read as empty, it would
        // let unloadResidentModels report models as gone.
        if (!object.has(QLatin1StringView("models")))
            co_return std::nullopt;
        const json::JsonNode modelsNode = object.child(QLatin1StringView("models"));
        const json::JsonArrayNode models = modelsNode.array();
        for (qsizetype index = 0; index < models.size(); ++index) {
            const json::JsonNode entryNode = models.at(index);
            const json::JsonObjectNode entry = entryNode.object();
            Resident model;
            model.name = entry.required<QString>(QLatin1StringView("name"));
            model.model = entry.optional<QString>(QLatin1StringView("model"));
            model.size = entry.optional<std::int64_t>(QLatin1StringView("size"));
            model.sizeVRAM = entry.optional<std::int64_t>(QLatin1StringView("size_vram"));
            // One positive size is enough: size_vram 0 with size 5 counts as resident, while an
            // entry with both sizes absent or zero is skipped.
            if ((model.sizeVRAM && *model.sizeVRAM > 0) || (model.size && *model.size > 0))
                resident.append(std::move(model));
        }
    } catch (const json::JsonCodingError &) {
        co_return std::nullopt;
    }
    co_return resident;
}

QCoro::Task<bool> OllamaIdleModelReclaimer::unloadModel(QString name, CancellationToken cancellation)
{
    const std::shared_ptr<const OllamaIdleModelReclaimer::Configuration> configuration = m_configuration;
    json::JsonWriter body;
    body.beginObject();
    body.key("keep_alive");
    // A keep_alive of 0 in a request without a prompt makes Ollama drop the model at once instead
    // of keeping it loaded for a while.
    body.number(0);
    body.key("model");
    body.string(name);
    body.endObject();
    KelvoHTTPClient::Request request;
    request.method = QByteArrayLiteral("POST");
    request.url = ollamaEndpoint(configuration->baseURL, QStringLiteral("api/generate"));
    request.body = body.take();
    request.contentType = QByteArrayLiteral("application/json");
    request.timeout = 5s;
    try {
        // The reply's body is not read.
        const KelvoHTTPClient::Response response = co_await configuration->session->send(request, 0, cancellation);
        // Success rests on the status alone. With a body limit of 0, bodyExceeded says nothing
        // about the unload and is not consulted.
        co_return response.status == 200;
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<QStringList> OllamaIdleModelReclaimer::unloadResidentModels(CancellationToken cancellation)
{
    const std::shared_ptr<const OllamaIdleModelReclaimer::Configuration> configuration = m_configuration;
    const std::optional<QList<Resident>> before = co_await residentModels(cancellation);
    if (!before)
        throw InferenceError::server(
            QStringLiteral("Resident models could not be checked. Make sure Ollama is running, then retry Unload."));
    QStringList names;
    for (const Resident &model : *before) {
        // A name listed twice is unloaded once and returned once.
        if (!names.contains(model.name))
            names.append(model.name);
    }
    if (names.isEmpty())
        co_return QStringList();
    names.sort();
    for (const QString &name : std::as_const(names)) {
        cancellation.throwIfCancelled();
        const bool acknowledged = co_await unloadModel(name, cancellation);
        // The first refusal ends the loop, so models earlier in the sorted order may already be
        // unloaded when this throws.
        if (!acknowledged)
            throw InferenceError::server(QStringLiteral("Ollama did not acknowledge unloading %1. Refresh the local "
                                                        "runtime before retrying.")
                                             .arg(name));
    }
    AsyncClock &clock = *configuration->clock;
    // The deadline is set after the last acknowledgement, so time spent sending unload requests
    // does not use up the settle time.
    const AsyncClock::Duration deadline = clock.now() + configuration->settle;
    for (;;) {
        cancellation.throwIfCancelled();
        const std::optional<QList<Resident>> now = co_await residentModels(cancellation);
        if (!now)
            throw InferenceError::server(QStringLiteral(
                "Unload was requested, but resident models could not be checked. Refresh the local runtime."));
        QSet<QString> still;
        for (const Resident &model : *now)
            still.insert(model.name);
        // Only names from the first list are waited for; a different model loaded in the meantime
        // does not hold up the result.
        bool gone = true;
        for (const QString &name : std::as_const(names))
            gone = gone && !still.contains(name);
        if (gone)
            co_return QStringList(names);
        // Checked after a look at the list, so there is at least one look even with a settle time
        // of zero, and a model gone at the last look still counts as success.
        if (clock.now() >= deadline)
            throw InferenceError::server(
                QStringLiteral("Some local models are still resident. Another app may be using or reloading them; "
                               "wait for it to finish before retrying Unload."));
        co_await clock.sleep(configuration->interval, cancellation);
    }
}

} // namespace tessary
