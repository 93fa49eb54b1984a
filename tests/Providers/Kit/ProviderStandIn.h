#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "InferenceBackend.h"
#include "LoopbackServer.h"
#include "NativeProviderConnection.h"
#include "ProviderAdapter.h"
#include "ProviderHTTPTransport.h"
#include "ProviderStreams.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tessary::test {

// A provider's service as a TLS stand-in on 127.0.0.1, trusted through the test authority,
// as strict as the real one: each provider's stand-in installs the rules its service applies
// to a request (unknown fields, unpaired tool calls, its own shapes), and a request that breaks
// one gets the service's refusal instead of a scripted reply; the refusals are recorded in
// `violations`. Replies are scripted on `server` as usual (routes, queue, responder).
class ProviderStandIn {
public:
    // The rule a request broke, in the service's words; empty when it keeps them all.
    using Rules = std::function<QString(const ReceivedRequest &)>;
    // The service's answer to a request that broke a rule.
    using Refusal = std::function<LoopbackReply(const QString &violation)>;

    explicit ProviderStandIn(QString key, LoopbackServer::Tls tls = LoopbackServer::Tls::trusted);
    virtual ~ProviderStandIn() = default;
    ProviderStandIn(const ProviderStandIn &) = delete;
    ProviderStandIn &operator=(const ProviderStandIn &) = delete;

    LoopbackServer server;
    // The key the settings hold; a test may change it (blank, pasted with white space).
    std::shared_ptr<std::optional<QString>> storedKey;
    QStringList violations;

    const QString &key() const { return m_key; }
    // The stored key, as adapters take it.
    ProviderCredentialSource credential() const;
    // The real transport, trusting the test authority.
    static std::shared_ptr<ProviderHTTPTransport> transport();
    // Transport, credential and origin of a native provider's adapter.
    NativeProviderConnection connection() const;

    // The requests whose decoded path is `path` (or ends with it, for paths that name a model).
    QList<ReceivedRequest> requestsTo(const QString &path) const;
    static QJsonObject jsonBody(const ReceivedRequest &request);

protected:
    // Checks every request with `rules` before anything scripted answers it.
    void enforce(Rules rules, Refusal refusal);

private:
    QString m_key;
};

// A chat service's stand-in as tests across providers drive it.
class ChatStandIn : public ProviderStandIn {
public:
    using ProviderStandIn::ProviderStandIn;

    // The provider's adapter and chat backend, talking to this stand-in with the key from
    // `credential` (the stand-in's own, or a settings store's in a chat session).
    struct Parts {
        std::shared_ptr<ProviderAdapter> adapter;
        std::shared_ptr<ToolSupportingInferenceBackend> backend;
    };
    virtual Parts parts(ProviderCredentialSource credential) const = 0;
    std::shared_ptr<ToolSupportingInferenceBackend> chatBackend() const { return parts(credential()).backend; }

    // A model the service serves.
    virtual QString chatModel() const = 0;
    // Scripts the next chat reply: this text, then the reply's end as the service sends it.
    virtual void replyWithText(const QString &text) = 0;
    // The body of the last chat request.
    virtual QJsonObject lastChatBody() const = 0;

    // One reply of the chat backend for `history` (with `model`, else chatModel()), collected.
    StreamOutcome chat(const QList<ChatMessage> &history, QList<ToolDefinition> tools = {},
                       std::optional<ToolChoice> choice = std::nullopt, GenerationContext context = {},
                       QString model = {}) const;
};

// A service of the chat-completions dialect: its chat path, its replies as that dialect
// streams them, and its rules (a tool call left unanswered gets the 400 OpenAI answers it
// with; a stand-in may enforce stricter rules of its own).
class ChatCompletionsStandIn : public ChatStandIn {
public:
    ChatCompletionsStandIn(QString key, QString chatPath, QString model,
                           LoopbackServer::Tls tls = LoopbackServer::Tls::trusted);

    const QString &chatPath() const { return m_chatPath; }
    QString chatModel() const override { return m_model; }
    void replyWithText(const QString &text) override;
    QJsonObject lastChatBody() const override;

protected:
    // Whether a reply ends with "[DONE]" (Sonar's ends with its last chunk).
    bool m_endsWithDone = true;

private:
    QString m_chatPath;
    QString m_model;
};

// A service whose model list comes in pages with a token for the next one, read through the
// shared paging: what the checks across such providers need of its stand-in.
class PagedModelListStandIn {
public:
    virtual ~PagedModelListStandIn() = default;

    // A page in the service's shape listing these models (each one the provider offers), with
    // the token of the next page.
    virtual QByteArray modelPage(const QStringList &names, const std::optional<QString> &next) const = 0;
    // What the service answers for the page of `token` ("" for the first).
    virtual void servePage(const QString &token, LoopbackReply reply) = 0;
    // The models discovery lists with these limits.
    QCoro::Task<QList<ModelDescriptor>> discover(int maximumPages = 8, qint64 maximumBytes = 2'097'152,
                                                 CancellationToken cancellation = {}) const
    {
        return fetchModels(maximumPages, maximumBytes, std::move(cancellation));
    }

protected:
    virtual QCoro::Task<QList<ModelDescriptor>> fetchModels(int maximumPages, qint64 maximumBytes,
                                                            CancellationToken cancellation) const = 0;
};

// The models' identifiers without their provider, in order.
QStringList modelIdentifiers(const QList<ModelDescriptor> &models);
// The models' whole identifiers ("provider:model"), in order.
QStringList modelIDs(const QList<ModelDescriptor> &models);

// How a discovery that must list `expected` (whole identifiers) or fail with `error` for
// `provider` went otherwise; empty when it went so.
QString discoveryMismatch(const TaskOutcome<QList<ModelDescriptor>> &outcome, const QStringList &expected,
                          std::optional<ProviderError::Case> error, ProviderID provider);

// A refusal as a JSON body with this status.
LoopbackReply jsonRefusal(int status, const QJsonObject &body);
// A refusal as OpenAI and most servers of its dialect send it: {"error":{"message",…}}.
LoopbackReply chatCompletionsRefusal(int status, const QString &message);

// A chat-completions reply that says `text` and stops, ended by "[DONE]" unless told not to.
QList<QByteArray> chatCompletionsText(const QString &text, bool done = true);

} // namespace tessary::test
