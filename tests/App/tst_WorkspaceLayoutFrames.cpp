/*
 * Checks that named widgets below a container are reported as frames, keyed by name, once
 * observation is switched on for that container. Marking comes first and shows no result by
 * itself; setObservation opens the reporting, and collect then reads the current geometry. The
 * container is never shown, so sizes and positions come from the explicit calls.
 */
#include "WorkspaceLayoutFrames.h"

#include <QtTest>
#include <QWidget>

using namespace tessary;

class tst_WorkspaceLayoutFrames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framesOfMarkedViews()
    {
        QWidget container;
        container.resize(400, 300);
        auto *header = new QWidget(&container);
        header->setGeometry(10, 20, 100, 30);
        auto *tools = new QWidget(&container);
        tools->setGeometry(10, 60, 120, 40);
        // A child of tools, not of the container, so the last check also needs collect to look
        // below direct children.
        auto *later = new QWidget(tools);
        later->setGeometry(5, 5, 50, 10);
        WorkspaceLayoutFrames::mark(*header, QStringLiteral("story-header-viewport"));
        WorkspaceLayoutFrames::mark(*tools, QStringLiteral("story-tools-viewport"));

        // Off by default: nothing is reported, and marking added no view.
        QVERIFY(WorkspaceLayoutFrames::collect(container).isEmpty());
        // Header, tools and later: findChildren searches recursively, so a helper widget added by
        // mark at any depth would raise the count.
        QCOMPARE(container.findChildren<QWidget *>().size(), 3);

        WorkspaceLayoutFrames::setObservation(container, true);
        WorkspaceLayoutFrames::Frames frames = WorkspaceLayoutFrames::collect(container);
        QCOMPARE(frames.size(), 2);
        // Frames are in global coordinates, so the position inside the container has to be mapped
        // before comparing.
        QCOMPARE(frames.value(QStringLiteral("story-header-viewport")),
                 QRect(container.mapToGlobal(QPoint(10, 20)), QSize(100, 30)));

        // The later of two views with one name wins.
        WorkspaceLayoutFrames::mark(*later, QStringLiteral("story-header-viewport"));
        // Observation stays on from before; the size tells the winner, 50 by 10 for later against
        // 100 by 30 for header.
        frames = WorkspaceLayoutFrames::collect(container);
        QCOMPARE(frames.value(QStringLiteral("story-header-viewport")).size(), QSize(50, 10));
    }

    void containerWithoutMarkedViews()
    {
        QWidget container;
        // One unmarked child, so the empty result comes from the missing mark and not from a
        // missing child.
        new QWidget(&container);
        WorkspaceLayoutFrames::setObservation(container, true);
        QVERIFY(WorkspaceLayoutFrames::collect(container).isEmpty());
    }
};

QTEST_MAIN(tst_WorkspaceLayoutFrames)
#include "tst_WorkspaceLayoutFrames.moc"
