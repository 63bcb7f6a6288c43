/*
 * Shows a short chat notice as a snack bar in colours opposite to the theme. The messenger is the
 * one given or, failing that, the one found for the context; the bar on screen is hidden first, so
 * that notices replace each other instead of queuing. The bar's content is a row with a painted
 * icon and a wrapping label, announced as a whole.
 */
#include "chat_kit/chat_accessible_notice.h"

#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The outlined, rounded information icon.
class ChatNoticeInfoIcon final : public QWidget {
public:
    // The painting uses fixed coordinates for this 20 px box. The ring spans 2 to 18, and half its
    // 1.6 px pen adds 0.8, so it ends at 18.8 and is not cut off.
    explicit ChatNoticeInfoIcon(QColor color) : _color(color) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(_color, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawEllipse(QRectF(2, 2, 16, 16));
        p.drawLine(QPointF(10, 9), QPointF(10, 14));
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(QPointF(10, 6.2), 1.1, 1.1);
    }

private:
    QColor _color;
};

} // namespace

void showChatAccessibleNotice(const QWidget *context, const QString &message, FeedbackMessenger *messenger) {
    if (!context) return;
    FeedbackMessenger *given = messenger ? messenger : KavelinFeedbackBoundary::messengerFor(context);
    if (!given) return;
    const bool dark = kavelinThemeOf(context).isDark();
    // The pair is inverted on purpose: a dark theme gets dark text on a light bar, a light theme
    // the reverse, so the bar stands out from the page.
    const QColor text = dark ? QColor(0x0F, 0x17, 0x2A) : QColor(0xF8, 0xFA, 0xFC);
    const QColor background = dark ? QColor(0xF8, 0xFA, 0xFC) : QColor(0x17, 0x20, 0x33);

    // The root's bars land on its newest visible page messenger; hide there and on the root.
    FeedbackMessenger *target = given;
    // A root without a page to aim at leaves the target as the root itself, and the bar is shown
    // there.
    if (auto *root = dynamic_cast<KavelinFeedbackRoot *>(given)) {
        if (auto *page = root->target()) {
            page->hideCurrentSnackBar();
            target = page;
        }
        root->hideCurrentSnackBar();
    } else {
        given->hideCurrentSnackBar();
    }

    SnackBar bar;
    bar.key = QStringLiteral("chat-accessible-notice");
    bar.text = message;
    bar.backgroundColor = background;
    bar.showCloseIcon = true;
    bar.closeIconColor = text;
    // Message and colour are captured by value, because message is a reference to the caller's
    // string and the builder may run after this function has returned. The row is handed back
    // without a parent.
    bar.content = [message, text]() -> QWidget * {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("chat-accessible-notice"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto *icon = new ChatNoticeInfoIcon(text);
        icon->setAccessibleName(QString());
        layout->addWidget(icon, 0, Qt::AlignVCenter);
        auto *label = new QLabel(message);
        label->setWordWrap(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
        label->setAccessibleName(QString());
        layout->addWidget(label, 1);
        // One live region labelled with the message.
        accessibility::announce(row, message);
        return row;
    };
    target->showSnackBar(bar);
}

} // namespace kavelin::message
