#pragma once

#include "BridgeConfiguration.h"

#include <QObject>

namespace tessary {

class BridgeSpeech;
class HTTPExchange;
class HTTPListener;

// The offline speech server: on 127.0.0.1 only, with the bridge's Host and Origin checks, it
// answers the model list the app's health check reads and speaks through espeak-ng with the
// bridge's speech routes (voices, one clip at a time, its stop and the clip itself). The model
// list answers 503 while the synthesiser is missing, so the app never shows speech as ready
// when it cannot speak.
class SpeechServer : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 defaultPort = 5301;

    struct Configuration {
        quint16 port = defaultPort;
        // The output folder: clips stay in memory; those an older version left in its
        // ".ephemeral" folder are removed at start.
        QString outputRoot;
        // The synthesiser; looked up on PATH when it has no slash.
        QString speechProgram = QStringLiteral("espeak-ng");
    };

    explicit SpeechServer(Configuration configuration, QObject *parent = nullptr);
    ~SpeechServer() override;

    bool listen();
    quint16 port() const;
    QString errorString() const;
    // Ends a running synthesiser and stops listening.
    void close();

private:
    void handle(HTTPExchange *exchange);
    void models(HTTPExchange *exchange);

    // The part of the bridge's configuration its speech reads.
    BridgeConfiguration m_configuration;
    BridgeSpeech *m_speech = nullptr;
    HTTPListener *m_listener = nullptr;
};

} // namespace tessary
