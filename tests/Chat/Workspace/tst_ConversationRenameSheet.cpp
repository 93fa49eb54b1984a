// The chat session's test harness: a view model over an in-memory store.
#include "../Session/ChatSessionTestSupport.h"

#include "AppTextSizeModifier.h"
#include "ConversationRenameSheet.h"
#include "TextScale.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <limits>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A sheet over a window, presented the way the main window does it.
struct Presented {
    QWidget window;
    ConversationRenameSheet *sheet;
    QStringList calls;

    // The callback handed to the sheet records the name and then forwards it. It captures this, so
    // the object has to stay at one address while the sheet may call back; the QWidget member
    // already rules out copying.
    Presented(const QString &title, std::function<bool(const QString &)> rename)
    {
        window.resize(800, 500);
        window.show();
        // A failure here ends the process. QVERIFY would only return from the constructor, and the
        // test would go on with a sheet pointer that was never set.
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("the window never showed");
        sheet = new ConversationRenameSheet(
            title,
            [this, rename](const QString &name) {
                // Recorded before the rename runs, so attempts that return false are counted as
                // well.
                calls.append(name);
                return rename(name);
            },
            &window);
        // open() returns at once, where exec() would block in its own event loop until the sheet
        // closed, before any test step could run.
        sheet->open();
        if (!QTest::qWaitForWindowExposed(sheet))
            qFatal("the sheet never showed");
    }

    // The controls are found by object name, so these strings must match the ones the sheet sets.
    // findChild gives null for an unknown name, and the tests use the result without checking it.
    QLineEdit *field() const { return sheet->findChild<QLineEdit *>(u"conversation-rename-field"_s); }
    QPushButton *rename() const { return sheet->findChild<QPushButton *>(u"conversation-rename-confirm"_s); }
    QPushButton *cancel() const { return sheet->findChild<QPushButton *>(u"conversation-rename-cancel"_s); }
};

} // namespace

class tst_ConversationRenameSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected width is 400 times the scale within limits: 0.85 gives 340 and 1.5 gives 600. A
    // scale of 2.5 would give 1000 but stops at 720, 0.5 gets the same 340 as 0.85, and NaN, which
    // no ordinary range comparison catches, falls back to 400.
    void width_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::newRow("actual size") << 1.0 << 400;
        QTest::newRow("smallest") << 0.85 << 340;
        QTest::newRow("1.5") << 1.5 << 600;
        QTest::newRow("capped") << 2.5 << 720;
        QTest::newRow("below the range") << 0.5 << 340;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 400;
    }

    void width()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        QCOMPARE(ConversationRenameSheet::sheetWidth(scale), width);

        // The sheet takes the scale of the window it belongs to, and follows it.
        const std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
        // Stored before the modifier and the sheet exist, so the first width check covers the
        // scale found at construction and the later write covers a change to a living sheet.
        defaults->setDouble(textscale::defaultsKey(), scale);
        QWidget window;
        new AppTextSizeModifier(window, *defaults);
        ConversationRenameSheet sheet(
            u"Trip"_s, [](const QString &) { return true; }, &window);
        QCOMPARE(sheet.width(), width);
        // The width is compared right after the write with no wait, so the change has to reach the
        // sheet synchronously. Unlimited, 2.0 would give 800.
        defaults->setDouble(textscale::defaultsKey(), 2.0);
        QCOMPARE(sheet.width(), 720);
    }

    void sheetTexts()
    {
        Presented p(u"Trip to Rome"_s, [](const QString &) { return true; });
        QCOMPARE(p.sheet->findChild<QLabel *>(u"conversation-rename-heading"_s)->text(), u"Rename Conversation"_s);
        QCOMPARE(p.field()->text(), u"Trip to Rome"_s);
        QCOMPARE(p.field()->placeholderText(), u"Conversation name"_s);
        QCOMPARE(p.field()->accessibleName(), u"Conversation name"_s);
        QCOMPARE(p.cancel()->text(), u"Cancel"_s);
        QCOMPARE(p.rename()->text(), u"Rename"_s);
        QVERIFY(p.rename()->isDefault());
        QVERIFY(p.sheet->isModal());
        // The user can type at once.
        QTRY_COMPARE(QApplication::focusWidget(), p.field());
    }

    void blankNameCannotBeCommitted_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << u"   "_s;
        // U+00A0 is the no-break space and U+3000 the ideographic space. A check for ASCII blanks
        // alone would let this row through.
        QTest::newRow("other white space") << u"\t \u00A0\u3000"_s;
    }

    void blankNameCannotBeCommitted()
    {
        QFETCH(QString, title);
        Presented p(title, [](const QString &) { return true; });
        QVERIFY(p.sheet->isBlank());
        QVERIFY(!p.rename()->isEnabled());
        QCOMPARE(p.rename()->accessibleDescription(), u"Enter a name first"_s);

        // The disabled button stops clicks only. Return in the field and a direct commit() are
        // separate ways in, and neither may reach the callback with a blank name.
        QTest::keyClick(p.field(), Qt::Key_Return);
        p.sheet->commit();
        QVERIFY(p.calls.isEmpty());
        QVERIFY(p.sheet->isVisible());

        QTest::keyClicks(p.field(), u"x"_s);
        QVERIFY(p.rename()->isEnabled());
        QCOMPARE(p.rename()->accessibleDescription(), u"Saves this name for the conversation"_s);
    }

    void returnRenamesOnceAndCloses()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        vm.createConversation();
        const QUuid id = *vm.activeConversationID();
        // The result of renameConversation goes back to the sheet through the callback, so the
        // sheet learns whether the name was taken.
        Presented p(vm.activeConversation()->title,
                    [&](const QString &name) { return vm.renameConversation(id, name); });
        // The field starts with the current title and keyClicks adds to what is there, so it is
        // emptied first.
        p.field()->clear();
        QTest::keyClicks(p.field(), u"  Trip   to  Rome "_s);
        QTest::keyClick(p.field(), Qt::Key_Return);

        // The name goes over as typed; the session keeps its words with single blanks.
        QCOMPARE(p.calls, QStringList{u"  Trip   to  Rome "_s});
        QCOMPARE(vm.activeConversation()->title, u"Trip to Rome"_s);
        QVERIFY(vm.activeConversation()->hasCustomTitle);
        QCOMPARE(p.sheet->result(), int(QDialog::Accepted));
        QVERIFY(!p.sheet->isVisible());
    }

    void renameButtonCommits()
    {
        Presented p(u"Old"_s, [](const QString &) { return true; });
        // The button is already enabled by the title "Old"; click() on a disabled button would do
        // nothing.
        p.field()->setText(u"New"_s);
        p.rename()->click();
        QCOMPARE(p.calls, QStringList{u"New"_s});
        QVERIFY(!p.sheet->isVisible());
    }

    void escapeCancelsWithoutChanges()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        vm.createConversation();
        const QUuid id = *vm.activeConversationID();
        const QString before = vm.activeConversation()->title;
        Presented p(before, [&](const QString &name) { return vm.renameConversation(id, name); });
        // Edits the name first, so that Escape has a real change to throw away.
        QTest::keyClicks(p.field(), u" more"_s);
        QTest::keyClick(p.field(), Qt::Key_Escape);
        QVERIFY(!p.sheet->isVisible());
        QCOMPARE(p.sheet->result(), int(QDialog::Rejected));
        QVERIFY(p.calls.isEmpty());
        QCOMPARE(vm.activeConversation()->title, before);
    }

    void staysOpenWhenTheRenameDidNotTakeEffect()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        vm.createConversation();
        const QUuid id = *vm.activeConversationID();
        vm.createConversation();
        Presented p(u"Doomed"_s, [&](const QString &name) { return vm.renameConversation(id, name); });
        p.field()->setText(u"Renamed"_s);
        // The conversation goes while the sheet is open.
        vm.deleteConversation(id);

        p.rename()->click();
        QCOMPARE(p.calls, QStringList{u"Renamed"_s});
        QVERIFY(p.sheet->isVisible());
        QCOMPARE(p.field()->text(), u"Renamed"_s);
        // A second attempt reaches the callback again, which shows that a refused rename leaves
        // the sheet usable and not just visible.
        QTest::keyClick(p.field(), Qt::Key_Return);
        QCOMPARE(p.calls.size(), 2);
        QVERIFY(p.sheet->isVisible());
    }
};

QTEST_MAIN(tst_ConversationRenameSheet)
#include "tst_ConversationRenameSheet.moc"
