#pragma once

// A stack view model for the views of the local runtime: one loopback server stands in for
// the bridge, Ollama and the speech server as the test sets them up, a scripted launcher plays
// the runtime script (and can hold an operation so the model stays working), and the stack
// root, model folders and runtime checks live in a temporary folder.

#include "StackTestSupport.h"
#include "StorageTestDoubles.h"

#include "AwaitTask.h"
#include "KelvoHTTPClient.h"
#include "LocalModelStorageStore.h"
#include "StackViewModel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace tessary::test {

class LocalRuntimeViewFixture {
public:
    // `configure` sees the configuration last, before the view model is made.
    explicit LocalRuntimeViewFixture(const std::function<void(StackViewModel::Configuration &)> &configure = {})
    {
        QDir().mkpath(path(QStringLiteral("home")));
        QDir().mkpath(path(QStringLiteral("stack")));
        // The runtime script and the bridge program the operations look up; the launcher plays them.
        QDir().mkpath(path(QStringLiteral("resources")));
        for (const QString &name : {QStringLiteral("quenra-runtime-bootstrap.sh"), QStringLiteral("tessary-bridge")}) {
            QFile file(path(QStringLiteral("resources/") + name));
            if (file.open(QIODevice::WriteOnly))
                file.write("#");
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        server.setResponder([this](const ReceivedRequest &request) {
            const QString at = request.path();
            if (at == u"/api/health") {
                if (!bridgeUp)
                    return LoopbackReply(503);
                QJsonObject reply;
                if (bridgeAPIVersion)
                    reply.insert(QStringLiteral("api"), *bridgeAPIVersion);
                // The bridge says whether its image server answers; unless told, an installed
                // image runtime stands for one here.
                reply.insert(QStringLiteral("image"),
                             QJsonObject{{QStringLiteral("available"),
                                          imageServerAnswers.value_or(imageRuntimeInstalled())}});
                return LoopbackReply::json(200, QJsonDocument(reply).toJson(QJsonDocument::Compact));
            }
            if (at == u"/api/tags")
                return ollamaUp ? LoopbackReply::json(200, modelList(installedModels)) : LoopbackReply(503);
            if (at == u"/api/ps")
                return ollamaUp ? LoopbackReply::json(200, modelList(residentModels)) : LoopbackReply(503);
            if (at == u"/v1/models")
                return speechUp ? LoopbackReply::json(200, R"({"data":[]})") : LoopbackReply(503);
            return LoopbackReply(404);
        });
        launcher->answer = [](const ManagedProcessRequest &) { return QStringLiteral("done"); };
        storage = std::make_shared<LocalModelStorageStore>(bookmarks, std::make_shared<CountingInspector>(),
                                                           std::make_shared<FixedEnvironment>(),
                                                           QUrl::fromLocalFile(path(QStringLiteral("home"))));
        StackViewModel::Configuration configuration{StackService(std::make_shared<KelvoHTTPClient>(), launcher,
                                                                 {server.origin(), server.origin(), server.origin()})};
        configuration.defaults = &bookmarks->defaults();
        configuration.modelStorage = storage;
        configuration.bookmarks = bookmarks;
        configuration.bridgeRuntimeIsInstalled = [this] { return bridgeInstalled; };
        configuration.speechRuntimeLooksValid = [this] { return speechRuntimeValid; };
        configuration.speechServerPackagesLookPresent = [this] { return speechPackagesPresent; };
        configuration.imageRuntimeIsInstalled = [this](const QUrl &) { return imageRuntimeInstalled(); };
        configuration.resourceFolders = {path(QStringLiteral("resources"))};
        configuration.defaultStackRoot = QUrl::fromLocalFile(path(QStringLiteral("stack")));
        configuration.clock = &clock;
        if (configure)
            configure(configuration);
        model = StackViewModel::make(std::move(configuration));
    }

    QString path(const QString &relative) const { return temporary.filePath(relative); }

    // The health check counts an image runtime by its generator in the stack root's layout.
    void setImageRuntimeInstalled(bool installed)
    {
        const QString generator = path(QStringLiteral("stack/image/venv/bin/mflux-generate-flux2"));
        if (!installed) {
            QFile::remove(generator);
            return;
        }
        QDir().mkpath(QFileInfo(generator).path());
        QFile file(generator);
        if (file.open(QIODevice::WriteOnly))
            file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool imageRuntimeInstalled() const
    {
        return QFileInfo(path(QStringLiteral("stack/image/venv/bin/mflux-generate-flux2"))).isExecutable();
    }

    // Checks the stand-ins now.
    void refresh() { await(model->refresh()); }

    // Starts an operation that stays running until release().
    void holdWorking()
    {
        launcher->hold = true;
        model->installManagedRuntime(false);
    }
    void release()
    {
        QSignalSpy ended(model.get(), &StackViewModel::operationEnded);
        launcher->gate.advance(std::chrono::hours(2));
        if (ended.isEmpty())
            ended.wait(10'000);
        launcher->hold = false;
    }

    QTemporaryDir temporary;
    LoopbackServer server;
    bool bridgeUp = false;
    std::optional<bool> imageServerAnswers;
    std::optional<int> bridgeAPIVersion = 14;
    bool ollamaUp = false;
    bool speechUp = false;
    QStringList installedModels;
    QStringList residentModels;
    bool bridgeInstalled = true;
    bool speechRuntimeValid = false;
    bool speechPackagesPresent = false;
    std::shared_ptr<ScriptedLauncher> launcher = std::make_shared<ScriptedLauncher>();
    std::shared_ptr<CountingBookmarks> bookmarks = std::make_shared<CountingBookmarks>();
    std::shared_ptr<LocalModelStorageStore> storage;
    InstantClock clock;
    std::shared_ptr<StackViewModel> model;

private:
    static QByteArray modelList(const QStringList &names)
    {
        QJsonArray models;
        for (const QString &name : names)
            models.append(QJsonObject{{QStringLiteral("name"), name}});
        return QJsonDocument(QJsonObject{{QStringLiteral("models"), models}}).toJson(QJsonDocument::Compact);
    }
};

} // namespace tessary::test
