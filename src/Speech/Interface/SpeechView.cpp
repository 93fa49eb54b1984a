#include "SpeechView.h"

#include "DetachedTask.h"
#include "EyeOnlyLabelAccessible.h"
#include "FlowLayout.h"
#include "ScaledTextStyleFont.h"
#include "SpeechPlaybackBar.h"
#include "SpeechRuntimeStatus.h"
#include "SpeechViewModel.h"
#include "SymbolLabel.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

// The slider works in tenths.
constexpr int speedSteps = 10;

// The speed slider reads its speed ("1.0 times"), on the scale of speeds, not its step.
class SpeedSlider final : public QSlider {
public:
    using QSlider::QSlider;
    QString valueText;
};

class SpeedSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SpeedSliderAccessible(SpeedSlider *slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {}

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? slider()->valueText : QAccessibleWidget::text(t);
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return double(slider()->value()) / speedSteps; }
    void setCurrentValue(const QVariant &value) override
    {
        slider()->setValue(int(std::lround(value.toDouble() * speedSteps)));
    }
    QVariant maximumValue() const override { return double(slider()->maximum()) / speedSteps; }
    QVariant minimumValue() const override { return double(slider()->minimum()) / speedSteps; }
    QVariant minimumStepSize() const override { return 1.0 / speedSteps; }

private:
    SpeedSlider *slider() const { return static_cast<SpeedSlider *>(widget()); }
};

QAccessibleInterface *speedAccessibleFactory(const QString &, QObject *object)
{
    if (auto *slider = dynamic_cast<SpeedSlider *>(object))
        return new SpeedSliderAccessible(slider);
    if (object && object->objectName() == QLatin1String("speech-speed-value"))
        return new EyeOnlyLabelAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

SpeechView::SpeechView(SpeechViewModel &model, SpeechRuntimeStatus &stack, std::function<void()> openLocalSettings,
                       QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_stack(stack)
    , m_openLocalSettings(std::move(openLocalSettings))
{
    setObjectName(QStringLiteral("workspace-detail-speech"));
    setWindowTitle(navigationTitle());
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new QWidget(this);
    page->setMaximumWidth(1000);
    outer->addWidget(page);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);

    // Header.
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(5);
    auto *title = new QLabel(QStringLiteral("Test a voice"), page);
    ScaledTextStyleFont::apply(*title, TextStyle::title2, QFont::Bold);
    auto *subtitle =
        new QLabel(QStringLiteral("espeak-ng · Local speech · Audio stays in memory until you save it."), page);
    subtitle->setObjectName(QStringLiteral("speech-subtitle"));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    // Large text wraps rather than being cut at the window's edge.
    subtitle->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto *localSettings = new QPushButton(QStringLiteral("Local Settings"), page);
    connect(localSettings, &QPushButton::clicked, this, [this] {
        if (m_openLocalSettings)
            m_openLocalSettings();
    });
    header->addWidget(localSettings, 0, Qt::AlignTop);
    column->addLayout(header);

    // Offline group.
    m_offline = new QWidget(page);
    auto *offline = new QVBoxLayout(m_offline);
    offline->setContentsMargins(0, 0, 0, 0);
    m_noticeRow = new QWidget(m_offline);
    m_noticeRow->setObjectName(QStringLiteral("speech-offline-notice"));
    m_noticeRow->setAutoFillBackground(true);
    QPalette tinted = m_noticeRow->palette();
    QColor tint = tinted.color(QPalette::PlaceholderText);
    tint.setAlphaF(0.08);
    tinted.setColor(QPalette::Window, tint);
    m_noticeRow->setPalette(tinted);
    auto *notice = new QHBoxLayout(m_noticeRow);
    notice->setContentsMargins(12, 12, 12, 12);
    auto *noticeIcon = new SymbolLabel(QStringLiteral("exclamationmark.circle"), 16, m_noticeRow);
    m_notice = new QLabel(m_noticeRow);
    m_startBridge = new QPushButton(QStringLiteral("Start Bridge"), m_noticeRow);
    m_startSpeech = new QPushButton(QStringLiteral("Start Speech"), m_noticeRow);
    notice->addWidget(noticeIcon);
    notice->addWidget(m_notice);
    notice->addStretch(1);
    notice->addWidget(m_startBridge);
    notice->addWidget(m_startSpeech);
    m_statusLine = new QLabel(m_offline);
    m_statusLine->setWordWrap(true);
    ScaledTextStyleFont::apply(*m_statusLine, TextStyle::callout);
    m_statusLine->setForegroundRole(QPalette::PlaceholderText);
    offline->addWidget(m_noticeRow);
    offline->addWidget(m_statusLine);
    column->addWidget(m_offline);
    connect(m_startBridge, &QPushButton::clicked, this, [this] { m_stack.setUpLocalRuntime(); });
    connect(m_startSpeech, &QPushButton::clicked, this, [this] { m_stack.startSpeechServer(); });

    // Voice row: the voice, its refresh and the speed, wrapping onto more lines as the text
    // grows rather than squeezing or cutting them.
    m_voiceRow = new QWidget(page);
    auto *voiceRow = new FlowLayout(m_voiceRow, 20, 8);
    voiceRow->setContentsMargins(0, 0, 0, 0);
    const auto group = [this](QWidget *first, QWidget *second, QWidget *third = nullptr) {
        auto *holder = new QWidget(m_voiceRow);
        auto *layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        for (QWidget *part : {first, second, third}) {
            if (part) {
                part->setParent(holder);
                layout->addWidget(part);
            }
        }
        return holder;
    };
    auto *voiceLabel = new QLabel(QStringLiteral("Voice"), m_voiceRow);
    m_voice = new QComboBox(m_voiceRow);
    // Never narrower than the voice's name, also at large text sizes.
    m_voice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_voice->setSizePolicy(QSizePolicy::Minimum, m_voice->sizePolicy().verticalPolicy());
    m_voice->setAccessibleName(QStringLiteral("Voice"));
    voiceLabel->setBuddy(m_voice);
    m_refreshVoices = new QPushButton(QStringLiteral("Refresh Voices"), m_voiceRow);
    auto *speedTitle = new QLabel(QStringLiteral("Speed"), m_voiceRow);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(speedAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_speed = new SpeedSlider(Qt::Horizontal, m_voiceRow);
    m_speed->setRange(5, 20);
    m_speed->setSingleStep(1);
    m_speed->setPageStep(1);
    // Wide enough to drag at every text size.
    m_speed->setMinimumWidth(140);
    m_speed->setMaximumWidth(180);
    m_speed->setAccessibleName(QStringLiteral("Speech speed"));
    m_speedLabel = new QLabel(m_voiceRow);
    m_speedLabel->setObjectName(QStringLiteral("speech-speed-value"));
    ScaledTextStyleFont::apply(*m_speedLabel, TextStyle::body, std::nullopt, FontDesign::monospaced);
    voiceRow->addWidget(group(voiceLabel, m_voice));
    voiceRow->addWidget(m_refreshVoices);
    voiceRow->addWidget(group(speedTitle, m_speed, m_speedLabel));
    column->addWidget(m_voiceRow);
    connect(m_voice, &QComboBox::activated, this,
            [this](int index) { m_model.setVoice(m_voice->itemData(index).toString()); });
    connect(m_refreshVoices, &QPushButton::clicked, this, &SpeechView::loadVoices);
    connect(m_speed, &QSlider::valueChanged, this, [this](int value) { m_model.setSpeed(double(value) / speedSteps); });

    // Text.
    auto *heading = new QLabel(QStringLiteral("Text to speak"), page);
    ScaledTextStyleFont::apply(*heading, TextStyle::headline);
    column->addWidget(heading);
    m_editor = new QPlainTextEdit(page);
    m_editor->setAccessibleName(QStringLiteral("Text to speak"));
    m_editor->setTabChangesFocus(true);
    ScaledTextStyleFont::apply(*m_editor, TextStyle::body);
    heading->setBuddy(m_editor);
    column->addWidget(m_editor, 1);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_model.setDraft(m_editor->toPlainText()); });

    // Actions.
    auto *actions = new QHBoxLayout;
    m_counter = new QLabel(page);
    ScaledTextStyleFont::apply(*m_counter, TextStyle::caption);
    m_counter->setForegroundRole(QPalette::PlaceholderText);
    m_clear = new QPushButton(QStringLiteral("Clear"), page);
    m_generate = new QPushButton(QStringLiteral("Generate Speech"), page);
    m_generate->setDefault(true);
    m_generate->setToolTip(QStringLiteral("Ctrl+Return"));
    actions->addWidget(m_counter);
    actions->addStretch(1);
    actions->addWidget(m_clear);
    actions->addWidget(m_generate);
    column->addLayout(actions);
    connect(m_clear, &QPushButton::clicked, this, [this] { m_model.stopAll(); });
    const auto generate = [this] {
        if (canGenerate(m_model))
            m_model.generate(std::nullopt, QStringLiteral("Speech test"), false);
    };
    connect(m_generate, &QPushButton::clicked, this, generate);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, generate);

    m_bar = new SpeechPlaybackBar(model, page);
    column->addWidget(m_bar);

    connect(&m_model, &SpeechViewModel::changed, this, &SpeechView::refresh);
    connect(&m_stack, &SpeechRuntimeStatus::changed, this, &SpeechView::refreshStack);
    m_speechWasUp = m_stack.speechIsUp();
    refresh();
    refreshStack();
}

QString SpeechView::counterText(const QString &draft)
{
    return QString::number(draft.toUcs4().size()) + QStringLiteral(" / 20,000 characters");
}

QString SpeechView::speedText(double speed, const QLocale &locale)
{
    return locale.toString(speed, 'f', 1) + QStringLiteral("×");
}

QString SpeechView::voiceName(const QString &code)
{
    const QStringList parts = code.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return code;
    const QLocale::Language language = QLocale::codeToLanguage(parts.first());
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return code;
    QStringList details;
    qsizetype named = 1;
    if (parts.size() > 1) {
        const QLocale::Territory territory = QLocale::codeToTerritory(parts[1]);
        if (territory != QLocale::AnyTerritory) {
            details.append(QLocale::territoryToString(territory));
            named = 2;
        }
    }
    // A variant ("en-gb-x-rp") keeps the voice apart from its language's others.
    if (named < parts.size())
        details.append(code);
    const QString name = QLocale::languageToString(language);
    return details.isEmpty() ? name : name + QStringLiteral(" (") + details.join(QStringLiteral(", ")) + u')';
}

bool SpeechView::canGenerate(const SpeechViewModel &model)
{
    return !model.isGenerating() && !model.isStopping() && !model.requiresStopRetry()
           && !model.draft().trimmed().isEmpty();
}

void SpeechView::refresh()
{
    if (m_editor->toPlainText() != m_model.draft()) {
        const QSignalBlocker blocker(m_editor);
        m_editor->setPlainText(m_model.draft());
    }
    if (m_listedVoices != m_model.voices()) {
        m_listedVoices = m_model.voices();
        // Listed by name, as a reader looks for a language.
        QList<std::pair<QString, QString>> named;
        for (const QString &code : std::as_const(m_listedVoices))
            named.append({voiceName(code), code});
        std::sort(named.begin(), named.end(), [](const auto &a, const auto &b) {
            const int order = QString::localeAwareCompare(a.first, b.first);
            return order != 0 ? order < 0 : a.second < b.second;
        });
        const QSignalBlocker blocker(m_voice);
        m_voice->clear();
        for (const auto &[name, code] : std::as_const(named))
            m_voice->addItem(name, code);
    }
    m_voice->setCurrentIndex(m_voice->findData(m_model.voice()));
    {
        const QSignalBlocker blocker(m_speed);
        m_speed->setValue(int(std::lround(m_model.speed() * speedSteps)));
    }
    const QString speed = speedText(m_model.speed());
    m_speedLabel->setText(speed);
    auto *slider = static_cast<SpeedSlider *>(m_speed);
    if (const QString value = speed.chopped(1) + QStringLiteral(" times"); value != slider->valueText) {
        slider->valueText = value;
        QAccessibleValueChangeEvent changed(slider, double(slider->value()) / speedSteps);
        QAccessible::updateAccessibility(&changed);
    }
    m_voiceRow->setEnabled(!m_model.isGenerating());
    m_counter->setText(counterText(m_model.draft()));
    // Pressed from the keyboard, Generate is disabled at once; Cancel Speech takes the focus.
    const bool generateHadFocus = m_generate->hasFocus();
    m_generate->setEnabled(canGenerate(m_model));
    if (generateHadFocus && !m_generate->isEnabled() && m_bar->cancelButton()->isVisible())
        m_bar->cancelButton()->setFocus(Qt::OtherFocusReason);
}

void SpeechView::refreshStack()
{
    const bool bridge = m_stack.bridgeIsUp();
    const bool speech = m_stack.speechIsUp();
    const bool allUp = bridge && speech;
    m_offline->setVisible(!allUp);
    m_notice->setText((bridge ? QStringLiteral("Speech runtime") : QStringLiteral("Bridge"))
                      + QStringLiteral(" is offline"));
    m_startBridge->setVisible(!bridge);
    m_startSpeech->setVisible(!speech);
    m_noticeRow->setEnabled(!m_stack.isWorking());
    m_statusLine->setText(m_stack.message());
    m_statusLine->setVisible(m_stack.isWorking() || m_stack.message() != QLatin1String("Ready"));

    // Voices load each time speech comes up while the page is shown.
    if (speech && !m_speechWasUp && isVisible())
        loadVoices();
    m_speechWasUp = speech;
}

void SpeechView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous() && m_stack.speechIsUp())
        loadVoices();
}

void SpeechView::loadVoices()
{
    startDetached([model = QPointer<SpeechViewModel>(&m_model)]() -> QCoro::Task<> {
        if (model)
            co_await model->loadVoices();
    });
}

} // namespace tessary
