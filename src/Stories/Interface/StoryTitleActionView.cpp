#include "StoryTitleActionView.h"
#include "StorySheetErrorRow.h"

#include "AccessibilityAnnouncement.h"
#include "DetachedTask.h"
#include "PimbrelTheme.h"
#include "PlainTextFieldHeight.h"
#include "ScaledTextStyleFont.h"
#include "TessaryError.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QAbstractTextDocumentLayout>
#include <QEvent>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace tessary {

StoryTitleActionView::StoryTitleActionView(Texts texts, const QString &title, bool canSave, Save onSave,
                                           std::function<void()> onCancel, QWidget *parent)
    : QDialog(parent)
    , m_canSave(canSave)
    , m_onSave(std::move(onSave))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(u"story-title-sheet"_s);
    setWindowTitle(texts.heading);
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    m_heading = new QLabel(texts.heading, this);
    m_heading->setObjectName(u"story-title-heading"_s);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    ScaledTextStyleFont::apply(*m_heading, TextStyle::title2, QFont::DemiBold);
    layout->addWidget(m_heading);

    m_detail = new QLabel(texts.detail, this);
    m_detail->setObjectName(u"story-title-detail"_s);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    setSecondaryTextColor(m_detail);
    layout->addWidget(m_detail);

    m_field = new QPlainTextEdit(title, this);
    m_field->setObjectName(u"story-title-field"_s);
    m_field->setPlaceholderText(u"Story title"_s);
    m_field->setAccessibleName(u"Story title"_s);
    m_field->setTabChangesFocus(true);
    m_field->installEventFilter(this);
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &StoryTitleActionView::fitFieldHeight);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        fitFieldHeight();
        updateSaveButton();
    });
    layout->addWidget(m_field);

    m_error = new QLabel;
    m_error->setObjectName(u"story-title-error"_s);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_errorRow = makeStorySheetErrorRow(m_error, this);
    m_errorRow->hide();
    layout->addWidget(m_errorRow);

    auto *buttons = new QHBoxLayout;
    m_cancel = new QPushButton(u"Cancel"_s, this);
    m_cancel->setObjectName(u"story-title-cancel"_s);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &StoryTitleActionView::reject);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(60);
    m_progress->setAccessibleName(u"Saving"_s);
    m_progress->hide();
    buttons->addWidget(m_progress);
    m_save = new QPushButton(texts.actionTitle, this);
    m_save->setObjectName(u"story-title-save"_s);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &StoryTitleActionView::save);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
    // Room the sheet is given beyond its content stays below the buttons.
    layout->addStretch(1);

    resize(520, sizeHint().height());
    fitFieldHeight();
    updateSaveButton();
}

StoryTitleActionView::~StoryTitleActionView() = default;

QString StoryTitleActionView::title() const
{
    return m_field->toPlainText();
}

void StoryTitleActionView::setCanSave(bool canSave)
{
    m_canSave = canSave;
    updateSaveButton();
}

void StoryTitleActionView::updateSaveButton()
{
    m_save->setEnabled(m_canSave && !m_saving && !title().trimmed().isEmpty());
    m_progress->setVisible(m_saving);
}

void StoryTitleActionView::fitFieldHeight()
{
    fitPlainTextFieldHeight(*m_field, 1, 4);
}

void StoryTitleActionView::save()
{
    if (!m_canSave || m_saving || title().trimmed().isEmpty())
        return;
    m_saving = true;
    m_errorRow->hide();
    m_error->clear();
    updateSaveButton();
    startDetached(runSave(title().trimmed(), ++m_saveGeneration));
}

QCoro::Task<> StoryTitleActionView::runSave(QString title, quint64 generation)
{
    // The sheet may close while the save runs: the result then goes nowhere.
    QPointer<StoryTitleActionView> self(this);
    Save onSave = m_onSave;
    std::optional<bool> saved;
    QString error;
    try {
        saved = co_await onSave(title);
    } catch (const TessaryError &failure) {
        error = failure.message();
    } catch (const std::exception &failure) {
        // Any other failure still ends the save; the sheet must not stay saving.
        error = QString::fromUtf8(failure.what());
    }
    if (self)
        self->finishSave(generation, saved, error);
}

void StoryTitleActionView::finishSave(quint64 generation, std::optional<bool> saved, const QString &error)
{
    if (generation != m_saveGeneration)
        return;
    m_saving = false;
    updateSaveButton();
    if (saved && *saved) {
        accept();
        return;
    }
    m_error->setText(saved ? notSavedMessage() : error);
    m_errorRow->show();
    AccessibilityAnnouncement::post(*this, m_error->text());
}

void StoryTitleActionView::reject()
{
    ++m_saveGeneration;
    m_saving = false;
    if (m_onCancel)
        m_onCancel();
    QDialog::reject();
}

void StoryTitleActionView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
    m_field->selectAll();
}

bool StoryTitleActionView::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitHeightToWidth();
    return handled;
}

void StoryTitleActionView::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fitHeightToWidth();
}

void StoryTitleActionView::fitHeightToWidth()
{
    // A window's layout takes its minimum height from its wrapping texts at their narrowest, which
    // leaves gaps between the items at the sheet's width; the height the texts need at the width
    // the sheet has is what it keeps instead, and grows to when the text size grows.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed <= 0)
        return;
    if (minimumHeight() != needed)
        setMinimumHeight(needed);
    if (!m_heightFitted || height() < needed) {
        m_heightFitted = isVisible();
        if (height() != needed)
            resize(width(), needed);
    }
}

void StoryTitleActionView::hideEvent(QHideEvent *event)
{
    // A save still running when the sheet goes is cancelled.
    ++m_saveGeneration;
    m_saving = false;
    QDialog::hideEvent(event);
}

bool StoryTitleActionView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's Enter saves too, rather than breaking the line.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            save();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tessary
