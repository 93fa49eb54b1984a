/*
 * Shows the switches for the research tools, the web search gateway's address and credential, and
 * the result of the last action. User actions are written to the ToolSettingsStore, whose change
 * signals lead to refresh(), and refresh() sets the widgets from the store again, so the store and
 * not a widget decides what is shown. Only the credential draft, the running test, the last status
 * and a pending consent question live in the section itself. The build functions must run before
 * refresh() and restyle(), which use the widgets without checking for null. Colours and symbol
 * sizes are handled apart from the values, in restyle() and setSymbol().
 */
#include "ResearchToolsSettingsSection.h"

#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "CheckBoxIndicator.h"
#include "DetachedTask.h"
#include "MessageBoxTitle.h"
#include "PimbrelTheme.h"
#include "ScaledTextStyleFont.h"
#include "SecretFieldAccessibility.h"
#include "SettingsParts.h"
#include "SymbolIcon.h"
#include "TessaryError.h"
#include "ToolExecutionError.h"
#include "ToolSettingsStore.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUuid>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// On a label this property names the symbol now drawn, which setSymbol() compares to avoid drawing
// it again. On a tool's check box it names the symbol that restyle() draws.
const char *const symbolProperty = "tessarySymbol";
const char *const toolIDProperty = "tessaryToolID";

// This one identifier links the tool's check box, its disclosure text, the test call and the
// disabled error, so they must all keep using it.
const QString webSearchID = u"web_search"_s;
const QString gatewayNotReadyHint = u"Configure, confirm, and authenticate the gateway first"_s;
const QString toolHint = u"Controls whether the model may call this tool"_s;

QString hostOf(const QUrl &url)
{
    return url.host(QUrl::FullyEncoded).toLower();
}

// Polishing again costs a relayout, so only a changed sheet is set.
void setStyleSheetOnce(QWidget &widget, const QString &sheet)
{
    if (widget.styleSheet() != sheet)
        widget.setStyleSheet(sheet);
}

} // namespace

// The list's order is the order of the check boxes. The identifier is also the key under which the
// store enables a tool and the end of the check box's object name, so changing one affects more
// than the display.
const QList<ResearchToolsSettingsSection::ResearchTool> &ResearchToolsSettingsSection::researchTools()
{
    static const QList<ResearchTool> tools{
        {u"calculate"_s, u"Calculator"_s, u"plus.forwardslash.minus"_s},
        {u"get_time"_s, u"Time"_s, u"clock"_s},
        {u"weather"_s, u"Weather"_s, u"cloud.sun"_s},
        {u"wikipedia_search"_s, u"Wikipedia"_s, u"books.vertical"_s},
        {u"arxiv_search"_s, u"arXiv"_s, u"doc.text.magnifyingglass"_s},
        {webSearchID, u"Web search"_s, u"globe"_s},
    };
    return tools;
}

// Builds the sentence the consent question shows for one tool. The first three hosts come from a
// default RemoteToolConfiguration and not from the store; only web search depends on the user's
// gateway. With "web_search" and the host "search.example.com" the text ends "...tool call to
// search.example.com. The response becomes part of this conversation."; without a host it says
// "your configured gateway" instead. An identifier that matches no branch gets the general
// sentence at the end.
QString ResearchToolsSettingsSection::remoteToolDisclosure(const QString &id,
                                                           const std::optional<QString> &trustedWebSearchHost)
{
    const RemoteToolConfiguration endpoints;
    const QString response = u". The response becomes part of this conversation."_s;
    if (id == u"weather")
        return u"Weather sends the location from the model’s tool call to "_s + hostOf(endpoints.weatherEndpoint)
               + response;
    if (id == u"wikipedia_search")
        return u"Wikipedia sends the search terms from the model’s tool call to "_s
               + hostOf(endpoints.wikipediaEndpoint) + response;
    if (id == u"arxiv_search")
        return u"arXiv sends the search terms from the model’s tool call to "_s + hostOf(endpoints.arxivEndpoint)
               + response;
    if (id == webSearchID)
        return u"Web search sends the search terms from the model’s tool call to "_s
               + trustedWebSearchHost.value_or(u"your configured gateway"_s) + response;
    return u"This tool sends the model’s tool query to a remote service. The response becomes part of this "
           "conversation."_s;
}

// Makes a web search call with a new identifier each time and a fixed query. The gateway note on
// the page quotes this phrase to the user, so the two texts must change together.
ToolCall ResearchToolsSettingsSection::testGatewayCall()
{
    return ToolCall{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), webSearchID,
                    u"{\"query\":\"Tessary gateway connection test\"}"_s, std::nullopt};
}

// The store pointer is dereferenced at once and must not be null, and the store must outlive this
// widget, which goes on using it. makeGatewayTools may be empty; testGateway() then reports the
// tool as disabled.
ResearchToolsSettingsSection::ResearchToolsSettingsSection(Dependencies dependencies, QWidget *parent)
    : QWidget(parent)
    , m_store(*dependencies.store)
    , m_makeGatewayTools(std::move(dependencies.makeGatewayTools))
    , m_privacyPolicy(std::move(dependencies.privacyPolicy))
{
    setObjectName(u"settings-research-tools"_s);

    // At the largest text sizes the tab is taller than a small window: it scrolls.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"settings-research-tools-scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Its controls are the Tab stops; the page scrolls to whichever has focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);

    buildToolsSection(layout);
    layout->addSpacing(16);
    buildGatewaySection(layout);
    layout->addSpacing(16);
    buildStatusRow(layout);
    layout->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);

    // The braced list compiles only while all these signals have the same pointer type, so a
    // signal with other parameters needs a connect of its own. They all lead to the full
    // refresh(), which makes the order of the store's changes unimportant to the widgets.
    for (auto signal :
         {&ToolSettingsStore::enabledToolIDsChanged, &ToolSettingsStore::consentedRemoteToolIDsChanged,
          &ToolSettingsStore::webSearchEndpointChanged, &ToolSettingsStore::trustedWebSearchHostChanged,
          &ToolSettingsStore::hasWebSearchCredentialChanged, &ToolSettingsStore::webSearchCredentialHostChanged})
        connect(&m_store, signal, this, &ResearchToolsSettingsSection::refresh);
    // The symbols follow the text size, which reaches the labels as a font change.
    m_credentialState->installEventFilter(this);
    // refresh() comes first because it chooses the credential symbol; restyle() then draws every
    // symbol again with the final fonts and colours, including those set while the page was still
    // being built.
    refresh();
    restyle();
}

ResearchToolsSettingsSection::~ResearchToolsSettingsSection() = default;

// The layout must already be installed on its widget, since parentWidget() supplies the parent for
// everything made here. The same holds for the other two build functions.
void ResearchToolsSettingsSection::buildToolsSection(QVBoxLayout *layout)
{
    QWidget *content = layout->parentWidget();
    layout->addWidget(settingsParts::sectionHeader(u"Research tools"_s, content));
    for (const ResearchTool &tool : researchTools()) {
        auto *toggle = new QCheckBox(tool.title, content);
        toggle->setObjectName(u"settings-tool-"_s + tool.id);
        // refresh() reads the identifier back from this property to match the check box with the
        // store, so the box needs no table beside it.
        toggle->setProperty(toolIDProperty, tool.id);
        toggle->setProperty(symbolProperty, tool.symbol);
        toggle->setAccessibleName(tool.title);
        ScaledTextStyleFont::apply(*toggle, TextStyle::body);
        // clicked, not toggled: only the user's own change asks for anything.
        connect(toggle, &QCheckBox::clicked, this, [this, id = tool.id](bool on) { toolToggled(id, on); });
        m_toggles.append(toggle);
        layout->addWidget(toggle);
    }
    QLabel *caption =
        settingsParts::captionText(u"Calculator and Time stay on this computer. Enabling Weather, Wikipedia, arXiv, or "
                                   "Web search lets the selected model send that tool’s query to the named service."_s,
                                   content);
    caption->setObjectName(u"settings-tools-caption"_s);
    layout->addWidget(caption);

    auto *privacy = new QPushButton(u"Read the Privacy Policy"_s, content);
    // Kept as a member because restyle() gives the link its colour again whenever the palette
    // changes.
    m_privacyLink = privacy;
    privacy->setObjectName(u"settings-tools-privacy-policy"_s);
    privacy->setFlat(true);
    // Without this, the Enter key in a dialog could press the link and open the browser.
    privacy->setAutoDefault(false);
    privacy->setCursor(Qt::PointingHandCursor);
    privacy->setAccessibleDescription(u"Opens the privacy policy in your web browser."_s);
    ScaledTextStyleFont::apply(*privacy, TextStyle::body);
    connect(privacy, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(m_privacyPolicy); });
    layout->addWidget(privacy, 0, Qt::AlignLeft);
}

// Builds the gateway controls from top to bottom: address, host confirmation, credential, test
// buttons, note and issue. Texts that depend on the store start empty here and are filled by the
// constructor's refresh().
void ResearchToolsSettingsSection::buildGatewaySection(QVBoxLayout *layout)
{
    QWidget *content = layout->parentWidget();
    layout->addWidget(settingsParts::sectionHeader(u"Web search gateway"_s, content));

    m_endpoint = new QLineEdit(content);
    m_endpoint->setObjectName(u"settings-web-search-endpoint"_s);
    m_endpoint->setPlaceholderText(u"https://search.example.com/api"_s);
    m_endpoint->setAccessibleName(u"Web search service URL"_s);
    m_endpoint->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    ScaledTextStyleFont::apply(*m_endpoint, TextStyle::body);
    // Every edit goes to the store at once; a changed host drops the confirmation there.
    connect(m_endpoint, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_store.setWebSearchEndpoint(text); });
    layout->addWidget(m_endpoint);

    auto *hostRow = new QHBoxLayout;
    hostRow->setSpacing(8);
    m_confirmHost = settingsParts::button(u"Confirm Gateway Host"_s, u"settings-confirm-gateway-host"_s, content);
    connect(m_confirmHost, &QPushButton::clicked, this, &ResearchToolsSettingsSection::confirmGatewayHost);
    hostRow->addWidget(m_confirmHost, 0, Qt::AlignVCenter);
    // The icon and text share one container, so refresh() can hide or show both with a single
    // call. The issue and status rows below work the same way.
    m_trustedHostRow = new QWidget(content);
    auto *trusted = new QHBoxLayout(m_trustedHostRow);
    trusted->setContentsMargins(0, 0, 0, 0);
    trusted->setSpacing(4);
    m_trustedHostIcon = new QLabel(m_trustedHostRow);
    setSymbol(*m_trustedHostIcon, u"checkmark.shield"_s);
    m_trustedHost = settingsParts::plainLabel(QString(), TextStyle::body, m_trustedHostRow);
    m_trustedHost->setObjectName(u"settings-trusted-gateway-host"_s);
    m_trustedHost->setForegroundRole(QPalette::PlaceholderText);
    m_trustedHostIcon->setForegroundRole(QPalette::PlaceholderText);
    trusted->addWidget(m_trustedHostIcon, 0, Qt::AlignVCenter);
    trusted->addWidget(m_trustedHost, 1, Qt::AlignVCenter);
    hostRow->addWidget(m_trustedHostRow, 1, Qt::AlignVCenter);
    hostRow->addStretch(0);
    layout->addLayout(hostRow);

    m_credential = new QLineEdit(content);
    m_credential->setObjectName(u"settings-web-search-credential"_s);
    SecretFieldAccessibility::protect(*m_credential);
    m_credential->setPlaceholderText(u"Credential"_s);
    m_credential->setAccessibleName(u"Web search credential"_s);
    m_credential->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    ScaledTextStyleFont::apply(*m_credential, TextStyle::body);
    // textChanged, unlike textEdited, also fires when the code clears the field, so Save & Test is
    // disabled again after a credential has been saved or removed.
    connect(m_credential, &QLineEdit::textChanged, this, &ResearchToolsSettingsSection::refresh);
    layout->addWidget(m_credential);

    auto *credentialRow = new QHBoxLayout;
    credentialRow->setSpacing(8);
    m_credentialStateIcon = new QLabel(content);
    m_credentialStateIcon->setForegroundRole(QPalette::PlaceholderText);
    m_credentialState = settingsParts::plainLabel(QString(), TextStyle::body, content);
    m_credentialState->setObjectName(u"settings-web-search-credential-state"_s);
    m_credentialState->setForegroundRole(QPalette::PlaceholderText);
    credentialRow->addWidget(m_credentialStateIcon, 0, Qt::AlignVCenter);
    credentialRow->addWidget(m_credentialState, 0, Qt::AlignVCenter);
    credentialRow->addStretch(1);
    m_progress = new QProgressBar(content);
    m_progress->setObjectName(u"settings-gateway-test-progress"_s);
    // An equal minimum and maximum of 0 makes the bar a busy indicator, as a gateway test has no
    // measurable progress.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(u"Testing the gateway"_s);
    m_progress->setVisible(false);
    credentialRow->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_saveAndTest = settingsParts::button(u"Save & Test"_s, u"settings-save-and-test-gateway"_s, content);
    m_testSavedKey = settingsParts::button(u"Test Saved Key"_s, u"settings-test-saved-gateway-key"_s, content);
    m_removeCredential =
        settingsParts::button(u"Remove Credential"_s, u"settings-remove-gateway-credential"_s, content);
    // "&" would make the next letter a mnemonic; the spoken name keeps the ampersand.
    m_saveAndTest->setText(u"Save && Test"_s);
    m_saveAndTest->setAccessibleName(u"Save & Test"_s);
    m_testSavedKey->setAccessibleName(m_testSavedKey->text());
    m_removeCredential->setAccessibleName(m_removeCredential->text());
    m_removeCredential->setAccessibleDescription(u"Deletes the web search credential from the keyring."_s);
    // The click handler returns at once and the coroutine carries on by itself, possibly beyond
    // the life of this widget. testGateway() therefore checks that the section still exists before
    // it touches a member again.
    connect(m_saveAndTest, &QPushButton::clicked, this, [this] { startDetached(saveAndTestGateway()); });
    connect(m_testSavedKey, &QPushButton::clicked, this, [this] { startDetached(testSavedGatewayKey()); });
    connect(m_removeCredential, &QPushButton::clicked, this, &ResearchToolsSettingsSection::removeGatewayCredential);
    credentialRow->addWidget(m_saveAndTest, 0, Qt::AlignVCenter);
    credentialRow->addWidget(m_testSavedKey, 0, Qt::AlignVCenter);
    credentialRow->addWidget(m_removeCredential, 0, Qt::AlignVCenter);
    layout->addLayout(credentialRow);

    // The quoted phrase is the query that testGatewayCall() sends.
    QLabel *note = settingsParts::captionText(
        u"The gateway accepts an API key issued by its operator, for web search only. Chat and image provider keys "
        "belong in the Providers tab. Testing sends the fixed phrase “Tessary gateway connection test” to the "
        "configured gateway; credentials stay in this computer’s keyring and never enter conversation history."_s,
        content);
    note->setObjectName(u"settings-gateway-note"_s);
    layout->addWidget(note);

    m_issueRow = new QWidget(content);
    auto *issue = new QHBoxLayout(m_issueRow);
    issue->setContentsMargins(0, 0, 0, 0);
    issue->setSpacing(4);
    m_issueIcon = new QLabel(m_issueRow);
    m_issueIcon->setForegroundRole(QPalette::PlaceholderText);
    setSymbol(*m_issueIcon, u"info.circle"_s);
    m_issue = settingsParts::captionText(QString(), m_issueRow);
    m_issue->setObjectName(u"settings-web-search-issue"_s);
    issue->addWidget(m_issueIcon, 0, Qt::AlignTop);
    issue->addWidget(m_issue, 1);
    layout->addWidget(m_issueRow);
}

void ResearchToolsSettingsSection::buildStatusRow(QVBoxLayout *layout)
{
    QWidget *content = layout->parentWidget();
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_restoreDefaults = settingsParts::button(u"Restore Tool Defaults"_s, u"settings-restore-tool-defaults"_s, content);
    connect(m_restoreDefaults, &QPushButton::clicked, this, &ResearchToolsSettingsSection::restoreToolDefaults);
    row->addWidget(m_restoreDefaults, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_statusRow = new QWidget(content);
    auto *status = new QHBoxLayout(m_statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(4);
    m_statusIcon = new QLabel(m_statusRow);
    m_statusText = settingsParts::captionText(QString(), m_statusRow);
    m_statusText->setObjectName(u"settings-tools-status"_s);
    m_statusText->setForegroundRole(QPalette::WindowText);
    status->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    status->addWidget(m_statusText, 1, Qt::AlignVCenter);
    // Stays hidden until report() stores a first status.
    m_statusRow->setVisible(false);
    row->addWidget(m_statusRow, 2, Qt::AlignVCenter);
    layout->addLayout(row);
}

// Returns the unsaved text exactly as typed, with any surrounding white space.
QString ResearchToolsSettingsSection::credentialDraft() const
{
    return m_credential->text();
}

// The check box has already changed when this runs, but the store has not. For a remote tool the
// closing refresh() therefore takes the tick away again while the question is open: ticking
// Weather opens the alert and leaves the box clear, and only Allow enables "weather" in the store
// and brings the tick back. Tools outside remoteToolIDs(), and any tool being switched off, go to
// the store directly.
void ResearchToolsSettingsSection::toolToggled(const QString &id, bool on)
{
    // A remote tool goes on only after the user allows it, every time: switching it off
    // withdrew the consent.
    if (on && ToolSettingsStore::remoteToolIDs().contains(id))
        presentConsent(id);
    else
        m_store.setToolEnabled(on, id);
    refresh();
}

void ResearchToolsSettingsSection::presentConsent(const QString &id)
{
    // Rejecting an open question runs its finished handler right here, which clears
    // m_pendingRemoteToolID. The new identifier must therefore be stored after this step, or it
    // would be lost and Allow would do nothing.
    if (m_consentAlert)
        m_consentAlert->reject();
    m_pendingRemoteToolID = id;
    auto *alert = new QMessageBox(this);
    m_consentAlert = alert;
    alert->setObjectName(u"settings-remote-tool-consent"_s);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Question);
    alert->setWindowTitle(u"Allow remote research?"_s);
    alert->setText(u"Allow remote research?"_s);
    alert->setInformativeText(remoteToolDisclosure(id, m_store.trustedWebSearchHost()));
    QPushButton *cancel = alert->addButton(QMessageBox::Cancel);
    QPushButton *allow = alert->addButton(u"Allow"_s, QMessageBox::AcceptRole);
    cancel->setObjectName(u"settings-remote-tool-consent-cancel"_s);
    allow->setObjectName(u"settings-remote-tool-consent-allow"_s);
    // Cancel answers both Enter and Escape, so a hasty key press does not give consent.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // A handler whose alert is no longer the current one does nothing, so an old question cannot
    // answer for a newer one. The alert can still be read here, because WA_DeleteOnClose deletes
    // it later from the event loop.
    connect(alert, &QMessageBox::finished, this, [this, alert, allow] {
        if (m_consentAlert != alert)
            return;
        m_consentAlert = nullptr;
        consentAnswered(alert->clickedButton() == allow);
    });
    fitMessageBoxTitle(*alert);
    alert->open();
}

// Takes the pending identifier and empties the member in one step, so one answer can enable at
// most one tool. A refusal leaves the store unchanged, and refresh() shows the box as the store
// has it.
void ResearchToolsSettingsSection::consentAnswered(bool allowed)
{
    const std::optional<QString> id = std::exchange(m_pendingRemoteToolID, std::nullopt);
    if (allowed && id)
        m_store.setToolEnabled(true, *id);
    refresh();
}

// The store checks the address and throws when it cannot accept it; either way the result goes
// through report(), whose refresh() also updates the trusted host row.
void ResearchToolsSettingsSection::confirmGatewayHost()
{
    try {
        m_store.confirmWebSearchHost();
    } catch (const std::exception &) {
        // The store's own reason is not shown: the user needs to know what to fix.
        report({u"Gateway URL is not a valid public HTTPS address."_s, true});
        return;
    }
    report({u"Gateway hostname confirmed."_s, false});
}

// Saves the draft, then tests the gateway with the stored settings. The two steps are separate: if
// the test fails, the credential stays saved and only the status shows the error. Nothing may use
// a member after the final co_await, since the section can be gone by then.
QCoro::Task<> ResearchToolsSettingsSection::saveAndTestGateway()
{
    // Trimming serves only the blank check below; the store receives the text as typed.
    const QString draft = m_credential->text();
    // A blank draft is nothing to save; only Remove Credential deletes the stored one.
    if (draft.trimmed().isEmpty()) {
        report({u"Enter a credential before saving."_s, true});
        co_return;
    }
    try {
        m_store.saveWebSearchCredential(draft);
    } catch (const TessaryError &error) {
        report({error.message(), true});
        co_return;
    }
    // Cleared only once saving has succeeded, so after a failure the user can try again without
    // typing the credential anew.
    m_credential->clear();
    co_await testGateway(u"Credential saved and gateway connection verified."_s);
}

QCoro::Task<> ResearchToolsSettingsSection::testSavedGatewayKey()
{
    co_await testGateway(u"Gateway connection verified."_s);
}

// Runs one search through the gateway and turns any error into a status. The message is taken by
// value because the coroutine may be suspended long after the caller's string is gone. A call made
// while a test is running ends without a report.
QCoro::Task<> ResearchToolsSettingsSection::testGateway(QString successMessage)
{
    if (m_isTestingGateway)
        co_return;
    setTesting(true);
    // Taken before the wait, this guarded pointer becomes null if the section is destroyed,
    // whereas "this" would simply dangle.
    const QPointer<ResearchToolsSettingsSection> self(this);
    Status outcome{successMessage, false};
    try {
        // Save & Test stays enabled while the gateway has an issue, so the issue has to be checked
        // here too. No request is made in that case, and the issue text becomes the reported
        // error.
        const std::optional<QString> issue = m_store.webSearchIssue();
        if (issue)
            throw ToolExecutionError::invalidArguments(*issue);
        const std::shared_ptr<RemoteToolExecuting> tools =
            m_makeGatewayTools ? m_makeGatewayTools(m_store.remoteToolConfiguration()) : nullptr;
        if (!tools)
            throw ToolExecutionError::disabled(webSearchID);
        QCoro::Task<QString> search = tools->execute(testGatewayCall(), CancellationToken());
        // The payload itself does not matter: an answer the tool can read is success.
        co_await std::move(search);
    } catch (const TessaryError &error) {
        outcome = {error.message(), true};
    } catch (const std::exception &) {
        outcome = {u"The gateway test failed."_s, true};
    }
    // The window may have closed meanwhile; the outcome then has nowhere to go.
    if (!self)
        co_return;
    // The catch blocks continue to this point, so the buttons become usable again after a failed
    // test just as after a successful one.
    setTesting(false);
    report(outcome);
}

// When the store cannot remove the credential, the draft is left as it was. On success the draft
// goes too, so no typed secret stays in the field.
void ResearchToolsSettingsSection::removeGatewayCredential()
{
    try {
        m_store.removeWebSearchCredential();
    } catch (const TessaryError &error) {
        report({error.message(), true});
        return;
    }
    m_credential->clear();
    report({u"Credential removed."_s, false});
}

// Neither reports nor refreshes by itself: the widgets follow through the store signals connected
// in the constructor.
void ResearchToolsSettingsSection::restoreToolDefaults()
{
    m_store.restoreDefaults();
}

// The status must be stored before refresh(), which reads it. Screen readers hear errors with a
// prefix, such as "Error. Enter a credential before saving.", and successes as they stand.
void ResearchToolsSettingsSection::report(Status status)
{
    m_status = status;
    AccessibilityAnnouncement::post(*this, status.isError ? u"Error. "_s + status.message : status.message);
    refresh();
}

void ResearchToolsSettingsSection::setTesting(bool testing)
{
    m_isTestingGateway = testing;
    refresh();
}

// Derives every value on the page from the store, the draft, the test flag and the status. It
// writes nothing to the store, so it may be called at any time once the page is built, also when
// nothing has changed. Setting a check box here does not emit clicked, so no consent question is
// opened.
void ResearchToolsSettingsSection::refresh()
{
    const std::optional<QString> issue = m_store.webSearchIssue();
    for (QCheckBox *toggle : std::as_const(m_toggles)) {
        const QString id = toggle->property(toolIDProperty).toString();
        const bool webSearch = id == webSearchID;
        // Web search appears off and disabled while the gateway has an issue, even if the store
        // still lists it as enabled. With "weather" and "web_search" enabled and an issue present,
        // only Weather is ticked; once the issue is gone, web search shows its tick again without
        // a click.
        toggle->setChecked(m_store.enabledToolIDs().contains(id) && !(webSearch && issue));
        toggle->setEnabled(!(webSearch && issue));
        toggle->setAccessibleDescription(webSearch && issue ? gatewayNotReadyHint : toolHint);
        toggle->setToolTip(toggle->accessibleDescription());
    }

    // Only a change from elsewhere (Restore Tool Defaults) rewrites the field under the cursor.
    if (m_endpoint->text() != m_store.webSearchEndpoint())
        m_endpoint->setText(m_store.webSearchEndpoint());

    const std::optional<QString> &trusted = m_store.trustedWebSearchHost();
    m_trustedHostRow->setVisible(trusted.has_value());
    m_trustedHost->setText(u"Trusted host: "_s + trusted.value_or(QString()));
    m_trustedHost->setAccessibleName(m_trustedHost->text());

    QString credentialState;
    QString credentialSymbol = u"shield"_s;
    // The order matters: a credential for the current host is looked for first, so the second
    // branch is reached only when one exists but does not belong to this host.
    if (m_store.hasCredentialForWebSearchHost()) {
        credentialState = u"Credential saved in keyring"_s;
        credentialSymbol = u"checkmark.shield"_s;
    } else if (m_store.hasWebSearchCredential()) {
        // Kept for the gateway it was saved for, and never sent anywhere else.
        credentialState = m_store.webSearchCredentialHost()
                              ? u"Credential saved for "_s + *m_store.webSearchCredentialHost()
                              : u"Credential saved for another gateway"_s;
    } else {
        credentialState = u"No credential saved"_s;
    }
    m_credentialState->setText(credentialState);
    m_credentialState->setAccessibleName(credentialState);
    setSymbol(*m_credentialStateIcon, credentialSymbol);

    m_progress->setVisible(m_isTestingGateway);
    // Saving needs just a draft that is not blank, while testing the saved key needs a gateway
    // without an issue. All three buttons are locked during a test, so the credential cannot be
    // changed from here while the test is using the gateway.
    m_saveAndTest->setEnabled(!m_credential->text().trimmed().isEmpty() && !m_isTestingGateway);
    m_testSavedKey->setEnabled(!issue && !m_isTestingGateway);
    m_removeCredential->setEnabled(m_store.hasWebSearchCredential() && !m_isTestingGateway);

    m_issueRow->setVisible(issue.has_value());
    m_issue->setText(issue.value_or(QString()));
    m_issue->setAccessibleName(issue ? u"Web search unavailable. "_s + *issue : QString());

    m_statusRow->setVisible(m_status.has_value());
    if (m_status) {
        m_statusText->setText(m_status->message);
        m_statusText->setAccessibleName((m_status->isError ? u"Error"_s : u"Success"_s) + u". "_s + m_status->message);
        setSymbol(*m_statusIcon, m_status->isError ? u"exclamationmark.triangle.fill"_s : u"checkmark.circle.fill"_s);
        // Needed because a new status may turn an error into a success or the reverse, and the
        // text and icon would keep the previous colour.
        restyle();
    }
}

// Draws a symbol in the label's own foreground colour and remembers its name. The same symbol is
// not drawn again, so a change of only colour or size has no effect here unless the remembered
// name is cleared first, as restyle() does.
void ResearchToolsSettingsSection::setSymbol(QLabel &label, const QString &symbol)
{
    if (label.property(symbolProperty).toString() == symbol && !label.pixmap().isNull())
        return;
    label.setProperty(symbolProperty, symbol);
    // All the icons take their size from the credential label's font, or from the section's own
    // font while that label does not exist yet. A font height of 20 gives an 18 pixel side; a
    // height of 13 would give 11 and is raised to 12.
    const QFontMetrics metrics(m_credentialState ? m_credentialState->font() : font());
    const int side = std::max(12, metrics.height() - 2);
    label.setPixmap(
        settingsParts::tintedSymbol(symbol, label.palette().color(label.foregroundRole()), side, devicePixelRatioF()));
}

// Applies the current palette and font to everything that does not follow them by itself. The
// status colours are set before the icons are drawn, since setSymbol() reads the colour from the
// label.
void ResearchToolsSettingsSection::restyle()
{
    if (m_status)
        settingsParts::setTextColor(*m_statusText, m_status->isError ? settingsParts::errorColor(palette())
                                                                     : palette().color(QPalette::WindowText));
    if (m_status)
        settingsParts::setTextColor(*m_statusIcon, m_status->isError ? settingsParts::errorColor(palette())
                                                                     : palette().color(QPalette::WindowText));
    for (QLabel *label : {m_trustedHostIcon, m_credentialStateIcon, m_issueIcon, m_statusIcon}) {
        const QString symbol = label->property(symbolProperty).toString();
        // Emptying the remembered name makes setSymbol() draw the icon again; otherwise it would
        // see the same symbol and return. A label that has no symbol yet stays empty.
        label->setProperty(symbolProperty, QString());
        if (!symbol.isEmpty())
            setSymbol(*label, symbol);
    }
    // A style sheet colours the link, since a borderless button would otherwise keep the
    // style's default text colour whatever the palette.
    setStyleSheetOnce(*m_privacyLink, u"QPushButton { border: none; padding: 0; text-align: left; color: %1; }"_s.arg(
                                          palette().color(QPalette::Link).name()));
    // The first check box stands for all, as they share one text style. value(0) gives null for an
    // empty list, and the section's font is used then.
    const int side = std::max(12, QFontMetrics(m_toggles.value(0) ? m_toggles.value(0)->font() : font()).height());
    for (QCheckBox *toggle : std::as_const(m_toggles)) {
        fitCheckBoxIndicator(*toggle);
        toggle->setIconSize(QSize(side, side));
        toggle->setIcon(settingsParts::tintedSymbol(toggle->property(symbolProperty).toString(),
                                                    palette().color(QPalette::WindowText), side, devicePixelRatioF()));
    }
}

// Only watches the font change and passes the event on, so the label still handles it normally.
bool ResearchToolsSettingsSection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_credentialState && event->type() == QEvent::FontChange)
        restyle();
    return QWidget::eventFilter(watched, event);
}

// The base class goes first. A new parent counts as well, because the section may inherit another
// palette and font from it.
void ResearchToolsSettingsSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::ParentChange)
        restyle();
}

} // namespace tessary
