#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::message {

// The card above a bubble that answers another message: what the row is given.
struct ChatBubbleQuote {
    QString preview;        // the answered message's short text ("Message cité" without it)
    bool busy = false;      // this quote is being opened: a progress ring instead of the icon
    bool tappable = false;  // an open action is given and may run now
    bool operator==(const ChatBubbleQuote &) const = default;
};

// The card laid out for a width: the preview in at most two lines, the last one elided; while
// masked, the first line only, as asterisks.
class BubbleQuoteCard final {
public:
    static QString accessibleLabel() { return QStringLiteral("Ouvrir le message cité"); }
    static constexpr double maxWidthShare = 0.72; // of the row

    BubbleQuoteCard() = default;
    BubbleQuoteCard(ChatBubbleQuote quote, const QFont &font, double maxWidth, bool masked);

    QSizeF size() const { return _size; }
    const ChatBubbleQuote &quote() const { return _quote; }
    const QStringList &lines() const { return _lines; }

    void paint(QPainter &painter, const QRectF &rect, const kavelin::theme::KavelinTheme &theme) const;

private:
    ChatBubbleQuote _quote;
    QFont _font;
    QStringList _lines;
    QSizeF _size{0, 0};
};

} // namespace kavelin::message
