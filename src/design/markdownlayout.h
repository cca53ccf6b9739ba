#pragma once

// The view item of Markdown text (MarkdownText.qml): MarkdownLayout parses
// its source and fills the document of the view's one text item, fills it
// afresh when its width changes after lines were split for the old one,
// tells where the code boxes and the widest line are, opens links (after
// checking their scheme again) and gives a selection's text without the
// break hints and split lines the fill put in. Parsing is markdownparser's;
// the pieces and the filling are markdownpieces' and documentfiller's.

#include "documentfiller.h"
#include "theme.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

class QTextDocument;

namespace talvo::markdown {

// A text item showing more characters than this draws only the blocks in its
// viewport: otherwise every change, however small, makes it draw the whole
// document again.
inline constexpr qsizetype viewportTextLength = 10000;

// Where the boxes of the code blocks of a laid-out document sit, in document
// coordinates: as wide as the page, their padding around the code.
QList<QRectF> codeBoxes(QTextDocument *document);

// Opens links in the browser. Tests replace it.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual bool open(const QUrl &url) = 0;
    static LinkOpener *current();
    // Null restores the desktop opener.
    static void setCurrent(LinkOpener *opener);
};

} // namespace talvo::markdown

namespace talvo {

// The C++ side of MarkdownText.qml: parses the source into blocks and fills
// the document of the view's one text item with them.
class MarkdownLayout : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(talvo::TypeStyle typeStyle READ typeStyle WRITE setTypeStyle NOTIFY typeStyleChanged)
    // The text item's document the blocks fill: filled as this object
    // completes, and again each time the blocks change. A text item clears
    // its rich text document as it completes: the layout is declared before
    // its text item, so that it completes after it (objects made together
    // complete in the reverse order), and before the positioners around
    // them, which then read the text's height as it will stay.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(int blockCount READ blockCount NOTIFY blocksChanged)
    // Whether a block is code: only then are there code boxes to draw.
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY blocksChanged)
    // The rectangles of the code blocks (for their rounded backgrounds) and
    // the widest line, as the document is laid out: told again after every
    // fill and every layout.
    Q_PROPERTY(QVariantList codeBoxes READ codeBoxes NOTIFY laidOut)
    Q_PROPERTY(qreal idealWidth READ idealWidth NOTIFY laidOut)
    // A filled document puts each line's spacing below the line. The view
    // shares it out: half of it goes above the first line of text (the
    // document moves down by `leadingSpace`), and half of the spacing under
    // the last line is left out (`trailingSpace`). Code boxes keep their
    // edges: nothing before or after one.
    Q_PROPERTY(double leadingSpace READ leadingSpace NOTIFY blocksChanged)
    Q_PROPERTY(double trailingSpace READ trailingSpace NOTIFY blocksChanged)
    // What the filled document shows, as plain text (no markup): the text's
    // accessible name. A long text tells of changes to it at most a few
    // times a second.
    Q_PROPERTY(QString renderedText READ renderedText NOTIFY renderedTextChanged)

public:
    explicit MarkdownLayout(QObject *parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString &source);
    TypeStyle typeStyle() const { return m_style; }
    void setTypeStyle(const TypeStyle &style);
    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    int blockCount() const { return int(m_blocks.size()); }
    bool hasCode() const;
    QVariantList codeBoxes() const;
    qreal idealWidth() const;
    const QList<markdown::Block> &blocks() const { return m_blocks; }
    double leadingSpace() const;
    double trailingSpace() const;
    QString renderedText() const;

    void classBegin() override {}
    void componentComplete() override;

    // Puts the text between two positions of a text item's document on the
    // clipboard, as plain text.
    Q_INVOKABLE void copySelection(QQuickTextDocument *document, int start, int end) const;
    // Tells of a selection made in the text: one with break hints or split
    // lines reaches the X11 primary selection without them.
    Q_INVOKABLE void noteSelection(QQuickTextDocument *document, int start, int end) const;
    void fillDocument(QTextDocument *document) const;
    // Opens a clicked link after checking its scheme again. Returns whether it
    // was handed to the opener.
    Q_INVOKABLE bool openLink(const QString &url) const;

    markdown::Style style() const;
    // The document's text between two positions, as a text cursor has it,
    // less the breaks of lines split for speed.
    QString documentText(QTextDocument *document, int start, int end) const;

signals:
    void sourceChanged();
    void typeStyleChanged();
    void documentChanged();
    void blocksChanged();
    void laidOut();
    void renderedTextChanged();

private:
    void rebuild();
    // Fills the document; blocks that did not change since the last fill
    // stay as they are.
    void fill();
    // Fills the document afresh when lines were split for the width its
    // text item had before.
    void reflow();
    void documentLaidOut();
    void shown(QTextDocument *document, bool longText);
    QString shownText(QTextDocument *document) const;

    QString m_source;
    TypeStyle m_style = TypeStyle::body;
    QPointer<QQuickTextDocument> m_document;
    QList<QMetaObject::Connection> m_documentConnections;
    bool m_complete = false;
    // Inside a fill or a read of the layout: the document's layout changes
    // then are told once, by the fill, or not at all, by a read.
    mutable bool m_quiet = false;
    QList<markdown::Block> m_blocks;
    markdown::BlockParser m_parser;
    markdown::DocumentFiller m_filler;
    QPointer<QTextDocument> m_shown;
    QTimer m_renderedTextTimer;
    mutable QString m_renderedText;
    mutable bool m_renderedTextRead = false;
};

} // namespace talvo
