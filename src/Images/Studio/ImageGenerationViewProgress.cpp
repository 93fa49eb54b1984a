// The progress of the running batch: the progress section above the results, the waiting status
// with its stage strip, and the one-second clocks of both and of the queue-hold notice.
#include "ImageGenerationView.h"

#include "AccessibleText.h"
#include "CombinedAccessibleElement.h"
#include "FittingRowLayout.h"
#include "ImageBatchButtons.h"
#include "ImageGenerationViewModel.h"
#include "ImageGenerationViewParts.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "WordWrapLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace tessary {

using namespace ImageStudio;
using namespace imageGenerationViewParts;

namespace {

// A wrapping note that asks for its text on one line: beside a button it fits or goes above
// it, and then takes the whole row instead of wrapping into a narrow column.
class OneLineNote final : public WordWrapLabel {
public:
    using WordWrapLabel::WordWrapLabel;

    // The width is that of the unwrapped text plus margins, but at least minimumWidth(). With no
    // margins and a minimum of 160, a text of 90 pixels asks for 160 and one of 300 asks for 300.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const int line = fontMetrics().horizontalAdvance(text()) + 2 * margin() + margins.left() + margins.right();
        return {std::max(line, minimumWidth()), heightForWidth(line)};
    }
};

// Four steps with their connectors; the current one in the accent colour and semibold.
class StageStripWidget final : public QWidget {
public:
    // A connector goes before each step but the first, so four titles get three connectors, and
    // connector i joins steps i and i + 1. The three lists keep this order, which setCurrent
    // relies on.
    explicit StageStripWidget(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("image-stage-strip"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const QStringList titles = stageStripTitles();
        for (int i = 0; i < titles.size(); ++i) {
            if (i > 0) {
                auto *connector = new QFrame(this);
                connector->setFixedSize(18, 1);
                // The frame has no style of its own to draw; the line that shows is its filled
                // background, which setCurrent colours through the Window role.
                connector->setAutoFillBackground(true);
                m_connectors.append(connector);
                row->addWidget(connector);
            }
            auto *icon = iconLabel(this);
            auto *title = new QLabel(titles.at(i), this);
            ScaledTextStyleFont::apply(*title, TextStyle::caption2);
            m_icons.append(icon);
            m_titles.append(title);
            row->addWidget(icon);
            row->addWidget(title);
        }
        // Paints the first step as current. It gets past the early return in setCurrent because
        // m_current still is -1.
        setCurrent(0);
    }

    // Restyles the whole strip for one step. With current = 2 of four, steps 0 and 1 get check
    // marks, step 2 the inset circle and semibold title, step 3 an empty circle; connectors 0 and
    // 1 take the accent colour and connector 2 stays faint.
    void setCurrent(int current)
    {
        // refreshProgress calls this on every refresh, so an unchanged step must cost nothing.
        if (m_current == current)
            return;
        m_current = current;
        const QColor accent = palette().color(QPalette::Highlight);
        QColor faint = palette().color(QPalette::PlaceholderText);
        for (int i = 0; i < m_titles.size(); ++i) {
            setSymbol(*m_icons.at(i), i < current    ? QStringLiteral("checkmark.circle.fill")
                                      : i == current ? QStringLiteral("circle.inset.filled")
                                                     : QStringLiteral("circle"));
            ScaledTextStyleFont::apply(*m_titles.at(i), TextStyle::caption2,
                                       i == current ? QFont::DemiBold : QFont::Normal);
            QPalette p = m_titles.at(i)->palette();
            p.setColor(QPalette::WindowText, i <= current ? accent : faint);
            m_titles.at(i)->setPalette(p);
            m_titles.at(i)->setProperty("reached", i <= current);
        }
        // The alpha changes only after the titles are done: they use the placeholder colour as the
        // palette gives it, the unreached connectors the same colour at 30 percent.
        faint.setAlphaF(0.3);
        for (int i = 0; i < m_connectors.size(); ++i) {
            QPalette p = m_connectors.at(i)->palette();
            // Strictly less, unlike the titles: connector i leads to step i + 1 and is reached
            // only when that step is.
            p.setColor(QPalette::Window, i < current ? accent : faint);
            m_connectors.at(i)->setPalette(p);
            m_connectors.at(i)->setProperty("reached", i < current);
        }
    }

private:
    // -1 means nothing has been painted yet; no step has that index.
    int m_current = -1;
    QList<SymbolLabel *> m_icons;
    QList<QLabel *> m_titles;
    QList<QFrame *> m_connectors;
};

} // namespace

// Creates the page with its changing texts empty; refreshClocks fills them while the page is the
// current one. m_results must exist already, since it is the parent, and buildPreviewColumn later
// puts the page into a scroll area.
QWidget *ImageGenerationView::buildWaitingStatus()
{
    auto *status = new QWidget(m_results);
    status->setObjectName(QStringLiteral("image-waiting-status"));
    auto *layout = new QVBoxLayout(status);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(14);
    m_waitingLine = note(status, TextStyle::headline, QStringLiteral("image-waiting-line"));
    // note() gives its text the placeholder colour; the headline goes back to the normal text
    // colour.
    m_waitingLine->setForegroundRole(QPalette::WindowText);
    m_waitingLine->setAlignment(Qt::AlignCenter);
    m_stageStrip = new StageStripWidget(status);
    m_stageStrip->setMaximumWidth(420);
    m_waitingBar = new QProgressBar(status);
    m_waitingBar->setTextVisible(false);
    m_waitingBar->setMaximumWidth(360);
    m_waitingSteps = note(status, TextStyle::callout);
    // Applied over the style that note() set, to add the monospaced design: digits then keep their
    // width and the centred line does not shift as the numbers change.
    ScaledTextStyleFont::apply(*m_waitingSteps, TextStyle::callout, std::nullopt, FontDesign::monospaced);
    m_waitingElapsed = note(status, TextStyle::callout);
    ScaledTextStyleFont::apply(*m_waitingElapsed, TextStyle::callout, std::nullopt, FontDesign::monospaced);
    auto *contact = new QWidget(status);
    auto *contactRow = new QHBoxLayout(contact);
    contactRow->setContentsMargins(0, 0, 0, 0);
    m_contactIcon = iconLabel(contact);
    m_contactText = note(contact, TextStyle::caption, QStringLiteral("image-renderer-contact"));
    // The stretches at both ends keep the symbol and its text together in the middle of the row.
    contactRow->addStretch(1);
    contactRow->addWidget(m_contactIcon);
    contactRow->addWidget(m_contactText);
    contactRow->addStretch(1);
    m_waitingNote = note(status, TextStyle::caption);
    auto *footer = note(status, TextStyle::caption);
    footer->setText(QStringLiteral("You can cancel without losing earlier images."));
    for (QLabel *label : {static_cast<QLabel *>(m_waitingSteps), static_cast<QLabel *>(m_waitingElapsed),
                          static_cast<QLabel *>(m_waitingNote), static_cast<QLabel *>(footer)})
        label->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    // Wrapping texts take the page's width and centre their lines: centred as boxes, the layout
    // would measure their height at one width and give them another, and cut their lines.
    for (QWidget *w : std::initializer_list<QWidget *>{m_waitingLine, m_stageStrip, m_waitingBar, m_waitingSteps,
                                                       m_waitingElapsed, contact, m_waitingNote, footer}) {
        // The strip and the bar do not wrap and are capped at 420 and 360 pixels, so they can be
        // centred as boxes. An empty alignment lets the other widgets fill the width.
        const bool wraps = w != m_stageStrip && w != m_waitingBar;
        layout->addWidget(w, 0, wraps ? Qt::Alignment() : Qt::AlignHCenter);
    }
    layout->addStretch(1);
    // The page gets one name and one description for assistive tools; refreshClocks composes both
    // from the texts shown here.
    makeCombinedAccessibleElement(*status);
    return status;
}

// Nests two fitting rows: the button with its step count, and that pair beside the icon and
// progress line. buildPreviewColumn places the section below the scrolling results.
QWidget *ImageGenerationView::buildProgressSection()
{
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("image-progress"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 8, 0, 20);
    layout->setSpacing(8);
    auto *lead = new QWidget(section);
    auto *leadRow = new QHBoxLayout(lead);
    leadRow->setContentsMargins(0, 0, 0, 0);
    leadRow->setSpacing(8);
    m_progressIcon = iconLabel(lead);
    m_progressLine = note<OneLineNote>(lead, TextStyle::caption, QStringLiteral("image-progress-line"));
    // This is also the least width that OneLineNote::sizeHint asks for, so a short line does not
    // shrink the note below it.
    m_progressLine->setMinimumWidth(160);
    leadRow->addWidget(m_progressIcon, 0, Qt::AlignTop);
    leadRow->addWidget(m_progressLine, 1);
    auto *trail = new QWidget(section);
    // The button starts without a title; setCancelState writes it in refreshProgress.
    m_progressCancel = new QPushButton(symbolIcon(QStringLiteral("stop.fill")), QString(), trail);
    m_progressCancel->setObjectName(QStringLiteral("progress-cancel-batch"));
    m_progressCancel->setToolTip(ImageBatchButtonTexts::cancelHelp());
    connect(m_progressCancel, &QPushButton::clicked, this, [this] { m_model.cancelCurrentBatch(); });
    m_progressSteps = new QLabel(trail);
    ScaledTextStyleFont::apply(*m_progressSteps, TextStyle::caption, std::nullopt, FontDesign::monospaced);
    // The step count goes under the button rather than be cut at large text sizes.
    new FittingRowLayout(m_progressCancel, m_progressSteps, 8, 4, trail);
    auto *headline = new QWidget(section);
    new FittingRowLayout(lead, trail, 16, 6, headline);
    m_progressBar = new QProgressBar(section);
    m_progressBar->setObjectName(QStringLiteral("image-progress-bar"));
    m_progressBar->setTextVisible(false);
    m_progressElapsed = new QLabel(section);
    m_progressElapsed->setObjectName(QStringLiteral("image-progress-elapsed"));
    ScaledTextStyleFont::apply(*m_progressElapsed, TextStyle::caption2, std::nullopt, FontDesign::monospaced);
    m_progressElapsed->setForegroundRole(QPalette::PlaceholderText);
    m_progressElapsed->setWordWrap(true);
    layout->addWidget(headline);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_progressElapsed);
    return section;
}

// Shows the section during a batch and also afterwards for as long as the model still holds
// progress. In that second case the cancel button is hidden and the icon is a check mark.
void ImageGenerationView::refreshProgress()
{
    const bool shown = m_model.isGenerating() || m_model.progress().has_value();
    m_progressSection->setVisible(shown);
    // The Ctrl+. shortcut looks at this visibility to find a button it may press.
    m_progressCancel->setVisible(m_model.isGenerating());
    setCancelState(*m_progressCancel, m_model);
    setSymbol(*m_progressIcon,
              m_model.isGenerating() ? QStringLiteral("sparkles") : QStringLiteral("checkmark.circle.fill"));
    // The cast holds because buildWaitingStatus stores a StageStripWidget in this member; the type
    // is known only inside this file.
    static_cast<StageStripWidget *>(m_stageStrip)->setCurrent(stageStripStep(m_model.generationStage()));
}

// Composes all texts first, then writes them only to the parts that show. A page that is not
// current keeps its old texts, so this has to run again after the page changes.
void ImageGenerationView::refreshClocks()
{
    // Taken once, so that the elapsed time, the renderer contact and the retry countdown of one
    // tick agree.
    const QDateTime time = now();
    const std::optional<ImageProgress> &progress = m_model.progress();
    const std::optional<ImageGenerationStage> &stage = m_model.generationStage();
    const QString stageText =
        generationStageText(stage, progress, m_model.queueHold(), m_model.isRetryScheduled(), m_model.isGenerating());
    const QString line = stageLine(stageText, m_model.batchProgress(), m_model.isGenerating());
    // May be true only when progress holds a value: the step text and the bars dereference
    // progress on the strength of this flag alone.
    const bool steps = showsStepCount(progress, stage);
    const QString accessibleValue = progressAccessibilityValue(line, progress, steps);
    const QString elapsed =
        elapsedText(progress, stage, m_model.generationStartedAt(), m_model.submittedSettings(), time);
    // During a queue hold the tool tips give the hold's message instead of the stage line.
    const QString help = m_model.queueHold() ? m_model.queueHold()->message : line;
    const QString stepText =
        steps ? QStringLiteral("Step %1 of %2").arg(progress->step).arg(progress->total) : QString();

    // Progress section.
    if (m_progressSection->isVisibleTo(this)) {
        setText(*m_progressLine, line);
        m_progressLine->setToolTip(help);
        m_progressSteps->setVisible(steps);
        setText(*m_progressSteps, stepText);
        if (steps) {
            // The bar counts in thousandths, which moves more smoothly than whole percents. A
            // fraction of 0.6667 is rounded to 667, where a plain cast would give 666.
            m_progressBar->setRange(0, 1000);
            m_progressBar->setValue(int(std::lround(progressFraction(*progress) * 1000)));
            setName(*m_progressBar, QStringLiteral("Image generation progress"));
        } else {
            // Without a step count the bar turns into a busy indicator, and its name no longer
            // promises a measurable progress.
            m_progressBar->setRange(0, 0);
            setName(*m_progressBar, QStringLiteral("Image generation in progress"));
        }
        setDescription(*m_progressBar, accessibleValue);
        setText(*m_progressElapsed, elapsed);
    }

    // Waiting status.
    if (m_results->currentWidget() == pageOf(m_waitingStatus)) {
        setText(*m_waitingLine, line);
        m_waitingLine->setToolTip(help);
        // The strip's symbols carry no text, so the phase is spelled out in its name.
        setName(*m_stageStrip, QStringLiteral("Generation phase: ") + line);
        if (steps) {
            m_waitingBar->setRange(0, 1000);
            m_waitingBar->setValue(int(std::lround(progressFraction(*progress) * 1000)));
        } else {
            m_waitingBar->setRange(0, 0);
        }
        m_waitingSteps->setVisible(steps);
        setText(*m_waitingSteps, stepText);
        setText(*m_waitingElapsed, elapsed);
        const RendererContact contact = rendererContact(m_model.generationLastContactAt(), progress, time);
        setSymbol(*m_contactIcon, contact.symbol);
        setText(*m_contactText, contact.text);
        // Beside its symbol the line keeps to one line while the page has room for it; a wrapping
        // label alone would wrap a short line.
        const int line = m_contactText->fontMetrics().horizontalAdvance(contact.text) + 2;
        // The cap leaves 120 pixels for the symbol and the margins. A line of 300 pixels keeps its
        // full width when the results are 500 wide (limit 380) but gets 240 when they are 360
        // wide, and wraps. Below 120 the limit is 0, not negative. In this block, line now is a
        // pixel width and hides the stage text of that name.
        m_contactText->setMinimumWidth(std::min(line, std::max(m_results->width() - 120, 0)));
        // The note of the selected options goes first. The local model's note is used also when
        // options exist but have no note.
        std::optional<QString> statusNote;
        if (const std::optional<ImageModelOptions> options = selectedOptions(); options && options->statusNote)
            statusNote = options->statusNote;
        else if (const ImageModel *local = selectedLocalModel(); local && local->statusNote)
            statusNote = local->statusNote;
        m_waitingNote->setVisible(statusNote.has_value());
        setText(*m_waitingNote, statusNote.value_or(QString()));
        setName(*m_waitingStatus, accessibleValue + QStringLiteral(". ") + elapsed);
        // An empty string outside a hold, so that the message of an earlier hold does not remain
        // in the description.
        const QString value = m_model.queueHold() ? m_model.queueHold()->message : QString();
        setDescription(*m_waitingStatus, value);
    }

    // Queue-hold notice.
    if (m_results->currentWidget() == pageOf(m_holdNotice) && m_model.queueHold()) {
        // The hold can be gone while its page still is the current one, until refreshResults picks
        // another; the second condition keeps this dereference valid.
        const ImageQueueHold &hold = *m_model.queueHold();
        const QString title = holdReasonTitle(hold.reason);
        const QString countdown = queueRetryCountdown(hold, m_model.queueRetryDelays().size(), time);
        setText(*m_holdTitle, title);
        m_holdTitle->setToolTip(hold.message);
        setText(*m_holdCountdown, countdown);
        setText(*m_holdMessage, hold.message);
        setName(*m_holdNotice, title + QStringLiteral(". ") + countdown);
        setDescription(*m_holdNotice, hold.message);
    }
}

} // namespace tessary
