#pragma once

#include "DictationRecognizing.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class DictationAudioSource;
class PocketsphinxDecoder;

// On-device dictation with PocketSphinx. Audio comes from a source (the microphone, or a
// recorded file); decoding runs on a worker thread of its own, and every transcript comes
// back to the main thread as a queued call. A language is served when its model is installed
// under the model folder: "<folder>/<lang-region>/" with the acoustic model in a folder of the
// same name, "<lang-region>.lm.bin" and "cmudict-<lang-region>.dict".
//
// Linux has no per-application permission for recognition or the microphone, so authorize()
// answers true; a missing input device makes start() throw.
class PocketsphinxRecognizer final : public QObject, public DictationRecognizing {
    Q_OBJECT

public:
    using SourceFactory = std::function<std::unique_ptr<DictationAudioSource>()>;

    // The Debian model folder.
    static QString defaultModelFolder();
    // The microphone, or the recorded file that TESSARY_DICTATION_INPUT names.
    static SourceFactory defaultSources();

    explicit PocketsphinxRecognizer(SourceFactory sources = defaultSources(),
                                    QString modelFolder = defaultModelFolder(), QObject *parent = nullptr);
    ~PocketsphinxRecognizer() override;

    QCoro::Task<bool> authorize() override;
    bool supportsOnDeviceRecognition(const QString &locale) const override;
    QStringList supportedLocales() const override;
    void start(const QString &locale, ResultHandler onResult, FailureHandler onFailure) override;
    void finish() override;
    void stop() override;
    bool readsRecordedFile() const override;

    bool isCapturing() const { return m_source != nullptr; }
    // The decoder's thread, for tests that check where decoding runs.
    QThread *decoderThread() const { return &m_thread; }

private:
    struct Model {
        QString acoustic;
        QString languageModel;
        QString dictionary;
    };
    std::optional<Model> modelFor(const QString &locale) const;
    void endAudio();

    SourceFactory m_sources;
    QString m_modelFolder;
    mutable QThread m_thread;
    PocketsphinxDecoder *m_decoder = nullptr;
    std::unique_ptr<DictationAudioSource> m_source;
    quint64 m_run = 0;
    bool m_utteranceOpen = false;
    ResultHandler m_onResult;
    // Hands the decoder's final transcript of the current run back to the main thread.
    std::function<void(const QString &, bool)> m_finalResult;
    FailureHandler m_onFailure;
};

} // namespace tessary
