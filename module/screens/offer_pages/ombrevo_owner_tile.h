#pragma once

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kavelin::ombrevo {

// A titled section of the owner page that opens and closes: a header (title, optional
// subtitle, the arrow) over a body that is hidden while closed. Closed at first.
class OmbrevoOwnerTile final : public QWidget {
    Q_OBJECT
public:
    OmbrevoOwnerTile(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    QVBoxLayout *body() const { return _column; }
    QToolButton *header() const { return _header; }
    bool expanded() const;
    void setExpanded(bool expanded);

private:
    QToolButton *_header = nullptr;
    QWidget *_bodyWidget = nullptr;
    QVBoxLayout *_column = nullptr;
};

} // namespace kavelin::ombrevo
