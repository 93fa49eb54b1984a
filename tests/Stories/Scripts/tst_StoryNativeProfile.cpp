// The native profile over the smallest setups that leave it (or just stay inside it).
#include "ContinuationFixtures.h"
#include "StoryNativeProfile.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The rows compare whole lists, so a message listed once also pins that several bad entries in one
// table give a single line.
const QString plotPoint = u"A plot point has unsupported fields, rewards or identity."_s;
const QString completion = u"A plot completion condition is unsupported."_s;
const QString achievement = u"An automatic achievement definition is unsupported."_s;
const QString ending = u"An automatic ending definition is unsupported."_s;
const QString encounter = u"An automatic encounter definition is unsupported."_s;

// Builds a story whose one grant has a name of the given length, so that the rows for 160 and 161
// characters differ in nothing but that length.
QByteArray grantNamed(qsizetype length)
{
    return "{'facts':{'plotPoints':[{'id':'a','beat':'b','grants':[{'name':'" + QByteArray(length, 'g')
           + "','value':1}]}]}}";
}

} // namespace

// Qt Test pairs a slot with the slot of the same name ending in _data and runs it once for each
// row.
class tst_StoryNativeProfile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nativeProfileIssues_data()
    {
        QTest::addColumn<QByteArray>("story");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("bare story") << QByteArray("{}") << QStringList();
        QTest::newRow("tables that are not arrays")
            << QByteArray("{'facts':{'endings':{},'encounters':'x'}}")
            << QStringList{u"The encounters table must be an array."_s, u"The endings table must be an array."_s};
        // Null counts as a table that is absent, while the empty object in the row above is
        // refused.
        QTest::newRow("null tables") << QByteArray("{'facts':{'endings':null,'encounters':null}}") << QStringList();

        // The mode is matched after trimming and without regard to case. The doubled backslash
        // leaves an escape in the JSON text, which the JSON parser turns into a line break.
        QTest::newRow("ending mode in capitals with blanks")
            << QByteArray("{'facts':{'endingMode':' Open-Ended\\n'}}") << QStringList();
        QTest::newRow("unknown ending mode") << QByteArray("{'facts':{'endingMode':'epic'}}")
                                             << QStringList{u"This story uses an unsupported ending mode."_s};

        // A null grants member passes like a missing one, and the op and type of a grant are
        // optional: grantNamed(160) passes without them.
        QTest::newRow("well-formed plot points")
            << QByteArray("{'facts':{'plotPoints':[{'id':'a','beat':'b','timing':'scene','grants':null},"
                          "{'id':'c','beat':'d','grants':[{'name':'courage','op':'add','value':1,'type':'stat'}],"
                          "'resolvesWhen':{'kind':'narrator'}}]}}")
            << QStringList();
        QTest::newRow("duplicate plot ids reported once") << QByteArray(
            "{'facts':{'plotPoints':[{'id':'a','beat':'b'},{'id':'a','beat':'c'},{'id':'a','beat':'d'}]}}")
                                                          << QStringList{plotPoint};
        QTest::newRow("plot point without a beat, with an unknown key")
            << QByteArray("{'facts':{'plotPoints':[{'id':'a'},{'id':'b','beat':'c','mood':1},7]}}")
            << QStringList{plotPoint};
        QTest::newRow("completion kinds")
            << QByteArray("{'facts':{'kit':{'meters':[{'key':'grit'}]},'plotPoints':["
                          "{'id':'a','beat':'b','resolvesWhen':{'kind':'meter','name':'Mara','axis':'grit','op':'>='}},"
                          "{'id':'c','beat':'b','resolvesWhen':{'kind':'meter','name':'Mara','axis':'trust'}},"
                          "{'id':'d','beat':'b','resolvesWhen':{}},"
                          "{'id':'e','beat':'b','resolvesWhen':{'kind':'item','name':'key'}}]}}")
            << QStringList{completion};
        QTest::newRow("completion on a meter outside the kit")
            << QByteArray("{'facts':{'plotPoints':[{'id':'a','beat':'b','resolvesWhen':{'kind':'meter','name':'Mara',"
                          "'axis':'grit'}}]}}")
            << QStringList{completion};
        QTest::newRow("completion with an unknown operator")
            << QByteArray("{'facts':{'plotPoints':[{'id':'a','beat':'b','resolvesWhen':{'kind':'flag','name':'x',"
                          "'op':'!='}}]}}")
            << QStringList{completion};

        // The limit is inclusive: 160 letters pass and 161 are reported.
        QTest::newRow("grant of 160 characters") << grantNamed(160) << QStringList();
        QTest::newRow("grant of 161 characters") << grantNamed(161) << QStringList{plotPoint};
        // Names the engine keeps for itself are recognised after blanks are trimmed and case is
        // ignored, so a leading blank or capitals do not get a grant past the check.
        QTest::newRow("engine-owned grant")
            << QByteArray("{'facts':{'plotPoints':[{'id':'a','beat':'b','grants':[{'name':' ACH:first','value':1}]}]}}")
            << QStringList{plotPoint};
        QTest::newRow("grant without a value or with another operator")
            << QByteArray("{'facts':{'plotPoints':[{'id':'a','beat':'b','grants':[{'name':'x'}]},{'id':'c','beat':'b',"
                          "'grants':[{'name':'x','op':'mul','value':2}]}]}}")
            << QStringList{plotPoint};
        // Null grants pass above, but a lone grant object is not taken as a list of one.
        QTest::newRow("grants that are not a list")
            << QByteArray("{'facts':{'plotPoints':[{'id':'a','beat':'b','grants':{'name':'x','value':1}}]}}")
            << QStringList{plotPoint};

        // The achievement and the ending share the id 'a', so ids have to be unique only within
        // their own table. The count condition and the reward are accepted here for the
        // achievement; the rows below refuse both for an ending.
        QTest::newRow("well-formed achievement and ending")
            << QByteArray("{'facts':{'achievements':[{'id':'a','title':'A','requirement':{'kind':'count','name':'x',"
                          "'count':3},'reward':[{'name':'gold','value':5}]}],'endings':[{'id':'a','kind':'good',"
                          "'requirement':{'kind':'plotPoint','name':'p'}}]}}")
            << QStringList();
        QTest::newRow("achievement without a requirement")
            << QByteArray("{'facts':{'achievements':[{'id':'a','title':'A'}]}}") << QStringList{achievement};
        QTest::newRow("repeated achievement id")
            << QByteArray("{'facts':{'achievements':[{'id':'a','requirement':{'kind':'flag','name':'x'}},{'id':'a',"
                          "'requirement':{'kind':'flag','name':'y'}}]}}")
            << QStringList{achievement};
        // An empty list is enough to be reported, because the presence of reward counts and not
        // its content.
        QTest::newRow("ending with a reward")
            << QByteArray("{'facts':{'endings':[{'id':'a','requirement':{'kind':'flag','name':'x'},'reward':[]}]}}")
            << QStringList{ending};
        QTest::newRow("ending on a count")
            << QByteArray("{'facts':{'endings':[{'id':'a','requirement':{'kind':'count','name':'x'}}]}}")
            << QStringList{ending};

        QTest::newRow("encounter with only a consequence")
            << QByteArray("{'facts':{'encounters':[{'id':'a','consequence':'c','when':{'rel':{'name':'Mara','op':'>',"
                          "'value':2},'flag':'f'}}]}}")
            << QStringList();
        QTest::newRow("encounters without guidance, with unknown conditions")
            << QByteArray("{'facts':{'encounters':[{'id':'a'},{'id':'b','guidance':'g','when':{'weather':'rain'}},"
                          "{'id':'c','guidance':'g','when':{'rel':{'axis':'trust'}}}]}}")
            << QStringList{encounter};

        // Unlike the tables, luck is reported once for each bad scene, with numbers that count
        // from 1: indexes 1 and 3 give scenes 2 and 4. Null means no luck, and scene 4 lacks the
        // pFavor that scene 3 has.
        QTest::newRow("luck") << QByteArray(
            "{'scenes':[{'narration':'a','choices':[],'luck':null},"
            "{'narration':'b','choices':[],'luck':'high'},"
            "{'narration':'c','choices':[],'luck':{'band':'med','outcome':'favor','pFavor':0.5}},"
            "{'narration':'d','choices':[],'luck':{'band':'low','outcome':'cost'}}]}")
                              << QStringList{u"Scene 2 has unsupported luck weather."_s,
                                             u"Scene 4 has unsupported luck weather."_s};

        // Wrongly shaped tables come first, then the ending mode, the plot points, achievements
        // and encounters, and last the scenes, whatever order the JSON text uses. The endings
        // object gives just its shape message and no second line for its content.
        QTest::newRow("order of the issues")
            << QByteArray("{'facts':{'endingMode':'epic','encounters':[{}],'achievements':[{}],'plotPoints':[{}],"
                          "'endings':{}},'scenes':[{'narration':'a','choices':[],'luck':7}]}")
            << QStringList{u"The endings table must be an array."_s,
                           u"This story uses an unsupported ending mode."_s,
                           plotPoint,
                           achievement,
                           encounter,
                           u"Scene 1 has unsupported luck weather."_s};
    }

    void nativeProfileIssues()
    {
        QFETCH(QByteArray, story);
        QFETCH(QStringList, expected);
        // The qualified name is needed because this slot has the same name and would hide the
        // function inside the class.
        QCOMPARE(tessary::nativeProfileIssues(storyWith(story)), expected);
    }
};

// Runs the slots without a GUI. The moc file is included below because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_StoryNativeProfile)
#include "tst_StoryNativeProfile.moc"
