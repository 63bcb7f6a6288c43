#pragma once

#include "inbox_screen/kavelin_mature_notice_data.h"

#include <QWidget>
#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace kavelin::mature_workspace {

// The card of the current notice above the composer: centred, at most 720 px wide, the
// notice surface with its border and a soft shadow; an information icon, the message, the
// action (when the notice has one) and the close button. Below 520 px inside the card, or
// with a large text scale, the actions go under the message.
class KavelinMatureInlineNotice final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 720;
    static constexpr int kCompactInnerWidth = 520;

    KavelinMatureInlineNotice(KavelinMatureNoticeData notice, std::function<void()> onDismiss,
                              QWidget *parent = nullptr);

    const KavelinMatureNoticeData &notice() const { return _notice; }
    bool isCompact() const { return _compact; }
    QPushButton *actionButton() const { return _action; }
    QWidget *dismissButton() const { return _dismiss; }
    QLabel *messageLabel() const { return _message; }
    // Compact when the inner width is below 520 px or the text scale turns 14 px into 17.5 or more.
    static bool compactFor(int innerWidth, double textScale);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void arrange(bool compact);
    void applyTheme();

    KavelinMatureNoticeData _notice;
    std::function<void()> _onDismiss;
    QWidget *_card = nullptr;
    QGridLayout *_grid = nullptr;
    QWidget *_icon = nullptr;
    QLabel *_message = nullptr;
    QWidget *_actions = nullptr;
    QPushButton *_action = nullptr;
    QWidget *_dismiss = nullptr;
    bool _compact = false;
    bool _arranged = false;
};

} // namespace kavelin::mature_workspace
