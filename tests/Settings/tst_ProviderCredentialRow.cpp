/*
 * Exercises a provider's settings row, together with the section and window that hold it, over a
 * real store and coordinator whose keyring lives in memory. Most tests build a Providers bundle,
 * take a row from it, drive its child widgets by object name, and then read back the widgets, the
 * store or the keyring. Saves, removals, connection tests and consent can finish after the call
 * that starts them, so such results are awaited or polled with the QTRY macros. The application
 * palette and the Qt message handler are process-wide, so the tests that change them put them back
 * through scope guards.
 */
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "AboutSettingsSection.h"
#include "AccessibilityAnnouncement.h"
#include "AwaitTask.h"
#include "DetachedTask.h"
#include "InMemoryCredentialStore.h"
#include "ProviderCredentialRow.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsSection.h"
#include "ProviderSettingsStore.h"
#include "SettingsWindow.h"
#include "UnavailablePage.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QScopeGuard>
#include <QToolButton>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Built from the enum's own case list, so a provider added to the enum joins these tests without
// an edit here. The set drops the order; the section test compares against the list from allCases
// instead.
QSet<ProviderID> allProviders()
{
    const QList<ProviderID> all = allCases<ProviderID>();
    return QSet<ProviderID>(all.cbegin(), all.cend());
}

// A keyring that answers the existence check only when told to, as one on the bus answers after
// the window has shown.
class LateKeyring final : public QObject, public InMemoryCredentialStore {
    Q_OBJECT

public:
    // The accounts come by value, so the coroutine frame keeps its own list alive across the wait
    // below; a reference could dangle once the caller moved on.
    QCoro::Task<QSet<QString>> accountsWithCredentials(QStringList accounts) override
    {
        // A signal emitted before this line is reached is not remembered. The check must therefore
        // already be waiting when a test emits answer(), or it waits for the next one.
        co_await qCoro(this, &LateKeyring::answer);
        // The lookup runs after the signal, so the result reflects the credentials held when the
        // answer comes, not those held when the question was asked.
        co_return co_await InMemoryCredentialStore::accountsWithCredentials(accounts);
    }

Q_SIGNALS:
    void answer();
};

// The real store and coordinator over an in-memory keyring; discovery finds two models.
struct Providers {
    // Member order matters: the store is built on *defaults and the coordinator on *store, and
    // destruction runs in reverse, so each one goes before what it was built on.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    // Shared, because the store is given the same keyring that the tests later inspect through
    // p.keyring to see what was really written.
    std::shared_ptr<InMemoryCredentialStore> keyring = std::make_shared<InMemoryCredentialStore>();
    std::unique_ptr<ProviderSettingsStore> store;
    std::unique_ptr<ProviderSettingsCoordinator> coordinator;

    // Without an argument no base URL setting is written at all, which is a different start from
    // writing an empty one.
    explicit Providers(std::optional<QString> savedBaseURL = std::nullopt)
    {
        if (savedBaseURL)
            defaults->setString(ProviderSettingsStore::openAICompatibleBaseURLKey(), *savedBaseURL);
        // Built after the base URL is written, so the setting is in place whenever the store first
        // reads it.
        store = std::make_unique<ProviderSettingsStore>(*defaults, keyring, allProviders());
        // Whatever provider is asked about, discovery returns the same two models under that
        // provider's ID, which is where the "Found 2 models." text expected further down comes
        // from. Neither lambda captures anything, so their coroutines depend on nothing but their
        // own by-value parameters. The second callback finishes at once and does no work.
        coordinator = std::make_unique<ProviderSettingsCoordinator>(
            *store,
            [](ProviderID provider) -> QCoro::Task<QList<ModelDescriptor>> {
                co_return QList<ModelDescriptor>{
                    ModelDescriptor{ModelID(provider, u"a"_s), u"A"_s},
                    ModelDescriptor{ModelID(provider, u"b"_s), u"B"_s},
                };
            },
            []() -> QCoro::Task<> { co_return; });
    }

    // The row has no parent, so the returned pointer is its sole owner. It is built on this
    // object's coordinator, so tests declare Providers before the row and let reverse destruction
    // remove the row first.
    std::unique_ptr<ProviderCredentialRow> row(ProviderID provider)
    {
        auto row = std::make_unique<ProviderCredentialRow>(descriptor(provider), *coordinator, true, false, QUrl());
        return row;
    }
};

// Looks up a descendant named "provider-", the provider's raw value, "-" and the part. The result
// is null when the name is absent or the widget is not a T. The shape test uses that null as "not
// there"; the other callers dereference it at once and so rely on the part existing. Asking for
// QWidget accepts a widget of whatever kind carries the name.
template <class T>
T *child(const QWidget &row, ProviderID provider, const QString &part)
{
    return row.findChild<T *>(u"provider-"_s + rawValue(provider) + u"-"_s + part);
}

// Every text a person or a screen reader could get from the widget and its children.
QStringList visibleTexts(const QWidget &root)
{
    QStringList texts;
    QList<QWidget *> widgets = root.findChildren<QWidget *>();
    // findChildren leaves out the root itself, so it is added by hand. The const_cast only lets it
    // share the list's element type; nothing below modifies a widget.
    widgets.prepend(const_cast<QWidget *>(&root));
    for (QWidget *widget : widgets) {
        texts << widget->accessibleName() << widget->accessibleDescription() << widget->toolTip()
              << widget->windowTitle();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        // displayText is what the field paints, so a password field yields mask characters. The
        // real text is added in Normal echo mode alone; adding it for a masked field would report
        // a key that nobody can read on screen.
        if (auto *field = qobject_cast<QLineEdit *>(widget)) {
            texts << field->placeholderText() << field->displayText();
            if (field->echoMode() == QLineEdit::Normal)
                texts << field->text();
        }
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            texts << box->text() << box->informativeText();
    }
    return texts;
}

// Global because a Qt message handler is a plain function pointer and has nowhere to carry state.
// The test that installs the handler clears the list first.
QStringList capturedLog;

// Messages are collected and not passed on, so while this handler is installed they do not reach
// the usual output.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLog.append(message);
}

} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the one of the same name ending in
// _data, once per row. The class has no fields, so each test sets up its own store and widgets and
// can be run alone.
class tst_ProviderCredentialRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowShapeByProviderClass_data()
    {
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("baseURL");
        // Holds one of three words. "none" expects the no-credential label and no key field;
        // "optional" expects the optional-key label and a key field but no badge; "field" expects
        // a key field and the badge. For openAICompatible the word is "optional", so the checks
        // give no-credential false, optional-key true, credential true and badge false.
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QString>("button");
        QTest::newRow("localKelvo") << ProviderID::localKelvo << false << false << false << u"none"_s
                                    << u"Check Local Catalog"_s;
        QTest::newRow("localMLX") << ProviderID::localMLX << true << false << false << u"none"_s
                                  << u"Test Connection"_s;
        QTest::newRow("appleIntelligence")
            << ProviderID::appleIntelligence << true << false << false << u"none"_s << u"Test Connection"_s;
        QTest::newRow("openAICompatible")
            << ProviderID::openAICompatible << true << true << true << u"optional"_s << u"Test Connection"_s;
        QTest::newRow("openAI") << ProviderID::openAI << true << true << false << u"field"_s << u"Test Connection"_s;
        QTest::newRow("runware") << ProviderID::runware << true << true << false << u"field"_s << u"Test Connection"_s;
    }
    void rowShapeByProviderClass()
    {
        QFETCH(ProviderID, provider);
        QFETCH(bool, toggle);
        QFETCH(bool, consent);
        QFETCH(bool, baseURL);
        QFETCH(QString, credential);
        QFETCH(QString, button);
        Providers p;
        const auto row = p.row(provider);
        // Converting the found pointer to bool turns the lookup into a presence check, so each
        // column states whether the widget exists, not whether it is visible or enabled.
        QCOMPARE(bool(child<QCheckBox>(*row, provider, u"toggle"_s)), toggle);
        // The expected value comes from the provider and not from a column: localKelvo is the one
        // row in the table with this label, and it takes the place of the toggle.
        QCOMPARE(bool(child<QLabel>(*row, provider, u"always-offered"_s)), provider == ProviderID::localKelvo);
        QCOMPARE(bool(child<QLabel>(*row, provider, u"consent"_s)), consent);
        QCOMPARE(bool(child<QLineEdit>(*row, provider, u"base-url"_s)), baseURL);
        QCOMPARE(bool(child<QLabel>(*row, provider, u"no-credential"_s)), credential == u"none");
        QCOMPARE(bool(child<QLabel>(*row, provider, u"optional-key"_s)), credential == u"optional");
        QCOMPARE(bool(child<QLineEdit>(*row, provider, u"credential"_s)), credential != u"none");
        // Only a provider that needs a key has the header badge.
        QCOMPARE(bool(child<QLabel>(*row, provider, u"badge"_s)), credential == u"field");
        // The button is dereferenced unchecked: every provider in the table must have one, and
        // only its caption differs.
        QCOMPARE(child<QPushButton>(*row, provider, u"test"_s)->text(), button);
        if (provider == ProviderID::localKelvo)
            QCOMPARE(child<QPushButton>(*row, provider, u"test"_s)->accessibleDescription(),
                     u"Checks the models currently reported by local services"_s);
        if (auto *field = child<QLineEdit>(*row, provider, u"credential"_s))
            QCOMPARE(field->echoMode(), QLineEdit::Password);
        // What this platform lacks says so and cannot be switched on or tested.
        if (!runsOnThisPlatform(provider)) {
            // Whether this branch runs depends on the platform the test is built for. It needs a
            // toggle to exist, so it does not fit a provider without one, such as localKelvo.
            QVERIFY(!child<QCheckBox>(*row, provider, u"toggle"_s)->isEnabled());
            QVERIFY(!child<QPushButton>(*row, provider, u"test"_s)->isEnabled());
            QCOMPARE(child<QLabel>(*row, provider, u"status"_s)->text(), u"Not available on this platform"_s);
            // Only the beginning is compared, because the description may go on after the notice.
            // The trailing space in the prefix shows that more text is expected to follow it.
            QVERIFY(child<QWidget>(*row, provider, u"disclosure"_s)
                        ->accessibleDescription()
                        .startsWith(u"Not available on this platform. "_s));
        }
    }

    void consentTexts_data()
    {
        QTest::addColumn<ProviderID>("provider");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // This provider has wording of its own: it forwards requests, so the text names both the
        // router and the upstream model provider as handling the data.
        QTest::newRow("openRouter")
            << ProviderID::openRouter << u"Allow data sharing with OpenRouter?"_s
            << u"When you use OpenRouter, Tessary may send prompts, conversation history, tool results, generation "
               "settings, and any images you choose to OpenRouter. OpenRouter routes each request to the model "
               "provider you select, so both OpenRouter and that upstream provider may handle the data under their "
               "own terms and privacy policies. Turn OpenRouter off at any time to withdraw permission."_s;
        // The name is read through displayName, so renaming a provider does not break the expected
        // title and message; the words around it are still pinned literally.
        const QString compatible = displayName(ProviderID::openAICompatible);
        QTest::newRow("openAICompatible")
            << ProviderID::openAICompatible << u"Allow data sharing with "_s + compatible + u"?"_s
            << u"When you use "_s + compatible
                   + u", Tessary may send prompts, conversation history, and generation settings to the base URL you "
                     "configured. That host is under your control or its operator’s terms. Turn this provider off at "
                     "any time to withdraw permission."_s;
        const QString tail = u". The provider handles that data under its own terms and privacy policy. Turn this "
                             "provider off at any time to withdraw permission."_s;
        // Builds the wording shared by providers that receive data directly. With images true the
        // sentence reads "... and generation settings, and any images you choose directly to
        // <name>"; with false the middle clause is dropped. It captures name-independent text by
        // reference, which holds because it is called only inside this function.
        const auto other = [&](ProviderID provider, bool images) {
            const QString name = displayName(provider);
            return u"When you use "_s + name
                   + u", Tessary may send prompts, conversation history, tool results, and generation settings"_s
                   + (images ? u", and any images you choose"_s : QString()) + u" directly to "_s + name + tail;
        };
        // Vision without images still names the images.
        QTest::newRow("cohere, vision only")
            << ProviderID::cohere << u"Allow data sharing with "_s + displayName(ProviderID::cohere) + u"?"_s
            << other(ProviderID::cohere, true);
        QTest::newRow("mistral, chat and tools")
            << ProviderID::mistral << u"Allow data sharing with "_s + displayName(ProviderID::mistral) + u"?"_s
            << other(ProviderID::mistral, false);
        // An images-only provider still gets the full list of prompts, history and tool results:
        // the images clause is the only part that varies between these three rows.
        QTest::newRow("runware, images only")
            << ProviderID::runware << u"Allow data sharing with "_s + displayName(ProviderID::runware) + u"?"_s
            << other(ProviderID::runware, true);
    }
    void consentTexts()
    {
        QFETCH(ProviderID, provider);
        QFETCH(QString, title);
        QFETCH(QString, message);
        // The extra parentheses around the braces are needed: without them the preprocessor would
        // take the comma between title and message as a separator of macro arguments. The same
        // applies to the other braced values compared in this class.
        QCOMPARE(ProviderCredentialRow::dataSharingConsentText(descriptor(provider)),
                 (ProviderCredentialRow::Texts{title, message}));
    }

    void capabilityChipsAndSummaries()
    {
        using C = ModelCapability;
        // Labels come out in alphabetical order whatever the input order: vision, tools, chat,
        // images becomes Chat, Images, Tools, Vision. The second call checks the same for the
        // labels made of several words.
        QCOMPARE(ProviderCredentialRow::capabilityLabels({C::vision, C::tools, C::chat, C::images}),
                 (QStringList{u"Chat"_s, u"Images"_s, u"Tools"_s, u"Vision"_s}));
        QCOMPARE(ProviderCredentialRow::capabilityLabels({C::structuredOutput, C::grounding, C::reasoningSummaries}),
                 (QStringList{u"Grounding"_s, u"Reasoning summaries"_s, u"Structured output"_s}));
        Providers p;
        const auto openAI = p.row(ProviderID::openAI);
        // The chips are read to a screen reader as one sentence on their container, the word
        // "Capabilities" followed by the labels joined with commas.
        QCOMPARE(child<QWidget>(*openAI, ProviderID::openAI, u"capabilities"_s)->accessibleName(),
                 u"Capabilities: Chat, Images, Tools, Vision"_s);
        const auto runware = p.row(ProviderID::runware);
        QCOMPARE(child<QWidget>(*runware, ProviderID::runware, u"capabilities"_s)->accessibleName(),
                 u"Capabilities: Images"_s);
        QCOMPARE(ProviderCredentialRow::capabilityLabels({}), QStringList());

        // Flipping all three flags turns "Disabled. Credential required." into "Enabled. No
        // credential required." The name goes into the label and the hint, while the value holds
        // only the state.
        QCOMPARE(
            ProviderCredentialRow::rowAccessibilitySummary(u"X"_s, true, false, false),
            (ProviderCredentialRow::AccessibilitySummary{u"X provider settings"_s, u"Disabled. Credential required."_s,
                                                         u"Expands or collapses settings for X"_s}));
        QCOMPARE(ProviderCredentialRow::rowAccessibilitySummary(u"X"_s, false, true, true).value,
                 u"Enabled. No credential required."_s);
        QCOMPARE(
            ProviderCredentialRow::removalConfirmationText(u"X"_s),
            (ProviderCredentialRow::Texts{
                u"Remove X credential?"_s,
                u"This removes the keyring credential and immediately removes X models from available catalogs."_s}));
    }

    // The keyring's answer arrives after the row is shown: the row and the snapshot follow it.
    void rowsFollowAKeyringThatAnswersLater()
    {
        // Assembled by hand because Providers creates a plain in-memory keyring that answers
        // without being told to.
        const auto defaults = UserDefaults::temporary();
        const auto keyring = std::make_shared<LateKeyring>();
        // Written straight into the keyring before the store exists, so the store can learn of the
        // key only by asking, and that question is what LateKeyring holds back.
        keyring->saveCredential(u"sk-1"_s, ProviderSettingsStore::credentialAccount(ProviderID::openAI));
        ProviderSettingsStore store(*defaults, keyring, allProviders());
        ProviderSettingsCoordinator coordinator(
            store, [](ProviderID) -> QCoro::Task<QList<ModelDescriptor>> { co_return {}; },
            []() -> QCoro::Task<> { co_return; });
        ProviderCredentialRow row(descriptor(ProviderID::openAI), coordinator, true, false, QUrl());
        row.show();
        QVERIFY(store.isCheckingCredentials());
        // While the check is pending the badge treats the key as missing, even though the keyring
        // already has it.
        QCOMPARE(child<QLabel>(row, ProviderID::openAI, u"badge"_s)->text(), u"Required"_s);

        bool snapshotTaken = false;
        ProviderSettingsSnapshot snapshot;
        // The coroutine writes to this test's locals through references. The flag is set last, so
        // once it reads true the snapshot is already filled in.
        startDetached([&]() -> QCoro::Task<> {
            snapshot = co_await store.snapshot();
            snapshotTaken = true;
        });
        // Gives queued work a turn, so a snapshot that did not wait would have the chance to
        // finish and be caught by the next check.
        QCoreApplication::processEvents();
        QVERIFY(!snapshotTaken); // decisions wait for the answer

        // Wakes the waiting check. The store and the snapshot may need further turns of the event
        // loop to follow, hence the polling check after it.
        Q_EMIT keyring->answer();
        QTRY_VERIFY(snapshotTaken);
        QVERIFY(!store.isCheckingCredentials());
        // Every provider is offered by the store, yet the set holds just the one with a key, so it
        // reflects the keyring's answer and not the list of providers.
        QCOMPARE(snapshot.credentialProviders, QSet{ProviderID::openAI});
        QCOMPARE(child<QLabel>(row, ProviderID::openAI, u"badge"_s)->text(), u"Saved"_s);
    }

    // The provider's name stays readable when the palette switches between light and dark.
    void nameFollowsAPaletteSwitch()
    {
        Providers p;
        QWidget window;
        // Owned by the window through its parent, so it must not be deleted here. The window is
        // declared after p and is therefore destroyed, with the row, while the coordinator still
        // exists.
        auto *row =
            new ProviderCredentialRow(descriptor(ProviderID::openAI), *p.coordinator, true, false, QUrl(), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPalette light = QApplication::palette();
        QPalette dark = light;
        for (const auto role : {QPalette::Window, QPalette::Button})
            dark.setColor(role, QColor(u"#202020"_s));
        for (const auto role : {QPalette::WindowText, QPalette::ButtonText})
            dark.setColor(role, QColor(u"#f0f0f0"_s));
        // Switched only after the window is exposed, so the row has to react to a palette change
        // instead of merely starting out in the dark colours.
        QApplication::setPalette(dark);
        // Runs on every way out, including the early return of a failed check, so later tests do
        // not inherit the dark palette. The light palette is captured by value.
        const auto restore = qScopeGuard([light] { QApplication::setPalette(light); });
        QToolButton *name = child<QToolButton>(*row, ProviderID::openAI, u"disclosure"_s);
        // Renders the button and counts the pixels with a grey level above 200. The dark palette's
        // text #f0f0f0 has level 240 and counts; its background #202020 has level 32 and does not.
        // Text left in a dark colour would give a count near zero. Smoothed glyph edges may fall
        // below the limit, so the check asks for a modest number of pixels and not an exact one.
        const auto brightPixels = [name] {
            const QImage image = name->grab().toImage();
            int bright = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x)
                    bright += qGray(image.pixel(x, y)) > 200;
            }
            return bright;
        };
        // Drawn in the dark palette's text colour.
        QTRY_VERIFY(brightPixels() > 20);
    }

    void aCloudProviderGoesOnOnlyThroughConsent()
    {
        Providers p;
        const auto row = p.row(ProviderID::openAI);
        auto *toggle = child<QCheckBox>(*row, ProviderID::openAI, u"toggle"_s);
        // The click opens the alert but must leave the switch off and the store unchanged: the
        // provider is enabled by the answer, not by the click.
        toggle->click();
        QVERIFY(row->consentAlert());
        QVERIFY(!toggle->isChecked());
        QVERIFY(!p.store->enabledProviders().contains(ProviderID::openAI));
        QCOMPARE(row->consentAlert()->text(), u"Allow data sharing with "_s + displayName(ProviderID::openAI) + u"?"_s);

        row->consentAlert()->findChild<QPushButton *>(u"consent-not-now"_s)->click();
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(*row), u"Provider remains disabled. No data will be sent."_s);
        // Declining is recorded as denied, which is more than staying disabled. It is not final,
        // since the next click asks again.
        QCOMPARE(p.store->authorization(ProviderID::openAI), ProviderDataSharingAuthorization::denied);
        QVERIFY(!toggle->isChecked());

        toggle->click();
        row->consentAlert()->findChild<QPushButton *>(u"consent-allow"_s)->click();
        QTRY_VERIFY(toggle->isChecked());
        QCOMPARE(child<QLabel>(*row, ProviderID::openAI, u"consent"_s)->text(), u"Data sharing allowed"_s);
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(*row), u"Data sharing allowed. Provider enabled."_s);

        // Off withdraws consent, so on asks again.
        toggle->click();
        QTRY_VERIFY(!p.store->enabledProviders().contains(ProviderID::openAI));
        // Switching off takes effect without a question; the alert belongs to switching on alone.
        QVERIFY(!row->consentAlert());
        toggle->click();
        QVERIFY(row->consentAlert());
        // Closes the alert that the last click opened, so it is not left pending while the next
        // row is tested.
        row->consentAlert()->reject();

        // The on-device providers never ask; where one cannot run, its switch does nothing.
        const auto mlx = p.row(ProviderID::localMLX);
        // The starting state is read and not assumed. Where the provider runs, the first click
        // inverts it and the second restores it; where it does not, the switch is disabled,
        // click() has no effect, and both comparisons expect the starting value.
        const bool wasOn = p.store->enabledProviders().contains(ProviderID::localMLX);
        const bool runs = runsOnThisPlatform(ProviderID::localMLX);
        child<QCheckBox>(*mlx, ProviderID::localMLX, u"toggle"_s)->click();
        QTRY_COMPARE(p.store->enabledProviders().contains(ProviderID::localMLX), runs ? !wasOn : wasOn);
        child<QCheckBox>(*mlx, ProviderID::localMLX, u"toggle"_s)->click();
        QTRY_COMPARE(p.store->enabledProviders().contains(ProviderID::localMLX), wasOn);
        QVERIFY(!mlx->consentAlert());
    }

    void keySaveReplaceAndRemove()
    {
        Providers p;
        const auto row = p.row(ProviderID::mistral);
        row->show();
        // Keyboard focus is checked below, and hasFocus() is true only in an active window.
        QVERIFY(QTest::qWaitForWindowActive(row.get()));
        auto *field = child<QLineEdit>(*row, ProviderID::mistral, u"credential"_s);
        auto *save = child<QPushButton>(*row, ProviderID::mistral, u"save"_s);
        auto *remove = child<QPushButton>(*row, ProviderID::mistral, u"remove"_s);
        QCOMPARE(field->placeholderText(), u"Enter credential"_s);
        QVERIFY(!remove->isEnabled());

        // Three spaces count as entered for the description, yet not as a key that can be saved:
        // the description follows the raw text, while the Save button ignores surrounding blanks.
        QTest::keyClicks(field, u"   "_s);
        QVERIFY(!save->isEnabled());
        QCOMPARE(field->accessibleDescription(), u"Entered, hidden. The value will be stored in keyring"_s);
        field->clear();
        // The blanks around the key must not reach the keyring: "  mk-1  " is stored as "mk-1".
        QTest::keyClicks(field, u"  mk-1  "_s);
        QVERIFY(save->isEnabled());
        // Typing reaches neither the keyring nor the store.
        QVERIFY(p.keyring->items().isEmpty());
        // Saved from the keyboard and not with click(), because the point is where the focus goes
        // once the pressed button becomes disabled.
        save->setFocus(Qt::TabFocusReason);
        QTest::keyClick(save, Qt::Key_Space);
        QTRY_COMPARE(p.keyring->items().value(ProviderSettingsStore::credentialAccount(ProviderID::mistral)),
                     u"mk-1"_s);
        // The field is emptied after a save, so the key does not linger in the window, and with
        // nothing typed the button, now called Replace, is disabled again.
        QTRY_COMPARE(field->text(), QString());
        QCOMPARE(save->text(), u"Replace"_s);
        QVERIFY(!save->isEnabled());
        QVERIFY(remove->isEnabled());
        // The keyboard goes back to the key field, not on to Remove that the next Space presses.
        QVERIFY(field->hasFocus());
        QCOMPARE(field->placeholderText(), u"Enter a replacement credential"_s);
        QCOMPARE(child<QLabel>(*row, ProviderID::mistral, u"badge"_s)->text(), u"Saved"_s);
        // Saving a key does not enable the provider. No consent was given in this test, so the
        // message has to name the step that is left.
        QCOMPARE(AccessibilityAnnouncement::lastText(*row),
                 u"Credential saved in keyring. Allow data sharing and enable this provider before connecting."_s);

        // Remove only opens the confirmation. Cancelling must leave the key in the keyring, and
        // the second round below confirms for real.
        remove->click();
        QVERIFY(row->removalConfirmation());
        QCOMPARE(row->removalConfirmation()->text(),
                 u"Remove "_s + displayName(ProviderID::mistral) + u" credential?"_s);
        row->removalConfirmation()->findChild<QPushButton *>(u"removal-cancel"_s)->click();
        QVERIFY(p.keyring->hasCredential(ProviderSettingsStore::credentialAccount(ProviderID::mistral)));
        remove->click();
        // Moves the focus away from the key field first, so finding it there afterwards shows that
        // the removal brought it back.
        save->setFocus();
        row->removalConfirmation()->findChild<QPushButton *>(u"removal-remove"_s)->click();
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(*row), u"Credential removed."_s);
        QVERIFY(p.keyring->items().isEmpty());
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(save->text(), u"Save"_s);

        // Opened again, the window does not show the status it said as if new; a new one shows.
        auto *notice = row->findChild<QWidget *>(AccessibilityAnnouncement::objectName());
        // The null check comes first and stops the test before the pointer is used by the lines
        // below.
        QVERIFY(notice && notice->isVisible());
        row->hide();
        row->show();
        QVERIFY(QTest::qWaitForWindowExposed(row.get()));
        QVERIFY(!notice->isVisible());
        // The same words as before, on purpose: a repeated message counts as new and must show,
        // even though reopening the window must not bring the old one back.
        AccessibilityAnnouncement::post(*row, u"Credential removed."_s);
        QVERIFY(notice->isVisible());
    }

    void baseURLRules_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("key");
        // A null draft means that nothing is typed and the field keeps its initial content; a
        // draft of spaces means that the content is replaced by blanks. The two are different
        // cases.
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<bool>("canTest");
        const QString lan = u"http://192.168.1.50:11434/v1"_s;
        QTest::newRow("http LAN, key saved") << lan << true << QString() << true << true << true;
        // The warning is still judged by the saved cleartext URL, but blanks can be neither saved
        // nor tested, so the row gives true, false, false.
        QTest::newRow("blank draft falls back to saved") << lan << true << u"   "_s << true << false << false;
        QTest::newRow("https") << u"https://models.example.com/v1"_s << true << QString() << false << true << true;
        // The warning needs both a cleartext URL and a key: without a key there is nothing secret
        // to send, so the same LAN address gives none.
        QTest::newRow("http, no key, no draft") << lan << false << QString() << false << true << true;
        // Plain HTTP is accepted for the LAN and loopback addresses in this table but not for a
        // public one. A refused URL brings no warning either, because it cannot be used.
        QTest::newRow("public http refused") << QString() << true << u"http://8.8.8.8/v1"_s << false << false << false;
        // Nothing is saved here, yet testing is allowed: a valid draft is enough to test with, and
        // it needs no path.
        QTest::newRow("loopback without path")
            << QString() << false << u"http://127.0.0.1:11434"_s << false << true << true;
        QTest::newRow("nothing saved") << QString() << false << QString() << false << false << false;
        // A key sent to a server on this computer never crosses a network.
        QTest::newRow("http loopback, key saved")
            << u"http://127.0.0.1:8080/v1"_s << true << QString() << false << true << true;
        QTest::newRow("http localhost, key saved")
            << u"http://localhost:8080/v1"_s << true << QString() << false << true << true;
    }
    void baseURLRules()
    {
        QFETCH(QString, saved);
        QFETCH(bool, key);
        QFETCH(QString, draft);
        QFETCH(bool, warning);
        QFETCH(bool, canSave);
        QFETCH(bool, canTest);
        // An empty column becomes "no setting", so Providers writes nothing for it.
        Providers p(saved.isEmpty() ? std::nullopt : std::optional(saved));
        const ProviderID id = ProviderID::openAICompatible;
        // Consent is given up front, so whether the test button is enabled depends on the URL
        // alone.
        p.store->allowDataSharing(id);
        if (key)
            test::await(p.store->saveCredential(u"local-key"_s, id));
        const auto row = p.row(id);
        if (!draft.isNull()) {
            // Typing over the whole field, as a person replacing the saved URL would.
            auto *field = child<QLineEdit>(*row, id, u"base-url"_s);
            field->selectAll();
            QTest::keyClicks(field, draft);
        }
        // The row's own function judges only the URL, so the key half of the rule is added here.
        // An unsaved key draft would count as well as a saved one; none is typed in this test, so
        // the key column decides.
        QCOMPARE(row->baseURLUsesCleartextHTTP() && (key || !p.coordinator->credentialDraft(id).isEmpty()), warning);
        // The row is not shown in this test, so isVisible() would be false for every child.
        // isVisibleTo asks whether the child would appear if the row did.
        QCOMPARE(child<QWidget>(*row, id, u"cleartext-warning"_s)->isVisibleTo(row.get()), warning);
        QCOMPARE(child<QPushButton>(*row, id, u"save-url"_s)->isEnabled(), canSave);
        QCOMPARE(child<QPushButton>(*row, id, u"test"_s)->isEnabled(), canTest);
        // The label follows the saved value and not the draft: in the rows that type a URL with
        // nothing saved, it still reads "No base URL saved".
        QCOMPARE(child<QLabel>(*row, id, u"saved-url"_s)->text(),
                 saved.isEmpty() ? u"No base URL saved"_s : u"Saved "_s + saved);
    }

    void testConnectionNeedsAnEnabledProviderAndItsKey()
    {
        Providers p;
        const auto row = p.row(ProviderID::xAI);
        auto *test = child<QPushButton>(*row, ProviderID::xAI, u"test"_s);
        // The button opens in steps: no consent and no key, then consent alone, then both. The
        // same row is watched throughout, so it has to follow the store without being rebuilt.
        QVERIFY(!test->isEnabled());
        p.store->allowDataSharing(ProviderID::xAI);
        QVERIFY(!test->isEnabled());
        test::await(p.store->saveCredential(u"x"_s, ProviderID::xAI));
        QVERIFY(test->isEnabled());
        // Pressed from the keyboard, the button is disabled while the test runs: the focus waits
        // on the progress and comes back to the button.
        row->show();
        row->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(row.get()));
        test->setFocus(Qt::TabFocusReason);
        QTest::keyClick(test, Qt::Key_Space);
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(*row), u"Connected. Found 2 models."_s);
        QTRY_COMPARE(QApplication::focusWidget(), test);
        auto *status = child<QLabel>(*row, ProviderID::xAI, u"status"_s);
        QCOMPARE(status->accessibleName(), u"Status. Connected. Found 2 models."_s);

        // A failure is red and announced as an error.
        p.coordinator->setCredentialDraft(ProviderID::xAI, u" "_s);
        // A blank draft makes the save fail, and its error must replace the earlier success in
        // both the announcement and the status label.
        test::await(row->saveCredential());
        QCOMPARE(AccessibilityAnnouncement::lastText(*row), u"Error. Enter a credential before saving."_s);
        QCOMPARE(status->accessibleName(), u"Error. Enter a credential before saving."_s);
        // Compared with the row's own text colour and not with a fixed value, so the check does
        // not depend on the palette in use.
        QVERIFY(status->palette().color(QPalette::WindowText) != row->palette().color(QPalette::WindowText));
    }

    void sectionListsEveryProviderInOrder()
    {
        Providers p;
        ProviderSettingsSection section(*p.coordinator, QUrl());
        QList<ProviderID> shown;
        for (ProviderCredentialRow *row : section.rows()) {
            shown.append(row->descriptor().id);
            QVERIFY(!row->isExpanded());
            // The section is not shown, so visibility is asked relative to the row; collapsed must
            // mean that the details are hidden and not merely that the flag is false.
            QVERIFY(!child<QWidget>(*row, row->descriptor().id, u"details"_s)->isVisibleTo(row));
        }
        // Comparing lists checks the order as well as that no provider is missing or listed twice.
        QCOMPARE(shown, allCases<ProviderID>());
        QCOMPARE(section.findChild<QLabel *>(u"settings-providers-header"_s)->text(), u"Model providers"_s);
        p.store->allowDataSharing(ProviderID::gemini);
        // Enabling a provider must not move its row: it stays at index 6, the seventh place.
        QCOMPARE(section.rows().at(6)->descriptor().id, ProviderID::gemini);
    }

    // A key typed, saved, tested, failed and removed never shows up in any text of the section.
    void aSavedKeyIsNeverShown()
    {
        const QString secret = u"sk-planted-5c1f9e"_s;
        capturedLog.clear();
        // Installed before the store and coordinator are built, so messages from their
        // construction are collected as well.
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        Providers p;
        p.store->allowDataSharing(ProviderID::openAI);
        ProviderSettingsSection section(*p.coordinator, QUrl());
        ProviderCredentialRow *row = section.row(ProviderID::openAI);
        row->setExpanded(true);
        QTest::keyClicks(child<QLineEdit>(*row, ProviderID::openAI, u"credential"_s), secret);
        // Checked while the key is still in the field, when the masking has to hold. Only the tail
        // of the key is searched for, so a shortened form that reveals its end is caught too.
        QVERIFY(!visibleTexts(section).join(u'\n').contains(u"5c1f9e"_s));
        test::await(row->saveCredential());
        test::await(row->testConnection());
        // Drives the failing path: a blank draft is refused, and the resulting error text must not
        // quote a key either. The removal then covers the last kind of message.
        p.coordinator->setCredentialDraft(ProviderID::openAI, u"   "_s);
        test::await(row->saveCredential());
        test::await(row->removeCredentialConfirmed());
        // Widget texts and the last announcement show only the final state, whereas the log has
        // gathered everything since it was cleared, so a key logged at an earlier step is found
        // here.
        const QString all =
            visibleTexts(section).join(u'\n') + AccessibilityAnnouncement::lastText(*row) + capturedLog.join(u'\n');
        QVERIFY(!all.contains(u"5c1f9e"_s));
    }

    void windowTabs()
    {
        auto defaults = UserDefaults::temporary();
        Providers p;
        SettingsWindow::Dependencies dependencies;
        // A raw pointer that stays owned by p. Since p is declared before the window, the
        // coordinator outlives it.
        dependencies.providerCoordinator = p.coordinator.get();
        dependencies.about = {u"Hollin edition"_s, u"1.2"_s, u"45"_s, QUrl(), QUrl()};
        SettingsWindow window(*defaults, SettingsTab::providers, {}, dependencies);
        // No private-mode controller: no Privacy tab.
        QCOMPARE(window.tabs(),
                 (QList<SettingsTab>{SettingsTab::providers, SettingsTab::generation, SettingsTab::local,
                                     SettingsTab::tools, SettingsTab::accessibility, SettingsTab::about}));
        QCOMPARE(window.findChild<QTabWidget *>()->count(), 6);
        QVERIFY(window.findChild<ProviderSettingsSection *>());
        // Only the tab shown is built.
        QVERIFY(!window.findChild<AboutSettingsSection *>());
        // Selecting a tab that the window does not have is ignored, and the selection stays where
        // it was.
        window.setSelectedTab(SettingsTab::privacy);
        QCOMPARE(window.selectedTab(), SettingsTab::providers);
        // Selecting the tab builds its page, which is why the labels below can be found now
        // although the section did not exist a moment ago.
        window.setSelectedTab(SettingsTab::about);
        QCOMPARE(window.selectedTab(), SettingsTab::about);
        QCOMPARE(window.findChild<QLabel *>(u"settings-about-version"_s)->text(), u"1.2 (45)"_s);
        QCOMPARE(window.findChild<QLabel *>(u"settings-about-edition"_s)->text(), u"Hollin edition"_s);
        QCOMPARE(AboutSettingsSection::versionText(u"Unknown"_s, u"Unknown"_s), u"Unknown (Unknown)"_s);
        // A listed tab may still hold just a placeholder: only the coordinator and the about
        // details were filled in, so this page is an UnavailablePage. A tab that is not listed has
        // no page and gives null.
        QVERIFY(qobject_cast<UnavailablePage *>(window.page(SettingsTab::generation)));
        QVERIFY(!window.page(SettingsTab::privacy));
    }
};

// Supplies main() with a QApplication, which the widgets need. The generated moc file is included
// after it because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(tst_ProviderCredentialRow)
#include "tst_ProviderCredentialRow.moc"
