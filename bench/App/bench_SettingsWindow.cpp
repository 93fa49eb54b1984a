// Time from asking for the Settings window to its first paint on the Providers tab, with all
// fifteen provider rows and keys saved for some of them, under the offscreen platform. Key
// presence comes from the settings store, read once when it was made: opening the window
// never asks the keyring.
#include "InMemoryCredentialStore.h"
#include "ProviderCredentialRow.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsSection.h"
#include "ProviderSettingsStore.h"
#include "SettingsWindow.h"
#include "UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

using namespace tessary;

namespace {

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void BM_OpenSettingsOnProviders(benchmark::State &state)
{
    auto defaults = UserDefaults::temporary();
    QHash<QString, QString> keys;
    for (ProviderID provider : {ProviderID::openAI, ProviderID::anthropic, ProviderID::mistral, ProviderID::xAI})
        keys.insert(ProviderSettingsStore::credentialAccount(provider), QStringLiteral("sk-bench"));
    const QList<ProviderID> all = allCases<ProviderID>();
    ProviderSettingsStore store(*defaults, std::make_shared<InMemoryCredentialStore>(keys),
                                QSet<ProviderID>(all.cbegin(), all.cend()));
    for (ProviderID provider : {ProviderID::openAI, ProviderID::mistral})
        store.allowDataSharing(provider);
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ProviderSettingsCoordinator coordinator(store, {}, {});
        SettingsWindow::Dependencies dependencies;
        dependencies.providerCoordinator = &coordinator;
        SettingsWindow window(*defaults, SettingsTab::providers, {}, dependencies);
        PaintWatch watch;
        window.installEventFilter(&watch);
        window.resize(window.sizeHint());
        window.show();
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        rows = int(window.findChildren<ProviderCredentialRow *>().size());
        window.removeEventFilter(&watch);
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_OpenSettingsOnProviders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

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
