#include "KelvoInferenceBackend.h"

#include "InferenceError.h"
#include "JsonCodingError.h"
#include "KelvoBridgeWire.h"
#include "KelvoHTTPClient.h"
#include "KelvoReplyDecoding.h"
#include "KelvoReplyLines.h"
#include "KelvoTransportError.h"
#include "LocalTextStopPending.h"
#include "TaskHandle.h"
#include "ToolStreamDecoder.h"

#include <QCoro/QCoroFuture>
#include <QUuid>

namespace tessary {

namespace {

using KelvoFields = KelvoInferenceBackend::Fields;
using KelvoContinuation = AsyncStream<InferenceEvent>::Continuation;

// The most of a backlog read as one batch.
constexpr qsizetype backlogBatchBytes = 1'048'576;

// Health replies carry a model list; a bridge is not trusted with more than this.
constexpr qint64 healthBodyBytes = 4'194'304;

const QString stopNotConfirmed = QStringLiteral("The local bridge has not confirmed text cleanup.");
const QString requirementNotVerified =
    QStringLiteral("The selected local model's memory requirement could not be verified. Refresh models before "
                   "retrying.");

// What one chat request has reached; shared by its producer, its stop and its cleanup, all on
// the main thread.
struct Submission {
    bool sent = false;
    bool confirmed = false;
    bool checkedFailure = false;
};

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isClipModel(const QString &name)
{
    return name.toLower().contains(QStringLiteral("clip"));
}

// The health body, or the error the failure to get it stands for. `notHTTP` is the error of a
// reply that is not HTTP at all.
QCoro::Task<QByteArray> healthBody(std::shared_ptr<const KelvoFields> fields, InferenceError notHTTP)
{
    KelvoHTTPClient::Request request;
    request.url = fields->url(QStringLiteral("api/health"));
    request.timeout = fields->timeouts.health;
    KelvoHTTPClient::Response response;
    try {
        response = co_await fields->session->send(request, healthBodyBytes);
    } catch (const KelvoTransportError &error) {
        if (error.isNotHTTP())
            throw notHTTP;
        if (error.meansUnreachable())
            throw InferenceError::kelvoUnavailable();
        throw;
    }
    if (!isSuccess(response.status))
        throw InferenceError::kelvoUnavailable();
    if (response.bodyExceeded)
        throw InferenceError::invalidResponse();
    co_return std::move(response.body);
}

QCoro::Task<QList<KelvoBridgeWire::Model>> fetchHealth(std::shared_ptr<const KelvoFields> fields)
{
    const QByteArray body = co_await healthBody(fields, InferenceError::invalidResponse());
    co_return KelvoBridgeWire::decodeHealthModels(body);
}

QCoro::Task<> checkBridgeContract(std::shared_ptr<const KelvoFields> fields)
{
    const QByteArray body = co_await healthBody(fields, InferenceError::kelvoUnavailable());
    const std::optional<std::int64_t> api = KelvoBridgeWire::decodeContract(body);
    if (!api || *api < KelvoBridgeWire::requiredAPIVersion)
        throw InferenceError::server(
            QStringLiteral("Restart the local bridge before loading a model. This app requires the bridge's memory "
                           "safeguards (version %1).")
                .arg(KelvoBridgeWire::requiredAPIVersion));
}

QCoro::Task<> stopJob(std::shared_ptr<const KelvoFields> fields, QString job)
{
    KelvoHTTPClient::Request request;
    request.method = QByteArrayLiteral("POST");
    request.url = fields->url(QStringLiteral("api/chat/cancel/") + job);
    request.timeout = fields->timeouts.stop;
    const KelvoHTTPClient::Response response = co_await fields->session->send(request, KelvoBridgeWire::errorBodyBytes);
    if (!KelvoBridgeWire::confirmsStop(response.status, response.body, response.bodyExceeded))
        throw InferenceError::server(stopNotConfirmed);
}

QCoro::Task<> stopAndConfirm(std::shared_ptr<const KelvoFields> fields, QString job,
                             std::shared_ptr<Submission> submission)
{
    co_await stopJob(fields, job);
    submission->confirmed = true;
}

LocalTextStopPending pendingStop(std::shared_ptr<const KelvoFields> fields, QString job,
                                 std::shared_ptr<Submission> submission)
{
    return LocalTextStopPending([fields, job, submission] { return stopAndConfirm(fields, job, submission); }, false);
}

QCoro::Task<> confirmCleanup(TaskHandle producer, std::shared_ptr<Submission> submission,
                             std::shared_ptr<const KelvoFields> fields, QString job)
{
    co_await producer.waitFinished();
    if (!submission->sent || submission->confirmed)
        co_return;
    if (!std::exchange(submission->checkedFailure, true))
        throw pendingStop(fields, job, submission);
    co_await stopAndConfirm(fields, job, submission);
}

// Reads a refusal's error body, at most the limit; what it holds is decoded as it is.
QCoro::Task<QByteArray> errorBody(std::shared_ptr<KelvoHTTPExchange> exchange, CancellationToken token)
{
    QByteArray body;
    for (;;) {
        const std::optional<QByteArray> piece = co_await exchange->next(token);
        if (!piece)
            break;
        body += *piece;
        if (body.size() >= KelvoBridgeWire::errorBodyBytes) {
            body.truncate(KelvoBridgeWire::errorBodyBytes);
            break;
        }
    }
    exchange->abort();
    co_return body;
}

// Steps 1 to 8 of one chat request: the version gate, the request, the reply as events.
QCoro::Task<> relayReply(std::shared_ptr<const KelvoFields> fields, QString model, QString job,
                         QList<ChatMessage> messages, QList<ToolDefinition> tools, std::optional<ToolChoice> toolChoice,
                         std::shared_ptr<Submission> submission, KelvoContinuation out, CancellationToken token)
{
    co_await checkBridgeContract(fields);
    token.throwIfCancelled();
    KelvoHTTPClient::Request request;
    request.method = QByteArrayLiteral("POST");
    request.url = fields->url(QStringLiteral("api/chat"));
    request.contentType = QByteArrayLiteral("application/json");
    request.timeout = fields->timeouts.chat;
    request.body = KelvoBridgeWire::encodeChatRequest(model, job, messages, tools, toolChoice, fields->loadAnyway);
    submission->sent = true;
    const std::shared_ptr<KelvoHTTPExchange> exchange = fields->session->open(std::move(request));

    int status = 0;
    try {
        status = co_await exchange->status(token);
    } catch (const KelvoTransportError &error) {
        if (error.isNotHTTP() || error.meansUnreachable())
            throw InferenceError::kelvoUnavailable();
        throw;
    }
    if (!isSuccess(status)) {
        const QByteArray body = co_await errorBody(exchange, token);
        std::rethrow_exception(KelvoBridgeWire::refusalError(body));
    }

    const auto decoder = std::make_shared<ToolStreamDecoder>();
    KelvoReplyLines lines;
    bool completed = false;
    bool sawData = false;
    while (!completed) {
        const std::optional<QByteArray> piece = co_await exchange->next(token);
        QList<QByteArray> complete = piece ? lines.append(*piece) : lines.finish();
        // A backlog that has already arrived goes to the worker as one batch (within a bound),
        // not one hand-over per piece. A piece that cannot be split fails once the lines
        // before it are read, as it would have when read on its own.
        std::exception_ptr unsplit;
        for (qsizetype gathered = piece ? piece->size() : 0;
             piece && gathered < backlogBatchBytes && exchange->hasBodyAtHand() && holdsBacklog(complete);) {
            const std::optional<QByteArray> more = co_await exchange->next(token);
            if (!more)
                break;
            gathered += more->size();
            try {
                complete += lines.append(*more);
            } catch (...) {
                unsplit = std::current_exception();
                break;
            }
        }
        QList<DecodedReplyLine> decoded;
        if (holdsBacklog(complete))
            decoded = co_await decodeReplyLinesAside(complete, decoder);
        else
            decoded = decodeReplyLines(complete, *decoder);
        for (const DecodedReplyLine &line : decoded) {
            token.throwIfCancelled();
            if (line.failure)
                std::rethrow_exception(line.failure);
            sawData = sawData || line.isData;
            for (const InferenceEvent &event : line.events) {
                out.yield(event);
                completed = completed || event.kind() == InferenceEvent::Kind::completed;
            }
            // The answer ends at "[DONE]": a bridge that keeps the reply open after it is
            // not waited for.
            if (completed)
                break;
        }
        if (unsplit && !completed)
            std::rethrow_exception(unsplit);
        if (!piece)
            break;
    }
    exchange->abort();
    // An empty body is no answer either.
    if (!sawData)
        throw InferenceError::invalidResponse();
    if (!completed) {
        for (const InferenceEvent &event : decoder->completedCalls())
            out.yield(event);
        out.yield(InferenceEvent::completed());
    }
}

QCoro::Task<> produce(std::shared_ptr<const KelvoFields> fields, QString model, QString job,
                      QList<ChatMessage> messages, QList<ToolDefinition> tools, std::optional<ToolChoice> toolChoice,
                      std::shared_ptr<Submission> submission, KelvoContinuation out, CancellationToken token)
{
    std::exception_ptr failure;
    try {
        co_await relayReply(fields, model, job, std::move(messages), std::move(tools), std::move(toolChoice),
                            submission, out, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!submission->sent) {
        if (failure)
            out.fail(failure);
        else
            out.finish();
        co_return;
    }
    // Every job that was sent is stopped, however its reply ended; the stop is not cancelled
    // with this producer.
    bool stopped = true;
    try {
        co_await stopJob(fields, job);
    } catch (...) {
        stopped = false;
    }
    submission->confirmed = stopped;
    if (!stopped)
        out.fail(pendingStop(fields, job, submission));
    else if (failure)
        out.fail(failure);
    else
        out.finish();
}

} // namespace

QUrl KelvoInferenceBackend::Fields::url(const QString &path) const
{
    QUrl result = baseURL;
    QString base = baseURL.path();
    if (!base.endsWith(u'/'))
        base += u'/';
    result.setPath(base + path);
    return result;
}

QUrl KelvoInferenceBackend::defaultBaseURL()
{
    return QUrl(QStringLiteral("http://127.0.0.1:5300"));
}

KelvoInferenceBackend::KelvoInferenceBackend(QUrl baseURL, std::shared_ptr<KelvoHTTPClient> session, bool loadAnyway)
    : KelvoInferenceBackend(std::move(baseURL), std::move(session), loadAnyway, Timeouts())
{}

KelvoInferenceBackend::KelvoInferenceBackend(QUrl baseURL, std::shared_ptr<KelvoHTTPClient> session, bool loadAnyway,
                                             Timeouts timeouts)
    : m_fields(
        std::make_shared<const KelvoFields>(Fields{std::move(baseURL), std::move(session), loadAnyway, timeouts}))
{}

QCoro::Task<QList<LocalModel>> KelvoInferenceBackend::listModels()
{
    const std::shared_ptr<const KelvoFields> fields = m_fields;
    const QList<KelvoBridgeWire::Model> models = co_await fetchHealth(fields);
    QList<LocalModel> result;
    for (const KelvoBridgeWire::Model &model : models) {
        if (!isClipModel(model.name))
            result.append(LocalModel{model.name, model.gb});
    }
    co_return result;
}

QCoro::Task<QList<ModelDescriptor>> KelvoInferenceBackend::localModels()
{
    const std::shared_ptr<const KelvoFields> fields = m_fields;
    const QList<KelvoBridgeWire::Model> models = co_await fetchHealth(fields);
    QList<ModelDescriptor> result;
    for (const KelvoBridgeWire::Model &model : models) {
        if (isClipModel(model.name))
            continue;
        ModelDescriptor descriptor;
        descriptor.id = ModelID(ProviderID::localKelvo, model.name);
        descriptor.displayName = QString(model.name).remove(QStringLiteral(":latest"));
        descriptor.capabilities = {ModelCapability::chat};
        if (model.hasCapability(QStringLiteral("tools")))
            descriptor.capabilities.insert(ModelCapability::tools);
        if (model.hasCapability(QStringLiteral("vision")))
            descriptor.capabilities.insert(ModelCapability::vision);
        descriptor.provenance = CatalogProvenance::local;
        descriptor.capabilityStatuses = ModelDescriptor::derivedCapabilityStatuses(
            descriptor.capabilities, CapabilityEvidenceSource::curatedVerification);
        descriptor.endpointFamily = ProviderEndpointFamily::unknown;
        descriptor.stability = ModelStability::unknown;
        descriptor.routingPolicy = model.isRemote() ? ModelRoutingPolicy::direct : ModelRoutingPolicy::local;
        descriptor.memoryRequirementBytes = model.memoryRequirementBytes;
        result.append(std::move(descriptor));
    }
    co_return result;
}

QCoro::Task<quint64> KelvoInferenceBackend::memoryRequirement(QString model)
{
    const std::shared_ptr<const KelvoFields> fields = m_fields;
    const QList<KelvoBridgeWire::Model> models = co_await fetchHealth(fields);
    for (const KelvoBridgeWire::Model &entry : models) {
        if (entry.name != model)
            continue;
        if (!entry.isRemote() && entry.memoryRequirementBytes && *entry.memoryRequirementBytes > 0)
            co_return quint64(*entry.memoryRequirementBytes);
        break;
    }
    throw InferenceError::server(requirementNotVerified);
}

AsyncStream<InferenceEvent> KelvoInferenceBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                                   QList<ToolDefinition> tools,
                                                                   std::optional<ToolChoice> toolChoice,
                                                                   GenerationContext context)
{
    const QString job = QUuid::createUuid().toString(QUuid::Id128);
    auto submission = std::make_shared<Submission>();
    auto [stream, continuation] = AsyncStream<InferenceEvent>::make();
    const std::shared_ptr<const KelvoFields> fields = m_fields;
    TaskHandle producer = TaskHandle::start(
        [fields, model, job, messages, tools, toolChoice, submission, out = continuation](CancellationToken token) {
            return produce(fields, model, job, messages, tools, toolChoice, submission, out, token);
        },
        context.cancellation);
    if (context.cleanup) {
        context.cleanup->add(
            [producer, submission, fields, job] { return confirmCleanup(producer, submission, fields, job); });
    }
    continuation.setOnTermination([producer](StreamTermination how) {
        if (how == StreamTermination::cancelled)
            producer.cancel();
    });
    return std::move(stream);
}

std::shared_ptr<ToolSupportingInferenceBackend> KelvoInferenceBackend::withLoadAnyway() const
{
    return std::make_shared<KelvoInferenceBackend>(m_fields->baseURL, m_fields->session, true, m_fields->timeouts);
}

} // namespace tessary
