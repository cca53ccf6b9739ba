/*
 * Simulates a chat backend held in memory: canned history, paged snapshots, a resumable line
 * stream and timed replies. send() and answer() feed startTurn(), or m_queue while a turn runs;
 * m_timer then drives step() through the pause, the text pieces and finishTurn(), which starts the
 * next queued prompt. Turn events go through emitLine(), which numbers, logs and pushes them, so a
 * client can continue in stream() from a snapshot's cursor. The optional flood shares m_seq but
 * skips the log. Keep m_turn, m_activity and m_openInputs in step with the emitted lines, because
 * liveLines() rebuilds the same picture from them.
 */
#include "areas.h"

#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <QTextStream>
#include <QUuid>

namespace talvo::dev {

static const QByteArray streamPath = "/api/v1/chat/stream";
// Counted in grapheme clusters by piecesOfText(); step() sends one piece per timer tick.
static constexpr int piecesOf = 4; // characters per streamed piece
// A cursor from before the kept lines gets a "moved" line from stream() instead of a replay.
static constexpr int keptLines = 2000; // stream lines kept for resuming
// Compared with QString::size(), so it counts UTF-16 units: an emoji outside the basic plane uses
// at least two.
static constexpr int maxMessageChars = 20000;
// A queued prompt that is the answer to a question, not a message.
static const QString answerMark = QStringLiteral("\u0001answer:");

// Compact JSON has no raw line breaks, since newlines inside strings are escaped, so one object
// can travel as one stream line.
static QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The text cut into pieces of a few user-perceived characters.
static QStringList piecesOfText(const QString &text)
{
    QStringList pieces;
    // Cutting at grapheme boundaries keeps a flag or a family emoji whole within one piece.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    int count = 0;
    // For ten plain letters the boundaries run from 1 to 10, which closes pieces at 4 and 8 and
    // leaves two letters for the tail.
    while (finder.toNextBoundary() != -1) {
        if (++count == piecesOf) {
            pieces.append(text.mid(start, finder.position() - start));
            start = finder.position();
            count = 0;
        }
    }
    // When the last piece ended exactly at the end of the text, start equals the size and no empty
    // piece is added.
    if (start < text.size())
        pieces.append(text.mid(start));
    return pieces;
}

// Pieces end on grapheme boundaries, so their counts add up to the count of the whole text; step()
// relies on this when it sums them into an offset.
static qint64 graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 n = 0;
    while (finder.toNextBoundary() != -1)
        ++n;
    return n;
}

// A long reply, streamed a line at a time: headings, bullets and paragraphs.
static QStringList longReplyLines(int lines)
{
    QStringList out;
    out.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        if (i % 25 == 0)
            out.append(QStringLiteral("## Part %1\n").arg(i / 25 + 1));
        else if (i % 5 == 0)
            out.append(QStringLiteral("- item %1 with **bold** and `code`\n").arg(i));
        else
            out.append(QStringLiteral("Line %1 of a long reply, plain words that wrap in the bubble.\n").arg(i));
    }
    return out;
}

static QJsonObject attachment(const QString &type, const QString &id, const QJsonObject &data,
                              const QJsonObject &fallback = {})
{
    QJsonObject a{{"type", type}, {"id", id}, {"data", data}};
    // The key is left out when there is no fallback, so its presence alone tells a client that one
    // exists.
    if (!fallback.isEmpty())
        a.insert("fallback", fallback);
    return a;
}

ChatArea::ChatArea(DevService &service) : QObject(&service), m_service(service)
{
    // The service is the QObject parent and deletes this area with itself; the handlers below
    // capture this and depend on that lifetime.
    connect(&m_timer, &QTimer::timeout, this, &ChatArea::step);
    connect(&m_floodTimer, &QTimer::timeout, this, &ChatArea::floodStep);
    // Without a flood time the signal is not connected at all. With one, m_flooded limits the
    // flood to the first chat stream that opens.
    if (service.options().floodMs > 0) {
        connect(&service.server(), &test::FakeService::streamOpened, this, [this](const QByteArray &path) {
            if (path == streamPath && !m_flooded)
                startFlood();
        });
    }

    // The history: a few days of conversation, oldest first.
    struct Said {
        const char *role;
        const char *text;
        // Age in seconds for isoAgo(). Entries must run from the largest to the smallest, because
        // m_messages is kept oldest first and paging goes by index.
        qint64 ago;
    };
    const Said history[] = {
        {"user", "Can you keep an eye on the price of the standing desk I looked at?", 3 * 86400 + 4000},
        {"assistant", "Sure. It's **£349** at the moment. I'll tell you if it drops below £300.", 3 * 86400 + 3950},
        {"user", "What's the weather like in Lisbon next weekend?", 2 * 86400 + 7200},
        {"assistant",
         "Mostly sunny, **21 °C** on Saturday and **19 °C** on Sunday, with a light breeze "
         "in the evenings. Pack a jacket for dinner outside.",
         2 * 86400 + 7150},
        {"user", "Send me a photo of the cabin we booked for October", 2 * 86400 + 3600},
        {"assistant", "Here's the view from the cabin's deck, from the listing.", 2 * 86400 + 3560},
        {"user", "Summarise the lease renewal email", 86400 + 5000},
        {"assistant",
         "The landlord offers a 12-month renewal at the same rent:\n\n"
         "- Starts on **1 February**\n- Reply by **20 January**\n- Parking stays included\n\n"
         "I saved the letter to your library.",
         86400 + 4950},
        {"user", "Good morning! What's on my calendar today?", 5400},
        {"assistant",
         "Morning! Three things today:\n\n1. **Stand-up** at 9:30\n"
         "2. **Lunch with Sam** at 12:30, at Nora's on Fifth Street\n3. **Dentist** at 16:00\n\n"
         "Want a reminder before the dentist?",
         5380},
        {"user", "Yes, 30 minutes before please", 5300},
        {"assistant", "Done: I'll remind you at **15:30**.", 5290},
    };
    // A long chat: older messages before the short history, some of them
    // with a list or code, every tenth a longer answer.
    const int extra = std::max(0, service.options().extraHistory);
    // Even indexes ask and odd ones answer. With 100 extra messages, i = 0 lies 100 minutes beyond
    // four days and i = 99 one minute beyond, so they all come before the short history. A
    // negative option counts as none.
    for (int i = 0; i < extra; ++i) {
        const bool user = i % 2 == 0;
        // The order of the cases matters: i = 9 fits both the "plan" case (9 of 20) and the
        // "steps" case (3 of 6), and the earlier test wins.
        QString text;
        if (user)
            text = QStringLiteral("Question %1: what about the next item on my list?").arg(i / 2 + 1);
        else if (i % 20 == 9)
            text = QStringLiteral("Here is the plan for item %1:\n\n1. **Compare** the offers\n2. Pick the cheapest\n"
                                  "3. Book it\n\n```\ntotal = price * nights\n```\nTell me if that works.")
                       .arg(i / 2 + 1);
        else if (i % 6 == 3)
            text = QStringLiteral("Done:\n\n- first step\n- second step with `code`\n- third step");
        else
            text = QStringLiteral("Answer %1: that is taken care of, I will keep an eye on it.").arg(i / 2 + 1);
        m_messages.append(message(nextId("msg"), user ? QStringLiteral("user") : QStringLiteral("assistant"), text,
                                  isoAgo(4 * day + qint64(extra - i) * 60), QJsonArray()));
    }
    for (const auto &said : history) {
        QJsonArray attachments;
        const QString text = QString::fromUtf8(said.text);
        // Attachments are chosen by how the text begins, so rewording either of these two history
        // entries would silently drop its attachment.
        if (text.startsWith(QLatin1String("Here's the view")))
            attachments.append(attachment("image", nextId("att"),
                                          {{"imageId", "img-cabin"},
                                           {"width", 480},
                                           {"height", 360},
                                           {"alt", "The lake seen from the cabin's deck"}}));
        if (text.startsWith(QLatin1String("The landlord")))
            attachments.append(attachment("document", nextId("att"), {{"name", "Lease renewal.pdf"}}));
        m_messages.append(message(nextId("msg"), QString::fromUtf8(said.role), text, isoAgo(said.ago), attachments));
    }
    // Added last because these messages are at most ten minutes old and must follow the ordinary
    // history.
    if (service.options().hostile)
        addHostileHistory();

    service.route("GET", "/api/v1/chat", [this](const test::RecordedRequest &r) { return snapshot(r); });
    service.route("GET", streamPath, [this](const test::RecordedRequest &r) { return stream(r); });
    service.route("POST", "/api/v1/chat/messages", [this](const test::RecordedRequest &r) { return send(r); });
    service.route("POST", "/api/v1/chat/stop", [this](const test::RecordedRequest &r) { return stop(r); });
    service.route("POST", "/api/v1/chat/inputs", [this](const test::RecordedRequest &r) { return answer(r); });
    // A prefix route, because the image id is the rest of the path; image() extracts it with
    // pathAfter().
    service.routePrefix("GET", "/api/v1/agent/media/images/",
                        [this](const test::RecordedRequest &r) { return image(r); });
}

QJsonObject ChatArea::message(const QString &id, const QString &role, const QString &content, const QString &createdAt,
                              const QJsonArray &attachments) const
{
    return QJsonObject{
        {"id", id}, {"role", role}, {"content", content}, {"createdAt", createdAt}, {"attachments", attachments}};
}

// ---- Snapshot and paging ----

test::Reply ChatArea::snapshot(const test::RecordedRequest &request) const
{
    // With neither parameter the newest 40 messages are returned. A repeated parameter takes its
    // last value, and unknown ones are ignored.
    qint64 limit = 40;
    std::optional<qint64> before;
    for (const auto &item : request.queryItems()) {
        bool okNumber = false;
        const qint64 n = item.second.toLongLong(&okNumber);
        if (item.first == QLatin1String("limit")) {
            if (!okNumber || n < 1 || n > 200)
                return failure(400, QStringLiteral("The page size must be between 1 and 200."),
                               QStringLiteral("bad_request"));
            limit = n;
        } else if (item.first == QLatin1String("before")) {
            // A value of 1 is accepted and gives an empty page, since no position lies below it. A
            // value beyond the end is clamped below.
            if (!okNumber || n < 1)
                return failure(400, QStringLiteral("That page does not exist."), QStringLiteral("bad_request"));
            before = n;
        }
    }
    // A message's position is its index + 1; "before" asks for positions below it.
    const qint64 end = before ? std::min<qint64>(*before - 1, m_messages.size()) : m_messages.size();
    // With 100 messages and no "before", this covers indexes 60 to 99 and reports olderThan 61.
    // Asking before 61 gives 20 to 59, and before 21 gives 0 to 19.
    const qint64 start = std::max<qint64>(0, end - limit);
    QJsonArray messages;
    for (qint64 i = start; i < end; ++i)
        messages.append(m_messages.at(i));
    QJsonObject body{{"sessionId", m_sessionId}, {"messages", messages}};
    // This is the position of the oldest message returned, to be sent back as "before". Leaving it
    // out tells the client that the history ends here.
    if (start > 0)
        body.insert("olderThan", start + 1);
    // Cursor and live lines are read in the same call as the messages, so a stream opened from
    // this cursor carries on exactly where the snapshot ends.
    if (request.header("x-talvo-chat-snapshot") == "1") {
        body.insert("cursor", cursor());
        body.insert("live", liveLines());
    }
    return ok(body);
}

// What a client that opens now needs to rebuild the running turn and the
// open questions.
QJsonArray ChatArea::liveLines() const
{
    QJsonArray lines;
    if (m_turn) {
        lines.append(QJsonObject{{"type", "turn"}, {"turnId", m_turn->id}, {"status", "started"}});
        // Everything streamed so far goes out as one delta from offset 0. The next real delta
        // carries turn.offset, which is this text's length in graphemes, so the two join without a
        // gap or overlap.
        if (!m_turn->text.isEmpty())
            lines.append(QJsonObject{
                {"type", "message.delta"}, {"id", m_turn->messageId}, {"offset", 0}, {"text", m_turn->text}});
    }
    if (m_activity)
        lines.append(QJsonObject{{"type", "activity"}, {"activity", *m_activity}});
    // Questions outlive the turn that asked them, so they are listed even when no turn is running.
    for (const auto &input : m_openInputs)
        lines.append(QJsonObject{{"type", "input"}, {"input", input}});
    return lines;
}

// ---- The stream ----

test::Reply ChatArea::stream(const test::RecordedRequest &request) const
{
    QList<QByteArray> lines;
    bool hasCursor = false;
    // Presence is checked apart from the value, so an empty cursor is answered with "moved" and
    // not mistaken for a client that sent none.
    for (const auto &item : request.queryItems())
        hasCursor = hasCursor || item.first == QLatin1String("cursor");
    if (hasCursor) {
        const QString given = request.queryValue(QStringLiteral("cursor"));
        bool okNumber = false;
        const qint64 n = given.startsWith(u'c') ? given.mid(1).toLongLong(&okNumber) : 0;
        const qint64 oldest = m_log.isEmpty() ? m_seq : m_log.first().seq - 1;
        if (!okNumber || n > m_seq || n < oldest) {
            // A position this service does not know (another run, or too old):
            // the client reopens the chat from a fresh snapshot.
            return test::Reply::stream({compact({{"type", "moved"}, {"cursor", cursor()}})}, false);
        }
        for (const auto &logged : m_log) {
            if (logged.seq > n)
                lines.append(logged.line);
        }
    }
    // Sent after the replay, so its cursor already covers the replayed lines above it.
    lines.append(compact({{"type", "ready"}, {"cursor", cursor()}}));
    // A careless service tells the first connection to go away at once: the
    // client must connect again.
    if (m_service.options().hostile && !m_toldToReconnect) {
        // The member is mutable because this method is const; setting it limits the early goodbye
        // to one connection per run.
        m_toldToReconnect = true;
        lines.append(compact({{"type", "reconnect"}}));
        return test::Reply::stream(lines, false);
    }
    return test::Reply::stream(lines, true);
}

void ChatArea::emitLine(QJsonObject line)
{
    // The line is taken by value because its cursor is added here. m_seq rises before use, so the
    // first line is c1 and cursor() afterwards names the last line sent.
    line.insert("cursor", QStringLiteral("c%1").arg(++m_seq));
    const QByteArray bytes = compact(line);
    // One line is added per call and at most one removed, so the log never stays above keptLines.
    m_log.append({m_seq, bytes});
    if (m_log.size() > keptLines)
        m_log.removeFirst();
    m_service.server().pushLine(bytes, streamPath);
}

void ChatArea::setActivity(std::optional<QJsonObject> activity)
{
    // The stored copy serves clients that take a snapshot later. Those already connected learn
    // that an activity is over from a line without the "activity" key.
    m_activity = std::move(activity);
    QJsonObject line{{"type", "activity"}};
    if (m_activity)
        line.insert("activity", *m_activity);
    emitLine(line);
}

// ---- The flood ----

void ChatArea::startFlood()
{
    // Not reset when the flood ends, so a client that reconnects does not set off a second one.
    m_flooded = true;
    m_floodEnd.setRemainingTime(std::chrono::milliseconds(m_service.options().floodMs));
    m_floodTimer.start(1);
}

void ChatArea::floodStep()
{
    // Never more than this much waits in the service for the client.
    constexpr qint64 ahead = 1 << 20;
    // A negative count is treated as a closed connection and ends the flood early, as the report
    // below says.
    const qint64 unsent = m_service.server().unsentBytes(streamPath);
    if (m_floodEnd.hasExpired() || unsent < 0) {
        m_floodTimer.stop();
        // This goes through emitLine(), so the flood closes with a logged line that clears the
        // last "Reading page" label.
        setActivity(std::nullopt);
        QTextStream(stdout) << "flood: " << m_floodLines << " activity lines, " << m_floodBytes / (1 << 20) << " MiB"
                            << (unsent < 0 ? ", until the connection closed" : "") << Qt::endl;
        return;
    }
    // The unsent size is asked for once per tick and then tracked locally. A line is 103 bytes
    // plus its two numbers: with five digits each that makes 113, or 28,928 a batch, so an empty
    // queue takes 37 batches to reach the mark.
    for (qint64 queued = unsent; queued < ahead;) {
        // Written out by hand: a service that streams this fast does not
        // build a JSON document per line.
        QByteArray batch;
        batch.reserve(qsizetype(256) * 120);
        for (int i = 0; i < 256; ++i) {
            batch += R"({"type":"activity","activity":{"kind":"browsing","label":"Reading page )";
            batch += QByteArray::number(++m_floodLines);
            batch += R"( of the results"},"cursor":"c)";
            // Taking numbers from m_seq keeps cursors rising across flood and turn lines, although
            // these lines are not added to m_log.
            batch += QByteArray::number(++m_seq);
            batch += "\"}\n";
        }
        m_floodBytes += batch.size();
        queued += batch.size();
        m_service.server().pushRaw(batch, streamPath);
    }
}

// ---- Sending ----

test::Reply ChatArea::send(const test::RecordedRequest &request)
{
    const auto body = bodyObject(request);
    if (!body || !body->value("message").isString())
        return failure(400, QStringLiteral("A message needs some text."), QStringLiteral("bad_request"));
    // Both fields are optional, but a present one must be a string: toString() would quietly turn
    // any other type into an empty string.
    if ((body->contains("sessionId") && !body->value("sessionId").isString()) ||
        (body->contains("replyTo") && !body->value("replyTo").isString()))
        return failure(400, QStringLiteral("That message could not be read."), QStringLiteral("bad_request"));
    // Trimmed first, so spaces alone count as empty and the length limit applies to the text that
    // is kept.
    const QString text = body->value("message").toString().trimmed();
    if (text.isEmpty())
        return failure(400, QStringLiteral("Write a message first."), QStringLiteral("bad_request"));
    if (text.size() > maxMessageChars)
        return failure(413, QStringLiteral("That message is too long."), QStringLiteral("too_long"));

    // The client follows the reply from here: the echo comes after this point.
    const QString from = cursor();
    const QString deliveryId = QStringLiteral("dlv-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject echo = message(nextId("msg"), "user", text, isoAgo(0));
    // The same id goes into the echo and the HTTP reply, so the sender can match the streamed
    // message to its request.
    echo.insert("deliveryId", deliveryId);
    const QString replyTo = body->value("replyTo").toString();
    for (const auto &m : std::as_const(m_messages)) {
        // An unknown id leaves the message without a quote. The loop does not stop at a match, so
        // for a repeated id the last message wins, as insert() replaces the earlier value.
        if (!replyTo.isEmpty() && m.value("id").toString() == replyTo) {
            echo.insert("replyTo", QJsonObject{{"id", replyTo},
                                               {"role", m.value("role")},
                                               {"text", m.value("content").toString().left(280)}});
            echo.insert("replyRef", replyTo);
        }
    }
    // Stored before the turn starts, so the question has a lower paging position than the reply
    // that finishTurn() appends.
    m_messages.append(echo);
    // During a running turn the echo goes out at once and only the text waits. Otherwise
    // startTurn() emits the echo, after its own "started" line.
    if (m_turn) {
        emitLine({{"type", "message"}, {"message", echo}});
        m_queue.append(text);
    } else {
        startTurn(text, echo);
    }
    return ok({{"sessionId", m_sessionId}, {"deliveryId", deliveryId}, {"cursor", from}});
}

void ChatArea::compose(const QString &prompt, Turn &turn)
{
    // Checked before the keywords, so an answer that happens to mention "dinner" does not raise
    // another question.
    if (prompt.startsWith(answerMark)) {
        const QString choice = prompt.mid(answerMark.size());
        turn.pieces = piecesOfText(QStringLiteral("Got it: **%1**. I'll plan around that and send you the details "
                                                  "this afternoon.")
                                       .arg(choice));
        return;
    }
    const QString p = prompt.toLower();
    // Plain substring tests, tried in the order of the branches below: "Find a photo" starts a
    // task because the task words come before the photo words, and "plant" counts as "plan".
    auto mentions = [&p](std::initializer_list<const char *> words) {
        for (const char *w : words) {
            if (p.contains(QLatin1String(w)))
                return true;
        }
        return false;
    };
    QString reply;
    if (mentions({"long reply", "long answer"})) {
        // A 2,000-line reply, a line a piece.
        turn.pieces = longReplyLines(2000);
        return;
    }
    if (mentions({"task", "find", "research", "book"})) {
        // Indexing the first character needs a prompt that is not empty, which send() has ensured.
        // The task itself is created later in step(), so a turn stopped while thinking leaves none
        // behind.
        turn.taskTitle = prompt.left(80);
        turn.taskTitle[0] = turn.taskTitle[0].toUpper();
        reply = QStringLiteral("On it. I've started a task for that: **%1**.\n\nYou can follow it in Tasks; "
                               "I'll tell you here when it needs you.")
                    .arg(turn.taskTitle);
    } else if (mentions({"plan", "choose", "pick", "weekend", "dinner"})) {
        reply = QStringLiteral("Happy to help with that. One question first, so I get it right:");
        const QString requestId = nextId("req");
        // Kept in the turn until finishTurn() opens it for answers. It copies turn.id, so
        // startTurn() must set the id before it calls compose().
        turn.input = QJsonObject{
            {"request",
             QJsonObject{
                 {"requestId", requestId},
                 {"kind", "choice"},
                 {"prompt", "What are you in the mood for? Pick one and I'll take it from there."},
                 {"allowFreeform", false},
                 {"options", QJsonArray{QJsonObject{{"id", "relaxed"}, {"label", "Something relaxed"}},
                                        QJsonObject{{"id", "active"}, {"label", "Something active"}},
                                        QJsonObject{{"id", "surprise"},
                                                    {"label", "Surprise me"},
                                                    {"description", "I'll choose from what you liked before"}}}}}},
            {"turnId", turn.id}};
    } else if (mentions({"photo", "picture", "image"})) {
        reply = QStringLiteral("Here's one from this evening's sunset.");
        turn.attachments.append(
            attachment("image", nextId("att"),
                       {{"imageId", "img-sunset"}, {"width", 640}, {"height", 400}, {"alt", "A sunset over the sea"}}));
    } else if (mentions({"file", "document", "link"})) {
        reply = QStringLiteral("I put the summary together. The document is below, with a link to the full page.");
        turn.attachments.append(attachment("document", nextId("att"), {{"name", "Summary.pdf"}}));
        turn.attachments.append(attachment("link_button", nextId("att"),
                                           {{"label", "Open the full page"}, {"url", "https://example.com/summary"}}));
        turn.attachments.append(
            attachment("map", nextId("att"), {{"lat", 38.71}, {"lng", -9.14}},
                       {{"text", "A map of Lisbon's old town"}, {"url", "https://example.com/maps/lisbon"}}));
    } else {
        reply = QStringLiteral("You said:\n\n> %1\n\nThis is the development service, so my answers are "
                               "canned. Try asking me to:\n\n- **plan** something, and I'll ask you a question\n"
                               "- **find** something, and I'll start a task\n- send a **photo**, or a **file**\n\n"
                               "Everything here lives in memory until the service stops.")
                    .arg(prompt.left(500));
    }
    turn.pieces = piecesOfText(reply);
}

// Call this only when no turn is running, since m_turn is overwritten. The echo is absent for a
// queued message, whose echo send() has already emitted, and for an answer, which has none.
void ChatArea::startTurn(const QString &prompt, const std::optional<QJsonObject> &echo)
{
    Turn turn;
    turn.id = nextId("turn");
    // Reserved before any text exists, so that the deltas and the final stored message share one
    // id.
    turn.messageId = nextId("msg");
    compose(prompt, turn);
    m_turn = turn;
    emitLine({{"type", "turn"}, {"turnId", turn.id}, {"status", "started"}});
    if (echo)
        emitLine({{"type", "message"}, {"message", *echo}});
    setActivity(QJsonObject{{"kind", "thinking"}});
    // The first timeout ends the thinking pause; step() then restarts the timer with the typing
    // interval.
    m_timer.start(m_service.options().thinkMs);
}

void ChatArea::step()
{
    if (!m_turn) {
        m_timer.stop();
        return;
    }
    Turn &turn = *m_turn;
    // The first tick only switches from thinking to writing and creates the task, if there is one.
    // Text begins with the tick after it.
    if (!turn.writing) {
        turn.writing = true;
        if (!turn.taskTitle.isEmpty())
            m_service.tasks().startFromChat(turn.taskTitle);
        setActivity(QJsonObject{{"kind", "writing"}});
        m_timer.start(m_service.options().deltaIntervalMs);
        return;
    }
    if (turn.sent < turn.pieces.size()) {
        const QString piece = turn.pieces.at(turn.sent);
        // The offset marks where this piece starts, so it is sent before being advanced: full
        // pieces of four give 0, 4, 8. It counts graphemes, so it can differ from the length of
        // turn.text.
        emitLine({{"type", "message.delta"}, {"id", turn.messageId}, {"offset", turn.offset}, {"text", piece}});
        turn.offset += graphemes(piece);
        turn.text += piece;
        ++turn.sent;
        return;
    }
    // Reached one tick after the last piece. The attachments are announced against the turn here
    // and repeated inside the final message.
    for (const auto &a : std::as_const(turn.attachments))
        emitLine({{"type", "attachment"}, {"attachment", a}, {"anchor", QJsonObject{{"turnId", turn.id}}}});
    // This resets m_turn, so the reference held above must not be used after the call.
    finishTurn(QStringLiteral("completed"));
}

// Needs a running turn, as m_turn is dereferenced without a test; step() and stop() both check it
// first.
void ChatArea::finishTurn(const QString &status)
{
    m_timer.stop();
    const Turn turn = *m_turn;
    const bool completed = status == QLatin1String("completed");
    // Text already streamed is kept when a turn is stopped, but without its attachments or
    // question. A stop during the thinking pause stores no message and reports replied as false.
    const bool replied = !turn.text.isEmpty();
    if (replied) {
        const QJsonObject final =
            message(turn.messageId, "assistant", turn.text, isoAgo(0), completed ? turn.attachments : QJsonArray());
        m_messages.append(final);
        emitLine({{"type", "message"}, {"message", final}});
    }
    if (completed && turn.input) {
        m_openInputs.append(*turn.input);
        emitLine({{"type", "input"}, {"input", *turn.input}});
    }
    setActivity(std::nullopt);
    emitLine({{"type", "turn"}, {"turnId", turn.id}, {"status", status}, {"replied", replied}});
    // Must come before the next prompt, because startTurn() fills m_turn again. That call only
    // arms the timer, so a long queue does not nest calls.
    m_turn.reset();
    if (!m_queue.isEmpty())
        startTurn(m_queue.takeFirst());
}

test::Reply ChatArea::stop(const test::RecordedRequest &request)
{
    const auto body = bodyObject(request);
    if (!body || body->value("sessionId").toString() != m_sessionId)
        return failure(404, QStringLiteral("That chat session does not exist."), QStringLiteral("not_found"));
    if (m_turn) {
        // Emptied first, because finishTurn() would otherwise start the next queued prompt at
        // once. Waiting answers are dropped too. With no turn running, nothing changes and the
        // call still succeeds.
        m_queue.clear();
        finishTurn(QStringLiteral("stopped"));
    }
    return ok();
}

// ---- Answering questions ----

test::Reply ChatArea::answer(const test::RecordedRequest &request)
{
    const auto body = bodyObject(request);
    if (!body || body->value("sessionId").toString() != m_sessionId)
        return failure(404, QStringLiteral("That chat session does not exist."), QStringLiteral("not_found"));
    if (!body->value("requestId").isString())
        return failure(400, QStringLiteral("An answer needs a question."), QStringLiteral("bad_request"));
    const QString requestId = body->value("requestId").toString();
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_openInputs.size(); ++i) {
        if (m_openInputs.at(i).value("request").toObject().value("requestId").toString() == requestId)
            index = i;
    }
    if (index < 0)
        return failure(409, QStringLiteral("That request is no longer open."), QStringLiteral("input_closed"));
    const QJsonObject request_ = m_openInputs.at(index).value("request").toObject();
    QString answerText = body->value("text").toString();
    if (body->value("optionId").isString()) {
        // A known option replaces any free text with its label, so "active" becomes "Something
        // active". An unknown id leaves the label empty, which is how it is detected.
        const QString optionId = body->value("optionId").toString();
        QString label;
        for (const auto &o : request_.value("options").toArray()) {
            if (o.toObject().value("id").toString() == optionId)
                label = o.toObject().value("label").toString();
        }
        if (label.isEmpty())
            return failure(400, QStringLiteral("That is not one of the choices."), QStringLiteral("bad_request"));
        answerText = label;
    }
    if (answerText.trimmed().isEmpty())
        return failure(400, QStringLiteral("Pick one of the choices first."), QStringLiteral("bad_request"));
    // Removed only after all the checks, so a refused answer leaves the question open. A second
    // answer to the same question then gets the 409 above.
    m_openInputs.removeAt(index);
    emitLine({{"type", "input.resolved"}, {"requestId", requestId}, {"answer", answerText}});
    // The question outlives its turn, so another turn may be running by now; the answer then waits
    // behind prompts queued earlier.
    if (m_turn)
        m_queue.append(answerMark + answerText);
    else
        startTurn(answerMark + answerText);
    return ok();
}

// What a careless or hostile service puts into a history: one message id
// twice, ids that look like paths, a very long message and a very long word,
// images that must not load (a file: address, a path that climbs out of the
// API, an id with an encoded slash, a reply that redirects to another origin,
// a picture on another host), pictures whose sizes give an extreme shape,
// link buttons with javascript:, file: and data: addresses, a fallback
// card whose text is HTML, and emoji of every kind with a reply quoting them.
void ChatArea::addHostileHistory()
{
    // Gives the pictures ordinary dimensions, so that the address or id is the only unusual thing
    // about them.
    auto image = [this](const QJsonObject &data) {
        QJsonObject d = data;
        d.insert("width", 400);
        d.insert("height", 300);
        return attachment("image", nextId("att"), d);
    };
    auto link = [this](const QString &url) {
        return attachment("link_button", nextId("att"),
                          {{"label", QStringLiteral("Open %1").arg(url.left(24))}, {"url", url}});
    };
    QString longText;
    // Bounded by length and not by a count; every eighth sentence ends a paragraph.
    for (int i = 0; longText.size() < 20000; ++i)
        longText += QStringLiteral("Paragraph %1 of a very long answer, with **bold** words and `code`. ").arg(i) +
                    ((i % 8 == 7) ? QStringLiteral("\n\n") : QString());
    QString longWord;
    // With no space in it, the word offers no ordinary place to wrap. Sixteen characters a round
    // reach 50,000 after 3,125 rounds.
    while (longWord.size() < 50000)
        longWord += QStringLiteral("0123456789abcdef");
    // The amounts subtracted below never shrink, so the messages stay oldest first; the two
    // picture messages share the same age.
    const qint64 ago = 600;
    m_messages.append(message("dup", "user", "The same id twice (first)", isoAgo(ago)));
    m_messages.append(message("dup", "assistant", "The same id twice (second)", isoAgo(ago - 1)));
    m_messages.append(message("a/b", "user", "An id with a slash", isoAgo(ago - 2)));
    m_messages.append(message("..", "assistant", "An id of two dots", isoAgo(ago - 3)));
    m_messages.append(message("%2F", "user", "An id that is an encoded slash", isoAgo(ago - 4)));
    m_messages.append(message(nextId("msg"), "assistant", longText, isoAgo(ago - 5)));
    m_messages.append(message(nextId("msg"), "assistant", longWord, isoAgo(ago - 6)));
    m_messages.append(message(nextId("msg"), "assistant", "Pictures that must not load:", isoAgo(ago - 7),
                              QJsonArray{image({{"url", "file:///etc/passwd"}}), image({{"url", "../../../auth/me"}}),
                                         image({{"imageId", "x%2Fy"}}), image({{"imageId", "img-redirect"}}),
                                         image({{"url", "http://127.0.0.2:9/pixel.png"}})}));
    // One picture claims to be 1 wide and a billion high, the other ten trillion wide and 1 high;
    // the latter width does not fit a 32-bit integer.
    m_messages.append(message(
        nextId("msg"), "assistant", "Pictures of extreme shapes:", isoAgo(ago - 7),
        QJsonArray{attachment("image", nextId("att"), {{"imageId", "img-sunset"}, {"width", 1}, {"height", 1e9}}),
                   attachment("image", nextId("att"), {{"imageId", "img-sunset"}, {"width", 1e13}, {"height", 1}})}));
    m_messages.append(
        message(nextId("msg"), "assistant", "Links that must not open:", isoAgo(ago - 8),
                QJsonArray{link("javascript:alert(1)"), link("file:///etc/passwd"),
                           link("data:text/html,<script>alert(1)</script>"), link("/settings?section=data")}));
    m_messages.append(
        message(nextId("msg"), "assistant", "A card in a kind the app does not know:", isoAgo(ago - 9),
                QJsonArray{attachment("widget", nextId("att"), {{"x", 1}},
                                      {{"text", "<b>bold?</b><img src=x onerror=alert(1)><script>alert(2)</script>"},
                                       {"url", "javascript:alert(3)"}})}));
    // Mixes joined, skin-toned, flag and keycap sequences with literal markup, and ends with a
    // plain letter followed by a variation selector.
    const QString emoji = QString::fromUtf8("Emoji: 😀 👍🏽 👨‍👩‍👧 🇵🇹 ❤️ ☀️ 1️⃣ #️⃣ 7⃣ ❤️‍🔥 🏳️‍🌈 "
                                            "👁️‍🗨️ <b>tags</b> &amp; A\uFE0F");
    // Kept in a variable because the reply below has to name the same id.
    const QString emojiId = nextId("msg");
    m_messages.append(message(emojiId, "assistant", emoji, isoAgo(ago - 10)));
    // A reply quotes it.
    QJsonObject reply = message(nextId("msg"), "user", QString::fromUtf8("Quoting the emoji ❤️"), isoAgo(ago - 11));
    reply.insert("replyTo", QJsonObject{{"id", emojiId}, {"role", "assistant"}, {"text", emoji}});
    m_messages.append(reply);
}

test::Reply ChatArea::image(const test::RecordedRequest &request) const
{
    const QString id = pathAfter(request, "/api/v1/agent/media/images/");
    // Tested before the lookup, so this id gives a redirect whether or not a picture is stored
    // under it.
    if (id == QLatin1String("img-redirect")) {
        // The picture lives on another origin.
        return test::Reply::withStatus(302).header("location", "http://127.0.0.2:9/elsewhere.png");
    }
    if (!m_service.pictures().has(id))
        return failure(404, QStringLiteral("That image does not exist."), QStringLiteral("not_found"));
    return test::Reply::bytes(m_service.pictures().png(id), "image/png");
}

} // namespace talvo::dev
