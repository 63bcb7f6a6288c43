#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace kavelin::commerce {

// Keeps Escape from closing the popup that holds `content` while `refuses()` answers true (a
// load or a save runs); at other times Escape closes it as usual. It looks at Escape before the
// window's overlay does, and only while that popup is the top one. Owned by `content`.
class KavelinEscapeRefusal final : public QObject {
public:
    KavelinEscapeRefusal(QWidget *content, std::function<bool()> refuses);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool holdsTopPopup() const;

    QWidget *_content;
    std::function<bool()> _refuses;
};

} // namespace kavelin::commerce
