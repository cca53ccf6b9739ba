// Costs of the design system's heavy parts, measured in an optimised build:
// a 2,000-line Markdown message (parse, documents, layout, first frame), long
// words and long blocks streamed in, and the face animation's CPU share while
// it runs and while it is hidden.

#include "faceview.h"
#include "fonts.h"
#include "markdown.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTextDocument>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <limits>
#include <memory>

Q_IMPORT_QML_PLUGIN(Talvo_DesignPlugin)

using namespace talvo;

namespace {

// A realistic long reply: headings, paragraphs with inline markup and links,
// bullet and numbered items and code, 2,000 lines in all.
QString longMessage()
{
    static const QStringList chunk = {
        QStringLiteral("## Step %1: what changes"),
        QStringLiteral("The **first** thing to know is that *every* request goes through `APIClient`, see [the "
                       "docs](https://example.com/docs)."),
        QStringLiteral("It keeps one session and rotates the token when the reply carries a new one."),
        QStringLiteral(""),
        QStringLiteral("- Open the chat and read the snapshot"),
        QStringLiteral("- Follow the stream from the cursor, line by line"),
        QStringLiteral("- Apply **deltas** to the draft until the final message arrives"),
        QStringLiteral("1. Send the message"),
        QStringLiteral("2. Wait for the echo with the `deliveryId`"),
        QStringLiteral("3) Replace the pending row"),
        QStringLiteral("```cpp"),
        QStringLiteral("auto reply = co_await client.send(request);"),
        QStringLiteral("if (!guard) co_return;"),
        QStringLiteral("```"),
        QStringLiteral("A paragraph with <b>raw tags</b> & entities &amp; an ![image](https://example.com/i.png) that "
                       "shows its alt text,"),
        QStringLiteral(
            "and a second line that continues it with ~~struck~~ words and a mailto: [write](mailto:a@example.com)."),
        QStringLiteral(""),
        QStringLiteral("> A quoted line stays a paragraph line in this renderer."),
        QStringLiteral(
            "Closing words for this step, plain and long enough to wrap at four hundred and sixteen pixels wide."),
        QStringLiteral(""),
    };
    QStringList lines;
    for (int i = 0; lines.size() < 2000; ++i)
        for (const QString &l : chunk)
            if (lines.size() < 2000)
                lines << (l.contains(QLatin1String("%1")) ? l.arg(i + 1) : l);
    return lines.join(QLatin1Char('\n'));
}

QQmlEngine &engine()
{
    static QQmlEngine *e = [] {
        auto *en = new QQmlEngine;
        en->addImportPath(QStringLiteral("qrc:/"));
        return en;
    }();
    return *e;
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Parsing and filling the text documents, then laying them out at 416 px.
static void BM_MarkdownDocuments(benchmark::State &state)
{
    const QString source = longMessage();
    for (auto _ : state) {
        MarkdownLayout layout;
        layout.setSource(source);
        QTextDocument doc;
        doc.setDefaultFont(TypeStyle::body.font());
        doc.setDocumentMargin(0);
        doc.setTextWidth(416);
        layout.fillDocument(&doc);
        benchmark::DoNotOptimize(doc.size().height());
    }
    state.counters["lines"] = 2000;
}
BENCHMARK(BM_MarkdownDocuments)->Unit(benchmark::kMillisecond);

// The same with full OpenType shaping (kerning), as texts under
// markdown::longTextLength characters are laid out.
static void BM_MarkdownDocumentsShaped(benchmark::State &state)
{
    const QString source = longMessage();
    for (auto _ : state) {
        MarkdownLayout layout;
        layout.setSource(source);
        markdown::Style style = layout.style();
        style.shapedLength = std::numeric_limits<qsizetype>::max();
        QTextDocument doc;
        doc.setDefaultFont(TypeStyle::body.font());
        doc.setDocumentMargin(0);
        doc.setTextWidth(416);
        markdown::fillDocument(&doc, layout.blocks(), style);
        benchmark::DoNotOptimize(doc.size().height());
    }
}
BENCHMARK(BM_MarkdownDocumentsShaped)->Unit(benchmark::kMillisecond);

// The parts of the above: block and inline parsing; filling the documents
// (no layout); laying them out.
static void BM_MarkdownParse(benchmark::State &state)
{
    const QString source = longMessage();
    for (auto _ : state) {
        const QList<markdown::Block> blocks = markdown::parseBlocks(source);
        qsizetype runs = 0;
        for (const auto &b : blocks)
            if (b.kind != markdown::Block::Kind::Code)
                runs += markdown::parseInline(b.text).size();
        benchmark::DoNotOptimize(runs);
    }
    state.counters["chars"] = source.size();
}
BENCHMARK(BM_MarkdownParse)->Unit(benchmark::kMillisecond);

static void BM_MarkdownFillOnly(benchmark::State &state)
{
    MarkdownLayout layout;
    layout.setSource(longMessage());
    for (auto _ : state) {
        QTextDocument doc;
        layout.fillDocument(&doc);
        benchmark::DoNotOptimize(doc.characterCount());
    }
}
BENCHMARK(BM_MarkdownFillOnly)->Unit(benchmark::kMillisecond);

// What a view pays: the MarkdownText item created with the message, laid out
// at 416 px (its height read) and, with `frame`, its first frame rendered.
static void markdownView(benchmark::State &state, bool frame)
{
    const QString source = longMessage();
    QQuickWindow window;
    window.resize(432, 800);
    window.show();
    QQmlComponent component(&engine());
    component.setData("import QtQuick\nimport Talvo.Design\nMarkdownText { width: 416 }", QUrl());
    if (component.isError()) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    qreal height = 0;
    int blocks = 0;
    for (auto _ : state) {
        auto *item =
            qobject_cast<QQuickItem *>(component.createWithInitialProperties({{QStringLiteral("source"), source}}));
        item->setParentItem(window.contentItem());
        height = item->implicitHeight();
        blocks = item->property("blockCount").toInt();
        if (frame)
            benchmark::DoNotOptimize(window.grabWindow());
        state.PauseTiming();
        delete item;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["height_px"] = height;
    state.counters["blocks"] = blocks;
}
static void BM_MarkdownViewLayout(benchmark::State &state)
{
    markdownView(state, false);
}
static void BM_MarkdownViewFirstFrame(benchmark::State &state)
{
    markdownView(state, true);
}
BENCHMARK(BM_MarkdownViewLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownViewFirstFrame)->Unit(benchmark::kMillisecond);

// CPU share of one core over 2 s of a window showing a looking (or waiting)
// 32 px face, against the same window with the face hidden.
static void faceCpu(benchmark::State &state, TalvoFace::Mode mode, bool visible)
{
    ManualMotionPreference motion(false);
    MotionPreference::setSystem(&motion);
    for (auto _ : state) {
        QQuickWindow window;
        window.resize(64, 64);
        TalvoFace face(window.contentItem());
        face.setMode(mode);
        face.setVisible(visible);
        window.show();
        spin(300); // settle: first frames, shader and glyph caches
        const int paintsBefore = face.paintCount();
        const double cpu0 = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        spin(2000);
        const double cpu = processCpuSeconds() - cpu0;
        const double seconds = wall.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        state.counters["frames_per_s"] = (face.paintCount() - paintsBefore) / seconds;
        state.counters["animating"] = face.isAnimating() ? 1 : 0;
    }
    MotionPreference::setSystem(nullptr);
}
// The face in a chat-sized window full of text: the rest of the scene is
// redrawn or re-composited around it every frame.
static void BM_FaceInChatWindow(benchmark::State &state)
{
    ManualMotionPreference motion(false);
    MotionPreference::setSystem(&motion);
    QQmlComponent component(&engine());
    component.setData("import QtQuick\nimport Talvo.Design\n"
                      "Rectangle { width: 900; height: 700; color: Theme.canvas; property alias text: md.source\n"
                      "  MarkdownText { id: md; x: 90; y: 20; width: 720 }\n"
                      "  TalvoFace { objectName: 'face'; x: 90; y: 650; size: 32; color: Theme.inverseFill; mode: "
                      "TalvoFace.Looking } }",
                      QUrl());
    const QString text = longMessage().left(6000);
    for (auto _ : state) {
        QQuickWindow window;
        window.resize(900, 700);
        auto *root =
            qobject_cast<QQuickItem *>(component.createWithInitialProperties({{QStringLiteral("text"), text}}));
        root->setParentItem(window.contentItem());
        auto *face = root->findChild<TalvoFace *>(QStringLiteral("face"));
        window.show();
        spin(300);
        const int paintsBefore = face->paintCount();
        const double cpu0 = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        spin(2000);
        const double cpu = processCpuSeconds() - cpu0;
        const double seconds = wall.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        state.counters["frames_per_s"] = (face->paintCount() - paintsBefore) / seconds;
        state.counters["software_renderer"] =
            window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        delete root;
    }
    MotionPreference::setSystem(nullptr);
}
BENCHMARK(BM_FaceInChatWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_FaceLooking(benchmark::State &state)
{
    faceCpu(state, TalvoFace::Looking, true);
}
static void BM_FaceWaiting(benchmark::State &state)
{
    faceCpu(state, TalvoFace::Waiting, true);
}
static void BM_FaceHidden(benchmark::State &state)
{
    faceCpu(state, TalvoFace::Looking, false);
}
BENCHMARK(BM_FaceLooking)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceWaiting)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceHidden)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {

// A MarkdownText item 416 px wide in a window (not drawn): its height is read
// after every change, so each change is laid out as a view would lay it out.
struct MarkdownItem {
    QQuickWindow window;
    std::unique_ptr<QQuickItem> item;
    MarkdownItem()
    {
        QQmlComponent component(&engine());
        component.setData("import QtQuick\nimport Talvo.Design\nMarkdownText { width: 416 }", QUrl());
        item.reset(qobject_cast<QQuickItem *>(component.create()));
        item->setParentItem(window.contentItem());
    }
    double setSource(const QString &source)
    {
        item->setProperty("source", source);
        return item->implicitHeight();
    }
};

QString words(qsizetype length)
{
    static const QStringList pool = {QStringLiteral("the"),        QStringLiteral("stream"), QStringLiteral("grows"),
                                     QStringLiteral("by"),         QStringLiteral("a"),      QStringLiteral("hundred"),
                                     QStringLiteral("characters"), QStringLiteral("each"),   QStringLiteral("step")};
    QString out;
    for (int i = 0; out.size() < length; ++i)
        out += pool.at(i % pool.size()) + QLatin1Char(' ');
    return out.left(length);
}

QString hex(qsizetype length)
{
    QString out;
    out.reserve(length);
    for (qsizetype i = 0; i < length; ++i)
        out += QLatin1Char("0123456789abcdef"[(i * 7 + i / 16) % 16]);
    return out;
}

// Seconds to stream `text` into one item in steps of `step` characters.
double streamSeconds(const QString &text, int step)
{
    MarkdownItem view;
    QElapsedTimer timer;
    timer.start();
    for (qsizetype n = step; n <= text.size(); n += step)
        view.setSource(text.left(n));
    return timer.nsecsElapsed() / 1e9;
}

// Milliseconds to lay out a fresh item showing `text`, best of three.
double layoutMs(const QString &text)
{
    double best = 1e99;
    for (int round = 0; round < 3; ++round) {
        MarkdownItem view;
        QElapsedTimer timer;
        timer.start();
        view.setSource(text);
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// Long words and streamed text, against their goals.
bool markdownWrapGoals()
{
    bool ok = true;
    const auto verdict = [&](bool met) {
        ok = ok && met;
        return met ? "goal met" : "GOAL NOT MET";
    };
    std::printf("Markdown: a word with no break point, laid out in a 416 px MarkdownText\n");
    for (const qsizetype n : {50000, 200000}) {
        std::printf("  %6lld characters: %8.1f ms\n", (long long)n, layoutMs(hex(n)));
    }
    const double longest = layoutMs(hex(400000));
    std::printf("  400000 characters: %8.1f ms (goal < 100 ms): %s\n", longest, verdict(longest < 100));

    std::printf("Markdown: 50,000 characters streamed into one item, 100 characters a step\n");
    const double plain = streamSeconds(words(50000), 100);
    const double unbroken = streamSeconds(hex(50000), 100);
    std::printf("  ordinary words:     %7.2f s\n", plain);
    std::printf("  no spaces at all:   %7.2f s  (%.2fx the words; goal <= 2x): %s\n", unbroken, unbroken / plain,
                verdict(unbroken <= 2 * plain));
    return ok;
}

// A code block of `length` characters, lines of ordinary code, its fence
// never closed (as while it streams in).
QString codeBlock(qsizetype length)
{
    static const QStringList pool = {
        QStringLiteral("for (const auto &entry : entries) {"),
        QStringLiteral("    if (!entry.isValid())"),
        QStringLiteral("        continue;"),
        QStringLiteral("    total += entry.size(); // running sum of what was read so far"),
        QStringLiteral("}"),
        QStringLiteral(""),
        QStringLiteral("return QStringLiteral(\"%1 of %2\").arg(done).arg(total);"),
    };
    QString out = QStringLiteral("```cpp\n");
    for (int i = 0; out.size() < length; ++i)
        out += pool.at(i % pool.size()) + QLatin1Char('\n');
    return out.left(length);
}

// Streams `text` into one item in steps of `step` characters and returns what
// each step cost, in milliseconds: the least of `rounds` runs, so that the
// machine's other work does not count.
QList<double> stepCosts(const QString &text, int step, int rounds)
{
    // Each source is the start of the text, read in place: a copy of each
    // would take gigabytes for a long text in small steps.
    QList<QString> sources;
    for (qsizetype n = step; n <= text.size(); n += step)
        sources.append(QString::fromRawData(text.constData(), n));
    QList<double> costs(sources.size(), 1e99);
    for (int round = 0; round < rounds; ++round) {
        MarkdownItem view;
        QElapsedTimer timer;
        for (qsizetype i = 0; i < sources.size(); ++i) {
            timer.start();
            view.setSource(sources.at(i));
            costs[i] = std::min(costs.at(i), timer.nsecsElapsed() / 1e6);
        }
    }
    return costs;
}

double sum(const QList<double> &values, qsizetype from, qsizetype count)
{
    double total = 0;
    for (qsizetype i = from; i < from + count; ++i)
        total += values.at(i);
    return total;
}

// A block streamed in, and its name.
struct StreamedBlock {
    const char *name;
    QString text;
};

// Streams each block into one item in steps of `step` characters (the least
// of `rounds` runs) and prints what the steps cost; the goal: the last tenth
// of the steps costs at most 1.5 times the first tenth.
bool streamGoals(const QList<StreamedBlock> &blocks, int step, int rounds)
{
    bool ok = true;
    for (const StreamedBlock &block : blocks) {
        const QList<double> costs = stepCosts(block.text, step, rounds);
        const qsizetype tenth = costs.size() / 10;
        const double first = sum(costs, 0, tenth), last = sum(costs, costs.size() - tenth, tenth);
        const double worst = *std::max_element(costs.begin(), costs.end());
        const bool met = last <= 1.5 * first;
        ok = ok && met;
        std::printf("  %-14s %7.2f s in all, a step %6.2f ms in the first tenth, %6.2f ms in the last, at most "
                    "%6.2f ms\n",
                    block.name, sum(costs, 0, costs.size()) / 1000, first / tenth, last / tenth, worst);
        std::printf("  %-14s last tenth %.2fx the first (goal <= 1.5x): %s\n", "", last / first,
                    met ? "goal met" : "GOAL NOT MET");
    }
    return ok;
}

// One long block streamed in: a step late in the block costs what one early
// in it costs.
bool markdownStreamGoals()
{
    std::printf("Markdown: one block streamed into one item to 100,000 characters, 100 characters a step\n");
    return streamGoals({{"a code block", codeBlock(100000)}, {"a paragraph", words(100000)}, {"a hash", hex(100000)}},
                       100, 3);
}

// A reply's long paragraph as the service streams it: deltas of a few
// words. Each delta must cost what one early in the paragraph costs,
// also where the paragraph has no white space at all.
bool markdownParagraphGoals()
{
    std::printf("Markdown: one paragraph streamed into one item to 320,000 characters, 27 characters a step\n");
    return streamGoals({{"words", words(320000)}, {"no white space", QString(320000, QLatin1Char('='))}}, 27, 2);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    loadFonts();
    // "--benchmark_filter=MarkdownWrap" (or MarkdownStream, or
    // MarkdownParagraph) runs only those goals below.
    bool goalsOnly = false, wrapGoals = true, streamGoals = true, paragraphGoals = true;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--benchmark_filter="))) {
            const QRegularExpression filter(arg.mid(int(qstrlen("--benchmark_filter="))));
            wrapGoals = filter.match(QStringLiteral("MarkdownWrap")).hasMatch();
            streamGoals = filter.match(QStringLiteral("MarkdownStream")).hasMatch();
            paragraphGoals = filter.match(QStringLiteral("MarkdownParagraph")).hasMatch();
            goalsOnly = arg.contains(QLatin1String("MarkdownWrap")) || arg.contains(QLatin1String("MarkdownStream")) ||
                        arg.contains(QLatin1String("MarkdownParagraph"));
        }
    }
    if (!goalsOnly) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    bool ok = true;
    if (wrapGoals)
        ok = markdownWrapGoals() && ok;
    if (streamGoals)
        ok = markdownStreamGoals() && ok;
    if (paragraphGoals)
        ok = markdownParagraphGoals() && ok;
    return ok ? 0 : 1;
}
