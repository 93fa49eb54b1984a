/*
 * Renders images through a server with the Stable Diffusion web API, one job at a time. A
 * submitted job claims `m_running`, waits for the model list, has its checkpoint loaded, notes
 * what the server is doing and then sends its render request. While that request is open a timer
 * polls the progress and works out whose render it shows; this decides what the status reports
 * and, after a cancel, whether the server is interrupted or the request withdrawn. Endings meet in
 * `endJob`, which frees the slot, answers waiting stops and lets a pending shutdown go on.
 */
#include "BridgeImageRelay.h"

#include "FileSystemError.h"
#include "HTTPExchange.h"
#include "HTTPUpstreamRequest.h"
#include "ImageBytes.h"
#include "JsonCoding.h"
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>

namespace tessary {

namespace {

using namespace std::chrono_literals;

// `statusJSON` builds its URLs from these two prefixes and `serveFile` takes them apart again, so
// both must keep using the same ones.
const QString ephemeralPrefix = QStringLiteral("/out/.ephemeral/image_");
const QString imagesPrefix = QStringLiteral("/out/images/");
// The largest unsigned 32-bit number, which is also the range the random seed comes from. A double
// holds it exactly, so it passes through JSON unchanged.
constexpr std::int64_t largestSeed = 4'294'967'295;
// The sizes a checkpoint of this API is offered at; the server itself accepts any multiple of 8.
const QStringList offeredSizes{QStringLiteral("512x512"), QStringLiteral("768x768"), QStringLiteral("1024x1024"),
                               QStringLiteral("512x768"), QStringLiteral("768x512")};
// How long a confirmed interrupt may take to end the server's render before the stop is
// answered as unconfirmed.
constexpr std::chrono::milliseconds stopPatience = 30s;

HTTPUpstreamRequest::Options imageRequestOptions(qint64 maximumBytes, std::chrono::milliseconds idle)
{
    HTTPUpstreamRequest::Options options;
    options.connectTimeout = 5s;
    options.idleTimeout = idle;
    // A reply larger than this is not wanted, so each caller gives a limit that suits what it asks
    // for.
    options.maximumBodyBytes = maximumBytes;
    return options;
}

QUrl imageServerEndpoint(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString prefix = base.path();
    // Trailing slashes go first, so "/sd/" and "/sdapi/v1/options" join as "/sd/sdapi/v1/options"
    // and not with a double slash.
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    url.setPath(prefix + path);
    return url;
}

bool imageServerSucceeded(const HTTPUpstreamRequest::Result &result)
{
    // `ok` alone says that the server replied, not that it agreed: a 404 has `ok` set as well.
    return result.ok && result.status >= 200 && result.status <= 299;
}

void refuseImageRequest(HTTPExchange *exchange, const QString &message)
{
    exchange->respondError(400, message, QStringLiteral("bad_request"));
}

// The server's reason for a failed request, cut short: FastAPI's "detail" (a text, or a list of
// fields with their messages for a request it could not read), else what failed ("errors",
// the exception's message) after the exception's name ("error").
QString imageServerReason(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue detail = object.value(QStringLiteral("detail"));
    QString reason = detail.toString().trimmed();
    // A list entry with loc ["body", "steps"] and msg "too large" becomes "steps: too large";
    // several entries are joined with semicolons.
    if (detail.isArray()) {
        QStringList fields;
        for (const QJsonValue &entry : detail.toArray()) {
            const QJsonObject field = entry.toObject();
            QStringList location;
            for (const QJsonValue &part : field.value(QStringLiteral("loc")).toArray()) {
                // "body" precedes the field's name and tells the reader nothing, so it is left
                // out; numbers are positions in a list and are kept.
                if (part.isString() && part.toString() != u"body")
                    location.append(part.toString());
                else if (part.isDouble())
                    location.append(QString::number(part.toInt()));
            }
            const QString message = field.value(QStringLiteral("msg")).toString().trimmed();
            if (!message.isEmpty())
                fields.append(location.isEmpty() ? message : location.join(u'.') + QStringLiteral(": ") + message);
        }
        reason = fields.join(QStringLiteral("; "));
    }
    if (reason.isEmpty()) {
        const QString error = object.value(QStringLiteral("error")).toString().trimmed();
        const QString errors = object.value(QStringLiteral("errors")).toString().trimmed();
        // With both present, "ValueError" and "bad size" read "ValueError: bad size"; with one
        // missing the other stands alone.
        reason = errors.isEmpty() ? error : error.isEmpty() ? errors : error + QStringLiteral(": ") + errors;
    }
    return reason.left(300);
}

using json::wholeNumber;

bool isImageJobText(const QString &text)
{
    // The id becomes part of a file name and of a URL, so nothing but lowercase hexadecimal digits
    // gets through, and with that no slash and no dot.
    if (text.size() < 8 || text.size() > 32)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// A preview the server sent as Base64 or as a data URL; empty when it is not an image.
QByteArray previewImage(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    QString text = value.toString();
    if (text.startsWith(u"data:")) {
        const qsizetype comma = text.indexOf(u',');
        // The picture follows the first comma; a data URL without a comma leaves an empty text and
        // so no preview.
        text = comma < 0 ? QString() : text.mid(comma + 1);
    }
    // Decoding stops at a wrong character; skipping it would give shifted bytes instead of a clear
    // failure.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding
                                                                             | QByteArray::AbortOnBase64DecodingErrors);
    return decoded && imageMIMEType(*decoded) ? *decoded : QByteArray();
}

QString imageContentType(QByteArrayView bytes)
{
    return imageMIMEType(bytes).value_or(QStringLiteral("application/octet-stream"));
}

// Skips one JSON value loosely (strings, brackets); the document read afterwards checks it.
qsizetype skipValue(const QByteArray &body, qsizetype at)
{
    // Counts open brackets. For `{"a":[1,2]},` the depth goes 1, 2, 1, 0, and the result is 11,
    // the position of the comma after the value.
    int depth = 0;
    for (; at < body.size(); ++at) {
        const char c = body[at];
        // Strings are passed over whole, so brackets and commas inside them are not counted; a
        // backslash takes the next character with it, so an escaped quote does not end the string.
        if (c == '"') {
            for (++at; at < body.size() && body[at] != '"'; ++at) {
                if (body[at] == '\\')
                    ++at;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // At depth zero a closing bracket belongs to the enclosing object and is left for the
            // caller.
            if (depth == 0)
                return at;
            if (--depth == 0)
                return at + 1;
        } else if (c == ',' && depth == 0) {
            return at;
        }
    }
    // In a text that is cut off the position can lie beyond the end, so callers compare it with
    // the size before they read.
    return at;
}

qsizetype skipSpace(const QByteArray &body, qsizetype at)
{
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' || body[at] == '\r'))
        ++at;
    return at;
}

// Where the text of the first image sits, between its quotes; nothing when the reply has none.
std::optional<std::pair<qsizetype, qsizetype>> firstImageText(const QByteArray &body)
{
    // Only the keys of the outermost object are compared, so an "images" nested in another value
    // is stepped over along with that value.
    static const QByteArray key = QByteArrayLiteral("\"images\"");
    qsizetype at = skipSpace(body, 0);
    if (at >= body.size() || body[at] != '{')
        return std::nullopt;
    at = skipSpace(body, at + 1);
    while (at < body.size() && body[at] == '"') {
        const qsizetype keyStart = at;
        qsizetype keyEnd = at + 1;
        while (keyEnd < body.size() && body[keyEnd] != '"')
            keyEnd += body[keyEnd] == '\\' ? 2 : 1;
        // The closing quote must sit seven bytes after the opening one, so a longer key such as
        // "images2" does not match.
        const bool isImages =
            keyEnd == keyStart + key.size() - 1 && QByteArrayView(body).sliced(keyStart).startsWith(key);
        at = skipSpace(body, keyEnd + 1);
        if (at >= body.size() || body[at] != ':')
            return std::nullopt;
        at = skipSpace(body, at + 1);
        // An "images" that is not an array is skipped below like any other value.
        if (isImages && at < body.size() && body[at] == '[') {
            at = skipSpace(body, at + 1);
            if (at >= body.size() || body[at] != '"')
                return std::nullopt;
            const qsizetype start = at + 1;
            qsizetype end = start;
            while (end < body.size() && body[end] != '"')
                end += body[end] == '\\' ? 2 : 1;
            if (end >= body.size())
                return std::nullopt;
            // A half-open range: `start` is the first character of the text and `end` its closing
            // quote, so an empty text has both equal.
            return std::pair{start, end};
        }
        at = skipSpace(body, skipValue(body, at));
        if (at >= body.size() || body[at] != ',')
            return std::nullopt;
        at = skipSpace(body, at + 1);
    }
    return std::nullopt;
}

} // namespace

// One render, from its acceptance until it is removed. A finished job stays in the table so that
// its status and image can still be asked for.
class BridgeImageRelay::Job : public QObject {
public:
    explicit Job(QObject *parent)
        : QObject(parent)
    {
        started.start();
        progressTimer.setSingleShot(false);
    }

    QString id;
    QString model;
    QString prompt;
    std::optional<QString> negative;
    int steps = 0;
    int width = 0;
    int height = 0;
    std::int64_t seed = 0;
    std::optional<double> guidance;
    bool ephemeral = false;

    // Goes into the status reply as it stands. Only `seen` bases a decision on it: whether the
    // render was already generating.
    QString phase = QStringLiteral("queued");
    int step = 0;
    // Once set it is not taken back; callbacks that arrive late test it and leave the job alone.
    bool done = false;
    std::optional<QString> error;
    QElapsedTimer started;
    // Ephemeral outputs stay here; saved ones are read back from their file.
    QByteArray output;
    // Kept apart from `output`, which stays empty for a saved image because its bytes are on disk.
    bool hasOutput = false;
    QByteArray preview;
    // Part of the preview's URL, so each new picture has a new address and the client fetches it
    // again.
    int previewVersion = 0;

    // Holds the job's requests to the server; deleting it ends them.
    QPointer<QObject> requests;
    // Its txt2img request is out: the server renders it now or once the renders before it end.
    bool rendering = false;
    // The task id the request names its render by, and whether the server has shown that it
    // keeps it (it told of the task as queued, active or completed) or has no task progress.
    QString taskID;
    // Stays `unknown` while the server has not shown that it knows the task; each poll then tries
    // the task progress first and the global progress after it.
    enum class Identity { unknown, honoured, absent };
    Identity identity = Identity::unknown;
    // Off once the server refused the task id as a field it does not take.
    bool namesTask = true;
    // The last preview received. It is sent with the next poll, so the server can leave out a
    // picture the bridge already has.
    int previewID = -1;
    // Without task ids: the progress just before the request went out, the job timestamp of
    // the render seen to be the job's own, and whether that can no longer be told.
    std::optional<ServerProgress> before;
    std::optional<QString> ownTimestamp;
    bool unknowable = false;
    QTimer progressTimer;
    // A timer tick that finds a poll unanswered is skipped, so polls do not pile up on a slow
    // server.
    bool progressInFlight = false;
    int progressFailures = 0;

    // Turns any later ending of the job, even a finished image, into "cancelled".
    bool cancelRequested = false;
    bool interruptSent = false;
    // Several clients can wait for one stop, and any of them may leave before it is answered.
    QList<QPointer<HTTPExchange>> stopWaiters;
    QTimer stopDeadline;

    QObject *freshRequests()
    {
        // Ends what the previous step left open, the progress timer included, so a step that polls
        // must start the timer after this call.
        endRequests();
        requests = new QObject(this);
        return requests;
    }
    // Closes the job's connections now. The holder goes later: this may run inside one of
    // its requests' own callbacks.
    void endRequests()
    {
        progressTimer.stop();
        progressInFlight = false;
        if (!requests)
            return;
        // Aborted one by one, because the deferred deletion would keep the connections open until
        // the event loop runs again.
        for (HTTPUpstreamRequest *request : requests->findChildren<HTTPUpstreamRequest *>())
            request->abort();
        requests->deleteLater();
        // Cleared by hand: the guarded pointer would turn null only at the actual deletion, and
        // `pollProgress` relies on it to see that nothing is open.
        requests = nullptr;
    }
    QJsonObject statusJSON() const
    {
        QJsonObject status{
            {QStringLiteral("step"), step},         {QStringLiteral("total"), steps},
            {QStringLiteral("done"), done},         {QStringLiteral("phase"), phase},
            {QStringLiteral("seed"), double(seed)}, {QStringLiteral("elapsed"), double(started.elapsed()) / 1000.0}};
        // Offered only while the render runs; the final image takes its place once the job is
        // done.
        if (!preview.isEmpty() && !done)
            status.insert(QStringLiteral("preview"), ephemeralPrefix + id + QStringLiteral("_preview.png?step=")
                                                         + QString::number(previewVersion));
        if (error)
            status.insert(QStringLiteral("error"), *error);
        if (done && hasOutput)
            status.insert(QStringLiteral("url"), ephemeral ? ephemeralPrefix + id + QStringLiteral(".png")
                                                           : imagesPrefix + id + QStringLiteral(".png"));
        return status;
    }
};

// A task withdrawn while the server held it, watched until the server has let it go.
class BridgeImageRelay::WithdrawnTask : public QObject {
public:
    explicit WithdrawnTask(QObject *parent)
        : QObject(parent)
    {}

    QString taskID;
    QTimer timer;
    bool inFlight = false;
    // Returns to false when the server refuses the interrupt, so the next look sends it again.
    bool interruptSent = false;
    int failures = 0;
};

// A render reply carries its image as one Base64 text of up to tens of megabytes. Read as a
// document it would be held four times over (the reply, the tree, the text in UTF-16 and its
// Latin-1 copy) besides the image; instead the text is found in the reply, everything else
// is read as a document with that text left out, and the text is decoded in the reply's own
// buffer: the bridge holds the reply, then the image in its place.
BridgeImageRelay::RenderReply BridgeImageRelay::readRenderReply(QByteArray body)
{
    RenderReply reply;
    const auto text = firstImageText(body);
    if (!text) {
        // Without an image text in the reply the object alone is filled in, and the missing image
        // makes `finishRender` fail the job.
        reply.object = QJsonDocument::fromJson(body).object();
        return reply;
    }
    const auto [start, end] = *text;
    QByteArray rest;
    rest.reserve(body.size() - (end - start));
    // What remains is the same document with an empty picture: `{"images":["AAAA"],"info":"x"}`
    // becomes `{"images":[""],"info":"x"}`.
    rest.append(QByteArrayView(body).first(start)).append(QByteArrayView(body).sliced(end));
    const QJsonDocument document = QJsonDocument::fromJson(rest);
    const QJsonArray images = document.object().value(QStringLiteral("images")).toArray();
    // Confirms the loose search: the parsed document must have an empty text exactly where the
    // picture was cut out. Otherwise the reply comes back with neither object nor image.
    if (!document.isObject() || images.isEmpty() || images.first() != QJsonValue(QString()))
        return reply;
    reply.object = document.object();
    // Gives the copy's memory back before the decoding starts.
    rest = QByteArray();
    // The text moves to the front of the buffer it is in; Base64 never needs an escape but "\/".
    char *data = body.data();
    qsizetype written = 0;
    // `written` never passes `at`, so the move overwrites only bytes already read: `AB\/C` becomes
    // `AB/C` in place.
    for (qsizetype at = start; at < end; ++at) {
        if (data[at] == '\\') {
            if (++at >= end || data[at] != '/')
                return reply;
        }
        data[written++] = data[at];
    }
    // The buffer now holds the Base64 text alone and is moved on, so the decoder can work in it
    // without a copy.
    body.truncate(written);
    auto decoded = QByteArray::fromBase64Encoding(std::move(body), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return reply;
    reply.image = std::move(*decoded);
    // Decoding leaves about three quarters of the text's length; this releases the rest of the
    // buffer.
    reply.image->squeeze();
    return reply;
}

BridgeImageRelay::BridgeImageRelay(const BridgeConfiguration &configuration, QObject *parent)
    : QObject(parent)
    , m_configuration(configuration)
{}

BridgeImageRelay::~BridgeImageRelay()
{
    // The owner's configuration may already be gone: only the connections are closed here.
    if (m_running)
        m_running->endRequests();
}

bool BridgeImageRelay::isRendering() const
{
    // Also true while the model list is asked for or a checkpoint loads, since the slot is taken
    // from the start.
    return m_running && !m_running->done;
}

void BridgeImageRelay::stopAll(std::function<void()> stopped)
{
    if (stopped) {
        // A second call adds its callback behind the earlier one instead of replacing it, so both
        // run, in the order they were given.
        m_whenDrained = [earlier = std::move(m_whenDrained), stopped = std::move(stopped)] {
            if (earlier)
                earlier();
            stopped();
        };
    }
    if (Job *job = m_running) {
        // Set before anything else, so that `fail` or the answer to the poll ends the job as
        // cancelled.
        job->cancelRequested = true;
        if (!job->rendering) {
            // Nothing has reached the server yet: ending the requests is the stop.
            fail(job, QStringLiteral("The bridge stopped."));
        } else {
            // A fresh look tells whether the render that runs is the job's own.
            pollProgress(job);
        }
    }
    // With nothing left to wait for, the callback runs before this function returns; otherwise
    // `endJob` or `endWatch` sets it off later.
    runWhenDrained();
}

void BridgeImageRelay::runWhenDrained()
{
    // A withdrawn task counts as unfinished work, because the server may still take it up after
    // its job has ended.
    if (m_running || !m_withdrawn.isEmpty() || !m_whenDrained)
        return;
    // Emptied before it is called. `fail` in `stopAll` may already have come through here, and the
    // call at that function's end must then find nothing to run.
    std::exchange(m_whenDrained, {})();
}

std::optional<QJsonArray> BridgeImageRelay::modelListFromServer(QByteArrayView body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
    // No value means the list was unreadable, which is different from an empty array, a server
    // without models.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QJsonArray list;
    QSet<QString> seen;
    for (const QJsonValue &entry : document.array()) {
        // An entry that is no object spoils the whole list, whereas one that lacks its names is
        // merely left out below.
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject object = entry.toObject();
        const QString title = object.value(QStringLiteral("title")).toString();
        QString name = object.value(QStringLiteral("model_name")).toString();
        if (name.isEmpty())
            name = title;
        // Of two entries with one name the first counts; the search in `submit` takes the first
        // match too, so both agree on the checkpoint.
        if (name.isEmpty() || title.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        // Only the name comes from the server. Steps, sizes and guidance are the same fixed
        // defaults for each model.
        list.append(QJsonObject{{QStringLiteral("id"), name},
                                {QStringLiteral("label"), name},
                                {QStringLiteral("steps"), 20},
                                {QStringLiteral("min_steps"), 1},
                                {QStringLiteral("size"), offeredSizes.first()},
                                {QStringLiteral("sizes"), QJsonArray::fromStringList(offeredSizes)},
                                {QStringLiteral("guidance"), true},
                                {QStringLiteral("default_guidance"), 7.0},
                                {QStringLiteral("negative_prompt"), true},
                                {QStringLiteral("cached"), true},
                                {QStringLiteral("cache_state"), QStringLiteral("ready")},
                                {QStringLiteral("runnable"), true},
                                {QStringLiteral("downloadable"), false}});
    }
    return list;
}

std::optional<BridgeImageRelay::ServerProgress> BridgeImageRelay::progressFromServer(QByteArrayView body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonObject state = object.value(QStringLiteral("state")).toObject();
    ServerProgress progress;
    const std::optional<std::int64_t> step = wholeNumber(state.value(QStringLiteral("sampling_step")));
    const std::optional<std::int64_t> total = wholeNumber(state.value(QStringLiteral("sampling_steps")));
    // Both counts are required. The upper limit also keeps the conversion to int in range.
    if (!step || !total || *step < 0 || *total < 0 || *total > 100'000)
        return std::nullopt;
    progress.total = int(*total);
    // A step beyond the total is pulled back, so 25 of 20 becomes 20.
    progress.step = int(std::min(*step, *total));
    progress.interrupted = state.value(QStringLiteral("interrupted")).toBool();
    progress.jobTimestamp = state.value(QStringLiteral("job_timestamp")).toString();
    // Minus one is accepted and kept, since `whoseRender` reads a negative count as a render whose
    // number of jobs is not known yet. A missing count leaves the field empty, which means the
    // server does not say.
    if (const auto count = wholeNumber(state.value(QStringLiteral("job_count"))); count && *count >= -1)
        progress.jobCount = int(std::min<std::int64_t>(*count, 1'000'000));
    if (const auto number = wholeNumber(state.value(QStringLiteral("job_no"))); number && *number >= 0)
        progress.jobNo = int(std::min<std::int64_t>(*number, 1'000'000));
    // An unreadable preview only leaves this empty; the step numbers are still used.
    progress.preview = previewImage(object.value(QStringLiteral("current_image")));
    return progress;
}

std::optional<BridgeImageRelay::TaskProgress> BridgeImageRelay::taskProgressFromServer(QByteArrayView body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue active = object.value(QStringLiteral("active"));
    const QJsonValue queued = object.value(QStringLiteral("queued"));
    const QJsonValue completed = object.value(QStringLiteral("completed"));
    // All three flags must be there as booleans; that is how task progress is told from some other
    // JSON reply.
    if (!active.isBool() || !queued.isBool() || !completed.isBool())
        return std::nullopt;
    TaskProgress task;
    task.active = active.toBool();
    task.queued = queued.toBool();
    task.completed = completed.toBool();
    const QJsonValue fraction = object.value(QStringLiteral("progress"));
    // The fraction later multiplies the step count, so a value outside 0 to 1 is brought into that
    // range.
    if (fraction.isDouble() && std::isfinite(fraction.toDouble()))
        task.fraction = std::clamp(fraction.toDouble(), 0.0, 1.0);
    if (const auto id = wholeNumber(object.value(QStringLiteral("id_live_preview"))); id && *id >= -1 && *id <= INT_MAX)
        task.previewID = int(*id);
    task.preview = previewImage(object.value(QStringLiteral("live_preview")));
    return task;
}

// Tells three outcomes apart: false with nothing when no server answers, true with nothing when
// its answer cannot be used, and true with the models otherwise.
void BridgeImageRelay::listServerModels(std::function<void(bool, std::optional<QList<ServerModel>>)> done)
{
    QPointer<BridgeImageRelay> self(this);
    HTTPUpstreamRequest::fetch(
        this, imageServerEndpoint(m_configuration.imageUpstream, QStringLiteral("/sdapi/v1/sd-models")), "GET", {},
        imageRequestOptions(maximumListBytes, 10s), [self, done](HTTPUpstreamRequest::Result result) {
            if (!self)
                return;
            // Set for any reply, error statuses included: it records that a server is there, not
            // that it works.
            self->m_reachable = result.ok;
            if (!result.ok) {
                done(false, std::nullopt);
                return;
            }
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(result.body, &error);
            // `modelListFromServer` serves only as a check here, because its result leaves out the
            // title that loading a checkpoint needs.
            if (!imageServerSucceeded(result) || error.error != QJsonParseError::NoError || !document.isArray()
                || !modelListFromServer(result.body)) {
                done(true, std::nullopt);
                return;
            }
            QList<ServerModel> models;
            for (const QJsonValue &entry : document.array()) {
                const QJsonObject object = entry.toObject();
                const QString title = object.value(QStringLiteral("title")).toString();
                QString name = object.value(QStringLiteral("model_name")).toString();
                if (name.isEmpty())
                    name = title;
                if (!name.isEmpty() && !title.isEmpty())
                    models.append({name, title});
            }
            done(true, models);
        });
}

void BridgeImageRelay::probe(QObject *context, std::function<void()> done)
{
    // The context may be destroyed while the server is being asked; `done` is then not called.
    QPointer<QObject> guard(context);
    listServerModels([guard, done](bool, std::optional<QList<ServerModel>>) {
        if (guard)
            done();
    });
}

void BridgeImageRelay::models(HTTPExchange *exchange)
{
    QPointer<HTTPExchange> guard(exchange);
    QPointer<BridgeImageRelay> self(this);
    HTTPUpstreamRequest::fetch(
        this, imageServerEndpoint(m_configuration.imageUpstream, QStringLiteral("/sdapi/v1/sd-models")), "GET", {},
        imageRequestOptions(maximumListBytes, 10s), [self, guard](HTTPUpstreamRequest::Result result) {
            if (!self || !guard)
                return;
            self->m_reachable = result.ok;
            // No image server: no models, which is what the app shows.
            if (!result.ok) {
                guard->respondJSON(200, QJsonArray());
                return;
            }
            const std::optional<QJsonArray> list =
                imageServerSucceeded(result) ? modelListFromServer(result.body) : std::nullopt;
            // A server that answers with something unreadable is reported, unlike an absent one,
            // which simply has no models.
            if (!list) {
                guard->respondError(502, QStringLiteral("The image server's model list could not be read."),
                                    QStringLiteral("upstream_invalid"));
                return;
            }
            guard->respondJSON(200, *list);
        });
}

void BridgeImageRelay::submit(HTTPExchange *exchange)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(exchange->body(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        refuseImageRequest(exchange, QStringLiteral("A render request is a JSON object."));
        return;
    }
    const QJsonObject body = document.object();
    // A null counts as absent, so {"seed": null} asks for a random seed instead of being refused.
    const auto present = [&](const char *key) {
        const QJsonValue value = body.value(QLatin1StringView(key));
        return !value.isUndefined() && !value.isNull();
    };
    const QJsonValue model = body.value(QStringLiteral("model"));
    const QJsonValue prompt = body.value(QStringLiteral("prompt"));
    const std::optional<std::int64_t> steps = wholeNumber(body.value(QStringLiteral("steps")));
    // "512x768" gives two parts. "512" or "1x2x3" give another number, the sizes stay 0 and the
    // check below refuses them.
    const QStringList size = body.value(QStringLiteral("size")).toString().split(u'x');
    if (!model.isString() || model.toString().isEmpty() || !prompt.isString()) {
        refuseImageRequest(exchange, QStringLiteral("A render needs a model and a prompt."));
        return;
    }
    if (!steps || *steps < 1 || *steps > 150) {
        refuseImageRequest(exchange, QStringLiteral("Steps must be a whole number from 1 to 150."));
        return;
    }
    bool widthOK = false;
    bool heightOK = false;
    const int width = size.size() == 2 ? size[0].toInt(&widthOK) : 0;
    const int height = size.size() == 2 ? size[1].toInt(&heightOK) : 0;
    if (!widthOK || !heightOK || width < 64 || width > 4096 || height < 64 || height > 4096 || width % 8 != 0
        || height % 8 != 0) {
        refuseImageRequest(exchange,
                           QStringLiteral("The size must be width x height, each 64 to 4096 and a multiple of 8."));
        return;
    }
    std::optional<std::int64_t> seed;
    if (present("seed")) {
        seed = wholeNumber(body.value(QStringLiteral("seed")));
        if (!seed || *seed < 0 || *seed > largestSeed) {
            refuseImageRequest(exchange, QStringLiteral("The seed must be a whole number from 0 to 4294967295."));
            return;
        }
    }
    std::optional<double> guidance;
    if (present("guidance")) {
        const QJsonValue value = body.value(QStringLiteral("guidance"));
        if (!value.isDouble() || !std::isfinite(value.toDouble()) || value.toDouble() < 0 || value.toDouble() > 30) {
            refuseImageRequest(exchange, QStringLiteral("Guidance must be a number from 0 to 30."));
            return;
        }
        guidance = value.toDouble();
    }
    std::optional<QString> negative;
    if (present("negative")) {
        if (!body.value(QStringLiteral("negative")).isString()) {
            refuseImageRequest(exchange, QStringLiteral("The negative prompt must be text."));
            return;
        }
        negative = body.value(QStringLiteral("negative")).toString();
    }
    QString id;
    if (present("job")) {
        id = body.value(QStringLiteral("job")).toString();
        if (!isImageJobText(id)) {
            refuseImageRequest(exchange, QStringLiteral("A job id is 8 to 32 characters of 0-9 and a-f."));
            return;
        }
    } else {
        // This form has 32 hexadecimal digits without braces or hyphens, so a made-up id satisfies
        // `isImageJobText` as well.
        id = QUuid::createUuid().toString(QUuid::Id128).toLower();
    }
    if (present("ephemeral") && !body.value(QStringLiteral("ephemeral")).isBool()) {
        refuseImageRequest(exchange, QStringLiteral("\"ephemeral\" must be true or false."));
        return;
    }
    // Comes after the checks above, so a malformed request gets its 400 even while another image
    // renders.
    if (m_running) {
        exchange->respondError(409, QStringLiteral("Another image is still rendering."), QStringLiteral("busy"));
        return;
    }
    // Finished jobs stay in the table, so their ids are refused until the render is removed or
    // dropped.
    if (m_jobs.contains(id)) {
        exchange->respondError(409, QStringLiteral("A render with this job id exists."),
                               QStringLiteral("duplicate_job"));
        return;
    }

    auto *job = new Job(this);
    job->id = id;
    job->model = model.toString();
    job->prompt = prompt.toString();
    job->negative = negative;
    job->steps = int(*steps);
    job->width = width;
    job->height = height;
    // Chosen here and not by the server, so the reply to this request can already name the seed.
    job->seed = seed ? *seed : std::int64_t(QRandomGenerator::system()->generate());
    job->guidance = guidance;
    job->ephemeral = body.value(QStringLiteral("ephemeral")).toBool(false);
    job->phase = QStringLiteral("preparing");
    // Taken now: a second submit while the model list is asked for is busy.
    m_running = job;

    QPointer<HTTPExchange> guard(exchange);
    // The job may be stopped and deleted while the server is asked for its list, so only a guarded
    // pointer goes along.
    QPointer<Job> jobGuard(job);
    listServerModels([this, guard, jobGuard](bool reachable, std::optional<QList<ServerModel>> models) {
        Job *job = jobGuard;
        if (!job)
            return;
        // Undoes the claim on the slot; without that each later submit would be told that an image
        // is rendering.
        const auto refuse = [&](int status, const QString &message, const QString &code) {
            if (m_running == job)
                m_running = nullptr;
            job->deleteLater();
            if (guard)
                guard->respondError(status, message, code);
        };
        if (!reachable) {
            refuse(503,
                   QStringLiteral("No image server answers at %1. Start one that offers the Stable Diffusion web "
                                  "API, then try again.")
                       .arg(m_configuration.imageUpstream.toString()),
                   QStringLiteral("runtime_missing"));
            return;
        }
        if (!models) {
            refuse(502, QStringLiteral("The image server's model list could not be read."),
                   QStringLiteral("upstream_invalid"));
            return;
        }
        const auto found = std::find_if(models->begin(), models->end(),
                                        [&](const ServerModel &entry) { return entry.id == job->model; });
        if (found == models->end()) {
            refuse(404, QStringLiteral("The image server has no model named %1.").arg(job->model),
                   QStringLiteral("model_not_downloaded"));
            return;
        }
        // With its client gone nobody knows the job, so it is given up before the server has been
        // asked to do anything.
        if (!guard || job->cancelRequested) {
            refuse(499, QString(), QString());
            return;
        }
        // From here on `status` and `cancel` can find the job; one refused above was never in the
        // table.
        m_jobs.insert(job->id, job);
        job->phase = QStringLiteral("queued");
        // Answered before the work starts: the client follows the render through `status` and
        // needs the id for that.
        guard->respondJSON(200, QJsonObject{{QStringLiteral("job"), job->id},
                                            {QStringLiteral("total"), job->steps},
                                            {QStringLiteral("seed"), double(job->seed)}});
        start(job, found->title);
    });
}

void BridgeImageRelay::start(Job *job, const QString &checkpoint)
{
    // The checkpoint the bridge last had loaded; a render with the same one skips the loading
    // step.
    if (checkpoint == m_checkpoint) {
        render(job);
        return;
    }
    job->phase = QStringLiteral("loading");
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("sd_model_checkpoint"), checkpoint}}).toJson(QJsonDocument::Compact);
    QPointer<Job> guard(job);
    // Loading a checkpoint can take minutes on a slow disk.
    HTTPUpstreamRequest::fetch(job->freshRequests(),
                               imageServerEndpoint(m_configuration.imageUpstream, QStringLiteral("/sdapi/v1/options")),
                               "POST", body, imageRequestOptions(1'048'576, 15min),
                               [this, guard, checkpoint](HTTPUpstreamRequest::Result result) {
                                   if (!guard || guard->done)
                                       return;
                                   if (!imageServerSucceeded(result)) {
                                       const QString reason = imageServerReason(result.body);
                                       // The two texts separate a server that replied with a
                                       // refusal from one that did not reply at all.
                                       fail(guard, result.ok ? QStringLiteral("The image server could not load the "
                                                                              "model%1")
                                                                   .arg(reason.isEmpty() ? u"."_qs : u": "_qs + reason)
                                                             : QStringLiteral("The image server stopped answering."));
                                       return;
                                   }
                                   // Remembered only after success, so a failed load is tried
                                   // again with the next render.
                                   m_checkpoint = checkpoint;
                                   render(guard);
                               });
}

void BridgeImageRelay::render(Job *job)
{
    // Waiting until the progress shows the job's own render: the server may be busy with
    // another program's.
    job->phase = QStringLiteral("queued");
    // A server that keeps no task ids has only its global progress: what it shows just before
    // the request goes out is what the renders seen later are told apart from.
    QPointer<Job> guard(job);
    HTTPUpstreamRequest::fetch(
        job->freshRequests(), imageServerEndpoint(m_configuration.imageUpstream, QStringLiteral("/sdapi/v1/progress")),
        "GET", {}, imageRequestOptions(maximumProgressBytes, 5s), [this, guard](HTTPUpstreamRequest::Result result) {
            if (!guard || guard->done)
                return;
            // A look that fails leaves this empty, and the job then treats global progress as
            // unable to tell whose render it shows.
            guard->before = imageServerSucceeded(result) ? progressFromServer(result.body) : std::nullopt;
            // Something already runs, or the server does not say: a render seen later may be
            // anyone's.
            if (!guard->before || !guard->before->jobCount || *guard->before->jobCount != 0)
                guard->unknowable = true;
            sendRender(guard);
        });
}

void BridgeImageRelay::sendRender(Job *job)
{
    // From this point the server may be rendering, so a cancel can no longer just end the request
    // and has to look first.
    job->rendering = true;
    // Unique to this request: a server keeps the ids of its last renders, and a job id may
    // come again from the app after a restart.
    job->taskID =
        QStringLiteral("tessary-%1-%2").arg(job->id).arg(QRandomGenerator::system()->generate(), 8, 16, QChar(u'0'));
    // One batch of one image: `readRenderReply` takes only the first picture, and `whoseRender`
    // expects a job count of 1.
    QJsonObject request{
        {QStringLiteral("prompt"), job->prompt}, {QStringLiteral("negative_prompt"), job->negative.value_or(QString())},
        {QStringLiteral("steps"), job->steps},   {QStringLiteral("width"), job->width},
        {QStringLiteral("height"), job->height}, {QStringLiteral("seed"), double(job->seed)},
        {QStringLiteral("batch_size"), 1},       {QStringLiteral("n_iter"), 1},
        {QStringLiteral("send_images"), true},   {QStringLiteral("save_images"), false}};
    // Left out on the second try, after a server has refused the field.
    if (job->namesTask)
        request.insert(QStringLiteral("force_task_id"), job->taskID);
    if (job->guidance)
        request.insert(QStringLiteral("cfg_scale"), *job->guidance);
    QPointer<Job> guard(job);
    // The server sends nothing until the image is done; its progress shows it is alive.
    HTTPUpstreamRequest::fetch(
        job->freshRequests(), imageServerEndpoint(m_configuration.imageUpstream, QStringLiteral("/sdapi/v1/txt2img")),
        "POST", QJsonDocument(request).toJson(QJsonDocument::Compact),
        imageRequestOptions(maximumRenderReplyBytes, 24h), [this, guard](HTTPUpstreamRequest::Result result) {
            // The reply is moved, not copied, since it can be tens of megabytes long.
            if (guard && !guard->done)
                finishRender(guard, std::move(result.body), result.status, result.ok, result.error);
        });
    job->progressTimer.setInterval(m_configuration.imageProgressInterval);
    QObject::connect(&job->progressTimer, &QTimer::timeout, job, [this, guard] {
        if (guard)
            pollProgress(guard);
    });
    // Must follow `freshRequests`, which stops this timer.
    job->progressTimer.start();
}

// Called by the timer, and directly by `cancel` and `stopAll` for an immediate look.
void BridgeImageRelay::pollProgress(Job *job)
{
    // A cancel that finds a poll under way needs no second one: `seen` tests `cancelRequested`
    // when the answer comes in.
    if (job->progressInFlight || !job->requests || !job->rendering)
        return;
    job->progressInFlight = true;
    if (job->identity == Job::Identity::absent)
        askServerProgress(job);
    else
        askTaskProgress(job);
}

void BridgeImageRelay::askTaskProgress(Job *job)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("id_task"), job->taskID},
                                                      {QStringLiteral("id_live_preview"), job->previewID},
                                                      {QStringLiteral("live_preview"), true}})
                                .toJson(QJsonDocument::Compact);
    QPointer<Job> guard(job);
    // Belongs to the same holder as the render request, so ending the job's requests also ends
    // this poll.
    HTTPUpstreamRequest::fetch(
        job->requests, imageServerEndpoint(m_configuration.imageUpstream, QStringLiteral("/internal/progress")), "POST",
        body, imageRequestOptions(maximumProgressBytes, 5s), [this, guard](HTTPUpstreamRequest::Result result) {
            if (!guard)
                return;
            if (!result.ok) {
                progressFailed(guard);
                return;
            }
            const std::optional<TaskProgress> task =
                imageServerSucceeded(result) ? taskProgressFromServer(result.body) : std::nullopt;
            // Before the task has been recognised, three false flags mean that the server ignored
            // the id. Afterwards they mean it has lost the task, and the code below reads them as
            // `unknown`.
            if (!task
                || (guard->identity != Job::Identity::honoured && !task->active && !task->queued && !task->completed)) {
                // No task progress here (an older server), or the server does not know the
                // task: it ignored the id, and only its global progress can tell.
                if (!task && (result.status == 404 || result.status == 405))
                    guard->identity = Job::Identity::absent;
                // The poll goes on as a second request, so `progressInFlight` stays set until that
                // one is answered.
                askServerProgress(guard);
                return;
            }
            guard->identity = Job::Identity::honoured;
            guard->progressInFlight = false;
            guard->progressFailures = 0;
            // Moves on only when a picture really arrived, so one that could not be read is asked
            // for again.
            if (task->previewID && !task->preview.isEmpty())
                guard->previewID = *task->previewID;
            // A task the server no longer knows (it restarted) may be anyone's render now.
            const Whose whose = task->active      ? Whose::own
                                : task->queued    ? Whose::waiting
                                : task->completed ? Whose::ended
                                                  : Whose::unknown;
            // With 20 steps a fraction of 0.37 gives 7.4 and is shown as step 7.
            const int step = task->fraction ? int(std::lround(*task->fraction * guard->steps)) : 0;
            seen(guard, whose, step, task->preview);
        });
}

void BridgeImageRelay::askServerProgress(Job *job)
{
    QPointer<Job> guard(job);
    HTTPUpstreamRequest::fetch(
        job->requests, imageServerEndpoint(m_configuration.imageUpstream, QStringLiteral("/sdapi/v1/progress")), "GET",
        {}, imageRequestOptions(maximumProgressBytes, 5s), [this, guard](HTTPUpstreamRequest::Result result) {
            if (!guard)
                return;
            if (!result.ok) {
                progressFailed(guard);
                return;
            }
            guard->progressInFlight = false;
            // Any answer resets the count, even an unusable one, since it shows that the server is
            // alive.
            guard->progressFailures = 0;
            const std::optional<ServerProgress> progress =
                imageServerSucceeded(result) ? progressFromServer(result.body) : std::nullopt;
            if (!progress) {
                // Reported as unknown and not dropped, because a waiting cancel needs some result
                // to act on.
                seen(guard, Whose::unknown, 0, {});
                return;
            }
            seen(guard, whoseRender(guard, *progress), progress->step, progress->preview);
        });
}

void BridgeImageRelay::progressFailed(Job *job)
{
    job->progressInFlight = false;
    if (job->cancelRequested) {
        // Unable to look: the render cannot be known to be the job's own.
        withdraw(job, false);
        return;
    }
    // Counts failures in a row; with the default of 6 the sixth unanswered poll fails the job.
    if (++job->progressFailures >= m_configuration.imageProgressFailures)
        fail(job, QStringLiteral("The image server stopped answering during the render."));
}

// Tells renders apart on a server without task progress. Say the server was idle before a request
// for 20 steps: a look that shows one job at step 1 of 20 is taken as the job's own and its
// timestamp is kept. Later looks compare with that timestamp.
BridgeImageRelay::Whose BridgeImageRelay::whoseRender(Job *job, const ServerProgress &progress)
{
    // Running only by the server's own count: its step total outlives the render.
    const bool running = progress.jobCount && *progress.jobCount != 0;
    if (job->ownTimestamp) {
        if (running && progress.jobTimestamp == *job->ownTimestamp && progress.total == job->steps)
            return Whose::own;
        // Once the own render has been seen, an idle server or any other render means that it is
        // over.
        return Whose::ended;
    }
    // Without a clear picture from before the request, no later render can be ascribed to the job.
    if (job->unknowable || !job->before)
        return Whose::unknown;
    if (!running) {
        // A render came and went between two looks: the next one may be anyone's.
        if (progress.jobTimestamp != job->before->jobTimestamp)
            job->unknowable = true;
        return Whose::unknown;
    }
    // The server was idle just before the request went out: the first render since is the
    // job's own when it is of the steps asked and one job. Its count and its step total are
    // the server's only once its first step is taken.
    if (*progress.jobCount < 0 || progress.step < 1)
        return Whose::unknown;
    // All of these must fit: the steps asked for, a single job, and the first of it.
    if (progress.total == job->steps && *progress.jobCount == 1 && progress.jobNo.value_or(0) == 0) {
        job->ownTimestamp = progress.jobTimestamp;
        return Whose::own;
    }
    // The first render seen belongs to someone else. The next might be the job's or not, so this
    // request stays undecided from now on.
    job->unknowable = true;
    return Whose::unknown;
}

void BridgeImageRelay::seen(Job *job, Whose whose, int step, const QByteArray &preview)
{
    // An answer can arrive after the render has ended and must not change what the job then
    // reports.
    if (job->done || !job->rendering)
        return;
    // After a cancel the look no longer updates the display; it only decides how the render is
    // stopped.
    if (job->cancelRequested) {
        switch (whose) {
        case Whose::own:
            // The server's interrupt names no task and hits whatever is running, so it is sent
            // only when that is the job's own render.
            interruptOwnRender(job);
            break;
        case Whose::ended:
            // The reply is on its way; it ends the job as cancelled.
            break;
        case Whose::waiting:
            // The request is dropped while its task is queued, and the server may still start it
            // later; hence the watch.
            withdraw(job, true);
            break;
        case Whose::unknown:
            withdraw(job, false);
            break;
        }
        return;
    }
    switch (whose) {
    case Whose::own:
        job->phase = QStringLiteral("generating");
        job->step = std::clamp(step, 0, job->steps);
        if (!preview.isEmpty()) {
            job->preview = preview;
            ++job->previewVersion;
        }
        break;
    case Whose::waiting:
    case Whose::unknown:
        // Nothing of any other render is shown: the job waits for the server.
        if (job->phase != u"generating") {
            job->phase = QStringLiteral("queued");
            job->step = 0;
            job->preview.clear();
        }
        break;
    case Whose::ended:
        break;
    }
}

void BridgeImageRelay::interruptOwnRender(Job *job)
{
    // Polls go on while the server winds down; this keeps each of them from sending another
    // interrupt.
    if (job->interruptSent)
        return;
    job->interruptSent = true;
    QPointer<Job> guard(job);
    // Owned by the job and not by `requests`, so ending the render's requests does not cut the
    // interrupt off.
    HTTPUpstreamRequest::fetch(
        job, imageServerEndpoint(m_configuration.imageUpstream, QStringLiteral("/sdapi/v1/interrupt")), "POST", {},
        imageRequestOptions(65'536, 10s), [guard](HTTPUpstreamRequest::Result result) {
            // Success is not reported from here: the waiting clients are answered when the render
            // request itself has ended.
            if (!guard || guard->done || imageServerSucceeded(result))
                return;
            // Not stopped: the render goes on, and a later stop (or progress) asks again.
            guard->interruptSent = false;
            // Stopped so that a later cancel starts with the full waiting time again.
            guard->stopDeadline.stop();
            for (const QPointer<HTTPExchange> &waiter : std::exchange(guard->stopWaiters, {})) {
                if (waiter)
                    waiter->respondError(502, QStringLiteral("The image server did not accept the stop."),
                                         QStringLiteral("stop_failed"));
            }
        });
}

void BridgeImageRelay::withdraw(Job *job, bool watch)
{
    const QString taskID = job->taskID;
    // Closes the render's connection at once; the poll that led here ends with it.
    job->endRequests();
    job->rendering = false;
    job->phase = QStringLiteral("cancelled");
    job->error = QStringLiteral("cancelled");
    job->done = true;
    job->preview.clear();
    // Must come before `endJob`, which checks whether a shutdown may complete: the watched task
    // has to be in the list by then, or the bridge would stop waiting too early.
    if (watch)
        watchWithdrawn(taskID);
    endJob(job);
}

void BridgeImageRelay::watchWithdrawn(const QString &taskID)
{
    // Lives apart from the job, so the slot is free for the next image while the old task is still
    // being watched.
    auto *task = new WithdrawnTask(this);
    task->taskID = taskID;
    m_withdrawn.append(task);
    task->timer.setInterval(m_configuration.imageProgressInterval);
    QObject::connect(&task->timer, &QTimer::timeout, task, [this, task] { lookAtWithdrawn(task); });
    task->timer.start();
}

void BridgeImageRelay::lookAtWithdrawn(WithdrawnTask *task)
{
    if (task->inFlight)
        return;
    task->inFlight = true;
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("id_task"), task->taskID}, {QStringLiteral("live_preview"), false}})
            .toJson(QJsonDocument::Compact);
    // The task owns the request, so its deletion ends the request as well.
    HTTPUpstreamRequest::fetch(
        task, imageServerEndpoint(m_configuration.imageUpstream, QStringLiteral("/internal/progress")), "POST", body,
        imageRequestOptions(maximumProgressBytes, 5s), [this, task](HTTPUpstreamRequest::Result result) {
            task->inFlight = false;
            if (!result.ok) {
                // After enough failures in a row the watch is given up, or a server that went away
                // would hold up a shutdown for good.
                if (++task->failures >= m_configuration.imageProgressFailures)
                    endWatch(task);
                return;
            }
            task->failures = 0;
            const std::optional<TaskProgress> progress =
                imageServerSucceeded(result) ? taskProgressFromServer(result.body) : std::nullopt;
            if (!progress || !(progress->active || progress->queued)) {
                // Ended, or no longer known to the server: nothing of the bridge's runs.
                endWatch(task);
                return;
            }
            // A task that is only queued cannot be interrupted yet; the timer looks again until it
            // runs or disappears.
            if (!progress->active || task->interruptSent)
                return;
            // The server names the task as the one it renders now: it is the bridge's own.
            task->interruptSent = true;
            HTTPUpstreamRequest::fetch(
                task, imageServerEndpoint(m_configuration.imageUpstream, QStringLiteral("/sdapi/v1/interrupt")), "POST",
                {}, imageRequestOptions(65'536, 10s), [task](HTTPUpstreamRequest::Result answer) {
                    // A refused interrupt is sent again at the next look that still finds the task
                    // running.
                    if (!imageServerSucceeded(answer))
                        task->interruptSent = false;
                });
        });
}

void BridgeImageRelay::endWatch(WithdrawnTask *task)
{
    m_withdrawn.removeAll(task);
    task->timer.stop();
    task->deleteLater();
    // This may have been the last thing a shutdown was waiting for.
    runWhenDrained();
}

void BridgeImageRelay::finishRender(Job *job, QByteArray body, int status, bool ok, const QString &)
{
    // The render request is over, so the polls end with it; a later look would show another render
    // or none.
    job->endRequests();
    job->rendering = false;
    // Tested before the result is looked at: an image that was finished despite the stop is
    // discarded.
    if (job->cancelRequested) {
        job->phase = QStringLiteral("cancelled");
        job->error = QStringLiteral("cancelled");
        job->done = true;
        job->preview.clear();
        endJob(job);
        return;
    }
    if (!ok) {
        fail(job, QStringLiteral("The image server stopped answering during the render."));
        return;
    }
    if (status < 200 || status > 299) {
        const QString reason = imageServerReason(body);
        // `imageServerReason` puts the field's name into the text, which is how this refusal is
        // told from another 422. `namesTask` is cleared below, so the second try happens only
        // once.
        if (status == 422 && job->namesTask && reason.contains(u"force_task_id")) {
            // A server that forbids fields it does not know: asked again without the task id,
            // the render is told by the global progress only.
            job->namesTask = false;
            job->identity = Job::Identity::absent;
            // What was noted before the first try no longer applies; `render` takes a fresh look
            // before it asks again.
            job->before.reset();
            job->unknowable = false;
            render(job);
            return;
        }
        fail(job, QStringLiteral("The image server failed to render the image%1")
                      .arg(reason.isEmpty() ? u"."_qs : u": "_qs + reason));
        return;
    }
    RenderReply read = readRenderReply(std::move(body));
    // Checks the decoded bytes, not the reply's word: they must be there, be of a known image type
    // and stay within the size limit.
    if (!read.image || !imageMIMEType(*read.image) || read.image->size() > maximumImageBytes) {
        fail(job, QStringLiteral("The image server returned no image the bridge can read."));
        return;
    }
    const QJsonObject &reply = read.object;
    // `info` is JSON written as a text inside the reply, so it has to be parsed a second time.
    const QJsonObject info = QJsonDocument::fromJson(reply.value(QStringLiteral("info")).toString().toUtf8()).object();
    // The seed the server reports replaces the requested one, so the status names the one that
    // made the image. One out of range is ignored.
    if (const auto used = wholeNumber(info.value(QStringLiteral("seed"))); used && *used >= 0 && *used <= largestSeed)
        job->seed = *used;
    job->phase = QStringLiteral("saving");
    QByteArray image = std::move(*read.image);
    if (job->ephemeral) {
        job->output = std::move(image);
    } else {
        // A failure while making the folder, writing or syncing fails the job, so `hasOutput` does
        // not get set for an image that was not saved.
        try {
            const QString folder = outputFolder();
            PrivateFiles::makeFolder(folder);
            PrivateFiles::writeAtomically(folder + u'/' + job->id + QStringLiteral(".png"), {QByteArrayView(image)});
            PrivateFiles::syncFolder(folder);
        } catch (const FileSystemError &error) {
            fail(job, QStringLiteral("The bridge could not save the image: ") + error.message());
            return;
        }
    }
    job->hasOutput = true;
    job->preview.clear();
    // The last poll usually stops short of the end, so the count is brought to the full number
    // here.
    job->step = job->steps;
    job->phase = QStringLiteral("complete");
    job->done = true;
    endJob(job);
}

void BridgeImageRelay::fail(Job *job, const QString &message)
{
    job->endRequests();
    job->rendering = false;
    job->preview.clear();
    job->done = true;
    // After a cancel the message is dropped: a connection lost while stopping is still the stop
    // that was asked for.
    if (job->cancelRequested) {
        job->phase = QStringLiteral("cancelled");
        job->error = QStringLiteral("cancelled");
    } else {
        job->phase = QStringLiteral("failed");
        job->error = message;
    }
    endJob(job);
}

// Expects `done`, `phase` and `error` to be set already, since clients are answered from here.
void BridgeImageRelay::endJob(Job *job)
{
    const bool freed = m_running == job;
    // Freed before the waiting clients are answered, so one that submits again straight away does
    // not find the slot taken.
    if (freed)
        m_running = nullptr;
    job->stopDeadline.stop();
    for (const QPointer<HTTPExchange> &waiter : std::exchange(job->stopWaiters, {})) {
        if (waiter)
            waiter->respondJSON(200, QJsonObject{{QStringLiteral("stopped"), true}});
    }
    // A job stopped while the model list was awaited never entered the table; nobody can ask for
    // it, so it is deleted at once.
    if (!m_jobs.contains(job->id)) {
        job->deleteLater();
    } else {
        m_finishedOrder.append(job->id);
        dropOldOutputs();
    }
    // Comes last, so that the clients waiting for the stop are answered before a shutdown callback
    // runs.
    if (freed)
        runWhenDrained();
}

void BridgeImageRelay::dropOldOutputs()
{
    // Counts only ephemeral renders that have an image. With a limit of 16 the seventeenth pushes
    // out the oldest, while saved and failed ones are neither counted nor dropped.
    qsizetype kept = 0;
    for (const QString &id : m_finishedOrder) {
        Job *job = m_jobs.value(id);
        if (job && job->ephemeral && job->hasOutput)
            ++kept;
    }
    // The oldest finished ephemeral renders go first; their images were never on disk.
    for (auto it = m_finishedOrder.begin();
         it != m_finishedOrder.end() && kept > m_configuration.keptEphemeralImages;) {
        Job *job = m_jobs.value(*it);
        if (job && job->ephemeral && job->hasOutput) {
            m_jobs.remove(*it);
            job->deleteLater();
            // Erasing returns the next position, so the iterator is moved on by hand only in the
            // other branch.
            it = m_finishedOrder.erase(it);
            --kept;
        } else {
            ++it;
        }
    }
}

QString BridgeImageRelay::outputFolder() const
{
    return QDir::cleanPath(m_configuration.outputRoot + QStringLiteral("/images"));
}

void BridgeImageRelay::status(HTTPExchange *exchange)
{
    const QString id = exchange->head().query().queryItemValue(QStringLiteral("job"), QUrl::FullyDecoded);
    Job *job = m_jobs.value(id);
    if (!job) {
        exchange->respondError(404, QStringLiteral("No render has this job id."), QStringLiteral("unknown_job"));
        return;
    }
    exchange->respondJSON(200, job->statusJSON());
}

void BridgeImageRelay::cancel(HTTPExchange *exchange, const QString &jobID)
{
    Job *job = m_jobs.value(jobID);
    if (!job) {
        exchange->respondError(404, QStringLiteral("No render has this job id."), QStringLiteral("unknown_job"));
        return;
    }
    if (job->done) {
        exchange->respondJSON(200, QJsonObject{{QStringLiteral("stopped"), true}});
        return;
    }
    job->cancelRequested = true;
    // Added before the branch below, because `fail` ends in `endJob`, which answers the clients on
    // this list.
    job->stopWaiters.append(exchange);
    if (!job->rendering) {
        // The server has not started the render: ending the request is the stop.
        job->phase = QStringLiteral("cancelled");
        // The empty message is not shown: with `cancelRequested` set the job reports "cancelled".
        fail(job, QString());
        return;
    }
    job->phase = QStringLiteral("cancelling");
    // Later cancels of the same job join the deadline already running and do not extend it.
    if (!job->stopDeadline.isActive()) {
        job->stopDeadline.setSingleShot(true);
        job->stopDeadline.setInterval(stopPatience);
        QPointer<Job> guard(job);
        QObject::connect(&job->stopDeadline, &QTimer::timeout, job, [guard] {
            if (!guard)
                return;
            // Only the waiting clients are answered here. The job goes on being stopped, and a
            // later cancel can wait for it again.
            for (const QPointer<HTTPExchange> &waiter : std::exchange(guard->stopWaiters, {})) {
                if (waiter)
                    waiter->respondError(504, QStringLiteral("The image server has not stopped the render yet."),
                                         QStringLiteral("stop_unconfirmed"));
            }
        });
        job->stopDeadline.start();
    }
    // A fresh look decides: the job's own render running is interrupted and the stop
    // confirmed once it has ended; anything else withdraws the request, and the job ends now.
    pollProgress(job);
}

void BridgeImageRelay::remove(HTTPExchange *exchange, const QString &jobID)
{
    Job *job = m_jobs.value(jobID);
    if (!job) {
        exchange->respondError(404, QStringLiteral("No render has this job id."), QStringLiteral("unknown_job"));
        return;
    }
    // The file and the job's entry are still needed by a render under way, so it has to be stopped
    // first.
    if (!job->done) {
        exchange->respondError(409, QStringLiteral("The render is still running; stop it first."),
                               QStringLiteral("busy"));
        return;
    }
    if (!job->ephemeral && job->hasOutput) {
        const QString path = outputFolder() + u'/' + job->id + QStringLiteral(".png");
        // A file that is already gone counts as removed. The table entry goes only after this, so
        // a failed removal can be tried again.
        if (QFile::exists(path) && !QFile::remove(path)) {
            exchange->respondError(500, QStringLiteral("The bridge could not remove the image."),
                                   QStringLiteral("remove_failed"));
            return;
        }
    }
    m_jobs.remove(jobID);
    m_finishedOrder.removeAll(jobID);
    job->deleteLater();
    exchange->respondJSON(200, QJsonObject{{QStringLiteral("deleted"), true}});
}

bool BridgeImageRelay::serveFile(HTTPExchange *exchange, const QString &path)
{
    // Returns true because a 404 is an answer too; `serveFile` gives false only for paths that are
    // not image paths, which the caller then has to handle.
    const auto notFound = [exchange] {
        exchange->respondError(404, QStringLiteral("Not found."), QStringLiteral("not_found"));
        return true;
    };
    if (path.startsWith(ephemeralPrefix) && path.endsWith(u".png")) {
        QString name = path.mid(ephemeralPrefix.size());
        // The name is peeled from the end: "0a1b2c3d_preview.png" loses ".png", then "_preview",
        // and leaves the id "0a1b2c3d".
        name.chop(4);
        const bool isPreview = name.endsWith(u"_preview");
        if (isPreview)
            name.chop(8);
        const Job *job = m_jobs.value(name, m_running && m_running->id == name ? m_running.data() : nullptr);
        if (!job)
            return notFound();
        const QByteArray &bytes = isPreview ? job->preview : job->output;
        // Previews of saved renders use this prefix as well, so being ephemeral is required for
        // the final image only.
        if (bytes.isEmpty() || (!isPreview && !job->ephemeral))
            return notFound();
        exchange->respond(200, imageContentType(bytes).toLatin1(), bytes, {{"Cache-Control", "no-store"}});
        return true;
    }
    if (path.startsWith(imagesPrefix) && path.endsWith(u".png")) {
        QString name = path.mid(imagesPrefix.size());
        name.chop(4);
        const Job *job = m_jobs.value(name);
        // The file is served only for a job in the table, so an image on disk without one is not
        // found.
        if (!isImageJobText(name) || !job || job->ephemeral || !job->hasOutput)
            return notFound();
        QFile file(outputFolder() + u'/' + name + QStringLiteral(".png"));
        // The size is read again from disk, because the file could have changed since it was
        // written and is loaded whole.
        if (!file.open(QIODevice::ReadOnly) || file.size() > maximumImageBytes)
            return notFound();
        const QByteArray bytes = file.readAll();
        exchange->respond(200, imageContentType(bytes).toLatin1(), bytes, {{"Cache-Control", "no-store"}});
        return true;
    }
    return false;
}

} // namespace tessary
