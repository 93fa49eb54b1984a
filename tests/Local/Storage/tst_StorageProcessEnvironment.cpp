/*
 * Checks which environment variables a storage location yields for a runtime's process, and which
 * default and hub cache folders apply. The tables write whole environments as short texts, which
 * variables() parses for the input and the expected side alike. locationOf() builds the location
 * handed to the code under test, and expandedHome() puts the machine's own folders into the
 * expected values. Maps are compared whole, so a surplus variable fails a row just as a missing
 * one does. Environments are passed in as maps and not set on the test process.
 */
#include "LocalFileURL.h"
#include "StorageProcessEnvironment.h"

#include <QDir>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(tessary::LocalRuntimeID)
Q_DECLARE_METATYPE(tessary::StorageLocationSource)

namespace {

// "A=1;B=2" as a map; in expected values "~" stands for the home folder tilde expansion uses
// and "@" for the current folder.
QMap<QString, QString> variables(const QString &text)
{
    QMap<QString, QString> map;
    // Skipping empty parts turns an empty text into an empty map, which the rows without any
    // variables rely on.
    for (const QString &pair : text.split(u';', Qt::SkipEmptyParts)) {
        // The first equals sign ends the name, so "A=b=c" gives A the value "b=c". Each pair needs
        // one, even when its value is empty.
        const qsizetype equals = pair.indexOf(u'=');
        // A name given twice keeps its last value.
        map.insert(pair.left(equals), pair.mid(equals + 1));
    }
    return map;
}

// Meant for expected values only: the input keeps its "~", so the code under test has to do the
// expansion itself.
QMap<QString, QString> expandedHome(QMap<QString, QString> map)
{
    // Works on the parameter's own copy and replaces the marks wherever they occur, so an expected
    // path cannot use "~" or "@" literally.
    for (QString &value : map) {
        value.replace(u"~"_s, QDir::homePath());
        value.replace(u"@"_s, QDir::currentPath());
    }
    return map;
}

// The location the store would resolve without a choice's details: a chosen or default
// folder as given, a configured one from the first configured variable.
StorageLocation locationOf(LocalRuntimeID runtime, StorageLocationSource source, const QString &folder,
                           const QMap<QString, QString> &environment)
{
    StorageLocation location;
    location.runtime = runtime;
    location.source = source;
    // A chosen folder carries the configured assignments along too. That lets the row with
    // HF_HOME=/ignored check that they leave no trace in the result.
    if (source != StorageLocationSource::platformDefault)
        location.configuredAssignments = readConfiguredAssignments(runtime, environment);
    // first() needs at least one assignment, so a row with a configured source must set a variable
    // that its runtime reads, and not to a blank value.
    location.url = source == StorageLocationSource::runtimeConfiguration ? location.configuredAssignments.first().url()
                                                                         : standardizedFileURL(folder);
    return location;
}

} // namespace

// Each function ending in _data fills the table for the function named before the suffix, which
// QtTest then runs once per row.
class tst_StorageProcessEnvironment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void processEnvironment_data()
    {
        QTest::addColumn<LocalRuntimeID>("runtime");
        QTest::addColumn<StorageLocationSource>("source");
        // Left empty in the configured rows, where locationOf() takes the folder from the first
        // assignment.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("expected");

        using R = LocalRuntimeID;
        const auto chosen = StorageLocationSource::appPreference;
        const auto configured = StorageLocationSource::runtimeConfiguration;
        const auto fallback = StorageLocationSource::platformDefault;
        const QString defaultHF = u"/home/u/.cache/huggingface"_s;

        // Even the platform default is spelled out as a variable, with nothing set in the
        // environment.
        QTest::newRow("ollama, default") << R::ollama << fallback << u"/home/u/.ollama/models"_s << QString()
                                         << u"OLLAMA_MODELS=/home/u/.ollama/models"_s;
        // The choice replaces the value already in the environment.
        QTest::newRow("ollama, chosen") << R::ollama << chosen << u"/disk/ollama"_s << u"OLLAMA_MODELS=/elsewhere"_s
                                        << u"OLLAMA_MODELS=/disk/ollama"_s;
        QTest::newRow("ollama, configured and normalised")
            << R::ollama << configured << QString() << u"OLLAMA_MODELS=/srv/ollama/../models/"_s
            << u"OLLAMA_MODELS=/srv/models"_s;
        // Not a Qt resource path: relative, like any value without a leading "/".
        QTest::newRow("ollama, relative value with a colon")
            << R::ollama << configured << QString() << u"OLLAMA_MODELS=:/models"_s << u"OLLAMA_MODELS=@/:/models"_s;

        // One arg() call fills both places marked %1, giving the home folder and the hub folder
        // below it.
        QTest::newRow("MLX, default") << R::huggingFaceMLX << fallback << defaultHF << QString()
                                      << u"HF_HOME=%1;HF_HUB_CACHE=%1/hub"_s.arg(defaultHF);
        QTest::newRow("MLX, chosen") << R::huggingFaceMLX << chosen << u"/hf"_s << QString()
                                     << u"HF_HOME=/hf;HF_HUB_CACHE=/hf/hub"_s;
        // A home folder implies its cache: /h yields /h/hub.
        QTest::newRow("MLX, home only") << R::huggingFaceMLX << configured << QString() << u"HF_HOME=/h"_s
                                        << u"HF_HOME=/h;HF_HUB_CACHE=/h/hub"_s;
        // The derivation runs one way only: a cache folder yields no HF_HOME.
        QTest::newRow("MLX, cache only") << R::huggingFaceMLX << configured << QString() << u"HF_HUB_CACHE=/c"_s
                                         << u"HF_HUB_CACHE=/c"_s;
        // A cache that is set explicitly wins over the /h/hub that HF_HOME would imply.
        QTest::newRow("MLX, both as set") << R::huggingFaceMLX << configured << QString()
                                          << u"HF_HOME=/h;HF_HUB_CACHE=/c"_s << u"HF_HOME=/h;HF_HUB_CACHE=/c"_s;
        // White space has to go before the tilde is expanded, because with the two leading spaces
        // the value does not start with "~".
        QTest::newRow("MLX, tilde and white space")
            << R::huggingFaceMLX << configured << QString() << u"HF_HOME=  ~/models/hf \n"_s
            << u"HF_HOME=~/models/hf;HF_HUB_CACHE=~/models/hf/hub"_s;

        QTest::newRow("image, default") << R::imageDiffusers << fallback << defaultHF << QString()
                                        << u"HF_HOME=%1;HF_HUB_CACHE=%1/hub"_s.arg(defaultHF);
        // A chosen image folder yields five variables: the root itself and four folders arranged
        // below it.
        QTest::newRow("image, chosen")
            << R::imageDiffusers << chosen << u"/img"_s << u"HF_HOME=/ignored"_s
            << u"TESSARY_IMAGE_MODELS=/img;HF_HOME=/img/huggingface;HF_HUB_CACHE=/img/huggingface/hub;"
               "MFLUX_CACHE_DIR=/img/mflux;DIFFUSERS_CACHE=/img/diffusers"_s;
        // A folder already named huggingface, in any case, serves as the Hugging Face home itself,
        // so HF_HOME is /disk/HuggingFace and not /disk/HuggingFace/huggingface. The mflux and
        // diffusers folders still go directly below it.
        QTest::newRow("image, chosen folder named huggingface in any case")
            << R::imageDiffusers << chosen << u"/disk/HuggingFace"_s << QString()
            << u"TESSARY_IMAGE_MODELS=/disk/HuggingFace;HF_HOME=/disk/HuggingFace;"
               "HF_HUB_CACHE=/disk/HuggingFace/hub;MFLUX_CACHE_DIR=/disk/HuggingFace/mflux;"
               "DIFFUSERS_CACHE=/disk/HuggingFace/diffusers"_s;
        // A configured root gives the same layout as a chosen one, and /h is dropped, not merged.
        QTest::newRow("image, own root wins over HF_HOME")
            << R::imageDiffusers << configured << QString() << u"TESSARY_IMAGE_MODELS=/t;HF_HOME=/h"_s
            << u"TESSARY_IMAGE_MODELS=/t;HF_HOME=/t/huggingface;HF_HUB_CACHE=/t/huggingface/hub;"
               "MFLUX_CACHE_DIR=/t/mflux;DIFFUSERS_CACHE=/t/diffusers"_s;
        // Without the image root only the hub cache is derived, from HF_HOME. No DIFFUSERS_CACHE
        // is added.
        QTest::newRow("image, configured variables as set")
            << R::imageDiffusers << configured << QString() << u"HF_HOME=/h;MFLUX_CACHE_DIR=/m"_s
            << u"HF_HOME=/h;HF_HUB_CACHE=/h/hub;MFLUX_CACHE_DIR=/m"_s;
        QTest::newRow("image, one cache variable")
            << R::imageDiffusers << configured << QString() << u"DIFFUSERS_CACHE=/d"_s << u"DIFFUSERS_CACHE=/d"_s;
        // Taken as a value, the blank root would win over HF_HUB_CACHE, as the own root does over
        // HF_HOME above.
        QTest::newRow("image, blank variable counts as unset")
            << R::imageDiffusers << configured << QString() << u"TESSARY_IMAGE_MODELS= \t;HF_HUB_CACHE=/c"_s
            << u"HF_HUB_CACHE=/c"_s;

        // TESSARY_SPEECH_MODELS appears only for a chosen or configured root, not for the shared
        // default.
        QTest::newRow("speech, default") << R::speech << fallback << defaultHF << QString()
                                         << u"HF_HOME=%1;HF_HUB_CACHE=%1/hub"_s.arg(defaultHF);
        // Laid out like a chosen image folder, but without the mflux and diffusers folders.
        QTest::newRow("speech, chosen")
            << R::speech << chosen << u"/s"_s << QString()
            << u"TESSARY_SPEECH_MODELS=/s;HF_HOME=/s/huggingface;HF_HUB_CACHE=/s/huggingface/hub"_s;
        // The cache at /c gives way to the one derived from the speech root.
        QTest::newRow("speech, own root wins")
            << R::speech << configured << QString() << u"TESSARY_SPEECH_MODELS=/s;HF_HUB_CACHE=/c"_s
            << u"TESSARY_SPEECH_MODELS=/s;HF_HOME=/s/huggingface;HF_HUB_CACHE=/s/huggingface/hub"_s;
        QTest::newRow("speech, home only")
            << R::speech << configured << QString() << u"HF_HOME=/h"_s << u"HF_HOME=/h;HF_HUB_CACHE=/h/hub"_s;
    }
    void processEnvironment()
    {
        QFETCH(LocalRuntimeID, runtime);
        QFETCH(StorageLocationSource, source);
        QFETCH(QString, folder);
        QFETCH(QString, environment);
        QFETCH(QString, expected);

        const StorageLocation location = locationOf(runtime, source, folder, variables(environment));
        // The qualified name is needed: inside the class, processEnvironment alone would find this
        // test method.
        QCOMPARE(tessary::processEnvironment(location), expandedHome(variables(expected)));
    }

    void defaultFolders_data()
    {
        QTest::addColumn<LocalRuntimeID>("runtime");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("folder");
        // The Ollama default depends on the home folder alone.
        QTest::newRow("ollama ignores the cache folder")
            << LocalRuntimeID::ollama << u"XDG_CACHE_HOME=/cache"_s << u"/home/u/.ollama/models"_s;
        QTest::newRow("hugging face in the XDG cache")
            << LocalRuntimeID::huggingFaceMLX << u"XDG_CACHE_HOME=/cache"_s << u"/cache/huggingface"_s;
        // The trailing slash of the variable must not lead to a doubled one in the result.
        QTest::newRow("speech shares it")
            << LocalRuntimeID::speech << u"XDG_CACHE_HOME=/cache/"_s << u"/cache/huggingface"_s;
        // The XDG rules accept absolute paths only, so "cache" counts as unset and the folder
        // below the home applies.
        QTest::newRow("relative value ignored")
            << LocalRuntimeID::imageDiffusers << u"XDG_CACHE_HOME=cache"_s << u"/home/u/.cache/huggingface"_s;
        QTest::newRow("unset") << LocalRuntimeID::huggingFaceMLX << QString() << u"/home/u/.cache/huggingface"_s;
    }
    void defaultFolders()
    {
        QFETCH(LocalRuntimeID, runtime);
        QFETCH(QString, environment);
        QFETCH(QString, folder);
        // The home folder is an argument here, which keeps the results the same on every machine.
        QCOMPARE(platformDefaultFolder(runtime, QUrl::fromLocalFile(u"/home/u"_s), variables(environment)),
                 QUrl::fromLocalFile(folder));
    }

    // The rows fix the precedence: the image root, then HF_HUB_CACHE, then HF_HOME, then the
    // default below the home folder. Each loses only when the ones before it are unset or empty.
    void hubCache_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("hubCache");

        QTest::newRow("image root") << u"TESSARY_IMAGE_MODELS=/t;HF_HUB_CACHE=/c"_s << u"/t/huggingface/hub"_s;
        // No second huggingface level is added below a root of that name.
        QTest::newRow("image root named huggingface")
            << u"TESSARY_IMAGE_MODELS=/x/huggingface"_s << u"/x/huggingface/hub"_s;
        QTest::newRow("hub cache") << u"HF_HUB_CACHE=/c;HF_HOME=/h"_s << u"/c"_s;
        QTest::newRow("home") << u"HF_HOME=/h"_s << u"/h/hub"_s;
        QTest::newRow("empty values skipped") << u"TESSARY_IMAGE_MODELS=;HF_HUB_CACHE=;HF_HOME=~/h"_s << u"~/h/hub"_s;
        QTest::newRow("nothing") << QString() << u"/home/u/.cache/huggingface/hub"_s;
    }
    void hubCache()
    {
        QFETCH(QString, environment);
        QFETCH(QString, hubCache);
        // Two home folders are in play: /home/u is passed in for the default, while a tilde in a
        // value expands to the real one.
        QCOMPARE(hubCacheFolder(variables(environment), QUrl::fromLocalFile(u"/home/u"_s)),
                 QUrl::fromLocalFile(QString(hubCache).replace(u"~"_s, QDir::homePath())));
    }
};

QTEST_GUILESS_MAIN(tst_StorageProcessEnvironment)
#include "tst_StorageProcessEnvironment.moc"
