#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QTextStream;

namespace tessary {
class HTTPExchange;
class HTTPListener;
} // namespace tessary

namespace tessary::test {

// What one installed model does, as its manifest says.
struct StandInOllamaModel {
    qint64 size = 400'000'000;
    QStringList capabilities{QStringLiteral("completion"), QStringLiteral("tools")};
    // Tokens a reply carries; 0 answers with the words "You said:" and the last user text.
    int tokens = 0;
    int paceMs = 0;
    // Bytes of each generated token's text (at least the index); 0 leaves them short.
    int tokenBytes = 0;
    // Each token's text starts with the monotonic clock in nanoseconds as "T<ns>;".
    bool timestamps = false;
    // After its tokens the reply stays open until the client goes.
    bool endless = false;
    // After its tokens the reply reports this error, as Ollama does when a run fails, and ends.
    QString errorAfterTokens;
    // After its tokens the reply ends without a finish reason or "[DONE]".
    bool endsEarly = false;
    // Ollama keeps listing it after an unload.
    bool staysResident = false;
    // Ollama refuses its unload with status 500.
    bool refusesUnload = false;
    // With no `tokens`: the reply's text, sent a word a token, in place of the echo.
    QString reply;
    // With `reply`: its first this many characters go at once, in pieces of `tokenBytes`
    // characters (1,000 when 0), and the rest, after `pauseMs`, a word a token at `paceMs`.
    int burstCharacters = 0;
    int pauseMs = 0;

    QJsonObject toJson() const;
    static StandInOllamaModel fromJson(const QJsonObject &object);
};

// Ollama as the bridge and the app use it, for tests and benchmarks: the models installed in a
// models folder (manifests, as `pull` writes them), the resident list, the unload of a model,
// each model's details, and OpenAI-style streamed chat completions. What a model does is
// written in its manifest, so a test sets up slow, endless or faulty models by installing
// them. Real Ollama serves these same requests unchanged. A chat with a tool call that no tool
// message answers is refused with 400, as servers of the chat-completions dialect do.
class StandInOllama : public QObject {
    Q_OBJECT

public:
    using Model = StandInOllamaModel;

    // What the stand-in saw.
    struct Log {
        int chatRequests = 0;
        // Chat replies whose client closed the connection before the reply ended.
        int chatsClosedByClient = 0;
        QList<QJsonObject> chatBodies;
        QStringList unloads;
        QJsonObject toJson() const;
    };

    // Told after each write of a chat reply: the tokens written so far of all, and once more
    // when its last byte is written.
    using WriteObserver = std::function<void(int written, int count, bool ended)>;

    explicit StandInOllama(QString modelsFolder, QObject *parent = nullptr);
    ~StandInOllama() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl origin() const;

    const Log &log() const { return m_log; }
    void setResident(const QStringList &names);
    QStringList resident() const;
    // Chat replies still running.
    int openChats() const { return m_openChats; }
    void setWriteObserver(WriteObserver observer) { m_writeObserver = std::move(observer); }
    // A model's `reply`, held here instead of in its manifest, which every request reads.
    void setReply(const QString &name, const QString &reply);

    // Installs a model the way `pull` does, with the given behaviour.
    static bool install(const QString &modelsFolder, const QString &name, const Model &model = Model());
    // The installed models, by name with tag.
    static QHash<QString, Model> installed(const QString &modelsFolder);
    // `ollama pull <name>`: installs the model and reports progress; names starting with
    // "missing" fail as an unknown model does. Returns the exit status.
    static int pull(const QString &modelsFolder, const QString &name, QTextStream &out);

private:
    void handle(HTTPExchange *exchange);
    void chat(HTTPExchange *exchange);

    QString m_modelsFolder;
    HTTPListener *m_listener = nullptr;
    QStringList m_resident;
    Log m_log;
    int m_openChats = 0;
    WriteObserver m_writeObserver;
    QHash<QString, QString> m_replies;
};

} // namespace tessary::test
