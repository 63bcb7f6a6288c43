#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

namespace kavelin::message {

// Label chips, sender badges and the colour rules they share.

struct LabelChipData {
    QString id;
    QString name;
    QString colorHex; // "#RRGGBB"
    QString helpText; // shown as tooltip; may be empty
    // Two chips are the same label when their ids are equal.
    bool sameLabelAs(const LabelChipData &other) const { return id == other.id; }
};

// A JSON list of label maps, else brace groups "{id: 7, name: 'VIP', color: #22C55E}", else one
// fallback chip named `fallbackName` (none when that is blank).
QList<LabelChipData> parseLabelChipData(const QString &raw, const QString &fallbackColor = {},
                                        const QString &fallbackName = {});

// "#RRGGBB" or "#AARRGGBB" (the first "#" anywhere is removed; no trimming); none otherwise.
std::optional<QColor> colorFromHex(const QString &text);
// Black or white, whichever contrasts more (WCAG 2).
QColor readableForegroundOn(const QColor &color);
QColor invertedSelectionAccent(const QColor &color);
QColor invertedSelectionFill(const QColor &color, const QColor &surface);

// Trimmed and upper-cased; QZ followed by digits becomes WA followed by them.
QString normalizeSenderBadgeCode(const QString &code);
QString senderBadgeColorHex(const QString &code);
QColor senderBadgeColor(const QString &code);

QString trimmedOrEmpty(const std::optional<QString> &text);
// The view with a tooltip of the trimmed text, or the view alone when that is empty.
QWidget *withTooltipIfNeeded(QWidget *view, const QString &text);

// A rounded label chip: the text at size 10 in black or white by the fill's luminance, at most
// 180 wide, cut with an ellipsis.
class LabelChipView final : public QWidget {
    Q_OBJECT
public:
    LabelChipView(const QString &text, const QColor &color, QWidget *parent = nullptr);
    QString text() const { return _text; }
    QColor color() const { return _color; }
    QColor textColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QColor _color;
};

// A capsule badge: the colour at 12 % inside a border at 65 %, the text upper-cased in the colour.
class ChannelBadgeView : public QWidget {
    Q_OBJECT
public:
    ChannelBadgeView(const QString &text, const QColor &color, QWidget *parent = nullptr);
    QString text() const { return _text; }
    QColor color() const { return _color; }
    QSize sizeHint() const override;

protected:
    void setBadge(const QString &text, const QColor &color);
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QColor _color;
};

// The badge of a sender code, drawn again whenever the sender-profile colours change.
class SenderBadgeView final : public ChannelBadgeView {
    Q_OBJECT
public:
    explicit SenderBadgeView(const QString &code, QWidget *parent = nullptr);

private:
    QString _code;
};

QWidget *chip(const QString &text, const QColor &color, const QString &tooltip = {});
QWidget *channelBadge(const QString &text, const QColor &color);
QWidget *senderBadge(const QString &code, const QString &tooltip = {});

} // namespace kavelin::message
