#include "StoryLedgerView.h"

#include "FittingRowLayout.h"
#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "StoryValueText.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "UnicodeText.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

QLabel *ledgerText(const QString &text, TextStyle style, QWidget *parent, std::optional<QFont::Weight> weight = {})
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, style, weight);
    return label;
}

QString historyTitle(qsizetype count)
{
    return u"Closed and earlier history (%1)"_s.arg(count);
}

} // namespace

StoryLedgerView::StoryLedgerView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"story-ledger-pane"_s);
    // The reader's header takes what room it needs first; a short window clips the pane, not it.
    setMinimumHeight(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto *header = new QHBoxLayout;
    QLabel *title = ledgerText(u"Ledger"_s, TextStyle::title2, this, QFont::DemiBold);
    title->setWordWrap(false);
    title->setAccessibleDescription(u"Heading"_s);
    header->addWidget(title, 0, Qt::AlignBaseline);
    header->addStretch(1);
    m_count = ledgerText(u"0 recorded entries"_s, TextStyle::caption, this);
    m_count->setObjectName(u"story-ledger-count"_s);
    m_count->setWordWrap(false);
    setSecondaryTextColor(m_count);
    header->addWidget(m_count, 0, Qt::AlignBaseline);
    layout->addLayout(header);

    QLabel *line = ledgerText(u"Lasting facts and connections. Reading this ledger never changes the story."_s,
                              TextStyle::callout, this);
    setSecondaryTextColor(line);
    layout->addWidget(line);

    auto *controls = new QWidget(this);
    m_search = new QLineEdit(controls);
    m_search->setObjectName(u"story-ledger-search"_s);
    m_search->setPlaceholderText(u"Search ledger"_s);
    m_search->setAccessibleName(u"Search ledger"_s);
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(180);
    ScaledTextStyleFont::apply(*m_search, TextStyle::body);
    connect(m_search, &QLineEdit::textChanged, this, &StoryLedgerView::refilter);
    auto *picker = new QWidget(controls);
    auto *pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    QLabel *kindLabel = ledgerText(u"Kind"_s, TextStyle::body, picker);
    kindLabel->setWordWrap(false);
    pickerLayout->addWidget(kindLabel);
    m_kindPicker = new QComboBox(picker);
    m_kindPicker->setObjectName(u"story-ledger-kind"_s);
    m_kindPicker->setAccessibleName(u"Kind"_s);
    m_kindPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_kindPicker->addItem(u"All"_s);
    ScaledTextStyleFont::apply(*m_kindPicker, TextStyle::body);
    kindLabel->setBuddy(m_kindPicker);
    connect(m_kindPicker, &QComboBox::currentTextChanged, this, [this](const QString &kind) {
        if (!kind.isEmpty() && kind != m_kind) {
            m_kind = kind;
            refilter();
        }
    });
    pickerLayout->addWidget(m_kindPicker);
    new FittingRowLayout(m_search, picker, 12, 8, controls);
    layout->addWidget(controls);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *contentRow = new QHBoxLayout(content);
    contentRow->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(content);
    column->setMaximumWidth(820);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(14);
    auto *current = new QWidget(column);
    m_currentLayout = new QVBoxLayout(current);
    m_currentLayout->setContentsMargins(0, 0, 0, 0);
    m_currentLayout->setSpacing(14);
    columnLayout->addWidget(current);
    m_historySection = new QWidget(column);
    m_historySection->setObjectName(u"story-ledger-history"_s);
    auto *historyLayout = new QVBoxLayout(m_historySection);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    m_historyToggle = new QToolButton(m_historySection);
    m_historyToggle->setObjectName(u"story-ledger-history-toggle"_s);
    m_historyToggle->setCheckable(true);
    m_historyToggle->setAutoRaise(true);
    m_historyToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_historyToggle->setArrowType(Qt::RightArrow);
    m_historyToggle->setFocusPolicy(Qt::StrongFocus);
    ScaledTextStyleFont::apply(*m_historyToggle, TextStyle::headline);
    historyLayout->addWidget(m_historyToggle);
    m_historyRows = new QWidget(m_historySection);
    m_historyLayout = new QVBoxLayout(m_historyRows);
    m_historyLayout->setContentsMargins(0, 12, 0, 0);
    m_historyLayout->setSpacing(14);
    m_historyRows->hide();
    historyLayout->addWidget(m_historyRows);
    connect(m_historyToggle, &QToolButton::toggled, this, [this](bool expanded) {
        m_showsHistory = expanded;
        m_historyToggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        m_historyRows->setVisible(expanded);
        buildMore();
    });
    columnLayout->addWidget(m_historySection);
    columnLayout->addStretch(1);
    contentRow->addWidget(column, 1);
    contentRow->addStretch(0);
    m_scroll->setWidget(content);
    // Rows are made in batches: more when the list scrolls near its end, and while the rows made
    // do not yet fill the view.
    auto nearEnd = [this] {
        const QScrollBar *bar = m_scroll->verticalScrollBar();
        if (bar->value() >= bar->maximum() - 300)
            buildMore();
    };
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, nearEnd);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, nearEnd);
    layout->addWidget(m_scroll, 1);

    m_emptyState = new QWidget(this);
    auto *emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->addStretch(1);
    m_emptySymbol = new SymbolLabel(u"books.vertical"_s, 36, m_emptyState);
    emptyLayout->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
    m_emptyTitle = ledgerText(QString(), TextStyle::title3, m_emptyState, QFont::DemiBold);
    m_emptyTitle->setObjectName(u"story-ledger-empty-title"_s);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyTitle);
    m_emptyDescription = ledgerText(QString(), TextStyle::body, m_emptyState);
    m_emptyDescription->setAlignment(Qt::AlignCenter);
    setSecondaryTextColor(m_emptyDescription);
    emptyLayout->addWidget(m_emptyDescription);
    emptyLayout->addStretch(1);
    layout->addWidget(m_emptyState, 1);

    refilter();
}

bool StoryLedgerView::isClosedStatus(const QString &status)
{
    return status == u"resolved"_s || status == u"superseded"_s || status == u"removed"_s || status == u"recorded"_s;
}

QStringList StoryLedgerView::kindOptions(const QList<StoryLedgerEntryPresentation> &entries)
{
    QStringList kinds;
    for (const StoryLedgerEntryPresentation &entry : entries)
        kinds.append(entry.kind);
    // Plain UTF-16 order is code-point order except across surrogates; compare scalars.
    std::sort(kinds.begin(), kinds.end(), [](const QString &a, const QString &b) {
        const QList<uint> left = a.toUcs4();
        const QList<uint> right = b.toUcs4();
        return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
    });
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    kinds.prepend(u"All"_s);
    return kinds;
}

namespace {

constexpr unicodetext::TextMatchOptions ledgerMatch =
    unicodetext::TextMatch::caseInsensitive | unicodetext::TextMatch::diacriticInsensitive;

QString searchedText(const StoryLedgerEntryPresentation &entry)
{
    return QStringList{entry.source, entry.kind, entry.text, entry.status}.join(u' ');
}

QString queryForm(const QString &query)
{
    const QString trimmed = query.trimmed();
    return trimmed.isEmpty() ? QString() : unicodetext::matchForm(trimmed, ledgerMatch);
}

} // namespace

bool StoryLedgerView::matches(const StoryLedgerEntryPresentation &entry, const QString &searchForm,
                              const QString &queryForm, const QString &kind)
{
    return (kind == u"All"_s || entry.kind == kind) && searchForm.contains(queryForm);
}

QList<StoryLedgerEntryPresentation> StoryLedgerView::matchingEntries(const QList<StoryLedgerEntryPresentation> &entries,
                                                                     const QString &query, const QString &kind)
{
    const QString form = queryForm(query);
    QList<StoryLedgerEntryPresentation> kept;
    for (const StoryLedgerEntryPresentation &entry : entries) {
        if (matches(entry, unicodetext::matchForm(searchedText(entry), ledgerMatch), form, kind))
            kept.append(entry);
    }
    return kept;
}

void StoryLedgerView::setEntries(const QList<StoryLedgerEntryPresentation> &entries)
{
    if (entries == m_entries && !m_entries.isEmpty())
        return;
    m_entries = entries;
    // Each keystroke of a search compares these, made once per ledger.
    m_searchForms.clear();
    m_searchForms.reserve(entries.size());
    for (const StoryLedgerEntryPresentation &entry : entries)
        m_searchForms.append(unicodetext::matchForm(searchedText(entry), ledgerMatch));
    // Later, as the press that led here may come from one of them.
    for (QGroupBox *row : std::as_const(m_rowCache)) {
        row->hide();
        row->parentWidget()->layout()->removeWidget(row);
        row->deleteLater();
    }
    m_rowCache.clear();
    m_rows.clear();
    m_rowsStale = true;
    m_count->setText(u"%1 recorded entries"_s.arg(entries.size()));
    const QStringList options = kindOptions(entries);
    if (options != m_kindOptions) {
        m_kindOptions = options;
        if (!options.contains(m_kind))
            m_kind = u"All"_s;
        const QSignalBlocker blocker(m_kindPicker);
        m_kindPicker->clear();
        m_kindPicker->addItems(options);
        m_kindPicker->setCurrentIndex(int(options.indexOf(m_kind)));
    }
    refilter();
}

void StoryLedgerView::setKind(const QString &kind)
{
    const int index = int(m_kindOptions.indexOf(kind));
    if (index >= 0)
        m_kindPicker->setCurrentIndex(index);
}

QGroupBox *StoryLedgerView::rowFor(const QString &id) const
{
    for (QGroupBox *row : m_rows) {
        if (row->objectName() == u"story-ledger-"_s + id)
            return row;
    }
    return nullptr;
}

void StoryLedgerView::refilter()
{
    QList<qsizetype> current;
    QList<qsizetype> history;
    const QString query = queryForm(m_search->text());
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const StoryLedgerEntryPresentation &entry = m_entries.at(i);
        if (matches(entry, m_searchForms.at(i), query, m_kind))
            (isClosedStatus(entry.status) ? history : current).append(i);
    }
    // A keystroke that narrows nothing leaves the rows as they are, scrolled where the reader was.
    if (!m_rowsStale && current == m_current && history == m_history)
        return;
    m_rowsStale = false;
    m_current = std::move(current);
    m_history = std::move(history);
    for (QGroupBox *row : std::as_const(m_rows)) {
        row->hide();
        row->parentWidget()->layout()->removeWidget(row);
    }
    m_rows.clear();
    m_builtCurrent = 0;
    m_builtHistory = 0;

    const bool nothing = m_current.isEmpty() && m_history.isEmpty();
    m_scroll->setVisible(!nothing);
    m_emptyState->setVisible(nothing);
    if (m_entries.isEmpty()) {
        m_emptySymbol->setSymbol(u"books.vertical"_s);
        m_emptyTitle->setText(u"No lasting facts recorded"_s);
        m_emptyDescription->setText(u"Committed continuity appears here when the story records it."_s);
        m_emptyDescription->show();
    } else {
        m_emptySymbol->setSymbol(u"magnifyingglass"_s);
        m_emptyTitle->setText(u"No matching entries"_s);
        m_emptyDescription->hide();
    }
    m_historySection->setVisible(!m_history.isEmpty());
    m_historyToggle->setText(historyTitle(m_history.size()));
    m_historyToggle->setAccessibleName(historyTitle(m_history.size()));
    buildMore();
}

void StoryLedgerView::buildMore()
{
    // A batch, and at least enough rows to fill the view and the margin below it.
    qsizetype budget = rowBatch;
    const int wanted = m_scroll->viewport()->height() + 300;
    int made = 0;
    auto more = [&] { return budget-- > 0 || made < wanted; };
    auto *currentHolder = m_currentLayout->parentWidget();
    auto add = [&](QGroupBox *row, QVBoxLayout *layout) {
        layout->addWidget(row);
        row->setVisible(true);
        m_rows.append(row);
        made += row->sizeHint().height() + layout->spacing();
    };
    while (m_builtCurrent < m_current.size() && more())
        add(rowAt(m_current.at(m_builtCurrent++), currentHolder), m_currentLayout);
    if (m_showsHistory) {
        while (m_builtHistory < m_history.size() && more())
            add(rowAt(m_history.at(m_builtHistory++), m_historyRows), m_historyLayout);
    }
    updateTabOrder();
}

void StoryLedgerView::updateTabOrder()
{
    // Rows are made as they are needed, which would put their buttons at the end of the window's
    // focus chain: the pane keeps its own order, the current rows before the history's toggle.
    QList<QWidget *> order{m_search, m_kindPicker};
    const auto appendOpenButtons = [&order](const QList<QGroupBox *> &rows) {
        for (QGroupBox *row : rows) {
            if (auto *open = row->findChild<QPushButton *>(u"story-ledger-open"_s))
                order.append(open);
        }
    };
    const QList<QGroupBox *> current = m_rows.first(m_builtCurrent);
    appendOpenButtons(current);
    order.append(m_historyToggle);
    appendOpenButtons(m_rows.sliced(m_builtCurrent));
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

QGroupBox *StoryLedgerView::rowAt(qsizetype position, QWidget *parent)
{
    QGroupBox *&row = m_rowCache[position];
    if (!row)
        row = makeRow(m_entries.at(position), parent);
    return row;
}

QGroupBox *StoryLedgerView::makeRow(const StoryLedgerEntryPresentation &entry, QWidget *parent)
{
    auto *row = new QGroupBox(parent);
    row->setObjectName(u"story-ledger-"_s + entry.id);
    auto *layout = new QVBoxLayout(row);
    layout->setSpacing(8);
    QLabel *source = ledgerText(entry.source + u" · "_s + entry.kind, TextStyle::caption, row, QFont::DemiBold);
    setSecondaryTextColor(source);
    layout->addWidget(source);
    QLabel *text = ledgerText(entry.text, TextStyle::body, row);
    text->setObjectName(u"story-ledger-text"_s);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);

    auto *footer = new QWidget(row);
    const bool closed = isClosedStatus(entry.status);
    auto *status = new QWidget(footer);
    status->setObjectName(u"story-ledger-status"_s);
    auto *statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    auto *symbol = new SymbolLabel(closed ? u"clock.arrow.circlepath"_s : u"bookmark"_s, 14, status);
    statusLayout->addWidget(symbol);
    QLabel *statusText = ledgerText(capitalizedWords(entry.status), TextStyle::caption, status);
    statusText->setWordWrap(false);
    statusText->setObjectName(u"story-ledger-status-text"_s);
    statusLayout->addWidget(statusText);
    statusLayout->addStretch(1);
    QPushButton *open = nullptr;
    if (entry.sourceScene) {
        const qint64 scene = *entry.sourceScene;
        open = new QPushButton(u"Open scene %1"_s.arg(scene), footer);
        open->setObjectName(u"story-ledger-open"_s);
        open->setAccessibleName(u"Open source scene %1 for %2"_s.arg(scene).arg(entry.kind.toLower()));
        // What the row says, for those who reach it by its button.
        open->setAccessibleDescription(
            entry.status.isEmpty() ? entry.text : entry.text + u' ' + capitalizedWords(entry.status) + u'.');
        ScaledTextStyleFont::apply(*open, TextStyle::body);
        connect(open, &QPushButton::clicked, this, [this, scene] { Q_EMIT openSceneRequested(scene); });
    } else {
        open = new QPushButton(footer);
        open->hide();
    }
    new FittingRowLayout(status, open, 8, 8, footer);
    layout->addWidget(footer);
    return row;
}

} // namespace tessary
