#pragma once

#include "bubbles/bubble_links.h"
#include "privacy/kavelin_tutorial_text.h"

#include <QColor>
#include <optional>

namespace kavelin::message {

using namespace kavelin::privacy;

// A bubble's text with WhatsApp formatting and links: a primary click opens a link, a secondary
// click opens the link menu. It is drawn through the privacy mode (masked in place, screen
// readers get the masked text) and its links do nothing while the mode masks.
class BubbleLinkifiedText final : public KavelinTutorialRichText {
    Q_OBJECT
public:
    BubbleLinkifiedText(const QString &text, QColor onColor, bool brightLinks, bool outgoing, QWidget *parent = nullptr);

    struct LinkRange {
        int start = 0;
        int end = 0;
        QString link; // as written
    };
    const QList<LinkRange> &links() const { return _links; }
    // The link under a point of the widget, as written.
    std::optional<QString> linkAt(const QPointF &point) const;
    bool masked() const { return isMasked(); }

    // As wide as its widest line within the maximum width, as tall as the text at that width: a
    // layout that places it by its size hint never squeezes it to one line.
    QSize sizeHint() const override;

    // Where the link's text sits (for checks and for placing menus).
    QRectF linkRect(int index) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    QString _source;
    QColor _onColor;
    bool _bright;
    bool _outgoing;
    QList<LinkRange> _links;
    QList<QTextLayout::FormatRange> _formatRanges;
    std::optional<QString> _pressedLink;
};

} // namespace kavelin::message
