#include "BoundedStoryJSONReader.h"
#include "StoryFileImport.h"
#include "StoryFixtures.h"
#include "StoryTransferFixtures.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

// The limits of a story file that take large files to show, apart from the other cases so
// that they run beside them.
class tst_StoryFileLimits : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

    QString path(const QString &name) const { return m_folder.filePath(name); }

    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    const QByteArray plainStory = storyWithSceneImage(QString());

private Q_SLOTS:
    // 128 MiB is read whole; a file that grows by one byte after the size check is refused.
    void readsUpToTheLimitOnly()
    {
        // The story comes last, so only a whole read gives it.
        QByteArray file(maximumStoryJSONBytes - plainStory.size(), ' ');
        file.append(plainStory);
        write(u"large.json"_s, file);
        file.clear();
        const QString large = path(u"large.json"_s);
        StoryTransferImport import;
        QCOMPARE(transferOutcome([&] { import = openStoryFile(QUrl::fromLocalFile(large)); }), u"ok"_s);
        QCOMPARE(import.document.title, u"The Lighthouse"_s);

        const auto grow = [&] {
            QFile grown(large);
            QVERIFY(grown.open(QIODevice::Append));
            grown.write(" ");
        };
        const QByteArray read = readStoryFileBytes(large, grow);
        QCOMPARE(read.size(), maximumStoryJSONBytes + 1);
        QCOMPARE(transferOutcome([&] { parseStoryFile(read); }),
                 u"transfer: Choose a UTF-8 story file no larger than 128 MiB."_s);
        QCOMPARE(transferOutcome([&] { openStoryFile(QUrl::fromLocalFile(large)); }),
                 u"transfer: Story files must be regular files no larger than 128 MiB."_s);
    }

    // Twelve pictures of almost 6 MiB each (one pixel and a long comment): the table may not
    // hold more than 64 MiB in all.
    void picturesOver64MiBInAllAreRefused()
    {
        const QByteArray pixel = pngImage(1, 1);
        JSONValue::Object table;
        for (int i = 0; i < 12; ++i) {
            const QByteArray comment = "Comment" + QByteArray(1, '\0') + QByteArray(6'000'000, char('a' + i));
            const QByteArray large = pixel.first(33) + pngChunk("tEXt", comment) + pixel.sliced(33);
            table.insert(assetKeyOf(large), assetEntry(large));
        }
        QCOMPARE(transferOutcome([&] { parseStoryFile(playthroughFile(plainStory, table)); }),
                 u"transfer: Portable images exceed 64 MiB in total."_s);
    }
};

QTEST_GUILESS_MAIN(tst_StoryFileLimits)
#include "tst_StoryFileLimits.moc"
