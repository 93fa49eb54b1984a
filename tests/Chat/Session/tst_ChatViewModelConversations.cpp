/*
 * Tests how ChatViewModel keeps its conversations in memory and in storage: list edits, private
 * mode, erasing, the move of an older list out of the defaults, and a load that arrives in two
 * parts. Stored conversations are put in place before h.make(), because the view model takes its
 * first list when it is made; the tests then change it and compare what it shows with what the
 * store holds. ChatConversationFileStore writes in the background, so tests wait for pending saves
 * before they read its files. HeldLoadStore lets a test act between the first part of a load and
 * the rest.
 */
#include "ChatSessionTestSupport.h"

#include "ChatConversationFileStore.h"
#include "ChatConversationStorageError.h"
#include "InferenceError.h"
#include "JsonCoding.h"
#include "WriterGate.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>
#include <future>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The creation time is fixed at 1, so the conversations differ in updatedAt, by which the lists
// are expected to run newest first. The small values also lie far before the current time, which
// lets a test see that an edit has stamped a new one.
ChatConversation conversationWith(const QString &title, double updatedAt, QList<ChatMessage> messages = {})
{
    return ChatConversation(title, std::move(messages), Timestamp{1}, Timestamp{updatedAt});
}

QStringList titles(const QList<ChatConversation> &list)
{
    QStringList out;
    for (const ChatConversation &c : list)
        out.append(c.title);
    return out;
}

// A reply without text counts as pending or not by its model name: the tests expect a save by the
// view model to keep it with a name and to leave it out without one.
ChatMessage emptyReply(std::optional<QString> modelName)
{
    ChatMessage reply(Role::assistant, QString());
    reply.modelName = modelName;
    return reply;
}

// Three conversations with messages, written by the app's store; newest first, as loaded.
QList<ChatConversation> storedOnDisk(const QString &root)
{
    QList<ChatConversation> list;
    const QStringList questions{u"Newest question"_s, u"Middle question"_s, u"Oldest question"_s};
    // The update times come out as 30, 20 and 10, so the list is already newest first and can be
    // compared directly with what a load returns.
    for (qsizetype i = 0; i < questions.size(); ++i) {
        ChatMessage reply(Role::assistant, u"An answer to "_s + questions[i]);
        reply.modelName = u"llama3"_s;
        list.append(conversationWith(u"Conversation %1"_s.arg(i), 30 - 10 * double(i),
                                     {ChatMessage(Role::user, questions[i]), reply}));
    }
    ChatConversationFileStore store(root, LocalDataTrash{});
    store.save(list);
    // The callers open the same folder with a store of their own, so the files must be complete
    // before this one goes.
    store.waitForPendingSaves();
    return list;
}

using ViewModelChange = std::function<void(ChatViewModel &)>;

// A load whose rest the test holds: its first part is the newest conversation (whole, or its
// last `shownMessages` alone) and the others' list fields, and its rest is decoded only once
// the test lets it. A wait on the interface thread would never end: it ends the hold instead
// and says so.
class HeldLoad final : public ChatConversationLoad {
public:
    HeldLoad(QList<ChatConversation> all, std::shared_future<void> released, qsizetype shownMessages)
        : m_all(std::move(all))
        , m_released(std::move(released))
    {
        // Older conversations lose just their messages; id, title and dates stay, which is what a
        // list needs. The newest keeps its last shownMessages. With 6 messages and shownMessages
        // at 2, messages 4 and 5 remain. A value of 0, or one not below the number of messages,
        // leaves it whole.
        for (qsizetype i = 0; i < m_all.size(); ++i) {
            ChatConversation part = m_all[i];
            if (i > 0)
                part.messages.clear();
            else if (shownMessages > 0 && shownMessages < part.messages.size())
                part.messages = part.messages.last(shownMessages);
            m_firstPart.append(part);
        }
        // True when nothing of the newest conversation is missing from the first part, which
        // includes an empty list. With 2 of 6 messages shown it is false.
        m_firstWhole = m_all.isEmpty() || m_firstPart.first() == m_all.first();
    }
    void decodeRest() override
    {
        // A test that is blocked waiting for this load cannot reach release(), and the two would
        // wait for each other. The 20 seconds end that, and the flag lets the test fail with a
        // cause instead of hanging.
        if (m_released.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            waitedOnTheInterfaceThread = true;
    }
    QList<ChatConversation> finish() override { return m_all; }

    // Atomic because decodeRest sets it on whichever thread decodes, while the test reads it on
    // its own.
    std::atomic<bool> waitedOnTheInterfaceThread{false};

private:
    QList<ChatConversation> m_all;
    std::shared_future<void> m_released;
};

class HeldLoadStore final : public ChatConversationStoring {
public:
    HeldLoadStore(QList<ChatConversation> stored, qsizetype shownMessages)
        : m_stored(std::move(stored))
        , m_shownMessages(shownMessages)
    {}
    QList<ChatConversation> load() override { return m_stored; }
    std::shared_ptr<ChatConversationLoad> beginLoad() override
    {
        // A promise gives out its future once, so a store of this kind serves a single beginLoad;
        // a second would throw. The load takes its own copy of the list, so a later save does not
        // change what finish returns. The pointer is kept in held for the test to read the flag
        // afterwards.
        held = std::make_shared<HeldLoad>(m_stored, m_release.get_future().share(), m_shownMessages);
        return held;
    }
    // Saving is immediate and counted here, so a test can tell that nothing was saved while the
    // load was held.
    void save(const QList<ChatConversation> &conversations) override
    {
        m_stored = conversations;
        ++saves;
    }
    void removeAll() override { m_stored.clear(); }
    // May be called once for each store, since setting a promise's value a second time throws.
    void release() { m_release.set_value(); }
    const QList<ChatConversation> &stored() const { return m_stored; }

    std::shared_ptr<HeldLoad> held;
    int saves = 0;

private:
    QList<ChatConversation> m_stored;
    qsizetype m_shownMessages;
    std::promise<void> m_release;
};

// The messages alternate between user and assistant, starting with the user, and carry their
// index, as in "A message 0". A test can therefore tell from the text which of them are shown.
ChatConversation chatOf(const QString &title, double updatedAt, int messages)
{
    QList<ChatMessage> list;
    for (int i = 0; i < messages; ++i)
        list.append(ChatMessage(i % 2 ? Role::assistant : Role::user, u"%1 message %2"_s.arg(title).arg(i)));
    return conversationWith(title, updatedAt, std::move(list));
}

ChatConversationStorageError storageError()
{
    return ChatConversationStorageError(ChatConversationStorageError::Case::totalAttachmentLimit);
}

} // namespace

// QTest needs the function type registered as a metatype before it can be a data column. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(ViewModelChange)

class tst_ChatViewModelConversations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createSelectAndDelete()
    {
        Harness h;
        h.store->save({conversationWith(u"A"_s, 3), conversationWith(u"B"_s, 2), conversationWith(u"C"_s, 1)});
        ChatViewModel &vm = h.make();
        QCOMPARE(titles(vm.conversations()), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
        const QUuid b = vm.conversations()[1].id;
        const QUuid c = vm.conversations()[2].id;

        // The third conversation is made active first, so the checks below can tell a kept
        // selection from one that moved to the front.
        vm.selectConversation(c);
        QCOMPARE(vm.activeConversationID(), std::optional(c));
        vm.selectConversation(QUuid::createUuid()); // unknown: nothing happens
        QCOMPARE(vm.activeConversationID(), std::optional(c));

        // Deleting another conversationWith still makes the first one active.
        vm.deleteConversation(b);
        QCOMPARE(titles(vm.conversations()), (QStringList{u"A"_s, u"C"_s}));
        QCOMPARE(vm.activeConversationID(), std::optional(vm.conversations()[0].id));
        QCOMPARE(titles(h.store->stored()), (QStringList{u"A"_s, u"C"_s}));

        vm.createConversation();
        // A new conversation goes to the front of the list, becomes active and is saved at once.
        QCOMPARE(vm.conversations()[0].title, u"New conversation"_s);
        QCOMPARE(vm.activeConversationID(), std::optional(vm.conversations()[0].id));
        QCOMPARE(h.store->stored().size(), 3);

        vm.deleteAllConversations();
        // Deleting all of them leaves one new conversation, and that one is stored too, so the
        // list and the store still agree.
        QCOMPARE(vm.conversations().size(), 1);
        QCOMPARE(vm.conversations()[0].title, u"New conversation"_s);
        QCOMPARE(h.store->stored(), vm.conversations());
    }

    void deletingTheOnlyConversationLeavesANewOne()
    {
        Harness h;
        h.store->save({conversationWith(u"Only"_s, 1)});
        ChatViewModel &vm = h.make();
        vm.deleteConversation(vm.conversations()[0].id);
        QCOMPARE(titles(vm.conversations()), QStringList{u"New conversation"_s});
        QCOMPARE(vm.activeConversationID(), std::optional(vm.conversations()[0].id));
        QCOMPARE(h.store->stored(), vm.conversations());
    }

    void rename()
    {
        Harness h;
        h.store->save({conversationWith(u"Old"_s, 1)});
        ChatViewModel &vm = h.make();
        const QUuid id = vm.conversations()[0].id;
        const Timestamp updatedAt = vm.conversations()[0].updatedAt;
        // A title of whitespace alone and an unknown id are both refused with false, and the title
        // stays as it was.
        QVERIFY(!vm.renameConversation(id, u" \t\n "_s));
        QVERIFY(!vm.renameConversation(QUuid::createUuid(), u"X"_s));
        QCOMPARE(vm.conversations()[0].title, u"Old"_s);
        // The title is stored with its whitespace collapsed, and the conversation is marked as
        // having a custom title. updatedAt stays the same, so a rename does not make an old
        // conversation look recent.
        QVERIFY(vm.renameConversation(id, u"  Trip\n\n to   Rome "_s));
        QCOMPARE(vm.conversations()[0].title, u"Trip to Rome"_s);
        QVERIFY(vm.conversations()[0].hasCustomTitle);
        QCOMPARE(vm.conversations()[0].updatedAt, updatedAt);
        QCOMPARE(h.store->stored()[0].title, u"Trip to Rome"_s);
    }

    void researchEditsStampAndSave()
    {
        Harness h;
        h.store->save({conversationWith(u"R"_s, 1)});
        ChatViewModel &vm = h.make();
        const QUuid id = vm.conversations()[0].id;
        // The spy counts one signal for each of the five edits below. The same count after the
        // update with an unknown id shows that it sent none.
        QSignalSpy changed(&vm, &ChatViewModel::conversationChanged);
        vm.setInspectorPresented(id, true, true);
        vm.setClusterExpanded(id, true, true, u"cluster-1"_s);
        vm.setClusterExpanded(id, true, true, u"cluster-2"_s);
        // The first cluster is opened and then closed again, so the second alone is left in the
        // set.
        vm.setClusterExpanded(id, true, false, u"cluster-1"_s);
        vm.addPlanItem(id, true, u"Compare sources"_s);
        const ChatConversation &c = vm.conversations()[0];
        QVERIFY(c.isInspectorPresented);
        QCOMPARE(c.expandedClusterIDs, QSet<QString>{u"cluster-2"_s});
        QCOMPARE(c.plans.size(), 1);
        QCOMPARE(c.plans[0].text, u"Compare sources"_s);
        QVERIFY(!c.plans[0].isPinned && !c.plans[0].isCompleted);
        QVERIFY(c.updatedAt.secondsSinceReferenceDate > 1);
        QCOMPARE(changed.size(), 5);
        QCOMPARE(h.store->stored()[0], c);
        // An unknown id changes nothing.
        vm.updateConversation(QUuid::createUuid(), true, [](ChatConversation &x) { x.title = u"no"_s; });
        QCOMPARE(changed.size(), 5);
    }

    void aFailedSaveShowsTheStoreMessage()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        // The error is set after the view model is made, so it hits the save that
        // createConversation causes and not the start.
        h.store->setSaveError(std::make_exception_ptr(storageError()));
        vm.createConversation();
        QCOMPARE(vm.errorMessage(), std::optional(storageError().message()));
        QCOMPARE(vm.conversations().size(), 1); // kept in memory
    }

    void aSaveThatFailsLaterShowsTheStoreMessage()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        vm.createConversation();
        // The return value tells whether anyone was there to hear of the failure. It must be true
        // while the view model lives and false once it is gone.
        QVERIFY(h.store->reportLateSaveFailure(std::make_exception_ptr(storageError())));
        QCOMPARE(vm.errorMessage(), std::optional(storageError().message()));
        // This destroys the object that vm refers to, so vm must not be used below.
        h.model.reset();
        // Nobody listens once the view model is gone.
        QVERIFY(!h.store->reportLateSaveFailure(std::make_exception_ptr(storageError())));
    }

    void pendingRepliesAreNotSaved()
    {
        Harness h;
        ChatMessage user(Role::user, u"hi"_s);
        const ChatMessage finished = emptyReply(u"Llama"_s);
        const ChatMessage modelless = emptyReply(std::nullopt);
        h.store->save({conversationWith(u"P"_s, 1, {user, finished, modelless})});
        ChatViewModel &vm = h.make();
        vm.persistConversations();
        // The empty reply of a model that is no longer streaming stays; one without a model goes.
        QCOMPARE(h.store->stored()[0].messages, (QList<ChatMessage>{user, finished}));
    }

    // The store on disk leaves them out on its writer: the list shown keeps them, the file not.
    void pendingRepliesAreNotWrittenToDisk()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(u"Chat"_s);
        const ChatMessage user(Role::user, u"hi"_s);
        const ChatMessage finished = emptyReply(u"Llama"_s);
        const ChatMessage modelless = emptyReply(std::nullopt);
        {
            ChatConversationFileStore store(root, LocalDataTrash{});
            // This direct save writes all three messages, the pending one included, as the view
            // model still shows it after loading. Leaving it out is part of persistConversations.
            // The inner scope closes this store before the next one opens the folder.
            store.save({conversationWith(u"P"_s, 1, {user, finished, modelless})});
            store.waitForPendingSaves();
        }
        Harness h;
        auto fileStore = std::make_shared<ChatConversationFileStore>(root, LocalDataTrash{});
        h.configuration.conversationStore = fileStore;
        ChatViewModel &vm = h.make();
        vm.persistConversations();
        fileStore->waitForPendingSaves();
        QCOMPARE(vm.conversations()[0].messages, (QList<ChatMessage>{user, finished, modelless}));
        QCOMPARE(ChatConversationFileStore(root, LocalDataTrash{}).load()[0].messages,
                 (QList<ChatMessage>{user, finished}));
    }

    void legacyListMovesIntoAnEmptyStore()
    {
        Harness h;
        const ChatMessage user(Role::user, u"old"_s);
        // The older list is given oldest first and with a pending reply. The move must put it
        // newest first, leave that reply out and remove the value from the defaults.
        const QList<ChatConversation> legacy{conversationWith(u"Older"_s, 1, {user, emptyReply(std::nullopt)}),
                                             conversationWith(u"Newer"_s, 5)};
        h.defaults->setData(ChatViewModel::storageKey(), json::encode(legacy));
        ChatViewModel &vm = h.make();
        QCOMPARE(titles(vm.conversations()), (QStringList{u"Newer"_s, u"Older"_s}));
        QCOMPARE(vm.conversations()[1].messages, QList<ChatMessage>{user});
        QCOMPARE(titles(h.store->stored()), (QStringList{u"Newer"_s, u"Older"_s}));
        QVERIFY(!h.defaults->contains(ChatViewModel::storageKey()));
    }

    void aFailedLegacyMoveKeepsTheDefaultsValue()
    {
        Harness h;
        h.defaults->setData(ChatViewModel::storageKey(),
                            json::encode(QList<ChatConversation>{conversationWith(u"L"_s, 1)}));
        h.store->setSaveError(std::make_exception_ptr(storageError()));
        ChatViewModel &vm = h.make();
        // When the move fails, the list is not shown either. The value stays in the defaults, so
        // nothing is lost, and the store's message appears both as the notice and as the error.
        QVERIFY(vm.conversations().isEmpty());
        QCOMPARE(vm.persistenceNotice(), std::optional(storageError().message()));
        QCOMPARE(vm.errorMessage(), std::optional(storageError().message()));
        QVERIFY(h.defaults->contains(ChatViewModel::storageKey()));
    }

    // The older list leaves the defaults only once the store has written it, not when the
    // store took it.
    void legacyListLeavesTheDefaultsOnceWritten()
    {
        QTemporaryDir folder;
        Harness h;
        auto fileStore = std::make_shared<ChatConversationFileStore>(folder.filePath(u"Chat"_s), LocalDataTrash{});
        h.configuration.conversationStore = fileStore;
        WriterGate gate;
        // The hook goes in before the view model is made, because making it starts the move. The
        // gate then holds the writer just before its write.
        fileStore->setWriterHook(gate.hook());
        h.defaults->setData(ChatViewModel::storageKey(),
                            json::encode(QList<ChatConversation>{conversationWith(u"Older"_s, 1)}));

        ChatViewModel &vm = h.make();
        QCOMPARE(titles(vm.conversations()), QStringList{u"Older"_s});
        // Here the store has accepted the list but has not written it. Running the event loop once
        // gives a removal that came too early the chance to happen, so the check after it means
        // something.
        QVERIFY(gate.waitForWriter());
        QCoreApplication::processEvents();
        QVERIFY(h.defaults->contains(ChatViewModel::storageKey()));

        gate.letOneThrough();
        // The removal follows the write through the event loop, so it is polled for and not
        // checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(!h.defaults->contains(ChatViewModel::storageKey()), 60000);
        QCOMPARE(titles(ChatConversationFileStore(fileStore->rootDirectory(), LocalDataTrash{}).load()),
                 QStringList{u"Older"_s});
    }

    // A write that fails on the store's writer, after `save` took the list, leaves the list in
    // the defaults and says why; the next start moves it again.
    void aLegacyListWhoseWriteFailsStaysInTheDefaults()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(u"Chat"_s);
        const ChatConversation older = conversationWith(u"Older"_s, 1, {ChatMessage(Role::user, QString(4000, u'o'))});
        const QByteArray legacy = json::encode(QList<ChatConversation>{older});
        Harness h;
        // One message of 4000 characters cannot fit a manifest of 1000 bytes. The save is accepted
        // and then fails on the writer, so the error arrives later.
        h.configuration.conversationStore = std::make_shared<ChatConversationFileStore>(
            root, LocalDataTrash{}, ChatConversationFileStore::Limits{.maximumManifestBytes = 1000});
        h.defaults->setData(ChatViewModel::storageKey(), legacy);
        ChatViewModel &vm = h.make();
        QCOMPARE(titles(vm.conversations()), QStringList{u"Older"_s});
        const QString tooLarge =
            ChatConversationStorageError(ChatConversationStorageError::Case::manifestTooLarge).message();
        QTRY_COMPARE_WITH_TIMEOUT(vm.errorMessage(), std::optional(tooLarge), 60000);
        // Pending events are handled before the check, so that a removal arriving after the error
        // would be seen. The value must still be the same bytes.
        QCoreApplication::processEvents();
        QCOMPARE(h.defaults->dataForKey(ChatViewModel::storageKey()), std::optional(legacy));

        // The next start, with room enough.
        h.model.reset();
        h.configuration.conversationStore = std::make_shared<ChatConversationFileStore>(root, LocalDataTrash{});
        ChatViewModel &next = h.make();
        QCOMPARE(next.conversations(), QList<ChatConversation>{older});
        QTRY_VERIFY_WITH_TIMEOUT(!h.defaults->contains(ChatViewModel::storageKey()), 60000);
    }

    void withoutAStoreTheDefaultsHoldTheList()
    {
        Harness h;
        h.configuration.conversationStore = nullptr;
        // A value that cannot be decoded gives an empty list. With no store set, the next save
        // replaces it in the defaults with the current list.
        h.defaults->setData(ChatViewModel::storageKey(), "not json");
        ChatViewModel &vm = h.make();
        QVERIFY(vm.conversations().isEmpty());
        vm.createConversation();
        const QList<ChatConversation> saved =
            json::decode<QList<ChatConversation>>(*h.defaults->dataForKey(ChatViewModel::storageKey()));
        QCOMPARE(saved, vm.conversations());
        QCOMPARE(h.defaults->stringForKey(ChatViewModel::selectedModelKey()), std::optional(u"llama3"_s));
    }

    void privateModeKeepsWorkOutOfStorage()
    {
        Harness h;
        h.store->save({conversationWith(u"Saved"_s, 1)});
        ChatViewModel &vm = h.make();
        const QList<ChatConversation> before = vm.conversations();
        vm.setDraft(u"keep me"_s);
        QCOMPARE(vm.privateModeDiscardDescription(), std::nullopt);

        vm.enterPrivateMode();
        // The count is taken after private mode is entered, so a save on the way in would not
        // matter. From here it must stay the same through every private change and through
        // leaving.
        const int saves = h.store->saveCount();
        QCOMPARE(titles(vm.conversations()), QStringList{u"New conversation"_s});
        QCOMPARE(vm.draft(), QString());
        QCOMPARE(vm.privateModeDiscardDescription(), std::nullopt); // nothing holds messages yet

        // Two conversations with messages and one without.
        vm.updateConversation(vm.conversations()[0].id, true,
                              [](ChatConversation &c) { c.messages.append(ChatMessage(Role::user, u"a"_s)); });
        vm.createConversation();
        vm.updateConversation(vm.conversations()[0].id, true,
                              [](ChatConversation &c) { c.messages.append(ChatMessage(Role::user, u"b"_s)); });
        vm.createConversation();
        // Three conversations exist, but just two of them hold messages, and the text counts
        // those.
        QCOMPARE(vm.privateModeDiscardDescription(), std::optional(u"2 conversations"_s));
        QCOMPARE(h.store->saveCount(), saves);

        // Entering again keeps the first record.
        vm.enterPrivateMode();
        QCOMPARE(vm.conversations().size(), 3);

        vm.leavePrivateMode();
        // Leaving brings back the list, the active conversation and the draft from before, and
        // clears the record that held them.
        QCOMPARE(vm.conversations(), before);
        QCOMPARE(vm.activeConversationID(), std::optional(before[0].id));
        QCOMPARE(vm.draft(), u"keep me"_s);
        QCOMPARE(vm.savedConversationState(), std::nullopt);
        QCOMPARE(h.store->saveCount(), saves);
        vm.leavePrivateMode(); // nothing set aside: nothing happens
        QCOMPARE(vm.conversations(), before);
    }

    void oneConversationDiscardText()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        vm.enterPrivateMode();
        vm.updateConversation(vm.conversations()[0].id, false,
                              [](ChatConversation &c) { c.messages.append(ChatMessage(Role::user, u"a"_s)); });
        QCOMPARE(vm.privateModeDiscardDescription(), std::optional(u"1 conversation"_s));
    }

    void eraseWhilePrivateBringsNothingBack()
    {
        Harness h;
        h.store->save({conversationWith(u"Saved"_s, 1)});
        ChatViewModel &vm = h.make();
        vm.setDraft(u"unsent"_s);
        vm.enterPrivateMode();
        // The erase clears both the private list and what was set aside on entering, including the
        // draft "unsent".
        vm.eraseChatHistory();
        QCOMPARE(titles(vm.conversations()), QStringList{u"New conversation"_s});

        // Leaving restores what was set aside, which the erase emptied: nothing comes back to
        // be saved again.
        vm.leavePrivateMode();
        // The restored list is empty. An erase outside private mode leaves a new conversation
        // behind; here one appears when createConversation is called.
        QCOMPARE(vm.conversations(), QList<ChatConversation>());
        QCOMPARE(vm.draft(), QString());
        vm.createConversation();
        vm.persistConversations();
        QCOMPARE(titles(h.store->stored()), QStringList{u"New conversation"_s});
    }

    void eraseKeepsARecoveryCopyOfTheLegacyList()
    {
        QTemporaryDir folder;
        Harness h;
        // The Trash keeps what it is given: the whole folder, recovery copy included.
        const QString trashed = folder.filePath(u"Trash"_s);
        // In place of a real Trash, the callback renames the folder. The test can then look inside
        // it for the recovery copy, which must be written before the folder is moved.
        auto fileStore = std::make_shared<ChatConversationFileStore>(
            folder.filePath(u"Chat"_s),
            LocalDataTrash{[trashed](const QString &path) { QVERIFY(QDir().rename(path, trashed)); }});
        h.configuration.conversationStore = fileStore;
        ChatViewModel &vm = h.make();
        vm.createConversation();
        const QByteArray legacy = json::encode(QList<ChatConversation>{conversationWith(u"L"_s, 1)});
        // The older list is set after the view model is made. Set earlier, it would have been
        // moved into the store, and the erase would find nothing in the defaults to copy.
        h.defaults->setData(ChatViewModel::storageKey(), legacy);
        vm.setDraft(u"draft"_s);

        vm.eraseChatHistory();
        QVERIFY(!h.defaults->contains(ChatViewModel::storageKey()));
        const QString recovery = trashed + u"/Recovery"_s;
        const QStringList copies = QDir(recovery).entryList({u"legacy-chatConversations-*.json"_s}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        // The name ends in a number and 36 characters of capital hex digits and hyphens, the shape
        // of a UUID.
        QVERIFY(copies[0].contains(QRegularExpression(u"^legacy-chatConversations-\\d+-[0-9A-F-]{36}\\.json$"_s)));
        QFile copy(recovery + u'/' + copies[0]);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), legacy);
        QCOMPARE(titles(vm.conversations()), QStringList{u"New conversation"_s});
        QCOMPARE(vm.draft(), QString());
        QCOMPARE(vm.errorMessage(), std::nullopt);
    }

    void eraseKeepsTheLegacyValueWhenNoCopyCanBeWritten()
    {
        QTemporaryDir folder;
        Harness h;
        const QString root = folder.filePath(u"Chat"_s);
        auto fileStore = std::make_shared<ChatConversationFileStore>(
            root, LocalDataTrash{[](const QString &path) { QDir(path).removeRecursively(); }});
        h.configuration.conversationStore = fileStore;
        ChatViewModel &vm = h.make();
        h.defaults->setData(ChatViewModel::storageKey(), "legacy");
        // A file where the recovery folder should go.
        QDir().mkpath(root);
        // With a plain file at the recovery folder's path the folder cannot be made, so no copy
        // can be written. The value in the defaults must then stay, because it would be the last
        // copy.
        QFile blocker(fileStore->recoveryDirectory());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        vm.eraseChatHistory();
        QVERIFY(h.defaults->contains(ChatViewModel::storageKey()));
    }

    // A manifest the store refuses to read is never replaced by the conversationWith that start
    // creates; the user sees why nothing was loaded.
    void aRefusedManifestSurvivesStart()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(u"Chat"_s);
        QVERIFY(QDir().mkpath(root));
        const QByteArray elsewhere = json::encode(QList<ChatConversation>{conversationWith(u"Elsewhere"_s, 1)});
        QFile target(folder.filePath(u"target.json"_s));
        QVERIFY(target.open(QIODevice::WriteOnly) && target.write(elsewhere) == elsewhere.size());
        target.close();
        // The manifest is a symbolic link to a valid list outside the folder. Its content could be
        // decoded, so the refusal is about the link itself.
        QVERIFY(QFile::link(target.fileName(), root + u"/conversations.json"_s));

        Harness h;
        auto fileStore = std::make_shared<ChatConversationFileStore>(root, LocalDataTrash{});
        h.configuration.conversationStore = fileStore;
        h.defaults->setString(ChatViewModel::selectedModelKey(), QString());
        // Listing the models fails as well, so the start meets two errors. The check on
        // errorMessage below makes sure that the load error is the one the user sees.
        h.backend->listFailure = std::make_exception_ptr(InferenceError::kelvoUnavailable());
        ChatViewModel &vm = h.make();
        const std::optional<QString> loadError = vm.persistenceNotice();
        QVERIFY(loadError);
        test::await(vm.start());
        // The wait may throw the store's failure or end normally, and both are accepted here. What
        // counts is the state of the files afterwards.
        try {
            fileStore->waitForPendingSaves();
        } catch (...) {
        }
        QCOMPARE(vm.errorMessage(), loadError);
        QCOMPARE(vm.conversations().size(), 1);
        // A write that followed the link would have changed this file, so its bytes are compared
        // with the original.
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), elsewhere);
        // The link is either where it was or moved aside, never replaced in place.
        const QFileInfo manifest(root + u"/conversations.json"_s);
        // The System and Hidden filters make the listing include links and hidden entries that a
        // plain file listing could pass over.
        const QFileInfoList aside =
            QDir(fileStore->recoveryDirectory())
                .entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY(manifest.isSymLink() || (aside.size() == 1 && aside[0].isSymLink()));
    }

    // The view model starts with the store's first part: the newest conversation whole and the
    // others' list fields. The rest joins the list in place, without resetting it.
    void theRestOfTheStoredListJoinsAfterTheNewest()
    {
        QTemporaryDir folder;
        const QList<ChatConversation> stored = storedOnDisk(folder.filePath(u"Chat"_s));
        Harness h;
        h.configuration.conversationStore =
            std::make_shared<ChatConversationFileStore>(folder.filePath(u"Chat"_s), LocalDataTrash{});
        ChatViewModel &vm = h.make();
        // This checks that the store really delivered in two parts. Without it the rest of the
        // test could pass on a list that was whole from the start.
        QVERIFY(!vm.hasLoadedAllConversations());
        QCOMPARE(titles(vm.conversations()), titles(stored));
        QCOMPARE(vm.activeConversationID(), std::optional(stored[0].id));
        QCOMPARE(*vm.activeConversation(), stored[0]);
        QVERIFY(vm.conversations()[1].messages.isEmpty());

        // The spies are set up after the first part is shown, so they record what joining the rest
        // sends: one signal that all is loaded and no reset of the list.
        QSignalSpy reset(&vm, &ChatViewModel::conversationsChanged);
        QSignalSpy loaded(&vm, &ChatViewModel::allConversationsLoaded);
        vm.loadRemainingConversations();
        QTRY_VERIFY_WITH_TIMEOUT(vm.hasLoadedAllConversations(), 60000);
        QCOMPARE(vm.conversations(), stored);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(loaded.size(), 1);
    }

    // Whatever is done before the rest is in is done once it is: a save never writes a list
    // that holds only list fields, and what is shown is whole.
    void changesBeforeTheRestIsInKeepEveryConversation_data()
    {
        // Each row is a change that is applied while the rest is still missing. The second column
        // marks the row that must leave the conversations exactly as they were stored.
        QTest::addColumn<ViewModelChange>("change");
        QTest::addColumn<bool>("viaPrivateMode");
        QTest::newRow("rename an older one") << ViewModelChange([](ChatViewModel &vm) {
            QVERIFY(vm.renameConversation(vm.conversations()[2].id, u"Renamed"_s));
        }) << false;
        QTest::newRow("select an older one") << ViewModelChange([](ChatViewModel &vm) {
            vm.selectConversation(vm.conversations()[1].id);
            vm.persistConversations();
        }) << false;
        QTest::newRow("a new conversation")
            << ViewModelChange([](ChatViewModel &vm) { vm.createConversation(); }) << false;
        QTest::newRow("delete the newest")
            << ViewModelChange([](ChatViewModel &vm) { vm.deleteConversation(vm.conversations()[0].id); }) << false;
        QTest::newRow("private mode and back") << ViewModelChange([](ChatViewModel &vm) {
            vm.enterPrivateMode();
            vm.leavePrivateMode();
            vm.persistConversations();
        }) << true;
    }

    void changesBeforeTheRestIsInKeepEveryConversation()
    {
        QFETCH(ViewModelChange, change);
        QFETCH(bool, viaPrivateMode);
        QTemporaryDir folder;
        const QString root = folder.filePath(u"Chat"_s);
        const QList<ChatConversation> stored = storedOnDisk(root);
        Harness h;
        auto fileStore = std::make_shared<ChatConversationFileStore>(root, LocalDataTrash{});
        h.configuration.conversationStore = fileStore;
        ChatViewModel &vm = h.make();
        QVERIFY(!vm.hasLoadedAllConversations());
        // loadRemainingConversations is not called here, so the change itself must cause the rest
        // to be loaded.
        change(vm);
        QTRY_VERIFY_WITH_TIMEOUT(vm.hasLoadedAllConversations(), 60000);
        // Each stored conversation has two messages and a new one has none, so any other number
        // would be a partly loaded one.
        QVERIFY(!vm.activeConversation() || vm.activeConversation()->messages.size() == 2
                || vm.activeConversation()->messages.isEmpty());
        fileStore->waitForPendingSaves();

        const QList<ChatConversation> saved = ChatConversationFileStore(root, LocalDataTrash{}).load();
        for (const ChatConversation &original : stored) {
            const auto found = std::find_if(saved.cbegin(), saved.cend(),
                                            [&](const ChatConversation &c) { return c.id == original.id; });
            // One row deletes a conversation, so a missing one is passed over here. The size check
            // after the loop limits that to a single one: with three stored, at least two must be
            // saved.
            if (found == saved.cend())
                continue;
            QCOMPARE(found->messages, original.messages);
            // A rename changes the title, so in general just the messages are compared. Private
            // mode must bring back the whole conversation unchanged.
            if (viaPrivateMode)
                QCOMPARE(*found, original);
        }
        QVERIFY(saved.size() >= stored.size() - 1);
        QCOMPARE(vm.errorMessage(), std::nullopt);
    }

    // A long newest conversation shows its last messages first. The rest joins the shown
    // conversation in place, and a change made before waits for it, so nothing is lost.
    void aLongNewestConversationTakesItsEarlierMessagesLater_data()
    {
        QTest::addColumn<bool>("renameFirst");
        QTest::newRow("the rest decoded") << false;
        QTest::newRow("renamed before") << true;
    }

    void aLongNewestConversationTakesItsEarlierMessagesLater()
    {
        QFETCH(bool, renameFirst);
        QTemporaryDir folder;
        const QString root = folder.filePath(u"Chat"_s);
        QList<ChatMessage> messages;
        // 4000 messages of more than 300 characters each make well over a million characters,
        // enough for the store to hand over just the end of the conversation first. The check on
        // shown.messages below confirms that it did.
        for (int i = 0; i < 4000; ++i)
            messages.append(
                ChatMessage(i % 2 ? Role::assistant : Role::user, u"Message %1 "_s.arg(i) + QString(300, u'x')));
        const QList<ChatConversation> stored{conversationWith(u"Long"_s, 30, messages),
                                             conversationWith(u"Short"_s, 20)};
        auto fileStore = std::make_shared<ChatConversationFileStore>(root, LocalDataTrash{});
        fileStore->save(stored);
        fileStore->waitForPendingSaves();
        Harness h;
        h.configuration.conversationStore = fileStore;
        ChatViewModel &vm = h.make();
        const ChatConversation &shown = *vm.activeConversation();
        QCOMPARE(shown.id, stored[0].id);
        QVERIFY(!shown.messages.isEmpty() && shown.messages.size() < messages.size());
        QCOMPARE(shown.messages.last(), messages.last());

        QSignalSpy reset(&vm, &ChatViewModel::conversationsChanged);
        QSignalSpy changed(&vm, &ChatViewModel::conversationChanged);
        if (renameFirst) {
            QVERIFY(vm.renameConversation(stored[0].id, u"Renamed"_s));
            QTRY_VERIFY_WITH_TIMEOUT(vm.hasLoadedAllConversations(), 60000);
            QCOMPARE(vm.activeConversation()->title, u"Renamed"_s);
            // The rename was asked for while just the last messages were shown. Its save must
            // still contain all 4000, so the file is read back with a new store.
            fileStore->waitForPendingSaves();
            QCOMPARE(ChatConversationFileStore(root, LocalDataTrash{}).load().first().messages, messages);
        } else {
            vm.loadRemainingConversations();
            QTRY_VERIFY_WITH_TIMEOUT(vm.hasLoadedAllConversations(), 60000);
            QCOMPARE(vm.conversations(), stored);
        }
        QCOMPARE(vm.activeConversation()->messages, messages);
        // No reset was sent, and the first change signal names the long conversation: its earlier
        // messages were added to the one already shown.
        QCOMPARE(reset.size(), 0);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.first().first().value<QUuid>(), stored[0].id);
    }

    // Nothing waits for the rest on the interface thread. The list operations made before it
    // is in are done once it is, in the order made, on the whole list; a change to the newest
    // conversation, shown with its last messages alone, is made at once and keeps its earlier
    // messages; nothing is saved before.
    void operationsBeforeTheRestIsInAreDoneWhenItIs()
    {
        const QList<ChatConversation> stored{chatOf(u"A"_s, 30, 6), chatOf(u"B"_s, 20, 2), chatOf(u"C"_s, 10, 2)};
        // With 2 shown messages, A starts with its messages 4 and 5, while B and C start with
        // none.
        auto store = std::make_shared<HeldLoadStore>(stored, 2);
        Harness h;
        h.configuration.conversationStore = store;
        ChatViewModel &vm = h.make();
        vm.loadRemainingConversations();
        const QUuid a = stored[0].id;
        const QUuid b = stored[1].id;
        const QUuid c = stored[2].id;
        QCOMPARE(vm.activeConversation()->messages, stored[0].messages.last(2));

        // The rename is accepted at once, although it is carried out later. A blank title needs no
        // list to be judged, so it is refused straight away.
        QVERIFY(vm.renameConversation(c, u"Renamed"_s));
        QVERIFY(!vm.renameConversation(c, u"   "_s));
        vm.createConversation();
        vm.setInspectorPresented(a, true, true);
        vm.deleteConversation(c);
        vm.selectConversation(b);
        QVERIFY(!vm.hasLoadedAllConversations());
        // Create, rename, delete and select are still waiting, so the titles and the active
        // conversation are the old ones. The inspector change to A is the exception: it touches
        // the conversation already shown and is visible now.
        QCOMPARE(titles(vm.conversations()), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
        QCOMPARE(vm.activeConversationID(), std::optional(a));
        QVERIFY(vm.activeConversation()->isInspectorPresented);
        QCOMPARE(store->saves, 0);

        QSignalSpy loaded(&vm, &ChatViewModel::allConversationsLoaded);
        store->release();
        QTRY_VERIFY(vm.hasLoadedAllConversations());
        QVERIFY(!store->held->waitedOnTheInterfaceThread);
        QCOMPARE(loaded.size(), 1);
        // The waiting operations ran in the order they were made: C was renamed and then deleted,
        // and the new conversation went to the front. B is active because selecting it came after
        // creating the new one, which would otherwise be active.
        QCOMPARE(titles(vm.conversations()), (QStringList{u"New conversation"_s, u"A"_s, u"B"_s}));
        QCOMPARE(vm.activeConversationID(), std::optional(b));
        // A has all six messages again and keeps the inspector change made while it showed two.
        QCOMPARE(vm.conversations()[1].messages, stored[0].messages);
        QVERIFY(vm.conversations()[1].isInspectorPresented);
        QCOMPARE(vm.conversations()[2], stored[1]);
        QCOMPARE(store->stored(), vm.conversations());
    }

    // A message sent before the rest is in goes once it is, with the whole conversation behind
    // it, and takes the draft only if the draft still holds it.
    void aMessageSentBeforeTheRestIsInGoesWhenItIs_data()
    {
        QTest::addColumn<bool>("typedOn");
        QTest::newRow("draft as sent") << false;
        QTest::newRow("typed on meanwhile") << true;
    }

    void aMessageSentBeforeTheRestIsInGoesWhenItIs()
    {
        QFETCH(bool, typedOn);
        const QList<ChatConversation> stored{chatOf(u"A"_s, 30, 6), chatOf(u"B"_s, 20, 2)};
        auto store = std::make_shared<HeldLoadStore>(stored, 2);
        Harness h;
        h.configuration.conversationStore = store;
        ChatViewModel &vm = h.make();
        vm.loadRemainingConversations();
        vm.setDraft(u"Hello"_s);
        vm.send();
        if (typedOn)
            vm.setDraft(u"Hello and more"_s);
        // A second send of the same text before the first goes is refused once the first runs.
        vm.submit(u"Hello"_s, {}, false, false);
        // This gives queued work a chance to run. The load is still held, so neither of the two
        // messages may have reached the backend.
        settle();
        QVERIFY(h.backend->calls.isEmpty());
        QVERIFY(!vm.isGenerating());

        store->release();
        QTRY_VERIFY(vm.hasLoadedAllConversations());
        QTRY_COMPARE(h.backend->calls.size(), 1);
        QVERIFY(!store->held->waitedOnTheInterfaceThread);
        // The backend must get all six stored messages and then the new one, not just the two that
        // were shown when the message was sent.
        QStringList expected = contents(stored[0].messages);
        expected.append(u"Hello"_s);
        QCOMPARE(contents(h.backend->calls[0].messages), expected);
        // The draft is cleared if it is still "Hello". Text typed since then stays as it is.
        QCOMPARE(vm.draft(), typedOn ? u"Hello and more"_s : QString());
        settle();
        // After settling again there is still one call, so the second submit did not run later.
        QCOMPARE(h.backend->calls.size(), 1);
    }

    // A view model that goes before the rest is in keeps what was asked for meanwhile.
    void aChangeBeforeTheRestIsInOutlivesTheViewModel()
    {
        const QList<ChatConversation> stored{chatOf(u"A"_s, 30, 2), chatOf(u"B"_s, 20, 2)};
        // A value of 0 shows the newest conversation whole, so here just the other one is waiting
        // for its messages.
        auto store = std::make_shared<HeldLoadStore>(stored, 0);
        {
            Harness h;
            h.configuration.conversationStore = store;
            ChatViewModel &vm = h.make();
            QVERIFY(vm.renameConversation(stored[1].id, u"Renamed"_s));
            // The load is released before the scope ends, but no events are handled in between.
            // The waiting rename must therefore be finished and saved as the view model is
            // destroyed. The store is declared outside the scope, so it can be read afterwards.
            store->release();
        }
        QCOMPARE(titles(store->stored()), (QStringList{u"A"_s, u"Renamed"_s}));
        QCOMPARE(store->stored()[1].messages, stored[1].messages);
    }

    // A conversation that fails to decode in the second step is the load's failure: the list
    // that was shown goes, the user hears why, and the file is kept for recovery.
    void aDamagedOlderConversationFailsTheLoad()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(u"Chat"_s);
        const QList<ChatConversation> stored = storedOnDisk(root);
        const QString manifest = root + u"/conversations.json"_s;
        QFile file(manifest);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Just the role in the oldest conversation is changed, to one that does not exist. The
        // file is still valid JSON and the first part loads normally, so the failure shows when
        // that conversation's messages are decoded.
        const QByteArray damaged = file.readAll().replace("\"role\":\"user\",\"content\":\"Oldest question\"",
                                                          "\"role\":\"robot\",\"content\":\"Oldest question\"");
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(damaged) == damaged.size());
        file.close();

        Harness h;
        auto fileStore = std::make_shared<ChatConversationFileStore>(root, LocalDataTrash{});
        h.configuration.conversationStore = fileStore;
        // The model list fails too, so the start has a second error that must not replace the one
        // about the damaged file.
        h.backend->listFailure = std::make_exception_ptr(InferenceError::kelvoUnavailable());
        ChatViewModel &vm = h.make();
        // Before the rest is decoded, all three titles are shown and there is no notice.
        QCOMPARE(titles(vm.conversations()), titles(stored));
        QCOMPARE(vm.persistenceNotice(), std::nullopt);

        test::await(vm.start());
        const QString corrupt =
            ChatConversationStorageError(ChatConversationStorageError::Case::corruptManifest).message();
        QVERIFY(vm.hasLoadedAllConversations());
        QCOMPARE(titles(vm.conversations()), QStringList{u"New conversation"_s});
        QCOMPARE(vm.errorMessage(), std::optional(corrupt));
        fileStore->waitForPendingSaves();
        const QStringList aside = QDir(fileStore->recoveryDirectory()).entryList(QDir::Files);
        // Exactly one file is set aside, and it holds the damaged bytes unchanged, although a new
        // conversation has since been saved in the store.
        QCOMPARE(aside.size(), 1);
        QFile copy(fileStore->recoveryDirectory() + u'/' + aside[0]);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), damaged);
    }

    void aFailedEraseChangesNothing()
    {
        Harness h;
        h.store->save({conversationWith(u"Keep"_s, 1)});
        ChatViewModel &vm = h.make();
        h.store->setRemoveAllError(std::make_exception_ptr(storageError()));
        // A failed erase is thrown to the caller, and the list in memory is left as it was.
        QVERIFY_THROWS_EXCEPTION(ChatConversationStorageError, vm.eraseChatHistory());
        QCOMPARE(titles(vm.conversations()), QStringList{u"Keep"_s});
    }
};

QTEST_GUILESS_MAIN(tst_ChatViewModelConversations)
#include "tst_ChatViewModelConversations.moc"
