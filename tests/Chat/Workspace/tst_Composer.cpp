// The chat session's test harness: scripted backend, providers over scripted adapters.
#include "../Session/ChatSessionTestSupport.h"

#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "Composer.h"
#include "ComposerDraftImageStrip.h"
#include "ComposerStatusLayout.h"
#include "ComposerSymbols.h"
#include "ComposerTextField.h"
#include "FileSystemError.h"
#include "IconThemeRestorer.h"
#include "IdleModelReclaiming.h"
#include "InferenceError.h"
#include "LocalAdmissionWrapping.h"
#include "ProviderRouter.h"
#include "ReferenceImageFileLoader.h"
#include "ReferenceImageImportError.h"
#include "TessaryAdmission.h"
#include "TextScale.h"

#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QImageWriter>
#include <QInputMethodEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <cmath>

#include <sys/stat.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

using P = ProviderID;
using Dictation = Composer::DictationState;

namespace {

// A qint64 rather than an int, so products such as 3 * MiB stream into the qint64 columns below
// with the type those columns declare, which QTest checks when a row is filled.
constexpr qint64 MiB = 1024 * 1024;

// Encodes a one-colour picture in memory, for tests that need bytes a decoder accepts. The result
// of save is not looked at, so the format must be one Qt can write here: PNG is built in, and
// draftImageStrip checks for WebP before it asks for it.
QByteArray encodedImage(const char *format, int width = 24, int height = 16)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Returns after the QFile goes out of scope, which flushes and closes it, so the caller's loader
// sees the full length. It ends the run with qFatal on failure because QVERIFY returns from a void
// function and this one returns a path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("could not write the fixture file");
    return path;
}

// Records every start and stop of file access.
class RecordingAccess final : public SecurityScopedResourceAccessing {
public:
    explicit RecordingAccess(bool grants = true)
        : grants(grants)
    {}
    // The start is recorded before the answer is given, so a refused request shows up in starts as
    // well. loaderEndsOnlyAccessThatBegan counts on that.
    bool startAccessing(const QString &path) override
    {
        starts.append(path);
        return grants;
    }
    void stopAccessing(const QString &path) override { stops.append(path); }

    // The answer to startAccessing. With false the loader is told that access did not begin, and a
    // matching stop must then be absent.
    bool grants;
    QStringList starts;
    QStringList stops;
};

// Reads real files through an access object that grants each request. Its records are out of the
// caller's reach, so tests that inspect starts and stops build their own loader and keep the
// shared pointer.
ReferenceImageFileLoader systemLoader()
{
    return ReferenceImageFileLoader(std::make_shared<RecordingAccess>(), Composer::maximumReferenceBytes);
}

// Tests later select such a model by provider, colon and id: model(P::anthropic, "claude") is
// chosen with ModelID "anthropic:claude". Vision and reasoning are absent unless passed in,
// because the default is plain chat.
ModelDescriptor model(P provider, const QString &id, QSet<ModelCapability> capabilities = {ModelCapability::chat},
                      CatalogProvenance provenance = CatalogProvenance::live)
{
    ModelDescriptor d = chatModel(provider, id, id, capabilities);
    d.provenance = provenance;
    return d;
}

// Cloud models never reach local admission.
class NoLocalWrapping final : public LocalAdmissionWrapping {
public:
    std::shared_ptr<ToolSupportingInferenceBackend>
    admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend> backend, std::shared_ptr<TessaryAdmission>,
                        std::optional<quint64>, SystemResourceSource, std::shared_ptr<IdleModelReclaiming>, bool,
                        bool) override
    {
        // Handing back the same pointer keeps the router talking directly to the scripted backend,
        // so the calls a test reads from the harness are the ones the router made.
        return backend;
    }
    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating> backend,
                                                          std::shared_ptr<TessaryAdmission>, SystemResourceSource,
                                                          ModelDescriptor,
                                                          std::shared_ptr<IdleModelReclaiming>) override
    {
        return backend;
    }
};

// A chat session whose provider models are `models`, every provider served by the scripted
// backend, with the first model (or `selected`) chosen.
struct Session {
    // Members are destroyed in reverse order, so the router goes before the harness and providers
    // it was built from. Keep this order when adding fields.
    Providers providers;
    Harness h;
    std::shared_ptr<ProviderRouter> router;
    // Points at the view model that makeWith returns by reference; Session does not delete it. It
    // is set in the constructor and stays valid only as long as the harness keeps that object.
    ChatViewModel *vm = nullptr;

    // Leaving availableProviders empty means "the providers that have models". Passing a longer
    // list names a provider without models: providerStatus passes openAI and anthropic while
    // models holds openAI alone, to get a selected provider that is listed but has nothing to
    // offer.
    explicit Session(const QHash<ProviderID, QList<ModelDescriptor>> &models, std::optional<ModelID> selected = {},
                     QList<ProviderID> availableProviders = {})
        : providers(models)
    {
        ProviderRouter::ChatBackends backends;
        // One backend serves all the keys, so h.backend->calls collects turns whichever provider
        // is selected. A provider missing from models gets no backend.
        for (auto it = models.begin(); it != models.end(); ++it)
            backends.insert(it.key(), h.backend);
        router = std::make_shared<ProviderRouter>(
            providers.registry, backends, ProviderRouter::ImageBackends{},
            [] {
                // A fixed snapshot keeps results independent of the machine running the tests. The
                // cast comes before the shift because 16 << 30 is 17179869184, which does not fit
                // in an int.
                return SystemResourceSnapshot{0, quint64(16) << 30, SystemResourceSnapshot::Pressure::normal,
                                              SystemResourceSnapshot::ThermalState::nominal};
            },
            std::make_shared<TessaryAdmission>(), nullptr, std::make_shared<NoLocalWrapping>(), *h.clock);
        // The choice is stored before makeWith builds the view model below, so the session starts
        // out with it instead of switching to it afterwards.
        if (selected)
            providers.settings->assignSelectedChatModel(*selected);
        h.configuration.availableProviders = availableProviders.isEmpty() ? models.keys() : availableProviders;
        vm = &h.makeWith(providers, router);
        // Waiting here means a test body starts with the model list already loaded. A test that
        // changes provider settings later has to refresh again, as providerStatus does for its
        // own-server row.
        test::await(vm->refreshModels(false));
    }
};

// The composer in a shown, active window.
struct Shown {
    // The composer is a child of this window and is deleted with it. Tests declare Shown after
    // their Session or Harness, so the widgets are gone before the view model they were given is
    // destroyed.
    QWidget window;
    Composer *composer;

    // The steps are ordered: keyboard focus takes effect in an active window, so the field is
    // focused only after activation has been waited for. Without that, the simulated keys could
    // meet a field that does not have the focus.
    Shown(ChatViewModel &vm, bool stackIsAvailable, ReferenceImageFileLoader loader = systemLoader())
    {
        window.resize(1000, 400);
        composer = new Composer(vm, std::move(loader), &window);
        composer->setStackIsAvailable(stackIsAvailable);
        composer->setGeometry(0, 0, 1000, 400);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            qFatal("the window never became active");
        composer->focusField();
    }

    // These lookups go by object name, through the whole widget tree. Renaming a button in the
    // composer makes them return null, and the test then crashes at its first use instead of
    // failing a comparison.
    QToolButton *submit() const { return composer->findChild<QToolButton *>(u"chat-composer-submit"_s); }
    QToolButton *attach() const { return composer->findChild<QToolButton *>(u"chat-composer-attach"_s); }
    ComposerTextField *field() const { return composer->textField(); }
};

// Sends a press and release for each character, so the text takes the same route through the
// field's key handling as a user's typing. Setting the text directly would skip that route.
void type(QWidget *widget, const QString &text)
{
    QTest::keyClicks(widget, text);
}

} // namespace

// Tests for the composer: reading image files, what may be sent, keys, attachments, the dictation
// key and layout. QTest runs a slot once for each row of the slot with the same name plus _data.
// The class has no fields, so a test builds what it needs itself: a Session where the provider or
// model matters, a plain Harness elsewhere, and Shown where real focus, key events or laid-out
// sizes are needed. Work that finishes later is awaited with spinUntil, waitUntilIdle or the QTRY
// macros.
class tst_Composer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---------------------------------------------------------------------------------
    // Reading a chosen image file

    void loaderLimits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("limit");
        // Holds two kinds of answer in one column: a MIME type when the load should succeed, or
        // the name of the error case when it should throw.
        QTest::addColumn<QString>("outcome");

        const qint64 max = Composer::maximumReferenceBytes;
        // A file of no bytes is reported with the same case as one that is too big, so tooLarge
        // covers both ends of the allowed size.
        QTest::newRow("empty png") << u"a.png"_s << qint64(0) << max << u"tooLarge"_s;
        QTest::newRow("exactly the limit") << u"a.png"_s << qint64(1000) << qint64(1000) << u"image/png"_s;
        QTest::newRow("one byte over") << u"a.png"_s << qint64(1001) << qint64(1000) << u"tooLarge"_s;
        // The file is one byte over the maximum but 99 bytes under the limit passed in. It must
        // still be refused, which shows that the smaller of the two bounds counts.
        QTest::newRow("limit above the maximum is capped") << u"a.webp"_s << max + 1 << max + 100 << u"tooLarge"_s;
        QTest::newRow("the maximum itself") << u"a.webp"_s << max << max + 100 << u"image/webp"_s;
        // One byte against a limit of zero. If the loader raised the limit to at least 1, this
        // file would load, so the row pins that it does not.
        QTest::newRow("limit below one") << u"a.png"_s << qint64(1) << qint64(0) << u"tooLarge"_s;
        QTest::newRow("capital JPG") << u"photo.JPG"_s << qint64(10) << max << u"image/jpeg"_s;
        QTest::newRow("jpeg") << u"photo.jpeg"_s << qint64(10) << max << u"image/jpeg"_s;
        QTest::newRow("gif within the limit") << u"anim.gif"_s << qint64(10) << max << u"unsupportedType"_s;
        // This file is wrong twice, 2000 bytes against 1000 and a type that is not accepted. The
        // expected case fixes the order of the checks: size first, then type.
        QTest::newRow("size before type") << u"anim.gif"_s << qint64(2000) << qint64(1000) << u"tooLarge"_s;
        QTest::newRow("no extension") << u"picture"_s << qint64(10) << max << u"unsupportedType"_s;
    }

    void loaderLimits()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(qint64, limit);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        // The content is a run of 'x' in each row, never a real picture. The MIME types expected
        // above can therefore come only from the file name's extension, and a successful load does
        // not mean the image decodes.
        const QByteArray bytes(size, 'x');
        const QString path = writeFile(dir, name, bytes);
        const auto access = std::make_shared<RecordingAccess>();
        const ReferenceImageFileLoader loader(access, Composer::maximumReferenceBytes);
        try {
            const ImageReference image = loader.load(path, limit);
            // Also catches a refusal that fails to happen: if a row expects "tooLarge" and load
            // returns, the MIME type is compared with that word and the test fails.
            QCOMPARE(image.mimeType, outcome);
            QCOMPARE(image.data, bytes);
        } catch (const ReferenceImageImportError &error) {
            QCOMPARE(error.errorCase() == ReferenceImageImportError::Case::tooLarge ? u"tooLarge"_s
                                                                                    : u"unsupportedType"_s,
                     outcome);
        }
        // Access ends exactly once, however the load ends.
        QCOMPARE(access->starts, QStringList{path});
        QCOMPARE(access->stops, QStringList{path});
    }

    void loaderRefusesWhatIsNotARegularFile()
    {
        QTemporaryDir dir;
        const ReferenceImageFileLoader loader(std::make_shared<RecordingAccess>(), Composer::maximumReferenceBytes);
        // Turns the exception into a value that can be compared; nullopt means the file was
        // loaded. Other exception types are not caught, so a file system error would end the test
        // rather than look like a refusal.
        const auto refusal = [&](const QString &path) -> std::optional<ReferenceImageImportError::Case> {
            try {
                loader.load(path, Composer::maximumReferenceBytes);
            } catch (const ReferenceImageImportError &error) {
                return error.errorCase();
            }
            return std::nullopt;
        };

        // Folder and pipe both carry a .png name, so the refusal cannot be put down to the
        // extension. Both are expected as tooLarge, the case this loader gives for a path that is
        // not a regular file.
        QVERIFY(QDir(dir.path()).mkdir(u"folder.png"_s));
        QCOMPARE(refusal(dir.filePath(u"folder.png"_s)), ReferenceImageImportError::Case::tooLarge);
        // A pipe is refused without being opened, so nothing waits for a writer.
        const QString pipe = dir.filePath(u"pipe.png"_s);
        // mkfifo returns 0 on success. The check matters because without a pipe at that path the
        // next line would be testing a missing file.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QCOMPARE(refusal(pipe), ReferenceImageImportError::Case::tooLarge);

        // A file system failure passes through as itself.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, loader.load(dir.filePath(u"missing.png"_s), 100));
    }

    void loaderEndsOnlyAccessThatBegan()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, u"a.png"_s, "png");
        // Access is refused here, yet the file must still be read: a refused start means there is
        // nothing to stop, not that the path is unreadable. One start and no stop is the expected
        // record.
        const auto access = std::make_shared<RecordingAccess>(false);
        const ReferenceImageFileLoader loader(access, Composer::maximumReferenceBytes);
        QCOMPARE(loader.load(path, 100).data, QByteArray("png"));
        QCOMPARE(access->starts.size(), 1);
        QVERIFY(access->stops.isEmpty());
    }

    // ---------------------------------------------------------------------------------
    // What the composer decides

    void extendedThinkingOffer_data()
    {
        QTest::addColumn<std::optional<ModelDescriptor>>("descriptor");
        QTest::addColumn<bool>("offered");

        QTest::newRow("no descriptor") << std::optional<ModelDescriptor>() << false;
        // These providers are given a model with chat alone and must still offer the checkbox, so
        // for them the provider decides and the capabilities do not.
        for (P provider : {P::ollamaCloud, P::openAI, P::anthropic, P::gemini, P::mistral, P::xAI})
            QTest::newRow(qPrintable(rawValue(provider))) << std::optional(model(provider, u"m"_s)) << true;
        QTest::newRow("openRouter without reasoning") << std::optional(model(P::openRouter, u"m"_s)) << false;
        // OpenRouter is the one provider here whose answer depends on the model: the same id is
        // refused with chat alone and accepted once reasoningSummaries is added.
        QTest::newRow("openRouter with reasoning")
            << std::optional(model(P::openRouter, u"m"_s, {ModelCapability::chat, ModelCapability::reasoningSummaries}))
            << true;
        // The opposite check: the models do have reasoningSummaries, and the answer must stay
        // false. A rule that looked only at the capability would fail all seven rows.
        for (P provider : {P::cohere, P::perplexity, P::huggingFace, P::openAICompatible, P::appleIntelligence,
                           P::localMLX, P::localKelvo})
            QTest::newRow(qPrintable(rawValue(provider)))
                << std::optional(model(provider, u"m"_s, {ModelCapability::chat, ModelCapability::reasoningSummaries}))
                << false;
    }

    void extendedThinkingOffer()
    {
        QFETCH(std::optional<ModelDescriptor>, descriptor);
        QFETCH(bool, offered);
        QCOMPARE(Composer::offersExtendedThinking(descriptor), offered);
    }

    void extendedThinkingCheckboxIsBoundToTheSession()
    {
        Session s({{P::anthropic, {model(P::anthropic, u"claude"_s)}}, {P::cohere, {model(P::cohere, u"command"_s)}}},
                  ModelID(u"anthropic:claude"_s));
        Composer composer(*s.vm, systemLoader());
        auto *box = composer.findChild<QCheckBox *>(u"chat-composer-extended-thinking"_s);
        // isHidden is asked because this composer is not shown. isVisible would be false for its
        // children whatever the composer had decided.
        QVERIFY(!box->isHidden());
        QCOMPARE(box->text(), u"Extended thinking"_s);
        // From box to session: the click must reach both the view model and the stored default.
        box->click();
        QVERIFY(s.vm->requestExtendedThinking());
        QCOMPARE(s.h.defaults->boolForKey(ChatViewModel::extendedThinkingKey()), true);
        // The request reaches the provider with the turn.
        QVERIFY(s.h.sendAndWaitForStream(u"think"_s).context.extendedThinkingRequested);
        // The turn has to be ended and drained first, so that the changes below act on an idle
        // session.
        s.vm->cancelGeneration();
        QVERIFY(s.h.waitUntilIdle());
        // From session to box: a value set in code must show in the checkbox without a click.
        s.vm->setRequestExtendedThinking(false);
        QVERIFY(!box->isChecked());

        s.vm->selectProviderModel(ModelID(u"cohere:command"_s));
        QVERIFY(box->isHidden());
    }

    void providerStatus_data()
    {
        // The scenario is a key that providerStatus turns into a session; stack is the runtime
        // state passed to the composer. The pairs with the same scenario and different stack
        // values show where the runtime matters and where it does not.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("stack");
        QTest::addColumn<QString>("text");

        QTest::newRow("unlisted, explained")
            << u"unlisted-explained"_s << true << u"Anthropic unavailable: Disabled in Settings"_s;
        QTest::newRow("unlisted, not explained")
            << u"unlisted"_s << false << u"Anthropic unavailable: Selected model is unavailable"_s;
        QTest::newRow("no descriptor, runtime up") << u"none"_s << true << u"Private and local"_s;
        QTest::newRow("no descriptor, runtime down") << u"none"_s << false << u"Kelvo is offline"_s;
        QTest::newRow("local model, runtime up") << u"local"_s << true << u"Runs locally on this computer"_s;
        QTest::newRow("local model, runtime down") << u"local"_s << false << u"Kelvo is offline"_s;
        // The user's own server on this computer does not go through the bridge.
        QTest::newRow("own loopback server, runtime down")
            << u"own-server"_s << false << u"Runs locally on this computer"_s;
        QTest::newRow("cloud, live") << u"cloud"_s << false << u"Using OpenAI \u00B7 API key stays in keyring"_s;
        QTest::newRow("cloud, fallback") << u"fallback"_s << true
                                         << u"Using Mistral offline catalog \u00B7 refresh when online"_s;
    }

    void providerStatus()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, stack);
        QFETCH(QString, text);
        // The starting value serves the "cloud" scenario as it is, and the two "unlisted" ones add
        // a selection to it. The other branches replace it.
        QHash<ProviderID, QList<ModelDescriptor>> models{{P::openAI, {model(P::openAI, u"gpt"_s)}}};
        std::optional<ModelID> selected;
        QList<ProviderID> rows;
        if (scenario.startsWith(u"unlisted")) {
            // The selected provider has no model, so there is no descriptor to describe. Whether
            // Anthropic is among the rows then decides the reason given: listed, it reads
            // "Disabled in Settings"; not listed, it falls back to "Selected model is
            // unavailable".
            selected = ModelID(u"anthropic:claude"_s);
            rows = scenario == u"unlisted-explained" ? QList{P::openAI, P::anthropic} : QList{P::openAI};
        } else if (scenario == u"none") {
            models = {};
        } else if (scenario == u"local") {
            models = {{P::localKelvo, {model(P::localKelvo, u"llama3"_s)}}};
        } else if (scenario == u"own-server") {
            ModelDescriptor own = model(P::openAICompatible, u"qwen"_s);
            // The local policy is what makes the status read "Runs locally on this computer" for a
            // provider that is not the built-in runtime, and its text must not change when that
            // runtime is down.
            own.routingPolicy = ModelRoutingPolicy::local;
            models = {{P::openAICompatible, {own}}};
        } else if (scenario == u"fallback") {
            models = {
                {P::mistral, {model(P::mistral, u"small"_s, {ModelCapability::chat}, CatalogProvenance::fallback)}}};
        }
        Session s(models, selected, rows);
        if (scenario == u"own-server") {
            // The address is set on settings that Session has already loaded from, so the models
            // are refreshed a second time before the status is read.
            s.providers.settings->setOpenAICompatibleBaseURL(u"http://127.0.0.1:8080/v1"_s);
            test::await(s.vm->refreshModels(false));
        }
        // The text is checked twice: first as computed by the static function, then on the label
        // of a real composer, which must pick up the runtime state through setStackIsAvailable.
        QCOMPARE(Composer::providerStatus(*s.vm, stack), text);

        Composer composer(*s.vm, systemLoader());
        composer.setStackIsAvailable(stack);
        QCOMPARE(composer.findChild<QLabel *>(u"chat-composer-provider-status"_s)->text(), text);
    }

    void canSubmit_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("stack");
        // The dictation state travels as an int and is cast back in canSubmit, which spares the
        // enum from being registered as a test data type.
        QTest::addColumn<int>("dictation");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<int>("images");
        QTest::addColumn<bool>("expected");

        const int idle = int(Dictation::idle);
        QTest::newRow("text, cloud model") << u"cloud"_s << true << idle << u"Hi"_s << 0 << true;
        // Spaces, a line break and a tab count as nothing to send. The next row adds an image to a
        // blank draft, and that alone makes it sendable.
        QTest::newRow("blank text") << u"cloud"_s << true << idle << u"  \n\t "_s << 0 << false;
        QTest::newRow("blank text and an image") << u"cloud"_s << true << idle << u" \n"_s << 1 << true;
        QTest::newRow("image only") << u"cloud"_s << true << idle << QString() << 1 << true;
        // A cloud model does not need the local runtime, so this row stays sendable while the same
        // draft with a local model, one row down, does not.
        QTest::newRow("cloud model, runtime down") << u"cloud"_s << false << idle << u"Hi"_s << 0 << true;
        QTest::newRow("local model, runtime down") << u"local"_s << false << idle << u"Hi"_s << 0 << false;
        QTest::newRow("local model, runtime up") << u"local"_s << true << idle << u"Hi"_s << 0 << true;
        QTest::newRow("no model, runtime up") << u"none"_s << true << idle << u"Hi"_s << 0 << false;
        QTest::newRow("no model, runtime down") << u"none"_s << false << idle << u"Hi"_s << 0 << false;
        // These rows have a cloud model, text and an image, everything needed to send. The
        // dictation state is thus the one thing that can block them, and each state other than
        // idle must.
        for (Dictation state :
             {Dictation::requestingPermission, Dictation::capturing, Dictation::readyToFinish, Dictation::finalizing})
            QTest::newRow(qPrintable(u"dictation "_s + QString::number(int(state))))
                << u"cloud"_s << true << int(state) << u"Hi"_s << 1 << false;
    }

    void canSubmit()
    {
        QFETCH(QString, selection);
        QFETCH(bool, stack);
        QFETCH(int, dictation);
        QFETCH(QString, draft);
        QFETCH(int, images);
        QFETCH(bool, expected);
        // Both models get vision so that the session accepts the attachments. The "none" selection
        // leaves models empty, which is why its rows carry no images.
        const QSet<ModelCapability> vision{ModelCapability::chat, ModelCapability::vision};
        QHash<ProviderID, QList<ModelDescriptor>> models;
        if (selection == u"cloud")
            models = {{P::openAI, {model(P::openAI, u"gpt"_s, vision)}}};
        else if (selection == u"local")
            models = {{P::localKelvo, {model(P::localKelvo, u"llava"_s, vision)}}};
        Session s(models);
        for (int i = 0; i < images; ++i)
            QVERIFY(s.vm->addDraftAttachment(encodedImage("PNG"), u"image/png"_s));
        Shown shown(*s.vm, stack);
        shown.composer->setDictationState(Dictation(dictation));
        // Inserted as text instead of typed, so the line break and tab in a blank draft land in
        // the document rather than acting as keys. Return is the very key tested below.
        shown.field()->insertPlainText(draft);
        QCOMPARE(s.vm->draft(), draft);

        QCOMPARE(shown.composer->canSubmit(), expected);
        // The button has to agree with canSubmit; a button that lags behind the state would offer
        // a send that does nothing or withhold one that works.
        QCOMPARE(shown.submit()->isEnabled(), expected);
        QCOMPARE(shown.submit()->accessibleName(), u"Send"_s);

        // Return sends exactly when sending is possible; otherwise the draft stays.
        QTest::keyClick(shown.field(), Qt::Key_Return);
        // With nothing sent there may be no active conversation at all, so a null pointer counts
        // as "not sent" along with an empty one.
        const ChatConversation *conversation = s.vm->activeConversation();
        const bool sent = conversation && !conversation->messages.isEmpty();
        QCOMPARE(sent, expected);
        // A refused Return must cost the user nothing: text, images and field stay as they were. A
        // successful one must empty both the stored draft and the visible field.
        if (!expected) {
            QCOMPARE(s.vm->draft(), draft);
            QCOMPARE(s.vm->draftAttachments().size(), images);
            QCOMPARE(shown.field()->toPlainText(), draft);
        } else {
            QCOMPARE(s.vm->draft(), QString());
            QCOMPARE(shown.field()->toPlainText(), QString());
        }
    }

    // ---------------------------------------------------------------------------------
    // Keys

    void keyboardMatrix()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        Shown shown(vm, true);
        ComposerTextField *field = shown.field();

        // Alt+Return and Shift+Return insert a line break and send nothing.
        type(field, u"one"_s);
        // The three lines are typed in one go with two different modifiers, so the single
        // comparison below covers both ways of breaking a line.
        QTest::keyClick(field, Qt::Key_Return, Qt::AltModifier);
        type(field, u"two"_s);
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        type(field, u"three"_s);
        QCOMPARE(vm.draft(), u"one\ntwo\nthree"_s);
        QCOMPARE(h.backend->calls.size(), 0);

        // Return while an input method composes belongs to the input method.
        QInputMethodEvent composing(u"ni"_s, {});
        // The event carries "ni" as text still being composed. It must not leak into the draft:
        // the comparison after the commit finds the three lines and the committed character, with
        // no "ni".
        QCoreApplication::sendEvent(field, &composing);
        QVERIFY(field->isComposing());
        QTest::keyClick(field, Qt::Key_Return);
        // A send reaches the backend some time after the key, so the count is read after settle.
        // Checked at once, it could still be 0 although a send was on its way.
        settle();
        QCOMPARE(h.backend->calls.size(), 0);
        // An event with no composing text and a commit string ends the composition, after which
        // Return belongs to the composer again.
        QInputMethodEvent commit;
        commit.setCommitString(u"\u4F60"_s);
        QCoreApplication::sendEvent(field, &commit);
        QVERIFY(!field->isComposing());
        QCOMPARE(vm.draft(), u"one\ntwo\nthree\u4F60"_s);

        // Ctrl+Return presses Send.
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(spinUntil([&] { return h.backend->calls.size() == 1; }));
        QCOMPARE(h.backend->calls[0].messages.last().content, u"one\ntwo\nthree\u4F60"_s);
        QCOMPARE(field->toPlainText(), QString());
        QVERIFY(vm.isGenerating());

        // While a reply streams, Return sends nothing and keeps the text.
        type(field, u"next"_s);
        // Both sending keys are tried against the running reply. The count must stay at 1 and
        // "next" must remain as the draft for the following turn.
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        settle();
        QCOMPARE(h.backend->calls.size(), 1);
        QCOMPARE(vm.draft(), u"next"_s);

        // Ctrl+Period presses Stop.
        QCOMPARE(shown.submit()->accessibleName(), u"Stop"_s);
        // Stopping begins at once, so isStopping holds right after the key. Reaching idle takes
        // longer and is awaited before the button can read Send again.
        QTest::keyClick(field, Qt::Key_Period, Qt::ControlModifier);
        QVERIFY(vm.isStopping());
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(shown.submit()->accessibleName(), u"Send"_s);

        // Ctrl+Return with nothing to send does nothing.
        field->clear();
        // Two spaces make a draft that is not empty but has nothing to send. It must survive
        // Ctrl+Return unchanged, not be trimmed or cleared.
        type(field, u"  "_s);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        settle();
        QCOMPARE(h.backend->calls.size(), 1);
        QCOMPARE(vm.draft(), u"  "_s);
    }

    void stopMovesThroughStoppingToRetryStop()
    {
        Harness h;
        auto cleanup = std::make_shared<CleanupControl>();
        // Makes the cleanup that follows a stop fail. This is what keeps the session from becoming
        // idle and leads to the Retry Stop state; it stays in force until the test sets it to
        // nullptr.
        cleanup->failure = std::make_exception_ptr(InferenceError::server(u"bridge busy"_s));
        // Attached before make, so the session is built on a backend that already has the failing
        // cleanup.
        h.backend->cleanup = cleanup;
        ChatViewModel &vm = h.make();
        Shown shown(vm, true);
        QToolButton *button = shown.submit();
        QCOMPARE(button->text(), u"Send"_s);

        h.sendAndWaitForStream(u"hello"_s);
        QCOMPARE(button->text(), u"Stop"_s);
        QCOMPARE(button->accessibleName(), u"Stop"_s);
        QVERIFY(button->isEnabled());

        // The first comparisons run directly after the click with no event loop in between, so
        // they catch the short Stopping state. The button is disabled there, which blocks a second
        // stop. The visible text has an ellipsis, the accessible name does not.
        button->click();
        QCOMPARE(button->text(), u"Stopping\u2026"_s);
        QCOMPARE(button->accessibleName(), u"Stopping"_s);
        QVERIFY(!button->isEnabled());

        QVERIFY(spinUntil([&] { return vm.canRetryStop(); }));
        QCOMPARE(button->text(), u"Retry Stop"_s);
        QCOMPARE(button->accessibleName(), u"Retry Stop"_s);
        QVERIFY(button->isEnabled());

        // Retry Stop answers Ctrl+Period like Stop does.
        const int runs = cleanup->runs;
        QTest::keyClick(shown.field(), Qt::Key_Period, Qt::ControlModifier);
        // Waits for one more cleanup run and for the state after it. The failure is still set, so
        // the retry fails too and the button must offer Retry Stop again instead of getting stuck.
        QVERIFY(spinUntil([&] { return cleanup->runs == runs + 1 && vm.canRetryStop(); }));

        // With the failure gone the next retry can finish, and the session goes from Retry Stop to
        // idle.
        cleanup->failure = nullptr;
        button->click();
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(button->text(), u"Send"_s);
    }

    // ---------------------------------------------------------------------------------
    // Images

    void attachButtonFollowsVisionAndTheDraft()
    {
        const QSet<ModelCapability> vision{ModelCapability::chat, ModelCapability::vision};
        Session s({{P::openAI, {model(P::openAI, u"gpt"_s, vision)}}, {P::mistral, {model(P::mistral, u"small"_s)}}},
                  ModelID(u"openAI:gpt"_s));
        Shown shown(*s.vm, true);
        QToolButton *attach = shown.attach();
        QVERIFY(!attach->isHidden());
        QCOMPARE(attach->accessibleName(), u"Attach image"_s);
        QCOMPARE(attach->accessibleDescription(), u"Attach a PNG, JPEG, or WebP image for vision models"_s);
        QVERIFY(attach->isEnabled());

        // Three images leave room for one more; the fourth fills the draft and disables the
        // button. Removing one brings the count back to three and enables it again.
        for (int i = 0; i < 3; ++i)
            QVERIFY(s.vm->addDraftAttachment(encodedImage("PNG"), u"image/png"_s));
        QVERIFY(attach->isEnabled());
        QVERIFY(s.vm->addDraftAttachment(encodedImage("PNG"), u"image/png"_s));
        QVERIFY(!attach->isEnabled());
        s.vm->removeDraftAttachment(s.vm->draftAttachments().first().id);
        QVERIFY(attach->isEnabled());

        // Disabled while a reply streams.
        s.vm->setDraft(u"look"_s);
        s.vm->send();
        // The session counts as generating as soon as send returns, before the backend has been
        // called. The call is then awaited, so the cancel hits a turn that has really reached the
        // backend.
        QVERIFY(s.vm->isGenerating());
        QVERIFY(!attach->isEnabled());
        QVERIFY(spinUntil([&] { return !s.h.backend->calls.isEmpty(); }));
        s.vm->cancelGeneration();
        QVERIFY(s.h.waitUntilIdle());
        QVERIFY(attach->isEnabled());

        // A model without vision offers no attach button; images already there stay.
        QVERIFY(s.vm->addDraftAttachment(encodedImage("PNG"), u"image/png"_s));
        // Switching to a model without vision must drop the button but not the user's images.
        s.vm->selectProviderModel(ModelID(u"mistral:small"_s));
        QVERIFY(attach->isHidden());
        // The count of 1 also shows that the three images held earlier left the draft with the
        // turn that was sent; only the one added afterwards remains.
        QCOMPARE(s.vm->draftAttachments().size(), 1);
        QVERIFY(!shown.composer->findChild<ComposerDraftImageStrip *>()->isHidden());
    }

    void importAttachment_data()
    {
        QTest::addColumn<QString>("name");
        // The value -1 stands for a real PNG made by encodedImage. Other values give a file of
        // that many 'x' bytes, with 0 for an empty one.
        QTest::addColumn<qint64>("fileBytes");
        QTest::addColumn<int>("heldImages");
        QTest::addColumn<qint64>("heldBytesEach");
        QTest::addColumn<bool>("vision");
        QTest::addColumn<QString>("announcement");
        QTest::addColumn<std::optional<QString>>("error");

        const QString tooLarge = u"The reference image exceeds the remaining size limit."_s;
        const QString wrongType = u"Choose a PNG, JPEG, or WebP image."_s;
        QTest::newRow("a PNG") << u"photo.png"_s << qint64(-1) << 0 << qint64(0) << true << u"Image attached"_s
                               << std::optional<QString>();
        QTest::newRow("a GIF") << u"anim.gif"_s << qint64(100) << 0 << qint64(0) << true
                               << u"Image was not attached. "_s + wrongType << std::optional(wrongType);
        QTest::newRow("an empty file") << u"empty.png"_s << qint64(0) << 0 << qint64(0) << true
                                       << u"Image was not attached. "_s + tooLarge << std::optional(tooLarge);
        // One byte over the per-image maximum with nothing held yet, so the single-image bound is
        // what refuses it, unlike the row after it.
        QTest::newRow("over 10 MiB") << u"big.png"_s << Composer::maximumReferenceBytes + 1 << 0 << qint64(0) << true
                                     << u"Image was not attached. "_s + tooLarge << std::optional(tooLarge);
        // 30 MiB held leaves 2 MiB: a 3 MiB file is too large although under 10 MiB.
        QTest::newRow("over what the draft can still take")
            << u"three.png"_s << 3 * MiB << 3 << 10 * MiB << true << u"Image was not attached. "_s + tooLarge
            << std::optional(tooLarge);
        // The counterpart to the row before: 30 MiB held plus exactly 2 MiB is 32 MiB, so a file
        // that uses up the remaining space to the last byte must be accepted.
        QTest::newRow("fits what is left")
            << u"two.png"_s << 2 * MiB << 3 << 10 * MiB << true << u"Image attached"_s << std::optional<QString>();
        // Refused by the session: only the announcement, the error line stays as it was.
        QTest::newRow("a fifth image") << u"photo.png"_s << qint64(-1) << 4 << qint64(100) << true
                                       << u"Image was not attached"_s << std::optional<QString>();
        QTest::newRow("a model without vision") << u"photo.png"_s << qint64(-1) << 0 << qint64(0) << false
                                                << u"Image was not attached"_s << std::optional<QString>();
    }

    void importAttachment()
    {
        QFETCH(QString, name);
        QFETCH(qint64, fileBytes);
        QFETCH(int, heldImages);
        QFETCH(qint64, heldBytesEach);
        QFETCH(bool, vision);
        QFETCH(QString, announcement);
        QFETCH(std::optional<QString>, error);
        const QSet<ModelCapability> capabilities =
            vision ? QSet{ModelCapability::chat, ModelCapability::vision} : QSet{ModelCapability::chat};
        Session s({{P::openAI, {model(P::openAI, u"gpt"_s, capabilities)}}});
        // The held images are runs of 'p' with a PNG type. The session takes them without
        // decoding, so large amounts can be held without producing large pictures.
        for (int i = 0; i < heldImages; ++i)
            QVERIFY(s.vm->addDraftAttachment(QByteArray(heldBytesEach, 'p'), u"image/png"_s));
        QTemporaryDir dir;
        const QByteArray bytes = fileBytes < 0 ? encodedImage("PNG") : QByteArray(fileBytes, 'x');
        const QString path = writeFile(dir, name, bytes);

        Composer composer(*s.vm, systemLoader());
        QSignalSpy announced(&composer, &Composer::announced);
        // The second path does not exist. Touching it would raise a file system error, so one
        // clean announcement about the first file shows that the rest of the list is ignored.
        composer.importAttachment({path, dir.filePath(u"ignored.png"_s)});
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced[0][0].toString(), announcement);
        QCOMPARE(AccessibilityAnnouncement::lastText(composer), announcement);
        // For the two rows refused by the session the error is empty although the image was not
        // attached: the announcement is then the sole feedback.
        QCOMPARE(s.vm->errorMessage(), error);
        // The expected announcement doubles as the success flag, so the row needs no further
        // column. On success the draft grows by one and the stored bytes must equal the file's
        // bytes.
        const bool attached = announcement == u"Image attached";
        QCOMPARE(s.vm->draftAttachments().size(), heldImages + (attached ? 1 : 0));
        if (attached) {
            QCOMPARE(s.vm->draftAttachments().last().data, bytes);
            QCOMPARE(s.vm->draftAttachments().last().mimeType, u"image/png"_s);
        }
    }

    void importingNothingDoesNothing()
    {
        Session s({{P::openAI, {model(P::openAI, u"gpt"_s, {ModelCapability::chat, ModelCapability::vision})}}});
        Composer composer(*s.vm, systemLoader());
        QSignalSpy announced(&composer, &Composer::announced);
        // An empty list must be told apart from a failed import: no announcement is made and no
        // error is set.
        composer.importAttachment({});
        QCOMPARE(announced.size(), 0);
        QCOMPARE(s.vm->errorMessage(), std::nullopt);
    }

    void attachOpensOneChooser()
    {
        Session s({{P::openAI, {model(P::openAI, u"gpt"_s, {ModelCapability::chat, ModelCapability::vision})}}});
        Shown shown(*s.vm, true);
        // click returns while the chooser is open, so opening it does not block in a nested event
        // loop. The state can therefore be checked right away.
        shown.attach()->click();
        QVERIFY(shown.composer->isChoosingAttachment());
        auto *chooser = shown.composer->findChild<QFileDialog *>(u"chat-composer-file-chooser"_s);
        QVERIFY(chooser);
        QCOMPARE(chooser->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(chooser->nameFilters(), QStringList{u"Images (*.png *.jpg *.jpeg *.webp)"_s});
        // A second click while the chooser is open must not create another dialog, and the count
        // of one also rules out a hidden leftover.
        shown.attach()->click();
        QCOMPARE(shown.composer->findChildren<QFileDialog *>().size(), 1);

        // Closing it without a file changes nothing.
        QSignalSpy announced(shown.composer, &Composer::announced);
        // reject is what a cancelled dialog does. The choosing flag has to fall back, or the guard
        // against a second chooser would block later clicks.
        chooser->reject();
        QVERIFY(!shown.composer->isChoosingAttachment());
        QCOMPARE(announced.size(), 0);
        QVERIFY(s.vm->draftAttachments().isEmpty());
    }

    void draftImageStrip()
    {
        const bool webp = QImageWriter::supportedImageFormats().contains("webp");
        // A missing plugin fails the test instead of skipping it: WebP is one of the accepted
        // types, and without the plugin its preview could not be shown.
        if (!webp)
            QFAIL("the WebP image plugin is missing (qt6-image-formats-plugins)");
        Session s({{P::openAI, {model(P::openAI, u"gpt"_s, {ModelCapability::chat, ModelCapability::vision})}}});
        Shown shown(*s.vm, true);
        auto *strip = shown.composer->findChild<ComposerDraftImageStrip *>();
        QVERIFY(strip->isHidden());

        QVERIFY(s.vm->addDraftAttachment(encodedImage("WEBP", 300, 120), u"image/webp"_s));
        // Accepted by the session although it cannot be decoded. It still counts in "2 images
        // ready to send", because the label counts attachments and not previews.
        QVERIFY(s.vm->addDraftAttachment("not an image", u"image/png"_s));
        QVERIFY(!strip->isHidden());
        QCOMPARE(strip->accessibleName(), u"2 images ready to send"_s);
        // The label has no singular form, so one image reads "1 images". The text is pinned here
        // and again after the removal below.
        QCOMPARE(ComposerDraftImageStrip::accessibilityLabel(1), u"1 images ready to send"_s);

        // Every image can be removed; only the one that decodes can be viewed.
        QTRY_COMPARE(strip->findChildren<QToolButton *>(u"chat-composer-image"_s).size(), 1);
        QCOMPARE(strip->findChildren<QToolButton *>(u"chat-composer-image-remove"_s).size(), 2);
        QToolButton *view = strip->findChild<QToolButton *>(u"chat-composer-image"_s);
        QCOMPARE(view->accessibleName(), u"Attached image"_s);
        QCOMPARE(view->accessibleDescription(), u"Shows this image full size"_s);
        QCOMPARE(view->toolTip(), u"View this image full size"_s);
        // The picture is 300 by 120 but its button is a 56 by 56 square, so the thumbnail's size
        // does not depend on the image's shape.
        QCOMPARE(view->size(), QSize(56, 56));
        QVERIFY(view->isVisible());
        // Two entries of 56 pixels need at least 112, so the content widget must be wide enough to
        // hold both side by side. Layout may take a turn of the event loop, hence the retrying
        // check.
        QTRY_VERIFY(strip->widget()->width() >= 2 * 56);

        view->click();
        QDialog *lightbox = shown.composer->lightbox();
        QVERIFY(lightbox);
        QCOMPARE(lightbox->windowTitle(), u"Attached image"_s);
        lightbox->reject();
        // The dialog may be released some time after reject, so its disappearance is awaited.
        QTRY_VERIFY(!shown.composer->lightbox());

        // The id is read before the removal, because the indexes shift afterwards. Index 1 must
        // mean the same image in the attachment list and among the remove buttons; the check on
        // the surviving id would expose a mix-up.
        const QUuid undecodable = s.vm->draftAttachments()[1].id;
        QToolButton *remove = strip->findChildren<QToolButton *>(u"chat-composer-image-remove"_s)[1];
        QCOMPARE(remove->accessibleName(), u"Remove attached image"_s);
        remove->click();
        QCOMPARE(s.vm->draftAttachments().size(), 1);
        QVERIFY(s.vm->draftAttachments()[0].id != undecodable);
        QCOMPARE(strip->accessibleName(), u"1 images ready to send"_s);
        s.vm->removeDraftAttachment(s.vm->draftAttachments()[0].id);
        QVERIFY(strip->isHidden());
    }

    // ---------------------------------------------------------------------------------
    // Dictation owner

    void dictationOwnerKey()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        Composer composer(vm, systemLoader());
        composer.setStackIsAvailable(true);
        QCOMPARE(vm.activeConversationID(), std::nullopt);
        // The key has four parts split by bars: conversation, model, private mode, generating.
        // With no active conversation the first part is the word "new".
        QCOMPARE(composer.dictationOwner(), u"new|llama3|false|false"_s);
        vm.createConversation();
        const QUuid id = *vm.activeConversationID();
        // The id is written in upper case with dashes and without braces. The checks below pin
        // that form and show that it still parses back to the same id.
        const QString conversation = id.toString(QUuid::WithoutBraces).toUpper();
        QCOMPARE(composer.dictationOwner(), conversation + u"|llama3|false|false"_s);
        QVERIFY(!conversation.contains(u'{'));
        QVERIFY(conversation.contains(u'-'));
        QCOMPARE(QUuid::fromString(conversation), id);

        // Starting a generation changes the key: a dictation in progress ends.
        QSignalSpy changed(&composer, &Composer::dictationOwnerChanged);
        h.sendAndWaitForStream(u"hi"_s);
        // The spy was created after the conversation, so this counts only what starting the
        // generation caused. One change must give one signal, and its argument must be the new key
        // with the last part true.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toString(), conversation + u"|llama3|false|true"_s);
        vm.cancelGeneration();
        QVERIFY(h.waitUntilIdle());
        QCOMPARE(changed.last()[0].toString(), conversation + u"|llama3|false|false"_s);

        // Private mode holds the saved state under a fresh conversation.
        vm.enterPrivateMode();
        // Private mode changes two parts at once: the conversation id and the third part, now
        // true. The signal's last argument must equal what dictationOwner returns.
        const QString privateConversation = vm.activeConversationID()->toString(QUuid::WithoutBraces).toUpper();
        QCOMPARE(composer.dictationOwner(), privateConversation + u"|llama3|true|false"_s);
        QCOMPARE(changed.last()[0].toString(), composer.dictationOwner());
    }

    void dictationOwnerNamesTheProviderModel()
    {
        Session s({{P::openAI, {model(P::openAI, u"gpt-x"_s)}}});
        s.vm->deleteAllConversations();
        // The first part depends on the conversation, so section drops it and compares the rest. A
        // provider model appears with its prefix, openAI:gpt-x, whereas the harness's model above
        // is plain llama3.
        QCOMPARE(Composer::dictationOwner(*s.vm).section(u'|', 1), u"openAI:gpt-x|false|false"_s);
    }

    void dictationStripTakesTheSecondPlace()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        Composer composer(vm, systemLoader());
        // Created without a parent; setDictationControls puts it into the composer's column, which
        // then owns it as a Qt child. The test finds the column through that parent.
        auto *strip = new QLabel(u"strip"_s);
        composer.setDictationControls(strip);
        auto *column = strip->parentWidget();
        // The position is checked by its neighbours, the divider before it and the image strip
        // after it, and not by a fixed index, so items added elsewhere in the column do not break
        // the test.
        const int index = column->layout()->indexOf(strip);
        QCOMPARE(column->layout()->itemAt(index - 1)->widget()->objectName(), u"chat-composer-divider"_s);
        QCOMPARE(column->layout()->itemAt(index + 1)->widget(), composer.findChild<ComposerDraftImageStrip *>());
    }

    // ---------------------------------------------------------------------------------
    // Layout

    void fieldGrowsToEightLinesThenScrolls()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        Shown shown(vm, true);
        ComposerTextField *field = shown.field();
        QTRY_COMPARE(field->visibleLineCount(), 1);
        const int oneLine = field->height();
        vm.setDraft(u"1\n2"_s);
        QTRY_VERIFY(field->height() > oneLine);
        // Each further line adds one line's height.
        const int line = field->height() - oneLine;
        QVERIFY(line >= field->fontMetrics().height());
        const auto linesHigh = [&](int lines) { return field->height() == oneLine + (lines - 1) * line; };

        vm.setDraft(u"1\n2\n3"_s);
        QTRY_VERIFY(linesHigh(3));
        QCOMPARE(field->visibleLineCount(), 3);
        vm.setDraft(QStringList(8, u"line"_s).join(u'\n'));
        QTRY_VERIFY(linesHigh(8));
        // At exactly eight lines everything still fits, so the scroll bar has no range. Scrolling
        // must begin with the ninth line, not with the eighth.
        QCOMPARE(field->verticalScrollBar()->maximum(), 0);

        const int eightLines = field->height();
        vm.setDraft(QStringList(14, u"line"_s).join(u'\n'));
        // The scroll range is awaited first because the height does not change between eight and
        // fourteen lines and so gives no sign that the new text has been laid out.
        QTRY_VERIFY(field->verticalScrollBar()->maximum() > 0);
        QCOMPARE(field->visibleLineCount(), 8);
        QCOMPARE(field->height(), eightLines);

        // Wrapped lines count as lines.
        vm.setDraft(QString(2000, u'w').replace(u"wwwww"_s, u"wwww "_s));
        // The draft is 2000 characters without a single line break, 400 words of four letters and
        // a space. Reaching eight visible lines can only come from wrapping.
        QTRY_COMPARE(field->visibleLineCount(), 8);
        QCOMPARE(field->height(), eightLines);
        vm.setDraft(u"a few words that wrap"_s);
        QTRY_COMPARE(field->visibleLineCount(), 1);
        // The same text goes from one line to several because of the width alone, so a resize must
        // trigger a new count just as a text change does. The narrow width stays for the last
        // check, where an empty draft needs one line at any width.
        field->setFixedWidth(60);
        QTRY_VERIFY(field->visibleLineCount() > 1);
        vm.setDraft(QString());
        QTRY_COMPARE(field->height(), oneLine);
    }

    void statusRowSwitchesAtTheExactWidth()
    {
        Session s({{P::openAI, {model(P::openAI, u"gpt"_s)}}});
        Composer composer(*s.vm, systemLoader());
        auto *row = composer.findChild<QWidget *>(u"chat-composer-status-row"_s);
        auto *layout = qobject_cast<ComposerStatusLayout *>(row->layout());
        QVERIFY(layout);
        auto *box = composer.findChild<QCheckBox *>(u"chat-composer-extended-thinking"_s);
        auto *status = composer.findChild<QLabel *>(u"chat-composer-provider-status"_s);
        auto *hint = composer.findChild<QLabel *>(u"chat-composer-hint"_s);
        QCOMPARE(hint->text(), u"Return to send \u00B7 Alt+Return for newline"_s);

        const int width = layout->rowWidth();
        // The row needs the preferred widths of its three parts plus two gaps between them. This
        // sum is the threshold for the switch, so it is computed here independently of the layout.
        QCOMPARE(width, box->sizeHint().width() + status->sizeHint().width() + hint->sizeHint().width()
                            + 2 * ComposerStatusLayout::rowSpacing);
        // The geometry is set on the layout directly, which places the parts at an exact width
        // without showing a window.
        layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width)));
        QVERIFY(layout->isRow());
        // QRect::right is the last pixel inside, x + width - 1, so a hint that ends flush with the
        // row has its right edge at width - 1.
        QCOMPARE(hint->geometry().right(), width - 1);
        QCOMPARE(status->geometry().top(), box->geometry().top() + (box->height() - status->height()) / 2);
        QCOMPARE(status->geometry().width(), status->sizeHint().width());

        // A single pixel less than needed must turn the row into a column, with the parts at the
        // left edge one below the other.
        layout->setGeometry(QRect(0, 0, width - 1, layout->heightForWidth(width - 1)));
        QVERIFY(!layout->isRow());
        QCOMPARE(box->x(), 0);
        QCOMPARE(status->x(), 0);
        QCOMPARE(hint->x(), 0);
        // QRect::bottom is the last pixel inside as well, so 1 is added to reach the first free
        // pixel before the spacing is counted.
        QCOMPARE(status->y(), box->geometry().bottom() + 1 + ComposerStatusLayout::columnSpacing);
        QCOMPARE(hint->y(), status->geometry().bottom() + 1 + ComposerStatusLayout::columnSpacing);

        // A narrow column wraps the status text instead of cutting it.
        layout->setGeometry(QRect(0, 0, 60, layout->heightForWidth(60)));
        QVERIFY(status->height() > status->fontMetrics().lineSpacing());
        // So does the hint, between its parts, never a word to a line.
        const int narrowest = layout->minimumSize().width();
        // The layout's minimum must be smaller than the hint on one line, otherwise the hint could
        // not wrap at all.
        QVERIFY(narrowest < hint->sizeHint().width());
        layout->setGeometry(QRect(0, 0, narrowest, layout->heightForWidth(narrowest)));
        QVERIFY(hint->width() <= narrowest);
        QVERIFY(hint->height() > hint->fontMetrics().lineSpacing());
        // Taller than one line and shorter than three means two lines: the hint breaks once,
        // between its two parts.
        QVERIFY(hint->height() < 3 * hint->fontMetrics().lineSpacing());
    }

    void columnIsCentredAndAtMost900Wide()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        QWidget window;
        auto *composer = new Composer(vm, systemLoader(), &window);
        window.resize(1400, 300);
        composer->setGeometry(0, 0, 1400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *editor = composer->findChild<QWidget *>(u"chat-composer-editor"_s);
        QWidget *column = editor->parentWidget();
        QCOMPARE(column->width(), 900);
        // Centred means half of what is left on each side: (1400 - 900) / 2 = 250.
        QCOMPARE(column->x(), 250);
        QCOMPARE(editor->width(), 900 - 40);
        // Below the 900 limit the column takes the full width. The new geometry reaches it through
        // the layout, so the width is awaited.
        composer->setGeometry(0, 0, 600, 300);
        QTRY_COMPARE(column->width(), 600);
    }

    void textFollowsTheAppTextSize()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        const std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
        // Stored before the modifier is created, so this checks the size read at the start. The
        // later change to 1.0 checks that a running window follows too.
        defaults->setDouble(textscale::defaultsKey(), 2.0);
        QWidget window;
        new AppTextSizeModifier(window, *defaults);
        auto *composer = new Composer(vm, systemLoader(), &window);
        window.show();
        // The base sizes are 13 for the field and 10 for the small texts, so a scale of 2.0 gives
        // 26 and 20. At 1.0 the base sizes themselves must come back.
        QTRY_COMPARE(composer->textField()->font().pixelSize(), 26);
        QCOMPARE(composer->findChild<QLabel *>(u"chat-composer-hint"_s)->font().pixelSize(), 20);
        defaults->setDouble(textscale::defaultsKey(), 1.0);
        QTRY_COMPARE(composer->textField()->font().pixelSize(), 13);
        QCOMPARE(composer->findChild<QCheckBox *>(u"chat-composer-extended-thinking"_s)->font().pixelSize(), 10);
    }

    void fieldTexts()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        Composer composer(vm, systemLoader());
        QCOMPARE(composer.textField()->placeholderText(), u"Message Pimbrel"_s);
        QCOMPARE(composer.textField()->accessibleDescription(),
                 u"Press Return to send. Press Alt+Return for a new line."_s);
        // A dynamic property with its own value, separate from the object name that the lookup
        // uses. Code that finds the button by this property depends on the text staying as it is.
        QCOMPARE(composer.findChild<QToolButton *>(u"chat-composer-submit"_s)->property("workspaceLayoutFrame"),
                 QVariant(u"chat-submit"_s));
        // A draft set elsewhere (a suggestion) shows in the field.
        vm.setDraft(u"from a chip"_s);
        QCOMPARE(composer.textField()->toPlainText(), u"from a chip"_s);
    }

    // The attach button shows the theme's picture, and a drawing only where the theme has none.
    void attachSymbolIsDrawnOnlyWithoutAThemePicture()
    {
        // Lives until the slot ends, including the early return of QSKIP, because the lines below
        // change icon theme settings shared by the whole process and later tests run in it.
        const IconThemeRestorer restore;
        QIcon::setThemeSearchPaths({u"/usr/share/icons"_s});
        QIcon::setThemeName(u"Adwaita"_s);
        if (QIcon::fromTheme(u"insert-image"_s).isNull())
            QSKIP("no icon theme with insert-image installed");
        // QIcon::name is filled for an icon that comes from the theme and empty for one built from
        // pixmaps, so it tells the theme's picture from the drawing.
        QCOMPARE(composerSymbol(ComposerSymbol::photoOnRectangle, Qt::black).name(), u"insert-image"_s);

        QTemporaryDir empty;
        // Search path, theme name and fallback name are all replaced. Leaving the fallback in
        // place could still supply a picture, and the drawn symbol would not be reached.
        QIcon::setThemeSearchPaths({empty.path()});
        QIcon::setFallbackThemeName(u"no-such-theme"_s);
        QIcon::setThemeName(u"no-such-theme"_s);
        const QIcon drawn = composerSymbol(ComposerSymbol::photoOnRectangle, Qt::black);
        QVERIFY(!drawn.isNull());
        QVERIFY(drawn.name().isEmpty());
        // The drawing offers a single 64 by 64 pixmap; other sizes are scaled from it.
        QCOMPARE(drawn.availableSizes(), QList<QSize>{QSize(64, 64)});
    }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_Composer)
#include "tst_Composer.moc"
