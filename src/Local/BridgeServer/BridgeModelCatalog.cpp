/*
 * Asks the upstream model server which models it has, what they can do and which are loaded, and
 * asks it to unload one. The work is asynchronous: an HTTP request goes out, its reply is reduced
 * to plain values, and the caller's callback gets them. Ollama needs a second round, one detail
 * request for each model whose capabilities are not yet held, and the list is handed over when the
 * last of these has ended. Other servers are asked once, through the OpenAI-style list. If the
 * catalog is destroyed while a request is out, the callback is not run.
 */
#include "BridgeModelCatalog.h"

#include "HTTPUpstreamRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace tessary {

namespace {

using namespace std::chrono_literals;

constexpr qint64 listBytes = 8'388'608;
constexpr qint64 showBytes = 4'194'304;

// Both time limits are two seconds, so a server that is down or silent soon counts as a failure
// instead of holding up the caller's answer. The byte limit differs by request because a model
// list can be larger than one model's details.
HTTPUpstreamRequest::Options quickRequest(qint64 maximumBytes)
{
    HTTPUpstreamRequest::Options options;
    options.connectTimeout = 2000ms;
    options.idleTimeout = 2000ms;
    options.maximumBodyBytes = maximumBytes;
    return options;
}

// Text that is not JSON, or whose top level is an array, gives an empty object. Lookups then yield
// empty values, so callers that must tell a malformed reply from an empty list have to check for
// the expected key themselves.
QJsonObject objectOf(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}

// A completed exchange is not enough: an error status such as 404 also arrives as a reply, so the
// status must lie in 200 to 299 too.
bool succeeded(const HTTPUpstreamRequest::Result &result)
{
    return result.ok && result.status >= 200 && result.status <= 299;
}

} // namespace

BridgeModelCatalog::BridgeModelCatalog(const BridgeConfiguration &configuration, QObject *parent)
    : QObject(parent)
    , m_configuration(configuration)
{}

quint64 BridgeModelCatalog::memoryRequirement(qint64 size)
{
    // Sizes of zero or less, among them the -1 that marks an unreported size, give 0, meaning no
    // estimate. This also keeps a negative number from turning into a huge one in the unsigned
    // cast below.
    if (size <= 0)
        return 0;
    const quint64 bytes = quint64(size);
    // The file size plus a quarter, in whole bytes: 4,000,000,000 gives 5,000,000,000. The sum
    // cannot overflow, as the largest qint64 plus a quarter still fits in a quint64.
    return bytes + bytes / 4;
}

QString BridgeModelCatalog::canonicalName(const QString &name)
{
    // Only a colon after the last slash starts a tag; an earlier one may belong to a host's port.
    // So "localhost:5000/llama" becomes "localhost:5000/llama:latest", while "llama:8b" stays as
    // it is. Without a slash the index is -1 and the search starts at 0.
    const qsizetype slash = name.lastIndexOf(u'/');
    return name.indexOf(u':', slash + 1) < 0 ? name + QStringLiteral(":latest") : name;
}

void BridgeModelCatalog::models(std::function<void(bool, QList<Model>)> done)
{
    if (m_configuration.upstreamKind == BridgeConfiguration::UpstreamKind::ollama)
        ollamaModels(std::move(done));
    else
        openAIModels(std::move(done));
}

void BridgeModelCatalog::ollamaModels(std::function<void(bool, QList<Model>)> done)
{
    QPointer<BridgeModelCatalog> self(this);
    HTTPUpstreamRequest::fetch(
        this, m_configuration.upstreamEndpoint(QStringLiteral("/api/tags")), "GET", {}, quickRequest(listBytes),
        [self, done](HTTPUpstreamRequest::Result result) {
            if (!self)
                return;
            if (!succeeded(result)) {
                done(false, {});
                return;
            }
            struct Pending {
                QList<Model> models;
                int waiting = 0;
                std::function<void(bool, QList<Model>)> done;
            };
            // Shared by the callbacks of all the detail requests, so it lives until the last of
            // them is gone. With three models of which one is already known, waiting reaches 2 and
            // the second reply to arrive hands over the list.
            auto pending = std::make_shared<Pending>();
            pending->done = done;
            QList<QString> keys;
            const QJsonArray entries = objectOf(result.body).value(QStringLiteral("models")).toArray();
            for (const QJsonValue &entry : entries) {
                const QJsonObject object = entry.toObject();
                const QString name = object.value(QStringLiteral("name")).toString();
                if (name.isEmpty())
                    continue;
                if (pending->models.size() >= maximumModels)
                    break;
                Model model;
                model.name = name;
                const QJsonValue size = object.value(QStringLiteral("size"));
                // -1 stands for a size the server did not give, which keeps it apart from a real
                // number.
                model.size = size.isDouble() ? qint64(size.toDouble()) : -1;
                pending->models.append(model);
                // The digest is part of the key, so a model pulled again under the same name with
                // other content is asked anew. Keys and models are appended together and must stay
                // in step, since the loop below pairs them by index.
                keys.append(name + u'@' + object.value(QStringLiteral("digest")).toString());
            }
            // What a model can do comes from its details, asked once per version of its files.
            for (qsizetype index = 0; index < pending->models.size(); ++index) {
                const QString key = keys[index];
                if (self->m_capabilities.contains(key)) {
                    pending->models[index].capabilities = self->m_capabilities.value(key);
                    continue;
                }
                ++pending->waiting;
                const QByteArray body =
                    QJsonDocument(QJsonObject{{QStringLiteral("model"), pending->models[index].name}})
                        .toJson(QJsonDocument::Compact);
                // Replies may come in any order. Each writes to its own index, which stays valid
                // because the list no longer grows or shrinks, so the server's order is kept.
                HTTPUpstreamRequest::fetch(
                    self, self->m_configuration.upstreamEndpoint(QStringLiteral("/api/show")), "POST", body,
                    quickRequest(showBytes), [self, pending, index, key](HTTPUpstreamRequest::Result shown) {
                        if (!self)
                            return;
                        if (succeeded(shown)) {
                            QStringList capabilities;
                            for (const QJsonValue &capability :
                                 objectOf(shown.body).value(QStringLiteral("capabilities")).toArray()) {
                                if (capability.isString())
                                    capabilities.append(capability.toString());
                            }
                            // Only a successful reply is remembered. After a failure the model is
                            // still listed, with no capabilities filled in, and the next listing
                            // asks for its details again.
                            self->m_capabilities.insert(key, capabilities);
                            pending->models[index].capabilities = capabilities;
                        }
                        // Counted down on failure as well, or one failed detail request would keep
                        // the whole list from being delivered.
                        if (--pending->waiting == 0)
                            pending->done(true, pending->models);
                    });
            }
            // With an empty list, or when all capabilities were already held, no detail request is
            // out to deliver the result, so it is done here.
            if (pending->waiting == 0)
                pending->done(true, pending->models);
        });
}

void BridgeModelCatalog::openAIModels(std::function<void(bool, QList<Model>)> done)
{
    QPointer<BridgeModelCatalog> self(this);
    HTTPUpstreamRequest::fetch(
        this, m_configuration.upstreamEndpoint(QStringLiteral("/v1/models")), "GET", {}, quickRequest(listBytes),
        [self, done](HTTPUpstreamRequest::Result result) {
            if (!self)
                return;
            if (!succeeded(result)) {
                done(false, {});
                return;
            }
            QList<Model> models;
            const QJsonArray entries = objectOf(result.body).value(QStringLiteral("data")).toArray();
            for (const QJsonValue &entry : entries) {
                const QJsonObject object = entry.toObject();
                const QString id = object.value(QStringLiteral("id")).toString();
                // Once the limit is reached the remaining entries are passed over, and the
                // shortened list still counts as a success.
                if (id.isEmpty() || models.size() >= maximumModels)
                    continue;
                Model model;
                model.name = id;
                // llama.cpp's server gives the size of the model's file.
                const QJsonValue size = object.value(QStringLiteral("meta")).toObject().value(QStringLiteral("size"));
                model.size = size.isDouble() ? qint64(size.toDouble()) : -1;
                models.append(model);
            }
            done(true, models);
        });
}

void BridgeModelCatalog::residentModels(std::function<void(std::optional<QStringList>)> done)
{
    if (m_configuration.upstreamKind != BridgeConfiguration::UpstreamKind::ollama) {
        // Other servers are not asked what they have loaded, so the answer is an empty list. It is
        // queued so that the callback runs after this method has returned, and it is dropped if
        // the catalog is destroyed first.
        QMetaObject::invokeMethod(
            this, [done] { done(QStringList()); }, Qt::QueuedConnection);
        return;
    }
    QPointer<BridgeModelCatalog> self(this);
    HTTPUpstreamRequest::fetch(this, m_configuration.upstreamEndpoint(QStringLiteral("/api/ps")), "GET", {},
                               quickRequest(listBytes), [self, done](HTTPUpstreamRequest::Result result) {
                                   if (!self)
                                       return;
                                   if (!succeeded(result)) {
                                       done(std::nullopt);
                                       return;
                                   }
                                   const QJsonObject object = objectOf(result.body);
                                   // An absent list means the state is unknown and must not pass
                                   // for "nothing is loaded", so it gives no value, whereas an
                                   // empty array gives an empty list.
                                   if (!object.value(QStringLiteral("models")).isArray()) {
                                       done(std::nullopt);
                                       return;
                                   }
                                   QStringList names;
                                   for (const QJsonValue &entry : object.value(QStringLiteral("models")).toArray()) {
                                       const QJsonObject model = entry.toObject();
                                       const QString name = model.value(QStringLiteral("name")).toString();
                                       const double size = model.value(QStringLiteral("size")).toDouble();
                                       const double vram = model.value(QStringLiteral("size_vram")).toDouble();
                                       // A missing size reads as 0, so an entry counts as loaded
                                       // only if it reports some memory, in total or on the
                                       // graphics card. Repeated names are kept once.
                                       if (!name.isEmpty() && (size > 0 || vram > 0) && !names.contains(name))
                                           names.append(name);
                                   }
                                   done(names);
                               });
}

void BridgeModelCatalog::unload(const QString &name, std::function<void(bool)> done)
{
    // A generate request without a prompt and with a keep_alive of 0 makes Ollama drop the model
    // from memory without producing text.
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("keep_alive"), 0}, {QStringLiteral("model"), name}})
            .toJson(QJsonDocument::Compact);
    HTTPUpstreamRequest::Options options = quickRequest(65'536);
    // Allows a longer silence than the listing requests do, while the connect limit stays at two
    // seconds.
    options.idleTimeout = 5000ms;
    QPointer<BridgeModelCatalog> self(this);
    HTTPUpstreamRequest::fetch(this, m_configuration.upstreamEndpoint(QStringLiteral("/api/generate")), "POST", body,
                               options, [self, done](HTTPUpstreamRequest::Result result) {
                                   if (self)
                                       done(result.ok && result.status == 200);
                               });
}

} // namespace tessary
