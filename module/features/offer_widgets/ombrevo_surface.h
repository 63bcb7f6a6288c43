#pragma once

#include <QFrame>

class QPainter;
class QScrollArea;
class QStyleOptionViewItem;

namespace kavelin::ombrevo {

// The composer's rounded, translucent frame with a thin border.
class OmbrevoSurface final : public QFrame {
    Q_OBJECT
public:
    explicit OmbrevoSurface(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A popup's content carries no palette of the look it is shown in: `widget` takes the one in
// force around it. For the show event of the composer's sheets and dialogs.
void takeOmbrevoPopupLook(QWidget *widget);
// A popup's panel named `name`: a surface of the composer's look, which it takes from around it
// once the popup holds it.
OmbrevoSurface *newOmbrevoPopupPanel(const QString &name);
// The second line of a list row of the composer: a smaller font, the text colour at 65 %.
void takeOmbrevoRowDetailText(QPainter *painter, const QStyleOptionViewItem &option);

// Keeps the composer usable on a short window: below 480 px of height (or with an on-screen
// keyboard up) its content keeps 640 px × the text scale and the whole composer scrolls.
class OmbrevoResizedViewport final : public QWidget {
    Q_OBJECT
public:
    explicit OmbrevoResizedViewport(QWidget *content, QWidget *parent = nullptr);
    static int minimumFor(int availableHeight, double textScale, bool keyboardUp);
    QWidget *content() const { return _content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
};

} // namespace kavelin::ombrevo
