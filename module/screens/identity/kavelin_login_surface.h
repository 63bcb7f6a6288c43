#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kavelin::identity {

// The branded sign-in surface: always light on a near-black network backdrop, whatever the
// app's look, with the wordmark and one frosted card (at most 560 wide) holding the content.
class KavelinLoginSurface final : public QWidget {
    Q_OBJECT
public:
    KavelinLoginSurface(const QString &title, const QString &subtitle, QWidget *content, QWidget *parent = nullptr);
    QWidget *card() const { return _card; }
    QWidget *content() const { return _content; }

    static QColor backdropColor() { return QColor::fromRgba(0xFF010508); }
    // The sign-in controls' look on the card (white text, translucent fields, stadium buttons).
    static QString cardStyleSheet();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_card;
    QWidget *_content;
};

// The product mark drawn at any size (the wordmark's 31 and the card's 92).
class KavelinLogoMark final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinLogoMark(int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kavelin::identity
