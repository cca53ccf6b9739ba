#pragma once

#include "apiclient.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace talvo {

// How a question's prompt is shown: an optional lead bubble above the card,
// the question itself as the card's title, and the option explanations that
// stay inside the card.
struct PromptSplit {
    std::optional<QString> lead;
    QString ask;
    QStringList explained;
    bool operator==(const PromptSplit &) const = default;
};

// The decisions behind the chat views, in one place the tests can reach:
// prompt splitting, attachment forms, link resolution, the clipboard.
class ChatViewTools : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ChatTools)
    QML_SINGLETON

public:
    explicit ChatViewTools(QObject *parent = nullptr);

    // Sentences end at ".", "!", "?" or "…" followed by white space; the
    // white space after an end mark is dropped. No sentence is empty.
    static QStringList splitSentences(const QString &text);
    // `options` are {id, label, description?} maps.
    static PromptSplit splitPrompt(const QString &prompt, const QVariantList &options);
    // Width over height from the "width" and "height" numbers of an image's
    // data; 4/3 when either is missing, not finite, out of range or not
    // positive once truncated. Kept within 1/20 to 20.
    static double imageAspectRatio(const QVariantMap &data);
    static constexpr double minImageAspectRatio = 1.0 / 20;
    static constexpr double maxImageAspectRatio = 20;
    // A link of an attachment: a text starting with "/" is a reference on
    // the origin of `api` (path, query and fragment; no `api`: nothing);
    // anything else must be an absolute URL. Web links (http, https) only.
    static std::optional<QUrl> resolveLink(const QString &text, const APIClient *api);

    // {hasLead, lead, ask, explained}
    Q_INVOKABLE QVariantMap promptLayout(const QString &prompt, const QVariantList &options) const;
    // True when the question layout (a card) is used for an input row.
    Q_INVOKABLE bool usesQuestionCard(const QString &prompt, const QVariantList &options) const;
    // The id of the chosen option: `picked` when not empty, else the first
    // option whose label equals the recorded answer; "" when none.
    Q_INVOKABLE QString chosenOption(const QString &picked, const QVariantList &options, bool hasAnswer,
                                     const QString &answer) const;
    // How one attachment shows: {form: "image" | "chip" | "link" | "fallback"
    // | "none", ...}. image: ratio, alt; chip: icon, title; link: label, url;
    // fallback: text, url (may be empty), buttonTitle.
    Q_INVOKABLE QVariantMap attachmentForm(const QVariantMap &attachment, talvo::APIClient *api) const;
    // White space and new lines only (or nothing).
    Q_INVOKABLE bool isBlank(const QString &text) const;
    Q_INVOKABLE bool isUserRole(const QString &role) const { return role == QLatin1String("user"); }
    Q_INVOKABLE int graphemeCount(const QString &text) const;
    // Replaces the clipboard's contents with `text` as plain text.
    Q_INVOKABLE void copyText(const QString &text) const;
    // Hands an http, https or mailto URL to the browser; false for others.
    Q_INVOKABLE bool openUrl(const QUrl &url) const;
};

} // namespace talvo

namespace talvo {

class TranscriptModel;

// The end of a transcript as the chat view follows it: the last row's id and,
// when the last row is a draft, its length in user-perceived characters
// (0 otherwise). Each changes only when its value does.
class TranscriptTail : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(talvo::TranscriptModel *transcript READ transcript WRITE setTranscript NOTIFY transcriptChanged)
    Q_PROPERTY(QString lastRowId READ lastRowId NOTIFY lastRowIdChanged)
    Q_PROPERTY(int lastDraftLength READ lastDraftLength NOTIFY lastDraftLengthChanged)

public:
    explicit TranscriptTail(QObject *parent = nullptr);

    TranscriptModel *transcript() const;
    void setTranscript(TranscriptModel *transcript);
    QString lastRowId() const { return m_lastRowId; }
    int lastDraftLength() const { return m_lastDraftLength; }

signals:
    void transcriptChanged();
    void lastRowIdChanged();
    void lastDraftLengthChanged();

private:
    void refresh();

    QPointer<TranscriptModel> m_transcript;
    QString m_lastRowId;
    int m_lastDraftLength = 0;
};

} // namespace talvo
