#include "StoryImportPreviewView.h"

#include "AccessibilityAnnouncement.h"
#include "DetachedTask.h"
#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "SymbolLabel.h"
#include "TessaryError.h"
#include "WordWrapLabel.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr int importButtonRowSpacing = 12;

// Cancel and the import group on one line, Cancel leading and the group trailing with at least
// the row's spacing between them; where that does not fit, Cancel above the group, both at the
// trailing edge.
class ImportPreviewButtonLayout final : public QLayout {
public:
    ImportPreviewButtonLayout(QWidget *cancel, QWidget *group, QWidget *parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
        addWidget(cancel);
        addWidget(group);
    }
    ~ImportPreviewButtonLayout() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    bool stacked() const { return m_stacked; }

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    int count() const override { return int(m_items.size()); }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }

    QSize sizeHint() const override
    {
        const QSize lead = hint(0);
        const QSize trail = hint(1);
        return {lead.width() + importButtonRowSpacing + trail.width(), std::max(lead.height(), trail.height())};
    }
    QSize minimumSize() const override
    {
        const QSize lead = hint(0);
        const QSize trail = hint(1);
        return {std::max(lead.width(), trail.width()), std::max(lead.height(), trail.height())};
    }
    int heightForWidth(int width) const override
    {
        const QSize lead = hint(0);
        const QSize trail = hint(1);
        if (fits(width))
            return std::max(lead.height(), trail.height());
        return lead.height() + importButtonRowSpacing + trail.height();
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        if (m_items.size() < 2)
            return;
        const QSize lead = hint(0);
        const QSize trail = hint(1);
        m_stacked = !fits(rect.width());
        if (!m_stacked) {
            const int height = std::max(lead.height(), trail.height());
            m_items[0]->setGeometry(
                QRect(rect.left(), rect.top() + (height - lead.height()) / 2, lead.width(), lead.height()));
            m_items[1]->setGeometry(QRect(rect.right() + 1 - trail.width(), rect.top() + (height - trail.height()) / 2,
                                          trail.width(), trail.height()));
            return;
        }
        m_items[0]->setGeometry(QRect(rect.right() + 1 - lead.width(), rect.top(), lead.width(), lead.height()));
        m_items[1]->setGeometry(QRect(rect.right() + 1 - trail.width(),
                                      rect.top() + lead.height() + importButtonRowSpacing, trail.width(),
                                      trail.height()));
    }

private:
    QSize hint(int index) const
    {
        QLayoutItem *item = m_items.value(index);
        return item && !item->isEmpty() ? item->sizeHint() : QSize(0, 0);
    }
    bool fits(int width) const { return hint(0).width() + importButtonRowSpacing + hint(1).width() <= width; }

    QList<QLayoutItem *> m_items;
    bool m_stacked = false;
};

// The details take the focus so the keys scroll them; a ring shows when they have it.
class ImportPreviewDetailsArea final : public QScrollArea {
public:
    explicit ImportPreviewDetailsArea(QWidget *parent)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setViewportMargins(2, 2, 2, 2);
    }

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QScrollArea::event(event);
        if (event->type() == QEvent::Paint && hasFocus()) {
            QPainter painter(this);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.drawRect(rect().adjusted(1, 1, -1, -1));
        }
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();
        return handled;
    }
};

QLabel *makePreviewText(const QString &text, const QString &name, std::optional<TextStyle> style, bool secondary,
                        QWidget *parent)
{
    auto *label = new WordWrapLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    if (style)
        ScaledTextStyleFont::apply(*label, *style);
    if (secondary)
        setSecondaryTextColor(label);
    return label;
}

// A symbol before a wrapping text, the symbol kept at the first line.
QWidget *makeSymbolText(const QString &symbol, QLabel *text, QWidget *parent, QLabel **symbolLabel = nullptr)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new SymbolLabel(symbol, 16, row);
    layout->addWidget(icon, 0, Qt::AlignTop);
    text->setParent(row);
    layout->addWidget(text, 1);
    if (symbolLabel)
        *symbolLabel = icon;
    return row;
}

QGroupBox *makePreviewBox(const QString &title, const QString &name, int spacing, QWidget *parent,
                          QVBoxLayout *&content)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(name);
    content = new QVBoxLayout(box);
    content->setContentsMargins(8, 8, 8, 8);
    content->setSpacing(spacing);
    return box;
}

QFrame *makeDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

QString StoryImportPreviewView::statusTitle(const StoryImportPreviewPresentation &preview)
{
    if (preview.isDraft)
        return u"Separate setup draft"_s;
    return preview.canContinue ? u"Ready to continue"_s : u"Read-only story"_s;
}

QString StoryImportPreviewView::statusText(const StoryImportPreviewPresentation &preview)
{
    if (preview.isDraft)
        return u"Review and complete setup before starting. No scene history is imported."_s;
    if (preview.canContinue)
        return u"Recorded scenes and supported mechanics can continue after you choose an action."_s;
    return u"Read and preserve this story. Its recorded policy or unsupported mechanics prevent continuation and run "
           "edits."_s;
}

QString StoryImportPreviewView::statusSymbol(const StoryImportPreviewPresentation &preview)
{
    return preview.canContinue || preview.isDraft ? u"checkmark.circle"_s : u"book.closed"_s;
}

QString StoryImportPreviewView::importTitle(const StoryImportPreviewPresentation &preview)
{
    return preview.canContinue || preview.isDraft ? u"Import Copy"_s : u"Import Read-only Copy"_s;
}

QString StoryImportPreviewView::blockerLine(const StoryCompatibilityIssue &issue)
{
    const QString where = issue.scene ? u"Scene "_s + QString::number(*issue.scene) : u"Setup"_s;
    return u"First blocker: "_s + where + u" \u00B7 "_s + issue.path;
}

StoryImportPreviewView::StoryImportPreviewView(StoryImportPreviewPresentation preview, bool canImport, Import onImport,
                                               std::function<void()> onCancel, QWidget *parent)
    : QDialog(parent)
    , m_preview(std::move(preview))
    , m_canImport(canImport)
    , m_onImport(std::move(onImport))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(u"story-import-preview"_s);
    setAccessibleName(u"Import story"_s);
    setWindowTitle(u"Import story"_s);
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    auto *header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    headerLayout->setSpacing(8);
    m_heading = makePreviewText(u"Import story"_s, u"story-import-heading"_s, std::nullopt, false, header);
    ScaledTextStyleFont::apply(*m_heading, TextStyle::title2, QFont::DemiBold);
    headerLayout->addWidget(m_heading);
    m_title = makePreviewText(m_preview.title, u"story-import-title"_s, TextStyle::headline, false, header);
    headerLayout->addWidget(m_title);
    m_format = makePreviewText(m_preview.sourceFormat, u"story-import-format"_s, TextStyle::caption, true, header);
    headerLayout->addWidget(m_format);
    layout->addWidget(header);
    layout->addWidget(makeDivider(this));

    // Body.
    auto *scroll = new ImportPreviewDetailsArea(this);
    scroll->setObjectName(u"story-import-details"_s);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only text is inside: the area itself takes the focus so the keys can scroll it.
    scroll->setFocusPolicy(Qt::TabFocus);
    scroll->setAccessibleName(u"Story file contents"_s);
    auto *body = new QWidget(scroll);
    auto *bodyLayout = new QVBoxLayout(body);
    // With the focus ring's room, 20 on every side.
    bodyLayout->setContentsMargins(18, 18, 18, 18);
    bodyLayout->setSpacing(18);
    QStringList readable;

    QVBoxLayout *countsLayout = nullptr;
    auto *counts = makePreviewBox(u"Contents"_s, u"story-import-contents"_s, 8, body, countsLayout);
    const std::pair<int, std::pair<QString, QString>> countRows[] = {
        {m_preview.sceneCount, {u" recorded scenes"_s, u"text.book.closed"_s}},
        // The authored cast only: people a recorded scene lists are not counted.
        {m_preview.characterCount, {u" authored characters"_s, u"person.2"_s}},
        {m_preview.assetCount, {u" bundled images"_s, u"photo.on.rectangle"_s}},
    };
    readable.append(u"Contents:"_s);
    for (const auto &[count, text] : countRows) {
        auto *label =
            makePreviewText(QString::number(count) + text.first, u"story-import-count"_s, std::nullopt, false, counts);
        m_counts.append(label);
        countsLayout->addWidget(makeSymbolText(text.second, label, counts));
        readable.append(label->text() + u'.');
    }
    bodyLayout->addWidget(counts);

    QVBoxLayout *statusLayout = nullptr;
    m_statusBox = makePreviewBox(statusTitle(m_preview), u"story-import-status"_s, 8, body, statusLayout);
    m_statusText =
        makePreviewText(statusText(m_preview), u"story-import-status-text"_s, std::nullopt, false, m_statusBox);
    statusLayout->addWidget(makeSymbolText(statusSymbol(m_preview), m_statusText, m_statusBox, &m_statusSymbol));
    bodyLayout->addWidget(m_statusBox);
    readable.append(m_statusBox->title() + u": "_s + m_statusText->text());

    if (m_preview.firstBlocker) {
        m_blocker = makePreviewText(blockerLine(*m_preview.firstBlocker), u"story-import-blocker"_s, TextStyle::callout,
                                    true, body);
        bodyLayout->addWidget(m_blocker);
        readable.append(m_blocker->text());
    }
    auto *separate = makePreviewText(
        u"Import creates a separate copy. It does not replace a save, generate a scene or redraw a portrait."_s,
        u"story-import-separate"_s, TextStyle::callout, true, body);
    bodyLayout->addWidget(separate);
    readable.append(separate->text());

    if (!m_preview.missingAssets.isEmpty()) {
        QVBoxLayout *missingLayout = nullptr;
        m_missingBox = makePreviewBox(u"Unavailable images (%1)"_s.arg(m_preview.missingAssets.size()),
                                      u"story-import-missing"_s, 8, body, missingLayout);
        missingLayout->addWidget(makePreviewText(u"These references will not be fetched automatically."_s,
                                                 u"story-import-missing-note"_s, TextStyle::caption, true,
                                                 m_missingBox));
        readable.append(m_missingBox->title() + u": These references will not be fetched automatically."_s);
        for (const QString &reference : std::as_const(m_preview.missingAssets)) {
            auto *label =
                makePreviewText(reference, u"story-import-missing-reference"_s, std::nullopt, false, m_missingBox);
            missingLayout->addWidget(makeSymbolText(u"photo.badge.exclamationmark"_s, label, m_missingBox));
            readable.append(reference);
        }
        bodyLayout->addWidget(m_missingBox);
    }
    if (!m_preview.warnings.isEmpty()) {
        QVBoxLayout *warningsLayout = nullptr;
        m_warningsBox =
            makePreviewBox(u"Review before importing"_s, u"story-import-warnings"_s, 10, body, warningsLayout);
        readable.append(m_warningsBox->title() + u':');
        for (const QString &warning : std::as_const(m_preview.warnings)) {
            auto *label = makePreviewText(warning, u"story-import-warning"_s, std::nullopt, false, m_warningsBox);
            warningsLayout->addWidget(makeSymbolText(u"info.circle"_s, label, m_warningsBox));
            readable.append(warning);
        }
        bodyLayout->addWidget(m_warningsBox);
    }
    bodyLayout->addStretch(1);
    scroll->setWidget(body);
    scroll->setAccessibleDescription(readable.join(u'\n'));
    layout->addWidget(scroll, 1);
    layout->addWidget(makeDivider(this));

    // Footer.
    auto *footer = new QWidget(this);
    auto *footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(20, 20, 20, 20);
    footerLayout->setSpacing(10);
    m_error = makePreviewText(QString(), u"story-import-error"_s, std::nullopt, false, footer);
    m_errorRow = makeSymbolText(u"exclamationmark.triangle"_s, m_error, footer);
    m_errorRow->hide();
    footerLayout->addWidget(m_errorRow);
    auto *wait = makePreviewText(waitHint(), u"story-import-wait"_s, TextStyle::caption, false, footer);
    m_waitRow = makeSymbolText(u"pause.circle"_s, wait, footer);
    footerLayout->addWidget(m_waitRow);

    m_buttonRow = new QWidget(footer);
    m_buttonRow->setObjectName(u"story-import-buttons"_s);
    m_cancel = new QPushButton(u"Cancel"_s, m_buttonRow);
    m_cancel->setObjectName(u"story-import-cancel"_s);
    m_cancel->setAutoDefault(false);
    ScaledTextStyleFont::apply(*m_cancel, TextStyle::body);
    connect(m_cancel, &QPushButton::clicked, this, &StoryImportPreviewView::reject);
    auto *group = new QWidget(m_buttonRow);
    auto *groupLayout = new QHBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(10);
    m_progress = new QProgressBar(group);
    m_progress->setObjectName(u"story-import-progress"_s);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(60);
    m_progress->setAccessibleName(u"Importing"_s);
    m_progress->hide();
    groupLayout->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_import = new QPushButton(importTitle(m_preview), group);
    m_import->setObjectName(u"story-import-copy"_s);
    m_import->setDefault(true);
    ScaledTextStyleFont::apply(*m_import, TextStyle::body);
    connect(m_import, &QPushButton::clicked, this, &StoryImportPreviewView::startImport);
    groupLayout->addWidget(m_import);
    new ImportPreviewButtonLayout(m_cancel, group, m_buttonRow);
    footerLayout->addWidget(m_buttonRow);
    layout->addWidget(footer);

    // The first focus goes to the details, so the keys scroll what is to be read before importing.
    setTabOrder(scroll, m_cancel);
    setTabOrder(m_cancel, m_import);
    resize(580, 610);
    updateFooter();
}

StoryImportPreviewView::~StoryImportPreviewView() = default;

bool StoryImportPreviewView::buttonsStacked() const
{
    return static_cast<ImportPreviewButtonLayout *>(m_buttonRow->layout())->stacked();
}

void StoryImportPreviewView::setCanImport(bool canImport)
{
    if (canImport == m_canImport)
        return;
    m_canImport = canImport;
    updateFooter();
}

void StoryImportPreviewView::updateFooter()
{
    m_import->setEnabled(m_canImport && !m_importing);
    m_progress->setVisible(m_importing);
    m_waitRow->setVisible(!m_canImport);
    m_errorRow->setVisible(m_errorMessage.has_value());
    m_error->setText(m_errorMessage.value_or(QString()));
}

void StoryImportPreviewView::startImport()
{
    if (!m_canImport || m_importing)
        return;
    // The button goes while the import runs: the focus moves to Cancel rather than dropping.
    const bool hadFocus = m_import->hasFocus();
    m_importing = true;
    m_errorMessage.reset();
    updateFooter();
    if (hadFocus)
        m_cancel->setFocus(Qt::OtherFocusReason);
    m_importRun = std::make_shared<ImportRun>();
    startDetached(runImport(m_importRun));
}

QCoro::Task<> StoryImportPreviewView::runImport(std::shared_ptr<ImportRun> run)
{
    // The sheet may be gone when the import returns: the result then goes nowhere.
    QPointer<StoryImportPreviewView> self(this);
    Import onImport = m_onImport;
    std::optional<bool> imported;
    QString error;
    try {
        imported = co_await onImport();
    } catch (const TessaryError &failure) {
        error = failure.message();
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (self)
        self->finishImport(run, imported, error);
}

void StoryImportPreviewView::finishImport(const std::shared_ptr<ImportRun> &run, std::optional<bool> imported,
                                          const QString &error)
{
    if (run != m_importRun)
        return;
    if (run->cancelled) {
        m_importing = false;
        updateFooter();
        return;
    }
    if (imported && *imported) {
        m_importing = false;
        accept();
        return;
    }
    m_errorMessage = imported ? notImportedMessage() : error;
    m_importing = false;
    const bool hadFocus = m_cancel->hasFocus();
    updateFooter();
    if (hadFocus && m_import->isEnabled())
        m_import->setFocus(Qt::OtherFocusReason);
    AccessibilityAnnouncement::post(*this, *m_errorMessage);
}

void StoryImportPreviewView::cancelRunningImport()
{
    if (m_importRun)
        m_importRun->cancelled = true;
}

void StoryImportPreviewView::reject()
{
    cancelRunningImport();
    if (m_onCancel)
        m_onCancel();
    QDialog::reject();
}

void StoryImportPreviewView::hideEvent(QHideEvent *event)
{
    cancelRunningImport();
    QDialog::hideEvent(event);
}

} // namespace tessary
