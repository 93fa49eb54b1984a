// The import preview sheet offscreen: what it shows for each kind of preview, and the import's
// states (running, refused, failed, cancelled, outlived by the sheet) with an import operation
// the test finishes when it chooses.
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "AccessibilityAnnouncement.h"
#include "StoryImportPreviewView.h"
#include "StoryTransferError.h"
#include "SymbolLabel.h"

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QAccessible>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// An import that waits until the test answers: stored, not stored, or a failure.
class ImportAnswer final : public QObject {
    Q_OBJECT

public:
    std::optional<bool> stored;
    QString failure;
    void give(std::optional<bool> answer, const QString &error = {})
    {
        stored = answer;
        failure = error;
        Q_EMIT given();
    }

Q_SIGNALS:
    void given();
};

enum class ImportOutcome { stored, notStored, failed };

StoryImportPreviewPresentation playablePreview()
{
    StoryImportPreviewPresentation preview;
    preview.title = u"Harbour Lights"_s;
    preview.sourceFormat = u"Playthrough JSON"_s;
    preview.sceneCount = 3;
    preview.characterCount = 2;
    preview.assetCount = 1;
    preview.canContinue = true;
    return preview;
}

QStringList labelTexts(const QWidget *box, const QString &name)
{
    QStringList texts;
    for (const QLabel *label : box->findChildren<QLabel *>(name))
        texts.append(label->text());
    return texts;
}

// The focusable, shown controls of `window` that a screen reader would read without a name.
QStringList unnamedPreviewControls(QWidget &window)
{
    QStringList unnamed;
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(&window))
            continue;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            unnamed.append(widget->objectName() + u'/' + QString::fromUtf8(widget->metaObject()->className()));
    }
    return unnamed;
}

} // namespace

class tst_StoryImportPreviewView : public QObject {
    Q_OBJECT

    std::unique_ptr<StoryImportPreviewView> m_sheet;
    QList<std::shared_ptr<ImportAnswer>> m_imports;
    int m_cancels = 0;

    StoryImportPreviewView &open(StoryImportPreviewPresentation preview = playablePreview(), bool canImport = true)
    {
        m_sheet.reset();
        m_imports.clear();
        m_cancels = 0;
        m_sheet = std::make_unique<StoryImportPreviewView>(
            std::move(preview), canImport,
            [this]() -> QCoro::Task<bool> {
                auto answer = std::make_shared<ImportAnswer>();
                m_imports.append(answer);
                co_await qCoro(answer.get(), &ImportAnswer::given);
                if (!answer->stored)
                    throw StoryTransferError::invalid(answer->failure);
                co_return *answer->stored;
            },
            [this] { ++m_cancels; });
        m_sheet->show();
        return *m_sheet;
    }
    void answer(ImportOutcome outcome, int index = 0)
    {
        switch (outcome) {
        case ImportOutcome::stored:
            m_imports.at(index)->give(true);
            break;
        case ImportOutcome::notStored:
            m_imports.at(index)->give(false);
            break;
        case ImportOutcome::failed:
            m_imports.at(index)->give(std::nullopt, u"Finish the current operation before importing this copy."_s);
            break;
        }
        QTest::qWait(0);
    }

private Q_SLOTS:
    // Imports still waiting end, so their frames do not outlive the test.
    void cleanup()
    {
        for (const auto &pending : std::as_const(m_imports)) {
            if (!pending->stored && pending->failure.isEmpty())
                pending->give(false);
        }
        QTest::qWait(0);
    }

    void theStatusFollowsTheFlags_data()
    {
        QTest::addColumn<bool>("draft");
        QTest::addColumn<bool>("continues");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("button");
        const QString draftText = u"Review and complete setup before starting. No scene history is imported."_s;
        QTest::newRow("draft that could continue")
            << true << true << u"Separate setup draft"_s << draftText << u"checkmark.circle"_s << u"Import Copy"_s;
        QTest::newRow("draft alone") << true << false << u"Separate setup draft"_s << draftText << u"checkmark.circle"_s
                                     << u"Import Copy"_s;
        QTest::newRow("continuable")
            << false << true << u"Ready to continue"_s
            << u"Recorded scenes and supported mechanics can continue after you choose an action."_s
            << u"checkmark.circle"_s << u"Import Copy"_s;
        QTest::newRow("read-only") << false << false << u"Read-only story"_s
                                   << u"Read and preserve this story. Its recorded policy or unsupported mechanics "
                                      "prevent continuation and run edits."_s
                                   << u"book.closed"_s << u"Import Read-only Copy"_s;
    }
    void theStatusFollowsTheFlags()
    {
        QFETCH(bool, draft);
        QFETCH(bool, continues);
        StoryImportPreviewPresentation preview = playablePreview();
        preview.isDraft = draft;
        preview.canContinue = continues;
        StoryImportPreviewView &sheet = open(preview);
        QTEST(sheet.statusBox()->title(), "title");
        QTEST(sheet.statusLabel()->text(), "text");
        QTEST(static_cast<SymbolLabel *>(sheet.statusSymbolLabel())->symbol(), "symbol");
        QTEST(sheet.importButton()->text(), "button");
        QCOMPARE(sheet.importButton()->objectName(), u"story-import-copy"_s);
        QCOMPARE(sheet.objectName(), u"story-import-preview"_s);
    }

    void theFirstBlockerNamesItsPlace_data()
    {
        QTest::addColumn<std::optional<StoryCompatibilityIssue>>("blocker");
        QTest::addColumn<QString>("line");
        QTest::newRow("none") << std::optional<StoryCompatibilityIssue>() << QString();
        QTest::newRow("setup") << std::optional(
            StoryCompatibilityIssue{u"unsupported"_s, u"/facts/special"_s, std::nullopt, u"Unsupported."_s})
                               << u"First blocker: Setup \u00B7 /facts/special"_s;
        QTest::newRow("scene 3") << std::optional(
            StoryCompatibilityIssue{u"unsupported"_s, u"/scenes/2/effects"_s, 3, u"Unsupported."_s})
                                 << u"First blocker: Scene 3 \u00B7 /scenes/2/effects"_s;
        QTest::newRow("whole story, empty path")
            << std::optional(StoryCompatibilityIssue{u"source"_s, QString(), std::nullopt, u"Read-only."_s})
            << u"First blocker: Setup \u00B7 "_s;
    }
    void theFirstBlockerNamesItsPlace()
    {
        QFETCH(std::optional<StoryCompatibilityIssue>, blocker);
        QFETCH(QString, line);
        StoryImportPreviewPresentation preview = playablePreview();
        preview.firstBlocker = blocker;
        StoryImportPreviewView &sheet = open(preview);
        QCOMPARE(sheet.blockerLabel() != nullptr, !line.isEmpty());
        if (sheet.blockerLabel()) {
            QCOMPARE(sheet.blockerLabel()->text(), line);
            QVERIFY(sheet.blockerLabel()->isVisible());
        }
    }

    void groupBoxesShowOnlyWhatThereIs_data()
    {
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("empty story") << QStringList() << QStringList();
        QTest::newRow("missing images") << QStringList{u"https://example.org/a.png"_s, u"media/b.webp"_s}
                                        << QStringList();
        QTest::newRow("warnings, equal texts kept")
            << QStringList() << QStringList{u"Two scenes were shortened."_s, u"Two scenes were shortened."_s};
        QTest::newRow("both") << QStringList{u"c.png"_s} << QStringList{u"Recorded-only policy."_s};
    }
    void groupBoxesShowOnlyWhatThereIs()
    {
        QFETCH(QStringList, missing);
        QFETCH(QStringList, warnings);
        StoryImportPreviewPresentation preview;
        preview.title = u"Empty"_s;
        preview.missingAssets = missing;
        preview.warnings = warnings;
        StoryImportPreviewView &sheet = open(preview);
        QStringList counts;
        for (const QLabel *label : sheet.countLabels())
            counts.append(label->text());
        QCOMPARE(counts, (QStringList{u"0 recorded scenes"_s, u"0 authored characters"_s, u"0 bundled images"_s}));
        QCOMPARE(sheet.missingAssetsBox() != nullptr, !missing.isEmpty());
        QCOMPARE(sheet.warningsBox() != nullptr, !warnings.isEmpty());
        if (!missing.isEmpty()) {
            QCOMPARE(sheet.missingAssetsBox()->title(), u"Unavailable images (%1)"_s.arg(missing.size()));
            QCOMPARE(labelTexts(sheet.missingAssetsBox(), u"story-import-missing-reference"_s), missing);
        }
        if (!warnings.isEmpty()) {
            QCOMPARE(sheet.warningsBox()->title(), u"Review before importing"_s);
            QCOMPARE(labelTexts(sheet.warningsBox(), u"story-import-warning"_s), warnings);
        }
        // No group box of either kind stands anywhere when it has nothing to hold.
        const QStringList titles = [&] {
            QStringList all;
            for (const QGroupBox *box : sheet.findChildren<QGroupBox *>())
                all.append(box->title());
            return all;
        }();
        QCOMPARE(titles.size(), 2 + int(!missing.isEmpty()) + int(!warnings.isEmpty()));
    }

    void theImportEndsByItsOutcome_data()
    {
        QTest::addColumn<ImportOutcome>("outcome");
        QTest::addColumn<QString>("error");
        QTest::newRow("stored") << ImportOutcome::stored << QString();
        QTest::newRow("not stored") << ImportOutcome::notStored << StoryImportPreviewView::notImportedMessage();
        QTest::newRow("failed") << ImportOutcome::failed
                                << u"Finish the current operation before importing this copy."_s;
    }
    void theImportEndsByItsOutcome()
    {
        QFETCH(ImportOutcome, outcome);
        QFETCH(QString, error);
        StoryImportPreviewView &sheet = open();
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        sheet.importButton()->click();
        QVERIFY(sheet.isImporting());
        QVERIFY(sheet.progress()->isVisible());
        QVERIFY(!sheet.importButton()->isEnabled());
        answer(outcome);
        QVERIFY(!sheet.isImporting());
        QCOMPARE(m_cancels, 0);
        if (error.isEmpty()) {
            QCOMPARE(accepted.size(), 1);
            QVERIFY(!sheet.isVisible());
            QVERIFY(!sheet.errorMessage());
            return;
        }
        // A failure never closes the sheet; the message is shown, announced, and cleared by a retry.
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.errorMessage(), std::optional(error));
        QVERIFY(sheet.errorRow()->isVisible());
        QCOMPARE(sheet.errorLabel()->text(), error);
        QCOMPARE(sheet.errorLabel()->objectName(), u"story-import-error"_s);
        QCOMPARE(AccessibilityAnnouncement::lastText(sheet), error);
        QVERIFY(sheet.importButton()->isEnabled());
        QVERIFY(!sheet.progress()->isVisible());
        sheet.importButton()->click();
        QVERIFY(!sheet.errorMessage());
        QVERIFY(!sheet.errorRow()->isVisible());
        answer(ImportOutcome::stored, 1);
        QCOMPARE(accepted.size(), 1);
    }

    void returnTwiceStartsOneImport()
    {
        StoryImportPreviewView &sheet = open();
        sheet.activateWindow();
        QTest::keyClick(&sheet, Qt::Key_Return);
        QTest::keyClick(&sheet, Qt::Key_Return);
        QCOMPARE(m_imports.size(), 1);
        sheet.startImport();
        QCOMPARE(m_imports.size(), 1);
        answer(ImportOutcome::notStored);
        QCOMPARE(m_imports.size(), 1);
    }

    void withoutLeaveTheButtonWaits_data()
    {
        QTest::addColumn<bool>("whileImporting");
        QTest::newRow("from the start") << false;
        QTest::newRow("turning false during an import") << true;
    }
    void withoutLeaveTheButtonWaits()
    {
        QFETCH(bool, whileImporting);
        StoryImportPreviewView &sheet = open(playablePreview(), whileImporting);
        if (whileImporting) {
            QVERIFY(!sheet.waitRow()->isVisible());
            sheet.importButton()->click();
            sheet.setCanImport(false);
            // The running import is left alone.
            QVERIFY(sheet.isImporting());
        }
        QVERIFY(sheet.waitRow()->isVisible());
        QVERIFY(!sheet.importButton()->isEnabled());
        sheet.startImport();
        QCOMPARE(m_imports.size(), int(whileImporting));
        if (whileImporting) {
            answer(ImportOutcome::notStored);
            QVERIFY(!sheet.isImporting());
            QVERIFY(!sheet.importButton()->isEnabled());
        }
        sheet.setCanImport(true);
        QVERIFY(!sheet.waitRow()->isVisible());
        QVERIFY(sheet.importButton()->isEnabled());
    }

    void cancelDuringAnImportDropsItsOutcome_data()
    {
        QTest::addColumn<ImportOutcome>("outcome");
        QTest::addColumn<bool>("escape");
        QTest::newRow("stored after Cancel") << ImportOutcome::stored << false;
        QTest::newRow("not stored after Escape") << ImportOutcome::notStored << true;
        QTest::newRow("failed after Cancel") << ImportOutcome::failed << false;
    }
    void cancelDuringAnImportDropsItsOutcome()
    {
        QFETCH(ImportOutcome, outcome);
        QFETCH(bool, escape);
        StoryImportPreviewView &sheet = open();
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        QSignalSpy rejected(&sheet, &QDialog::rejected);
        sheet.importButton()->click();
        QVERIFY(sheet.cancelButton()->isEnabled());
        if (escape)
            QTest::keyClick(&sheet, Qt::Key_Escape);
        else
            sheet.cancelButton()->click();
        QCOMPARE(m_cancels, 1);
        QCOMPARE(rejected.size(), 1);
        QVERIFY(!sheet.isVisible());
        answer(outcome);
        QVERIFY(!sheet.isImporting());
        QVERIFY(!sheet.errorMessage());
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(m_cancels, 1);
    }

    void aSheetThatWentAwayShowsNothing()
    {
        StoryImportPreviewView &sheet = open();
        sheet.importButton()->click();
        sheet.hide();
        answer(ImportOutcome::failed);
        QVERIFY(!sheet.errorMessage());
        QCOMPARE(m_cancels, 0); // only Cancel runs the cancel action
        m_sheet.reset();
        // An answer for a sheet that is gone goes nowhere.
        open();
        m_sheet->importButton()->click();
        m_sheet.reset();
        answer(ImportOutcome::stored);
    }

    void theButtonsStackWhenNarrow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("stacked");
        QTest::newRow("ideal width") << 580 << false;
        QTest::newRow("narrow") << 150 << true;
    }
    void theButtonsStackWhenNarrow()
    {
        QFETCH(int, width);
        QFETCH(bool, stacked);
        StoryImportPreviewPresentation preview = playablePreview();
        preview.canContinue = false; // the longer button title
        StoryImportPreviewView &sheet = open(preview);
        sheet.setMinimumWidth(0);
        sheet.resize(width, 610);
        QTRY_COMPARE(sheet.width(), std::max(width, sheet.minimumSizeHint().width()));
        QTRY_COMPARE(sheet.buttonsStacked(), stacked);
        const QRect cancel(sheet.cancelButton()->mapTo(&sheet, QPoint()), sheet.cancelButton()->size());
        const QRect import(sheet.importButton()->mapTo(&sheet, QPoint()), sheet.importButton()->size());
        // Both buttons whole and inside the sheet.
        QVERIFY(sheet.rect().contains(cancel));
        QVERIFY(sheet.rect().contains(import));
        QVERIFY(sheet.importButton()->width() >= sheet.importButton()->sizeHint().width());
        if (stacked) {
            QVERIFY(cancel.bottom() < import.top());
            QCOMPARE(cancel.right(), import.right());
        } else {
            QVERIFY(cancel.right() + 12 <= import.left());
            QCOMPARE(cancel.center().y(), import.center().y());
        }
    }

    void everyControlIsNamedAndReachable()
    {
        StoryImportPreviewPresentation preview = playablePreview();
        preview.warnings = {u"Two scenes were shortened."_s};
        StoryImportPreviewView &sheet = open(preview);
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        // The details come first, so the keys scroll what is to be read; then Cancel and Import.
        auto *details = sheet.findChild<QWidget *>(u"story-import-details"_s);
        QTRY_COMPARE(QApplication::focusWidget(), details);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), sheet.cancelButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), sheet.importButton());
        // The pressed button goes while the import runs; the focus moves on to Cancel.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(sheet.isImporting());
        QCOMPARE(QApplication::focusWidget(), sheet.cancelButton());
        QCOMPARE(unnamedPreviewControls(sheet), QStringList());
        QVERIFY(details->accessibleDescription().contains(u"Two scenes were shortened."_s));
        QVERIFY(details->accessibleDescription().contains(u"2 authored characters."_s));
    }
};

QTEST_MAIN(tst_StoryImportPreviewView)
#include "tst_StoryImportPreviewView.moc"
