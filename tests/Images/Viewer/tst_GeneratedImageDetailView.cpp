/*
 * Puts the image detail pane in an active window and checks which controls it offers, what its
 * keys trigger and how its zoom behaves. The host's actions are lambdas that append a word to one
 * shared list, so a test reads that list to learn what ran and in which order. Each test builds
 * the pane, hands it inputs through setInputs and only then looks up controls by object name.
 * Leaving an action empty is how a test plays a host that doesn't offer it. Shortcuts act a little
 * after the key event, so their results are awaited, while direct clicks are compared at once.
 */
#include "ImageQueueTestSupport.h"

#include "AccessibilityAnnouncement.h"
#include "GeneratedImageDetailView.h"
#include "ImageFixtures.h"
#include "ImageGalleryLightbox.h"
#include "PrivateImageReveals.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWheelEvent>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Each call makes a new GeneratedImage with an id of its own, even for equal pixels. A test that
// needs the same image twice must keep the value instead of calling this again.
GeneratedImage pictureOf(int width, int height, QRgb colour = 0xff336699)
{
    GeneratedImage image;
    image.data = pngImage(width, height, colour);
    return image;
}

// The position counts from 1, so {3, 12} reads as "3 of 12". The empty last member gives no order
// of ids.
LightboxPresentation thirdOfTwelve()
{
    return LightboxPresentation::gridItem({pictureOf(8, 6), 3, 12, {}});
}

// Gives null when the pane has no button of that name. isShown accepts that, but callers that use
// the result directly rely on the button existing.
QPushButton *control(const QWidget &pane, const QString &name)
{
    return pane.findChild<QPushButton *>(name);
}

// A missing widget counts as not shown, so a control that was never created and one that is hidden
// give the same answer. Asking relative to the window also notices a hidden parent between the
// two.
bool isShown(const QWidget *widget)
{
    return widget && widget->isVisibleTo(widget->window());
}

// The pane in a window of its own, active, so that its shortcuts work.
struct ShownPane {
    // The pane is built with a reference to reveals, so reveals must outlive it. Members are
    // destroyed in reverse order, which means the pane, declared last, goes first.
    PrivateImageReveals reveals;
    QStringList calls;
    std::unique_ptr<GeneratedImageDetailView> pane;

    explicit ShownPane(bool offersVideo = false)
    {
        GeneratedImageDetailView::Environment environment;
        // The lambdas here and in inputs() hold this, so a ShownPane has to stay where it was
        // built for as long as the pane can call them.
        environment.dismiss = [this] { calls << u"dismiss"_s; };
        // Left empty otherwise, and an empty action is what makes the pane leave out Make Video.
        if (offersVideo)
            environment.makeVideoDraft = [this](const GeneratedImage &) { calls << u"video"_s; };
        pane = std::make_unique<GeneratedImageDetailView>(reveals, environment);
        pane->resize(900, 630);
        pane->show();
        // Qt delivers shortcuts only in an active window. A failure here merely warns, so the
        // reason stands in the log ahead of the key checks that then fail.
        if (!QTest::qWaitForWindowActive(pane.get()))
            qWarning("the pane's window did not become active");
    }

    // Reuse is set in both cases, so whether its button appears is up to the presentation. Without
    // paging, previous, next and remove stay empty together.
    GeneratedImageDetailView::Inputs inputs(const LightboxPresentation &presentation, bool paging)
    {
        GeneratedImageDetailView::Inputs inputs;
        inputs.presentation = presentation;
        inputs.reuse = [this] { calls << u"reuse"_s; };
        if (paging) {
            inputs.previous = [this] { calls << u"previous"_s; };
            inputs.next = [this] { calls << u"next"_s; };
            inputs.remove = [this] { calls << u"remove"_s; };
        }
        return inputs;
    }
};

} // namespace

class tst_GeneratedImageDetailView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The host's actions decide which controls and keys exist.
    void controlsPerHost_data()
    {
        QTest::addColumn<bool>("paging");
        QTest::addColumn<bool>("reuse");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QStringList>("calls"); // after Left, Right, Ctrl+Delete, Ctrl+Period, Escape
        // Five keys are sent but at most four calls are expected: Ctrl+Period adds nothing in
        // either row, because these inputs have no cancelGeneration.
        QTest::newRow("gallery lightbox")
            << true << true << true << QStringList{u"previous"_s, u"next"_s, u"remove"_s, u"dismiss"_s};
        QTest::newRow("chat: one image alone") << false << false << false << QStringList{u"dismiss"_s};
    }

    void controlsPerHost()
    {
        QFETCH(bool, paging);
        QFETCH(bool, reuse);
        QFETCH(bool, video);
        QFETCH(QStringList, calls);
        ShownPane shown(video);
        // A grid item brings the Reuse button and a single image doesn't, although the inputs
        // carry a reuse action either way.
        const LightboxPresentation presentation =
            reuse ? thirdOfTwelve() : LightboxPresentation::singleImage(pictureOf(8, 6), u"Attached image"_s);
        shown.pane->setInputs(shown.inputs(presentation, paging));
        const QWidget &pane = *shown.pane;
        QCOMPARE(isShown(control(pane, u"image-lightbox-previous"_s)), paging);
        QCOMPARE(isShown(control(pane, u"image-lightbox-next"_s)), paging);
        QCOMPARE(isShown(pane.findChild<QLabel *>(u"image-lightbox-position"_s)), paging);
        QCOMPARE(isShown(control(pane, u"image-lightbox-delete"_s)), paging);
        QCOMPARE(isShown(control(pane, u"image-lightbox-reuse"_s)), reuse);
        QCOMPARE(isShown(control(pane, u"image-lightbox-make-video"_s)), video);
        // Stop depends on cancelGeneration, which neither row sets.
        QVERIFY(!isShown(control(pane, u"image-lightbox-stop"_s)));
        // The zoom controls belong to both hosts. The name is printed on failure, since the loop
        // would otherwise not tell which button lacks its shortcut.
        for (const QString &name : {u"image-lightbox-zoom-in"_s, u"image-lightbox-zoom-out"_s, u"image-lightbox-fit"_s})
            QVERIFY2(!control(pane, name)->shortcut().isEmpty(), qPrintable(name));
        if (paging)
            QCOMPARE(pane.findChild<QLabel *>(u"image-lightbox-position"_s)->text(), u"3 of 12"_s);

        // All the keys go out in both rows, also those without an action, so the list shows that
        // they were ignored as well as that the others arrived in order.
        QTest::keyClick(shown.pane.get(), Qt::Key_Left);
        QTest::keyClick(shown.pane.get(), Qt::Key_Right);
        QTest::keyClick(shown.pane.get(), Qt::Key_Delete, Qt::ControlModifier);
        QTest::keyClick(shown.pane.get(), Qt::Key_Period, Qt::ControlModifier);
        QTest::keyClick(shown.pane.get(), Qt::Key_Escape);
        // A button's shortcut clicks it a moment later, as a press would look.
        QTRY_COMPARE(shown.calls, calls);
    }

    // At the first image Previous is there but disabled, and Left does nothing.
    void pagingEdges()
    {
        ShownPane shown;
        GeneratedImageDetailView::Inputs inputs = shown.inputs(thirdOfTwelve(), true);
        // Only this one action is taken away. With next still set the pane keeps its paging
        // controls and disables Previous, whereas with no paging actions at all it shows neither
        // button.
        inputs.previous = nullptr;
        shown.pane->setInputs(inputs);
        QVERIFY(!control(*shown.pane, u"image-lightbox-previous"_s)->isEnabled());
        QVERIFY(control(*shown.pane, u"image-lightbox-next"_s)->isEnabled());
        // Left goes first, so a call it made would stand ahead of "next" and the comparison would
        // fail.
        QTest::keyClick(shown.pane.get(), Qt::Key_Left);
        QTest::keyClick(shown.pane.get(), Qt::Key_Right);
        QTRY_COMPARE(shown.calls, QStringList{u"next"_s});
    }

    void stopButton_data()
    {
        QTest::addColumn<bool>("isCancelling");
        QTest::addColumn<bool>("canRetry");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");
        // Cancelling alone disables the button and changes its title. When a retry is allowed the
        // button is enabled again under a third title, even though isCancelling is still true.
        QTest::newRow("running") << false << false << u"Cancel Current Batch"_s << true;
        QTest::newRow("stopping") << true << false << u"Stopping Current Batch…"_s << false;
        QTest::newRow("stop may be retried") << true << true << u"Retry Stop Current Batch"_s << true;
    }

    void stopButton()
    {
        QFETCH(bool, isCancelling);
        QFETCH(bool, canRetry);
        QFETCH(QString, title);
        QFETCH(bool, enabled);
        ShownPane shown;
        GeneratedImageDetailView::Inputs inputs = shown.inputs(thirdOfTwelve(), true);
        // Setting this action is what brings the Stop button into view. It writes to the same list
        // as the other actions, so a stray call would show up too.
        inputs.cancelGeneration = [&shown] { shown.calls << u"cancel"_s; };
        inputs.isCancelling = isCancelling;
        inputs.canRetryCancellation = canRetry;
        shown.pane->setInputs(inputs);
        QPushButton *stop = control(*shown.pane, u"image-lightbox-stop"_s);
        QVERIFY(isShown(stop));
        QCOMPARE(stop->text(), title);
        QCOMPARE(stop->isEnabled(), enabled);
        QTest::keyClick(shown.pane.get(), Qt::Key_Period, Qt::ControlModifier);
        if (enabled)
            QTRY_COMPARE(shown.calls, QStringList{u"cancel"_s});
        else
            QVERIFY(!stop->isEnabled() && shown.calls.isEmpty());
    }

    // Without a title the heading, the canvas and the export buttons all say the spoken name.
    void oneTitleEverywhere()
    {
        ShownPane shown;
        GeneratedImageDetailView::Inputs inputs = shown.inputs(thirdOfTwelve(), true);
        // While a batch runs the Reuse tooltip explains the queue, which is checked below. The
        // name isn't affected.
        inputs.isGenerating = true;
        shown.pane->setInputs(inputs);
        const QString name = u"Generated image 3 of 12"_s;
        QCOMPARE(shown.pane->findChild<QLabel *>(u"image-lightbox-title"_s)->text(), name);
        QCOMPARE(shown.pane->canvas()->accessibleName(), name);
        QCOMPARE(shown.pane->exportActions()->saveButton()->accessibleName(), u"Save "_s + name);
        QCOMPARE(shown.pane->exportActions()->copyButton()->accessibleName(), u"Copy "_s + name);
        QCOMPARE(control(*shown.pane, u"image-lightbox-reuse"_s)->toolTip(),
                 u"Loads these settings into Images. Add to Queue runs them after the current render."_s);
        // click() emits its signal before it returns, so the list can be compared without waiting.
        control(*shown.pane, u"image-lightbox-reuse"_s)->click();
        QCOMPARE(shown.calls, QStringList{u"reuse"_s});
    }

    // Make Video… closes the sheet before the draft opens.
    void videoHandOff()
    {
        ShownPane shown(true);
        shown.pane->setInputs(shown.inputs(thirdOfTwelve(), false));
        control(*shown.pane, u"image-lightbox-make-video"_s)->click();
        // The order is the point here: dismiss must come first, and both calls must have been made
        // by the time click() returns.
        QCOMPARE(shown.calls, (QStringList{u"dismiss"_s, u"video"_s}));
    }

    void zoomFollowsTheButtonsAndResetsOnPaging()
    {
        ShownPane shown;
        // Kept in a variable so that its id stays the same when it is passed in again below. That
        // id decides whether the zoom survives setInputs.
        const LightboxPresentation third = thirdOfTwelve();
        shown.pane->setInputs(shown.inputs(third, true));
        // The pan limit further down is computed from the fitted size, so the test waits until the
        // pane has one.
        QTRY_VERIFY(!shown.pane->fittedSize().isEmpty());
        QPushButton *zoomIn = control(*shown.pane, u"image-lightbox-zoom-in"_s);
        QPushButton *zoomOut = control(*shown.pane, u"image-lightbox-zoom-out"_s);
        auto *value = shown.pane->findChild<QLabel *>(u"image-lightbox-zoom-value"_s);
        QCOMPARE(value->text(), u"100%"_s);
        QVERIFY(zoomOut->property("drawnTertiary").toBool());
        // Zooming out from the fitted size has no effect, so the steps below start from exactly
        // 100 %.
        QTest::keyClick(shown.pane.get(), Qt::Key_Minus);
        QCOMPARE(value->text(), u"100%"_s);
        // Each step multiplies or divides by 1.5: 1, 1.5, 2.25, 3.375, and then Minus brings it
        // back to 2.25.
        zoomIn->click();
        zoomIn->click();
        zoomIn->click();
        QTest::keyClick(shown.pane.get(), Qt::Key_Minus);
        QTRY_COMPARE(value->text(), u"225%"_s);
        QCOMPARE(value->accessibleDescription(), u"225 percent of fitted size"_s);
        QVERIFY(!zoomOut->property("drawnTertiary").toBool());
        // The distance is far beyond any limit, so the offset must end at the edge. The second
        // call, with true, ends the drag without moving further.
        shown.pane->pan({5000, 5000}, false);
        shown.pane->pan({}, true);
        // The image may move by half of what sticks out of the viewport. A fitted width of 800 in
        // a viewport of 900 would give (1800 - 900) / 2 = 450. A negative result means the image
        // is narrower than the viewport and can't move at all.
        const QSizeF limit = (shown.pane->fittedSize() * 2.25 - shown.pane->viewportSize()) / 2;
        QCOMPARE(shown.pane->zoom().offset.width(), std::max(0.0, limit.width()));

        // The same image again keeps the zoom; the next image starts fitted.
        shown.pane->setInputs(shown.inputs(third, true));
        QCOMPARE(shown.pane->zoom().percent(), 225);
        shown.pane->setInputs(shown.inputs(LightboxPresentation::gridItem({pictureOf(8, 6), 4, 12, {}}), true));
        QCOMPARE(shown.pane->zoom(), ImageLightboxZoom());
        QCOMPARE(value->text(), u"100%"_s);

        // A pinch scales from where it began; the next one from where that ended.
        shown.pane->doubleClick();
        shown.pane->magnify(1.2, false);
        shown.pane->magnify(1.5, false);
        shown.pane->magnify(1, true);
        QCOMPARE(shown.pane->zoom().percent(), 300);
        // 3 x 4 would be 1200 %, which is held at the maximum of 800 %.
        shown.pane->magnify(4, false);
        QCOMPARE(shown.pane->zoom().percent(), 800);

        // Ctrl with the wheel zooms a pinch of 10 % a notch; the wheel alone scrolls.
        shown.pane->setInputs(shown.inputs(third, true));
        QCOMPARE(shown.pane->zoom().percent(), 100);
        // Sends the event straight to the canvas, aimed at its centre. Qt reports one notch of an
        // ordinary wheel as 120.
        const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
            const QPointF centre = QRectF(shown.pane->canvas()->rect()).center();
            QWheelEvent event(centre, shown.pane->canvas()->mapToGlobal(centre), {}, {0, delta}, Qt::NoButton,
                              modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(shown.pane->canvas(), &event);
        };
        wheel(120, Qt::ControlModifier);
        QCOMPARE(shown.pane->zoom().percent(), 110);
        wheel(120, Qt::NoModifier);
        QCOMPARE(shown.pane->zoom().percent(), 110);
        // Two notches back from 110 % would end below the fitted size, so the zoom stops at 100 %.
        wheel(-240, Qt::ControlModifier);
        QCOMPARE(shown.pane->zoom().percent(), 100);
    }
};

// The pane is a widget, so the test needs the full QApplication that this macro creates.
QTEST_MAIN(tst_GeneratedImageDetailView)
#include "tst_GeneratedImageDetailView.moc"
