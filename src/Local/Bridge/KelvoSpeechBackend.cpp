/*
 * Generates speech through the bridge in two requests, one that makes a clip and one that
 * downloads it, while holding a memory lease from the admission object. generateSpeech takes the
 * lease, checks the bridge and the memory budget, then calls speakAndFetch. A failure before the
 * clip is asked for releases the lease at once; a later failure records the request ID and lease
 * in pendingStops, and stopAll releases the lease only when the bridge confirms the stop.
 * stopSpeech runs the same walk, so stops left unconfirmed by earlier calls are tried again.
 */
#include "KelvoSpeechBackend.h"

#include "InferenceError.h"
#include "JsonCoding.h"
#include "JsonWriter.h"
#include "LocalMemoryBudget.h"
#include "LocalMemoryShortfall.h"
#include "ProviderHTTPError.h"
#include "ProviderTransport.h"
#include "ProviderTransportError.h"
#include "SpeechError.h"
#include "SpeechPendingStops.h"
#include "TessaryAdmission.h"
#include "validateSpeechWAV.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>

namespace tessary {

namespace {

using namespace std::chrono_literals;

constexpr qint64 voicesBytes = 262'144;
constexpr qint64 healthBytes = 262'144;
constexpr qint64 speakBytes = 16'384;
constexpr qint64 audioBytes = 16'777'216;
constexpr qint64 cancelBytes = 4'096;
constexpr int lookedAtVoices = 256;
constexpr std::int64_t cancellingAPIVersion = 14;

// The anchored pattern must cover the text to its very end, so a valid name followed by a newline
// does not match.
bool matchesWhole(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// One rule serves both acceptsInput and availableVoices, so a listed voice is not refused later
// because of its name.
bool isVoiceName(const QString &text)
{
    return matchesWhole(QStringLiteral("[A-Za-z0-9_-]{1,80}"), text);
}

// Joins with one slash whether or not the base path ends in one: "/bridge" and "api/tts" give
// "/bridge/api/tts". The path must come without a leading slash, or the slash would be doubled.
QUrl speechEndpoint(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString prefix = base.path();
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    url.setPath(prefix + path);
    return url;
}

ResponsePolicy policyFor(const KelvoSpeechBackend::Configuration &configuration, qint64 maximumBytes)
{
    return ResponsePolicy{ProviderID::localKelvo, configuration.baseURL, maximumBytes, true};
}

ProviderRequest requestFor(const QUrl &url, std::chrono::milliseconds timeout, QByteArray method = "GET",
                           QByteArray body = {})
{
    ProviderRequest request;
    request.request = QNetworkRequest(url);
    // Qt applies this limit to time in which no bytes move, so a slow transfer that keeps
    // progressing is not cut off by it.
    request.request.setTransferTimeout(int(timeout.count()));
    request.method = std::move(method);
    request.body = std::move(body);
    // The stop request is a POST without a body and so carries no content type.
    if (!request.body.isEmpty())
        request.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

SpeechError speechError(SpeechError::Case errorCase)
{
    return SpeechError(errorCase);
}

// Step 8 of a generation: speak, then fetch and check the clip.
QCoro::Task<QByteArray> speakAndFetch(std::shared_ptr<const KelvoSpeechBackend::Configuration> configuration,
                                      QString text, QString voice, double speed, QString requestID,
                                      CancellationToken cancellation)
{
    json::JsonWriter payload;
    payload.beginObject();
    payload.key("text");
    payload.string(text);
    payload.key("voice");
    payload.string(voice);
    payload.key("speed");
    payload.number(speed);
    payload.key("request_id");
    payload.string(requestID);
    payload.key("model");
    payload.string(KelvoSpeechBackend::speechModel);
    payload.key("ephemeral");
    payload.boolean(true);
    payload.endObject();

    ProviderDataResponse spoken;
    std::optional<SpeechError> failure;
    try {
        spoken = co_await configuration->transport->data(
            requestFor(speechEndpoint(configuration->baseURL, QStringLiteral("api/tts")), 180s, "POST", payload.take()),
            policyFor(*configuration, speakBytes), cancellation);
    } catch (const CancelledError &) {
        // This handler must stand before the general one, which would report a cancellation as
        // unavailable.
        throw;
    } catch (const ProviderTransportError &error) {
        if (error.errorCase() == ProviderTransportError::Case::http && error.httpError()) {
            const int status = error.httpError()->statusCode();
            if (status == 503) {
                failure = speechError(SpeechError::Case::unavailable);
            } else if (status == 504) {
                // A 504 counts as timedOut only when its body is a JSON object with the code
                // "timeout". An absent or unreadable body parses to a null document and gives
                // generationFailed.
                const QString body = error.httpError()->body() ? error.httpError()->body()->description() : QString();
                const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
                const bool timeout =
                    document.isObject() && document.object().value(QStringLiteral("code")) == QStringLiteral("timeout");
                failure = speechError(timeout ? SpeechError::Case::timedOut : SpeechError::Case::generationFailed);
            } else {
                failure = speechError(SpeechError::Case::generationFailed);
            }
        } else {
            failure = speechError(SpeechError::Case::unavailable);
        }
    } catch (...) {
        failure = speechError(SpeechError::Case::unavailable);
    }
    if (failure) {
        // A cancelled request can also surface as a transport failure, so a cancellation takes
        // precedence over unavailable. The other cases are thrown as they are.
        if (failure->errorCase() == SpeechError::Case::unavailable)
            cancellation.throwIfCancelled();
        throw *failure;
    }
    cancellation.throwIfCancelled();

    const json::JsonNode root(json::parseJson(spoken.body));
    const QString url = root.object().required<QString>(QLatin1StringView("url"));
    // The reply decides what is fetched next, so only a path of this exact shape is accepted; a
    // full URL or any other path on the bridge ends as invalidOutput.
    if (!matchesWhole(QStringLiteral("/out/\\.ephemeral/tts_[0-9a-f]{32}\\.wav"), url))
        throw speechError(SpeechError::Case::invalidOutput);

    // mid(1) drops the leading slash, as speechEndpoint adds its own.
    const ProviderDataResponse audio =
        co_await configuration->transport->data(requestFor(speechEndpoint(configuration->baseURL, url.mid(1)), 30s),
                                                policyFor(*configuration, audioBytes), cancellation);
    try {
        validateSpeechWAV({audio.body});
    } catch (const SpeechError &) {
        throw speechError(SpeechError::Case::invalidAudio);
    }
    cancellation.throwIfCancelled();
    co_return audio.body;
}

QCoro::Task<> stopAll(std::shared_ptr<const KelvoSpeechBackend::Configuration> configuration)
{
    // The walk uses its own copy of the map, since entries are removed from pendingStops on the
    // way and other calls may change it during an await. It ends at the first unconfirmed stop:
    // with three pending and the second unconfirmed, the first lease is released and the other two
    // stay for the next call.
    const QMap<QString, QUuid> leases = configuration->pendingStops->leases();
    for (auto it = leases.begin(); it != leases.end(); ++it) {
        const QString requestID = it.key();
        bool confirmed = false;
        try {
            // No cancellation token is passed, so the stop is still sent when the generation
            // itself was cancelled.
            const ProviderDataResponse reply = co_await configuration->transport->data(
                requestFor(speechEndpoint(configuration->baseURL, QStringLiteral("api/tts/cancel/") + requestID), 8s,
                           "POST"),
                policyFor(*configuration, cancelBytes));
            const json::JsonNode root(json::parseJson(reply.body));
            confirmed = root.object().required<bool>(QLatin1StringView("stopped"));
        } catch (...) {
            // A failed request, malformed JSON or a missing "stopped" field all count as
            // unconfirmed, which keeps the lease held.
            confirmed = false;
        }
        if (!confirmed)
            throw speechError(SpeechError::Case::stopUnconfirmed);
        // The lease is released only if remove hands it back, so an entry already taken out by an
        // overlapping walk is not released a second time.
        if (const std::optional<QUuid> lease = configuration->pendingStops->remove(requestID))
            configuration->admission->release(*lease);
    }
}

} // namespace

const QString KelvoSpeechBackend::speechModel = QStringLiteral("mlx-community/Kokoro-82M-bf16");
const QString KelvoSpeechBackend::admissionLabel = QStringLiteral("speech generation");

KelvoSpeechBackend::KelvoSpeechBackend(Configuration configuration)
    : m_configuration(std::make_shared<const KelvoSpeechBackend::Configuration>(std::move(configuration)))
{}

bool KelvoSpeechBackend::acceptsInput(const QString &text, const QString &voice, double speed)
{
    // Length is counted in code points, not UTF-16 units: an emoji outside the basic plane counts
    // once, though QString's size would say two.
    return !text.trimmed().isEmpty() && text.toUcs4().size() <= maximumTextScalars && isVoiceName(voice)
           && std::isfinite(speed) && speed >= 0.5 && speed <= 2.0;
}

QCoro::Task<QStringList> KelvoSpeechBackend::availableVoices()
{
    // The local copy keeps the configuration alive across the await, even if the backend is
    // destroyed meanwhile.
    const std::shared_ptr<const KelvoSpeechBackend::Configuration> configuration = m_configuration;
    QUrl url = speechEndpoint(configuration->baseURL, QStringLiteral("api/voices"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("model"), speechModel);
    url.setQuery(query);
    const ProviderDataResponse reply =
        co_await configuration->transport->data(requestFor(url, 5s), policyFor(*configuration, voicesBytes));
    const QJsonValue top = json::parseJson(reply.body, true);
    QJsonValue chosen = top;
    // The list may be the top value itself or sit under "data" or "voices", with "data" winning
    // when both exist. Any other shape becomes an empty array and so an empty result.
    if (top.isObject()) {
        const QJsonObject object = top.toObject();
        if (object.contains(QStringLiteral("data")))
            chosen = object.value(QStringLiteral("data"));
        else if (object.contains(QStringLiteral("voices")))
            chosen = object.value(QStringLiteral("voices"));
    }
    QStringList names;
    const QJsonArray elements = chosen.toArray();
    // The limit is on entries examined, not names kept, so skipped and duplicate entries use it up
    // too.
    for (qsizetype index = 0; index < elements.size() && index < lookedAtVoices; ++index) {
        const QJsonValue element = elements.at(index);
        QString name;
        if (element.isString())
            name = element.toString();
        else if (element.isObject() && element.toObject().value(QStringLiteral("id")).isString())
            name = element.toObject().value(QStringLiteral("id")).toString();
        else
            continue;
        if (isVoiceName(name) && !names.contains(name))
            names.append(name);
    }
    names.sort();
    co_return names;
}

QCoro::Task<QByteArray> KelvoSpeechBackend::generateSpeech(QString text, QString voice, double speed,
                                                           CancellationToken cancellation)
{
    const std::shared_ptr<const KelvoSpeechBackend::Configuration> configuration = m_configuration;
    if (!acceptsInput(text, voice, speed))
        throw speechError(SpeechError::Case::invalidText);

    TessaryAdmission &admission = *configuration->admission;
    // From here on, every way out must either release this lease or record it in pendingStops;
    // otherwise its memory would stay claimed with nothing left to free it.
    const QUuid lease =
        admission.admit(admissionLabel, memoryEstimate, configuration->resources(), false, false, cancellation);
    // Id128 writes 32 hex digits without braces or dashes, so the ID fits into the cancel path as
    // it is.
    const QString requestID = QUuid::createUuid().toString(QUuid::Id128);

    std::exception_ptr early;
    try {
        const ProviderDataResponse health = co_await configuration->transport->data(
            requestFor(speechEndpoint(configuration->baseURL, QStringLiteral("api/health")), 5s),
            policyFor(*configuration, healthBytes), cancellation);
        std::optional<std::int64_t> api;
        // A health reply without a readable "api" number leaves api empty and is treated like an
        // old version: 13 or no number is refused, 14 passes.
        try {
            const json::JsonNode root(json::parseJson(health.body));
            api = root.object().required<std::int64_t>(QLatin1StringView("api"));
        } catch (const json::JsonCodingError &) {
        }
        if (!api || *api < cancellingAPIVersion)
            throw speechError(SpeechError::Case::outdatedBridge);
        cancellation.throwIfCancelled();
        // Resources are read again because the figures given to admit may have changed during the
        // health request.
        const SystemResourceSnapshot reading = configuration->resources();
        try {
            memoryBudgetCheck(memoryEstimate, reading.activeMemoryBytes, reading.totalMemoryBytes, reading.pressure,
                              false, false);
        } catch (const LocalMemoryShortfall &shortfall) {
            // Speech has no way to load anyway: the refusal must not offer it.
            throw InferenceError::server(shortfall.message());
        }
    } catch (...) {
        early = std::current_exception();
    }
    // No clip has been requested yet, so there is nothing to stop and the lease can go back
    // directly.
    if (early) {
        admission.release(lease);
        std::rethrow_exception(early);
    }

    std::exception_ptr failure;
    try {
        QByteArray audio = co_await speakAndFetch(configuration, text, voice, speed, requestID, cancellation);
        admission.release(lease);
        co_return audio;
    } catch (...) {
        // The exception is kept and handled after the block because C++ does not allow co_await
        // inside a catch handler.
        failure = std::current_exception();
    }
    // The clip was asked for: the lease stays until the bridge confirms it stopped.
    configuration->pendingStops->record(requestID, lease);
    // stopAll covers every recorded request, so an older one that stays unconfirmed also makes
    // this call end with stopUnconfirmed in place of its own failure.
    bool stopped = true;
    try {
        co_await stopAll(configuration);
    } catch (...) {
        stopped = false;
    }
    if (!stopped)
        throw speechError(SpeechError::Case::stopUnconfirmed);
    // Reached only when all stops were confirmed; the caller then sees the original failure,
    // including a cancellation.
    std::rethrow_exception(failure);
}

QCoro::Task<> KelvoSpeechBackend::stopSpeech()
{
    // With nothing pending, the walk finishes without sending a request.
    return stopAll(m_configuration);
}

} // namespace tessary
