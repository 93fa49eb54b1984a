// Loading and saving a conversation store of 2,000 conversations totalling 40 MiB (about
// 36.5 MiB of manifest text and 200 images of 16 KiB). BM_LoadAgainstParse compares a load
// of the first 100 or of all 2,000 with a bare QJsonDocument parse of the same manifest:
// "cpuRatio" is the load's processor time (every thread) over the parse's, and the peaks are
// the resident memory each adds, per byte of the manifest; "heldPerFileByte" is what the loaded
// list itself keeps once the load's freed memory is given back. A save returns once the list is
// handed to the store's writer thread: BM_SaveCall is the time the main thread is
// blocked, BM_SaveWritten the time until the save is on disk, and BM_WriteManifestOnly the
// plain atomic write of a manifest of the same size, the least any save must cost.
// Encoding and decoding fill fresh buffers, so where first-touch page faults are slow (some
// virtual machines) those figures grow with them.
#include "ChatConversationFileStore.h"
#include "PeakResidentMemory.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

using namespace tessary;

namespace {

constexpr int conversationCount = 2000;
constexpr int messagesPerConversation = 25;

QList<ChatConversation> makeConversations()
{
    const QString paragraph =
        QStringLiteral("Here is a considered answer with **markdown**, a link to https://example.org/a/b?c=d, "
                       "some code `let x = 1;`, quotes \"like this\", a tab\tand accents: café, naïve, Größe. "
                       "Emoji too 🙂. ");
    QList<ChatConversation> conversations;
    conversations.reserve(conversationCount);
    for (int n = 0; n < conversationCount; ++n) {
        QList<ChatMessage> messages;
        for (int m = 0; m < messagesPerConversation; ++m) {
            ChatMessage message(m % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                                paragraph.repeated(1 + (m + n) % 4), QUuid::createUuid(), Timestamp{787654321.125 + m});
            if (m % 2) {
                message.modelName = QStringLiteral("GPT-5.4");
                message.providerID = ProviderID::openAI;
                message.modelID = ModelID(ProviderID::openAI, QStringLiteral("gpt-5.4"));
                message.usage = ChatUsage{120, 480, 600};
            } else if (m == 0 && n % 10 == 0) {
                message.attachments = {ChatImageAttachment{.id = QUuid::createUuid(),
                                                           .mimeType = QStringLiteral("image/png"),
                                                           .data = QByteArray(16 * 1024, char(n))}};
            }
            messages.append(std::move(message));
        }
        conversations.append(ChatConversation(QStringLiteral("Conversation %1").arg(n), std::move(messages),
                                              Timestamp{787654000.5}, Timestamp{787655000.75 + n}));
    }
    return conversations;
}

const QList<ChatConversation> &conversations()
{
    static const QList<ChatConversation> list = makeConversations();
    return list;
}

LocalDataTrash noTrash()
{
    return LocalDataTrash{[](const QString &) {}};
}

struct SavedStore {
    QTemporaryDir dir;
    ChatConversationFileStore store{dir.filePath(QStringLiteral("Chat")), noTrash()};
    SavedStore()
    {
        store.save(conversations());
        store.waitForPendingSaves();
    }
};

SavedStore &savedStore()
{
    static SavedStore saved;
    return saved;
}

void reportSizes(benchmark::State &state, const ChatConversationFileStore &store)
{
    const double manifest = double(QFile(store.manifestPath()).size()) / (1024 * 1024);
    state.counters["manifest_MiB"] = manifest;
    state.counters["total_MiB"] = manifest + 200.0 * 16 / 1024;
    state.counters["conversations"] = conversationCount;
}

// Load at start-up: map, split, decode on the thread pool, read 200 blobs.
void BM_Load(benchmark::State &state)
{
    auto &saved = savedStore();
    for (auto _ : state) {
        QList<ChatConversation> list = saved.store.load();
        benchmark::DoNotOptimize(list.size());
        if (list.size() != conversationCount)
            state.SkipWithError("load lost conversations");
    }
    reportSizes(state, saved.store);
}

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Processor seconds and the resident memory added at the peak, from a heap given back first.
template <class Work>
std::pair<double, qint64> measured(Work &&work)
{
    malloc_trim(0);
    test::resetPeakResidentBytes();
    const qint64 start = test::peakResidentBytes();
    const double cpu = processSeconds();
    work();
    return {processSeconds() - cpu, test::peakResidentBytes() - start};
}

// The resident memory of this process now, in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void BM_LoadAgainstParse(benchmark::State &state)
{
    const qsizetype count = state.range(0);
    QTemporaryDir dir;
    ChatConversationFileStore store(dir.filePath(QStringLiteral("Chat")), noTrash());
    store.save(conversations().first(count));
    store.waitForPendingSaves();
    const qint64 fileBytes = QFile(store.manifestPath()).size();
    double loadCPU = 0, parseCPU = 0;
    qint64 loadPeak = 0, parsePeak = 0, held = 0;
    for (auto _ : state) {
        const auto [lc, lp] = measured([&] {
            const qint64 before = residentBytes();
            const QList<ChatConversation> list = store.load();
            if (list.size() != count)
                state.SkipWithError("load lost conversations");
            malloc_trim(0);
            held = std::max(held, residentBytes() - before);
        });
        const auto [pc, pp] = measured([&] {
            QFile file(store.manifestPath());
            file.open(QIODevice::ReadOnly);
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
            benchmark::DoNotOptimize(document.isArray());
        });
        loadCPU += lc;
        parseCPU += pc;
        loadPeak = std::max(loadPeak, lp);
        parsePeak = std::max(parsePeak, pp);
    }
    state.counters["manifest_MiB"] = double(fileBytes) / (1 << 20);
    state.counters["loadCPU_ms"] = loadCPU * 1000 / double(state.iterations());
    state.counters["parseCPU_ms"] = parseCPU * 1000 / double(state.iterations());
    state.counters["cpuRatio"] = loadCPU / parseCPU;
    state.counters["loadPeakPerFileByte"] = double(loadPeak) / double(fileBytes);
    state.counters["parsePeakPerFileByte"] = double(parsePeak) / double(fileBytes);
    // What the loaded list itself holds, once the load's freed memory is given back.
    state.counters["heldPerFileByte"] = double(held) / double(fileBytes);
}
BENCHMARK(BM_LoadAgainstParse)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The save after a change (one conversation edited, every blob already on disk), as the
// main thread sees it: the call only.
void BM_SaveCall(benchmark::State &state)
{
    auto &saved = savedStore();
    QList<ChatConversation> list = conversations();
    int edit = 0;
    for (auto _ : state) {
        list[0].messages[1].content = QStringLiteral("Edited %1").arg(++edit);
        saved.store.save(list);
        state.PauseTiming();
        saved.store.waitForPendingSaves();
        state.ResumeTiming();
    }
    reportSizes(state, saved.store);
}

// The same save until it is on disk: encoding, manifest write and sync, pruning.
void BM_SaveWritten(benchmark::State &state)
{
    auto &saved = savedStore();
    QList<ChatConversation> list = conversations();
    int edit = 0;
    for (auto _ : state) {
        list[0].messages[1].content = QStringLiteral("Edited %1").arg(++edit);
        saved.store.save(list);
        saved.store.waitForPendingSaves();
    }
    reportSizes(state, saved.store);
}

// The first save into an empty folder: every blob is new.
void BM_SaveIntoEmptyFolder(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        ChatConversationFileStore store(dir->filePath(QStringLiteral("Chat")), noTrash());
        state.ResumeTiming();
        store.save(conversations());
        store.waitForPendingSaves();
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
}

// The floor: an atomic replacement of a manifest of the same size, synced, bytes ready.
void BM_WriteManifestOnly(benchmark::State &state)
{
    auto &saved = savedStore();
    QFile source(saved.store.manifestPath());
    source.open(QIODevice::ReadOnly);
    const QByteArray bytes = source.readAll();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("conversations.json"));
    for (auto _ : state) {
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        file.write(bytes);
        file.commit();
        const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

} // namespace

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_SaveCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_SaveWritten)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_SaveIntoEmptyFolder)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK(BM_WriteManifestOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
