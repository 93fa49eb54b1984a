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

QString clipURL(const QString &requestID)
{
    return QStringLiteral("/out/.ephemeral/tts_") + requestID + QStringLiteral(".wav");
}

QJsonObject stoppedReply()
{
    return {{QStringLiteral("stopped"), true}};
}

quint32 littleEndian32(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16
           | quint32(quint8(bytes[at + 3])) << 24;
}

void setLittleEndian32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

} // namespace

struct BridgeSpeech::Run {
    QString requestID;
    QProcess *process = nullptr;
    QPointer<HTTPExchange> exchange;
    QList<QPointer<HTTPExchange>> stoppers;
    // What the synthesiser wrote so far.
    QByteArray clip;
    QTimer timer;
    bool stopped = false;
    bool timedOut = false;
    bool tooLarge = false;
};

BridgeSpeech::BridgeSpeech(const BridgeConfiguration &configuration, QObject *parent)
    : QObject(parent)
    , m_configuration(configuration)
{
    const QString program = configuration.speechProgram;
    m_program = program.contains(u'/') ? (QFileInfo(program).isExecutable() ? program : QString())
                                       : QStandardPaths::findExecutable(program);
    removeLeftoverFiles();
}

BridgeSpeech::~BridgeSpeech()
{
    stopAll();
}

void BridgeSpeech::removeLeftoverFiles() const
{
    if (m_configuration.outputRoot.isEmpty())
        return;
    // Opened without following a link: a folder that is not the bridge's own is left alone.
    const QString folder = QDir(m_configuration.outputRoot).filePath(ephemeralName);
    const int directory =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0)
        return;
    struct stat status {};
    if (::fstat(directory, &status) != 0 || status.st_uid != ::geteuid()) {
        ::close(directory);
        return;
    }
    static const QRegularExpression leftover(
        QStringLiteral("^(tts_[0-9a-f]{32}\\.wav|\\.tts_[0-9a-f]{32}\\.partial)$"));
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!leftover.match(name).hasMatch())
            continue;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat entry {};
        if (::fstatat(directory, encoded.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode))
            ::unlinkat(directory, encoded.constData(), 0);
    }
    ::close(directory);
    // Gone with its last clip; a folder that still holds anything stays.
    ::rmdir(QFile::encodeName(folder).constData());
}

std::optional<QByteArray> BridgeSpeech::sizedWAV(QByteArray clip)
{
    if (clip.size() < 12 || clip.size() > maximumClipBytes || !clip.startsWith("RIFF") || clip.mid(8, 4) != "WAVE")
        return std::nullopt;
    qsizetype at = 12;
    while (at + 8 <= clip.size()) {
        const QByteArray id = clip.mid(at, 4);
        if (id == "data") {
            qsizetype samples = clip.size() - at - 8;
            // A chunk of odd size would need a pad byte the clip does not have.
            if (samples % 2 != 0) {
                clip.chop(1);
                --samples;
            }
            if (samples <= 0)
                return std::nullopt;
            setLittleEndian32(clip, at + 4, quint32(samples));
            setLittleEndian32(clip, 4, quint32(clip.size() - 8));
            return clip;
        }
        const qint64 size = littleEndian32(clip, at + 4);
        at += 8 + size + (size % 2);
    }
    return std::nullopt;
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
        if (!isRequestIdentifier(requestID)) {
            exchange->respondError(400, QStringLiteral("The speech request is not valid."),
                                   QStringLiteral("bad_request"));
            return;
        }
        keepClip(requestID, QByteArray::fromBase64(reply.value(QStringLiteral("wav_base64")).toString().toLatin1()));
        QJsonObject answer = reply;
        answer.remove(QStringLiteral("wav_base64"));
        if (!answer.contains(QStringLiteral("json")))
            answer.insert(QStringLiteral("json"), QJsonObject{{QStringLiteral("url"), clipURL(requestID)}});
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
    m_run = std::make_unique<Run>();
    Run &run = *m_run;
    run.requestID = requestID;
    run.exchange = exchange;
    run.process = new QProcess(this);
    run.process->setStandardErrorFile(QProcess::nullDevice());
    QProcess *process = run.process;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (!m_run || m_run->process != process)
            return;
        m_run->clip += process->readAllStandardOutput();
        if (m_run->clip.size() > maximumClipBytes && !m_run->tooLarge) {
            m_run->tooLarge = true;
            m_run->clip.clear();
            process->kill();
        }
    });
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
    // The clip comes back on standard output and is never written to a file.
    process->start(m_program,
                   {QStringLiteral("-b"), QStringLiteral("1"), QStringLiteral("-v"), voice, QStringLiteral("-s"),
                    QString::number(rate), QStringLiteral("--stdout"), QStringLiteral("--stdin")});
    process->write(text.toUtf8());
    process->closeWriteChannel();
}

void BridgeSpeech::runEnded(int exitCode, bool crashed)
{
    std::unique_ptr<Run> run = std::move(m_run);
    run->timer.stop();
    if (!run->tooLarge)
        run->clip += run->process->readAllStandardOutput();
    run->process->deleteLater();
    for (const QPointer<HTTPExchange> &stopper : std::as_const(run->stoppers)) {
        if (stopper)
            stopper->respondJSON(200, stoppedReply());
    }
    HTTPExchange *exchange = run->exchange;
    if (run->stopped || !exchange || exchange->isClientGone()) {
        if (exchange)
            exchange->respondError(409, QStringLiteral("Speech was stopped."), QStringLiteral("cancelled"));
        return;
    }
    if (run->timedOut) {
        exchange->respondError(504, QStringLiteral("Speech took too long and was stopped."), QStringLiteral("timeout"));
        return;
    }
    if (crashed && exitCode == -1) {
        exchange->respondError(503, QStringLiteral("Speech needs espeak-ng, which could not be started."),
                               QStringLiteral("runtime_missing"));
        return;
    }
    std::optional<QByteArray> clip;
    if (!crashed && exitCode == 0 && !run->tooLarge)
        clip = sizedWAV(std::move(run->clip));
    if (!clip || clip->size() < 44) {
        exchange->respondError(500, QStringLiteral("The speech synthesiser failed."),
                               QStringLiteral("generation_failed"));
        return;
    }
    keepClip(run->requestID, std::move(*clip));
    exchange->respondJSON(200, QJsonObject{{QStringLiteral("url"), clipURL(run->requestID)}});
}

void BridgeSpeech::keepClip(const QString &requestID, QByteArray clip)
{
    m_clips.removeIf([&](const auto &kept) { return kept.first == requestID; });
    m_clips.append({requestID, std::move(clip)});
    while (m_clips.size() > maximumKeptClips)
        m_clips.removeFirst();
    // A clip nobody fetches does not stay for the bridge's whole life.
    QTimer::singleShot(std::chrono::minutes(keptClipMinutes), this, [this, requestID] {
        m_clips.removeIf([&](const auto &kept) { return kept.first == requestID; });
    });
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
    static const QRegularExpression pattern(QStringLiteral("^tts_([0-9a-f]{32})\\.wav$"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    const QString requestID = match.captured(1);
    const auto kept = std::find_if(m_clips.begin(), m_clips.end(),
                                   [&](const auto &clip) { return match.hasMatch() && clip.first == requestID; });
    if (kept == m_clips.end()) {
        exchange->respondError(404, QStringLiteral("No such clip."), QStringLiteral("not_found"));
        return;
    }
    // Handed over once: the bridge keeps no copy of what the app has.
    const QByteArray clip = std::move(kept->second);
    m_clips.erase(kept);
    exchange->respond(200, "audio/wav", clip);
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
    }
    m_clips.clear();
}

} // namespace tessary
