// stand-in-runware: the Runware stand-in of the tests as a program, for a try-out of the shipped
// app inside a network namespace whose hosts file names Runware's hosts as local addresses.
// Listens on every address at the port given with the certificate given (one the test CA
// signed for those names) and prints "LISTENING <port>".
//
//   stand-in-runware <port> <certificate.pem> <key.pem> <image URL base>
//
// An image task stays "processing" for its first two polls, then its images are served under
// "<image URL base><task>-<n>.jpg", drawn from the prompt at the size asked. A prompt holding
// "refuse" is refused as the service refuses a prompt it will not draw (as the tests' stand-in
// refuses: an error entry for the task).
#include "RunwareServiceStandIn.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <csignal>

using namespace tessary::test;

namespace {

struct Task {
    QString prompt;
    int width = 1024;
    int height = 1024;
};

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
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    // Fonts and painting without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QTextStream out(stdout);
    if (arguments.size() != 5) {
        out << "usage: stand-in-runware <port> <certificate.pem> <key.pem> <image URL base>\n";
        return 2;
    }
    RunwareServiceStandIn runware;
    runware.imageURLBase = arguments[4];
    if (!runware.server.listenInstead(QHostAddress::Any, quint16(arguments[1].toUInt()), readFile(arguments[2]),
                                      readFile(arguments[3]))) {
        out << "cannot listen\n";
        return 1;
    }
    QHash<QString, Task> tasks;
    runware.server.setGate([&](const ReceivedRequest &request) -> std::optional<LoopbackReply> {
        const QString path = request.path();
        if (request.method == "GET" && path.startsWith(QStringLiteral("/image/"))
            && path.endsWith(QStringLiteral(".jpg"))) {
            const QString name = path.mid(7).chopped(4);
            const qsizetype dash = name.lastIndexOf(u'-');
            const auto task = tasks.constFind(name.left(dash));
            if (dash < 0 || task == tasks.constEnd())
                return LoopbackReply::text(404, "no such image");
            return LoopbackReply::text(200, picture(*task, name.mid(dash + 1).toInt()), "image/jpeg");
        }
        const QJsonObject object = QJsonDocument::fromJson(request.body).array().first().toObject();
        if (object.value(QStringLiteral("taskType")).toString() == QStringLiteral("imageInference")) {
            const QString id = object.value(QStringLiteral("taskUUID")).toString();
            tasks.insert(id, {object.value(QStringLiteral("positivePrompt")).toString(),
                              object.value(QStringLiteral("width")).toInt(1024),
                              object.value(QStringLiteral("height")).toInt(1024)});
        }
        out << request.method << ' ' << path << ' ' << object.value(QStringLiteral("taskType")).toString() << '\n';
        out.flush();
        return std::nullopt;
    });
    runware.script = [&](const QString &id, int poll) -> std::optional<LoopbackReply> {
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
