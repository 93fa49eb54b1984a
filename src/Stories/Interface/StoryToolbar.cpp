#include "StoryToolbar.h"

#include "FlowLayout.h"
#include "ScaledTextStyleFont.h"
#include "SpeakableText.h"
#include "SpeechViewModel.h"
#include "StoryIllustrationTrackingButtons.h"
#include "StoryWorkspaceCoordinating.h"
#include "SymbolIcon.h"
#include "WrappingPushButton.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QScopedValueRollback>
#include <QShortcut>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// A command's title, kept while it shows its symbol alone.
constexpr const char *titleProperty = "storyCommandTitle";
constexpr const char *symbolOnlyProperty = "storyCommandSymbolOnly";
// A command's tooltip that names its key, kept whether its title shows or not.
constexpr const char *keyTipProperty = "storyCommandKeyTip";

QString commandTip(const QPushButton &button, bool symbolOnly)
{
    const QString tip = button.property(keyTipProperty).toString();
    return !tip.isEmpty() ? tip : symbolOnly ? button.property(titleProperty).toString() : QString();
}

QPushButton *toolbarButton(const QString &title, const QString &symbol, const QString &name, QWidget *parent)
{
    auto *button = new WrappingPushButton(parent);
    button->setText(title);
    if (!symbol.isEmpty())
        button->setIcon(symbolIcon(symbol));
    button->setObjectName(name);
    button->setAccessibleName(title);
    button->setProperty(titleProperty, title);
    ScaledTextStyleFont::apply(*button, TextStyle::body);
    return button;
}

void setButtonText(QPushButton &button, const QString &title)
{
    if (button.property(titleProperty).toString() == title)
        return;
    button.setProperty(titleProperty, title);
    button.setAccessibleName(title);
    if (button.property(symbolOnlyProperty).toBool())
        button.setToolTip(commandTip(button, true));
    else
        button.setText(title);
}

// A control that can hold the focus now.
// Lays a command out at its one-line size; the flow narrows it, and a title that then wraps
// makes it taller, only where the line is too short. (A widget item would take the height of
// the title wrapped at its longest word.)
class CommandItem final : public QWidgetItem {
public:
    using QWidgetItem::QWidgetItem;

    QSize sizeHint() const override
    {
        return isEmpty() ? QSize() : widget()->sizeHint().boundedTo(widget()->maximumSize());
    }
};

bool canTakeFocus(const QWidget *widget)
{
    return widget && widget->isVisibleTo(widget->window()) && widget->isEnabled()
           && widget->focusPolicy() != Qt::NoFocus;
}

} // namespace

StoryToolbar::StoryToolbar(QWidget &shortcutScope, StoryWorkspaceCoordinating &model, SpeechViewModel *speechModel,
                           QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_speechModel(speechModel)
{
    setObjectName(u"story-toolbar"_s);
    setAccessibleName(u"Story commands"_s);
    auto *layout = new FlowLayout(this, 6, 4);
    layout->setContentsMargins(12, 6, 12, 6);

    m_speak = toolbarButton(u"Speak Scene"_s, u"speaker.wave.2"_s, u"story-speak-scene"_s, this);
    connect(m_speak, &QPushButton::clicked, this, &StoryToolbar::speakLatestScene);
    m_undo = toolbarButton(u"Undo Last Turn"_s, u"arrow.uturn.backward"_s, u"story-undo-last-turn"_s, this);
    connect(m_undo, &QPushButton::clicked, this, [this] {
        if (m_model)
            Q_EMIT undoLastTurnRequested();
    });
    // From anywhere in the workspace, as the scene log puts many stops between the composer and
    // the button; a text field's own undo keeps the key while it has the focus.
    m_undo->setProperty(keyTipProperty, u"Undo Last Turn (Ctrl+Z)"_s);
    m_undo->setToolTip(commandTip(*m_undo, false));
    m_undo->setAccessibleDescription(u"Ctrl+Z"_s);
    auto *undoKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), &shortcutScope);
    undoKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undoKey, &QShortcut::activated, this, [this] {
        if (m_model && m_undo->isEnabled())
            Q_EMIT undoLastTurnRequested();
    });
    m_stop = toolbarButton(u"Stop"_s, u"stop.fill"_s, u"story-stop"_s, this);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->stopGeneration();
    });
    m_stopIllustration =
        toolbarButton(u"Stop Illustration"_s, u"photo.badge.exclamationmark"_s, u"story-stop-illustration"_s, this);
    connect(m_stopIllustration, &QPushButton::clicked, this, [this] {
        // Also retries a stop that was not confirmed.
        if (m_model)
            m_model->stopIllustration();
    });
    m_retryWriterStop = toolbarButton(u"Retry Stop Writer"_s, QString(), u"story-retry-writer-stop"_s, this);
    connect(m_retryWriterStop, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->retryWriterStop();
    });
    m_endedPrivate = new StoryEndedPrivateTrackingButton(model, this);
    // A plain button: it keeps room for its menu's arrow, and its title is short.
    m_actions = new QPushButton(symbolIcon(u"ellipsis.circle"_s), u"Story Actions"_s, this);
    m_actions->setObjectName(u"story-actions"_s);
    m_actions->setAccessibleName(u"Story Actions"_s);
    m_actions->setProperty(titleProperty, u"Story Actions"_s);
    ScaledTextStyleFont::apply(*m_actions, TextStyle::body);
    buildMenu();
    m_actions->setMenu(m_menu);

    relayout();
    connect(&model, &StoryWorkspaceCoordinating::changed, this, &StoryToolbar::refresh);
    if (speechModel)
        connect(speechModel, &SpeechViewModel::changed, this, &StoryToolbar::refresh);
    refresh();
}

StoryToolbar::~StoryToolbar() = default;

QString StoryToolbar::speechLabel(qsizetype sequence)
{
    return u"Story scene "_s + QString::number(sequence);
}

void StoryToolbar::speakLatestScene()
{
    if (!m_latestScene || !m_speechModel)
        return;
    m_speechModel->generate(speakableTextFromMarkdown(m_latestScene->narrative), speechLabel(m_latestScene->sequence),
                            true);
}

QList<QPushButton *> StoryToolbar::checkButtons() const
{
    QList<QPushButton *> buttons;
    for (const QUuid &id : m_jobOrder)
        buttons.append(m_jobs.value(id).check);
    return buttons;
}

QList<StoryAbandonIllustrationButton *> StoryToolbar::abandonButtons() const
{
    QList<StoryAbandonIllustrationButton *> buttons;
    for (const QUuid &id : m_jobOrder)
        buttons.append(m_jobs.value(id).abandon);
    return buttons;
}

void StoryToolbar::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(u"story-actions-menu"_s);
    m_menu->setTitle(u"Story Actions"_s);
    m_menu->setToolTipsVisible(true);
    const auto item = [this](const QString &title, const QString &name) {
        QAction *action = m_menu->addAction(title);
        action->setObjectName(name);
        return action;
    };
    m_specialSettings = item(u"Special settings…"_s, u"story-special-settings"_s);
    connect(m_specialSettings, &QAction::triggered, this, [this] { Q_EMIT specialSettingsRequested(); });
    m_rename = item(u"Rename…"_s, u"story-rename"_s);
    connect(m_rename, &QAction::triggered, this, [this] { Q_EMIT renameRequested(); });
    m_export = item(u"Export Playthrough…"_s, u"story-export-open"_s);
    connect(m_export, &QAction::triggered, this, [this] { Q_EMIT exportRequested(); });
    m_branch = item(u"Branch from Here…"_s, u"story-branch-latest"_s);
    connect(m_branch, &QAction::triggered, this, [this] {
        if (m_latestScene)
            Q_EMIT branchRequested(m_latestScene->sequence);
    });
    m_menu->addSeparator();
    m_rejectionRecovery = item(u"Rewrite rejected image prompts"_s, u"story-rewrite-rejected-prompts"_s);
    m_rejectionRecovery->setCheckable(true);
    const QString help = u"For new illustrations only. The selected story text model revises a rejected prompt and "
                         "retries the same image model at most twice; requests may cost money."_s;
    m_rejectionRecovery->setToolTip(help);
    m_rejectionRecovery->setStatusTip(help);
    connect(m_rejectionRecovery, &QAction::toggled, this, [this](bool enabled) {
        if (m_model && m_model->imageRejectionRecoveryEnabled() != enabled)
            m_model->setImageRejectionRecoveryEnabled(enabled);
    });
    m_menu->addSeparator();
    m_delete = item(u"Delete Story…"_s, u"story-delete"_s);
    m_delete->setIcon(symbolIcon(u"trash"_s));
    connect(m_delete, &QAction::triggered, this, [this] { Q_EMIT deleteRequested(); });
    // What the menu offers is read again as it opens.
    connect(m_menu, &QMenu::aboutToShow, this, &StoryToolbar::refresh);
}

void StoryToolbar::refresh()
{
    if (!m_model)
        return;
    StoryWorkspaceCoordinating &model = *m_model;
    QWidget *focused = QApplication::focusWidget();
    const bool hadFocus = focused && isAncestorOf(focused);

    m_latestScene = model.latestScene();
    const bool generating = model.isGenerating();
    const bool generatingImage = model.isGeneratingImage();
    const bool speaking = m_speechModel && m_speechModel->isGenerating();
    m_speak->setVisible(m_latestScene.has_value());
    m_speak->setEnabled(m_speechModel && !generating && !speaking);
    m_undo->setEnabled(model.canEditCharacters() && model.canEditSelectedStory());
    m_stop->setVisible(generating);
    m_stopIllustration->setVisible(generatingImage);
    setButtonText(*m_stopIllustration,
                  model.canRetryIllustrationStop() ? u"Retry Stop Illustration"_s : u"Stop Illustration"_s);
    m_retryWriterStop->setVisible(model.canRetryWriterStop());
    m_endedPrivate->setVisible(model.endedPrivateIllustrationCount() >= 1);
    refreshJobs();
    for (const JobItems &items : std::as_const(m_jobs))
        items.check->setEnabled(!generatingImage);

    const bool selected = model.selectedLibraryItem().has_value();
    m_actions->setEnabled(selected);
    m_specialSettings->setEnabled(model.canEditSelectedStory());
    const bool idle = model.isIdle();
    m_rename->setEnabled(idle);
    m_branch->setVisible(m_latestScene.has_value());
    m_branch->setEnabled(model.canBranch());
    {
        const QSignalBlocker blocker(m_rejectionRecovery);
        m_rejectionRecovery->setChecked(model.imageRejectionRecoveryEnabled());
    }
    m_delete->setEnabled(idle);

    fitTitles();

    // A pressed control that went hands the focus on to the first command still usable.
    QWidget *now = QApplication::focusWidget();
    if (hadFocus && !(now && isAncestorOf(now) && canTakeFocus(now))) {
        for (QWidget *candidate : commandsInOrder()) {
            if (canTakeFocus(candidate)) {
                candidate->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

QList<QWidget *> StoryToolbar::commandsInOrder() const
{
    QList<QWidget *> commands{m_speak, m_undo, m_stop, m_stopIllustration, m_retryWriterStop, m_endedPrivate->button()};
    for (const QUuid &id : m_jobOrder) {
        commands.append(m_jobs.value(id).check);
        commands.append(m_jobs.value(id).abandon->button());
    }
    commands.append(m_actions);
    return commands;
}

void StoryToolbar::refreshJobs()
{
    QList<QUuid> order;
    QHash<QUuid, QString> labels;
    for (const MediaImageJob &job : m_model->trackedIllustrationJobs()) {
        if (!order.contains(job.id))
            order.append(job.id);
        labels.insert(job.id, job.modelLabel);
    }
    if (order == m_jobOrder)
        return;
    for (auto found = m_jobs.begin(); found != m_jobs.end();) {
        if (order.contains(found.key())) {
            ++found;
            continue;
        }
        // Later: this may run inside one of the job's own signals.
        found->check->hide();
        found->check->deleteLater();
        found->abandon->hide();
        found->abandon->deleteLater();
        found = m_jobs.erase(found);
    }
    for (const QUuid &id : order) {
        if (m_jobs.contains(id))
            continue;
        JobItems items;
        items.check = toolbarButton(u"Check Illustration Result"_s, QString(), u"story-check-illustration"_s, this);
        if (!labels.value(id).isEmpty())
            items.check->setAccessibleDescription(labels.value(id));
        connect(items.check, &QPushButton::clicked, this, [this, id] {
            if (m_model)
                m_model->checkIllustrationResult(id);
        });
        items.abandon = new StoryAbandonIllustrationButton(*m_model, id, this);
        m_jobs.insert(id, items);
    }
    m_jobOrder = order;
    relayout();
}

void StoryToolbar::relayout()
{
    QLayout *flow = layout();
    while (QLayoutItem *item = flow->takeAt(0))
        delete item;
    const QList<QWidget *> fixed{m_speak, m_undo, m_stop, m_stopIllustration, m_retryWriterStop, m_endedPrivate};
    const auto add = [flow](QWidget *widget) { flow->addItem(new CommandItem(widget)); };
    for (QWidget *widget : fixed)
        add(widget);
    QWidget *previous = m_endedPrivate->button();
    for (const QUuid &id : std::as_const(m_jobOrder)) {
        const JobItems &items = m_jobs[id];
        add(items.check);
        add(items.abandon);
        items.check->show();
        items.abandon->show();
        // Tab follows the screen: the job's buttons come before the menu.
        setTabOrder(previous, items.check);
        setTabOrder(items.check, items.abandon->button());
        previous = items.abandon->button();
    }
    add(m_actions);
    setTabOrder(previous, m_actions);
    fitTitles();
}

void StoryToolbar::fitTitles()
{
    if (m_fitting)
        return;
    const QScopedValueRollback fitting(m_fitting, true);
    const QList<QPushButton *> symbolic{m_speak, m_undo, m_stop, m_stopIllustration, m_actions};
    // The one-line width of every command shown with its title, whatever it shows now.
    const auto *flow = layout();
    int needed = flow->contentsMargins().left() + flow->contentsMargins().right();
    int shown = 0;
    for (QWidget *command : commandsInOrder()) {
        QWidget *item = command->parentWidget() == this ? command : command->parentWidget();
        if (!item->isVisibleTo(this))
            continue;
        int width = item->sizeHint().width();
        if (auto *button = qobject_cast<QPushButton *>(command);
            button && button->property(symbolOnlyProperty).toBool())
            width += button->fontMetrics().horizontalAdvance(button->property(titleProperty).toString()) + 6;
        needed += width + (shown++ > 0 ? 6 : 0);
    }
    m_symbolsOnly = needed > width();
    for (QPushButton *button : symbolic) {
        const bool symbolOnly = m_symbolsOnly && !button->icon().isNull();
        if (button->property(symbolOnlyProperty).toBool() == symbolOnly)
            continue;
        const QString title = button->property(titleProperty).toString();
        button->setProperty(symbolOnlyProperty, symbolOnly);
        button->setText(symbolOnly ? QString() : title);
        button->setToolTip(commandTip(*button, symbolOnly));
    }
}

void StoryToolbar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitTitles();
}

bool StoryToolbar::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A command shown or hidden, or a larger text size, changes what one line must hold.
    if (event->type() == QEvent::LayoutRequest)
        fitTitles();
    return handled;
}

} // namespace tessary
