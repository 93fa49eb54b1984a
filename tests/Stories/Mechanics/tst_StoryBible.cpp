/*
 * Feeds applyCanonChanges() with a scene's extensions and compares the resulting bible with the
 * expected one. Table rows start from one fact recorded in scene 3 and apply their changes as
 * scene 7, so an entry's ID and scene numbers tell whether it was added, updated or left alone.
 * The comparison covers the order of entries as well as their fields. Cutting of long texts is
 * tested apart, on an empty bible.
 */
#include "MechanicsFixtures.h"
#include "StoryBible.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Gives an active entry whose source and update scene are the same; rows change the copy for other
// cases. The values are positional, so their order has to follow the fields of StoryBibleEntry.
StoryBibleEntry entry(const char *id, const char *kind, const char *text, QStringList subjects = {},
                      std::int64_t scene = 3)
{
    return StoryBibleEntry{QString::fromUtf8(id),
                           QString::fromUtf8(kind),
                           QString::fromUtf8(text),
                           u"active"_s,
                           subjects,
                           scene,
                           scene,
                           false};
}

// A bible with a fact from scene 3.
QList<StoryBibleEntry> existingBible()
{
    return {entry("canon-3-1", "fact", "The mill burned down", {u"Mara"_s})};
}

} // namespace

Q_DECLARE_METATYPE(QList<tessary::StoryBibleEntry>)

class tst_StoryBible : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Scene 7's extensions against the bible of existingBible(); the bible afterwards.
    void canonChanges_data()
    {
        QTest::addColumn<JSONValue>("extensions");
        QTest::addColumn<QList<StoryBibleEntry>>("expected");
        // The expected bible is base followed by added. Rows that update an entry pass nothing to
        // add and hand over the changed entry as base.
        const auto row = [](const char *name, const char *extensions, QList<StoryBibleEntry> added,
                            QList<StoryBibleEntry> base = existingBible()) {
            QTest::newRow(name) << jv(extensions) << (base + added);
        };
        // An ID is built from the scene and the element's position counted from 1. The string x
        // takes position 1 without giving an entry, so the rule becomes canon-7-2.
        row("positions count skipped elements",
            "{'canonChanges':['x',{'kind':'rule','text':' No magic '},{'kind':'event','text':'Rain'}]}",
            {entry("canon-7-2", "rule", "No magic", {}, 7), entry("canon-7-3", "event", "Rain", {}, 7)});
        {
            QByteArray list = "{'canonChanges':[";
            for (int i = 1; i <= 13; ++i)
                list += "{'kind':'event','text':'E" + QByteArray::number(i) + "'},";
            list.chop(1);
            list += "]}";
            QList<StoryBibleEntry> twelve;
            for (int i = 1; i <= 12; ++i) {
                const QByteArray id = "canon-7-" + QByteArray::number(i);
                const QByteArray text = "E" + QByteArray::number(i);
                twelve.append(entry(id.constData(), "event", text.constData(), {}, 7));
            }
            QTest::newRow("the 13th element is never read") << jv(list.constData()) << (existingBible() + twelve);
        }
        row("status 'closed' is skipped", "{'canonChanges':[{'kind':'fact','text':'A','status':'closed'}]}", {});
        // Text that is no known status drops the element, but a status that is not text falls back
        // to active.
        row("status 5 is stored as active", "{'canonChanges':[{'kind':'fact','text':'A','status':5}]}",
            {entry("canon-7-1", "fact", "A", {}, 7)});
        {
            StoryBibleEntry resolved = entry("canon-7-1", "promise", "B", {}, 7);
            resolved.status = u"resolved"_s;
            row("a given status is kept", "{'canonChanges':[{'kind':'promise','text':'B','status':'resolved'}]}",
                {resolved});
        }
        // Repeats are found within a kind and regardless of case. The skipped fact still uses up
        // position 1, so the rule gets canon-7-2.
        row("a repeated fact in another case is skipped, the same text as a rule is added",
            "{'canonChanges':[{'kind':'fact','text':'the MILL burned down'},{'kind':'rule','text':'The mill burned "
            "down'}]}",
            {entry("canon-7-2", "rule", "The mill burned down", {}, 7)});
        row("unknown kind, blank text", "{'canonChanges':[{'kind':'Rule','text':'A'},{'kind':'rule','text':'  '}]}",
            {});
        // The padded mara is trimmed, differs from Mara in case and stays. The second Mara, the 5
        // and the blank go; b to e then fill the six places and f is left over.
        row("subjects trimmed, exact repeats dropped, six kept",
            "{'canonChanges':[{'kind':'fact','text':'A','subjects':['Mara',' mara','Mara',5,' "
            "','b','c','d','e','f']}]}",
            {entry("canon-7-1", "fact", "A", {u"Mara"_s, u"mara"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}, 7)});
        {
            // The ID is trimmed before the lookup. Kind and source scene stay, and the entry is
            // changed in place, with no second one added.
            StoryBibleEntry updated = entry("canon-3-1", "fact", "The mill stands again", {u"Nell"_s});
            updated.status = u"superseded"_s;
            updated.updatedScene = 7;
            row("an update by exact id",
                "{'canonChanges':[{'id':' canon-3-1 ','text':'The mill stands again','status':'superseded',"
                "'subjects':['Nell']}]}",
                {}, {updated});
        }
        {
            StoryBibleEntry updated = existingBible().first();
            updated.subjects.clear();
            updated.updatedScene = 7;
            row("subjects null clear them", "{'canonChanges':[{'id':'canon-3-1','subjects':null}]}", {}, {updated});
            updated.subjects = {u"Mara"_s};
            // Blank text does not replace the old text, but the entry still counts as updated in
            // scene 7.
            row("no subjects key keeps them", "{'canonChanges':[{'id':'canon-3-1','text':'  '}]}", {}, {updated});
        }
        row("an id in other case is skipped", "{'canonChanges':[{'id':'Canon-3-1','text':'X'}]}", {});
        row("a malformed id is skipped", "{'canonChanges':[{'id':'canon-3-x','text':'X'}]}", {});
        row("an unknown id is skipped", "{'canonChanges':[{'id':'canon-4-1','text':'X','kind':'fact'}]}", {});
        row("an update with a bad status is skipped",
            "{'canonChanges':[{'id':'canon-3-1','text':'X','status':'done'}]}", {});
        // A list, even an empty one, keeps the summary from being read. The legacy row below has
        // an object there instead, so its summary is used.
        row("canonChanges, even empty, wins over the summary", "{'canonChanges':[],'continuitySummary':'Later'}", {});
        {
            StoryBibleEntry legacy = entry("canon-7-legacy", "event", "Mara left.\nNell stayed.", {}, 7);
            legacy.legacy = true;
            row("a legacy summary", "{'canonChanges':{},'continuitySummary':'  Mara left.\\nNell stayed. '}", {legacy});
        }
        row("a blank summary", "{'continuitySummary':'  '}", {});
    }
    void canonChanges()
    {
        QFETCH(JSONValue, extensions);
        QFETCH(QList<StoryBibleEntry>, expected);
        StoryMechanicsState state;
        state.bible = existingBible();
        StoryScene scene;
        scene.extensions = *extensions.objectValue();
        applyCanonChanges(scene, 7, state);
        // Must come first: the loop indexes both lists by the expected size, and a failed QCOMPARE
        // leaves the function before that can run past the end.
        QCOMPARE(state.bible.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const StoryBibleEntry &got = state.bible.at(i);
            const StoryBibleEntry &want = expected.at(i);
            QCOMPARE(got.id, want.id);
            QCOMPARE(got.kind, want.kind);
            QCOMPARE(got.text, want.text);
            QCOMPARE(got.status, want.status);
            QCOMPARE(got.subjects, want.subjects);
            QCOMPARE(got.sourceScene, want.sourceScene);
            QCOMPARE(got.updatedScene, want.updatedScene);
            QCOMPARE(got.legacy, want.legacy);
        }
    }

    void longTextsAreCut()
    {
        StoryMechanicsState state;
        StoryScene scene;
        // 599 letters and one emoji of five UTF-16 units make 600 characters, the longest text
        // kept. The cut falls right behind the emoji, so 604 units remain and bbb is lost.
        const QString text = QString(599, u'a') + u"\U0001F469\u200D\U0001F467"_s + u"bbb"_s;
        const QString subject = QString(85, u's');
        scene.extensions.insert(u"canonChanges"_s,
                                JSONValue(JSONValue::Array{JSONValue(JSONValue::Object{
                                    {u"kind"_s, JSONValue(u"fact"_s)},
                                    {u"text"_s, JSONValue(text)},
                                    {u"subjects"_s, JSONValue(JSONValue::Array{JSONValue(subject)})}})}));
        applyCanonChanges(scene, 12, state);
        QCOMPARE(state.bible.size(), 1);
        // A family emoji is one character and is not split.
        QCOMPARE(state.bible.first().text, text.left(599 + 5));
        QCOMPARE(state.bible.first().subjects, QStringList{QString(80, u's')});
        QCOMPARE(state.bible.first().id, u"canon-12-1"_s);
    }
};

QTEST_GUILESS_MAIN(tst_StoryBible)
#include "tst_StoryBible.moc"
