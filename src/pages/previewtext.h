#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace talvo {

// The text of a preview, cut into pieces for a list view: each piece is a
// few whole lines as a wrapping view of `lineWidth` shows them in `font`, so
// the view lays out only the pieces in sight, and a line of any length (a
// hex dump, minified JSON) costs what its characters do, not their square.
// The line breaks are worked out here the way the text layout makes them
// (at break opportunities, a run longer than a line anywhere) and handed to
// the view as line separators; where a font's fallback makes a line wider
// than worked out, the view wraps that line once more. A line is measured
// to where it overflows, and the break opportunities are looked for only
// there, in a few characters around it: the finder of some scripts costs
// far more than measuring (Thai's, from a dictionary of words, is also
// quadratic in the run it is given), so a paragraph of any script costs
// what its characters do.
class PreviewText : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    // The width a piece is laid out in; nothing is laid out while it is 0.
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)

public:
    enum Role { TextRole = Qt::UserRole + 1, StartRole, LinesRole };
    // Lines in a piece: few enough that a piece lays out at once, enough
    // that a screen needs only a few.
    static constexpr int linesPerPiece = 8;

    explicit PreviewText(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override;
    void componentComplete() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);

    // The piece that holds the text offset (the last one for the end; -1
    // when there are none).
    Q_INVOKABLE int pieceAt(int offset) const;
    // Where a line of a piece starts in the text (the line clamped to the
    // piece's).
    Q_INVOKABLE int lineStart(int piece, int line) const;
    // The line of its piece that holds the text offset.
    Q_INVOKABLE int lineInPiece(int offset) const;

signals:
    void textChanged();
    void fontChanged();
    void lineWidthChanged();

private:
    struct Piece {
        qsizetype start = 0;
        qsizetype length = 0;
        int lines = 0;
        qsizetype firstLine = 0;
    };
    // A shown line (offsets into the text, the line feed left out).
    struct Line {
        qsizetype start = 0;
        qsizetype end = 0;
    };

    void layOut();
    void wrapParagraph(qsizetype from, qsizetype to, QList<Line> &lines);
    // Where the grapheme that starts at `pos` ends (the text read up to
    // `to`).
    qsizetype graphemeEnd(qsizetype pos, qsizetype to);
    // The last line-break opportunity in (lineStart, at], or -1: looked for
    // near `at` (nearBreakBefore), else from the line's start on
    // (findBreaksFrom, which keeps what it finds for the lines after).
    qsizetype lastBreak(qsizetype lineStart, qsizetype at, qsizetype to);
    qsizetype nearBreakBefore(qsizetype lineStart, qsizetype at, qsizetype to) const;
    void findBreaksFrom(qsizetype lineStart, qsizetype at, qsizetype to);
    // A grapheme's width in 1/64 of a pixel, as the layout adds it up.
    qint64 graphemeAdvance(QStringView grapheme);
    qint64 measure(const QString &text) const;

    QString m_text;
    QFont m_font;
    qreal m_lineWidth = 0;
    bool m_complete = true;
    QList<Piece> m_pieces;
    // Where each shown line starts, all pieces' lines in order.
    QList<qsizetype> m_lineStarts;
    // Advances in 1/64 of a pixel: ASCII at once, the rest as met (of
    // graphemes of several characters, a bounded number).
    qint64 m_ascii[128] = {};
    QHash<char32_t, qint64> m_advances;
    QHash<QString, qint64> m_clusters;
    // Where Qt's grapheme finder last looked: the graphemes that end after
    // `from` up to `until` (offsets into the text).
    struct FoundGraphemes {
        qsizetype from = 0;
        qsizetype until = 0;
        QList<qsizetype> ends;
    };
    FoundGraphemes m_graphemes;
    // The opportunities the last look from a line's start found: all those
    // after `from` up to `until`.
    struct FoundBreaks {
        qsizetype from = 0;
        qsizetype until = -1;
        QList<qsizetype> at;
    };
    FoundBreaks m_breaks;
};

} // namespace talvo
