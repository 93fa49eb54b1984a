#include "BridgeSpeech.h"

#include "BridgeScenario.h"
#include "HTTPExchange.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

const QString ephemeralName = QStringLiteral(".ephemeral");
// espeak-ng's own default rate, in words per minute, is speed 1.
constexpr double wordsPerMinute = 175.0;

bool matches(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

bool isRequestIdentifier(const QString &text)
{
    return matches(QStringLiteral("[0-9a-f]{32}"), text);
}

bool isVoiceName(const QString &text)
{
    return matches(QStringLiteral("[A-Za-z0-9_-]{1,80}"), text);
}

QString clipName(const QString &requestID)
{
    return QStringLiteral("tts_") + requestID + QStringLiteral(".wav");
}

QString partialName(const QString &requestID)
{
    return QStringLiteral(".tts_") + requestID + QStringLiteral(".partial");
}

QJsonObject stoppedReply()
{
    return {{QStringLiteral("stopped"), true}};
}

// Reads a regular file of the folder without following a link, at most `limit` bytes; false
// when it is missing, not a plain file, or larger.
bool readPlainFile(const QString &folder, const QString &name, qint64 limit, QByteArray &bytes)
{
    const int directory =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0)
        return false;
    const int file = ::openat(directory, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(directory);
    if (file < 0)
        return false;
    struct stat status {};
    bool ok = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= limit;
    if (ok) {
        bytes.resize(qsizetype(status.st_size));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t count = ::read(file, bytes.data() + done, size_t(bytes.size() - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            done += count;
        }
        ok = done == bytes.size();
    }
    ::close(file);
    return ok;
}

} // namespace

struct BridgeSpeech::Run {
    QString requestID;
    QProcess *process = nullptr;
    QPointer<HTTPExchange> exchange;
    QList<QPointer<HTTPExchange>> stoppers;
    QString folder;
    QTimer timer;
    bool stopped = false;
    bool timedOut = false;
};

BridgeSpeech::BridgeSpeech(const BridgeConfiguration &configuration, QObject *parent)
    : QObject(parent)
    , m_configuration(configuration)
{
    const QString program = configuration.speechProgram;
    m_program = program.contains(u'/') ? (QFileInfo(program).isExecutable() ? program : QString())
                                       : QStandardPaths::findExecutable(program);
}

BridgeSpeech::~BridgeSpeech()
{
    stopAll();
}

QString BridgeSpeech::ephemeralFolder() const
{
    return QDir(m_configuration.outputRoot).filePath(ephemeralName);
}

QStringList BridgeSpeech::parseVoiceList(const QByteArray &output)
{
    QStringList voices;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        // "Pty Language Age/Gender VoiceName File Other": the language names the voice.
        if (columns.size() < 5 || columns[0] == "Pty")
            continue;
        bool priority = false;
        columns[0].toInt(&priority);
        const QString name = QString::fromUtf8(columns[1]);
        if (priority && isVoiceName(name) && !voices.contains(name))
            voices.append(name);
    }
    voices.sort();
    return voices;
}

void BridgeSpeech::withVoices(std::function<void(bool)> then)
{
    if (m_voices) {
        then(true);
        return;
    }
    if (!isAvailable()) {
        then(false);
        return;
    }
    m_voiceWaiters.append(std::move(then));
    if (m_voiceProcess)
        return;
    m_voiceProcess = new QProcess(this);
    m_voiceProcess->setProcessChannelMode(QProcess::SeparateChannels);
    m_voiceProcess->setStandardErrorFile(QProcess::nullDevice());
    auto *process = m_voiceProcess;
    const auto finish = [this, process](bool ok) {
        if (m_voiceProcess != process)
            return;
        m_voiceProcess = nullptr;
        if (ok)
            m_voices = parseVoiceList(process->readAllStandardOutput());
        process->deleteLater();
        for (const auto &waiter : std::exchange(m_voiceWaiters, {}))
            waiter(ok);
    };
    connect(process, &QProcess::finished, this, [process, finish](int code, QProcess::ExitStatus status) {
        finish(code == 0 && status == QProcess::NormalExit && process->bytesAvailable() > 0);
    });
    connect(process, &QProcess::errorOccurred, this, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false);
    });
    QTimer::singleShot(10'000, process, [process] { process->kill(); });
    process->start(m_program, {QStringLiteral("--voices")});
}

void BridgeSpeech::voices(HTTPExchange *exchange, const std::optional<QJsonObject> &scripted)
{
    if (scripted) {
        BridgeScenario::answer(exchange, *scripted);
        return;
    }
    QPointer<HTTPExchange> guard(exchange);
    withVoices([this, guard](bool available) {
        if (!guard)
            return;
        if (!available) {
            guard->respondError(503, QStringLiteral("Speech needs espeak-ng, which is not installed."),
                                QStringLiteral("runtime_missing"));
            return;
        }
        guard->respondJSON(200, QJsonObject{{QStringLiteral("voices"), QJsonArray::fromStringList(*m_voices)}});
    });
}

bool BridgeSpeech::prepareFolder(QString &folder) const
{
    if (!QDir().mkpath(m_configuration.outputRoot))
        return false;
    folder = ephemeralFolder();
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    // The folder is the bridge's own: never a link that would carry clips elsewhere.
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

void BridgeSpeech::removeOldClips(const QString &folder) const
{
    QDir directory(folder);
    const QFileInfoList entries =
        directory.entryInfoList({QStringLiteral("tts_*.wav"), QStringLiteral(".tts_*.partial")},
                                QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-60 * keptClipMinutes);
    int kept = 0;
    for (const QFileInfo &entry : entries) {
        if (entry.lastModified().toUTC() < cutoff || ++kept > maximumKeptClips)
            QFile::remove(entry.filePath());
    }
}

void BridgeSpeech::speak(HTTPExchange *exchange, const std::optional<QJsonObject> &scripted)
{
    const QJsonObject request = QJsonDocument::fromJson(exchange->body()).object();
    const QString requestID = request.value(QStringLiteral("request_id")).toString();
    if (scripted) {
        const QJsonObject reply = *scripted;
        if (!reply.contains(QStringLiteral("wav_base64"))) {
            BridgeScenario::answer(exchange, reply);
            return;
        }
        QString folder;
        if (!isRequestIdentifier(requestID) || !prepareFolder(folder)) {
            exchange->respondError(400, QStringLiteral("The speech request is not valid."),
                                   QStringLiteral("bad_request"));
            return;
        }
        QFile clip(QDir(folder).filePath(clipName(requestID)));
        if (!clip.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || clip.write(QByteArray::fromBase64(reply.value(QStringLiteral("wav_base64")).toString().toLatin1()))
                   < 0) {
            exchange->respondError(500, QStringLiteral("The clip could not be stored."),
                                   QStringLiteral("output_unavailable"));
            return;
        }
        clip.close();
        QJsonObject answer = reply;
        answer.remove(QStringLiteral("wav_base64"));
        if (!answer.contains(QStringLiteral("json")))
            answer.insert(QStringLiteral("json"), QJsonObject{{QStringLiteral("url"), QStringLiteral("/out/.ephemeral/")
                                                                                          + clipName(requestID)}});
        BridgeScenario::answer(exchange, answer);
        return;
    }

    const QJsonValue textValue = request.value(QStringLiteral("text"));
    const QJsonValue voiceValue = request.value(QStringLiteral("voice"));
    const QJsonValue speedValue = request.value(QStringLiteral("speed"));
    const QString text = textValue.toString();
    const QString voice = voiceValue.toString();
    const double speed = speedValue.toDouble(std::nan(""));
    if (!textValue.isString() || text.trimmed().isEmpty() || text.toUcs4().size() > maximumTextScalars
        || text.contains(QChar(0)) || !voiceValue.isString() || !isVoiceName(voice) || !speedValue.isDouble()
        || !std::isfinite(speed) || speed < 0.5 || speed > 2.0 || !isRequestIdentifier(requestID)) {
        exchange->respondError(400, QStringLiteral("The speech request is not valid."), QStringLiteral("bad_request"));
        return;
    }
    if (m_stoppedBeforeSeen.contains(requestID)) {
        exchange->respondError(409, QStringLiteral("This request was stopped before it started."),
                               QStringLiteral("cancelled"));
        return;
    }
    if (m_run) {
        exchange->respondError(409, QStringLiteral("Another clip is being spoken."), QStringLiteral("busy"));
        return;
    }
    QPointer<HTTPExchange> guard(exchange);
    withVoices([this, guard, requestID, text, voice, speed](bool available) {
        if (!guard)
            return;
        if (!available) {
            guard->respondError(503, QStringLiteral("Speech needs espeak-ng, which is not installed."),
                                QStringLiteral("runtime_missing"));
            return;
        }
        // The app's default voice names a model voice espeak-ng lacks: it speaks with the
        // default English voice instead.
        QString engineVoice = voice;
        if (voice == QLatin1String("af_heart") && !m_voices->contains(voice) && !m_voices->isEmpty())
            engineVoice =
                m_voices->contains(QStringLiteral("en-us")) ? QStringLiteral("en-us") : m_voices->constFirst();
        if (!m_voices->contains(engineVoice)) {
            guard->respondError(400, QStringLiteral("The voice %1 is not installed.").arg(voice),
                                QStringLiteral("unknown_voice"));
            return;
        }
        if (m_run) {
            guard->respondError(409, QStringLiteral("Another clip is being spoken."), QStringLiteral("busy"));
            return;
        }
        if (m_stoppedBeforeSeen.contains(requestID)) {
            guard->respondError(409, QStringLiteral("This request was stopped before it started."),
                                QStringLiteral("cancelled"));
            return;
        }
        startRun(guard, requestID, text, engineVoice, speed);
    });
}

void BridgeSpeech::startRun(HTTPExchange *exchange, const QString &requestID, const QString &text, const QString &voice,
                            double speed)
{
    QString folder;
    if (!prepareFolder(folder)) {
        exchange->respondError(500, QStringLiteral("The speech output folder cannot be used."),
                               QStringLiteral("output_unavailable"));
        return;
    }
    removeOldClips(folder);
    QDir directory(folder);
    directory.remove(clipName(requestID));
    directory.remove(partialName(requestID));

    m_run = std::make_unique<Run>();
    Run &run = *m_run;
    run.requestID = requestID;
    run.exchange = exchange;
    run.folder = folder;
    run.process = new QProcess(this);
    run.process->setStandardOutputFile(QProcess::nullDevice());
    run.process->setStandardErrorFile(QProcess::nullDevice());
    QProcess *process = run.process;
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        if (m_run && m_run->process == process)
            runEnded(code, status != QProcess::NormalExit);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && m_run && m_run->process == process)
            runEnded(-1, true);
    });
    connect(exchange, &HTTPExchange::clientGone, process, [process] { process->kill(); });
    run.timer.setSingleShot(true);
    connect(&run.timer, &QTimer::timeout, process, [this, process] {
        if (m_run && m_run->process == process) {
            m_run->timedOut = true;
            process->kill();
        }
    });
    run.timer.start(m_configuration.speechTimeout);

    const int rate = qRound(wordsPerMinute * speed);
    // Arguments as a list, the text on standard input: nothing of the request reaches a shell.
    process->start(m_program, {QStringLiteral("-b"), QStringLiteral("1"), QStringLiteral("-v"), voice,
                               QStringLiteral("-s"), QString::number(rate), QStringLiteral("-w"),
                               directory.filePath(partialName(requestID)), QStringLiteral("--stdin")});
    process->write(text.toUtf8());
    process->closeWriteChannel();
}

void BridgeSpeech::runEnded(int exitCode, bool crashed)
{
    std::unique_ptr<Run> run = std::move(m_run);
    run->timer.stop();
    run->process->deleteLater();
    QDir directory(run->folder);
    const QString partial = directory.filePath(partialName(run->requestID));
    for (const QPointer<HTTPExchange> &stopper : std::as_const(run->stoppers)) {
        if (stopper)
            stopper->respondJSON(200, stoppedReply());
    }
    HTTPExchange *exchange = run->exchange;
    if (run->stopped || !exchange || exchange->isClientGone()) {
        QFile::remove(partial);
        if (exchange)
            exchange->respondError(409, QStringLiteral("Speech was stopped."), QStringLiteral("cancelled"));
        return;
    }
    if (run->timedOut) {
        QFile::remove(partial);
        exchange->respondError(504, QStringLiteral("Speech took too long and was stopped."), QStringLiteral("timeout"));
        return;
    }
    if (crashed && exitCode == -1) {
        QFile::remove(partial);
        exchange->respondError(503, QStringLiteral("Speech needs espeak-ng, which could not be started."),
                               QStringLiteral("runtime_missing"));
        return;
    }
    const QFileInfo clip(partial);
    if (crashed || exitCode != 0 || !clip.isFile() || clip.isSymLink() || clip.size() < 44
        || clip.size() > maximumClipBytes || !QFile::rename(partial, directory.filePath(clipName(run->requestID)))) {
        QFile::remove(partial);
        exchange->respondError(500, QStringLiteral("The speech synthesiser failed."),
                               QStringLiteral("generation_failed"));
        return;
    }
    exchange->respondJSON(
        200, QJsonObject{{QStringLiteral("url"), QStringLiteral("/out/.ephemeral/") + clipName(run->requestID)}});
}

void BridgeSpeech::cancel(HTTPExchange *exchange, const QString &requestID, const std::optional<QJsonObject> &scripted)
{
    if (scripted) {
        BridgeScenario::answer(exchange, *scripted);
        return;
    }
    if (m_run && m_run->requestID == requestID) {
        // Answered once the synthesiser has exited.
        m_run->stopped = true;
        m_run->stoppers.append(exchange);
        m_run->process->kill();
        return;
    }
    if (isRequestIdentifier(requestID) && !m_stoppedBeforeSeen.contains(requestID)) {
        m_stoppedBeforeSeen.append(requestID);
        if (m_stoppedBeforeSeen.size() > 1'024)
            m_stoppedBeforeSeen.removeFirst();
    }
    exchange->respondJSON(200, stoppedReply());
}

void BridgeSpeech::audio(HTTPExchange *exchange, const QString &fileName, const std::optional<QJsonObject> &scripted)
{
    if (scripted) {
        BridgeScenario::answer(exchange, *scripted);
        return;
    }
    QByteArray bytes;
    if (!matches(QStringLiteral("tts_[0-9a-f]{32}\\.wav"), fileName)
        || !readPlainFile(ephemeralFolder(), fileName, maximumClipBytes, bytes)) {
        exchange->respondError(404, QStringLiteral("No such clip."), QStringLiteral("not_found"));
        return;
    }
    exchange->respond(200, "audio/wav", bytes);
}

void BridgeSpeech::stopAll()
{
    for (const auto &waiter : std::exchange(m_voiceWaiters, {}))
        waiter(false);
    if (m_voiceProcess) {
        m_voiceProcess->kill();
        m_voiceProcess->waitForFinished(2000);
        m_voiceProcess = nullptr;
    }
    if (m_run) {
        std::unique_ptr<Run> run = std::move(m_run);
        run->process->kill();
        run->process->waitForFinished(2000);
        QFile::remove(QDir(run->folder).filePath(partialName(run->requestID)));
    }
}

} // namespace tessary
