// A story's import and its playthrough's export: the file panels, reading the chosen file and
// writing the export.
#include "StoriesView.h"

#include "DetachedTask.h"
#include "StoriesViewParts.h"
#include "StoryImportPreviewPresentation.h"
#include "StoryWorkspaceCoordinating.h"
#include "TessaryError.h"

#include <QBoxLayout>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

using namespace storiesViewParts;

namespace {

// A save panel's message, above everything else in the panel.
void showPanelMessage(QFileDialog &panel, const QString &text)
{
    auto *message = new QLabel(text, &panel);
    message->setObjectName(u"story-export-message"_s);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    // Only Qt's own dialog has a layout to put the label in, so exportPlaythrough() turns the
    // native panel off before calling here.
    auto *grid = qobject_cast<QGridLayout *>(panel.layout());
    if (!grid) {
        if (auto *box = qobject_cast<QBoxLayout *>(panel.layout()))
            box->insertWidget(0, message);
        return;
    }
    struct Placed {
        QLayoutItem *item;
        int row, column, rowSpan, columnSpan;
    };
    // The cells are noted before anything is taken out, since removing an item shifts the indexes
    // after it and loses its position.
    QList<Placed> placed;
    for (int index = 0; index < grid->count(); ++index) {
        Placed entry{grid->itemAt(index), 0, 0, 1, 1};
        grid->getItemPosition(index, &entry.row, &entry.column, &entry.rowSpan, &entry.columnSpan);
        placed.append(entry);
    }
    // takeAt() hands the items over without deleting them, so the pointers in placed stay usable
    // until addItem() gives them back.
    while (grid->takeAt(0)) {
    }
    // Walks upwards so that a stretch is read before it is overwritten: 0, 1, 0 in rows 0 to 2
    // becomes 0, 1, 0 in rows 1 to 3, and row 0 is then cleared for the message.
    for (int row = grid->rowCount() - 1; row >= 0; --row)
        grid->setRowStretch(row + 1, grid->rowStretch(row));
    grid->setRowStretch(0, 0);
    for (const Placed &entry : std::as_const(placed))
        grid->addItem(entry.item, entry.row + 1, entry.column, entry.rowSpan, entry.columnSpan);
    grid->addWidget(message, 0, 0, 1, std::max(1, grid->columnCount()));
}

} // namespace

// Import and export.

void StoriesView::beginImport()
{
    // Set before the check below, so asking again while the panel is open ties its later choice to
    // the current revision.
    m_importOwner = m_model.workspaceRevision();
    if (m_importer)
        return;
    auto *importer = new QFileDialog(this, u"Import Story"_s);
    importer->setObjectName(u"story-importer"_s);
    importer->setOption(QFileDialog::DontUseNativeDialog);
    importer->setFileMode(QFileDialog::ExistingFile);
    importer->setAcceptMode(QFileDialog::AcceptOpen);
    importer->setNameFilters({u"Story files (*.json *.html *.htm)"_s});
    // A link is handed on as the link, so the reader can refuse it.
    importer->setOption(QFileDialog::DontResolveSymlinks);
    // The signal comes for a choice and for a cancel. The dialog is still emitting it here, so it
    // is released with deleteLater() rather than deleted.
    connect(importer, &QFileDialog::finished, this, [this, importer](int result) {
        if (m_importer == importer)
            m_importer = nullptr;
        importer->deleteLater();
        window()->activateWindow();
        const QList<QUrl> files = importer->selectedUrls();
        if (result == QDialog::Accepted && !files.isEmpty())
            importChosen(files.first());
        else
            importFailed(std::nullopt);
    });
    m_importer = importer;
    importer->open();
}

void StoriesView::importFailed(const std::optional<QString> &error)
{
    // A cancelled importer is silent.
    if (error)
        setOperationError(*error);
}

void StoriesView::importChosen(const QUrl &file)
{
    // A file chosen for a revision that has since been replaced is dropped without a message.
    if (!m_importOwner || *m_importOwner != m_model.workspaceRevision())
        return;
    // The cancel comes first, so the generation passed on below is the one that holds after it;
    // importRead() compares against it once the file has been read.
    cancelImportRead();
    setOperationError(std::nullopt);
    startDetached(importRead(file, *m_importOwner, m_importReadGeneration));
}

// The arguments are taken by value because the coroutine can outlive the call that started it.
QCoro::Task<> StoriesView::importRead(QUrl file, QUuid owner, quint64 generation)
{
    // The view or the model may be destroyed while the read is suspended, so both are watched and
    // tested before they are used after the await.
    QPointer<StoriesView> self(this);
    QPointer<StoryWorkspaceCoordinating> model(&m_model);
    std::optional<StoryImportPreviewPresentation> preview;
    std::optional<QString> error;
    try {
        preview = co_await model->prepareImport(file);
    } catch (const TessaryError &failure) {
        error = failure.message();
    }
    // A read that was replaced, cancelled or outlived its revision leaves no trace.
    if (!self || !model || generation != self->m_importReadGeneration || model->workspaceRevision() != owner)
        co_return;
    if (preview) {
        StoryWorkspaceSheet sheet = newWorkspaceSheet(StoryWorkspaceSheet::Kind::importPreview, owner);
        sheet.preview = std::move(preview);
        self->presentSheet(std::move(sheet));
    } else if (error) {
        self->setOperationError(error);
    }
}

void StoriesView::exportPlaythrough()
{
    const auto item = m_model.selectedLibraryItem();
    if (!item)
        return;
    // Kept from the moment the panel opens: it is compared when a file is chosen and again when
    // the write has ended.
    const QUuid revision = m_model.workspaceRevision();
    auto *panel = new QFileDialog(this, u"Export Playthrough"_s);
    panel->setObjectName(u"story-export-panel"_s);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setNameFilters({u"JSON (*.json)"_s});
    panel->setDefaultSuffix(u"json"_s);
    // The title as it stands, blanks and all.
    panel->selectFile(item->title + u".story.json"_s);
    // A compatibility notice takes the place of the usual sentence; the two are not shown
    // together.
    showPanelMessage(*panel, m_model.compatibilityNotice().value_or(u"Export preserves the recorded story."_s));
    connect(panel, &QFileDialog::finished, this, [this, panel, revision](int result) {
        if (m_exportPanel == panel)
            m_exportPanel = nullptr;
        panel->deleteLater();
        window()->activateWindow();
        const QList<QUrl> files = panel->selectedUrls();
        if (result == QDialog::Accepted && !files.isEmpty() && m_model.workspaceRevision() == revision)
            startDetached(writeExport(files.first(), revision));
    });
    // An export panel still open is replaced, not reused, since its file name and revision belong
    // to the earlier request.
    delete m_exportPanel.data();
    m_exportPanel = panel;
    panel->open();
}

QCoro::Task<> StoriesView::writeExport(QUrl file, QUuid revision)
{
    QPointer<StoriesView> self(this);
    QPointer<StoryWorkspaceCoordinating> model(&m_model);
    std::optional<QString> error;
    try {
        co_await model->exportPlaythrough(file, revision);
    } catch (const TessaryError &failure) {
        error = failure.message();
    }
    // A changed revision silences both the success and the error; it does not undo what the export
    // has written.
    if (!self || !model || model->workspaceRevision() != revision)
        co_return;
    if (error)
        self->setOperationError(error);
    else
        self->announceOutcome(u"Playthrough exported to "_s + file.fileName() + u"."_s);
}

} // namespace tessary
