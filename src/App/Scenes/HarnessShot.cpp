/*
 * Helpers shared by the scenes: they bring a window to the front, set the look, name the files,
 * and make test pictures and a host window for the model browser. applyLook changes the whole
 * application, and its effect lasts until the next call, so a scene that depends on the look has
 * to call it itself. Only modelBrowserWindow keeps state between calls.
 */
#include "HarnessShot.h"

#include "TessaryApp.h"
#include "TextScale.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QFrame>
#include <QPointer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace tessary::scenes {

// Returns its argument so that a prepare closure can end with this call. It does not show a hidden
// window; the caller has to do that first.
QWidget *inFront(QWidget &window)
{
    window.raise();
    window.activateWindow();
    return &window;
}

// A dark palette like the desktop's dark styles, for the dark-mode pictures; in normal use the
// palette comes from the desktop.
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x24, 0x24, 0x26);
    const QColor base(0x1c, 0x1c, 0x1e);
    const QColor text(0xf2, 0xf2, 0xf7);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x9f));
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x40, 0x9c, 0xff));
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4c));
    palette.setColor(QPalette::Midlight, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x32));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    palette.setColor(QPalette::Shadow, Qt::black);
    // Has to follow the calls above: setColor without a group sets the disabled colours too and
    // would overwrite these.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x6e, 0x6e, 0x73));
    return palette;
}

// `light` has to be the palette from before any dark look was applied, or light pictures would
// come out dark.
void applyLook(TessaryApp &app, const QPalette &light, bool dark, double textScale)
{
    QApplication::setPalette(dark ? darkPalette() : light);
    app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
}

QString lookSuffix(bool dark, double textScale)
{
    return QStringLiteral("%1-text-%2.png")
        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
        .arg(qRound(textScale * 100));
}

QByteArray harnessGradientPicture(QSize size, QColor from, QColor to)
{
    QImage image(size, QImage::Format_RGB32);
    // The new image's pixels are uninitialised; the gradient fill covers them all.
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    return pngBytes(image);
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray png;
    // The buffer writes straight into `png`, which is declared first and so outlives it.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QFrame *modelBrowserWindow(QWidget *parent)
{
    // Turns null by itself when the window is closed or its parent deleted, so the delete below
    // never meets a stale pointer; on the first call it deletes null, which does nothing.
    static QPointer<QWidget> shown;
    delete shown;
    // Handed back hidden and with an empty layout, for the caller to fill and show.
    auto *frame = new QFrame(parent, Qt::Tool);
    shown = frame;
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setWindowTitle(QStringLiteral("Choose Model"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    return frame;
}

} // namespace tessary::scenes
