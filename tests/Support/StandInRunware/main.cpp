// stand-in-runware: Runware's task API for try-outs of the app, the tests' stand-in run as a
// program. It listens on 127.0.0.1 over TLS with the test authority's loopback certificate and
// prints "LISTENING <port>"; each request is written to standard error as it comes.
//
//   stand-in-runware <image base URL>
//
// Finished image tasks name their pictures "<image base URL><task>-<n>.jpg", and the program
// serves any such picture itself (one painted scene) under the base URL's path. Only the key
// "rw-test-key" is accepted.
#include "ImageFixtures.h"
#include "RunwareServiceStandIn.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextStream>

#include <csignal>
#include <cstdio>

using namespace tessary::test;

namespace {

QByteArray scenePicture()
{
    QImage image(1024, 576, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 576);
    sky.setColorAt(0, QColor(0x16, 0x22, 0x3b));
    sky.setColorAt(1, QColor(0x4a, 0x6d, 0x8c));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0xf2, 0xc1, 0x4e));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(512, 260), 60, 60);
    painter.setBrush(QColor(0x10, 0x14, 0x1c));
    painter.drawRect(470, 300, 84, 276);
    painter.end();
    return encodedImage(image, "png");
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QGuiApplication application(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        out << "usage: stand-in-runware <image base URL>\n";
        return 2;
    }
    RunwareServiceStandIn runware;
    runware.imageURLBase = arguments[1];
    const QString picturePath = QUrl(arguments[1]).path();
    const QByteArray picture = scenePicture();
    runware.server.setGate([picture, picturePath](const ReceivedRequest &request) -> std::optional<LoopbackReply> {
        std::fprintf(stderr, "%s %s\n", request.method.constData(), qPrintable(request.path()));
        if (request.method == "GET" && request.path().startsWith(picturePath))
            return LoopbackReply(200).header("Content-Type", "image/png").body(picture);
        return std::nullopt;
    });
    out << "LISTENING " << runware.server.port() << "\n";
    out.flush();
    return QCoreApplication::exec();
}
