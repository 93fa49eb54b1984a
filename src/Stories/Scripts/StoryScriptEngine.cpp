#include "StoryScriptEngine.h"

#include "StoryMechanicsError.h"
#include "StoryScriptLog.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// A plain QJSEngine has no `globalThis`; scripts and the hardening code expect the standard
// one (writable, configurable, not enumerable).
constexpr auto defineGlobalThis =
    "Object.defineProperty(this,'globalThis',{value:this,writable:true,configurable:true,enumerable:false});"_L1;

// QJSValue::call hands back a thrown value as if it were returned (a thrown string would read
// as a result), so calls go through a function that tells the two apart.
constexpr auto guardedCallSource = "(function(f,t){try{return [0,f(t)];}catch(e){return [1,e];}})"_L1;

QString describe(const QJSValue &value)
{
    return value.isError() || value.isString() || value.isNumber() || value.isBool() ? value.toString()
                                                                                     : u"(a value of another kind)"_s;
}

} // namespace

bool hasUnpairedSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return true;
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

namespace {

// The application forgets itself before it waits for the shared pool, and an engine built by a
// worker in between aborts the program; so the pool is drained while the application still
// stands (post routines run first).
void drainSharedPoolBeforeClosing()
{
    qAddPostRoutine([] { QThreadPool::globalInstance()->waitForDone(); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(drainSharedPoolBeforeClosing)

namespace {

// A script engine needs the application object; a worker still running while the application
// closes must fail rather than abort the program.
QObject *noParentWhileTheApplicationLives()
{
    if (!QCoreApplication::instance())
        throw StoryMechanicsError::invalid(
            QStringLiteral("The story scripts stopped because the application is closing."));
    return nullptr;
}

} // namespace

StoryScriptEngine::StoryScriptEngine(std::chrono::nanoseconds deadline)
    : m_engine(noParentWhileTheApplicationLives())
    , m_deadline(deadline)
{
    const Watch watch(*this);
    const std::optional<QJSValue> defined = evaluate(QString(defineGlobalThis), "the global object");
    const std::optional<QJSValue> guardedCall = evaluate(QString(guardedCallSource), "the call guard");
    if (!defined || !guardedCall || !guardedCall->isCallable())
        m_usable = false;
    else
        m_guardedCall = *guardedCall;
}

StoryScriptEngine::~StoryScriptEngine() = default;

// The watches of every engine: one thread that sleeps until the earliest deadline. It is told
// of a new watch only when that one ends earlier than it would next look, so back-to-back calls
// (a replay's runs) cost it a wake-up once per deadline, not once per call.
class ScriptWatchdog {
public:
    static ScriptWatchdog &instance()
    {
        static ScriptWatchdog watchdog;
        return watchdog;
    }

    std::uint64_t arm(StoryScriptEngine &engine)
    {
        const auto deadline = std::chrono::steady_clock::now() + engine.m_deadline;
        const std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { watch(); });
        const std::uint64_t ticket = ++m_lastTicket;
        m_armed.emplace(ticket, Armed{&engine, deadline});
        if (deadline < m_nextLook) {
            m_nextLook = deadline;
            m_changed.notify_one();
        }
        return ticket;
    }

    void disarm(std::uint64_t ticket)
    {
        const std::lock_guard lock(m_mutex);
        m_armed.erase(ticket);
    }

    ~ScriptWatchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    struct Armed {
        StoryScriptEngine *engine;
        std::chrono::steady_clock::time_point deadline;
    };

    ScriptWatchdog() = default;

    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            const auto now = std::chrono::steady_clock::now();
            auto earliest = std::chrono::steady_clock::time_point::max();
            for (auto it = m_armed.begin(); it != m_armed.end();) {
                if (it->second.deadline <= now) {
                    // setInterrupted is the one engine call that is safe from another thread; a
                    // watch ends only under the lock, so the engine is still there.
                    it->second.engine->m_timedOut = true;
                    it->second.engine->m_engine.setInterrupted(true);
                    it = m_armed.erase(it);
                } else {
                    earliest = std::min(earliest, it->second.deadline);
                    ++it;
                }
            }
            // Every wake-up looks again (no waiting on for a condition): a watch armed and ended
            // while this thread woke left m_nextLook where it set it, so a later one would not
            // wake it.
            m_nextLook = earliest;
            if (earliest == std::chrono::steady_clock::time_point::max())
                m_changed.wait(lock);
            else
                m_changed.wait_until(lock, earliest);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, Armed> m_armed;
    std::uint64_t m_lastTicket = 0;
    std::chrono::steady_clock::time_point m_nextLook = std::chrono::steady_clock::time_point::max();
    bool m_stopping = false;
    std::thread m_thread;
};

StoryScriptEngine::Watch::Watch(StoryScriptEngine &engine)
    : m_ticket(ScriptWatchdog::instance().arm(engine))
{}

StoryScriptEngine::Watch::~Watch()
{
    ScriptWatchdog::instance().disarm(m_ticket);
}

bool StoryScriptEngine::usable(const char *what) const
{
    if (m_timedOut) {
        qCWarning(lcStoryScripts) << "Story script interrupted at its deadline:" << what;
        return false;
    }
    return m_usable;
}

std::optional<QJSValue> StoryScriptEngine::evaluate(const QString &program, const char *what)
{
    if (!usable(what))
        return std::nullopt;
    QStringList exceptionTrace;
    QJSValue value = m_engine.evaluate(program, QString(), 1, &exceptionTrace);
    if (!usable(what))
        return std::nullopt;
    // A thrown value that is no Error object is told apart only by its trace.
    if (!exceptionTrace.isEmpty() || value.isError()) {
        qCWarning(lcStoryScripts) << "Story script failed:" << what << describe(value);
        return std::nullopt;
    }
    return value;
}

std::optional<QJSValue> StoryScriptEngine::compiled(const QString &key, const QString &program, const char *what)
{
    if (const auto kept = m_compiled.constFind(key); kept != m_compiled.cend())
        return *kept;
    std::optional<QJSValue> value = evaluate(program, what);
    if (value)
        m_compiled.insert(key, *value);
    return value;
}

std::optional<QJSValue> StoryScriptEngine::call(const QJSValue &function, const QJSValue &argument, const char *what)
{
    if (!usable(what))
        return std::nullopt;
    const QJSValue outcome = m_guardedCall.call({function, argument});
    if (!usable(what))
        return std::nullopt;
    if (!outcome.isArray() || !outcome.property(0).isNumber()) {
        // The guard itself failed: the engine's own stack limit, or an interruption.
        qCWarning(lcStoryScripts) << "Story script failed:" << what << describe(outcome);
        return std::nullopt;
    }
    QJSValue value = outcome.property(1);
    if (outcome.property(0).toInt() != 0) {
        qCWarning(lcStoryScripts) << "Story script threw:" << what << describe(value);
        return std::nullopt;
    }
    return value;
}

std::optional<QString> StoryScriptEngine::callWithText(const QJSValue &function, const QString &argument,
                                                       const char *what)
{
    const std::optional<QJSValue> value = call(function, QJSValue(argument), what);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        qCWarning(lcStoryScripts) << "Story script gave no JSON text:" << what;
        return std::nullopt;
    }
    return value->toString();
}

} // namespace tessary
