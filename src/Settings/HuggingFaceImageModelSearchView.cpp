/*
 * Searches the Hugging Face Hub through a client, lists the matches as rows, and passes a
 * confirmed choice to the stack model to download. A search runs as a detached coroutine; its
 * outcome is stored in members and the controls and rows are then redrawn from them. Progress and
 * failure of the download come back through the model's signals, which refresh the footer and the
 * download buttons. One search runs at a time, and the download itself starts only after the
 * confirmation box is accepted.
 */
#include "HuggingFaceImageModelSearchView.h"

#include "DetachedTask.h"
#include "HuggingFaceHubSearchClient.h"
#include "MessageBoxTitle.h"
#include "RawValueEnum.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"
#include "UnicodeText.h"
#include "StackViewModel.h"
#include "SymbolIcon.h"
#include "TessaryError.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace tessary {

// The model is held by reference and must outlive the sheet. The runtime callback may be empty,
// which leaves downloading disabled.
HuggingFaceImageModelSearchView::HuggingFaceImageModelSearchView(StackViewModel &model,
                                                                 std::shared_ptr<HuggingFaceHubSearching> searchClient,
                                                                 std::function<bool()> imageRuntimeIsInstalled,
                                                                 QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_client(std::move(searchClient))
    , m_imageRuntimeIsInstalled(std::move(imageRuntimeIsInstalled))
{
    setObjectName(u"hugging-face-image-search"_s);
    setWindowTitle(u"Find Local Image Models on Hugging Face"_s);
    setMinimumSize(760, 560);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    m_parts = modelSearchSheet::addParts(
        *this, *layout, u"hub-search"_s, u"Find Local Image Models on Hugging Face"_s,
        [](QWidget *parent) {
            return settingsParts::captionText(
                u"Searches public, mflux-compatible text-to-image models on the Hugging Face Hub. They download to "
                u"your selected local image folder and run on this computer, separately from the Hugging Face "
                u"provider."_s,
                parent);
        },
        u"Search models"_s);
    // Return searches even when the button is disabled for a long query: the client explains.
    connect(m_parts.field, &QLineEdit::returnPressed, this, &HuggingFaceImageModelSearchView::startSearch);
    // Each edit rechecks the query length, so the button follows the text as it is typed.
    connect(m_parts.field, &QLineEdit::textChanged, this, &HuggingFaceImageModelSearchView::updateSearchControls);
    connect(m_parts.search, &QPushButton::clicked, this, &HuggingFaceImageModelSearchView::startSearch);

    auto *footer = new QHBoxLayout;
    m_footerProgress = settingsParts::busyIndicator(this);
    m_footerMessage = settingsParts::plainLabel(QString(), TextStyle::caption, this);
    m_footerMessage->setObjectName(u"hub-search-footer-message"_s);
    m_footerMessage->setWordWrap(true);
    footer->addWidget(m_footerProgress);
    footer->addWidget(m_footerMessage, 1);
    QUrl licenses = huggingFaceHubOrigin();
    licenses.setPath(u"/docs/hub/repositories-licenses"_s);
    QPushButton *licenseLink =
        settingsParts::linkButton(u"Hugging Face model licenses"_s, u"hub-search-licenses"_s, licenses, this);
    ScaledTextStyleFont::apply(*licenseLink, TextStyle::caption);
    settingsParts::styleLink(*licenseLink, palette());
    footer->addWidget(licenseLink);
    layout->addLayout(footer);

    // One handler serves all four signals because the working state affects both the footer and
    // the buttons, and a health change may come with a change in whether the runtime is installed.
    for (auto signal : {&StackViewModel::isWorkingChanged, &StackViewModel::messageChanged,
                        &StackViewModel::lastOperationFailedChanged, &StackViewModel::healthChanged})
        connect(&m_model, signal, this, [this] {
            updateFooter();
            updateDownloadButtons();
        });
    // Puts the widgets in their idle state before the first showing; the rows stay empty until a
    // search has returned.
    updateSearchControls();
    updateResults();
    updateFooter();
}

HuggingFaceImageModelSearchView::~HuggingFaceImageModelSearchView() = default;

QSize HuggingFaceImageModelSearchView::sizeHint() const
{
    return QSize(820, 620);
}

// Builds the texts from its arguments alone, without touching the sheet. Facts the Hub left out
// get a sentence of their own: a license of “mit” reads “Reported license: mit.”, while a missing
// one asks the user to review the model card.
HubDownloadConfirmation HuggingFaceImageModelSearchView::confirmation(const HuggingFaceHubImageModel &model,
                                                                      const std::optional<QUrl> &folder)
{
    QStringList lines;
    lines.append(u"Downloads "_s + model.repositoryID + u" from the Hugging Face Hub to run on this computer."_s);
    lines.append(model.license ? u"Reported license: "_s + *model.license + u"."_s
                               : u"The Hub did not report a license; review the model card before continuing."_s);
    lines.append(model.isGated ? u"Gated: accept this model’s access terms on Hugging Face before downloading."_s
                               : u"Not gated: no access request is needed."_s);
    // A local folder is shown as a plain path instead of a file URL; without a folder the sentence
    // stays general.
    lines.append(folder ? u"Saves to your image-model folder at "_s
                              + (folder->isLocalFile() ? folder->toLocalFile() : folder->toString()) + u"."_s
                        : u"Saves to your selected image-model folder."_s);
    lines.append(u"Download size varies by repository."_s);
    return {u"Download "_s + model.displayName() + u"?"_s, lines.join(u'\n'), u"Download Model"_s};
}

void HuggingFaceImageModelSearchView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The first showing searches with the empty field: the Hub's most-downloaded models.
    if (!m_hasSearched)
        startSearch();
}

// Both the button and the Return key lead here, so the guard is what stops a second search from
// overlapping the first. The flag is set and the old error cleared before the updates, because
// both updates read them.
void HuggingFaceImageModelSearchView::startSearch()
{
    if (m_isSearching)
        return;
    m_isSearching = true;
    m_searchError.reset();
    updateSearchControls();
    updateResults();
    // The text is taken now, so edits made while the search runs do not change what is asked.
    runSearch(m_parts.field->text());
}

// The coroutine holds its own share of the client and its own copy of the query, so it can finish
// after the sheet is gone. The guarded pointer is checked before any member is written.
void HuggingFaceImageModelSearchView::runSearch(QString query)
{
    startDetached([self = QPointer<HuggingFaceImageModelSearchView>(this), client = m_client,
                   query = std::move(query)]() -> QCoro::Task<> {
        QList<HuggingFaceHubImageModel> found;
        std::optional<QString> failure;
        try {
            found = co_await client->search(query);
        } catch (...) {
            // Failures become text here instead of leaving the detached task, so the sheet can
            // show them in place of results.
            failure = errorMessage(std::current_exception());
        }
        // The sheet may have closed while the Hub answered.
        if (!self)
            co_return;
        // A failed search also drops the earlier results, so old rows do not remain beside a new
        // error.
        self->m_results = failure ? QList<HuggingFaceHubImageModel>() : std::move(found);
        self->m_searchError = failure;
        // Set on failure as well, so showing the sheet again does not repeat the automatic search.
        // Both flags must change before the updates below, which read them.
        self->m_hasSearched = true;
        self->m_isSearching = false;
        self->updateSearchControls();
        self->updateResults();
        Q_EMIT self->searchFinished();
    });
}

void HuggingFaceImageModelSearchView::updateSearchControls()
{
    // Length is counted in graphemes, so an emoji built from several code points counts as one. A
    // query of exactly longestQuery still leaves the button enabled.
    m_parts.search->setEnabled(!m_isSearching
                               && unicodetext::graphemeCount(m_parts.field->text())
                                      <= HuggingFaceHubSearchClient::longestQuery);
    m_parts.progress->setVisible(m_isSearching);
    m_parts.search->setDefault(true);
}

void HuggingFaceImageModelSearchView::updateResults()
{
    const QString query = m_parts.field->text().trimmed();
    // An empty list counts as “nothing found” only once a search has ended: during the first
    // search m_hasSearched is still false, and during later ones m_isSearching is true. When the
    // helper returns false there are no rows to build.
    if (!modelSearchSheet::showOutcome(m_parts, *this, m_searchError,
                                       m_hasSearched && m_results.isEmpty() && !m_isSearching, query))
        return;
    // Rows are rebuilt only when the results change, not while a new search runs.
    if (m_isSearching && !m_downloadButtons.isEmpty())
        return;
    modelSearchSheet::clearRows(m_parts);
    // These entries refer to buttons inside the rows just cleared, so both are emptied together
    // before updateDownloadButtons() walks the list again.
    m_downloadButtons.clear();
    for (qsizetype index = 0; index < m_results.size(); ++index)
        m_parts.listLayout->insertWidget(int(index), resultRow(m_results[index]));
    updateDownloadButtons();
}

// Builds one row and records its button in m_downloadButtons as a side effect. The button's
// enabled state is not settled here, so the caller must run updateDownloadButtons() once the rows
// are in.
QWidget *HuggingFaceImageModelSearchView::resultRow(const HuggingFaceHubImageModel &result)
{
    auto *row = new QWidget(m_parts.list);
    row->setObjectName(u"hub-result"_s);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(12);
    auto *details = new QVBoxLayout;
    details->setSpacing(5);
    QLabel *name = settingsParts::plainLabel(result.repositoryID, TextStyle::headline, row);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name->setWordWrap(true);
    details->addWidget(name);
    auto *facts = new QHBoxLayout;
    facts->setSpacing(12);
    facts->addWidget(settingsParts::symbolCaption(u"cpu"_s, rawValue(result.baseModel), row));
    // Counts follow the widget's locale, so 12345 reads 12,345 in US English.
    facts->addWidget(
        settingsParts::symbolCaption(u"arrow.down.circle"_s, locale().toString(qlonglong(result.downloads)), row));
    facts->addWidget(settingsParts::symbolCaption(u"heart"_s, locale().toString(qlonglong(result.likes)), row));
    QLabel *license = settingsParts::plainLabel(
        u"License: "_s + (result.license ? *result.license : u"review model card"_s), TextStyle::caption, row);
    license->setObjectName(u"hub-result-license"_s);
    license->setForegroundRole(QPalette::PlaceholderText);
    facts->addWidget(license);
    facts->addStretch(1);
    details->addLayout(facts);
    if (result.isGated) {
        QLabel *gated = settingsParts::plainLabel(u"Access terms must be accepted on Hugging Face first"_s,
                                                  TextStyle::caption, row);
        gated->setObjectName(u"hub-result-gated"_s);
        settingsParts::setTextColor(*gated, settingsParts::warningColor(palette()));
        auto *line = new QHBoxLayout;
        auto *lock = new QLabel(row);
        // The lock is drawn at the height of the warning text and at the screen's pixel ratio, so
        // the two line up and the icon stays sharp.
        lock->setPixmap(settingsParts::tintedSymbol(u"lock"_s, settingsParts::warningColor(palette()),
                                                    gated->fontMetrics().height(), devicePixelRatioF()));
        line->addWidget(lock);
        line->addWidget(gated, 1);
        details->addLayout(line);
    }
    layout->addLayout(details, 1);
    QUrl page = huggingFaceHubOrigin();
    page.setPath(u"/"_s + result.repositoryID);
    // The identifier becomes the page path, so “owner/name” gives /owner/name. An empty one would
    // point at the Hub's front page, so no link is added.
    if (page.isValid() && !result.repositoryID.isEmpty()) {
        QPushButton *link = settingsParts::linkButton(result.isGated ? u"Review Access…"_s : u"Model Card"_s,
                                                      u"hub-result-link"_s, page, row);
        settingsParts::styleLink(*link, palette());
        layout->addWidget(link, 0, Qt::AlignTop);
    }
    QPushButton *download = settingsParts::button(u"Download…"_s, u"hub-result-download"_s, row);
    download->setAccessibleName(u"Download "_s + result.repositoryID);
    // The result is captured by value because m_results is replaced by the next search.
    connect(download, &QPushButton::clicked, this, [this, result] { requestDownload(result); });
    layout->addWidget(download, 0, Qt::AlignTop);
    m_downloadButtons.append({download, result});
    return row;
}

// A button is enabled only if the model is not gated, no stack operation is running and the image
// runtime is installed. The runtime is asked about on each call, so an installation shows at the
// next update.
void HuggingFaceImageModelSearchView::updateDownloadButtons()
{
    const bool runtimeInstalled = m_imageRuntimeIsInstalled && m_imageRuntimeIsInstalled();
    for (const auto &[button, result] : std::as_const(m_downloadButtons))
        button->setEnabled(!result.isGated && !m_model.isWorking() && runtimeInstalled);
}

void HuggingFaceImageModelSearchView::updateFooter()
{
    m_footerProgress->setVisible(m_model.isWorking());
    m_footerMessage->setText(m_model.message());
    // The failure colour waits until work has stopped: while a new operation runs, an earlier
    // failure does not tint its progress message.
    const QColor color = m_model.lastOperationFailed() && !m_model.isWorking()
                             ? settingsParts::errorColor(palette())
                             : palette().color(QPalette::PlaceholderText);
    settingsParts::setTextColor(*m_footerMessage, color);
    m_footerProgress->setAccessibleName(m_model.message());
}

void HuggingFaceImageModelSearchView::requestDownload(const HuggingFaceHubImageModel &model)
{
    // Further requests are ignored while a confirmation is recorded, so the pending model cannot
    // be swapped under an open box.
    if (m_confirmation)
        return;
    m_pendingDownload = model;
    const QUrl folder = m_model.selectedImageHubCache();
    // An empty URL means no folder is selected and becomes an absent value, which picks the
    // general sentence in the text.
    const HubDownloadConfirmation texts =
        confirmation(model, folder.isEmpty() ? std::nullopt : std::optional<QUrl>(folder));
    auto *box = new QMessageBox(QMessageBox::NoIcon, texts.title, texts.title, QMessageBox::NoButton, this);
    box->setObjectName(u"hub-download-confirmation"_s);
    box->setInformativeText(texts.message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *confirm = box->addButton(texts.confirmTitle, QMessageBox::AcceptRole);
    confirm->setObjectName(u"hub-download-confirm"_s);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setText(u"Cancel"_s);
    // Escape and closing the box count as Cancel, so neither can start a download.
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        // Takes the pending model and clears it in one step, whichever way the box closes, so a
        // cancelled choice does not linger. The download then needs both the confirm button and a
        // pending model.
        std::optional<HuggingFaceHubImageModel> pending = std::exchange(m_pendingDownload, std::nullopt);
        if (box->clickedButton() == confirm && pending)
            m_model.downloadLocalImageModel(*pending);
    });
    m_confirmation = box;
    fitMessageBoxTitle(*box);
    // Opening returns at once instead of blocking; the answer arrives through the finished handler
    // above.
    box->open();
}

} // namespace tessary
