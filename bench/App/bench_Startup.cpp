// Time from launching the tessary executable to the first paint of its main window, with
// 1,000 conversations in the data folder, under the offscreen platform. A normal (not test
// harness) launch in a throw-away home folder, so the real conversation store loads them.
#include "ChatConversation.h"
#include "ChatConversationFileStore.h"
#include "LocalDataTrash.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

using namespace tessary;

namespace {

constexpr int conversationCount = 1000;
constexpr int messagesPerConversation = 6;

QList<ChatConversation> conversations()
{
    QList<ChatConversation> list;
    // The sentence is 71 characters, so four copies make 284. With six messages in each of 1,000
    // conversations, the store holds about 1.7 million characters of text.
    const QString text =
        QStringLiteral("A paragraph of an ordinary chat message, long enough to look like one. ").repeated(4);
    for (int index = 0; index < conversationCount; ++index) {
        QList<ChatMessage> messages;
        // Even indexes are the user and odd ones the assistant, so six messages make three
        // exchanges ending on an assistant reply.
        for (int message = 0; message < messagesPerConversation; ++message)
            messages.append(ChatMessage(message % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user, text));
        list.append(ChatConversation(QStringLiteral("Conversation %1 about something worth keeping").arg(index),
                                     messages, Timestamp::now(), Timestamp::now()));
    }
    return list;
}

// Owns the temporary folder, which is deleted with it, so it must outlive each process started
// with this environment.
struct Home {
    QTemporaryDir folder;
    QProcessEnvironment environment;

    Home()
    {
        for (const char *sub : {"config", "data", "cache", "runtime"})
            QDir(folder.path()).mkpath(QString::fromLatin1(sub));
        // The XDG specification requires the runtime folder to be accessible to its owner alone,
        // hence mode 0700.
        QFile::setPermissions(folder.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Must lie under the folder given as XDG_DATA_HOME below, or the launched process would
        // not look here for its conversations.
        const QString chat = folder.filePath(QStringLiteral("data/Tessary/Chat"));
        ChatConversationFileStore(chat, LocalDataTrash{[](const QString &) {}}).save(conversations());

        // The environment starts empty and the child gets just what is inserted here, so PATH has
        // to be copied over explicitly.
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), folder.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("TESSARY_STARTUP_TRACE"), QStringLiteral("1"));
        // No session bus: the keyring check fails at once instead of reaching the user's keyring.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    }
};

void BM_StartToFirstPaint(benchmark::State &state)
{
    // Static, so the conversations are written once, before any timing, and all launches share the
    // same folder.
    static Home home;
    double insideSum = 0;
    for (auto _ : state) {
        QProcess tessary;
        tessary.setProcessEnvironment(home.environment);
        tessary.setProgram(QStringLiteral(TESSARY_BINARY));
        // Merging standard error into standard output lets the loop below find the text whichever
        // stream carries it.
        tessary.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        tessary.start();
        QByteArray output;
        // Output accumulates because the text can arrive split over several reads. The wait
        // returns false when the process ends or after 30 seconds without new output, so the limit
        // applies to each wait, not the whole launch.
        while (!output.contains("first paint") && tessary.waitForReadyRead(30000))
            output += tessary.readAll();
        // Taken before the process is stopped, so shutdown is not counted.
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        if (!output.contains("first paint")) {
            state.SkipWithError("tessary never painted its main window");
            // SkipWithError does not leave the loop by itself. Leaving it destroys the QProcess,
            // which kills a child still running.
            break;
        }
        state.SetIterationTime(elapsed);
        static const QRegularExpression inside(QStringLiteral("first paint after (\\d+) ms"));
        insideSum += inside.match(QString::fromUtf8(output)).captured(1).toDouble();
        ::kill(pid_t(tessary.processId()), SIGTERM);
        // Lets this process end before the next starts, as both use the same home folder.
        tessary.waitForFinished(30000);
    }
    // Mean of the times the process printed itself: ten launches each reporting 120 ms sum to 1200
    // and give 120.
    state.counters["from_main_ms"] = benchmark::Counter(insideSum / double(state.iterations()));
    state.counters["conversations"] = conversationCount;
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
