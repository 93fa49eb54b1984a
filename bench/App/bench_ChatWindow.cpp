// The chat in the whole window, as a user meets it: the tessary program under an X server of
// its own (Xvfb), with a session bus and an unlocked keyring of its own, its local replies
// streamed through the real bridge (tessary-bridge) from a stand-in Ollama in this process, and
// each message typed into the composer and sent with Return (xdotool). The window is idle when
// it answers the window manager's liveness ping (_NET_WM_PING, answered from the interface
// thread's event loop) within 16 ms for 300 ms of wall time: a thread blocked in fsync, a lock or
// a wait is not idle. The main thread's processor time, read from /proc, is given beside it
// where it tells what the thread itself costs ("msPerToken", which includes answering the
// pings, a few hundredths of a millisecond each). Idle by processor time (under 2 ms of work in
// 300 ms) would count those answers as work, and cannot see a blocked thread.
//  - streamedReply/<KiB>/<paceMs>: a reply grows to that size at once (pieces of 1,000
//    characters: markdown with a link or two every section, so the research workspace opens
//    beside the chat), the window catches up, then 60 words come a token each, paceMs apart (40:
//    a local model's 25 tokens a second). "msPerToken": the main thread's time per word from the
//    10th on, the streaming cursor's blinking included; it cannot pass the pace, which
//    "wallMsPerToken" shows was kept; "longestWaitMs" the longest ping wait meanwhile. Must
//    stay within 2 ms at 1 MiB and within twice the figure at 1 KiB.
//  - replyAtTheCap: a reply of 8.5 MiB of text (about 15.2 MiB on the wire, where a piece of
//    1,000 characters takes 1.79 KB: under the client's 16 MiB cap) streams as fast as the
//    window takes it. "shownAfterLastByteMs": from the stand-in's last byte to the window going
//    idle with the reply shown, within 1 s; "restAfterLastByteMs" to the whole process at rest
//    (all its threads under 6 ms of processor time in 300 ms of wall time), within 1 s; each
//    with its longest run beside it ("...MaxMs"); "longestWaitAfterLastByteMs" the longest ping
//    wait from that byte on. markdown/0 is prose, markdown/1 markdown with links (the research
//    workspace opens beside the chat). "peakOverIdleMB": the process's peak resident memory
//    during the turn over the idle window's (within twice the reply's 17 MB of text plus a
//    constant); "afterSaveOverIdleMB" what it still holds once the reply is saved and the
//    process at rest.
//  - start/<messages>/<fieldsLeftOut>: the program starts over stored conversations, the newest a
//    chat of that many short messages; with fieldsLeftOut, stored as another version or tool may
//    store them, every key that reading may find missing left out when it holds its default. "firstPaintMs" from launch to the main window's first paint (within
//    300 ms at 100,000 messages, 2 s at 1,000,000); "residentPerFileByte" the resident memory
//    once every conversation is in and the start has settled, over the size of "conversations.json" (within 6);
//    "writtenBytes" what the program wrote to storage while it started (none: the store was
//    not changed), "manifestRewritten" whether "conversations.json" was replaced by any start,
//    "storedFilesChanged" the most files under the data and config folders that one start after
//    the first made, removed or changed, its quit included (none).
//    The first start, which reads the program and the file from disk, is given apart
//    ("firstStartPaintMs", "firstStartWrittenBytes"). "longestWaitMs": the longest ping wait
//    from the first paint until the start settled.
//  - listOperationWhileLoading/<messages>: Ctrl+N (a new conversation) at the first paint, while
//    the rest of the history is decoded: "longestWaitMs" from the key until the window is quiet
//    with every conversation in (within 16 ms), "loadedAfterKeyMs" when the rest was in.
// The program and the bridge are this tree's, or TESSARY_BENCH_APP and TESSARY_BENCH_BRIDGE
// (another build's, for a comparison). Needs Xvfb, dbus-daemon, dbus-send, gnome-keyring-daemon
// and xdotool.
#include "ChatConversationFileStore.h"
#include "ContentView.h"
#include "ListeningProcess.h"
#include "LocalDataTrash.h"
#include "ProviderSettingsStore.h"
#include "StandInOllama.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

qint64 monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QString program(const char *variable, const char *built)
{
    const QString given = qEnvironmentVariable(variable);
    return given.isEmpty() ? QString::fromUtf8(built) : given;
}

// Runs the event loop until `done` or `timeoutMs` passes; whether `done`.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// One number of a /proc file of the process: the first field of the line starting with `key`,
// or the first field of the file without one.
qint64 procNumber(qint64 pid, const QString &file, const QByteArray &key = {})
{
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(file));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = proc.readAll();
    if (key.isEmpty())
        return text.split(' ').value(0).trimmed().toLongLong();
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The process's main thread's processor time in nanoseconds.
qint64 mainThreadNanoseconds(qint64 pid)
{
    return procNumber(pid, QStringLiteral("task/%1/schedstat").arg(pid));
}

// Every thread's processor time in nanoseconds, the threads that ended since counted at their last
// reading (kept in `seen`, by thread id).
qint64 processNanoseconds(qint64 pid, std::map<QString, qint64> &seen)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const qint64 ns = procNumber(pid, QStringLiteral("task/%1/schedstat").arg(tid));
        if (ns >= 0)
            seen[tid] = std::max(seen[tid], ns);
    }
    qint64 total = 0;
    for (const auto &[tid, ns] : seen)
        total += ns;
    return total;
}

// The process's processor time, all threads together, sampled every 2 ms in wall time.
class ProcessSampler {
public:
    struct Sample {
        qint64 wallNs = 0;
        qint64 cpuNs = 0;
    };

    explicit ProcessSampler(qint64 pid)
        : m_pid(pid)
        , m_thread([this] { run(); })
    {}
    ~ProcessSampler()
    {
        m_stop = true;
        m_thread.join();
    }
    ProcessSampler(const ProcessSampler &) = delete;
    ProcessSampler &operator=(const ProcessSampler &) = delete;

    std::vector<Sample> samples() const
    {
        const std::lock_guard lock(m_mutex);
        return m_samples;
    }

private:
    void run()
    {
        std::map<QString, qint64> seen;
        while (!m_stop) {
            const Sample sample{monotonicNanoseconds(), processNanoseconds(m_pid, seen)};
            {
                const std::lock_guard lock(m_mutex);
                m_samples.push_back(sample);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    const qint64 m_pid;
    std::atomic<bool> m_stop = false;
    mutable std::mutex m_mutex;
    std::vector<Sample> m_samples;
    std::thread m_thread;
};

// The window's answers to the window manager's liveness ping (_NET_WM_PING), which Qt gives
// from the interface thread's event processing: one ping in flight at a time, the next 5 ms
// after the last answer, each answer's wait in wall time. A thread that is busy, blocked in a
// system call or a lock, or asleep keeps the answer waiting alike, as it keeps the user.
class PingMeter {
public:
    struct Answer {
        qint64 sentNs = 0;
        qint64 waitNs = 0;
    };

    PingMeter(const QString &display, qint64 pid)
        : m_display(display.toUtf8())
        , m_pid(pid)
        , m_thread([this] { run(); })
    {}
    ~PingMeter()
    {
        m_stop = true;
        m_thread.join();
    }
    PingMeter(const PingMeter &) = delete;
    PingMeter &operator=(const PingMeter &) = delete;

    bool hasWindow() const { return m_hasWindow; }
    // Answers to pings sent from `fromNs` on, and when the ping still unanswered was sent (-1
    // when none is).
    std::vector<Answer> answersSince(qint64 fromNs, qint64 *pendingSentNs = nullptr) const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Answer> found;
        for (auto it = m_answers.rbegin(); it != m_answers.rend() && it->sentNs >= fromNs; ++it)
            found.push_back(*it);
        std::reverse(found.begin(), found.end());
        if (pendingSentNs)
            *pendingSentNs = m_pendingSentNs;
        return found;
    }

private:
    void run()
    {
        Display *display = XOpenDisplay(m_display.constData());
        if (!display)
            return;
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        Window window = 0;
        while (!m_stop && !window) {
            window = find(display, DefaultRootWindow(display), protocols, ping, pidAtom, 0);
            if (!window)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (window) {
            XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask | SubstructureNotifyMask);
            XSelectInput(display, window, StructureNotifyMask);
            m_hasWindow = true;
        }
        const int fd = ConnectionNumber(display);
        unsigned long serial = 0;
        bool gone = false;
        while (window && !m_stop && !gone) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(ping);
            event.xclient.data.l[1] = long(++serial);
            event.xclient.data.l[2] = long(window);
            const qint64 sent = monotonicNanoseconds();
            {
                const std::lock_guard lock(m_mutex);
                m_pendingSentNs = sent;
            }
            XSendEvent(display, window, False, NoEventMask, &event);
            XFlush(display);
            bool answered = false;
            while (!answered && !m_stop && !gone) {
                while (XPending(display)) {
                    XEvent reply;
                    XNextEvent(display, &reply);
                    if (reply.type == DestroyNotify && reply.xdestroywindow.window == window)
                        gone = true;
                    if (reply.type == ClientMessage && reply.xclient.message_type == protocols
                        && Atom(reply.xclient.data.l[0]) == ping && (unsigned long)(reply.xclient.data.l[1]) == serial)
                        answered = true;
                }
                if (!answered && !gone) {
                    pollfd readable{fd, POLLIN, 0};
                    ::poll(&readable, 1, 20);
                }
            }
            if (!answered)
                break;
            {
                const std::lock_guard lock(m_mutex);
                m_answers.push_back(Answer{sent, monotonicNanoseconds() - sent});
                m_pendingSentNs = -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        XCloseDisplay(display);
    }

    // The first mapped top-level window of the process that takes the ping.
    Window find(Display *display, Window at, Atom protocols, Atom ping, Atom pidAtom, int depth) const
    {
        XWindowAttributes attributes{};
        if (at != DefaultRootWindow(display) && XGetWindowAttributes(display, at, &attributes)
            && attributes.map_state == IsViewable) {
            Atom *listed = nullptr;
            int count = 0;
            bool takesPing = false;
            if (XGetWMProtocols(display, at, &listed, &count)) {
                takesPing = std::find(listed, listed + count, ping) != listed + count;
                XFree(listed);
            }
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            bool ours = false;
            if (takesPing
                && XGetWindowProperty(display, at, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                      &data)
                       == Success
                && data) {
                ours = items == 1 && format == 32 && *reinterpret_cast<long *>(data) == m_pid;
                XFree(data);
            }
            if (ours)
                return at;
        }
        if (depth > 3)
            return 0;
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned int i = count; i-- > 0 && !found;)
            found = find(display, children[i], protocols, ping, pidAtom, depth + 1);
        if (children)
            XFree(children);
        return found;
    }

    const QByteArray m_display;
    const qint64 m_pid;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hasWindow{false};
    mutable std::mutex m_mutex;
    std::vector<Answer> m_answers;
    qint64 m_pendingSentNs = -1;
    std::thread m_thread;
};

// An X server, a session bus and an unlocked GNOME Keyring of the benchmark's own.
class WindowSession {
public:
    WindowSession()
    {
        for (const char *tool : {"Xvfb", "dbus-daemon", "dbus-send", "gnome-keyring-daemon", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                m_error = u"needs "_s + QString::fromLatin1(tool);
                return;
            }
        }
        m_xvfb.start(u"Xvfb"_s,
                     {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1920x1080x24"_s, u"-nolisten"_s, u"tcp"_s});
        if (!m_xvfb.waitForStarted() || !waitUntil([this] { return m_xvfb.canReadLine(); }, 30'000)) {
            m_error = u"Xvfb did not start"_s;
            return;
        }
        m_display = u":"_s + QString::fromLatin1(m_xvfb.readLine().trimmed());

        const QString runtime = m_root.filePath(u"runtime"_s);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        own.insert(u"HOME"_s, m_root.path());
        own.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        own.insert(u"XDG_DATA_HOME"_s, m_root.filePath(u"data"_s));
        m_bus.setProcessEnvironment(own);
        m_bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--nopidfile"_s,
                                       u"--address=unix:path="_s + runtime + u"/bus"_s, u"--print-address=1"_s});
        if (!m_bus.waitForStarted() || !waitUntil([this] { return m_bus.canReadLine(); }, 30'000)) {
            m_error = u"dbus-daemon did not start"_s;
            return;
        }
        m_busAddress = QString::fromUtf8(m_bus.readLine().trimmed());
        own.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_busAddress);
        m_keyring.setProcessEnvironment(own);
        m_keyring.start(u"gnome-keyring-daemon"_s, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
        m_keyring.waitForStarted();
        m_keyring.write("bench");
        m_keyring.closeWriteChannel();
        // Used only once the keyring owns its name: an earlier call would have the bus start
        // another, locked one.
        const bool owned = waitUntil(
            [&own] {
                QProcess ask;
                ask.setProcessEnvironment(own);
                ask.start(u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                                           u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.NameHasOwner"_s,
                                           u"string:org.freedesktop.secrets"_s});
                ask.waitForFinished();
                return ask.readAllStandardOutput().contains("boolean true");
            },
            30'000);
        if (!owned)
            m_error = u"gnome-keyring-daemon did not take its name"_s;
    }

    ~WindowSession()
    {
        for (QProcess *process : {&m_keyring, &m_bus, &m_xvfb}) {
            process->terminate();
            if (!process->waitForFinished(10'000))
                process->kill();
            process->waitForFinished(10'000);
        }
    }

    const QString &error() const { return m_error; }
    const QString &display() const { return m_display; }
    const QString &busAddress() const { return m_busAddress; }

private:
    QTemporaryDir m_root;
    QProcess m_xvfb;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_display;
    QString m_busAddress;
    QString m_error;
};

WindowSession &session()
{
    static WindowSession shared;
    return shared;
}

// The stand-in Ollama in this process and the real bridge in front of it.
class BridgeStack {
public:
    BridgeStack()
        : m_ollama(m_models.path())
    {
        if (!m_ollama.listen(0))
            return;
        m_bridgePort = startListening(m_bridge, program("TESSARY_BENCH_BRIDGE", TESSARY_BRIDGE_BINARY),
                                      {u"--port"_s, u"0"_s, u"--upstream"_s, m_ollama.origin().toString(),
                                       u"--upstream-kind"_s, u"ollama"_s, u"--output-root"_s, m_output.path()},
                                      QProcessEnvironment::systemEnvironment());
    }
    ~BridgeStack()
    {
        m_bridge.terminate();
        if (!m_bridge.waitForFinished(30'000))
            m_bridge.kill();
        m_bridge.waitForFinished(30'000);
    }

    bool isUp() const { return m_bridgePort != 0; }
    quint16 bridgePort() const { return m_bridgePort; }
    quint16 ollamaPort() const { return m_ollama.port(); }
    StandInOllama &ollama() { return m_ollama; }
    // The reply is held in this process: the manifest holds the rest.
    bool install(const QString &name, StandInOllamaModel model)
    {
        m_ollama.setReply(name, std::exchange(model.reply, QString()));
        return StandInOllama::install(m_models.path(), name, model);
    }
    void uninstall(const QString &name)
    {
        QDir(m_models.filePath(u"manifests/registry.ollama.ai/library/"_s + name)).removeRecursively();
    }

private:
    QTemporaryDir m_models;
    QTemporaryDir m_output;
    StandInOllama m_ollama;
    QProcess m_bridge;
    quint16 m_bridgePort = 0;
};

BridgeStack &stack()
{
    static BridgeStack shared;
    return shared;
}

// A user's home: empty XDG folders, past the first-run sheet, the chat on `model`.
struct Home {
    QTemporaryDir folder;

    explicit Home(const QString &model = {})
    {
        for (const char *sub : {"config", "data", "cache", "runtime", "tmp"})
            QDir(folder.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(path(u"runtime"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UserDefaults defaults(path(u"config/Tessary/Tessary.ini"_s));
        defaults.setBool(ContentView::onboardingKey(), true);
        if (!model.isEmpty())
            defaults.setString(ProviderSettingsStore::selectedChatModelKey(), u"localKelvo:"_s + model + u":latest"_s);
    }

    QString path(const QString &relative) const { return folder.filePath(relative); }
    QString manifest() const { return path(u"data/Tessary/Chat/conversations.json"_s); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment;
        environment.insert(u"PATH"_s, qEnvironmentVariable("PATH"));
        environment.insert(u"HOME"_s, folder.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, path(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, path(u"data"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, path(u"cache"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, path(u"runtime"_s));
        environment.insert(u"TMPDIR"_s, path(u"tmp"_s));
        environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        environment.insert(u"DISPLAY"_s, session().display());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, session().busAddress());
        environment.insert(u"TESSARY_STARTUP_TRACE"_s, u"1"_s);
        environment.insert(u"TESSARY_BRIDGE_PORT"_s, QString::number(stack().bridgePort()));
        environment.insert(u"OLLAMA_HOST"_s, u"127.0.0.1:"_s + QString::number(stack().ollamaPort()));
        return environment;
    }
};

// The program, started in a home.
class Tessary {
public:
    explicit Tessary(const Home &home)
    {
        m_process.setProcessEnvironment(home.environment());
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_launched.start();
        m_process.start(program("TESSARY_BENCH_APP", TESSARY_BINARY), {});
    }
    ~Tessary() { quit(); }

    qint64 pid() const { return m_process.processId(); }
    // Milliseconds from the launch to the first paint, or -1. The window's pings start then.
    double waitForFirstPaint()
    {
        if (!waitUntil([this] { return output().contains("tessary: first paint"); }, 60'000))
            return -1;
        if (!m_meter)
            m_meter = std::make_unique<PingMeter>(session().display(), pid());
        if (!m_sampler)
            m_sampler = std::make_unique<ProcessSampler>(pid());
        return m_firstPaintMs;
    }
    const PingMeter *meter() const { return m_meter.get(); }
    // The longest wait for an answer to a ping sent from `fromNs` on, in milliseconds, the one
    // still unanswered included; -1 without the window.
    double longestWaitSinceMs(qint64 fromNs) const
    {
        if (!m_meter || !m_meter->hasWindow())
            return -1;
        qint64 pending = -1;
        qint64 longest = 0;
        for (const PingMeter::Answer &answer : m_meter->answersSince(fromNs, &pending))
            longest = std::max(longest, answer.waitNs);
        if (pending >= fromNs)
            longest = std::max(longest, monotonicNanoseconds() - pending);
        return double(longest) / 1e6;
    }
    // The same, as the program measures it from its start.
    double firstPaintInProgramMs()
    {
        const qsizetype at = output().indexOf("tessary: first paint after ");
        return at < 0 ? -1 : m_output.mid(at + 27).split(' ').value(0).toDouble();
    }
    const QByteArray &output()
    {
        const QByteArray more = m_process.readAllStandardError();
        if (m_firstPaintMs < 0 && (m_output + more).contains("tessary: first paint"))
            m_firstPaintMs = double(m_launched.nsecsElapsed()) / 1e6;
        return m_output += more;
    }
    // Waits until the window has answered every ping within `promptNs` for `windowMs` of wall
    // time: the event loop turns as often as a frame. The monotonic time the quiet began (the
    // end of the last slow answer), or -1.
    qint64 waitUntilIdle(int timeoutMs, qint64 promptNs = 16'000'000, int windowMs = 300)
    {
        if (!m_meter)
            return -1;
        QElapsedTimer waited;
        waited.start();
        const qint64 began = monotonicNanoseconds();
        while (waited.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::usleep(1'000);
            if (!m_meter->hasWindow())
                continue;
            const qint64 now = monotonicNanoseconds();
            qint64 pending = -1;
            qint64 quietFrom = began;
            for (const PingMeter::Answer &answer : m_meter->answersSince(began, &pending)) {
                if (answer.waitNs > promptNs)
                    quietFrom = std::max(quietFrom, answer.sentNs + answer.waitNs);
            }
            if (pending >= 0 && now - pending > promptNs)
                quietFrom = now;
            if (now - quietFrom >= qint64(windowMs) * 1'000'000)
                return quietFrom;
        }
        return -1;
    }
    // Waits until the whole process is at rest from `fromNs` on: all its threads together take
    // under `busyNs` of processor time in any `windowMs` of wall time (answering the pings costs
    // a few hundredths of a millisecond each). Read from samples taken every 2 ms on a thread of
    // their own since the first paint, so the rest may have begun before the wait. The
    // monotonic time the rest began, or -1.
    qint64 waitUntilAtRest(int timeoutMs, qint64 fromNs, qint64 busyNs = 6'000'000, int windowMs = 300)
    {
        if (!m_sampler)
            return -1;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::usleep(2'000);
            const std::vector<ProcessSampler::Sample> samples = m_sampler->samples();
            if (samples.empty())
                continue;
            const ProcessSampler::Sample &now = samples.back();
            // The rest began after the last sample from which the work up to now passes `busyNs`.
            qint64 restFrom = fromNs;
            for (auto it = samples.rbegin(); it != samples.rend() && it->wallNs > fromNs; ++it) {
                if (now.cpuNs - it->cpuNs >= busyNs) {
                    restFrom = it->wallNs;
                    break;
                }
            }
            if (now.wallNs - restFrom >= qint64(windowMs) * 1'000'000)
                return restFrom;
        }
        return -1;
    }
    // Resident memory of the process in bytes, now and at its peak since resetPeakResident().
    double residentBytes() { return double(procNumber(pid(), u"status"_s, "VmRSS:")) * 1024; }
    double peakResidentBytes() { return double(procNumber(pid(), u"status"_s, "VmHWM:")) * 1024; }
    bool resetPeakResident()
    {
        QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid()));
        return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    }
    // Runs xdotool on the session's display; what it printed.
    QString xdotool(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, session().display());
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(u"xdotool"_s, arguments);
        tool.waitForFinished(30'000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    // Gives the main window the keyboard; false when it has no window yet.
    bool focusMainWindow()
    {
        const QString window =
            xdotool({u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid())})
                .section(u'\n', 0, 0);
        if (window.isEmpty())
            return false;
        xdotool({u"windowfocus"_s, u"--sync"_s, window});
        return true;
    }
    // Types `text` into the focused field of the main window and sends it with Return.
    bool typeAndSend(const QString &text)
    {
        if (!focusMainWindow())
            return false;
        xdotool({u"type"_s, u"--delay"_s, u"10"_s, text});
        xdotool({u"key"_s, u"Return"_s});
        return true;
    }
    // Presses `keys` (xdotool's names) in the main window.
    bool press(const QString &keys)
    {
        if (!focusMainWindow())
            return false;
        xdotool({u"key"_s, keys});
        return true;
    }
    void quit()
    {
        m_meter.reset();
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(pid()), SIGTERM);
        if (!m_process.waitForFinished(60'000))
            m_process.kill();
        m_process.waitForFinished(60'000);
    }

private:
    QProcess m_process;
    std::unique_ptr<PingMeter> m_meter;
    std::unique_ptr<ProcessSampler> m_sampler;
    QElapsedTimer m_launched;
    QByteArray m_output;
    double m_firstPaintMs = -1;
};

// Markdown of about `characters`: headings, paragraphs with a markdown link and a bare address,
// lists, code and now and then a small table.
QString markdownReply(qsizetype characters)
{
    const QString section = u"## Section %1\n\n"
                            "The **quick** brown fox jumps over the *lazy* dog while `grep -rn` searches the "
                            "tree; the [manual](https://example.com/docs/%1) says more, and so does "
                            "https://example.org/notes/%1 for the curious.\n"
                            "A second line of the same paragraph goes on with plain words about nothing much.\n\n"
                            "- first point with **emphasis**\n- second point, longer than the first one\n\n"
                            "```cpp\nint step%1(int value) {\n    return value * %1;\n}\n```\n\n"
                            "Another paragraph, plain, with words enough to wrap over two lines of the transcript "
                            "at the window's width, and a closing sentence.\n\n"_s;
    const QString table = u"| Name | Qty |\n|:-----|----:|\n| apple | 3 |\n| kiwi | %1 |\n\n"_s;
    QString text;
    text.reserve(characters + section.size() * 2);
    for (int i = 0; text.size() < characters; ++i) {
        text += section.arg(i);
        if (i % 8 == 7)
            text += table.arg(i);
    }
    text.truncate(characters);
    // Ends on a paragraph of its own, so that the words after it go on plain text.
    return text + u"\n\nAnd then"_s;
}

QString pacedWords(int count)
{
    QString words;
    for (int i = 0; i < count; ++i)
        words += u" word"_s;
    return words;
}

// The reply of the newest conversation in the home's store, read once the program has quit.
std::optional<QString> storedReply(const Home &home)
{
    try {
        ChatConversationFileStore store(home.path(u"data/Tessary/Chat"_s), LocalDataTrash{[](const QString &) {}});
        const QList<ChatConversation> conversations = store.load();
        for (const ChatConversation &conversation : conversations) {
            if (!conversation.messages.isEmpty() && conversation.messages.last().role == ChatMessage::Role::assistant)
                return conversation.messages.last().content;
        }
    } catch (...) {
    }
    return std::nullopt;
}

bool sessionIsUp(benchmark::State &state)
{
    if (!session().error().isEmpty()) {
        state.SkipWithError(qPrintable(session().error()));
        return false;
    }
    if (!stack().isUp()) {
        state.SkipWithError("the bridge did not start");
        return false;
    }
    return true;
}

constexpr int pacedTokens = 60;
constexpr int measuredFrom = 10;

void streamedReply(benchmark::State &state)
{
    if (!sessionIsUp(state))
        return;
    const qsizetype characters = state.range(0) * 1024;
    const int paceMs = int(state.range(1));
    const QString model = u"reply%1k"_s.arg(state.range(0));
    StandInOllamaModel behaviour;
    const QString burst = markdownReply(characters);
    behaviour.reply = burst + pacedWords(pacedTokens);
    behaviour.burstCharacters = int(burst.size());
    behaviour.paceMs = paceMs;
    // Long enough for the window to catch up with the burst however slow it is.
    behaviour.pauseMs = 3'000 + int(state.range(0)) * 30;
    stack().install(model, behaviour);

    std::vector<double> perToken;
    std::vector<double> wallPerToken;
    std::vector<double> longestWaits;
    double busyBeforePaced = 0;
    for (auto _ : state) {
        Home home(model);
        Tessary tessary(home);
        if (tessary.waitForFirstPaint() < 0) {
            state.SkipWithError("tessary never painted its main window");
            break;
        }
        // The model lists are in once the start has settled.
        tessary.waitUntilIdle(30'000);
        qint64 atMeasuredFrom = -1;
        qint64 atEnd = -1;
        qint64 wallFrom = -1;
        qint64 wallEnd = -1;
        qint64 pauseEnding = -1;
        qint64 beforePaced = -1;
        bool ended = false;
        const int burstTokens = int(burst.size() + 999) / 1000;
        stack().ollama().setWriteObserver([&](int written, int count, bool last) {
            if (written == burstTokens) {
                QTimer::singleShot(behaviour.pauseMs - 500,
                                   [&] { pauseEnding = mainThreadNanoseconds(tessary.pid()); });
            }
            if (written == burstTokens + 1)
                beforePaced = mainThreadNanoseconds(tessary.pid());
            if (written == burstTokens + measuredFrom) {
                atMeasuredFrom = mainThreadNanoseconds(tessary.pid());
                wallFrom = monotonicNanoseconds();
            }
            if (written == count && !last) {
                atEnd = mainThreadNanoseconds(tessary.pid());
                wallEnd = monotonicNanoseconds();
            }
            ended = ended || last;
        });
        const int requests = stack().ollama().log().chatRequests;
        if (!tessary.typeAndSend(u"Write it all."_s)
            || !waitUntil([&] { return stack().ollama().log().chatRequests > requests; }, 30'000)) {
            state.SkipWithError("the typed message did not reach the model");
            break;
        }
        if (!waitUntil([&] { return ended; }, 600'000)) {
            state.SkipWithError("the reply did not end");
            break;
        }
        // How busy the window still was in the pause's last 500 ms.
        busyBeforePaced = std::max(busyBeforePaced, double(beforePaced - pauseEnding));
        perToken.push_back(double(atEnd - atMeasuredFrom) / 1e6 / (pacedTokens - measuredFrom));
        wallPerToken.push_back(double(wallEnd - wallFrom) / 1e6 / (pacedTokens - measuredFrom));
        longestWaits.push_back(tessary.longestWaitSinceMs(wallFrom));
        tessary.waitUntilIdle(120'000);
        tessary.quit();
        stack().ollama().setWriteObserver({});
        if (storedReply(home) != behaviour.reply) {
            state.SkipWithError("the stored reply is not the reply sent");
            break;
        }
    }
    stack().uninstall(model);
    std::sort(perToken.begin(), perToken.end());
    if (!perToken.empty()) {
        state.counters["msPerToken"] = perToken[perToken.size() / 2];
        std::sort(wallPerToken.begin(), wallPerToken.end());
        // The pace the tokens came at; above it, the window held the stream back.
        state.counters["wallMsPerToken"] = wallPerToken[wallPerToken.size() / 2];
        // The longest the window kept a ping waiting while the paced tokens came, in wall time.
        state.counters["longestWaitMs"] = *std::max_element(longestWaits.begin(), longestWaits.end());
    }
    state.counters["busyInPauseEndMs"] = busyBeforePaced / 1e6;
    state.counters["replyKiB"] = double(characters) / 1024;
}
BENCHMARK(streamedReply)
    ->ArgNames({"KiB", "paceMs"})
    ->Args({1, 40})
    ->Args({100, 40})
    ->Args({1024, 40})
    ->Args({1024, 200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Prose of about `characters`: paragraphs of plain sentences, no markup and no links.
QString proseReply(qsizetype characters)
{
    const QString paragraph = u"The quick brown fox jumps over the lazy dog, and the dog, lazy as ever, does not "
                              "look up. A second sentence of plain words goes on about nothing much at all, long "
                              "enough to wrap over two lines of the transcript at the window's width. %1\n\n"_s;
    QString text;
    text.reserve(characters + paragraph.size() * 2);
    for (int i = 0; text.size() < characters; ++i)
        text += paragraph.arg(i);
    text.truncate(characters);
    return text + u"\n\nAnd then"_s;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

void replyAtTheCap(benchmark::State &state)
{
    if (!sessionIsUp(state))
        return;
    const bool markdown = state.range(0) != 0;
    const QString model = markdown ? u"capped"_s : u"cappedprose"_s;
    StandInOllamaModel behaviour;
    const qsizetype characters = 8 * 1024 * 1024 + 512 * 1024;
    behaviour.reply = markdown ? markdownReply(characters) : proseReply(characters);
    behaviour.burstCharacters = int(behaviour.reply.size());
    behaviour.tokenBytes = 1'000;
    stack().install(model, behaviour);
    std::vector<double> delays;
    std::vector<double> restDelays;
    std::vector<double> waitsAfter;
    std::vector<double> peaks;
    std::vector<double> afterSave;
    std::vector<double> idles;
    for (auto _ : state) {
        Home home(model);
        Tessary tessary(home);
        if (tessary.waitForFirstPaint() < 0) {
            state.SkipWithError("tessary never painted its main window");
            break;
        }
        tessary.waitUntilIdle(30'000);
        tessary.waitUntilAtRest(30'000, monotonicNanoseconds());
        const double idle = tessary.residentBytes();
        if (!tessary.resetPeakResident()) {
            state.SkipWithError("the peak resident memory could not be reset");
            break;
        }
        qint64 lastByte = -1;
        stack().ollama().setWriteObserver([&](int, int, bool last) {
            if (last)
                lastByte = monotonicNanoseconds();
        });
        const int requests = stack().ollama().log().chatRequests;
        if (!tessary.typeAndSend(u"Write it all."_s)
            || !waitUntil([&] { return stack().ollama().log().chatRequests > requests; }, 30'000)) {
            state.SkipWithError("the typed message did not reach the model");
            break;
        }
        if (!waitUntil([&] { return lastByte >= 0; }, 600'000)) {
            state.SkipWithError("the reply did not end");
            break;
        }
        // The turn has taken its whole reply (the bridge may still hold the reply's end when the
        // stand-in has written it); then the window settles.
        if (!waitUntil([&] { return tessary.output().contains("tessary: chat turn ended"); }, 600'000)) {
            state.SkipWithError("the turn never ended");
            break;
        }
        const qint64 shown = tessary.waitUntilIdle(600'000);
        stack().ollama().setWriteObserver({});
        if (shown < 0) {
            state.SkipWithError("the window never went idle");
            break;
        }
        const qint64 atRest = tessary.waitUntilAtRest(600'000, lastByte);
        if (atRest < 0) {
            state.SkipWithError("the process never came to rest");
            break;
        }
        delays.push_back(double(std::max<qint64>(0, shown - lastByte)) / 1e6);
        restDelays.push_back(double(std::max<qint64>(0, atRest - lastByte)) / 1e6);
        waitsAfter.push_back(tessary.longestWaitSinceMs(lastByte));
        // Each run's figures, for a spread the median and the longest do not show.
        std::fprintf(stderr, "replyAtTheCap/markdown:%d run: shown %.0f ms, at rest %.0f ms after the last byte\n",
                     int(markdown), delays.back(), restDelays.back());
        idles.push_back(idle);
        peaks.push_back(tessary.peakResidentBytes() - idle);
        afterSave.push_back(tessary.residentBytes() - idle);
        tessary.quit();
        if (const std::optional<QString> stored = storedReply(home); stored != behaviour.reply) {
            const QString error =
                u"the stored reply (%1 characters) is not the reply sent (%2): %3"_s.arg(stored ? stored->size() : -1)
                    .arg(behaviour.reply.size())
                    .arg(QString::fromUtf8(tessary.output().right(600)));
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
    stack().uninstall(model);
    if (!delays.empty()) {
        state.counters["shownAfterLastByteMs"] = median(delays);
        state.counters["shownAfterLastByteMaxMs"] = *std::max_element(delays.begin(), delays.end());
        state.counters["restAfterLastByteMs"] = median(restDelays);
        state.counters["restAfterLastByteMaxMs"] = *std::max_element(restDelays.begin(), restDelays.end());
        state.counters["longestWaitAfterLastByteMs"] = *std::max_element(waitsAfter.begin(), waitsAfter.end());
        state.counters["idleMB"] = median(idles) / 1e6;
        state.counters["peakOverIdleMB"] = *std::max_element(peaks.begin(), peaks.end()) / 1e6;
        state.counters["afterSaveOverIdleMB"] = *std::max_element(afterSave.begin(), afterSave.end()) / 1e6;
    }
    state.counters["replyMiB"] = double(behaviour.reply.size()) / (1 << 20);
}
BENCHMARK(replyAtTheCap)->ArgNames({"markdown"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every file under the home's data and config folders, with its size and time of change.
std::map<QString, std::pair<qint64, qint64>> storedFiles(const Home &home)
{
    std::map<QString, std::pair<qint64, qint64>> files;
    for (const char *folder : {"data", "config"}) {
        QDirIterator entries(home.path(QString::fromLatin1(folder)), QDir::Files | QDir::Hidden | QDir::System,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QFileInfo file = entries.nextFileInfo();
            files[file.filePath()] = {file.size(), file.lastModified().toMSecsSinceEpoch()};
        }
    }
    return files;
}

// How many files a start made, removed or changed there, counted once the program has quit.
int filesChanged(const std::map<QString, std::pair<qint64, qint64>> &before,
                 const std::map<QString, std::pair<qint64, qint64>> &after)
{
    int changed = 0;
    for (const auto &[path, stamp] : after) {
        const auto found = before.find(path);
        changed += found == before.end() || found->second != stamp ? 1 : 0;
    }
    for (const auto &[path, stamp] : before)
        changed += after.count(path) == 0 ? 1 : 0;
    return changed;
}

void start(benchmark::State &state)
{
    if (!sessionIsUp(state))
        return;
    Home home;
    QProcess writer;
    writer.setProcessEnvironment(home.environment());
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{u"20"_s, QString::number(state.range(0))};
    if (state.range(1))
        arguments.prepend(u"--fields-left-out"_s);
    writer.start(QString::fromUtf8(TESSARY_WRITER), arguments);
    if (!writer.waitForFinished(-1) || writer.exitCode() != 0) {
        state.SkipWithError("write-stored-conversations failed");
        return;
    }
    const qint64 fileBytes = QFileInfo(home.manifest()).size();
    std::vector<double> firstPaints;
    std::vector<double> programFirstPaints;
    std::vector<double> resident;
    std::vector<double> peaks;
    std::vector<double> written;
    std::vector<double> longestWaits;
    int storedFilesChanged = 0;
    bool rewritten = false;
    // The first start reads the program and the file from disk: its paint is given apart, and
    // what it writes counts as every start's does.
    double firstStartPaint = -1;
    double firstStartWritten = -1;
    {
        const QDateTime modified = QFileInfo(home.manifest()).lastModified();
        Tessary first(home);
        firstStartPaint = first.waitForFirstPaint();
        waitUntil([&first] { return first.output().contains("tessary: all conversations loaded"); }, 300'000);
        first.waitUntilIdle(300'000, 16'000'000, 1'000);
        firstStartWritten = double(procNumber(first.pid(), u"io"_s, "write_bytes:"));
        first.quit();
        rewritten =
            QFileInfo(home.manifest()).lastModified() != modified || QFileInfo(home.manifest()).size() != fileBytes;
    }
    for (auto _ : state) {
        const QDateTime modified = QFileInfo(home.manifest()).lastModified();
        const auto filesBefore = storedFiles(home);
        Tessary tessary(home);
        const double firstPaint = tessary.waitForFirstPaint();
        if (firstPaint < 0) {
            state.SkipWithError("tessary never painted its main window");
            break;
        }
        firstPaints.push_back(firstPaint);
        programFirstPaints.push_back(tessary.firstPaintInProgramMs());
        // The rest of the history decodes off the main thread: settled once it is in.
        if (!waitUntil([&tessary] { return tessary.output().contains("tessary: all conversations loaded"); },
                       300'000)) {
            state.SkipWithError("tessary never loaded every conversation");
            break;
        }
        tessary.waitUntilIdle(300'000, 16'000'000, 1'000);
        longestWaits.push_back(tessary.longestWaitSinceMs(0));
        resident.push_back(double(procNumber(tessary.pid(), u"status"_s, "VmRSS:")) * 1024);
        peaks.push_back(double(procNumber(tessary.pid(), u"status"_s, "VmHWM:")) * 1024);
        written.push_back(double(procNumber(tessary.pid(), u"io"_s, "write_bytes:")));
        tessary.quit();
        rewritten = rewritten || QFileInfo(home.manifest()).lastModified() != modified;
        storedFilesChanged = std::max(storedFilesChanged, filesChanged(filesBefore, storedFiles(home)));
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? -1.0 : values[values.size() / 2];
    };
    state.counters["firstStartPaintMs"] = firstStartPaint;
    state.counters["firstStartWrittenBytes"] = firstStartWritten;
    state.counters["firstPaintMs"] = median(firstPaints);
    state.counters["firstPaintFromMainMs"] = median(programFirstPaints);
    state.counters["residentMiB"] = median(resident) / (1 << 20);
    state.counters["peakMiB"] = median(peaks) / (1 << 20);
    state.counters["fileMiB"] = double(fileBytes) / (1 << 20);
    state.counters["residentPerFileByte"] = median(resident) / double(std::max<qint64>(1, fileBytes));
    state.counters["writtenBytes"] = median(written);
    state.counters["manifestRewritten"] = rewritten ? 1 : 0;
    state.counters["storedFilesChanged"] = storedFilesChanged;
    // The longest the window kept a ping waiting from its first paint until the start settled.
    state.counters["longestWaitMs"] = median(longestWaits);
}

// A new conversation (Ctrl+N) asked for at the first paint, while the rest of a long history
// is still decoded: the longest the window keeps a ping waiting from the key until every
// conversation is in and the window is quiet, in wall time.
void listOperationWhileLoading(benchmark::State &state)
{
    if (!sessionIsUp(state))
        return;
    std::vector<double> longestWaits;
    std::vector<double> loadedAfterMs;
    for (auto _ : state) {
        state.PauseTiming();
        Home home;
        QProcess writer;
        writer.setProcessEnvironment(home.environment());
        writer.setProcessChannelMode(QProcess::ForwardedChannels);
        writer.start(QString::fromUtf8(TESSARY_WRITER), {u"20"_s, QString::number(state.range(0))});
        if (!writer.waitForFinished(-1) || writer.exitCode() != 0) {
            state.SkipWithError("write-stored-conversations failed");
            break;
        }
        state.ResumeTiming();
        Tessary tessary(home);
        if (tessary.waitForFirstPaint() < 0) {
            state.SkipWithError("tessary never painted its main window");
            break;
        }
        waitUntil([&tessary] { return tessary.meter()->hasWindow(); }, 30'000);
        const qint64 pressed = monotonicNanoseconds();
        if (!tessary.press(u"ctrl+n"_s)) {
            state.SkipWithError("the key could not be pressed");
            break;
        }
        if (!waitUntil([&tessary] { return tessary.output().contains("tessary: all conversations loaded"); },
                       300'000)) {
            state.SkipWithError("tessary never loaded every conversation");
            break;
        }
        loadedAfterMs.push_back(double(monotonicNanoseconds() - pressed) / 1e6);
        tessary.waitUntilIdle(300'000, 16'000'000, 1'000);
        longestWaits.push_back(tessary.longestWaitSinceMs(pressed));
        tessary.quit();
    }
    std::sort(longestWaits.begin(), longestWaits.end());
    if (!longestWaits.empty()) {
        state.counters["longestWaitMs"] = longestWaits[longestWaits.size() / 2];
        std::sort(loadedAfterMs.begin(), loadedAfterMs.end());
        state.counters["loadedAfterKeyMs"] = loadedAfterMs[loadedAfterMs.size() / 2];
    }
}
BENCHMARK(listOperationWhileLoading)->ArgName("messages")->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(start)
    ->ArgNames({"messages", "fieldsLeftOut"})
    ->Args({2, 0})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
