#include "RunwareModelSearchView.h"

#include "AccessibilityAnnouncement.h"
#include "DetachedTask.h"
#include "ProviderSettingsStore.h"
#include "RunwareDiscoveredModelStore.h"
#include "RunwareModelSearch.h"
#include "SettingsParts.h"
#include "UnicodeText.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBoundaryFinder>

namespace tessary {

using namespace Qt::StringLiterals;

RunwareModelSearchView::RunwareModelSearchView(ProviderSettingsStore &settings,
                                               std::function<QCoro::Task<>()> onSelected,
                                               std::shared_ptr<RunwareModelSearching> searchClient,
                                               std::shared_ptr<RunwareDiscoveredModelStore> store, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_onSelected(std::move(onSelected))
    , m_client(std::move(searchClient))
    , m_store(std::move(store))
{
    setObjectName(u"runware-model-search"_s);
    setWindowTitle(u"Find Runware Models"_s);
    setMinimumSize(760, 560);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    m_parts = modelSearchSheet::addParts(
        *this, *layout, u"runware-search"_s, u"Find Runware Models"_s,
        [](QWidget *parent) {
            QLabel *explanation = settingsParts::plainLabel(
                u"Searches public Runware checkpoints. Choosing a model keeps its AIR id on this computer and sets it "
                u"as the default image model."_s,
                TextStyle::body, parent);
            explanation->setWordWrap(true);
            explanation->setForegroundRole(QPalette::PlaceholderText);
            return explanation;
        },
        u"Search models or AIR id"_s);
    m_parts.done->setAutoDefault(false);
    m_parts.field->setText(m_query);
    // Return searches even while the button is disabled for a long query: the client explains.
    connect(m_parts.field, &QLineEdit::returnPressed, this, &RunwareModelSearchView::search);
    connect(m_parts.field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        update();
    });
    m_parts.search->setDefault(true);
    connect(m_parts.search, &QPushButton::clicked, this, &RunwareModelSearchView::search);

    auto *footer = new QHBoxLayout;
    m_footer = settingsParts::plainLabel(QString(), TextStyle::caption, this);
    m_footer->setObjectName(u"runware-search-footer"_s);
    m_footer->setWordWrap(true);
    m_footer->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(m_footer, 1);
    QPushButton *docs = settingsParts::linkButton(u"Runware AIR docs"_s, u"runware-search-docs"_s,
                                                  QUrl(u"https://runware.ai/docs/en/getting-started/models"_s), this);
    ScaledTextStyleFont::apply(*docs, TextStyle::caption);
    settingsParts::styleLink(*docs, palette());
    footer->addWidget(docs);
    layout->addLayout(footer);
    update();
}

RunwareModelSearchView::~RunwareModelSearchView() = default;

QSize RunwareModelSearchView::sizeHint() const
{
    return QSize(820, 620);
}

bool RunwareModelSearchView::isPreviewModel(const RunwareSearchModel &model)
{
    return model.air.toLower() == RunwareDiscoveredModelStore::hiddenPreviewModel;
}

void RunwareModelSearchView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_hasSearched)
        search();
}

void RunwareModelSearchView::search()
{
    if (m_isSearching)
        return;
    m_isSearching = true;
    m_searchError.reset();
    m_statusMessage.reset();
    update();
    startDetached(performSearch());
}

QCoro::Task<> RunwareModelSearchView::performSearch()
{
    // Nothing cancels a search; a sheet closed meanwhile only stops showing its outcome.
    QPointer<RunwareModelSearchView> self(this);
    ProviderSettingsStore &settings = m_settings;
    const std::shared_ptr<RunwareModelSearching> client = m_client;
    const QString query = m_query;
    QList<RunwareSearchModel> found;
    std::optional<QString> failure;
    try {
        const std::optional<QString> key = co_await settings.credential(ProviderID::runware);
        if (!key || key->isEmpty())
            throw RunwareModelSearchError(RunwareModelSearchError::Case::missingCredential);
        found = co_await client->search(query, *key);
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (!self)
        co_return;
    m_results = failure ? QList<RunwareSearchModel>() : std::move(found);
    m_hasSearched = true;
    m_searchError = failure;
    m_isSearching = false;
    update();
    Q_EMIT searchFinished();
}

void RunwareModelSearchView::useModel(const RunwareSearchModel &model)
{
    const QList<RunwareSearchModel> kept = m_store->add(model);
    const bool isKept = std::any_of(kept.begin(), kept.end(),
                                    [&model](const RunwareSearchModel &stored) { return stored.air == model.air; });
    if (!isKept) {
        m_statusMessage = u"Runware described this model in a way Tessary can’t keep."_s;
        update();
        AccessibilityAnnouncement::post(*this, *m_statusMessage);
        return;
    }
    m_settings.setSelectedImageModel(model.descriptor().id);
    m_statusMessage = u"Saved "_s + model.displayName() + u" and set it as the default image model."_s;
    update();
    AccessibilityAnnouncement::post(*this, *m_statusMessage);
    if (m_onSelected)
        startDetached(m_onSelected);
}

void RunwareModelSearchView::update()
{
    m_parts.search->setEnabled(!m_isSearching && unicodetext::graphemeCount(m_query) <= maximumQueryLength);
    m_parts.progress->setVisible(m_isSearching);
    m_footer->setText(
        m_statusMessage.value_or(u"Requires a Runware API key and data-sharing permission in Providers."_s));

    if (!modelSearchSheet::showOutcome(m_parts, *this, m_searchError,
                                       m_hasSearched && m_results.isEmpty() && !m_isSearching, m_query))
        return;
    // The previous results stay listed while a new search runs.
    if (m_isSearching)
        return;
    modelSearchSheet::clearRows(m_parts);
    for (qsizetype index = 0; index < m_results.size(); ++index)
        m_parts.listLayout->insertWidget(int(index), resultRow(m_results[index]));
}

QWidget *RunwareModelSearchView::resultRow(const RunwareSearchModel &model)
{
    auto *row = new QWidget(m_parts.list);
    row->setObjectName(u"runware-result"_s);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(12);
    auto *details = new QVBoxLayout;
    details->setSpacing(5);
    QLabel *name = settingsParts::plainLabel(model.displayName(), TextStyle::headline, row);
    name->setWordWrap(true);
    details->addWidget(name);
    QLabel *air = settingsParts::plainLabel(model.air, TextStyle::caption, row);
    ScaledTextStyleFont::apply(*air, TextStyle::caption, std::nullopt, FontDesign::monospaced);
    air->setForegroundRole(QPalette::PlaceholderText);
    air->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details->addWidget(air);
    auto *facts = new QHBoxLayout;
    facts->setSpacing(12);
    if (model.architecture && !model.architecture->isEmpty())
        facts->addWidget(settingsParts::symbolCaption(u"cpu"_s, *model.architecture, row));
    facts->addWidget(settingsParts::symbolCaption(u"photo"_s, model.defaultSizeLabel(), row));
    if (model.category && !model.category->isEmpty()) {
        QLabel *category = settingsParts::plainLabel(*model.category, TextStyle::caption, row);
        category->setForegroundRole(QPalette::PlaceholderText);
        facts->addWidget(category);
    }
    facts->addStretch(1);
    details->addLayout(facts);
    if (model.shortDescription && !model.shortDescription->isEmpty()) {
        QLabel *description = settingsParts::captionText(*model.shortDescription, row);
        description->setMaximumHeight(description->fontMetrics().lineSpacing() * 2 + 2);
        details->addWidget(description);
    }
    const bool preview = isPreviewModel(model);
    if (preview) {
        QWidget *note = settingsParts::symbolCaption(
            u"clock.badge.exclamationmark"_s,
            u"Runware currently lists this model as a preview, not a runnable endpoint."_s, row);
        note->setObjectName(u"runware-result-preview"_s);
        for (QLabel *label : note->findChildren<QLabel *>())
            settingsParts::setTextColor(*label, settingsParts::warningColor(palette()));
        details->addWidget(note);
    }
    layout->addLayout(details, 1);
    QPushButton *use = settingsParts::button(u"Use Model"_s, u"runware-result-use"_s, row);
    use->setAutoDefault(false);
    use->setAccessibleName(u"Use "_s + model.displayName());
    use->setEnabled(!preview);
    connect(use, &QPushButton::clicked, this, [this, model] { useModel(model); });
    layout->addWidget(use, 0, Qt::AlignTop);
    return row;
}

} // namespace tessary
