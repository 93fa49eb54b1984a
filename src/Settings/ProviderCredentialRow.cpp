/*
 * Builds one provider's settings row and keeps it in step with the coordinator and the store. The
 * header and details are built once, and pieces the provider does not need stay null, so later
 * code tests for them. User input goes to the coordinator as drafts or as detached coroutines; its
 * change signals, and the store's, lead back to refresh, which rewrites the widgets from that
 * state. Symbols and colours are recorded as label properties, which restyle turns into pixmaps
 * and palettes. After an action finishes, its outcome is spoken through announceStatus if the row
 * still exists.
 */
#include "ProviderCredentialRow.h"

#include "MessageBoxTitle.h"
#include "SymbolIcon.h"

#include "AccessibilityAnnouncement.h"
#include "AccessibleText.h"
#include "ButtonKeyboardActivation.h"
#include "CheckBoxIndicator.h"
#include "DetachedTask.h"
#include "OpenAICompatibleEndpoint.h"
#include "OpenAIStyleChatEngine.h"
#include "PimbrelTheme.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsStore.h"
#include "ScaledTextStyleFont.h"
#include "SecretFieldAccessibility.h"
#include "SettingsParts.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Names the dynamic property that holds a label's symbol name, so restyle can redraw the pixmap in
// a new size or colour without knowing which label it has.
const char *const rowSymbolProperty = "tessaryRowSymbol";
// Holds "error", "warning" or an empty string. The role is stored rather than a colour, so restyle
// can look up the matching colour again after a palette switch.
const char *const rowColorProperty = "tessaryRowColor";

QString rowCapabilityLabel(ModelCapability capability)
{
    // There is no default case, so compilers that check enum switches can point out a capability
    // added without a label. A value outside the listed ones falls through to the empty string
    // below.
    switch (capability) {
    case ModelCapability::chat:
        return u"Chat"_s;
    case ModelCapability::tools:
        return u"Tools"_s;
    case ModelCapability::images:
        return u"Images"_s;
    case ModelCapability::vision:
        return u"Vision"_s;
    case ModelCapability::reasoningSummaries:
        return u"Reasoning summaries"_s;
    case ModelCapability::grounding:
        return u"Grounding"_s;
    case ModelCapability::structuredOutput:
        return u"Structured output"_s;
    }
    return QString();
}

// Records the symbol's name but draws nothing. The picture appears once setRowSymbol runs for the
// label, either from refresh or from restyle, which is why the constructor ends with restyle.
QLabel *rowSymbolLabel(const QString &symbol, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty(rowSymbolProperty, symbol);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

void setRowSymbol(QLabel &label, const QString &symbol)
{
    // The property is updated along with the pixmap; otherwise the next restyle would bring back
    // the previous symbol.
    label.setProperty(rowSymbolProperty, symbol);
    const int side = std::max(12, QFontMetrics(ScaledTextStyleFont::font(TextStyle::caption, 1.0)).height());
    const QFontMetrics metrics(label.font());
    // The tint comes from the label's palette and foreground role, so both must be set before this
    // runs. The side is the larger of the caption height, at least 12, and the label's own font
    // height less 2: a caption height of 16 and a label height of 20 give max(16, 18) = 18.
    label.setPixmap(settingsParts::tintedSymbol(symbol, label.palette().color(label.foregroundRole()),
                                                std::max(side, metrics.height() - 2), label.devicePixelRatioF()));
}

// Turns the endpoint constructor's exception into an empty optional, so a half-typed address is an
// ordinary "not valid" answer for the callers that run on each refresh. An exception not derived
// from std::exception would still pass through.
std::optional<OpenAICompatibleEndpoint> validatedBaseURL(const QString &text)
{
    try {
        return OpenAICompatibleEndpoint(text);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

// Picks one of three wordings: OpenRouter, where a second provider also handles the data; the
// user's own compatible host; and the direct providers. The first two return early, so the
// capability check further down affects the direct providers alone.
ProviderCredentialRow::Texts ProviderCredentialRow::dataSharingConsentText(const ProviderDescriptor &descriptor)
{
    const QString &name = descriptor.displayName;
    if (descriptor.id == ProviderID::openRouter)
        return {u"Allow data sharing with OpenRouter?"_s,
                u"When you use OpenRouter, Tessary may send prompts, conversation history, tool results, generation "
                "settings, and any images you choose to OpenRouter. OpenRouter routes each request to the model "
                "provider you select, so both OpenRouter and that upstream provider may handle the data under their "
                "own terms and privacy policies. Turn OpenRouter off at any time to withdraw permission."_s};
    const QString title = u"Allow data sharing with "_s + name + u"?"_s;
    if (descriptor.id == ProviderID::openAICompatible)
        return {title, u"When you use "_s + name
                           + u", Tessary may send prompts, conversation history, and generation settings to the base "
                             "URL you configured. That host is under your control or its operator’s terms. Turn this "
                             "provider off at any time to withdraw permission."_s};
    // Either capability means pictures may be sent. A provider with vision but without images
    // therefore still gets the ", and any images you choose" clause.
    const bool images = descriptor.capabilities.contains(ModelCapability::images)
                        || descriptor.capabilities.contains(ModelCapability::vision);
    return {title, u"When you use "_s + name
                       + u", Tessary may send prompts, conversation history, tool results, and generation settings"_s
                       + (images ? u", and any images you choose"_s : QString()) + u" directly to "_s + name
                       + u". The provider handles that data under its own terms and privacy policy. Turn this provider "
                         "off at any time to withdraw permission."_s};
}

ProviderCredentialRow::Texts ProviderCredentialRow::removalConfirmationText(const QString &displayName)
{
    return {u"Remove "_s + displayName + u" credential?"_s,
            u"This removes the keyring credential and immediately removes "_s + displayName
                + u" models from available catalogs."_s};
}

// Composes the spoken name, value and hint from plain values, without reading any widget. With a
// credential required but not saved on an enabled provider, the value is "Enabled. Credential
// required."; when none is required, credentialSaved has no effect.
ProviderCredentialRow::AccessibilitySummary ProviderCredentialRow::rowAccessibilitySummary(const QString &displayName,
                                                                                           bool requiresCredential,
                                                                                           bool credentialSaved,
                                                                                           bool enabled)
{
    QString value = enabled ? u"Enabled. "_s : u"Disabled. "_s;
    if (requiresCredential)
        value += u"Credential "_s + (credentialSaved ? u"saved"_s : u"required"_s) + u"."_s;
    else
        value += u"No credential required."_s;
    return {displayName + u" provider settings"_s, value, u"Expands or collapses settings for "_s + displayName};
}

QStringList ProviderCredentialRow::capabilityLabels(const QSet<ModelCapability> &capabilities)
{
    // A QSet has no fixed iteration order, so the values are copied into a list and sorted by raw
    // value. Without this the chips and the spoken list could change order between runs.
    QList<ModelCapability> sorted(capabilities.cbegin(), capabilities.cend());
    std::sort(sorted.begin(), sorted.end(),
              [](ModelCapability a, ModelCapability b) { return rawValue(a) < rawValue(b); });
    QStringList labels;
    for (const ModelCapability capability : sorted)
        labels.append(rowCapabilityLabel(capability));
    return labels;
}

// The row keeps a reference to the coordinator, which must therefore outlive it. The steps have a
// fixed order: the header creates the disclosure button and the details create m_details,
// setExpanded uses both, and refresh and restyle come last because they touch widgets from both
// builders.
ProviderCredentialRow::ProviderCredentialRow(ProviderDescriptor descriptor, ProviderSettingsCoordinator &coordinator,
                                             bool isExpanded, bool focusCredentialOnAppear, QUrl privacyPolicy,
                                             QWidget *parent)
    : QWidget(parent)
    , m_descriptor(std::move(descriptor))
    , m_coordinator(coordinator)
    , m_privacyPolicy(std::move(privacyPolicy))
    , m_focusCredentialOnAppear(focusCredentialOnAppear)
{
    // objectNamed reads m_descriptor, which the initializer list has already filled by moving from
    // the parameter; the parameter itself must not be read here any more.
    setObjectName(objectNamed(u"row"_s));
    ButtonKeyboardActivation::install();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    buildHeader(layout);
    buildDetails();
    layout->addWidget(m_details);
    setExpanded(isExpanded);

    // The loop's list needs one common member pointer type, so signals are grouped by the class
    // that declares them. These signals lead to a full refresh whichever provider changed, so
    // refresh has to be harmless when nothing changed for this row.
    for (auto signal :
         {&ProviderSettingsCoordinator::statusesChanged, &ProviderSettingsCoordinator::testingProvidersChanged,
          &ProviderSettingsCoordinator::draftsChanged, &ProviderSettingsCoordinator::baseURLDraftsChanged})
        connect(&m_coordinator, signal, this, &ProviderCredentialRow::refresh);
    for (auto signal :
         {&ProviderSettingsStore::enabledProvidersChanged, &ProviderSettingsStore::credentialProvidersChanged,
          &ProviderSettingsStore::dataSharingRecordsChanged, &ProviderSettingsStore::openAICompatibleBaseURLChanged})
        connect(&store(), signal, this, &ProviderCredentialRow::refresh);
    // The text size reaches the styled children as a font change.
    m_disclosure->installEventFilter(this);
    if (m_toggle)
        m_toggle->installEventFilter(this);
    refresh();
    restyle();
}

ProviderCredentialRow::~ProviderCredentialRow() = default;

ProviderSettingsStore &ProviderCredentialRow::store() const
{
    return m_coordinator.settings();
}

// Puts the provider's raw id into the name, so rows for different providers do not share object
// names. The part "save" gives "provider-", then the id, then "-save".
QString ProviderCredentialRow::objectNamed(const QString &part) const
{
    return u"provider-"_s + rawValue(m_descriptor.id) + u"-"_s + part;
}

bool ProviderCredentialRow::isRemote() const
{
    return !isOnDevice(m_descriptor.id);
}

bool ProviderCredentialRow::credentialSaved() const
{
    return store().credentialProviders().contains(m_descriptor.id);
}

// Tells what the store has recorded, without regard to the platform. Callers that need to know
// whether the provider can really be used also check runsOnThisPlatform.
bool ProviderCredentialRow::enabled() const
{
    return store().enabledProviders().contains(m_descriptor.id);
}

// The disclosure button's checked state is what records expansion, so a click and a call to
// setExpanded cannot disagree.
bool ProviderCredentialRow::isExpanded() const
{
    return m_disclosure->isChecked();
}

void ProviderCredentialRow::setExpanded(bool expanded)
{
    // A real change emits toggled, which is connected back to this method. The nested call finds
    // the button already in that state, so no further signal follows and the recursion ends after
    // one level; the icon and visibility are then set twice to the same values.
    m_disclosure->setChecked(expanded);
    // Also when the state did not change: a new row starts with its details shown.
    // A symbol rather than the style's arrow, which stays one size whatever the text size.
    m_disclosure->setIcon(symbolIcon(expanded ? u"chevron.down"_s : u"chevron.right"_s));
    m_details->setVisible(expanded);
}

void ProviderCredentialRow::buildHeader(QVBoxLayout *layout)
{
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    m_disclosure = new QToolButton(this);
    m_disclosure->setObjectName(objectNamed(u"disclosure"_s));
    m_disclosure->setCheckable(true);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setIcon(symbolIcon(u"chevron.right"_s));
    m_disclosure->setText(m_descriptor.displayName);
    ScaledTextStyleFont::apply(*m_disclosure, TextStyle::headline);
    // toggled covers both a user's click and setChecked from code, so the icon and the details
    // follow either one.
    connect(m_disclosure, &QToolButton::toggled, this, &ProviderCredentialRow::setExpanded);
    header->addWidget(m_disclosure, 0, Qt::AlignVCenter);

    const QStringList labels = capabilityLabels(m_descriptor.capabilities);
    auto *chips = new QWidget(this);
    chips->setObjectName(objectNamed(u"capabilities"_s));
    auto *chipLayout = new QHBoxLayout(chips);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(4);
    for (const QString &label : labels) {
        QLabel *chip = settingsParts::plainLabel(label, TextStyle::caption2, chips);
        ScaledTextStyleFont::apply(*chip, TextStyle::caption2, QFont::Medium);
        chip->setObjectName(u"capability-chip"_s);
        chip->setContentsMargins(5, 2, 5, 2);
        // The chips carry no name of their own; the container gets one name listing them together,
        // such as "Capabilities: Chat, Tools".
        chip->setAccessibleName(QString());
        chipLayout->addWidget(chip);
    }
    chips->setAccessibleName(u"Capabilities: "_s + labels.join(u", "_s));
    header->addWidget(chips, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // Without a required credential m_badge and m_badgeIcon stay null. The two are created
    // together, so refresh tests m_badge alone before using both.
    if (m_descriptor.requiresCredential) {
        m_badgeIcon = rowSymbolLabel(u"key"_s, this);
        // A thin symbol in the secondary grey was hard to see on the dark palette; it takes the
        // text colour.
        m_badgeIcon->setForegroundRole(QPalette::WindowText);
        m_badge = settingsParts::plainLabel(QString(), TextStyle::caption, this);
        m_badge->setObjectName(objectNamed(u"badge"_s));
        m_badge->setForegroundRole(QPalette::PlaceholderText);
        header->addWidget(m_badgeIcon, 0, Qt::AlignVCenter);
        header->addWidget(m_badge, 0, Qt::AlignVCenter);
    }
    layout->addLayout(header);
}

// Builds the collapsible part in the order it is shown. Which blocks exist depends on the provider
// and is decided here once; texts, enabled states and most symbols are left for refresh to fill
// in.
void ProviderCredentialRow::buildDetails()
{
    m_details = new QWidget(this);
    m_details->setObjectName(objectNamed(u"details"_s));
    auto *layout = new QVBoxLayout(m_details);
    // Indented under the disclosure arrow.
    layout->setContentsMargins(24, 8, 0, 4);
    layout->setSpacing(10);
    const ProviderID id = m_descriptor.id;
    const QString &name = m_descriptor.displayName;

    // The local provider cannot be switched off from here, so it gets a fixed line in place of a
    // check box and m_toggle stays null.
    if (id == ProviderID::localKelvo) {
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(rowSymbolLabel(u"checkmark.circle.fill"_s, m_details), 0, Qt::AlignVCenter);
        QLabel *always = settingsParts::plainLabel(u"Always offered in model pickers"_s, TextStyle::body, m_details);
        always->setObjectName(objectNamed(u"always-offered"_s));
        always->setForegroundRole(QPalette::PlaceholderText);
        always->setAccessibleName(u"Local Kelvo is always offered in model pickers"_s);
        row->addWidget(always, 1, Qt::AlignVCenter);
        layout->addLayout(row);
    } else {
        m_toggle = new QCheckBox(u"Enable "_s + name, m_details);
        m_toggle->setObjectName(objectNamed(u"toggle"_s));
        m_toggle->setAccessibleDescription(u"Controls whether "_s + name + u" models appear in Chat and Images"_s);
        ScaledTextStyleFont::apply(*m_toggle, TextStyle::body);
        // clicked, not toggled: only the user's own change asks for anything.
        connect(m_toggle, &QCheckBox::clicked, this, [this](bool on) { startDetached(toggleEnabled(on)); });
        layout->addWidget(m_toggle);
    }

    // The consent line and the privacy link belong to remote providers. For the others
    // m_consentLine, m_consentIcon and m_privacyLink stay null, and refresh and restyle skip them.
    if (isRemote() && id != ProviderID::localKelvo) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        m_consentIcon = rowSymbolLabel(u"hand.raised"_s, m_details);
        m_consentLine = settingsParts::plainLabel(QString(), TextStyle::caption, m_details);
        m_consentLine->setObjectName(objectNamed(u"consent"_s));
        m_consentLine->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(m_consentIcon, 0, Qt::AlignVCenter);
        row->addWidget(m_consentLine, 0, Qt::AlignVCenter);
        row->addStretch(1);
        m_privacyLink = new QPushButton(u"Privacy Policy"_s, m_details);
        m_privacyLink->setObjectName(objectNamed(u"privacy-policy"_s));
        m_privacyLink->setFlat(true);
        m_privacyLink->setAutoDefault(false);
        m_privacyLink->setCursor(Qt::PointingHandCursor);
        m_privacyLink->setAccessibleDescription(u"Opens the privacy policy in your web browser."_s);
        ScaledTextStyleFont::apply(*m_privacyLink, TextStyle::caption);
        connect(m_privacyLink, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(m_privacyPolicy); });
        row->addWidget(m_privacyLink, 0, Qt::AlignVCenter);
        layout->addLayout(row);
    }

    if (id == ProviderID::openAICompatible)
        layout->addWidget(buildBaseURLBlock(m_details));

    // A required key gets the plain entry, the compatible endpoint gets the same entry under an
    // "optional" heading, and the rest get a line saying none is needed. In the first two cases
    // m_credential and its companions exist; in the last they stay null.
    if (m_descriptor.requiresCredential) {
        layout->addWidget(buildCredentialEntry(m_details));
    } else if (id == ProviderID::openAICompatible) {
        layout->addWidget(buildOptionalCredentialSection(m_details));
    } else {
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(rowSymbolLabel(u"checkmark.shield"_s, m_details), 0, Qt::AlignVCenter);
        QLabel *none = settingsParts::plainLabel(u"No credential required"_s, TextStyle::body, m_details);
        none->setObjectName(objectNamed(u"no-credential"_s));
        none->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(none, 1, Qt::AlignVCenter);
        layout->addLayout(row);
    }

    auto *connection = new QHBoxLayout;
    connection->setSpacing(8);
    const bool kelvo = id == ProviderID::localKelvo;
    m_test = settingsParts::button(kelvo ? u"Check Local Catalog"_s : u"Test Connection"_s, objectNamed(u"test"_s),
                                   m_details);
    m_test->setAccessibleDescription(kelvo ? u"Checks the models currently reported by local services"_s
                                           : u"Checks model discovery for "_s + name);
    connect(m_test, &QPushButton::clicked, this, [this] { startDetached(testConnection()); });
    connection->addWidget(m_test, 0, Qt::AlignVCenter);
    m_progress = new QProgressBar(m_details);
    m_progress->setObjectName(objectNamed(u"progress"_s));
    // Equal minimum and maximum put a QProgressBar into its busy state, which suits a test whose
    // length is not known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(80);
    m_progress->setAccessibleName(u"Testing "_s + name + u" connection"_s);
    // Click focus keeps the bar out of the Tab order, while refresh can still place the focus on
    // it during a test.
    m_progress->setFocusPolicy(Qt::ClickFocus);
    m_progress->setVisible(false);
    connection->addWidget(m_progress, 0, Qt::AlignVCenter);
    connection->addStretch(1);
    layout->addLayout(connection);

    m_statusRow = new QWidget(m_details);
    auto *status = new QHBoxLayout(m_statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(4);
    m_statusIcon = rowSymbolLabel(u"checkmark.circle"_s, m_statusRow);
    m_status = settingsParts::captionText(QString(), m_statusRow);
    m_status->setObjectName(objectNamed(u"status"_s));
    status->addWidget(m_statusIcon, 0, Qt::AlignTop);
    status->addWidget(m_status, 1);
    // Starts hidden; refresh shows it once there is a status to report or the provider cannot run
    // on this platform.
    m_statusRow->setVisible(false);
    layout->addWidget(m_statusRow);
}

// Builds the address field, its help text and the save line. The field holds a draft owned by the
// coordinator: typing sends the text there, and refresh copies the draft back and decides whether
// Save URL is enabled.
QWidget *ProviderCredentialRow::buildBaseURLBlock(QWidget *parent)
{
    const QString &name = m_descriptor.displayName;
    auto *block = new QWidget(parent);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_baseURL = new QLineEdit(block);
    m_baseURL->setObjectName(objectNamed(u"base-url"_s));
    m_baseURL->setPlaceholderText(u"http://192.168.1.50:11434/v1"_s);
    m_baseURL->setAccessibleName(name + u" base URL"_s);
    m_baseURL->setAccessibleDescription(u"OpenAI-compatible API root such as http://host:11434/v1"_s);
    m_baseURL->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    ScaledTextStyleFont::apply(*m_baseURL, TextStyle::body);
    // textEdited fires for the user's typing but not for setText. With textChanged, the setText in
    // refresh would report a draft back to the coordinator and could start another round of
    // signals.
    connect(m_baseURL, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_coordinator.setBaseURLDraft(m_descriptor.id, text); });
    layout->addWidget(m_baseURL);
    QLabel *help = settingsParts::captionText(
        u"OpenAI-compatible /v1 root. HTTP is allowed only on this computer or private RFC1918 LAN addresses. HTTPS "
        "works for any host. Link-local/metadata (169.254.x) requires HTTPS."_s,
        block);
    help->setObjectName(objectNamed(u"base-url-help"_s));
    layout->addWidget(help);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(rowSymbolLabel(u"link"_s, block), 0, Qt::AlignVCenter);
    m_savedURL = settingsParts::plainLabel(QString(), TextStyle::caption, block);
    m_savedURL->setObjectName(objectNamed(u"saved-url"_s));
    m_savedURL->setForegroundRole(QPalette::PlaceholderText);
    m_savedURL->setTextInteractionFlags(Qt::NoTextInteraction);
    // The label's width hint is ignored, so a long saved address cannot widen the row. It may be
    // cut off, and refresh therefore also puts the full line in the tooltip.
    m_savedURL->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_savedURL, 1, Qt::AlignVCenter);
    m_saveURL = settingsParts::button(u"Save URL"_s, objectNamed(u"save-url"_s), block);
    connect(m_saveURL, &QPushButton::clicked, this, [this] { startDetached(saveBaseURL()); });
    // The button serves as the connection's context object, so it has to exist before this line.
    // Going through click keeps one path to saveBaseURL, and the enabled check means Return does
    // nothing while the draft is blank or not valid.
    connect(m_baseURL, &QLineEdit::returnPressed, m_saveURL, [this] {
        if (m_saveURL->isEnabled())
            m_saveURL->click();
    });
    row->addWidget(m_saveURL, 0, Qt::AlignVCenter);
    layout->addLayout(row);
    return block;
}

// Creates the key field with its state line, Save and Remove. It serves both required and optional
// keys, so m_credential being set does not mean the provider demands a credential; code that cares
// checks requiresCredential.
QWidget *ProviderCredentialRow::buildCredentialEntry(QWidget *parent)
{
    auto *entry = new QWidget(parent);
    auto *layout = new QVBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_credential = new QLineEdit(entry);
    m_credential->setObjectName(objectNamed(u"credential"_s));
    SecretFieldAccessibility::protect(*m_credential);
    m_credential->setAccessibleName(m_descriptor.displayName + u" credential"_s);
    m_credential->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    ScaledTextStyleFont::apply(*m_credential, TextStyle::body);
    // The typed key goes to the coordinator as a draft on each edit, which is why saveCredential
    // later passes nothing but the provider's id. textEdited leaves out changes made by refresh
    // itself.
    connect(m_credential, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_coordinator.setCredentialDraft(m_descriptor.id, text); });
    layout->addWidget(m_credential);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    m_credentialStateIcon = rowSymbolLabel(u"shield"_s, entry);
    m_credentialState = settingsParts::plainLabel(QString(), TextStyle::caption, entry);
    m_credentialState->setObjectName(objectNamed(u"credential-state"_s));
    m_credentialState->setForegroundRole(QPalette::PlaceholderText);
    controls->addWidget(m_credentialStateIcon, 0, Qt::AlignVCenter);
    controls->addWidget(m_credentialState, 0, Qt::AlignVCenter);
    controls->addStretch(1);
    m_save = settingsParts::button(u"Save"_s, objectNamed(u"save"_s), entry);
    connect(m_save, &QPushButton::clicked, this, [this] { startDetached(saveCredential()); });
    // Return in the field saves it, as its button would.
    connect(m_credential, &QLineEdit::returnPressed, m_save, [this] {
        if (m_save->isEnabled())
            m_save->click();
    });
    controls->addWidget(m_save, 0, Qt::AlignVCenter);
    m_remove = settingsParts::button(u"Remove"_s, objectNamed(u"remove"_s), entry);
    m_remove->setAccessibleName(u"Remove "_s + m_descriptor.displayName + u" credential"_s);
    m_remove->setAccessibleDescription(u"Requires confirmation"_s);
    // Remove opens a confirmation first; the credential is touched only after that dialog ends
    // with its own remove button.
    connect(m_remove, &QPushButton::clicked, this, &ProviderCredentialRow::presentRemoval);
    controls->addWidget(m_remove, 0, Qt::AlignVCenter);
    layout->addLayout(controls);
    return entry;
}

// Wraps the shared credential entry with a heading and a cleartext warning. The warning sits above
// the key field and stays hidden until refresh finds both an unencrypted address and a key.
QWidget *ProviderCredentialRow::buildOptionalCredentialSection(QWidget *parent)
{
    auto *section = new QWidget(parent);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *optional = settingsParts::captionText(u"API key (optional)"_s, section);
    optional->setObjectName(objectNamed(u"optional-key"_s));
    layout->addWidget(optional);
    m_cleartextWarning = new QWidget(section);
    m_cleartextWarning->setObjectName(objectNamed(u"cleartext-warning"_s));
    auto *warning = new QHBoxLayout(m_cleartextWarning);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(4);
    QLabel *icon = rowSymbolLabel(u"exclamationmark.triangle"_s, m_cleartextWarning);
    // Marks the icon for restyle, which sets the warning colour before it draws the symbol. The
    // text below carries the same mark, so the two change together on a palette switch.
    icon->setProperty(rowColorProperty, u"warning"_s);
    QLabel *text = settingsParts::plainLabel(
        u"This key will be sent over unencrypted HTTP on the local network. Prefer HTTPS when "
        "the endpoint supports it."_s,
        TextStyle::caption, m_cleartextWarning);
    text->setWordWrap(true);
    text->setProperty(rowColorProperty, u"warning"_s);
    text->setAccessibleName(u"Warning: API key will be sent over unencrypted HTTP"_s);
    warning->addWidget(icon, 0, Qt::AlignTop);
    warning->addWidget(text, 1);
    m_cleartextWarning->setVisible(false);
    layout->addWidget(m_cleartextWarning);
    layout->addWidget(buildCredentialEntry(section));
    return section;
}

// Checks the conditions in turn: enabled and able to run here, a saved key where one is required,
// and a valid address for the compatible endpoint. A key that is typed but not saved does not
// count. A running test is not considered here; refresh adds that condition.
bool ProviderCredentialRow::canTestConnection() const
{
    if (!enabled() || !runsOnThisPlatform(m_descriptor.id))
        return false;
    if (m_descriptor.requiresCredential && !credentialSaved())
        return false;
    if (m_descriptor.id == ProviderID::openAICompatible) {
        // A draft takes precedence over the saved address, so the button follows the text being
        // edited. With an empty draft and a valid saved address, the test stays available.
        QString candidate = m_coordinator.baseURLDraft(m_descriptor.id);
        if (candidate.isEmpty())
            candidate = store().openAICompatibleBaseURL().value_or(QString());
        return validatedBaseURL(candidate).has_value();
    }
    return true;
}

bool ProviderCredentialRow::canSaveBaseURL() const
{
    const QString draft = m_coordinator.baseURLDraft(m_descriptor.id);
    return !draft.trimmed().isEmpty() && validatedBaseURL(draft).has_value();
}

bool ProviderCredentialRow::baseURLUsesCleartextHTTP() const
{
    QString candidate = m_coordinator.baseURLDraft(m_descriptor.id);
    if (candidate.trimmed().isEmpty())
        candidate = store().openAICompatibleBaseURL().value_or(QString());
    const std::optional<OpenAICompatibleEndpoint> endpoint = validatedBaseURL(candidate);
    // On loopback the key never leaves this computer: there is no network to warn about.
    return endpoint && endpoint->origin().scheme().toLower() == u"http"
           && !OpenAIStyleChatEngine::isLoopbackHost(endpoint->origin().host());
}

// Starts an action in the background and announces the result afterwards. The row may be destroyed
// during the wait, so it is held through a QPointer; the action must likewise capture what it
// needs without relying on the row.
void ProviderCredentialRow::run(std::function<QCoro::Task<>()> action)
{
    startDetached([self = QPointer<ProviderCredentialRow>(this), action = std::move(action)]() -> QCoro::Task<> {
        co_await action();
        if (self)
            self->announceStatus();
    });
}

QCoro::Task<> ProviderCredentialRow::toggleEnabled(bool on)
{
    // A cloud provider goes on only through the consent question.
    if (on && isRemote() && store().authorization(m_descriptor.id) != ProviderDataSharingAuthorization::granted) {
        // The click has already ticked the box although the store has not changed, and no signal
        // will arrive to correct it. This refresh sets the box back to the stored state while the
        // question is open.
        refresh();
        presentConsent();
        co_return;
    }
    // The guard is taken before the wait because the row can be deleted while the coroutine is
    // suspended. After resuming, members may be used only if it is still set. The other coroutines
    // below follow the same pattern.
    const QPointer<ProviderCredentialRow> self(this);
    co_await m_coordinator.setEnabled(on, m_descriptor.id);
    if (self)
        announceStatus();
}

QCoro::Task<> ProviderCredentialRow::saveCredential()
{
    const QPointer<ProviderCredentialRow> self(this);
    // No text is passed: the typed key has already reached the coordinator through
    // setCredentialDraft.
    co_await m_coordinator.saveCredential(m_descriptor.id);
    if (self)
        announceStatus();
}

QCoro::Task<> ProviderCredentialRow::saveBaseURL()
{
    const QPointer<ProviderCredentialRow> self(this);
    co_await m_coordinator.saveBaseURL(m_descriptor.id);
    if (self)
        announceStatus();
}

QCoro::Task<> ProviderCredentialRow::testConnection()
{
    // Ignores a second request while this provider's test is running. The button is also disabled
    // then, but that depends on refresh having run.
    if (m_coordinator.testingProviders().contains(m_descriptor.id))
        co_return;
    const QPointer<ProviderCredentialRow> self(this);
    co_await m_coordinator.testConnection(m_descriptor.id);
    if (self)
        announceStatus();
}

// Runs after the user confirmed the removal. Once the credential is gone refresh disables the
// Remove button, so the focus is put on the key field, where a new key can be typed, before the
// result is announced.
QCoro::Task<> ProviderCredentialRow::removeCredentialConfirmed()
{
    const QPointer<ProviderCredentialRow> self(this);
    co_await m_coordinator.removeCredential(m_descriptor.id);
    if (!self)
        co_return;
    if (m_credential)
        m_credential->setFocus(Qt::OtherFocusReason);
    announceStatus();
}

// Asks for permission without blocking: open returns at once and the answer arrives through
// finished. Allow leads to allowDataSharing, and ending the dialog another way leads to
// denyDataSharing.
void ProviderCredentialRow::presentConsent()
{
    if (m_consentAlert)
        m_consentAlert->reject();
    const Texts texts = dataSharingConsentText(m_descriptor);
    auto *alert = new QMessageBox(this);
    m_consentAlert = alert;
    alert->setObjectName(objectNamed(u"consent-alert"_s));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Question);
    alert->setWindowTitle(texts.title);
    alert->setText(texts.title);
    alert->setInformativeText(texts.message);
    QPushButton *allow = alert->addButton(u"Allow and Enable"_s, QMessageBox::AcceptRole);
    QPushButton *notNow = alert->addButton(u"Not Now"_s, QMessageBox::RejectRole);
    allow->setObjectName(u"consent-allow"_s);
    notNow->setObjectName(u"consent-not-now"_s);
    // Not Now is both the default and the Escape button, so pressing Return or Escape by reflex
    // does not grant permission.
    alert->setDefaultButton(notNow);
    alert->setEscapeButton(notNow);
    connect(alert, &QMessageBox::finished, this, [this, alert, allow] {
        // Guards against a dialog that is no longer the current one, whose late result must not
        // count or clear the pointer to its successor.
        if (m_consentAlert != alert)
            return;
        m_consentAlert = nullptr;
        const ProviderID id = m_descriptor.id;
        // The button is compared by pointer because custom buttons have no standard button code to
        // test. The dialog is still alive here: its deletion on close is deferred until after the
        // signal.
        if (alert->clickedButton() == allow)
            run([coordinator = QPointer(&m_coordinator), id]() -> QCoro::Task<> {
                // The action captures a guarded coordinator pointer and the id, not the row, so
                // the answer is still carried out if the row disappears. If the coordinator is
                // gone, nothing is done.
                if (coordinator)
                    co_await coordinator->allowDataSharing(id);
            });
        else
            run([coordinator = QPointer(&m_coordinator), id]() -> QCoro::Task<> {
                if (coordinator)
                    co_await coordinator->denyDataSharing(id);
            });
    });
    fitMessageBoxTitle(*alert);
    alert->open();
}

void ProviderCredentialRow::presentRemoval()
{
    // Closing an earlier confirmation sends it through its finished handler without the remove
    // button having been clicked, so nothing is deleted and the pointer is cleared before the new
    // dialog takes its place.
    if (m_removalConfirmation)
        m_removalConfirmation->reject();
    const Texts texts = removalConfirmationText(m_descriptor.displayName);
    auto *dialog = new QMessageBox(this);
    m_removalConfirmation = dialog;
    dialog->setObjectName(objectNamed(u"removal-confirmation"_s));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setWindowTitle(texts.title);
    dialog->setText(texts.title);
    dialog->setInformativeText(texts.message);
    QPushButton *remove = dialog->addButton(u"Remove Credential"_s, QMessageBox::DestructiveRole);
    QPushButton *cancel = dialog->addButton(QMessageBox::Cancel);
    remove->setObjectName(u"removal-remove"_s);
    cancel->setObjectName(u"removal-cancel"_s);
    // Cancel takes both Return and Escape, so deleting the credential needs a deliberate choice of
    // the other button.
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    connect(dialog, &QMessageBox::finished, this, [this, dialog, remove] {
        if (m_removalConfirmation != dialog)
            return;
        m_removalConfirmation = nullptr;
        if (dialog->clickedButton() == remove)
            startDetached(removeCredentialConfirmed());
    });
    fitMessageBoxTitle(*dialog);
    dialog->open();
}

// Speaks the provider's current status, read from the coordinator at the time of the call, and
// stays silent if there is none. Failures get the prefix "Error. ", since the message alone need
// not say that something failed.
void ProviderCredentialRow::announceStatus()
{
    const std::optional<ProviderSettingsStatus> status = m_coordinator.status(m_descriptor.id);
    if (!status)
        return;
    AccessibilityAnnouncement::post(*this, status->kind == ProviderSettingsStatus::Kind::failure
                                               ? u"Error. "_s + status->message
                                               : status->message);
}

// Rewrites the widgets from the coordinator and the store, and may run at any time, even while the
// user types. It must therefore not disturb the cursor, the focus or unchanged text without need.
// Optional widgets are tested for null, matching the choices made in buildDetails and buildHeader.
void ProviderCredentialRow::refresh()
{
    const ProviderID id = m_descriptor.id;
    const bool saved = credentialSaved();
    // A provider that is switched on in the store but cannot run here is shown as off.
    const bool on = enabled() && runsOnThisPlatform(id);
    const bool testing = m_coordinator.testingProviders().contains(id);

    AccessibilitySummary summary =
        rowAccessibilitySummary(m_descriptor.displayName, m_descriptor.requiresCredential, saved, on);
    // What this platform lacks is not merely switched off.
    if (!runsOnThisPlatform(id))
        summary.value = u"Not available on this platform."_s;
    accessibleText::setName(*m_disclosure, summary.label);
    accessibleText::setDescription(*m_disclosure, summary.value + u" "_s + summary.hint);
    m_disclosure->setToolTip(summary.hint);

    if (m_badge) {
        m_badge->setText(saved ? u"Saved"_s : u"Required"_s);
        accessibleText::setName(*m_badge, u"Credential "_s + (saved ? u"saved"_s : u"required"_s));
        setRowSymbol(*m_badgeIcon, saved ? u"checkmark.shield.fill"_s : u"key"_s);
    }

    if (m_toggle) {
        // setChecked does not emit clicked, so bringing the box in line with the store neither
        // opens the consent question nor writes the setting again.
        m_toggle->setChecked(on);
        // Qt has no separate accessible value for a check box: the state is in the description.
        accessibleText::setDescription(*m_toggle, (on ? u"Enabled. "_s : u"Disabled. "_s) + u"Controls whether "_s
                                                      + m_descriptor.displayName
                                                      + u" models appear in Chat and Images"_s);
    }

    if (m_consentLine) {
        const bool granted = store().authorization(id) == ProviderDataSharingAuthorization::granted;
        m_consentLine->setText(granted ? u"Data sharing allowed"_s : u"Data sharing not allowed"_s);
        accessibleText::setName(*m_consentLine, m_consentLine->text());
        setRowSymbol(*m_consentIcon, granted ? u"checkmark.shield"_s : u"hand.raised"_s);
    }

    if (m_baseURL) {
        const QString draft = m_coordinator.baseURLDraft(id);
        // setText moves the cursor to the end and clears the undo history. While the user types
        // the draft already equals the text, so the comparison leaves the field alone; it differs
        // when the coordinator itself changed the draft.
        if (m_baseURL->text() != draft)
            m_baseURL->setText(draft);
        const std::optional<QString> &savedURL = store().openAICompatibleBaseURL();
        const QString line = savedURL ? u"Saved "_s + *savedURL : u"No base URL saved"_s;
        m_savedURL->setText(line);
        accessibleText::setName(*m_savedURL, line);
        m_savedURL->setToolTip(line);
        m_saveURL->setEnabled(canSaveBaseURL());
    }

    if (m_credential) {
        const QString draft = m_coordinator.credentialDraft(id);
        // The same comparison protects the cursor in the key field. When the coordinator empties
        // the draft, the field is emptied here too.
        if (m_credential->text() != draft)
            m_credential->setText(draft);
        m_credential->setPlaceholderText(saved ? u"Enter a replacement credential"_s : u"Enter credential"_s);
        // The typed text is never spoken.
        accessibleText::setDescription(*m_credential,
                                       (draft.isEmpty() ? u"Blank. "_s : u"Entered, hidden. "_s)
                                           + (saved ? u"Enter a new value to replace the saved credential"_s
                                                    : u"The value will be stored in keyring"_s));
        const QString state = saved ? u"Credential saved in keyring"_s : u"No credential saved"_s;
        m_credentialState->setText(state);
        accessibleText::setName(*m_credentialState, state);
        setRowSymbol(*m_credentialStateIcon, saved ? u"checkmark.shield"_s : u"shield"_s);
        m_save->setText(saved ? u"Replace"_s : u"Save"_s);
        accessibleText::setDescription(*m_save, saved ? u"Replaces the saved keyring credential"_s
                                                      : u"Saves the credential in keyring"_s);
        // Saved, the button turns insensitive, and Qt would hand the focus on to Remove, which
        // the next Space presses: the focus goes back to the key field first.
        const bool canSave = !draft.trimmed().isEmpty();
        if (!canSave && m_save->hasFocus())
            m_credential->setFocus(Qt::OtherFocusReason);
        m_save->setEnabled(canSave);
        m_remove->setEnabled(saved);
    }

    // Both conditions are needed: an unencrypted address beyond this computer, and a key that is
    // saved or being typed. Without a key there is nothing to expose, so the warning stays away.
    if (m_cleartextWarning)
        m_cleartextWarning->setVisible(baseURLUsesCleartextHTTP()
                                       && (saved || !m_coordinator.credentialDraft(id).isEmpty()));

    // While a test runs its button is disabled; the focus waits on the progress and comes back.
    const bool testHadFocus = m_test->hasFocus();
    // Both focus flags are read before the lines below hide or disable anything, because Qt moves
    // the focus off a widget that is hidden or disabled, and the answer would then be lost.
    const bool progressHadFocus = m_progress->hasFocus();
    m_progress->setVisible(testing);
    m_test->setEnabled(canTestConnection() && !testing);
    // At the start of a test the focus goes from the button to the bar, and at the end it returns
    // if the button can be used. If the focus was on neither, it is left where the user put it.
    if (testHadFocus && testing)
        m_progress->setFocus(Qt::OtherFocusReason);
    else if (progressHadFocus && m_test->isEnabled())
        m_test->setFocus(Qt::OtherFocusReason);

    const std::optional<ProviderSettingsStatus> status = m_coordinator.status(id);
    const bool available = runsOnThisPlatform(id);
    // Shown or hidden once per refresh: a row hidden and shown again would tell screen readers
    // of every part of it on each key typed anywhere in Settings.
    m_statusRow->setVisible(status.has_value() || !available);
    // A status is shown only for a provider that can run here; otherwise the block further down
    // fills the same row with its own text.
    if (status && available) {
        const bool failure = status->kind == ProviderSettingsStatus::Kind::failure;
        m_status->setText(status->message);
        accessibleText::setName(*m_status, (failure ? u"Error. "_s : u"Status. "_s) + status->message);
        // An empty role matters as much as "error": it makes restyle drop the red left by an
        // earlier failure.
        m_status->setProperty(rowColorProperty, failure ? u"error"_s : QString());
        m_statusIcon->setProperty(rowColorProperty, failure ? u"error"_s : QString());
        m_statusIcon->setProperty(rowSymbolProperty,
                                  failure ? u"exclamationmark.triangle.fill"_s : u"checkmark.circle"_s);
        // The properties set above change nothing on screen by themselves; restyle turns them into
        // a colour and a pixmap.
        restyle();
    }

    // Nothing can switch on what this platform lacks: it says so instead.
    if (!available) {
        if (m_toggle)
            m_toggle->setEnabled(false);
        const QString unavailable = u"Not available on this platform"_s;
        m_status->setText(unavailable);
        accessibleText::setName(*m_status, u"Status. "_s + unavailable);
        m_status->setProperty(rowColorProperty, QString());
        m_statusIcon->setProperty(rowColorProperty, QString());
        m_statusIcon->setProperty(rowSymbolProperty, u"info.circle"_s);
        restyle();
    }
}

// Derives colours, symbol sizes and style sheets from the current palette and fonts. It runs after
// construction, on palette and font changes, and from refresh when the status changes, so repeated
// calls must settle on the same result.
void ProviderCredentialRow::restyle()
{
    const QPalette pal = palette();
    // The search covers nested children too, including labels of a message box whose parent is
    // this row. Those carry neither the row properties nor the chip name, so the loops leave them
    // unchanged.
    const QList<QLabel *> labels = findChildren<QLabel *>();
    for (QLabel *label : labels) {
        const QString role = label->property(rowColorProperty).toString();
        if (role == u"error")
            settingsParts::setTextColor(*label, settingsParts::errorColor(pal));
        else if (role == u"warning")
            settingsParts::setTextColor(*label, settingsParts::warningColor(pal));
        else if (label == m_status || label == m_statusIcon)
            label->setPalette(QPalette());
        // The symbol is drawn after the colour is settled, because setRowSymbol tints it from the
        // label's palette. In the opposite order a new error icon would keep its old colour until
        // the next call.
        const QString symbol = label->property(rowSymbolProperty).toString();
        if (!symbol.isEmpty())
            setRowSymbol(*label, symbol);
    }
    // A style sheet colours the link and the chips, which the style would otherwise draw in
    // its own colours whatever the palette.
    if (m_privacyLink)
        settingsParts::styleLink(*m_privacyLink, pal);
    // The arrow and the check box grow with the text, so they stay as easy to see and hit.
    const int side = std::max(12, QFontMetrics(m_disclosure->font()).height() * 2 / 3);
    // Expanded is shown by the arrow alone, not by a pressed frame. The style sheet keeps the
    // colour it was made with, so the text colour is named and follows each palette switch.
    const QString disclosureStyle = u"QToolButton { border: none; background: transparent; color: %1; }"_s.arg(
        pal.color(QPalette::ButtonText).name(QColor::HexArgb));
    // Setting a style sheet makes Qt polish the widget again and send it change events, so an
    // unchanged sheet is not set a second time. This also keeps the font watch in eventFilter from
    // leading back here without end.
    if (m_disclosure->styleSheet() != disclosureStyle)
        m_disclosure->setStyleSheet(disclosureStyle);
    m_disclosure->setIconSize(QSize(side, side));
    if (m_toggle)
        fitCheckBoxIndicator(*m_toggle);
    // The fill is the text colour at one tenth opacity, which gives a faint tint on light and dark
    // palettes alike. The ARGB form of the name is needed to carry that opacity into the style
    // sheet.
    QColor chipFill = pal.color(QPalette::WindowText);
    chipFill.setAlphaF(0.1);
    const QString chip =
        u"QLabel#capability-chip { background: %1; border-radius: 6px; }"_s.arg(chipFill.name(QColor::HexArgb));
    for (QLabel *label : labels) {
        if (label->objectName() == u"capability-chip" && label->styleSheet() != chip)
            label->setStyleSheet(chip);
    }
}

void ProviderCredentialRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Applies to providers that require a key; the optional key of a compatible endpoint does not
    // draw the focus.
    if (m_focusCredentialOnAppear && m_descriptor.requiresCredential && m_credential) {
        // The details are opened first, since a field inside a hidden parent cannot hold the
        // keyboard focus.
        setExpanded(true);
        m_credential->setFocus(Qt::OtherFocusReason);
    }
}

// Watches the disclosure button and the check box, whose indicator sizes depend on their own
// fonts. The event is passed on to the base class afterwards, so the watched widget still handles
// it itself.
bool ProviderCredentialRow::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_disclosure || (m_toggle && watched == m_toggle)) && event->type() == QEvent::FontChange)
        restyle();
    return QWidget::eventFilter(watched, event);
}

void ProviderCredentialRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Covers changes that reach the row itself, such as a switch between light and dark. Pixmaps
    // and style sheets hold fixed colours and do not follow the palette on their own.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        restyle();
}

} // namespace tessary
