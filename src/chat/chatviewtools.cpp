/*
 * Turns chat data into the values a view shows, and tracks the end of the transcript for it. The
 * ChatViewTools methods shown keep no state between calls: a prompt is cut into sentences and
 * rearranged around its question, and an attachment becomes a map whose "form" entry says which
 * other entries to read. Links taken from attachments pass through resolveLink before they reach
 * such a map. TranscriptTail does hold state: it listens to a TranscriptModel, works out the last
 * row's id and draft length again after a change, and signals just the values that differ.
 */
#include "chatviewtools.h"

#include "apiclient.h"
#include "appconfig.h"
#include "markdown.h"
#include "text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <limits>

namespace talvo {

namespace {

// Compares the whole grapheme cluster, so a full stop with a combining mark on it does not end a
// sentence. The one-character ellipsis counts; three single dots work too, as each is an end mark.
bool isEndMark(const QString &cluster)
{
    return cluster == QLatin1String(".") || cluster == QLatin1String("!") || cluster == QLatin1String("?") ||
           cluster == QStringLiteral("\u2026");
}

bool isWhiteSpace(const QString &cluster)
{
    if (cluster.isEmpty())
        return false;
    // "\r\n" is one cluster; every code point must be white space.
    for (const QChar c : cluster)
        if (!c.isSpace())
            return false;
    return true;
}

// Accepts a real string only. QVariant::toString would also turn a number or a bool into text;
// here those count as missing, while an empty string is returned as a value.
std::optional<QString> stringValue(const QVariantMap &data, const QString &key)
{
    const auto it = data.constFind(key);
    if (it == data.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// Numeric types only: the string "12" gives nothing, although QVariant itself would convert it.
std::optional<double> numberValue(const QVariantMap &data, const QString &key)
{
    const auto it = data.constFind(key);
    if (it == data.constEnd())
        return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return it->toDouble();
    default:
        return std::nullopt;
    }
}

// A whole number toward zero, or nothing when not finite or outside qint64.
std::optional<qint64> wholeNumber(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    // Truncation comes before the range test, so 3.9 gives 3 and 0.7 gives 0, which
    // imageAspectRatio then refuses as a size.
    const double t = std::trunc(*value);
    // 2^63 is exactly representable; anything at or above it is out of range.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
        return std::nullopt;
    // Converting an out-of-range double to an integer is undefined behaviour, so the checks above
    // must stay ahead of this cast.
    return qint64(t);
}

} // namespace

ChatViewTools::ChatViewTools(QObject *parent) : QObject(parent) {}

// Ends a sentence where white space follows an end mark: "Use 3.5 now. Ok?" gives "Use 3.5 now."
// and "Ok?", since the dot in 3.5 is followed by a digit. It walks grapheme clusters, so a
// character made of several code units is not cut apart. Empty text gives an empty list.
QStringList ChatViewTools::splitSentences(const QString &text)
{
    QStringList out;
    QString current;
    bool afterEnd = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        // The finder begins at position 0, so each step yields the end of the cluster that begins
        // at start. If it reports no boundary, the rest of the text is taken as one cluster and
        // the loop still ends.
        qsizetype next = finder.toNextBoundary();
        if (next < 0)
            next = text.size();
        const QString cluster = text.mid(start, next - start);
        start = next;
        if (afterEnd && isWhiteSpace(cluster)) {
            if (!current.isEmpty())
                out.append(current);
            // The white space itself is dropped, and afterEnd stays true, so further spaces in a
            // run are skipped too and add no empty sentence.
            current.clear();
            continue;
        }
        current += cluster;
        afterEnd = isEndMark(cluster);
    }
    // Text that does not close with an end mark and white space is still pending here.
    if (!current.isEmpty())
        out.append(current);
    return out;
}

// Pulls the question out of a prompt and puts the rest before it. "The build failed. Retry?" with
// an option "Yes" described as "runs it again" gives the ask "Retry?" and the lead "The build
// failed.", a blank line, then "- Yes: runs it again". With "Retry?" alone there is nothing to
// lead with, so the ask is the whole prompt and the option lines go to explained.
PromptSplit ChatViewTools::splitPrompt(const QString &prompt, const QVariantList &options)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(prompt);
    QStringList lines;
    for (const QVariant &o : options) {
        const QVariantMap option = o.toMap();
        // An option whose description is missing, not a string or blank adds no line.
        const auto description = stringValue(option, QStringLiteral("description"));
        if (!description)
            continue;
        const QString d = text::trimmedWhitespaceAndNewlines(*description);
        if (d.isEmpty())
            continue;
        lines.append(QStringLiteral("- ") + option.value(QStringLiteral("label")).toString() + QStringLiteral(": ") +
                     d);
    }
    const QStringList sentences = splitSentences(trimmed);
    qsizetype question = -1;
    // Searches from the end, so the last question wins and earlier ones stay in the lead. A
    // sentence ending in "?!" does not count as a question.
    for (qsizetype i = sentences.size() - 1; i >= 0; --i) {
        if (text::trimmedSpacesAndTabs(sentences[i]).endsWith(QLatin1Char('?'))) {
            question = i;
            break;
        }
    }
    PromptSplit split;
    if (question >= 0 && sentences.size() >= 2) {
        // Sentences after the question move in front of it as well: "Retry? It takes a minute."
        // has the lead "It takes a minute." and the ask "Retry?".
        QStringList others = sentences;
        others.removeAt(question);
        QStringList parts;
        const QString joined = others.join(QLatin1Char(' '));
        const QString notes = lines.join(QLatin1Char('\n'));
        if (!joined.isEmpty())
            parts.append(joined);
        if (!notes.isEmpty())
            parts.append(notes);
        split.lead = parts.join(QStringLiteral("\n\n"));
        if (split.lead->isEmpty())
            split.lead.reset();
        split.ask = sentences[question];
        return split;
    }
    // Reached with no question or fewer than two sentences; the lead stays unset.
    split.ask = trimmed;
    split.explained = lines;
    return split;
}

// Width divided by height: 1600 by 1200 gives about 1.33. A missing, non-numeric, zero or negative
// size falls back to 4:3, which also keeps the division away from zero. A size of 100 by 10000
// gives 0.01 and is raised to the minimum.
double ChatViewTools::imageAspectRatio(const QVariantMap &data)
{
    const auto width = wholeNumber(numberValue(data, QStringLiteral("width")));
    const auto height = wholeNumber(numberValue(data, QStringLiteral("height")));
    if (!width || !height || *width <= 0 || *height <= 0)
        return 4.0 / 3.0;
    // A shape far beyond any picture's keeps a frame the transcript can
    // lay out and draw: at most 20 times as high as wide, or as wide as high.
    return std::clamp(double(*width) / double(*height), minImageAspectRatio, maxImageAspectRatio);
}

// Yields an absolute http or https URL with a host, or nothing. A relative reference without a
// leading slash, such as "page", has no scheme or host and is refused by the final check.
std::optional<QUrl> ChatViewTools::resolveLink(const QString &text, const APIClient *api)
{
    QUrl url;
    if (text.startsWith(QLatin1Char('/'))) {
        // A reference on the service's origin: its path, query and fragment
        // as written. "//host/..." would name another host: not a link.
        if (!api || text.startsWith(QLatin1String("//")))
            return std::nullopt;
        const QUrl origin = api->origin();
        // Tolerant parsing lets a path with a raw space through by encoding it, whereas the
        // absolute form below is parsed strictly and turned down when malformed.
        const QUrl reference(text, QUrl::TolerantMode);
        if (!origin.isValid() || origin.host().isEmpty() || !reference.isValid() || !reference.isRelative())
            return std::nullopt;
        url = origin.resolved(reference);
    } else {
        url = QUrl(text, QUrl::StrictMode);
    }
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    return url;
}

QVariantMap ChatViewTools::promptLayout(const QString &prompt, const QVariantList &options) const
{
    const PromptSplit split = splitPrompt(prompt, options);
    // A separate hasLead is needed because a missing lead is passed on as an empty string.
    return {{QStringLiteral("hasLead"), split.lead.has_value()},
            {QStringLiteral("lead"), split.lead.value_or(QString())},
            {QStringLiteral("ask"), split.ask},
            {QStringLiteral("explained"), split.explained.join(QLatin1Char('\n'))}};
}

bool ChatViewTools::usesQuestionCard(const QString &prompt, const QVariantList &options) const
{
    return !options.isEmpty() && !text::trimmedWhitespaceAndNewlines(prompt).isEmpty();
}

// Finds the id of the option to mark as chosen. A local pick takes precedence over the answer; an
// answer is matched exactly against the labels, and the first match wins when labels repeat. An
// answer that is no option's label gives an empty id.
QString ChatViewTools::chosenOption(const QString &picked, const QVariantList &options, bool hasAnswer,
                                    const QString &answer) const
{
    if (!picked.isEmpty())
        return picked;
    if (!hasAnswer)
        return {};
    for (const QVariant &o : options) {
        const QVariantMap option = o.toMap();
        if (option.value(QStringLiteral("label")).toString() == answer)
            return option.value(QStringLiteral("id")).toString();
    }
    return {};
}

// The types handled by name do not consult the fallback: a link_button without a usable label or
// URL gives the form "none" even if a fallback text came with it. Other types show their fallback,
// or "none" without one.
QVariantMap ChatViewTools::attachmentForm(const QVariantMap &attachment, APIClient *api) const
{
    const QString type = attachment.value(QStringLiteral("type")).toString();
    const QVariantMap data = attachment.value(QStringLiteral("data")).toMap();
    if (type == QLatin1String("image")) {
        return {{QStringLiteral("form"), QStringLiteral("image")},
                {QStringLiteral("ratio"), imageAspectRatio(data)},
                {QStringLiteral("alt"), stringValue(data, QStringLiteral("alt")).value_or(tr("Photo"))}};
    }
    if (type == QLatin1String("document")) {
        return {{QStringLiteral("form"), QStringLiteral("chip")},
                {QStringLiteral("icon"), QStringLiteral("file")},
                {QStringLiteral("title"), stringValue(data, QStringLiteral("name")).value_or(tr("Document"))}};
    }
    if (type == QLatin1String("voice_note")) {
        return {{QStringLiteral("form"), QStringLiteral("chip")},
                {QStringLiteral("icon"), QStringLiteral("mic")},
                {QStringLiteral("title"), tr("Voice note")}};
    }
    QVariantMap none{{QStringLiteral("form"), QStringLiteral("none")}};
    if (type == QLatin1String("link_button")) {
        const auto label = stringValue(data, QStringLiteral("label"));
        const auto link = stringValue(data, QStringLiteral("url"));
        const auto url = link ? resolveLink(*link, api) : std::nullopt;
        if (!label || !url)
            return none;
        return {{QStringLiteral("form"), QStringLiteral("link")},
                {QStringLiteral("label"), *label},
                {QStringLiteral("url"), *url}};
    }
    // Tests for presence, not content, so an empty fallback text still gives the fallback form.
    if (!attachment.contains(QStringLiteral("fallbackText")))
        return none;
    // The url and buttonTitle entries are there from the start, so a reader finds them even when
    // the link is missing or refused.
    QVariantMap out{{QStringLiteral("form"), QStringLiteral("fallback")},
                    {QStringLiteral("text"), attachment.value(QStringLiteral("fallbackText")).toString()},
                    {QStringLiteral("url"), QUrl()},
                    {QStringLiteral("buttonTitle"), QString()}};
    if (attachment.contains(QStringLiteral("fallbackUrl"))) {
        const auto url = resolveLink(attachment.value(QStringLiteral("fallbackUrl")).toString(), api);
        if (url) {
            out.insert(QStringLiteral("url"), *url);
            // Without a client an absolute link can still resolve, so the host then comes from the
            // app's configuration.
            out.insert(QStringLiteral("buttonTitle"),
                       tr("Open on %1").arg(api ? api->originHost() : AppConfig::current().apiOrigin.host()));
        }
    }
    return out;
}

bool ChatViewTools::isBlank(const QString &text) const
{
    return text::trimmedWhitespaceAndNewlines(text).isEmpty();
}

int ChatViewTools::graphemeCount(const QString &text) const
{
    return int(text::graphemeCount(text));
}

void ChatViewTools::copyText(const QString &text) const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->clear();
    clipboard->setText(text);
}

// The link rule is applied here again because a caller may pass a QUrl that did not come from
// resolveLink. False means refused or not opened.
bool ChatViewTools::openUrl(const QUrl &url) const
{
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!url.isValid() || !markdown::isAllowedLink(text))
        return false;
    return markdown::LinkOpener::current()->open(url);
}

} // namespace talvo

#include "transcriptmodel.h"

namespace talvo {

TranscriptTail::TranscriptTail(QObject *parent) : QObject(parent) {}

TranscriptModel *TranscriptTail::transcript() const
{
    return m_transcript;
}

void TranscriptTail::setTranscript(TranscriptModel *transcript)
{
    // Setting the same model again must stop here, or its signals would be connected a second
    // time.
    if (transcript == m_transcript)
        return;
    // Must run before the pointer is replaced; otherwise the old model would go on triggering
    // refreshes.
    if (m_transcript)
        QObject::disconnect(m_transcript, nullptr, this, nullptr);
    m_transcript = transcript;
    if (transcript) {
        const auto update = [this] { refresh(); };
        connect(transcript, &QAbstractItemModel::rowsInserted, this, update);
        connect(transcript, &QAbstractItemModel::rowsRemoved, this, update);
        connect(transcript, &QAbstractItemModel::rowsMoved, this, update);
        connect(transcript, &QAbstractItemModel::dataChanged, this, update);
        connect(transcript, &QAbstractItemModel::modelReset, this, update);
    }
    // Handlers of this signal run while the stored id and length still belong to the previous
    // transcript; the refresh that follows brings them up to date, as the new model may already
    // have rows.
    emit transcriptChanged();
    refresh();
}

// Recomputes both values from the last row, so it need not know which change happened. When a
// finished message replaces its draft, the row id stays the same and the length drops to 0, so
// only the length is signalled. An empty or unset transcript gives an empty id and 0.
void TranscriptTail::refresh()
{
    QString id;
    int length = 0;
    if (m_transcript && m_transcript->rowCount() > 0) {
        const ChatRow &last = m_transcript->rowAt(m_transcript->rowCount() - 1);
        id = last.id;
        // Uses the count kept with the draft when it is known, and counts the whole text only at
        // -1, which matters for a long draft that grows piece by piece.
        if (const auto *draft = last.as<ChatDraft>())
            length = int(draft->graphemes >= 0 ? draft->graphemes : text::graphemeCount(draft->text));
    }
    if (id != m_lastRowId) {
        // Stored before the signal, so a handler that reads the id gets the new one.
        m_lastRowId = id;
        emit lastRowIdChanged();
    }
    if (length != m_lastDraftLength) {
        m_lastDraftLength = length;
        emit lastDraftLengthChanged();
    }
}

} // namespace talvo
