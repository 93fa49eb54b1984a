#pragma once

#include <QByteArray>
#include <QColor>
#include <QPalette>
#include <QSize>
#include <QString>

#include <functional>

class QFrame;
class QImage;
class QWidget;

namespace tessary {
class TessaryApp;
}

namespace tessary::scenes {

// One picture of a harness run.
struct Shot {
    QString fileName;
    // Sets the scene up and returns the window to take, or none when the scene cannot be
    // shown in this run. A shot without a file name only sets the next one's scene up.
    std::function<QWidget *()> prepare;
    // When set, the picture waits (up to a minute) until this holds: an operation under way.
    std::function<bool()> isReady;
};

// Raised and activated, so that the picture shows it in front.
QWidget *inFront(QWidget &window);

// A dark palette like the desktop's dark styles, for the dark-mode pictures; in normal use the
// palette comes from the desktop.
QPalette darkPalette();

// A picture's look: the dark palette or `light`, and the text size, set in the harness's
// temporary defaults.
void applyLook(TessaryApp &app, const QPalette &light, bool dark, double textScale);
// The end of a picture's file name for that look, "dark-text-200.png" say.
QString lookSuffix(bool dark, double textScale);

// A PNG of this size shaded diagonally from one colour to the other, a picture for the scenes.
QByteArray harnessGradientPicture(QSize size, QColor from, QColor to);

// The image's bytes as a PNG.
QByteArray pngBytes(const QImage &image);

// A tool window over `parent` titled as the model browser's sheet, for a browser to be added
// to its layout; the one made before it goes.
QFrame *modelBrowserWindow(QWidget *parent);

} // namespace tessary::scenes
