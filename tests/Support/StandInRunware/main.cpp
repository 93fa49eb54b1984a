// stand-in-runware: Runware's task API for try-outs of the app, the tests' stand-in run as a
// program. It listens on 127.0.0.1 over TLS with the test authority's loopback certificate and
// prints "LISTENING <port>"; each request is written to standard error as it comes.
//
//   stand-in-runware <image base URL> [<clip base URL>]
//
// An image task stays "processing" for its first two polls; then its pictures are named
// "<image base URL><task>-<n>.jpg" and served by the program itself under the base URL's path,
// drawn from the prompt at the size asked. A video task is processing at half way on its first
// poll and finished on the next; its clip, "<clip base URL><task>.mp4" (the base's path is
// "/video/"), is the tests' fixture clip, a real H.264 MP4, served by the program too. A
// prompt holding "refuse" is refused as the service refuses a prompt its moderation flags: an
// image prompt with an error entry for the task (HTTP 200), a video prompt with HTTP 400. The
// other ways a task ends come from words of its prompt, answered at the first look-up:
// "moderate400" and "moderate200" flag it in the getResponse reply with that HTTP status,
// "taskerror" gives a task "status" of "error" and no "errors" array, and for an image task of
// several images "halffail" makes all but the first fail without a reason. Only the key
// "rw-test-key" is accepted.
#include "ImageFixtures.h"
#include "RunwareServiceStandIn.h"
#include "TestPaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextStream>

#include <csignal>
#include <cstdio>

using namespace tessary::test;

namespace {

struct Task {
    QString prompt;
    int width = 1024;
    int height = 1024;
    int images = 1;
};

// A picture that differs with the prompt and the index, so a batch's images tell apart.
QByteArray picture(const Task &task, int index)
{
    const QByteArray digest =
        QCryptographicHash::hash((task.prompt + QString::number(index)).toUtf8(), QCryptographicHash::Sha256);
    QImage image(task.width, task.height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, task.width, task.height);
    gradient.setColorAt(0, QColor(quint8(digest[0]), quint8(digest[1]), quint8(digest[2])));
    gradient.setColorAt(1, QColor(quint8(digest[3]), quint8(digest[4]), quint8(digest[5])));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(255, 255, 255, 90));
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        const int size = task.width / 8 + quint8(digest[6 + i]) % (task.width / 4);
        painter.drawEllipse(quint8(digest[12 + i]) * task.width / 256, quint8(digest[18 + i]) * task.height / 256, size,
                            size);
    }
    painter.end();
    return encodedImage(image, "jpeg", 90);
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QGuiApplication application(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2 && arguments.size() != 3) {
        out << "usage: stand-in-runware <image base URL> [<clip base URL>]\n";
        return 2;
    }
    RunwareServiceStandIn runware;
    runware.imageURLBase = arguments[1];
    if (arguments.size() == 3)
        runware.clipURLBase = arguments[2];
    QFile clip(tessary::test::sourcePath("tests/Video/fixtures/clip.mp4"));
    if (!clip.open(QIODevice::ReadOnly)) {
        out << "the fixture clip is missing\n";
        return 1;
    }
    runware.clipBytes = clip.readAll();
    // The prompt of every video task, by task id.
    QHash<QString, QString> videos;
    const QString picturePath = QUrl(arguments[1]).path();
    QHash<QString, Task> tasks;
    runware.server.setGate([&tasks, picturePath](const ReceivedRequest &request) -> std::optional<LoopbackReply> {
        std::fprintf(stderr, "%s %s\n", request.method.constData(), qPrintable(request.path()));
        const QString path = request.path();
        if (request.method == "GET" && path.startsWith(picturePath) && path.endsWith(QStringLiteral(".jpg"))) {
            const QString name = path.mid(picturePath.size()).chopped(4);
            const qsizetype dash = name.lastIndexOf(u'-');
            const auto task = dash < 0 ? tasks.constEnd() : tasks.constFind(name.left(dash));
            if (task == tasks.constEnd())
                return LoopbackReply::text(404, "no such image");
            return LoopbackReply::text(200, picture(*task, name.mid(dash + 1).toInt()), "image/jpeg");
        }
        return std::nullopt;
    });
    // How the first look-up of a task whose prompt names an ending answers; nothing for others.
    const auto ending = [&runware](const QString &id, const QString &prompt, const QString &type,
                                   int images) -> std::optional<LoopbackReply> {
        const auto says = [&](const char *word) {
            return prompt.contains(QLatin1StringView(word), Qt::CaseInsensitive);
        };
        if (says("moderate400"))
            return RunwareServiceStandIn::moderation(400, id, type);
        if (says("moderate200"))
            return RunwareServiceStandIn::moderation(200, id, type);
        if (says("taskerror"))
            return images > 0 ? RunwareServiceStandIn::failedImages(id, 1) : RunwareServiceStandIn::failedTask(id);
        if (says("halffail") && images > 1)
            return runware.imageResults(id, 1, images - 1, false);
        return std::nullopt;
    };
    runware.script = [&tasks, &runware, &videos, ending](const QString &id, int poll) -> std::optional<LoopbackReply> {
        // Poll 0 is a submission the service accepted; lastTask() is its task.
        const QJsonObject submitted = runware.lastTask();
        if (poll == 0 && submitted.value(QStringLiteral("taskType")).toString() == QStringLiteral("videoInference")) {
            const QString prompt = submitted.value(QStringLiteral("positivePrompt")).toString();
            if (prompt.contains(QStringLiteral("refuse"), Qt::CaseInsensitive))
                return RunwareServiceStandIn::moderation(400, id, QStringLiteral("videoInference"));
            videos.insert(id, prompt);
            return std::nullopt;
        }
        if (const auto video = videos.constFind(id); video != videos.constEnd()) {
            if (poll == 1)
                if (std::optional<LoopbackReply> ended = ending(id, *video, QStringLiteral("getResponse"), 0))
                    return ended;
            return poll == 1 ? std::optional(RunwareServiceStandIn::processing(id, 50)) : std::nullopt;
        }
        if (poll == 0 && submitted.value(QStringLiteral("taskType")).toString() == QStringLiteral("imageInference")) {
            // Kept drawable whatever was asked; the stand-in is strict about members, not sizes.
            tasks.insert(id, {submitted.value(QStringLiteral("positivePrompt")).toString(),
                              qBound(64, submitted.value(QStringLiteral("width")).toInt(1024), 4096),
                              qBound(64, submitted.value(QStringLiteral("height")).toInt(1024), 4096),
                              submitted.value(QStringLiteral("numberResults")).toInt(1)});
        }
        const auto task = tasks.constFind(id);
        if (task == tasks.constEnd())
            return std::nullopt;
        if (poll == 0 && task->prompt.contains(QStringLiteral("refuse"), Qt::CaseInsensitive)) {
            const QJsonObject error{
                {QStringLiteral("code"), QStringLiteral("contentModeration")},
                {QStringLiteral("message"), QStringLiteral("The prompt was flagged by content moderation.")},
                {QStringLiteral("taskUUID"), id}};
            return LoopbackReply::json(200, QJsonDocument(QJsonObject{{QStringLiteral("errors"), QJsonArray{error}}})
                                                .toJson(QJsonDocument::Compact));
        }
        if (poll == 1)
            if (std::optional<LoopbackReply> ended =
                    ending(id, task->prompt, QStringLiteral("getResponse"), task->images))
                return ended;
        if (poll == 0 || poll > 2)
            return std::nullopt;
        return LoopbackReply::json(200,
                                   RunwareServiceStandIn::imageEntries(
                                       id, {QJsonObject{{QStringLiteral("status"), QStringLiteral("processing")}}}));
    };
    out << "LISTENING " << runware.server.port() << "\n";
    out.flush();
    return QCoreApplication::exec();
}
