#pragma once

#include <QLayout>
#include <QList>

namespace ui {

// A line of widgets that wraps onto further lines when the width runs out, so a widget is never
// cut at the edge nor pushed behind a scroll bar. Widgets keep their size hint (clamped to the
// width); lines are `runSpacing` apart (the layout's spacing unless set).
class WrapLayout final : public QLayout {
public:
    explicit WrapLayout(QWidget *parent = nullptr) : QLayout(parent) {}
    // No margins, `spacing` between widgets and `runSpacing` between lines.
    WrapLayout(int spacing, int runSpacing, QWidget *parent = nullptr);
    ~WrapLayout() override;

    void setRunSpacing(int spacing) { _runSpacing = spacing; invalidate(); }

    void addItem(QLayoutItem *item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override;
    // One line holding everything.
    QSize sizeHint() const override;
    // The widest widget alone.
    QSize minimumSize() const override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> _items;
    int _runSpacing = -1; // the spacing between widgets
};

} // namespace ui
