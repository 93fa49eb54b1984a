// A choice's contract: its shape, one row per rule, and the prompt section for the chosen one.
#include "MechanicsFixtures.h"
#include "StoryChoiceContracts.h"
#include "StoryMechanicsError.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

// Validation reports by throwing and has no result to compare, so the table states only whether
// each input passes. The prompt text is compared word for word, which means any change in its
// wording has to be made here as well.
class tst_StoryChoiceContracts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void validation_data()
    {
        QTest::addColumn<QString>("extensions");
        QTest::addColumn<bool>("accepted");
        // Adds further members to a contract that is valid by itself, so a rejected row fails for
        // the added part alone. The members need their own leading comma.
        const auto contract = [](const QString &members) {
            return u"{'contract':{'id':'c1','intent':'Win her trust'"_s + members + u"}}"_s;
        };
        const QString effect = u"{'kind':'relationship','character':'Mara','direction':'increase'}"_s;
        // A choice need not have a contract: a missing key and an explicit null both pass, and
        // other extension keys are left to themselves.
        QTest::newRow("no contract") << u"{'other':1}"_s << true;
        QTest::newRow("null contract") << u"{'contract':null}"_s << true;
        QTest::newRow("minimal") << contract({}) << true;
        QTest::newRow("contract as text") << u"{'contract':'trust'}"_s << false;
        QTest::newRow("id of 80 characters")
            << u"{'contract':{'id':'%1','intent':'x'}}"_s.arg(QString(80, u'i')) << true;
        QTest::newRow("id of 81 characters")
            << u"{'contract':{'id':'%1','intent':'x'}}"_s.arg(QString(81, u'i')) << false;
        // Each flag is two code points and four UTF-16 units but one visible character. Eighty of
        // them make 320 units and must still pass the limit of 80, so length is counted in visible
        // characters, not with QString::size().
        QString flags;
        for (int i = 0; i < 80; ++i)
            flags += u"\U0001F1EB\U0001F1F7"_s;
        QTest::newRow("id of 80 flags") << u"{'contract':{'id':'%1','intent':'x'}}"_s.arg(flags) << true;
        QTest::newRow("id missing") << u"{'contract':{'intent':'x'}}"_s << false;
        // The doubled backslash leaves an escape in the JSON text, so the control character
        // appears only once the JSON is parsed.
        QTest::newRow("id with a tab") << u"{'contract':{'id':'a\\tb','intent':'x'}}"_s << false;
        QTest::newRow("id with DEL") << u"{'contract':{'id':'a\\u007fb','intent':'x'}}"_s << false;
        QTest::newRow("id with a line break") << u"{'contract':{'id':'a\\nb','intent':'x'}}"_s << false;
        // A no-break space counts as blank, just as ordinary spaces do.
        QTest::newRow("blank intent") << u"{'contract':{'id':'c','intent':'  \\u00a0'}}"_s << false;
        QTest::newRow("intent of 241 characters")
            << u"{'contract':{'id':'c','intent':'%1'}}"_s.arg(QString(241, u'i')) << false;
        QTest::newRow("extra key reward") << contract(u",'reward':'gold'"_s) << false;
        QTest::newRow("empty stakes") << contract(u",'stakes':''"_s) << true;
        QTest::newRow("stakes of 181 characters") << contract(u",'stakes':'%1'"_s.arg(QString(181, u's'))) << false;
        // Null is not the same as absent here: stakes may be empty text but not null, whereas null
        // effects pass like missing ones.
        QTest::newRow("stakes null") << contract(u",'stakes':null"_s) << false;
        QTest::newRow("effects null") << contract(u",'effects':null"_s) << true;
        QTest::newRow("effects object") << contract(u",'effects':{}"_s) << false;
        // QString::arg replaces every %1 at once, so one argument fills all the places. Four
        // effects is the limit, and repeating the same effect is allowed.
        QTest::newRow("four effects") << contract(u",'effects':[%1,%1,%1,%1]"_s.arg(effect)) << true;
        QTest::newRow("five effects") << contract(u",'effects':[%1,%1,%1,%1,%1]"_s.arg(effect)) << false;
        // A time effect needs nothing beyond its kind, while the rows below show meter, state and
        // plot effects failing when a member they need is missing or blank.
        QTest::newRow("time with only kind") << contract(u",'effects':[{'kind':'time'}]"_s) << true;
        QTest::newRow("unknown kind") << contract(u",'effects':[{'kind':'weather'}]"_s) << false;
        QTest::newRow("unknown direction") << contract(u",'effects':[{'kind':'time','direction':'up'}]"_s) << false;
        QTest::newRow("unknown effect key") << contract(u",'effects':[{'kind':'time','when':'now'}]"_s) << false;
        // 'grit' passes because validation() hands over 'grit' and 'trust' as the allowed axes;
        // 'anger' is refused further down for not being among them.
        QTest::newRow("meter with kit axis")
            << contract(u",'effects':[{'kind':'meter','character':'Mara','axis':'grit'}]"_s) << true;
        QTest::newRow("meter without character") << contract(u",'effects':[{'kind':'meter','axis':'grit'}]"_s) << false;
        QTest::newRow("meter with axis not allowed")
            << contract(u",'effects':[{'kind':'meter','character':'Mara','axis':'anger'}]"_s) << false;
        QTest::newRow("state without name") << contract(u",'effects':[{'kind':'state'}]"_s) << false;
        QTest::newRow("plot with blank id") << contract(u",'effects':[{'kind':'plot','id':' '}]"_s) << false;
        QTest::newRow("location with a name of 81")
            << contract(u",'effects':[{'kind':'location','name':'%1'}]"_s.arg(QString(81, u'n'))) << false;
        QTest::newRow("effect not an object") << contract(u",'effects':['time']"_s) << false;
    }

    void validation()
    {
        QFETCH(QString, extensions);
        QFETCH(bool, accepted);
        try {
            // The temporary byte array lives until the end of this whole statement, so the pointer
            // from constData() stays valid while the JSON is parsed.
            validateChoiceContract(jobject(extensions.toUtf8().constData()), {u"grit"_s, u"trust"_s});
            // Reached only when nothing was thrown, so a rejected row that slips through fails
            // here; the handler below catches the opposite case.
            QVERIFY(accepted);
        } catch (const StoryMechanicsError &error) {
            QVERIFY(!accepted);
            QCOMPARE(error.errorCase(), StoryMechanicsError::Case::invalid);
            // One message covers every broken rule, so the row name is what tells the cases apart.
            QCOMPARE(error.message(), u"A choice contract contains unsupported promises or fulfillment metadata."_s);
        }
    }

    void promptSection()
    {
        // No contract gives no section at all, rather than an empty text.
        QCOMPARE(choiceContractPromptSection(jobject("{'contract':null}")), std::nullopt);
        QCOMPARE(choiceContractPromptSection(jobject("{}")), std::nullopt);
        // The input has 'intent' before 'id', but the expected JSON puts 'id' first and writes the
        // slash as '\/'. Both details are part of the text being compared.
        QCOMPARE(choiceContractPromptSection(jobject("{'contract':{'intent':'a/b','id':'c1'}}")),
                 u"SELECTED CHOICE CONTRACT: Honor this action's promised consequences with earned ordinary scene "
                 "deltas. Do not grant an effect twice. Report choiceContractFulfillment:{contractId:the recorded "
                 "id,evidence:a concise concrete consequence}. The engine audits this claim against recorded "
                 "effects.\n{\"id\":\"c1\",\"intent\":\"a\\/b\"}"_s);
    }
};

QTEST_GUILESS_MAIN(tst_StoryChoiceContracts)
#include "tst_StoryChoiceContracts.moc"
