/*
 * Answers the HTTP requests of an Ollama server from small JSON manifests on disk, so that a
 * model's speed, length and failures are set by its manifest. install() writes the manifests, and
 * handle() reads them again for each request, so changes show without a restart. A chat request
 * passes its checks in chat(), which picks the words to say and hands them to a ChatReply. That
 * object lives under the exchange and streams the tokens from timer, drain and event-loop calls,
 * then reports its end once through a callback. The resident list and the log are shared by the
 * handlers, and model names must be in canonical form before they are compared.
 */
#include "StandInOllama.h"

#include "ChatRequestRules.h"
#include "HTTPExchange.h"
#include "HTTPListener.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>

#include <time.h>

namespace tessary::test {

namespace {

// Relative to the models folder. manifestPath() and installed() both build on it, so what one
// writes the other finds.
const QString registry = QStringLiteral("manifests/registry.ollama.ai");

// The cast to 64 bits comes before the multiplication, so the seconds are scaled in 64-bit
// arithmetic whatever the width of tv_sec.
qint64 monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// "name" → library/name/latest, "ns/name:tag" → ns/name/tag.
QString manifestPath(const QString &modelsFolder, const QString &name)
{
    // Each part begins with a letter or digit, as in Ollama's own names, so none is "..".
    static const QRegularExpression pattern(
        QStringLiteral("^(?:([a-z0-9][a-z0-9._-]*)/)?([a-z0-9][a-z0-9._-]*)(?::([A-Za-z0-9_][A-Za-z0-9._-]*))?$"));
    // Capitals are accepted in the tag alone, and at most one slash is allowed: "a/b/c" does not
    // match and gives an empty path, which callers treat as an unknown name.
    const auto match = pattern.match(name);
    if (!match.hasMatch())
        return {};
    const QString space = match.captured(1).isEmpty() ? QStringLiteral("library") : match.captured(1);
    const QString tag = match.captured(3).isEmpty() ? QStringLiteral("latest") : match.captured(3);
    return QDir(modelsFolder).filePath(registry + u'/' + space + u'/' + match.captured(2) + u'/' + tag);
}

// Adds ":latest" to a name without a tag. The colon is looked for after the last slash, so one in
// an earlier part is not taken for a tag: "ns/name" becomes "ns/name:latest" and "name:7b" stays.
// An empty name becomes ":latest", which no installed model has, so requests without a model end
// in a 404.
QString canonical(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    return name.indexOf(u':', slash + 1) < 0 ? name + QStringLiteral(":latest") : name;
}

// The blank line ends the event, so the JSON must hold no raw line break; compact output keeps to
// that.
QByteArray sseEvent(const QByteArray &json)
{
    return "data: " + json + "\n\n";
}

// The arguments are spliced in as they are: `delta` and `finish` must already be JSON (null, or
// "stop" with its quotes), and `model` must need no escaping.
QByteArray chunkJson(const QByteArray &model, const QByteArray &delta, const QByteArray &finish)
{
    return R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,"model":")" + model
           + R"(","system_fingerprint":"fp_ollama","choices":[{"index":0,"delta":)" + delta + R"(,"finish_reason":)"
           + finish + "}]}";
}

// Built by QJsonDocument because this text comes from a user or a manifest and may hold quotes or
// line breaks that need escaping.
QByteArray contentDelta(const QString &text)
{
    return QJsonDocument(
               QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), text}})
        .toJson(QJsonDocument::Compact);
}

// The texts of a reply whose first `burstCharacters` go in pieces: those pieces, then each
// following word with the space before it.
QStringList burstTokens(const StandInOllamaModel &model, int &burstCount)
{
    // A burst longer than the reply is cut to the reply, which then has no words left to pace.
    const qsizetype burst = std::min<qsizetype>(model.burstCharacters, model.reply.size());
    const qsizetype piece = model.tokenBytes > 0 ? model.tokenBytes : 1'000;
    QStringList tokens;
    // With the reply "Hello big world", a burst of 5 and pieces of 2, this gives "He", "ll" and
    // "o", so burstCount is 3; the loop below adds " big" and " world".
    for (qsizetype at = 0; at < burst; at += piece)
        tokens.append(model.reply.mid(at, std::min(piece, burst - at)));
    burstCount = int(tokens.size());
    qsizetype at = burst;
    // Spaces are taken before the word, so the tokens joined together give the reply exactly, runs
    // of spaces included. Spaces at the very end form a last token of their own, and a burst that
    // stops inside a word leaves the rest of that word as the next token. Each round takes at
    // least one character, so the loop ends.
    while (at < model.reply.size()) {
        qsizetype end = at;
        while (end < model.reply.size() && model.reply[end] == u' ')
            ++end;
        while (end < model.reply.size() && model.reply[end] != u' ')
            ++end;
        tokens.append(model.reply.mid(at, end - at));
        at = end;
    }
    return tokens;
}

// One streamed reply: its tokens written as fast as the client takes them, or paced.
class ChatReply : public QObject {
public:
    // The exchange becomes the parent and deletes this object with itself, so nobody else may
    // delete it.
    ChatReply(HTTPExchange *exchange, QByteArray model, StandInOllama::Model behaviour, QStringList words, bool usage,
              std::function<void(bool)> ended, StandInOllama::WriteObserver observer)
        : QObject(exchange)
        , m_exchange(exchange)
        , m_model(std::move(model))
        , m_behaviour(behaviour)
        , m_words(std::move(words))
        , m_usage(usage)
        , m_ended(std::move(ended))
        , m_observer(std::move(observer))
    {
        // Generated tokens win over a burst: with `tokens` set, the burst settings are ignored and
        // m_burstTokens stays 0.
        if (m_behaviour.tokens <= 0 && m_behaviour.burstCharacters > 0) {
            m_words = burstTokens(m_behaviour, m_burstTokens);
            m_exactTokens = true;
        }
        QObject::connect(exchange, &HTTPExchange::clientGone, this, [this] { end(true); });
        // Refills the connection once the client has caught up. Paced replies are left to their
        // timer, or a fast client would get tokens ahead of the pace.
        QObject::connect(exchange, &HTTPExchange::drained, this, [this] {
            if (!paced())
                pump();
        });
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { pump(true); });
    }

    // Call once, after construction. A reply with a burst takes the pump() branch even when it has
    // a pace, because paced() is false until the burst is out. An unpaced short reply can finish,
    // and run the ended callback, before this returns.
    void start()
    {
        m_exchange->beginStream(200, "text/event-stream");
        // The role goes out first with empty content; it is not counted as a token.
        m_exchange->write(sseEvent(chunkJson(m_model, R"({"role":"assistant","content":""})", "null")));
        if (paced())
            m_timer.start(m_behaviour.paceMs);
        else
            pump();
    }

private:
    int tokenCount() const { return m_behaviour.tokens > 0 ? m_behaviour.tokens : int(m_words.size()); }
    // Whether the next token waits for the pace: a burst goes at once.
    bool paced() const { return m_behaviour.paceMs > 0 && m_next >= m_burstTokens; }

    QByteArray token(int index) const
    {
        // Burst tokens carry their own spaces, so none is added here.
        if (m_exactTokens)
            return contentDelta(m_words[index]);
        // These words were split at spaces, so each but the first gets one back.
        if (m_behaviour.tokens <= 0)
            return contentDelta((index ? QStringLiteral(" ") : QString()) + m_words[index]);
        // Generated text is plain ASCII without quotes, so it can go into the JSON below without
        // escaping.
        QByteArray text = m_behaviour.timestamps ? "T" + QByteArray::number(monotonicNanoseconds()) + ";"
                                                 : "tok" + QByteArray::number(index) + " ";
        // Pads short text and never cuts long text: token 3 with tokenBytes 10 is "tok3 " plus
        // five x, while tokenBytes 2 leaves "tok3 " whole.
        if (text.size() < m_behaviour.tokenBytes)
            text.append(QByteArray(m_behaviour.tokenBytes - text.size(), 'x'));
        return R"({"role":"assistant","content":")" + text + "\"}";
    }

    // Paced tokens go only when the pace's timer says; a drained buffer or a queued call
    // after the burst sends nothing.
    void pump(bool onPace = false)
    {
        // Calls queued on the event loop can still arrive after end(), so a finished reply must be
        // turned away here.
        if (m_done || !m_exchange || (paced() && !onPace))
            return;
        const int count = tokenCount();
        // Taken before the loop, which moves m_next and can so change paced(). False here and true
        // afterwards means that this very call sent the last piece of the burst.
        const bool pacedNow = paced();
        QByteArray batch;
        while (m_next < count) {
            batch += sseEvent(chunkJson(m_model, token(m_next++), "null"));
            // A paced call sends one token. A burst stops at its last piece, so that the pause can
            // follow. Otherwise events gather into writes of about 64 KiB, which saves a write for
            // each token.
            if (pacedNow || paced() || batch.size() >= 65'536)
                break;
        }
        // The batch is empty when there are no tokens left, as in a reply of none or a later call
        // on an endless one; the observer then hears nothing.
        if (!batch.isEmpty()) {
            m_exchange->write(batch);
            m_exchange->flush();
            if (m_observer)
                m_observer(m_next, count, false);
        }
        if (m_next < count) {
            // Goes on through the event loop rather than a direct loop, so other requests and a
            // closing client are noticed in between. With 256 KiB or more still unsent nothing is
            // queued, and the drained signal resumes the work; this bounds the memory a slow
            // client costs.
            if (!paced()) {
                if (m_exchange->pendingBytes() < 262'144)
                    QTimer::singleShot(0, this, [this] { pump(); });
            } else if (!pacedNow) {
                // The burst is out: the paced tokens follow after the pause.
                QTimer::singleShot(m_behaviour.pauseMs, this, [this] {
                    // The first paced token goes right after the pause, and the timer spaces the
                    // others. Without a pace this branch is not reached, so pauseMs then has no
                    // effect.
                    m_timer.start(m_behaviour.paceMs);
                    pump(true);
                });
            }
            return;
        }
        m_timer.stop();
        // Returns without end(), so the chat stays counted as open until the client leaves. This
        // comes before the error and early endings and overrides both.
        if (m_behaviour.endless)
            return;
        // The faulty endings send no finish reason, usage or "[DONE]", and the observer gets no
        // final call. If both are set, the error is still sent.
        if (!m_behaviour.errorAfterTokens.isEmpty() || m_behaviour.endsEarly) {
            if (!m_behaviour.errorAfterTokens.isEmpty())
                m_exchange->write(sseEvent(
                    QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                               QJsonObject{{QStringLiteral("message"), m_behaviour.errorAfterTokens},
                                                           {QStringLiteral("type"), QStringLiteral("api_error")},
                                                           {QStringLiteral("param"), QJsonValue()},
                                                           {QStringLiteral("code"), QJsonValue()}}}})
                        .toJson(QJsonDocument::Compact)));
            m_exchange->endStream();
            end(false);
            return;
        }
        QByteArray tail = sseEvent(chunkJson(m_model, "{}", "\"stop\""));
        // The prompt is always counted as 7 tokens: a reply of 5 reports 5 completion tokens and
        // 12 in total. This event follows the finish reason and precedes "[DONE]", with an empty
        // list of choices.
        if (m_usage)
            tail += sseEvent(
                R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":7,"completion_tokens":)"
                + QByteArray::number(count) + R"(,"total_tokens":)" + QByteArray::number(count + 7) + "}}");
        tail += "data: [DONE]\n\n";
        m_exchange->write(tail);
        m_exchange->endStream();
        // Told before end(), so an observer that asks for openChats() still finds this chat
        // counted.
        if (m_observer)
            m_observer(m_next, count, true);
        end(false);
    }

    // The first call decides: a client that closes after a complete reply is not counted as having
    // broken it off, and the owner's count of open chats drops once per reply.
    void end(bool byClient)
    {
        if (m_done)
            return;
        m_done = true;
        m_timer.stop();
        if (m_ended)
            m_ended(byClient);
    }

    QPointer<HTTPExchange> m_exchange;
    QByteArray m_model;
    StandInOllama::Model m_behaviour;
    QStringList m_words;
    bool m_usage;
    std::function<void(bool)> m_ended;
    StandInOllama::WriteObserver m_observer;
    QTimer m_timer;
    // Index of the next token, and so also the number already written.
    int m_next = 0;
    // Leading tokens exempt from the pace; 0 without a burst, which leaves paced() to paceMs
    // alone.
    int m_burstTokens = 0;
    bool m_exactTokens = false;
    bool m_done = false;
};

} // namespace

// The keys must match those in fromJson(), since a key that is missing there is silently read as a
// default.
QJsonObject StandInOllamaModel::toJson() const
{
    return {{QStringLiteral("size"), double(size)},
            {QStringLiteral("capabilities"), QJsonArray::fromStringList(capabilities)},
            {QStringLiteral("tokens"), tokens},
            {QStringLiteral("pace_ms"), paceMs},
            {QStringLiteral("token_bytes"), tokenBytes},
            {QStringLiteral("timestamps"), timestamps},
            {QStringLiteral("endless"), endless},
            {QStringLiteral("error_after_tokens"), errorAfterTokens},
            {QStringLiteral("ends_early"), endsEarly},
            {QStringLiteral("stays_resident"), staysResident},
            {QStringLiteral("refuses_unload"), refusesUnload},
            {QStringLiteral("reply"), reply},
            {QStringLiteral("burst_characters"), burstCharacters},
            {QStringLiteral("pause_ms"), pauseMs}};
}

// A missing key gives the struct's own default, so an empty object, as from a manifest without
// "stand_in", yields an ordinary working model.
StandInOllamaModel StandInOllamaModel::fromJson(const QJsonObject &object)
{
    StandInOllamaModel model;
    model.size = qint64(object.value(QStringLiteral("size")).toDouble(double(model.size)));
    // An absent list keeps the default capabilities, while an empty array means a model with none.
    if (object.value(QStringLiteral("capabilities")).isArray()) {
        model.capabilities.clear();
        for (const QJsonValue &value : object.value(QStringLiteral("capabilities")).toArray())
            model.capabilities.append(value.toString());
    }
    model.tokens = object.value(QStringLiteral("tokens")).toInt();
    model.paceMs = object.value(QStringLiteral("pace_ms")).toInt();
    model.tokenBytes = object.value(QStringLiteral("token_bytes")).toInt();
    model.timestamps = object.value(QStringLiteral("timestamps")).toBool();
    model.endless = object.value(QStringLiteral("endless")).toBool();
    model.errorAfterTokens = object.value(QStringLiteral("error_after_tokens")).toString();
    model.endsEarly = object.value(QStringLiteral("ends_early")).toBool();
    model.staysResident = object.value(QStringLiteral("stays_resident")).toBool();
    model.refusesUnload = object.value(QStringLiteral("refuses_unload")).toBool();
    model.reply = object.value(QStringLiteral("reply")).toString();
    model.burstCharacters = object.value(QStringLiteral("burst_characters")).toInt();
    model.pauseMs = object.value(QStringLiteral("pause_ms")).toInt();
    return model;
}

// Also served at /_standin/log, so a test can read it when the server runs in another process.
QJsonObject StandInOllama::Log::toJson() const
{
    QJsonArray bodies;
    for (const QJsonObject &body : chatBodies)
        bodies.append(body);
    return {{QStringLiteral("chat_requests"), chatRequests},
            {QStringLiteral("chats_closed_by_client"), chatsClosedByClient},
            {QStringLiteral("chat_bodies"), bodies},
            {QStringLiteral("unloads"), QJsonArray::fromStringList(unloads)}};
}

StandInOllama::StandInOllama(QString modelsFolder, QObject *parent)
    : QObject(parent)
    , m_modelsFolder(std::move(modelsFolder))
{
    HTTPServerPolicy policy;
    // Ollama itself answers whatever host a local client names.
    policy.requireOwnHost = false;
    policy.bodyLimit = [](const HTTPHead &) { return qint64(67'108'864); };
    // The handler holds a guarded pointer, so a request that arrives once this object is gone does
    // nothing.
    QPointer<StandInOllama> self(this);
    policy.handler = [self](HTTPExchange *exchange) {
        if (self)
            self->handle(exchange);
    };
    m_listener = new HTTPListener(std::move(policy), this);
}

StandInOllama::~StandInOllama() = default;

bool StandInOllama::listen(quint16 port)
{
    return m_listener->listen(port);
}

quint16 StandInOllama::port() const
{
    return m_listener->port();
}

// Asks the listener for its port on each call, so read it after listen().
QUrl StandInOllama::origin() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

// Replaces the whole list. Names are stored with their tag because the handlers compare them that
// way; they need not be installed.
void StandInOllama::setResident(const QStringList &names)
{
    m_resident.clear();
    for (const QString &name : names)
        m_resident.append(canonical(name));
}

QStringList StandInOllama::resident() const
{
    return m_resident;
}

// Takes precedence over the manifest, even when the reply given is empty. Chats already running
// keep the text they started with.
void StandInOllama::setReply(const QString &name, const QString &reply)
{
    m_replies.insert(canonical(name), reply);
}

// Overwrites an existing manifest of that name. False means a name that manifestPath() rejects, or
// a folder or file that could not be written.
bool StandInOllama::install(const QString &modelsFolder, const QString &name, const Model &model)
{
    const QString path = manifestPath(modelsFolder, name);
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QJsonObject manifest{{QStringLiteral("schemaVersion"), 2}, {QStringLiteral("stand_in"), model.toJson()}};
    return file.write(QJsonDocument(manifest).toJson()) > 0;
}

// Turns paths back into names, the reverse of manifestPath(): library/name/latest gives
// "name:latest" and ns/name/7b gives "ns/name:7b". A folder that does not exist gives an empty
// result.
QHash<QString, StandInOllama::Model> StandInOllama::installed(const QString &modelsFolder)
{
    QHash<QString, Model> models;
    const QString root = QDir(modelsFolder).filePath(registry);
    QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QStringList parts = QDir(root).relativeFilePath(path).split(u'/');
        // Files not exactly at namespace/name/tag are no manifests and are passed over.
        if (parts.size() != 3)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
        const QString space = parts[0] == u"library" ? QString() : parts[0] + u'/';
        models.insert(space + parts[1] + u':' + parts[2],
                      Model::fromJson(manifest.value(QStringLiteral("stand_in")).toObject()));
    }
    return models;
}

// Nothing is downloaded; the progress lines are fixed text. Success writes the default behaviour,
// replacing whatever an earlier install() gave this name.
int StandInOllama::pull(const QString &modelsFolder, const QString &name, QTextStream &out)
{
    out << "pulling manifest\n";
    if (name.startsWith(QStringLiteral("missing")) || manifestPath(modelsFolder, name).isEmpty()) {
        out << "Error: pull model manifest: file does not exist\n";
        return 1;
    }
    out << "pulling 6a0746a1ec1a... 100%\nverifying sha256 digest\nwriting manifest\n";
    if (!install(modelsFolder, name)) {
        out << "Error: could not write the manifest\n";
        return 1;
    }
    out << "success\n";
    return 0;
}

// Chooses by path alone, without looking at the HTTP method. A body that is not a JSON object
// reads as an empty one, which the model requests then answer with 404.
void StandInOllama::handle(HTTPExchange *exchange)
{
    const QString path = exchange->path();
    const QJsonObject body = QJsonDocument::fromJson(exchange->body()).object();
    const QHash<QString, Model> models = installed(m_modelsFolder);

    if (path == u"/api/tags") {
        QJsonArray list;
        QStringList names = models.keys();
        // A hash has no stable order, so the names are sorted to give the same list each time.
        names.sort();
        for (const QString &name : names)
            list.append(QJsonObject{{QStringLiteral("name"), name},
                                    {QStringLiteral("model"), name},
                                    {QStringLiteral("size"), double(models[name].size)},
                                    {QStringLiteral("digest"), QStringLiteral("sha256:%1").arg(qHash(name), 0, 16)},
                                    {QStringLiteral("modified_at"), QStringLiteral("2024-05-01T10:00:00Z")}});
        exchange->respondJSON(200, QJsonObject{{QStringLiteral("models"), list}});
    } else if (path == u"/api/ps") {
        QJsonArray list;
        for (const QString &name : std::as_const(m_resident)) {
            // A resident name that is not installed gets a default model here and is listed with
            // 400,000,000 bytes.
            const qint64 size = models.value(name).size;
            list.append(QJsonObject{{QStringLiteral("name"), name},
                                    {QStringLiteral("model"), name},
                                    {QStringLiteral("size"), double(size)},
                                    {QStringLiteral("size_vram"), 0}});
        }
        exchange->respondJSON(200, QJsonObject{{QStringLiteral("models"), list}});
    } else if (path == u"/api/show") {
        const QString name = canonical(body.value(QStringLiteral("model")).toString());
        if (!models.contains(name)) {
            exchange->respondError(404, QStringLiteral("model '%1' not found").arg(name), QString());
            return;
        }
        exchange->respondJSON(
            200, QJsonObject{{QStringLiteral("capabilities"), QJsonArray::fromStringList(models[name].capabilities)},
                             {QStringLiteral("details"), QJsonObject{}}});
    } else if (path == u"/api/generate") {
        const QString name = canonical(body.value(QStringLiteral("model")).toString());
        if (!models.contains(name)) {
            exchange->respondError(404, QStringLiteral("model '%1' not found").arg(name), QString());
            return;
        }
        const QJsonValue keepAlive = body.value(QStringLiteral("keep_alive"));
        // Only the number 0 unloads. A missing value, another number or a string such as "0"
        // counts as a load.
        if (keepAlive.isDouble() && keepAlive.toDouble() == 0) {
            // Logged before the outcome is known, so refused unloads appear too.
            m_log.unloads.append(name);
            if (models[name].refusesUnload) {
                exchange->respondError(500, QStringLiteral("unload failed"), QString());
                return;
            }
            // A model that stays resident still gets the success answer below, but /api/ps goes on
            // listing it.
            if (!models[name].staysResident)
                m_resident.removeAll(name);
            exchange->respondJSON(200, QJsonObject{{QStringLiteral("model"), name},
                                                   {QStringLiteral("done"), true},
                                                   {QStringLiteral("done_reason"), QStringLiteral("unload")}});
            return;
        }
        // Loading just puts the name on the resident list, once; no text is generated.
        if (!m_resident.contains(name))
            m_resident.append(name);
        exchange->respondJSON(200, QJsonObject{{QStringLiteral("model"), name}, {QStringLiteral("done"), true}});
    } else if (path == u"/v1/models") {
        // The OpenAI-compatible list, as other model servers give it too.
        QJsonArray list;
        QStringList names = models.keys();
        names.sort();
        for (const QString &name : names)
            list.append(QJsonObject{{QStringLiteral("id"), name},
                                    {QStringLiteral("object"), QStringLiteral("model")},
                                    {QStringLiteral("created"), 1714557600},
                                    {QStringLiteral("owned_by"), QStringLiteral("library")}});
        exchange->respondJSON(
            200, QJsonObject{{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), list}});
    } else if (path == u"/v1/chat/completions") {
        chat(exchange);
    } else if (path == u"/_standin/log") {
        exchange->respondJSON(200, m_log.toJson());
    } else {
        exchange->respond(404, "text/plain", "404 page not found");
    }
}

void StandInOllama::chat(HTTPExchange *exchange)
{
    const QJsonObject body = QJsonDocument::fromJson(exchange->body()).object();
    // Counted and kept before any check, so the log also holds chats that are refused below.
    ++m_log.chatRequests;
    m_log.chatBodies.append(body);
    const QString name = canonical(body.value(QStringLiteral("model")).toString());
    const QHash<QString, Model> models = installed(m_modelsFolder);
    if (!models.contains(name)) {
        exchange->respondJSON(
            404, QJsonObject{{QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("message"),
                                           QStringLiteral("model \"%1\" not found, try pulling it first").arg(name)},
                                          {QStringLiteral("type"), QStringLiteral("api_error")}}}});
        return;
    }
    // A call left without its answer is refused before the model runs, as servers of the
    // chat-completions dialect refuse it.
    if (const QString unpaired = unpairedToolCallViolation(body); !unpaired.isEmpty()) {
        exchange->respondJSON(
            400, QJsonObject{{QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("message"), unpaired},
                                          {QStringLiteral("type"), QStringLiteral("invalid_request_error")}}}});
        return;
    }
    if (!m_resident.contains(name))
        m_resident.append(name);
    // A copy, so the reply held in memory applies to this chat without touching the manifest.
    Model behaviour = models[name];
    if (const auto held = m_replies.constFind(name); held != m_replies.cend())
        behaviour.reply = *held;
    // Ends as the last text any user message holds. In a message made of parts the last text part
    // wins: "a", an image, "b" gives "b". A later message with no text part leaves the earlier
    // text in place.
    QString lastUser;
    for (const QJsonValue &message : body.value(QStringLiteral("messages")).toArray()) {
        const QJsonObject object = message.toObject();
        if (object.value(QStringLiteral("role")).toString() != u"user")
            continue;
        const QJsonValue content = object.value(QStringLiteral("content"));
        if (content.isString()) {
            lastUser = content.toString();
        } else {
            for (const QJsonValue &part : content.toArray()) {
                if (part.toObject().value(QStringLiteral("type")).toString() == u"text")
                    lastUser = part.toObject().value(QStringLiteral("text")).toString();
            }
        }
    }
    // The text "hi there" gives You, said:, hi, there: four tokens. Empty parts are skipped, so
    // runs of spaces shrink to one in the echo.
    QStringList words{QStringLiteral("You"), QStringLiteral("said:")};
    words += lastUser.split(u' ', Qt::SkipEmptyParts);
    // With a burst the reply is not split here, because ChatReply cuts it itself and keeps its
    // exact spacing.
    if (!behaviour.reply.isEmpty() && behaviour.burstCharacters <= 0)
        words = behaviour.reply.split(u' ', Qt::SkipEmptyParts);
    // The request's "stream" field is not consulted: the answer is streamed in any case.
    const bool usage =
        body.value(QStringLiteral("stream_options")).toObject().value(QStringLiteral("include_usage")).toBool();
    // Must come before start(), which may finish the reply and run the callback that lowers this
    // count.
    ++m_openChats;
    QPointer<StandInOllama> self(this);
    // Owned by the exchange. The chunks repeat the model name as the client wrote it, without an
    // added ":latest". The observer is copied in, so setting another one affects later chats only.
    auto *reply = new ChatReply(
        exchange, body.value(QStringLiteral("model")).toString().toUtf8(), behaviour, words, usage,
        [self](bool byClient) {
            // The exchange may outlive this object, so the callback checks before it touches the
            // counts.
            if (!self)
                return;
            --self->m_openChats;
            if (byClient)
                ++self->m_log.chatsClosedByClient;
        },
        m_writeObserver);
    reply->start();
}

} // namespace tessary::test
