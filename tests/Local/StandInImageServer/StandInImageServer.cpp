/*
 * Answers image API requests over HTTP without a model: pictures are drawn from a hash of prompt
 * and seed, or from seeded noise. handle() picks the route by path and method, and most routes
 * answer at once. An accepted txt2img waits in m_waiting until startNext() moves it into m_render,
 * step() counts it forward, and finish() sends the answer. The single-shot m_stepTimer drives
 * step(), or a test does through advance(). The progress routes read m_render and also mark its
 * current step as seen, which step() may be waiting for. m_behaviour is read at the moment of use,
 * so a change can take hold in the middle of a render.
 */
#include "StandInImageServer.h"

#include "HTTPExchange.h"
#include "HTTPListener.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace tessary::test {

// One txt2img request from acceptance to answer. A single unique_ptr owns it as it moves from
// m_waiting to m_render and last into finish().
struct StandInImageServer::Render {
    // Weak on purpose: it turns null when the exchange is destroyed, while the render keeps its
    // place and runs on. Code that answers or drops must test it first.
    QPointer<HTTPExchange> exchange;
    QString taskID;
    // Filled in by startNext(), so it tells when the render began and not when the request
    // arrived.
    QString timestamp;
    QString prompt;
    qint64 seed = 0;
    int steps = 20;
    int width = 512;
    int height = 512;
    // Steps completed so far: 0 until the first step() has counted, then up to `steps`. The
    // progress fraction is step / steps.
    int step = 0;
    bool interrupted = false;
    // Starts true so that the first step needs no progress request before it. step() clears it
    // after counting, and either progress route sets it again.
    bool seen = true;
};

// Uses the same keys as fromJson(), so the reply of the behaviour route can be edited and posted
// back. A setting added here must be added there too.
QJsonObject StandInImageServer::Behaviour::toJson() const
{
    return {{QStringLiteral("step_ms"), stepMs},
            {QStringLiteral("previews"), previews},
            {QStringLiteral("step_after_progress"), stepAfterProgress},
            {QStringLiteral("manual_steps"), manualSteps},
            {QStringLiteral("refused_field"), refusedField},
            {QStringLiteral("fail_at_step"), failAtStep},
            {QStringLiteral("vanish_at_step"), vanishAtStep},
            {QStringLiteral("refuse_interrupt"), refuseInterrupt},
            {QStringLiteral("task_ids"), taskIDs},
            {QStringLiteral("noise"), noise},
            {QStringLiteral("models"), QJsonArray::fromStringList(models)},
            {QStringLiteral("upscalers"), QJsonArray::fromStringList(upscalers)},
            {QStringLiteral("stall_upscale"), stallUpscale},
            {QStringLiteral("upscale_width_shortfall"), upscaleWidthShortfall}};
}

// Builds on the defaults, not on the behaviour in force, so a key left out goes back to its
// default. Posting {"noise": true} and then {"step_ms": 5} leaves noise off.
StandInImageServer::Behaviour StandInImageServer::Behaviour::fromJson(const QJsonObject &object)
{
    Behaviour behaviour;
    // The fallback also covers a value of the wrong type: "step_ms": "50" is a string, so the
    // default of 20 stays.
    behaviour.stepMs = object.value(QStringLiteral("step_ms")).toInt(behaviour.stepMs);
    behaviour.previews = object.value(QStringLiteral("previews")).toBool(behaviour.previews);
    behaviour.stepAfterProgress = object.value(QStringLiteral("step_after_progress")).toBool(false);
    behaviour.manualSteps = object.value(QStringLiteral("manual_steps")).toBool(false);
    behaviour.refusedField = object.value(QStringLiteral("refused_field")).toString();
    behaviour.failAtStep = object.value(QStringLiteral("fail_at_step")).toInt(-1);
    behaviour.vanishAtStep = object.value(QStringLiteral("vanish_at_step")).toInt(-1);
    behaviour.refuseInterrupt = object.value(QStringLiteral("refuse_interrupt")).toBool(false);
    behaviour.taskIDs = object.value(QStringLiteral("task_ids")).toBool(behaviour.taskIDs);
    behaviour.noise = object.value(QStringLiteral("noise")).toBool(false);
    // The test for the key tells a missing list from an empty one. Without the key the default
    // models stay; with [] there are none, and each model switch is then refused.
    if (object.contains(QStringLiteral("models"))) {
        behaviour.models.clear();
        for (const QJsonValue &model : object.value(QStringLiteral("models")).toArray())
            behaviour.models.append(model.toString());
    }
    // As for the models; an empty list here makes upscale requests end in the "could not find
    // upscaler" error.
    if (object.contains(QStringLiteral("upscalers"))) {
        behaviour.upscalers.clear();
        for (const QJsonValue &upscaler : object.value(QStringLiteral("upscalers")).toArray())
            behaviour.upscalers.append(upscaler.toString());
    }
    behaviour.stallUpscale = object.value(QStringLiteral("stall_upscale")).toBool(false);
    behaviour.upscaleWidthShortfall = object.value(QStringLiteral("upscale_width_shortfall")).toInt(0);
    return behaviour;
}

// Request bodies stay readable in process only, through log(): renderBodies is left out and
// upscaleBodies, which hold whole images, shrinks to its count.
QJsonObject StandInImageServer::Log::toJson() const
{
    return {{QStringLiteral("renders"), renders},
            {QStringLiteral("interrupts"), interrupts},
            {QStringLiteral("interrupted_prompts"), QJsonArray::fromStringList(interruptedPrompts)},
            {QStringLiteral("finished_prompts"), QJsonArray::fromStringList(finishedPrompts)},
            {QStringLiteral("progress_asks"), progressAsks},
            {QStringLiteral("switches"), QJsonArray::fromStringList(switches)},
            {QStringLiteral("upscaler_asks"), upscalerAsks},
            {QStringLiteral("upscales"), int(upscaleBodies.size())}};
}

StandInImageServer::StandInImageServer(QObject *parent)
    : QObject(parent)
{
    // Single shot, so the pace lasts only as long as step() arms the timer again. A step that
    // returns without doing so leaves the timer idle.
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, &StandInImageServer::step);
}

// Defined here because the header only declares Render, and destroying the unique_ptr members
// needs the complete type.
StandInImageServer::~StandInImageServer() = default;

QString StandInImageServer::renderingPrompt() const
{
    return m_render ? m_render->prompt : QString();
}

// Derives a stable checkpoint title from the name alone: the name, ".safetensors", and the first
// ten hex digits of its SHA-256 in brackets. Equal names thus give equal titles in the model list
// and in the check of a model switch.
QString StandInImageServer::title(const QString &model)
{
    const QByteArray hash = QCryptographicHash::hash(model.toUtf8(), QCryptographicHash::Sha256).toHex().left(10);
    return model + QStringLiteral(".safetensors [") + QString::fromLatin1(hash) + u']';
}

// Draws a checkerboard over the top `done` part of the image and plain background below. Both
// colours and the phase of the board come from the SHA-256 of prompt and seed, so a test can call
// this with the same arguments and compare the result with an answer.
QByteArray StandInImageServer::renderedImage(const QString &prompt, qint64 seed, int width, int height, double done)
{
    const QByteArray hash =
        QCryptographicHash::hash(prompt.toUtf8() + QByteArray::number(seed), QCryptographicHash::Sha256);
    // This format holds one 32-bit pixel per QRgb, which the cast of the scan line below relies
    // on.
    QImage image(width, height, QImage::Format_RGB32);
    const QRgb background = qRgb(uchar(hash[0]), uchar(hash[1]), uchar(hash[2]));
    const QRgb foreground = qRgb(uchar(hash[3]), uchar(hash[4]), uchar(hash[5]));
    // At 5 of 20 steps and height 512 the band is int(512 * 0.25) = 128 rows. The minimum of one
    // row leaves a trace of the foreground even at done 0, as when a render is interrupted before
    // its first step.
    const int band = qMax(1, int(height * done));
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Integer division makes squares of 32 pixels. With an even hash[6], the pixel x = 40, y =
        // 10 gives 1 + 0, which is odd, so it takes the background; an odd hash[6] swaps the two
        // colours.
        for (int x = 0; x < width; ++x)
            line[x] = y < band && ((x / 32 + y / 32 + uchar(hash[6])) % 2 == 0) ? foreground : background;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Depends on seed and size only; the prompt plays no part. The generator takes the low 32 bits of
// the seed, so seeds 1 and 4294967297 give the same picture.
QByteArray StandInImageServer::noiseImage(qint64 seed, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator generator{quint32(seed)};
    // A row of `width` pixels is `width` 32-bit words in this format, so each fill covers exactly
    // the visible row.
    for (int y = 0; y < height; ++y)
        generator.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), width);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Level 0 stores the pixels undeflated: noise would not shrink, and trying would only cost
    // time.
    writer.setCompression(0);
    writer.write(image);
    return bytes;
}

// Starts a new listener with the policy built here. On failure it returns false and m_port keeps
// its former value.
bool StandInImageServer::listen(quint16 port)
{
    HTTPServerPolicy policy;
    policy.requireOwnHost = false;
    // An upscale carries a whole image; the real server sets no limit.
    policy.bodyLimit = [](const HTTPHead &head) {
        // The limits are 256 MiB for the upscale and 4 MiB for the other paths. Base64 adds a
        // third, so 256 MiB of body leaves room for about 192 MiB of image file.
        return head.path().startsWith(u"/sdapi/v1/extra-single-image") ? qint64(268'435'456) : qint64(4'194'304);
    };
    // The handler is kept by the listener, so it holds the server weakly: a request that comes in
    // once the server is being destroyed is dropped instead of calling into a dead object.
    QPointer<StandInImageServer> self(this);
    policy.handler = [self](HTTPExchange *exchange) {
        if (self)
            self->handle(exchange);
        else
            exchange->drop();
    };
    // Overwrites the pointer without closing a former listener; restart() therefore retires the
    // old one before it calls listen().
    m_listener = new HTTPListener(std::move(policy), this);
    if (!m_listener->listen(port))
        return false;
    // Read back from the listener and not copied from the argument, as the argument may be 0 and
    // origin() needs the port in use.
    m_port = m_listener->port();
    return true;
}

quint16 StandInImageServer::port() const
{
    return m_port;
}

// Has a usable port only after listen() has succeeded once; before that the port is 0. close()
// leaves the port as it was.
QUrl StandInImageServer::origin() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

// Closes the listener but touches neither the renders nor the timer, so a running render goes on
// stepping. m_port is kept for restart().
void StandInImageServer::close()
{
    if (m_listener)
        m_listener->close();
}

// Clears the state of renders and progress, then listens again on the stored port, which also
// brings the server back after vanish(). Behaviour, log, checkpoint and the task counter survive,
// so the server's own task ids do not start again at 1.
void StandInImageServer::restart()
{
    // step() works on whatever m_render holds, so a timeout armed for the old render could
    // otherwise count a step for a later one.
    m_stepTimer.stop();
    if (m_render && m_render->exchange)
        m_render->exchange->drop();
    m_render.reset();
    for (const std::unique_ptr<Render> &waiting : m_waiting) {
        if (waiting->exchange)
            waiting->exchange->drop();
    }
    m_waiting.clear();
    m_stalled.clear();
    // With no timestamp stored, progress() reports the job timestamp as "0", as it does before the
    // first render.
    m_lastTimestamp.clear();
    m_lastSteps = 0;
    m_finishedTasks.clear();
    if (m_listener) {
        // Closing has to come before the new listen(): deleteLater() keeps the old object alive
        // until the event loop runs, and the new listener needs its port.
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    // An origin() handed out earlier names this port, so another one would not do. qFatal ends the
    // process if the port cannot be had again.
    if (!listen(m_port))
        qFatal("the stand-in image server cannot listen again on its port");
}

// Each branch answers the exchange or hands it to a method that does so or keeps it for later. A
// known path with another method, such as GET on txt2img, falls through to the 404 at the end.
void StandInImageServer::handle(HTTPExchange *exchange)
{
    const QString path = exchange->path();
    const QByteArray method = exchange->method();
    if (path == u"/sdapi/v1/sd-models" && method == "GET") {
        QJsonArray models;
        // The hash is cut from the title so that the two agree: for "a.safetensors [0123456789]"
        // the section after '[' is "0123456789]", and chopping one character leaves the digits.
        for (const QString &model : m_behaviour.models)
            models.append(QJsonObject{
                {QStringLiteral("title"), title(model)},
                {QStringLiteral("model_name"), model},
                {QStringLiteral("hash"), title(model).section(u'[', 1).chopped(1)},
                {QStringLiteral("sha256"), QString()},
                {QStringLiteral("filename"), QStringLiteral("/models/") + model + QStringLiteral(".safetensors")},
                {QStringLiteral("config"), QJsonValue::Null}});
        exchange->respondJSON(200, models);
    } else if (path == u"/sdapi/v1/options" && method == "GET") {
        // Empty until the first accepted switch, even though models are listed.
        exchange->respondJSON(200, QJsonObject{{QStringLiteral("sd_model_checkpoint"), m_checkpoint}});
    } else if (path == u"/sdapi/v1/options" && method == "POST") {
        const QJsonObject body = QJsonDocument::fromJson(exchange->body()).object();
        const QString checkpoint = body.value(QStringLiteral("sd_model_checkpoint")).toString();
        // Both the full title and the bare name are accepted, and the spelling sent is what gets
        // stored and reported. A body that is not JSON yields an empty checkpoint, which is looked
        // up like any other name.
        const bool known = std::any_of(m_behaviour.models.begin(), m_behaviour.models.end(), [&](const QString &model) {
            return title(model) == checkpoint || model == checkpoint;
        });
        if (!known) {
            exchange->respondJSON(422, QJsonObject{{QStringLiteral("detail"), QStringLiteral("model not found")}});
            return;
        }
        m_checkpoint = checkpoint;
        // Switching to the checkpoint already set is logged again, so the list shows requests
        // accepted, not changes.
        m_log.switches.append(checkpoint);
        exchange->respondJSON(200, QJsonValue::Null);
    } else if (path == u"/sdapi/v1/txt2img" && method == "POST") {
        txt2img(exchange);
    } else if (path == u"/sdapi/v1/progress" && method == "GET") {
        progress(exchange);
    } else if (path == u"/internal/progress" && method == "POST" && m_behaviour.taskIDs) {
        // With taskIDs off the condition fails and the request reaches the 404, which is how the
        // route goes missing.
        taskProgress(exchange);
    } else if (path == u"/sdapi/v1/interrupt" && method == "POST") {
        // Counted before the refusal, so refused interrupts and those that find nothing rendering
        // are in the number too.
        ++m_log.interrupts;
        if (m_behaviour.refuseInterrupt) {
            exchange->respondJSON(500, QJsonObject{{QStringLiteral("detail"), QStringLiteral("busy")}});
            return;
        }
        // Only the running render is marked; those waiting are untouched, and the next one starts
        // after it. The timer is started even with manualSteps, so the interrupted render ends
        // without a call of advance().
        if (m_render) {
            m_render->interrupted = true;
            // The render ends at its next step; that step does not wait out the pace.
            m_stepTimer.start(0);
        }
        exchange->respondJSON(200, QJsonValue::Null);
    } else if (path == u"/sdapi/v1/upscalers" && method == "GET") {
        ++m_log.upscalerAsks;
        QJsonArray upscalers;
        for (const QString &name : m_behaviour.upscalers) {
            // An upscaler without a weights file reports both its model name and its path as null.
            const QJsonValue weights = upscalerWeights(name);
            upscalers.append(
                QJsonObject{{QStringLiteral("name"), name},
                            {QStringLiteral("model_name"), weights.isNull() ? QJsonValue::Null : QJsonValue(name)},
                            {QStringLiteral("model_path"), weights},
                            {QStringLiteral("model_url"), QJsonValue::Null},
                            {QStringLiteral("scale"), name.contains(QStringLiteral("4x")) ? 4 : 1}});
        }
        exchange->respondJSON(200, upscalers);
    } else if (path == u"/sdapi/v1/extra-single-image" && method == "POST") {
        extraSingleImage(exchange);
    } else if (path == u"/_stand-in/behaviour" && method == "POST") {
        // Replaces the whole behaviour at once; a body that is not a JSON object gives the
        // defaults. The reply shows what was understood, which reveals a misspelt key or a value
        // of the wrong type.
        m_behaviour = Behaviour::fromJson(QJsonDocument::fromJson(exchange->body()).object());
        exchange->respondJSON(200, m_behaviour.toJson());
    } else if (path == u"/_stand-in/log" && method == "GET") {
        exchange->respondJSON(200, m_log.toJson());
    } else {
        exchange->respondJSON(404, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Not Found")}});
    }
}

void StandInImageServer::progress(HTTPExchange *exchange)
{
    ++m_log.progressAsks;
    // Tells step() that the current step has been shown, which lets the next one go ahead under
    // stepAfterProgress.
    if (m_render)
        m_render->seen = true;
    // Global, as the real server's: the running render, whoever sent it, known only by when
    // it started. The timestamp stays after it ends, and the step total until the next
    // render's first step.
    const int total = m_render && m_render->step > 0 ? m_render->steps : m_lastSteps;
    // Example for the total: after a render of 20 steps, one of 30 that has just started still
    // reports 20, and reports 30 from its first step on.
    QJsonObject state{{QStringLiteral("skipped"), false},
                      {QStringLiteral("interrupted"), m_render && m_render->interrupted},
                      {QStringLiteral("stopping_generation"), false},
                      {QStringLiteral("job"), m_render ? QStringLiteral("scripts_txt2img") : QString()},
                      {QStringLiteral("job_count"), m_render ? 1 : 0},
                      {QStringLiteral("job_timestamp"), m_lastTimestamp.isEmpty() ? u"0"_qs : m_lastTimestamp},
                      {QStringLiteral("job_no"), 0},
                      {QStringLiteral("sampling_step"), m_render ? m_render->step : 0},
                      {QStringLiteral("sampling_steps"), total}};
    // The division is sound because txt2img() keeps `steps` at 1 or more; 5 of 20 gives 0.25.
    QJsonObject reply{{QStringLiteral("progress"), m_render ? double(m_render->step) / m_render->steps : 0.0},
                      {QStringLiteral("eta_relative"), 0.0},
                      {QStringLiteral("state"), state},
                      {QStringLiteral("current_image"), QJsonValue::Null},
                      {QStringLiteral("textinfo"), QJsonValue::Null}};
    // The preview is 64 by 64 whatever the size of the render, and is sent as bare base64, without
    // the data URL prefix that taskProgress() adds. Before the first step the field stays null.
    if (m_render && m_behaviour.previews && m_render->step > 0) {
        const QByteArray preview =
            renderedImage(m_render->prompt, m_render->seed, 64, 64, double(m_render->step) / m_render->steps);
        reply.insert(QStringLiteral("current_image"), QString::fromLatin1(preview.toBase64()));
    }
    exchange->respondJSON(200, reply);
}

// One task, as the servers' own web page asks: queued behind the lock, active (its progress
// and, when newer than the one the asker has, its preview as a data URL), or completed.
void StandInImageServer::taskProgress(HTTPExchange *exchange)
{
    // Shares its counter with progress(), so the log gives the sum of both routes.
    ++m_log.progressAsks;
    const QJsonObject body = QJsonDocument::fromJson(exchange->body()).object();
    const QString id = body.value(QStringLiteral("id_task")).toString();
    const int knownPreview = body.value(QStringLiteral("id_live_preview")).toInt(-1);
    const bool active = m_render && !id.isEmpty() && m_render->taskID == id;
    // The place counts from 0 within the queue and -1 means not waiting. The first of three is
    // shown as "In queue: 1/3".
    qsizetype place = -1;
    for (qsizetype at = 0; at < qsizetype(m_waiting.size()); ++at) {
        if (m_waiting[at]->taskID == id)
            place = at;
    }
    // These values suit a task that is not running. An id the server does not know, or has already
    // forgotten, gets false for all three flags and the text "Waiting...".
    QJsonObject reply{
        {QStringLiteral("active"), active},
        {QStringLiteral("queued"), place >= 0},
        {QStringLiteral("completed"), m_finishedTasks.contains(id)},
        {QStringLiteral("progress"), QJsonValue::Null},
        {QStringLiteral("eta"), QJsonValue::Null},
        {QStringLiteral("live_preview"), QJsonValue::Null},
        {QStringLiteral("id_live_preview"), -1},
        {QStringLiteral("textinfo"), place >= 0 ? QStringLiteral("In queue: %1/%2").arg(place + 1).arg(m_waiting.size())
                                                : QStringLiteral("Waiting...")}};
    if (active) {
        m_render->seen = true;
        reply.insert(QStringLiteral("progress"), double(m_render->step) / m_render->steps);
        // In seconds: with 15 steps left at 20 ms each, 15 * 20 / 1000 = 0.3. Time spent waiting
        // for progress requests is not counted.
        reply.insert(QStringLiteral("eta"), double(m_render->steps - m_render->step) * m_behaviour.stepMs / 1000.0);
        reply.insert(QStringLiteral("textinfo"), QJsonValue::Null);
        // Sending the asker's own number back, with no image, means there is nothing newer than
        // what it has.
        reply.insert(QStringLiteral("id_live_preview"), knownPreview);
        // The step number serves as the id of the preview. An asker that knows 5 gets no image
        // while the render is at step 5, and at step 6 gets one with id 6.
        if (m_behaviour.previews && m_render->step > 0 && knownPreview != m_render->step) {
            const QByteArray preview =
                renderedImage(m_render->prompt, m_render->seed, 64, 64, double(m_render->step) / m_render->steps);
            reply.insert(QStringLiteral("live_preview"),
                         QStringLiteral("data:image/png;base64,") + QString::fromLatin1(preview.toBase64()));
            reply.insert(QStringLiteral("id_live_preview"), m_render->step);
        }
    }
    exchange->respondJSON(200, reply);
}

// Checks the request, then queues it. A refusal is answered here; an accepted request gets no
// answer until finish() runs, so the connection stays open meanwhile.
void StandInImageServer::txt2img(HTTPExchange *exchange)
{
    const QJsonDocument document = QJsonDocument::fromJson(exchange->body());
    const QJsonObject body = document.object();
    if (!document.isObject()) {
        exchange->respondJSON(422,
                              validationError(QStringLiteral("body"), QStringLiteral("value is not a valid dict")));
        return;
    }
    // The request model's types, as pydantic checks them: fields it does not know are ignored.
    const std::pair<const char *, QJsonValue::Type> fields[] = {
        {"prompt", QJsonValue::String},    {"negative_prompt", QJsonValue::String},
        {"steps", QJsonValue::Double},     {"width", QJsonValue::Double},
        {"height", QJsonValue::Double},    {"seed", QJsonValue::Double},
        {"cfg_scale", QJsonValue::Double}, {"batch_size", QJsonValue::Double},
        {"n_iter", QJsonValue::Double},    {"send_images", QJsonValue::Bool},
        {"save_images", QJsonValue::Bool}, {"force_task_id", QJsonValue::String}};
    // A missing field is undefined and passes, but an explicit null is a value of the wrong type
    // and is refused. The first mismatch in the order of the table ends the request.
    for (const auto &[name, type] : fields) {
        const QJsonValue value = body.value(QLatin1String(name));
        if (!value.isUndefined() && value.type() != type) {
            exchange->respondJSON(
                422, validationError(QLatin1String(name), type == QJsonValue::Double
                                                              ? QStringLiteral("value is not a valid integer")
                                                              : QStringLiteral("str type expected")));
            return;
        }
    }
    // Applies only when the field is really sent, and after the type checks, so a wrong type is
    // reported first. The message depends on whether the table knows the field.
    if (!m_behaviour.refusedField.isEmpty() && body.contains(m_behaviour.refusedField)) {
        const bool known = std::any_of(std::begin(fields), std::end(fields), [&](const auto &field) {
            return m_behaviour.refusedField == QLatin1String(field.first);
        });
        exchange->respondJSON(
            422, validationError(m_behaviour.refusedField, known ? QStringLiteral("value is not a valid integer")
                                                                 : QStringLiteral("extra fields not permitted")));
        return;
    }
    // Counted on acceptance: refused requests are missing from the log, while renders still
    // waiting are already in it.
    ++m_log.renders;
    m_log.renderBodies.append(body);
    auto render = std::make_unique<Render>();
    render->exchange = exchange;
    // The counter moves on only when the server makes up an id itself: the first such id is
    // "task(txt2img-1)", and a client's own id uses up no number.
    const QString forced = m_behaviour.taskIDs ? body.value(QStringLiteral("force_task_id")).toString() : QString();
    render->taskID = forced.isEmpty() ? QStringLiteral("task(txt2img-%1)").arg(++m_taskCount) : forced;
    render->prompt = body.value(QStringLiteral("prompt")).toString();
    render->seed = qint64(body.value(QStringLiteral("seed")).toDouble(-1));
    // A missing or negative seed means a random one. It is fixed here, before any drawing, so
    // previews and the final image agree, and finish() reports it to the client.
    if (render->seed < 0)
        render->seed = QRandomGenerator::global()->generate();
    // At least 1, because the progress fraction divides by it: a request for 0 steps becomes 1.
    render->steps = qMax(1, body.value(QStringLiteral("steps")).toInt(20));
    // Sizes out of range are pulled in and not refused: 32 becomes 64, and 5000 becomes 4096.
    render->width = qBound(64, body.value(QStringLiteral("width")).toInt(512), 4096);
    render->height = qBound(64, body.value(QStringLiteral("height")).toInt(512), 4096);
    // One render at a time: the others wait their turn, as behind the real server's lock.
    m_waiting.push_back(std::move(render));
    // Even on an idle server the request goes through the queue. After finish() there is a moment
    // with no render while others still wait; startNext() then takes the front one, so a newcomer
    // cannot jump ahead.
    if (!m_render)
        startNext();
}

// Moves the front of the queue into m_render and starts its pace. Calls come from txt2img() and,
// through the event loop, from finish().
void StandInImageServer::startNext()
{
    // Both callers may act on the same gap: if a new request has started the next render already,
    // the queued call from finish() ends here and does not replace it.
    if (m_render || m_waiting.empty())
        return;
    m_render = std::move(m_waiting.front());
    m_waiting.pop_front();
    const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
    // Whole seconds only: 3:04:05 on 2 January 2024 becomes "20240102030405", and two renders
    // started within the same second share a timestamp.
    m_render->timestamp = now.toString(QStringLiteral("yyyyMMddHHmmss"));
    m_lastTimestamp = m_render->timestamp;
    // The first step comes a full interval after the start. With manualSteps no timer is armed and
    // the render stays at step 0 until advance() is called.
    if (!m_behaviour.manualSteps)
        m_stepTimer.start(m_behaviour.stepMs);
}

// Stops when the render ends, because finish() empties m_render and the next render starts only
// from the event loop. advance(100) on a render of 20 steps takes 20 and does not run on into the
// next one.
void StandInImageServer::advance(int steps)
{
    for (int i = 0; i < steps && m_render; ++i)
        step();
}

// The fields of the upscale request and the JSON types the server's request model takes.
// Fields it does not know are ignored, as the server's model ignores them.
void StandInImageServer::extraSingleImage(HTTPExchange *exchange)
{
    // Checks go from shape to content: a body of the wrong form gets 422, then an unknown
    // upscaler, an unreadable image or an empty result gets 500.
    const QJsonDocument document = QJsonDocument::fromJson(exchange->body());
    if (!document.isObject()) {
        exchange->respondJSON(422,
                              validationError(QStringLiteral("body"), QStringLiteral("value is not a valid dict")));
        return;
    }
    const QJsonObject body = document.object();
    const std::pair<const char *, QJsonValue::Type> fields[] = {
        {"resize_mode", QJsonValue::Double},        {"show_extras_results", QJsonValue::Bool},
        {"gfpgan_visibility", QJsonValue::Double},  {"codeformer_visibility", QJsonValue::Double},
        {"codeformer_weight", QJsonValue::Double},  {"upscaling_resize", QJsonValue::Double},
        {"upscaling_resize_w", QJsonValue::Double}, {"upscaling_resize_h", QJsonValue::Double},
        {"upscaling_crop", QJsonValue::Bool},       {"upscaler_1", QJsonValue::String},
        {"upscaler_2", QJsonValue::String},         {"extras_upscaler_2_visibility", QJsonValue::Double},
        {"upscale_first", QJsonValue::Bool},        {"image", QJsonValue::String}};
    for (const auto &[name, type] : fields) {
        const QJsonValue value = body.value(QLatin1String(name));
        if (!value.isUndefined() && value.type() != type) {
            exchange->respondJSON(422, validationError(QLatin1String(name), QStringLiteral("wrong type")));
            return;
        }
    }
    // Logged once the types are right but before the content is checked, so upscales that fail
    // with 500 or stall are counted as well.
    m_log.upscaleBodies.append(body);
    // A request that names no upscaler uses "None", which must itself be in the list to pass the
    // next check.
    const QString upscaler = body.value(QStringLiteral("upscaler_1")).toString(QStringLiteral("None"));
    if (!m_behaviour.upscalers.contains(upscaler)) {
        exchange->respondJSON(500, serverError(QStringLiteral("AssertionError"),
                                               QStringLiteral("could not find upscaler named ") + upscaler));
        return;
    }
    const QImage image =
        QImage::fromData(QByteArray::fromBase64(body.value(QStringLiteral("image")).toString().toLatin1()));
    // A missing image field ends here too: it decodes to no bytes, which give a null image.
    if (image.isNull()) {
        exchange->respondJSON(500,
                              serverError(QStringLiteral("HTTPException"), QStringLiteral("Invalid encoded image")));
        return;
    }
    // Comes after the checks, so a bad request is still answered while a good one is left hanging.
    if (m_behaviour.stallUpscale) {
        m_stalled.append(exchange);
        return;
    }
    // As the real server's upscaler does: the size rounded down to a multiple of 8.
    const double scale = body.value(QStringLiteral("upscaling_resize")).toDouble(2);
    // An image 101 wide at scale 2 gives 202, and 202 / 8 * 8 = 200 in integers. The shortfall is
    // taken off after the rounding, so with 3 the result is 197 and no longer a multiple of 8.
    const int width = int(image.width() * scale) / 8 * 8 - m_behaviour.upscaleWidthShortfall;
    const int height = int(image.height() * scale) / 8 * 8;
    // Small input can round down to nothing: 3 pixels at scale 2 give 6, which becomes 0.
    if (width < 1 || height < 1) {
        exchange->respondJSON(
            500, serverError(QStringLiteral("ValueError"), QStringLiteral("height and width must be > 0")));
        return;
    }
    // The same smooth scaling serves whichever upscaler is named; the name shows only in the
    // texts. The aspect ratio is ignored because each side has been rounded on its own.
    QImage upscaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The real server writes how it made the image into the PNG.
    upscaled.setText(QStringLiteral("postprocessing"), QStringLiteral("Postprocess upscaler: ") + upscaler);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    upscaled.save(&buffer, "PNG");
    exchange->respondJSON(
        200, QJsonObject{{QStringLiteral("html_info"), QStringLiteral("<p>Postprocess upscaler: ")
                                                           + upscaler.toHtmlEscaped() + QStringLiteral("</p>")},
                         {QStringLiteral("image"), QString::fromLatin1(png.toBase64())}});
}

// Names are matched exactly. One added through the behaviour that is not listed here counts as
// having no weights, even if it contains "4x" and so reports a scale of 4.
QJsonValue StandInImageServer::upscalerWeights(const QString &name)
{
    if (name == u"R-ESRGAN General 4xV3")
        return QStringLiteral("/models/RealESRGAN/realesr-general-x4v3.pth");
    if (name == u"R-ESRGAN 4x+")
        return QStringLiteral("/models/RealESRGAN/RealESRGAN_x4plus.pth");
    return QJsonValue::Null;
}

// For the field "steps" the location becomes ["body", "steps"], which tells the client which input
// was refused.
QJsonObject StandInImageServer::validationError(const QString &field, const QString &message)
{
    return {{QStringLiteral("detail"),
             QJsonArray{QJsonObject{{QStringLiteral("loc"), QJsonArray{QStringLiteral("body"), field}},
                                    {QStringLiteral("msg"), message},
                                    {QStringLiteral("type"), QStringLiteral("type_error")}}}}};
}

// The body of a status 500 answer, used both for failed upscales and for the render failure that
// failAtStep asks for.
QJsonObject StandInImageServer::serverError(const QString &error, const QString &errors)
{
    return {{QStringLiteral("error"), error},
            {QStringLiteral("detail"), QString()},
            {QStringLiteral("body"), QString()},
            {QStringLiteral("errors"), errors}};
}

// Moves the running render on by one step at most, or ends it. The order of the checks matters: an
// interrupt comes before the wait for a progress request, so a render nobody asks about can still
// be stopped.
void StandInImageServer::step()
{
    if (!m_render)
        return;
    // A render whose client has gone goes on all the same, as on the real server.
    if (m_render->interrupted) {
        // As the real servers do: the image as far as it got.
        finish(200, {});
        return;
    }
    // Looks again after another interval without counting. Manual steps are exempt, so advance(3)
    // takes three steps whether or not anyone asked for progress.
    if (m_behaviour.stepAfterProgress && !m_render->seen && !m_behaviour.manualSteps) {
        m_stepTimer.start(m_behaviour.stepMs);
        return;
    }
    ++m_render->step;
    m_render->seen = false;
    // The count is at least 1 here, so -1 does not match. The check precedes the one for the last
    // step: failAtStep 20 fails a render of 20 steps at its very end, while 21 lets it finish.
    if (m_render->step == m_behaviour.failAtStep) {
        finish(500, serverError(QStringLiteral("OutOfMemoryError"),
                                QStringLiteral("CUDA out of memory. Tried to allocate 2.00 GiB (GPU 0; 7.79 GiB total "
                                               "capacity; 5.12 GiB already allocated; 1.21 GiB free)")));
        return;
    }
    // If the same step is set for both, the failure above wins and the server stays up.
    if (m_render->step == m_behaviour.vanishAtStep) {
        vanish();
        return;
    }
    // The last step answers at once, without waiting out another interval.
    if (m_render->step >= m_render->steps) {
        finish(200, {});
        return;
    }
    if (!m_behaviour.manualSteps)
        m_stepTimer.start(m_behaviour.stepMs);
}

// Ends the running render, which must exist, and answers its client with the image for status 200
// or with `error` for any other. Log and task list are updated before the answer goes out.
void StandInImageServer::finish(int status, const QJsonObject &error)
{
    // Taken out of m_render first, so the server already counts as idle when the client gets its
    // answer, and startNext() finds the place free.
    std::unique_ptr<Render> render = std::move(m_render);
    (render->interrupted ? m_log.interruptedPrompts : m_log.finishedPrompts).append(render->prompt);
    m_lastSteps = render->steps;
    // Interrupted and failed renders are entered as well, so "completed" means ended, not
    // succeeded.
    m_finishedTasks.append(render->taskID);
    if (m_finishedTasks.size() > 16)
        m_finishedTasks.removeFirst();
    // The next in line starts once this one is answered.
    QMetaObject::invokeMethod(this, &StandInImageServer::startNext, Qt::QueuedConnection);
    // With the client gone nothing is sent, but the log entry is made and the next render is
    // already scheduled.
    if (!render->exchange)
        return;
    if (status != 200) {
        render->exchange->respondJSON(status, error);
        return;
    }
    // Below 1 only after an interrupt: stopped at 5 of 20, the checkerboard fills the top quarter.
    // Noise takes no account of it and fills the whole image.
    const double done = double(render->step) / render->steps;
    const QByteArray image = m_behaviour.noise
                                 ? noiseImage(render->seed, render->width, render->height)
                                 : renderedImage(render->prompt, render->seed, render->width, render->height, done);
    // Sent as a string holding JSON, so the client has to parse it a second time. The seed in it
    // is the one used, which is how a client that sent -1 learns it.
    const QJsonObject info{{QStringLiteral("prompt"), render->prompt}, {QStringLiteral("seed"), double(render->seed)}};
    render->exchange->respondJSON(
        200,
        QJsonObject{{QStringLiteral("images"), QJsonArray{QString::fromLatin1(image.toBase64())}},
                    {QStringLiteral("parameters"), QJsonObject()},
                    {QStringLiteral("info"), QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact))}});
}

// Drops the running and the waiting connections unanswered, then closes the port. It bypasses
// finish(), so these renders show up neither in the prompt lists nor among the completed tasks,
// and nothing new is started. m_port stays, so restart() can bring the server back.
void StandInImageServer::vanish()
{
    if (m_render && m_render->exchange)
        m_render->exchange->drop();
    m_render.reset();
    for (const std::unique_ptr<Render> &waiting : m_waiting) {
        if (waiting->exchange)
            waiting->exchange->drop();
    }
    m_waiting.clear();
    close();
}

} // namespace tessary::test
