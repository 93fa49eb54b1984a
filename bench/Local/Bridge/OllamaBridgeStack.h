#pragma once

// The stand-in Ollama and the bridge in front of it, both as the programs the app runs. The
// bench installs its models into `models` first, then calls start().

#include "ListeningProcess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

struct OllamaBridgeStack {
    QTemporaryDir models;
    QTemporaryDir output;
    QProcess ollama;
    QProcess bridge;
    quint16 ollamaPort = 0;
    quint16 bridgePort = 0;

    void start()
    {
        using tessary::test::startListening;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:0"));
        environment.insert(QStringLiteral("OLLAMA_MODELS"), models.path());
        ollamaPort = startListening(ollama, QStringLiteral(TESSARY_STAND_IN_OLLAMA_BINARY), {QStringLiteral("serve")},
                                    environment);
        if (ollamaPort)
            bridgePort = startListening(bridge, QStringLiteral(TESSARY_BRIDGE_BINARY),
                                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--upstream"),
                                         QStringLiteral("http://127.0.0.1:%1").arg(ollamaPort),
                                         QStringLiteral("--upstream-kind"), QStringLiteral("ollama"),
                                         QStringLiteral("--output-root"), output.path()},
                                        QProcessEnvironment::systemEnvironment());
    }
    ~OllamaBridgeStack()
    {
        for (QProcess *process : {&bridge, &ollama}) {
            process->terminate();
            if (!process->waitForFinished(30'000))
                process->kill();
            process->waitForFinished(30'000);
        }
    }
    bool isUp() const { return ollamaPort && bridgePort; }
};
