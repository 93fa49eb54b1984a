#include "LocalDataCleanupSheet.h"

#include "FileNameBytes.h"
#include "AccessibilityAnnouncement.h"
#include "CombinedAccessibleElement.h"
#include "ConfirmationBox.h"
#include "DetachedTask.h"
#include "ElidedPathLabel.h"
#include "EyeOnlyLabelAccessible.h"
#include "FittingRowLayout.h"
#include "LocalDataCleanupSummary.h"
#include "LocalModelStorageStore.h"
#include "MessageBoxTitle.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"
#include "SymbolIcon.h"
#include "SystemLocalModelStorageRevealer.h"
#include "TessaryError.h"
#include "WordWrapLabel.h"
#include "WrappingCheckBox.h"
#include "fileByteCountText.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

using Category = LocalDataCleanupCategory;

constexpr std::chrono::milliseconds announcementPause{600};

// A symbol as tall as the caption text beside it, in the secondary colour of the moment.
class CaptionSymbol final : public QWidget {
public:
    CaptionSymbol(QString symbol, QWidget *parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
    {
        ScaledTextStyleFont::apply(*this, TextStyle::caption);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const int side = fontMetrics().height();
        return {side, side};
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            updateGeometry();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(rect(), settingsParts::tintedSymbol(m_symbol, palette().color(QPalette::PlaceholderText),
                                                               height(), devicePixelRatioF()));
    }

private:
    QString m_symbol;
};

// Texts of a row that its check box reads already, in its name or description: a screen
// reader skips them.
const char *const eyeOnlyProperty = "tessaryCleanupEyeOnly";

QAccessibleInterface *eyeOnlyFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && widget->property(eyeOnlyProperty).toBool())
        return new EyeOnlyLabelAccessible(widget);
    return nullptr;
}

template <class Widget>
Widget *eyeOnly(Widget *widget)
{
    static const bool installed = [] {
        QAccessible::installFactory(eyeOnlyFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(eyeOnlyProperty, true);
    // Setting its text may have made its interface already: the next one is made anew.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget);
        made && !dynamic_cast<EyeOnlyLabelAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    return widget;
}

// A caption's own colour: it draws in the secondary role until told otherwise.
void setLabelColor(QLabel &label, const QColor &color)
{
    label.setForegroundRole(QPalette::WindowText);
    settingsParts::setTextColor(label, color);
}

QLabel *wrappingCaption(const QString &text, QWidget *parent)
{
    auto *label = new WordWrapLabel(parent);
    label->setText(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    ScaledTextStyleFont::apply(*label, TextStyle::caption);
    return label;
}

// A row's own click target beside its check box: anywhere on the row toggles it.
class RowClicks final : public QObject {
public:
    RowClicks(QCheckBox *toggle, QObject *parent)
        : QObject(parent)
        , m_toggle(toggle)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && m_toggle->isEnabled()
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_toggle->toggle();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QCheckBox *m_toggle;
};

QString runtimeNames(const QList<LocalRuntimeID> &runtimes)
{
    QStringList names;
    for (const LocalRuntimeID runtime : runtimes)
        names.append(displayName(runtime));
    return names.join(u", "_s);
}

void setAccessibleTexts(QWidget &widget, const QString &name, const QString &description)
{
    // Each change is an event on the bus: only real ones are made.
    if (widget.accessibleName() != name)
        widget.setAccessibleName(name);
    if (widget.accessibleDescription() != description)
        widget.setAccessibleDescription(description);
}

} // namespace

LocalDataCleanupSheet::LocalDataCleanupSheet(StackViewModel &model,
                                             std::shared_ptr<LocalModelStorageRevealing> revealer, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_revealer(revealer ? std::move(revealer) : std::make_shared<SystemLocalModelStorageRevealer>())
    , m_selection{defaultCleanupSelection()}
{
    setObjectName(u"local-data-cleanup-sheet"_s);
    setWindowTitle(u"Clean Up Local Data"_s);
    setMinimumSize(640, 620);
    resize(720, 760);
    build();
    for (auto signal : {&StackViewModel::isWorkingChanged, &StackViewModel::messageChanged,
                        &StackViewModel::lastOperationFailedChanged, &StackViewModel::localDataMeasurementChanged,
                        &StackViewModel::cleanupWorkspaceChanged, &StackViewModel::legacyDataIsPresentChanged})
        connect(&m_model, signal, this, &LocalDataCleanupSheet::update);
    connect(&m_model, &StackViewModel::isWorkingChanged, this, &LocalDataCleanupSheet::workingChanged);
    connect(&m_model.modelStorage(), &LocalModelStorageStore::locationsChanged, this, &LocalDataCleanupSheet::update);
    m_wasWorking = m_model.isWorking();
    update();
    // The choices come first, as on the screen.
    if (!m_listed.isEmpty())
        if (auto *first = findChild<QCheckBox *>(u"cleanup-toggle-"_s + rawValue(m_listed.constFirst())))
            first->setFocus(Qt::OtherFocusReason);
}

void LocalDataCleanupSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Measured once per presentation, when it is shown; a result overtaken by a newer request
    // changes nothing.
    if (m_measurementStarted)
        return;
    m_measurementStarted = true;
    startDetached([](std::shared_ptr<StackViewModel> model, QPointer<LocalDataCleanupSheet> self) -> QCoro::Task<> {
        co_await model->measureLocalData();
        if (!self)
            co_return;
        const qint64 bytes = model->localDataMeasurement().selectedBytes(self->effectiveSelection());
        const QString said =
            bytes > 0 ? u"Local data measured. Removing the selected data frees "_s + selectedSizeText(bytes) + u'.'
                      : u"Local data measured."_s;
        // A screen reader drops what comes in the burst of events of a sheet being shown and its
        // sizes changing: said a moment later.
        QTimer::singleShot(announcementPause, self, [self, said] {
            if (self)
                AccessibilityAnnouncement::post(*self, said);
        });
        Q_EMIT self->measured();
    }(m_model.shared_from_this(), this));
}

LocalDataCleanupSheet::~LocalDataCleanupSheet() = default;

QString LocalDataCleanupSheet::dispositionText(LocalDataCleanupCategory category)
{
    switch (category) {
    case Category::generatedImages:
        return u"Renders and Images history move to the Trash; step previews are deleted permanently."_s;
    case Category::generatedVideos:
    case Category::conversations:
    case Category::stories:
    case Category::promptLibrary:
        return u"Moves to the Trash."_s;
    case Category::logs:
        return u"Deleted permanently. Log files are emptied in place, so a running service keeps writing to them."_s;
    case Category::downloadCaches:
    case Category::managedRuntimes:
        return u"Deleted permanently."_s;
    case Category::settings:
        return u"Deleted permanently. Tessary quits afterwards."_s;
    case Category::legacyData:
        return u"Conversations, stories, prompts, images, and old preferences move to the Trash; old runtimes are "
               u"deleted permanently."_s;
    }
    return {};
}

QString LocalDataCleanupSheet::dispositionSymbol(LocalDataCleanupCategory category)
{
    switch (category) {
    case Category::logs:
    case Category::downloadCaches:
    case Category::managedRuntimes:
    case Category::settings:
        return u"xmark.bin"_s;
    default:
        return u"trash"_s;
    }
}

QString LocalDataCleanupSheet::selectedSizeText(qint64 bytes)
{
    return fileByteCountText(bytes);
}

QString LocalDataCleanupSheet::confirmationTitle(const QSet<LocalDataCleanupCategory> &effective,
                                                 const QList<LocalDataCleanupCategory> &listed,
                                                 const LocalDataCleanupMeasurement &measurement)
{
    QString title = effective == QSet<Category>(listed.begin(), listed.end()) ? u"Remove everything Tessary stored"_s
                                                                              : u"Remove the selected local data"_s;
    if (const qint64 bytes = measurement.selectedBytes(effective); bytes > 0)
        title += u" ("_s + selectedSizeText(bytes) + u')';
    return title + u'?';
}

bool LocalDataCleanupSheet::showsSharedSpaceFooter(const QSet<LocalDataCleanupCategory> &effective,
                                                   const LocalDataCleanupMeasurement &measurement)
{
    return std::any_of(effective.begin(), effective.end(),
                       [&measurement](Category category) { return measurement.sharedBytes(category) > 0; });
}

QSet<LocalDataCleanupCategory> LocalDataCleanupSheet::effectiveSelection() const
{
    QSet<Category> effective;
    for (const Category category : m_model.cleanupCategories()) {
        if (m_selection.chosen.contains(category))
            effective.insert(category);
    }
    return effective;
}

void LocalDataCleanupSheet::setSelection(LocalDataCleanupSelection selection)
{
    if (selection == m_selection)
        return;
    m_selection = std::move(selection);
    update();
}

void LocalDataCleanupSheet::selectEverything()
{
    const QList<Category> every = allCases<Category>();
    setSelection(LocalDataCleanupSelection{QSet<Category>(every.begin(), every.end())});
}

void LocalDataCleanupSheet::restoreDefaults()
{
    setSelection(LocalDataCleanupSelection{defaultCleanupSelection()});
}

void LocalDataCleanupSheet::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    QLabel *title = settingsParts::plainLabel(u"Clean Up Local Data"_s, TextStyle::title2, this);
    ScaledTextStyleFont::apply(*title, TextStyle::title2, QFont::DemiBold);
    title->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(settingsParts::captionText(
        u"Choose what to remove. Your own content moves to the Trash, where you can restore it. Logs, caches, "
        u"runtimes, and settings are deleted permanently."_s,
        this));
    layout->addLayout(titles);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"cleanup-form-scroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_form = new QWidget(scroll);
    m_form->setObjectName(u"cleanup-form"_s);
    auto *formLayout = new QVBoxLayout(m_form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(14);

    // A titled group of the form, with its rows first.
    const auto group = [this](const QString &title, const QString &objectName, QVBoxLayout *&rows, int rowSpacing) {
        auto *box = new QGroupBox(title, m_form);
        box->setObjectName(objectName);
        ScaledTextStyleFont::apply(*box, TextStyle::headline);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setSpacing(10);
        rows = new QVBoxLayout;
        rows->setSpacing(rowSpacing);
        boxLayout->addLayout(rows);
        return std::pair{box, boxLayout};
    };
    const auto [remove, removeLayout] = group(u"Remove"_s, u"cleanup-remove"_s, m_rows, 12);
    m_footer = wrappingCaption(
        u"Shared space belongs to files that are copies of each other, such as installed runtimes and the download "
        u"cache. It is freed only when every copy is removed, so the total counts it once and only when all of them "
        u"are selected."_s,
        remove);
    m_footer->setObjectName(u"cleanup-shared-footer"_s);
    removeLayout->addWidget(m_footer);
    formLayout->addWidget(remove);

    const auto [kept, keptLayout] = group(u"Always kept"_s, u"cleanup-always-kept"_s, m_keptRows, 10);
    QLabel *statement = wrappingCaption(u"Model weights stay where they are, including the Hugging Face cache, "
                                        u"Ollama models, and folders you chose."_s,
                                        kept);
    statement->setObjectName(u"cleanup-kept-statement"_s);
    keptLayout->addWidget(statement);
    m_revealLabel = wrappingCaption(QString(), kept);
    m_revealLabel->setObjectName(u"cleanup-reveal-message"_s);
    m_revealLabel->hide();
    keptLayout->addWidget(m_revealLabel);
    formLayout->addWidget(kept);
    formLayout->addStretch(1);
    scroll->setWidget(m_form);
    scroll->viewport()->setAutoFillBackground(false);
    m_form->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    m_status = wrappingCaption(QString(), this);
    m_status->setObjectName(u"cleanup-status"_s);
    m_status->hide();
    layout->addWidget(m_status);

    // The choice buttons at the leading edge, the sheet's own at the trailing one; on two lines
    // when the text is too large for one.
    auto *buttons = new QWidget(this);
    buttons->setObjectName(u"cleanup-buttons"_s);
    auto *choices = new QWidget(buttons);
    auto *choicesLayout = new QHBoxLayout(choices);
    choicesLayout->setContentsMargins(0, 0, 0, 0);
    choicesLayout->setSpacing(8);
    auto *actions = new QWidget(buttons);
    auto *actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    actionsLayout->setSpacing(8);
    m_selectEverything = settingsParts::button(u"Select Everything"_s, u"cleanup-select-everything"_s, choices);
    m_selectEverything->setAccessibleDescription(
        u"Includes saved keys, settings, and installed runtimes. Tessary quits afterwards."_s);
    m_selectEverything->setToolTip(m_selectEverything->accessibleDescription());
    connect(m_selectEverything, &QPushButton::clicked, this, &LocalDataCleanupSheet::selectEverything);
    m_restoreDefaults = settingsParts::button(u"Restore Defaults"_s, u"cleanup-restore-defaults"_s, choices);
    connect(m_restoreDefaults, &QPushButton::clicked, this, &LocalDataCleanupSheet::restoreDefaults);
    m_progress = settingsParts::busyIndicator(actions);
    m_progress->setObjectName(u"cleanup-progress"_s);
    m_progress->setAccessibleName(u"Cleaning up"_s);
    m_done = settingsParts::button(u"Done"_s, u"cleanup-done"_s, actions);
    // Escape closes the sheet too, whatever runs: the removal goes on in the stack.
    connect(m_done, &QPushButton::clicked, this, &QDialog::close);
    m_remove = settingsParts::button(u"Remove Selected…"_s, u"cleanup-remove-selected"_s, actions);
    connect(m_remove, &QPushButton::clicked, this, &LocalDataCleanupSheet::requestRemoval);
    choicesLayout->addWidget(m_selectEverything);
    choicesLayout->addWidget(m_restoreDefaults);
    actionsLayout->addWidget(m_progress, 0, Qt::AlignVCenter);
    actionsLayout->addWidget(m_done);
    actionsLayout->addWidget(m_remove);
    new FittingRowLayout(choices, actions, 8, 8, buttons);
    layout->addWidget(buttons);
    styleDestructive();
}

void LocalDataCleanupSheet::rebuildRows()
{
    const QList<Category> listed = m_model.cleanupCategories();
    if (listed == m_listed && m_rows->count() > 0)
        return;
    m_listed = listed;
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *remove = m_footer->parentWidget();
    for (const Category category : listed) {
        const QString raw = rawValue(category);
        auto *row = new QWidget(remove);
        row->setObjectName(u"cleanup-row-"_s + raw);
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(2);
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        auto *toggle = new WrappingCheckBox(categoryTitle(category), row);
        toggle->setObjectName(u"cleanup-toggle-"_s + raw);
        ScaledTextStyleFont::apply(*toggle, TextStyle::body);
        connect(toggle, &QCheckBox::toggled, this, [this, category](bool on) {
            LocalDataCleanupSelection changed = m_selection;
            if (on)
                changed.chosen.insert(category);
            else
                changed.chosen.remove(category);
            setSelection(std::move(changed));
        });
        line->addWidget(toggle, 1);
        QLabel *size = eyeOnly(settingsParts::plainLabel(QString(), TextStyle::caption, row));
        size->setObjectName(u"cleanup-size-"_s + raw);
        size->setForegroundRole(QPalette::PlaceholderText);
        size->setAlignment(Qt::AlignRight | Qt::AlignTop);
        line->addWidget(size, 0, Qt::AlignTop);
        rowLayout->addLayout(line);

        // The texts below line up with the title, after the box.
        auto *details = new QVBoxLayout;
        details->setContentsMargins(
            toggle->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, toggle)
                + toggle->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, toggle),
            0, 0, 0);
        details->setSpacing(2);
        details->addWidget(eyeOnly(wrappingCaption(categoryDetail(category), row)));
        auto *disposition = new QHBoxLayout;
        disposition->setSpacing(4);
        disposition->addWidget(eyeOnly(new CaptionSymbol(dispositionSymbol(category), row)), 0, Qt::AlignTop);
        disposition->addWidget(eyeOnly(wrappingCaption(dispositionText(category), row)), 1);
        details->addLayout(disposition);
        rowLayout->addLayout(details);

        auto *clicks = new RowClicks(toggle, row);
        for (QWidget *child : row->findChildren<QWidget *>())
            if (child != toggle)
                child->installEventFilter(clicks);
        row->installEventFilter(clicks);
        m_rows->addWidget(row);
    }
    orderFocus();
}

void LocalDataCleanupSheet::rebuildKeptRows()
{
    const QList<KeptModelFolder> folders = m_model.keptModelFolders();
    const QList<QUrl> overlapping = m_model.localDataMeasurement().keptForModelFolders;
    if (folders == m_keptFolders && overlapping == m_overlapping && m_keptRows->count() > 0)
        return;
    m_keptFolders = folders;
    m_overlapping = overlapping;
    while (QLayoutItem *item = m_keptRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *kept = m_revealLabel->parentWidget();
    const auto pathLabel = [](const QString &path, QWidget *parent) {
        auto *label = new ElidedPathLabel(path, 1, parent);
        ScaledTextStyleFont::apply(*label, TextStyle::caption, std::nullopt, FontDesign::monospaced);
        label->setForegroundRole(QPalette::PlaceholderText);
        return label;
    };
    for (qsizetype index = 0; index < folders.size(); ++index) {
        const KeptModelFolder &folder = folders[index];
        auto *row = new QWidget(kept);
        row->setObjectName(u"cleanup-kept-folder-%1"_s.arg(index));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        auto *texts = new QWidget(row);
        texts->setObjectName(u"cleanup-kept-folder-texts-%1"_s.arg(index));
        auto *textsLayout = new QVBoxLayout(texts);
        textsLayout->setContentsMargins(0, 0, 0, 0);
        textsLayout->setSpacing(2);
        const QString names = runtimeNames(folder.runtimes);
        QLabel *title = settingsParts::plainLabel(names, TextStyle::body, texts);
        title->setWordWrap(true);
        textsLayout->addWidget(title);
        textsLayout->addWidget(pathLabel(folder.url.toLocalFile(), texts));
        makeCombinedAccessibleElement(*texts);
        texts->setAccessibleName(names + u", "_s + folder.url.toLocalFile());
        rowLayout->addWidget(texts, 1);
        QPushButton *reveal = settingsParts::button(u"Show in File Manager"_s, u"cleanup-reveal-%1"_s.arg(index), row);
        reveal->setEnabled(folder.isAvailable);
        setAccessibleTexts(*reveal, u"Show "_s + names + u" model folder in the file manager"_s,
                           folder.isAvailable ? u"Reveals this model folder in the file manager"_s
                                              : u"This folder is not connected"_s);
        reveal->setToolTip(reveal->accessibleDescription());
        connect(reveal, &QPushButton::clicked, this, [this, index] { revealKeptFolder(index); });
        rowLayout->addWidget(reveal, 0, Qt::AlignTop);
        m_keptRows->addWidget(row);
    }
    for (qsizetype index = 0; index < overlapping.size(); ++index) {
        auto *row = new QWidget(kept);
        row->setObjectName(u"cleanup-overlap-%1"_s.arg(index));
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(2);
        const QString caption = u"Kept because it overlaps a model folder"_s;
        rowLayout->addWidget(settingsParts::plainLabel(caption, TextStyle::body, row));
        const QString path = displayedFileName(pathOfFileURL(overlapping[index]));
        rowLayout->addWidget(pathLabel(path, row));
        makeCombinedAccessibleElement(*row);
        row->setAccessibleName(caption + u", "_s + path);
        m_keptRows->addWidget(row);
    }
    orderFocus();
}

void LocalDataCleanupSheet::orderFocus()
{
    // Rows are made after the buttons: the focus follows the screen, top to bottom.
    QList<QWidget *> order;
    for (const Category category : std::as_const(m_listed)) {
        if (auto *toggle = findChild<QCheckBox *>(u"cleanup-toggle-"_s + rawValue(category)))
            order.append(toggle);
    }
    for (qsizetype index = 0; index < m_keptFolders.size(); ++index) {
        if (auto *reveal = findChild<QPushButton *>(u"cleanup-reveal-%1"_s.arg(index)))
            order.append(reveal);
    }
    order += {m_selectEverything, m_restoreDefaults, m_done, m_remove};
    for (qsizetype index = 1; index < order.size(); ++index)
        setTabOrder(order[index - 1], order[index]);
}

void LocalDataCleanupSheet::update()
{
    rebuildRows();
    rebuildKeptRows();
    const bool working = m_model.isWorking();
    const LocalDataCleanupMeasurement &measurement = m_model.localDataMeasurement();
    const QSet<Category> effective = effectiveSelection();

    for (const Category category : std::as_const(m_listed)) {
        const QString raw = rawValue(category);
        auto *toggle = findChild<QCheckBox *>(u"cleanup-toggle-"_s + raw);
        auto *size = findChild<QLabel *>(u"cleanup-size-"_s + raw);
        if (!toggle || !size)
            continue;
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(m_selection.chosen.contains(category));
        const QString sizeText = measurement.sizeDescription(category);
        if (size->text() != sizeText)
            size->setText(sizeText);
        setAccessibleTexts(*toggle, categoryTitle(category) + u", "_s + sizeText,
                           categoryDetail(category) + u' ' + dispositionText(category));
    }
    m_footer->setVisible(showsSharedSpaceFooter(effective, measurement));
    m_form->setEnabled(!working);

    if (m_revealMessage) {
        m_revealLabel->setText(*m_revealMessage);
        setLabelColor(*m_revealLabel, settingsParts::errorColor(palette()));
    }
    m_revealLabel->setVisible(m_revealMessage.has_value());

    m_status->setVisible(m_didRequestCleanup);
    if (m_didRequestCleanup) {
        if (m_status->text() != m_model.message())
            m_status->setText(m_model.message());
        setLabelColor(*m_status, m_model.lastOperationFailed() ? settingsParts::errorColor(palette())
                                                               : palette().color(QPalette::PlaceholderText));
    }

    m_selectEverything->setEnabled(!working);
    m_restoreDefaults->setEnabled(!working);
    m_progress->setVisible(working);
    m_remove->setEnabled(!working && !effective.isEmpty());
}

void LocalDataCleanupSheet::workingChanged()
{
    const bool working = m_model.isWorking();
    const bool ended = m_wasWorking && !working;
    m_wasWorking = working;
    // The summary is spoken once the removal this presentation asked for has ended, and once
    // the sheet has the focus again: a screen reader drops it while the confirmation goes.
    if (ended && m_didRequestCleanup) {
        m_pendingSummary = true;
        if (isActiveWindow())
            announceSummary();
    }
    // The buttons that go dim leave the focus on Done.
    if (working && (!focusWidget() || !focusWidget()->isEnabled()))
        m_done->setFocus(Qt::OtherFocusReason);
}

void LocalDataCleanupSheet::requestRemoval()
{
    const QSet<Category> effective = effectiveSelection();
    if (effective.isEmpty() || m_model.isWorking() || m_confirmation)
        return;
    ConfirmationBox box;
    box.title = confirmationTitle(effective, m_model.cleanupCategories(), m_model.localDataMeasurement());
    box.message = cleanupConfirmationSummary(LocalDataCleanupSelection{effective});
    box.confirmLabel = effective.contains(Category::settings) ? u"Remove and Quit"_s : u"Remove"_s;
    box.objectName = u"cleanup-confirmation"_s;
    // Spoken with the dialog: what happens to each choice and what cannot be undone.
    box.accessibleDescription = box.message;
    m_confirmation = openConfirmationBox(this, box, [this] { confirmRemoval(); });
    // At the app's text size, like the sheet: a window takes no font from the one it is over.
    ScaledTextStyleFont::apply(*m_confirmation, TextStyle::body);
    fitMessageBoxTitle(*m_confirmation);
    // Its message is the box's description, which is read with it: the label would be read again.
    if (auto *message = m_confirmation->findChild<QLabel *>(u"qt_msgbox_informativelabel"_s))
        eyeOnly(message);
    for (QPushButton *button : m_confirmation->findChildren<QPushButton *>()) {
        if (button->text() == box.confirmLabel)
            button->setObjectName(u"cleanup-confirm"_s);
    }
    // Back to the sheet however the dialog is closed, also where no window manager does it.
    connect(m_confirmation, &QDialog::finished, this, [this] {
        activateWindow();
        if (QWidget *focus = m_model.isWorking() ? m_done : m_remove)
            focus->setFocus(Qt::OtherFocusReason);
    });
}

void LocalDataCleanupSheet::confirmRemoval()
{
    m_didRequestCleanup = true;
    const QSet<Category> effective = effectiveSelection();
    update();
    m_model.cleanUpLocalData(effective);
    if (m_confirmation)
        m_confirmation->close();
}

void LocalDataCleanupSheet::revealKeptFolder(qsizetype index)
{
    if (index < 0 || index >= m_keptFolders.size() || m_keptFolders[index].runtimes.isEmpty())
        return;
    try {
        m_model.modelStorage().reveal(m_keptFolders[index].runtimes.constFirst(), *m_revealer);
        m_revealMessage.reset();
    } catch (...) {
        m_revealMessage = errorMessage(std::current_exception());
        AccessibilityAnnouncement::post(*this, u"Error. "_s + *m_revealMessage);
    }
    update();
}

void LocalDataCleanupSheet::styleDestructive()
{
    QPalette destructive = m_remove->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        destructive.setColor(group, QPalette::ButtonText, settingsParts::errorColor(palette()));
    m_remove->setPalette(destructive);
}

void LocalDataCleanupSheet::announceSummary()
{
    if (!std::exchange(m_pendingSummary, false))
        return;
    AccessibilityAnnouncement::post(*this, m_model.message());
}

bool LocalDataCleanupSheet::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate && m_pendingSummary)
        announceSummary();
    return handled;
}

void LocalDataCleanupSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        styleDestructive();
        update();
    }
}

} // namespace tessary
