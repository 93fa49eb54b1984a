// The Special's getters and settings and the character edits, through the coordinator over the
// shipped story scripts: stories of one scene with and without an edit history, and drafts
// without scenes; every refusal leaves the library, the revision and the media as they were.

#include "BackgroundWorkPool.h"
#include "StoryCoordinatorTestSupport.h"

#include "ImageFixtures.h"
#include "StoryCharacterEditDraft.h"
#include "StoryCharacterEditPolicy.h"
#include "StoryEditHistory.h"
#include "StoryJSONBridge.h"
#include "StoryLibraryStore.h"
#include "StorySpecialEditDraft.h"
#include "StoryTransferError.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A test's story checks: the shipped replay, and a continuation check that refuses any story
// whose JSON holds the word "Blocked".
StoryChecks blockingChecks()
{
    // Only the continuation half is replaced. The replay stays the shipped one, so the characters
    // and the Special that the tests read through the coordinator come from a real replay of the
    // story.
    StoryChecks checks;
    checks.mechanics = StoryChecks::shipped().mechanics;
    // The whole story is encoded and searched, so the word is found wherever an edit puts it: in
    // the Special's label in specialSettingsRefused, in Mara's role in the character edits. The
    // search is case sensitive. Two reasons are added rather than one so that the tests also see
    // how several reasons are joined into one message.
    checks.continuation = [](const StoryDocument &story) {
        StoryCompatibilityReport report;
        if (json::encode(jsonValue(story)).contains("Blocked")) {
            report.add({u"unsupported"_s, QString(), std::nullopt, u"The first reason."_s});
            report.add({u"unsupported"_s, QString(), std::nullopt, u"The second reason."_s});
        }
        return report;
    };
    return checks;
}

// A story with one scene and no edit history, which the tests call legacy. The default Special
// carries a limit of one use, so typing 3 into a draft counts as a changed limit. An empty
// argument leaves facts.special as storyDocument made it; setupStory relies on that.
StoryDocument sceneStory(const QByteArray &special = "{\"id\":\"gust\",\"label\":\"Gust\",\"maxUses\":1}")
{
    StoryDocument story = storyDocument(u"story-1"_s);
    if (!special.isEmpty())
        story.facts.special = json::decode<JSONValue>(special);
    return story;
}

StoryDocument withHistory(const StoryDocument &story)
{
    // The history is begun at the story's present end and holds no events yet. That is why
    // historyEdits and setupEditsWithAHistory can expect exactly one event after one save.
    return createEditHistoryAtFrontier(story, u"HISTORY-1"_s);
}

// Clearing the scenes and setting the draft flag sends the character edits down their other path:
// they change the starting facts and the authored cast instead of the latest scene. Values that
// need an opening scene, such as personal state of the player or a Guard topic, are refused on
// such a story.
StoryDocument setupStory()
{
    StoryDocument story = sceneStory({});
    story.scenes.clear();
    story.draft = true;
    return story;
}

// A story without a history, or with one whose events member is not an array, reads as having no
// events. Callers can therefore count without asking first: in specialSettingsSaved the count
// before the save is 0 for a legacy story.
const JSONValue::Array &historyEvents(const StoryDocument &story)
{
    // The function returns a reference, so the empty case needs an array that outlives the call.
    static const JSONValue::Array none;
    const JSONValue::Object *history = jsonObjectMember(story.extensions, editHistoryKey());
    const JSONValue::Array *events = history ? history->value(u"events"_s).arrayValue() : nullptr;
    return events ? *events : none;
}

// Steps one level into a JSON value. A value that is not an object, an absent key and a member
// that is not an object all give the same empty object, so a contains() on the result is simply
// false. Calls can be nested to go deeper, as historyEdits does for the profile patches.
const JSONValue::Object &objectAt(const JSONValue &value, const QString &key)
{
    static const JSONValue::Object none;
    const JSONValue::Object *object = value.objectValue();
    const JSONValue::Object *member = object ? object->value(key).objectValue() : nullptr;
    return member ? *member : none;
}

// Lists the chunk names in file order by walking the PNG layout without checking any checksum. The
// walk starts at 8, past the signature. It takes the data it is given to be a PNG.
QStringList pngChunkTypes(const QByteArray &png)
{
    QStringList types;
    qsizetype at = 8;
    // Eight bytes must remain for a chunk's length and name. A length that points past the end
    // moves the position beyond the size, and the loop stops there.
    while (at + 8 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        types.append(QString::fromLatin1(png.mid(at + 4, 4)));
        // The stored length counts the data alone, so the four bytes each of length, name and
        // checksum are added. The header chunk has 13 bytes of data: from 8 the walk goes on to 8
        // + 12 + 13 = 33. The cast comes before the addition so that a huge length cannot wrap in
        // 32 bits.
        at += 12 + qsizetype(length);
    }
    return types;
}

// A private library that keeps the pictures given, recording what is stored and removed, and
// failing saves or removals when told.
class RecordingStore final : public StoryLibraryStoring {
public:
    // The inner library is shared with the fixture, which reads it directly. What the tests look
    // up there is thus not affected by the failure switches of this wrapper.
    explicit RecordingStore(std::shared_ptr<PrivateStoryLibraryStore> inner)
        : m_inner(std::move(inner))
    {}

    // Both lists keep the order of the calls. A picture enters the stored list after the library
    // has taken it, while a removal is noted as soon as it is asked for, even if it then fails.
    QList<QUrl> stored;
    QList<QUrl> removed;
    bool failSaves = false;
    bool failRemovals = false;

    QList<StoryDocument> loadStories() override { return m_inner->loadStories(); }
    void save(const StoryDocument &document) override
    {
        // The refusal comes before the inner save, so the library still holds the former document
        // and Untouched can compare against it.
        if (failSaves)
            throw StoryTransferError::invalid(u"The disk is full."_s);
        m_inner->save(document);
    }
    void deleteStory(const QString &storyID) override { m_inner->deleteStory(storyID); }
    // The arguments are taken by value because this is a coroutine: they have to stay alive in its
    // frame while it waits, whatever the caller does with its own. If the inner store throws, the
    // co_await passes the error on and nothing is recorded.
    QCoro::Task<QUrl> storeIllustration(GeneratedImage image, QString storyID, QString sceneID) override
    {
        const QUrl url = co_await m_inner->storeIllustration(std::move(image), std::move(storyID), std::move(sceneID));
        stored.append(url);
        co_return QUrl(url);
    }
    void removeMedia(const QUrl &url, const QString &storyID) override
    {
        // The address is noted and the picture really removed before the switch is looked at. A
        // removal that reports failure therefore still counts, which lets
        // aLaterFailureRemovesTheStoredPortrait expect two removals after its second failing edit.
        removed.append(url);
        m_inner->removeMedia(url, storyID);
        if (failRemovals)
            throw StoryTransferError::invalid(u"The picture could not be removed."_s);
    }
    void eraseAll() override { m_inner->eraseAll(); }
    std::optional<QByteArray> mediaData(const QString &reference) const override
    {
        return m_inner->mediaData(reference);
    }
    std::optional<QUrl> mediaFileURL(const QString &path, const QString &storyID) const override
    {
        return m_inner->mediaFileURL(path, storyID);
    }
    bool holdsStory(const QString &storyID) const override { return m_inner->holdsStory(storyID); }

private:
    std::shared_ptr<PrivateStoryLibraryStore> m_inner;
};

// The coordinator over the test's checks and a recording private library.
struct EditsFixture {
    // The order of these members matters: they are initialised as declared, and the recording
    // store is built from the library above it. Swapping the two would hand the store a pointer
    // that is not yet set.
    CoordinatorHarness harness;
    // The conversion given to the library hands back the picture's own bytes, or none if it has no
    // data. A chunk missing from a stored picture was therefore not dropped by this step but
    // earlier, when the portrait was read.
    std::shared_ptr<PrivateStoryLibraryStore> library = std::make_shared<PrivateStoryLibraryStore>(
        [](GeneratedImage image) -> QCoro::Task<QByteArray> { co_return image.data.value_or(QByteArray()); });
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>(library);

    // The store and the checks go into the configuration before loaded() is called, since
    // coordinator() hands out what exists after that call. The harness and the recording store use
    // one and the same library. An empty list of stories leaves nothing selected.
    explicit EditsFixture(const QList<StoryDocument> &stories, StoryChecks checks = blockingChecks())
    {
        harness.library = library;
        harness.configuration.store = store;
        harness.configuration.checks = std::move(checks);
        harness.loaded(stories);
    }

    StoryCoordinator &coordinator() { return *harness.coordinator; }
    // Reads the library and not the coordinator's list, so a test sees what was really saved.
    // Without a match it gives a default document, which also makes two lookups of an absent story
    // compare equal.
    StoryDocument stored(const QString &id = u"story-1"_s)
    {
        for (const StoryDocument &story : library->loadStories()) {
            if (story.id == id)
                return story;
        }
        return {};
    }
    // Finds a character by the source name, which is __you__ for the player. The presentation is
    // taken afresh at each call, so a draft made from it starts from the last saved state.
    StoryCharacterPresentation character(const QString &sourceName)
    {
        for (const StoryCharacterPresentation &c : coordinator().castPresentations()) {
            if (c.sourceName == sourceName)
                return c;
        }
        // An empty presentation would only show up later as a refused or ineffective edit; the
        // warning puts the mistyped or missing name into the test log.
        qWarning() << "no character" << sourceName;
        return {};
    }
    // The revision is read at the moment of the call, so an edit sent this way is not refused for
    // an old revision. Tests about stale owners call saveCharacterEdit themselves with the
    // revision they want.
    bool saveEdit(const StoryCharacterEditDraft &draft)
    {
        return await(coordinator().saveCharacterEdit(draft, coordinator().workspaceRevision()));
    }
    QString editFailure(const StoryCharacterEditDraft &draft)
    {
        return messageOf([&] { saveEdit(draft); });
    }
};

// Everything a refused action must leave as it was.
struct Untouched {
    // Take this snapshot after the setup and right before the action. It holds the stored story-1,
    // the coordinator's list and the workspace revision. Pictures are not part of it; the portrait
    // tests compare the lists of the recording store for those.
    StoryDocument stored;
    QList<StoryDocument> documents;
    QUuid revision;

    explicit Untouched(EditsFixture &fixture)
        : stored(fixture.stored())
        , documents(fixture.coordinator().documents())
        , revision(fixture.coordinator().workspaceRevision())
    {}
    // The revision is compared as well as the contents, so a write that puts back equal data but
    // counts as a change is noticed. A refusal must also have ended the busy state, or the
    // workspace would stay locked after the error.
    bool holds(EditsFixture &fixture) const
    {
        return fixture.stored() == stored && fixture.coordinator().documents() == documents
               && fixture.coordinator().workspaceRevision() == revision && !fixture.coordinator().isTransferring();
    }
};

} // namespace

// The class has no fields and its slots build what they need as locals, so no slot depends on the
// one before it. The background pool is shared by the whole process, which is why the two tests
// that occupy its threads give them back. Qt Test pairs a function ending in _data with the slot
// of the same name, and the column types must match those fetched there.
class TestStoryCoordinatorEdits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The getters over a replayed state the test gives.
    void specialGetters_data()
    {
        QTest::addColumn<QByteArray>("special"); // empty: no Special
        QTest::addColumn<QByteArray>("status");  // empty: no status
        QTest::addColumn<QString>("label");      // empty: none
        QTest::addColumn<QString>("statusText"); // empty: none
        QTest::addColumn<bool>("canUse");
        // The spaces around the label show that it is trimmed, as the rows expect plain Gust. The
        // empty description must leave no dash behind.
        const QByteArray gust = "{\"id\":\"gust\",\"label\":\" Gust \",\"desc\":\"\"}";
        const QByteArray ready = "{\"ok\":true,\"available\":true,\"remaining\":2,\"reason\":\"\"}";
        // Without a Special the scripts never call it available.
        QTest::newRow("no Special") << QByteArray() << QByteArray("{\"ok\":true,\"reason\":\"\"}") << QString()
                                    << QString() << false;
        QTest::newRow("no status") << gust << QByteArray() << u"Gust"_s << QString() << false;
        // A label made of spaces counts as none, and the description does not take its place. The
        // status text and the permission to use the Special do not depend on the label.
        QTest::newRow("blank label") << QByteArray("{\"label\":\"  \",\"desc\":\"Wind\"}") << ready << QString()
                                     << u"2 uses left"_s << true;
        QTest::newRow("label and description") << QByteArray("{\"label\":\"Gust\",\"desc\":\" Wind \"}") << ready
                                               << u"Gust — Wind"_s << u"2 uses left"_s << true;
        // All three possible messages apply in this row: a pending receipt, no uses left and a
        // reason. The pending one has to win, because the user must undo before anything else
        // helps.
        QTest::newRow("pending before no uses")
            << gust << QByteArray("{\"ok\":true,\"pending\":true,\"remaining\":0,\"reason\":\"r\"}") << u"Gust"_s
            << u"This frontier has no acknowledged receipt. Undo it before continuing."_s << false;
        // With 0 remaining, the text that points to the settings replaces the shorter reason from
        // the status. The next row has uses remaining, so there the reason is shown instead of a
        // count.
        QTest::newRow("no uses before the reason")
            << gust << QByteArray("{\"ok\":true,\"remaining\":0,\"reason\":\"No Special uses remain.\"}") << u"Gust"_s
            << u"No Special uses remain. Open Story Actions → Special settings to refill."_s << false;
        QTest::newRow("reason") << gust
                                << QByteArray("{\"ok\":true,\"remaining\":3,\"reason\":\"The Special is cooling down "
                                              "for 1 more turn.\"}")
                                << u"Gust"_s << u"The Special is cooling down for 1 more turn."_s << false;
        // No remaining member means no limit, which is different from 0. The row after it checks
        // the singular form and leaves out the reason, which then reads as empty.
        QTest::newRow("unlimited") << gust << QByteArray("{\"ok\":true,\"available\":true,\"reason\":\"\"}")
                                   << u"Gust"_s << u"Unlimited uses"_s << true;
        QTest::newRow("one use") << gust << QByteArray("{\"ok\":true,\"available\":true,\"remaining\":1}") << u"Gust"_s
                                 << u"1 use left"_s << true;
    }

    void specialGetters()
    {
        QFETCH(QByteArray, special);
        QFETCH(QByteArray, status);
        QFETCH(QString, label);
        QFETCH(QString, statusText);
        QFETCH(bool, canUse);
        StoryChecks checks = blockingChecks();
        // The replay gives a ready-made state and ignores the story. The story itself does have a
        // Special, yet the first row expects none, so the getters are shown to read the replayed
        // state and not the facts.
        checks.mechanics = [special, status](const StoryDocument &) -> std::optional<StoryMechanicsState> {
            StoryMechanicsState state;
            if (!special.isEmpty())
                state.special = json::decode<JSONValue>(special);
            // Without a status the optional stays unset. Filling in a default one here would turn
            // the row without a status into a status whose flags are all false.
            if (!status.isEmpty()) {
                StorySpecialStatus value;
                const QJsonObject object = QJsonDocument::fromJson(status).object();
                value.ok = object.value(u"ok"_s).toBool();
                value.pending = object.value(u"pending"_s).toBool();
                value.available = object.value(u"available"_s).toBool();
                value.reason = object.value(u"reason"_s).toString();
                // toInteger() gives 0 for an absent member, which would make an unlimited Special
                // look used up. The count is therefore set only if the JSON names it.
                if (object.contains(u"remaining"_s))
                    value.remaining = object.value(u"remaining"_s).toInteger();
                state.specialStatus = value;
            }
            return state;
        };
        EditsFixture fixture({sceneStory()}, checks);
        StoryCoordinator &c = fixture.coordinator();
        QCOMPARE(c.specialRecord().has_value(), !special.isEmpty());
        QCOMPARE(c.specialLabel().value_or(QString()), label);
        QCOMPARE(c.specialStatusText().value_or(QString()), statusText);
        QCOMPARE(c.canUseSpecial(), canUse);
        // The same usable state must become unusable as soon as a generation runs. The step is
        // limited to rows that allow use, since in the others the answer is false already and
        // would prove nothing.
        if (canUse) {
            fixture.harness.probe().setGenerating(true);
            QVERIFY(!c.canUseSpecial());
        }
    }

    void withoutASelectedStoryTheGettersGiveNothing()
    {
        EditsFixture fixture({});
        QVERIFY(!fixture.coordinator().specialRecord());
        QVERIFY(!fixture.coordinator().specialLabel());
        QVERIFY(!fixture.coordinator().specialStatusText());
        QVERIFY(!fixture.coordinator().canUseSpecial());
    }

    void specialSettingsRefused_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QStringList>("texts"); // label, desc, uses, cooldown
        QTest::addColumn<bool>("refill");
        QTest::addColumn<bool>("track");
        QTest::addColumn<QString>("message");
        // The draft raises the limit from 1 to 3 on a story with a scene and no history. Saving
        // that would begin a history, so it needs the user's confirmation.
        QTest::newRow("legacy run unconfirmed")
            << true << QStringList{u"Gust"_s, QString(), u"3"_s, u"0"_s} << false << false
            << u"Confirm tracking future setup edits before saving limits on this legacy run."_s;
        QTest::newRow("blank label with a refill") << false << QStringList{u" "_s, QString(), u"1"_s, u"0"_s} << true
                                                   << false << u"Name the Special before requesting recovery."_s;
        QTest::newRow("counts") << false << QStringList{u"Gust"_s, QString(), u"1.5"_s, u"0"_s} << false << false
                                << u"Uses and cooldown must be whole numbers from 0 to 9999."_s;
        // The label is an acceptable one for the draft, and the story has a history, so nothing
        // refuses the save before the edited story reaches the continuation check.
        QTest::newRow("the continuation check") << false << QStringList{u"Blocked"_s, QString(), u"1"_s, u"0"_s}
                                                << false << false << u"The first reason. The second reason."_s;
    }

    void specialSettingsRefused()
    {
        QFETCH(bool, legacy);
        QFETCH(QStringList, texts);
        QFETCH(bool, refill);
        QFETCH(bool, track);
        QFETCH(QString, message);
        EditsFixture fixture({legacy ? sceneStory() : withHistory(sceneStory())});
        StoryCoordinator &c = fixture.coordinator();
        const Untouched before(fixture);
        StorySpecialEditDraft draft(c.specialRecord());
        // The four texts are assigned by position, so a row's list must have exactly this order
        // and four entries. Everything else in the draft comes from the current record.
        std::tie(draft.label, draft.desc, draft.uses, draft.cooldown) =
            std::tuple(texts[0], texts[1], texts[2], texts[3]);
        draft.refill = refill;
        draft.trackFutureEdits = track;
        QString summary = message;
        // The last row's message serves as a marker. This save reports the summary of the whole
        // report, so the expected text is made from the same two reasons that blockingChecks
        // gives. Character edits are compared with the joined reasons directly.
        if (message.startsWith(u"The first"_s)) {
            StoryCompatibilityReport report;
            report.add({u"unsupported"_s, QString(), std::nullopt, u"The first reason."_s});
            report.add({u"unsupported"_s, QString(), std::nullopt, u"The second reason."_s});
            summary = report.summary();
        }
        QCOMPARE(messageOf([&] { await(c.saveSpecialSettings(draft, c.workspaceRevision())); }), summary);
        QVERIFY(before.holds(fixture));
    }

    // Nothing to save writes nothing, even where a change would need confirming; a stale
    // editor is refused first.
    void unchangedSpecialDraft()
    {
        EditsFixture fixture({sceneStory()});
        StoryCoordinator &c = fixture.coordinator();
        const Untouched before(fixture);
        // A draft opened on the current record and left alone equals it. Saving it succeeds
        // without confirmation although the story is legacy, which shows that the comparison comes
        // before the question about tracking.
        StorySpecialEditDraft draft(c.specialRecord());
        draft.trackFutureEdits = false;
        QVERIFY(await(c.saveSpecialSettings(draft, c.workspaceRevision())));
        QVERIFY(before.holds(fixture));
        // The draft is still the unchanged one that was just accepted. A revision that does not
        // match is refused all the same, so the owner is checked before the draft is compared; the
        // running generation below is tested in the same way.
        QCOMPARE(messageOf([&] { await(c.saveSpecialSettings(draft, QUuid::createUuid())); }),
                 StoryTransferError::staleOwner().message());
        fixture.harness.probe().setGenerating(true);
        QCOMPARE(messageOf([&] { await(c.saveSpecialSettings(draft, c.workspaceRevision())); }),
                 u"Finish generation and acknowledged cleanup before changing this story."_s);
    }

    void specialSettingsSaved_data()
    {
        QTest::addColumn<QByteArray>("special");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("refill");
        QTest::addColumn<QStringList>("effects"); // the effect keys of the new events, in order
        QTest::newRow("legacy, limits changed") << QByteArray("{\"id\":\"gust\",\"label\":\"Gust\",\"maxUses\":1}")
                                                << true << u"Gust"_s << false << QStringList{u"setup"_s};
        QTest::newRow("legacy, limits changed and refilled")
            << QByteArray("{\"id\":\"gust\",\"label\":\"Gust\",\"maxUses\":1}") << true << u"Gust"_s << true
            << QStringList{u"setup"_s, u"specialRecovery"_s};
        // The record spells out the description and the cooldown with the values an untouched
        // draft would save. Nothing in the definition differs then, and the refill is the only
        // event.
        QTest::newRow("history, a refill alone")
            << QByteArray("{\"id\":\"gust\",\"label\":\"Gust\",\"desc\":\"\",\"maxUses\":3,\"cooldownTurns\":0}")
            << false << u"Gust"_s << true << QStringList{u"specialRecovery"_s};
        // A recovery names the Special by its id, so one without an id first gets one through a
        // setup event. The limit goes from 1 to 3 here as well.
        QTest::newRow("history, a Special without id")
            << QByteArray("{\"label\":\"Gust\",\"maxUses\":1}") << false << u"Gust"_s << true
            << QStringList{u"setup"_s, u"specialRecovery"_s};
        QTest::newRow("history, the label cleared") << QByteArray("{\"id\":\"gust\",\"label\":\"Gust\",\"maxUses\":1}")
                                                    << false << QString() << false << QStringList{u"setup"_s};
    }

    void specialSettingsSaved()
    {
        QFETCH(QByteArray, special);
        QFETCH(bool, legacy);
        QFETCH(QString, label);
        QFETCH(bool, refill);
        QFETCH(QStringList, effects);
        StoryDocument story = sceneStory(special);
        // The capabilities are deliberately untidy: a number among the names, names out of order,
        // a further member and another version. The entry that the Special needs is present
        // already, so a second copy of it would show.
        story.extensions.insert(u"narvex.capabilities.v1"_s,
                                json::decode<JSONValue>("{\"requires\":[3,\"zeta\",\"special-turns-v1\"],\"note\":"
                                                        "\"kept\",\"version\":7}"));
        if (!legacy)
            story = withHistory(story);
        EditsFixture fixture({story});
        StoryCoordinator &c = fixture.coordinator();
        const QUuid revision = c.workspaceRevision();
        // Counted on the story before the save, so that mid() below leaves just the events this
        // save added. For a legacy story the count is 0 and all events of the new history are
        // looked at.
        const qsizetype eventsBefore = historyEvents(story).size();
        StorySpecialEditDraft draft(c.specialRecord());
        draft.label = label;
        // The row with a refill alone keeps the uses the draft was opened with, as typing there
        // could count as a changed limit. The other rows type 3 over a limit of 1.
        draft.uses = refill && !legacy && special.contains("\"maxUses\":3") ? draft.uses : u"3"_s;
        draft.refill = refill;
        draft.trackFutureEdits = legacy;
        QVERIFY(await(c.saveSpecialSettings(draft, revision)));
        QVERIFY(c.workspaceRevision() != revision);

        const StoryDocument saved = fixture.stored();
        QVERIFY(saved.extensions.contains(editHistoryKey()));
        const JSONValue::Array events = historyEvents(saved).mid(eventsBefore);
        QStringList kinds;
        // Events are told apart by the recovery effect alone: whatever lacks it is counted as a
        // setup change.
        for (const JSONValue &event : events)
            kinds.append(objectAt(event, u"effects"_s).contains(u"specialRecovery"_s) ? u"specialRecovery"_s
                                                                                      : u"setup"_s);
        QCOMPARE(kinds, effects);
        // An empty label removes the Special altogether, so there is no definition left to
        // compare.
        if (label.isEmpty()) {
            QVERIFY(!saved.facts.special);
        } else {
            const JSONValue::Object &definition = *saved.facts.special->objectValue();
            QCOMPARE(definition.value(u"label"_s), JSONValue(label));
            const QString id = *definition.value(u"id"_s).stringValue();
            // A Special that came without an id must get a valid UUID in capitals. The case is
            // checked separately because QUuid reads both and writes small letters itself.
            if (!special.contains("\"id\""))
                QVERIFY(QUuid::fromString(id).isNull() == false && id == id.toUpper());
            // The recovery is the last event, since it refers to the definition that the setup
            // event before it has put in place. Its id must be the saved one. A refill gives back
            // uses and leaves a running cooldown alone, hence the false for clearCooldown.
            if (refill) {
                const JSONValue::Object &recovery =
                    *objectAt(events.last(), u"effects"_s).value(u"specialRecovery"_s).objectValue();
                QCOMPARE(recovery.value(u"abilityId"_s), JSONValue(id));
                QCOMPARE(recovery.value(u"refill"_s), JSONValue(true));
                QCOMPARE(recovery.value(u"clearCooldown"_s), JSONValue(false));
                QCOMPARE(recovery.value(u"acknowledged"_s), JSONValue(true));
            }
        }
        // What remains is tidy: the number is gone, the names are sorted and occur once, the
        // version is 1, and the further member note is kept.
        QCOMPARE(
            JSONValue(*jsonObjectMember(saved.extensions, u"narvex.capabilities.v1"_s)),
            json::decode<JSONValue>("{\"note\":\"kept\",\"requires\":[\"special-turns-v1\",\"zeta\"],\"version\":1}"));
    }

    // A draft story without scenes needs no confirmation.
    void aStoryWithoutScenesSavesWithoutConfirmation()
    {
        StoryDocument story = setupStory();
        EditsFixture fixture({story});
        StoryCoordinator &c = fixture.coordinator();
        // The legacy row of specialSettingsRefused shows the refusal on a story that has a scene.
        // Here there is neither a scene nor a history, and the test leaves the tracking choice as
        // the draft sets it.
        StorySpecialEditDraft draft(c.specialRecord());
        draft.label = u"Gust"_s;
        QVERIFY(await(c.saveSpecialSettings(draft, c.workspaceRevision())));
        QCOMPARE(fixture.stored().facts.special->objectValue()->value(u"label"_s), JSONValue(u"Gust"_s));
    }

    // The current scene's edits.

    void nothingChangedWritesNothing()
    {
        EditsFixture fixture({sceneStory()});
        const Untouched before(fixture);
        // The spy is in place before the save. An unchanged draft has to return before the
        // coordinator becomes busy, so that the views are not told of a transfer that does
        // nothing.
        CoordinatorFieldSpy spy(fixture.coordinator());
        QVERIFY(fixture.saveEdit(StoryCharacterEditDraft(fixture.character(u"Mara"_s))));
        QVERIFY(before.holds(fixture));
        QCOMPARE(spy.count(StoryCoordinatorField::isTransferring), 0);
    }

    void legacyEdits_data()
    {
        QTest::addColumn<QString>("character");
        QTest::addColumn<QStringList>("typed"); // "scope|key|text"
        QTest::addColumn<QString>("list");
        QTest::addColumn<QByteArray>("entry");
        // The four lists differ in form. A bond entry has no axis, a personal axis names it, and
        // these two carry the cheat flag, while an entry from the player and a Guard topic do not.
        // The typed text becomes a JSON number, so 40 is expected without quotes.
        QTest::newRow("bond toward the player")
            << u"Mara"_s << QStringList{u"towardPlayer|bond|40"_s} << u"relationshipChanges"_s
            << QByteArray("{\"character\":\"Mara\",\"cheat\":true,\"op\":\"set\",\"value\":40}");
        QTest::newRow("a personal axis")
            << u"Mara"_s << QStringList{u"personal|mood|12"_s} << u"meterChanges"_s
            << QByteArray("{\"axis\":\"mood\",\"character\":\"Mara\",\"cheat\":true,\"op\":\"set\",\"value\":12}");
        QTest::newRow("from the player")
            << u"Mara"_s << QStringList{u"fromPlayer|trust|-5"_s} << u"playerRelationshipChanges"_s
            << QByteArray("{\"axis\":\"trust\",\"character\":\"Mara\",\"op\":\"set\",\"value\":-5}");
        QTest::newRow("a Guard topic") << u"__you__"_s << QStringList{u"topicGuard|Sea|40"_s} << u"guardChanges"_s
                                       << QByteArray("{\"character\":\"__you__\",\"op\":\"set\",\"scope\":\"Sea\","
                                                     "\"value\":40}");
    }

    // Without an edit history the value edits land in the latest scene.
    void legacyEdits()
    {
        QFETCH(QString, character);
        QFETCH(QStringList, typed);
        QFETCH(QString, list);
        QFETCH(QByteArray, entry);
        EditsFixture fixture({sceneStory()});
        StoryCharacterEditDraft draft(fixture.character(character));
        for (const QString &text : typed) {
            const QStringList parts = text.split(u'|');
            // The reference is bound to one of the draft's own maps, so the insert below changes
            // the draft itself. The last branch takes any scope that is not named before it, so a
            // mistyped scope in a row would end up among the Guard topics.
            QMap<QString, QString> &map = parts[0] == u"personal"_s       ? draft.personal
                                          : parts[0] == u"towardPlayer"_s ? draft.towardPlayer
                                          : parts[0] == u"fromPlayer"_s   ? draft.fromPlayer
                                                                          : draft.guardScopes;
            map.insert(parts[1], parts[2]);
        }
        QVERIFY(fixture.saveEdit(draft));
        const StoryDocument saved = fixture.stored();
        QVERIFY(!saved.extensions.contains(editHistoryKey()));
        // The list is compared as a whole: one entry and nothing beside it, in the last scene.
        QCOMPARE(saved.scenes.last().extensions.value(list),
                 JSONValue(JSONValue::Array{json::decode<JSONValue>(entry)}));
    }

    // A profile edit without a history goes through the policy into the latest scene.
    void legacyProfileEditAndPortraitRemoval()
    {
        EditsFixture fixture({sceneStory()});
        StoryCharacterEditDraft draft(fixture.character(u"Mara"_s));
        draft.profile.insert(u"role"_s, u"Keeper"_s);
        draft.removesPortrait = true;
        QVERIFY(fixture.saveEdit(draft));
        const JSONValue record = fixture.stored().scenes.last().extensions.value(u"narvex.characterEdits.v1"_s);
        // The compact form with sorted keys makes the searches below independent of spacing and
        // member order.
        const QByteArray text = json::encode(record, json::compactSortedForm);
        QVERIFY2(text.contains("\"role\":\"Keeper\""), text);
        // Removing a portrait clears the four keys together, so that no older reference or hash
        // brings the picture back.
        QVERIFY2(text.contains("\"clear\":[\"ref\",\"uploadRef\",\"portraitRef\",\"refHash\"]"), text);
    }

    // With an edit history every edit becomes one event.
    void historyEdits()
    {
        EditsFixture fixture({withHistory(sceneStory())});
        StoryCharacterEditDraft you(fixture.character(u"__you__"_s));
        // Three changes of different kinds go into one save: an axis, what the player wears and
        // the hair. They must come out as a single event, so that they stand or fall together.
        you.personal.insert(u"mood"_s, u"20"_s);
        you.profile.insert(u"wearing"_s, u"a coat"_s);
        you.profile.insert(u"hair"_s, u"short"_s);
        QVERIFY(fixture.saveEdit(you));
        const JSONValue::Array events = historyEvents(fixture.stored());
        QCOMPARE(events.size(), 1);
        const JSONValue::Object &effects = objectAt(events.last(), u"effects"_s);
        const JSONValue::Array &relationships = *effects.value(u"relationships"_s).arrayValue();
        QCOMPARE(relationships.size(), 1);
        // The entry names every scope, also those that were not touched, with empty set and clear
        // members. Only mood is set, and as a number.
        QCOMPARE(relationships[0],
                 json::decode<JSONValue>("{\"character\":\"__you__\",\"axes\":{\"set\":{\"mood\":20},\"clear\":[]},"
                                         "\"fromPlayer\":{\"set\":{},\"clear\":[]},\"guardScopes\":{\"set\":{},"
                                         "\"clear\":[]}}"));
        const JSONValue::Array &patches = *objectAt(JSONValue(effects), u"profiles"_s).value(u"edits"_s).arrayValue();
        // The profile scope plans first, the live scope second.
        QCOMPARE(patches.size(), 2);
        QCOMPARE(objectAt(patches[0], u"set"_s), (JSONValue::Object{{u"hair"_s, JSONValue(u"short"_s)}}));
        QCOMPARE(objectAt(patches[1], u"set"_s), (JSONValue::Object{{u"wearing"_s, JSONValue(u"a coat"_s)}}));
        // The scenes themselves are as they were: the history carries the edit.
        QVERIFY(fixture.stored().scenes == sceneStory().scenes);
    }

    void aFailedContinuationCheckSavesNothing()
    {
        EditsFixture fixture({sceneStory()});
        const Untouched before(fixture);
        StoryCharacterEditDraft draft(fixture.character(u"Mara"_s));
        // The role is valid as a profile edit. The refusal comes from the continuation check,
        // which sees the story with the edit already applied to it.
        draft.profile.insert(u"role"_s, u"Blocked"_s);
        QCOMPARE(fixture.editFailure(draft), u"The first reason. The second reason."_s);
        QVERIFY(before.holds(fixture));
    }

    void refusedBeforeAnythingRuns_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        const QString stale = StoryTransferError::staleOwner().message();
        QTest::newRow("another character id") << u"id"_s << stale;
        QTest::newRow("another source name") << u"name"_s << stale;
        QTest::newRow("a stale revision") << u"revision"_s << stale;
        QTest::newRow("a bad number") << u"number"_s << u"Enter a finite number for Mood."_s;
        QTest::newRow("busy") << u"busy"_s
                              << u"Finish generation and acknowledged cleanup before changing this story."_s;
    }

    void refusedBeforeAnythingRuns()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        EditsFixture fixture({sceneStory()});
        const Untouched before(fixture);
        StoryCharacterEditDraft draft(fixture.character(u"Mara"_s));
        // The draft starts as one that would be saved, and each row then spoils a single thing, so
        // the message can only stem from that. An id or a source name that does not fit the
        // character counts as a stale owner, just as an old revision does.
        draft.profile.insert(u"role"_s, u"Keeper"_s);
        QUuid revision = fixture.coordinator().workspaceRevision();
        if (change == u"id"_s)
            draft.characterID = u"character-0"_s;
        else if (change == u"name"_s)
            draft.sourceName = u"Maria"_s;
        else if (change == u"revision"_s)
            revision = QUuid::createUuid();
        else if (change == u"number"_s)
            draft.personal.insert(u"mood"_s, u"abc"_s);
        if (change == u"busy"_s)
            fixture.harness.probe().setGenerating(true);
        QCOMPARE(messageOf([&] { await(fixture.coordinator().saveCharacterEdit(draft, revision)); }), message);
        // The generation is ended again before the comparison, so that the workspace is looked at
        // in the same situation in which the snapshot was taken.
        if (change == u"busy"_s)
            fixture.harness.probe().setGenerating(false);
        QVERIFY(before.holds(fixture));
    }

    // Portraits.

    void portraitStoredWithoutMetadata()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"face.png"_s);
        // A real picture gets two kinds of metadata chunk added, so their absence after the save
        // is the work of the portrait reading and not of the source.
        const QByteArray tagged = withPNGChunk(withPNGChunk(pngImage(16, 16), pngChunk("tEXt", "prompt\0secret")),
                                               pngChunk("tIME", QByteArray(7, '\1')), true);
        writeFile(path, tagged);
        EditsFixture fixture({sceneStory()});
        StoryCharacterEditDraft draft(fixture.character(u"Mara"_s));
        draft.portraitFileURL = QUrl::fromLocalFile(path);
        draft.removesPortrait = true; // a new file wins: only "ref" is set
        QVERIFY(fixture.saveEdit(draft));
        const QByteArray text =
            json::encode(fixture.stored().scenes.last().extensions.value(u"narvex.characterEdits.v1"_s));
        // The reference is cut out of the encoded record, from its prefix up to the closing quote.
        // That avoids depending on where in the record it stands.
        const qsizetype at = text.indexOf("private-story-media:");
        QVERIFY2(at > 0, text);
        // The removal lists uploadRef among the keys it clears, so its absence shows that the
        // removal was not carried out next to the new picture.
        QVERIFY2(!text.contains("uploadRef"), text);
        const QString reference = QString::fromUtf8(text.mid(at, text.indexOf('"', at) - at));
        const std::optional<QByteArray> png = fixture.library->mediaData(reference);
        QVERIFY(png);
        const QStringList chunks = pngChunkTypes(*png);
        // Finding the header first also confirms that the walk over the chunks works; otherwise
        // the loop below could pass on a list that is merely wrong.
        QCOMPARE(chunks.first(), u"IHDR"_s);
        for (const char *dropped : {"eXIf", "tEXt", "zTXt", "iTXt", "tIME"})
            QVERIFY2(!chunks.contains(QString::fromLatin1(dropped)), dropped);
    }

    void portraitFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        const QString tooLarge = u"Choose a portrait no larger than 25 MiB."_s;
        // 25 MiB are 25 × 1024 × 1024 = 26,214,400 bytes. A file of exactly this size must get
        // past the size check, which is seen from its different message: the complaint is about
        // the image. One byte more is refused for its size.
        QTest::newRow("exactly 25 MiB is read") << u"limit"_s
                                                << u"An image is invalid, animated, or exceeds the 16 "
                                                   "megapixel/8192-side limit."_s;
        QTest::newRow("one byte more") << u"over"_s << tooLarge;
        // Anything that is not a plain file gets the message about the size, and so does a missing
        // one. The link points to a small valid picture, so it is refused for being a link.
        QTest::newRow("a folder") << u"folder"_s << tooLarge;
        QTest::newRow("a symbolic link") << u"link"_s << tooLarge;
        QTest::newRow("missing") << u"missing"_s << tooLarge;
        QTest::newRow("PNG over 6 MiB") << u"big"_s << u"An image exceeds the permitted byte limit."_s;
    }

    void portraitFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir folder;
        QString path = folder.filePath(u"portrait"_s);
        if (kind == u"limit"_s || kind == u"over"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is first stretched to its full length and then overwritten from the start,
            // so the length stays exact. The 33 bytes are the signature and the header chunk, 8 +
            // 25. The header claims 9000 × 9000, which is 81 million pixels and too long on each
            // side.
            QVERIFY(file.resize(26'214'400 + (kind == u"over"_s ? 1 : 0)));
            // The content is an image's header followed by zeros: read, then refused as an image.
            file.write(monochromePNG(9000, 9000).first(33));
        } else if (kind == u"folder"_s) {
            QVERIFY(QDir(folder.path()).mkdir(u"portrait"_s));
        } else if (kind == u"link"_s) {
            writeFile(folder.filePath(u"real.png"_s), pngImage(8, 8));
            QVERIFY(QFile::link(folder.filePath(u"real.png"_s), path));
        } else if (kind == u"big"_s) {
            // Noise hardly compresses without loss. As a PNG the picture has about 1600 × 1600 × 3
            // = 7,680,000 bytes of colour, above 6 MiB, which is 6,291,456. The fixed seed gives
            // the same picture in each run.
            QImage noise(1600, 1600, QImage::Format_RGB32);
            quint32 seed = 12345;
            for (int y = 0; y < noise.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(noise.scanLine(y));
                for (int x = 0; x < noise.width(); ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    // The upper 24 bits of the seed become the colour, and the top byte makes the
                    // pixel opaque. The unsigned multiplication above may wrap, which is well
                    // defined.
                    line[x] = 0xff000000u | (seed >> 8);
                }
            }
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            QVERIFY(buffer.open(QIODevice::WriteOnly) && noise.save(&buffer, "jpeg", 100));
            // The JPEG must stay below the limit for the file, or the test would meet the other
            // message and say nothing about the PNG made from it.
            QVERIFY(jpeg.size() < 26'214'400);
            writeFile(path, jpeg);
        }
        QCOMPARE(messageOf([&] { StoryCoordinator::readPortraitPNG(QUrl::fromLocalFile(path)); }), message);
    }

    // On disk the edited story is written off the interface thread before the list shows it:
    // once the save returns the file holds what is listed. A write the disk refuses fails the
    // edit and leaves the list as it was.
    void anEditOnDiskIsWrittenBeforeItIsListed()
    {
        QTemporaryDir folder;
        StoryLibraryStore::Configuration disk;
        disk.rootDirectory = folder.filePath(u"Stories"_s);
        const auto library = std::make_shared<StoryLibraryStore>(disk);
        library->save(sceneStory());
        CoordinatorHarness harness;
        harness.configuration.store = library;
        harness.configuration.checks = blockingChecks();
        StoryCoordinator &coordinator = harness.make();
        await(coordinator.loadLibrary());
        // Each edit builds its draft anew after settle(), because a save before it may have
        // changed both the character and the revision. With an old draft the second edit could be
        // refused as stale and not reach the disk at all.
        const auto edit = [&](const QString &role) {
            harness.settle();
            StoryCharacterPresentation mara;
            for (const StoryCharacterPresentation &c : coordinator.castPresentations()) {
                if (c.sourceName == u"Mara"_s)
                    mara = c;
            }
            StoryCharacterEditDraft draft(mara);
            draft.profile.insert(u"role"_s, role);
            return await(coordinator.saveCharacterEdit(draft, coordinator.workspaceRevision()));
        };

        QVERIFY(edit(u"Guide"_s));
        QCOMPARE(library->loadStories(), coordinator.documents());
        // Without this line the comparison above would also hold if the edit had changed neither
        // the file nor the list.
        QVERIFY(!(coordinator.documents().first() == sceneStory()));

        // The story's file is a folder now, which no rename replaces.
        const QString file = library->storyFilePath(coordinator.documents().first().id);
        QVERIFY(QFile::remove(file));
        writeFile(file + u"/inside"_s, "in the way");
        const QList<StoryDocument> before = coordinator.documents();
        // The text depends on the disk's own error, so the test asks only that there is one.
        QVERIFY(!messageOf([&] { edit(u"Keeper"_s); }).isEmpty());
        QCOMPARE(coordinator.documents(), before);
        QVERIFY(!coordinator.isTransferring());
    }

    // A portrait stored on the way is removed again when the edit then fails.
    void aLaterFailureRemovesTheStoredPortrait()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath(u"face.png"_s), pngImage(8, 8));
        EditsFixture fixture({sceneStory()});
        const Untouched before(fixture);
        StoryCharacterEditDraft draft(fixture.character(u"Mara"_s));
        draft.portraitFileURL = QUrl::fromLocalFile(folder.filePath(u"face.png"_s));
        draft.profile.insert(u"role"_s, u"Blocked"_s);
        QCOMPARE(fixture.editFailure(draft), u"The first reason. The second reason."_s);
        QVERIFY(before.holds(fixture));
        // The picture was stored before the check refused the story, so exactly one had to be
        // taken back. The address removed must be the stored one, and the library no longer
        // answers for it.
        QCOMPARE(fixture.store->stored.size(), 1);
        QCOMPARE(fixture.store->removed, fixture.store->stored);
        QVERIFY(!fixture.library->mediaData(fixture.store->stored.first().toString()));

        // A failing save, and a failing removal, end the same way with the save's error.
        fixture.store->failSaves = true;
        // With both switches on, the clean-up throws while the save's error is on its way. The
        // user must still be told of the full disk, since that is what stopped the edit.
        fixture.store->failRemovals = true;
        draft.profile.insert(u"role"_s, u"Guide"_s);
        QCOMPARE(fixture.editFailure(draft), u"The disk is full."_s);
        QVERIFY(before.holds(fixture));
        QCOMPARE(fixture.store->removed.size(), 2);
    }

    // The workspace changed while the portrait was read.
    void aStaleOwnerWhileReadingStoresNothing()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath(u"face.png"_s), pngImage(8, 8));
        EditsFixture fixture({sceneStory()});
        StoryCharacterEditDraft draft(fixture.character(u"Mara"_s));
        draft.portraitFileURL = QUrl::fromLocalFile(folder.filePath(u"face.png"_s));
        // The portrait is read on the background pool: with every thread of it held, the read waits
        // until the workspace has changed, however fast the machine.
        QThreadPool &pool = *backgroundWorkPool();
        // The semaphore is shared with the waiting jobs, so it stays alive until the last of them
        // has left acquire(), even if the test function has returned by then.
        const auto held = std::make_shared<QSemaphore>();
        const int threads = pool.maxThreadCount();
        for (int n = 0; n < threads; ++n)
            pool.start([held] { held->acquire(); });
        // The call runs up to its first wait and then returns the unfinished task. The revision
        // passed is the one valid now, and the workspace is busy from this moment.
        QCoro::Task<bool> saving =
            fixture.coordinator().saveCharacterEdit(draft, fixture.coordinator().workspaceRevision());
        QVERIFY(fixture.coordinator().isTransferring());
        fixture.coordinator().invalidateCaches(); // what a library reload or another save does
        held->release(threads);
        // The snapshot is taken after the caches were dropped, as that gives the workspace a new
        // revision. One taken earlier would differ for that reason alone.
        const Untouched before(fixture);
        QCOMPARE(messageOf([&] { await(std::move(saving)); }), StoryTransferError::staleOwner().message());
        QVERIFY(before.holds(fixture));
        QVERIFY(fixture.store->stored.isEmpty());
    }

    // An edit's work runs off the interface thread: meanwhile the workspace reads as busy, and a
    // result made for a revision that has gone is dropped, nothing stored.
    void aSaveMadeStaleWhileItsWorkRunsIsDropped_data()
    {
        QTest::addColumn<bool>("special");
        QTest::newRow("a character edit") << false;
        QTest::newRow("Special settings") << true;
    }
    void aSaveMadeStaleWhileItsWorkRunsIsDropped()
    {
        QFETCH(bool, special);
        EditsFixture fixture({sceneStory()});
        StoryCoordinator &c = fixture.coordinator();
        StoryCharacterEditDraft edit(fixture.character(u"Mara"_s));
        edit.profile.insert(u"role"_s, u"Keeper"_s);
        StorySpecialEditDraft settings(c.specialRecord());
        settings.label = u"Gust"_s;
        settings.uses = u"2"_s;
        // The limit changes from 1 to 2 on a story without a history. Without this confirmation
        // the save would be refused for that, and not for being stale.
        settings.trackFutureEdits = true;
        // With every thread of the background pool held, the work waits until the workspace has
        // changed, however fast the machine.
        QThreadPool &pool = *backgroundWorkPool();
        const auto held = std::make_shared<QSemaphore>();
        const int threads = pool.maxThreadCount();
        for (int n = 0; n < threads; ++n)
            pool.start([held] { held->acquire(); });
        // Both drafts are ready, but only the save chosen by the row is started. They share the
        // way the work is handed to the pool and the check of the revision after it.
        QCoro::Task<bool> saving = special ? c.saveSpecialSettings(settings, c.workspaceRevision())
                                           : c.saveCharacterEdit(edit, c.workspaceRevision());
        QVERIFY(c.isTransferring());
        QVERIFY(!c.isIdle());
        QVERIFY(!c.canEditSelectedStory());
        c.invalidateCaches(); // what a library reload or another save does
        held->release(threads);
        const Untouched before(fixture);
        QCOMPARE(messageOf([&] { await(std::move(saving)); }), StoryTransferError::staleOwner().message());
        QVERIFY(before.holds(fixture));
        QVERIFY(!c.isTransferring());
    }

    // The starting setup of a story without scenes.

    void protagonistSetup()
    {
        QTemporaryDir folder;
        writeFile(folder.filePath(u"face.png"_s), pngImage(8, 8));
        EditsFixture fixture({setupStory()});
        StoryCharacterEditDraft draft(fixture.character(u"__you__"_s));
        draft.profile.insert(u"look"_s, u"tall"_s);
        draft.profile.insert(u"gender"_s, u"woman"_s);
        draft.profile.insert(u"hair"_s, u"red"_s);
        draft.portraitFileURL = QUrl::fromLocalFile(folder.filePath(u"face.png"_s));
        QVERIFY(fixture.saveEdit(draft));
        StoryDocument saved = fixture.stored();
        // Look and gender have fields of their own in the facts. The other profile keys go to the
        // extensions under a name beginning with protagonist, so hair becomes protagonistHair, and
        // look must not be written there a second time.
        QCOMPARE(saved.facts.protagonistLook, u"tall"_s);
        QCOMPARE(saved.facts.protagonistGender, u"woman"_s);
        QCOMPARE(saved.facts.extensions.value(u"protagonistHair"_s), JSONValue(u"red"_s));
        QVERIFY(saved.facts.extensions.value(u"protagonistRef"_s).stringValue()->startsWith(u"private-story-media:"_s));
        QVERIFY(!saved.facts.extensions.contains(u"protagonistLook"_s));

        StoryCharacterEditDraft clearing(fixture.character(u"__you__"_s));
        clearing.profile.insert(u"look"_s, QString());
        clearing.profile.insert(u"gender"_s, QString());
        QVERIFY(fixture.saveEdit(clearing));
        saved = fixture.stored();
        QCOMPARE(saved.facts.protagonistLook, QString());
        QCOMPARE(saved.facts.protagonistGender, QString());

        StoryCharacterPresentation shown = fixture.character(u"__you__"_s);
        // The axis is put into the presentation by hand, so that the draft knows mood with the
        // value 5. Typing 10 is then a real change, and the refusal is about the missing opening
        // scene.
        shown.personal = {StoryAxisPresentation{u"mood"_s, u"Mood"_s, 5, 0, 100, true}};
        StoryCharacterEditDraft personal(shown);
        personal.personal.insert(u"mood"_s, u"10"_s);
        const Untouched before(fixture);
        QCOMPARE(fixture.editFailure(personal), u"Set personal state after the opening scene."_s);
        QVERIFY(before.holds(fixture));
    }

    void castMemberSetup()
    {
        StoryDocument story = setupStory();
        story.extensions.insert(u"narvex.capabilities.v1"_s,
                                json::decode<JSONValue>("{\"requires\":[\"zeta\",\"alpha\"],\"other\":1}"));
        story.authorCast[0].axes.insert(u"mood"_s, JSONValue(30));
        EditsFixture fixture({story});
        const StoryCharacterPresentation mara = fixture.character(u"Mara"_s);
        // The authored member has no stored id at first. The save writes the id under which the
        // character was shown, so that later edits find the same one.
        QVERIFY(!story.authorCast[0].extensions.contains(u"tessary.characterID"_s));
        // The setup's axes are shown as the editor opened on them.
        StoryCharacterPresentation shown = mara;
        shown.personal = {StoryAxisPresentation{u"mood"_s, u"Mood"_s, 30, 0, 100, true}};
        StoryCharacterEditDraft draft(shown);
        draft.towardPlayer.insert(u"trust"_s, u"15"_s);
        // An empty text clears a value. For a personal axis of the setup the entry is removed from
        // the member, while a cleared relationship axis further down is kept as null.
        draft.personal.insert(u"mood"_s, QString());
        draft.profile.insert(u"age"_s, u"31"_s);
        QVERIFY(fixture.saveEdit(draft));
        StoryDocument saved = fixture.stored();
        const StoryCastMember &member = saved.authorCast[0];
        QCOMPARE(member.extensions.value(u"tessary.characterID"_s), JSONValue(mara.id));
        QCOMPARE(member.age, std::optional(JSONValue(u"31"_s)));
        QVERIFY(!member.axes.contains(u"mood"_s));
        QCOMPARE(saved.facts.extensions.value(u"startingRelationships"_s),
                 json::decode<JSONValue>(
                     "{\"version\":1,\"characters\":[{\"character\":\"Mara\",\"towardPlayer\":{\"trust\":15}}]}"));
        // The names are sorted with the newly needed one among them, and the version is set. The
        // member other is not kept here, unlike note when the Special is saved.
        QCOMPARE(saved.extensions.value(u"narvex.capabilities.v1"_s),
                 json::decode<JSONValue>("{\"requires\":[\"alpha\",\"starting-relationships-v1\",\"zeta\"],"
                                         "\"version\":1}"));

        // A cleared relationship axis stays as null; the other side is left alone.
        StoryCharacterPresentation relating = fixture.character(u"Mara"_s);
        relating.towardPlayer = {StoryAxisPresentation{u"trust"_s, u"Trust"_s, 15, -100, 100, true}};
        StoryCharacterEditDraft again(relating);
        again.towardPlayer.insert(u"trust"_s, QString());
        again.fromPlayer.insert(u"attraction"_s, u"-7"_s);
        QVERIFY(fixture.saveEdit(again));
        QCOMPARE(fixture.stored().facts.extensions.value(u"startingRelationships"_s),
                 json::decode<JSONValue>("{\"version\":1,\"characters\":[{\"character\":\"Mara\",\"towardPlayer\":{"
                                         "\"trust\":null},\"fromPlayer\":{\"attraction\":-7}}]}"));

        // An edit from the player alone leaves the other side as it was.
        StoryCharacterPresentation fromYou = fixture.character(u"Mara"_s);
        fromYou.fromPlayer = {StoryAxisPresentation{u"attraction"_s, u"Attraction"_s, -7, -100, 100, true}};
        StoryCharacterEditDraft third(fromYou);
        third.fromPlayer.insert(u"attraction"_s, u"-9"_s);
        QVERIFY(fixture.saveEdit(third));
        QCOMPARE(fixture.stored().facts.extensions.value(u"startingRelationships"_s),
                 json::decode<JSONValue>("{\"version\":1,\"characters\":[{\"character\":\"Mara\",\"towardPlayer\":{"
                                         "\"trust\":null},\"fromPlayer\":{\"attraction\":-9}}]}"));

        StoryCharacterEditDraft guard(fixture.character(u"Mara"_s));
        guard.guardScopes.insert(u"Sea"_s, u"10"_s);
        // The snapshot comes after the three successful saves, so the refused Guard topic is
        // measured against their result and not against the first story.
        const Untouched before(fixture);
        QCOMPARE(fixture.editFailure(guard), u"Set topic Guard after the opening scene."_s);
        QVERIFY(before.holds(fixture));
    }

    // With an edit history each effective setup change is one event.
    void setupEditsWithAHistory()
    {
        EditsFixture fixture({withHistory(setupStory())});
        StoryCharacterEditDraft draft(fixture.character(u"Mara"_s));
        draft.profile.insert(u"role"_s, u"Keeper"_s);
        QVERIFY(fixture.saveEdit(draft));
        QCOMPARE(historyEvents(fixture.stored()).size(), 1);
        // A fresh draft is taken after the first save. The second edit adds its own event and does
        // not replace the earlier one, so the count goes from 1 to 2.
        StoryCharacterEditDraft second(fixture.character(u"Mara"_s));
        second.profile.insert(u"hair"_s, u"grey"_s);
        QVERIFY(fixture.saveEdit(second));
        QCOMPARE(historyEvents(fixture.stored()).size(), 2);
        // Without scenes the edit is also written into the authored cast. This differs from
        // historyEdits, where the scenes stay as they were and the history alone carries the
        // change.
        QCOMPARE(fixture.stored().authorCast[0].extensions.value(u"hair"_s), JSONValue(u"grey"_s));
    }
};

// The macro supplies main() with an application object, which the awaited tasks need for their
// event loop. The moc file is included below because a class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_MAIN(TestStoryCoordinatorEdits)
#include "tst_StoryCoordinatorEdits.moc"
