/*
 * Builds the composer's widgets and keeps them in step with the workspace model. Typing travels
 * from the field through textChanged into the model's custom action, and the model's changed
 * signal travels back through refresh(), which rewrites the field only when the texts differ.
 * Sending, by button or by Return, rests on canSubmit(), which gathers the model's state and that
 * of the dictation session. The model is held both as a reference and as a QPointer; the reference
 * may be used only after the pointer has been found non-null, since the model can be destroyed
 * first.
 */
#include "FutureHand.h"

#include "DictationControls.h"
#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "SpeechViewModel.h"
#include "StoryTabOrder.h"
#include "StoryWorkspaceCoordinating.h"
#include "SymbolIcon.h"
#include "MeasuredTextLabel.h"
#include "SymbolLabel.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The input row: the standard background in a rounded rectangle with a hairline outline. Its
// field repaints as each turn starts and ends, and stroking the outline costs as much as all the
// rest of such a frame: the background is drawn once for each size and palette.
class ComposerInputRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The cached pixmap is also redrawn when the device pixel ratio changes, as on a move to
    // another screen; kept at the old ratio, it would be drawn scaled.
    void paintEvent(QPaintEvent *event) override
    {
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = size() * ratio;
        if (m_background.size() != pixels || m_background.devicePixelRatio() != ratio
            || m_palette != palette().cacheKey()) {
            m_background = QPixmap(pixels);
            m_background.setDevicePixelRatio(ratio);
            m_background.fill(Qt::transparent);
            m_palette = palette().cacheKey();
            QPainter painter(&m_background);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor outline = palette().color(QPalette::WindowText);
            outline.setAlphaF(0.18);
            painter.setPen(QPen(outline, 1));
            painter.setBrush(palette().color(QPalette::Base));
            // A pen 1 wide straddles its path, so the path is inset by half: in a row 200 wide it
            // runs from 0.5 to 199.5 and the stroke covers 0 to 200. Without the inset the outer
            // half of the outline would be clipped.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        }
        QPainter painter(this);
        const QRect exposed = event->rect();
        // The target is in widget coordinates but the source is in the pixmap's device pixels: at
        // ratio 2, an exposed area starting at x = 10 is read from x = 20.
        painter.drawPixmap(QRectF(exposed), m_background,
                           QRectF(QPointF(exposed.topLeft()) * ratio, QSizeF(exposed.size()) * ratio));
    }

private:
    QPixmap m_background;
    // The cache key of the palette the pixmap was drawn with; a new key forces a redraw.
    qint64 m_palette = 0;
};

} // namespace

// The order matters: refresh() writes to the field, progress and button without null checks, so it
// may run only once they exist, and the first call comes at the end.
FutureHand::FutureHand(StoryWorkspaceCoordinating &model, Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_modelGuard(&model)
    , m_environment(std::move(environment))
{
    setObjectName(u"story-future-hand"_s);
    setAutoFillBackground(false);
    auto *centring = new QHBoxLayout(this);
    centring->setContentsMargins(16, 16, 16, 16);
    auto *column = new QWidget(this);
    // The layout's margins take 16 on each side, so the column stops at 828 and the composer with
    // its margins at 860.
    column->setMaximumWidth(860 - 32);
    centring->addWidget(column, 1);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);

    if (m_environment.makeRecognizer) {
        m_dictation = new DictationSession(m_environment.makeRecognizer(), {}, this);
        DictationControls::Composer hooks;
        hooks.currentOwner = [this] { return dictationOwner(); };
        hooks.draft = [this] { return m_modelGuard ? m_model.customAction() : QString(); };
        hooks.setDraft = [this](const QString &draft) {
            if (m_modelGuard)
                m_model.setCustomAction(draft);
        };
        hooks.stopSpeech = [this]() { return stopSpeech(); };
        // The field is created further down; it is looked up through `this` when the hook runs,
        // not when the hook is made.
        hooks.restoreFocus = [this] { m_field->setFocus(Qt::OtherFocusReason); };
        m_dictationControls = new DictationControls(*m_dictation, dictationOwner(), std::move(hooks), column);
        layout->addWidget(m_dictationControls);
        connect(m_dictation, &DictationSession::stateChanged, this, &FutureHand::refresh);
    } else {
        // Measured once: the bar lays itself out again whenever a turn starts or ends.
        m_dictationUnavailable = new MeasuredTextLabel(u"Dictation is unavailable on this computer."_s, column);
        m_dictationUnavailable->setObjectName(u"story-dictation-unavailable"_s);
        m_dictationUnavailable->setWordWrap(true);
        ScaledTextStyleFont::apply(*m_dictationUnavailable, TextStyle::caption);
        setSecondaryTextColor(m_dictationUnavailable);
        layout->addWidget(m_dictationUnavailable);
    }

    auto *heading = new QHBoxLayout;
    heading->addWidget(new SymbolLabel(u"sparkles"_s, 14, column));
    auto *title = new QLabel(u"Future Hand"_s, column);
    title->setObjectName(u"story-future-hand-title"_s);
    ScaledTextStyleFont::apply(*title, TextStyle::caption, QFont::DemiBold);
    heading->addWidget(title);
    heading->addStretch(1);
    m_progress = storyBusyIndicator(u"Writing"_s, column);
    heading->addWidget(m_progress, 0, Qt::AlignVCenter);
    layout->addLayout(heading);

    m_inputRow = new ComposerInputRow(column);
    auto *input = new QHBoxLayout(m_inputRow);
    input->setContentsMargins(12, 12, 12, 12);
    input->setSpacing(10);
    m_field = new QPlainTextEdit(m_inputRow);
    m_field->setObjectName(u"story-custom-action"_s);
    m_field->setPlaceholderText(u"Or write your own action…"_s);
    m_field->setAccessibleName(u"Your action"_s);
    m_field->setAccessibleDescription(u"Press Return to send. Press Alt+Return for a new line."_s);
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setTabChangesFocus(true);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The field sits on the input row's own background. (A style sheet would keep the palette of
    // the moment, so text and placeholder would not follow a change to a dark desktop.)
    m_field->viewport()->setAutoFillBackground(false);
    m_field->setBackgroundVisible(false);
    m_field->document()->setDocumentMargin(0);
    ScaledTextStyleFont::apply(*m_field, TextStyle::body);
    m_field->installEventFilter(this);
    input->addWidget(m_field, 1);
    m_send = new QPushButton(m_inputRow);
    m_send->setObjectName(u"story-submit"_s);
    const QIcon sendIcon = symbolIcon(u"arrow.up.circle.fill"_s);
    // Without the symbol in the icon theme the button would show nothing at all.
    if (sendIcon.isNull())
        m_send->setText(u"Continue"_s);
    else
        m_send->setIcon(sendIcon);
    m_send->setAccessibleName(u"Continue"_s);
    m_send->setToolTip(u"Continue"_s);
    m_send->setFlat(true);
    ScaledTextStyleFont::apply(*m_send, TextStyle::title2);
    input->addWidget(m_send, 0, Qt::AlignVCenter);
    layout->addWidget(m_inputRow);

    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_modelGuard)
            m_model.submitCustomAction();
    });
    // The height is fitted for every change, including refresh()'s own writes, but only the user's
    // edits go on to the model.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        fitFieldHeight();
        if (m_writingField || !m_modelGuard)
            return;
        const QString text = m_field->toPlainText();
        if (text != m_model.customAction())
            m_model.setCustomAction(text);
        // Brings the send button up to date with the new text. The field's text then equals the
        // model's, so the cursor stays where the user is typing.
        refresh();
    });
    connect(&model, &StoryWorkspaceCoordinating::changed, this, &FutureHand::refresh);
    refresh();
    fitFieldHeight();
}

FutureHand::~FutureHand() = default;

// Text of spaces or line breaks alone counts as empty, and any dictation state but idle blocks
// sending.
bool FutureHand::canSubmit(const SubmitState &state)
{
    return state.canContinue && state.canEditSelectedStory && state.dictation == DictationSession::State::idle
           && !state.isGenerating && !state.customAction.trimmed().isEmpty();
}

// Joins the four values into one key, so a change in any of them gives a different owner: story
// "s1" with no text model, the ordinary store and a turn running gives "s1|none|false|true".
QString FutureHand::dictationOwner(const std::optional<QString> &storyID, const std::optional<QString> &textModelID,
                                   bool usesPrivateStore, bool isGenerating)
{
    return QStringList{storyID.value_or(u"none"_s), textModelID.value_or(u"none"_s),
                       usesPrivateStore ? u"true"_s : u"false"_s, isGenerating ? u"true"_s : u"false"_s}
        .join(u'|');
}

// Without a dictation session the state counts as idle, so typed actions can still be sent.
bool FutureHand::canSubmit() const
{
    if (!m_modelGuard)
        return false;
    return canSubmit({m_model.canContinue(), m_model.canEditSelectedStory(),
                      m_dictation ? m_dictation->state() : DictationSession::State::idle, m_model.isGenerating(),
                      m_model.customAction()});
}

QString FutureHand::dictationOwner() const
{
    if (!m_modelGuard)
        return dictationOwner(std::nullopt, std::nullopt, false, false);
    const auto textModel = m_model.selectedTextModelID();
    // An empty std::function throws when called, so a missing callback is tested first and counts
    // as false.
    return dictationOwner(m_model.selectedStoryID(), textModel ? std::optional(textModel->rawValue()) : std::nullopt,
                          m_environment.usesPrivateStore && m_environment.usesPrivateStore(), m_model.isGenerating());
}

void FutureHand::submitIfAllowed()
{
    if (canSubmit())
        m_model.submitCustomAction();
}

void FutureHand::refresh()
{
    if (!m_modelGuard)
        return;
    const QString action = m_model.customAction();
    // setPlainText() resets the cursor and the undo history, so it is called only when the text
    // really differs.
    if (m_field->toPlainText() != action) {
        // setPlainText() emits textChanged before it returns; the flag keeps that signal from
        // being taken for typing and sent back to the model.
        m_writingField = true;
        m_field->setPlainText(action);
        m_field->moveCursor(QTextCursor::End);
        m_writingField = false;
    }
    m_progress->setVisible(m_model.isGenerating());
    m_send->setEnabled(canSubmit());
    if (m_dictationControls)
        m_dictationControls->setOwner(dictationOwner());
}

void FutureHand::fitFieldHeight()
{
    // From one to four lines of the field's font.
    const QFontMetrics metrics(m_field->font());
    int lines = 0;
    // A paragraph not laid out yet reports no lines and counts as one: a paragraph wrapped to
    // three lines and one not laid out give 4. With a line spacing of 20 and no frame the height
    // is then 4 * 20 + 0 + 4 = 84.
    for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, 4);
    const int height = lines * metrics.lineSpacing() + 2 * m_field->frameWidth() + 4;
    // Setting the height resizes the field, which brings eventFilter() back here; an unchanged
    // height ends the round.
    if (m_field->height() != height)
        m_field->setFixedHeight(height);
}

// Answers true when there is no speech model, otherwise whatever the speech model answers.
QCoro::Task<bool> FutureHand::stopSpeech()
{
    const QPointer<SpeechViewModel> speech(m_environment.speechModel);
    co_return !speech || speech->stopForDictation();
}

bool FutureHand::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Return and the keypad's Enter are consumed even when sending is refused, so a press
        // during a turn adds no line break to the draft. With Shift or Alt the key goes on to the
        // field.
        if (enter && !(key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
            submitIfAllowed();
            return true;
        }
    }
    // A new width can change the wrapping and a new font the line spacing. The event is still
    // passed on for the field to handle.
    if (watched == m_field && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        fitFieldHeight();
    return QWidget::eventFilter(watched, event);
}

void FutureHand::paintEvent(QPaintEvent *)
{
    // The bar material under the whole composer.
    QPainter painter(this);
    QColor fill = palette().color(QPalette::Window);
    // Moves the bar slightly away from the window colour, lighter on a dark palette and darker on
    // a light one. It is worked out at each paint, so it follows a palette change.
    fill = PimbrelTheme::isDark(palette()) ? fill.lighter(112) : fill.darker(104);
    painter.fillRect(rect(), fill);
}

} // namespace tessary
