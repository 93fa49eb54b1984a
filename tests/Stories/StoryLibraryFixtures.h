/*
 * Builds story documents and files for library tests, and a trash that moves what it is given into
 * a test folder. The trash and its fixture share one list of moved paths, so a test can read there
 * what was trashed.
 */
#pragma once

#include "ImageFixtures.h"
#include "LocalDataTrash.h"
#include "StoryDocument.h"
#include "StoryFixtures.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <memory>

namespace tessary::test {

inline StoryDocument storyDocument(const QString &id, const QString &title = QStringLiteral("The Lighthouse"),
                                   double updatedAt = 1767225600456)
{
    StoryDocument document = StoryDocument::decoded(storyJSON());
    document.id = id;
    document.title = title;
    document.updatedAt = updatedAt;
    return document;
}

// The Qt Test macros return from this function only, so the caller runs on after a failed write.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.first(path.lastIndexOf(u'/')));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads the same as an empty one.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A Trash that keeps what it was handed in a folder of the test.
struct RecordingTrash {
    QString folder;
    std::shared_ptr<QStringList> moved = std::make_shared<QStringList>();

    LocalDataTrash trash() const
    {
        return LocalDataTrash{[folder = folder, moved = moved](const QString &path) {
            QDir().mkpath(folder);
            // Names count up from the list's size: folder/0, then folder/1. A failed move throws
            // before the append, so it uses up no number.
            const QString target = folder + u'/' + QString::number(moved->size());
            if (!QDir().rename(path, target))
                throw LocalDataTrashError(LocalDataTrashError::Case::unreachable);
            moved->append(path);
        }};
    }
};

} // namespace tessary::test
