#pragma once

#include "BridgeConfiguration.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessary {

// What the bridge knows of the model server behind it: the models it offers (with their size
// and what they can do), the models Ollama keeps loaded, and the unload of one of them. Every
// call answers through its callback, once, on the main thread; a server that does not answer
// counts as having nothing.
class BridgeModelCatalog : public QObject {
    Q_OBJECT

public:
    struct Model {
        QString name;
        // Bytes of the model's files; negative when the server does not say.
        qint64 size = -1;
        QStringList capabilities;
    };

    // The most models one list carries.
    static constexpr int maximumModels = 256;

    explicit BridgeModelCatalog(const BridgeConfiguration &configuration, QObject *parent = nullptr);

    // The server's models; `reachable` is false when it did not answer.
    void models(std::function<void(bool reachable, QList<Model> models)> done);
    // The models Ollama holds in memory; absent when it did not answer. Other servers hold
    // none the bridge can see.
    void residentModels(std::function<void(std::optional<QStringList> names)> done);
    // Asks Ollama to unload one model; true when it acknowledged.
    void unload(const QString &name, std::function<void(bool acknowledged)> done);

    // The memory a loaded model needs: its files plus a quarter for its context and runtime.
    static quint64 memoryRequirement(qint64 size);
    // Ollama's name for a model: "name:latest" for a name without a tag.
    static QString canonicalName(const QString &name);

private:
    void ollamaModels(std::function<void(bool, QList<Model>)> done);
    void openAIModels(std::function<void(bool, QList<Model>)> done);

    const BridgeConfiguration &m_configuration;
    // Capabilities by model name and digest: a model's files only change with its digest.
    QHash<QString, QStringList> m_capabilities;
};

} // namespace tessary
