/*
 * Lets tests talk to an in-process bridge that answers from a JSON script, and gather what comes
 * back. The small builders nest into such a script: content makes a delta, delta an event, and
 * stream wraps the events, while reply carries the plain JSON answers. On the receiving side,
 * coroutines catch exceptions into a value and blocking wrappers await them, so a test can inspect
 * an error after the call has returned.
 */
#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AsyncStream.h"
#include "AwaitTask.h"
#include "BridgeServer.h"
#include "InferenceEvent.h"
#include "KelvoHTTPClient.h"
#include "KelvoInferenceBackend.h"
#include "LocalStreamCleanup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace tessary::test {

// Widened before the shift, so multiples such as 8 * GiB are computed in 64 bits and do not
// overflow an int.
constexpr quint64 GiB = quint64(1) << 30;

// The real bridge, in-process and in scenario mode, on a port of its own.
struct ScenarioBridge {
    // Declared before the server, so it is destroyed after it and the output folder outlasts the
    // server that was given its path.
    QTemporaryDir output;
    std::unique_ptr<BridgeServer> server;

    explicit ScenarioBridge(const QJsonObject &script = {})
    {
        BridgeConfiguration configuration;
        // Port 0 lets the system pick a free one; baseURL therefore asks the server for its port.
        configuration.port = 0;
        configuration.outputRoot = output.path();
        // Nothing listens here: whatever the script leaves to the bridge finds no model server.
        configuration.upstream = QUrl(QStringLiteral("http://127.0.0.1:9"));
        configuration.scenario = script;
        server = std::make_unique<BridgeServer>(configuration);
        if (!server->listen())
            qFatal("the bridge cannot listen");
    }

    QUrl baseURL() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server->port())); }
    // Hands the running server another script, so a test can change the answers midway while the
    // port and output folder stay the same.
    void script(const QJsonObject &script) { server->setScenario(script); }

    // "METHOD /path" of every request received so far.
    QStringList requests() const
    {
        QStringList lines;
        for (const QJsonValue &entry : server->requestLog()) {
            const QJsonObject request = entry.toObject();
            lines.append(request.value(QStringLiteral("method")).toString() + u' '
                         + request.value(QStringLiteral("path")).toString());
        }
        return lines;
    }
    // The loop runs through the whole log without stopping, so the latest request to exactly this
    // path wins, whatever its method. The result is empty if there was none or its body is not a
    // JSON object.
    QJsonObject lastBody(const QString &path) const
    {
        QJsonObject body;
        for (const QJsonValue &entry : server->requestLog()) {
            if (entry.toObject().value(QStringLiteral("path")).toString() == path)
                body = QJsonDocument::fromJson(entry.toObject().value(QStringLiteral("body")).toString().toUtf8())
                           .object();
        }
        return body;
    }
    // Matches the path only: section drops the method, so "GET /health" is tested as "/health". As
    // a prefix, "/health" would count "/health/full" too.
    int count(const QString &prefix) const
    {
        int found = 0;
        for (const QString &line : requests())
            found += line.section(u' ', 1).startsWith(prefix) ? 1 : 0;
        return found;
    }
};

inline QJsonObject reply(int status, const QJsonValue &json)
{
    return {{QStringLiteral("status"), status}, {QStringLiteral("json"), json}};
}

// The name is inserted last and replaces a "name" already in extra.
inline QJsonObject model(const QString &name, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("name"), name);
    return extra;
}

// A health reply of interface version `api` (none when negative) listing `models`.
inline QJsonObject health(int api, const QJsonArray &models = {})
{
    QJsonObject body{{QStringLiteral("llm"), QJsonObject{{QStringLiteral("models"), models}}}};
    // Version 0 is still written; only a negative one leaves the key out.
    if (api >= 0)
        body.insert(QStringLiteral("api"), api);
    return reply(200, body);
}

// One server-sent event carrying a chunk.
inline QString sseEvent(const QJsonObject &chunk)
{
    // Compact JSON has no line breaks, which matters because a line break would end the data
    // field; the blank line ends the event.
    return QStringLiteral("data: ") + QString::fromUtf8(QJsonDocument(chunk).toJson(QJsonDocument::Compact))
           + QStringLiteral("\n\n");
}

// A null finish leaves the key out instead of sending null. content("Hi") thus becomes data:
// {"choices":[{"delta":{"content":"Hi"}}]}.
inline QString delta(const QJsonObject &fields, const QJsonValue &finish = QJsonValue::Null)
{
    QJsonObject choice{{QStringLiteral("delta"), fields}};
    if (!finish.isNull())
        choice.insert(QStringLiteral("finish_reason"), finish);
    return sseEvent(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}});
}

inline QString content(const QString &text)
{
    return delta(QJsonObject{{QStringLiteral("content"), text}});
}

// Describes a streamed answer: the events in order, the pause setting in milliseconds, and in
// "then" what follows the last event.
inline QJsonObject stream(const QStringList &events, const QString &then = QStringLiteral("end"), int paceMs = 0)
{
    return {{QStringLiteral("events"), QJsonArray::fromStringList(events)},
            {QStringLiteral("then"), then},
            {QStringLiteral("pace_ms"), paceMs}};
}

// The status can be set apart from the value, so a refusal can still carry a "stopped" body.
inline QJsonObject stopped(bool value, int status = 200)
{
    return reply(status, QJsonObject{{QStringLiteral("stopped"), value}});
}

// What a stream delivered until it ended. Both members can be filled: events that came before a
// failure are kept beside its error.
struct Collected {
    QList<InferenceEvent> events;
    std::exception_ptr error;

    QString text() const
    {
        QString joined;
        for (const InferenceEvent &event : events) {
            if (event.kind() == InferenceEvent::Kind::token)
                joined += event.text();
        }
        return joined;
    }
    int count(InferenceEvent::Kind kind) const
    {
        int found = 0;
        for (const InferenceEvent &event : events)
            found += event.kind() == kind ? 1 : 0;
        return found;
    }
    // Rethrows the stored exception to find its type, so a class derived from E matches too and is
    // copied as an E. Empty means either no error or one of another type; check error itself to
    // tell them apart.
    template <class E>
    std::optional<E> errorAs() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E &typed) {
            return typed;
        } catch (...) {
        }
        return std::nullopt;
    }
};

// The shared pointer is taken by value so that the coroutine's frame keeps the stream alive while
// it is suspended in next(). An empty optional marks the normal end; an exception ends the loop as
// well and is stored.
inline QCoro::Task<Collected> collectAll(std::shared_ptr<AsyncStream<InferenceEvent>> events)
{
    Collected collected;
    try {
        for (;;) {
            std::optional<InferenceEvent> next = co_await events->next();
            if (!next)
                break;
            collected.events.append(std::move(*next));
        }
    } catch (...) {
        collected.error = std::current_exception();
    }
    co_return collected;
}

// Takes over the stream and returns only once it has ended or failed, so a stream that never ends
// would hold the test here.
inline Collected collect(AsyncStream<InferenceEvent> events)
{
    return await(collectAll(std::make_shared<AsyncStream<InferenceEvent>>(std::move(events))));
}

// QCoro keeps a task's exception in a variant beside its value, so a task cannot return a bare
// exception_ptr.
struct CapturedError {
    std::exception_ptr error;
};

inline QCoro::Task<CapturedError> runCapturing(std::shared_ptr<LocalStreamCleanup> cleanup)
{
    CapturedError captured;
    try {
        co_await cleanup->runAll();
    } catch (...) {
        captured.error = std::current_exception();
    }
    co_return captured;
}

// Runs a registry's cleanups; the error they end with, or null.
inline std::exception_ptr runCleanups(const std::shared_ptr<LocalStreamCleanup> &cleanup)
{
    return await(runCapturing(cleanup)).error;
}

// The function is taken by value for a reason: if action is a lambda coroutine, its captures live
// in the closure and not in the task, so the closure must stay alive until the co_await is done.
inline QCoro::Task<CapturedError> callCapturing(std::function<QCoro::Task<>()> action)
{
    CapturedError captured;
    try {
        co_await action();
    } catch (...) {
        captured.error = std::current_exception();
    }
    co_return captured;
}

// Returns what the action threw, or null if it finished normally.
inline std::exception_ptr call(std::function<QCoro::Task<>()> action)
{
    return await(callCapturing(std::move(action))).error;
}

// Borrows the type matching of Collected for a bare exception pointer; a null one gives an empty
// result.
template <class E>
std::optional<E> errorAs(std::exception_ptr error)
{
    Collected collected;
    collected.error = error;
    return collected.errorAs<E>();
}

} // namespace tessary::test
