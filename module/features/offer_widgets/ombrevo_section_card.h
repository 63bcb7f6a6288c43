#pragma once

#include <QFrame>

class QLabel;
class QVBoxLayout;

namespace kavelin::ombrevo {

// A rounded card of the composer: an icon tile, the title in bold with its subtitle under it,
// then the card's content.
class OmbrevoSectionCard final : public QFrame {
    Q_OBJECT
public:
    OmbrevoSectionCard(const QString &title, const QString &icon, const QString &subtitle, QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return _child; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_child = nullptr;
};

} // namespace kavelin::ombrevo
