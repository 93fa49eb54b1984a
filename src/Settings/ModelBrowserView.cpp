/*
 * Shows the model browser: a search field, route and capability filters, and a list of models and
 * provider searches grouped by provider. Changing a filter stores its value and calls
 * rebuildList(), which discards the list's widgets and makes new ones from
 * ModelBrowserSection::build(). An optional search controller reports changes that refresh the
 * confirmation page at once and the list on a later turn of the event loop. The browse, download
 * and confirmation pages share one stack, and the current page itself records which is open.
 * m_rows holds the keyboard-reachable rows in visual order, and eventFilter() and makeTabStop()
 * rely on it matching the list.
 */
#include "ModelBrowserView.h"

#include "AccessibilityAnnouncement.h"
#include "DetachedTask.h"
#include "ModelBrowserRow.h"
#include "ModelBrowserSearchController.h"
#include "ModelBrowserSection.h"
#include "ModelSearchRows.h"
#include "RuntimeIdentifiers.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

namespace tessary {

namespace {

// The order of the enum's value table becomes the order of the sections in the list.
QList<ProviderID> allProviders()
{
    QList<ProviderID> providers;
    for (const auto &entry : RawValueEnum<ProviderID>::values)
        providers.append(entry.first);
    return providers;
}

// Plain text format keeps names and messages that come from elsewhere from being read as markup:
// "<b>" shows as typed.
QLabel *label(const QString &text, TextStyle style, std::optional<QFont::Weight> weight, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    ScaledTextStyleFont::apply(*result, style, weight);
    return result;
}

// Only makes the button checkable; whether buttons exclude each other is up to the group they are
// put in.
QToolButton *toggle(const QString &text, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ScaledTextStyleFont::apply(*button, TextStyle::body);
    return button;
}

} // namespace

// m_list is constructed on m_listContent, so the class must declare m_listContent first: members
// are initialised in declaration order, not in the order written here. m_listContent has no parent
// until the scroll area takes it over.
ModelBrowserView::ModelBrowserView(QList<ModelDescriptor> models, QList<ProviderWorkspaceAvailability> availability,
                                   std::optional<ModelID> selectedModelID, SelectAction onSelect,
                                   DownloadAction onDownloadLocalModel, QWidget *parent)
    : QWidget(parent)
    , m_models(std::move(models))
    , m_availability(std::move(availability))
    , m_selectedModelID(std::move(selectedModelID))
    , m_onSelect(std::move(onSelect))
    , m_onDownloadLocalModel(std::move(onDownloadLocalModel))
    , m_search(new QLineEdit(this))
    , m_routes(new QButtonGroup(this))
    , m_listContent(new QWidget)
    , m_list(new QVBoxLayout(m_listContent))
{
    setObjectName(QStringLiteral("model-browser"));
    setAccessibleName(QStringLiteral("Choose Model"));
    setFixedWidth(560);
    setMinimumHeight(520);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Holds the browse page from the start; the download and confirmation pages are added when
    // first needed.
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);
    m_browsePage = new QWidget(m_pages);
    m_pages->addWidget(m_browsePage);
    auto *layout = new QVBoxLayout(m_browsePage);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("Choose Model"), TextStyle::title3, QFont::DemiBold, this), 1,
                      Qt::AlignVCenter);
    // Without a download action there is no button, and setShowsDownload() refuses to open the
    // page as well.
    if (m_onDownloadLocalModel) {
        auto *download =
            new QPushButton(symbolIcon(QStringLiteral("arrow.down.circle")), QStringLiteral("Download…"), this);
        download->setObjectName(QStringLiteral("model-browser-download"));
        // Inside a dialog a push button is auto-default, and Return in the search field could then
        // press it.
        download->setAutoDefault(false);
        ScaledTextStyleFont::apply(*download, TextStyle::body);
        connect(download, &QPushButton::clicked, this, [this] { setShowsDownload(true); });
        header->addWidget(download, 0, Qt::AlignVCenter);
    }
    layout->addLayout(header);

    m_search->setPlaceholderText(QStringLiteral("Search model ID, name, or provider"));
    m_search->setAccessibleName(QStringLiteral("Search models"));
    m_search->setObjectName(QStringLiteral("model-browser-search"));
    m_search->setClearButtonEnabled(true);
    // The field and the filters follow the text size like the list below them.
    ScaledTextStyleFont::apply(*m_search, TextStyle::body);
    connect(m_search, &QLineEdit::textChanged, this, &ModelBrowserView::setSearchText);
    layout->addWidget(m_search);

    auto *routeRow = new QHBoxLayout;
    routeRow->setSpacing(0);
    auto *routeBox = new QWidget(this);
    routeBox->setAccessibleName(QStringLiteral("Route"));
    routeBox->setLayout(routeRow);
    for (ModelBrowserRoute route : allModelBrowserRoutes) {
        QToolButton *button = toggle(rawValue(route), routeBox);
        button->setObjectName(QStringLiteral("model-browser-route-") + rawValue(route).toLower());
        button->setChecked(route == m_route);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The route's integer value serves as the button's id, and the idClicked handler casts it
        // back.
        m_routes->addButton(button, int(route));
        routeRow->addWidget(button);
    }
    m_routes->setExclusive(true);
    connect(m_routes, &QButtonGroup::idClicked, this, [this](int id) { setRouteFilter(ModelBrowserRoute(id)); });
    layout->addWidget(routeBox);

    auto *capabilityRow = new QHBoxLayout;
    static const std::array<std::pair<ModelCapability, const char *>, 4> capabilities{{
        {ModelCapability::tools, "Tools"},
        {ModelCapability::vision, "Vision"},
        {ModelCapability::reasoningSummaries, "Reasoning"},
        {ModelCapability::images, "Images"},
    }};
    for (const auto &[capability, text] : capabilities) {
        QToolButton *button = toggle(QString::fromLatin1(text), this);
        button->setObjectName(QStringLiteral("model-browser-capability-") + QString::fromLatin1(text).toLower());
        // toggled reports the new state, which setCapabilityRequired() takes as it is. These
        // buttons are in no group, so several capabilities can be required together.
        connect(button, &QToolButton::toggled, this,
                [this, capability = capability](bool on) { setCapabilityRequired(capability, on); });
        capabilityRow->addWidget(button);
    }
    capabilityRow->addStretch(1);
    layout->addLayout(capabilityRow);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("model-browser-list"));
    scroll->setAccessibleName(QStringLiteral("Models"));
    // Its rows are the Tab stop; the area itself is not one.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::StyledPanel);
    scroll->setMinimumHeight(300);
    // Rows wrap to the list's width: at a large text size the list grows down, never sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Ignoring the horizontal size hint lets the content shrink to the viewport's width; otherwise
    // a long line could make it wider than the list, with no scroll bar to reach the rest.
    m_listContent->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_list->setContentsMargins(8, 8, 8, 8);
    m_list->setSpacing(2);
    scroll->setWidget(m_listContent);
    layout->addWidget(scroll, 1);

    rebuildList();
}

// Attaches, replaces or, with a null source, removes the provider searches. The old controller is
// deleted first, which also ends its connection to this view.
void ModelBrowserView::setSearch(std::shared_ptr<ModelBrowserSearchSource> source,
                                 std::function<void()> onSearchAdopted, std::function<void(const QString &)> announce)
{
    delete m_searchController;
    m_searchController = nullptr;
    m_onSearchAdopted = std::move(onSearchAdopted);
    if (source) {
        if (!announce) {
            // The default announcer is handed to the controller, so it holds a guarded pointer and
            // says nothing once the view is gone.
            QPointer<ModelBrowserView> self(this);
            announce = [self](const QString &text) {
                if (self)
                    AccessibilityAnnouncement::post(*self, text);
            };
        }
        m_searchController = new ModelBrowserSearchController(std::move(source), std::move(announce), this);
        // The confirmation page can change at once because it deletes no widgets; the list has to
        // wait for scheduleRebuild().
        connect(m_searchController, &ModelBrowserSearchController::changed, this, [this] {
            updateConfirmation();
            scheduleRebuild();
        });
    }
    // Done directly, not scheduled: the search rows on show were made with the previous controller
    // and must not outlast this call.
    rebuildList();
}

void ModelBrowserView::scheduleRebuild()
{
    // After the press that changed the search has returned: a rebuild deletes its button.
    if (m_rebuildScheduled)
        return;
    // Further changes before the timer fires find the flag set, so a burst of them costs one
    // rebuild.
    m_rebuildScheduled = true;
    // Passing the view as context drops the call if the view is destroyed first. The flag is
    // cleared before rebuilding so that a change raised meanwhile can schedule another round.
    QTimer::singleShot(0, this, [this] {
        m_rebuildScheduled = false;
        rebuildList();
    });
}

// Brings the page in line with the controller's pending confirmation: opens it, refreshes its
// texts or returns to browsing. It can be called repeatedly in the same state.
void ModelBrowserView::updateConfirmation()
{
    // There are two levels to test: a null pointer means there is no controller, an empty optional
    // that nothing awaits confirmation.
    const auto *pending = m_searchController ? &m_searchController->pendingConfirmation() : nullptr;
    if (!pending || !*pending) {
        // Checks the current page so that a search change with nothing pending does not throw the
        // user out of the download page.
        if (m_confirmationSheet && m_pages->currentWidget() == m_confirmationSheet) {
            m_pages->setCurrentWidget(m_browsePage);
            m_search->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    // The widgets are built once and kept; the texts are set further down on each call, since the
    // next confirmation may be for another model.
    if (!m_confirmationSheet) {
        m_confirmationSheet = new QWidget(m_pages);
        m_confirmationSheet->setObjectName(QStringLiteral("model-search-confirmation"));
        m_pages->addWidget(m_confirmationSheet);
        auto *outer = new QVBoxLayout(m_confirmationSheet);
        auto *sheet = new QFrame(m_confirmationSheet);
        sheet->setFrameShape(QFrame::StyledPanel);
        sheet->setAccessibleName(QStringLiteral("Confirm download"));
        outer->addWidget(sheet);
        outer->addStretch(1);
        auto *layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(14);
        m_confirmationTitle = label(QString(), TextStyle::title3, QFont::DemiBold, sheet);
        m_confirmationTitle->setObjectName(QStringLiteral("model-search-confirmation-title"));
        layout->addWidget(m_confirmationTitle);
        m_confirmationMessage = label(QString(), TextStyle::body, std::nullopt, sheet);
        m_confirmationMessage->setObjectName(QStringLiteral("model-search-confirmation-message"));
        layout->addWidget(m_confirmationMessage);
        auto *buttons = new QHBoxLayout;
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
        cancel->setObjectName(QStringLiteral("model-search-confirmation-cancel"));
        m_confirmationButton = new QPushButton(sheet);
        m_confirmationButton->setObjectName(QStringLiteral("model-search-confirmation-confirm"));
        for (QPushButton *button : {cancel, m_confirmationButton}) {
            button->setAutoDefault(false);
            ScaledTextStyleFont::apply(*button, TextStyle::body);
        }
        buttons->addWidget(cancel);
        buttons->addStretch(1);
        buttons->addWidget(m_confirmationButton);
        layout->addLayout(buttons);
        // Cancel only clears the pending state. The page turns back in updateConfirmation(), when
        // that finds nothing pending.
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (m_searchController)
                m_searchController->clearPendingConfirmation();
        });
        connect(m_confirmationButton, &QPushButton::clicked, this, &ModelBrowserView::confirmPendingAdoption);
    }
    const ModelSearchConfirmation &confirmation = (*pending)->confirmation;
    m_confirmationTitle->setText(confirmation.title);
    m_confirmationMessage->setText(confirmation.message);
    m_confirmationButton->setText(confirmation.confirmTitle);
    m_confirmationSheet->setAccessibleDescription(confirmation.message);
    // Focus moves only when the page is turned. A change that arrives while it is already open
    // must not pull focus from Cancel.
    if (m_pages->currentWidget() != m_confirmationSheet) {
        m_pages->setCurrentWidget(m_confirmationSheet);
        m_confirmationButton->setFocus(Qt::OtherFocusReason);
    }
}

void ModelBrowserView::confirmPendingAdoption()
{
    if (!m_searchController || !m_searchController->pendingConfirmation())
        return;
    // Either object can be destroyed before the task runs or while it waits, so both are held by
    // guarded pointers and tested again before use.
    QPointer<ModelBrowserSearchController> controller(m_searchController);
    QPointer<ModelBrowserView> self(this);
    // Copied now, so the task confirms the result the user saw even if the pending confirmation
    // changes before it runs.
    const ModelSearchResult result = m_searchController->pendingConfirmation()->result;
    startDetached([controller, self, result]() -> QCoro::Task<> {
        if (!controller)
            co_return;
        const std::optional<ModelSearchAdoptionOutcome> outcome = co_await controller->confirmPendingAdoption(result);
        // An empty outcome, or one that does not close the browser, leaves it open without notice.
        if (self && outcome && outcome->closesBrowser() && self->m_onSearchAdopted)
            self->m_onSearchAdopted();
    });
}

void ModelBrowserView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A closed browser leaves no catalogue search running.
    if (m_searchController)
        m_searchController->cancelAll();
}

// Serves both typing in the field and callers that set the text from code.
void ModelBrowserView::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    // Stored before the field is updated: setText() emits textChanged, which calls this method
    // again, and the comparison above then ends that inner call. The list is rebuilt once, not
    // twice.
    m_searchText = text;
    if (m_search->text() != text)
        m_search->setText(text);
    rebuildList();
}

void ModelBrowserView::setRouteFilter(ModelBrowserRoute route)
{
    if (m_route == route)
        return;
    m_route = route;
    // setChecked() does not emit idClicked, so this does not come back here; the exclusive group
    // unchecks the previous button.
    if (QAbstractButton *button = m_routes->button(int(route)))
        button->setChecked(true);
    rebuildList();
}

void ModelBrowserView::setCapabilityRequired(ModelCapability capability, bool required)
{
    // Returns when the set already agrees with the request, which saves a rebuild.
    if (m_requiredCapabilities.contains(capability) == required)
        return;
    if (required)
        m_requiredCapabilities.insert(capability);
    else
        m_requiredCapabilities.remove(capability);
    rebuildList();
}

// Gives the provider's name and the reason, as in "Name: Unavailable" when no explanation was
// recorded.
QString ModelBrowserView::attentionText(const ProviderWorkspaceAvailability &availability)
{
    return displayName(availability.providerID) + QStringLiteral(": ")
           + availability.explanation.value_or(QStringLiteral("Unavailable"));
}

// Blanks around the typed text do not count against it, so a pasted identifier with a trailing
// space still enables the button.
bool ModelBrowserView::canDownload(const QString &typed)
{
    return isValidLocalModelID(typed.trimmed());
}

// Read from the current page instead of a separate flag, so the two cannot disagree. It is false
// until the page has been built.
bool ModelBrowserView::showsDownload() const
{
    return m_downloadSheet && m_pages->currentWidget() == m_downloadSheet;
}

void ModelBrowserView::setShowsDownload(bool shows)
{
    if (!m_onDownloadLocalModel || shows == showsDownload())
        return;
    // Focus returns to the button that opened the page. It is looked up by object name, so the
    // name set in the constructor must stay the same.
    if (!shows) {
        m_pages->setCurrentWidget(m_browsePage);
        if (QWidget *download = findChild<QWidget *>(QStringLiteral("model-browser-download")))
            download->setFocus();
        return;
    }
    if (!m_downloadSheet)
        buildDownloadSheet();
    // Brings back what was typed last time, since m_downloadModelID survives closing the page.
    m_downloadField->setText(m_downloadModelID);
    // Set explicitly because setText() emits no textChanged when the text is unchanged, as on
    // reopening with the same entry.
    m_downloadButton->setEnabled(canDownload(m_downloadModelID));
    m_pages->setCurrentWidget(m_downloadSheet);
    m_downloadField->setFocus();
}

// Called once, by setShowsDownload(), which fills the field afterwards and reuses the page from
// then on.
void ModelBrowserView::buildDownloadSheet()
{
    m_downloadSheet = new QWidget(m_pages);
    m_downloadSheet->setObjectName(QStringLiteral("ollama-download-sheet"));
    m_pages->addWidget(m_downloadSheet);
    auto *outer = new QVBoxLayout(m_downloadSheet);
    auto *sheet = new QFrame(m_downloadSheet);
    sheet->setFrameShape(QFrame::StyledPanel);
    sheet->setMaximumWidth(460);
    // Centred by stretches rather than by alignment: an aligned widget gets its size hint,
    // which leaves no height for the explanation's wrapped lines.
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    // With stretches of 1, 100 and 1 the sheet takes nearly all the width until it reaches its
    // maximum of 460; what is left over is split evenly between the two sides.
    centred->addWidget(sheet, 100);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addWidget(label(QStringLiteral("Download Ollama Model"), TextStyle::title2, QFont::DemiBold, sheet));
    QLabel *explanation = label(QStringLiteral("Enter an exact Ollama model ID. The download begins only after "
                                               "confirmation and may use substantial disk space."),
                                TextStyle::body, std::nullopt, sheet);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation);

    m_downloadField = new QLineEdit(sheet);
    m_downloadField->setObjectName(QStringLiteral("ollama-download-model-id"));
    m_downloadField->setPlaceholderText(defaultDownloadModelID);
    m_downloadField->setAccessibleName(QStringLiteral("Ollama model ID"));
    ScaledTextStyleFont::apply(*m_downloadField, TextStyle::body);
    layout->addWidget(m_downloadField);

    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    cancel->setObjectName(QStringLiteral("ollama-download-cancel"));
    cancel->setAutoDefault(false);
    m_downloadButton = new QPushButton(QStringLiteral("Download"), sheet);
    m_downloadButton->setObjectName(QStringLiteral("ollama-download-confirm"));
    m_downloadButton->setAutoDefault(false);
    for (QPushButton *button : {cancel, m_downloadButton})
        ScaledTextStyleFont::apply(*button, TextStyle::body);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_downloadButton);
    layout->addLayout(buttons);

    connect(m_downloadField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_downloadModelID = text;
        // This governs the Return key too: it clicks the button, and click() does nothing on a
        // disabled one.
        m_downloadButton->setEnabled(canDownload(text));
    });
    // Return in the field is the Download button's key.
    connect(m_downloadField, &QLineEdit::returnPressed, m_downloadButton, &QPushButton::click);
    connect(cancel, &QPushButton::clicked, this, [this] { setShowsDownload(false); });
    connect(m_downloadButton, &QPushButton::clicked, this, [this] {
        if (!canDownload(m_downloadModelID))
            return;
        // As typed: the download trims it itself.
        if (m_onDownloadLocalModel)
            m_onDownloadLocalModel(m_downloadModelID);
        // The page closes as soon as the identifier is handed over, without waiting for the
        // download.
        setShowsDownload(false);
    });
}

// Focus that is already inside the browser is left where it is.
void ModelBrowserView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Opened, the browser takes the focus in its search field, as a menu would.
    if (!isAncestorOf(QApplication::focusWidget()))
        m_search->setFocus(Qt::PopupFocusReason);
}

// Keeps one row in the Tab order so that Tab passes the list in a single step. The others keep
// click focus and are reached by mouse or arrow keys. A null row leaves no Tab stop, which is what
// an empty list needs.
void ModelBrowserView::makeTabStop(QWidget *row)
{
    for (QWidget *other : std::as_const(m_rows))
        other->setFocusPolicy(other == row ? Qt::StrongFocus : Qt::ClickFocus);
}

// Handles the keyboard for the rows in m_rows; events of other objects, and keys not named here,
// go on to the base class.
bool ModelBrowserView::eventFilter(QObject *watched, QEvent *event)
{
    auto *row = qobject_cast<QWidget *>(watched);
    const qsizetype at = row ? m_rows.indexOf(row) : -1;
    // However a row got the focus, it becomes the Tab stop, so tabbing out of the list and back
    // returns to it.
    if (at >= 0 && event->type() == QEvent::FocusIn)
        makeTabStop(row);
    if (at >= 0 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        qsizetype target = -1;
        switch (key->key()) {
        case Qt::Key_Up:
            // The target is clamped to the list: with three rows, Down on index 2 gives min(2, 3)
            // = 2, and Up on index 0 gives max(0, -1) = 0. The key is consumed there too, so focus
            // does not leave the list.
            target = std::max<qsizetype>(0, at - 1);
            break;
        case Qt::Key_Down:
            target = std::min<qsizetype>(m_rows.size() - 1, at + 1);
            break;
        case Qt::Key_Home:
            target = 0;
            break;
        case Qt::Key_End:
            target = m_rows.size() - 1;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The cast is unchecked, so whatever is added to m_rows must derive from
            // QAbstractButton.
            static_cast<QAbstractButton *>(row)->click();
            return true;
        default:
            break;
        }
        if (target >= 0) {
            m_rows[target]->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Replaces the whole list from the current filters and search state. It deletes every row, so it
// must not run inside a handler of one of those rows; scheduleRebuild() exists for that.
void ModelBrowserView::rebuildList()
{
    // Has to be read before the rows are deleted, because deleting the focused one loses the
    // answer.
    const bool listHadFocus = m_listContent->isAncestorOf(QApplication::focusWidget());
    // Emptied before the widgets go, so that a focus event during deletion finds no row in
    // eventFilter() and no deleted row stays in the list.
    m_rows.clear();
    // takeAt() hands over the layout item, and a widget item does not own its widget, so both are
    // deleted. Spacings and the final stretch have no widget.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        delete item;
    }

    // Without a controller the targets and phases are empty, which yields sections of models only.
    const QList<ModelBrowserSection> sections = ModelBrowserSection::build(
        m_models, m_searchText, m_route, m_requiredCapabilities,
        m_searchController ? m_searchController->source().searchTargets() : QList<ModelSearchTarget>(),
        m_searchController ? m_searchController->phases() : std::map<ModelSearchTargetID, ModelSearchPhase>(),
        allProviders());
    // The search rows receive this callback, and an adoption can end after the browser has gone,
    // so it holds a guarded pointer.
    QPointer<ModelBrowserView> self(this);
    const auto onSearchAdopted = [self] {
        if (self && self->m_onSearchAdopted)
            self->m_onSearchAdopted();
    };
    for (const ModelBrowserSection &section : sections) {
        QLabel *header = label(displayName(section.providerID), TextStyle::subheadline, QFont::DemiBold, m_listContent);
        header->setForegroundRole(QPalette::PlaceholderText);
        m_list->addWidget(header);
        for (const ModelDescriptor &model : section.models) {
            auto *row = new ModelBrowserRow(model, m_selectedModelID && model.id == *m_selectedModelID, m_listContent);
            // The identifier is captured by value: model refers into sections, which is gone when
            // the click comes.
            connect(row, &ModelBrowserRow::clicked, this, [this, id = model.id] {
                if (m_onSelect)
                    m_onSelect(id);
            });
            row->installEventFilter(this);
            m_rows.append(row);
            m_list->addWidget(row);
        }
        if (m_searchController) {
            for (const ModelBrowserSearchRow &search : section.searches) {
                for (QWidget *widget :
                     modelSearchRows(search, *m_searchController, m_selectedModelID, onSearchAdopted, m_listContent)) {
                    // Found models join the listed ones: one Tab stop, arrow keys between rows.
                    if (qobject_cast<ModelSearchResultRow *>(widget)) {
                        widget->installEventFilter(this);
                        m_rows.append(widget);
                    }
                    m_list->addWidget(widget);
                }
            }
        }
    }
    // No section means neither a model nor a search row fits the filters. When only search rows
    // remain, the branch below puts a short note under them instead.
    if (sections.isEmpty()) {
        auto *placeholder = new QWidget(m_listContent);
        placeholder->setObjectName(QStringLiteral("model-browser-empty"));
        auto *placeholderLayout = new QVBoxLayout(placeholder);
        auto *icon = new SymbolLabel(QStringLiteral("magnifyingglass"), 32, placeholder);
        placeholderLayout->addWidget(icon);
        QLabel *title = label(QStringLiteral("No matching models"), TextStyle::title3, QFont::DemiBold, placeholder);
        title->setAlignment(Qt::AlignCenter);
        placeholderLayout->addWidget(title);
        m_list->addWidget(placeholder);
    } else if (const std::optional<QString> note = ModelBrowserSection::emptyListMessage(sections)) {
        QLabel *noteLabel = label(*note, TextStyle::callout, std::nullopt, m_listContent);
        noteLabel->setForegroundRole(QPalette::PlaceholderText);
        m_list->addWidget(noteLabel);
    }

    // Unavailable providers are listed whatever the query and filters are, even below the empty
    // placeholder.
    if (!m_availability.isEmpty()) {
        QLabel *header =
            label(QStringLiteral("Needs attention"), TextStyle::subheadline, QFont::DemiBold, m_listContent);
        header->setForegroundRole(QPalette::PlaceholderText);
        m_list->addSpacing(8);
        m_list->addWidget(header);
        for (const ProviderWorkspaceAvailability &entry : m_availability) {
            auto *row = new QWidget(m_listContent);
            row->setObjectName(QStringLiteral("model-browser-attention"));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(6, 2, 6, 2);
            auto *icon = new SymbolLabel(QStringLiteral("exclamationmark.circle"), 16, row);
            rowLayout->addWidget(icon, 0, Qt::AlignTop);
            QLabel *text = label(attentionText(entry), TextStyle::body, std::nullopt, row);
            text->setForegroundRole(QPalette::PlaceholderText);
            rowLayout->addWidget(text, 1);
            m_list->addWidget(row);
        }
    }
    // Takes up the spare height so that a short list stays at the top.
    m_list->addStretch(1);

    // The first row is the Tab stop unless the selected model is listed. Only rows of the user's
    // own models are asked, so a found model never takes precedence here.
    QWidget *stop = m_rows.isEmpty() ? nullptr : m_rows.first();
    for (QWidget *row : std::as_const(m_rows)) {
        if (const auto *listed = qobject_cast<ModelBrowserRow *>(row); listed && listed->isSelectedModel())
            stop = row;
    }
    makeTabStop(stop);
    // Focus is given back only if the list had it; while the user types, it must stay in the
    // search field.
    if (listHadFocus && stop)
        stop->setFocus(Qt::OtherFocusReason);
}

} // namespace tessary
