#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <memory>
#include <optional>

class QPainter;

namespace kavelin::message {

// One painted paragraph of a bubble (its text or caption): laid out once for a width with a line
// height, drawn by the list's delegate, asked for its link under a point and for the end of its
// last line. While masked only the first visual line is drawn, its characters as asterisks.
class BubbleTextParagraph final {
public:
    struct Link {
        int start = 0;
        int end = 0;
        QString link; // as written
    };
    struct Inputs {
        QString text;                              // already with line separators
        QList<QTextLayout::FormatRange> formats;   // the rich text's spans
        QList<Link> links;
        QFont font;
        QColor color;
        double lineHeight = 1.3;                   // times the font's pixel size
        double letterSpacing = 0;                  // absolute, in pixels
        bool masked = false;
    };

    // Lays the text out under `maxWidth`; the paragraph is as wide as its widest line.
    BubbleTextParagraph(Inputs inputs, double maxWidth);

    QSizeF size() const { return _size; }
    const QString &text() const { return _in.text; }
    bool masked() const { return _in.masked; }
    int lineCount() const;
    // The right edge and the bottom of the last drawn line (first line only while masked).
    QPointF lastLineEnd() const;
    // The right edge of the line above the last drawn one (none for a single line), and the
    // height of one line.
    std::optional<double> lineAboveLastEnd() const;
    double lineHeightPixels() const { return lineStep(); }
    // Boxes of the UTF-16 range [start, end), each as tall as its line (the drawn lines only).
    QList<QRectF> boxesForRange(int start, int end) const;
    // The link under a point of the paragraph, as written; none while masked.
    std::optional<QString> linkAt(const QPointF &point) const;
    QRectF linkRect(int index) const;
    const QList<Link> &links() const { return _in.links; }
    // What is drawn in place of the text while masked.
    QString maskedText() const;

    void paint(QPainter &painter, const QPointF &origin) const;

private:
    double lineStep() const;
    int drawnLines() const;

    Inputs _in;
    std::shared_ptr<QTextLayout> _layout;
    QSizeF _size;
    QString _masked;
};

// The paragraph of a bubble text: WhatsApp formatting, links in the link colour (bold,
// underlined), flags as small code boxes; newlines become line separators.
BubbleTextParagraph::Inputs bubbleLinkifiedParagraphInputs(const QString &text, const QFont &font, QColor onColor,
                                                           QColor linkColor);

} // namespace kavelin::message
