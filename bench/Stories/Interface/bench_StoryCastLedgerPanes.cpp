// The Cast and Ledger panes of a long played story (100 and 200 characters; 2,000 ledger rows, as 1,000
// scenes leave): how long each pane takes from its construction to its first paint (budget
// 100 ms), and how long one keystroke of a search takes to the repainted list (budget 50 ms; the
// worst keystroke is reported).
#include "PrivateImageReveals.h"
#include "StoryCastView.h"
#include "StoryLedgerView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

using namespace tessary;

namespace {

QList<StoryCharacterPresentation> cast(int count)
{
    static const QStringList names{QStringLiteral("Mara"),    QStringLiteral("Inès"),   QStringLiteral("Odo"),
                                   QStringLiteral("Lantern"), QStringLiteral("Keeper"), QStringLiteral("Signal")};
    QList<StoryCharacterPresentation> characters;
    for (int i = 0; i < count; ++i) {
        StoryCharacterPresentation character;
        character.id = QStringLiteral("character-%1").arg(i);
        character.name = names[i % names.size()] + QLatin1Char(' ') + QString::number(i);
        character.sourceName = character.name;
        character.caption = i % 3 ? QStringLiteral("Met in scene %1").arg(i * 5) : QString();
        character.profile = {{QStringLiteral("look"), QStringLiteral("A grey coat, hair the colour of rust %1").arg(i)},
                             {QStringLiteral("role"), QStringLiteral("Harbour hand")}};
        character.personal = {{QStringLiteral("energy"), QStringLiteral("Energy"), 40}};
        character.towardPlayer = {{QStringLiteral("bond"), QStringLiteral("Bond"), double(i % 100)}};
        characters.append(character);
    }
    return characters;
}

QList<StoryLedgerEntryPresentation> ledger(int count)
{
    static const QStringList kinds{QStringLiteral("fact"), QStringLiteral("Thread"), QStringLiteral("event"),
                                   QStringLiteral("connection")};
    static const QStringList statuses{QStringLiteral("active"), QStringLiteral("open"), QStringLiteral("resolved"),
                                      QStringLiteral("superseded")};
    QList<StoryLedgerEntryPresentation> entries;
    for (int i = 0; i < count; ++i) {
        StoryLedgerEntryPresentation entry;
        entry.id = QStringLiteral("entry-%1").arg(i);
        entry.source = QStringLiteral("Native canon");
        entry.kind = kinds[i % kinds.size()];
        entry.text = QStringLiteral("The keeper of lantern %1 heard knocking below the rocks at the café.").arg(i);
        entry.status = statuses[i % statuses.size()];
        entry.sourceScene = i / 2 + 1;
        entries.append(entry);
    }
    return entries;
}

void settle(QWidget &pane)
{
    QCoreApplication::processEvents();
    pane.repaint();
}

template <class Pane, class Fill>
void firstShown(benchmark::State &state, Fill fill)
{
    PrivateImageReveals reveals;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<Pane> pane;
        if constexpr (std::is_same_v<Pane, StoryCastView>)
            pane = std::make_unique<Pane>(reveals);
        else
            pane = std::make_unique<Pane>();
        fill(*pane);
        pane->resize(1200, 800);
        pane->show();
        settle(*pane);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

void BM_CastFirstShown(benchmark::State &state)
{
    const QList<StoryCharacterPresentation> characters = cast(int(state.range(0)));
    firstShown<StoryCastView>(state, [&](StoryCastView &pane) {
        pane.setCharacters(characters);
        pane.setSelectedCharacterID(characters.at(1).id);
    });
}
BENCHMARK(BM_CastFirstShown)->Arg(100)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LedgerFirstShown(benchmark::State &state)
{
    const QList<StoryLedgerEntryPresentation> entries = ledger(int(state.range(0)));
    firstShown<StoryLedgerView>(state, [&](StoryLedgerView &pane) { pane.setEntries(entries); });
}
BENCHMARK(BM_LedgerFirstShown)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Types the search a key at a time, then erases it the same way.
void typeSearch(benchmark::State &state, QWidget &pane, QLineEdit &field, const QString &typed)
{
    pane.resize(1200, 800);
    pane.show();
    settle(pane);
    double worst = 0;
    qsizetype worstAt = 0;
    int at = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QKeyEvent key = at < typed.size()
                            ? QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(typed.at(at)))
                            : QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(&field, &key);
        at = (at + 1) % (2 * typed.size());
        settle(pane);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (seconds > worst) {
            worst = seconds;
            // Keystrokes counted from 1: typing, then erasing.
            worstAt = (at == 0 ? 2 * typed.size() : at);
        }
        state.SetIterationTime(seconds);
    }
    state.counters["worst_ms"] = worst * 1000;
    state.counters["worst_key"] = worstAt;
}

void BM_CastSearchKeystroke(benchmark::State &state)
{
    PrivateImageReveals reveals;
    StoryCastView pane(reveals);
    pane.setCharacters(cast(int(state.range(0))));
    typeSearch(state, pane, *pane.searchField(), QStringLiteral("rust 1"));
}
BENCHMARK(BM_CastSearchKeystroke)->Arg(100)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(48);

void BM_LedgerSearchKeystroke(benchmark::State &state)
{
    StoryLedgerView pane;
    pane.setEntries(ledger(int(state.range(0))));
    typeSearch(state, pane, *pane.searchField(), QStringLiteral("cafe lantern 1"));
}
BENCHMARK(BM_LedgerSearchKeystroke)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(56);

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
