/*
 * Checks how a launch configuration for the MLX workers is put together from folders and
 * variables: model, program, script, lock file, environment and access lease. Most tests build a
 * Fixture over their own temporary home, call make() to create the store, and then ask for a
 * configuration that reads that store. The bookmark double counts access starts and stops, which
 * shows whether access to a chosen folder was closed again. The upscale worker test needs no store
 * and works on a bare temporary folder.
 */
#include <QCoro/QCoroTask>

#include "InferenceError.h"
#include "LocalModelStorageStore.h"
#include "OwnedMLXConfiguration.h"
#include "OwnedMLXWorkerKind.h"
#include "StorageTestDoubles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using Variables = QMap<QString, QString>;

// A storage store over a temporary home, an application folder and a resources folder.
struct Fixture {
    // Declared first so that it is destroyed last: the store goes away while its folder still
    // exists.
    QTemporaryDir home;
    // Shared with the store, so a test can read the counts that the store's work leaves behind.
    std::shared_ptr<CountingBookmarks> bookmarks = std::make_shared<CountingBookmarks>();
    std::unique_ptr<LocalModelStorageStore> store;

    QString path(const QString &relative) const { return home.filePath(relative); }

    // Has to run before configuration(), which dereferences the store. Calling it again replaces
    // the store but keeps the bookmark counts.
    LocalModelStorageStore &make(QMap<QString, QString> variables = {})
    {
        store = std::make_unique<LocalModelStorageStore>(bookmarks, std::make_shared<CountingInspector>(),
                                                         std::make_shared<FixedEnvironment>(std::move(variables)),
                                                         QUrl::fromLocalFile(home.path()));
        return *store;
    }

    // Passing false leaves the script out of an otherwise normal folder, which is how the missing
    // supervisor case is set up.
    QStringList resources(bool withSupervisor = true) const
    {
        makeFolder(path(u"resources"_s));
        if (withSupervisor)
            writeFile(path(u"resources/owned_mlx_supervisor.py"_s));
        return {path(u"resources"_s)};
    }

    // `process` stands for the application's own environment and is separate from the variables
    // that make() gave to the store.
    OwnedMLXConfiguration configuration(OwnedMLXWorkerKind kind, QMap<QString, QString> process = {})
    {
        return OwnedMLXConfiguration::make(kind, *store, resources(), fileURL(path(u"app"_s)), process);
    }
};

// The path of a pinned revision inside a hub cache, relative to that cache. The pin is part of it,
// so a model at another revision does not match.
QString snapshot(OwnedMLXWorkerKind kind)
{
    return u"models--"_s + OwnedMLXWorkerKinds::repositoryFolder(kind) + u"/snapshots/"_s
           + OwnedMLXWorkerKinds::revisionPin(kind);
}

} // namespace

class tst_OwnedMLXConfiguration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and skips the tests if it fails.
    void initTestCase() { QVERIFY(continueWithoutRootPrivileges()); }

    // The values are bare names, because the temporary home they belong under exists only once the
    // test has its fixture.
    void hubCacheModelFolder_data()
    {
        QTest::addColumn<Variables>("variables");
        QTest::addColumn<QString>("hubCache");
        QTest::newRow("hub cache over home")
            << Variables{{u"HF_HUB_CACHE"_s, u"cache"_s}, {u"HF_HOME"_s, u"home"_s}} << u"cache"_s;
        QTest::newRow("home alone") << Variables{{u"HF_HOME"_s, u"home"_s}} << u"home/hub"_s;
    }

    void hubCacheModelFolder()
    {
        QFETCH(Variables, variables);
        QFETCH(QString, hubCache);
        Fixture fixture;
        // Turns each name into a full path and creates a "hub" folder in it. HF_HOME is expected
        // to resolve through that subfolder, HF_HUB_CACHE without it: "cache" gives
        // cache/models--…, "home" gives home/hub/models--….
        for (auto it = variables.begin(); it != variables.end(); ++it) {
            *it = fixture.path(*it);
            QVERIFY(makeFolder(*it + u"/hub"_s));
        }
        fixture.make(variables);
        const OwnedMLXConfiguration configuration = fixture.configuration(OwnedMLXWorkerKind::text);
        QCOMPARE(configuration.model, fileURL(fixture.path(hubCache + u"/"_s + snapshot(OwnedMLXWorkerKind::text))));
        // Forty lowercase hex digits are a full commit hash, so a branch name or a shortened hash
        // fails here.
        QVERIFY(OwnedMLXWorkerKinds::revisionPin(OwnedMLXWorkerKind::text)
                    .contains(QRegularExpression(u"^[0-9a-f]{40}$"_s)));
        QVERIFY(OwnedMLXWorkerKinds::revisionPin(OwnedMLXWorkerKind::text)
                != OwnedMLXWorkerKinds::revisionPin(OwnedMLXWorkerKind::upscale));
    }

    void storageFolderNamedAfterTheModel_data()
    {
        QTest::addColumn<OwnedMLXWorkerKind>("kind");
        QTest::newRow("text") << OwnedMLXWorkerKind::text;
        QTest::newRow("upscale") << OwnedMLXWorkerKind::upscale;
    }

    // The folder carries the text model's name. The text worker therefore takes it as the model
    // itself, while the upscale worker still looks for its own snapshot path.
    void storageFolderNamedAfterTheModel()
    {
        QFETCH(OwnedMLXWorkerKind, kind);
        Fixture fixture;
        auto &store = fixture.make();
        const QString folder = fixture.path(u"models/Qwen3-0.6B-4bit"_s);
        QVERIFY(makeFolder(folder));
        store.chooseFolder(fileURL(folder), OwnedMLXWorkerKinds::runtime(kind));
        const OwnedMLXConfiguration configuration = fixture.configuration(kind);
        if (kind == OwnedMLXWorkerKind::text)
            QCOMPARE(configuration.model, fileURL(folder));
        else
            QVERIFY(configuration.model.toLocalFile().endsWith(snapshot(kind)));
        // A chosen folder comes with a lease that the caller must release; the counts balance only
        // after that.
        QVERIFY(configuration.accessLease);
        configuration.accessLease->release();
        QCOMPARE(fixture.bookmarks->starts, fixture.bookmarks->stops);
    }

    void launchPathsAndEnvironment()
    {
        Fixture fixture;
        QVERIFY(makeFolder(fixture.path(u"hf/hub"_s)));
        // HF_HOME is given to the store and, with another value, to the process, while LANG is
        // given to the process alone. That covers both the conflict and the plain pass-through.
        fixture.make({{u"HF_HOME"_s, fixture.path(u"hf"_s)}});
        const OwnedMLXConfiguration configuration = fixture.configuration(
            OwnedMLXWorkerKind::upscale, {{u"HF_HOME"_s, u"/elsewhere"_s}, {u"LANG"_s, u"C.UTF-8"_s}});
        QCOMPARE(configuration.python, fileURL(fixture.path(u"app/Runtimes/environments/upscale/bin/python"_s)));
        QCOMPARE(configuration.supervisor, fileURL(fixture.path(u"resources/owned_mlx_supervisor.py"_s)));
        QCOMPARE(configuration.gate, fileURL(fixture.path(u"app/Runtime Coordination/generation.lock"_s)));
        // Making a configuration names the lock file but does not create it.
        QVERIFY(!QFile::exists(configuration.gate.toLocalFile()));
        // The runtime's variables win over the application's own.
        QCOMPARE(configuration.environment.value(u"HF_HOME"_s), fixture.path(u"hf"_s));
        QCOMPARE(configuration.environment.value(u"LANG"_s), u"C.UTF-8"_s);
        // The model was found through a variable, not a chosen folder, so there is no access to
        // hold open.
        QVERIFY(!configuration.accessLease);
    }

    void missingSupervisorReleasesTheFolder()
    {
        Fixture fixture;
        auto &store = fixture.make();
        QVERIFY(makeFolder(fixture.path(u"chosen"_s)));
        store.chooseFolder(fileURL(fixture.path(u"chosen"_s)), LocalRuntimeID::huggingFaceMLX);
        // Taken after the choice, since choosing may open access itself; what counts is the growth
        // during make().
        const int startsBefore = fixture.bookmarks->starts;
        try {
            OwnedMLXConfiguration::make(OwnedMLXWorkerKind::text, store, fixture.resources(false),
                                        fileURL(fixture.path(u"app"_s)), {});
            QFAIL("made a configuration without a supervisor");
        } catch (const InferenceError &error) {
            QCOMPARE(error.message(), u"This build is missing its managed MLX supervisor."_s);
        }
        // The folder's access was opened for the launch, and closed again.
        QCOMPARE(fixture.bookmarks->starts, startsBefore + 1);
        QCOMPARE(fixture.bookmarks->stops, fixture.bookmarks->starts);
    }

    void theUpscaleWorkerIsTheShippedProgram()
    {
        QTemporaryDir folder;
        const QString empty = folder.filePath(u"empty"_s);
        const QString resources = folder.filePath(u"resources"_s);
        QVERIFY(QDir().mkpath(empty) && QDir().mkpath(resources));
        // A file of that name that cannot run is no program.
        QFile notRunnable(empty + u"/tessary-worker"_s);
        QVERIFY(notRunnable.open(QIODevice::WriteOnly));
        notRunnable.close();
        try {
            OwnedMLXConfiguration::upscaleWorker({empty}, fileURL(folder.filePath(u"app"_s)), {});
            QFAIL("made a configuration without the worker program");
        } catch (const InferenceError &error) {
            QCOMPARE(error.message(), OwnedMLXWorkerKinds::upscaleSetUpMessage());
        }

        QFile program(resources + u"/tessary-worker"_s);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.close();
        // The owner's execute bit is what sets this file apart from the first one. Both are empty,
        // so the lookup does not depend on their content.
        QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The folder with the unusable file comes first, so a result from the second shows that
        // the search goes on past it.
        const OwnedMLXConfiguration configuration = OwnedMLXConfiguration::upscaleWorker(
            {empty, resources}, fileURL(folder.filePath(u"app"_s)), {{u"TESSARY_BRIDGE_IMAGE_UPSTREAM"_s, u"127.0.0.1:7861"_s}});
        QCOMPARE(configuration.python.toLocalFile(), resources + u"/tessary-worker"_s);
        // This program runs without a script and gets no model folder, so both stay empty.
        QVERIFY(configuration.supervisor.isEmpty());
        QVERIFY(configuration.model.isEmpty());
        QCOMPARE(configuration.gate.toLocalFile(), folder.filePath(u"app/Runtime Coordination/generation.lock"_s));
        QCOMPARE(configuration.environment.value(u"TESSARY_BRIDGE_IMAGE_UPSTREAM"_s), u"127.0.0.1:7861"_s);
        QVERIFY(!configuration.accessLease);
    }
};

QTEST_GUILESS_MAIN(tst_OwnedMLXConfiguration)
#include "tst_OwnedMLXConfiguration.moc"
