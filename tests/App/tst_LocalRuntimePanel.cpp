#include "LocalRuntimeViewFixture.h"

#include "ContentView.h"
#include "FittingRowLayout.h"
#include "HarnessSetup.h"
#include "LineCappedLabel.h"
#include "ModelMemoryControl.h"
#include "RuntimeDetails.h"
#include "ServiceControls.h"
#include "SettingsParts.h"
#include "ImageGenerationViewModel.h"
#include "TessaryApp.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The four flags are positional, in the order kelvo, image, ollama, speech, so a swapped argument
// still compiles. For example, health(true, false, true, true) means everything is up except the
// image service.
StackHealth health(bool kelvo, bool image, bool ollama, bool speech)
{
    StackHealth value;
    value.kelvo = kelvo;
    value.image = image;
    value.ollama = ollama;
    value.speech = speech;
    return value;
}

// The thermal state is fixed at nominal so that memory use and pressure are the sole inputs a test
// varies. Callers that don't care about the pressure pass {}, which gives the enumerator whose
// value is zero.
SystemResourceSnapshot snapshot(quint64 active, quint64 total, SystemResourceSnapshot::Pressure pressure)
{
    SystemResourceSnapshot reading;
    reading.activeMemoryBytes = active;
    reading.totalMemoryBytes = total;
    reading.pressure = pressure;
    reading.thermalState = SystemResourceSnapshot::ThermalState::nominal;
    return reading;
}

// Being quint64, it makes products such as 32 * gibibyte 64-bit as well, which also matches the
// quint64 columns of the memory table.
constexpr quint64 gibibyte = 1ull << 30;

} // namespace

class LocalRuntimePanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The "summary" column is the word when no availability is given, and "here" is the word for
    // the platform the test runs on. The two differ in one row: with the bridge, Ollama and speech
    // up but no images, the general answer is Partial, while a platform that has no image server
    // counts as Ready with a note.
    void summaryFollowsTheServices_data()
    {
        QTest::addColumn<StackHealth>("health");
        QTest::addColumn<bool>("working");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("here");
        // Speech is optional for Ready: it is down here and the word is still Ready.
        QTest::newRow("everything but speech") << health(true, true, true, false) << false << u"Ready"_s << u"Ready"_s;
        QTest::newRow("Ollama down") << health(true, true, false, true) << false << u"Partial"_s << u"Partial"_s;
        // With no image server to run on this platform, its absence is said, not called a fault.
        QTest::newRow("bridge without images")
            << health(true, false, true, true) << false << u"Partial"_s << u"Ready · no image server"_s;
        // A service that is not needed for Ready still lifts the word from Offline to Partial when
        // it is the only one up.
        QTest::newRow("only speech") << health(false, false, false, true) << false << u"Partial"_s << u"Partial"_s;
        QTest::newRow("only Ollama") << health(false, false, true, false) << false << u"Partial"_s << u"Partial"_s;
        QTest::newRow("nothing") << health(false, false, false, false) << false << u"Offline"_s << u"Offline"_s;
        // Working takes precedence over health at both extremes, with everything up in this row
        // and nothing up in the next.
        QTest::newRow("working wins") << health(true, true, true, true) << true << u"Working"_s << u"Working"_s;
        QTest::newRow("working offline") << health(false, false, false, false) << true << u"Working"_s << u"Working"_s;
    }
    void summaryFollowsTheServices()
    {
        QFETCH(StackHealth, health);
        QFETCH(bool, working);
        QFETCH(QString, summary);
        QFETCH(QString, here);
        QCOMPARE(ServiceControls::statusSummary(health, working), summary);
        QCOMPARE(ServiceControls::statusSummary(health, working, LocalRuntimeAvailability::thisPlatform()), here);
    }

    // The colour is looked up from the displayed word itself, so a changed wording in
    // statusSummary() has to stay recognisable to statusColor(). Partial and Working share the
    // warning colour, and Offline uses the muted placeholder colour.
    void dotColours()
    {
        const QPalette palette = QApplication::palette();
        const QColor working = ServiceControls::statusColor(u"Working"_s, palette);
        QCOMPARE(ServiceControls::statusColor(u"Partial"_s, palette), working);
        QCOMPARE(working, settingsParts::warningColor(palette));
        QCOMPARE(ServiceControls::statusColor(u"Offline"_s, palette), palette.color(QPalette::PlaceholderText));
        const QColor ready = ServiceControls::statusColor(u"Ready"_s, palette);
        // The suffix about the image server must not alter the colour: this is still a Ready
        // state.
        QCOMPARE(ServiceControls::statusColor(u"Ready · no image server"_s, palette), ready);
        // The exact shade of Ready is left open. It has to differ from the other two colours and
        // hold more green than red.
        QVERIFY(ready != working && ready != palette.color(QPalette::PlaceholderText));
        QVERIFY(ready.green() > ready.red());
    }

    // The panel over the stand-ins: the summary, the unload button and the status line follow
    // the model; a failure stays red until the next operation.
    void panelFollowsTheModel()
    {
        // Declared before the panel, so it is destroyed after it; the panel is built on a
        // reference to the fixture's model.
        LocalRuntimeViewFixture stack;
        ServiceControls panel(
            *stack.model, [] {}, [] { return snapshot(8 * gibibyte, 16 * gibibyte, {}); });
        panel.resize(260, 200);
        panel.show();
        // Nothing has been switched on or refreshed yet, so this is the panel's starting state:
        // Offline, with no status line taking up room.
        QCOMPARE(panel.summaryWord()->text(), u"Offline"_s);
        QCOMPARE(panel.summaryButton()->accessibleName(), u"Local runtime, Offline"_s);
        QVERIFY(!panel.statusLine()->isVisible());

        stack.bridgeUp = stack.ollamaUp = true;
        stack.setImageRuntimeInstalled(true);
        stack.refresh();
        QCOMPARE(panel.summaryWord()->text(), u"Ready"_s);
        QCOMPARE(panel.dotColor(), ServiceControls::statusColor(u"Ready"_s, panel.palette()));
        QVERIFY(panel.memoryControl()->unloadButton()->isEnabled());

        // Keeps an operation in progress until release(), so the busy state can be examined
        // without racing against its end. The services are still up at this point, yet the word
        // turns to Working and unloading is blocked.
        stack.holdWorking();
        QVERIFY(stack.model->isWorking());
        QCOMPARE(panel.summaryWord()->text(), u"Working"_s);
        QVERIFY(!panel.memoryControl()->unloadButton()->isEnabled());
        QVERIFY(panel.statusLine()->isVisible());
        QCOMPARE(panel.statusLine()->text(), stack.model->message());
        QCOMPARE(panel.statusLine()->accessibleName(), u"Service status: "_s + stack.model->message());
        // A message about running work is drawn in the muted colour; the failure further down uses
        // the error colour on the same line.
        QCOMPARE(panel.statusLine()->palette().color(QPalette::WindowText),
                 panel.palette().color(QPalette::PlaceholderText));
        stack.release();
        QVERIFY(!stack.model->isWorking());

        // A failed operation: its message stays, in red, while nothing runs.
        stack.launcher->answer = [](const ManagedProcessRequest &) -> QString {
            // Thrown from the launcher's answer, so the failure reaches the model through the same
            // path as a command that could not be run.
            throw StackError::commandFailed(u"The bridge would not start."_s);
        };
        stack.bridgeUp = false;
        stack.refresh();
        // The spy has to exist before the operation starts, or an end signalled straight away
        // would be missed.
        QSignalSpy ended(stack.model.get(), &StackViewModel::operationEnded);
        stack.model->setUpLocalRuntime();
        // wait() reacts only to a new emission, so the count is checked first for an operation
        // that has already ended. Otherwise the test would sit out the full ten seconds and fail.
        QVERIFY(ended.count() == 1 || ended.wait(10'000));
        QVERIFY(stack.model->lastOperationFailed());
        QVERIFY(panel.statusLine()->isVisible());
        QCOMPARE(panel.statusLine()->palette().color(QPalette::WindowText), settingsParts::errorColor(panel.palette()));
    }

    // Narrowing the panel from 400 to 110 pixels must move the summary onto two lines and make it
    // taller, without clipping the word or changing what a screen reader announces.
    void summaryWrapsWhenNarrow()
    {
        LocalRuntimeViewFixture stack;
        ServiceControls panel(
            *stack.model, [] {}, [] { return snapshot(gibibyte, 2 * gibibyte, {}); });
        panel.resize(400, 200);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(!panel.summaryIsTwoLines());
        const QString label = panel.summaryButton()->accessibleName();
        QAbstractButton *summary = panel.summaryButton();
        // Taken while the summary is still on one line, as the baseline for the wrapped height
        // below.
        const int oneLineHeight = summary->heightForWidth(summary->width());
        panel.resize(110, 200);
        // The new layout may arrive through the event loop, so this polls instead of checking
        // once.
        QTRY_VERIFY(panel.summaryIsTwoLines());
        QCOMPARE(summary->accessibleName(), label);
        QVERIFY(summary->heightForWidth(summary->width()) > oneLineHeight);
        // The button must actually be given the height its wrapped content asks for; reporting a
        // larger heightForWidth() is not enough if the surrounding layout ignores it.
        QVERIFY(summary->height() >= summary->heightForWidth(summary->width()));
        // The word is never cut off.
        QVERIFY(panel.summaryWord()->width() >= panel.summaryWord()->sizeHint().width());
    }

    // The same button both opens and closes the details, so two clicks bring the panel back to
    // where it started.
    void summaryOpensAndClosesTheDetails()
    {
        LocalRuntimeViewFixture stack;
        ServiceControls panel(
            *stack.model, [] {}, [] { return snapshot(gibibyte, 2 * gibibyte, {}); });
        panel.resize(260, 200);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(!panel.showsRuntimeDetails());
        panel.summaryButton()->click();
        QVERIFY(panel.showsRuntimeDetails());
        QVERIFY(panel.runtimeDetails());
        panel.summaryButton()->click();
        QVERIFY(!panel.showsRuntimeDetails());
    }

    // Used memory keeps one decimal and the total is rounded to a whole number. GB here counts
    // units of 2^30 bytes, so 8 * gibibyte reads as 8.0.
    void memoryText_data()
    {
        QTest::addColumn<quint64>("active");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        // Multiplying by 12.34 gives a double; the cast back to quint64 is needed because a table
        // value must have exactly its column's type.
        QTest::newRow("fraction") << quint64(12.34 * gibibyte) << 32 * gibibyte << u"en_US"_s << u"12.3 / 32 GB used"_s;
        QTest::newRow("whole") << 8 * gibibyte << 16 * gibibyte << u"en_US"_s << u"8.0 / 16 GB used"_s;
        QTest::newRow("decimal comma") << quint64(12.34 * gibibyte) << 32 * gibibyte << u"de_DE"_s
                                       << u"12,3 / 32 GB used"_s;
        // Both roundings at once: 0.04 drops to 0.0 and 15.6 rises to 16.
        QTest::newRow("total rounds") << quint64(0.04 * gibibyte) << quint64(15.6 * gibibyte) << u"en_US"_s
                                      << u"0.0 / 16 GB used"_s;
        // A reading of zero bytes for both values still yields a complete text, with no special
        // wording.
        QTest::newRow("unreadable") << quint64(0) << quint64(0) << u"en_US"_s << u"0.0 / 0 GB used"_s;
    }
    void memoryText()
    {
        QFETCH(quint64, active);
        QFETCH(quint64, total);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        // The locale is passed in explicitly, so the expected decimal sign does not depend on the
        // settings of the machine running the test.
        QCOMPARE(ModelMemoryControl::memoryText(active, total, QLocale(locale)), text);
    }

    // Each pressure level has its own symbol, and an unknown pressure gets a separate one instead
    // of passing for normal.
    void gaugeByPressure_data()
    {
        QTest::addColumn<SystemResourceSnapshot::Pressure>("pressure");
        QTest::addColumn<QString>("symbol");
        using Pressure = SystemResourceSnapshot::Pressure;
        QTest::newRow("normal") << Pressure::normal << u"gauge.with.dots.needle.33percent"_s;
        QTest::newRow("warning") << Pressure::warning << u"gauge.with.dots.needle.67percent"_s;
        QTest::newRow("critical") << Pressure::critical << u"gauge.with.dots.needle.100percent"_s;
        QTest::newRow("unknown") << Pressure::unknown << u"gauge.with.dots.needle.bottom.50percent"_s;
    }
    void gaugeByPressure()
    {
        QFETCH(SystemResourceSnapshot::Pressure, pressure);
        QFETCH(QString, symbol);
        // 95 % in use with normal pressure still shows the needle of its pressure.
        ModelMemoryControl control({}, [pressure] { return snapshot(95 * gibibyte / 100, gibibyte, pressure); });
        // The symbol is stored on the label inside the control; the readout itself carries none.
        QCOMPARE(control.readout()->property("symbol").toString(), QString());
        QCOMPARE(control.findChild<QLabel *>()->property("symbol").toString(), symbol);
        // The expected texts below are built from the reading the control holds, so they stay in
        // step with the snapshot's own wording.
        const SystemResourceSnapshot shown = control.shownSnapshot();
        // Read from the accessible element when asked, never sent as a change.
        QAccessibleInterface *readout = QAccessible::queryAccessibleInterface(control.readout());
        QCOMPARE(readout->text(QAccessible::Name), u"System memory"_s);
        QCOMPARE(readout->text(QAccessible::Description),
                 shown.memoryDescription() + u". "_s + shown.pressureDescription() + u"."_s);
        // The widget property stays empty although the accessible interface has just returned a
        // description. Setting the property would make Qt announce a change to assistive tools
        // with each new reading.
        QCOMPARE(control.readout()->accessibleDescription(), QString());
        QCOMPARE(control.readout()->toolTip(), shown.memoryDescription() + u". "_s + shown.pressureDescription());
    }

    // One reading per tick while shown, none while hidden; Unload calls its action.
    void memoryReadsOnlyWhileShown()
    {
        // Both counters are captured by reference in the callbacks, so they are declared before
        // the control and outlive it.
        int readings = 0;
        int unloads = 0;
        ModelMemoryControl control([&unloads] { ++unloads; },
                                   [&readings] {
                                       ++readings;
                                       return snapshot(gibibyte, 2 * gibibyte,
                                                       SystemResourceSnapshot::Pressure::normal);
                                   });
        QVERIFY(!control.isRefreshing());
        control.show();
        QVERIFY(control.isRefreshing());
        // How many readings showing the control takes is left open. Counting from here means the
        // next check measures the tick alone.
        const int shown = readings;
        control.tick();
        QCOMPARE(readings, shown + 1);
        control.hide();
        QVERIFY(!control.isRefreshing());
        // Inside a window: a minimised window takes no readings.
        QWidget window;
        // Giving a widget a new parent hides it, which is why the control needs its own show()
        // below as well as the window's.
        control.setParent(&window);
        window.show();
        control.show();
        QVERIFY(control.isRefreshing());
        window.setWindowState(Qt::WindowMinimized);
        // The change of window state can arrive as a later event, so both this check and the one
        // after restoring poll for it.
        QTRY_VERIFY(!control.isRefreshing());
        window.setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(control.isRefreshing());
        // The window is declared after the control and is therefore destroyed first, and a QWidget
        // deletes its children. Detaching the control here keeps the window from deleting an
        // object that lives on the stack.
        control.setParent(nullptr);
        control.unloadButton()->click();
        QCOMPARE(unloads, 1);
        control.setUnloadDisabled(true);
        QVERIFY(!control.unloadButton()->isEnabled());
        QCOMPARE(control.unloadButton()->accessibleName(), u"Unload resident local models"_s);
    }

    void detailsRows()
    {
        // The lookup below reads this variable by reference on each call, so flipping it later
        // acts as installing or removing Ollama without a new fixture.
        bool ollamaInstalled = true;
        LocalRuntimeViewFixture stack([&ollamaInstalled](StackViewModel::Configuration &configuration) {
            configuration.locateOllamaExecutable = [&ollamaInstalled] {
                return ollamaInstalled ? std::optional(QUrl::fromLocalFile(u"/opt/ollama/bin/ollama"_s)) : std::nullopt;
            };
        });
        stack.bridgeUp = stack.ollamaUp = true;
        stack.refresh();
        int setups = 0;
        RuntimeDetails details(
            *stack.model, [&setups] { ++setups; }, LocalRuntimeAvailability::everywhere());
        QCOMPARE(details.serviceState(u"Kelvo"_s)->text(), u"Running"_s);
        QCOMPARE(details.serviceButton(u"Kelvo"_s)->text(), u"Stop"_s);
        QCOMPARE(details.serviceButton(u"Kelvo"_s)->accessibleName(), u"Stop Kelvo"_s);
        QCOMPARE(details.serviceState(u"Ollama"_s)->text(), u"Running"_s);
        // Ollama has a button when it is off, to start it, but none while it runs: unlike Kelvo,
        // it is not offered a Stop.
        QVERIFY(!details.serviceButton(u"Ollama"_s));
        QVERIFY(!details.serviceButton(u"Images"_s));
        QCOMPARE(details.serviceState(u"Images"_s)->text(), u"Off"_s);
        // A second panel over the same model but with this platform's availability. The service
        // state is equal, and only the explanation after Off differs.
        RuntimeDetails here(
            *stack.model, [] {}, LocalRuntimeAvailability::thisPlatform());
        QCOMPARE(here.serviceState(u"Images"_s)->text(), u"Off · no image server"_s);

        stack.bridgeUp = stack.ollamaUp = false;
        stack.refresh();
        // This is the panel built while the services were up; its rows have to change in place
        // after the refresh.
        QCOMPARE(details.serviceState(u"Kelvo"_s)->text(), u"Off"_s);
        QCOMPARE(details.serviceButton(u"Kelvo"_s)->text(), u"Start"_s);
        QCOMPARE(details.serviceButton(u"Ollama"_s)->accessibleName(), u"Start Ollama"_s);
        // Without Ollama there is nothing to start: the panel, made as it opens, says so and
        // offers its download.
        ollamaInstalled = false;
        RuntimeDetails without(
            *stack.model, [] {}, LocalRuntimeAvailability::everywhere());
        QCOMPARE(without.serviceButton(u"Ollama"_s)->text(), u"Get Ollama…"_s);
        QCOMPARE(without.serviceState(u"Ollama"_s)->text(), u"Off · not installed"_s);
        ollamaInstalled = true;

        // Buttons and the walkthrough are off while working; refresh stays on.
        stack.holdWorking();
        // Compared with the same buttons after release(), this shows that the block comes from the
        // running operation and not from the state of the services.
        QVERIFY(!details.serviceButton(u"Kelvo"_s)->isEnabled());
        QVERIFY(!details.walkthroughButton()->isEnabled());
        QVERIFY(details.refreshButton()->isEnabled());
        stack.release();
        QVERIFY(details.walkthroughButton()->isEnabled());
        details.walkthroughButton()->click();
        QCOMPARE(setups, 1);
    }

    // A running server gets Stop whatever else is true. When it is not running, a valid runtime
    // with its packages gets Start. Without the packages, the button depends on whether the
    // platform can build the runtime: if not, there is no button; if so, a valid runtime gets
    // Repair and an invalid one gets Start. The repair help is independent of the button and
    // appears exactly when the runtime is valid but packages are missing, so the row "running,
    // packages missing" has Stop together with that help.
    void speechRow_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("packages");
        QTest::addColumn<bool>("buildsHere");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("repairHelp");
        QTest::newRow("repair") << false << true << false << true << u"Repair"_s << true;
        QTest::newRow("runtime missing") << false << false << false << true << u"Start"_s << false;
        QTest::newRow("ready to start") << false << true << true << true << u"Start"_s << false;
        QTest::newRow("running, packages missing") << true << true << false << true << u"Stop"_s << true;
        // A null QString stands for a row with no button at all.
        QTest::newRow("no build here, missing") << false << false << false << false << QString() << false;
        QTest::newRow("no build here, repair") << false << true << false << false << QString() << true;
        QTest::newRow("no build here, own runtime") << false << true << true << false << u"Start"_s << false;
        QTest::newRow("no build here, running") << true << false << false << false << u"Stop"_s << false;
    }
    void speechRow()
    {
        QFETCH(bool, running);
        QFETCH(bool, valid);
        QFETCH(bool, packages);
        QFETCH(bool, buildsHere);
        QFETCH(QString, button);
        QFETCH(bool, repairHelp);
        LocalRuntimeViewFixture stack;
        stack.speechUp = running;
        stack.speechRuntimeValid = valid;
        stack.speechPackagesPresent = packages;
        stack.refresh();
        LocalRuntimeAvailability availability;
        availability.speechRuntime = buildsHere;
        // Speech is expected as the fourth row. The title check below makes a changed row order
        // fail clearly instead of testing another service.
        const RuntimeDetails::ServiceRow row = RuntimeDetails::serviceRows(*stack.model, availability).at(3);
        QCOMPARE(row.title, u"Speech"_s);
        QCOMPARE(row.buttonTitle, button);
        QCOMPARE(row.help.startsWith(u"Adds the speech server"_s), repairHelp);
        RuntimeDetails details(*stack.model, {}, availability);
        // Ties the text to the button in both directions: the row says it is not available exactly
        // when it offers nothing to press.
        QCOMPARE(details.serviceState(u"Speech"_s)->text().endsWith(u"not available on this platform"_s),
                 button.isEmpty());
    }

    void modelListHasNoDuplicates()
    {
        // The first list holds the loaded models and the second the installed ones. Here "a" is in
        // both and appears once, as loaded and ahead of "b", which is merely on disk.
        const QList<RuntimeDetails::ModelEntry> entries = RuntimeDetails::modelList({u"a"_s}, {u"b"_s, u"a"_s});
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].text, u"a · loaded"_s);
        QCOMPARE(entries[0].symbol, u"cpu"_s);
        QCOMPARE(entries[1].text, u"b"_s);
        QCOMPARE(entries[1].symbol, u"internaldrive"_s);

        LocalRuntimeViewFixture stack;
        RuntimeDetails details(*stack.model, {});
        // With no models the section may be hidden itself or through its container; either is
        // accepted. The details are never shown in this test, so isVisible() would be false
        // throughout, and isVisibleTo() asks what would be visible if they were.
        QVERIFY(details.modelsDisclosure()->isHidden()
                || !details.findChild<QWidget *>(u"runtime-details-models"_s)->isVisibleTo(&details));
        stack.ollamaUp = true;
        stack.installedModels = {u"b"_s, u"a"_s};
        stack.residentModels = {u"a"_s};
        stack.refresh();
        QVERIFY(details.findChild<QWidget *>(u"runtime-details-models"_s)->isVisibleTo(&details));
        // Collapsed until opened.
        QVERIFY(!details.modelsContent()->isVisibleTo(&details));
        details.modelsDisclosure()->click();
        QVERIFY(details.modelsContent()->isVisibleTo(&details));
        // One row widget per model, so the model that is both installed and resident is not drawn
        // twice.
        QCOMPARE(details.modelsContent()->findChildren<QWidget *>(u"runtime-model"_s).size(), 2);
    }

    // The width is 320 times the text scale, capped at 560. A scale of 1.5 gives 480, 1.75 reaches
    // the cap exactly, and 2.5 would give 800 but stays at 560.
    void widthFollowsTextScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::newRow("1.0") << 1.0 << 320;
        QTest::newRow("1.5") << 1.5 << 480;
        QTest::newRow("1.75") << 1.75 << 560;
        QTest::newRow("2.5") << 2.5 << 560;
    }
    void widthFollowsTextScale()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        QCOMPARE(RuntimeDetails::panelWidth(scale), width);
    }

    // The main window reloads the local catalogue (the bridge's health reply) when the bridge
    // comes up, and the sidebar shows the panel.
    void bridgeChangeReloadsTheLocalCatalogue()
    {
        // One server plays both the bridge and Ollama. It answers the health path according to
        // bridgeUp and everything else with 503, so Ollama stays down throughout.
        LoopbackServer services;
        int healthRequests = 0;
        bool bridgeUp = false;
        services.setResponder([&](const ReceivedRequest &request) {
            if (request.path() != u"/api/health")
                return LoopbackReply(503);
            ++healthRequests;
            return bridgeUp ? LoopbackReply::json(200, R"({"api":14,"llm":{"models":[]}})") : LoopbackReply(503);
        });
        QTemporaryDir data;
        // Points the app's data directory at a temporary one, so that the test does not touch the
        // user's own files. It stays set until the end, as the app goes on running.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        // These addresses have to be in place before the app is constructed. They are unset right
        // afterwards because the environment belongs to the whole process and would carry over
        // into later tests.
        qputenv("TESSARY_BRIDGE_PORT", QByteArray::number(services.origin().port()));
        qputenv("OLLAMA_HOST", "127.0.0.1:" + QByteArray::number(services.origin().port()));
        HarnessSetup harness;
        harness.onboardingCompleted = true;
        TessaryApp app(harness);
        qunsetenv("TESSARY_BRIDGE_PORT");
        qunsetenv("OLLAMA_HOST");
        ContentView &window = app.showMainWindow();
        QVERIFY(window.serviceControls());
        // Waits for a complete probe while the bridge is down, so the comparison below starts from
        // a settled Offline state.
        await(app.stack().refresh());
        QCOMPARE(window.serviceControls()->summaryWord()->text(), u"Offline"_s);
        // The image workspace knows the stack from the window's first showing.
        QVERIFY(app.imageModel().localStackStatus());
        QVERIFY(!app.imageModel().localStackStatus()->bridgeIsReachable);
        // Baselines are taken just before the bridge comes up, since starting the app has already
        // caused requests and refreshes of its own.
        const int before = healthRequests;
        const std::int64_t imageRefreshes = app.imageModel().refreshEpoch();
        bridgeUp = true;
        await(app.stack().refresh());
        // Partial and not Ready, because requests to Ollama's address still get 503.
        QCOMPARE(window.serviceControls()->summaryWord()->text(), u"Partial"_s);
        // The stack's own probe, then the catalogue's read of the bridge.
        QTRY_VERIFY(healthRequests >= before + 2);
        QVERIFY(app.imageModel().localStackStatus()->bridgeIsReachable);
        // The bridge must be accepted as current with the api number given in the health reply
        // above, not merely be reachable.
        QVERIFY(!app.imageModel().localStackStatus()->bridgeIsOutdated);
        // The image lists follow the chat's.
        QTRY_VERIFY(app.imageModel().refreshEpoch() > imageRefreshes);
        qunsetenv("XDG_DATA_HOME");
    }

    // A press reads the state of that moment: a bridge that came up stops instead of starting.
    void pressReadsTheStateOfThatMoment()
    {
        LocalRuntimeViewFixture stack;
        stack.refresh();
        RuntimeDetails details(*stack.model, {});
        // The pointer is kept across the refresh, so the panel has to update this button and not
        // replace it.
        QPushButton *bridge = details.serviceButton(u"Kelvo"_s);
        QCOMPARE(bridge->text(), u"Start"_s);
        stack.bridgeUp = true;
        stack.refresh();
        QCOMPARE(bridge->text(), u"Stop"_s);
        QSignalSpy ended(stack.model.get(), &StackViewModel::operationEnded);
        bridge->click();
        QVERIFY(ended.count() == 1 || ended.wait(10'000));
        // The complete list of launched commands is compared, so a start issued before or along
        // with the stop would fail the test too.
        QCOMPARE(stack.launcher->subcommands(), QStringList({u"stop-bridge"_s}));
    }
};

// Supplies main() with the application object that widgets need. The class with Q_OBJECT is
// defined in a .cpp file, so its generated moc code has to be included here after it.
QTEST_MAIN(LocalRuntimePanelTest)
#include "tst_LocalRuntimePanel.moc"
