#include "StoryScriptEngine.h"

#include "StoryMechanicsError.h"
#include "StoryScriptLog.h"

#include <QCoreApplication>
#include <QThreadPool>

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

StoryScriptEngine::Watch::Watch(StoryScriptEngine &engine)
    : m_engine(engine)
{
    m_thread = std::thread([this] {
        std::unique_lock lock(m_mutex);
        if (m_ended.wait_for(lock, m_engine.m_deadline, [this] { return m_done; }))
            return;
        // setInterrupted is the one engine call that is safe from another thread.
        m_engine.m_timedOut = true;
        m_engine.m_engine.setInterrupted(true);
    });
}

StoryScriptEngine::Watch::~Watch()
{
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_ended.notify_one();
    m_thread.join();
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
