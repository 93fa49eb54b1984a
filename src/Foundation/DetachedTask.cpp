#include "DetachedTask.h"

#include "Cancellation.h"

#include <QLoggingCategory>

namespace tessary {

namespace {
Q_LOGGING_CATEGORY(lcAsync, "tessary.async")

UnhandledErrorReporter &reporterSlot()
{
    static UnhandledErrorReporter reporter;
    return reporter;
}
} // namespace

void setUnhandledErrorReporter(UnhandledErrorReporter reporter)
{
    reporterSlot() = std::move(reporter);
}

void reportUnhandledError(std::exception_ptr error)
{
    if (auto &reporter = reporterSlot()) {
        reporter(error);
        return;
    }
    qCCritical(lcAsync, "Unhandled error in a background task: %s", qUtf8Printable(errorMessage(error)));
}

namespace detail {

QCoro::Task<> awaitReporting(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const CancelledError &) {
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

} // namespace detail
} // namespace tessary
