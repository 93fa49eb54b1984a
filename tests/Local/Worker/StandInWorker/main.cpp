// A stand-in for an owned worker. It speaks the frames of the real exchange on its standard
// input and output and does what a script of steps says, recording what it received.
//
// TESSARY_STAND_IN_WORKER_SCRIPT names a JSON file {"steps": [{"do": ..., ...}, ...]};
// without one it reads the job, takes the generation lock, echoes the last message's words
// as tokens and confirms its cleanup. TESSARY_STAND_IN_WORKER_REPORT names a file to which
// one JSON line per event is appended: "started" (arguments, environment), "frame" (type,
// json or size), "eof", "lock" (acquired), "holder" (pid), "model" (exists), "inputClosed".
//
// Steps: read, readUntilCancel, readAvailable, send {json}, sendText {text}, sendBinary {size},
// sendHeader {length, type}, repeat {count, json}, echo, lock, holdLockInChild, ignoreTerm,
// sleep {ms}, hang, closeInput, checkModel, upscale, sendImage {width, height, format}, exit {status},
// crash.
#include <QBuffer>
#include <QFile>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QtEndian>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString reportPath;
// The latest JSON frame with a job_id. The steps lock, echo, checkModel and upscale take their
// values from it, so a read has to come first.
QJsonObject job;
// The payload of the latest binary frame, which upscale decodes as its source image.
QByteArray lastData;
// Not closed anywhere, because the lock lasts only as long as its descriptor stays open.
int lockDescriptor = -1;
// The parent at the start; waitForever() compares against it.
pid_t owner = 0;

// Opens, appends and closes for each event, so the line is in the file before the next step runs.
// It therefore outlasts a crash step and _Exit, neither of which flushes buffers.
void report(QJsonObject event)
{
    if (reportPath.isEmpty())
        return;
    QFile file(reportPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
}

// A pipe may deliver a frame in pieces, so this reads until count bytes are there. It returns
// false on an error or at the end of the input, even with part of the bytes read; a count of 0
// succeeds without reading.
bool readExactly(char *into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(STDIN_FILENO, into + done, count - done);
        // A signal interrupted the call before any byte arrived, so nothing is lost by trying
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// Writes to the descriptor without a buffer, so the bytes have left the process before a later
// step can end it abruptly. A write that returns an error other than an interruption ends the
// process with status 4.
void writeAll(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            std::_Exit(4);
        done += wrote;
    }
}

// Five bytes: the length in the first four, most significant first, then the type.
QByteArray header(quint32 length, quint8 type)
{
    QByteArray bytes(5, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    bytes[4] = char(type);
    return bytes;
}

void sendFrame(quint8 type, const QByteArray &payload)
{
    // The length counts the type byte too: a payload of 10 bytes is announced as 11.
    writeAll(header(quint32(payload.size() + 1), type) + payload);
}

void sendJSON(const QJsonObject &object)
{
    sendFrame(1, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// One frame from the input, recorded; false at the end of the input.
bool readFrame(QJsonObject *received = nullptr)
{
    char head[5];
    // An end of input before the header and one in the middle of a payload are both recorded as
    // "eof".
    if (!readExactly(head, sizeof head)) {
        report({{QStringLiteral("event"), QStringLiteral("eof")}});
        return false;
    }
    const quint32 length = qFromBigEndian<quint32>(head);
    const quint8 type = quint8(head[4]);
    // The type byte came with the header, so one byte less remains: a length of 11 leaves 10. A
    // length of 0 is caught first, because the unsigned subtraction would wrap around to
    // 4294967295.
    QByteArray payload(qsizetype(length > 0 ? length - 1 : 0), Qt::Uninitialized);
    if (!readExactly(payload.data(), size_t(payload.size()))) {
        report({{QStringLiteral("event"), QStringLiteral("eof")}});
        return false;
    }
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("frame")}, {QStringLiteral("type"), int(type)}};
    if (type == 1) {
        const QJsonObject object = QJsonDocument::fromJson(payload).object();
        event.insert(QStringLiteral("json"), object);
        // A frame without a job_id, such as a bare cancel, leaves the earlier job in place.
        if (object.contains(QStringLiteral("job_id")))
            job = object;
        if (received)
            *received = object;
    } else {
        // Only the size of a binary payload goes into the report.
        event.insert(QStringLiteral("size"), payload.size());
        lastData = payload;
    }
    report(event);
    return true;
}

// The timeout of 0 makes poll() answer at once. A closed pipe that signals just a hang-up does not
// count as waiting input.
bool inputWaiting()
{
    pollfd descriptor{STDIN_FILENO, POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & POLLIN);
}

void waitForever()
{
    // Ends with the application that owns the job.
    for (;;) {
        ::usleep(50'000);
        // When the parent dies the process is given another one, so a changed parent id means the
        // owner is gone. It is checked about every 50 ms and ends the process with status 5.
        if (::getppid() != owner)
            std::_Exit(5);
    }
}

bool takeLock()
{
    const QString path = job.value(QStringLiteral("gate_path")).toString();
    // O_CLOEXEC closes the descriptor on exec, not on fork, so the child of holdLockInChild()
    // still inherits it.
    lockDescriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for it.
    const bool acquired = lockDescriptor >= 0 && ::flock(lockDescriptor, LOCK_EX | LOCK_NB) == 0;
    report({{QStringLiteral("event"), QStringLiteral("lock")}, {QStringLiteral("acquired"), acquired}});
    return acquired;
}

// A process left behind that keeps the generation lock, as a runtime's helper might.
void holdLockInChild()
{
    // Parent and child share one open file after the fork, so a lock taken earlier stays held
    // until both are gone. The child pauses until a signal ends it; the reported pid is what a
    // test needs for that.
    const pid_t child = ::fork();
    if (child == 0) {
        // Otherwise the child would keep the worker's pipes open, and the reader would see no end
        // of output after the worker has exited.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        for (;;)
            ::pause();
    }
    report({{QStringLiteral("event"), QStringLiteral("holder")}, {QStringLiteral("pid"), qint64(child)}});
}

void echo()
{
    const QJsonArray messages = job.value(QStringLiteral("messages")).toArray();
    const QString last =
        messages.isEmpty() ? QString() : messages.last().toObject().value(QStringLiteral("content")).toString();
    // Each word goes out as its own token with one space after it: "hi  there" gives "hi " and
    // "there ". Empty content sends nothing.
    for (const QString &word : last.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        sendJSON({{QStringLiteral("token"), word + QLatin1Char(' ')}});
}

// Sends progress, then the enlarged PNG as a binary frame. It confirms the cleanup only for an
// unreadable image, so after a success the script has to send that itself.
void upscale()
{
    // A job without a usable scale is doubled in size.
    const int scale = job.value(QStringLiteral("scale")).toInt(2);
    const QImage source = QImage::fromData(lastData);
    if (source.isNull()) {
        sendJSON({{QStringLiteral("cleaned"), true}, {QStringLiteral("error"), QStringLiteral("invalid_image")}});
        // Ends this step only; later steps of the script still run.
        return;
    }
    sendJSON({{QStringLiteral("progress"), 0.5}});
    const QImage scaled =
        source.scaled(source.width() * scale, source.height() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    scaled.save(&buffer, "PNG");
    sendJSON({{QStringLiteral("progress"), 1.0}});
    sendFrame(2, png);
}

QJsonArray defaultSteps()
{
    auto step = [](const char *name) { return QJsonObject{{QStringLiteral("do"), QLatin1String(name)}}; };
    return {step("read"), step("lock"), step("echo"),
            QJsonObject{{QStringLiteral("do"), QStringLiteral("send")},
                        {QStringLiteral("json"), QJsonObject{{QStringLiteral("cleaned"), true}}}}};
}

// Runs one step to its end. Steps that cannot go on leave through _Exit, which skips destructors:
// status 3 means the input ended where a frame was required, 6 an unknown step.
void runStep(const QJsonObject &step)
{
    const QString name = step.value(QStringLiteral("do")).toString();
    if (name == QLatin1String("read")) {
        if (!readFrame())
            std::_Exit(3);
    } else if (name == QLatin1String("readUntilCancel")) {
        QJsonObject received;
        do {
            // The frames passed over are still recorded and may still replace the job.
            if (!readFrame(&received))
                std::_Exit(3);
        } while (!received.contains(QStringLiteral("cancel")));
    } else if (name == QLatin1String("readAvailable")) {
        // Takes what has already arrived. The end of the input just stops the loop here, while the
        // read step treats it as a failure.
        while (inputWaiting() && readFrame()) {
        }
    } else if (name == QLatin1String("send")) {
        sendJSON(step.value(QStringLiteral("json")).toObject());
    } else if (name == QLatin1String("sendText")) {
        // The text is sent as a JSON frame without being parsed, so a script can send malformed
        // JSON.
        sendFrame(1, step.value(QStringLiteral("text")).toString().toUtf8());
    } else if (name == QLatin1String("sendBinary")) {
        sendFrame(2, QByteArray(qsizetype(step.value(QStringLiteral("size")).toDouble()), 'b'));
    } else if (name == QLatin1String("sendHeader")) {
        // Sends a header alone, so its length may promise a payload that does not follow. It is
        // read as a double because toInt() cannot hold lengths above 2147483647.
        writeAll(header(quint32(step.value(QStringLiteral("length")).toDouble()),
                        quint8(step.value(QStringLiteral("type")).toInt())));
    } else if (name == QLatin1String("repeat")) {
        const QByteArray frame =
            QJsonDocument(step.value(QStringLiteral("json")).toObject()).toJson(QJsonDocument::Compact);
        // The frame is put together once and the same bytes are written each time, so the messages
        // follow each other closely.
        const QByteArray bytes = header(quint32(frame.size() + 1), 1) + frame;
        for (int i = 0; i < step.value(QStringLiteral("count")).toInt(); ++i)
            writeAll(bytes);
    } else if (name == QLatin1String("echo")) {
        echo();
    } else if (name == QLatin1String("lock")) {
        if (!takeLock()) {
            // A taken lock is an orderly outcome: the cleanup is confirmed along with the error,
            // and status 0 ends the run before any later step.
            sendJSON({{QStringLiteral("cleaned"), true}, {QStringLiteral("error"), QStringLiteral("busy")}});
            std::_Exit(0);
        }
    } else if (name == QLatin1String("holdLockInChild")) {
        holdLockInChild();
    } else if (name == QLatin1String("ignoreTerm")) {
        // Lasts for the rest of the run, and a child forked later inherits it.
        std::signal(SIGTERM, SIG_IGN);
    } else if (name == QLatin1String("sleep")) {
        ::usleep(useconds_t(step.value(QStringLiteral("ms")).toInt() * 1000));
    } else if (name == QLatin1String("hang")) {
        waitForever();
    } else if (name == QLatin1String("closeInput")) {
        ::close(STDIN_FILENO);
        // Reported after the close, so the event means that the input is already shut. The output
        // stays open for later steps.
        report({{QStringLiteral("event"), QStringLiteral("inputClosed")}});
    } else if (name == QLatin1String("checkModel")) {
        const QString path = job.value(QStringLiteral("model_path")).toString();
        // A missing model is reported and does not stop the script.
        report({{QStringLiteral("event"), QStringLiteral("model")}, {QStringLiteral("exists"), QFile::exists(path)}});
    } else if (name == QLatin1String("sendImage")) {
        // A solid image of the size and format given, as one binary frame.
        const QImage image(step.value(QStringLiteral("width")).toInt(), step.value(QStringLiteral("height")).toInt(),
                           QImage::Format_RGB32);
        QImage filled = image;
        // A new QImage has undefined pixels, so without the fill the picture would not be
        // predictable.
        filled.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        filled.save(&buffer,
                    step.value(QStringLiteral("format")).toString(QStringLiteral("PNG")).toLatin1().constData());
        sendFrame(2, bytes);
    } else if (name == QLatin1String("upscale")) {
        upscale();
    } else if (name == QLatin1String("exit")) {
        std::_Exit(step.value(QStringLiteral("status")).toInt());
    } else if (name == QLatin1String("crash")) {
        ::kill(::getpid(), SIGKILL);
    } else {
        std::fprintf(stderr, "unknown step %s\n", qPrintable(name));
        std::_Exit(6);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Taken first, so a parent that dies during the startup is still noticed; read later, this
    // could already be the process that took over.
    owner = ::getppid();
    QCoreApplication application(argc, argv);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    reportPath = environment.value(QStringLiteral("TESSARY_STAND_IN_WORKER_REPORT"));

    QJsonObject variables;
    for (const QString &name : environment.keys())
        variables.insert(name, environment.value(name));
    QJsonArray arguments;
    for (const QString &argument : application.arguments().mid(1))
        arguments.append(argument);
    // Comes before the script is opened, so even a run that ends with status 7 leaves its
    // "started" event.
    report({{QStringLiteral("event"), QStringLiteral("started")},
            {QStringLiteral("arguments"), arguments},
            {QStringLiteral("environment"), variables}});

    QJsonArray steps = defaultSteps();
    const QString scriptPath = environment.value(QStringLiteral("TESSARY_STAND_IN_WORKER_SCRIPT"));
    if (!scriptPath.isEmpty()) {
        QFile script(scriptPath);
        if (!script.open(QIODevice::ReadOnly))
            return 7;
        // Text that is not valid JSON, or that has no "steps", gives an empty array: the program
        // then exits with 0 right after "started".
        steps = QJsonDocument::fromJson(script.readAll()).object().value(QStringLiteral("steps")).toArray();
    }
    for (const QJsonValue step : steps)
        runStep(step.toObject());
    // Reached once the steps run out, whether or not a cleanup was confirmed; the script decides
    // that.
    return 0;
}
