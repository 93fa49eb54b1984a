#include "BoundedStoryJSONReader.h"
#include "StoryFileImport.h"
#include "StoryFixtures.h"
#include "StoryTransferFixtures.h"

#include <QImage>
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

    // The 4 MiB a story may hold without its pictures is judged while the file is read, before a
    // large story is built, on what the import keeps of it: a story over it is refused in every
    // form, while what the import drops or turns into a picture reference does not count.
    void storyContentIsJudgedWhileReading_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("outcome");
        const QString tooLarge = u"transfer: Story metadata exceeds the shared 4 MiB limit."_s;
        const QByteArray narration(5 * 1024 * 1024, 'w');
        const QByteArray longStory = storyWithSceneImage(QString()).replace("Waves.", narration);
        QTest::newRow("a story of 5 MiB") << longStory << tooLarge;
        QTest::newRow("an edition of it") << htmlEditionPage(longStory) << tooLarge;
        // Judged before the pictures: a broken one is not even looked at.
        const JSONValue::Object broken{{u"sha256:"_s + QString(64, u'0'), assetEntry(pngImage(1, 1))}};
        QTest::newRow("a playthrough of it, with a broken picture") << playthroughFile(longStory, broken) << tooLarge;
        const QByteArray scenes = j("[{'narration':'") + narration + j("'}]");
        QTest::newRow("a draft's scenes")
            << QByteArray(j("{'format':'narvex-draft','version':1,'draft':{'facts':{'title':'T'},'scenes':") + scenes
                          + "}}")
            << u"transfer: This Draft JSON holds scenes; a draft holds only a story's set-up."_s;
        // What the mapping moves into the story counts where it does.
        const QByteArray text = '"' + narration + '"';
        QTest::newRow("a premise, which becomes the opening") << withMember(plainStory, u"premise"_s, text) << tooLarge;
        QTest::newRow("a premise beside an opening")
            << withMember(withMember(plainStory, u"premise"_s, text), u"opening"_s, "\"Dawn.\"") << u"ok"_s;
        QTest::newRow("a draft's premise") << QByteArray(
            j("{'format':'narvex-draft','version':1,'draft':{'facts':{'title':'T'},'premise':") + text + "}}")
                                           << tooLarge;
        QTest::newRow("a title") << withMember(plainStory, u"title"_s, text) << tooLarge;
        // Counted as the picture reference it may become, but it is none.
        QTest::newRow("a narration that starts as an inline picture")
            << withMember(plainStory, u"scenes"_s, j("[{'choices':[],'narration':'data:") + narration + j("'}]"))
            << tooLarge;
        QTest::newRow("a playthrough's provenance")
            << QByteArray(playthroughFile(plainStory, {}).chopped(1) + ",\"provenance\":" + text + "}") << tooLarge;
        QTest::newRow("a member a playthrough ignores")
            << QByteArray(playthroughFile(plainStory, {}).chopped(1) + j(",'notes':'") + narration + j("'}"))
            << u"ok"_s;
        QTest::newRow("a cast beside the authored cast, which the import drops")
            << QByteArray(plainStory.chopped(1) + j(",'authorCast':[],'cast':[{'name':'") + narration + j("'}]}"))
            << u"ok"_s;
        // An inline picture of 4.5 MiB becomes a reference of 79 characters.
        const QByteArray pixel = pngImage(1, 1);
        const QByteArray picture = pixel.first(33)
                                   + pngChunk("tEXt", "Comment" + QByteArray(1, '\0') + QByteArray(4'500'000, 'c'))
                                   + pixel.sliced(33);
        QTest::newRow("an inline picture")
            << storyWithSceneImage(u"data:image/png;base64,"_s + QString::fromLatin1(picture.toBase64())) << u"ok"_s;
    }
    void storyContentIsJudgedWhileReading()
    {
        QFETCH(QByteArray, file);
        QTEST(transferOutcome([&] { parseStoryFile(file); }), "outcome");
    }

    // A picture of one pixel and almost 6 MiB of comment, which the check leaves out of what it
    // decodes, comes in as it was given, its pixel intact, in every form that carries pictures.
    void picturesWithLongCommentsComeInAsGiven_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("chunkType");
        QTest::newRow("asset table, tEXt") << u"table"_s << u"tEXt"_s;
        QTest::newRow("asset table, iTXt") << u"table"_s << u"iTXt"_s;
        QTest::newRow("inline, zTXt") << u"inline"_s << u"zTXt"_s;
        QTest::newRow("edition, tEXt") << u"edition"_s << u"tEXt"_s;
    }
    void picturesWithLongCommentsComeInAsGiven()
    {
        QFETCH(QString, form);
        QFETCH(QString, chunkType);
        const QByteArray pixel = pngImage(1, 1, 0xff2080c0u);
        QByteArray data = "Comment" + QByteArray(1, '\0');
        data += chunkType == u"tEXt"_s ? QByteArray() : QByteArray(chunkType == u"zTXt"_s ? 1 : 4, '\0');
        data += QByteArray(6'000'000, 'c');
        const QByteArray picture =
            pixel.first(33) + pngChunk(chunkType.toLatin1().constData(), data) + pixel.sliced(33);
        QByteArray file;
        if (form == u"inline"_s) {
            file = storyWithSceneImage(u"data:image/png;base64,"_s + QString::fromLatin1(picture.toBase64()));
        } else {
            const QString key = assetKeyOf(picture);
            file = playthroughFile(storyWithSceneImage(u"nxasset:"_s + key),
                                   JSONValue::Object{{key, assetEntry(picture)}});
            if (form == u"edition"_s)
                file = htmlEditionPage(file);
        }
        const StoryTransferImport import = parseStoryFile(file);
        QCOMPARE(import.assets.size(), 1);
        QCOMPARE(import.assets.first(), picture);
        QCOMPARE(import.document.scenes.first().image, std::optional(u"nxasset:"_s + import.assets.firstKey()));
        const QImage decoded = QImage::fromData(import.assets.first());
        QCOMPARE(decoded.size(), QSize(1, 1));
        QCOMPARE(decoded.pixel(0, 0), 0xff2080c0u);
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
