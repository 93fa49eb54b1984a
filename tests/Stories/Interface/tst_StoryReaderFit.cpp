// The reader column fits a narrow workspace at large text sizes instead of running past its
// right edge, offscreen over the fake coordinator.
#include "AppTextSizeModifier.h"
#include "StoriesInterfaceFixtures.h"
#include "StoriesView.h"
#include "TextScale.h"
#include "UserDefaults.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

class tst_StoryReaderFit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readerFits_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("story");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("readerMinimum");
        QTest::newRow("100 %, room for both") << 1.0 << u"A1B2C3D4-harbour"_s << 1000 << 520;
        QTest::newRow("200 %, narrow, a story") << 2.0 << u"A1B2C3D4-harbour"_s << 700 << 700 - 261;
        QTest::newRow("200 %, narrow, no story") << 2.0 << QString() << 700 << 700 - 261;
        QTest::newRow("200 %, room for both") << 2.0 << u"A1B2C3D4-harbour"_s << 1000 << 520;
    }

    void readerFits()
    {
        QFETCH(double, scale);
        QFETCH(QString, story);
        QFETCH(int, width);
        QFETCH(int, readerMinimum);
        FakeStoryWorkspaceCoordinator model(fixtureLibrary());
        if (!story.isEmpty())
            model.selectStory(story);
        const std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
        defaults->setDouble(textscale::defaultsKey(), scale);
        // The window gives the workspace its width whatever the workspace would need.
        QWidget window;
        new AppTextSizeModifier(window, *defaults);
        // The window's split: the library column at its width, the reader at least 520 wide.
        StoriesView::Environment environment;
        environment.makeSplit = [](QWidget *library, QWidget *reader, QWidget *parent) {
            auto *split = new QWidget(parent);
            auto *row = new QHBoxLayout(split);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(1);
            library->setFixedWidth(int(StoriesView::libraryPreferredWidth));
            reader->setMinimumWidth(int(StoriesView::readerMinimumWidth));
            row->addWidget(library);
            row->addWidget(reader, 1);
            return split;
        };
        auto *view = new StoriesView(model, environment, &window);
        window.setFixedSize(width, 640);
        view->setGeometry(0, 0, width, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(view->readerColumn()->minimumWidth(), readerMinimum);
        QCoreApplication::processEvents();
        // The reader ends at the workspace's edge, not past it.
        QCOMPARE(view->width(), width);
        const QRect reader(view->readerColumn()->mapTo(view, QPoint(0, 0)), view->readerColumn()->size());
        QCOMPARE(reader.right(), view->width() - 1);
    }
};

QTEST_MAIN(tst_StoryReaderFit)
#include "tst_StoryReaderFit.moc"
