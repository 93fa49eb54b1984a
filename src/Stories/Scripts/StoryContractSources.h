#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tessary {

// The six story contract modules, in the order every contracts context evaluates them.
const QStringList &contractModuleNames();

// Where the modules' files are read from. Paths are relative to the resources' root
// ("cyoa-special.js", "Resources/cyoa-special.js").
class StoryContractSourceProvider {
public:
    virtual ~StoryContractSourceProvider() = default;

    // The whole file, or nothing when there is none or it cannot be read.
    virtual std::optional<QByteArray> resource(const QString &path) const = 0;
};

// Files under a folder: the program's compiled-in modules (":/story-contracts"), or a folder
// of stand-in modules in tests.
class FolderStoryContractSources final : public StoryContractSourceProvider {
public:
    explicit FolderStoryContractSources(QString root);

    // The modules built into the program.
    static std::shared_ptr<const StoryContractSourceProvider> compiledIn();

    std::optional<QByteArray> resource(const QString &path) const override;

private:
    QString m_root;
};

// Every module's source by name, read from the resources' root or else their "Resources"
// sub-folder: all six, or empty when one is missing, unreadable or not UTF-8.
QMap<QString, QString> loadContractSources(const StoryContractSourceProvider &provider);

} // namespace tessary
