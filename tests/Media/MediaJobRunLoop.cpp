// Runs every job of the media queue file given against the loopback task provider at the
// origin given, saving each step to that file, as the image workspace does; a test kills it
// in the middle of a submission and runs the queue again in a new process. With a third
// argument N, the N-th submission is never sent: "holding N" is printed once its job is saved
// as submitting, and the program waits there to be killed.
#include <QCoro/QCoroTask>

#include "DetachedTask.h"
#include "LoopbackTaskProvider.h"
#include "MediaQueueFileStore.h"
#include "runMediaJob.h"

#include <QCoreApplication>

#include <QCoro/QCoroTimer>

#include <cstdio>
#include <cstdlib>

using namespace tessary;

namespace {

QCoro::Task<> never()
{
    std::printf("holding\n");
    std::fflush(stdout);
    QCoro::Task<> forever = QCoro::sleepFor(std::chrono::hours(24));
    co_await std::move(forever);
}

QCoro::Task<> runQueue(MediaQueueFileStore &store, QUrl origin, int held)
{
    QList<MediaImageJob> jobs = store.load();
    auto provider = std::make_shared<test::LoopbackTaskProvider>(origin);
    provider->heldBeforeSending = held;
    provider->holdBeforeSending = never;
    CloudMediaScheduler scheduler;
    for (const MediaImageJob &job : QList<MediaImageJob>(jobs)) {
        const auto record = [&store, &jobs](const MediaImageJob &changed) {
            QList<MediaImageJob> next = jobs;
            for (MediaImageJob &entry : next) {
                if (entry.id == changed.id)
                    entry = changed;
            }
            store.save(next);
            jobs = next;
        };
        const MediaImageDelivery ignore = [](const QList<GeneratedImage> &, const GeneratedImageRecipe &) {};
        QCoro::Task<MediaImageJob> run = runMediaJob(job, provider, false, std::nullopt, record, ignore, scheduler);
        co_await std::move(run);
    }
    std::printf("done\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 3)
        return 2;
    MediaQueueFileStore store(QString::fromLocal8Bit(argv[1]));
    setUnhandledErrorReporter([](std::exception_ptr) { QCoreApplication::exit(1); });
    startDetached(runQueue(store, QUrl(QString::fromLocal8Bit(argv[2])), argc > 3 ? std::atoi(argv[3]) : 0));
    return application.exec();
}
