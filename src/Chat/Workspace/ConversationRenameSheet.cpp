/*
 * Builds the rename dialog and keeps three things current: whether Rename can be pressed, how wide
 * the sheet is, and which text size modifier it listens to. Typing goes through
 * updateRenameButton, which asks isBlank; pressing Rename goes through commit, which asks isBlank
 * again and then hands the typed text to the callback given at construction. The sheet is accepted
 * only when that callback answers true. The width is worked out at construction, on a change of
 * parent and on each scale change.
 */
#include "ConversationRenameSheet.h"

#include "AppTextSizeModifier.h"
#include "ConversationTitles.h"
#include "ScaledTextStyleFont.h"
#include "TextScale.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace tessary {

ConversationRenameSheet::ConversationRenameSheet(const QString &title, Rename rename, QWidget *parent)
    : QDialog(parent)
    , m_rename(std::move(rename))
{
    setObjectName(QStringLiteral("conversation-rename-sheet"));
    setWindowTitle(QStringLiteral("Rename Conversation"));
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    m_heading = new QLabel(QStringLiteral("Rename Conversation"), this);
    m_heading->setObjectName(QStringLiteral("conversation-rename-heading"));
    m_heading->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*m_heading, TextStyle::title2, QFont::DemiBold);
    layout->addWidget(m_heading);

    m_field = new QLineEdit(title, this);
    m_field->setObjectName(QStringLiteral("conversation-rename-field"));
    m_field->setPlaceholderText(QStringLiteral("Conversation name"));
    m_field->setAccessibleName(QStringLiteral("Conversation name"));
    ScaledTextStyleFont::apply(*m_field, TextStyle::body);
    // Connected after the field took its initial title, so no change signal has reported that
    // text; the constructor's closing call to updateRenameButton judges it instead. The slot uses
    // m_renameButton, which must exist before the text can change.
    connect(m_field, &QLineEdit::textChanged, this, &ConversationRenameSheet::updateRenameButton);
    layout->addWidget(m_field);

    // Return reaches Rename as the default button, Escape the dialog's reject; the field adds
    // no handling of its own, so one key press commits once.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("conversation-rename-cancel"));
    // Buttons in a dialog are auto-default unless told otherwise, and a focused one takes over
    // Return. With this off, Return still goes to Rename while Cancel has the focus.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    m_renameButton = new QPushButton(QStringLiteral("Rename"), this);
    m_renameButton->setObjectName(QStringLiteral("conversation-rename-confirm"));
    m_renameButton->setDefault(true);
    connect(m_renameButton, &QPushButton::clicked, this, &ConversationRenameSheet::commit);
    buttons->addWidget(m_renameButton);
    layout->addLayout(buttons);

    updateRenameButton();
    followTextScale();
}

QString ConversationRenameSheet::title() const
{
    return m_field->text();
}

bool ConversationRenameSheet::isBlank() const
{
    return !normalizedConversationTitle(m_field->text()).has_value();
}

int ConversationRenameSheet::sheetWidth(double textScale)
{
    // An effective scale of 1.25 gives 500; a scale of 2 would give 800 and is held at 720.
    return int(std::lround(std::min(400.0 * effectiveTextScale(textScale), 720.0)));
}

void ConversationRenameSheet::commit()
{
    // commit is public, so it can be reached without the button and its disabled state.
    if (isBlank())
        return;
    // The callback gets the text as typed, not the normalized title. An empty callback counts as a
    // refusal, since calling it would throw.
    if (m_rename && m_rename(m_field->text()))
        accept();
}

void ConversationRenameSheet::updateRenameButton()
{
    const bool blank = isBlank();
    m_renameButton->setEnabled(!blank);
    m_renameButton->setAccessibleDescription(blank ? QStringLiteral("Enter a name first")
                                                   : QStringLiteral("Saves this name for the conversation"));
}

void ConversationRenameSheet::updateWidth()
{
    setFixedWidth(sheetWidth(AppTextSizeModifier::textScale(*this)));
    // The texts may have grown or shrunk with the scale.
    if (isVisible())
        adjustSize();
}

// The text scale is that of the window the sheet belongs to; it may change while it is open.
void ConversationRenameSheet::followTextScale()
{
    AppTextSizeModifier *modifier = AppTextSizeModifier::find(*this);
    // Reconnecting only when the modifier differs keeps a single connection, so one scale change
    // updates the width once.
    if (modifier != m_textSize) {
        if (m_textSize)
            disconnect(m_textSize, nullptr, this, nullptr);
        m_textSize = modifier;
        if (modifier)
            connect(modifier, &AppTextSizeModifier::textScaleChanged, this, &ConversationRenameSheet::updateWidth);
    }
    updateWidth();
}

void ConversationRenameSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

bool ConversationRenameSheet::event(QEvent *event)
{
    // Qt sends this event after the new parent is set, so the lookup already starts from the new
    // place.
    if (event->type() == QEvent::ParentChange)
        followTextScale();
    return QDialog::event(event);
}

} // namespace tessary
