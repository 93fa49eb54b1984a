// The Stories workspace's import and export paths offscreen: a file chosen in the importer is
// read by the real story file reader into the preview sheet, which stores the copy or drops it;
// the export panel offers the title and the notice, and its write is owned by the revision it
// began in.
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "AccessibilityAnnouncement.h"
#include "StoriesInterfaceFixtures.h"
#include "StoriesView.h"
#include "StoryFileImport.h"
#include "StoryImportPreviewView.h"
#include "TestPaths.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Lets a test finish a write when it chooses, with or without a failure.
class WriteGate final : public QObject {
    Q_OBJECT

public:
    // Set by open() and read by exportPlaythrough() once it resumes; nullopt means the write
    // succeeds.
    std::optional<QString> error;
    // The failure is stored before the signal goes out, because the export waiting on opened()
    // reads it as soon as it resumes.
    void open(std::optional<QString> failure = std::nullopt)
    {
        error = std::move(failure);
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();
};

// The fake, reading chosen files as the coordinator does (the real reader refuses what it
// refuses), storing a prepared copy only once, and holding each export until the test opens it.
class TransferCoordinator final : public FakeStoryWorkspaceCoordinator {
public:
    using FakeStoryWorkspaceCoordinator::FakeStoryWorkspaceCoordinator;

    // Holds a value only between a successful prepareImport() and the commit or cancel that ends
    // it.
    std::optional<StoryTransferImport> prepared;
    QList<QUrl> reads;
    int commits = 0;
    int cancels = 0;
    QList<std::shared_ptr<WriteGate>> writes;

    // The URL is recorded before the file is opened, so a refused file still counts as a read. If
    // openStoryFile() throws, the exception reaches whoever awaits the task and `prepared` keeps
    // its previous value.
    QCoro::Task<StoryImportPreviewPresentation> prepareImport(QUrl file) override
    {
        reads.append(file);
        StoryTransferImport read = openStoryFile(file);
        prepared = read;
        co_return StoryImportPreviewPresentation::make(read, StoryCompatibilityReport{});
    }
    QCoro::Task<bool> commitImport() override
    {
        // Both conditions must hold: a busy workspace refuses the commit even with a copy
        // prepared, and a second commit finds `prepared` already reset and is refused too.
        if (!isIdle() || !prepared)
            throw StoryTransferError::invalid(u"Finish the current operation before importing this copy."_s);
        ++commits;
        // Stored as a copy with a title of its own, and shown, as the coordinator does.
        StoryDocument copy = prepared->document;
        // A fresh id keeps the copy distinct from a story already in the library, so selectStory()
        // below can pick out the copy itself.
        copy.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        copy.title += u" (copy)"_s;
        prepared.reset();
        // The local list hides the method of the same name, even inside its own initializer, so
        // the call has to go through this->.
        QList<StoryDocument> library = this->library();
        library.append(copy);
        // The library is replaced before the selection moves, so the new id already exists in it
        // when selectStory() runs.
        setLibrary(library);
        selectStory(copy.id);
        co_return true;
    }
    // Counts each call, even when nothing is prepared, which is why the cancel test compares
    // against an earlier count.
    void cancelImport() override
    {
        ++cancels;
        prepared.reset();
    }
    QCoro::Task<> exportPlaythrough(QUrl file, QUuid revision) override
    {
        // Shared between the list and this coroutine, so the gate outlives whichever lets go
        // first. It is listed before the wait below, so a test that sees one entry in `writes` can
        // open it.
        auto gate = std::make_shared<WriteGate>();
        writes.append(gate);
        co_await qCoro(gate.get(), &WriteGate::opened);
        // A failure is thrown before the base class runs, so a failed write leaves no "export ..."
        // entry from it in `calls`.
        if (gate->error)
            throw StoryTransferError::invalid(*gate->error);
        co_await FakeStoryWorkspaceCoordinator::exportPlaythrough(file, revision);
    }
    void setBusy(bool busy)
    {
        // The flag changes before changed() is emitted, so anything that listens and asks again
        // sees the new state. The preview test checks the import button straight after this call,
        // without waiting.
        generating = busy;
        Q_EMIT changed();
    }
};

} // namespace

class tst_StoryTransferActions : public QObject {
    Q_OBJECT

    std::unique_ptr<TransferCoordinator> m_model;
    // The view holds a reference to the model, so it is declared after it and therefore destroyed
    // before it.
    std::unique_ptr<StoriesView> m_view;
    // One folder serves all the tests, so they use different file names and clear a leftover
    // before creating a file.
    QTemporaryDir m_folder;

    // Builds a fresh model and view for a test. The returned reference lasts until the next call,
    // which destroys the view.
    StoriesView &open(QList<StoryDocument> library = fixtureLibrary())
    {
        // The old view has to go first, since the next line destroys the model it refers to.
        m_view.reset();
        m_model = std::make_unique<TransferCoordinator>(library);
        m_view = std::make_unique<StoriesView>(*m_model, StoriesView::Environment{});
        m_view->resize(1100, 800);
        m_view->show();
        return *m_view;
    }
    // Chooses `path` in the importer, as the user would.
    void chooseForImport(StoriesView &view, const QString &path)
    {
        view.beginImport();
        QFileDialog *importer = view.importer();
        QVERIFY(importer);
        importer->setDirectory(QFileInfo(path).absolutePath());
        importer->selectFile(QFileInfo(path).fileName());
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own handling still runs.
        static_cast<QDialog *>(importer)->accept();
    }
    StoryImportPreviewView *previewSheet() const
    {
        // Null when no sheet is open or when the sheet is of another type, so tests can wait on
        // the result.
        return qobject_cast<StoryImportPreviewView *>(m_view->sheetDialog());
    }
    QFileDialog *exportPanelFor(StoriesView &view, const QString &id)
    {
        // The story is selected first because the view exports the current selection.
        m_model->selectStory(id);
        view.exportPlaythrough();
        return view.exportPanel();
    }
    static QString fileNameField(QFileDialog *panel)
    {
        // "fileNameEdit" is the object name inside Qt's own widget dialog; a native panel would
        // have no such child.
        return panel->findChild<QLineEdit *>(u"fileNameEdit"_s)->text();
    }

private Q_SLOTS:
    // `kind` decides how the file is made. An empty `error` does not by itself mean success: the
    // junk row leaves it empty because its message is not pinned, and the test tells that row
    // apart by kind.
    void aChosenFileIsReadIntoThePreview_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("playthrough") << u"file"_s << QString();
        QTest::newRow("link to the playthrough")
            << u"link"_s << u"Story files must be regular files no larger than 128 MiB."_s;
        QTest::newRow("not a story") << u"junk"_s << QString();
    }
    void aChosenFileIsReadIntoThePreview()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        StoriesView &view = open();
        const QString golden = sourcePath("tests/Stories/fixtures/golden-playthrough.json");
        const QString copy = m_folder.filePath(u"story-%1.json"_s.arg(kind));
        // QFile::copy() and QFile::link() both refuse a target that already exists.
        QFile::remove(copy);
        if (kind == u"link")
            QVERIFY(QFile::link(golden, copy));
        else if (kind == u"junk") {
            QFile junk(copy);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write("not a story");
        } else
            QVERIFY(QFile::copy(golden, copy));
        chooseForImport(view, copy);
        QTRY_COMPARE(m_model->reads.size(), 1);
        // The link goes to the reader as the link: the file dialog does not resolve it.
        QCOMPARE(m_model->reads.first(), QUrl::fromLocalFile(copy));
        if (kind == u"junk") {
            // Only the presence of an error is checked here, not its wording.
            QTRY_VERIFY(view.operationError());
            QVERIFY(!view.activeSheet());
            return;
        }
        if (!error.isEmpty()) {
            QTRY_COMPARE(view.operationError(), std::optional(error));
            QCOMPARE(AccessibilityAnnouncement::lastText(view), error);
            QVERIFY(!view.activeSheet());
            return;
        }
        QTRY_VERIFY(previewSheet());
        // The expected values come from the same reader, run on the original fixture, so the test
        // does not repeat the fixture's contents.
        const StoryTransferImport expected = openStoryFile(QUrl::fromLocalFile(golden));
        QCOMPARE(previewSheet()->titleLabel()->text(), expected.document.title);
        QCOMPARE(previewSheet()->countLabels().at(0)->text(),
                 u"%1 recorded scenes"_s.arg(expected.document.scenes.size()));
        QVERIFY(!view.operationError());
    }

    void thePreviewStoresTheCopyOnceWhenIdle()
    {
        StoriesView &view = open();
        const QString copy = m_folder.filePath(u"idle.json"_s);
        QFile::remove(copy);
        QVERIFY(QFile::copy(sourcePath("tests/Stories/fixtures/golden-playthrough.json"), copy));
        chooseForImport(view, copy);
        QTRY_VERIFY(previewSheet());
        StoryImportPreviewView *sheet = previewSheet();
        // The sheet is already open when the workspace turns busy, so it has to follow the change
        // in both directions.
        m_model->setBusy(true);
        QVERIFY(!sheet->canImport());
        QVERIFY(!sheet->importButton()->isEnabled());
        m_model->setBusy(false);
        QVERIFY(sheet->canImport());
        // Named as the copy in the library is, not as the file's story.
        const QString imported = u"Story imported: "_s + sheet->titleLabel()->text() + u" (copy)."_s;
        sheet->importButton()->click();
        QTRY_VERIFY(!view.activeSheet());
        QCOMPARE(m_model->commits, 1);
        // Spoken once the workspace has shown the new story, not amid its rebuilding, by its title.
        QCOMPARE(view.pendingOutcome(), imported);
        QVERIFY(AccessibilityAnnouncement::lastText(view) != imported);
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(view), imported);
        QVERIFY(view.pendingOutcome().isEmpty());
        QVERIFY(!view.operationError());
        // The keyboard is back in the workspace, with or without a window manager to give it.
        QVERIFY(QTest::qWaitForWindowActive(&view));
    }

    void cancellingThePreviewDropsThePreparedImport()
    {
        StoriesView &view = open();
        const QString copy = m_folder.filePath(u"cancel.json"_s);
        QFile::remove(copy);
        QVERIFY(QFile::copy(sourcePath("tests/Stories/fixtures/golden-playthrough.json"), copy));
        chooseForImport(view, copy);
        QTRY_VERIFY(previewSheet());
        // Opening and choosing may already have cancelled something, so only the increase of one
        // is checked.
        const int cancels = m_model->cancels;
        previewSheet()->cancelButton()->click();
        QVERIFY(!view.activeSheet());
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QCOMPARE(m_model->cancels, cancels + 1);
        QVERIFY(!m_model->prepared);
        QCOMPARE(m_model->commits, 0);
    }

    void theExportPanelOffersTheTitleAndTheNotice_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QString>>("notice");
        QTest::addColumn<QString>("message");
        // The blank survives into the suggested name: "Harbour Lights " gives "Harbour Lights
        // .story.json".
        QTest::newRow("a trailing blank kept")
            << u"Harbour Lights "_s << std::optional<QString>() << u"Export preserves the recorded story."_s;
        QTest::newRow("the compatibility notice")
            << u"Copper Moon"_s << std::optional(u"Continuation is blocked: unsupported mechanics."_s)
            << u"Continuation is blocked: unsupported mechanics."_s;
    }
    void theExportPanelOffersTheTitleAndTheNotice()
    {
        QFETCH(QString, title);
        QFETCH(std::optional<QString>, notice);
        QFETCH(QString, message);
        QList<StoryDocument> library = fixtureLibrary();
        library.first().title = title;
        StoriesView &view = open(library);
        // Set after open(), which creates the model, and before the panel is requested, so the
        // message can reflect it.
        m_model->blockReason = notice;
        QFileDialog *panel = exportPanelFor(view, library.first().id);
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        QVERIFY(panel->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(panel->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(panel->nameFilters(), QStringList{u"JSON (*.json)"_s});
        QCOMPARE(fileNameField(panel), title + u".story.json"_s);
        auto *shown = panel->findChild<QLabel *>(u"story-export-message"_s);
        QVERIFY(shown);
        QCOMPARE(shown->text(), message);
        QVERIFY(shown->isVisible());
        // Above the panel's own controls.
        QVERIFY(shown->mapTo(panel, QPoint()).y()
                < panel->findChild<QLineEdit *>(u"fileNameEdit"_s)->mapTo(panel, QPoint()).y());
        panel->reject();
        QVERIFY(!view.exportPanel());
        QVERIFY(m_model->writes.isEmpty());
    }

    void theExportWriteIsOwnedByItsRevision_data()
    {
        QTest::addColumn<std::optional<QString>>("failure");
        QTest::addColumn<bool>("switchFirst");
        QTest::addColumn<QString>("shown");
        QTest::newRow("written") << std::optional<QString>() << false << QString();
        QTest::newRow("failed") << std::optional(u"The playthrough could not be written."_s) << false
                                << u"The playthrough could not be written."_s;
        // The write fails with the same message as the row above, but nothing is shown, because
        // the workspace has moved on to another story.
        QTest::newRow("failed after a story switch")
            << std::optional(u"The playthrough could not be written."_s) << true << QString();
    }
    void theExportWriteIsOwnedByItsRevision()
    {
        QFETCH(std::optional<QString>, failure);
        QFETCH(bool, switchFirst);
        QFETCH(QString, shown);
        StoriesView &view = open();
        QFileDialog *panel = exportPanelFor(view, u"moon"_s);
        const QString target = m_folder.filePath(u"moon-%1.story.json"_s.arg(QTest::currentDataTag()));
        panel->selectFile(target);
        static_cast<QDialog *>(panel)->accept();
        QVERIFY(!view.exportPanel());
        // One entry means the export has started and is held at its gate, so the story can be
        // switched while the write is in progress.
        QTRY_COMPARE(m_model->writes.size(), 1);
        if (switchFirst)
            m_model->selectStory(u"orchard"_s);
        m_model->writes.first()->open(failure);
        // Lets the resumed export and the view's handling of its result run before the error is
        // checked.
        QTest::qWait(0);
        // No error reads as an empty string, which is what both the written row and the switched
        // row expect.
        QCOMPARE(view.operationError().value_or(QString()), shown);
        if (!failure) {
            QCOMPARE(m_model->calls.last(), u"export "_s + QUrl::fromLocalFile(target).toString());
            // The file written is named.
            QTRY_COMPARE(AccessibilityAnnouncement::lastText(view),
                         u"Playthrough exported to "_s + QFileInfo(target).fileName() + u"."_s);
        }
    }

    void aRevisionChangeClosesTheExportPanel()
    {
        StoriesView &view = open();
        QFileDialog *panel = exportPanelFor(view, u"moon"_s);
        // The panel may be deleted or merely hidden when it closes; the guarded pointer allows for
        // either.
        QPointer<QFileDialog> guard(panel);
        panel->selectFile(m_folder.filePath(u"never.story.json"_s));
        m_model->selectStory(u"orchard"_s);
        QVERIFY(!view.exportPanel());
        QVERIFY(!guard || !guard->isVisible());
        // Gives a queued write the chance to start before the list is checked to be empty.
        QTest::qWait(0);
        QVERIFY(m_model->writes.isEmpty());
        QVERIFY(!view.operationError());
    }
};

// Classes with Q_OBJECT are defined in this source file, so the moc output has to be included
// here, after them.
QTEST_MAIN(tst_StoryTransferActions)
#include "tst_StoryTransferActions.moc"
