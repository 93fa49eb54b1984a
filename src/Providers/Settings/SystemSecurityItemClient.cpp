#include "SystemSecurityItemClient.h"

#include "EventLoop.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcKeyring, "tessary.keyring")

const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString secretsInterface = QStringLiteral("org.freedesktop.Secret.Service");

// A keyring that has not answered by then is treated as absent; a long wait here would
// freeze start-up, which checks every provider.
constexpr int searchTimeoutMs = 5000;

using AttributeMap = QMap<QString, QString>;

void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<AttributeMap>();
        return true;
    }();
    Q_UNUSED(registered);
}

qint32 statusForBusError(const QString &errorName)
{
    static const QStringList unreachable{
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
        QStringLiteral("org.freedesktop.DBus.Error.NoNetwork"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
    };
    if (unreachable.contains(errorName) || errorName.startsWith(u"org.freedesktop.DBus.Error.Spawn."))
        return SecurityStatus::notAvailable;
    if (errorName == u"org.freedesktop.DBus.Error.AccessDenied")
        return SecurityStatus::authFailed;
    return SecurityStatus::internalComponent;
}

// The answer to a call sent without waiting; the awaiting coroutine resumes from the event loop.
// The state sits behind a shared pointer, as awaiters may be copied.
class PendingCallAnswer {
public:
    explicit PendingCallAnswer(const QDBusPendingCall &call)
        : m_call(std::make_shared<QDBusPendingCall>(call))
    {}

    bool await_ready() const { return m_call->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        auto *watcher = new QDBusPendingCallWatcher(*m_call);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, handle] {
            watcher->deleteLater();
            resumeFromEventLoop(handle);
        });
    }
    QDBusMessage await_resume() const { return m_call->reply(); }

private:
    std::shared_ptr<QDBusPendingCall> m_call;
};

bool isUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(data);
    return !decoder.hasError();
}

} // namespace

std::unique_ptr<QKeychain::Job> SystemSecurityItemClient::makeJob(JobKind kind, const QString &service)
{
    std::unique_ptr<QKeychain::Job> job;
    switch (kind) {
    case JobKind::read:
        job = std::make_unique<QKeychain::ReadPasswordJob>(service);
        break;
    case JobKind::write:
        job = std::make_unique<QKeychain::WritePasswordJob>(service);
        break;
    case JobKind::remove:
        job = std::make_unique<QKeychain::DeletePasswordJob>(service);
        break;
    }
    job->setAutoDelete(false);
    // Without a keyring QtKeychain would otherwise write the secret into a settings file.
    job->setInsecureFallback(false);
    return job;
}

SystemSecurityItemClient::SystemSecurityItemClient()
{
    registerTypes();
}

SystemSecurityItemClient::SystemSecurityItemClient(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    registerTypes();
}

QDBusMessage SystemSecurityItemClient::searchCall(const QString &service, const QString &account, const QString &type)
{
    const AttributeMap attributes{
        {QStringLiteral("xdg:schema"), itemSchema()},
        {QStringLiteral("server"), service},
        {QStringLiteral("user"), account},
        {QStringLiteral("type"), type},
    };
    QDBusMessage call =
        QDBusMessage::createMethodCall(secretsService, secretsPath, secretsInterface, QStringLiteral("SearchItems"));
    call << QVariant::fromValue(attributes);
    return call;
}

qint32 SystemSecurityItemClient::searchStatus(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCWarning(lcKeyring) << "keyring search failed:" << reply.errorName();
        return statusForBusError(reply.errorName());
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2 || reply.signature() != u"aoao") {
        qCWarning(lcKeyring) << "keyring search gave an unexpected reply:" << reply.signature();
        return SecurityStatus::internalComponent;
    }
    // Locked items are listed too: they exist, and searching never unlocks anything.
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return !unlocked.isEmpty() || !locked.isEmpty() ? SecurityStatus::success : SecurityStatus::itemNotFound;
}

const QStringList &SystemSecurityItemClient::itemTypes()
{
    // QtKeychain finds an item only when all four attributes match; "type" cannot be left
    // out (an item without it is invisible to a read), so each stored form is asked for.
    static const QStringList types{QStringLiteral("plaintext"), QStringLiteral("base64")};
    return types;
}

qint32 SystemSecurityItemClient::search(const QString &service, const QString &account)
{
    const QDBusConnection bus = this->bus();
    if (!bus.isConnected())
        return SecurityStatus::notAvailable;
    for (const QString &type : itemTypes()) {
        const qint32 status = searchStatus(bus.call(searchCall(service, account, type), QDBus::Block, searchTimeoutMs));
        if (status != SecurityStatus::itemNotFound)
            return status;
    }
    return SecurityStatus::itemNotFound;
}

QCoro::Task<QList<qint32>> SystemSecurityItemClient::searchAll(QString service, QStringList accounts)
{
    QList<qint32> statuses(accounts.size(), SecurityStatus::notAvailable);
    const QDBusConnection bus = this->bus();
    if (!bus.isConnected())
        co_return statuses;
    // Every question is on its way before the first answer is awaited: the keyring answers
    // them all in about the time of one, and the caller's thread never blocks on the bus.
    QList<QDBusPendingCall> calls;
    calls.reserve(accounts.size() * itemTypes().size());
    for (const QString &account : std::as_const(accounts)) {
        for (const QString &type : itemTypes())
            calls.append(bus.asyncCall(searchCall(service, account, type), searchTimeoutMs));
    }
    for (qsizetype index = 0; index < accounts.size(); ++index) {
        qint32 status = SecurityStatus::itemNotFound;
        for (qsizetype form = 0; form < itemTypes().size() && status == SecurityStatus::itemNotFound; ++form) {
            const QDBusMessage reply = co_await PendingCallAnswer(calls[index * itemTypes().size() + form]);
            status = searchStatus(reply);
        }
        statuses[index] = status;
    }
    co_return statuses;
}

SecurityItemRead SystemSecurityItemClient::read(const QString &service, const QString &account)
{
    const auto job = makeJob(JobKind::read, service);
    job->setKey(account);
    const qint32 status = runJob(*job);
    if (status != SecurityStatus::success)
        return {status, std::nullopt};
    return {status, static_cast<QKeychain::ReadPasswordJob &>(*job).binaryData()};
}

qint32 SystemSecurityItemClient::store(const QString &service, const QString &account, const QByteArray &data)
{
    const auto job = makeJob(JobKind::write, service);
    job->setKey(account);
    auto &write = static_cast<QKeychain::WritePasswordJob &>(*job);
    // Text is kept as text ("plaintext" items), so the keyring's own tools show it as typed.
    if (isUtf8(data))
        write.setTextData(QString::fromUtf8(data));
    else
        write.setBinaryData(data);
    return runJob(*job);
}

qint32 SystemSecurityItemClient::remove(const QString &service, const QString &account)
{
    const auto job = makeJob(JobKind::remove, service);
    job->setKey(account);
    return runJob(*job);
}

qint32 SystemSecurityItemClient::runJob(QKeychain::Job &job)
{
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    switch (job.error()) {
    case QKeychain::NoError:
        return SecurityStatus::success;
    case QKeychain::EntryNotFound:
        return SecurityStatus::itemNotFound;
    case QKeychain::CouldNotDeleteEntry:
        return SecurityStatus::ioError;
    case QKeychain::AccessDeniedByUser:
        return SecurityStatus::userCanceled;
    case QKeychain::AccessDenied:
        return SecurityStatus::authFailed;
    case QKeychain::NoBackendAvailable:
        return SecurityStatus::notAvailable;
    case QKeychain::NotImplemented:
        return SecurityStatus::unimplemented;
    case QKeychain::OtherError:
        break;
    }
    // A missing bus or keyring daemon surfaces as OtherError with a D-Bus text: look at the
    // bus to tell "no keyring" from a keyring that failed. The job's text is logged, never
    // shown: it is library detail, and it never holds the secret.
    qCWarning(lcKeyring) << "keyring call failed:" << job.errorString();
    // The call has asked the bus to start the service: one that still has no owner could not
    // be started (an activation that timed out), which is no keyring to the user either.
    if (!secretServiceReachable() || !secretServiceRuns())
        return SecurityStatus::notAvailable;
    // A keyring set up without a login collection has nowhere to put a new item.
    return hasDefaultCollection() ? SecurityStatus::internalComponent : SecurityStatus::noDefaultCollection;
}

bool SystemSecurityItemClient::hasDefaultCollection()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(secretsService, secretsPath, secretsInterface, QStringLiteral("ReadAlias"));
    call << QStringLiteral("default");
    const QDBusMessage reply = bus().call(call, QDBus::Block, searchTimeoutMs);
    // When the question itself fails, nothing is known: the failure stays a general one.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return true;
    const QDBusObjectPath collection = qdbus_cast<QDBusObjectPath>(reply.arguments().first());
    return collection.path() != u"/";
}

bool SystemSecurityItemClient::secretServiceRuns()
{
    if (!bus().isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << secretsService;
    const QDBusMessage owner = bus().call(call, QDBus::Block, searchTimeoutMs);
    return owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty()
           && owner.arguments().first().toBool();
}

bool SystemSecurityItemClient::secretServiceReachable()
{
    if (!bus().isConnected())
        return false;
    // Plain blocking calls: the interface helpers may spin the event loop in a GUI thread.
    auto ask = [this](const QString &method, const QVariantList &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), method);
        call.setArguments(arguments);
        return bus().call(call, QDBus::Block, searchTimeoutMs);
    };
    const QDBusMessage owner = ask(QStringLiteral("NameHasOwner"), {secretsService});
    if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty()
        && owner.arguments().first().toBool())
        return true;
    const QDBusMessage activatable = ask(QStringLiteral("ListActivatableNames"), {});
    return activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty()
           && activatable.arguments().first().toStringList().contains(secretsService);
}

} // namespace tessary
