/*
 * Builds a modal sheet that opens on three choice cards and swaps in a page for local setup, a
 * provider credential or the workspace. setRoute() switches pages and moves the focus. For the
 * local page, localSetupState() gathers the stack's health and the answers of the
 * LocalSetupServices probes, refreshLocalPage() paints the checklist from them, and
 * pressRowButton() gathers them again before it acts. A reviewed download waits as
 * m_pendingDownload beside its message box until startDownload() runs it. Layout requests lead to
 * fitContent(), which sizes the sheet to its page. The ending buttons and the close event meet in
 * complete(), which calls the completion at most once.
 */
#include <QCoro/QCoroTask>

#include "OnboardingView.h"

#include "AppTextSizeModifier.h"
#include "AccessibilityAnnouncement.h"
#include "ApplicationSupportDirectory.h"
#include "ButtonKeyboardActivation.h"
#include "CombinedAccessibleElement.h"
#include "DetachedTask.h"
#include "LocalModelStorageStore.h"
#include "MessageBoxTitle.h"
#include "ProviderCredentialRow.h"
#include "ProviderDescriptor.h"
#include "RuntimeLocations.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"
#include "StackViewModel.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The width is the content's minimum; the height is also the lower bound that fitContent()
// applies, in the plain layout and in the scrolling one.
constexpr int sheetMinimumWidth = 820;
constexpr int sheetMinimumHeight = 500;

// Builds a wrapping plain-text label whose font follows the app's text style. Wrapping makes its
// height depend on its width, so callers that need a single line turn it off again. Without a
// weight the style's own is used.
QLabel *pageText(const QString &value, TextStyle style, std::optional<QFont::Weight> weight, QWidget *parent,
                 bool secondary = false)
{
    auto *label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, style, weight);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The symbol lets mouse events through, so a click on it reaches the widget beneath.
QLabel *symbolLabel(const QString &name, int side, QWidget *parent)
{
    auto *label = new SymbolLabel(name, side, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Marks a label as a checklist mark and stores its last state. setTextScale() finds the marks by
// this property and draws them again, so a mark drawn without setMark() would keep its old size.
const char *markReadyProperty = "tessaryMarkReady";

// A checklist mark, as large as the text beside it.
void setMark(QLabel &mark, bool ready, const QWidget &widget, double textScale)
{
    // The pixmap is drawn for one size and one pixel ratio, so it has to be made again when either
    // changes. The side is 18 times the text scale, rounded: 18 at 1.0 and 27 at 1.5.
    const QPalette &palette = widget.palette();
    const QColor color = ready ? QColor(0x34, 0xa8, 0x53) : palette.color(QPalette::PlaceholderText);
    mark.setProperty(markReadyProperty, ready);
    mark.setPixmap(settingsParts::tintedSymbol(ready ? u"checkmark.circle.fill"_s : u"circle"_s, color,
                                               qRound(18 * textScale), widget.devicePixelRatioF()));
}

// A rounded panel in a light fill, for the choice cards and the checklist.
// A checklist row's state: a Tab stop of its own where the row has no button to say it.
class ChecklistStatus final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // A plain QWidget draws no focus indicator, so the style's focus frame is drawn here, and only
    // while the row has the focus.
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus())
            return;
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
    // The repaint is asked for here and in focusOutEvent() because paintEvent() depends on
    // hasFocus(): without it the frame could appear late or stay behind after the focus has left.
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }
};

// Fills its whole rectangle with the palette's Mid color at the given opacity, from 0 to 1. The
// paint event does not call QFrame's, so a frame shape set on it would not be drawn.
class FilledPanel : public QFrame {
public:
    FilledPanel(double opacity, int radius, QWidget *parent)
        : QFrame(parent)
        , m_opacity(opacity)
        , m_radius(radius)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Mid);
        fill.setAlphaF(float(m_opacity));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    double m_opacity;
    int m_radius;
};

// One of the welcome page's three choices: a button drawn as a card.
class ChoiceCard final : public QAbstractButton {
public:
    // The card is one button with ordinary child labels. Name and description are set on the
    // button itself, since it has no text() for assistive technologies to read.
    ChoiceCard(const QString &symbolName, const QString &title, const QString &description, QWidget *parent)
        : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        // Hover events make the card repaint as the pointer enters and leaves; paintEvent() reads
        // underMouse() for the stronger fill.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title);
        setAccessibleDescription(description);
        setMinimumHeight(210);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(18, 18, 18, 18);
        layout->setSpacing(12);
        auto *icon = new QLabel(this);
        icon->setPixmap(
            settingsParts::tintedSymbol(symbolName, palette().color(QPalette::Highlight), 30, devicePixelRatioF()));
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(icon);
        // The card reads its name and description; the texts drawn on it would be read again,
        // in the order of their heights, as the sheet's own text.
        auto *texts = new QWidget(this);
        // Presses on the texts must land on the card, or only its bare areas would act as the
        // button.
        texts->setAttribute(Qt::WA_TransparentForMouseEvents);
        makeCombinedAccessibleElement(*texts);
        auto *textsLayout = new QVBoxLayout(texts);
        textsLayout->setContentsMargins(0, 0, 0, 0);
        textsLayout->setSpacing(12);
        for (QLabel *label : {pageText(title, TextStyle::title3, QFont::DemiBold, texts),
                              pageText(description, TextStyle::callout, std::nullopt, texts, true)})
            textsLayout->addWidget(label);
        textsLayout->addStretch(1);
        auto *choose = new QHBoxLayout;
        choose->setSpacing(6);
        QLabel *word = pageText(u"Choose"_s, TextStyle::callout, QFont::DemiBold, texts);
        word->setWordWrap(false);
        choose->addWidget(word);
        choose->addWidget(symbolLabel(u"arrow.right"_s, 14, texts));
        choose->addStretch(1);
        textsLayout->addLayout(choose);
        layout->addWidget(texts, 1);
    }

    // The layout decides the height, with 210 as the floor: texts that need 150 give 210, texts
    // that need 300 give 300. The width floor of 0 leaves the layout's width as it is.
    QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(0, 210)); }
    QSize minimumSizeHint() const override { return layout()->minimumSize().expandedTo(QSize(0, 210)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Mid);
        // Pointer over the card and card held down share one stronger fill, 0.6 against 0.45 at
        // rest.
        fill.setAlphaF(underMouse() || isDown() ? 0.6f : 0.45f);
        painter.setPen(hasFocus() ? QPen(palette().color(QPalette::Highlight), 2) : Qt::NoPen);
        painter.setBrush(fill);
        // The focus pen is 2 wide and centered on the outline, so half of it, 1, falls outside the
        // rectangle. Moving each side in by 1 keeps the ring from being cut off at the widget's
        // edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
    }
};

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

// Fills in the probes and addresses that need nothing but the system. An operation whose function
// stays empty is not an error: offers() then hides the button of its row.
LocalSetupServices LocalSetupServices::system()
{
    LocalSetupServices services;
    services.bridgeRuntimeIsInstalled = [] { return isExecutableFile(bridgeProgramURL().toLocalFile()); };
    // The tessary:: qualifier is needed here and below. Inside this member function the plain name
    // would find the struct's field of the same name, not the free function.
    services.locateOllamaExecutable = [] { return tessary::locateOllamaExecutable(); };
    services.imageRuntimeIsInstalled = [](const QUrl &stackRoot) {
        return tessary::imageRuntimeIsInstalled(stackRoot);
    };
    services.openURL = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    services.ollamaDownloadPage = tessary::ollamaDownloadPage();
    services.apacheLicense = QUrl(u"https://www.apache.org/licenses/LICENSE-2.0"_s);
    QUrl runtimes = applicationSupportDirectory();
    // The folder name is added to the URL's path, so scheme and host stay as they are.
    // downloadMessage() names this folder for downloads that have no model storage location.
    runtimes.setPath(runtimes.path() + u"/Runtimes"_s);
    services.runtimesFolder = runtimes;
    return services;
}

// Builds all pages up front and then only shows and hides them. The order counts: m_content and
// m_routePage are the parents the build functions use, and setRoute() at the end touches every
// page as well as the default buttons. The stack and the coordinator are held by reference and
// must outlive the sheet.
OnboardingView::OnboardingView(StackViewModel &stack, ProviderSettingsCoordinator &providerCoordinator,
                               std::function<void()> completion, LocalSetupServices services, QUrl privacyPolicy,
                               QWidget *parent)
    : QDialog(parent)
    , m_stack(stack)
    , m_providerCoordinator(providerCoordinator)
    , m_completion(std::move(completion))
    , m_services(std::move(services))
    , m_privacyPolicy(std::move(privacyPolicy))
{
    setObjectName(u"onboarding"_s);
    ButtonKeyboardActivation::install();
    setWindowTitle(u"Welcome to Tessary"_s);
    setModal(true);

    m_rootLayout = new QVBoxLayout(this);
    m_rootLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"onboarding-scroll"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Always shown, the bar does not change the viewport's width as pages change, so the height
    // fitContent() measures for that width holds.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area starts empty and hidden, and a hidden widget takes no room in the layout.
    // setTextScale() moves the content into it once the text is large enough.
    m_scroll->hide();
    // At least 820 by 500; the layout then grows the sheet to what its page needs.
    m_scroll->setMinimumSize(sheetMinimumWidth, sheetMinimumHeight);
    m_rootLayout->addWidget(m_scroll);

    m_content = new QWidget(this);
    m_content->setObjectName(u"onboarding-content"_s);
    // Inside the scroll area its layout requests stop at it rather than reaching the sheet.
    m_content->installEventFilter(this);
    m_content->setMinimumWidth(sheetMinimumWidth);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(28, 28, 28, 28);
    content->setSpacing(20);
    content->addWidget(buildHeader());
    m_welcome = buildWelcome();
    content->addWidget(m_welcome);

    // The Back button and the three route pages share this container, so hiding it is enough to
    // return to the welcome page.
    m_routePage = new QWidget(m_content);
    auto *route = new QVBoxLayout(m_routePage);
    route->setContentsMargins(0, 0, 0, 0);
    route->setSpacing(16);
    auto *back = new QPushButton(symbolIcon(u"chevron.left"_s), u"Back"_s, m_routePage);
    back->setObjectName(u"onboarding-back"_s);
    // A push button in a dialog is an auto-default button unless told otherwise, and Return could
    // then fall to Back.
    back->setAutoDefault(false);
    connect(back, &QPushButton::clicked, this, [this] { setRoute(std::nullopt); });
    route->addWidget(back, 0, Qt::AlignLeft);
    m_localPage = buildLocalPage();
    m_providerPage = buildProviderPage();
    m_workspacePage = buildWorkspacePage();
    for (QWidget *page : {m_localPage, m_providerPage, m_workspacePage})
        route->addWidget(page);
    content->addWidget(m_routePage);
    content->addStretch(1);
    m_rootLayout->addWidget(m_content);

    // These signals all feed the same inputs, so one full refresh answers each of them and no part
    // of the page is updated by itself.
    for (auto changed : {&StackViewModel::healthChanged, &StackViewModel::isWorkingChanged,
                         &StackViewModel::messageChanged, &StackViewModel::lastOperationFailedChanged})
        connect(&m_stack, changed, this, &OnboardingView::refreshLocalPage);
    // A note stands in for the stack's message only until the stack has something new to say. It
    // is dropped first and the page painted after, or the old note would still hide the new
    // message.
    connect(&m_stack, &StackViewModel::messageChanged, this, [this] {
        m_note.reset();
        refreshLocalPage();
    });

    // The app's text size, and its changes, through the window this sheet belongs to.
    m_textScale = AppTextSizeModifier::textScale(*this);
    if (AppTextSizeModifier *modifier = AppTextSizeModifier::find(*this))
        connect(modifier, &AppTextSizeModifier::textScaleChanged, this, &OnboardingView::setTextScale);
    // The sheet is one container for assistive technologies.
    setAccessibleName(u"Welcome to Tessary"_s);

    // The route is already empty, so this sets visibility, default buttons and size without moving
    // the focus or emitting routeChanged().
    setRoute(std::nullopt);
    // The marks were drawn during the build with the value m_textScale had then; this call draws
    // them again at the scale just read and chooses between the plain and the scrolling layout.
    setTextScale(m_textScale);
    refreshLocalPage();
    // The sheet opens on its first choice: Return on its first control must not end it.
    if (QWidget *first = cardFor(OnboardingRoute::local))
        first->setFocus(Qt::OtherFocusReason);
}

OnboardingView::~OnboardingView() = default;

// Leaves out the providers that run on the device, keeping the order of the enumeration. Positions
// in this list are therefore not enum values, and the picker has to translate between the two.
QList<ProviderID> OnboardingView::providerOptions()
{
    QList<ProviderID> options;
    for (ProviderID provider : allCases<ProviderID>()) {
        if (!isOnDevice(provider))
            options.append(provider);
    }
    return options;
}

// Makes a button that finishes the sheet. It calls complete() and does not close the sheet itself;
// that is left to the completion.
QPushButton *OnboardingView::endingButton(const QString &title, const QString &name, QWidget *parent)
{
    QPushButton *button = settingsParts::button(title, name, parent);
    connect(button, &QPushButton::clicked, this, &OnboardingView::complete);
    return button;
}

QWidget *OnboardingView::buildHeader()
{
    auto *header = new QWidget(m_content);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(pageText(u"Welcome to Tessary"_s, TextStyle::largeTitle, QFont::DemiBold, header));
    titles->addWidget(
        pageText(u"Choose how you want to begin. Nothing is downloaded and no remote request is sent until "
                 u"you confirm it."_s,
                 TextStyle::body, std::nullopt, header, true));
    row->addLayout(titles, 1);
    row->addWidget(endingButton(u"Continue to Workspace"_s, u"onboarding-continue-header"_s, header), 0, Qt::AlignTop);
    return header;
}

QWidget *OnboardingView::buildWelcome()
{
    auto *page = new QWidget(m_content);
    page->setObjectName(u"onboarding-welcome"_s);
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // Holds the three cards as plain literals. The object names must match those cardFor() looks
    // up, since that is how the focus finds its way back to a card.
    const struct {
        const char16_t *symbol;
        const char16_t *title;
        const char16_t *description;
        OnboardingRoute route;
        const char16_t *name;
    } cards[] = {
        {u"memorychip", u"Run models on this computer", u"Set up Ollama and Kelvo, then download a local model.",
         OnboardingRoute::local, u"onboarding-card-local"},
        {u"key", u"Connect a provider", u"Save your own provider credential in the keyring and choose its models.",
         OnboardingRoute::provider, u"onboarding-card-provider"},
        {u"rectangle.3.group", u"Continue to workspace",
         u"Explore Chat, Images, and Stories before configuring a model.", OnboardingRoute::workspace,
         u"onboarding-card-workspace"},
    };
    for (const auto &card : cards) {
        auto *button = new ChoiceCard(QString::fromUtf16(card.symbol), QString::fromUtf16(card.title),
                                      QString::fromUtf16(card.description), page);
        button->setObjectName(QString::fromUtf16(card.name));
        // The route is copied into the handler, because the array and the loop variable are gone
        // by the time a card is clicked.
        connect(button, &QAbstractButton::clicked, this, [this, route = card.route] { setRoute(route); });
        row->addWidget(button, 1);
    }
    return page;
}

// Leaves the credential form empty. setRoute() makes the row when the page is first opened, so a
// sheet on which nobody chooses this page never creates one.
QWidget *OnboardingView::buildProviderPage()
{
    auto *page = new QWidget(m_routePage);
    page->setObjectName(u"onboarding-provider-page"_s);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(pageText(u"Connect a provider"_s, TextStyle::title2, QFont::DemiBold, page));

    auto *pickerRow = new QHBoxLayout;
    QLabel *pickerLabel = pageText(u"Provider"_s, TextStyle::body, std::nullopt, page);
    pickerLabel->setWordWrap(false);
    m_providerPicker = new QComboBox(page);
    m_providerPicker->setObjectName(u"onboarding-provider-picker"_s);
    m_providerPicker->setAccessibleName(u"Provider"_s);
    // As wide as the longest provider's name at every text size.
    m_providerPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The filter sees a key before the picker handles it, which is how replaceCredentialRow() can
    // tell a choice made with the keyboard from one made with the mouse.
    m_providerPicker->installEventFilter(this);
    pickerLabel->setBuddy(m_providerPicker);
    // Each item carries its provider's enum value as data, as its row number says only where it
    // stands in the filtered list.
    for (ProviderID provider : providerOptions())
        m_providerPicker->addItem(displayName(provider), int(provider));
    // A provider that is not among the options has index -1, which leaves the picker without a
    // current item.
    m_providerPicker->setCurrentIndex(int(providerOptions().indexOf(m_selectedProvider)));
    // activated comes only from the user's choice, not from setCurrentIndex(), so
    // setSelectedProvider() can move the picker without being called again.
    connect(m_providerPicker, &QComboBox::activated, this,
            [this](int index) { setSelectedProvider(ProviderID(m_providerPicker->itemData(index).toInt())); });
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(m_providerPicker, 1);
    pickerRow->addStretch(1);
    layout->addLayout(pickerRow);

    auto *form = new QFrame(page);
    form->setObjectName(u"onboarding-credential-form"_s);
    form->setFrameShape(QFrame::StyledPanel);
    m_credentialHolder = new QVBoxLayout(form);
    m_credentialHolder->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(form);

    layout->addWidget(endingButton(u"Continue to Workspace"_s, u"onboarding-provider-continue"_s, page), 0,
                      Qt::AlignLeft);
    return page;
}

QWidget *OnboardingView::buildWorkspacePage()
{
    auto *page = new QWidget(m_routePage);
    page->setObjectName(u"onboarding-workspace-page"_s);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(
        pageText(u"You can configure local models or providers later from the model browser and Settings."_s,
                 TextStyle::body, std::nullopt, page, true));
    // Kept as a member because showPage() gives it the focus and updateDefaultButton() makes it
    // the default while this page is shown.
    m_openWorkspace = endingButton(u"Open Workspace"_s, u"onboarding-open-workspace"_s, page);
    layout->addWidget(m_openWorkspace, 0, Qt::AlignLeft);
    return page;
}

// Creates the widgets of the local page with empty names, details and button titles;
// refreshLocalPage() supplies the texts and decides what is visible. m_checklist fixes the number
// of rows, so the list that localSetupChecklist::rows() returns must be at least that long.
QWidget *OnboardingView::buildLocalPage()
{
    auto *page = new QWidget(m_routePage);
    page->setObjectName(u"onboarding-local-page"_s);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(pageText(u"Set up Tessary"_s, TextStyle::title2, QFont::DemiBold, page));
    layout->addWidget(
        pageText(u"I’ll check what is already on this computer, reuse it, and walk you through only the "
                 u"missing pieces. Text, images, and speech are independent—you can stop after any step."_s,
                 TextStyle::body, std::nullopt, page, true));

    auto *list = new FilledPanel(0.35, 12, page);
    list->setObjectName(u"onboarding-checklist"_s);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (int index = 0; index < int(m_checklist.size()); ++index) {
        // Dividers stand between rows only: three rows would get two.
        if (index > 0)
            rows->addWidget(divider(list));
        ChecklistRow &row = m_checklist[index];
        auto *line = new QWidget(list);
        auto *lineLayout = new QHBoxLayout(line);
        // The left, top and bottom margins belong to the status widget inside, so its focus frame
        // encloses the padding too. Only the right margin, beside the button, is the line's own.
        lineLayout->setContentsMargins(0, 0, 12, 0);
        lineLayout->setSpacing(12);
        row.status = new ChecklistStatus(line);
        row.status->setObjectName(u"onboarding-row-%1"_s.arg(index));
        // Read as one sentence ("Ollama for text, needs setup. Not installed"): its name and
        // detail apart would be read beside another row's.
        makeCombinedAccessibleElement(*row.status);
        auto *status = new QHBoxLayout(row.status);
        status->setContentsMargins(12, 12, 12, 12);
        status->setSpacing(12);
        // The mark has no picture yet; the first refresh draws it through setMark().
        row.mark = new QLabel(row.status);
        row.mark->setObjectName(u"onboarding-row-mark"_s);
        status->addWidget(row.mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *name = pageText(QString(), TextStyle::callout, QFont::DemiBold, row.status);
        // The name label has no pointer in the row struct. refreshLocalPage() finds it by this
        // object name within the row's status widget, so the two strings must stay the same.
        name->setObjectName(u"onboarding-row-name"_s);
        row.detail = pageText(QString(), TextStyle::caption, std::nullopt, row.status, true);
        row.detail->setObjectName(u"onboarding-row-detail"_s);
        texts->addWidget(name);
        texts->addWidget(row.detail);
        status->addLayout(texts, 1);
        lineLayout->addWidget(row.status, 1);
        row.button = settingsParts::button(QString(), u"onboarding-row-button-%1"_s.arg(index), line);
        // The handler captures the row's number, not an action: what a row does can change between
        // refreshes.
        connect(row.button, &QPushButton::clicked, this, [this, index] { pressRowButton(index); });
        lineLayout->addWidget(row.button, 0, Qt::AlignVCenter);
        rows->addWidget(line);
    }
    layout->addWidget(list);

    auto *folders = new QHBoxLayout;
    const std::pair<const char16_t *, LocalRuntimeID> folderChoices[] = {
        {u"Use Existing Ollama Folder…", LocalRuntimeID::ollama},
        {u"Use Existing Image Folder…", LocalRuntimeID::imageDiffusers},
        {u"Use Existing Speech Folder…", LocalRuntimeID::speech},
    };
    for (const auto &[title, runtime] : folderChoices) {
        QPushButton *choose =
            settingsParts::button(QString::fromUtf16(title), u"onboarding-folder-"_s + rawValue(runtime), page);
        // The runtime is copied by name into the capture, since the array it comes from ends with
        // this function. The handler checks the callback and the stack again when clicked and does
        // nothing if either rules the choice out.
        connect(choose, &QPushButton::clicked, this, [this, runtime = runtime] {
            if (m_services.chooseModelFolder && !m_stack.isWorking())
                m_services.chooseModelFolder(runtime);
        });
        folders->addWidget(choose);
        // Hidden buttons join the list as well. The refresh only enables or disables what is in
        // it, so a button hidden here stays hidden.
        m_folderButtons.append(choose);
        // No image runtime here: no image folder to choose either.
        if (runtime == LocalRuntimeID::imageDiffusers && !m_services.imageRuntimeIsSupported)
            choose->hide();
    }
    folders->addStretch(1);
    layout->addLayout(folders);
    layout->addWidget(settingsParts::captionText(u"Choose these only when models already live elsewhere. External "
                                                 u"volumes such as /media/Models are supported; nothing is moved or "
                                                 u"deleted."_s,
                                                 page));

    auto *statusRow = new QHBoxLayout;
    m_progress = new QProgressBar(page);
    // A range from 0 to 0 makes the bar a busy indicator without a percentage. refreshLocalPage()
    // shows it during the first check and while the stack works.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(48);
    m_progress->setMaximumHeight(10);
    statusRow->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_status = pageText(QString(), TextStyle::caption, std::nullopt, page, true);
    m_status->setObjectName(u"onboarding-local-status"_s);
    statusRow->addWidget(m_status, 1);
    layout->addLayout(statusRow);

    auto *disclosure = new QToolButton(page);
    disclosure->setObjectName(u"onboarding-setup-notes"_s);
    disclosure->setText(u"What setup downloads and runs"_s);
    disclosure->setCheckable(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    disclosure->setIcon(symbolIcon(u"chevron.right"_s));
    ScaledTextStyleFont::apply(*disclosure, TextStyle::body);
    layout->addWidget(disclosure, 0, Qt::AlignLeft);
    auto *notes = new QWidget(page);
    notes->setObjectName(u"onboarding-setup-notes-content"_s);
    auto *notesLayout = new QVBoxLayout(notes);
    notesLayout->setContentsMargins(0, 6, 0, 0);
    notesLayout->setSpacing(6);
    for (const char16_t *note :
         {u"• Existing Ollama models and custom locations such as /media/Models are reused. Setup never moves or "
          u"deletes model files.",
          u"• Kelvo listens only on this computer at 127.0.0.1:5300.",
          u"• Every model download is reviewed separately with its size, destination, and license before it starts."})
        notesLayout->addWidget(settingsParts::captionText(QString::fromUtf16(note), notes));
    // Only the models this computer's set-up offers are named.
    QStringList licensed{u"Granite"_s};
    if (m_services.imageRuntimeIsSupported)
        licensed.append(u"FLUX.2 Klein"_s);
    if (!m_services.speechUsesSystemVoices)
        licensed.append(u"Kokoro"_s);
    // The list always starts with one name, so first() and last() are valid. One name gives "A
    // uses", two give "A and B use". With three, first(2) joins to "A, B", the extra comma applies
    // because 3 > 2, and the result is "A, B, and C use".
    const QString licenseText = licensed.size() == 1 ? licensed.first() + u" uses the Apache 2.0 license"_s
                                                     : licensed.first(licensed.size() - 1).join(u", "_s)
                                                           + (licensed.size() > 2 ? u","_s : QString()) + u" and "_s
                                                           + licensed.last() + u" use the Apache 2.0 license"_s;
    QPushButton *license =
        settingsParts::linkButton(licenseText, u"onboarding-license-link"_s, m_services.apacheLicense, notes);
    ScaledTextStyleFont::apply(*license, TextStyle::caption);
    settingsParts::styleLink(*license, palette());
    notesLayout->addWidget(license, 0, Qt::AlignLeft);
    // The notes start closed, in step with the unchecked button and its right-pointing arrow.
    notes->hide();
    // Opening or closing the notes changes what the content needs, and the layout request that
    // follows reaches eventFilter(), which fits the sheet again.
    connect(disclosure, &QToolButton::toggled, this, [disclosure, notes](bool open) {
        notes->setVisible(open);
        disclosure->setIcon(symbolIcon(open ? u"chevron.down"_s : u"chevron.right"_s));
    });
    layout->addWidget(notes);

    auto *footer = new QHBoxLayout;
    // Created without a title, because the wording depends on whether text chat is ready;
    // refreshLocalPage() sets it.
    m_footer = endingButton(QString(), u"onboarding-local-footer"_s, page);
    footer->addWidget(m_footer);
    m_ready = new QWidget(page);
    m_ready->setObjectName(u"onboarding-text-chat-ready"_s);
    m_ready->setAccessibleName(u"Local text chat is ready"_s);
    auto *ready = new QHBoxLayout(m_ready);
    ready->setContentsMargins(0, 0, 0, 0);
    auto *readyMark = new QLabel(m_ready);
    setMark(*readyMark, true, *this, m_textScale);
    ready->addWidget(readyMark);
    QLabel *readyText = pageText(u"Text chat ready"_s, TextStyle::body, std::nullopt, m_ready);
    readyText->setWordWrap(false);
    ready->addWidget(readyText);
    footer->addWidget(m_ready);
    footer->addStretch(1);
    layout->addLayout(footer);
    return page;
}

// Shows the page for a route, or the welcome page for none. Visibility comes first, as the size,
// the default button and the focus all depend on what is shown. Calling it with the current route
// applies the same state again without moving the focus or emitting the signal.
void OnboardingView::setRoute(std::optional<OnboardingRoute> route)
{
    const std::optional<OnboardingRoute> previous = m_route;
    const bool changed = m_route != route;
    m_route = route;
    m_welcome->setVisible(!route);
    m_routePage->setVisible(route.has_value());
    m_localPage->setVisible(route == OnboardingRoute::local);
    m_providerPage->setVisible(route == OnboardingRoute::provider);
    m_workspacePage->setVisible(route == OnboardingRoute::workspace);
    // The first visit makes the credential row; later visits find it still there, with whatever
    // state it has.
    if (route == OnboardingRoute::provider && !m_credentialRow)
        replaceCredentialRow();
    if (route == OnboardingRoute::local)
        refreshLocalPage();
    updateDefaultButton();
    // Sets the new page's minimum height before adjustSize() below reads it; in the other order
    // the sheet would keep the previous page's floor.
    fitContent();
    // A shorter page gives its height back.
    if (changed && !isScrollable() && isVisible())
        adjustSize();
    if (changed && isVisible())
        showPage(previous);
    // Emitted last, so a listener finds the new page in place with its size and focus settled.
    if (changed)
        Q_EMIT routeChanged();
}

QString OnboardingView::pageTitle(std::optional<OnboardingRoute> route)
{
    if (!route)
        return u"Choose how you want to begin"_s;
    switch (*route) {
    case OnboardingRoute::local:
        return u"Set up Tessary"_s;
    case OnboardingRoute::provider:
        return u"Connect a provider"_s;
    case OnboardingRoute::workspace:
        return u"Continue to workspace"_s;
    }
    return {};
}

// Called after a change of route on a visible sheet. The previous route matters only on the way
// back: leaving the provider page puts the focus on the provider card, and without a previous
// route the local card is used.
void OnboardingView::showPage(std::optional<OnboardingRoute> previous)
{
    // The focus goes where the new page's work starts (back on the welcome page, to the card
    // that was chosen), and the page is said: the focused control alone does not say it.
    QWidget *target = nullptr;
    if (!m_route) {
        target = cardFor(previous.value_or(OnboardingRoute::local));
    } else if (m_route == OnboardingRoute::provider) {
        // The credential row takes the focus to its key field as it comes up.
        if (!m_credentialRow || !m_credentialRow->isAncestorOf(QApplication::focusWidget()))
            target = m_providerPicker;
    } else if (m_route == OnboardingRoute::workspace) {
        target = m_openWorkspace;
    } else {
        // Back is the fallback when no row can be acted on, for instance while the buttons are
        // disabled. The first row whose button is shown and enabled takes its place.
        target = findChild<QWidget *>(u"onboarding-back"_s);
        for (const ChecklistRow &row : m_checklist) {
            if (row.button->isVisibleTo(this) && row.button->isEnabled()) {
                target = row.button;
                break;
            }
        }
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
    AccessibilityAnnouncement::post(*this, pageTitle(m_route));
}

// Looks the card up by the object name that buildWelcome() gave it. A name changed in only one of
// the two places yields null, and the callers then leave the focus where it is.
QWidget *OnboardingView::cardFor(OnboardingRoute route) const
{
    switch (route) {
    case OnboardingRoute::local:
        return findChild<QWidget *>(u"onboarding-card-local"_s);
    case OnboardingRoute::provider:
        return findChild<QWidget *>(u"onboarding-card-provider"_s);
    case OnboardingRoute::workspace:
        return findChild<QWidget *>(u"onboarding-card-workspace"_s);
    }
    return nullptr;
}

// Ignores a provider that is not offered, such as one on the device, and keeps the current choice.
// Otherwise the picker follows, so it shows the right name also when the call did not come from
// it.
void OnboardingView::setSelectedProvider(ProviderID provider)
{
    if (!providerOptions().contains(provider))
        return;
    const bool changed = provider != m_selectedProvider;
    m_selectedProvider = provider;
    m_providerPicker->setCurrentIndex(int(providerOptions().indexOf(provider)));
    // A new row for a new provider: its expansion, focus and confirmations start afresh.
    if (changed || !m_credentialRow)
        replaceCredentialRow();
}

// Replaces the provider's credential row and puts the new one into the form and the Tab order. The
// old row lives on until control returns to the event loop, so it is taken out of the layout and
// hidden at once; otherwise both would be on the page for a moment.
void OnboardingView::replaceCredentialRow()
{
    if (m_credentialRow) {
        m_credentialHolder->removeWidget(m_credentialRow);
        m_credentialRow->hide();
        m_credentialRow->deleteLater();
    }
    // The row takes the focus to its key field as the page comes up or a provider is picked,
    // not while the closed menu is moved through with its keys: each provider reached makes a
    // new row.
    const bool choosing = m_pickerKeyed;
    m_credentialRow = new ProviderCredentialRow(descriptor(m_selectedProvider), m_providerCoordinator, true, !choosing,
                                                m_privacyPolicy, m_credentialHolder->parentWidget());
    m_credentialHolder->addWidget(m_credentialRow);
    // Made after the page, the row's controls would come last in the Tab order; they stand
    // between the provider menu and the page's Continue button.
    QList<QWidget *> order{m_providerPicker};
    // The focus chain is a ring, so the walk ends when it comes back to the row. Only the row's
    // own descendants that accept the focus are collected, and all of them before setTabOrder()
    // starts to rearrange the chain.
    for (QWidget *widget = m_credentialRow->nextInFocusChain(); widget != m_credentialRow;
         widget = widget->nextInFocusChain()) {
        if (m_credentialRow->isAncestorOf(widget) && widget->focusPolicy() != Qt::NoFocus)
            order.append(widget);
    }
    if (QWidget *next =
            m_providerPage ? m_providerPage->findChild<QWidget *>(u"onboarding-provider-continue"_s) : nullptr)
        order.append(next);
    // Links neighbors pairwise: for picker, A, B, Continue it sets picker to A, A to B and B to
    // Continue. Starting at 1 also covers a list that holds the picker alone, where nothing is
    // linked.
    for (qsizetype index = 1; index < order.size(); ++index)
        QWidget::setTabOrder(order[index - 1], order[index]);
}

// Applies a new text scale: marks are redrawn, a fit is queued, and the content moves into or out
// of the scroll area when the scale crosses scrollingTextScale. A scale equal to the limit does
// not scroll yet.
void OnboardingView::setTextScale(double scale)
{
    m_textScale = scale;
    // The search takes in all labels of the sheet; those without the property return an invalid
    // variant and are passed over.
    for (QLabel *mark : findChildren<QLabel *>()) {
        if (const QVariant ready = mark->property(markReadyProperty); ready.isValid())
            setMark(*mark, ready.toBool(), *this, scale);
    }
    const bool scrolls = scale > scrollingTextScale;
    // The fonts follow the scale once this event is handled; measure the texts after that. A
    // smaller text gives its height back.
    QTimer::singleShot(0, this, [this] {
        fitContent();
        if (!isScrollable() && isVisible())
            adjustSize();
    });
    // Most changes of scale stay on one side of the limit and need no move. The fit queued above
    // still runs for them, which is why it comes before this return.
    if (scrolls == isScrollable() && (m_scroll->widget() == m_content || !scrolls))
        return;
    if (scrolls) {
        // The content has to leave the root layout before the scroll area adopts it, as a widget
        // can be managed from one place only.
        m_rootLayout->removeWidget(m_content);
        m_scroll->setWidget(m_content);
        m_scroll->show();
    } else {
        // takeWidget() hands the content back without a parent. It must get this sheet as parent
        // again, and since a change of parent hides a widget, it also needs an explicit show().
        m_scroll->takeWidget();
        m_content->setParent(this);
        m_rootLayout->addWidget(m_content);
        m_content->show();
        m_scroll->hide();
    }
    fitContent();
}

// The content's place is the state: no separate flag has to be kept in step with setTextScale().
bool OnboardingView::isScrollable() const
{
    return m_scroll->widget() == m_content;
}

// Takes a fresh snapshot of everything the checklist depends on. Nothing is cached here, so each
// call runs the probes again and can notice a program installed in the meantime.
LocalSetupState OnboardingView::localSetupState() const
{
    const StackHealth &health = m_stack.health();
    LocalSetupState state;
    state.hasCheckedLocalServices = m_hasCheckedLocalServices;
    state.isWorking = m_stack.isWorking();
    state.bridgeRunning = health.kelvo;
    state.ollamaRunning = health.ollama;
    state.installedModels = health.installedModels.size();
    // An empty probe counts as not installed. The same pattern holds for the Ollama and image
    // probes below, where calling an empty function would throw.
    state.bridgeRuntimeIsInstalled = m_services.bridgeRuntimeIsInstalled && m_services.bridgeRuntimeIsInstalled();
    state.ollamaExecutableFound = m_services.locateOllamaExecutable && m_services.locateOllamaExecutable();
    state.imageRuntimeIsInstalled =
        m_services.imageRuntimeIsInstalled && m_services.imageRuntimeIsInstalled(m_stack.stackRoot());
    state.speechRuntimeLooksValid = m_stack.speechRuntimeLooksValid();
    state.speechServerPackagesLookPresent = m_stack.speechServerPackagesLookPresent();
    state.imageRuntimeIsSupported = m_services.imageRuntimeIsSupported;
    state.speechRuntimeIsSupported = m_services.speechRuntimeIsSupported;
    state.speechUsesSystemVoices = m_services.speechUsesSystemVoices;
    state.imagesComeFromServer = m_services.imagesComeFromServer;
    state.imageServerAnswers = health.image;
    return state;
}

// Gives the rows as they stand now, from the same state and rules the page is painted with.
QList<LocalSetupRow> OnboardingView::localSetupRows() const
{
    return localSetupChecklist::rows(localSetupState());
}

// Tells whether this sheet can carry out a row's action: the function behind it must be set.
// refreshLocalPage() uses it to show or hide the button, and pressRowButton() asks again before it
// acts.
bool OnboardingView::offers(const LocalSetupRow &row) const
{
    switch (row.action) {
    case LocalSetupAction::none:
        return false;
    case LocalSetupAction::startOllama:
        return bool(m_services.startOllama);
    case LocalSetupAction::getOllama:
        return bool(m_services.openURL);
    case LocalSetupAction::refreshBridge:
    case LocalSetupAction::startBridge:
        // The bridge actions go straight to the stack, which is always there, so they need no
        // service function.
        return true;
    case LocalSetupAction::checkImageServer:
        return bool(m_services.installLocalImageRuntime);
    case LocalSetupAction::review:
        switch (row.download.value_or(LocalSetupDownload::bridgeRuntime)) {
        case LocalSetupDownload::bridgeRuntime:
            return true;
        case LocalSetupDownload::imageRuntime:
            return bool(m_services.installLocalImageRuntime);
        case LocalSetupDownload::speechRuntime:
            return bool(m_services.installSpeechRuntime);
        case LocalSetupDownload::speechRepair:
            return bool(m_services.repairSpeechRuntime);
        case LocalSetupDownload::text:
            return bool(m_services.pullOllamaModel);
        case LocalSetupDownload::image:
            return bool(m_services.prefetchImageModel);
        case LocalSetupDownload::speech:
            return bool(m_services.downloadSpeechModel);
        }
    }
    return false;
}

// Paints the whole local page from one snapshot, so rows, status line and footer cannot contradict
// each other. It may be called at any time after the build, also while the page is hidden.
void OnboardingView::refreshLocalPage()
{
    const LocalSetupState state = localSetupState();
    const QList<LocalSetupRow> rows = localSetupChecklist::rows(state);
    const bool enabled = localSetupChecklist::buttonsEnabled(state);
    for (int index = 0; index < int(m_checklist.size()); ++index) {
        const LocalSetupRow &row = rows[index];
        ChecklistRow &widgets = m_checklist[index];
        setMark(*widgets.mark, row.isReady, *this, m_textScale);
        widgets.status->findChild<QLabel *>(u"onboarding-row-name"_s)->setText(row.name);
        widgets.detail->setText(row.detail);
        widgets.status->setAccessibleName(row.accessibilityLabel());
        // A row has a button only if it has a title for one and this sheet can do what it says.
        const bool shown = row.buttonTitle && offers(row);
        widgets.button->setVisible(shown);
        if (shown) {
            widgets.button->setText(*row.buttonTitle);
            widgets.button->setAccessibleName(row.buttonAccessibilityLabel());
            widgets.button->setAccessibleDescription(row.accessibilityLabel());
        }
        // Each row's state is on a Tab stop: its button says it, and a row without one is a stop.
        widgets.status->setFocusPolicy(shown ? Qt::NoFocus : Qt::TabFocus);
        widgets.button->setEnabled(enabled);
    }
    for (QPushButton *folder : std::as_const(m_folderButtons)) {
        // Unlike the row buttons, the folder buttons wait only for the stack to be idle and for a
        // callback to exist.
        folder->setEnabled(!state.isWorking && m_services.chooseModelFolder);
    }

    // A note gives way while an operation runs, so the stack's progress is what the user reads. It
    // is not erased by that alone.
    const QString message = m_note && !state.isWorking ? *m_note : m_stack.message();
    // Until the first check has ended the health values are not yet an answer, so the page says it
    // is checking whatever the stack's message may be.
    if (!m_hasCheckedLocalServices) {
        m_progress->show();
        m_status->setText(u"Checking this computer for existing runtimes and models…"_s);
        m_status->setAccessibleName(m_status->text());
        settingsParts::setTextColor(*m_status, palette().color(QPalette::PlaceholderText));
    } else if (state.isWorking) {
        m_progress->show();
        m_status->setText(message);
        m_status->setAccessibleName(u"Local runtime setup in progress: "_s + message);
        settingsParts::setTextColor(*m_status, palette().color(QPalette::PlaceholderText));
    } else {
        m_progress->hide();
        m_status->setText(message);
        // The failure flag belongs to the stack's message. While a note is shown in its place the
        // line stays neutral, or the note would be colored and announced as an error.
        const bool failed = !m_note && m_stack.lastOperationFailed();
        m_status->setAccessibleName(failed ? u"Setup error: "_s + message : message);
        settingsParts::setTextColor(*m_status, failed ? settingsParts::errorColor(palette())
                                                      : palette().color(QPalette::PlaceholderText));
    }

    const bool ready = localSetupChecklist::textChatIsReady(state);
    m_footer->setText(ready ? u"Continue with Local Models"_s : u"Set Up Later"_s);
    m_ready->setVisible(ready);
    if (m_route == OnboardingRoute::local)
        fitContent();
}

// Makes the sheet as tall as its content needs. In the plain layout it sets the content's minimum
// height and lets the dialog's layout grow the window. In the scrolling layout it resizes the
// window directly, because the content's needs stop at the scroll area.
void OnboardingView::fitContent()
{
    QLayout *layout = m_content->layout();
    if (!layout)
        return;
    if (isScrollable()) {
        // Drops the floor set by the plain layout, which would otherwise hold the content at a
        // height measured for another text size.
        m_content->setMinimumHeight(0);
        // Taller as the text grows, within the screen; what does not fit scrolls.
        const QScreen *screen = this->screen();
        if (!screen || !isVisible())
            return;
        // Brings the layout up to date first, so texts or visibility changed just before are part
        // of the measurement.
        layout->activate();
        const int wanted = layout->totalHeightForWidth(m_scroll->viewport()->width());
        // Leaves a tenth of the screen free. With 1080 available, room is 972: a wanted 1200
        // becomes 972 and a wanted 400 becomes 500. With only 500 available, room is 450 and the
        // upper bound is raised to 500, since std::clamp needs bounds in order.
        const int room = screen->availableGeometry().height() * 9 / 10;
        const int target = std::clamp(wanted, sheetMinimumHeight, std::max(sheetMinimumHeight, room));
        // Only grows the sheet, so a window the user has made taller keeps its height.
        if (target > height())
            resize(width(), target);
        return;
    }
    layout->activate();
    // Before the first layout pass the content may have no width of its own, and the dialog's
    // stands in for it. The width matters because wrapped texts get taller as it shrinks.
    const int width = m_content->width() > 0 ? m_content->width() : this->width();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // The floor is written only when it differs, so a fit that finds nothing new changes nothing
    // and the cycle of layout request and fit comes to rest.
    if (m_content->minimumHeight() != std::max(height, sheetMinimumHeight))
        m_content->setMinimumHeight(std::max(height, sheetMinimumHeight));
}

// A new width wraps the texts differently, so the height they need is measured again.
void OnboardingView::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fitContent();
}

// Handles the layout requests sent to the sheet itself; those that stop at the content come
// through eventFilter(). Both events still go on to QDialog.
bool OnboardingView::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest)
        scheduleFit();
    // Back from installing something (Ollama from its download page): look again.
    if (event->type() == QEvent::WindowActivate && m_route == OnboardingRoute::local)
        refreshLocalPage();
    return QDialog::event(event);
}

// Only watches: it records what it needs and leaves the result to the base class, so the picker
// and the content still receive their events.
bool OnboardingView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_providerPicker && event->type() == QEvent::KeyPress) {
        m_pickerKeyed = true;
        // The flag covers just this key press. The picker reports a choice made by key while it
        // handles the event, and the zero timer clears the flag once control is back in the event
        // loop, before a later mouse choice.
        QTimer::singleShot(0, this, [this] { m_pickerKeyed = false; });
    }
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        scheduleFit();
    return QDialog::eventFilter(watched, event);
}

// Folds a burst of layout requests into one fit. Fitting inside the request would measure a layout
// that is still changing.
void OnboardingView::scheduleFit()
{
    if (m_fitScheduled)
        return;
    m_fitScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the fit, so that a request arising from the fit itself can schedule
        // another one.
        m_fitScheduled = false;
        fitContent();
    });
}

void OnboardingView::updateDefaultButton()
{
    // Return acts on the page shown: "Open Workspace", or the local page's footer button.
    m_openWorkspace->setDefault(m_route == OnboardingRoute::workspace);
    // Set for both buttons at every change of route, so a button on a hidden page does not keep
    // the default. On the welcome and provider pages neither has it.
    m_footer->setDefault(m_route == OnboardingRoute::local);
    m_openWorkspace->setAutoDefault(m_route == OnboardingRoute::workspace);
    m_footer->setAutoDefault(m_route == OnboardingRoute::local);
}

// Runs the present action of a checklist row. If the state has changed since the button was
// painted, the row's new action counts, not the title that was clicked; a row that has nothing
// left to do ends at offers().
void OnboardingView::pressRowButton(int index)
{
    // Decided when pressed, on what the probes find now.
    const LocalSetupState state = localSetupState();
    if (!localSetupChecklist::buttonsEnabled(state) || index < 0 || index >= int(m_checklist.size()))
        return;
    const LocalSetupRow row = localSetupChecklist::rows(state).at(index);
    if (!offers(row))
        return;
    switch (row.action) {
    case LocalSetupAction::none:
        return;
    case LocalSetupAction::startOllama:
        // The program is located once more to get its path. If it has disappeared since the state
        // was taken, nothing is started.
        if (const std::optional<QUrl> executable = m_services.locateOllamaExecutable())
            m_services.startOllama(*executable);
        return;
    case LocalSetupAction::getOllama: {
        // Said only when a browser really took the page; otherwise the address to visit.
        const QString note = m_services.openURL(m_services.ollamaDownloadPage)
                                 ? u"Ollama’s download page opened. Return here when installation finishes."_s
                                 : u"No web browser could be opened. Install Ollama from "_s
                                       + m_services.ollamaDownloadPage.toString() + u", then return here."_s;
        // With a showMessage service the text goes there; otherwise it becomes the note in the
        // page's own status line, which needs a refresh to appear.
        if (m_services.showMessage) {
            m_services.showMessage(note);
        } else {
            m_note = note;
            refreshLocalPage();
        }
        return;
    }
    case LocalSetupAction::refreshBridge:
        // The task holds a shared pointer to the stack, so the refresh can finish even if the
        // sheet is closed in the meantime. It captures nothing of the sheet.
        startDetached([stack = m_stack.shared_from_this()]() -> QCoro::Task<> { co_await stack->refresh(); });
        return;
    case LocalSetupAction::startBridge:
        m_stack.setUpLocalRuntime();
        return;
    case LocalSetupAction::checkImageServer:
        m_services.installLocalImageRuntime();
        return;
    case LocalSetupAction::review:
        // Review only opens the confirmation; the download itself waits for the answer.
        if (row.download)
            requestDownload(*row.download);
        return;
    }
}

QString OnboardingView::downloadMessage(LocalSetupDownload download) const
{
    // Read again each time, so a folder chosen a moment ago is the one named.
    if (const std::optional<LocalRuntimeID> runtime = localSetupDownload::destinationRuntime(download)) {
        const StorageLocation location = m_stack.modelStorage().location(*runtime);
        return localSetupDownload::message(download, location.url.toLocalFile(), location.metadata.freeSpaceBytes,
                                           m_services.speechUsesSystemVoices);
    }
    // A download without a model storage location goes to the runtimes folder, and no figure for
    // free space is passed for it.
    return localSetupDownload::message(download, m_services.runtimesFolder.toLocalFile(), std::nullopt,
                                       m_services.speechUsesSystemVoices);
}

// Asks before a download starts. Any earlier question is withdrawn first, so there is at most one
// box and one pending download at a time.
void OnboardingView::requestDownload(LocalSetupDownload download)
{
    cancelDownload();
    m_pendingDownload = download;
    auto *box = new QMessageBox(this);
    m_confirmation = box;
    box->setObjectName(u"onboarding-download-confirmation"_s);
    const QString title = localSetupDownload::title(download, m_services.speechUsesSystemVoices);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(downloadMessage(download));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::NoIcon);
    QPushButton *confirm = box->addButton(localSetupDownload::confirmTitle(download), QMessageBox::AcceptRole);
    confirm->setObjectName(u"onboarding-download-confirm"_s);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(u"onboarding-download-cancel"_s);
    // Return never starts a download by itself.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // However the dialog closes, nothing is pending afterwards; only its confirm button starts
    // the operation.
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        // A box that has been replaced or withdrawn must not touch the state of the current one.
        if (m_confirmation != box)
            return;
        const bool confirmed = box->clickedButton() == confirm;
        // The pending value is copied and the members cleared before anything starts, so the
        // operation already finds the sheet without an open question.
        const std::optional<LocalSetupDownload> pending = m_pendingDownload;
        m_pendingDownload.reset();
        m_confirmation = nullptr;
        box->deleteLater();
        if (confirmed && pending)
            startDownload(*pending);
    });
    box->setWindowModality(Qt::WindowModal);
    fitMessageBoxTitle(*box);
    // open() returns at once; the answer arrives later through the finished handler.
    box->open();
}

// Confirms the pending download from code, without a click in the box. The value is copied first
// because cancelDownload() clears it; with nothing pending no download starts.
void OnboardingView::confirmDownload()
{
    const std::optional<LocalSetupDownload> pending = m_pendingDownload;
    cancelDownload();
    if (pending)
        startDownload(*pending);
}

// Withdraws the question without an answer. The box is disconnected before it is closed, so its
// finished handler does not run. With no box open only the pending value is cleared, and calling
// it twice does no harm.
void OnboardingView::cancelDownload()
{
    m_pendingDownload.reset();
    if (QMessageBox *box = m_confirmation) {
        m_confirmation = nullptr;
        box->disconnect(this);
        box->close();
        box->deleteLater();
    }
}

// Hands a confirmed download to the stack or to the matching service. An empty service function
// makes it a silent no-op, which matters for confirmDownload(), as that path does not ask
// offers().
void OnboardingView::startDownload(LocalSetupDownload download)
{
    // One operation at a time: a confirmation that arrives while another runs starts nothing.
    if (m_stack.isWorking())
        return;
    switch (download) {
    case LocalSetupDownload::bridgeRuntime:
        m_stack.setUpLocalRuntime();
        return;
    case LocalSetupDownload::imageRuntime:
        if (m_services.installLocalImageRuntime)
            m_services.installLocalImageRuntime();
        return;
    case LocalSetupDownload::speechRuntime:
        if (m_services.installSpeechRuntime)
            m_services.installSpeechRuntime();
        return;
    case LocalSetupDownload::speechRepair:
        if (m_services.repairSpeechRuntime)
            m_services.repairSpeechRuntime();
        return;
    case LocalSetupDownload::text:
        if (m_services.pullOllamaModel)
            m_services.pullOllamaModel(localSetupDownload::textModelID);
        return;
    case LocalSetupDownload::image:
        if (m_services.prefetchImageModel)
            m_services.prefetchImageModel(localSetupDownload::imageModelID, localSetupDownload::imageProgressText,
                                          localSetupDownload::imageCompletionText);
        return;
    case LocalSetupDownload::speech:
        if (m_services.downloadSpeechModel)
            m_services.downloadSpeechModel();
        return;
    }
}

// Looks once per sheet at what is already there. The flag is set before the work starts, so
// showing the sheet again, even while the first check runs, does not begin another.
void OnboardingView::checkLocalServices()
{
    if (m_checkStarted)
        return;
    m_checkStarted = true;
    // Two lifetimes are at stake across the wait: the shared pointer keeps the stack alive until
    // refresh() returns, and the QPointer turns null if the sheet is destroyed meanwhile.
    startDetached([self = QPointer<OnboardingView>(this), stack = m_stack.shared_from_this()]() -> QCoro::Task<> {
        co_await stack->refresh();
        // The check belongs to this sheet: a closed sheet takes nothing from it.
        if (!self)
            co_return;
        self->m_hasCheckedLocalServices = true;
        self->refreshLocalPage();
    });
}

// Runs the completion at most once. The flag is set before the call, because a completion that
// closes the sheet comes back here through closeEvent() while the first call is still running.
void OnboardingView::complete()
{
    if (m_completed)
        return;
    m_completed = true;
    if (m_completion)
        m_completion();
}

// The check waits for the first showing, so a sheet that is built but not shown asks nothing of
// the stack.
void OnboardingView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    checkLocalServices();
}

void OnboardingView::keyPressEvent(QKeyEvent *event)
{
    // Escape dismisses the sheet, which counts as finishing it, as any other dismissal does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // Goes through close(), so Escape takes the same path as the window's close button and
        // reaches complete() in closeEvent(). Escape with a modifier is left to QDialog.
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void OnboardingView::closeEvent(QCloseEvent *event)
{
    // Closed from outside (the window's close button): any dismissal counts as finishing.
    complete();
    QDialog::closeEvent(event);
}

} // namespace tessary
