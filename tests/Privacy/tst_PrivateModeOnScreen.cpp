/*
 * Drives the privacy widgets by clicks and controller calls and checks what they then show. init()
 * builds temporary defaults, a controller over them and an application activity that the tests
 * switch by hand; the slots attach a shield, masked images or controls to these as needed. A mode
 * change goes to the controller and from there to the widgets, while a change of activity reaches
 * the shield and PrivateImageVisibility, which withdraws the reveals kept in a shared
 * PrivateImageReveals. The image views meet only through that shared object, so views that should
 * agree must be given the same one. cleanup() destroys the controller before the defaults it was
 * built on.
 */
#include "AppTextSizeModifier.h"
#include "ApplicationActivitySource.h"
#include "LinuxWindowCaptureProtection.h"
#include "PrivateImageReveals.h"
#include "PrivateImageVisibility.h"
#include "PrivateMaskedImage.h"
#include "PrivateModeBadge.h"
#include "PrivateModeCommands.h"
#include "PrivateModeController.h"
#include "PrivateModeSettingsSection.h"
#include "PrivateModeShield.h"
#include "PrivateModeToolbarControl.h"
#include "ScaledTextStyleFont.h"
#include "TextScale.h"
#include "UserDefaults.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Gives the title on the window's cover, or an empty string when the window has none, so comparing
// with QString() asserts that nothing covers it. The label is found by its object name, which has
// to stay the same in the shield.
QString coverTitle(const QWidget &window)
{
    QWidget *cover = PrivateModeShield::cover(window);
    if (!cover)
        return {};
    return cover->findChild<QLabel *>(u"private-mode-shield-title"_s)->text();
}

// Makes a plain square without an alpha channel. The reveal test needs only some image to mask,
// since it checks states and not pixels.
QImage picture(QColor color, int side = 90)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

} // namespace

// Private mode on screen: the shield over every window while the app is in the background,
// masked images and their reveals, and the controls that switch both modes.
class tst_PrivateModeOnScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<UserDefaults> m_defaults;
    // Built on *m_defaults, so it must be gone before they are; cleanup() sees to that order.
    std::unique_ptr<PrivateModeController> m_controller;
    // Takes the place of the real focus state, so a test can send the application to the
    // background with setActive(false) without a second application or a window manager.
    std::unique_ptr<ManualApplicationActivity> m_activity;

    PrivateModeController &controller() { return *m_controller; }

private Q_SLOTS:
    // Runs before each slot and before each data row, so a mode or preference stored by one row
    // cannot reach the next.
    void init()
    {
        m_defaults = UserDefaults::temporary();
        m_controller =
            std::make_unique<PrivateModeController>(*m_defaults, std::make_unique<LinuxWindowCaptureProtection>());
        // Starts as active: the shield test relies on this when it expects no covers before its
        // first setActive(false).
        m_activity = std::make_unique<ManualApplicationActivity>(true);
    }
    void cleanup()
    {
        // The controller goes first because it was handed a reference to the defaults.
        m_controller.reset();
        m_defaults.reset();
    }

    // Which modes cover, and under which title, once another application is in front.
    void theShieldCoversEveryWindow_data()
    {
        QTest::addColumn<bool>("privateMode");
        QTest::addColumn<bool>("shieldsWhenInactive");
        QTest::addColumn<bool>("halfPrivate");
        QTest::addColumn<QString>("title");
        // The preference alone covers nothing; a mode has to be on as well.
        QTest::newRow("off") << false << true << false << QString();
        QTest::newRow("half-private") << false << true << true << u"Half-private"_s;
        QTest::newRow("private") << true << true << false << u"Private mode"_s;
        // In private mode the cover depends on the preference, so with it off the windows stay
        // bare and the expected title is empty.
        QTest::newRow("private, cover off") << true << false << false << QString();
        // The preference is off here and the cover still appears, because half-private mode covers
        // regardless of it. The title is private mode's, which wins when both modes are on.
        QTest::newRow("both") << true << false << true << u"Private mode"_s;
    }
    void theShieldCoversEveryWindow()
    {
        QFETCH(bool, privateMode);
        QFETCH(bool, shieldsWhenInactive);
        QFETCH(bool, halfPrivate);
        QFETCH(QString, title);
        // Preferences and modes are settled before the shield exists, so the shield has to read
        // the state it finds and cannot depend on seeing a change.
        PrivateModePreferences preferences;
        preferences.shieldsWhenInactive = shieldsWhenInactive;
        controller().setPreferences(preferences);
        controller().setHalfPrivate(halfPrivate);
        if (privateMode)
            controller().enter();

        // Three kinds of top-level window follow: a main window, a parentless plain widget and a
        // dialog that has a parent but is still a window of its own. A shield that looked only at
        // parentless windows would miss the dialog.
        QMainWindow main;
        auto *content = new QPushButton(u"Content"_s);
        main.setCentralWidget(content);
        main.show();
        QWidget settings(nullptr, Qt::Window);
        auto *field = new QCheckBox(u"A setting"_s, &settings);
        settings.show();
        QDialog dialog(&main);
        dialog.show();
        // Created after the windows are shown, so it has to pick up windows that are already open.
        // The activity is still active, which is why no cover may appear yet.
        PrivateModeShield shield(controller(), *m_activity);
        // The casts give the braced list a single element type; without them the compiler could
        // not deduce one from three different pointer types.
        for (QWidget *window : {static_cast<QWidget *>(&main), &settings, static_cast<QWidget *>(&dialog)})
            QCOMPARE(coverTitle(*window), QString());

        m_activity->setActive(false);
        for (QWidget *window : {static_cast<QWidget *>(&main), &settings, static_cast<QWidget *>(&dialog)})
            QCOMPARE(coverTitle(*window), title);
        if (!title.isEmpty()) {
            // Hidden from sight, pointer and assistive technology alike.
            QVERIFY(!content->isVisible());
            // The checkbox sits directly in its window without a layout, unlike the central widget
            // of the main window, so hiding has to work for plain children too.
            QVERIFY(!field->isVisible());
            // The cover is a child of the window, so its geometry is in window coordinates and
            // must equal the whole rectangle, starting at 0,0.
            QCOMPARE(PrivateModeShield::cover(main)->geometry(), main.rect());
            QCOMPARE(PrivateModeShield::cover(main)->accessibleName(), PrivateModeShield::coverAccessibleName());
        }

        m_activity->setActive(true);
        // The cover has to be gone from the lookup, not just empty of a title, which coverTitle()
        // alone would not tell apart.
        for (QWidget *window : {static_cast<QWidget *>(&main), &settings, static_cast<QWidget *>(&dialog)})
            QVERIFY(!PrivateModeShield::cover(*window));
        // What the cover hid must be shown again; removing the cover without restoring the
        // children would leave blank windows.
        QVERIFY(content->isVisible());
        QVERIFY(field->isVisible());
    }

    void aWindowOpenedInTheBackgroundStartsCovered()
    {
        controller().setHalfPrivate(true);
        // The application is already in the background when the shield is built, and the window
        // comes later still. No activity change happens after that, so the cover can come only
        // from the shield noticing the new window.
        m_activity->setActive(false);
        PrivateModeShield shield(controller(), *m_activity);
        QWidget later(nullptr, Qt::Window);
        // Owned by its parent window, so no delete is needed.
        new QLabel(u"Secret"_s, &later);
        later.show();
        QCOMPARE(coverTitle(later), u"Half-private"_s);
        // Leaving half-private mode uncovers it even while the app is still behind.
        controller().setHalfPrivate(false);
        QVERIFY(!PrivateModeShield::cover(later));
    }

    void aRevealInOneViewRevealsEveryViewOfTheImage()
    {
        controller().setHalfPrivate(true);
        PrivateImageReveals reveals;
        PrivateImageVisibility visibility(&controller(), reveals, *m_activity);
        const QUuid id = QUuid::createUuid();
        PrivateMaskedImage gallery(reveals);
        // This view knows the image by its id alone, while the lightbox below also has a digest of
        // the bytes and a file address. One identifier in common must be enough for a reveal to
        // carry over.
        gallery.setImage(picture(Qt::red), PrivateImageIdentity{{id}, {}, {}, {}});
        PrivateMaskedImage lightbox(reveals);
        const QByteArray bytes = "png bytes";
        lightbox.setImage(picture(Qt::red),
                          PrivateImageIdentity{{id}, {PrivateImageIdentity::digest(bytes)}, {u"file:///a.png"_s}, {}});
        PrivateMaskedImage other(reveals);
        other.setImage(picture(Qt::blue), PrivateImageIdentity{{QUuid::createUuid()}, {}, {}, {}});
        for (PrivateMaskedImage *image : {&gallery, &lightbox, &other}) {
            // The views do not watch the visibility object here; the test passes the masking state
            // on by hand.
            image->setMasked(visibility.masksImages());
            QVERIFY(image->isConcealed());
            // Asks isHidden() and not isVisible(), because these widgets are never shown and
            // isVisible() would be false for the button in any case.
            QVERIFY(!image->revealButton()->isHidden());
            QCOMPARE(image->revealButton()->accessibleName(), u"Reveal hidden image"_s);
        }

        gallery.revealButton()->click();
        QVERIFY(!gallery.isConcealed());
        QVERIFY(!lightbox.isConcealed());
        // Has a different id and nothing else in common with the other two, so it must stay
        // masked.
        QVERIFY(other.isConcealed());

        // Switching to another application blurs them again, the local reveal included.
        m_activity->setActive(false);
        // Coming back to the front must not bring the old reveals back.
        m_activity->setActive(true);
        QVERIFY(gallery.isConcealed());
        QVERIFY(lightbox.isConcealed());
    }

    // The blur is as wide on screen whatever the image's own size: a large image shown small is
    // not left sharper than a small one.
    void theBlurIsMeasuredInPointsOnScreen_data()
    {
        QTest::addColumn<int>("side");
        // The image is shown at 160 points: 1280 / 160 = 8, so a blur of 24 source pixels, say,
        // would be only 3 points wide on screen. The row with 80 is enlarged twofold instead.
        QTest::newRow("shrunk eightfold") << 1280;
        QTest::newRow("as large as shown") << 160;
        QTest::newRow("enlarged") << 80;
    }
    void theBlurIsMeasuredInPointsOnScreen()
    {
        QFETCH(int, side);
        // Black on the left, white on the right: the blur turns the edge into a ramp.
        QImage halves(side, side, QImage::Format_RGB32);
        halves.fill(Qt::white);
        // Paints the left half black, which puts one sharp vertical edge at side / 2, the middle
        // of the picture at whatever size it is shown.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side / 2; ++x)
                halves.setPixel(x, y, qRgb(0, 0, 0));
        PrivateImageReveals reveals;
        PrivateMaskedImage image(reveals);
        image.setImage(halves, PrivateImageIdentity{{QUuid::createUuid()}, {}, {}, {}});
        image.setMasked(true);
        image.resize(160, 160);
        QVERIFY(image.isConcealed());
        // Above the Reveal button, which sits in the middle.
        const QImage shown = image.grab().toImage();
        // Counts the pixels of one row that are neither nearly black nor nearly white. The integer
        // limits are 255 * 15 / 100 = 38 and 255 * 85 / 100 = 216, so greys from 39 to 215 count.
        // An unblurred edge would give almost none.
        int ramp = 0;
        for (int x = 0; x < shown.width(); ++x) {
            const int grey = qGray(shown.pixel(x, 8));
            if (grey > 255 * 15 / 100 && grey < 255 * 85 / 100)
                ++ramp;
        }
        // The same minimum holds for all three sizes, which is what ties the blur to the screen
        // and not to the source pixels.
        QVERIFY2(ramp >= PrivateMaskedImage::blurRadius, qPrintable(u"the edge ramps over %1 points"_s.arg(ramp)));
    }

    void revealsAreWithdrawnOnEveryModeChange()
    {
        PrivateImageReveals reveals;
        PrivateImageVisibility visibility(&controller(), reveals, *m_activity);
        // Counts signals, not the epoch's value; one mode change can withdraw the reveals more
        // than once.
        QSignalSpy epoch(&reveals, &PrivateImageReveals::epochChanged);
        reveals.hideAll(); // with nothing revealed, the epoch still moves
        QCOMPARE(reveals.epoch(), 1u);
        controller().setHalfPrivate(true);
        controller().enter();
        controller().leave();
        controller().setHalfPrivate(false);
        // The sum is 7. The first hideAll() gives 1. Switching half-private on and off changes the
        // masking, so those two give 2 each. Entering and leaving private mode happens while
        // half-private already masks, so those two give 1 each.
        QCOMPARE(epoch.size(), 1 + 2 * 2 + 2); // masking changed with two of the four, too
        // Resigning while nothing is masked withdraws nothing.
        m_activity->setActive(false);
        QCOMPARE(epoch.size(), 7);
    }

    void withoutAControllerNothingIsMaskedOrWithdrawn()
    {
        PrivateImageReveals reveals;
        // A null controller is allowed and means that no mode can ever be on, so reveals survive
        // the loss of focus below.
        PrivateImageVisibility visibility(nullptr, reveals, *m_activity);
        QVERIFY(!visibility.masksImages());
        reveals.setAllRevealed(true);
        m_activity->setActive(false);
        QVERIFY(reveals.allRevealed());
    }

    void theDigestCountsEveryByte()
    {
        QByteArray a(4096, 'x');
        QByteArray b = a;
        // The changed index is 4092, which is 63 * 64 + 60. Reading every 64th byte would go from
        // 4032 past the end and miss it.
        b[4095 - 3] = 'y'; // a byte no 64-sample stride would read
        QVERIFY(PrivateImageIdentity::digest(a) != PrivateImageIdentity::digest(b));
        // The second array is built separately, so equal digests come from equal content and not
        // from shared storage.
        QCOMPARE(PrivateImageIdentity::digest(a), PrivateImageIdentity::digest(QByteArray(4096, 'x')));
        // Arrays of the same repeated byte differ only in length, so the length has to count too.
        // The next check does the same at the lower end, with no bytes against a single zero byte.
        QVERIFY(PrivateImageIdentity::digest(QByteArray(64, 'x')) != PrivateImageIdentity::digest(QByteArray(65, 'x')));
        QVERIFY(PrivateImageIdentity::digest({}) != PrivateImageIdentity::digest(QByteArray(1, '\0')));
    }

    void theToolbarFollowsTheModes()
    {
        PrivateImageReveals reveals;
        PrivateImageVisibility visibility(&controller(), reveals, *m_activity);
        PrivateModeToolbarControl control(controller(), reveals);
        control.show();
        QVERIFY(control.halfPrivateToggle()->isVisible());
        // With no mode on there is nothing to reveal, so the button stays away.
        QVERIFY(!control.revealAllButton()->isVisible());
        QVERIFY(control.privateModeButton()->isVisible());
        QVERIFY(!control.badge()->isVisible());

        control.halfPrivateToggle()->click();
        QVERIFY(controller().isHalfPrivate());
        QVERIFY(control.revealAllButton()->isVisible());
        QCOMPARE(control.revealAllButton()->text(), u"Reveal All"_s);
        control.revealAllButton()->click();
        QCOMPARE(control.revealAllButton()->text(), u"Hide Images"_s);
        QCOMPARE(control.revealAllButton()->accessibleName(), u"Hide all images"_s);
        // Losing focus withdraws the reveals, and the button's text has to follow that without a
        // click.
        m_activity->setActive(false);
        m_activity->setActive(true);
        QCOMPARE(control.revealAllButton()->text(), u"Reveal All"_s);

        // Half-private is switched off first because it would mask images by itself and keep the
        // Reveal All button in sight.
        control.halfPrivateToggle()->click();
        PrivateModePreferences preferences;
        // With this off, private mode no longer masks images on screen. That is why the Reveal All
        // button is expected to be hidden although the mode is active.
        preferences.masksImagesOnScreen = false;
        controller().setPreferences(preferences);
        control.privateModeButton()->click();
        QVERIFY(controller().isActive());
        QVERIFY(!control.privateModeButton()->isVisible());
        QVERIFY(control.badge()->isVisible());
        QVERIFY(!control.revealAllButton()->isVisible());
        // The badge leaves private mode when nothing would be lost.
        control.badge()->click();
        QVERIFY(!controller().isActive());
    }

    // The toolbar, the menu and the settings show one Half-private switch, and it outlives
    // the controller.
    void theHalfPrivateSwitchAgreesEverywhereAndIsStored()
    {
        PrivateImageReveals reveals;
        PrivateModeToolbarControl control(controller(), reveals);
        PrivateModeCommands commands(controller());
        PrivateModeSettingsSection settings(controller());
        // Compares the controller with all three places that show the switch. A QCOMPARE that
        // fails in here returns from the lambda only: the test is marked as failed but its later
        // steps still run.
        const auto agree = [&](bool on) {
            QCOMPARE(controller().isHalfPrivate(), on);
            QCOMPARE(control.halfPrivateToggle()->isChecked(), on);
            QCOMPARE(settings.halfPrivateToggle()->isChecked(), on);
            // The menu names what a click will do, so its text is the opposite of the current
            // state.
            QCOMPARE(commands.halfPrivate()->text(), on ? u"Leave Half-private"_s : u"Enter Half-private"_s);
        };
        agree(false);
        // Each of the three places flips the switch once, so each must also follow a change made
        // elsewhere. The sequence is on, off, on, and it has to end on for the stored value below
        // to mean anything.
        commands.halfPrivate()->trigger();
        agree(true);
        settings.halfPrivateToggle()->click();
        agree(false);
        control.halfPrivateToggle()->click();
        agree(true);

        // A second controller over the same defaults stands for the next start of the application;
        // it can know the mode only from what was stored.
        PrivateModeController restarted(*m_defaults, std::make_unique<LinuxWindowCaptureProtection>());
        QVERIFY(restarted.isHalfPrivate());
    }

    void theMenuItemTogglesPrivateMode()
    {
        PrivateModeCommands commands(controller());
        QCOMPARE(commands.privateMode()->text(), u"Enter Private Mode"_s);
        QCOMPARE(commands.privateMode()->shortcut(), QKeySequence(u"Ctrl+Shift+P"_s));
        commands.privateMode()->trigger();
        QVERIFY(controller().isActive());
        QCOMPARE(commands.privateMode()->text(), u"Leave Private Mode"_s);
    }

    // No desktop here can keep windows out of capture: the choice is shown off, unavailable,
    // and says why; the other two are stored as chosen.
    void theSettingsNeverClaimCaptureProtection()
    {
        PrivateModeSettingsSection settings(controller());
        QVERIFY(!settings.hidesFromCaptureToggle()->isEnabled());
        QVERIFY(!settings.hidesFromCaptureToggle()->isChecked());
        // Found by object name: the presence of this label is the check, its wording is not.
        QVERIFY(settings.findChild<QLabel *>(u"settings-private-capture-unavailable"_s));
        QVERIFY(settings.shieldsToggle()->isChecked());
        // The click turns the preference off, so it must have been on by default.
        settings.masksImagesToggle()->click();
        QVERIFY(!controller().preferences().masksImagesOnScreen);
        QVERIFY(controller().preferences().shieldsWhenInactive);
        // Reads the defaults directly, so a change kept only in the controller's memory would fail
        // here.
        QVERIFY(!PrivateModePreferences::load(*m_defaults).masksImagesOnScreen);
    }

    // The boxes follow the text size, their indicators as well as their labels.
    void theSettingsBoxesFollowTheTextScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("100%") << 1.0;
        QTest::newRow("200%") << 2.0;
    }
    void theSettingsBoxesFollowTheTextScale()
    {
        QFETCH(double, scale);
        // Stored before the modifier and the section are created, so they meet the scale at
        // construction.
        m_defaults->setDouble(textscale::defaultsKey(), scale);
        QWidget window;
        new AppTextSizeModifier(window, *m_defaults);
        auto *layout = new QVBoxLayout(&window);
        auto *settings = new PrivateModeSettingsSection(controller());
        // The layout makes the window the parent of the section, which then deletes it.
        layout->addWidget(settings);
        window.resize(640, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // QFontInfo reports the size of the font really in use. The expected and the actual size
        // both go through it, so font substitution affects them alike.
        const int bodySize = QFontInfo(ScaledTextStyleFont::font(TextStyle::body, scale)).pixelSize();
        for (QCheckBox *box : {settings->halfPrivateToggle(), settings->hidesFromCaptureToggle(),
                               settings->shieldsToggle(), settings->masksImagesToggle()}) {
            QCOMPARE(QFontInfo(box->font()).pixelSize(), bodySize);
            QStyleOptionButton option;
            option.initFrom(box);
            // Asks the style where it draws the indicator for this very box, using its current
            // font and size, because the indicator is not a widget that could be measured.
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            QVERIFY2(indicator.height() * 4 >= box->fontMetrics().height() * 3, qPrintable(box->objectName()));
            QVERIFY2(indicator.width() == indicator.height(), qPrintable(box->objectName()));
            // An indicator taller than its box would be cut off.
            QVERIFY(box->height() >= indicator.height());
        }
    }
};

// Starts a full QApplication, which widgets need. The include after it brings in the moc output,
// needed because the class with Q_OBJECT is defined in a source file.
QTEST_MAIN(tst_PrivateModeOnScreen)
#include "tst_PrivateModeOnScreen.moc"
