#pragma once

// The real bridge in its normal mode in front of the stand-in Ollama, each a process of its
// own. A test program that includes this defines TESSARY_BRIDGE_BINARY and
// TESSARY_STAND_IN_OLLAMA_BINARY, the paths of the two programs.

#include "ListeningProcess.h"
#include "StandInOllama.h"
#include "TestPaths.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <utility>

namespace tessary::test {

// Returns at once for a process that is not running, which covers a bridge that was never started.
// Otherwise it can block for up to a minute.
inline void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(30'000))
        process.kill();
    // After kill() the process still needs a moment to end. If it has already finished, this
    // returns at once.
    process.waitForFinished(30'000);
}

struct BridgeStack {
    using Models = QList<std::pair<QString, StandInOllamaModel>>;

    // Members are destroyed in reverse order, so the folders declared first outlive the processes
    // that use them.
    QTemporaryDir models;
    QTemporaryDir output;
    QProcess ollama;
    QProcess bridge;
    // 0 means not listening; isUp() relies on it for both ports.
    quint16 ollamaPort = 0;
    quint16 bridgePort = 0;

    // "llama3" answers three tokens; "endless" two, then keeps its reply open.
    static Models standardModels()
    {
        StandInOllamaModel short_;
        short_.tokens = 3;
        StandInOllamaModel endless;
        endless.tokens = 2;
        endless.endless = true;
        return {{QStringLiteral("llama3"), short_}, {QStringLiteral("endless"), endless}};
    }

    // `outputRoot`: the bridge's output folder, else a temporary one.
    explicit BridgeStack(const Models &installed = standardModels(), const QString &outputRoot = {})
    {
        for (const auto &[name, model] : installed)
            StandInOllama::install(models.path(), name, model);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Port 0 lets the system choose a free one, so stacks running side by side do not collide.
        // startListening() returns the port in use.
        environment.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:0"));
        environment.insert(QStringLiteral("OLLAMA_MODELS"), models.path());
        ollamaPort = startListening(ollama, tessary::test::builtPath(TESSARY_STAND_IN_OLLAMA_BINARY),
                                    {QStringLiteral("serve")}, environment);
        // Without a port there is no upstream address to give the bridge. bridgePort stays 0 and
        // isUp() is false.
        if (ollamaPort == 0)
            return;
        bridgePort =
            startListening(bridge, tessary::test::builtPath(TESSARY_BRIDGE_BINARY),
                           {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--upstream"),
                            QStringLiteral("http://127.0.0.1:%1").arg(ollamaPort), QStringLiteral("--upstream-kind"),
                            QStringLiteral("ollama"), QStringLiteral("--output-root"),
                            outputRoot.isEmpty() ? output.path() : outputRoot});
    }
    ~BridgeStack()
    {
        // The bridge goes first, so that it does not lose its upstream while still running.
        stopProcess(bridge);
        stopProcess(ollama);
    }
    BridgeStack(const BridgeStack &) = delete;
    BridgeStack &operator=(const BridgeStack &) = delete;

    bool isUp() const { return ollamaPort != 0 && bridgePort != 0; }
    QUrl bridgeURL() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(bridgePort)); }

    // What the stand-in Ollama saw.
    QJsonObject ollamaLog() const
    {
        QNetworkAccessManager manager;
        QNetworkReply *reply =
            manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/_standin/log").arg(ollamaPort))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The reply may have finished already, and then no further signal would come to wait for.
        // On a timeout the manager, as the reply's parent, deletes it.
        if (!reply->isFinished() && !finished.wait(30'000))
            return {};
        // A body that is not a JSON object also gives an empty log, the same as a timeout.
        const QJsonObject log = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return log;
    }
};

} // namespace tessary::test
