/*
 * Checks that one stored text scale drives fonts, symbols, menu items, keys and the settings page
 * alike. A test writes the scale under textscale::defaultsKey() in a temporary UserDefaults,
 * builds the widgets or commands that read it, and compares pixel sizes, enablement or the value
 * written back. Windows put together from plain widgets get an AppTextSizeModifier to make them
 * follow the store, while TextSizeCommands, TextSizeKeyMonitor and AccessibilitySettingsSection
 * are handed the store itself. Many checks come straight after a write with no event loop in
 * between, so a change has to arrive synchronously.
 */
#include "AccessibilitySettingsSection.h"
#include "AppTextSizeModifier.h"
#include "GalleryCard.h"
#include "GalleryThumbnailCache.h"
#include "PrivateImageReveals.h"
#include "SettingsWindow.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "TextScale.h"
#include "TextSizeCommands.h"
#include "TextSizeKeyMonitor.h"
#include "UserDefaults.h"
#include "VideoPlaybackControls.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace tessary;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Stores any value, non-finite ones included, as another process could have written it.
void store(UserDefaults &defaults, std::optional<double> value)
{
    // An empty optional removes the key altogether, so a test can tell "never set" from a stored
    // 1.0. Non-finite values take the string branch below, which makes the reader cope with text
    // under a key that normally holds a number.
    if (!value)
        defaults.removeObject(textscale::defaultsKey());
    else if (std::isfinite(*value))
        defaults.setDouble(textscale::defaultsKey(), *value);
    else
        defaults.setString(textscale::defaultsKey(),
                           std::isnan(*value) ? QStringLiteral("nan") : QStringLiteral("inf"));
}

} // namespace

// The store is the only state the tests share, and it is replaced around each of them, so no test
// may count on a scale that another one left behind.
class tst_TextSize : public QObject {
    Q_OBJECT

    std::unique_ptr<UserDefaults> m_defaults;

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts from an empty temporary store.
    void init() { m_defaults = UserDefaults::temporary(); }
    // Runs after the test's own widgets and commands have left scope, so the store outlives the
    // objects that refer to it. A test may also have reset the pointer itself, and a second reset
    // of an empty pointer does nothing.
    void cleanup() { m_defaults.reset(); }

    // Finite values are clamped to 0.85 to 2.5, and a value within the range passes through
    // unrounded, so 1.2 stays 1.2. Infinities are not clamped to the nearer end: like NaN they
    // fall back to 1.0.
    void effectiveScale_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("effective");
        QTest::newRow("below range") << 0.5 << 0.85;
        QTest::newRow("above range") << 3.0 << 2.5;
        QTest::newRow("NaN") << notANumber << 1.0;
        QTest::newRow("infinity") << infinity << 1.0;
        QTest::newRow("minus infinity") << -infinity << 1.0;
        QTest::newRow("between steps") << 1.2 << 1.2;
    }
    void effectiveScale()
    {
        QFETCH(double, stored);
        QFETCH(double, effective);
        QCOMPARE(effectiveTextScale(stored), effective);
    }

    // A step goes to the nearest listed scale strictly beyond the current one, so 1.2 moves to 1.3
    // or 1.15 without being snapped first. Out-of-range values are clamped before stepping: 3.0
    // counts as 2.5, so smaller gives 2.0 and larger stays at 2.5. NaN counts as 1.0, hence 1.15
    // and 0.85.
    void steps_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("larger");
        QTest::addColumn<double>("smaller");
        QTest::newRow("between steps") << 1.2 << 1.3 << 1.15;
        QTest::newRow("on a step") << 1.0 << 1.15 << 0.85;
        QTest::newRow("top sticks") << 2.5 << 2.5 << 2.0;
        QTest::newRow("bottom sticks") << 0.85 << 1.0 << 0.85;
        QTest::newRow("below range") << 0.5 << 1.0 << 0.85;
        QTest::newRow("above range") << 3.0 << 2.5 << 2.0;
        QTest::newRow("NaN") << notANumber << 1.15 << 0.85;
    }
    void steps()
    {
        QFETCH(double, stored);
        QFETCH(double, larger);
        QFETCH(double, smaller);
        QCOMPARE(textScaleStep(stored, textscale::Direction::larger), larger);
        QCOMPARE(textScaleStep(stored, textscale::Direction::smaller), smaller);
    }

    // The 1.15 row guards the rounding: 1.15 * 100 comes out just under 115 in a double, so
    // cutting off the fraction would show 114%. The text shows the effective scale, not the raw
    // one, which is why 3.0 reads 250% and NaN reads 100%.
    void percentText_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.15") << 1.15 << QStringLiteral("115%");
        QTest::newRow("0.85") << 0.85 << QStringLiteral("85%");
        QTest::newRow("NaN") << notANumber << QStringLiteral("100%");
        QTest::newRow("above range") << 3.0 << QStringLiteral("250%");
        QTest::newRow("between steps") << 1.2 << QStringLiteral("120%");
    }
    void percentText()
    {
        QFETCH(double, scale);
        QFETCH(QString, text);
        QCOMPARE(textScalePercentText(scale), text);
    }

    // Enablement per stored value, and what each enabled item stores.
    void menuCommands_data()
    {
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<bool>("biggerEnabled");
        QTest::addColumn<bool>("smallerEnabled");
        QTest::addColumn<bool>("actualEnabled");
        QTest::addColumn<double>("afterBigger");
        QTest::addColumn<double>("afterSmaller");
        // With nothing stored the scale counts as 1.0, so the item for the actual size has nothing
        // to do and is disabled. NaN behaves the same way further down.
        QTest::newRow("absent") << std::optional<double>() << true << true << false << 1.15 << 0.85;
        // The 0.0 here and in the next row is only a filler: the item is disabled, so the test
        // compares with the value from before the trigger. The item for the actual size is
        // enabled, although a step up from 0.5 also ends at 1.0.
        QTest::newRow("0.5") << std::optional<double>(0.5) << true << false << true << 1.0 << 0.0;
        QTest::newRow("3.0") << std::optional<double>(3.0) << false << true << true << 0.0 << 2.0;
        QTest::newRow("NaN") << std::optional<double>{notANumber} << true << true << false << 1.15 << 0.85;
        QTest::newRow("1.2") << std::optional<double>(1.2) << true << true << true << 1.3 << 1.15;
    }
    void menuCommands()
    {
        QFETCH(std::optional<double>, stored);
        QFETCH(bool, biggerEnabled);
        QFETCH(bool, smallerEnabled);
        QFETCH(bool, actualEnabled);
        QFETCH(double, afterBigger);
        QFETCH(double, afterSmaller);
        // The value goes in before the commands exist, so the first enablement checks cover what
        // the constructor reads. Later writes in this test cover the updates that follow a change.
        store(*m_defaults, stored);
        TextSizeCommands commands(*m_defaults);
        QCOMPARE(commands.makeTextBigger()->isEnabled(), biggerEnabled);
        QCOMPARE(commands.makeTextSmaller()->isEnabled(), smallerEnabled);
        QCOMPARE(commands.actualTextSize()->isEnabled(), actualEnabled);
        QCOMPARE(commands.makeTextBigger()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Plus));

        // A disabled item does nothing when triggered.
        const double before = storedTextScale(*m_defaults);
        // The first trigger may have changed the scale, so the stored value is put back before the
        // second one. The commands must notice that write: in the 0.5 row the step up to 1.0
        // allows a smaller size, and the return to 0.5 has to disable it again.
        commands.makeTextBigger()->trigger();
        QCOMPARE(storedTextScale(*m_defaults), biggerEnabled ? afterBigger : before);
        store(*m_defaults, stored);
        commands.makeTextSmaller()->trigger();
        QCOMPARE(storedTextScale(*m_defaults), smallerEnabled ? afterSmaller : before);
        // By now the scale differs from 1.0 in every row, for example 1.15 in the 1.2 row and
        // still 0.5 in the 0.5 row, so the item is enabled and its trigger takes effect. Reaching
        // 1.0 must then disable it at once.
        commands.actualTextSize()->trigger();
        QCOMPARE(storedTextScale(*m_defaults), 1.0);
        QVERIFY(!commands.actualTextSize()->isEnabled());
    }

    // Pixel sizes are the style's base size times the effective scale. Body is 13 at 1.0, headline
    // 13 * 2.0 = 26, and caption2 10 * 1.5 = 15. The large title asks for 9.0, which is clamped to
    // 2.5, so 26 * 2.5 = 65.
    void fonts_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<std::optional<int>>("weight");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("expectedWeight");
        QTest::newRow("body at 1.0") << int(TextStyle::body) << std::optional<int>() << 1.0 << 13 << int(QFont::Normal);
        QTest::newRow("headline is bold")
            << int(TextStyle::headline) << std::optional<int>() << 2.0 << 26 << int(QFont::Bold);
        // An explicit weight wins over the one the style brings: headline alone is bold, but light
        // when asked for. Without a weight the style decides.
        QTest::newRow("headline with weight")
            << int(TextStyle::headline) << std::optional<int>(int(QFont::Light)) << 1.0 << 13 << int(QFont::Light);
        QTest::newRow("caption2") << int(TextStyle::caption2) << std::optional<int>() << 1.5 << 15
                                  << int(QFont::Normal);
        QTest::newRow("large title clamped scale")
            << int(TextStyle::largeTitle) << std::optional<int>() << 9.0 << 65 << int(QFont::Normal);
        QTest::newRow("title3 NaN") << int(TextStyle::title3) << std::optional<int>() << notANumber << 15
                                    << int(QFont::Normal);
    }
    void fonts()
    {
        QFETCH(int, style);
        QFETCH(std::optional<int>, weight);
        QFETCH(double, scale);
        QFETCH(int, pixelSize);
        QFETCH(int, expectedWeight);
        // Style and weight travel through the data table as plain integers and become enum values
        // again only here. A missing weight must be passed on as nullopt, since any concrete value
        // would override the style's own.
        const QFont font = ScaledTextStyleFont::font(TextStyle(style), scale,
                                                     weight ? std::optional(QFont::Weight(*weight)) : std::nullopt);
        QCOMPARE(font.pixelSize(), pixelSize);
        QCOMPARE(int(font.weight()), expectedWeight);
    }

    // One change of the stored value reaches every window, styled texts and dialogs included.
    void everyWindowFollowsOneChange()
    {
        QMainWindow main;
        QWidget settings;
        new AppTextSizeModifier(main, *m_defaults);
        new AppTextSizeModifier(settings, *m_defaults);
        auto *toolBar = main.addToolBar(QStringLiteral("tools"));
        auto *caption = new QLabel(QStringLiteral("caption"), &main);
        ScaledTextStyleFont::apply(*caption, TextStyle::caption2);
        auto *plain = new QLabel(QStringLiteral("plain"), &settings);
        // Declared after its parent on purpose: locals are destroyed in reverse order, so the
        // dialog leaves the parent's list of children before the main window goes. The other way
        // round the window would delete an object that lives on the stack.
        QDialog dialog(&main);
        auto *inDialog = new QLabel(QStringLiteral("dialog"), &dialog);
        ScaledTextStyleFont::apply(*inDialog, TextStyle::title2);
        // No scale is stored yet, so these are the sizes at 1.0, with the modifiers already in
        // place. The dialog's label has title2's base size of 17.
        QCOMPARE(main.font().pixelSize(), 13);
        QCOMPARE(inDialog->font().pixelSize(), 17);

        // One write to the store and no call to either window. The results are rounded to whole
        // pixels: 13 * 1.5 = 19.5 becomes 20, 17 * 1.5 = 25.5 becomes 26, and the tool bar's 16
        // becomes 24.
        m_defaults->setDouble(textscale::defaultsKey(), 1.5);
        QCOMPARE(main.font().pixelSize(), 20);
        QCOMPARE(plain->font().pixelSize(), 20);
        QCOMPARE(caption->font().pixelSize(), 15);
        QCOMPARE(inDialog->font().pixelSize(), 26);
        // A dialog is a window of its own; its plain texts follow too.
        QCOMPARE(dialog.font().pixelSize(), 20);
        QCOMPARE(toolBar->iconSize(), QSize(24, 24));

        // A styled text made later picks up the scale of the window it lands in.
        auto *later = new QLabel(QStringLiteral("later"));
        // The label has no parent yet and so no window to take a scale from. It gets the size for
        // 1.0, although the store already says 1.5.
        ScaledTextStyleFont::apply(*later, TextStyle::body, QFont::DemiBold);
        QCOMPARE(later->font().pixelSize(), 13);
        // The new parent takes ownership, and the move alone must resize the font. The weight
        // chosen earlier has to survive, so the style and its weight are remembered rather than
        // just the finished font.
        later->setParent(&settings);
        QCOMPARE(later->font().pixelSize(), 20);
        QCOMPARE(later->font().weight(), QFont::DemiBold);

        // A second change shows that sizes are worked out from the base and not from the last
        // result: 16 * 1.15 = 18.4 gives 18, where 24 * 1.15 would give 28.
        m_defaults->setDouble(textscale::defaultsKey(), 1.15);
        QCOMPARE(toolBar->iconSize(), QSize(18, 18));
        // Asking a label deep in the dialog gives the scale of the window it belongs to, though no
        // modifier was made for the dialog itself.
        QCOMPARE(AppTextSizeModifier::textScale(*inDialog), 1.15);
    }

    // A window takes its modifier before it builds its parts: a tool bar it adds afterwards
    // still gets the icons of the stored scale once it is shown.
    void aToolBarAddedAfterTheModifier()
    {
        // Stored before the modifier is made, so no change notice follows that could correct the
        // tool bar later. The icon size has to come from the scale that is already there.
        store(*m_defaults, 1.5);
        QMainWindow main;
        new AppTextSizeModifier(main, *m_defaults);
        auto *toolBar = main.addToolBar(QStringLiteral("tools"));
        main.show();
        QCOMPARE(toolBar->iconSize(), QSize(24, 24));
    }

    // At 200 % the symbols follow the text: the tool bar's, its own buttons' and those of a
    // group of toggles inside it; a gallery tile's; the clip player's, in a sheet opened from
    // deep inside the window, whose buttons and times are set at twice the size too.
    void symbolsAndTheClipPlayerFollowTheText()
    {
        store(*m_defaults, 2.0);
        QMainWindow main;
        new AppTextSizeModifier(main, *m_defaults);
        auto *toolBar = main.addToolBar(QStringLiteral("tools"));
        QAction *action = toolBar->addAction(symbolIcon(QStringLiteral("gearshape")), QStringLiteral("Settings"));
        // The toggle sits one level below the tool bar, inside a plain widget. Passing the icon
        // size only to the tool bar's direct buttons would leave it at 16.
        auto *group = new QWidget(toolBar);
        auto *toggle = new QToolButton(group);
        toggle->setIcon(symbolIcon(QStringLiteral("eye.slash.circle")));
        (new QHBoxLayout(group))->addWidget(toggle);
        toolBar->addWidget(group);
        auto *page = new QWidget;
        auto *deep = new QWidget(page);
        main.setCentralWidget(page);
        GalleryThumbnailCache cache;
        PrivateImageReveals reveals;
        auto *tile = new GalleryCard(GalleryCard::Form::browserTile, cache, reveals, false, deep);
        // Push buttons with no text style of their own: one in the window, one built apart and
        // moved in once shown, and one whose symbol has a size of its own, which it keeps.
        auto *change = new QPushButton(symbolIcon(QStringLiteral("photo")), QStringLiteral("Change Image…"), deep);
        auto *picture = new QPushButton(symbolIcon(QStringLiteral("photo")), QString(), deep);
        // A size set by hand marks the symbol as having its own size: it stays 48 at 200 % and
        // again at 100 %, where the other buttons go from 32 to 16.
        picture->setIconSize(QSize(48, 48));
        // This tool button lies outside the tool bar and carries a dynamic property that asks for
        // its icon to follow the text. It is set before the window is shown.
        auto *bar = new QToolButton(deep);
        bar->setIcon(symbolIcon(QStringLiteral("trash")));
        bar->setProperty("tessaryIconFollowsText", true);
        auto *apart = new QWidget;
        auto *clear = new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("Clear Images…"), apart);
        // Showing it once on its own lets Qt polish the button while it has no scaled window
        // around it. The later move must therefore size the icon again and not rely on the first
        // show.
        apart->show();
        apart->hide();
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // Changing the parent leaves a widget hidden, so it has to be shown again before it
        // appears in the window.
        apart->setParent(deep);
        apart->show();
        // The ordinary symbol size is 16, so 200 % gives 32. Nothing here waits for events after
        // the moved widget is shown.
        QCOMPARE(change->iconSize(), QSize(32, 32));
        QCOMPARE(clear->iconSize(), QSize(32, 32));
        QCOMPARE(picture->iconSize(), QSize(48, 48));
        QCOMPARE(bar->iconSize(), QSize(32, 32));

        QCOMPARE(toolBar->iconSize(), QSize(32, 32));
        // widgetForAction() returns a plain QWidget, so the icon size is read as a property
        // instead of casting to the button type.
        QCOMPARE(toolBar->widgetForAction(action)->property("iconSize").toSize(), QSize(32, 32));
        QCOMPARE(toggle->iconSize(), QSize(32, 32));
        QList<QToolButton *> tileButtons = tile->findChildren<QToolButton *>();
        // Buttons without a symbol have no icon size worth checking and are dropped. The check
        // that some remain keeps the loop below from passing on an empty list.
        tileButtons.removeIf([](const QToolButton *button) { return button->icon().isNull(); });
        QVERIFY(!tileButtons.isEmpty());
        for (QToolButton *button : tileButtons)
            QCOMPARE(button->iconSize(), QSize(32, 32));

        // The parent is several levels below the main window, so the sheet has to find its scale
        // by way of the window that contains its parent. It is a local declared after that window
        // and is destroyed before it.
        QDialog sheet(deep);
        auto *controls = new VideoPlaybackControls(&sheet);
        auto *save = new QPushButton(QStringLiteral("Save Video\u2026"), &sheet);
        auto *column = new QVBoxLayout(&sheet);
        column->addWidget(controls);
        column->addWidget(save);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // A button with no text style of its own uses the body size, 13 * 2 = 26. The elapsed time
        // below is smaller, 20 at this scale, and must keep the fixed-width family while it is
        // scaled.
        QCOMPARE(save->font().pixelSize(), 26);
        QCOMPARE(controls->playButton()->font().pixelSize(), 26);
        // Its symbol comes from the icon theme, which a test machine may lack.
        if (!controls->playButton()->icon().isNull())
            QCOMPARE(controls->playButton()->iconSize(), QSize(32, 32));
        QCOMPARE(controls->elapsedLabel()->font().pixelSize(), 20);
        QCOMPARE(controls->elapsedLabel()->font().families(),
                 QFontDatabase::systemFont(QFontDatabase::FixedFont).families());

        // Back at 100 %, everything is as it was.
        store(*m_defaults, 1.0);
        // The same widgets are checked again without being rebuilt or shown anew, so shrinking has
        // to work on live widgets, in the window and in the open sheet.
        QCOMPARE(toggle->iconSize(), QSize(16, 16));
        QCOMPARE(tileButtons.first()->iconSize(), QSize(16, 16));
        QCOMPARE(change->iconSize(), QSize(16, 16));
        QCOMPARE(clear->iconSize(), QSize(16, 16));
        QCOMPARE(bar->iconSize(), QSize(16, 16));
        QCOMPARE(picture->iconSize(), QSize(48, 48));
        QCOMPARE(save->font().pixelSize(), 13);
        QCOMPARE(controls->playButton()->font().pixelSize(), 13);
    }

    // Shift and the keypad flag do not spoil a match, because the plus sign needs Shift on many
    // keyboards and the keypad adds its own flag. Alt or Meta next to Ctrl does, and so does a
    // missing Ctrl: those keys give none.
    void keyClassification_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("action");
        // Kept as integers so that they can be combined with | and stored in the integer column.
        // They become keyboard modifiers again only in the call to classify().
        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << ctrl << int(TextSizeKeyAction::larger);
        QTest::newRow("Ctrl+Shift++") << int(Qt::Key_Plus) << (ctrl | shift) << int(TextSizeKeyAction::larger);
        QTest::newRow("Ctrl+-") << int(Qt::Key_Minus) << ctrl << int(TextSizeKeyAction::smaller);
        QTest::newRow("Ctrl+Shift+_") << int(Qt::Key_Underscore) << (ctrl | shift) << int(TextSizeKeyAction::smaller);
        QTest::newRow("Ctrl+0") << int(Qt::Key_0) << ctrl << int(TextSizeKeyAction::actualSize);
        QTest::newRow("Ctrl+keypad +") << int(Qt::Key_Plus) << (ctrl | int(Qt::KeypadModifier))
                                       << int(TextSizeKeyAction::larger);
        QTest::newRow("no Ctrl") << int(Qt::Key_Equal) << 0 << int(TextSizeKeyAction::none);
        QTest::newRow("Ctrl+Alt+=") << int(Qt::Key_Equal) << (ctrl | int(Qt::AltModifier))
                                    << int(TextSizeKeyAction::none);
        QTest::newRow("Ctrl+Meta+=") << int(Qt::Key_Equal) << (ctrl | int(Qt::MetaModifier))
                                     << int(TextSizeKeyAction::none);
        QTest::newRow("Ctrl+9") << int(Qt::Key_9) << ctrl << int(TextSizeKeyAction::none);
    }
    void keyClassification()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, action);
        QCOMPARE(int(TextSizeKeyMonitor::classify(key, Qt::KeyboardModifiers(modifiers))), action);
    }

    // With the View menu's shortcuts in place, a key press moves exactly one step, in the
    // main window and inside a modal dialog alike, and keys with Alt go to the widget.
    void shortcutsActExactlyOnce()
    {
        // isInstalled() is asked of the class, so the state belongs to the whole process. The test
        // needs it clear at the start and clears it again at the end by destroying the store.
        QVERIFY(!TextSizeKeyMonitor::isInstalled());
        TextSizeKeyMonitor::install(*m_defaults);
        // The second call must add nothing. Two monitors on the same store would each take a step
        // for one key press, so the count of children below has to be 1.
        TextSizeKeyMonitor::install(*m_defaults);
        QVERIFY(TextSizeKeyMonitor::isInstalled());
        QCOMPARE(m_defaults->findChildren<TextSizeKeyMonitor *>().size(), 1);

        QMainWindow window;
        TextSizeCommands commands(*m_defaults);
        commands.addTo(*window.menuBar()->addMenu(QStringLiteral("View")));
        // The actions are attached to the window as well as the menu, so their shortcuts are live
        // next to the monitor. This is the setup in which one press could be handled twice.
        window.addActions({commands.makeTextBigger(), commands.makeTextSmaller(), commands.actualTextSize()});
        auto *field = new QLineEdit(&window);
        window.setCentralWidget(field);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        field->setFocus();

        // Each press moves one step: 1.0 to 1.15, then 1.3, then back to 1.15. If both the monitor
        // and a shortcut acted on the last press, it would end at 1.0.
        QTest::keyClick(field, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(storedTextScale(*m_defaults), 1.15);
        QTest::keyClick(field, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(storedTextScale(*m_defaults), 1.3);
        QTest::keyClick(field, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(storedTextScale(*m_defaults), 1.15);

        QDialog dialog(&window);
        auto *dialogField = new QLineEdit(&dialog);
        (new QVBoxLayout(&dialog))->addWidget(dialogField);
        // Modality blocks the main window, and with it the shortcuts attached there, so the keys
        // must work without them. open() returns at once, where exec() would hold the test in its
        // own event loop.
        dialog.setWindowModality(Qt::WindowModal);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialogField->setFocus();
        QTest::keyClick(dialogField, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(storedTextScale(*m_defaults), 1.3);
        QTest::keyClick(dialogField, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(storedTextScale(*m_defaults), 1.0);

        // With Alt held the key goes on to the widget untouched.
        QTest::keyClick(dialogField, Qt::Key_Equal, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(storedTextScale(*m_defaults), 1.0);
        // The field holds just this one character, so the presses of Ctrl+= and Ctrl+0 before it
        // left no text behind.
        QCOMPARE(dialogField->text(), QStringLiteral("="));
        dialog.close();

        // The monitor is a child of the store and is deleted with it, which must also clear the
        // installed state. Otherwise a later install() could find a monitor whose store is gone.
        m_defaults.reset();
        QVERIFY(!TextSizeKeyMonitor::isInstalled());
    }

    // The position is an index into textscale::steps, from 0 for 0.85 to 7 for 2.5. The percentage
    // comes from the effective scale, so 1.2 reads 120% while the slider rests on position 1. The
    // label's minimum width grows with the text: 48 * 1.2 = 57.6 gives 58, and 48 * 0.85 = 40.8
    // gives 41.
    void settingsSection_data()
    {
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<bool>("smallerEnabled");
        QTest::addColumn<bool>("biggerEnabled");
        QTest::addColumn<bool>("resetEnabled");
        QTest::addColumn<int>("percentMinimumWidth");
        QTest::newRow("1.0") << std::optional<double>(1.0) << 1 << QStringLiteral("100%") << true << true << false
                             << 48;
        QTest::newRow("between steps") << std::optional<double>(1.2) << 1 << QStringLiteral("120%") << true << true
                                       << true << 58;
        QTest::newRow("0.85") << std::optional<double>(0.85) << 0 << QStringLiteral("85%") << false << true << true
                              << 41;
        QTest::newRow("above range") << std::optional<double>(3.0) << 7 << QStringLiteral("250%") << true << false
                                     << true << 120;
        QTest::newRow("NaN") << std::optional<double>{notANumber} << 1 << QStringLiteral("100%") << true << true
                             << false << 48;
    }
    void settingsSection()
    {
        QFETCH(std::optional<double>, stored);
        QFETCH(int, position);
        QFETCH(QString, percent);
        QFETCH(bool, smallerEnabled);
        QFETCH(bool, biggerEnabled);
        QFETCH(bool, resetEnabled);
        QFETCH(int, percentMinimumWidth);
        store(*m_defaults, stored);
        QWidget window;
        // The window gets its modifier before the section is built inside it. The expected label
        // width depends on the scale, so a section without a scaled window would not show these
        // numbers.
        new AppTextSizeModifier(window, *m_defaults);
        auto *section = new AccessibilitySettingsSection(*m_defaults, &window);
        auto *slider = section->findChild<QSlider *>(QStringLiteral("settings-text-size"));
        QVERIFY(slider);
        QCOMPARE(slider->value(), position);
        QCOMPARE(section->findChild<QLabel *>(QStringLiteral("settings-text-size-percent"))->text(), percent);
        QCOMPARE(section->findChild<QLabel *>(QStringLiteral("settings-text-size-percent"))->minimumWidth(),
                 percentMinimumWidth);
        QCOMPARE(section->findChild<QToolButton *>(QStringLiteral("settings-text-smaller"))->isEnabled(),
                 smallerEnabled);
        QCOMPARE(section->findChild<QToolButton *>(QStringLiteral("settings-text-bigger"))->isEnabled(), biggerEnabled);
        QCOMPARE(section->findChild<QPushButton *>(QStringLiteral("settings-text-size-reset"))->isEnabled(),
                 resetEnabled);
        // The slider announces the percentage; the stored value is untouched by showing it.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(slider);
        QCOMPARE(accessible->text(QAccessible::Value), percent);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Text size"));
        // Its value is the percentage too, on the 85–250 % scale of the steps, and the label
        // that shows the percentage is kept from screen readers.
        QAccessibleValueInterface *value = accessible->valueInterface();
        // The numeric value follows the slider's step, whereas the text checked above follows the
        // stored scale. Rounding matters here too, as a step such as 1.15 times 100 falls just
        // short of a whole number.
        QCOMPARE(value->currentValue().toInt(), int(std::lround(textscale::steps[size_t(position)] * 100)));
        QCOMPARE(value->minimumValue().toInt(), 85);
        QCOMPARE(value->maximumValue().toInt(), 250);
        QAccessibleInterface *label = QAccessible::queryAccessibleInterface(
            section->findChild<QLabel *>(QStringLiteral("settings-text-size-percent")));
        QVERIFY(label->state().invisible);
        QVERIFY(label->text(QAccessible::Name).isEmpty());
        // Opening the page must not write: 1.2 is not moved to a step, and 3.0 is not replaced by
        // 2.5. NaN is left out because it never equals itself.
        if (stored && std::isfinite(*stored))
            QCOMPARE(storedTextScale(*m_defaults), *stored);
    }

    void settingsSectionScrollsAtLargestScale()
    {
        store(*m_defaults, 2.5);
        // At 250 % in a small window the wrapped texts need more height than fits: the page
        // scrolls instead of drawing rows over each other.
        QWidget window;
        new AppTextSizeModifier(window, *m_defaults);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new AccessibilitySettingsSection(*m_defaults));
        // A height of 200 is far too little for the page at this scale, which forces the scroll
        // bar to have a range.
        window.resize(640, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *scroll = window.findChild<QScrollArea *>(QStringLiteral("settings-accessibility-scroll"));
        QVERIFY(scroll);
        // Layouts settle through posted events, so the range may still be 0 right after the window
        // is exposed. The check is retried until it holds or times out.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        for (QLabel *label : window.findChildren<QLabel *>()) {
            // Only labels whose height depends on their width can be squeezed by wrapping. Each
            // must be at least as tall as its text needs at the width it was given, or lines would
            // be cut off.
            if (label->hasHeightForWidth())
                QTRY_VERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
        }
        // Step buttons are controls, which grow from 1.3 on.
        QCOMPARE(window.findChild<QToolButton *>(QStringLiteral("settings-text-bigger"))->iconSize(), QSize(22, 22));
    }

    void settingsWindowWidensForItsTabs()
    {
        store(*m_defaults, 2.0);
        SettingsWindow window(*m_defaults, SettingsTab::accessibility, {});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *tabs = window.findChild<QTabBar *>();
        // The tab bar's size hint is read anew on each try, since it grows as the larger font
        // takes effect. The minimum width is checked as well, so that the user cannot shrink the
        // window until the tabs no longer fit.
        QTRY_VERIFY(window.width() >= tabs->sizeHint().width());
        QVERIFY(window.minimumWidth() >= tabs->sizeHint().width());
        store(*m_defaults, 1.0);
        // Going back to 1.0 must release the extra width. The minimum is the tab bar's hint but
        // never less than 640, so a hint of 500 would give 640.
        QTRY_COMPARE(window.minimumWidth(), std::max(640, tabs->sizeHint().width()));
    }

    // The section stands alone here, with no window or modifier, so its controls have to read and
    // write the store directly. The value is set to 1.2 again before the second click because the
    // first one has moved it to 1.3.
    void settingsSectionWrites()
    {
        store(*m_defaults, 1.2);
        AccessibilitySettingsSection section(*m_defaults);
        section.findChild<QToolButton *>(QStringLiteral("settings-text-bigger"))->click();
        QCOMPARE(storedTextScale(*m_defaults), 1.3);
        store(*m_defaults, 1.2);
        section.findChild<QToolButton *>(QStringLiteral("settings-text-smaller"))->click();
        QCOMPARE(storedTextScale(*m_defaults), 1.15);
        auto *slider = section.findChild<QSlider *>(QStringLiteral("settings-text-size"));
        // setValue() emits the same signal as a user's drag, so it writes to the store. Position 6
        // stands for 2.0 and position 0 for 0.85.
        slider->setValue(6);
        QCOMPARE(storedTextScale(*m_defaults), 2.0);
        slider->setValue(0);
        QCOMPARE(storedTextScale(*m_defaults), 0.85);
        section.findChild<QPushButton *>(QStringLiteral("settings-text-size-reset"))->click();
        QCOMPARE(storedTextScale(*m_defaults), 1.0);
        // A change from elsewhere moves the slider.
        m_defaults->setDouble(textscale::defaultsKey(), 1.75);
        // 1.75 is the step at index 5. The slider must have moved by the time the write returns.
        QCOMPARE(slider->value(), 5);
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(tst_TextSize)
#include "tst_TextSize.moc"
