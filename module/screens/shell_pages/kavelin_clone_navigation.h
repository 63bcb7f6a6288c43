#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

namespace kavelin::shell {

// The list of the management modules, as a fixed rail or inside the side drawer. Every item
// is always shown; the pages decide what the user may do.
class KavelinCloneNavigation final : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QString label;
        QString route;
    };
    static const QList<Item> &items();

    // `closeDrawer` is called before anything else when an item is tapped in the drawer.
    KavelinCloneNavigation(QString current, bool inDrawer, std::function<void()> closeDrawer = {},
                           QWidget *parent = nullptr);
    const QString &current() const { return _current; }
    bool inDrawer() const { return _inDrawer; }
    // As a tap on the item with `label`.
    void activate(const QString &label);

    static constexpr int railWidth = 264;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _current;
    bool _inDrawer;
    std::function<void()> _closeDrawer;
};

} // namespace kavelin::shell
