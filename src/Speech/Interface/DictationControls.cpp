#include "DictationControls.h"

#include "AccessibilityAnnouncement.h"
#include "FlowLayout.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "WordWrapLabel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>

namespace tessary {

namespace {

QLabel *captionLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    ScaledTextStyleFont::apply(*label, TextStyle::caption);
    return label;
}

QPushButton *captionButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    ScaledTextStyleFont::apply(*button, TextStyle::caption);
    return button;
}

} // namespace

DictationControls::DictationControls(DictationSession &session, QString owner, Composer composer, QWidget *parent)
    : QWidget(parent)
    , m_session(&session)
    , m_owner(std::move(owner))
    , m_composer(std::move(composer))
{
    setObjectName(QStringLiteral("dictation-controls"));
    // The composer decides the width; the strip fits itself to it (one row, or a column).
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // One row that wraps where the composer ends: at large text the strip takes two or three
    // lines rather than one a control, and the composer keeps its room.
    auto *row = new QWidget(this);
    m_row = new FlowLayout(row, 8, 6);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_start = captionButton(QStringLiteral("Start Dictation"), this);
    m_start->setIcon(symbolIcon(QStringLiteral("mic")));
    m_status = captionLabel(this);
    m_elapsed = captionLabel(this);
    ScaledTextStyleFont::apply(*m_elapsed, TextStyle::caption, std::nullopt, FontDesign::monospaced);
    m_finish = captionButton(QStringLiteral("Finish"), this);
    m_cancel = captionButton(QStringLiteral("Cancel"), this);
    m_languageLabel = new WordWrapLabel(this);
    ScaledTextStyleFont::apply(*m_languageLabel, TextStyle::caption);
    m_languageLabel->setText(QStringLiteral("Dictation language"));
    m_language = new QComboBox(this);
    ScaledTextStyleFont::apply(*m_language, TextStyle::caption);
    m_language->setAccessibleName(QStringLiteral("Dictation language"));
    m_languageLabel->setBuddy(m_language);
    // 220 pixels, or wider where large text needs it: a cut language name says nothing.
    m_language->setMinimumWidth(220);
    m_language->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_language->setSizePolicy(QSizePolicy::Minimum, m_language->sizePolicy().verticalPolicy());
    for (QWidget *item : std::initializer_list<QWidget *>{m_start, m_status, m_elapsed, m_finish, m_cancel,
                                                          m_languageLabel, m_language}) {
        item->setParent(row);
        m_row->addWidget(item);
    }
    column->addWidget(row);

    m_preview = captionLabel(this);
    m_preview->setWordWrap(true);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_preview);
    m_error = captionLabel(this);
    m_error->setWordWrap(true);
    m_error->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_error);

    const QStringList identifiers =
        languageIdentifiers(session.recognizer().supportedLocales(), DictationSession::currentLocaleIdentifier());
    for (const QString &identifier : identifiers)
        m_language->addItem(languageName(identifier), identifier);

    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    connect(m_escape, &QShortcut::activated, this, &DictationControls::pressCancel);

    connect(m_start, &QPushButton::clicked, this, &DictationControls::pressStart);
    connect(m_finish, &QPushButton::clicked, this, &DictationControls::pressFinish);
    connect(m_cancel, &QPushButton::clicked, this, &DictationControls::pressCancel);
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        if (m_session)
            m_session->setLocale(m_language->itemData(index).toString());
    });
    connect(&session, &DictationSession::changed, this, &DictationControls::refresh);
    connect(&session, &DictationSession::stateChanged, this, &DictationControls::stateChanged);

    m_previewPause.setInterval(2000);
    m_previewPause.setSingleShot(true);
    connect(&m_previewPause, &QTimer::timeout, this, [this] { schedulePreviewAnnouncement(true); });
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &DictationControls::refreshElapsed);

    // Leaving the application for another one, or quitting, ends a dictation.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            endDictation();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &DictationControls::endDictation);
    refresh();
}

DictationControls::~DictationControls()
{
    if (m_startTask)
        m_startTask->cancel();
}

void DictationControls::setOwner(const QString &owner)
{
    if (m_owner == owner)
        return;
    m_owner = owner;
    endDictation();
}

QString DictationControls::appendedDraft(const QString &draft, const QString &text)
{
    const bool joined = draft.isEmpty() || draft.endsWith(QLatin1Char('\n'));
    return draft + (joined ? QString() : QStringLiteral("\n")) + text;
}

qint64 DictationControls::elapsedSeconds(const QDateTime &start, const QDateTime &end)
{
    const qint64 milliseconds = start.msecsTo(end);
    return milliseconds > 0 ? milliseconds / 1000 : 0;
}

QString DictationControls::elapsedText(const QDateTime &start, const QDateTime &end)
{
    const qint64 seconds = elapsedSeconds(start, end);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QStringList DictationControls::languageIdentifiers(const QStringList &supported, const QString &current)
{
    QStringList identifiers = supported;
    identifiers.append(current);
    identifiers.removeDuplicates();
    std::sort(identifiers.begin(), identifiers.end());
    return identifiers;
}

QString DictationControls::languageName(const QString &identifier)
{
    const QLocale locale(identifier);
    if (locale.language() == QLocale::C
        || locale.name() != QString(identifier).replace(QLatin1Char('-'), QLatin1Char('_')))
        return identifier;
    const QString language = QLocale::languageToString(locale.language());
    return identifier.contains(QLatin1Char('_')) || identifier.contains(QLatin1Char('-'))
               ? language + QStringLiteral(" (") + QLocale::territoryToString(locale.territory()) + QLatin1Char(')')
               : language;
}

bool DictationControls::isNarrow() const
{
    // Wrapped: a shown control starts below the first.
    int top = -1;
    for (int index = 0; index < m_row->count(); ++index) {
        const QWidget *item = m_row->itemAt(index)->widget();
        if (!item || item->isHidden())
            continue;
        if (top < 0)
            top = item->y();
        else if (item->y() > top)
            return true;
    }
    return false;
}

void DictationControls::pressStart()
{
    if (!m_session || m_session->state() != DictationSession::State::idle)
        return;
    // The hand-off keeps the composer's callbacks as they were when Start was pressed.
    const QPointer<DictationControls> self(this);
    const QPointer<DictationSession> session = m_session;
    const QString owner = m_owner;
    const auto stopSpeech = m_composer.stopSpeech;
    m_startTask =
        TaskHandle::start([session, owner, stopSpeech, self](CancellationToken cancellation) -> QCoro::Task<> {
            if (!session)
                co_return;
            // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
            DictationSession::Append append = [self](const QString &key, const QString &text) {
                if (self)
                    self->handOff(key, text);
            };
            QCoro::Task<> starting = session->start(owner, stopSpeech, std::move(append), cancellation);
            co_await std::move(starting);
        });
}

void DictationControls::pressFinish()
{
    if (m_session)
        m_session->finish();
}

void DictationControls::pressCancel()
{
    if (!m_session || m_session->state() == DictationSession::State::idle)
        return;
    if (m_startTask)
        m_startTask->cancel();
    m_startTask.reset();
    m_session->reset();
    if (m_composer.restoreFocus)
        m_composer.restoreFocus();
}

void DictationControls::endDictation()
{
    if (m_startTask)
        m_startTask->cancel();
    m_startTask.reset();
    if (m_session && m_session->state() != DictationSession::State::idle)
        m_session->reset();
}

void DictationControls::handOff(const QString &owner, const QString &text)
{
    if (!m_composer.currentOwner || owner != m_composer.currentOwner())
        return;
    m_composer.setDraft(appendedDraft(m_composer.draft(), text));
    if (m_composer.restoreFocus)
        m_composer.restoreFocus();
}

QString DictationControls::stateAnnouncement(DictationSession::State state)
{
    // The state's name in words: "readyToFinish" is read as "ready to finish".
    QString words;
    for (const QChar character : DictationSession::rawValue(state)) {
        if (character.isUpper())
            words += u' ';
        words += character.toLower();
    }
    return QStringLiteral("Dictation ") + words;
}

void DictationControls::stateChanged(DictationSession::State state)
{
    AccessibilityAnnouncement::post(*this, stateAnnouncement(state));
    if (state == DictationSession::State::idle && m_composer.restoreFocus)
        m_composer.restoreFocus();
}

void DictationControls::refresh()
{
    if (!m_session)
        return;
    using State = DictationSession::State;
    const State state = m_session->state();
    const bool idle = state == State::idle;
    // The pressed Start button goes away; the focus goes to Finish, so that pressing the same
    // key again keeps the take. Until Finish can be pressed it waits on Cancel.
    const bool startHadFocus = m_start->hasFocus();
    if (startHadFocus && !idle)
        m_finishTakesFocus = true;
    const bool focusInStrip = startHadFocus || m_cancel->hasFocus() || m_finish->hasFocus();
    m_start->setVisible(idle);
    m_status->setVisible(!idle);
    m_finish->setVisible(!idle);
    m_cancel->setVisible(!idle);
    m_finish->setEnabled(state == State::capturing || state == State::readyToFinish);
    m_escape->setEnabled(!idle);
    if (idle) {
        m_finishTakesFocus = false;
    } else if (m_finishTakesFocus && focusInStrip) {
        if (m_finish->isEnabled()) {
            m_finish->setFocus(Qt::OtherFocusReason);
            m_finishTakesFocus = false;
        } else {
            m_cancel->setFocus(Qt::OtherFocusReason);
        }
    }
    switch (state) {
    case State::idle:
        break;
    case State::requestingPermission:
        m_status->setText(QStringLiteral("Requesting permission"));
        break;
    case State::capturing:
        // A recorded file played in is not the microphone.
        m_status->setText(m_session->recognizer().readsRecordedFile() ? QStringLiteral("Transcribing a recorded file")
                                                                      : QStringLiteral("Listening on device"));
        break;
    case State::readyToFinish:
        m_status->setText(QStringLiteral("Dictation ready"));
        break;
    case State::finalizing:
        m_status->setText(QStringLiteral("Finalizing dictation"));
        break;
    }
    m_language->setEnabled(idle);
    const int current = m_language->findData(m_session->locale());
    if (current >= 0)
        m_language->setCurrentIndex(current);

    const QString preview = m_session->preview();
    m_preview->setVisible(!preview.isEmpty());
    m_preview->setText(preview);
    m_preview->setAccessibleName(QStringLiteral("Dictation preview: ") + preview);
    // The words heard are said once the microphone is closed (a screen reader's voice would be
    // heard by it), or as they settle when a recorded file is read: at most once in two seconds.
    const bool microphoneOpen = state == State::capturing && !m_session->recognizer().readsRecordedFile();
    if (idle)
        m_spokenPreview.clear();
    else if (preview != m_spokenPreview && !preview.isEmpty() && !microphoneOpen)
        schedulePreviewAnnouncement(state != State::capturing);
    const std::optional<QString> error = m_session->errorMessage();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    // A failure is spoken once, when it arrives.
    if (error && error != m_announcedError)
        AccessibilityAnnouncement::post(*this, QStringLiteral("Error. ") + *error);
    m_announcedError = error;

    const bool timed = !idle && m_session->captureStartedAt().has_value();
    m_elapsed->setVisible(timed);
    if (timed && !m_tick.isActive())
        m_tick.start();
    else if (!timed)
        m_tick.stop();
    refreshElapsed();
    updateArrangement();
}

void DictationControls::schedulePreviewAnnouncement(bool now)
{
    if (!now) {
        if (!m_previewPause.isActive())
            m_previewPause.start();
        return;
    }
    m_previewPause.stop();
    if (!m_session || m_session->preview() == m_spokenPreview)
        return;
    m_spokenPreview = m_session->preview();
    AccessibilityAnnouncement::post(*m_preview, QStringLiteral("Heard: ") + m_spokenPreview);
}

void DictationControls::refreshElapsed()
{
    if (!m_session || !m_session->captureStartedAt())
        return;
    const QDateTime start = *m_session->captureStartedAt();
    const QDateTime end = m_session->captureEndedAt().value_or(QDateTime::currentDateTimeUtc());
    m_elapsed->setText(elapsedText(start, end));
    m_elapsed->setAccessibleName(QStringLiteral("Recorded %1 seconds").arg(elapsedSeconds(start, end)));
}

void DictationControls::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    endDictation();
}

void DictationControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateArrangement();
}

void DictationControls::updateArrangement()
{
    // A language box never wider than the strip.
    m_language->setMinimumWidth(std::min(220, std::max(0, width())));
}

} // namespace tessary
