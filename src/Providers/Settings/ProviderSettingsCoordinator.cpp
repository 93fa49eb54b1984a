/*
 * Each action here follows one path: change the provider settings store, await discovery where it
 * applies, await the catalog callback, then write one status line. The status comes last, so the
 * row speaks only once the rest has finished. Because an awaited call may outlast the window, the
 * actions test a guarded pointer after an await before touching members again. Drafts, statuses
 * and the testing set change only through small setters that emit a signal when the value really
 * differs.
 */
#include "ProviderSettingsCoordinator.h"

#include "OpenAICompatibleEndpoint.h"
#include "ProviderSettingsStore.h"
#include "TessaryError.h"
#include "UserDefaults.h"

#include <QPointer>
#include <QThread>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The failing call's own message; a foreign exception gets a generic sentence.
QString currentErrorText()
{
    // Call it only inside a catch block: outside one, std::current_exception() is null and there
    // is no error to describe.
    return errorMessage(std::current_exception());
}

// Sets the provider's entry; false when it already held that value, so nothing is announced.
template <class Value>
bool storeIfChanged(QHash<ProviderID, Value> &values, ProviderID provider, const Value &value)
{
    // A missing entry counts as a change, even for an empty value. Storing "" for a provider with
    // no entry inserts it and returns true; storing "" a second time returns false.
    const auto found = values.constFind(provider);
    if (found != values.constEnd() && *found == value)
        return false;
    values.insert(provider, value);
    return true;
}

} // namespace

ProviderSettingsCoordinator::ProviderSettingsCoordinator(ProviderSettingsStore &settings, Discover discover,
                                                         CatalogDidChange catalogDidChange, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_discover(std::move(discover))
    , m_catalogDidChange(std::move(catalogDidChange))
{
    // Goes straight into the hash without a signal, since nothing can be connected to an object
    // still under construction.
    if (const auto &saved = m_settings.openAICompatibleBaseURL())
        m_baseURLDrafts.insert(ProviderID::openAICompatible, *saved);
}

ProviderSettingsCoordinator::~ProviderSettingsCoordinator() = default;

QString ProviderSettingsCoordinator::modelCount(qsizetype count)
{
    return QString::number(count) + (count == 1 ? u" model"_s : u" models"_s);
}

std::optional<ProviderSettingsStatus> ProviderSettingsCoordinator::status(ProviderID provider) const
{
    // No entry means that no action has reported on this provider yet, which is different from a
    // status with an empty message.
    const auto found = m_statuses.constFind(provider);
    if (found == m_statuses.constEnd())
        return std::nullopt;
    return *found;
}

QString ProviderSettingsCoordinator::credentialDraft(ProviderID provider) const
{
    return m_drafts.value(provider);
}

QString ProviderSettingsCoordinator::baseURLDraft(ProviderID provider) const
{
    // An entry wins even when it is empty: a user who clears the field sees "" and not the saved
    // URL coming back. The fallback below serves a URL that reached the store after this object
    // was built without one.
    const auto found = m_baseURLDrafts.constFind(provider);
    if (found != m_baseURLDrafts.constEnd())
        return *found;
    if (provider == ProviderID::openAICompatible)
        return m_settings.openAICompatibleBaseURL().value_or(QString());
    return QString();
}

void ProviderSettingsCoordinator::setCredentialDraft(ProviderID provider, const QString &text)
{
    if (storeIfChanged(m_drafts, provider, text))
        Q_EMIT draftsChanged();
}

void ProviderSettingsCoordinator::setBaseURLDraft(ProviderID provider, const QString &text)
{
    if (storeIfChanged(m_baseURLDrafts, provider, text))
        Q_EMIT baseURLDraftsChanged();
}

void ProviderSettingsCoordinator::setStatus(ProviderID provider, const ProviderSettingsStatus &status)
{
    // Kind and text are both compared, so repeating the same result announces nothing, while the
    // same text with another kind does.
    if (storeIfChanged(m_statuses, provider, status))
        Q_EMIT statusesChanged();
}

void ProviderSettingsCoordinator::setTesting(ProviderID provider, bool testing)
{
    // Membership in the set is the flag itself; when it already matches the wanted state there is
    // nothing to announce.
    if (m_testingProviders.contains(provider) == testing)
        return;
    if (testing)
        m_testingProviders.insert(provider);
    else
        m_testingProviders.remove(provider);
    Q_EMIT testingProvidersChanged();
}

QCoro::Task<> ProviderSettingsCoordinator::notifyCatalog()
{
    if (!m_catalogDidChange)
        co_return;
    try {
        // Awaited, so that the caller's status appears after the workspaces have reloaded. Nothing
        // below this point touches a member, as the coordinator may be gone by then.
        co_await m_catalogDidChange();
    } catch (const std::exception &) {
        // A workspace that cannot reload keeps its list; the change itself is done.
    }
}

QCoro::Task<> ProviderSettingsCoordinator::setEnabled(bool on, ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // A QPointer turns null when its object is destroyed. After a co_await, `this` may dangle, so
    // `self` is tested first; the other actions do the same.
    const QPointer<ProviderSettingsCoordinator> self(this);
    m_settings.setEnabled(on, provider);
    // Read before the await, so the status describes this switch and not a change made while the
    // workspaces reload. For example, switching on a cloud provider without consent returns early
    // in the store, leaves `enabled` false and gives the "Allow data sharing" failure.
    const bool enabled = m_settings.enabledProviders().contains(provider);
    co_await notifyCatalog();
    if (!self)
        co_return;
    // The line says what the switch did, not what was asked: the store refuses a cloud
    // provider without consent and keeps the local bridge on.
    if (on && enabled)
        setStatus(provider, ProviderSettingsStatus::success(u"Provider enabled."_s));
    else if (on)
        setStatus(provider, ProviderSettingsStatus::failure(u"Allow data sharing before enabling this provider."_s));
    else if (!enabled)
        setStatus(provider,
                  ProviderSettingsStatus::success(u"Provider disabled and data sharing permission withdrawn."_s));
    else
        setStatus(provider, ProviderSettingsStatus::failure(u"The local provider stays enabled."_s));
}

QCoro::Task<> ProviderSettingsCoordinator::allowDataSharing(ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QPointer<ProviderSettingsCoordinator> self(this);
    // The store records consent and enables the provider in this one call, so a single catalog
    // notice covers both.
    m_settings.allowDataSharing(provider);
    co_await notifyCatalog();
    if (self)
        setStatus(provider, ProviderSettingsStatus::success(u"Data sharing allowed. Provider enabled."_s));
}

QCoro::Task<> ProviderSettingsCoordinator::denyDataSharing(ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QPointer<ProviderSettingsCoordinator> self(this);
    // For a cloud provider this also takes it out of the enabled set, which is why the catalog is
    // told.
    m_settings.denyDataSharing(provider);
    co_await notifyCatalog();
    if (self)
        setStatus(provider, ProviderSettingsStatus::success(u"Provider remains disabled. No data will be sent."_s));
}

QCoro::Task<> ProviderSettingsCoordinator::removeCredential(ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QPointer<ProviderSettingsCoordinator> self(this);
    try {
        // If the keyring refuses, the draft stays as typed and the catalog is not told, because
        // the store changes its own state only after the keyring has succeeded.
        co_await m_settings.removeCredential(provider);
    } catch (const std::exception &) {
        if (self)
            setStatus(provider, ProviderSettingsStatus::failure(currentErrorText()));
        co_return;
    }
    if (!self)
        co_return;
    setCredentialDraft(provider, QString());
    co_await notifyCatalog();
    if (self)
        setStatus(provider, ProviderSettingsStatus::success(u"Credential removed."_s));
}

QCoro::Task<> ProviderSettingsCoordinator::saveCredential(ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QPointer<ProviderSettingsCoordinator> self(this);
    const QString trimmed = credentialDraft(provider).trimmed();
    // A blank draft never reaches the store, which would take it as a removal.
    if (trimmed.isEmpty()) {
        setStatus(provider, ProviderSettingsStatus::failure(u"Enter a credential before saving."_s));
        co_return;
    }
    try {
        // A failure here returns before the draft is cleared, so the user can try again without
        // typing the key anew.
        co_await m_settings.saveCredential(trimmed, provider);
    } catch (const std::exception &) {
        if (self)
            setStatus(provider, ProviderSettingsStatus::failure(currentErrorText()));
        co_return;
    }
    if (!self)
        co_return;
    setCredentialDraft(provider, QString());
    // Discovery is skipped without consent: the store refuses to read out a key for such a
    // provider. The key itself is kept, and the catalog is still told because the set of providers
    // with a key may have grown.
    if (m_settings.authorization(provider) != ProviderDataSharingAuthorization::granted) {
        co_await notifyCatalog();
        if (self)
            setStatus(provider, ProviderSettingsStatus::success(u"Credential saved in keyring. Allow data sharing and "
                                                                "enable this provider before connecting."_s));
        co_return;
    }
    // Empty means that discovery failed or is not set up; zero means that it ran and found
    // nothing, which reads "Found 0 models." The key is already stored by now, so a failed
    // discovery changes only the wording and the status stays a success.
    std::optional<qsizetype> found;
    try {
        if (m_discover)
            found = (co_await m_discover(provider)).size();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    // Comes after discovery, so the workspaces reload when the fresh search is over, and runs even
    // if that search failed.
    co_await notifyCatalog();
    if (!self)
        co_return;
    if (found)
        setStatus(provider, ProviderSettingsStatus::success(u"Credential saved in keyring. Found "_s
                                                            + modelCount(*found) + u"."_s));
    else
        setStatus(provider, ProviderSettingsStatus::success(u"Credential saved in keyring. The live catalog could not "
                                                            "be refreshed; use Test Connection to retry."_s));
}

QString ProviderSettingsCoordinator::storeBaseURLDraft()
{
    // Everything that can reject the text runs before the first write. A bad URL therefore leaves
    // the store, the defaults and the draft as they were.
    const OpenAICompatibleEndpoint endpoint(baseURLDraft(ProviderID::openAICompatible));
    const QString display = endpoint.displayBaseURL();
    // This setter changes only the value in memory and announces it; the next line is what makes
    // it last beyond this run.
    m_settings.setOpenAICompatibleBaseURL(display);
    m_settings.defaults().setString(ProviderSettingsStore::openAICompatibleBaseURLKey(), display);
    // Replaces the typed text with the normalised form, so the field shows exactly what was
    // stored.
    setBaseURLDraft(ProviderID::openAICompatible, display);
    return display;
}

QCoro::Task<> ProviderSettingsCoordinator::saveBaseURL(ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Any other provider is ignored without a status, as only this one has an editable base URL.
    if (provider != ProviderID::openAICompatible)
        co_return;
    const QPointer<ProviderSettingsCoordinator> self(this);
    QString display;
    try {
        // Nothing has been awaited yet, so the handler below may use members without testing
        // `self`.
        display = storeBaseURLDraft();
    } catch (const std::exception &) {
        setStatus(provider, ProviderSettingsStatus::failure(currentErrorText()));
        co_return;
    }
    // As in saveCredential, empty stands for a discovery that gave no answer. The URL is already
    // saved, so none of the three outcomes below is a failure.
    std::optional<qsizetype> found;
    try {
        if (m_discover)
            found = (co_await m_discover(provider)).size();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    co_await notifyCatalog();
    if (!self)
        co_return;
    if (found)
        setStatus(provider,
                  ProviderSettingsStatus::success(u"Saved "_s + display + u". Found "_s + modelCount(*found) + u"."_s));
    else if (!m_settings.enabledProviders().contains(provider))
        // Test Connection stays off until the provider is on: it cannot be the way to retry.
        setStatus(provider, ProviderSettingsStatus::success(u"Saved "_s + display + u". Enable "_s
                                                            + displayName(provider) + u" to load its models."_s));
    else
        setStatus(provider, ProviderSettingsStatus::success(u"Saved "_s + display
                                                            + u". Catalog refresh failed; use Test Connection to "
                                                              "retry."_s));
}

QCoro::Task<> ProviderSettingsCoordinator::testConnection(ProviderID provider)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const QPointer<ProviderSettingsCoordinator> self(this);
    // Raised before the first await, so the row shows the test at once. Each early return that
    // still has the coordinator must lower it again, or the row would stay in its testing state.
    setTesting(provider, true);
    setStatus(provider, ProviderSettingsStatus::working(u"Checking model discovery…"_s));
    if (provider == ProviderID::openAICompatible) {
        try {
            // The typed URL is stored first, so that the check is about what the field shows and
            // not about an earlier saved address. A rejected URL ends the test before discovery
            // starts.
            storeBaseURLDraft();
        } catch (const std::exception &) {
            setStatus(provider, ProviderSettingsStatus::failure(currentErrorText()));
            setTesting(provider, false);
            co_return;
        }
    }
    qsizetype count = 0;
    try {
        // Thrown into the handler below on purpose, so that a missing discovery function also ends
        // in a failure status with the flag lowered.
        if (!m_discover)
            throw std::runtime_error("no discovery");
        count = (co_await m_discover(provider)).size();
    } catch (const std::exception &) {
        if (self) {
            setStatus(provider, ProviderSettingsStatus::failure(currentErrorText()));
            setTesting(provider, false);
        }
        co_return;
    }
    if (!self)
        co_return;
    co_await notifyCatalog();
    if (!self)
        co_return;
    const QString models = modelCount(count);
    // What a successful discovery proves differs by provider. With 3 models, this first group
    // reads "Catalog ready with 3 models" and adds that the credential is still unproven, while
    // the default case says "Connected. Found 3 models."
    switch (provider) {
    case ProviderID::localMLX:
    case ProviderID::appleIntelligence:
    case ProviderID::perplexity:
    case ProviderID::huggingFace:
        setStatus(provider, ProviderSettingsStatus::success(u"Catalog ready with "_s + models
                                                            + u". The credential is verified when you make a "
                                                              "request."_s));
        break;
    case ProviderID::localKelvo:
        // Only here does an empty list count as a failure, although discovery itself did not
        // throw. The default case would report "Found 0 models." as a success.
        if (count > 0)
            setStatus(provider, ProviderSettingsStatus::success(u"Local catalog found "_s + models
                                                                + u". This does not verify every local service."_s));
        else
            setStatus(provider, ProviderSettingsStatus::failure(
                                    u"No local models were found. Start the local services and try again."_s));
        break;
    default:
        setStatus(provider, ProviderSettingsStatus::success(u"Connected. Found "_s + models + u"."_s));
        break;
    }
    // Lowered after the final status is set, so the row never leaves the testing state while still
    // showing the "Checking" line.
    setTesting(provider, false);
}

} // namespace tessary
