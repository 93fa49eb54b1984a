/*
 * Shows the active conversation's plan as a column of editable rows and passes what the user does
 * on to the research view model. A click or a committed edit calls the model, whose changed signal
 * runs the list's refresh, and this hands each row its new value. Rows therefore don't redraw
 * themselves on a click: they draw from their own copy of the step, replaced when the model
 * reports back. Rows are matched to steps by id, so a row and any typing in it outlive changes to
 * the rest of the plan.
 */
#include "PlanClusterView.h"

#include "AccessibleValue.h"
#include "MessageBoxTitle.h"
#include "ResearchViewModel.h"
#include "ResearchViewParts.h"
#include "SymbolIcon.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace tessary {

using namespace researchview;

namespace {

// Strong focus lets a mouse press take focus as well as Tab. Pressing a button thus moves focus
// out of a step's field, which commits the edit there before the click is handled.
QToolButton *plainButton(QWidget *parent, const QString &objectName, const QString &symbol)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIcon(symbolIcon(symbol));
    scaleSymbolWithText(*button);
    return button;
}

} // namespace

PlanRow::PlanRow(ResearchPlanItem plan, ResearchViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_plan(std::move(plan))
    , m_model(model)
{
    setObjectName(QStringLiteral("plan-row"));
    // One line while the field keeps room for a dozen characters beside the buttons; below that
    // (a narrow column at a large text size) pin and delete move under the field.
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(7);
    m_grid->setVerticalSpacing(2);
    m_grid->setColumnStretch(1, 1);

    m_complete = plainButton(this, QStringLiteral("plan-row-complete"), QStringLiteral("circle"));
    connect(m_complete, &QToolButton::clicked, this, [this] {
        // The change is applied to the stored step with this id, not to m_plan, so it flips the
        // value the conversation holds now. If the step is gone, nothing happens.
        m_model.updatePlanItem(m_plan, [](ResearchPlanItem &item) { item.isCompleted = !item.isCompleted; });
    });
    m_grid->addWidget(m_complete, 0, 0);

    m_text = new QLineEdit(m_plan.text, this);
    m_text->setObjectName(QStringLiteral("plan-row-text"));
    m_text->setPlaceholderText(tr("Plan step"));
    m_text->setFrame(false);
    m_text->setAccessibleName(tr("Plan step"));
    ScaledTextStyleFont::apply(*m_text, TextStyle::body);
    // Return and leaving the field both commit.
    connect(m_text, &QLineEdit::editingFinished, this, &PlanRow::commitEdit);
    // A step longer than its field shows its beginning.
    m_text->setCursorPosition(0);
    m_grid->addWidget(m_text, 0, 1);

    m_pin = plainButton(this, QStringLiteral("plan-row-pin"), QStringLiteral("pin"));
    m_pin->setAccessibleDescription(tr("Pinned plan steps become context for later requests"));
    connect(m_pin, &QToolButton::clicked, this,
            [this] { m_model.updatePlanItem(m_plan, [](ResearchPlanItem &item) { item.isPinned = !item.isPinned; }); });
    m_grid->addWidget(m_pin, 0, 2);

    m_delete = plainButton(this, QStringLiteral("plan-row-delete"), QStringLiteral("trash"));
    m_delete->setAccessibleDescription(tr("Asks for confirmation before deleting this saved step"));
    connect(m_delete, &QToolButton::clicked, this, &PlanRow::confirmDeletion);
    m_grid->addWidget(m_delete, 0, 3);

    // Needs the field and all three buttons, so it comes after the last of them is made.
    updateControls();
}

// The room is worked out as if all stood on one line, whichever arrangement is shown, so the
// choice can't flip back and forth at one width. With buttons 24 wide and characters averaging 7,
// the buttons take 72 + 21 = 93 and the field needs 84: a row 176 wide stacks, one 177 wide does
// not.
void PlanRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int buttons = m_complete->sizeHint().width() + m_pin->sizeHint().width() + m_delete->sizeHint().width()
                        + 3 * m_grid->horizontalSpacing();
    const bool stacked = width() - buttons < m_text->fontMetrics().averageCharWidth() * 12;
    if (stacked == m_stacked)
        return;
    m_stacked = stacked;
    // Only the layout's hold is dropped; the widgets stay children of the row and keep their
    // state.
    m_grid->removeWidget(m_text);
    m_grid->removeWidget(m_pin);
    m_grid->removeWidget(m_delete);
    if (stacked) {
        // The field spans the columns of pin and delete, which keep those columns one row lower
        // and so stay at the trailing edge.
        m_grid->addWidget(m_text, 0, 1, 1, 3);
        m_grid->addWidget(m_pin, 1, 2);
        m_grid->addWidget(m_delete, 1, 3);
    } else {
        m_grid->addWidget(m_text, 0, 1);
        m_grid->addWidget(m_pin, 0, 2);
        m_grid->addWidget(m_delete, 0, 3);
    }
}

// The comparison comes before m_plan is overwritten. The copy is replaced even while the field is
// being edited, so that commitEdit measures the typed text against the latest stored one.
void PlanRow::setPlan(const ResearchPlanItem &plan)
{
    const bool textChanged = plan.text != m_plan.text;
    m_plan = plan;
    if (textChanged && !m_text->hasFocus()) {
        m_text->setText(m_plan.text);
        m_text->setCursorPosition(0);
    }
    updateControls();
}

// Blank text puts the stored text back, and "  Read sources " becomes "Read sources". Return and
// the later loss of focus both come here; the second finds the text equal to m_plan.text and sends
// nothing once the rename has come back through setPlan.
void PlanRow::commitEdit()
{
    const QString trimmed = m_text->text().trimmed();
    if (trimmed.isEmpty()) {
        m_text->setText(m_plan.text);
        m_text->setCursorPosition(0);
        return;
    }
    m_text->setText(trimmed);
    // After Return the field still has focus, and the cursor stays at the end, where setText puts
    // it.
    if (!m_text->hasFocus())
        m_text->setCursorPosition(0);
    if (trimmed != m_plan.text)
        m_model.renamePlanItem(m_plan, trimmed);
}

void PlanRow::updateControls()
{
    const bool completed = m_plan.isCompleted;
    m_complete->setIcon(symbolIcon(completed ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle")));
    // The name says what a click will do and the value says how things stand: a completed step
    // "Read" is announced as "Mark Read incomplete" with the value "Completed".
    m_complete->setAccessibleName(tr("Mark ") + m_plan.text + (completed ? tr(" incomplete") : tr(" complete")));
    setAccessibleValue(*m_complete, completed ? tr("Completed") : tr("Not completed"));
    m_complete->setToolTip(completed ? tr("Completed") : tr("Not completed"));
    // Starts from the field's current font, so that only the strike-out changes and the text
    // style's size is kept.
    QFont font = m_text->font();
    font.setStrikeOut(completed);
    m_text->setFont(font);

    const bool pinned = m_plan.isPinned;
    m_pin->setIcon(symbolIcon(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin")));
    m_pin->setAccessibleName((pinned ? tr("Unpin plan step ") : tr("Pin plan step ")) + m_plan.text);
    setAccessibleValue(*m_pin, pinned ? tr("Pinned") : tr("Not pinned"));
    m_pin->setToolTip(pinned ? tr("Pinned") : tr("Not pinned"));
    m_delete->setAccessibleName(tr("Delete plan step ") + m_plan.text);
}

void PlanRow::confirmDeletion()
{
    // The pointer clears itself when the box is destroyed, which WA_DeleteOnClose brings about on
    // closing. Without that attribute the box would live on as the row's child and the question
    // could not be asked again.
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, tr("Delete this plan step?"), tr("Delete this plan step?"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("plan-delete-confirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *remove = box->addButton(tr("Delete Step"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Return pressed without thought cancels instead of deleting.
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *button) {
        if (button == remove)
            m_model.deletePlanItem(m_plan);
    });
    m_confirmation = box;
    fitMessageBoxTitle(*box);
    box->open();
}

PlanClusterView::PlanClusterView(ResearchViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("plan-cluster"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(symbolLabel(this, QStringLiteral("checklist"), TextStyle::headline));
    QLabel *title = textLabel(this, tr("Plan"), TextStyle::headline);
    title->setObjectName(QStringLiteral("plan-heading"));
    heading->addWidget(title, 1);
    layout->addLayout(heading);

    // Holds nothing but rows, so a row's index here can be compared directly with its step's index
    // in the plan.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(10);
    layout->addLayout(m_rowsLayout);

    auto *addRow = new QHBoxLayout;
    m_draft = new QLineEdit(this);
    m_draft->setObjectName(QStringLiteral("plan-add-field"));
    m_draft->setPlaceholderText(tr("Add a step"));
    m_draft->setAccessibleName(tr("Add a step"));
    ScaledTextStyleFont::apply(*m_draft, TextStyle::body);
    connect(m_draft, &QLineEdit::returnPressed, this, &PlanClusterView::addStep);
    addRow->addWidget(m_draft, 1);
    m_add = plainButton(this, QStringLiteral("plan-add-button"), QStringLiteral("plus"));
    m_add->setAutoRaise(false);
    m_add->setToolTip(tr("Add plan step"));
    m_add->setAccessibleName(tr("Add plan step"));
    m_add->setAccessibleDescription(tr("Adds the text field value to the saved research plan"));
    connect(m_add, &QToolButton::clicked, this, &PlanClusterView::addStep);
    connect(m_draft, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_add->setEnabled(!text.trimmed().isEmpty()); });
    // The field starts empty without a textChanged signal, so the first state is set by hand.
    m_add->setEnabled(false);
    addRow->addWidget(m_add);
    layout->addLayout(addRow);

    connect(&m_model, &ResearchViewModel::changed, this, &PlanClusterView::refresh);
    refresh();
}

// The base class deletes the rows after m_rows is already destroyed, so a refresh at that point
// would use a map that no longer exists.
PlanClusterView::~PlanClusterView()
{
    // Closing ends an edit in a step's field, which changes the conversation: the list, half
    // gone by then, is not refreshed.
    disconnect(&m_model, nullptr, this, nullptr);
}

// Read from the layout because the hash has no order.
QList<PlanRow *> PlanClusterView::rows() const
{
    QList<PlanRow *> rows;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        if (auto *row = qobject_cast<PlanRow *>(m_rowsLayout->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

// Return also gets here with blank text, which addPlanItem ignores. Clearing the field disables
// the add button through textChanged.
void PlanClusterView::addStep()
{
    m_model.addPlanItem(m_draft->text());
    m_draft->clear();
}

void PlanClusterView::refresh()
{
    const ChatConversation *active = m_model.activeConversation();
    // Held by value, so the loops below don't depend on the conversation staying unchanged while
    // hiding a row commits an edit.
    const QList<ResearchPlanItem> plans = active ? active->plans : QList<ResearchPlanItem>();
    QSet<QUuid> present;
    for (const ResearchPlanItem &plan : plans)
        present.insert(plan.id);
    // Taken out of the list before they are hidden: hiding the row being edited ends its edit,
    // which changes the conversation and refreshes the list from within this loop.
    QList<PlanRow *> gone;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        gone.append(*it);
        it = m_rows.erase(it);
    }
    for (PlanRow *row : std::as_const(gone)) {
        m_rowsLayout->removeWidget(row);
        row->hide();
        // Deletion waits for the event loop because the row's own confirmation handler may still
        // be running: deleting a step can lead back here from inside it.
        row->deleteLater();
    }
    for (qsizetype i = 0; i < plans.size(); ++i) {
        const ResearchPlanItem &plan = plans[i];
        PlanRow *row = m_rows.value(plan.id);
        if (row) {
            row->setPlan(plan);
        } else {
            row = new PlanRow(plan, m_model, this);
            m_rows.insert(plan.id, row);
        }
        // A new row has index -1 and is inserted by the same branch. Earlier places are already
        // settled, so a move shifts only later rows: with A, C shown and C, A wanted, C moves to 0
        // and A is then already at 1.
        if (m_rowsLayout->indexOf(row) != i) {
            m_rowsLayout->removeWidget(row);
            m_rowsLayout->insertWidget(int(i), row);
        }
    }
}

} // namespace tessary
