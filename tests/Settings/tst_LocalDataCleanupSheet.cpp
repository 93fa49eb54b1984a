// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "LocalRuntimeViewFixture.h"

#include "AccessibilityAnnouncement.h"
#include "LocalDataCleanupSection.h"
#include "LocalDataCleanupSheet.h"
#include "LocalDataCleanupSummary.h"
#include "LocalDataCleanupWorkspace.h"
#include "LocalRuntimesSettingsSection.h"
#include "SettingsParts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Category = LocalDataCleanupCategory;
using Categories = QSet<LocalDataCleanupCategory>;

// Enough of the app's side for the sheet: whether it is there, and data of an earlier build.
class ListingWorkspace final : public LocalDataCleanupWorkspace {
public:
    // With this doing nothing and activeWorkHasStopped always true, work counts as stopped from
    // the start and a removal has nothing to wait for on the app's side.
    void stopActiveWork() override {}
    bool activeWorkHasStopped() const override { return true; }
    // An empty map means that no store objects, and clearStores answers the same way, so a removal
    // sees no store failure from this workspace.
    QHash<Category, QString> storesRefusingClear(const Categories &) const override { return {}; }
    void holdStores(const Categories &) override {}
    QHash<Category, QString> clearStores(const Categories &) override { return {}; }
    void releaseStores(const Categories &) override {}
    // The co_return makes the body a coroutine, which is how the returned Task gets its result. It
    // finishes without suspending.
    QCoro::Task<> clearNetworkCaches() override { co_return; }
    QStringList savedKeysLeft() const override { return {}; }
    // Answers from the flag at the moment of the call, so a test has to set legacyPresent before
    // it opens the sheet.
    bool legacyPreferencesArePresent() const override { return legacyPresent; }
    void removeLegacyPreferences() override {}
    QCoro::Task<QStringList> deleteSavedKeys() override { co_return QStringList(); }
    void resetPreferences() override {}
    // Only sets a flag, so a removal that ends by quitting leaves the test process running.
    void quit(const QString &) override { quits = true; }
    bool legacyPresent = false;
    bool quits = false;
};

// What each category measures: 1 MB apiece; the download cache shares a hard-linked file of
// 300 KB with the installed runtimes.
LocalDataCleanupMeasurement measurementOf(qint64 bytesEach = 1'000'000)
{
    LocalDataCleanupMeasurement measurement;
    for (const Category category : allCases<Category>()) {
        // These two get neither a size nor a usage entry. A missing size differs from a size of
        // zero: measurementOf(0) still records 0 for each of the other categories.
        if (category == Category::settings || category == Category::legacyData)
            continue;
        measurement.sizes.insert(category, bytesEach);
        LocalDataUsage usage;
        usage.privateBytes = bytesEach;
        measurement.usage.insert(category, usage);
    }
    LocalDataUsage::CloneGroup linked{300'000, 2, 1};
    // The same key {1, 7} in both categories is what ties the two entries to one file. Chosen
    // alone, the download cache frees none of the 300 KB; chosen together with the runtimes, the
    // 300 KB is freed once, not twice.
    measurement.usage[Category::downloadCaches].linkGroups.insert({1, 7}, linked);
    measurement.usage[Category::managedRuntimes].linkGroups.insert({1, 7}, linked);
    return measurement;
}

// The stack over the view stand-ins, with a measurement the test sets and a cleanup working
// on a fixture app folder through a Trash that can refuse.
struct Sheets {
    // Held by shared pointer because the measurer captures a copy of the pointer. A change a test
    // makes here shows up in the next measurement, also after the model has been built.
    std::shared_ptr<LocalDataCleanupMeasurement> measurement =
        std::make_shared<LocalDataCleanupMeasurement>(measurementOf());
    // Counts the calls of the measurer. It is atomic so that the count holds whichever thread the
    // measurer runs on; trashRefuses is atomic for the same reason.
    std::shared_ptr<std::atomic<int>> measurements = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> trashRefuses = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<QTemporaryDir> app = std::make_unique<QTemporaryDir>();
    // The lambda reads app, trashRefuses, measurement and measurements through this, and members
    // are initialised in the order of their declaration, so those four must stay above f. The
    // order also means that f is destroyed before app, and the temporary folder outlives the model
    // working on it.
    LocalRuntimeViewFixture f{[this](StackViewModel::Configuration &configuration) {
        LocalDataCleanupLocations locations;
        // Both roots lie in the temporary folder, so a removal run by a test works on the
        // fixture's files and not on the user's own data.
        locations.applicationSupportRoot = QUrl::fromLocalFile(app->path());
        locations.temporaryRoot = QUrl::fromLocalFile(app->filePath(u"tmp"_s));
        configuration.localDataLocations = locations;
        configuration.localDataTrash = LocalDataTrash{[refuses = trashRefuses](const QString &path) {
            // A refusal is reported by throwing. The flag is read on each call, so a test can
            // still change it after the model is built.
            if (refuses->load())
                throw std::runtime_error("the Trash refused");
            // The path may be a folder or a file, and each call handles one kind:
            // removeRecursively does nothing for a path that is not a folder, and QFile::remove
            // does nothing useful once the folder is gone. The item is deleted outright, so the
            // real Trash stays untouched.
            QDir(path).removeRecursively();
            QFile::remove(path);
        }};
        // Both probes answer with empty results, so the tests do not depend on what else is
        // running on the machine.
        configuration.localDataProbes =
            LocalDataCleanupProbes{[] { return QStringList(); }, [] { return QSet<LocalDataFileID>(); }};
        configuration.localDataMeasurer = [shown = measurement, count = measurements](const LocalDataCleanupLocations &,
                                                                                      const QList<QUrl> &,
                                                                                      const CancellationToken &) {
            // Counts first, then returns a copy of the measurement as it stands now. A later
            // change by the test leaves results already handed out as they were.
            ++*count;
            return *shown;
        };
    }};
    std::shared_ptr<ListingWorkspace> workspace = std::make_shared<ListingWorkspace>();
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();

    Sheets()
    {
        // Puts exactly one item, Outputs/render.png, in the app folder. The messages expected
        // later, such as "Moved 1 item", rest on that count. The file is closed, and its three
        // bytes written out, when render goes out of scope.
        QDir().mkpath(app->filePath(u"Outputs"_s));
        QFile render(app->filePath(u"Outputs/render.png"_s));
        render.open(QIODevice::WriteOnly);
        render.write("png");
    }

    // A presentation, once its measurement has come in.
    std::unique_ptr<LocalDataCleanupSheet> open(bool withWorkspace = true)
    {
        // The workspace has to be set before the sheet is built, because it decides which rows are
        // listed: without one there is no settings row.
        f.model->setCleanupWorkspace(withWorkspace ? workspace : nullptr);
        auto sheet = std::make_unique<LocalDataCleanupSheet>(*f.model, revealer);
        // The spy is attached before show, so a measurement that comes in during show is still
        // recorded.
        QSignalSpy measured(sheet.get(), &LocalDataCleanupSheet::measured);
        sheet->show();
        // QSignalSpy::wait returns only for a new emission. Without this check, a signal that has
        // already come would cost the full ten seconds.
        if (measured.isEmpty())
            measured.wait(10'000);
        return sheet;
    }
};

QCheckBox *toggle(const QWidget &sheet, Category category)
{
    // Finds the check box by its object name, for example cleanup-toggle-logs. The result is null
    // for a category that has no row, and listedRows relies on that.
    return sheet.findChild<QCheckBox *>(u"cleanup-toggle-"_s + rawValue(category));
}

QPushButton *button(const QWidget &sheet, const QString &name)
{
    return sheet.findChild<QPushButton *>(name);
}

QStringList listedRows(const QWidget &sheet)
{
    QStringList rows;
    // The rows come out in the order of allCases, not in the order of the layout, so a comparison
    // with this list proves which rows exist but not where they stand.
    for (const Category category : allCases<Category>()) {
        if (toggle(sheet, category))
            rows.append(rawValue(category));
    }
    return rows;
}

// Confirms the removal in the sheet's dialog and waits for the run to end.
bool confirmAndWait(LocalDataCleanupSheet &sheet, StackViewModel &model)
{
    // Attached before the click, so an operation that ends during the click is counted too.
    QSignalSpy ended(&model, &StackViewModel::operationEnded);
    sheet.requestRemoval();
    // There is no dialog when nothing is chosen. The function then returns false instead of
    // clicking a null button.
    QPushButton *confirm =
        sheet.confirmation() ? sheet.confirmation()->findChild<QPushButton *>(u"cleanup-confirm"_s) : nullptr;
    if (!confirm)
        return false;
    confirm->click();
    // The count is checked first because a run that has already ended would not emit again, and
    // wait would sit out its 30 seconds.
    return ended.count() == 1 || ended.wait(30'000);
}

} // namespace

// Makes the set usable as a column type in the data tables, whose values travel through Qt's
// metatype system. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Categories)

class tst_LocalDataCleanupSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensWithTheDefaultsAndMeasuresOnce()
    {
        Sheets s;
        auto sheet = s.open();
        // Opening costs one measurement. The counter belongs to this Sheets, so other tests do not
        // add to it.
        QCOMPARE(s.measurements->load(), 1);
        for (const Category category : allCases<Category>()) {
            // Categories without a row are passed over. Here that is legacyData, since
            // legacyPresent is false.
            if (QCheckBox *box = toggle(*sheet, category))
                QCOMPARE(box->isChecked(), defaultCleanupSelection().contains(category));
        }
        // Sizes are shown in decimal units: 1,000,000 bytes read as 1 MB.
        QCOMPARE(sheet->findChild<QLabel *>(u"cleanup-size-generatedImages"_s)->text(), u"1 MB"_s);
        QCOMPARE(toggle(*sheet, Category::generatedImages)->accessibleName(), u"Generated images, 1 MB"_s);
        QCOMPARE(toggle(*sheet, Category::logs)->accessibleDescription(),
                 categoryDetail(Category::logs)
                     + u" Deleted permanently. Log files are emptied in place, so a running "
                       u"service keeps writing to them."_s);
        // The status line stays hidden until this sheet has asked for a removal.
        QVERIFY(!sheet->findChild<QLabel *>(u"cleanup-status"_s)->isVisible());
        // The total is three default categories at 1 MB each. The 300 KB the download cache shares
        // is left out, because the runtimes holding the other copy are not chosen by default. The
        // macro keeps trying, as the announcement may follow the measured signal.
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(*sheet),
                     u"Local data measured. Removing the selected data frees 3 MB."_s);
        // A category the measurement has no size for yet.
        s.measurement->sizes.remove(Category::stories);
        auto again = s.open();
        QCOMPARE(s.measurements->load(), 2);
        QCOMPARE(again->findChild<QLabel *>(u"cleanup-size-stories"_s)->text(), u"Measuring…"_s);
        // Settings has no size in the measurement either, but shows a fixed text instead of
        // "Measuring…".
        QCOMPARE(again->findChild<QLabel *>(u"cleanup-size-settings"_s)->text(), u"Keyring and preferences"_s);
    }

    void listedCategoriesAndTheConfirmation_data()
    {
        QTest::addColumn<bool>("workspace");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("confirm");
        // The eight rows that need no workspace. A workspace adds settings, which makes nine, and
        // earlier data adds legacyData, which makes ten.
        const QStringList common{u"generatedImages"_s, u"generatedVideos"_s, u"logs"_s,    u"downloadCaches"_s,
                                 u"managedRuntimes"_s, u"conversations"_s,   u"stories"_s, u"promptLibrary"_s};
        QTest::newRow("no workspace: no settings row") << false << false << common << u"Remove"_s;
        // Once settings is among the rows and everything is chosen, the confirm button also
        // announces the quit.
        QTest::newRow("with a workspace")
            << true << false << common + QStringList{u"settings"_s} << u"Remove and Quit"_s;
        QTest::newRow("with earlier data")
            << true << true << common + QStringList{u"settings"_s, u"legacyData"_s} << u"Remove and Quit"_s;
    }

    void listedCategoriesAndTheConfirmation()
    {
        QFETCH(bool, workspace);
        QFETCH(bool, legacy);
        QFETCH(QStringList, rows);
        QFETCH(QString, confirm);
        Sheets s;
        s.workspace->legacyPresent = legacy;
        auto sheet = s.open(workspace);
        QCOMPARE(listedRows(*sheet), rows);
        button(*sheet, u"cleanup-select-everything"_s)->click();
        // Select Everything chooses all ten categories, listed or not. The effective selection
        // narrows them to the rows shown: without a workspace, ten chosen become eight effective.
        QCOMPARE(sheet->selection().chosen.size(), 10);
        QCOMPARE(sheet->effectiveSelection().size(), rows.size());
        sheet->requestRemoval();
        QMessageBox *box = sheet->confirmation();
        QVERIFY(box);
        // The title says "everything" although only the listed categories are handed on; the size
        // in the brackets is left open here and checked in theConfirmationTitle.
        QVERIFY2(box->text().startsWith(u"Remove everything Tessary stored ("_s), qPrintable(box->text()));
        QVERIFY(box->text().endsWith(u")?"_s));
        QCOMPARE(box->findChild<QPushButton *>(u"cleanup-confirm"_s)->text(), confirm);
        QCOMPARE(box->informativeText(), cleanupConfirmationSummary({sheet->effectiveSelection()}));
        // A chosen category that is not listed is never handed on.
        QCOMPARE(box->informativeText().contains(u"Data from earlier versions"_s), legacy);
        box->reject();
        // The dialog may go away only after control is back in the event loop, so the check is
        // repeated until it has.
        QTRY_VERIFY(!sheet->confirmation());
        QVERIFY(!sheet->didRequestCleanup());
        // Cancelling leaves the choice alone, including the categories that have no row.
        QCOMPARE(sheet->selection().chosen.size(), 10);
    }

    void theConfirmationTitle_data()
    {
        QTest::addColumn<Categories>("chosen");
        QTest::addColumn<qint64>("bytesEach");
        QTest::addColumn<QString>("title");
        // Two categories at 1,000,000 bytes each give 2 MB. Neither has a linked file, so nothing
        // else enters the sum.
        QTest::newRow("part of it") << Categories{Category::generatedImages, Category::logs} << qint64(1'000'000)
                                    << u"Remove the selected local data (2 MB)?"_s;
        // With a total of zero, the brackets are dropped instead of showing a size of nothing.
        QTest::newRow("nothing to free") << Categories{Category::generatedImages} << qint64(0)
                                         << u"Remove the selected local data?"_s;
        // Shared space counts only when every copy is chosen.
        QTest::newRow("one copy of shared space")
            << Categories{Category::downloadCaches} << qint64(0) << u"Remove the selected local data?"_s;
        // The private bytes are zero, so the 300,000 shared bytes are the whole total. Adding them
        // once per category would give 600 KB.
        QTest::newRow("both copies") << Categories{Category::downloadCaches, Category::managedRuntimes} << qint64(0)
                                     << u"Remove the selected local data (300 KB)?"_s;
    }

    void theConfirmationTitle()
    {
        QFETCH(Categories, chosen);
        QFETCH(qint64, bytesEach);
        QFETCH(QString, title);
        const LocalDataCleanupMeasurement measurement = measurementOf(bytesEach);
        // Calls the static function directly, so these rows test the arithmetic and the wording
        // without a model or a window.
        QCOMPARE(LocalDataCleanupSheet::confirmationTitle(chosen, allCases<Category>(), measurement), title);
    }

    void removeSelectedWantsAChoice()
    {
        Sheets s;
        auto sheet = s.open();
        QPushButton *remove = button(*sheet, u"cleanup-remove-selected"_s);
        QVERIFY(remove->isEnabled());
        // Each click turns off a box that is on by default. This needs every default category to
        // have a row, because toggle returns null otherwise.
        for (const Category category : defaultCleanupSelection())
            toggle(*sheet, category)->click();
        QVERIFY(sheet->selection().chosen.isEmpty());
        QVERIFY(!remove->isEnabled());
        // Called directly, past the disabled button: the sheet itself also refuses to ask for
        // confirmation when nothing is chosen.
        sheet->requestRemoval();
        QVERIFY(!sheet->confirmation());
        toggle(*sheet, Category::stories)->click();
        QVERIFY(remove->isEnabled());
        QCOMPARE(sheet->selection().chosen, Categories{Category::stories});
        // Restoring replaces the choice instead of adding to it, so the stories box chosen just
        // before must be off again.
        button(*sheet, u"cleanup-restore-defaults"_s)->click();
        QCOMPARE(sheet->selection().chosen, defaultCleanupSelection());
    }

    void theSharedSpaceFooterFollowsTheSelection()
    {
        Sheets s;
        auto sheet = s.open();
        auto *footer = sheet->findChild<QLabel *>(u"cleanup-shared-footer"_s);
        // The download cache is chosen by default, and shares a file with the runtimes.
        QVERIFY(footer->isVisible());
        // With the download cache off, no chosen category has a shared file, so the footer goes.
        toggle(*sheet, Category::downloadCaches)->click();
        QVERIFY(!footer->isVisible());
        // The footer depends on the chosen categories having shared space, not on that space being
        // freed: the runtimes alone bring it back.
        toggle(*sheet, Category::managedRuntimes)->click();
        QVERIFY(footer->isVisible());
        // The row keeps the two parts apart: 1,000,000 private bytes as 1 MB, and the linked file
        // as 300 KB shared.
        QCOMPARE(sheet->findChild<QLabel *>(u"cleanup-size-managedRuntimes"_s)->text(), u"1 MB, plus 300 KB shared"_s);
    }

    void whileWorking_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("another operation") << false;
        QTest::newRow("a confirmed removal") << true;
    }

    void whileWorking()
    {
        QFETCH(bool, confirmed);
        Sheets s;
        auto sheet = s.open();
        // Makes the launcher wait, so the operation started below is still running while the
        // widgets are checked. Without it, the operation could end before the first check.
        s.f.launcher->hold = true;
        if (confirmed) {
            sheet->requestRemoval();
            sheet->confirmation()->findChild<QPushButton *>(u"cleanup-confirm"_s)->click();
        } else {
            // An operation the sheet did not start. It has to lock the controls as well, but
            // leaves the sheet's own status line hidden.
            s.f.model->installManagedRuntime(false);
        }
        QVERIFY(s.f.model->isWorking());
        for (const char *name : {"cleanup-select-everything", "cleanup-restore-defaults", "cleanup-remove-selected"})
            QVERIFY2(!button(*sheet, QString::fromLatin1(name))->isEnabled(), name);
        // Done stays usable during the work, so the sheet can be closed while the operation goes
        // on.
        QVERIFY(button(*sheet, u"cleanup-done"_s)->isEnabled());
        QVERIFY(sheet->findChild<QProgressBar *>(u"cleanup-progress"_s)->isVisible());
        QVERIFY(!sheet->findChild<QWidget *>(u"cleanup-form"_s)->isEnabled());
        auto *status = sheet->findChild<QLabel *>(u"cleanup-status"_s);
        QCOMPARE(status->isVisible(), confirmed);
        if (confirmed) {
            QCOMPARE(status->text(), u"Cleaning up local data…"_s);
            // A confirmed removal puts the sizes back to "Measuring…", since the figures from
            // before it no longer count.
            QCOMPARE(sheet->findChild<QLabel *>(u"cleanup-size-generatedImages"_s)->text(), u"Measuring…"_s);
            // The button that had been used is disabled now, so focus has to sit on one that still
            // works. focusWidget gives the focus within the sheet even if its window is not
            // active.
            QCOMPARE(sheet->focusWidget(), button(*sheet, u"cleanup-done"_s));
        }
        // The removal's first script waits in the launcher.
        QTRY_COMPARE(s.f.launcher->gate.sleeperCount(), 1);
        s.f.release();
        QTRY_VERIFY(!s.f.model->isWorking());
        // The selection outlasts the operation and is not empty, so Remove is enabled again
        // without a new choice.
        QVERIFY(button(*sheet, u"cleanup-remove-selected"_s)->isEnabled());
        QVERIFY(!sheet->findChild<QProgressBar *>(u"cleanup-progress"_s)->isVisible());
    }

    void theOutcome_data()
    {
        QTest::addColumn<bool>("trashRefuses");
        QTest::addColumn<QString>("summary"); // a pattern
        // The text in the brackets may be any size, because this test is about the count and the
        // wording. Backslashes are doubled for the C++ literal, so the pattern itself reads \( and
        // \).
        QTest::newRow("removed") << false << u"^Moved 1 item \\([^)]+\\) to the Trash\\.$"_s;
        QTest::newRow("refused") << true
                                 << u"^Could not remove 1 item: render\\.png \\(could not move to the Trash\\)\\.$"_s;
    }

    void theOutcome()
    {
        QFETCH(bool, trashRefuses);
        QFETCH(QString, summary);
        Sheets s;
        // Stored before the removal starts, as the Trash reads it when an item is handed over.
        s.trashRefuses->store(trashRefuses);
        auto sheet = s.open();
        // Narrows the run to the category that holds render.png, the one item both expected
        // messages speak of.
        sheet->setSelection({{Category::generatedImages}});
        QVERIFY(confirmAndWait(*sheet, *s.f.model));
        QVERIFY(sheet->didRequestCleanup());
        auto *status = sheet->findChild<QLabel *>(u"cleanup-status"_s);
        QVERIFY(status->isVisible());
        QVERIFY2(QRegularExpression(summary).match(status->text()).hasMatch(), qPrintable(status->text()));
        // One refused item is enough for the whole operation to count as failed.
        QCOMPARE(s.f.model->lastOperationFailed(), trashRefuses);
        // The colour tells the two outcomes apart: the error colour for a refusal, the placeholder
        // colour for success. It is read through the label's foreground role, so the check holds
        // whichever role the label uses.
        QCOMPARE(status->palette().color(status->foregroundRole()),
                 trashRefuses ? settingsParts::errorColor(sheet->palette())
                              : sheet->palette().color(QPalette::PlaceholderText));
        QCOMPARE(AccessibilityAnnouncement::lastText(*sheet), s.f.model->message());
        // The sheet stays, with the selection as it was, and shows a new measurement.
        QCOMPARE(sheet->selection().chosen, Categories{Category::generatedImages});
        // One measurement on opening and one belonging to the run, already counted when
        // operationEnded arrives.
        QCOMPARE(s.measurements->load(), 2);
        // Still 1 MB although the file may be gone, because the measurer returns the test's
        // figures and never looks at the disk. What matters is that "Measuring…" has been
        // replaced.
        QCOMPARE(sheet->findChild<QLabel *>(u"cleanup-size-generatedImages"_s)->text(), u"1 MB"_s);
    }

    void keptModelFolders()
    {
        Sheets s;
        const QString chosen = s.f.path(u"models"_s);
        // The folder must exist before the sheet is built, or its reveal button would be disabled.
        QVERIFY(QDir().mkpath(chosen));
        s.f.storage->chooseFolder(QUrl::fromLocalFile(chosen), LocalRuntimeID::ollama);
        // Set before opening, because the sheet takes the overlaps from the measurement it is
        // given.
        s.measurement->keptForModelFolders = {QUrl::fromLocalFile(s.app->filePath(u"Outputs/models"_s))};
        auto sheet = s.open();
        const QList<KeptModelFolder> folders = s.f.model->keptModelFolders();
        // Button names carry the position in keptModelFolders, so cleanup-reveal-0 belongs to
        // folders[0], and the two orders have to match.
        for (qsizetype index = 0; index < folders.size(); ++index) {
            QPushButton *reveal = button(*sheet, u"cleanup-reveal-%1"_s.arg(index));
            QVERIFY(reveal);
            QCOMPARE(reveal->isEnabled(), folders[index].isAvailable);
            QCOMPARE(reveal->accessibleDescription(), folders[index].isAvailable
                                                          ? u"Reveals this model folder in the file manager"_s
                                                          : u"This folder is not connected"_s);
        }
        // The steps below work on index 0, so the chosen Ollama folder has to be the first in the
        // list and present.
        QVERIFY(folders[0].isAvailable);
        // Default folders not made yet are not connected.
        QVERIFY(std::any_of(folders.begin(), folders.end(), [](const KeptModelFolder &f) { return !f.isAvailable; }));
        QCOMPARE(button(*sheet, u"cleanup-reveal-0"_s)->accessibleName(),
                 u"Show Ollama model folder in the file manager"_s);
        QWidget *overlap = sheet->findChild<QWidget *>(u"cleanup-overlap-0"_s);
        QVERIFY(overlap);
        QCOMPARE(overlap->accessibleName(),
                 u"Kept because it overlaps a model folder, "_s + s.app->filePath(u"Outputs/models"_s));

        // The folder goes before it is revealed: the reason shows in red until a reveal works.
        QVERIFY(QDir(chosen).removeRecursively());
        // The button was enabled while the folder existed and still takes the click, so the
        // missing folder is noticed at the moment of revealing.
        button(*sheet, u"cleanup-reveal-0"_s)->click();
        auto *message = sheet->findChild<QLabel *>(u"cleanup-reveal-message"_s);
        QVERIFY(sheet->revealMessage());
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), *sheet->revealMessage());
        QCOMPARE(message->palette().color(message->foregroundRole()), settingsParts::errorColor(sheet->palette()));
        QVERIFY(QDir().mkpath(chosen));
        button(*sheet, u"cleanup-reveal-0"_s)->click();
        // A reveal that works clears the reason left by the failed one.
        QVERIFY(!sheet->revealMessage());
        QVERIFY(!message->isVisible());
        // One entry after two clicks: the attempt on the missing folder is not recorded.
        QCOMPARE(s.revealer->revealed, QList{QUrl::fromLocalFile(chosen)});
    }

    // From the Local tab: the section's button, a removal the sheet is closed during, and a new
    // presentation that starts afresh while keeping what the run reported.
    void theSectionAndAClosedSheet()
    {
        Sheets s;
        // Done by hand because this test does not go through Sheets::open; the section builds its
        // own sheet.
        s.f.model->setCleanupWorkspace(s.workspace);
        LocalRuntimesSettingsSection tab({s.f.model.get()});
        tab.show();
        LocalDataCleanupSection *section = tab.cleanupSection();
        QVERIFY(section);
        QPushButton *open = section->button();
        QCOMPARE(open->text(), u"Clean Up Local Data…"_s);
        QCOMPARE(open->accessibleDescription(), u"Opens the cleanup choices. Nothing is removed until you confirm."_s);
        open->click();
        // A guarded pointer, since closing destroys the sheet: it turns null by itself, which the
        // check after Escape depends on.
        QPointer<LocalDataCleanupSheet> sheet = section->sheet();
        QVERIFY(sheet);
        QTRY_COMPARE(s.measurements->load(), 1);
        // The counter goes up before the measurer returns, so a count of one does not yet mean the
        // sheet shows the result. This second wait is for the sizes themselves.
        QTRY_VERIFY(!sheet->findChild<QLabel *>(u"cleanup-size-logs"_s)->text().startsWith(u"Measuring"_s));

        // Keeps the removal running until the sheet has been closed, so the test is certain to
        // close it halfway.
        s.f.launcher->hold = true;
        sheet->setSelection({{Category::generatedImages}});
        sheet->requestRemoval();
        sheet->confirmation()->findChild<QPushButton *>(u"cleanup-confirm"_s)->click();
        QVERIFY(s.f.model->isWorking());
        // The section's button is locked while the model works, so no second sheet can be opened
        // from it during the removal.
        QVERIFY(!open->isEnabled());
        // Escape closes the sheet; the removal goes on.
        QTest::keyClick(sheet.data(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet);
        QVERIFY(s.f.model->isWorking());
        QTRY_COMPARE(s.f.launcher->gate.sleeperCount(), 1);
        s.f.release();
        QTRY_VERIFY(!s.f.model->isWorking());
        // The removal reached the file although the sheet that asked for it was already gone.
        QVERIFY(!QFile::exists(s.app->filePath(u"Outputs/render.png"_s)));
        QVERIFY2(s.f.model->message().startsWith(u"Moved 1 item"_s), qPrintable(s.f.model->message()));
        QVERIFY(open->isEnabled());

        open->click();
        QPointer<LocalDataCleanupSheet> again = section->sheet();
        QVERIFY(again && again != sheet);
        // The choice belongs to one presentation: the first sheet had only generated images
        // chosen, and the new one starts from the defaults.
        QCOMPARE(again->selection().chosen, defaultCleanupSelection());
        QVERIFY(!again->didRequestCleanup());
        QVERIFY(!again->findChild<QLabel *>(u"cleanup-status"_s)->isVisible());
        QTRY_COMPARE(s.measurements->load(), 3); // the run's own, then this presentation's
        // The message lives in the model, so neither the new sheet nor its measurement wipes out
        // the report of the last run.
        QVERIFY(s.f.model->message().startsWith(u"Moved 1 item"_s));
        again->close();
    }
};

// Supplies main with the application object the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_LocalDataCleanupSheet)
#include "tst_LocalDataCleanupSheet.moc"
