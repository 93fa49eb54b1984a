#pragma once

// The stack view model over stand-ins: a launcher playing the runtime script (install, start
// and stop switch the stand-in bridge), temporary resources, stack root and model folders.

#include "StackTestSupport.h"
#include "StorageTestDoubles.h"

#include "KelvoHTTPClient.h"
#include "LocalModelStorageStore.h"
#include "StackViewModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace tessary::test {

using namespace Qt::StringLiterals;

constexpr auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

inline bool placeFile(const QString &path, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write("#") == 1
           && file.setPermissions(permissions);
}

// The view model over stand-ins: a launcher playing the runtime script (install, start and
// stop switch the stand-in bridge), temporary resources, stack root and model folders.
struct StackFixture {
    QTemporaryDir temporary;
    LocalServices services;
    std::shared_ptr<ScriptedLauncher> launcher = std::make_shared<ScriptedLauncher>();
    std::shared_ptr<CountingBookmarks> bookmarks = std::make_shared<CountingBookmarks>();
    std::shared_ptr<LocalModelStorageStore> storage;
    InstantClock clock;
    bool bridgeInstalled = false;
    // A managed bridge the stand-in script started, which its stop stops.
    bool managedBridgeRuns = false;
    std::shared_ptr<StackViewModel> model;

    QString path(const QString &relative) const { return temporary.filePath(relative); }

    StackFixture()
    {
        placeFile(path(u"resources/quenra-runtime-bootstrap.sh"_s));
        placeFile(path(u"resources/tessary-bridge"_s), executable);
        QDir().mkpath(path(u"home"_s));
        QDir().mkpath(path(u"stack"_s));
        storage = std::make_shared<LocalModelStorageStore>(bookmarks, std::make_shared<CountingInspector>(),
                                                           std::make_shared<FixedEnvironment>(),
                                                           QUrl::fromLocalFile(path(u"home"_s)));
        launcher->answer = [this](const ManagedProcessRequest &request) -> QString {
            const QString subcommand = request.arguments.value(2);
            if (subcommand == u"bridge") {
                bridgeInstalled = true;
                return u"Installed the local bridge"_s;
            }
            if (subcommand == u"start-bridge") {
                services.bridgeUp = managedBridgeRuns = true;
                return u"Local bridge started"_s;
            }
            if (subcommand == u"stop-bridge") {
                if (!managedBridgeRuns)
                    return u"No managed local bridge is running."_s;
                services.bridgeUp = managedBridgeRuns = false;
                return StackViewModel::managedStopConfirmation;
            }
            throw StackError::commandFailed(u"no such subcommand"_s);
        };
    }

    // Called on the configuration before the view model is made.
    std::function<void(StackViewModel::Configuration &)> configure;

    StackViewModel &make()
    {
        StackViewModel::Configuration configuration{
            StackService(std::make_shared<KelvoHTTPClient>(), launcher, services.endpoints())};
        configuration.defaults = &bookmarks->defaults();
        configuration.modelStorage = storage;
        configuration.bookmarks = bookmarks;
        configuration.bridgeRuntimeIsInstalled = [this] { return bridgeInstalled; };
        configuration.resourceFolders = {path(u"resources"_s)};
        configuration.defaultStackRoot = QUrl::fromLocalFile(path(u"stack"_s));
        configuration.clock = &clock;
        configuration.imageRuntimeIsInstalled = [](const QUrl &) { return false; };
        configuration.locateOllamaExecutable = [] { return std::optional<QUrl>(); };
        if (configure)
            configure(configuration);
        model = StackViewModel::make(std::move(configuration));
        return *model;
    }

    // Chooses a folder for the image runtime's models, so that opening it gives a lease.
    void chooseImageFolder()
    {
        QDir().mkpath(path(u"images"_s));
        storage->chooseFolder(QUrl::fromLocalFile(path(u"images"_s)), LocalRuntimeID::imageDiffusers);
    }

    // Runs an entry point and waits for its body to end.
    bool runEntry(const std::function<void()> &entry)
    {
        QSignalSpy ended(model.get(), &StackViewModel::operationEnded);
        entry();
        return ended.count() == 1 || ended.wait(30'000);
    }

    int sleeps() const { return int(clock.sleeps.size()); }
};

// Every status line the view model showed, in order.
struct MessageLog {
    QStringList lines;
    explicit MessageLog(StackViewModel &model)
    {
        QObject::connect(&model, &StackViewModel::messageChanged, &model,
                         [this, &model] { lines.append(model.message()); });
    }
};

} // namespace tessary::test
