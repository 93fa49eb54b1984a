// The waiting batches and the Generate area: the queued rows, the buttons that generate, queue,
// stop, resume and set up, and the shortcuts that press them.
#include "ImageGenerationView.h"

#include "AccessibleText.h"
#include "CombinedAccessibleElement.h"
#include "ImageBatchButtons.h"
#include "ImageGenerationViewModel.h"
#include "ImageGenerationViewParts.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {

using namespace ImageStudio;
using namespace imageGenerationViewParts;

// Creates the buttons of every state at once, most of them without a title. refreshGenerateArea
// then shows the ones that fit the state and writes the texts that depend on it, so it has to run
// before the area is of use.
QWidget *ImageGenerationView::buildGenerateArea()
{
    m_generateArea = new QWidget(this);
    m_generateArea->setObjectName(QStringLiteral("image-generate-area"));
    auto *layout = new QVBoxLayout(m_generateArea);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    m_addToQueue =
        largeButton(QStringLiteral("hourglass"), QStringLiteral("add-to-image-queue"), false, m_generateArea);
    // The same model call as for the paused button and for Generate: the buttons differ in title
    // and in when they show, not in what they call.
    connect(m_addToQueue, &QPushButton::clicked, this, [this] { m_model.generate(); });
    m_cancel = largeButton(QStringLiteral("stop.fill"), QStringLiteral("cancel-image-batch"), false, m_generateArea);
    m_cancel->setToolTip(ImageBatchButtonTexts::cancelHelp());
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancelCurrentBatch(); });
    // Ctrl+. presses whichever of the two shows.
    auto *stopShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    stopShortcut->setContext(Qt::WindowShortcut);
    connect(stopShortcut, &QShortcut::activated, this, [this] {
        // The members are read when the keys are pressed, so m_progressCancel may be built after
        // this shortcut. Both buttons can show at once; the return after the first click keeps one
        // key press from stopping twice.
        for (QPushButton *button : {m_cancel, m_progressCancel}) {
            if (button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    });
    m_resume = largeButton(QStringLiteral("play.fill"), QStringLiteral("resume-image-queue"), true, m_generateArea);
    m_resume->setToolTip(QStringLiteral("Tries the first waiting batch again. Every waiting batch is kept."));
    connect(m_resume, &QPushButton::clicked, this, [this] { m_model.resumeQueue(); });
    m_addToQueuePaused =
        largeButton(QStringLiteral("hourglass"), QStringLiteral("add-to-paused-image-queue"), false, m_generateArea);
    m_addToQueuePaused->setText(QStringLiteral("Add to Queue"));
    m_addToQueuePaused->setToolTip(
        QStringLiteral("Saves this prompt and these settings to run after the waiting batches."));
    connect(m_addToQueuePaused, &QPushButton::clicked, this, [this] { m_model.generate(); });
    m_setupActionProgress = new QWidget(m_generateArea);
    {
        auto *row = new QHBoxLayout(m_setupActionProgress);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *spinner = busyBar(m_setupActionProgress);
        // Narrower than the 360 pixels busyBar allows, so that the text fits beside it.
        spinner->setMaximumWidth(40);
        m_setupActionProgressText = note(m_setupActionProgress, TextStyle::caption);
        row->addStretch(1);
        row->addWidget(spinner);
        row->addWidget(m_setupActionProgressText);
        row->addStretch(1);
        makeCombinedAccessibleElement(*m_setupActionProgress);
    }
    m_setupAction =
        largeButton(QStringLiteral("play.circle"), QStringLiteral("image-setup-action"), true, m_generateArea);
    // The presentation is asked for again at the click, so the action run is the one that applies
    // now, not the one at the last refresh. Without an action the click does nothing.
    connect(m_setupAction, &QPushButton::clicked, this, [this] {
        if (const auto presentation = localSetupPresentation(); presentation && presentation->action)
            performSetupAction(*presentation->action);
    });
    m_generate = largeButton(QStringLiteral("wand.and.stars"), QStringLiteral("generate-image"), true, m_generateArea);
    m_generate->setText(QStringLiteral("Generate Image"));
    m_generate->setToolTip(QStringLiteral("Generate image (Ctrl+Return)"));
    connect(m_generate, &QPushButton::clicked, this, [this] { m_model.generate(); });
    // This is the order from top to bottom. Hidden widgets take no room in a box layout, so each
    // state looks like a layout of its own.
    for (QWidget *w : std::initializer_list<QWidget *>{m_resume, m_addToQueue, m_addToQueuePaused, m_cancel,
                                                       m_setupActionProgress, m_setupAction, m_generate})
        layout->addWidget(w);
    return m_generateArea;
}

// Presses the main button of the current state rather than calling the model directly, so the
// shortcut obeys the same enabled state as a click.
void ImageGenerationView::primaryShortcut()
{
    QPushButton *primary = nullptr;
    switch (generateArea()) {
    case GenerateArea::running:
        primary = m_addToQueue;
        break;
    case GenerateArea::paused:
        primary = m_resume;
        break;
    case GenerateArea::idle:
        primary = m_generate;
        break;
    // Setup has no shortcut: primary stays null and nothing is pressed.
    case GenerateArea::setUp:
        break;
    }
    // Brings the enabled states up to date before they are tested; the inputs may have changed
    // since the last refresh.
    refreshGenerateArea();
    if (primary && primary->isEnabled())
        primary->click();
}

// Rebuilds the rows only when the model's list differs from the one last shown, so an ordinary
// refresh keeps the row widgets and the focus in them.
void ImageGenerationView::refreshWaiting()
{
    const QList<QueuedImageGeneration> &rows = m_model.queuedImages();
    m_waitingList->setVisible(!rows.isEmpty());
    if (rows != m_shownRows) {
        // Has to be read before the rows go, because hiding the focused widget takes the focus
        // away from it.
        const bool focusInside = m_waitingList->isAncestorOf(QApplication::focusWidget());
        while (m_waitingRows->count() > 0) {
            QLayoutItem *item = m_waitingRows->takeAt(0);
            if (QWidget *w = item->widget()) {
                // Hidden at once but deleted only when control is back in the event loop, so a row
                // can go away while the click on its own remove button is still being handled.
                w->hide();
                w->deleteLater();
            }
            // takeAt hands over the layout item, which is separate from the widget it held, so it
            // is deleted here.
            delete item;
        }
        for (const QueuedImageGeneration &row : rows) {
            auto *line = new QWidget(m_waitingArea->widget());
            line->setObjectName(QStringLiteral("image-waiting-row"));
            auto *layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(8);
            auto *summary = new QVBoxLayout;
            summary->setSpacing(2);
            auto *excerpt = new QLabel(row.promptExcerpt, line);
            excerpt->setTextFormat(Qt::PlainText);
            excerpt->setWordWrap(true);
            excerpt->setMaximumHeight(excerpt->fontMetrics().lineSpacing() * 2);
            // The first two lines show; a longer excerpt is cut below them, not above.
            excerpt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            ScaledTextStyleFont::apply(*excerpt, TextStyle::callout);
            auto *detail = note(line, TextStyle::caption2);
            detail->setText(queuedBatchDetail(row));
            summary->addWidget(excerpt);
            summary->addWidget(detail);
            layout->addLayout(summary, 1);
            auto *remove = new QToolButton(line);
            remove->setObjectName(QStringLiteral("remove-queued-image"));
            remove->setIcon(symbolIcon(QStringLiteral("xmark")));
            remove->setText(QStringLiteral("Remove from queue"));
            remove->setToolTip(QStringLiteral("Remove from queue"));
            // The excerpt tells apart buttons that otherwise would all be announced alike.
            remove->setAccessibleName(QStringLiteral("Remove ") + row.promptExcerpt
                                      + QStringLiteral(" from the queue"));
            remove->setAutoRaise(true);
            remove->setFocusPolicy(Qt::StrongFocus);
            // Captures the id by value: the row reference does not outlive the loop, while the
            // button does.
            connect(remove, &QToolButton::clicked, this, [this, id = row.id] { m_model.removeQueuedImage(id); });
            layout->addWidget(remove, 0, Qt::AlignTop);
            m_waitingRows->addWidget(line);
        }
        // Remembers what is on screen for the comparison in the next refresh.
        m_shownRows = rows;
        // The removed row's button is gone: the focus goes to the next row, else to Generate.
        if (focusInside && !m_waitingList->isAncestorOf(QApplication::focusWidget())) {
            if (auto *next = m_waitingList->findChild<QToolButton *>(QStringLiteral("remove-queued-image")))
                next->setFocus(Qt::OtherFocusReason);
            else
                m_generate->setFocus(Qt::OtherFocusReason);
        }
    }
    const std::optional<QString> &queueError = m_model.mediaQueueError();
    // Without an error the label is only hidden; its old text stays until the next error replaces
    // it.
    m_queueMessage->setVisible(queueError.has_value());
    if (queueError)
        setText(*m_queueMessage, *queueError);
}

// Works out one state and shows the buttons of that state only, then updates titles and enabled
// states, hidden buttons included, and finally repairs the focus. Setup texts are written just in
// the setup state, since only then is there a presentation to read.
void ImageGenerationView::refreshGenerateArea()
{
    // The inputs and the setup are read once, so every button below is set from the same picture
    // of the model.
    const GenerateInputs inputs = generateInputs();
    const std::optional<LocalImageSetupPresentation> setup = localSetupPresentation();
    const GenerateArea area = ImageStudio::generateArea(inputs, setup);
    // Remembered before any button is hidden, as hiding the focused one moves the focus elsewhere.
    QWidget *focused = QApplication::focusWidget();
    // True only when a widget has the focus, so the test further down can dereference focused
    // without a null check.
    const bool focusInArea = m_generateArea->isAncestorOf(focused);

    m_addToQueue->setVisible(area == GenerateArea::running);
    m_cancel->setVisible(area == GenerateArea::running);
    m_resume->setVisible(area == GenerateArea::paused);
    m_addToQueuePaused->setVisible(area == GenerateArea::paused);
    // The setUp state must come only with a presentation that has an action: setup and its action
    // are dereferenced here and below after a test of the area alone.
    m_setupActionProgress->setVisible(area == GenerateArea::setUp && setup->progress);
    m_setupAction->setVisible(area == GenerateArea::setUp);
    m_generate->setVisible(area == GenerateArea::idle);

    const qsizetype waiting = inputs.waitingCount;
    m_addToQueue->setText(addToQueueTitle(waiting));
    m_addToQueue->setToolTip(addToQueueHelp(waiting));
    setDescription(*m_addToQueue, m_addToQueue->toolTip());
    m_addToQueue->setEnabled(inputs.canAddToQueue);
    m_addToQueuePaused->setEnabled(inputs.canAddToQueue);
    setCancelState(*m_cancel, m_model);
    m_resume->setText(resumeQueueTitle(waiting));
    // With no batch waiting there is nothing to resume, so the button shows but cannot be pressed.
    m_resume->setEnabled(waiting > 0);
    m_generate->setEnabled(!ImageStudio::isGenerateDisabled(inputs));
    if (area == GenerateArea::setUp) {
        m_setupAction->setText(LocalImageSetupPresentation::title(*setup->action));
        m_setupAction->setIcon(symbolIcon(LocalImageSetupPresentation::symbol(*setup->action)));
        m_setupAction->setEnabled(setup->isActionEnabled);
        setDescription(*m_setupAction, setup->explanation.value_or(QString()));
        if (setup->progress)
            setName(*m_setupActionProgress, *setup->progress);
        // Also runs without progress, and then clears the old text of the hidden row.
        setText(*m_setupActionProgressText, setup->progress.value_or(QString()));
    }
    // A pressed button that went away hands the focus to what took its place.
    if (focusInArea && (!focused->isVisibleTo(m_generateArea) || !focused->isEnabled())) {
        // Buttons that start or continue work come before Cancel. When Generate was pressed and
        // the batch runs, the focus goes to Add to Queue, and to Cancel only if that is disabled.
        // If none can take it, the focus is left as Qt moved it.
        for (QPushButton *button : {m_addToQueue, m_resume, m_setupAction, m_generate, m_cancel, m_addToQueuePaused}) {
            if (button->isVisibleTo(m_generateArea) && button->isEnabled()) {
                button->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

} // namespace tessary
