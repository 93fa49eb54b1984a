/*
 * Shows the chosen model as a button with an icon, a name and a provider badge, and opens a popup
 * browser to choose another. The setters store the models, availability and selection, and
 * updateLabel() rebuilds the button from them through static functions that need no widget. A
 * selection missing from the model list still gets a name and provider, worked out from its ID.
 * setBrowserPresented() opens and closes the popup from code, while eventFilter() notices when the
 * popup hides by itself, so the presented flag and its signal follow both. The browser is built
 * from the stored values at each opening and reports a choice through callbacks.
 */
#include "ProviderModelPicker.h"

#include "AppTextSizeModifier.h"
#include "CapsuleText.h"
#include "FittingRowLayout.h"
#include "ModelBrowserRoute.h"
#include "ModelBrowserView.h"
#include "PopoverWindow.h"
#include "ProviderBadge.h"
#include "ScaledTextStyleFont.h"
#include "SettingsParts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBoundaryFinder>

#include <cmath>

namespace tessary {

namespace {

// Counted in user-perceived characters. The "…" comes on top, so a shortened name has 81.
constexpr int fallbackNameLimit = 80;

// The picker's button reads out its name and what is selected.
class PickerButton final : public QPushButton {
public:
    explicit PickerButton(ProviderModelPicker *picker)
        : QPushButton(picker)
        , picker(picker)
    {}
    // Sized by the label laid out inside it, not by a button text.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    // The name label accepts a width of 0, so this minimum lets the button become narrower than
    // the full name.
    QSize minimumSizeHint() const override
    {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
    ProviderModelPicker *picker;
};

// Presents the button to screen readers as one control whose name includes the current choice.
class PickerButtonAccessible final : public QAccessibleWidget {
public:
    explicit PickerButtonAccessible(PickerButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    {}

    QString text(QAccessible::Text t) const override
    {
        // With the accessible name "Model" and nothing selected, the value is "No model selected"
        // and the name is "Model, No model selected".
        if (t == QAccessible::Value)
            return button()->picker->accessibilityValueText();
        // Screen readers on this platform read no value of a button: the choice follows the name.
        if (t == QAccessible::Name)
            return button()->accessibleName() + QStringLiteral(", ") + button()->picker->accessibilityValueText();
        return QAccessibleWidget::text(t);
    }
    // The icon, name and badge are child widgets of the button. Reporting no children keeps them
    // from being read as separate items after the name that already covers them.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // click() emits the same signal as a mouse click, so an assistive press runs the
        // constructor's handler with its dismissal check.
        if (name == pressAction())
            button()->click();
    }

private:
    PickerButton *button() const { return static_cast<PickerButton *>(widget()); }
};

// The selected model's name, cut at the end with "…" when the button is too narrow.
class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;

    // Callers must use this and not setText(): the next resize or font change rebuilds the shown
    // text from m_fullText and would drop a text set directly.
    void setFullText(const QString &text)
    {
        m_fullText = text;
        updateGeometry();
        elide();
    }
    const QString &fullText() const { return m_fullText; }
    QSize sizeHint() const override
    {
        // Rounded up, with a pixel to spare: a width rounded down makes the eliding cut a name
        // that would fit.
        const qreal advance = QFontMetricsF(font()).horizontalAdvance(m_fullText);
        return QSize(int(std::ceil(advance)) + 1, QLabel::sizeHint().height());
    }
    // Width 0 lets the layout squeeze the label. QLabel's own minimum would follow the text and
    // stop the button from shrinking to where eliding starts.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Changing the text during a resize does not feed back into the width, because sizeHint()
        // measures the full name and not the cut one. For the same reason a shortened name grows
        // back when there is room.
        elide();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            updateGeometry();
            elide();
        }
    }

private:
    void elide() { setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, std::max(0, width()))); }

    // The uncut name, from which both the width hint and the shown text are derived.
    QString m_fullText;
};

// Qt asks installed factories for an object's interface, and a null answer lets it go on to the
// next one. The cast is needed because PickerButton has no Q_OBJECT, so the class name passed in
// is the one of its base class.
QAccessibleInterface *pickerAccessibleFactory(const QString &, QObject *object)
{
    if (auto *button = dynamic_cast<PickerButton *>(object))
        return new PickerButtonAccessible(button);
    return nullptr;
}

// Cuts at the first colon only: "a:b:c" gives "b:c", an ID without a colon is returned whole, and
// "a:" gives an empty text that the caller must handle.
QString modelPart(const ModelID &id)
{
    const QString &raw = id.rawValue();
    const qsizetype colon = raw.indexOf(QLatin1Char(':'));
    return colon < 0 ? raw : raw.mid(colon + 1);
}

// The first `limit` user-perceived characters, or none when the text is not longer.
std::optional<QString> truncatedGraphemes(const QString &text, int limit)
{
    // Grapheme boundaries keep an emoji or a letter with combining marks whole, where cutting at a
    // number of QChars could split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() >= 0) {
        ++count;
        // The cut is remembered at the limit but used only once a further character turns up. With
        // a limit of 80, a text of 80 characters gives none and one of 81 gives its first 80.
        if (count == limit)
            cut = finder.position();
        if (count > limit)
            return text.left(cut);
    }
    return std::nullopt;
}

} // namespace

// The labels and the badge are created with m_button as parent, so the class must declare m_button
// before them.
ProviderModelPicker::ProviderModelPicker(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_button(new PickerButton(this))
    , m_icon(new QLabel(m_button))
    , m_title(new ElidingLabel(m_button))
    , m_badge(ProviderBadge::make(ProviderID::localKelvo, m_button))
{
    // The static runs the installation once, with the first picker. It comes before
    // setAccessibleName(), which can make Qt create and keep an interface for the button.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(pickerAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);

    m_button->setObjectName(QStringLiteral("provider-model-picker"));
    m_button->setFlat(true);
    m_button->setAccessibleName(m_options.accessibilityName);
    m_button->setToolTip(QStringLiteral("Browse providers and models"));
    for (QWidget *part : {static_cast<QWidget *>(m_icon), static_cast<QWidget *>(m_title)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Keeps a name containing angle brackets from being read as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setSizePolicy(m_options.hugsContent ? QSizePolicy::Preferred : QSizePolicy::Expanding,
                           QSizePolicy::Preferred);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_title->setObjectName(QStringLiteral("provider-model-picker-title"));
    m_icon->setObjectName(QStringLiteral("provider-model-picker-icon"));
    if (m_options.hugsContent) {
        auto *label = new QHBoxLayout(m_button);
        label->setContentsMargins(8, 3, 8, 3);
        label->setSpacing(8);
        label->addWidget(m_icon);
        label->addWidget(m_title);
        label->addWidget(m_badge);
    } else {
        // In a column the badge goes below the name when both do not fit, so a large text size
        // does not cut the name down to its first letters.
        auto *lead = new QWidget(m_button);
        // Covers the whole strip, including the gap between icon and name, so that clicks there
        // reach the button.
        lead->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *leadRow = new QHBoxLayout(lead);
        leadRow->setContentsMargins(0, 0, 0, 0);
        leadRow->setSpacing(8);
        leadRow->addWidget(m_icon);
        leadRow->addWidget(m_title, 1);
        auto *label = new FittingRowLayout(lead, m_badge, 8, 4, m_button);
        label->setContentsMargins(8, 3, 8, 3);
    }

    if (m_options.hugsContent) {
        // Starting bounds only: updateLabel() sets them again, multiplied by the text scale.
        m_button->setMinimumWidth(140);
        m_button->setMaximumWidth(300);
        m_button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        // Preferred height: a capped one would clip the badge's second line.
        QSizePolicy policy(m_options.minimumWidth ? QSizePolicy::Preferred : QSizePolicy::Expanding,
                           QSizePolicy::Preferred);
        // Makes the surrounding layout ask for a height at the given width, so the button can grow
        // when the badge moves below the name.
        policy.setHeightForWidth(true);
        m_button->setSizePolicy(policy);
        if (m_options.minimumWidth)
            m_button->setMinimumWidth(int(std::ceil(*m_options.minimumWidth)));
    }

    connect(m_button, &QPushButton::clicked, this, [this] {
        // eventFilter() clears the presented flag when the popup hides, so the flag alone cannot
        // keep a click from reopening what it has just closed. A true result here does.
        if (!PopoverWindow::takeDismissal(*m_button))
            setBrowserPresented(true);
    });
    updateLabel();
}

ProviderModelPicker::~ProviderModelPicker()
{
    // Deleted here and not left to the base class, because the browser's callbacks capture this
    // picker and use its members.
    delete m_popup;
}

void ProviderModelPicker::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icon is a pixmap tinted with the palette's colour and sized by the font, so it does not
    // follow either change by itself.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        updateLabel();
}

void ProviderModelPicker::setModels(const QList<ModelDescriptor> &models)
{
    if (m_models == models)
        return;
    m_models = models;
    updateLabel();
}

void ProviderModelPicker::setAvailability(const QList<ProviderWorkspaceAvailability> &availability)
{
    if (m_availability == availability)
        return;
    m_availability = availability;
    // The visible label does not depend on availability, but the spoken reason for an unavailable
    // model does, and updateLabel() announces it.
    updateLabel();
}

void ProviderModelPicker::setSelectedModelID(const std::optional<ModelID> &selectedModelID)
{
    if (m_selected == selectedModelID)
        return;
    m_selected = selectedModelID;
    updateLabel();
}

void ProviderModelPicker::setLocalIsAvailable(bool available)
{
    // Needs no updateLabel(): the flag is read only when the browser is opened.
    m_localIsAvailable = available;
}

void ProviderModelPicker::setBrowserPresented(bool presented)
{
    if (m_browserPresented == presented)
        return;
    // Stored before the popup is touched, so a nested call with the same value returns early. The
    // signal follows last, when the popup has been opened or closed.
    m_browserPresented = presented;
    if (presented)
        openBrowser();
    else
        closeBrowser();
    Q_EMIT browserPresentedChanged(presented);
}

ModelBrowserView *ProviderModelPicker::browser() const
{
    return m_popup ? m_popup->findChild<ModelBrowserView *>() : nullptr;
}

std::optional<ModelDescriptor> ProviderModelPicker::selectedModel(const QList<ModelDescriptor> &models,
                                                                  const std::optional<ModelID> &selected)
{
    return modelWithID(models, selected);
}

std::optional<ProviderWorkspaceAvailability>
ProviderModelPicker::selectedAvailability(const QList<ProviderWorkspaceAvailability> &availability,
                                          const std::optional<ModelID> &selected)
{
    if (!selected)
        return std::nullopt;
    const ProviderID provider = selected->providerID();
    for (const ProviderWorkspaceAvailability &entry : availability) {
        if (entry.providerID == provider)
            return entry;
    }
    return std::nullopt;
}

// Names a selection by its ID alone. With the ID "x:  big   model" the result is "big model", and
// an ID with nothing but white space after the colon gives "Selected model". No selection gives no
// name, which lets titleText() show "Choose Model".
std::optional<QString> ProviderModelPicker::fallbackDisplayName(const std::optional<ModelID> &selected)
{
    if (!selected)
        return std::nullopt;
    // The Unicode option makes \s match spaces such as the no-break space too. Line breaks also
    // become single spaces, which keeps the label on one line.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QString collapsed = modelPart(*selected).split(whiteSpace, Qt::SkipEmptyParts).join(QLatin1Char(' '));
    if (collapsed.isEmpty())
        return QStringLiteral("Selected model");
    if (const std::optional<QString> head = truncatedGraphemes(collapsed, fallbackNameLimit))
        return *head + QChar(0x2026);
    return collapsed;
}

// Says "name, provider" for a listed model. For an unlisted one it adds "unavailable." and the
// provider's explanation, or a general sentence when there is none.
QString ProviderModelPicker::accessibilityValueText(const QList<ModelDescriptor> &models,
                                                    const QList<ProviderWorkspaceAvailability> &availability,
                                                    const std::optional<ModelID> &selected)
{
    if (const std::optional<ModelDescriptor> model = selectedModel(models, selected))
        return model->displayName + QStringLiteral(", ") + displayName(model->id.providerID());
    if (!selected)
        return QStringLiteral("No model selected");
    const std::optional<ProviderWorkspaceAvailability> entry = selectedAvailability(availability, selected);
    const QString reason =
        entry && entry->explanation ? *entry->explanation : QStringLiteral("Selected model is unavailable");
    return fallbackDisplayName(selected).value_or(QStringLiteral("Selected model")) + QStringLiteral(", ")
           + displayName(selected->providerID()) + QStringLiteral(", unavailable. ") + reason;
}

// Lists only the providers with something to report; an available one is normally left out.
QList<ProviderWorkspaceAvailability>
ProviderModelPicker::browserAvailability(const QList<ProviderWorkspaceAvailability> &availability,
                                         bool localIsAvailable, const std::optional<ModelID> &selected,
                                         const QList<ModelDescriptor> &models)
{
    QList<ProviderWorkspaceAvailability> result;
    for (const ProviderWorkspaceAvailability &entry : availability) {
        // Tested first, so the offline text replaces whatever the local entry itself says, even
        // when that entry counts as available.
        if (entry.providerID == ProviderID::localKelvo && !localIsAvailable)
            result.append(
                {ProviderID::localKelvo, false, QStringLiteral("Kelvo is offline; cloud models remain available")});
        else if (!entry.isAvailable && runsOnThisPlatform(entry.providerID))
            result.append(entry); // nothing can be done about a provider this platform lacks
    }
    // An unlisted selection needs a row that explains it, even if its provider is available or was
    // passed over above. The check for an existing row avoids a second one for the same provider.
    if (selected && !selectedModel(models, selected)) {
        const ProviderID provider = selected->providerID();
        const bool listed =
            std::any_of(result.cbegin(), result.cend(), [provider](const ProviderWorkspaceAvailability &entry) {
                return entry.providerID == provider;
            });
        if (!listed)
            result.append({provider, false, QStringLiteral("Selected model is unavailable")});
    }
    return result;
}

std::optional<ProviderID> ProviderModelPicker::labelProvider(const QList<ModelDescriptor> &models,
                                                             const std::optional<ModelID> &selected)
{
    if (const std::optional<ModelDescriptor> model = selectedModel(models, selected))
        return model->id.providerID();
    if (selected)
        return selected->providerID();
    return std::nullopt;
}

QString ProviderModelPicker::titleText() const
{
    if (const std::optional<ModelDescriptor> model = selectedModel(m_models, m_selected))
        return model->displayName;
    return fallbackDisplayName(m_selected).value_or(QStringLiteral("Choose Model"));
}

QString ProviderModelPicker::accessibilityValueText() const
{
    return accessibilityValueText(m_models, m_availability, m_selected);
}

void ProviderModelPicker::updateLabel()
{
    const std::optional<ProviderID> provider = labelProvider(m_models, m_selected);
    const std::optional<ModelDescriptor> model = selectedModel(m_models, m_selected);
    // A listed model decides for itself; for an unlisted one the provider decides. With no
    // selection this is false, so the cloud icon shows.
    const bool local = model ? isLocalModel(*model) : provider && isOnDevice(*provider);
    // Drawn in the text colour at the text's height: the theme's own grey vanished on a dark
    // toolbar, and a fixed 16 pixels stayed small at large text sizes.
    m_icon->setPixmap(settingsParts::tintedSymbol(
        local ? QStringLiteral("computer-symbolic") : QStringLiteral("weather-overcast-symbolic"),
        palette().color(QPalette::ButtonText), std::max(16, m_title->fontMetrics().height()), devicePixelRatioF()));
    m_icon->setProperty("tessaryIconName", local ? QStringLiteral("memorychip") : QStringLiteral("cloud"));
    if (m_options.hugsContent) {
        // The chip's bounds grow with the text, so a large text size does not cut the name short.
        const double scale = AppTextSizeModifier::textScale(*this);
        // At a text scale of 1.5 the bounds become 210 and 450 pixels.
        m_button->setMinimumWidth(int(std::lround(140 * scale)));
        m_button->setMaximumWidth(int(std::lround(300 * scale)));
    }
    // The cast holds because the constructor always creates m_title as an ElidingLabel.
    static_cast<ElidingLabel *>(m_title)->setFullText(titleText());
    m_badge->setVisible(provider.has_value());
    if (provider)
        ProviderBadge::update(*m_badge, *provider);
    // The choice is part of the name (a button has no value a screen reader reads).
    if (QAccessible::isActive()) {
        QAccessibleEvent renamed(m_button, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
}

void ProviderModelPicker::openBrowser()
{
    // A popup closed with WA_DeleteOnClose is deleted later by the event loop, so an earlier one
    // may still exist when the browser is reopened at once.
    delete m_popup;
    auto *popup = new QFrame(this);
    PopoverWindow::configure(*popup, *m_button, QStringLiteral("Choose Model"));
    m_popup = popup;
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    // The browser receives the values of this moment. Later calls to the setters reach it at the
    // next opening.
    auto *browser = new ModelBrowserView(
        m_models, browserAvailability(m_availability, m_localIsAvailable, m_selected, m_models), m_selected,
        [this](const ModelID &id) {
            if (m_options.onSelect)
                m_options.onSelect(id);
            // Runs inside a call from the browser itself. That works because closing the popup
            // defers its deletion until control is back in the event loop.
            setBrowserPresented(false);
        },
        m_options.onDownloadLocalModel, popup);
    if (m_options.searchSource)
        browser->setSearch(m_options.searchSource, [this] { setBrowserPresented(false); });
    layout->addWidget(browser);
    popup->installEventFilter(this);
    // Must come before the placement below, which uses the popup's width and height.
    popup->adjustSize();

    // Below the button, or above it when the screen has no room below.
    const QPoint below = m_button->mapToGlobal(QPoint(0, m_button->height()));
    QPoint position = below;
    if (const QScreen *screen = m_button->screen()) {
        const QRect available = screen->availableGeometry();
        // On a screen 1000 pixels high, a button from 870 to 900 with a popup of 400 would reach
        // 1300, so the popup starts at 870 - 400 = 470. If there is no room above either, it
        // starts at the screen's top edge.
        if (below.y() + popup->height() > available.bottom())
            position.setY(std::max(available.top(), m_button->mapToGlobal(QPoint(0, 0)).y() - popup->height()));
        // Shifts the popup left when it would pass the right edge. The inner max keeps the upper
        // bound from falling below the lower one, which std::clamp requires, when the popup is
        // wider than the screen.
        position.setX(
            std::clamp(position.x(), available.left(), std::max(available.left(), available.right() - popup->width())));
    }
    popup->move(position);
    PopoverWindow::open(*popup);
}

void ProviderModelPicker::closeBrowser()
{
    if (m_popup) {
        // setBrowserPresented() has already cleared the flag and emits the signal itself, so the
        // Hide event caused by close() needs no handling.
        m_popup->removeEventFilter(this);
        m_popup->close();
    }
}

bool ProviderModelPicker::eventFilter(QObject *watched, QEvent *event)
{
    // A popup dismissed by a click elsewhere or Escape clears the flag too.
    if (watched == m_popup && event->type() == QEvent::Hide) {
        m_popup->removeEventFilter(this);
        if (m_browserPresented) {
            // Set directly and not through setBrowserPresented(), which would try to close a popup
            // that is already hiding.
            m_browserPresented = false;
            Q_EMIT browserPresentedChanged(false);
        }
    }
    // The event is passed on, so the popup still handles its own Hide.
    return QWidget::eventFilter(watched, event);
}

} // namespace tessary
