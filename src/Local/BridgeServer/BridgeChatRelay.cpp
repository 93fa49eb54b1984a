/*
 * Turns a chat request into a job that streams a reply to the client, taken from the model server
 * or from a script. The request is checked and entered in the job table, then goes to the model
 * server, for Ollama after a memory check. The server's signals feed the job, which passes on
 * whole lines and decides how the reply ends. Jobs leave through `finishJob`, which takes them out
 * of the table and defers their deletion, because their own callbacks may still be running.
 * Guarded pointers cover the asynchronous steps, since client, job and relay can each go while an
 * answer is awaited.
 */
#include "BridgeChatRelay.h"

#include "BridgeModelCatalog.h"
#include "BridgeScenario.h"
#include "HTTPExchange.h"
#include "HTTPUpstreamRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

namespace tessary {

namespace {

using namespace std::chrono_literals;

// An error body is read only for its message, so what exceeds this is discarded instead of held.
constexpr qint64 upstreamErrorBytes = 65'536;
// Counted in UTF-8 bytes: a name of 600 two-byte letters has 1,200 and is refused.
constexpr qsizetype maximumModelNameBytes = 1'024;

// Decimal gigabytes with one decimal: 5,368,709,120 bytes reads "5.4 GB".
QString gigabytes(quint64 bytes)
{
    return QString::number(double(bytes) / 1e9, 'f', 1) + QStringLiteral(" GB");
}

// The model server's own words for a refusal, when it gave any.
QString upstreamMessage(const QByteArray &body, int status)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    QString message;
    if (document.isObject()) {
        // Both {"error": "text"} and {"error": {"message": "text"}} are understood; any other type
        // gives an empty string and falls through to the status text.
        const QJsonValue error = document.object().value(QStringLiteral("error"));
        message = error.isObject() ? error.toObject().value(QStringLiteral("message")).toString() : error.toString();
    }
    // Raw text is shown only when the body is no JSON object, so an object without a message is
    // not put before the user as JSON.
    if (message.trimmed().isEmpty() && !document.isObject())
        message = QString::fromUtf8(body);
    message = message.trimmed().left(500);
    if (message.isEmpty())
        message = QStringLiteral("The model server answered with status %1.").arg(status);
    return message;
}

// The blank line ends the event. Compact JSON escapes line breaks, so a message of several lines
// still fits one "data:" line.
QByteArray errorEvent(const QString &message)
{
    return "data: " + QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact)
           + "\n\n";
}

// The space after the colon is optional, and the whole payload must match, so a chunk that merely
// mentions [DONE] does not end the reply.
bool isDoneLine(QByteArrayView line)
{
    if (!line.startsWith("data:"))
        return false;
    return line.sliced(5).trimmed() == "[DONE]";
}

} // namespace

// One chat job: its client's reply and either its model server request or its script.
class BridgeChatRelay::Job : public QObject {
public:
    Job(QString id, QString model, HTTPExchange *exchange, QObject *parent)
        : QObject(parent)
        , id(std::move(id))
        , model(std::move(model))
        , exchange(exchange)
    {}

    ~Job() override
    {
        // The request is a child of the job and still exists here: QObject deletes children only
        // after this body has run.
        if (upstream)
            upstream->abort();
    }

    // Ends the work now: the model server's connection is closed before this returns, and a
    // client still listening loses its reply, which did not end normally.
    void stop()
    {
        // Set first, so that a finished or failed signal arriving from here on finds the job ended
        // and does nothing.
        ended = true;
        script.stop();
        if (upstream)
            upstream->abort();
        if (exchange && !exchange->isFinished())
            exchange->drop();
    }

    // Relays one piece of the model server's reply, whole lines at a time. An error the
    // server reports inside the reply ends it as the bridge's own error.
    void relay(const QByteArray &chunk)
    {
        // A chunk can end in the middle of a line. With `data: {"x"` and then `:1}` plus a line
        // feed, the first call forwards nothing and the second forwards the whole line.
        partial.append(chunk);
        QByteArray out;
        qsizetype start = 0;
        std::optional<QString> error;
        for (qsizetype end = partial.indexOf('\n'); end >= 0; end = partial.indexOf('\n', start)) {
            QByteArrayView line(partial.constData() + start, end - start);
            if (line.endsWith('\r'))
                line.chop(1);
            start = end + 1;
            // Checked before the line is added to `out`: the lines ahead of an error still reach
            // the client, the server's error line itself does not.
            error = inStreamError(line);
            if (error)
                break;
            out.append(line.data(), line.size());
            out.append('\n');
            if (isDoneLine(line)) {
                // The loop stops before the server's own blank line is read, so the one that
                // completes the event is added here.
                out.append('\n');
                sawDone = true;
                break;
            }
        }
        // Whatever follows the end or an error is thrown away; otherwise just the consumed lines
        // go and the unfinished one stays for the next chunk.
        if (sawDone || error)
            partial.clear();
        else
            partial.remove(0, start);
        if (!out.isEmpty() && exchange) {
            exchange->write(out);
            exchange->flush();
        }
        if (error) {
            failStream(*error);
            return;
        }
        if (sawDone) {
            endStream();
            return;
        }
        // Measured after the whole lines are gone, so a large chunk of short lines passes. Without
        // this limit a server that sends no line feed would make the buffer grow without end.
        if (partial.size() > maximumLineBytes) {
            failStream(QStringLiteral("The model server sent a line longer than the bridge accepts."));
            return;
        }
        // Holds the server back while a slow client catches up; the `drained` connection made in
        // `chat` lets it go on.
        if (exchange && upstream && exchange->pendingBytes() > highWaterBytes)
            upstream->setPaused(true);
    }

    // The model server ended its reply: a last line without its line end still counts, and a
    // reply that never reached "[DONE]" was cut short, which the client must not take for
    // a whole answer.
    void upstreamEnded()
    {
        // The added line feed completes the buffered line, so a final "data: [DONE]" without one
        // ends the stream inside `relay`, which is why `ended` is tested next.
        if (!partial.isEmpty())
            relay("\n");
        if (ended)
            return;
        if (sawDone)
            endStream();
        else
            failStream(QStringLiteral("The model server ended the reply before it was complete."));
    }

    void end()
    {
        ended = true;
        // The callback is cleared before it runs, so it runs once even if it leads back here. It
        // only schedules the job's deletion, so callers up the stack may still touch the job.
        if (onEnded)
            std::exchange(onEnded, nullptr)();
    }

    // Shared by relayed and scripted jobs; a script has no `upstream`, so there only the client's
    // stream is closed.
    void endStream()
    {
        if (upstream)
            upstream->abort();
        if (exchange && !partial.isEmpty()) {
            exchange->write(partial + "\n\n");
            partial.clear();
        }
        if (exchange)
            exchange->endStream();
        end();
    }

    // The client has already received status 200 by now, so the failure has to travel as an event
    // in the stream. The job ends even when the client has gone, or its identifier would stay
    // taken.
    void failStream(const QString &message)
    {
        if (upstream)
            upstream->abort();
        if (exchange) {
            exchange->write(errorEvent(message));
            exchange->endStream();
        }
        end();
    }

    const QString id;
    const QString model;
    // Becomes null when the exchange is destroyed, hence the tests before it is used.
    QPointer<HTTPExchange> exchange;
    // Null for a scripted job, and for a relayed one until `startRelay` has run.
    HTTPUpstreamRequest *upstream = nullptr;
    QByteArray partial;
    QByteArray errorBody;
    QTimer script;
    QJsonArray events;
    qsizetype nextEvent = 0;
    // What the script does after its last event: "stall" leaves the stream open, "drop" cuts it,
    // anything else ends it normally.
    QString then;
    bool sawDone = false;
    bool ended = false;
    std::function<void()> onEnded;
};

std::optional<QString> BridgeChatRelay::inStreamError(QByteArrayView line)
{
    if (!line.startsWith("data:"))
        return std::nullopt;
    const QByteArrayView payload = line.sliced(5).trimmed();
    // A key is the only unescaped "error" a chunk can hold, so only those lines are parsed.
    if (!payload.startsWith('{') || !payload.contains("\"error\""))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray());
    if (!document.isObject() || !document.object().contains(QStringLiteral("error")))
        return std::nullopt;
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    // A null error means none, so {"error": null} is forwarded like any other line.
    if (error.isNull())
        return std::nullopt;
    QString message =
        (error.isObject() ? error.toObject().value(QStringLiteral("message")).toString() : error.toString()).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("The model server reported an error without a reason.");
    return message.left(500);
}

BridgeChatRelay::BridgeChatRelay(const BridgeConfiguration &configuration, BridgeModelCatalog &catalog, QObject *parent)
    : QObject(parent)
    , m_configuration(configuration)
    , m_catalog(catalog)
{}

BridgeChatRelay::~BridgeChatRelay()
{
    // Has to happen in this body: the base class deletes the jobs only after `m_jobs` is gone.
    stopAll();
}

bool BridgeChatRelay::isJobIdentifier(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

QStringList BridgeChatRelay::modelsInUse() const
{
    QStringList models;
    for (const Job *job : m_jobs) {
        if (!models.contains(job->model))
            models.append(job->model);
    }
    return models;
}

void BridgeChatRelay::stopAll()
{
    // A copy, because `finishJob` removes entries from the table during the loop.
    const QList<Job *> jobs = m_jobs.values();
    for (Job *job : jobs) {
        job->onEnded = nullptr;
        job->stop();
        finishJob(job);
    }
}

void BridgeChatRelay::finishJob(Job *job)
{
    // Compared by pointer, so finishing a job late cannot remove a newer one that has taken the
    // same identifier.
    if (m_jobs.value(job->id) == job)
        m_jobs.remove(job->id);
    job->onEnded = nullptr;
    job->deleteLater();
}

void BridgeChatRelay::chat(HTTPExchange *exchange, const std::optional<QJsonObject> &scripted)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(exchange->body(), &parseError);
    const QJsonObject request = document.object();
    const QString model = request.value(QStringLiteral("model")).toString();
    const QString id = request.value(QStringLiteral("job")).toString();
    if (!document.isObject() || model.isEmpty() || model.toUtf8().size() > maximumModelNameBytes || !isJobIdentifier(id)
        || !request.value(QStringLiteral("messages")).isArray()) {
        exchange->respondError(400, QStringLiteral("The chat request is not valid."), QStringLiteral("bad_request"));
        return;
    }
    // A second job under the same identifier would replace the first in the table, and the first
    // could no longer be cancelled.
    if (m_jobs.contains(id)) {
        exchange->respondError(409, QStringLiteral("A job with this identifier is running."),
                               QStringLiteral("duplicate_job"));
        return;
    }
    // A stop can overtake the request it belongs to. The identifier stays remembered, so a retry
    // with it is refused too.
    if (m_stoppedBeforeSeen.contains(id)) {
        exchange->respondError(409, QStringLiteral("This job was stopped before it started."),
                               QStringLiteral("cancelled"));
        return;
    }

    auto *job = new Job(id, model, exchange, this);
    m_jobs.insert(id, job);
    QPointer<Job> guard(job);
    job->onEnded = [this, guard] {
        if (guard)
            finishJob(guard);
    };
    // The job is the context of both connections, so they end with it and the raw pointer is not
    // used after its deletion.
    connect(exchange, &HTTPExchange::clientGone, job, [this, job] {
        job->stop();
        finishJob(job);
    });
    connect(exchange, &HTTPExchange::drained, job, [job] {
        if (job->upstream)
            job->upstream->setPaused(false);
    });

    if (scripted) {
        const QJsonObject reply = *scripted;
        const int status = reply.value(QStringLiteral("status")).toInt(200);
        // Only a reply with status 200, `events` and no `answer` is streamed; the rest are
        // answered in one piece.
        if (status != 200 || reply.contains(QStringLiteral("answer")) || !reply.contains(QStringLiteral("events"))) {
            BridgeScenario::answer(exchange, reply);
            // With "none" the job stays in the table, so it counts as running until the client
            // goes or a stop arrives.
            if (reply.value(QStringLiteral("answer")).toString() != u"none")
                finishJob(job);
            return;
        }
        job->events = reply.value(QStringLiteral("events")).toArray();
        job->then = reply.value(QStringLiteral("then")).toString(QStringLiteral("end"));
        exchange->beginStream(200, "text/event-stream; charset=utf-8");
        // Sends one event per call. With two events the first call sends one and returns; the
        // second sends the other and performs the ending in the same call.
        const auto step = [job] {
            if (job->ended || !job->exchange)
                return;
            if (job->nextEvent < job->events.size()) {
                job->exchange->write(job->events.at(job->nextEvent++).toString().toUtf8());
                job->exchange->flush();
                if (job->nextEvent < job->events.size())
                    return;
            }
            job->script.stop();
            if (job->then == u"stall")
                return;
            if (job->then == u"drop") {
                job->exchange->drop();
                job->end();
                return;
            }
            job->endStream();
        };
        const int pace = reply.value(QStringLiteral("pace_ms")).toInt(0);
        connect(&job->script, &QTimer::timeout, job, step);
        if (pace > 0 && !job->events.isEmpty()) {
            job->script.start(pace);
        } else {
            while (!job->ended && job->exchange && job->nextEvent < job->events.size())
                step();
            // Without events the loop above does nothing, so one call is needed to carry out
            // `then`.
            if (job->events.isEmpty())
                step();
        }
        return;
    }

    const bool loadAnyway = request.value(QStringLiteral("load_anyway")).toBool(false);
    if (loadAnyway || m_configuration.upstreamKind != BridgeConfiguration::UpstreamKind::ollama)
        startRelay(job, request);
    else
        checkMemoryThenRelay(job, request);
}

// Asks first for the model's size, then whether it is loaded. A stop can fall between the answers,
// so each callback tests the guards and `ended` again.
void BridgeChatRelay::checkMemoryThenRelay(Job *job, QJsonObject request)
{
    QPointer<Job> guard(job);
    QPointer<BridgeChatRelay> self(this);
    m_catalog.models([self, guard, request](bool reachable, QList<BridgeModelCatalog::Model> models) {
        if (!self || !guard || guard->ended)
            return;
        // A server that cannot list its models gets the request anyway: its answer says why.
        const QString wanted = BridgeModelCatalog::canonicalName(guard->model);
        // Zero stands for an unknown size, which lets the request through unchecked.
        quint64 requirement = 0;
        for (const BridgeModelCatalog::Model &model : models) {
            if (BridgeModelCatalog::canonicalName(model.name) == wanted) {
                requirement = BridgeModelCatalog::memoryRequirement(model.size);
                break;
            }
        }
        if (!reachable || requirement == 0) {
            self->startRelay(guard, request);
            return;
        }
        self->m_catalog.residentModels([self, guard, request, wanted,
                                        requirement](std::optional<QStringList> resident) {
            if (!self || !guard || guard->ended)
                return;
            bool loaded = false;
            for (const QString &name : resident.value_or(QStringList())) {
                if (BridgeModelCatalog::canonicalName(name) == wanted)
                    loaded = true;
            }
            const SystemResourceSnapshot reading = self->m_configuration.resources();
            const quint64 total = reading.totalMemoryBytes;
            // Unsigned subtraction would wrap if more were active than the total. With 16 GB in
            // all and 12 GB active, 4 GB are free: a model needing 5 GB is refused, but may be
            // loaded anyway because 5 is within 16.
            const quint64 free = total > reading.activeMemoryBytes ? total - reading.activeMemoryBytes : 0;
            if (loaded || total == 0 || requirement <= free) {
                self->startRelay(guard, request);
                return;
            }
            QJsonObject refusal{
                {QStringLiteral("error"),
                 QStringLiteral("%1 needs about %2 of memory to load, but only %3 is free. Close memory-heavy apps, "
                                "or load it anyway.")
                     .arg(guard->model, gigabytes(requirement), gigabytes(free))},
                {QStringLiteral("code"), QStringLiteral("insufficient_memory")},
                {QStringLiteral("can_load_anyway"), requirement <= total}};
            if (guard->exchange)
                guard->exchange->respondJSON(503, refusal);
            self->finishJob(guard);
        });
    });
}

void BridgeChatRelay::startRelay(Job *job, QJsonObject request)
{
    request.remove(QStringLiteral("job"));
    request.remove(QStringLiteral("load_anyway"));
    // Replaces whatever the client asked for, since `relay` reads only a stream of events. The two
    // fields removed above are meant for the bridge itself.
    request.insert(QStringLiteral("stream"), true);
    request.insert(QStringLiteral("stream_options"), QJsonObject{{QStringLiteral("include_usage"), true}});
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);

    HTTPUpstreamRequest::Options options;
    options.connectTimeout = 5000ms;
    // A model may take long to load before its first token; the client waits as long.
    options.idleTimeout = 300'000ms;
    auto *upstream = new HTTPUpstreamRequest(m_configuration.upstreamEndpoint(QStringLiteral("/v1/chat/completions")),
                                             "POST", body, "application/json", options, job);
    job->upstream = upstream;
    const QString server = m_configuration.upstream.authority();

    // The client's stream opens only on a 2xx head, so a refusal can still be answered with an
    // error status of its own.
    connect(upstream, &HTTPUpstreamRequest::headReceived, job, [job] {
        const int status = job->upstream->head().status;
        if (status >= 200 && status <= 299 && job->exchange)
            job->exchange->beginStream(200, "text/event-stream; charset=utf-8");
    });
    connect(upstream, &HTTPUpstreamRequest::bodyReceived, job, [job](const QByteArray &chunk) {
        const int status = job->upstream->head().status;
        if (status >= 200 && status <= 299) {
            job->relay(chunk);
            return;
        }
        // With 60,000 bytes held and a chunk of 10,000, only 5,536 are added.
        if (job->errorBody.size() < upstreamErrorBytes)
            job->errorBody.append(chunk.left(upstreamErrorBytes - job->errorBody.size()));
    });
    const auto refuse = [job] {
        const int status = job->upstream->head().status;
        if (job->exchange)
            job->exchange->respondError(502, upstreamMessage(job->errorBody, status), QStringLiteral("upstream_error"));
        job->end();
    };
    connect(upstream, &HTTPUpstreamRequest::finished, job, [job, refuse] {
        if (job->ended)
            return;
        const int status = job->upstream->head().status;
        if (status >= 200 && status <= 299)
            job->upstreamEnded();
        else
            refuse();
    });
    connect(upstream, &HTTPUpstreamRequest::failed, job, [job, refuse, server](const QString &reason) {
        if (job->ended)
            return;
        // Without a head nothing has gone to the client, so a plain 503 is still possible; after a
        // 2xx head the error must go into the open stream.
        if (!job->upstream->hasHead()) {
            if (job->exchange)
                job->exchange->respondError(
                    503,
                    QStringLiteral("The model server at %1 is not answering (%2). Start Ollama, then try again.")
                        .arg(server, reason),
                    QStringLiteral("upstream_unavailable"));
            job->end();
            return;
        }
        const int status = job->upstream->head().status;
        if (status >= 200 && status <= 299)
            job->failStream(QStringLiteral("The model server stopped the reply: %1").arg(reason));
        else
            refuse();
    });
    // Started after the connections are made, so no signal is missed.
    upstream->start();
}

void BridgeChatRelay::cancel(HTTPExchange *exchange, const QString &id, const std::optional<QJsonObject> &scripted)
{
    // A scripted cancel only answers; it leaves the job table alone.
    if (scripted) {
        BridgeScenario::answer(exchange, *scripted);
        return;
    }
    if (Job *job = m_jobs.value(id)) {
        // The stop is confirmed only now that the job's connections are closed.
        job->onEnded = nullptr;
        job->stop();
        finishJob(job);
    } else if (isJobIdentifier(id) && !m_stoppedBeforeSeen.contains(id)) {
        // Also reached for a job that has already ended, which then cannot be started again under
        // that identifier while it is remembered.
        m_stoppedBeforeSeen.append(id);
        if (m_stoppedBeforeSeen.size() > rememberedStops)
            m_stoppedBeforeSeen.removeFirst();
    }
    exchange->respondJSON(200, QJsonObject{{QStringLiteral("stopped"), true}});
}

} // namespace tessary
