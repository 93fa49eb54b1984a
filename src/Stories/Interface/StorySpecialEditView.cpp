/*
 * Edits its own copy of a special action's draft and hands it to the caller's save callback, which
 * runs as a coroutine. Each field writes into m_draft as it changes and calls edited(), which asks
 * isSaveEnabled() whether Save may be pressed. save() copies the draft and starts runSave(), whose
 * result comes back through finishSave(): success closes the sheet, anything else leaves it open
 * with its entries. m_saving allows one save at a time, and the generation number ties an outcome
 * to the save that started it.
 */
#include "StorySpecialEditView.h"
#include "StorySheetErrorRow.h"

#include "AccessibilityAnnouncement.h"
#include "DetachedTask.h"
#include "PimbrelTheme.h"
#include "PlainTextFieldHeight.h"
#include "ScaledTextStyleFont.h"
#include "TessaryError.h"
#include "WordWrapLabel.h"
#include "WrappingCheckBox.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

QLabel *specialEditText(const QString &text, TextStyle style, bool secondary, QWidget *parent)
{
    auto *label = new WordWrapLabel(parent);
    label->setText(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, style);
    if (secondary)
        setSecondaryTextColor(label);
    return label;
}

// The text is given at construction, before the caller connects textChanged, so filling the field
// does not count as an edit.
QLineEdit *specialEditField(const QString &text, const QString &placeholder, const QString &name,
                            const QString &objectName, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(name);
    ScaledTextStyleFont::apply(*field, TextStyle::body);
    return field;
}

// The state is set before the caller connects toggled, for the same reason as a field's text:
// edited() must not run while the sheet is still being built.
QCheckBox *specialEditSwitch(const QString &title, bool checked, const QString &objectName, QWidget *parent)
{
    auto *toggle = new WrappingCheckBox(title, parent);
    toggle->setObjectName(objectName);
    toggle->setChecked(checked);
    ScaledTextStyleFont::apply(*toggle, TextStyle::body);
    return toggle;
}

// Two to five lines as the text wraps; a scroll bar only beyond five.
void fitSpecialDescription(QPlainTextEdit &field)
{
    fitPlainTextFieldHeight(field, 2, 5);
}

} // namespace

// edited() uses m_save without a null check, and m_save is among the last widgets made. The fields
// therefore take their starting values before their signals are connected, and edited() is first
// called at the end.
StorySpecialEditView::StorySpecialEditView(bool canSave, bool needsObservedUpgrade, Save onSave,
                                           StorySpecialEditDraft draft, QWidget *parent)
    : QDialog(parent)
    , m_canSave(canSave)
    , m_needsObservedUpgrade(needsObservedUpgrade)
    , m_onSave(std::move(onSave))
    , m_draft(std::move(draft))
{
    setObjectName(u"story-special-editor"_s);
    setWindowTitle(u"Special action"_s);
    setAccessibleName(windowTitle());
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    QLabel *title = specialEditText(u"Special action"_s, TextStyle::title2, false, this);
    title->setObjectName(u"story-special-title"_s);
    ScaledTextStyleFont::apply(*title, TextStyle::title2, QFont::DemiBold);
    layout->addWidget(title);
    layout->addWidget(specialEditText(u"Story setup · Save applies changes from this point forward. Earlier scenes "
                                      "keep their recorded ability and outcomes."_s,
                                      TextStyle::callout, true, this));

    // Only the fields scroll. The title, the error row and the buttons lie outside this area, so a
    // failure and the way to retry stay in view however long the description or large the text.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"story-special-scroll"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *content = new QWidget(m_scroll);
    auto *stack = new QVBoxLayout(content);
    // Room for the scroll bar beside the fields.
    stack->setContentsMargins(0, 0, 12, 0);
    stack->setSpacing(14);

    m_name = specialEditField(m_draft.label, u"Name"_s, u"Special name"_s, u"story-special-name"_s, content);
    // textChanged also reports text set by code, so the draft follows the field either way.
    // Nothing here writes the draft back into the fields, so this cannot loop.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_draft.label = text;
        edited();
    });
    stack->addWidget(m_name);

    m_description = new QPlainTextEdit(m_draft.desc, content);
    m_description->setObjectName(u"story-special-description"_s);
    m_description->setPlaceholderText(u"What it does"_s);
    m_description->setAccessibleName(u"Special description"_s);
    m_description->setTabChangesFocus(true);
    m_description->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScaledTextStyleFont::apply(*m_description, TextStyle::body);
    // A plain text editor takes Return as a new line before the dialog's default button could act
    // on it; the filter sees the key first.
    m_description->installEventFilter(this);
    // A change of width rewraps the lines and so changes the height needed without any change of
    // text, which textChanged would miss.
    connect(m_description->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitSpecialDescription(*m_description); });
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        fitSpecialDescription(*m_description);
        m_draft.desc = m_description->toPlainText();
        edited();
    });
    // The starting text was set before the connections above, so the first fit has to be asked
    // for.
    fitSpecialDescription(*m_description);
    stack->addWidget(m_description);

    // Both counts are kept as the text typed, so a blank uses field stays distinct from 0. Nothing
    // in this sheet parses them.
    auto *counts = new QGroupBox(u"Uses and cooldown"_s, content);
    ScaledTextStyleFont::apply(*counts, TextStyle::body);
    counts->setObjectName(u"story-special-counts"_s);
    auto *countsLayout = new QVBoxLayout(counts);
    countsLayout->setContentsMargins(6, 6, 6, 6);
    countsLayout->setSpacing(10);
    m_uses = specialEditField(m_draft.uses, u"Uses per refill · blank is unlimited"_s, u"Special uses per refill"_s,
                              u"story-special-uses"_s, counts);
    connect(m_uses, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_draft.uses = text;
        edited();
    });
    countsLayout->addWidget(m_uses);
    m_cooldown = specialEditField(m_draft.cooldown, u"Cooldown · saved turns"_s, u"Special cooldown in saved turns"_s,
                                  u"story-special-cooldown"_s, counts);
    connect(m_cooldown, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_draft.cooldown = text;
        edited();
    });
    countsLayout->addWidget(m_cooldown);
    countsLayout->addWidget(specialEditText(u"Queueing, cancellation, failed saves and replay consume nothing. "
                                            "Ordinary actions remain available during cooldown."_s,
                                            TextStyle::caption, true, counts));
    stack->addWidget(counts);

    auto *recover = new QGroupBox(u"Recover when saved"_s, content);
    ScaledTextStyleFont::apply(*recover, TextStyle::body);
    recover->setObjectName(u"story-special-recover"_s);
    auto *recoverLayout = new QVBoxLayout(recover);
    recoverLayout->setContentsMargins(6, 6, 6, 6);
    recoverLayout->setSpacing(10);
    m_refill = specialEditSwitch(u"Refill uses"_s, m_draft.refill, u"story-special-refill"_s, recover);
    connect(m_refill, &QCheckBox::toggled, this, [this](bool on) {
        m_draft.refill = on;
        edited();
    });
    recoverLayout->addWidget(m_refill);
    m_clearCooldown =
        specialEditSwitch(u"Clear cooldown"_s, m_draft.clearCooldown, u"story-special-clear-cooldown"_s, recover);
    connect(m_clearCooldown, &QCheckBox::toggled, this, [this](bool on) {
        m_draft.clearCooldown = on;
        edited();
    });
    recoverLayout->addWidget(m_clearCooldown);
    stack->addWidget(recover);

    // Without an upgrade to make, neither the notice nor the switch is created; edited() then
    // finds m_track null and skips its explanation.
    if (m_needsObservedUpgrade) {
        m_upgradeNotice = specialEditText(u"Earlier setup edits were not recorded. Saving starts from this observed "
                                          "legacy setup; it does not reconstruct the past."_s,
                                          TextStyle::callout, false, content);
        m_upgradeNotice->setObjectName(u"story-special-upgrade-notice"_s);
        stack->addWidget(m_upgradeNotice);
        m_track = specialEditSwitch(u"Track future setup edits"_s, m_draft.trackFutureEdits, u"story-special-track"_s,
                                    content);
        connect(m_track, &QCheckBox::toggled, this, [this](bool on) {
            m_draft.trackFutureEdits = on;
            edited();
        });
        stack->addWidget(m_track);
    }
    stack->addWidget(
        specialEditText(u"Clear the name to remove the Special. Existing recorded uses remain in history."_s,
                        TextStyle::caption, true, content));
    stack->addStretch(1);
    m_scroll->setWidget(content);
    layout->addWidget(m_scroll, 1);

    // Has no parent for the moment; makeStorySheetErrorRow() gives it one.
    m_errorLabel = specialEditText(QString(), TextStyle::callout, false, nullptr);
    m_errorLabel->setObjectName(u"story-special-error"_s);
    m_errorRow = makeStorySheetErrorRow(m_errorLabel, this);
    // Stays hidden until finishSave() has a message to show.
    m_errorRow->hide();
    layout->addWidget(m_errorRow);

    auto *buttons = new QHBoxLayout;
    m_cancel = new QPushButton(u"Cancel"_s, this);
    m_cancel->setObjectName(u"story-special-cancel"_s);
    // Keeps Save as the default button even while Cancel has the focus.
    m_cancel->setAutoDefault(false);
    ScaledTextStyleFont::apply(*m_cancel, TextStyle::body);
    connect(m_cancel, &QPushButton::clicked, this, &StorySpecialEditView::reject);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_save = new QPushButton(u"Save"_s, this);
    m_save->setObjectName(u"story-special-save"_s);
    m_save->setDefault(true);
    ScaledTextStyleFont::apply(*m_save, TextStyle::body);
    connect(m_save, &QPushButton::clicked, this, &StorySpecialEditView::save);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    // Sets the first state of Save and the switch's explanation, now that both widgets exist.
    edited();
    resize(520, 610);
}

StorySpecialEditView::~StorySpecialEditView() = default;

// Four conditions must hold: the caller allows saving, no save is running, the draft has changes,
// and an upgrade that is needed has been accepted. With an upgrade needed and tracking off, a
// changed name alone does not enable Save; turning the switch on as well does.
bool StorySpecialEditView::isSaveEnabled() const
{
    return m_canSave && !m_saving && m_draft.hasChanges() && (!m_needsObservedUpgrade || m_draft.trackFutureEdits);
}

void StorySpecialEditView::edited()
{
    // The last failure stays until the next save replaces it.
    m_save->setEnabled(isSaveEnabled());
    // A Save held back only by the untracked setup says why, where the keyboard reaches: on the
    // switch that frees it (a disabled button takes no Tab stop).
    if (m_track) {
        // Empty once the switch is on, which clears the description and both tooltips together.
        const QString why = m_draft.trackFutureEdits
                                ? QString()
                                : u"Saving needs this switch on: earlier setup edits were not recorded."_s;
        // edited() runs on each keystroke, so the description is written only when it differs.
        if (m_track->accessibleDescription() != why)
            m_track->setAccessibleDescription(why);
        m_track->setToolTip(why);
        m_save->setToolTip(why.isEmpty() ? QString() : u"Turn on Track future setup edits to save."_s);
    }
}

void StorySpecialEditView::save()
{
    // Return in the description calls this directly, even while the button is disabled, so the
    // test cannot be left to the button.
    if (!isSaveEnabled())
        return;
    // Set before the task starts. Typing during the save still calls edited(), and this flag is
    // what keeps that from enabling Save again.
    m_saving = true;
    m_save->setEnabled(false);
    // The draft is passed as a copy: what is typed from here on stays in m_draft and is not part
    // of this save. The number is raised first, so the first save is 1.
    startDetached(runSave(m_draft, ++m_saveGeneration));
}

// Takes its arguments by value because they must live in the coroutine's frame; a reference to the
// caller's data could dangle once the task is suspended.
QCoro::Task<> StorySpecialEditView::runSave(StorySpecialEditDraft draft, quint64 generation)
{
    // The sheet may go while the save runs: its outcome then goes nowhere.
    QPointer<StorySpecialEditView> self(this);
    // A copy in this frame outlives the sheet. The member would be destroyed with it, along with
    // anything the callback captured, while the save may still be using that.
    const Save onSave = m_onSave;
    bool saved = false;
    std::optional<QString> error;
    try {
        // Assigned only when the callback finishes normally, so an exception leaves saved false.
        saved = co_await onSave(std::move(draft));
    } catch (const TessaryError &failure) {
        // Only this type's message is passed on to be shown; other standard exceptions end without
        // a text.
        error = failure.message();
    } catch (const std::exception &) {
        // Never read as saved.
    }
    // The guard is null once the sheet is destroyed. After the await no member may be used before
    // this test.
    if (self)
        self->finishSave(generation, saved, error);
}

// An outcome whose number is not that of the latest save is dropped before it can touch m_saving
// or the error. An error takes precedence over saved, and a result of false without an error
// leaves the sheet open.
void StorySpecialEditView::finishSave(quint64 generation, bool saved, const std::optional<QString> &error)
{
    if (generation != m_saveGeneration)
        return;
    // Has to be cleared before isSaveEnabled() is asked below, or Save would stay disabled after a
    // failure.
    m_saving = false;
    if (error) {
        m_error = *error;
        m_errorLabel->setText(*m_error);
        m_errorRow->show();
        // Spoken as well as shown, since the row appears without taking the focus.
        AccessibilityAnnouncement::post(*this, *m_error);
    } else if (saved) {
        accept();
        return;
    }
    // Asks again instead of simply enabling, as the fields may have been edited while the save
    // ran.
    m_save->setEnabled(isSaveEnabled());
}

// Acts only on keys pressed in the description; other events go on to the base class.
bool StorySpecialEditView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_description && event->type() == QEvent::KeyPress) {
        // Return saves, as in the other fields; Shift+Return starts a new line.
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            save();
            // The key is consumed even when save() declines, so Return adds no line to the
            // description while Save is disabled.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tessary
