// The chat transcript under a streaming reply: a transcript of 500 or 5,000
// messages receives replies that grow a few characters per delta line, each
// reply closed by its final message line. Measures lines decoded and applied
// per second (rows and the transcript list model kept up to date), how the
// cost per line changes with the transcript's length, and what applying adds
// to decoding alone.
//
// Then 20,000 lines that each bring a new id (a new draft, a new question, a
// new turn's attachment, a failed turn's notice): a line must cost what a
// delta line costs, whatever came before it, and no line may hold the main
// thread for long.

#include "chatmodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <vector>

using namespace talvo;

namespace {

constexpr int replies = 20;
constexpr int deltasPerReply = 1000;
constexpr int rounds = 3; // best of
constexpr int pairedRounds = 9; // the median of

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QList<WireMessage> transcript(int count)
{
    QList<WireMessage> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        WireMessage m;
        m.id = QStringLiteral("msg-%1").arg(i);
        m.role = i % 2 ? QStringLiteral("assistant") : QStringLiteral("user");
        m.content = QStringLiteral("Message number %1 with a little text in it, like a real chat has.").arg(i);
        m.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
        out.append(m);
    }
    return out;
}

QList<QByteArray> streamLines()
{
    QList<QByteArray> lines;
    lines.reserve(replies * (deltasPerReply + 1));
    int cursor = 0;
    for (int r = 0; r < replies; ++r) {
        const QString id = QStringLiteral("reply-%1").arg(r);
        QString text;
        for (int d = 0; d < deltasPerReply; ++d) {
            const QString piece = (d % 7 == 6) ? QStringLiteral("é👍 x") : QStringLiteral("abcd");
            lines.append(compact({{"type", "message.delta"},
                                  {"id", id},
                                  {"offset", d * 4},
                                  {"text", piece},
                                  {"cursor", QString::number(++cursor)}}));
            text += piece;
        }
        lines.append(
            compact({{"type", "message"},
                     {"message",
                      QJsonObject{{"id", id}, {"role", "assistant"}, {"content", text}, {"attachments", QJsonArray()}}},
                     {"cursor", QString::number(++cursor)}}));
    }
    return lines;
}

// 20,000 lines, each with an id not seen before, of one kind or of all kinds
// in turn.
enum class NewIds { Drafts, Inputs, Attachments, Notices, Mixed };
constexpr int newIdLines = 20000;

QByteArray newIdLine(NewIds kind, int i)
{
    if (kind == NewIds::Mixed)
        kind = static_cast<NewIds>(i % 4);
    const QString n = QString::number(i);
    switch (kind) {
    case NewIds::Drafts:
        return compact(
            {{"type", "message.delta"}, {"id", "draft-" + n}, {"offset", 0}, {"text", "Hello there"}, {"cursor", n}});
    case NewIds::Inputs: {
        const QJsonObject request{{"requestId", "req-" + n},
                                  {"kind", "choice"},
                                  {"prompt", "Which one?"},
                                  {"options", QJsonArray{QJsonObject{{"id", "a"}, {"label", "A"}}}}};
        return compact(
            {{"type", "input"}, {"input", QJsonObject{{"turnId", "t-" + n}, {"request", request}}}, {"cursor", n}});
    }
    case NewIds::Attachments: {
        const QJsonObject attachment{{"type", "file"}, {"id", "file-" + n}, {"data", QJsonObject{{"name", "a.pdf"}}}};
        return compact({{"type", "attachment"},
                        {"anchor", QJsonObject{{"turnId", "turn-" + n}}},
                        {"attachment", attachment},
                        {"cursor", n}});
    }
    case NewIds::Notices:
    case NewIds::Mixed:
        break;
    }
    return compact(
        {{"type", "turn"}, {"turnId", "turn-" + n}, {"status", "failed"}, {"replied", false}, {"cursor", n}});
}

const char *newIdName(NewIds kind)
{
    switch (kind) {
    case NewIds::Drafts:
        return "new drafts";
    case NewIds::Inputs:
        return "new questions";
    case NewIds::Attachments:
        return "new turns' attachments";
    case NewIds::Notices:
        return "failed turns' notices";
    case NewIds::Mixed:
        return "all four in turn";
    }
    return "";
}

struct Decoded {
    std::optional<QString> cursor;
    ChatLine line;
};

Decoded decode(const QByteArray &bytes)
{
    const QJsonValue value(QJsonDocument::fromJson(bytes).object());
    return {ChatLine::decodeCursor(value), ChatLine::decode(value)};
}

double decodeOnly(const QList<QByteArray> &lines)
{
    double best = 1e99;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        qsizetype sink = 0;
        for (const auto &bytes : lines) {
            auto d = decode(bytes);
            sink += d.line.value.index() + (d.cursor ? d.cursor->size() : 0);
        }
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        if (sink == 0)
            std::puts("");
    }
    return best;
}

double decodeAndApply(const QList<QByteArray> &lines, int messages, int *rowsAfter)
{
    double best = 1e99;
    for (int round = 0; round < rounds; ++round) {
        ChatModel model(nullptr);
        model.setMessages(transcript(messages));
        qint64 changes = 0;
        QObject::connect(model.transcript(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
        QObject::connect(model.transcript(), &QAbstractItemModel::rowsInserted, [&] { ++changes; });
        QElapsedTimer timer;
        timer.start();
        for (const auto &bytes : lines) {
            auto d = decode(bytes);
            if (d.cursor)
                model.setCursor(d.cursor);
            model.apply(d.line);
        }
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        *rowsAfter = model.transcript()->rowCount();
        if (model.messages().size() != messages + replies || !model.drafts().isEmpty() || changes < lines.size())
            std::fprintf(stderr, "unexpected end state\n");
    }
    return best;
}

struct Applied {
    qint64 changes = 0; // the transcript's rows inserted and changed
    int rows = 0; // its rows after the last line
};

// Applies the lines one by one into a transcript of 500 messages, as the
// stream does: each line decoded just before it is applied, listeners on the
// transcript. Only applying is timed; `timed` gets each line's index and ms.
Applied applyTimed(const QList<QByteArray> &lines, const std::function<void(int, double)> &timed)
{
    ChatModel model(nullptr);
    model.setMessages(transcript(500));
    Applied applied;
    QObject::connect(model.transcript(), &QAbstractItemModel::dataChanged, [&] { ++applied.changes; });
    QObject::connect(model.transcript(), &QAbstractItemModel::rowsInserted, [&] { ++applied.changes; });
    QElapsedTimer one;
    for (int i = 0; i < lines.size(); ++i) {
        const Decoded d = decode(lines.at(i));
        one.start();
        if (d.cursor)
            model.setCursor(d.cursor);
        model.apply(d.line);
        const double ms = one.nsecsElapsed() / 1e6;
        timed(i, ms);
    }
    applied.rows = model.transcript()->rowCount();
    return applied;
}

// Applies delta lines as newIds() applies its lines: us per line.
double deltaApplyOnly(const QList<QByteArray> &lines)
{
    double total = 0;
    const Applied applied = applyTimed(lines, [&](int, double ms) { total += ms; });
    if (applied.changes < lines.size())
        std::fprintf(stderr, "unexpected end state\n");
    return total * 1e3 / lines.size();
}

struct NewIdFigures {
    double deltaApply = 0; // us per delta line, applying only, measured beside these lines
    double decode = 0; // us per line, decoding only
    double perLine = 0; // us per line, applying only
    double longest = 0; // ms, the longest single line of any round
    double growth = 0; // the last 2,000 lines' cost over the first 2,000's
    int rows = 0;
    bool expected = true; // every round ended with a row for each line
};

// Lines of a new question or attachment carry more JSON than a delta line:
// decoding is timed on its own, so that what is compared with a delta line is
// the work of applying it. Each round first applies delta lines the same way
// and sets the two side by side: this machine's speed drifts between spells of a few seconds, so only
// figures from the same stretch of time compare. The round with the median
// ratio is the one reported.
NewIdFigures newIds(NewIds kind, const QList<QByteArray> &deltaLines)
{
    QList<QByteArray> lines;
    lines.reserve(newIdLines);
    for (int i = 0; i < newIdLines; ++i)
        lines.append(newIdLine(kind, i));
    const double decoding = decodeOnly(lines) * 1e6 / lines.size();
    bool expected = true; // every round ended with a row for each line
    std::vector<NewIdFigures> all;
    for (int round = 0; round < pairedRounds; ++round) {
        NewIdFigures f;
        f.deltaApply = deltaApplyOnly(deltaLines);
        double total = 0, first = 0, last = 0;
        constexpr int edge = 2000;
        const Applied applied = applyTimed(lines, [&](int i, double ms) {
            total += ms;
            if (i < edge)
                first += ms;
            if (i >= lines.size() - edge)
                last += ms;
            f.longest = std::max(f.longest, ms);
        });
        f.perLine = total * 1e3 / lines.size();
        f.growth = last / first;
        f.rows = applied.rows;
        if (f.rows != 500 + newIdLines || applied.changes != newIdLines) {
            std::fprintf(stderr, "unexpected end state: %d rows, %lld changes\n", f.rows, applied.changes);
            expected = false;
        }
        all.push_back(f);
    }
    const auto middle = all.begin() + std::ptrdiff_t(all.size() / 2);
    std::nth_element(all.begin(), middle, all.end(), [](const NewIdFigures &a, const NewIdFigures &b) {
        return a.perLine / a.deltaApply < b.perLine / b.deltaApply;
    });
    NewIdFigures median = *middle;
    median.decode = decoding;
    median.expected = expected;
    median.longest = std::max_element(all.begin(), all.end(), [](const NewIdFigures &a, const NewIdFigures &b) {
                         return a.longest < b.longest;
                     })->longest;
    return median;
}

} // namespace

int main(int argc, char **argv)
{
    // Memory freed by a round stays with the process, so that the rounds
    // after the first time the work and not the kernel handing out fresh
    // pages (each round keeps the best of its figures).
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    QCoreApplication app(argc, argv);
    // Takes the benchmark runner's filter the other benchmarks take.
    for (const QString &arg : app.arguments()) {
        if (arg.startsWith(QLatin1String("--benchmark_filter="))) {
            const QRegularExpression filter(arg.mid(int(qstrlen("--benchmark_filter="))));
            if (!filter.match(QStringLiteral("ChatStream")).hasMatch())
                return 0;
        }
    }
    const auto lines = streamLines();
    const double n = lines.size();

    const double decodeSeconds = decodeOnly(lines);
    int rowsSmall = 0, rowsLarge = 0;
    const double small = decodeAndApply(lines, 500, &rowsSmall);
    const double large = decodeAndApply(lines, 5000, &rowsLarge);

    const double perLineSmall = small / n * 1e6, perLineLarge = large / n * 1e6;
    const double ratioLength = perLineLarge / perLineSmall;
    const double ratioApply = large / decodeSeconds;
    std::printf("chat stream: %d lines (%d replies of %d deltas, each closed by its message)\n", int(n), replies,
                deltasPerReply);
    std::printf("  decode only:                    %9.0f lines/s  (%.2f us/line)\n", n / decodeSeconds,
                decodeSeconds / n * 1e6);
    std::printf("  decode + apply,   500 messages: %9.0f lines/s  (%.2f us/line, %d rows after)\n", n / small,
                perLineSmall, rowsSmall);
    std::printf("  decode + apply, 5,000 messages: %9.0f lines/s  (%.2f us/line, %d rows after)\n", n / large,
                perLineLarge, rowsLarge);
    std::printf("  cost per line, 5,000 vs 500 messages: %.2f (goal < 1.5)\n", ratioLength);
    std::printf("  decode + apply vs decode only (5,000 messages): %.2f\n", ratioApply);

    bool ok = n / large >= 20000 && ratioLength < 1.5;
    std::printf("  %s\n", ok ? "goals met" : "GOALS NOT MET");

    // A delta line into a draft that is there: decoding and applying, and
    // applying alone.
    const double deltaLine = perLineSmall;
    const double deltaApply = (small - decodeSeconds) / n * 1e6;
    // A line that brings a question or an attachment carries more JSON than
    // a delta line: what must not cost more is applying it.
    std::printf("chat stream: %d lines each with a new id, into 500 messages (a delta line: %.2f us, of which %.2f us "
                "applying; goal: applying a line costs within 1.5x of applying a delta line measured beside it, no "
                "line over 50 ms)\n",
                newIdLines, deltaLine, deltaApply);
    for (NewIds kind : {NewIds::Drafts, NewIds::Inputs, NewIds::Attachments, NewIds::Notices, NewIds::Mixed}) {
        const NewIdFigures f = newIds(kind, lines);
        const double line = f.decode + f.perLine;
        const double ratio = line / deltaLine;
        const double applyRatio = f.perLine / f.deltaApply;
        const bool met = applyRatio <= 1.5 && f.longest <= 50 && f.expected;
        ok = ok && met;
        std::printf("  %-24s %5.2f us/line (%.2fx; decoding %.2f us, applying %.2f us against a delta line's %.2f us, "
                    "%.2fx), last 2,000 lines %.2fx the first, longest line %5.2f ms, %d rows: %s\n",
                    newIdName(kind), line, ratio, f.decode, f.perLine, f.deltaApply, applyRatio, f.growth, f.longest,
                    f.rows, met ? "goal met" : "GOAL NOT MET");
    }
    return ok ? 0 : 1;
}
