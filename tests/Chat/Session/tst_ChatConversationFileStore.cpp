/*
 * Drives ChatConversationFileStore against real files in a temporary folder that init() makes anew
 * for each test and data row. Tests usually save through one store, change the files by hand, and
 * then read through a second store on the same folder, so what they compare has come from the
 * disk. The helpers at the top build conversations, write and read raw files, and turn a whole
 * folder into a map that can be compared before and after. Saves are written behind the caller, so
 * the disk is checked only after waitForPendingSaves(), a load, or the store's destruction. Loads
 * are tested in one step with load() and in two with beginLoad(), decodeRest() and finish(),
 * called in that order.
 */
#include "BackgroundWorkPool.h"
#include "ChatConversationFileStore.h"
#include "FileSizeLimit.h"
#include "FileSystemError.h"
#include "WithoutAccessOverride.h"
#include "WriterGate.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <csignal>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using StorageCase = ChatConversationStorageError::Case;

namespace {

// 10 x 1024 x 1024 bytes, the largest image the store accepts. The tests use this value and this
// value plus one to sit on either side of the limit.
constexpr qint64 tenMiB = 10'485'760;

// Fixed ids, so that tests can name the blob files beforehand. The text of secondImageID is
// repeated in an expected error message further down, so the two have to change together.
const QUuid firstImageID(u"7c9e6679-7425-40de-944b-e07fc1f90ae7"_s);
const QUuid secondImageID(u"16fd2706-8baf-433b-82eb-8c7fada847da"_s);
const QUuid thirdImageID(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);

// The bytes are moved into the attachment and not checked here, so tests can build empty or
// oversized images and leave the refusal to the store.
ChatImageAttachment image(const QUuid &id, QByteArray bytes)
{
    return ChatImageAttachment{.id = id, .mimeType = u"image/png"_s, .data = std::move(bytes)};
}

// Two messages, one from the user with the images and one reply. updatedAt is the value loads sort
// by, so tests choose it to fix the order of the list. The message ids are random on every call,
// so two calls with the same arguments do not compare equal; keep the object to compare with it
// later.
ChatConversation conversation(const QString &title, double updatedAt, QList<ChatImageAttachment> images = {})
{
    // Some tests search the manifest for the start of this text to find this message, so a change
    // here has to be made there too.
    ChatMessage user(ChatMessage::Role::user, u"Look at this / that"_s, QUuid::createUuid(), Timestamp{100.25});
    user.attachments = std::move(images);
    ChatMessage reply(ChatMessage::Role::assistant, u"Nice picture."_s, QUuid::createUuid(), Timestamp{101.5});
    reply.modelName = u"Model"_s;
    return ChatConversation(title, {user, reply}, Timestamp{90}, Timestamp{updatedAt});
}

// Over a megabyte of messages, some with tool calls, results, sources and thinking, and over
// 256 KiB of research cards; the first message has an image.
ChatConversation longConversation()
{
    // updatedAt is 2000, far above the values given to the other conversations it is saved with,
    // so this one is the newest and comes first in a load.
    ChatConversation longOne = conversation(u"long"_s, 2000, {image(firstImageID, "one")});
    // At 300 characters of padding each, 4000 replies give 1.2 million characters of content
    // before any JSON is added around them, which is more than the 1 MiB the tests check for.
    for (int i = 0; i < 4000; ++i) {
        ChatMessage reply(ChatMessage::Role::assistant, u"Reply %1 "_s.arg(i) + QString(300, u'x'), QUuid::createUuid(),
                          Timestamp{200.0 + i});
        reply.modelName = u"Model"_s;
        // True for i = 7, 1007, 2007 and 3007. With the two messages from conversation() and the
        // four tool messages added below, the list has 2 + 4000 + 4 = 4006 messages.
        if (i % 1000 == 7) {
            reply.toolCalls = {ToolCall{u"call_%1"_s.arg(i), u"calculate"_s, u"{\"e\":\"1+1\"}"_s, std::nullopt}};
            reply.grounding = GroundingMetadata({u"https://a.test/"_s}, {});
            reply.thinking = u"Thinking it over"_s;
        }
        longOne.messages.append(reply);
        // The tool message goes directly after the reply that made the call and repeats its call
        // id. Its time, 200.5 + i, lies between that of the reply (200 + i) and the next one (201
        // + i), so the times keep rising through the list.
        if (i % 1000 == 7) {
            ChatMessage tool(ChatMessage::Role::tool, u"2"_s, QUuid::createUuid(), Timestamp{200.5 + i});
            tool.toolResults = {
                ToolResult{QUuid::createUuid(), u"call_%1"_s.arg(i), u"calculate"_s, u"2"_s, std::nullopt}};
            longOne.messages.append(tool);
        }
    }
    // Each card takes its source id from the message at the same index, so the message list has to
    // be filled first and to hold at least 1500 entries; it has 4006.
    for (int i = 0; i < 1500; ++i)
        longOne.artifacts.append(ResearchArtifact{.kind = ResearchArtifact::Kind::link,
                                                  .sourceMessageID = longOne.messages[i].id,
                                                  .title = u"Source %1"_s.arg(i),
                                                  .payload = u"https://example.com/notes/%1"_s.arg(i),
                                                  .createdAt = Timestamp{300.0 + i},
                                                  .provenance = ResearchArtifact::Provenance::derived});
    return longOne;
}

// Replaces the content in place: an existing file keeps its inode and a link is followed to its
// target. A failed check in here returns from this helper only and the calling test runs on, which
// is why tests that use it through a setup function ask QTest::currentTestFailed() afterwards.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An unreadable or missing file gives a marker text instead of a failure, so a comparison with the
// expected bytes fails and shows the marker.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Everything under a folder, links not followed: relative path -> kind and content.
std::map<QString, QByteArray> snapshot(const QString &root)
{
    std::map<QString, QByteArray> entries;
    // Hidden entries are listed so that leftover temporary files count. QDir::System brings in
    // pipes and links whose target is gone, which would otherwise be left out, and two snapshots
    // would agree where the folder differs.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(root).relativeFilePath(path);
        // The link test has to come first, since isDir() and isFile() follow a link and would
        // describe its target. Pipes are sorted out before the last branch, because opening one to
        // read its content could block.
        if (info.isSymLink())
            entries[relative] = "link:" + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            entries[relative] = "dir";
        else if (!info.isFile())
            entries[relative] = "special";
        else
            entries[relative] = "file:" + readFile(path);
    }
    return entries;
}

// Saves and waits for the writer, so the disk can be checked and any failure is thrown here.
void saveNow(ChatConversationFileStore &store, const QList<ChatConversation> &conversations)
{
    // save() only hands the list over. Without the wait that follows, a test could read the disk
    // before the writer has touched it, and a failure in the writer would not be thrown at this
    // point.
    store.save(conversations);
    store.waitForPendingSaves();
}

// Lets a test pass makeStore() directly, as a temporary does not bind to the other overload's
// reference. Inside, store has a name and is therefore an lvalue, so the call goes to the other
// overload and does not recurse.
void saveNow(ChatConversationFileStore &&store, const QList<ChatConversation> &conversations)
{
    saveNow(store, conversations);
}

// Runs the operation and gives the case of the storage error it threw, or nullopt when it threw
// nothing. Other exception types, such as FileSystemError, pass through and fail the test, so a
// comparison with an expected case also proves the type.
template <class F>
std::optional<StorageCase> storageErrorOf(F &&operation)
{
    try {
        operation();
    } catch (const ChatConversationStorageError &error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// Moves items into a folder of the test's own and records them; never the user's Trash.
struct RecordingTrash {
    // Folder that receives the items. It has to exist already and to be on the same file system
    // for the rename to be plain; init() puts it beside the store's folder.
    QString bin;
    // Original paths in the order they were moved. Its length also numbers the items in the bin.
    QStringList moved;
    // When set, the next move rethrows this before anything is recorded or renamed, as a Trash
    // that refuses would.
    std::exception_ptr failure;

    // The returned object keeps a pointer to this RecordingTrash, so the recorder has to stay at
    // its address for as long as a store may use it. Assigning to the member in init() keeps the
    // address.
    LocalDataTrash trash()
    {
        return LocalDataTrash{[this](const QString &path) {
            if (failure)
                std::rethrow_exception(failure);
            // Recorded before the rename, so size() is already 1 for the first item and it becomes
            // "item-1"; tests open it under that name.
            moved << path;
            QVERIFY(QDir().rename(path, bin + u"/item-"_s + QString::number(moved.size())));
        }};
    }
};

// Gives the permission bits of the entry itself, without following a link. On failure it gives
// mode_t(-1), which has bits outside 07777 and so equals no mode a test expects.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

void changeMode(const QString &path, mode_t mode)
{
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Titles in the order the manifest stores them, which is the order they were saved in and not the
// newest-first order of a load. Text that does not decode throws from here.
QStringList titlesIn(const QByteArray &manifest)
{
    QStringList titles;
    for (const ChatConversation &c : json::decode<QList<ChatConversation>>(manifest))
        titles << c.title;
    return titles;
}

using Setup = std::function<void(const QString &root)>;

// Shape of the name given to a manifest that was moved aside: the time in whole seconds, then a
// UUID in capitals. The first group is captured so that a test can check the time lies within the
// load it made.
const QRegularExpression corruptCopyName(
    u"^conversations-corrupt-(\\d+)-([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\\.json$"_s);

} // namespace

// Makes these types usable as columns of test data. The declarations have to stand outside any
// namespace and before the first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(StorageCase)
Q_DECLARE_METATYPE(ChatConversationFileStore::Limits)

class tst_ChatConversationFileStore : public QObject {
    Q_OBJECT

private:
    // Owns everything a test writes. Replacing it in init() deletes the previous test's folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The store's folder inside m_dir. It is only a path after init(); tests that need the folder
    // before a save create it themselves.
    QString m_root;
    // Stores made by makeStore() call back into this member, so it has to outlive them; as a
    // member it outlives the locals of any test.
    RecordingTrash m_trash;

    // Each call gives a separate store over the same folder. Loading through a new one shows what
    // the disk holds, without anything an earlier store may remember, such as a refusal to save.
    ChatConversationFileStore makeStore(ChatConversationFileStore::Limits limits = {})
    {
        return ChatConversationFileStore(m_root, m_trash.trash(), limits);
    }
    QString path(const QString &relative) const { return m_root + u'/' + relative; }
    // The store names blobs with the id in lower case and without braces. The spelling matters, as
    // pruning removes a file with the same id in capitals.
    QString blob(const QUuid &id) const
    {
        return path(u"Attachments/"_s + id.toString(QUuid::WithoutBraces) + u".blob"_s);
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and again for every data row, so no row sees
    // files of another. m_root is left uncreated because some tests check that loading does not
    // create it.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->filePath(u"Chat"_s);
        m_trash = RecordingTrash{m_dir->filePath(u"bin"_s), {}, {}};
        QVERIFY(QDir().mkpath(m_trash.bin));
    }

    void missingFolderLoadsNothingAndFirstSaveCreatesIt()
    {
        // A missing folder is an empty library and no error. The load must leave no trace either,
        // which the check on m_root shows before the first save.
        auto store = makeStore();
        QVERIFY(store.load().isEmpty());
        QVERIFY(!QFileInfo::exists(m_root));

        // Saving an empty list is a real save: it creates both folders and writes a manifest with
        // an empty array, so that a later load reads a list and not a missing file.
        saveNow(store, {});
        QVERIFY(QFileInfo(path(u"Attachments"_s)).isDir());
        QCOMPARE(readFile(path(u"conversations.json"_s)), QByteArray("[]"));
        QVERIFY(store.load().isEmpty());
    }

    // Images live in their own files: the manifest keeps id and type with empty "data", and
    // a load puts the bytes back. The stored order is the saved one; loads come newest first,
    // ties in stored order.
    void roundTripKeepsImagesInBlobs()
    {
        // Eight signature bytes and six of text make 14. The first byte is not valid UTF-8, so an
        // image handled as text on its way would not come back the same.
        const QByteArray png("\x89PNG\r\n\x1a\n-first", 14);
        // Times 10, 20, 30, 20 in stored order. Loading gives 30 first, then the two with 20 in
        // the order they were stored, then 10, which are the indexes 2, 1, 3, 0 expected at the
        // end.
        const QList<ChatConversation> saved{
            conversation(u"old"_s, 10),
            conversation(u"tie A"_s, 20, {image(firstImageID, png), image(secondImageID, "second")}),
            conversation(u"newest"_s, 30),
            conversation(u"tie B"_s, 20),
        };
        auto store = makeStore();
        saveNow(store, saved);

        QCOMPARE(readFile(blob(firstImageID)), png);
        QCOMPARE(readFile(blob(secondImageID)), QByteArray("second"));
        const QByteArray manifest = readFile(path(u"conversations.json"_s));
        QVERIFY(manifest.startsWith("[{") && manifest.endsWith("}]"));
        // Checked apart from the empty "data" members, since bytes written under some other member
        // would not change their count.
        QVERIFY(!manifest.contains(png.toBase64()));
        QCOMPARE(manifest.count("\"data\":\"\""), 2);
        const auto stored = json::decode<QList<ChatConversation>>(manifest);
        QCOMPARE(stored.size(), 4);
        QCOMPARE(stored[0].title, u"old"_s);
        QCOMPARE(stored[1].messages[0].attachments[1].mimeType, u"image/png"_s);

        const QList<ChatConversation> loaded = makeStore().load();
        QCOMPARE(loaded, (QList<ChatConversation>{saved[2], saved[1], saved[3], saved[0]}));
    }

    // A message's empty lists are left out of the manifest, as reading takes a missing one as
    // empty; a list with something in it is written, and what is read back is what was saved.
    // A manifest without them (another version's, or a tool's) loads the same and a load
    // writes nothing.
    void emptyListsAreLeftOutOfTheManifest()
    {
        ChatConversation saved = conversation(u"lists"_s, 10, {image(firstImageID, "png")});
        // A reference into the message list. The append below can move the list's storage, so
        // reply must not be used after it.
        ChatMessage &reply = saved.messages[1];
        reply.toolCalls = {ToolCall{u"call_1"_s, u"calculate"_s, u"{}"_s, std::nullopt}};
        reply.suggestions = {u"Go on"_s};
        saved.messages.append(ChatMessage(ChatMessage::Role::user, u"Plain"_s, QUuid::createUuid(), Timestamp{102}));
        auto store = makeStore();
        saveNow(store, {saved});
        const QByteArray manifest = readFile(path(u"conversations.json"_s));
        // There are three messages and only the first has an image, so a count of one shows that
        // the other two leave the member out. Writing it empty would give three.
        QCOMPARE(manifest.count("\"attachments\":"), 1);
        QCOMPARE(manifest.count("\"toolCalls\":"), 1);
        QCOMPARE(manifest.count("\"suggestions\":[\"Go on\"]"), 1);
        // The last pattern catches an empty list under any name when it is the final member of its
        // object, which the two named patterns would miss.
        for (const char *empty : {"\"toolResults\"", "\"providerTurnStates\"", ":[]}"})
            QVERIFY2(!manifest.contains(empty), empty);
        QCOMPARE(makeStore().load(), QList{saved});

        // As the app's earlier form wrote it, every list written: the same conversation.
        ChatConversation earlier = saved;
        // A manifest holds no image bytes, so they are cleared before this one is encoded
        // directly. The load has to bring them back from the blob that the save above left in
        // place.
        for (ChatImageAttachment &attachment : earlier.messages[0].attachments)
            attachment.data.clear();
        writeFile(path(u"conversations.json"_s), json::encode(QList{earlier}));
        const QByteArray written = readFile(path(u"conversations.json"_s));
        QCOMPARE(makeStore().load(), QList{saved});
        // Loading must not rewrite the file into the shorter form.
        QCOMPARE(readFile(path(u"conversations.json"_s)), written);
    }

    // Enough conversations that encoding and decoding are spread over threads: the result
    // must not depend on which thread did what.
    void largeListsRoundTripInOrder()
    {
        QList<ChatConversation> saved;
        for (int i = 0; i < 300; ++i) {
            // The time falls as i rises, so the saved order is already newest first and the loaded
            // list can be compared with it directly. Every seventh conversation has an image: i =
            // 0, 7, up to 294, which makes the 43 blobs counted at the end.
            ChatConversation c = conversation(u"Conversation %1"_s.arg(i), 1000 - i,
                                              i % 7 ? QList<ChatImageAttachment>{}
                                                    : QList{image(QUuid::createUuid(), QByteArray(2000 + i, char(i)))});
            // 300 replies of 1500 characters are 450,000 bytes, well above the 262,144 checked
            // below. If the texts are shortened, the check fails before the test can pass on a
            // small manifest.
            c.messages[1].content = QString(1500, QChar(u'a' + i % 26));
            saved.append(c);
        }
        auto store = makeStore();
        saveNow(store, saved);
        QVERIFY(QFileInfo(path(u"conversations.json"_s)).size() > 256 * 1024);
        QCOMPARE(store.load(), saved);
        QCOMPARE(QDir(path(u"Attachments"_s)).entryList(QDir::Files).size(), 43);
    }

    // A conversation with a reply at the wire's cap is written as it is encoded, between the
    // others: it loads back as it was, every character and image with it.
    void aLongReplyIsWrittenAsItIsEncoded()
    {
        ChatConversation longOne = conversation(u"long"_s, 2, {image(firstImageID, "png")});
        // The piece is 29 UTF-16 units long, the emoji taking two, so 40,000 copies give
        // 1,160,000, above the 1,048,576 checked next. Quotes, backslash, line feed, a two-byte
        // letter and a surrogate pair each have to be escaped or encoded correctly wherever the
        // text is cut into chunks.
        longOne.messages[1].content = u"Line \"quoted\" \\ é \U0001F600 and on.\n"_s.repeated(40'000);
        QVERIFY(longOne.messages[1].content.size() > 1 << 20);
        // Times 3, 2, 1 keep the saved order on loading. The neighbours show that the brackets and
        // commas around the long one are right.
        const QList<ChatConversation> saved{conversation(u"before"_s, 3), longOne, conversation(u"after"_s, 1)};
        auto store = makeStore();
        saveNow(store, saved);
        QCOMPARE(makeStore().load(), saved);
        QCOMPARE(QDir(path(u"Attachments"_s)).entryList(QDir::Files).size(), 1);
    }

    // A conversation long enough to have its messages decoded apart, on several threads, loads
    // as a whole decoding reads it: every field of every message, the member that comes last
    // when one is repeated, and a message that does not decode refuses the manifest.
    void aLongConversationLoadsAsAWholeDecodingReadsIt_data()
    {
        // Each row replaces the first occurrence of "from" in a saved manifest with "to" and says
        // whether the result must still load. An empty "from" leaves the manifest alone.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("loads");
        QTest::newRow("as saved") << QByteArray() << QByteArray() << true;
        // The member now appears twice, empty first and then with the real messages. The later one
        // counts, so the load has to give the full list; a reader that stops at the first would
        // give none.
        QTest::newRow("an empty list of messages before the real one")
            << QByteArray("\"messages\":[{") << QByteArray("\"messages\":[],\"messages\":[{") << true;
        QTest::newRow("a research card that does not decode")
            << QByteArray("\"kind\":\"link\"") << QByteArray("\"kind\":\"linked\"") << false;
        QTest::newRow("a message that does not decode")
            << QByteArray("\"role\":\"tool\"") << QByteArray("\"role\":\"robot\"") << false;
        // Turns the text of a reply deep in the list into an opened object. The damage is far from
        // both ends, so it is found only by decoding the messages in the middle.
        QTest::newRow("a message cut short")
            << QByteArray("\"content\":\"Reply 2999 ") << QByteArray("\"content\":{\"Reply 2999 ") << false;
    }

    void aLongConversationLoadsAsAWholeDecodingReadsIt()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, loads);
        const ChatConversation longOne = longConversation();
        const QList<ChatConversation> saved{longOne, conversation(u"short"_s, 1)};
        saveNow(makeStore(), saved);
        QByteArray manifest = readFile(path(u"conversations.json"_s));
        // Guards the premise of the test: a shorter manifest might be decoded in the ordinary way
        // and prove nothing about the divided one.
        QVERIFY(manifest.size() > 1024 * 1024);
        if (!from.isEmpty()) {
            // If the text is not found, indexOf() gives -1 and nothing sensible is replaced, so a
            // change in the manifest's wording has to fail here and not pass as a row that loads.
            QVERIFY(manifest.contains(from));
            writeFile(path(u"conversations.json"_s), manifest.replace(manifest.indexOf(from), from.size(), to));
        }
        auto store = makeStore();
        try {
            const QList<ChatConversation> loaded = store.load();
            // Reached only when nothing was thrown, so rows that must be refused fail at this
            // point; the handler below makes the opposite check for rows that must load.
            QVERIFY(loads);
            QCOMPARE(loaded, saved);
        } catch (const ChatConversationStorageError &error) {
            QVERIFY2(!loads, qPrintable(error.message()));
            QCOMPARE(error.errorCase(), StorageCase::corruptManifest);
        }
    }

    // A long newest conversation comes first with its last messages alone, the images among
    // them read, so that a window shows it at once; finishing the load gives it whole.
    void aLongNewestConversationComesFirstWithItsLastMessages_data()
    {
        QTest::addColumn<bool>("withOthers");
        QTest::newRow("with others") << true;
        QTest::newRow("alone") << false;
    }

    void aLongNewestConversationComesFirstWithItsLastMessages()
    {
        QFETCH(bool, withOthers);
        ChatConversation longOne = longConversation();
        // The image sits on the very last message, so it is part of what is shown first and its
        // bytes must already be there.
        longOne.messages.last().attachments = {image(secondImageID, "last")};
        QList<ChatConversation> saved{longOne};
        if (withOthers)
            saved.append(conversation(u"short"_s, 1));
        saveNow(makeStore(), saved);
        auto store = makeStore();
        const std::shared_ptr<ChatConversationLoad> load = store.beginLoad();
        QVERIFY(!load->isComplete());
        QVERIFY(!load->firstIsWhole());
        // Even when the newest conversation is cut, the first part has an entry for every
        // conversation, so a list drawn from it has its full length.
        QCOMPARE(load->firstPart().size(), saved.size());
        const ChatConversation &first = load->firstPart().first();
        const qsizetype shown = first.messages.size();
        // How many messages come first is up to the store. The test asks only for at least one and
        // fewer than a quarter, here 4006 / 4 = 1001.
        QVERIFY(shown > 0 && shown < longOne.messages.size() / 4);
        // All but the messages, research cards included, has to be complete in the first part. The
        // messages must be exactly the tail: with n shown, those from index size - n to the end.
        ChatConversation expected = longOne;
        expected.messages = longOne.messages.sliced(longOne.messages.size() - shown);
        QCOMPARE(first, expected);
        load->decodeRest();
        QCOMPARE(load->finish(), saved);
    }

    // A save returns before it is written. Saves land in order, the last one wins, and a
    // load waits for them; so does destroying the store.
    void savesAreWrittenBehindInOrder()
    {
        QList<ChatConversation> list;
        {
            auto store = makeStore();
            for (int i = 0; i < 12; ++i) {
                // Each new conversation is newer than the last and goes to the front, so list is
                // in loading order at every step and can be compared as it is.
                ChatConversation c = conversation(u"c%1"_s.arg(i), 100 + i, {image(QUuid::createUuid(), "img")});
                // 40 KiB a conversation makes the later saves about 480 KiB, so writing takes some
                // time and new saves are handed over while older ones may still be under way.
                c.messages[1].content = QString(40 * 1024, QChar(u'a' + i));
                list.prepend(c);
                store.save(list);
            }
            QCOMPARE(store.load(), list);
            // Drops the oldest conversation and with it the only use of its image. The last save
            // has to prune that blob, which leaves 11 of 12.
            list.removeLast();
            // There is no wait here on purpose of the test: the closing brace destroys the store,
            // and the checks after it hold only if the destructor finishes this save.
            store.save(list);
        }
        QCOMPARE(makeStore().load(), list);
        QCOMPARE(QDir(path(u"Attachments"_s)).entryList(QDir::Files).size(), 11);
    }

    void aFailureFoundByTheWriterReachesTheHandler()
    {
        // The two messages with their ids and times take more than 300 bytes, so the save is
        // refused for its size. save() itself returns normally, as the size is found out by the
        // writer.
        auto store = makeStore({.maximumManifestBytes = 300});
        QList<StorageCase> heard;
        // The handler gets the exception as a pointer and has to rethrow it to learn its type.
        store.setSaveFailureHandler([&heard](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const ChatConversationStorageError &error) {
                heard << error.errorCase();
            }
        });
        store.save({conversation(u"x"_s, 1, {image(firstImageID, "123")})});
        // The macro runs the event loop while it waits, which gives a handler queued to this
        // thread the chance to run.
        QTRY_COMPARE_WITH_TIMEOUT(heard, QList{StorageCase::manifestTooLarge}, 60000);
        // The handler does not use the failure up: the next wait throws it as well. That wait
        // clears it, so the second one returns without throwing.
        QCOMPARE(storageErrorOf([&] { store.waitForPendingSaves(); }), StorageCase::manifestTooLarge);
        store.waitForPendingSaves();
        // The size is measured before the disk is touched, so not even the folder has been
        // created, nor the image written.
        QVERIFY(!QFileInfo::exists(m_root));
    }

    // A save still waiting when everything is erased is never written: the one being written
    // finishes, then the folder goes to the Trash, and what waited for the dropped save is
    // never told it was written.
    void removeAllDropsASaveStillWaiting()
    {
        auto store = makeStore();
        // Declared after the store and so destroyed before it. If a check fails early, the gate
        // opens first, and the store's destructor does not wait for a writer that is still held.
        WriterGate gate;
        store.setWriterHook(gate.hook());
        store.save({conversation(u"being written"_s, 1)});
        // From here the first save is in the writer's hands. Without this the second save could
        // replace the first while both were waiting, and nothing would be "being written".
        QVERIFY(gate.waitForWriter());
        store.save({conversation(u"waiting"_s, 2)});
        QVERIFY(store.hasSaveWaiting());
        bool written = false;
        store.whenWritten([&written] { written = true; });

        // removeAll drops the waiting save first, then waits for the writer.
        std::thread opener([&store, &gate] {
            // removeAll() blocks the test's own thread until the writer is done, so the gate has
            // to be opened from another one. It opens only after the waiting save has gone, which
            // proves the order of the two steps. The deadline keeps a store that does not drop the
            // save from hanging the test.
            const QDeadlineTimer deadline(60000);
            while (store.hasSaveWaiting() && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            gate.letOneThrough();
        });
        store.removeAll();
        opener.join();

        QCOMPARE(m_trash.moved, QStringList{m_root});
        // The folder in the bin holds the save that was under way, which shows that it was
        // finished before the move and that the second one did not replace it.
        QCOMPARE(titlesIn(readFile(m_trash.bin + u"/item-1/conversations.json"_s)), QStringList{u"being written"_s});
        QVERIFY(!QFileInfo::exists(m_root));
        QVERIFY(store.load().isEmpty());
        // Delivers whatever may have been queued for this thread, so that a handler called late
        // would be noticed by the check below.
        QCoreApplication::processEvents();
        QVERIFY(!written);
    }

    // Whoever deletes another copy of the conversations waits for the disk, not for the
    // hand-over: a save the writer fails holds the handler back until a later one is written.
    void writtenHandlersWaitForTheDisk()
    {
        // The budget of 2000 bytes lets the short conversations through and stops the one with
        // 4000 characters of content.
        auto store = makeStore({.maximumManifestBytes = 2000});
        QStringList heard;
        // With no save outstanding the handler runs at once, before whenWritten() returns; the
        // comparison follows without an event loop.
        store.whenWritten([&heard] { heard << u"nothing pending"_s; });
        QCOMPARE(heard, QStringList{u"nothing pending"_s});

        WriterGate gate;
        store.setWriterHook(gate.hook());
        QStringList failures;
        store.setSaveFailureHandler([&failures](std::exception_ptr failure) { failures << errorMessage(failure); });

        store.save({conversation(u"first"_s, 1)});
        // The handler reads the manifest itself, so what it records is the state of the disk at
        // the moment it is called. Called too early, it would find no manifest and not the title
        // "first".
        store.whenWritten([&] { heard << titlesIn(readFile(path(u"conversations.json"_s))); });
        QVERIFY(gate.waitForWriter());
        // The writer stands at the gate with the save taken but not written. Running the events
        // now shows that taking a save is not enough to call the handler.
        QCoreApplication::processEvents();
        QCOMPARE(heard.size(), 1);
        gate.letOneThrough();
        QTRY_COMPARE_WITH_TIMEOUT(heard, (QStringList{u"nothing pending"_s, u"first"_s}), 60000);

        // Too large for the manifest's budget: only the writer finds out.
        ChatConversation big = conversation(u"big"_s, 2);
        big.messages[1].content = QString(4000, u'x');
        store.save({big});
        store.whenWritten([&heard] { heard << u"after big"_s; });
        QVERIFY(gate.waitForWriter());
        gate.letOneThrough();
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 60000);
        QCOMPARE(failures[0], ChatConversationStorageError(StorageCase::manifestTooLarge).message());
        // The failure has been reported, yet the handler registered with the failed save has not
        // run, as its content is not on the disk.
        QCOMPARE(heard.size(), 2);

        // This later save contains the current state, so once it is written the handler held back
        // since the failed one runs too, giving the third entry.
        store.save({conversation(u"second"_s, 3)});
        QVERIFY(gate.waitForWriter());
        gate.letOneThrough();
        QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 3, 60000);
        QCOMPARE(heard.last(), u"after big"_s);
        QCOMPARE(titlesIn(readFile(path(u"conversations.json"_s))), QStringList{u"second"_s});
    }

    // Conversations and images are the user's alone, whatever the umask; a load makes what an
    // older version left readable to others private.
    void foldersAndFilesArePrivate_data()
    {
        QTest::addColumn<int>("umask");
        // The rows are umasks in octal. 0277 takes write and search from the owner: a folder asked
        // for with 0700 would come out as 0500 and a file asked for with 0600 as 0400. The
        // expected modes therefore need to be set explicitly and not just requested on creation.
        QTest::newRow("usual 022") << 0022;
        QTest::newRow("none") << 0000;
        QTest::newRow("owner read only 277") << 0277;
    }

    void foldersAndFilesArePrivate()
    {
        QFETCH(int, umask);
        const QList<ChatConversation> saved{conversation(u"a"_s, 1, {image(firstImageID, "one")})};
        {
            // The umask belongs to the whole process, the writer's thread included. It is put back
            // only after saveNow() has waited, so every file of the save is created under the
            // row's value.
            const mode_t previous = ::umask(mode_t(umask));
            auto store = makeStore();
            saveNow(store, saved);
            ::umask(previous);
        }
        const QStringList folders{m_root, path(u"Attachments"_s)};
        const QStringList files{path(u"conversations.json"_s), blob(firstImageID)};
        for (const QString &folder : folders)
            QCOMPARE(modeOf(folder), mode_t(0700));
        for (const QString &file : files)
            QCOMPARE(modeOf(file), mode_t(0600));

        // Opens everything to other users, as 0755 and 0644. The load that follows has to narrow
        // each folder and file again, the image's blob among them, while still giving the saved
        // content.
        for (const QString &folder : folders)
            changeMode(folder, 0755);
        for (const QString &file : files)
            changeMode(file, 0644);
        QCOMPARE(makeStore().load(), saved);
        for (const QString &folder : folders)
            QCOMPARE(modeOf(folder), mode_t(0700));
        for (const QString &file : files)
            QCOMPARE(modeOf(file), mode_t(0600));
    }

    // A save killed between naming its temporary manifest and the rename leaves that file;
    // the next load removes it, and nothing else that merely looks like it.
    void aTemporaryManifestLeftByAKilledSaveIsRemovedAtLoad()
    {
        auto store = makeStore();
        saveNow(store, {conversation(u"kept"_s, 1)});
        const auto expected = snapshot(m_root);
        // The manifest's name, a dot and six letters or digits: this is the pattern a load cleans
        // up.
        writeFile(path(u"conversations.json.k3Zq9T"_s), "[]");

        // Endings of three, five and seven characters, and a right ending on a different base
        // name. Each misses the pattern in one respect and has to survive.
        const QStringList lookAlikes{u"conversations.json.bak"_s, u"conversations.json.k3Zq9"_s,
                                     u"conversations.json.k3Zq9Tx"_s, u"notes.json.k3Zq9T"_s};
        for (const QString &name : lookAlikes)
            writeFile(path(name), "the user's");
        // These two have fitting names but are a folder and a link, and the cleanup takes regular
        // files only. The link's target does not exist, so code that follows it would see nothing
        // there at all.
        QVERIFY(QDir().mkpath(path(u"conversations.json.F0lder"_s)));
        QVERIFY(QFile::link(m_dir->filePath(u"elsewhere"_s), path(u"conversations.json.L1nk00"_s)));
        auto withLookAlikes = expected;
        for (const QString &name : lookAlikes)
            withLookAlikes[name] = "file:the user's";
        withLookAlikes[u"conversations.json.F0lder"_s] = "dir";
        withLookAlikes[u"conversations.json.L1nk00"_s] = "link:" + QFile::encodeName(m_dir->filePath(u"elsewhere"_s));

        QCOMPARE(makeStore().load().size(), 1);
        QCOMPARE(snapshot(m_root), withLookAlikes);

        // The first save was the one killed: no manifest yet.
        QVERIFY(QFile::remove(path(u"conversations.json"_s)));
        // With no manifest the load returns an empty list, and the cleanup has to happen on that
        // path as well.
        writeFile(path(u"conversations.json.Zz0099"_s), "[]");
        QVERIFY(makeStore().load().isEmpty());
        QVERIFY(!QFileInfo::exists(path(u"conversations.json.Zz0099"_s)));
    }

    void sharedAttachmentIDsWriteOneBlobAndCountEachTime()
    {
        // The same id and the same five bytes in two conversations. One file is written, but the
        // budget counts 5 + 5 = 10, so a limit of 10 accepts the save and a limit of 9 refuses it.
        const QList<ChatConversation> saved{conversation(u"a"_s, 2, {image(firstImageID, "12345")}),
                                            conversation(u"b"_s, 1, {image(firstImageID, "12345")})};
        auto store = makeStore({.maximumTotalAttachmentBytes = 10});
        saveNow(store, saved);
        QCOMPARE(QDir(path(u"Attachments"_s)).entryList(QDir::Files),
                 QStringList{blob(firstImageID).section(u'/', -1)});
        QCOMPARE(store.load(), saved);

        auto tighter = makeStore({.maximumTotalAttachmentBytes = 9});
        QCOMPARE(storageErrorOf([&] { saveNow(tighter, saved); }), StorageCase::totalAttachmentLimit);
    }

    // The writer leaves out the messages a save names: the caller's list keeps them, and an
    // image only they name is neither written nor counted against the budgets.
    void aSaveLeavesOutTheMessagesItNames()
    {
        ChatConversation kept = conversation(u"kept"_s, 2, {image(firstImageID, "one")});
        ChatConversation trimmed = conversation(u"trimmed"_s, 1);
        ChatMessage pending(ChatMessage::Role::user, u"Left out"_s, QUuid::createUuid(), Timestamp{102});
        // One byte over the limit for an image. If the store counted the images of messages that
        // are left out, the save would be refused, so its success is the proof.
        pending.attachments = {image(secondImageID, QByteArray(tenMiB + 1, 'x'))};
        trimmed.messages.insert(1, pending);
        trimmed.messages.append(
            ChatMessage(ChatMessage::Role::assistant, QString(), QUuid::createUuid(), Timestamp{103}));
        const QList<ChatConversation> given{kept, trimmed};
        // After the insert and the append, the messages are the user's, the pending one, the reply
        // and an empty answer. Indexes 1 and 3 are left out and 0 and 2 are expected back, so the
        // gaps are in the middle and at the end.
        const QSet<QUuid> leftOut{trimmed.messages[1].id, trimmed.messages[3].id};

        auto store = makeStore();
        // The function holds its own copy of the ids, so it stays valid however late the store
        // calls it.
        store.saveLeavingOut(given, [leftOut](const ChatMessage &message) { return leftOut.contains(message.id); });
        store.waitForPendingSaves();

        // Lists in Qt share their data until one is changed. This comparison would fail if the
        // messages were removed from the shared data and not from a copy.
        QCOMPARE(given, (QList<ChatConversation>{kept, trimmed}));
        ChatConversation expected = trimmed;
        expected.messages = {trimmed.messages[0], trimmed.messages[2]};
        QCOMPARE(store.load(), (QList<ChatConversation>{kept, expected}));
        QCOMPARE(QDir(path(u"Attachments"_s)).entryList(QDir::Files),
                 QStringList{blob(firstImageID).section(u'/', -1)});
    }

    // A refused save writes nothing at all.
    void refusedSavesLeaveTheDiskAsItWas_data()
    {
        // Limits given as an empty Limits{} leave the budgets unset, so only the fixed limit for
        // one image applies in those rows.
        QTest::addColumn<ChatConversationFileStore::Limits>("limits");
        QTest::addColumn<QList<ChatConversation>>("conversations");
        QTest::addColumn<StorageCase>("expected");
        QTest::addColumn<QString>("message");

        const QString tooLarge = u"A conversation image exceeds the 10 MB storage limit."_s;
        // An image with no bytes is refused with the same case and text as one that is too large.
        QTest::newRow("empty image") << ChatConversationFileStore::Limits{}
                                     << QList{conversation(u"x"_s, 1, {image(thirdImageID, {})})}
                                     << StorageCase::attachmentTooLarge << tooLarge;
        QTest::newRow("image one byte over 10 MiB")
            << ChatConversationFileStore::Limits{}
            << QList{conversation(u"x"_s, 1, {image(thirdImageID, QByteArray(tenMiB + 1, 'x'))})}
            << StorageCase::attachmentTooLarge << tooLarge;
        // Each image is within the budget of 5 on its own; together they take 6. The sum has to be
        // made per conversation.
        QTest::newRow("one conversation over its budget")
            << ChatConversationFileStore::Limits{.maximumConversationAttachmentBytes = 5}
            << QList{conversation(u"x"_s, 1, {image(thirdImageID, "123"), image(QUuid::createUuid(), "456")})}
            << StorageCase::conversationAttachmentLimit
            << u"One conversation exceeds the configured attachment budget."_s;
        // The same 3 + 3 = 6 bytes spread over two conversations, so that only the running total
        // goes over 5. The budget for one conversation is unset here and cannot be the cause.
        QTest::newRow("all images over the total budget")
            << ChatConversationFileStore::Limits{.maximumTotalAttachmentBytes = 5}
            << QList{conversation(u"x"_s, 2, {image(thirdImageID, "123")}),
                     conversation(u"y"_s, 1, {image(QUuid::createUuid(), "456")})}
            << StorageCase::totalAttachmentLimit << u"Conversation images exceed the configured attachment budget."_s;
        QTest::newRow("manifest over its budget")
            << ChatConversationFileStore::Limits{.maximumManifestBytes = 200}
            << QList{conversation(u"x"_s, 1, {image(thirdImageID, "123")})} << StorageCase::manifestTooLarge
            << u"Conversation text exceeds the configured storage budget."_s;
        // Measured before anything is written, though it is written as it is encoded.
        ChatConversation longOne = conversation(u"x"_s, 1, {image(thirdImageID, "123")});
        // The text alone is as long as the budget of 1,200,000 bytes, so the JSON around it takes
        // the manifest over. A size estimated from the text only would let it through.
        longOne.messages[0].content = QString(1'200'000, u'w');
        QTest::newRow("a long conversation over the manifest's budget")
            << ChatConversationFileStore::Limits{.maximumManifestBytes = 1'200'000} << QList{longOne}
            << StorageCase::manifestTooLarge << u"Conversation text exceeds the configured storage budget."_s;
    }

    void refusedSavesLeaveTheDiskAsItWas()
    {
        QFETCH(ChatConversationFileStore::Limits, limits);
        QFETCH(QList<ChatConversation>, conversations);
        QFETCH(StorageCase, expected);
        QFETCH(QString, message);

        // Leaves a valid library with an image under another id than the refused rows use. A blob
        // written before the refusal would then show up in the second snapshot, as would pruning
        // of the old one.
        saveNow(makeStore(), {conversation(u"kept"_s, 5, {image(firstImageID, "kept")})});
        const auto before = snapshot(m_root);
        auto store = makeStore(limits);
        try {
            saveNow(store, conversations);
            QFAIL("the save was not refused");
        } catch (const ChatConversationStorageError &error) {
            QCOMPARE(error.errorCase(), expected);
            QCOMPARE(error.message(), message);
        }
        QCOMPARE(snapshot(m_root), before);
    }

    // 10 MiB exactly is allowed, both ways; one byte more in a blob on disk is refused.
    void imagesOfExactlyTheLimitAreKept()
    {
        // The same maximum holds for writing the blob and for reading it back, so the largest
        // image that can be saved can also be loaded.
        const QList<ChatConversation> saved{conversation(u"big"_s, 1, {image(firstImageID, QByteArray(tenMiB, 'b'))})};
        auto store = makeStore();
        saveNow(store, saved);
        QCOMPARE(store.load(), saved);
    }

    void anExistingBlobIsNeverRewritten()
    {
        // The blob is there before the store's first save. An id is taken to stand for fixed
        // content, so the save finds the name in use and leaves the file, even though the bytes it
        // was given differ.
        QVERIFY(QDir().mkpath(path(u"Attachments"_s)));
        writeFile(blob(firstImageID), "already here");
        auto store = makeStore();
        saveNow(store, {conversation(u"a"_s, 1, {image(firstImageID, "new bytes")})});
        QCOMPARE(readFile(blob(firstImageID)), QByteArray("already here"));
    }

    // Saving without an image deletes its blob; hidden entries stay; anything else that is
    // not a referenced blob name goes, a folder with its contents and a link without its target.
    void savingPrunesUnreferencedBlobs()
    {
        auto store = makeStore();
        // Both images are in use after this save. The next one names only the first, so the second
        // blob becomes a leftover like the files planted here.
        saveNow(store, {conversation(u"a"_s, 2, {image(firstImageID, "one")}),
                        conversation(u"b"_s, 1, {image(secondImageID, "two")})});
        const QString outside = m_dir->filePath(u"outside.txt"_s);
        writeFile(outside, "not the store's");
        writeFile(path(u"Attachments/.hidden"_s), "hidden");
        writeFile(path(u"Attachments/notes.txt"_s), "text");
        // The id is in use, but the file's name is spelled in capitals and so is not the name the
        // store gives to its blob. On a case-sensitive file system it is a separate file and has
        // to go.
        writeFile(path(u"Attachments/"_s + firstImageID.toString(QUuid::WithoutBraces).toUpper() + u".blob"_s),
                  "upper");
        // A folder with content inside, which a plain removal of files or of an empty folder would
        // leave behind or fail on.
        QVERIFY(QDir().mkpath(path(u"Attachments/folder/inner"_s)));
        writeFile(path(u"Attachments/folder/inner/file"_s), "x");
        QVERIFY(QFile::link(outside, path(u"Attachments/link.blob"_s)));

        saveNow(store, {conversation(u"a"_s, 2, {image(firstImageID, "one")})});

        // Lists hidden and special entries too, so that a leftover link or a hidden temporary file
        // would show in the comparison.
        QStringList left = QDir(path(u"Attachments"_s))
                               .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.sort();
        QCOMPARE(left, (QStringList{u".hidden"_s, blob(firstImageID).section(u'/', -1)}));
        QCOMPARE(readFile(outside), QByteArray("not the store's"));
    }

    void pruningWaitsWhileRecoveryHoldsAnything_data()
    {
        QTest::addColumn<QString>("entry");
        // Any entry in "Recovery" is enough, whatever its name. A manifest kept there may still
        // refer to blobs that the current one no longer names, and pruning them would make that
        // copy incomplete. The hidden file shows that the check does not skip names with a leading
        // dot.
        QTest::newRow("quarantined manifest")
            << u"conversations-corrupt-1700000000-7C9E6679-7425-40DE-944B-E07FC1F90AE7.json"_s;
        QTest::newRow("legacy copy")
            << u"legacy-chatConversations-1700000000-7C9E6679-7425-40DE-944B-E07FC1F90AE7.json"_s;
        QTest::newRow("hidden file") << u".DS_Store"_s;
    }

    void pruningWaitsWhileRecoveryHoldsAnything()
    {
        QFETCH(QString, entry);
        auto store = makeStore();
        saveNow(store, {conversation(u"a"_s, 1, {image(firstImageID, "one")})});
        QVERIFY(QDir().mkpath(path(u"Recovery"_s)));
        writeFile(path(u"Recovery/"_s + entry), "x");

        // The empty list refers to no image, so without the entry in "Recovery" this save would
        // delete the blob, as the last one in this test does.
        saveNow(store, {});
        QVERIFY(QFileInfo::exists(blob(firstImageID)));

        // Only the file is removed; the empty "Recovery" folder stays, and it does not hold
        // pruning back.
        QVERIFY(QFile::remove(path(u"Recovery/"_s + entry)));
        saveNow(store, {});
        QVERIFY(!QFileInfo::exists(blob(firstImageID)));
    }

    void pruningNeverDeletesThroughALinkedAttachmentsFolder()
    {
        // Stands for a folder of the user's with a file in it that no conversation refers to,
        // which pruning would delete if it worked through the link. The save itself has to
        // succeed, since an exception from saveNow() would fail the test.
        const QString elsewhere = m_dir->filePath(u"Pictures"_s);
        QVERIFY(QDir().mkpath(elsewhere));
        writeFile(elsewhere + u"/holiday.jpg"_s, "jpeg");
        QVERIFY(QDir().mkpath(m_root));
        QVERIFY(QFile::link(elsewhere, path(u"Attachments"_s)));

        saveNow(makeStore(), {});
        QCOMPARE(readFile(elsewhere + u"/holiday.jpg"_s), QByteArray("jpeg"));
    }

    // Every manifest a load cannot use is moved into "Recovery" unchanged, under a name that
    // is never reused, keeping every blob; the next load starts empty and saves work again.
    void unusableManifestsAreMovedAside_data()
    {
        // Each row damages a library holding one conversation with one image, then gives the
        // limits for the loading store and the error it must report. The setup functions run long
        // after this one has returned, so they capture by copy; a capture by reference would
        // dangle.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<ChatConversationFileStore::Limits>("limits");
        QTest::addColumn<StorageCase>("expected");
        QTest::addColumn<QString>("message");

        const QString corrupt = u"The conversation library could not be read. A recovery copy was preserved."_s;
        const QString notRegular =
            u"The conversation library is empty or not a regular file, so it was not read. It was kept for recovery."_s;
        const QString tooLarge = u"A conversation image exceeds the 10 MB storage limit."_s;
        const auto manifestOf = [](const QString &root) { return root + u"/conversations.json"_s; };
        const auto blobOf = [](const QString &root) {
            return root + u"/Attachments/"_s + firstImageID.toString(QUuid::WithoutBraces) + u".blob"_s;
        };
        const ChatConversationFileStore::Limits none{};

        // Cutting seven bytes removes the closing brackets, so the text is incomplete JSON
        // although its beginning is still good.
        QTest::newRow("truncated JSON") << Setup([=](const QString &root) {
            const QByteArray bytes = readFile(manifestOf(root));
            writeFile(manifestOf(root), bytes.left(bytes.size() - 7));
        }) << none << StorageCase::corruptManifest
                                        << corrupt;
        QTest::newRow("a value that does not decode") << Setup([=](const QString &root) {
            writeFile(manifestOf(root), readFile(manifestOf(root)).replace("\"role\":\"user\"", "\"role\":\"robot\""));
        }) << none << StorageCase::corruptManifest << corrupt;
        QTest::newRow("an object, not a list")
            << Setup([=](const QString &root) { writeFile(manifestOf(root), "{\"conversations\":[]}"); }) << none
            << StorageCase::corruptManifest << corrupt;
        QTest::newRow("empty") << Setup([=](const QString &root) { writeFile(manifestOf(root), {}); }) << none
                               << StorageCase::manifestNotRegularFile << notRegular;
        // The content behind the link is a valid manifest, so it is refused for being a link and
        // not for what it says. The link is what gets moved aside.
        QTest::newRow("link to a valid manifest") << Setup([=](const QString &root) {
            const QString target = root + u"/../elsewhere.json"_s;
            QVERIFY(QFile::rename(manifestOf(root), target));
            QVERIFY(QFile::link(target, manifestOf(root)));
        }) << none << StorageCase::manifestNotRegularFile
                                                  << notRegular;
        QTest::newRow("dangling link") << Setup([=](const QString &root) {
            QVERIFY(QFile::remove(manifestOf(root)));
            QVERIFY(QFile::link(root + u"/../gone.json"_s, manifestOf(root)));
        }) << none << StorageCase::manifestNotRegularFile
                                       << notRegular;
        // Opening a pipe for reading waits until somebody writes to it, so the store has to look
        // at the file's type before it opens it or the load would hang.
        QTest::newRow("named pipe") << Setup([=](const QString &root) {
            QVERIFY(QFile::remove(manifestOf(root)));
            QCOMPARE(::mkfifo(QFile::encodeName(manifestOf(root)).constData(), 0600), 0);
        }) << none << StorageCase::manifestNotRegularFile
                                    << notRegular;
        // Nothing is changed on the disk. The library is saved with no budget set and only the
        // loading store has the limit of 100 bytes, as when the setting is lowered later.
        QTest::newRow("over the manifest budget")
            << Setup([](const QString &) {}) << ChatConversationFileStore::Limits{.maximumManifestBytes = 100}
            << StorageCase::manifestTooLarge << u"Conversation text exceeds the configured storage budget."_s;
        QTest::newRow("blob one byte over 10 MiB")
            << Setup([=](const QString &root) { writeFile(blobOf(root), QByteArray(tenMiB + 1, 'x')); }) << none
            << StorageCase::attachmentTooLarge << tooLarge;
        QTest::newRow("empty blob") << Setup([=](const QString &root) { writeFile(blobOf(root), {}); }) << none
                                    << StorageCase::attachmentTooLarge << tooLarge;
        // The target holds the right bytes. A blob has to be a regular file itself, and a link is
        // reported with the same case as a wrong size.
        QTest::newRow("blob linked to a valid file") << Setup([=](const QString &root) {
            const QString target = root + u"/../image.png"_s;
            QVERIFY(QFile::rename(blobOf(root), target));
            QVERIFY(QFile::link(target, blobOf(root)));
        }) << none << StorageCase::attachmentTooLarge << tooLarge;
        QTest::newRow("blob is a folder") << Setup([=](const QString &root) {
            QVERIFY(QFile::remove(blobOf(root)));
            QVERIFY(QDir().mkpath(blobOf(root)));
        }) << none << StorageCase::attachmentTooLarge
                                          << tooLarge;
    }

    void unusableManifestsAreMovedAside()
    {
        QFETCH(Setup, setup);
        QFETCH(ChatConversationFileStore::Limits, limits);
        QFETCH(StorageCase, expected);
        QFETCH(QString, message);

        // A store of its own writes the library, without the row's limits, which might already
        // refuse this save.
        saveNow(makeStore(), {conversation(u"a"_s, 1, {image(firstImageID, "one")})});
        QVERIFY(QDir().mkpath(path(u"Recovery"_s)));
        // A copy from an earlier time, with a name of the same pattern. It has to keep both its
        // name and its content when the new one arrives.
        const QString earlier = u"conversations-corrupt-1-7C9E6679-7425-40DE-944B-E07FC1F90AE7.json"_s;
        writeFile(path(u"Recovery/"_s + earlier), "earlier copy");
        setup(m_root);
        // A check that fails inside the setup returns only from the setup. Without this the test
        // would go on with a library that was not damaged as the row says.
        if (QTest::currentTestFailed())
            return;
        const auto before = snapshot(m_root);

        // Taken before the load and in whole seconds like the name, so the time in the name has to
        // lie between this and the clock read after the load, both ends included.
        const qint64 start = QDateTime::currentSecsSinceEpoch();
        auto store = makeStore(limits);
        try {
            store.load();
            QFAIL("the load was not refused");
        } catch (const ChatConversationStorageError &error) {
            QCOMPARE(error.errorCase(), expected);
            QCOMPARE(error.message(), message);
        }

        // Only the manifest moved, unchanged, to a fresh name beside the earlier copy.
        auto after = snapshot(m_root);
        QVERIFY(!after.contains(u"conversations.json"_s));
        QString movedName;
        // Looks for the one new entry under "Recovery/". The check that movedName is still empty
        // fails on a second one, so a load that leaves two copies is caught.
        for (const auto &[relative, content] : after) {
            if (relative.startsWith(u"Recovery/"_s) && relative != u"Recovery/"_s + earlier) {
                QVERIFY2(movedName.isEmpty(), qPrintable(relative));
                // "Recovery/" has nine characters, so this keeps the bare file name for the
                // pattern.
                movedName = relative.mid(9);
            }
        }
        const auto match = corruptCopyName.match(movedName);
        QVERIFY2(match.hasMatch(), qPrintable(movedName));
        QVERIFY(match.captured(1).toLongLong() >= start);
        QVERIFY(match.captured(1).toLongLong() <= QDateTime::currentSecsSinceEpoch());
        QCOMPARE(after[u"Recovery/"_s + movedName], before.at(u"conversations.json"_s));
        // Undoes the move in the map: the new name is taken out and the old one put back. If the
        // result equals the first snapshot, nothing else in the folder was added, changed or
        // removed, blobs included.
        after.erase(u"Recovery/"_s + movedName);
        after[u"conversations.json"_s] = before.at(u"conversations.json"_s);
        QCOMPARE(after, before);

        // Starting over keeps the old images while the copy waits in "Recovery".
        QVERIFY(store.load().isEmpty());
        // The empty list refers to no image. The blob still has to be there afterwards, because
        // the moved copy in "Recovery" holds pruning back.
        saveNow(store, {});
        QVERIFY(QFileInfo(blob(firstImageID)).exists() || QFileInfo(blob(firstImageID)).isSymLink());
    }

    // A manifest or an image that cannot be read for lack of permission is no corrupt one:
    // the load fails with the system's reason, nothing moves, and no save replaces it.
    void unreadableFilesStayWhereTheyAre_data()
    {
        QTest::addColumn<bool>("manifest");
        QTest::newRow("manifest") << true;
        QTest::newRow("image") << false;
    }

    void unreadableFilesStayWhereTheyAre()
    {
        QFETCH(bool, manifest);
        saveNow(makeStore(), {conversation(u"a"_s, 1, {image(firstImageID, "one")})});
        // The locked file is either the manifest or the only image. Both are reported as
        // manifestUnreadable, in contrast to a damaged image, which is reported as
        // attachmentTooLarge and moves the manifest aside.
        const QString locked = manifest ? path(u"conversations.json"_s) : blob(firstImageID);
        const auto before = snapshot(m_root);
        changeMode(locked, 0);
        auto store = makeStore();
        {
            // Mode 0 does not keep out a process with the right to override file permissions, such
            // as root. The load and the save run within this object's scope, and the mode is
            // restored after it ends.
            const WithoutAccessOverride asAnyUser;
            try {
                store.load();
                QFAIL("the load did not fail");
            } catch (const ChatConversationStorageError &error) {
                QCOMPARE(error.errorCase(), StorageCase::manifestUnreadable);
                QVERIFY2(error.message().contains(u"Permission denied"_s), qPrintable(error.message()));
            }
            // The store remembers the failed load. An empty list saved now would replace
            // conversations that are intact but were not seen, so the save is refused.
            QCOMPARE(storageErrorOf([&] { saveNow(store, {}); }), StorageCase::manifestBlocked);
        }
        changeMode(locked, 0600);
        // The mode is restored first because a snapshot reads the content, and a locked file would
        // appear in it only as the marker for unreadable ones.
        QCOMPARE(snapshot(m_root), before);
        // Readable again, it loads whole.
        const QList<ChatConversation> loaded = store.load();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().messages.first().attachments.first().data, QByteArray("one"));
    }

    // A folder standing at the manifest's path is not moved and not replaced.
    void aFolderInPlaceOfTheManifestBlocksSaves()
    {
        QVERIFY(QDir().mkpath(path(u"conversations.json"_s)));
        writeFile(path(u"conversations.json/inside"_s), "mine");
        auto store = makeStore();
        // The load has to run before the save: it is what finds the folder at the manifest's path.
        // The save then reports manifestBlocked, since the path is still taken.
        QCOMPARE(storageErrorOf([&] { store.load(); }), StorageCase::manifestNotRegularFile);
        QCOMPARE(storageErrorOf([&] { saveNow(store, {conversation(u"new"_s, 1)}); }), StorageCase::manifestBlocked);
        QCOMPARE(readFile(path(u"conversations.json/inside"_s)), QByteArray("mine"));
    }

    // When a refused manifest cannot be moved aside, it is still the only copy: the load
    // reports the refusal, and saves are refused until the manifest is gone.
    void aManifestThatCannotBeMovedAsideBlocksSaves()
    {
        QVERIFY(QDir().mkpath(m_root));
        // Incomplete JSON, which would normally be moved aside. The plain file named "Recovery" on
        // the next line prevents that, as no folder of that name can be made.
        writeFile(path(u"conversations.json"_s), "[{\"id\":");
        writeFile(path(u"Recovery"_s), "a file where the folder should be");
        auto store = makeStore();
        // The error is still the reason the manifest was refused and not the failed move, which
        // shows up only when the next save is blocked.
        QCOMPARE(storageErrorOf([&] { store.load(); }), StorageCase::corruptManifest);
        try {
            saveNow(store, {conversation(u"new"_s, 1)});
            QFAIL("the save was not refused");
        } catch (const ChatConversationStorageError &error) {
            QCOMPARE(error.errorCase(), StorageCase::manifestBlocked);
            QVERIFY(error.message().contains(u"\"conversations.json\""_s));
        }
        QCOMPARE(readFile(path(u"conversations.json"_s)), QByteArray("[{\"id\":"));

        QVERIFY(QFile::remove(path(u"conversations.json"_s)));
        // The stray file has to go too. A save looks into "Recovery" before it prunes, and with a
        // file in that place it would end in an error even though the manifest is written.
        QVERIFY(QFile::remove(path(u"Recovery"_s)));
        // The same store saves again, so the refusal depends on the manifest still being there and
        // is not kept for the store's lifetime.
        saveNow(store, {conversation(u"new"_s, 1)});
        QCOMPARE(store.load().size(), 1);
    }

    // A hand-written manifest: minimal keys, lower-case ids, bytes left in "data". Bytes come
    // only from blobs; an image without one is left out and the others keep their order.
    void imagesComeOnlyFromBlobs()
    {
        QVERIFY(QDir().mkpath(path(u"Attachments"_s)));
        // Three images with three outcomes. The first has bytes in "data" and a blob, and the
        // blob's content is used. The second has bytes in "data" only and is left out. The third
        // has empty "data" and a blob, and is kept. The result is the first and the third, in that
        // order.
        const QByteArray manifest =
            "[{\"id\":\"e4eaaaf2-d142-11e1-b3e4-080027620cdd\",\"title\":\"T\",\"createdAt\":1,\"updatedAt\":2,"
            "\"messages\":[{\"id\":\""
            + firstImageID.toString(QUuid::WithoutBraces).toUtf8()
            + "\",\"role\":\"user\","
              "\"content\":\"hi\",\"createdAt\":3,\"attachments\":["
              "{\"id\":\""
            + firstImageID.toString(QUuid::WithoutBraces).toUtf8()
            + "\",\"mimeType\":\"image/png\",\"data\":\"b2xk\"},"
              "{\"id\":\""
            + secondImageID.toString(QUuid::WithoutBraces).toUtf8()
            + "\",\"mimeType\":\"image/jpeg\",\"data\":\"b2xk\"},"
              "{\"id\":\""
            + thirdImageID.toString(QUuid::WithoutBraces).toUtf8()
            + "\",\"mimeType\":\"image/gif\",\"data\":\"\"}]}]}]";
        writeFile(path(u"conversations.json"_s), manifest);
        writeFile(blob(firstImageID), "first");
        writeFile(blob(thirdImageID), "third");

        const auto loaded = makeStore().load();
        QCOMPARE(loaded.size(), 1);
        // Written in lower case in the manifest and in capitals here. The ids are compared by
        // value, so the spelling does not matter.
        QCOMPARE(loaded[0].id, QUuid(u"E4EAAAF2-D142-11E1-B3E4-080027620CDD"_s));
        QCOMPARE(loaded[0].messages[0].attachments,
                 (QList{ChatImageAttachment{firstImageID, u"image/png"_s, "first"},
                        ChatImageAttachment{thirdImageID, u"image/gif"_s, "third"}}));
    }

    // What stays on disk when a step of a save fails half-way.
    void failedSavesKeepThePreviousManifest_data()
    {
        // Names the step that is made to fail: writing the manifest, writing a blob or creating
        // the folder. The test chooses its sabotage by this text.
        QTest::addColumn<QString>("failure");
        // The system's reason, never "Unknown error".
        QTest::addColumn<QString>("message");
        QTest::newRow("manifest write") << u"manifest"_s
                                        << u"Could not write \"conversations.json\": File too large."_s;
        QTest::newRow("blob write")
            << u"blob"_s << u"Could not write \"16fd2706-8baf-433b-82eb-8c7fada847da.blob\": File too large."_s;
        QTest::newRow("folder creation") << u"folder"_s
                                         << u"Could not create the folder \"Attachments\": Not a directory."_s;
    }

    void failedSavesKeepThePreviousManifest()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        auto store = makeStore();
        saveNow(store, {conversation(u"old"_s, 1, {image(firstImageID, "old image")})});
        const QByteArray oldManifest = readFile(path(u"conversations.json"_s));

        ChatConversation bigger = conversation(u"new"_s, 2, {image(secondImageID, "new image")});
        // 64 KiB of text and an image of nine bytes. Under a limit of 32 KiB for a file the blob
        // can still be written and the manifest cannot, so the failure comes at the later step.
        bigger.messages[1].content = QString(64 * 1024, u'x');
        QList<ChatConversation> next{bigger};
        rlim_t limit = RLIM_INFINITY;
        if (failure == u"manifest"_s) {
            limit = 32 * 1024;
        } else if (failure == u"blob"_s) {
            // Here the sizes are the other way round: the image alone exceeds the limit, so the
            // save fails before it gets to the manifest.
            next = {conversation(u"new"_s, 2, {image(secondImageID, QByteArray(64 * 1024, 'i'))})};
            limit = 32 * 1024;
        } else {
            // The limit stays infinite in this case. A plain file takes the place of the folder,
            // so creating it fails; the old blob is lost with the folder, which is why only the
            // manifest is compared for this row.
            QVERIFY(QDir(path(u"Attachments"_s)).removeRecursively());
            writeFile(path(u"Attachments"_s), "a file where the folder should be");
        }

        try {
            // The object lives only inside the try block, so the limit is lifted when the
            // exception leaves it, before the checks below.
            const FileSizeLimit scope(limit);
            saveNow(store, next);
            QFAIL("the save did not fail");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.message(), message);
        }
        // The new manifest is written under a temporary name and renamed when complete, so a
        // failure before the rename leaves the old one byte for byte.
        QCOMPARE(readFile(path(u"conversations.json"_s)), oldManifest);
        // No temporary file is left behind.
        QCOMPARE(QDir(m_root).entryList({u"conversations.json*"_s}, QDir::AllEntries | QDir::Hidden),
                 QStringList{u"conversations.json"_s});
        // Blobs are written before the manifest that refers to them. The new image is therefore
        // left on the disk without a reference, which does no harm to the old manifest; the
        // opposite order could leave a manifest naming images that do not exist.
        if (failure == u"manifest"_s)
            QCOMPARE(readFile(blob(secondImageID)), QByteArray("new image"));
        if (failure == u"blob"_s) {
            // A blob that fails half-way must not stay under its final name. As an existing blob
            // is not rewritten, the next save would take the partial file for the whole image.
            QVERIFY(!QFileInfo::exists(blob(secondImageID)));
            QCOMPARE(QDir(path(u"Attachments"_s)).entryList(QDir::Files | QDir::Hidden).size(), 1);
        }
    }

    // Pruning comes after the new manifest is in place; its failure is still reported.
    void aFailedPruneIsReportedAfterTheManifestIsWritten()
    {
        auto store = makeStore();
        saveNow(store, {conversation(u"old"_s, 1, {image(firstImageID, "old image")})});
        // With a file in this place the store cannot find out whether "Recovery" holds anything,
        // so it reports an error and prunes nothing.
        writeFile(path(u"Recovery"_s), "a file where the folder should be");
        QVERIFY_THROWS_EXCEPTION(FileSystemError, saveNow(store, {conversation(u"new"_s, 2)}));
        // The caller gets an exception, yet the new conversations are saved. A failed save
        // therefore does not always mean that the old manifest is still in place.
        QCOMPARE(json::decode<QList<ChatConversation>>(readFile(path(u"conversations.json"_s)))[0].title, u"new"_s);
        QVERIFY(QFileInfo::exists(blob(firstImageID)));
    }

    void removeAllMovesTheWholeFolderToTheTrash()
    {
        auto store = makeStore();
        saveNow(store, {conversation(u"a"_s, 1, {image(firstImageID, "one")})});
        // The manifest and the blobs go as one folder in a single move, so what lies in the Trash
        // is a complete library.
        store.removeAll();
        QCOMPARE(m_trash.moved, QStringList{m_root});
        QVERIFY(!QFileInfo::exists(m_root));
        QCOMPARE(readFile(m_trash.bin + u"/item-1/Attachments/"_s + blob(firstImageID).section(u'/', -1)),
                 QByteArray("one"));

        // Nothing left to move is fine; the next save starts the folder again.
        store.removeAll();
        QCOMPARE(m_trash.moved.size(), 1);
        saveNow(store, {});
        QVERIFY(QFileInfo::exists(path(u"conversations.json"_s)));
    }

    void removeAllReportsARefusalAndKeepsTheFolder()
    {
        auto store = makeStore();
        saveNow(store, {conversation(u"a"_s, 1)});
        const auto before = snapshot(m_root);
        // The failure is set after the save, and the recorder throws before it renames, so the
        // folder must be found exactly as it was.
        m_trash.failure = std::make_exception_ptr(FileSystemError(u"move to the Trash"_s, m_root, u"Trash is full"_s));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.removeAll());
        QCOMPARE(snapshot(m_root), before);
    }

    void removeAllRefusesALinkedFolder()
    {
        // A complete library elsewhere, reached through a link at the store's usual path. Moving
        // the link would take only the link away and leave the conversations behind while they
        // look erased.
        const QString real = m_dir->filePath(u"RealChat"_s);
        auto realStore = ChatConversationFileStore(real, m_trash.trash());
        saveNow(realStore, {conversation(u"a"_s, 1)});
        QVERIFY(QFile::link(real, m_root));
        auto store = makeStore();
        try {
            store.removeAll();
            QFAIL("the link was moved");
        } catch (const LocalDataTrashError &error) {
            QCOMPARE(error.errorCase(), LocalDataTrashError::Case::symbolicLink);
            QCOMPARE(error.message(), u"The folder is a symbolic link, so it was left in place."_s);
        }
        QVERIFY(m_trash.moved.isEmpty());
        // Only the removal is refused; loading through the linked folder still works.
        QCOMPARE(store.load().size(), 1);
    }

    void systemTrashRefusesUnderTheTestHarness()
    {
        // The refusal depends on this variable, so the test insists on it first. Without it the
        // call below would use the real Trash.
        QVERIFY(qEnvironmentVariableIsSet("TESSARY_TEST_HARNESS"));
        ChatConversationFileStore store(m_root, LocalDataTrash::system());
        saveNow(store, {});
        try {
            store.removeAll();
            QFAIL("the real Trash was used");
        } catch (const LocalDataTrashError &error) {
            QCOMPARE(error.errorCase(), LocalDataTrashError::Case::unavailableInTests);
            QCOMPARE(error.message(), u"Tests must supply their own Trash."_s);
        }
        QVERIFY(QFileInfo::exists(path(u"conversations.json"_s)));
    }

    // A folder behind a broken link cannot be told apart from one that is gone.
    void aFolderBehindABrokenLinkIsUnreachable()
    {
        // "data" points to a folder that does not exist, so the store's folder "data/Chat" cannot
        // be reached. Reporting it as removed could be wrong, as the conversations may be there
        // again when the target returns.
        QVERIFY(QFile::link(m_dir->filePath(u"gone"_s), m_dir->filePath(u"data"_s)));
        ChatConversationFileStore store(m_dir->filePath(u"data/Chat"_s), m_trash.trash());
        try {
            store.removeAll();
            QFAIL("the folder was taken as removed");
        } catch (const LocalDataTrashError &error) {
            QCOMPARE(error.errorCase(), LocalDataTrashError::Case::unreachable);
        }
        QVERIFY(m_trash.moved.isEmpty());
    }

    // A load in two steps shows every conversation's list fields and the newest one whole
    // first; the rest, decoded later, completes the same list a one-step load gives.
    void aLoadInTwoStepsShowsTheListFirst()
    {
        // A custom title is set so that hasCustomTitle differs from the other conversations; a
        // list entry that left it at its default would not match.
        ChatConversation older = conversation(u"older"_s, 10, {image(firstImageID, "one")});
        older.hasCustomTitle = true;
        const QList<ChatConversation> saved{older, conversation(u"newest"_s, 30, {image(secondImageID, "two")}),
                                            conversation(u"middle"_s, 20)};
        saveNow(makeStore(), saved);
        const QList<ChatConversation> whole = makeStore().load();

        auto store = makeStore();
        const std::shared_ptr<ChatConversationLoad> load = store.beginLoad();
        QVERIFY(!load->isComplete());
        const QList<ChatConversation> &first = load->firstPart();
        QCOMPARE(first.size(), 3);
        // The newest conversation is complete in the first part, with its image read from the
        // blob, since it is the one shown straight away.
        QCOMPARE(first[0], whole[0]);
        QCOMPARE(first[0].messages[0].attachments[0].data, QByteArray("two"));
        // For the others only the fields needed for a list are filled in and the messages are
        // empty. Saving such entries would erase the messages, which is why the store refuses to
        // save below.
        for (qsizetype i = 1; i < first.size(); ++i) {
            QCOMPARE(first[i].id, whole[i].id);
            QCOMPARE(first[i].title, whole[i].title);
            QCOMPARE(first[i].createdAt, whole[i].createdAt);
            QCOMPARE(first[i].updatedAt, whole[i].updatedAt);
            QCOMPARE(first[i].hasCustomTitle, whole[i].hasCustomTitle);
            QVERIFY(first[i].messages.isEmpty());
        }

        // Nothing is written over the set until the load is finished.
        const auto before = snapshot(m_root);
        // These calls throw std::logic_error directly to the caller, and not later through the
        // writer, as using the store before finish() is a mistake in the calling code.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, store.save({saved[1]}));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, store.removeAll());
        QCOMPARE(snapshot(m_root), before);
        QVERIFY(m_trash.moved.isEmpty());

        // decodeRest() may run on another thread than the one that began the load. It has to be
        // over before finish() is called, so the thread is joined at once.
        std::thread([&load] { load->decodeRest(); }).join();
        QCOMPARE(load->finish(), whole);
        saveNow(store, whole);
        QCOMPARE(makeStore().load(), whole);
    }

    // The second step runs on a worker thread. On a thread of the background pool, where one
    // processor leaves that pool a single thread, it must not wait for the pool to spread a
    // large manifest over it.
    void theSecondStepRunsOnAThreadOfAFullPool()
    {
        QList<ChatConversation> saved;
        for (int i = 0; i < 200; ++i) {
            ChatConversation c = conversation(u"Conversation %1"_s.arg(i), 1000 - i);
            // 200 replies of 2000 characters are 400,000 bytes, above the 262,144 checked below,
            // so that the manifest is large enough to be spread over threads.
            c.messages[1].content = QString(2000, QChar(u'a' + i % 26));
            saved.append(c);
        }
        saveNow(makeStore(), saved);
        QVERIFY(QFileInfo(path(u"conversations.json"_s)).size() > 256 * 1024);

        QThreadPool *pool = backgroundWorkPool();
        const int threads = pool->maxThreadCount();
        // The pool's only thread will be the one running decodeRest(). Work handed to the same
        // pool and waited for could not start, and both would stand still; the timeout below turns
        // that into a failure.
        pool->setMaxThreadCount(1);
        auto store = makeStore();
        const std::shared_ptr<ChatConversationLoad> load = store.beginLoad();
        QFuture<void> rest = QtConcurrent::run(pool, [&load] { load->decodeRest(); });
        QTRY_VERIFY_WITH_TIMEOUT(rest.isFinished(), 60000);
        // The pool is shared by the whole process, so the old count is put back for the tests that
        // follow.
        pool->setMaxThreadCount(threads);
        QCOMPARE(load->finish(), saved);
    }

    // The list fields are read by brackets and quotes alone; whatever the manifest's layout,
    // they are what decoding the whole conversation gives.
    void listFieldsMatchTheWholeConversation_data()
    {
        // Text to be worked into the older conversation. White space is put around commas and
        // colons, "@" asks for the title to be moved to the end, and other text is inserted as the
        // first member.
        QTest::addColumn<QByteArray>("member");
        QTest::newRow("plain") << QByteArray();
        QTest::newRow("laid out with spaces and lines") << QByteArray(" \n\t ");
        // The title contains quotes, closing brackets and a backslash. A reader that counts
        // brackets without noticing that it is inside a text would end the conversation too early.
        QTest::newRow("brackets and quotes in texts") << QByteArray("\"title\":\"Say \\\"}]\\\" then [{ \\\\\",");
        // The name is "title" with its first letter written as an escape. It has to be recognised
        // as the same member, so names cannot be compared by their raw bytes alone.
        QTest::newRow("an escaped member name") << QByteArray("\"\\u0074itle\":\"Escaped\",");
        QTest::newRow("a member given twice") << QByteArray("\"title\":\"once\",\"title\":\"twice\",");
        QTest::newRow("a member the app does not know")
            << QByteArray("\"extra\":{\"a\":\"]}\",\"b\":[1,{\"c\":\"\\\"\"}],\"d\":null},");
        QTest::newRow("the title after the messages") << QByteArray("@");
    }

    void listFieldsMatchTheWholeConversation()
    {
        QFETCH(QByteArray, member);
        const ChatConversation newest = conversation(u"newest"_s, 30);
        // Older than the other one, so it comes second in the loaded list and is read by its list
        // fields alone in the first step.
        ChatConversation older = conversation(u"older \u00e9 /"_s, 20);
        older.hasCustomTitle = true;
        QByteArray text = json::encode(older);
        if (member == "@") {
            // Members in another order than the app writes them.
            const QByteArray title = "\"title\":" + json::encode(older.title) + ',';
            text.replace(title, QByteArray());
            text.insert(text.size() - 1, ',' + title.chopped(1));
        } else if (!member.trimmed().isEmpty()) {
            // Position 1 is directly after the opening brace, and each such member ends in a
            // comma, so the text stays valid. The inserted titles come before the real one, which
            // makes it a repeated member.
            text.insert(1, member);
        } else if (!member.isEmpty()) {
            // This works on every comma and colon in the text, which is valid only because none of
            // the contents or titles used here has one; a line break inside a text would be broken
            // JSON.
            text.replace(",", member + ',' + member).replace(":", member + ':' + member);
            text = member + text + member;
        }
        QVERIFY(QDir().mkpath(m_root));
        writeFile(path(u"conversations.json"_s), '[' + text + ',' + json::encode(newest) + ']');

        // The full decoding sets the expected values, so the test does not have to say which of
        // two titles counts, only that both ways of reading agree.
        const QList<ChatConversation> whole = makeStore().load();
        QCOMPARE(whole.size(), 2);
        auto store = makeStore();
        const std::shared_ptr<ChatConversationLoad> load = store.beginLoad();
        const ChatConversation &outline = load->firstPart().at(1);
        QCOMPARE(outline.id, whole[1].id);
        QCOMPARE(outline.title, whole[1].title);
        QCOMPARE(outline.createdAt, whole[1].createdAt);
        QCOMPARE(outline.updatedAt, whole[1].updatedAt);
        QCOMPARE(outline.hasCustomTitle, whole[1].hasCustomTitle);
        QVERIFY(outline.messages.isEmpty());
        load->decodeRest();
        QCOMPARE(load->finish(), whole);
    }

    // What the second step finds wrong fails the load as a one-step load fails: a damaged
    // conversation or image moves the manifest aside, an unreadable image leaves it where it
    // is and blocks saves. The first step never hides it behind an empty or partial list.
    void aFailureInTheSecondStepFailsTheLoad_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<StorageCase>("expected");
        QTest::addColumn<bool>("movedAside");
        const auto manifestOf = [](const QString &root) { return root + u"/conversations.json"_s; };
        const auto blobOf = [](const QString &root) {
            return root + u"/Attachments/"_s + firstImageID.toString(QUuid::WithoutBraces) + u".blob"_s;
        };
        // The search text includes the start of the content, so it matches only the older
        // conversation. Damage in the newest one would be found by the first step already.
        QTest::newRow("a message that does not decode") << Setup([=](const QString &root) {
            writeFile(manifestOf(root), readFile(manifestOf(root))
                                            .replace("\"role\":\"user\",\"content\":\"Look at this",
                                                     "\"role\":\"robot\",\"content\":\"Look at this"));
        }) << StorageCase::corruptManifest << true;
        QTest::newRow("an image that is a folder") << Setup([=](const QString &root) {
            QVERIFY(QFile::remove(blobOf(root)));
            QVERIFY(QDir().mkpath(blobOf(root)));
        }) << StorageCase::attachmentTooLarge << true;
        // Being unable to read an image says nothing against the manifest, so this row expects it
        // to stay in place.
        QTest::newRow("an image that cannot be read")
            << Setup([=](const QString &root) { changeMode(blobOf(root), 0); }) << StorageCase::manifestUnreadable
            << false;
    }

    void aFailureInTheSecondStepFailsTheLoad()
    {
        QFETCH(Setup, setup);
        QFETCH(StorageCase, expected);
        QFETCH(bool, movedAside);

        ChatConversation newest = conversation(u"newest"_s, 30);
        // Gives the newest conversation other words than the helper uses, so that the setup's
        // search text is not found in it.
        newest.messages[0].content = u"The newest"_s;
        saveNow(makeStore(), {newest, conversation(u"older"_s, 10, {image(firstImageID, "one")})});
        setup(m_root);
        if (QTest::currentTestFailed())
            return;
        const QByteArray manifest = readFile(path(u"conversations.json"_s));

        auto store = makeStore();
        // Stays in force to the end of the test, as the image is read in the second step and the
        // save at the end has to be refused under the same conditions.
        const WithoutAccessOverride asAnyUser;
        const std::shared_ptr<ChatConversationLoad> load = store.beginLoad();
        QCOMPARE(load->firstPart().size(), 2);
        QCOMPARE(load->firstPart()[0].title, u"newest"_s);
        // Does not throw by itself. Whatever it finds is kept and reported by finish(), so the
        // worker thread it normally runs on needs no handling of errors.
        load->decodeRest();
        QCOMPARE(storageErrorOf([&] { load->finish(); }), expected);

        // The folder does not exist when nothing was moved aside, and listing it then gives an
        // empty list, which fits the expected count of 0.
        const QStringList aside = QDir(path(u"Recovery"_s)).entryList(QDir::Files);
        QCOMPARE(QFileInfo::exists(path(u"conversations.json"_s)), !movedAside);
        QCOMPARE(aside.size(), movedAside ? 1 : 0);
        QCOMPARE(readFile(movedAside ? path(u"Recovery/"_s + aside.value(0)) : path(u"conversations.json"_s)),
                 manifest);
        if (!movedAside)
            QCOMPARE(storageErrorOf([&] { saveNow(store, {}); }), StorageCase::manifestBlocked);
    }

    // The first stage read ahead (as the app does on a second thread while it starts) is what
    // the first load gives for the manifest as it is then, whatever changed in between; a
    // manifest it could not read is refused by the load as ever.
    void aLoadGivesWhatItFindsWhateverWasReadAhead_data()
    {
        // What happens to the manifest between reading ahead and loading, whether the reading is
        // done on another thread, and the titles the load must then give, newest first.
        QTest::addColumn<Setup>("meanwhile");
        QTest::addColumn<bool>("onAnotherThread");
        QTest::addColumn<QStringList>("titles");

        const auto manifestOf = [](const QString &root) { return root + u"/conversations.json"_s; };
        QTest::newRow("unchanged") << Setup([](const QString &) {}) << false << QStringList{u"newest"_s, u"older"_s};
        // The thread may be ahead of the load, behind it or in the middle of reading when
        // beginLoad() is called. The result must be the same in each case.
        QTest::newRow("read while the load waits")
            << Setup([](const QString &) {}) << true << QStringList{u"newest"_s, u"older"_s};
        // Goes through a store, which puts a new file in place of the old one. The new times, 50
        // and 5, give the order expected here.
        QTest::newRow("saved over since") << Setup([this](const QString &) {
            saveNow(makeStore(), {conversation(u"replacement"_s, 50), conversation(u"other"_s, 5)});
        }) << false << QStringList{u"replacement"_s, u"other"_s};
        QTest::newRow("written in place since") << Setup([=](const QString &root) {
            QByteArray bytes = readFile(manifestOf(root));
            const qsizetype at = bytes.indexOf("older");
            QVERIFY(at > 0);
            // Both words have five letters, so the file keeps its size and the JSON stays valid.
            // Only the content differs, and a load that trusted the size would give the old title.
            writeFile(manifestOf(root), bytes.replace(at, 5, "elder"));
            // Same inode and size: only its times tell, and a coarse clock may give the write
            // the time the file had, so the change is dated plainly later.
            QFile file(manifestOf(root));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5), QFileDevice::FileModificationTime));
        }) << false << QStringList{u"newest"_s, u"elder"_s};
        // A missing manifest is an empty library, so the load has to give nothing even though a
        // complete list was read ahead.
        QTest::newRow("removed since") << Setup([=](const QString &root) { QVERIFY(QFile::remove(manifestOf(root))); })
                                       << false << QStringList{};
    }

    void aLoadGivesWhatItFindsWhateverWasReadAhead()
    {
        QFETCH(Setup, meanwhile);
        QFETCH(bool, onAnotherThread);
        QFETCH(QStringList, titles);

        saveNow(makeStore(), {conversation(u"older"_s, 10), conversation(u"newest"_s, 30)});
        // The thread gets its own copy of the path, so it does not read the test's member while it
        // runs.
        std::thread reading;
        if (onAnotherThread)
            reading = std::thread([root = m_root] { ChatConversationFileStore::prepareLoad(root); });
        else
            ChatConversationFileStore::prepareLoad(m_root);
        meanwhile(m_root);

        auto store = makeStore();
        const std::shared_ptr<ChatConversationLoad> load = store.beginLoad();
        // Joined only after beginLoad() has returned, so that the load really can meet a reading
        // that is still going on.
        if (reading.joinable())
            reading.join();
        const auto titlesOf = [](const QList<ChatConversation> &conversations) {
            QStringList list;
            for (const ChatConversation &c : conversations)
                list.append(c.title);
            return list;
        };
        // The list shown first, then the whole.
        QCOMPARE(titlesOf(load->firstPart()), titles);
        load->decodeRest();
        QCOMPARE(titlesOf(load->finish()), titles);
        // Taken by the first load: the next one reads the manifest afresh.
        saveNow(store, {conversation(u"saved later"_s, 70)});
        // If the list read ahead were kept for later loads, this one would give the old titles
        // instead of the conversation just saved.
        QCOMPARE(makeStore().load().first().title, u"saved later"_s);
    }

    void aManifestReadAheadThatIsCorruptIsRefusedByTheLoad()
    {
        saveNow(makeStore(), {conversation(u"a"_s, 1), conversation(u"b"_s, 2)});
        const QByteArray bytes = readFile(path(u"conversations.json"_s));
        writeFile(path(u"conversations.json"_s), bytes.left(bytes.size() - 7));
        // The damage is not reported here: the call returns normally and leaves the manifest where
        // it is. Moving it aside and throwing are left to the load.
        ChatConversationFileStore::prepareLoad(m_root);

        auto store = makeStore();
        try {
            store.load();
            QFAIL("a corrupt manifest was loaded");
        } catch (const ChatConversationStorageError &error) {
            QCOMPARE(error.errorCase(), StorageCase::corruptManifest);
        }
        QVERIFY(!QFileInfo::exists(path(u"conversations.json"_s)));
        // Exactly one copy, so the reading ahead and the load did not both set the manifest aside.
        QCOMPARE(QDir(path(u"Recovery"_s)).entryList(QDir::Files).size(), 1);
    }

    void defaultFolderIsInTheAppDataFolder()
    {
        // The expected path is built from XDG_DATA_HOME, so the variable has to be set in the
        // environment the test runs in.
        QCOMPARE(ChatConversationFileStore::defaultRootDirectory(),
                 qEnvironmentVariable("XDG_DATA_HOME") + u"/Tessary/Chat"_s);
        // Only constructed and asked for its limits. No save or load is made, so nothing is
        // written to the default folder.
        ChatConversationFileStore store(ChatConversationFileStore::defaultRootDirectory(), LocalDataTrash::system());
        QCOMPARE(store.maximumAttachmentBytes(), tenMiB);
        // Without limits given, these three budgets are unset and only the maximum for a single
        // image applies.
        QVERIFY(!store.maximumManifestBytes() && !store.maximumTotalAttachmentBytes()
                && !store.maximumConversationAttachmentBytes());
    }
};

// Starts a QCoreApplication without a graphical interface. The tests need it for processEvents()
// and for the QTRY macros, which run the event loop while they wait.
QTEST_GUILESS_MAIN(tst_ChatConversationFileStore)
#include "tst_ChatConversationFileStore.moc"
