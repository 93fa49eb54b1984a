#include "StoryContractSources.h"

#include "StoryScriptLog.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringDecoder>

namespace tessary {

Q_LOGGING_CATEGORY(lcStoryScripts, "tessary.stories.scripts")

using namespace Qt::StringLiterals;

namespace {
// Far above any module; a larger file is not one of ours.
constexpr qint64 maximumModuleBytes = 16 * 1024 * 1024;
} // namespace

const QStringList &contractModuleNames()
{
    static const QStringList names{u"cyoa-special"_s,      u"cyoa-character-policy"_s, u"cyoa-social-state"_s,
                                   u"cyoa-edit-history"_s, u"cyoa-mechanics"_s,        u"story-automation"_s};
    return names;
}

FolderStoryContractSources::FolderStoryContractSources(QString root)
    : m_root(std::move(root))
{}

std::shared_ptr<const StoryContractSourceProvider> FolderStoryContractSources::compiledIn()
{
    static const auto provider = std::make_shared<const FolderStoryContractSources>(u":/story-contracts"_s);
    return provider;
}

std::optional<QByteArray> FolderStoryContractSources::resource(const QString &path) const
{
    QFile file(m_root + u'/' + path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcStoryScripts) << "Cannot open story contract module" << path << file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.read(maximumModuleBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumModuleBytes) {
        qCWarning(lcStoryScripts) << "Cannot read story contract module" << path << file.errorString();
        return std::nullopt;
    }
    return bytes;
}

QMap<QString, QString> loadContractSources(const StoryContractSourceProvider &provider)
{
    QMap<QString, QString> sources;
    for (const QString &name : contractModuleNames()) {
        const QString fileName = name + u".js"_s;
        std::optional<QByteArray> bytes = provider.resource(fileName);
        if (!bytes)
            bytes = provider.resource(u"Resources/"_s + fileName);
        if (!bytes) {
            qCWarning(lcStoryScripts) << "Story contract module missing:" << fileName;
            return {};
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(*bytes);
        if (decoder.hasError()) {
            qCWarning(lcStoryScripts) << "Story contract module is not UTF-8:" << fileName;
            return {};
        }
        sources.insert(name, std::move(text));
    }
    return sources;
}

} // namespace tessary
