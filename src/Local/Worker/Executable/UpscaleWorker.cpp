/*
 * Runs one upscale job as a state machine driven by the event loop: input frames move it from job
 * to image to working, and replies from the image server carry it to the end. The working phase
 * asks for the upscaler list, posts the image as a PNG, then writes the enlarged PNG out. Input is
 * still read while a request runs, which is how a cancel gets through. The endings all pass
 * through end(), which acts once, frees the lock, writes the terminal frame if there is one and
 * emits finished.
 */
#include "UpscaleWorker.h"

#include "HTTPUpstreamRequest.h"
#include "ImageServerUpscale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessary {

namespace {

constexpr qsizetype readChunkBytes = 65'536;
constexpr qint64 largestUpscalersReply = 1'048'576;
constexpr qint64 largestUpscaleReply = 160'000'000;
// The app stops a job that runs past its own deadline; this only ends a connection that
// went silent for longer than any job may run.
constexpr std::chrono::milliseconds upscaleIdleTimeout{200'000};

// Gives none for a member that is absent, not a number, fractional, negative or over 1,000,000, so
// 2.0 is taken as 2 and 2.5 is refused. The upper bound also keeps later arithmetic within int:
// 1,000,000 times a scale of 4 is 4,000,000.
std::optional<int> integerMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < 0 || number > 1'000'000)
        return std::nullopt;
    return int(number);
}

HTTPUpstreamRequest::Options requestOptions(qint64 largestBody, std::chrono::milliseconds idle)
{
    HTTPUpstreamRequest::Options options;
    options.maximumBodyBytes = largestBody;
    options.idleTimeout = idle;
    options.userAgent = QByteArrayLiteral("tessary-worker");
    return options;
}

} // namespace

// The descriptors stay the caller's: the worker reads and writes them but closes only its own
// lock.
UpscaleWorker::UpscaleWorker(int input, int output, QUrl imageServer, QObject *parent)
    : QObject(parent)
    , m_input(input)
    , m_output(output)
    , m_imageServer(std::move(imageServer))
{}

UpscaleWorker::~UpscaleWorker()
{
    abortRequest();
    if (m_lock >= 0)
        ::close(m_lock);
}

// Input is made non-blocking because readInput() reads until nothing is left, and a blocking read
// there would hold up the replies of the image server. When this fails, finished is emitted before
// start() returns, so a receiver that quits an event loop needs a queued connection.
void UpscaleWorker::start()
{
    const int flags = ::fcntl(m_input, F_GETFL);
    if (flags < 0 || ::fcntl(m_input, F_SETFL, flags | O_NONBLOCK) != 0) {
        end({}, 1);
        return;
    }
    m_notifier = new QSocketNotifier(m_input, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UpscaleWorker::readInput);
}

void UpscaleWorker::readInput()
{
    char buffer[readChunkBytes];
    while (m_phase != Phase::ended) {
        // The reader wants at least one byte here, since each completed frame is taken out below
        // before the next read. A read of 0 bytes therefore means the end of input.
        const qsizetype wanted = std::min(m_reader.bytesWanted(), readChunkBytes);
        const ssize_t got = ::read(m_input, buffer, size_t(wanted));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            // The app has gone: nobody is left to hear a cleanup.
            abortRequest();
            end({}, 1);
            return;
        }
        try {
            m_reader.feed(QByteArrayView(buffer, got));
        } catch (...) {
            // A refused frame ends the job at once; the rest of the input is not drained.
            fail(QStringLiteral("invalid_request"));
            return;
        }
        if (std::optional<OwnedMLXFrame> frame = m_reader.takeFrame())
            handleFrame(*frame);
    }
}

void UpscaleWorker::handleFrame(const OwnedMLXFrame &frame)
{
    // Cancel is looked at before the phases, so it works both while the image is awaited and while
    // a request runs. Before a job is accepted there is no ID to compare with. A JSON frame that
    // is no matching cancel falls through: refused in the image phase, ignored in the working
    // phase.
    if (frame.type == OwnedMLXFrames::jsonType && m_phase != Phase::job) {
        const QJsonObject object = QJsonDocument::fromJson(frame.payload).object();
        if (object.value(QStringLiteral("cancel")).toString() == m_jobID) {
            abortRequest();
            end({{QStringLiteral("cleaned"), true}, {QStringLiteral("cancelled"), true}});
            return;
        }
    }
    switch (m_phase) {
    case Phase::job:
        if (frame.type != OwnedMLXFrames::jsonType)
            return fail(QStringLiteral("invalid_request"));
        return acceptJob(frame.payload);
    case Phase::image:
        if (frame.type != OwnedMLXFrames::binaryType)
            return fail(QStringLiteral("invalid_request"));
        return acceptImage(frame.payload);
    case Phase::working:
    case Phase::ended:
        return; // nothing else is expected: ignored
    }
}

void UpscaleWorker::acceptJob(const QByteArray &payload)
{
    const QJsonObject job = QJsonDocument::fromJson(payload).object();
    const std::optional<int> width = integerMember(job, "width");
    const std::optional<int> height = integerMember(job, "height");
    const std::optional<int> scale = integerMember(job, "scale");
    m_jobID = job.value(QStringLiteral("job_id")).toString();
    m_gatePath = job.value(QStringLiteral("gate_path")).toString();
    // The job ID may not be empty: a JSON frame without a "cancel" member reads as an empty string
    // and would otherwise match it as a cancel.
    if (job.value(QStringLiteral("operation")) != QStringLiteral("upscale") || !width || !height || !scale || *width < 1
        || *height < 1 || (*scale != 2 && *scale != 4) || m_jobID.isEmpty() || !QDir::isAbsolutePath(m_gatePath))
        return fail(QStringLiteral("invalid_request"));
    m_size = QSize(*width, *height);
    m_scale = *scale;
    m_phase = Phase::image;
}

void UpscaleWorker::acceptImage(const QByteArray &payload)
{
    m_phase = Phase::working;
    // One local generation at a time, across the app's workers.
    QDir().mkpath(QFileInfo(m_gatePath).absolutePath());
    // The lock belongs to the open descriptor, so m_lock stays open for the whole job and closing
    // it releases the lock. The file itself stays on disk. A symbolic link as the last path
    // component makes the open fail.
    m_lock = ::open(QFile::encodeName(m_gatePath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The attempt does not wait: a lock held elsewhere gives "busy" immediately, as does a gate
    // file that cannot be opened. If only the locking failed, end() still closes the descriptor.
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0)
        return fail(QStringLiteral("busy"));

    m_source = ImageServerUpscale::orientedImage(payload);
    // The size is compared after orientation: an image stored as 400 x 300 with a quarter turn
    // must have been announced as 300 x 400.
    if (m_source.isNull() || m_source.size() != m_size)
        return fail(QStringLiteral("invalid_image"));
    sendJSON({{QStringLiteral("progress"), 0}});
    askForUpscalers();
}

void UpscaleWorker::askForUpscalers()
{
    m_request = new QObject(this);
    HTTPUpstreamRequest::fetch(
        m_request, ImageServerUpscale::endpoint(m_imageServer, QStringLiteral("/sdapi/v1/upscalers")), "GET", {},
        requestOptions(largestUpscalersReply, std::chrono::milliseconds(30'000)),
        [this](HTTPUpstreamRequest::Result result) { upscalersArrived(result.status, result.body, result.ok); });
}

// A failed connection, a status other than 200, an unreadable list and a list without the upscaler
// all leave the choice empty and end as "upscaler_unavailable". Otherwise the second request
// starts from here.
void UpscaleWorker::upscalersArrived(int status, const QByteArray &body, bool ok)
{
    finishRequest();
    if (m_phase != Phase::working)
        return;
    std::optional<QString> upscaler;
    try {
        if (ok && status == 200)
            upscaler = ImageServerUpscale::chooseUpscaler(body);
    } catch (const ImageServerUpscale::Failure &) {
    }
    // No image server, or none with the upscaler: the feature is not set up.
    if (!upscaler)
        return fail(QStringLiteral("upscaler_unavailable"));
    m_upscaler = *upscaler;
    sendJSON({{QStringLiteral("progress"), 0.1}});

    const QByteArray png = ImageServerUpscale::cleanPNG(m_source);
    // The encoded PNG now carries the pixels, so the decoded image need not stay in memory during
    // the long request.
    m_source = QImage();
    if (png.isEmpty())
        return fail(QStringLiteral("invalid_image"));
    m_request = new QObject(this);
    HTTPUpstreamRequest::fetch(
        m_request, ImageServerUpscale::endpoint(m_imageServer, QStringLiteral("/sdapi/v1/extra-single-image")), "POST",
        ImageServerUpscale::requestBody(m_upscaler, m_scale, png),
        requestOptions(largestUpscaleReply, upscaleIdleTimeout),
        [this](HTTPUpstreamRequest::Result result) { upscaleArrived(result.status, result.body, result.ok); });
}

// The reply must hold exactly the announced size times the scale, so a 300 x 200 job at 4 expects
// 1200 x 800. The result goes out as name, then PNG, then terminal frame.
void UpscaleWorker::upscaleArrived(int status, const QByteArray &body, bool ok)
{
    finishRequest();
    if (m_phase != Phase::working)
        return;
    if (!ok || status != 200)
        return fail(QStringLiteral("image_server_failed"));
    QByteArray png;
    try {
        sendJSON({{QStringLiteral("progress"), 0.9}});
        png = ImageServerUpscale::cleanPNG(ImageServerUpscale::upscaledImage(body, m_size * m_scale));
    } catch (const ImageServerUpscale::Failure &failure) {
        return fail(failure.code);
    }
    // Checked before sending because encodeFrame() throws for a payload over the limit, and
    // nothing here would catch that.
    if (png.isEmpty() || png.size() > OwnedMLXFrames::largestBinaryPayload)
        return fail(QStringLiteral("image_server_failed"));
    sendJSON({{QStringLiteral("progress"), 1.0}});
    sendJSON({{QStringLiteral("upscaler"), m_upscaler}});
    sendFrame(OwnedMLXFrames::binaryType, png);
    end({{QStringLiteral("cleaned"), true}});
}

void UpscaleWorker::sendJSON(const QJsonObject &object)
{
    sendFrame(OwnedMLXFrames::jsonType, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Writes the whole frame, going on after partial writes and interruptions. Any other failure marks
// the output broken for good: a later frame would be read as the rest of the one cut short. end()
// then turns the exit status into 1.
void UpscaleWorker::sendFrame(quint8 type, const QByteArray &payload)
{
    if (m_outputBroken)
        return;
    const QByteArray frame = OwnedMLXFrames::encodeFrame(type, payload);
    qsizetype done = 0;
    while (done < frame.size()) {
        const ssize_t wrote = ::write(m_output, frame.constData() + done, size_t(frame.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            m_outputBroken = true;
            return;
        }
        done += wrote;
    }
}

// The request is aborted first, so none is running when "cleaned" is reported. A failure reported
// this way still exits with status 0.
void UpscaleWorker::fail(const QString &code)
{
    abortRequest();
    end({{QStringLiteral("cleaned"), true}, {QStringLiteral("error"), code}});
}

// The first ending wins and later calls do nothing. An empty `terminal` ends without a frame, as
// when the input has closed.
void UpscaleWorker::end(QJsonObject terminal, int status)
{
    if (m_phase == Phase::ended)
        return;
    m_phase = Phase::ended;
    // There is no notifier yet when start() itself failed.
    if (m_notifier)
        m_notifier->setEnabled(false);
    // The lock goes before the cleanup is confirmed: once confirmed, nothing of ours holds it.
    if (m_lock >= 0)
        ::close(std::exchange(m_lock, -1));
    if (!terminal.isEmpty())
        sendFrame(OwnedMLXFrames::jsonType, QJsonDocument(terminal).toJson(QJsonDocument::Compact));
    Q_EMIT finished(m_outputBroken ? 1 : status);
}

void UpscaleWorker::finishRequest()
{
    // Called from the request's own signal: it goes once that has returned.
    if (QObject *request = m_request.data())
        request->deleteLater();
    m_request = nullptr;
}

// Deletes at once, unlike finishRequest(), so it must not be called from inside the request's own
// callback before finishRequest() has cleared the pointer. With no request running it does
// nothing.
void UpscaleWorker::abortRequest()
{
    delete m_request.data();
    m_request = nullptr;
}

} // namespace tessary
