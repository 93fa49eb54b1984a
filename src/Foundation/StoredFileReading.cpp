#include "StoredFileReading.h"

#include "BackgroundWorkPool.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrentRun>

namespace tessary {

namespace {

struct Outcome {
    QByteArray bytes;
    std::exception_ptr failure;
};

} // namespace

QCoro::Task<QByteArray> readStoredFileInBackground(StoredFile file)
{
    QFuture<Outcome> reading = QtConcurrent::run(backgroundWorkPool(), [file = std::move(file)]() -> Outcome {
        try {
            return {file.read(), nullptr};
        } catch (...) {
            return {{}, std::current_exception()};
        }
    });
    Outcome outcome = co_await reading;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return std::move(outcome.bytes);
}

} // namespace tessary
