// The app's start and idle as a user meets them: the optimised app against
// the development service, on a private Xvfb display, with the renderer it
// chooses there (software), run by run beside windows of our own drawn with
// the software renderer: a bare Qt Quick window and a window showing a
// 200-row list (startup_window). Each pair runs the two one after the other,
// the order alternating, so a busy moment of the machine weighs on both; the
// figures are medians of the ratios of the pairs, printed with their least
// and greatest.
//  - signed out: the first frame, and the first frame of the sign-in screen,
//    beside the bare window's first frame (goals 1.5x and 1.6x);
//  - signed in (a token in the keyring): the chat shown, that is the first
//    frame after the chat stream's request, beside the list window's first
//    frame (goal 1.3x), and the peak RSS at that frame beside the list
//    window's at its own (goal 1.5x);
//  - idle: the window never active and no task working, and with a task at
//    work the window unmapped: frames in the last 5 s (goal 0) and CPU (goal
//    at most 0.5 % of a core); with a task at work and the window inactive
//    (shown behind another program's), the spinner turns on at its step:
//    frames in the last 5 s (goal at least a third of the step's, at most
//    the step's) and CPU (goal at most twice the active window's);
//  - a 15 s flood of activity lines on the chat stream, as fast as the app
//    reads them: RSS growth (goal at most 64 MiB).
// Times are what a person waits for: from the process's start (the clock
// the child reads right before it execs) to the frame put on screen (the
// programs log their frames when TALVO_FRAME_LOG names a file). Each start
// comes on a quiet system, as a person's does: 300 ms after the last program
// ended (a start on the heels of another program's end shares the machine
// with that end's work, which slowed the windows of our own most), and the
// app signed out starts with no other process having just used the keyring
// (the development service, which keeps or removes the app's keyring item,
// once ran right before it: the app's keyring read then found its way warm
// and the app started signed out sooner than it does alone). The keyring is
// the real Secret Service that scripts/bench starts (scripts/with-keyring),
// in a private D-Bus session; Xvfb and xdotool too. Exits non-zero when a
// goal is missed. Arguments: --pairs=N (9 by default),
// --only=startup,idle,flood (the parts to run; timeline, not run by default,
// prints one start of each kind, event by event).

#include "measure.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

using talvo::test::median;

namespace {

bool g_ok = true;
// When the last program this benchmark ran had ended, and how long the next
// one waits after that.
qint64 g_lastEndNs = 0;
constexpr int settleMs = 300;

qint64 nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// When a started program's process began: the child reads the clock itself
// right before it execs, into a page it shares with this process. That is
// where a person's launcher starts the program; this process's own clock
// before QProcess::start would count QProcess's set-up and the fork too.
class ExecClock {
public:
    ExecClock()
    {
        void *page = ::mmap(nullptr, sizeof(qint64), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_slot = page == MAP_FAILED ? nullptr : static_cast<qint64 *>(page);
    }
    ~ExecClock()
    {
        if (m_slot)
            ::munmap(m_slot, sizeof(qint64));
    }
    ExecClock(const ExecClock &) = delete;
    ExecClock &operator=(const ExecClock &) = delete;

    // The next start of `process` writes its time here.
    void arm(QProcess &process)
    {
        if (!m_slot)
            return;
        __atomic_store_n(m_slot, qint64(0), __ATOMIC_SEQ_CST);
        qint64 *slot = m_slot;
        // In the child, after the fork: only async-signal-safe calls.
        process.setChildProcessModifier([slot] { __atomic_store_n(slot, nowNs(), __ATOMIC_SEQ_CST); });
    }
    // The time the armed start wrote; 0 when it has not (yet).
    qint64 read() const { return m_slot ? __atomic_load_n(m_slot, __ATOMIC_SEQ_CST) : 0; }

private:
    qint64 *m_slot = nullptr;
};

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// "min to max" of a series, for printing beside its median; empty for none.
QByteArray spread(const QList<double> &values)
{
    if (values.isEmpty())
        return {};
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    return QByteArray("(") + QByteArray::number(*least, 'f', 2) + " to " + QByteArray::number(*most, 'f', 2) + ")";
}

// A figure beside its goal: at most `goal`, or with `least` at least. With
// `series`, the least and greatest of the values whose median it is.
void verdict(const char *figure, std::optional<double> value, const char *unit, double goal, const char *goalText,
             bool least = false, const QList<double> &series = {})
{
    const bool met = value && (least ? *value >= goal : *value <= goal);
    g_ok = g_ok && met;
    const QByteArray range = spread(series);
    if (value)
        std::printf("  %-60s %8.2f %-3s %-18s (goal %s): %s\n", figure, *value, unit, range.constData(), goalText,
                    met ? "goal met" : "GOAL NOT MET");
    else
        std::printf("  %-60s %8s %-3s %-18s (goal %s): %s\n", figure, "-", unit, "", goalText, "GOAL NOT MET");
    std::fflush(stdout);
}

void note(const char *figure, double value, const char *unit, const QList<double> &series = {})
{
    std::printf("  %-60s %8.2f %-3s %s\n", figure, value, unit, spread(series).constData());
    std::fflush(stdout);
}

// A series' median, with its least and greatest.
void noteSeries(const char *figure, const QList<double> &values, const char *unit)
{
    note(figure, talvo::test::median(values), unit, values);
}

struct Event {
    QByteArray name;
    qint64 ns = 0;
    qint64 peakKb = 0;
    qint64 rssKb = 0;
};

QList<Event> readEvents(const QString &path)
{
    QList<Event> events;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 4)
            continue;
        events.append({parts[0], parts[1].toLongLong(), parts[2].toLongLong(), parts[3].toLongLong()});
    }
    return events;
}

// The first frame at or after the first event named `after` (any frame when
// `after` is empty).
std::optional<Event> frameAfter(const QList<Event> &events, const QByteArray &after = {})
{
    bool seen = after.isEmpty();
    for (const Event &e : events) {
        if (!seen && e.name == after)
            seen = true;
        else if (seen && e.name == "frame")
            return e;
    }
    return std::nullopt;
}

bool hasEvent(const QList<Event> &events, const QByteArray &name)
{
    return std::any_of(events.begin(), events.end(), [&](const Event &e) { return e.name == name; });
}

// CPU time of all the threads of a process, in ns.
qint64 cpuNs(qint64 pid)
{
    // utime and stime of the whole process: unlike its threads' own
    // counters, they keep the time of threads that have ended.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The fields after the command's name, which may hold spaces and ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000000000 / sysconf(_SC_CLK_TCK);
}

qint64 rssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+)"));
    const auto m = rss.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

struct Programs {
    QString app = QStringLiteral(TALVO_STARTUP_APP);
    QString service = QStringLiteral(TALVO_STARTUP_DEVSERVICE);
    QString window = QStringLiteral(TALVO_STARTUP_WINDOW);
    quint16 port = TALVO_STARTUP_PORT;
};

class Bench {
public:
    explicit Bench(Programs programs) : m_programs(std::move(programs)) {}
    ~Bench() { stopDisplay(); }

    bool startDisplay();
    void stopDisplay();

    // One measured process: started, its frame log read until `done`.
    struct Run {
        std::unique_ptr<QProcess> process;
        QString log;
        qint64 startNs = 0; // the child's clock right before its exec
        qint64 callNs = 0; // this process's clock before QProcess::start
        qint64 pid() const { return process ? process->processId() : 0; }
        QList<Event> events() const { return readEvents(log); }
    };
    Run start(const QString &program, const QStringList &arguments, const QStringList &environment);
    bool waitFor(const Run &run, const std::function<bool(const QList<Event> &)> &done, int timeoutMs = 30000);
    static void stop(Run &run);

    // The development service for one run of the app.
    bool startService(const QStringList &arguments);
    QString stopService();
    // Removes the app's keyring item (through the development service's
    // --signed-out), ahead of the runs that start signed out.
    bool clearKeyring();

    // The programs.
    Run startWindow(bool list);
    Run startApp();

    void xdotool(const QStringList &arguments, QString *out = nullptr);
    // The ids of the windows a run shows.
    QStringList windowsOf(const Run &run);
    // Gives a window the keyboard, as a window manager does on a click.
    void focus(const QString &window);

    const Programs &programs() const { return m_programs; }
    // For each start so far, from QProcess::start to the child's exec, in ms.
    const QList<double> &originMs() const { return m_originMs; }

private:
    Programs m_programs;
    QTemporaryDir m_dir;
    ExecClock m_exec;
    QList<double> m_originMs;
    int m_runs = 0;
    QProcess m_xvfb;
    QString m_display;
    QProcess m_service;
};

bool Bench::startDisplay()
{
    // -displayfd: Xvfb takes a free display number and writes it out.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_xvfb.waitForStarted(5000))
        return false;
    for (int i = 0; i < 100 && m_display.isEmpty(); ++i) {
        m_xvfb.waitForReadyRead(100);
        const QString out = QString::fromLatin1(m_xvfb.readAllStandardOutput()).trimmed();
        if (!out.isEmpty())
            m_display = QLatin1Char(':') + out;
    }
    return !m_display.isEmpty();
}

void Bench::stopDisplay()
{
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(3000);
    }
    stopService();
}

Bench::Run Bench::start(const QString &program, const QStringList &arguments, const QStringList &environment)
{
    // Not on the heels of another program's end: what the system does as a
    // program ends (its windows, its bus names, its memory) is not the next
    // one's start.
    const qint64 settled = g_lastEndNs + qint64(settleMs) * 1000000;
    while (nowNs() < settled)
        QThread::msleep(5);
    Run run;
    run.log = m_dir.filePath(QStringLiteral("frames-%1.log").arg(++m_runs));
    run.process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"TALVO_RENDERER", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TALVO_FRAME_LOG"), run.log);
    for (const QString &pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    run.process->setProcessEnvironment(env);
    run.process->setStandardOutputFile(QProcess::nullDevice());
    run.process->setStandardErrorFile(QProcess::nullDevice());
    m_exec.arm(*run.process);
    run.callNs = nowNs();
    run.process->start(program, arguments);
    // Returns once the child has exec'd (or failed to).
    run.process->waitForStarted(10000);
    run.startNs = m_exec.read();
    if (run.startNs == 0)
        run.startNs = run.callNs;
    m_originMs.append(double(run.startNs - run.callNs) / 1e6);
    return run;
}

bool Bench::waitFor(const Run &run, const std::function<bool(const QList<Event> &)> &done, int timeoutMs)
{
    const qint64 end = nowNs() + qint64(timeoutMs) * 1000000;
    while (nowNs() < end) {
        if (done(run.events()))
            return true;
        if (run.process->state() == QProcess::NotRunning)
            return false;
        QThread::msleep(10);
    }
    return false;
}

void Bench::stop(Run &run)
{
    if (!run.process || run.process->state() == QProcess::NotRunning)
        return;
    run.process->terminate();
    if (!run.process->waitForFinished(5000)) {
        run.process->kill();
        run.process->waitForFinished(3000);
    }
    g_lastEndNs = nowNs();
}

bool Bench::startService(const QStringList &arguments)
{
    m_service.setProcessChannelMode(QProcess::SeparateChannels);
    m_service.start(m_programs.service,
                    QStringList{QStringLiteral("--port"), QString::number(m_programs.port), QStringLiteral("--quiet")} +
                        arguments);
    if (!m_service.waitForStarted(5000))
        return false;
    QByteArray out;
    for (int i = 0; i < 100; ++i) {
        m_service.waitForReadyRead(100);
        out += m_service.readAllStandardOutput();
        if (out.contains("development service on"))
            return true;
        if (m_service.state() == QProcess::NotRunning)
            break;
    }
    std::fprintf(stderr, "bench_startup: the development service did not start: %s\n",
                 m_service.readAllStandardError().constData());
    return false;
}

bool Bench::clearKeyring()
{
    const bool cleared = startService({QStringLiteral("--signed-out")});
    stopService();
    return cleared;
}

QString Bench::stopService()
{
    if (m_service.state() == QProcess::NotRunning)
        return {};
    m_service.terminate();
    m_service.waitForFinished(3000);
    g_lastEndNs = nowNs();
    return QString::fromUtf8(m_service.readAllStandardOutput());
}

Bench::Run Bench::startWindow(bool list)
{
    return start(m_programs.window, list ? QStringList{QStringLiteral("--list")} : QStringList{},
                 {QStringLiteral("QT_QUICK_BACKEND=software")});
}

Bench::Run Bench::startApp()
{
    return start(m_programs.app, {}, {});
}

void Bench::xdotool(const QStringList &arguments, QString *out)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), arguments);
    p.waitForFinished(5000);
    if (out)
        *out = QString::fromLatin1(p.readAllStandardOutput());
}

QStringList Bench::windowsOf(const Run &run)
{
    QString out;
    xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             QString::number(run.pid())},
            &out);
    QStringList ids;
    for (const QString &id : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ids.append(id.trimmed());
    return ids;
}

void Bench::focus(const QString &window)
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
}

// ---- the figures of one run

double msBetween(qint64 fromNs, qint64 toNs)
{
    return double(toNs - fromNs) / 1e6;
}

struct WindowFigures {
    double firstFrameMs = 0;
    qint64 peakKb = 0;
};

std::optional<WindowFigures> windowRun(Bench &bench, bool list)
{
    Bench::Run run = bench.startWindow(list);
    std::optional<WindowFigures> figures;
    if (bench.waitFor(run, [](const QList<Event> &e) { return frameAfter(e).has_value(); })) {
        const Event frame = *frameAfter(run.events());
        figures = WindowFigures{msBetween(run.startNs, frame.ns), frame.peakKb};
    }
    Bench::stop(run);
    return figures;
}

struct SignedOutFigures {
    double firstFrameMs = 0;
    double signInMs = 0;
};

std::optional<SignedOutFigures> signedOutRun(Bench &bench)
{
    // Signed out the app asks nothing of the service: none runs. The
    // keyring holds no item (removed after each signed-in run), and no other
    // process has just asked it for one.
    Bench::Run run = bench.startApp();
    std::optional<SignedOutFigures> figures;
    if (bench.waitFor(run, [](const QList<Event> &e) { return frameAfter(e, "phase-SignedOut").has_value(); })) {
        const QList<Event> events = run.events();
        figures = SignedOutFigures{msBetween(run.startNs, frameAfter(events)->ns),
                                   msBetween(run.startNs, frameAfter(events, "phase-SignedOut")->ns)};
    }
    Bench::stop(run);
    return figures;
}

struct SignedInFigures {
    double chatMs = 0;
    qint64 peakKb = 0;
    QByteArray renderer;
};

QByteArray rendererOf(const QList<Event> &events)
{
    for (const Event &e : events) {
        if (e.name.startsWith("renderer-"))
            return e.name.mid(9);
    }
    return "unknown";
}

// Waits for the chat to show: the first frame after the stream's request.
std::optional<SignedInFigures> chatShown(Bench &bench, Bench::Run &run)
{
    const bool shown = bench.waitFor(run, [](const QList<Event> &e) {
        return frameAfter(e, "chat-stream-request").has_value() || hasEvent(e, "phase-SignedOut");
    });
    const QList<Event> events = run.events();
    const auto frame = frameAfter(events, "chat-stream-request");
    if (!shown || !frame)
        return std::nullopt;
    return SignedInFigures{msBetween(run.startNs, frame->ns), frame->peakKb, rendererOf(events)};
}

std::optional<SignedInFigures> signedInRun(Bench &bench)
{
    if (!bench.startService({QStringLiteral("--signed-in")}))
        return std::nullopt;
    Bench::Run run = bench.startApp();
    const auto figures = chatShown(bench, run);
    Bench::stop(run);
    bench.stopService();
    bench.clearKeyring();
    return figures;
}

// Frames and CPU share of a running app over `seconds`, after `settle`
// seconds left alone.
struct IdleFigures {
    double frames = 0;
    double cpuPercent = 0;
};

IdleFigures idleFor(const Bench::Run &run, int settleMs, int measureMs)
{
    QThread::msleep(ulong(settleMs));
    const qint64 from = nowNs();
    const qint64 cpu0 = cpuNs(run.pid());
    QThread::msleep(ulong(measureMs));
    const qint64 to = nowNs();
    const qint64 cpu1 = cpuNs(run.pid());
    int frames = 0;
    for (const Event &e : run.events())
        frames += e.name == "frame" && e.ns >= from && e.ns <= to;
    return {double(frames), 100.0 * double(cpu1 - cpu0) / double(to - from)};
}

// ---- the benchmark

void startupPairs(Bench &bench, int pairs)
{
    std::printf("start-up, %d pairs (load average %s)\n", pairs, qPrintable(loadAverage()));
    std::fflush(stdout);
    // One unmeasured run of each: files in the page cache, the keyring awake.
    bench.clearKeyring();
    windowRun(bench, false);
    windowRun(bench, true);
    signedOutRun(bench);
    signedInRun(bench);

    QList<double> firstFrame, signIn, chat, memory;
    QList<double> appFirst, appSignIn, appChat, bareFirst, listFirst, appPeak, listPeak;
    QByteArray renderer;
    int failed = 0;
    for (int i = 0; i < pairs; ++i) {
        const bool appFirstInPair = i % 2 == 1;
        std::optional<WindowFigures> bare, list;
        std::optional<SignedOutFigures> out;
        std::optional<SignedInFigures> in;
        if (appFirstInPair) {
            out = signedOutRun(bench);
            bare = windowRun(bench, false);
            in = signedInRun(bench);
            list = windowRun(bench, true);
        } else {
            bare = windowRun(bench, false);
            out = signedOutRun(bench);
            list = windowRun(bench, true);
            in = signedInRun(bench);
        }
        if (bare && out) {
            firstFrame.append(out->firstFrameMs / bare->firstFrameMs);
            signIn.append(out->signInMs / bare->firstFrameMs);
            appFirst.append(out->firstFrameMs);
            appSignIn.append(out->signInMs);
            bareFirst.append(bare->firstFrameMs);
        } else {
            ++failed;
        }
        if (list && in) {
            chat.append(in->chatMs / list->firstFrameMs);
            memory.append(double(in->peakKb) / double(list->peakKb));
            appChat.append(in->chatMs);
            listFirst.append(list->firstFrameMs);
            appPeak.append(double(in->peakKb) / 1024);
            listPeak.append(double(list->peakKb) / 1024);
            renderer = in->renderer;
        } else {
            ++failed;
        }
    }
    std::printf("  app renderer: %s; pairs that failed to run: %d\n", renderer.constData(), failed);
    noteSeries("bare window, first frame (median)", bareFirst, "ms");
    noteSeries("app signed out, first frame (median)", appFirst, "ms");
    noteSeries("app signed out, sign-in screen (median)", appSignIn, "ms");
    noteSeries("list window, first frame (median)", listFirst, "ms");
    noteSeries("app signed in, chat shown (median)", appChat, "ms");
    noteSeries("list window, peak RSS at its first frame (median)", listPeak, "MiB");
    noteSeries("app, peak RSS when the chat shows (median)", appPeak, "MiB");
    const auto ratio = [&](const QList<double> &r) {
        return r.size() >= pairs - pairs / 3 ? std::optional<double>(median(r)) : std::nullopt;
    };
    verdict("first frame signed out / bare window", ratio(firstFrame), "x", 1.5, "<= 1.5x", false, firstFrame);
    verdict("sign-in screen shown / bare window", ratio(signIn), "x", 1.6, "<= 1.6x", false, signIn);
    verdict("chat shown signed in / list window", ratio(chat), "x", 1.3, "<= 1.3x", false, chat);
    verdict("peak RSS at the chat / list window's", ratio(memory), "x", 1.5, "<= 1.5x", false, memory);
    // The clock starts at the child's exec; this process's own clock before
    // QProcess::start would have added this much.
    noteSeries("QProcess::start to the child's exec (median)", bench.originMs(), "ms");
    std::printf("  (load average %s)\n", qPrintable(loadAverage()));
}

void idle(Bench &bench)
{
    std::printf("idle, signed in (load average %s)\n", qPrintable(loadAverage()));
    // The pointer away from where the window opens: without a window
    // manager, the window under the pointer has the keyboard, and this one
    // is never active.
    bench.xdotool({QStringLiteral("mousemove"), QStringLiteral("1270"), QStringLiteral("1015")});
    std::optional<IdleFigures> inactive;
    if (bench.startService({QStringLiteral("--signed-in"), QStringLiteral("--no-tasks")})) {
        Bench::Run run = bench.startApp();
        if (chatShown(bench, run))
            inactive = idleFor(run, 5000, 5000);
        Bench::stop(run);
        bench.stopService();
    }
    verdict("window inactive: frames in the last 5 s", inactive ? std::optional(inactive->frames) : std::nullopt, "", 0,
            "0");
    verdict("window inactive: CPU in the last 5 s", inactive ? std::optional(inactive->cpuPercent) : std::nullopt, "%",
            0.5, "<= 0.5 %");

    // A task at work shows its spinner in the chat's strip. With no window
    // manager the keyboard is given by hand: to the app's window (active),
    // then to a window of another program (the app's inactive); then, the
    // app's window active again, it is unmapped.
    std::optional<IdleFigures> shown, behind, unmapped;
    if (bench.startService({QStringLiteral("--signed-in")})) {
        Bench::Run run = bench.startApp();
        const QStringList windows = chatShown(bench, run) ? bench.windowsOf(run) : QStringList();
        if (!windows.isEmpty()) {
            bench.focus(windows.first());
            shown = idleFor(run, 3000, 5000);
            Bench::Run other = bench.startWindow(false);
            if (bench.waitFor(other, [](const QList<Event> &e) { return frameAfter(e).has_value(); })) {
                const QStringList front = bench.windowsOf(other);
                if (!front.isEmpty()) {
                    bench.focus(front.first());
                    behind = idleFor(run, 5000, 5000);
                }
            }
            Bench::stop(other);
            bench.focus(windows.first());
            for (const QString &id : windows)
                bench.xdotool({QStringLiteral("windowunmap"), id});
            unmapped = idleFor(run, 5000, 5000);
        }
        Bench::stop(run);
        bench.stopService();
    }
    // The spinner turns at its own step, one frame every 75 ms, whether the
    // window has the keyboard or not: a window behind another still shows it.
    const double spinnerFrames = 5000.0 / 75 + 3;
    if (shown) {
        note("a task at work, window active: frames in 5 s", shown->frames, "");
        note("a task at work, window active: CPU", shown->cpuPercent, "%");
    }
    verdict("a task at work, window inactive: frames in the last 5 s",
            behind ? std::optional(behind->frames) : std::nullopt, "", spinnerFrames, "<= 70, the spinner's step");
    verdict("a task at work, window inactive: the spinner moves (frames)",
            behind ? std::optional(behind->frames) : std::nullopt, "", spinnerFrames / 3, ">= 23", true);
    // Of the same order as the active window's: at most twice its share
    // (and never held to less than 1 % of a core).
    const double cpuGoal = shown ? std::max(1.0, 2 * shown->cpuPercent) : 0;
    verdict("a task at work, window inactive: CPU in the last 5 s",
            behind && shown ? std::optional(behind->cpuPercent) : std::nullopt, "%", cpuGoal,
            qPrintable(QStringLiteral("<= %1 %, 2x active").arg(cpuGoal, 0, 'f', 2)));
    verdict("a task at work, window unmapped: frames in the last 5 s",
            unmapped ? std::optional(unmapped->frames) : std::nullopt, "", 0, "0");
    verdict("a task at work, window unmapped: CPU in the last 5 s",
            unmapped ? std::optional(unmapped->cpuPercent) : std::nullopt, "%", 0.5, "<= 0.5 %");
}

void flood(Bench &bench, int seconds)
{
    std::printf("a %d s flood of activity lines on the chat stream (load average %s)\n", seconds,
                qPrintable(loadAverage()));
    std::optional<double> growth;
    double held = 0;
    QString summary;
    if (bench.startService({QStringLiteral("--signed-in"), QStringLiteral("--no-tasks"), QStringLiteral("--flood"),
                            QString::number(seconds)})) {
        Bench::Run run = bench.startApp();
        const auto shown = chatShown(bench, run);
        if (shown) {
            const qint64 before = rssKb(run.pid());
            qint64 peak = before;
            // The flood, then as long again for the app to read what is
            // still on its way.
            const qint64 end = nowNs() + qint64(2 * seconds) * 1000000000;
            while (nowNs() < end && run.process->state() != QProcess::NotRunning) {
                peak = std::max(peak, rssKb(run.pid()));
                QThread::msleep(100);
            }
            const qint64 last = rssKb(run.pid());
            held = double(last - before) / 1024;
            // An app that ended under the flood has no figure: a miss.
            if (run.process->state() != QProcess::NotRunning)
                growth = double(std::max(peak, last) - before) / 1024;
            else
                std::printf("  the app ended during the flood\n");
            note("RSS when the chat showed", double(before) / 1024, "MiB");
        }
        Bench::stop(run);
        summary = bench.stopService().trimmed();
    }
    if (!summary.isEmpty())
        std::printf("  service: %s\n", qPrintable(summary));
    verdict("RSS growth at its peak", growth, "MiB", 64, "<= 64 MiB");
    if (growth)
        note("RSS growth at the end", held, "MiB");
}

// The events of one start of each kind (the bare window, the app signed
// out, the list window, the app signed in), in ms from the process's start,
// with the RSS at each: where the time to the first frame and to the chat
// goes (not a goal; --only=timeline).
void timeline(Bench &bench)
{
    std::printf("timelines, in ms from the process's start (load average %s)\n", qPrintable(loadAverage()));
    const auto print = [](const char *title, const Bench::Run &run) {
        std::printf(" %s\n", title);
        for (const Event &e : run.events())
            std::printf("  %8.1f ms  %6.1f MiB  %s\n", msBetween(run.startNs, e.ns), double(e.rssKb) / 1024,
                        e.name.constData());
    };
    const auto firstFrame = [](const QList<Event> &e) { return frameAfter(e).has_value(); };
    Bench::Run bare = bench.startWindow(false);
    bench.waitFor(bare, firstFrame);
    print("bare window", bare);
    Bench::stop(bare);
    // Signed out as the start-up pairs run it: no item, no service.
    if (bench.clearKeyring()) {
        Bench::Run out = bench.startApp();
        bench.waitFor(out, [](const QList<Event> &e) { return frameAfter(e, "phase-SignedOut").has_value(); });
        print("app signed out", out);
        Bench::stop(out);
    }
    Bench::Run list = bench.startWindow(true);
    bench.waitFor(list, firstFrame);
    print("list window", list);
    Bench::stop(list);
    if (bench.startService({QStringLiteral("--signed-in")})) {
        Bench::Run in = bench.startApp();
        chatShown(bench, in);
        // A little longer: the frames after the chat's.
        QThread::msleep(300);
        print("app signed in", in);
        Bench::stop(in);
        bench.stopService();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int pairs = 9;
    QStringList parts{QStringLiteral("startup"), QStringLiteral("idle"), QStringLiteral("flood")};
    for (const QString &arg : app.arguments()) {
        if (arg.startsWith(QLatin1String("--benchmark_filter="))) {
            const QRegularExpression filter(arg.mid(int(qstrlen("--benchmark_filter="))));
            if (!filter.match(QStringLiteral("Startup")).hasMatch())
                return 0;
        }
        if (arg.startsWith(QLatin1String("--pairs=")))
            pairs = std::max(1, arg.mid(8).toInt());
        // --only=idle,flood: some parts only.
        if (arg.startsWith(QLatin1String("--only=")))
            parts = arg.mid(7).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    // Without the Secret Service the app's keyring read fails at once, and
    // the start measured is not the one a person meets.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names || !names->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value()) {
        std::fprintf(stderr,
                     "bench_startup: needs a D-Bus session with a Secret Service (run it with scripts/bench)\n");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    Bench bench{Programs()};
    if (!bench.startDisplay()) {
        std::fprintf(stderr, "bench_startup: Xvfb did not start\n");
        return 1;
    }
    std::printf("the app against the development service on port %u, under Xvfb\n", unsigned(bench.programs().port));
    if (parts.contains(QLatin1String("startup")))
        startupPairs(bench, pairs);
    if (parts.contains(QLatin1String("idle")))
        idle(bench);
    if (parts.contains(QLatin1String("flood")))
        flood(bench, 15);
    if (parts.contains(QLatin1String("timeline")))
        timeline(bench);
    return g_ok ? 0 : 1;
}
