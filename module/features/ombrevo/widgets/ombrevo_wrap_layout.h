#pragma once

#include <QLayout>
#include <QList>

namespace kavelin::ombrevo {

// A row that wraps onto further lines when its widgets do not fit the width: the composer's
// chips and options on a narrow sheet.
class OmbrevoWrapLayout final : public QLayout {
public:
    OmbrevoWrapLayout(int spacing, int runSpacing, QWidget *parent = nullptr);
    ~OmbrevoWrapLayout() override;
    void addItem(QLayoutItem *item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    // The widest widget alone.
    QSize minimumSize() const override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> _items;
    int _spacing, _runSpacing;
};

} // namespace kavelin::ombrevo
