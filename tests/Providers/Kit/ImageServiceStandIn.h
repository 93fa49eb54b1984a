#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ImageGenerating.h"
#include "ProviderStandIn.h"

#include <QJsonDocument>
#include <QSet>

#include <functional>

namespace tessary::test {

// What an image stream yielded, and how it ended.
struct ImageStreamOutcome {
    QList<ImageGenerationEvent::Kind> kinds;
    QList<GeneratedImage> images;
    std::exception_ptr error;

    template <class E>
    std::optional<E> errorAs() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

inline QCoro::Task<ImageStreamOutcome> collectImages(AsyncStream<ImageGenerationEvent> stream)
{
    ImageStreamOutcome outcome;
    try {
        while (true) {
            std::optional<ImageGenerationEvent> event = co_await stream.next();
            if (!event)
                break;
            outcome.kinds.append(event->kind());
            if (event->kind() == ImageGenerationEvent::Kind::completed)
                outcome.images = event->images();
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// One generation of `backend`, run to its end.
inline ImageStreamOutcome generateImages(ImageGenerating &backend, ImageGenerationRequest request,
                                         ModelDescriptor model)
{
    return QCoro::waitFor(collectImages(backend.generate(std::move(request), std::move(model), {})));
}

// An image service on a TLS stand-in: one POST path, the key in one header, a JSON body whose
// members are all known to the service (an unknown member is refused, as the services refuse
// it) and whose required members are there. What breaks a rule gets the service's refusal.
class ImageServiceStandIn : public ProviderStandIn {
public:
    struct Rules {
        // The path of the one endpoint; a request elsewhere is refused.
        std::function<bool(const QString &path)> path;
        // Requests of the service's other endpoints (a catalogue), answered as scripted.
        std::function<bool(const ReceivedRequest &)> elsewhere;
        // The header carrying the key and its value's prefix ("Authorization", "Bearer ").
        QByteArray keyHeader = "Authorization";
        QByteArray keyPrefix = "Bearer ";
        QSet<QString> members;
        QSet<QString> required;
        // Checks of the provider's own (nested members, extra headers); the broken rule or "".
        std::function<QString(const ReceivedRequest &, const QJsonObject &)> more;
        // The refusal, in the service's words.
        std::function<LoopbackReply(int status, const QString &message)> refusal;
    };

    ImageServiceStandIn(QString key, Rules rules)
        : ProviderStandIn(std::move(key))
        , m_rules(std::move(rules))
    {
        enforce([this](const ReceivedRequest &request) { return brokenRule(request); },
                [this](const QString &violation) {
                    const int status = violation.startsWith(QStringLiteral("key")) ? 401 : 400;
                    return m_rules.refusal(status, violation);
                });
    }

    // The body of the last POST the service received.
    QByteArray lastBody() const
    {
        const QList<ReceivedRequest> requests = server.requests();
        for (qsizetype i = requests.size() - 1; i >= 0; --i) {
            if (requests.at(i).method == "POST")
                return requests.at(i).body;
        }
        return {};
    }
    qsizetype posts() const
    {
        const QList<ReceivedRequest> requests = server.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const ReceivedRequest &request) { return request.method == "POST"; });
    }

private:
    QString brokenRule(const ReceivedRequest &request) const
    {
        if (m_rules.elsewhere && m_rules.elsewhere(request))
            return {};
        if (request.method != "POST" || !m_rules.path(request.path()))
            return QStringLiteral("no such endpoint");
        if (request.header(m_rules.keyHeader) != m_rules.keyPrefix + key().toUtf8())
            return QStringLiteral("key missing or wrong");
        if (!request.header("Content-Type").startsWith("application/json"))
            return QStringLiteral("body is not JSON");
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return QStringLiteral("body is not a JSON object");
        const QJsonObject body = document.object();
        for (auto it = body.begin(); it != body.end(); ++it) {
            if (!m_rules.members.contains(it.key()))
                return QStringLiteral("unknown member ") + it.key();
        }
        for (const QString &member : m_rules.required) {
            if (!body.contains(member))
                return QStringLiteral("missing member ") + member;
        }
        return m_rules.more ? m_rules.more(request, body) : QString();
    }

    Rules m_rules;
};

// A reply whose "data" holds one {"b64_json": …} (with `extra` members) per image.
inline QByteArray base64DataReply(const QList<QByteArray> &images, const QJsonObject &extra = {})
{
    QByteArray body = "{\"data\":[";
    for (qsizetype i = 0; i < images.size(); ++i) {
        if (i > 0)
            body += ',';
        QByteArray members = QJsonDocument(extra).toJson(QJsonDocument::Compact);
        members.chop(1);
        body += "{\"b64_json\":\"" + images.at(i).toBase64() + "\"" + (extra.isEmpty() ? QByteArray() : ",")
                + members.mid(1) + "}";
    }
    return body + "]}";
}

} // namespace tessary::test
