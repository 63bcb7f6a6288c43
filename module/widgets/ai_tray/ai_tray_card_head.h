#pragma once

#include "ai_tray/ai_tray_presentation.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

namespace kavelin::message {

// The head of an inbound editor card, painted in one widget: an icon, a bold title and a wrapping
// line of chips. A new content only repaints unless it needs another height, so typing in a card's
// field never lays the editor out again.
class AiTrayCardHead final : public QWidget {
    Q_OBJECT
public:
    struct Chip {
        QColor colour;
        std::optional<AiTrayIcon> icon;
        QString text;
        // A chip whose text follows what is typed keeps room for its widest box when the chips
        // are put on lines, so a keystroke never moves a chip to another line.
        bool roomForTyping = false;
        bool operator==(const Chip &) const = default;
    };
    struct Content {
        AiTrayIcon icon = AiTrayIcon::rule;
        QColor iconColour;
        QString title;
        QList<Chip> chips;
        bool operator==(const Content &) const = default;
    };

    explicit AiTrayCardHead(QWidget *parent = nullptr);
    void setContent(Content content);
    const Content &content() const { return _content; }
    // The title and the chips' texts, in order.
    QStringList texts() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, heightForWidth(120)}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The chips' boxes for `width`, and the height they take under the title; the lines do not
    // depend on the texts of chips that keep room for typing.
    QList<QRect> chipBoxes(int width, int *height) const;
    QFont chipFont() const;
    QFont titleFont() const;
    // A chip text's laid-out form, made once per text: a keystroke shapes only what it changed.
    const QStaticText &chipText(const QString &text) const;

    Content _content;
    mutable QHash<QString, QStaticText> _texts;
    mutable QStaticText _title;
};

} // namespace kavelin::message
