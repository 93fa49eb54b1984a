#include "PocketsphinxRecognizer.h"

#include "DictationAudio.h"
#include "DictationError.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QProcessEnvironment>

#include <optional>
#include <type_traits>

#include <pocketsphinx.h>

namespace tessary {

namespace {

// The recognizer and its numeric libraries are opened at the first dictation rather than
// linked: mapping and relocating them made every start of the app slower.
struct PocketsphinxLibrary {
    decltype(&::cmd_ln_init) cmdLnInit = nullptr;
    decltype(&::cmd_ln_free_r) cmdLnFree = nullptr;
    decltype(&::ps_args) psArgs = nullptr;
    decltype(&::ps_init) psInit = nullptr;
    decltype(&::ps_free) psFree = nullptr;
    decltype(&::ps_start_utt) psStartUtt = nullptr;
    decltype(&::ps_process_raw) psProcessRaw = nullptr;
    decltype(&::ps_end_utt) psEndUtt = nullptr;
    decltype(&::ps_get_hyp) psGetHyp = nullptr;

    // Null when the library or one of its functions is missing; loaded once, never unloaded.
    static const PocketsphinxLibrary *get()
    {
        static const std::optional<PocketsphinxLibrary> library = load();
        return library ? &*library : nullptr;
    }

private:
    static std::optional<PocketsphinxLibrary> load()
    {
        QLibrary file(QStringLiteral(TESSARY_POCKETSPHINX_LIBRARY));
        if (!file.load()) {
            qWarning("Dictation cannot start: %s", qUtf8Printable(file.errorString()));
            return std::nullopt;
        }
        PocketsphinxLibrary library;
        bool complete = true;
        const auto bind = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(file.resolve(name));
            complete = complete && function;
        };
        bind(library.cmdLnInit, "cmd_ln_init");
        bind(library.cmdLnFree, "cmd_ln_free_r");
        bind(library.psArgs, "ps_args");
        bind(library.psInit, "ps_init");
        bind(library.psFree, "ps_free");
        bind(library.psStartUtt, "ps_start_utt");
        bind(library.psProcessRaw, "ps_process_raw");
        bind(library.psEndUtt, "ps_end_utt");
        bind(library.psGetHyp, "ps_get_hyp");
        if (!complete) {
            qWarning("Dictation cannot start: %s lacks a function it needs", TESSARY_POCKETSPHINX_LIBRARY);
            return std::nullopt;
        }
        return library;
    }
};

} // namespace

// The decoder; lives on the recognizer's worker thread and is only touched there.
class PocketsphinxDecoder : public QObject {
public:
    struct Paths {
        QString acoustic;
        QString languageModel;
        QString dictionary;
        bool operator==(const Paths &) const = default;
    };

    ~PocketsphinxDecoder() override { release(); }

    bool begin(const Paths &paths)
    {
        abort();
        if (!m_decoder || m_paths != paths) {
            release();
            m_library = PocketsphinxLibrary::get();
            if (!m_library)
                return false;
            const QByteArray acoustic = QFile::encodeName(paths.acoustic);
            const QByteArray languageModel = QFile::encodeName(paths.languageModel);
            const QByteArray dictionary = QFile::encodeName(paths.dictionary);
            m_config = m_library->cmdLnInit(nullptr, m_library->psArgs(), TRUE, "-hmm", acoustic.constData(), "-lm",
                                            languageModel.constData(), "-dict", dictionary.constData(), "-logfn",
                                            "/dev/null", nullptr);
            if (!m_config)
                return false;
            m_decoder = m_library->psInit(m_config);
            if (!m_decoder) {
                release();
                return false;
            }
            m_paths = paths;
        }
        m_hypothesis.clear();
        m_open = m_library->psStartUtt(m_decoder) == 0;
        return m_open;
    }

    // The transcript when it changed.
    std::optional<QString> feed(const QByteArray &pcm)
    {
        if (!m_open)
            return std::nullopt;
        if (m_library->psProcessRaw(m_decoder, reinterpret_cast<const int16 *>(pcm.constData()), size_t(pcm.size() / 2),
                                    FALSE, FALSE)
            < 0)
            return std::nullopt;
        const QString now = hypothesis();
        if (now == m_hypothesis)
            return std::nullopt;
        m_hypothesis = now;
        return now;
    }

    QString end()
    {
        if (!m_open)
            return m_hypothesis;
        m_library->psEndUtt(m_decoder);
        m_open = false;
        m_hypothesis = hypothesis();
        return m_hypothesis;
    }

    void abort()
    {
        if (m_open)
            m_library->psEndUtt(m_decoder);
        m_open = false;
    }

private:
    QString hypothesis() const
    {
        qint32 score = 0;
        const char *text = m_library->psGetHyp(m_decoder, &score);
        return text ? QString::fromUtf8(text) : QString();
    }

    void release()
    {
        abort();
        if (m_decoder)
            m_library->psFree(m_decoder);
        m_decoder = nullptr;
        if (m_config)
            m_library->cmdLnFree(m_config);
        m_config = nullptr;
    }

    const PocketsphinxLibrary *m_library = nullptr;
    cmd_ln_t *m_config = nullptr;
    ps_decoder_t *m_decoder = nullptr;
    Paths m_paths;
    bool m_open = false;
    QString m_hypothesis;
};

namespace {

// "en_US", "en-US" and "en-us" all name the model folder "en-us".
QString folderName(const QString &locale)
{
    QString name = locale.section(QLatin1Char('.'), 0, 0).toLower();
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    return name;
}

QString localeIdentifier(const QString &folder)
{
    const QStringList parts = folder.split(QLatin1Char('-'));
    if (parts.size() != 2)
        return folder;
    return parts.at(0).toLower() + QLatin1Char('_') + parts.at(1).toUpper();
}

} // namespace

QString PocketsphinxRecognizer::defaultModelFolder()
{
    return QStringLiteral(TESSARY_POCKETSPHINX_MODEL_FOLDER);
}

bool PocketsphinxRecognizer::readsRecordedFile() const
{
    return !QProcessEnvironment::systemEnvironment().value(QStringLiteral("TESSARY_DICTATION_INPUT")).isEmpty();
}

PocketsphinxRecognizer::SourceFactory PocketsphinxRecognizer::defaultSources()
{
    const QString file = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TESSARY_DICTATION_INPUT"));
    if (!file.isEmpty())
        return [file]() -> std::unique_ptr<DictationAudioSource> { return std::make_unique<FileAudioSource>(file); };
    return []() -> std::unique_ptr<DictationAudioSource> { return std::make_unique<MicrophoneAudioSource>(); };
}

PocketsphinxRecognizer::PocketsphinxRecognizer(SourceFactory sources, QString modelFolder, QObject *parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_modelFolder(std::move(modelFolder))
{
    m_thread.setObjectName(QStringLiteral("dictation-decoder"));
    m_decoder = new PocketsphinxDecoder;
    m_decoder->moveToThread(&m_thread);
}

PocketsphinxRecognizer::~PocketsphinxRecognizer()
{
    stop();
    m_thread.quit();
    m_thread.wait();
    delete m_decoder;
}

QCoro::Task<bool> PocketsphinxRecognizer::authorize()
{
    co_return true;
}

std::optional<PocketsphinxRecognizer::Model> PocketsphinxRecognizer::modelFor(const QString &locale) const
{
    const QString name = folderName(locale);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const QDir folder(QDir(m_modelFolder).filePath(name));
    Model model{folder.filePath(name), folder.filePath(name + QStringLiteral(".lm.bin")),
                folder.filePath(QStringLiteral("cmudict-") + name + QStringLiteral(".dict"))};
    if (!QFileInfo(model.acoustic).isDir() || !QFileInfo(model.languageModel).isFile()
        || !QFileInfo(model.dictionary).isFile())
        return std::nullopt;
    return model;
}

bool PocketsphinxRecognizer::supportsOnDeviceRecognition(const QString &locale) const
{
    return modelFor(locale).has_value();
}

QStringList PocketsphinxRecognizer::supportedLocales() const
{
    QStringList locales;
    for (const QString &folder : QDir(m_modelFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (modelFor(folder))
            locales.append(localeIdentifier(folder));
    }
    return locales;
}

void PocketsphinxRecognizer::start(const QString &locale, ResultHandler onResult, FailureHandler onFailure)
{
    stop();
    const std::optional<Model> model = modelFor(locale);
    if (!model)
        throw DictationError(QStringLiteral("No recognition model is installed for this language."));
    std::unique_ptr<DictationAudioSource> source = m_sources ? m_sources() : nullptr;
    if (!source)
        throw DictationError(QStringLiteral("There is no audio input."));
    source->start(); // throws; nothing else is set up yet

    const quint64 run = ++m_run;
    m_onResult = std::move(onResult);
    m_onFailure = std::move(onFailure);
    m_source = std::move(source);
    m_utteranceOpen = true;

    const QPointer<PocketsphinxRecognizer> self(this);
    const auto report = [self, run](std::function<void(PocketsphinxRecognizer &)> call) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, call = std::move(call)] {
                if (self && self->m_run == run)
                    call(*self);
            },
            Qt::QueuedConnection);
    };
    const auto failure = [report] {
        report([](PocketsphinxRecognizer &recognizer) {
            if (recognizer.m_onFailure)
                recognizer.m_onFailure();
        });
    };
    const auto result = [report](const QString &text, bool isFinal) {
        report([text, isFinal](PocketsphinxRecognizer &recognizer) {
            if (recognizer.m_onResult)
                recognizer.m_onResult(text, isFinal);
        });
    };

    // The decoding thread starts with the first dictation, not with the app.
    if (!m_thread.isRunning())
        m_thread.start();
    PocketsphinxDecoder *decoder = m_decoder;
    const PocketsphinxDecoder::Paths paths{model->acoustic, model->languageModel, model->dictionary};
    QMetaObject::invokeMethod(
        decoder,
        [decoder, paths, failure] {
            if (!decoder->begin(paths))
                failure();
        },
        Qt::QueuedConnection);
    connect(m_source.get(), &DictationAudioSource::chunk, this, [decoder, result](const QByteArray &pcm) {
        QMetaObject::invokeMethod(
            decoder,
            [decoder, pcm, result] {
                if (const std::optional<QString> partial = decoder->feed(pcm))
                    result(*partial, false);
            },
            Qt::QueuedConnection);
    });
    connect(
        m_source.get(), &DictationAudioSource::ended, this, [this] { endAudio(); }, Qt::QueuedConnection);
    connect(m_source.get(), &DictationAudioSource::failed, this, failure);
    m_finalResult = result;
}

void PocketsphinxRecognizer::endAudio()
{
    if (m_source) {
        m_source->disconnect(this);
        m_source->stop();
        m_source.reset();
    }
    if (!m_utteranceOpen)
        return;
    m_utteranceOpen = false;
    PocketsphinxDecoder *decoder = m_decoder;
    QMetaObject::invokeMethod(
        decoder, [decoder, result = m_finalResult] { result(decoder->end(), true); }, Qt::QueuedConnection);
}

void PocketsphinxRecognizer::finish()
{
    endAudio();
}

void PocketsphinxRecognizer::stop()
{
    ++m_run;
    if (m_source) {
        m_source->disconnect(this);
        m_source->stop();
        m_source.reset();
    }
    if (m_utteranceOpen) {
        PocketsphinxDecoder *decoder = m_decoder;
        QMetaObject::invokeMethod(
            decoder, [decoder] { decoder->abort(); }, Qt::QueuedConnection);
    }
    m_utteranceOpen = false;
    m_onResult = nullptr;
    m_onFailure = nullptr;
    m_finalResult = nullptr;
}

} // namespace tessary
