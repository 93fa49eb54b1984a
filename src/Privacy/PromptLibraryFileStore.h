#pragma once

#include "LocalDataTrash.h"
#include "PromptLibraryStoring.h"

#include <QString>

namespace tessary {

// The prompt library as "library.json" in its own folder ("Prompt Library" in the app's data
// folder). A file that cannot be read is moved into "Recovery" under a name of its own and
// the load fails with a message; while such a file cannot be moved it stays in place and
// every save is refused, so the only copy of the user's prompts is never written over.
//
// The file is opened without following a symbolic link (a link is moved aside as the link
// itself) and read only when it is a non-empty regular file within the size limit; a save
// never writes more than the limit either. Saves replace the file in one step.
class PromptLibraryFileStore final : public PromptLibraryStoring {
public:
    static constexpr qint64 defaultMaximumBytes = 64 * 1024 * 1024;

    static QString libraryFileName() { return QStringLiteral("library.json"); }
    static QString recoveryFolderName() { return QStringLiteral("Recovery"); }
    // "Prompt Library" in the app's data folder.
    static QString defaultRootDirectory();

    // Touches no file.
    explicit PromptLibraryFileStore(QString rootDirectory, LocalDataTrash trash,
                                    qint64 maximumBytes = defaultMaximumBytes);

    const QString &rootDirectory() const { return m_rootDirectory; }
    QString libraryPath() const;
    QString recoveryDirectory() const;

    PromptLibraryDocument load() override;
    void save(const PromptLibraryDocument &document) override;
    void eraseLibrary() override;

    // Moves the library file, whatever kind of item it is, into "Recovery"; nothing happens
    // when there is none. Throws FileSystemError when the move fails.
    void quarantineCorruptFile() const;

private:
    void removeTemporaryFiles() const;

    QString m_rootDirectory;
    LocalDataTrash m_trash;
    qint64 m_maximumBytes;
    // An unreadable library that could not be moved aside is still at the path.
    bool m_blocked = false;
};

} // namespace tessary
