// The library column with 1,000 stories: how long the workspace takes from its construction
// to its first painted library (budget 100 ms), and how long one keystroke of a search takes
// from the key to the repainted list (budget 50 ms; the worst keystroke is reported).
#include <QCoro/QCoroTask>

#include "FakeStoryWorkspaceCoordinator.h"
#include "StoriesView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QKeyEvent>

#include <algorithm>

using namespace tessary;

namespace {

QList<StoryDocument> library(int count)
{
    static const QStringList words{QStringLiteral("Harbour"), QStringLiteral("Orchard"), QStringLiteral("Lantern"),
                                   QStringLiteral("Copper"),  QStringLiteral("Meadow"),  QStringLiteral("Signal")};
    static const QStringList tones{QStringLiteral("Adventure"), QStringLiteral("Mystery"), QStringLiteral("Wonder")};
    QList<StoryDocument> stories;
    for (int i = 0; i < count; ++i) {
        StoryDocument story;
        story.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        story.title = words[i % words.size()] + QLatin1Char(' ') + words[(i / 6) % words.size()] + QLatin1Char(' ')
                      + QString::number(i % 97);
        story.opening = QStringLiteral("A keeper hears knocking from below the rocks, night %1, and goes down with "
                                       "a lantern to see who is there.")
                            .arg(i);
        story.tone = tones[i % tones.size()];
        story.updatedAt = double(QDateTime::currentMSecsSinceEpoch() - qint64(i) * 60000);
        stories.append(story);
    }
    return stories;
}

void settle(StoriesView &view)
{
    QCoreApplication::processEvents();
    view.libraryList()->viewport()->repaint();
}

void BM_LibraryFirstShown(benchmark::State &state)
{
    test::FakeStoryWorkspaceCoordinator model(library(int(state.range(0))));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        StoriesView view(model, {});
        view.resize(1200, 800);
        view.show();
        settle(view);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_LibraryFirstShown)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SearchKeystroke(benchmark::State &state)
{
    test::FakeStoryWorkspaceCoordinator model(library(int(state.range(0))));
    StoriesView view(model, {});
    view.resize(1200, 800);
    view.show();
    settle(view);
    const QString typed = QStringLiteral("harbour lantern 4");
    double worst = 0;
    int at = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Types the search a key at a time, then erases it the same way.
        QKeyEvent key = at < typed.size()
                            ? QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(typed.at(at)))
                            : QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(view.searchField(), &key);
        at = (at + 1) % (2 * typed.size());
        settle(view);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_SearchKeystroke)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(68);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
