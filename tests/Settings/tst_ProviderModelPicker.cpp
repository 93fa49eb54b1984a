/*
 * Drives the model picker and its browser the way a user or a screen reader meets them, and checks
 * the static helpers behind their texts directly. Widgets are reached by object name, so those
 * names are part of what the tests hold fixed. A picker gets its models and its selection through
 * setters, turns them into a title, icon, badge and spoken value, and builds a browser when it is
 * opened. The browser narrows the models by route, capability and search text, reports a choice
 * through a callback, and can hand on a download identifier. The tests share no state: each builds
 * its own widgets, and layout or closing that settles later is awaited with the QTRY macros.
 */
#include "AppTextSizeModifier.h"
#include "ModelBrowserRow.h"
#include "ModelBrowserSection.h"
#include "ModelBrowserView.h"
#include "ProviderModelPicker.h"
#include "TextScale.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStackedWidget>
#include <QToolBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace tessary;

namespace {

// Builds a descriptor with just the fields the tests look at. By default the model can only chat,
// and an absent context window stays nullopt, which is a different input from 0.
ModelDescriptor model(const QString &id, const QString &name,
                      QSet<ModelCapability> capabilities = {ModelCapability::chat},
                      std::optional<std::int64_t> contextWindow = std::nullopt)
{
    ModelDescriptor descriptor;
    descriptor.id = ModelID(id);
    descriptor.displayName = name;
    descriptor.capabilities = capabilities;
    descriptor.contextWindow = contextWindow;
    // Derived from the same set as capabilities, so the two agree. The statuses are computed once
    // here: a test that changes capabilities on the returned descriptor has to derive them again.
    descriptor.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(capabilities, CapabilityEvidenceSource::curatedVerification);
    return descriptor;
}

// Makes an availability row for a provider that cannot be used. The explanation may be nullopt;
// attentionText() then falls back to the plain word "Unavailable".
ProviderWorkspaceAvailability unavailable(ProviderID provider, std::optional<QString> explanation)
{
    return {provider, false, std::move(explanation)};
}

using Availability = QList<ProviderWorkspaceAvailability>;

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot ending in _data fills a table first, and the slot of the same name without the ending then
// runs once for each row.
class tst_ProviderModelPicker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noSelection()
    {
        // Without a selection there is no provider to name, which is also why the badge is
        // expected to be hidden below.
        QVERIFY(!ProviderModelPicker::labelProvider({}, std::nullopt));
        QCOMPARE(ProviderModelPicker::accessibilityValueText({}, {}, std::nullopt),
                 QStringLiteral("No model selected"));
        ProviderModelPicker picker({std::nullopt, false, QStringLiteral("Chat model"), {}});
        QCOMPARE(picker.titleText(), QStringLiteral("Choose Model"));
        // isHidden() reads the widget's own hidden flag. The picker is not shown here, so
        // isVisible() would be false whatever the badge's state.
        QVERIFY(picker.findChild<QWidget *>(QStringLiteral("provider-badge"))->isHidden());
        // The interface is asked of the inner button, not of the picker around it, because the
        // button is what takes the focus and is read out.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(
            picker.findChild<QPushButton *>(QStringLiteral("provider-model-picker")));
        // The choice follows the name: screen readers here read no value of a button.
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Chat model, No model selected"));
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("No model selected"));
        QCOMPARE(picker.findChild<QPushButton *>()->toolTip(), QStringLiteral("Browse providers and models"));
    }

    void fallbackNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("model part") << QStringLiteral("openAI:gpt-x") << QStringLiteral("gpt-x");
        // After the prefix the text is " gpt \n x ": the ends are trimmed and the inner run of
        // blank, newline and blank becomes one blank, which leaves "gpt x".
        QTest::newRow("white space collapsed") << QStringLiteral("openAI: gpt \n x ") << QStringLiteral("gpt x");
        // Collapsing leaves nothing here, so a generic name stands in and the title is not empty.
        QTest::newRow("only white space") << QStringLiteral("openAI:   ") << QStringLiteral("Selected model");
        QTest::newRow("80 characters") << QStringLiteral("openAI:") + QString(80, QLatin1Char('a'))
                                       << QString(80, QLatin1Char('a'));
        // The limit counts the characters kept, without the ellipsis: 80 pass unchanged, while 81
        // become 80 plus U+2026, so the result is again 81 long.
        QTest::newRow("81 characters") << QStringLiteral("openAI:") + QString(81, QLatin1Char('a'))
                                       << QString(80, QLatin1Char('a')) + QChar(0x2026);
        // A family emoji is one character, however many code units it takes.
        const QString family = QStringLiteral("👩‍👩‍👧");
        // Each family is three emoji of two UTF-16 units plus two joiners, 8 units in all. A limit
        // counted in units would stop after 10 families; counted in graphemes, it keeps 80 of the
        // 81.
        QTest::newRow("81 graphemes") << QStringLiteral("openAI:") + family.repeated(81)
                                      << family.repeated(80) + QChar(0x2026);
        // The text before the colon is not a known provider, so the colon separates nothing and
        // the whole text counts as the model's name.
        QTest::newRow("unknown provider prefix") << QStringLiteral("mystery:tiny") << QStringLiteral("mystery:tiny");
    }
    void fallbackNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QCOMPARE(ProviderModelPicker::fallbackDisplayName(ModelID(id)), name);
    }

    void selectedModelThatIsNoLongerOffered()
    {
        // The list holds no model with this identifier, so the name and the provider can come only
        // from the identifier itself: "openAI" before the colon, "gpt-old" after it.
        const ModelID selected(QStringLiteral("openAI:gpt-old"));
        const QList<ModelDescriptor> models{model(QStringLiteral("anthropic:claude"), QStringLiteral("Claude"))};
        QCOMPARE(ProviderModelPicker::labelProvider(models, selected), ProviderID::openAI);
        // The parts are the fallback name, the provider's name and the word "unavailable", then
        // the reason after a full stop. No row was passed in, so the reason is the general one
        // about the selection.
        QCOMPARE(ProviderModelPicker::accessibilityValueText(models, {}, selected),
                 QStringLiteral("gpt-old, OpenAI, unavailable. Selected model is unavailable"));
        // The flag tells whether Kelvo can be reached. With no rows given, one is added for the
        // selection's provider, so that the browser can explain why the selected model is not in
        // its list.
        QCOMPARE(ProviderModelPicker::browserAvailability({}, true, selected, models),
                 (Availability{unavailable(ProviderID::openAI, QStringLiteral("Selected model is unavailable"))}));

        // The provider's own reason stands alone.
        const Availability reported{unavailable(ProviderID::openAI, QStringLiteral("API key required in Settings"))};
        // The provider already has a row with a reason, so the list comes back unchanged: no
        // second row for the same provider and no replaced text.
        QCOMPARE(ProviderModelPicker::browserAvailability(reported, true, selected, models), reported);
        QCOMPARE(ProviderModelPicker::accessibilityValueText(models, reported, selected),
                 QStringLiteral("gpt-old, OpenAI, unavailable. API key required in Settings"));

        ProviderModelPicker picker({std::nullopt, false, QStringLiteral("Chat model"), {}});
        picker.setModels(models);
        picker.setSelectedModelID(selected);
        QCOMPARE(picker.titleText(), QStringLiteral("gpt-old"));
        // The icon's name is kept as a dynamic property of the label, which can be compared where
        // a drawn pixmap cannot. It depends on the provider alone, since there is no descriptor
        // for this selection.
        QCOMPARE(picker.findChild<QLabel *>(QStringLiteral("provider-model-picker-icon"))->property("tessaryIconName"),
                 QStringLiteral("cloud"));
    }

    void identifierWithoutKnownPrefixIsLocal()
    {
        // The constructor completes an identifier that has no known prefix: "tinymodel" is stored
        // as "localKelvo:tinymodel". Name and provider are then read from the completed form.
        const ModelID selected(QStringLiteral("tinymodel"));
        QCOMPARE(selected.rawValue(), QStringLiteral("localKelvo:tinymodel"));
        QCOMPARE(ProviderModelPicker::labelProvider({}, selected), ProviderID::localKelvo);
        QCOMPARE(ProviderModelPicker::fallbackDisplayName(selected), QStringLiteral("tinymodel"));
        ProviderModelPicker picker({std::nullopt, false, QStringLiteral("Chat model"), {}});
        picker.setSelectedModelID(selected);
        QCOMPARE(picker.findChild<QLabel *>(QStringLiteral("provider-model-picker-icon"))->property("tessaryIconName"),
                 QStringLiteral("memorychip"));
    }

    // The chip hugs its content: a name that fits is never cut.
    void chipShowsAShortNameWhole()
    {
        QWidget holder;
        auto *layout = new QHBoxLayout(&holder);
        // The first option is the minimum width and the second makes the button hug its content.
        // The 220 does not count while hugging is on.
        auto *picker = new ProviderModelPicker({220.0, true, QStringLiteral("Chat model"), {}}, &holder);
        layout->addWidget(picker);
        // The stretch takes up the rest of the 900 pixels, so the chip is laid out by its own size
        // hint and limits and not by the width of the holder.
        layout->addStretch(1);
        picker->setModels({model(QStringLiteral("localKelvo:granite3.3:2b"), QStringLiteral("granite3.3:2b"))});
        picker->setSelectedModelID(ModelID(QStringLiteral("localKelvo:granite3.3:2b")));
        holder.resize(900, 60);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        auto *title = picker->findChild<QLabel *>(QStringLiteral("provider-model-picker-title"));
        // The label's own text is compared, so a name cut with an ellipsis would fail. The
        // comparison is retried because the layout can still be settling when the window is
        // exposed.
        QTRY_COMPARE(title->text(), QStringLiteral("granite3.3:2b"));
    }

    // Made 200 % once shown, the chip in a tool bar holds the provider's whole badge and the
    // model's whole name, as the chat tool bar places it.
    void chipHoldsItsTextAtTwiceTheSize()
    {
        // Declared before the window, and so destroyed after it: whatever hangs on the window can
        // still use these defaults while it is torn down.
        const std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
        QMainWindow window;
        auto *toolBar = new QToolBar;
        auto *stack = new QStackedWidget(toolBar);
        auto *picker = new ProviderModelPicker({220.0, true, QStringLiteral("Chat model"), {}}, stack);
        stack->addWidget(picker);
        // Adds an expanding blank widget. Called once before and once after the stack, it shares
        // the spare width between both sides and keeps the picker in the middle of the tool bar.
        const auto spacer = [toolBar] {
            auto *space = new QWidget(toolBar);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            toolBar->addWidget(space);
        };
        spacer();
        toolBar->addWidget(stack);
        spacer();
        // Created with the same defaults the test writes to later, so that the write reaches the
        // window when it is already on screen.
        new AppTextSizeModifier(window, *defaults);
        window.addToolBar(toolBar);
        window.setCentralWidget(new QWidget);
        // Built from a provider and a model part; rawValue() gives the joined form. Using it for
        // the descriptor too makes sure the selection matches the model in the list.
        const ModelID id(ProviderID::openAICompatible, QStringLiteral("storyteller-8b"));
        picker->setModels({model(id.rawValue(), QStringLiteral("storyteller 8b"))});
        picker->setSelectedModelID(id);
        window.resize(1400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Made larger once shown, as the keys do.
        defaults->setDouble(textscale::defaultsKey(), 2.0);
        auto *title = picker->findChild<QLabel *>(QStringLiteral("provider-model-picker-title"));
        auto *badge = picker->findChild<QWidget *>(QStringLiteral("provider-badge"));
        auto *button = picker->findChild<QPushButton *>(QStringLiteral("provider-model-picker"));
        // Has to come first: once the title has reached 26 pixels the new scale is in effect. The
        // width checks below could otherwise pass on the old, smaller layout.
        QTRY_COMPARE(title->font().pixelSize(), 26);
        QTRY_VERIFY(button->width() >= button->sizeHint().width());
        QVERIFY(badge->width() >= badge->sizeHint().width());
        // geometry() is relative to the parent and rect() to the button itself, so this comparison
        // needs the badge to be a direct child of the button.
        QVERIFY(button->rect().contains(badge->geometry()));
        QTRY_COMPARE(title->text(), QStringLiteral("storyteller 8b"));
    }

    // In a narrow column the badge goes below the name, whole, instead of cutting the name.
    void narrowColumnPutsTheBadgeBelowTheName()
    {
        QWidget holder;
        auto *layout = new QVBoxLayout(&holder);
        auto *picker = new ProviderModelPicker({std::nullopt, false, QStringLiteral("Image model"), {}}, &holder);
        layout->addWidget(picker);
        layout->addStretch(1);
        picker->setModels({model(QStringLiteral("localKelvo:flux-dev"), QStringLiteral("FLUX.1 Dev"))});
        picker->setSelectedModelID(ModelID(QStringLiteral("localKelvo:flux-dev")));
        auto *title = picker->findChild<QLabel *>(QStringLiteral("provider-model-picker-title"));
        auto *badge = picker->findChild<QWidget *>(QStringLiteral("provider-badge"));
        auto *button = picker->findChild<QPushButton *>(QStringLiteral("provider-model-picker"));
        // Wide enough for name and badge side by side, with 60 pixels for the rest of the button.
        // With a name of 80 and a badge of 50 this is 190, and the holder becomes 230 wide.
        const int oneLine = title->sizeHint().width() + badge->sizeHint().width() + 60;
        holder.resize(oneLine + 40, 300);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        // Converts the title's position into the button's coordinates, the ones the badge's
        // geometry uses. It is a lambda so that the position is measured anew after each resize.
        const auto titleArea = [title, button] { return QRect(title->mapTo(button, QPoint(0, 0)), title->size()); };
        QTRY_COMPARE(title->text(), QStringLiteral("FLUX.1 Dev"));
        // One pixel of difference is allowed because QRect::center() rounds to whole pixels, and
        // two centred widgets of odd and even height can therefore differ by one.
        QVERIFY(std::abs(badge->geometry().center().y() - titleArea().center().y()) <= 1);

        // Now there is room for the name but not for the badge beside it: in the example above 140
        // pixels. The title's hint is that of the whole name, because the full text was confirmed
        // before this resize.
        holder.resize(title->sizeHint().width() + 60, 300);
        // QRect::bottom() is top + height - 1. For a title that starts at 10 and is 20 high the
        // badge has to start at 29 or lower.
        QTRY_VERIFY(badge->geometry().top() >= titleArea().bottom());
        QTRY_COMPARE(title->text(), QStringLiteral("FLUX.1 Dev"));
        QVERIFY(button->rect().contains(badge->geometry()));
    }

    void kelvoOfflineIsListedWhateverItsRowSaid()
    {
        // Two rows say their provider is available and one does not. The list for the browser
        // holds only what needs attention, so an available provider drops out of it.
        const Availability given{{ProviderID::localKelvo, true, std::nullopt},
                                 {ProviderID::openAI, true, std::nullopt},
                                 unavailable(ProviderID::gemini, QStringLiteral("Disabled in Settings"))};
        // With the flag false the row for localKelvo is replaced by one with the offline text,
        // although the given row called it available. The openAI row disappears because nothing is
        // wrong with it.
        QCOMPARE(ProviderModelPicker::browserAvailability(given, false, std::nullopt, {}),
                 (Availability{unavailable(ProviderID::localKelvo,
                                           QStringLiteral("Kelvo is offline; cloud models remain available")),
                               unavailable(ProviderID::gemini, QStringLiteral("Disabled in Settings"))}));
        // The same rows with Kelvo reachable: its row is now taken at its word and drops out like
        // the other available one.
        QCOMPARE(ProviderModelPicker::browserAvailability(given, true, std::nullopt, {}),
                 (Availability{unavailable(ProviderID::gemini, QStringLiteral("Disabled in Settings"))}));
    }

    // What this platform lacks needs no attention: nothing in Settings can change it.
    void providersThisPlatformLacksNeedNoAttention()
    {
        const Availability given{
            unavailable(ProviderID::appleIntelligence, QStringLiteral("Not available on this platform")),
            unavailable(ProviderID::localMLX, QStringLiteral("Not available on this platform")),
            unavailable(ProviderID::gemini, QStringLiteral("Disabled in Settings"))};
        // The expectation follows the platform the test runs on: where appleIntelligence can run,
        // all three rows stay; elsewhere only the one for gemini is left. One check decides for
        // the localMLX row as well.
        const Availability expected =
            runsOnThisPlatform(ProviderID::appleIntelligence)
                ? given
                : Availability{unavailable(ProviderID::gemini, QStringLiteral("Disabled in Settings"))};
        QCOMPARE(ProviderModelPicker::browserAvailability(given, true, std::nullopt, {}), expected);
    }

    void selectedModelLabel()
    {
        // Only the first colon of "localKelvo:llama3:latest" ends the provider part. The name
        // given here leaves out ":latest", so the title below shows whether it came from the
        // descriptor or from the identifier.
        const QList<ModelDescriptor> models{model(QStringLiteral("localKelvo:llama3:latest"), QStringLiteral("llama3")),
                                            model(QStringLiteral("openAI:gpt-x"), QStringLiteral("GPT X"))};
        ProviderModelPicker picker({std::nullopt, true, QStringLiteral("Chat model"), {}});
        picker.setModels(models);
        picker.setSelectedModelID(ModelID(QStringLiteral("localKelvo:llama3:latest")));
        QCOMPARE(picker.titleText(), QStringLiteral("llama3"));
        // Name and provider only: the model is in the list, so neither "unavailable" nor a reason
        // follows.
        QCOMPARE(picker.accessibilityValueText(), QStringLiteral("llama3, Local Kelvo"));
        QCOMPARE(picker.findChild<QLabel *>(QStringLiteral("provider-model-picker-icon"))->property("tessaryIconName"),
                 QStringLiteral("memorychip"));
        QVERIFY(!picker.findChild<QWidget *>(QStringLiteral("provider-badge"))->isHidden());
        // Hugging its content keeps the button within 140...300, whatever the minimum width.
        auto *button = picker.findChild<QPushButton *>(QStringLiteral("provider-model-picker"));
        QCOMPARE(button->minimumWidth(), 140);
        QCOMPARE(button->maximumWidth(), 300);
        // Without hugging, the given minimum of 220 applies as it stands.
        ProviderModelPicker fixedMinimum({220.0, false, QStringLiteral("Image model"), {}});
        QCOMPARE(fixedMinimum.findChild<QPushButton *>()->minimumWidth(), 220);
    }

    // Opening from the button, picking a row: the choice is reported, then the browser closes.
    void pickingAModelClosesTheBrowser()
    {
        // Declared before the picker because the callback keeps a reference to it; the picker is
        // destroyed first and cannot call into a list that is gone.
        QList<ModelID> chosen;
        ProviderModelPicker picker(
            {std::nullopt, true, QStringLiteral("Chat model"), [&chosen](const ModelID &id) { chosen.append(id); }});
        picker.setModels({model(QStringLiteral("openAI:gpt-x"), QStringLiteral("GPT X")),
                          model(QStringLiteral("anthropic:claude"), QStringLiteral("Claude"))});
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        // Connected before the click, so that it catches the change on opening as well as the one
        // on closing.
        QSignalSpy presented(&picker, &ProviderModelPicker::browserPresentedChanged);
        picker.findChild<QPushButton *>(QStringLiteral("provider-model-picker"))->click();
        QVERIFY(picker.isBrowserPresented());
        QVERIFY(picker.browser());
        // findChildren() gives the rows in the order in which they became children. The last one
        // belongs to anthropic, and the expected identifier below depends on that order.
        const QList<ModelBrowserRow *> rows = picker.browser()->findChildren<ModelBrowserRow *>();
        QCOMPARE(rows.size(), 2);
        rows.last()->click();
        QCOMPARE(chosen, QList<ModelID>{ModelID(QStringLiteral("anthropic:claude"))});
        QVERIFY(!picker.isBrowserPresented());
        // One signal for opening and one for closing. A third would mean that picking a row closed
        // the browser twice.
        QCOMPARE(presented.size(), 2);

        // A caller that keeps the flag opens the browser by setting it.
        picker.setBrowserPresented(true);
        QVERIFY(picker.browser());
        picker.setBrowserPresented(false);
        // The flag falls at once, while the browser object may go only when the event loop runs,
        // hence the retry.
        QTRY_VERIFY(!picker.browser());
    }

    // From the keyboard: the browser opens as a window named "Choose Model" with the focus in
    // its search field; the model rows are one Tab stop (the selected one), the arrows move
    // through them, Return chooses, and the focus comes back to the picker.
    void theBrowserWorksFromTheKeyboard()
    {
        QList<ModelID> chosen;
        ProviderModelPicker picker(
            {std::nullopt, true, QStringLiteral("Chat model"), [&chosen](const ModelID &id) { chosen.append(id); }});
        picker.setModels({model(QStringLiteral("openAI:gpt-x"), QStringLiteral("GPT X")),
                          model(QStringLiteral("openAI:gpt-y"), QStringLiteral("GPT Y")),
                          model(QStringLiteral("openAI:gpt-z"), QStringLiteral("GPT Z"))});
        picker.setSelectedModelID(ModelID(QStringLiteral("openAI:gpt-y")));
        picker.show();
        // The application's focus widget is null unless one of its windows is active, so every
        // focus check below depends on the wait that follows.
        picker.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&picker));
        auto *button = picker.findChild<QPushButton *>(QStringLiteral("provider-model-picker"));
        QVERIFY(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).contains(u"GPT Y"));
        button->setFocus(Qt::TabFocusReason);
        // A push button clicks when Space is released; keyClick() sends both the press and the
        // release.
        QTest::keyClick(button, Qt::Key_Space);
        // The pointer is tested before it is used, since browser() is null as long as nothing is
        // open.
        QTRY_VERIFY(picker.browser() && picker.browser()->isVisible());
        QWidget *window = picker.browser()->window();
        QVERIFY(window != &picker);
        QCOMPARE(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Dialog);
        QCOMPARE(QAccessible::queryAccessibleInterface(window)->text(QAccessible::Name),
                 QStringLiteral("Choose Model"));
        QTRY_COMPARE(QApplication::focusWidget(),
                     picker.browser()->findChild<QWidget *>(QStringLiteral("model-browser-search")));
        // If the scrolling list took Tab as well, it would be one more stop between the search
        // field and the selected row.
        QVERIFY(!(picker.browser()->findChild<QWidget *>(QStringLiteral("model-browser-list"))->focusPolicy()
                  & Qt::TabFocus));

        const QList<ModelBrowserRow *> rows = picker.browser()->findChildren<ModelBrowserRow *>();
        QCOMPARE(rows.size(), 3);
        // Collects the rows Tab can reach. It is evaluated again after each key because the single
        // stop moves along with the focus.
        const auto stops = [&rows] {
            QList<ModelBrowserRow *> found;
            for (ModelBrowserRow *row : rows)
                if (row->focusPolicy() & Qt::TabFocus)
                    found.append(row);
            return found;
        };
        // The selected model is the second of three, so the stop starts at index 1. Down moves it
        // to 2, and Home then goes straight to 0.
        QCOMPARE(stops(), QList<ModelBrowserRow *>{rows[1]});
        rows[1]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rows[1], Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), rows[2]);
        QCOMPARE(stops(), QList<ModelBrowserRow *>{rows[2]});
        QTest::keyClick(rows[2], Qt::Key_Home);
        QCOMPARE(QApplication::focusWidget(), rows[0]);
        QTest::keyClick(rows[0], Qt::Key_Return);
        QCOMPARE(chosen, QList<ModelID>{ModelID(QStringLiteral("openAI:gpt-x"))});
        // The rows are descendants of the browser, so the pointers in the list must not be used
        // once it has gone.
        QTRY_VERIFY(!picker.browser());
        QTRY_COMPARE(QApplication::focusWidget(), button);
    }

    void browserFilters()
    {
        // Holds chat as well, since the set replaces the helper's default instead of adding to it.
        QSet<ModelCapability> visionTools{ModelCapability::chat, ModelCapability::vision, ModelCapability::tools};
        // A model of the user's own server on this computer is local, not cloud.
        ModelDescriptor ownServer = model(QStringLiteral("openAICompatible:qwen"), QStringLiteral("Qwen"));
        ownServer.routingPolicy = ModelRoutingPolicy::local;
        const QList<ModelDescriptor> models{
            model(QStringLiteral("localKelvo:granite3.3:2b"), QStringLiteral("Granite")),
            model(QStringLiteral("openAI:gpt-x"), QStringLiteral("GPT X"), visionTools),
            model(QStringLiteral("gemini:flash"), QStringLiteral("Flash"), visionTools), ownServer};
        // The selected model has no influence on which rows are listed: all four appear, because
        // neither a route nor a capability is asked for at the start.
        ModelBrowserView browser(models, {unavailable(ProviderID::cohere, std::nullopt)},
                                 ModelID(QStringLiteral("openAI:gpt-x")), {});
        QCOMPARE(browser.findChildren<ModelBrowserRow *>().size(), 4);
        QCOMPARE(browser.findChildren<QWidget *>(QStringLiteral("model-browser-attention")).size(), 1);
        QCOMPARE(ModelBrowserView::attentionText(unavailable(ProviderID::cohere, std::nullopt)),
                 QStringLiteral("Cohere: Unavailable"));
        browser.setRouteFilter(ModelBrowserRoute::local);
        // Granite and the user's own server remain. Rows that are filtered out must have left the
        // browser when the call returns: one that only waits for deleteLater() would still be a
        // child and be counted.
        QCOMPARE(browser.findChildren<ModelBrowserRow *>().size(), 2);
        QCOMPARE(ModelBrowserRow::accessibilityLabel(ownServer),
                 QStringLiteral("Qwen, Custom OpenAI-compatible, local"));
        browser.setRouteFilter(ModelBrowserRoute::cloud);
        browser.findChild<QToolButton *>(QStringLiteral("model-browser-capability-vision"))->click();
        // GPT X and Flash are both cloud models with vision, so the route and the capability
        // together leave two.
        QCOMPARE(browser.findChildren<ModelBrowserRow *>().size(), 2);
        // The blanks are trimmed and case is ignored. "gemini" matches the provider's name, since
        // the model itself is called "Flash", and the earlier filters stay in force.
        browser.findChild<QLineEdit *>(QStringLiteral("model-browser-search"))->setText(QStringLiteral("  GEMINI "));
        const QList<ModelBrowserRow *> rows = browser.findChildren<ModelBrowserRow *>();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first()->model().id, ModelID(QStringLiteral("gemini:flash")));
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(rows.first());
        // The spoken name is the label with the availability after it, because the value alone may
        // go unread; the value repeats only the availability.
        QCOMPARE(row->text(QAccessible::Name), QStringLiteral("Flash, Gemini, cloud, Available"));
        QCOMPARE(row->text(QAccessible::Value), QStringLiteral("Available"));
        browser.setSearchText(QStringLiteral("nothing like it"));
        QVERIFY(browser.findChildren<ModelBrowserRow *>().isEmpty());
        QVERIFY(browser.findChild<QWidget *>(QStringLiteral("model-browser-empty")));
        // Switching one capability off keeps the others required.
        browser.setCapabilityRequired(ModelCapability::tools, true);
        // Vision has been required since its button was clicked above, so the set was vision and
        // tools, and taking vision out leaves tools.
        browser.setCapabilityRequired(ModelCapability::vision, false);
        QCOMPARE(browser.requiredCapabilities(), QSet<ModelCapability>{ModelCapability::tools});
    }

    void sectionsMatchTheModelPartAndTheProviderName()
    {
        // The names Alpha and Beta contain none of the search texts below, so a hit can come only
        // from the model part or from the provider's name.
        const QList<ModelDescriptor> models{model(QStringLiteral("openAI:gpt-x"), QStringLiteral("Alpha")),
                                            model(QStringLiteral("mistral:large"), QStringLiteral("Beta"))};
        // The provider part of the identifier is matched only through the provider's name.
        QVERIFY(ModelBrowserSection::filteredModels(models, QStringLiteral("openAI:"), ModelBrowserRoute::all, {})
                    .isEmpty());
        QCOMPARE(ModelBrowserSection::filteredModels(models, QStringLiteral("gpt"), ModelBrowserRoute::all, {}).size(),
                 1);
        // Matches the provider's name regardless of case. With a colon after it the text occurs in
        // neither the name nor the model part, which is why the first search finds nothing.
        QCOMPARE(
            ModelBrowserSection::filteredModels(models, QStringLiteral("openai"), ModelBrowserRoute::all, {}).size(),
            1);
        // The last argument sets the order: mistral comes first although its model is second in
        // the list. Gemini has no models and gets no section, which leaves two.
        const QList<ModelBrowserSection> sections =
            ModelBrowserSection::build(models, QString(), ModelBrowserRoute::all, {},
                                       {ProviderID::mistral, ProviderID::openAI, ProviderID::gemini});
        QCOMPARE(sections.size(), 2);
        QCOMPARE(sections.first().providerID, ProviderID::mistral);
        QVERIFY(!ModelBrowserSection::emptyListMessage(sections));
    }

    void downloadField_data()
    {
        // The typed text is judged with the blanks around it left out, so text made only of blanks
        // counts as empty. Blanks inside it are refused.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("the suggestion") << QStringLiteral("granite3.3:2b") << true;
        QTest::newRow("blanks around it") << QStringLiteral(" granite3.3:2b ") << true;
        QTest::newRow("namespace and tag") << QStringLiteral("library/qwen3:0.6b") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("blanks") << QStringLiteral("   \n") << false;
        QTest::newRow("leading dash") << QStringLiteral("-rm") << false;
        // The pair fixes the limit: each "a" is one byte in UTF-8, so 200 is the longest
        // identifier accepted and 201 is one too many.
        QTest::newRow("201 bytes") << QString(201, QLatin1Char('a')) << false;
        QTest::newRow("200 bytes") << QString(200, QLatin1Char('a')) << true;
        QTest::newRow("a space inside") << QStringLiteral("granite 3") << false;
        QTest::newRow("a semicolon") << QStringLiteral("granite;rm") << false;
    }
    void downloadField()
    {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        QCOMPARE(ModelBrowserView::canDownload(typed), enabled);
    }

    // The sheet offers the suggestion, keeps what was typed when cancelled, enables Download
    // only for a valid identifier and hands it on as typed; without an action there is none.
    void downloadSheet()
    {
        // Left out, the fifth argument is an empty download action, and the button that opens the
        // sheet is then not created.
        ModelBrowserView without({}, {}, std::nullopt, {});
        QVERIFY(!without.findChild<QPushButton *>(QStringLiteral("model-browser-download")));

        QStringList downloads;
        ModelBrowserView browser({}, {}, std::nullopt, {}, [&downloads](const QString &id) { downloads.append(id); });
        browser.findChild<QPushButton *>(QStringLiteral("model-browser-download"))->click();
        QVERIFY(browser.showsDownload());
        // Field and button are looked up once and used until the end, so the sheet must be hidden
        // and shown again, not rebuilt.
        auto *field = browser.findChild<QLineEdit *>(QStringLiteral("ollama-download-model-id"));
        auto *confirm = browser.findChild<QPushButton *>(QStringLiteral("ollama-download-confirm"));
        QCOMPARE(field->text(), QStringLiteral("granite3.3:2b"));
        QVERIFY(confirm->isEnabled());
        // The button follows every change of the text, including one made by setText().
        field->setText(QStringLiteral("   "));
        QVERIFY(!confirm->isEnabled());
        field->setText(QStringLiteral(" qwen3:0.6b "));
        browser.findChild<QPushButton *>(QStringLiteral("ollama-download-cancel"))->click();
        QVERIFY(!browser.showsDownload());
        QVERIFY(downloads.isEmpty());
        // Opens the sheet as the button does, without putting the suggestion back into the field.
        browser.setShowsDownload(true);
        QCOMPARE(field->text(), QStringLiteral(" qwen3:0.6b "));
        // Return in the field confirms just as the button would, and it closes the sheet after the
        // identifier has been handed on.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(downloads, QStringList{QStringLiteral(" qwen3:0.6b ")});
        QVERIFY(!browser.showsDownload());
    }

    void details_data()
    {
        QTest::addColumn<ModelDescriptor>("descriptor");
        QTest::addColumn<QString>("details");
        // 128000 divides evenly by 1000 and becomes 128K. Chat is not named beside other details,
        // and the remaining capabilities come in a fixed order although a QSet has none.
        QTest::newRow("context and capabilities")
            << model(QStringLiteral("openAI:a"), QStringLiteral("A"),
                     {ModelCapability::chat, ModelCapability::tools, ModelCapability::vision}, 128000)
            << QStringLiteral("128K context · Tools, Vision");
        QTest::newRow("millions") << model(QStringLiteral("openAI:a"), QStringLiteral("A"), {ModelCapability::chat},
                                           1000000)
                                  << QStringLiteral("1M context");
        // 131072 is no multiple of 1000, so it is written out in full instead of being rounded to
        // 131K.
        QTest::newRow("grouped") << model(QStringLiteral("openAI:a"), QStringLiteral("A"), {ModelCapability::chat},
                                          131072)
                                 << QStringLiteral("131,072 context");
        // A context of 0 says nothing and is treated like none. Nothing else is left to show, so
        // the line falls back to "Chat".
        QTest::newRow("zero context left out")
            << model(QStringLiteral("openAI:a"), QStringLiteral("A"), {ModelCapability::chat}, 0)
            << QStringLiteral("Chat");
        QTest::newRow("image generation")
            << model(QStringLiteral("runware:a"), QStringLiteral("A"), {ModelCapability::images})
            << QStringLiteral("Image generation");
        QTest::newRow("nothing recorded")
            << model(QStringLiteral("openAI:a"), QStringLiteral("A"), {}) << QStringLiteral("Model");
    }
    void details()
    {
        QFETCH(ModelDescriptor, descriptor);
        QFETCH(QString, details);
        // The locale is passed in because the grouping mark depends on it: a German one would give
        // "131.072" and the test would depend on the machine it runs on.
        QCOMPARE(ModelBrowserRow::detailsText(descriptor, QLocale(QLocale::English, QLocale::UnitedStates)), details);
    }
};

// Defines main() with the application object that widgets need. The .moc file is included because
// the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(tst_ProviderModelPicker)
#include "tst_ProviderModelPicker.moc"
