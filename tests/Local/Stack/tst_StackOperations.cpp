/*
 * Drives StackViewModel through its public entry points against a StackFixture, whose launcher
 * records process requests and gives scripted answers and whose services play the bridge and the
 * image server. A test sets up the fixture, calls make() for the model, starts an entry and then
 * compares the status message, failure flag, image model revision and recorded requests. The
 * tables cover the exact script call of each listed operation, the refusals that must come before
 * any process starts, and the licence text handed on. Further tests follow a download from start
 * to end, the folder panel's callback, and the comparison of the chosen image folder with the one
 * the bridge reports.
 */
#include <QCoro/QCoroTask>

#include "StackFixture.h"

#include "ApplicationSupportDirectory.h"
#include "AwaitTask.h"
#include "HuggingFaceHubImageModel.h"
#include "LocalFileURL.h"
#include "RuntimeLocations.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Entry = std::function<void(StackViewModel &)>;

// This is the folder the bootstrap script is expected to get as its first argument. It is worked
// out from the application support directory, not from the fixture's own paths.
QString runtimesPath()
{
    return applicationSupportDirectory().toLocalFile() + u"/Runtimes"_s;
}

// Builds the smallest Hub model the download entry needs. The base model is fixed to schnell,
// which is why that word turns up in the expected script arguments; licence and gating vary by
// test.
HuggingFaceHubImageModel hubModel(const QString &repository, std::optional<QString> license = std::nullopt,
                                  bool gated = false)
{
    HuggingFaceHubImageModel model;
    model.repositoryID = repository;
    model.baseModel = MFluxBaseModel::schnell;
    model.license = std::move(license);
    model.isGated = gated;
    return model;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class tst_StackOperations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scriptOperations_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("starting");
        QTest::addColumn<QStringList>("arguments"); // the subcommand, then its arguments
        // Names the runtime whose folder variables the script must get; none means an empty
        // environment. The model downloads carry them, and so does the FLUX 3 runtime install,
        // while the other installs and the speech server stop run without.
        QTest::addColumn<std::optional<LocalRuntimeID>>("storage");
        QTest::addColumn<QString>("success");
        // True for the rows that work on image storage and false for the rest. The revision is
        // expected to rise after a failed run as well, so this column does not depend on the
        // outcome.
        QTest::addColumn<bool>("bumpsRevision");
        const auto none = std::optional<LocalRuntimeID>();
        const auto images = std::optional(LocalRuntimeID::imageDiffusers);
        QTest::newRow("install speech") << Entry([](StackViewModel &m) { m.installSpeechRuntime(); })
                                        << u"Installing the local speech runtime…"_s << QStringList{u"speech"_s} << none
                                        << u"Speech runtime installed"_s << false;
        QTest::newRow("repair speech") << Entry([](StackViewModel &m) { m.repairSpeechRuntime(); })
                                       << u"Repairing the local speech runtime…"_s << QStringList{u"speech"_s} << none
                                       << u"Speech runtime repaired"_s << false;
        QTest::newRow("speech model") << Entry([](StackViewModel &m) { m.downloadSpeechModel(); })
                                      << u"Checking espeak-ng speech…"_s << QStringList{u"prefetch-speech"_s}
                                      << std::optional(LocalRuntimeID::speech) << u"espeak-ng speech is ready"_s
                                      << false;
        const QString flux3 = u"FLUX 3 runtime installed. Its model weights are a separate confirmed download."_s;
        QTest::newRow("FLUX 3") << Entry([](StackViewModel &m) { m.installFlux3Runtime(); })
                                << u"Installing the separate FLUX 3 runtime…"_s << QStringList{u"image-flux3"_s}
                                << images << flux3 << true;
        // With this model ID the general image runtime entry must take the same path as
        // installFlux3Runtime, down to the subcommand and the messages. Called without an ID it
        // runs the image server check instead, which has its own test below.
        QTest::newRow("image runtime for flux3-klein")
            << Entry([](StackViewModel &m) { m.installLocalImageRuntime(u"flux3-klein"_s); })
            << u"Installing the separate FLUX 3 runtime…"_s << QStringList{u"image-flux3"_s} << images << flux3 << true;
        QTest::newRow("managed upscale") << Entry([](StackViewModel &m) { m.installManagedRuntime(true); })
                                         << u"Installing managed upscale runtime…"_s << QStringList{u"upscale"_s}
                                         << none << u"Managed upscale runtime installed. Model files are unchanged."_s
                                         << false;
        QTest::newRow("managed text") << Entry([](StackViewModel &m) { m.installManagedRuntime(false); })
                                      << u"Installing managed text runtime…"_s << QStringList{u"text"_s} << none
                                      << u"Managed text runtime installed. Model files are unchanged."_s << false;
        // The flag picks more than the subcommand: true downloads into the image folder and bumps
        // the revision, false uses the Hugging Face MLX folder and leaves the revision alone.
        QTest::newRow("upscale model") << Entry([](StackViewModel &m) { m.prefetchManagedModel(true); })
                                       << u"Downloading the pinned offline model…"_s
                                       << QStringList{u"prefetch-upscale"_s} << images << u"Pinned model verified."_s
                                       << true;
        QTest::newRow("text model") << Entry([](StackViewModel &m) { m.prefetchManagedModel(false); })
                                    << u"Downloading the pinned offline model…"_s << QStringList{u"prefetch-text"_s}
                                    << std::optional(LocalRuntimeID::huggingFaceMLX) << u"Pinned model verified."_s
                                    << false;
        QTest::newRow("stop speech") << Entry([](StackViewModel &m) { m.stopSpeechServer(); })
                                     << u"Stopping the speech server…"_s << QStringList{u"stop-speech"_s} << none
                                     << u"Speech server stopped"_s << false;
        QTest::newRow("curated image model")
            << Entry([](StackViewModel &m) { m.downloadImageModel(u"flux2-klein"_s, u"FLUX.2 Klein"_s); })
            << u"Downloading FLUX.2 Klein…"_s << QStringList{u"prefetch-image"_s, u"flux2-klein"_s} << images
            << u"FLUX.2 Klein is ready for local image generation"_s << true;
        // The messages use only the part after the slash, tiny-flux, while the script gets the
        // full repository ID, then the base model, then the licence.
        QTest::newRow("Hub image model") << Entry([](StackViewModel &m) {
            m.downloadLocalImageModel(hubModel(u"acme/tiny-flux"_s, u"mit"_s));
        }) << u"Downloading tiny-flux…"_s
                                         << QStringList{u"prefetch-image-model"_s, u"acme/tiny-flux"_s, u"schnell"_s,
                                                        u"mit"_s}
                                         << images << u"tiny-flux is ready for local image generation"_s << true;
    }
    // Runs each entry twice, once with a launcher that succeeds and once with one that throws, on
    // a fresh fixture each time so that revisions and recorded requests start from nothing.
    void scriptOperations()
    {
        QFETCH(Entry, entry);
        QFETCH(QString, starting);
        QFETCH(QStringList, arguments);
        QFETCH(std::optional<LocalRuntimeID>, storage);
        QFETCH(QString, success);
        QFETCH(bool, bumpsRevision);

        for (const bool succeeds : {true, false}) {
            StackFixture fixture;
            fixture.launcher->answer = [&](const ManagedProcessRequest &) -> QString {
                // The error text has two lines, and only the second is expected as the status
                // message. This pins that earlier progress output is dropped and the last line is
                // shown.
                if (!succeeds)
                    throw StackError::commandFailed(u"working\nThe runtime has no Linux build."_s);
                return u"done"_s;
            };
            StackViewModel &model = fixture.make();
            // An image folder chosen elsewhere than the bridge reads would refuse image
            // downloads; the bridge is silent here, so nothing is refused.
            MessageLog messages(model);
            QVERIFY(fixture.runEntry([&] { entry(model); }));

            QCOMPARE(messages.lines.value(0), starting);
            QCOMPARE(model.message(), succeeds ? success : u"The runtime has no Linux build."_s);
            QCOMPARE(model.lastOperationFailed(), !succeeds);
            QVERIFY(!model.isWorking());
            // No look at succeeds here: a failed image download must bump the revision too.
            QCOMPARE(model.localImageModelsRevision(), bumpsRevision ? 1 : 0);
            QCOMPARE(fixture.launcher->requests.size(), 1);
            const ManagedProcessRequest &run = fixture.launcher->requests.at(0);
            QCOMPARE(run.executable.toLocalFile(), u"/bin/bash"_s);
            // The script's fixed arguments are its own path, the runtimes folder, the subcommand
            // and the resources folder; the subcommand's own arguments follow. So {prefetch-image,
            // flux2-klein} becomes script, runtimes folder, prefetch-image, resources folder,
            // flux2-klein. The resources folder sits between subcommand and model, hence the split
            // into at(0) and mid(1).
            QCOMPARE(run.arguments, QStringList({fixture.path(u"resources/quenra-runtime-bootstrap.sh"_s),
                                                 runtimesPath(), arguments.at(0), fixture.path(u"resources"_s)})
                                        + arguments.mid(1));
            const QMap<QString, QString> folderVariables =
                storage ? fixture.storage->accessLease(*storage).environment : QMap<QString, QString>();
            QCOMPARE(run.environment, folderVariables);
            QVERIFY(!model.activeImageDownloadModelID());
        }
    }

    void aBuildWithoutTheScriptStartsNothing()
    {
        StackFixture fixture;
        // The script is removed before the model is made, so the model never sees it in place.
        QVERIFY(QFile::remove(fixture.path(u"resources/quenra-runtime-bootstrap.sh"_s)));
        StackViewModel &model = fixture.make();
        QVERIFY(fixture.runEntry([&] { model.downloadImageModel(u"flux2-klein"_s, u"FLUX.2 Klein"_s); }));
        QCOMPARE(model.message(), StackViewModel::missingSupportFiles);
        // An image download leaves a failure record tied to its model ID as well as the status
        // message. The speech install that follows has no such ID and is checked by message alone.
        QCOMPARE(model.imageDownloadFailure(),
                 std::optional(LocalImageDownloadFailure{u"flux2-klein"_s, StackViewModel::missingSupportFiles}));
        QVERIFY(fixture.runEntry([&] { model.installSpeechRuntime(); }));
        QCOMPARE(model.message(), StackViewModel::missingSupportFiles);
        QVERIFY(fixture.launcher->requests.isEmpty());
    }

    // The image step asks the image server and installs nothing: its answer alone decides.
    void localImageServerCheck_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("message");
        // The revision rises only when the server answers, unlike the script downloads above,
        // which raise it on failure too. The column is qint64 because QTEST needs the column's
        // type to match that of the value it compares.
        QTest::addColumn<qint64>("revision");
        QTest::newRow("the server answers") << true << u"Image server ready at http://127.0.0.1:7860"_s << qint64(1);
        QTest::newRow("no server answers")
            << false
            << u"No image server answers at http://127.0.0.1:7860. Start one that offers the Stable Diffusion web "
               "API there, then try again."_s
            << qint64(0);
    }
    void localImageServerCheck()
    {
        QFETCH(bool, answers);
        QFETCH(QString, message);
        StackFixture fixture;
        fixture.services.bridgeUp = true;
        // The server comes up only while the script runs. For health().image to be true at the
        // end, the model has to probe the services again after the run; a state read before it
        // would still say false.
        fixture.launcher->answer = [&](const ManagedProcessRequest &) -> QString {
            if (!answers)
                throw StackError::commandFailed(message);
            fixture.services.imageUp = true;
            // On success the output has two lines and a trailing line break, and the status must
            // be the second line alone. So the wording comes from the script's output, not from
            // the model.
            return u"Asking the image server for its models\n"_s + message + u"\n"_s;
        };
        fixture.configure = [&](StackViewModel::Configuration &configuration) {
            // Files of another image runtime neither stand in for the server nor stop the check.
            configuration.imageRuntimeIsInstalled = [&](const QUrl &) { return true; };
        };
        StackViewModel &model = fixture.make();
        MessageLog messages(model);
        // Called without a model ID, which selects the server check and its "image" subcommand.
        QVERIFY(fixture.runEntry([&] { model.installLocalImageRuntime(); }));
        QCOMPARE(messages.lines.value(0), u"Checking the image server…"_s);
        QCOMPARE(fixture.launcher->subcommands(), QStringList{u"image"_s});
        QCOMPARE(model.message(), message);
        QCOMPARE(model.lastOperationFailed(), !answers);
        QCOMPARE(model.health().image, answers);
        QTEST(model.localImageModelsRevision(), "revision");
    }

    void imageDownloadRefusals_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("setting"); // "outdated", "mismatch" or empty
        // The ID under which the failure is recorded. Curated models use their plain ID, Hub
        // models the repository with "hf:" in front, so that a failure can be matched to the model
        // it belongs to.
        QTest::addColumn<QString>("downloadID");
        QTest::addColumn<QString>("message");
        const Entry curated = [](StackViewModel &m) { m.downloadImageModel(u"flux2-klein"_s, u"FLUX.2 Klein"_s); };
        const Entry hub = [](StackViewModel &m) { m.downloadLocalImageModel(hubModel(u"acme/tiny-flux"_s)); };
        // The wording is spelled out here once. The Hub row after it leaves the message empty, and
        // the test then builds it from outdatedBridgeMessage(), so both entries are held to the
        // same text.
        QTest::newRow("outdated bridge")
            << curated << u"outdated"_s << u"flux2-klein"_s
            << u"The local bridge is from an earlier version of Tessary. It restarts automatically once no image or "
               "story render is running; image downloads wait until then. Nothing was downloaded."_s;
        QTest::newRow("outdated bridge, Hub") << hub << u"outdated"_s << u"hf:acme/tiny-flux"_s << QString();
        QTest::newRow("mismatch") << curated << u"mismatch"_s << u"flux2-klein"_s << QString();
        QTest::newRow("mismatch, Hub") << hub << u"mismatch"_s << u"hf:acme/tiny-flux"_s << QString();
        QTest::newRow("a path as model ID")
            << Entry([](StackViewModel &m) { m.downloadImageModel(u"../../etc"_s, u"x"_s); }) << QString()
            << u"../../etc"_s << u"“../../etc” is not a valid local image model ID."_s;
        // The model ID ends up as an argument of the bootstrap script, where a leading dash could
        // pass for an option. This row enters through prefetchImageModel, showing that the check
        // also covers the entry that takes its own messages.
        QTest::newRow("an option as model ID")
            << Entry([](StackViewModel &m) { m.prefetchImageModel(u"-rf"_s, u"Go…"_s, u"Done"_s); }) << QString()
            << u"-rf"_s << u"“-rf” is not a valid local image model ID."_s;
        // The licence itself is acceptable here, so only the gating can be the reason for the
        // refusal.
        QTest::newRow("gated") << Entry([](StackViewModel &m) {
            m.downloadLocalImageModel(hubModel(u"acme/closed"_s, u"mit"_s, true));
        }) << QString() << u"hf:acme/closed"_s
                               << u"Accept this model’s access terms on Hugging Face before downloading it."_s;
        QTest::newRow("invalid repository")
            << Entry([](StackViewModel &m) { m.downloadLocalImageModel(hubModel(u"acme/../x"_s)); }) << QString()
            << u"hf:acme/../x"_s << u"Hugging Face returned an invalid model repository ID."_s;
    }
    // Shows that a refused download starts no process and never turns the model busy, but still
    // leaves a message, the failure flag and a failure record for the requested ID.
    void imageDownloadRefusals()
    {
        QFETCH(Entry, entry);
        QFETCH(QString, setting);
        QFETCH(QString, downloadID);
        QFETCH(QString, message);
        StackFixture fixture;
        if (setting == u"outdated") {
            fixture.services.bridgeUp = true;
            fixture.services.bridgeAPIVersion = 13;
        } else if (setting == u"mismatch") {
            fixture.services.bridgeUp = true;
            // The folder is created for real, so the mismatch comes from two different folders and
            // not from one that is missing.
            QDir().mkpath(fixture.path(u"elsewhere"_s));
            fixture.services.bridgeHubCache = fixture.path(u"elsewhere"_s);
        }
        StackViewModel &model = fixture.make();
        // The refusals for an outdated or mismatched bridge rest on what the bridge reported, so
        // the model has to have read it before the entry is called. Without this the bridge would
        // still be unknown and the download would go ahead.
        test::await(model.refresh());
        if (setting == u"mismatch") {
            const auto mismatch = model.imageStorageMismatch();
            QVERIFY(mismatch);
            // Built here because both paths depend on the fixture's temporary folders and cannot
            // stand in the table. It names the selected folder first, then the one the bridge
            // still reads.
            message = u"Image models are set to "_s + mismatch->selectedHubCache.toLocalFile()
                      + u", but the running bridge still reads "_s + fixture.path(u"elsewhere"_s)
                      + u". Restart the bridge in Settings › Local before downloading, so the weights land where "
                        "image generation looks for them. Nothing was downloaded."_s;
        } else if (message.isEmpty()) {
            message = *model.outdatedBridgeMessage() + u" Nothing was downloaded."_s;
        }
        // Set up after the refresh, so that it counts only changes caused by the entry. Handling
        // pending events before the check gives a start that was merely queued the chance to show
        // up; the count must still be 0.
        QSignalSpy working(&model, &StackViewModel::isWorkingChanged);
        entry(model);
        QCoreApplication::processEvents();
        QCOMPARE(model.message(), message);
        QVERIFY(model.lastOperationFailed());
        QCOMPARE(model.imageDownloadFailure(), std::optional(LocalImageDownloadFailure{downloadID, message}));
        QVERIFY(!model.activeImageDownloadModelID());
        QCOMPARE(working.count(), 0);
        QVERIFY(fixture.launcher->requests.isEmpty());

        if (setting == u"mismatch") {
            // Only image downloads wait for the bridge: speech and MLX downloads go ahead.
            QVERIFY(fixture.runEntry([&] { model.downloadSpeechModel(); }));
            QCOMPARE(fixture.launcher->subcommands(), QStringList{u"prefetch-speech"_s});
        }
    }

    // Follows one image download with the launcher held back, so that the model can be looked at
    // while busy, and then lets it finish. The loop covers success and failure, which differ in
    // the catalog reload and the failure record but not in the revision.
    void imageDownloadLifecycle()
    {
        for (const bool succeeds : {true, false}) {
            StackFixture fixture;
            fixture.launcher->hold = true;
            fixture.launcher->answer = [&](const ManagedProcessRequest &) -> QString {
                if (!succeeds)
                    throw StackError::commandFailed(u"No space left on device"_s);
                return {};
            };
            StackViewModel &model = fixture.make();
            // An earlier failure is cleared when the next download starts.
            model.downloadImageModel(u"../x"_s, u"x"_s);
            QVERIFY(model.imageDownloadFailure());

            bool workingWhileReloading = false;
            int reloads = 0;
            model.setRefreshLocalImageCatalog([&]() -> QCoro::Task<> {
                ++reloads;
                // Read inside the callback because both states are gone once the operation has
                // ended. The reload has to happen while the model still counts as working and the
                // download ID is still set.
                workingWhileReloading = model.isWorking() && model.activeImageDownloadModelID().has_value();
                co_return;
            });
            // The spy must exist before the download starts, or an early end signal would be
            // missed and the wait below would run into its 30 seconds.
            QSignalSpy ended(&model, &StackViewModel::operationEnded);
            model.downloadImageModel(u"flux2-klein"_s, u"FLUX.2 Klein"_s);
            QVERIFY(model.isWorking());
            QVERIFY(!model.lastOperationFailed());
            QCOMPARE(model.activeImageDownloadModelID(), std::optional(u"flux2-klein"_s));
            QVERIFY(!model.imageDownloadFailure());
            // Busy: every other entry point is ignored without a word.
            model.downloadLocalImageModel(hubModel(u"acme/tiny-flux"_s));
            // The name is invalid on purpose: if it were checked before the busy state, a
            // complaint about it would replace the download text compared next.
            model.pullOllamaModel(u"not valid"_s);
            QCOMPARE(model.message(), u"Downloading FLUX.2 Klein…"_s);

            // Lets the held process go on. Up to here the checks see a download in progress, from
            // here on its result.
            fixture.launcher->gate.advance(std::chrono::hours(1));
            QVERIFY(ended.wait(30'000));
            QVERIFY(!model.isWorking());
            QVERIFY(!model.activeImageDownloadModelID());
            // One bump for one download, whether it worked or not. The catalog reload, by
            // contrast, is expected once after success and not at all after failure.
            QCOMPARE(model.localImageModelsRevision(), 1);
            QCOMPARE(fixture.launcher->requests.size(), 1);
            if (succeeds) {
                QCOMPARE(reloads, 1);
                QVERIFY(workingWhileReloading);
                QVERIFY(!model.imageDownloadFailure());
            } else {
                QCOMPARE(reloads, 0);
                QVERIFY(model.lastOperationFailed());
                QCOMPARE(model.imageDownloadFailure(),
                         std::optional(LocalImageDownloadFailure{u"flux2-klein"_s, u"No space left on device"_s}));
            }
        }
    }

    void hubLicense_data()
    {
        QTest::addColumn<std::optional<QString>>("license");
        QTest::addColumn<QString>("passed");
        QTest::newRow("plain") << std::optional(u"apache-2.0"_s) << u"apache-2.0"_s;
        QTest::newRow("letters of other scripts") << std::optional(u"licença_1"_s) << u"licença_1"_s;
        QTest::newRow("80 bytes") << std::optional(QString(80, u'a')) << QString(80, u'a');
        QTest::newRow("81 bytes") << std::optional(QString(81, u'a')) << u"unknown"_s;
        // The limit is on bytes, not characters: 41 letters at two bytes each in UTF-8 make 82,
        // over the 80 allowed, although the text is only half as long as the accepted row of 80
        // letters.
        QTest::newRow("80 bytes counted in UTF-8") << std::optional(QString(41, QChar(0xE9))) << u"unknown"_s;
        QTest::newRow("a space") << std::optional(u"cc by"_s) << u"unknown"_s;
        // The licence is passed on to the bootstrap script as an argument. A text with an
        // unexpected character is replaced as a whole by "unknown", not cut down to its valid
        // part.
        QTest::newRow("a shell character") << std::optional(u"mit;rm"_s) << u"unknown"_s;
        QTest::newRow("empty") << std::optional(QString()) << u"unknown"_s;
        QTest::newRow("none") << std::optional<QString>() << u"unknown"_s;
    }
    void hubLicense()
    {
        QFETCH(std::optional<QString>, license);
        QTEST(StackViewModel::hubDownloadLicense(license), "passed");
    }

    // The panel is replaced by a callback that only stores the request and the answer function.
    // The test can then reply when it likes: with nothing, with a good folder, with a refused one,
    // or after the model is gone.
    void modelFolderChoice()
    {
        StackFixture fixture;
        std::optional<ModelFolderPanelRequest> shown;
        std::function<void(std::optional<QUrl>)> answer;
        fixture.configure = [&](StackViewModel::Configuration &configuration) {
            configuration.modelFolderPanel = [&](const ModelFolderPanelRequest &request, auto done) {
                shown = request;
                answer = std::move(done);
            };
        };
        StackViewModel &model = fixture.make();
        const QString before = model.message();
        model.chooseModelFolder(LocalRuntimeID::huggingFaceMLX);
        QVERIFY(shown);
        QCOMPARE(shown->message, u"Choose an existing Hugging Face model folder. No files will be moved or deleted."_s);
        // The panel must open at the folder now in use for that runtime, as the storage reports
        // it.
        QCOMPARE(shown->directory, fixture.storage->location(LocalRuntimeID::huggingFaceMLX).url);
        answer(std::nullopt); // cancelled
        QCOMPARE(model.message(), before);

        QVERIFY(QDir().mkpath(fixture.path(u"mlx"_s)));
        // Each choice hands over a new answer function, which replaces the stored one, so a fresh
        // call is needed before each reply.
        model.chooseModelFolder(LocalRuntimeID::huggingFaceMLX);
        answer(QUrl::fromLocalFile(fixture.path(u"mlx"_s)));
        QCOMPARE(model.message(), u"Using "_s + fixture.path(u"mlx"_s) + u" for Hugging Face"_s);
        QCOMPARE(fixture.storage->location(LocalRuntimeID::huggingFaceMLX).url.toLocalFile(), fixture.path(u"mlx"_s));
        QVERIFY(!model.lastOperationFailed() && !model.isWorking());

        // A folder the store refuses: its message, and the earlier folder stays.
        model.chooseModelFolder(LocalRuntimeID::huggingFaceMLX);
        answer(QUrl::fromLocalFile(fixture.path(u"missing"_s)));
        // The store's own wording is left open. It is enough that the message is not empty and
        // does not claim that the missing folder is now in use.
        QVERIFY(model.message() != u"Using "_s + fixture.path(u"missing"_s) + u" for Hugging Face"_s);
        QVERIFY(!model.message().isEmpty());
        QCOMPARE(fixture.storage->location(LocalRuntimeID::huggingFaceMLX).url.toLocalFile(), fixture.path(u"mlx"_s));

        // The panel answering after the view model has gone changes nothing.
        model.chooseModelFolder(LocalRuntimeID::huggingFaceMLX);
        // Destroys the view model while its answer function is still held here. From this point
        // the model reference is dangling, so the callback is the only thing left to call, and it
        // must cope without its owner.
        fixture.model.reset();
        answer(QUrl::fromLocalFile(fixture.path(u"mlx"_s)));
    }

    void storageMismatch_data()
    {
        QTest::addColumn<bool>("bridgeUp");
        QTest::addColumn<QString>("reported"); // "chosen", "link", "other" or empty (none reported)
        QTest::addColumn<bool>("mismatch");
        // The bridge is set to report another folder and yet no mismatch is expected: a folder
        // counts only when the bridge answers.
        QTest::newRow("bridge down") << false << u"other"_s << false;
        QTest::newRow("no hub cache reported") << true << QString() << false;
        QTest::newRow("the chosen folder") << true << u"chosen"_s << false;
        // Link and target are one folder, so comparing the path texts would report a mismatch that
        // does not exist.
        QTest::newRow("the chosen folder through a link") << true << u"link"_s << false;
        QTest::newRow("another folder") << true << u"other"_s << true;
    }
    void storageMismatch()
    {
        QFETCH(bool, bridgeUp);
        QFETCH(QString, reported);
        StackFixture fixture;
        StackViewModel &model = fixture.make();
        // Without a folder of its own the image hub cache is the image runtime's folder.
        QCOMPARE(model.selectedImageHubCache(), *fixture.storage->imageHubCache());
        const QString chosen = model.selectedImageHubCache().toLocalFile();
        // The folder has to exist, because a link to a missing target could not be resolved to the
        // same place.
        QVERIFY(QDir().mkpath(chosen));
        QVERIFY(QDir().mkpath(fixture.path(u"other"_s)));
        QVERIFY(QFile::link(chosen, fixture.path(u"link"_s)));
        fixture.services.bridgeUp = bridgeUp;
        if (reported == u"chosen")
            fixture.services.bridgeHubCache = chosen;
        else if (!reported.isEmpty())
            fixture.services.bridgeHubCache = fixture.path(reported);
        // The services were changed after the model was made, so only this refresh brings the
        // bridge's folder into the comparison.
        test::await(model.refresh());
        QFETCH(bool, mismatch);
        const auto found = model.imageStorageMismatch();
        QCOMPARE(found.has_value(), mismatch);
        // The chosen folder comes first and the bridge's second; swapping them would make the
        // refusal message for downloads name the wrong folder as selected.
        if (mismatch)
            QCOMPARE(*found, (BridgeImageStorageMismatch{QUrl::fromLocalFile(chosen),
                                                         QUrl::fromLocalFile(fixture.path(u"other"_s))}));
    }
};

QTEST_GUILESS_MAIN(tst_StackOperations)
#include "tst_StackOperations.moc"
