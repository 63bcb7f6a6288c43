/*
 * Draws a chat notice as a rounded card and wraps it in a dismissible holder. The outer widget
 * hands the holder an identity and a builder; the holder calls the builder with a dismiss
 * function, which the card ties to its close button. The card takes its colours and fonts from the
 * theme and refreshes them when its palette changes. Outer widget and card share one width limit,
 * which the size calculations respect too.
 */
#include "feedback/chat_inline_notice.h"

#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_notice_close_button.h"
#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace kavelin::message {

using namespace kavelin::theme;

namespace {

constexpr int maxCardWidth = 760;

class NoticeCard final : public QWidget {
public:
    // The card is created without a parent; the holder's layout adopts it when it is added there.
    NoticeCard(const ChatInlineNoticeData &data, bool showClose, std::function<void()> dismiss) {
        setObjectName(QStringLiteral("kavelin.chat.inlineNotice"));
        setAttribute(Qt::WA_TranslucentBackground);
        setMaximumWidth(maxCardWidth);
        const KavelinTheme theme = kavelinThemeOf(this);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 10, showClose ? 4 : 16, 10);
        layout->setSpacing(8);
        _label = new QLabel(data.text, this);
        _label->setWordWrap(true);
        _label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(_label, 1);
        if (data.hasAction()) {
            auto *action = new QPushButton(data.actionLabel, this);
            action->setFlat(true);
            action->setCursor(Qt::PointingHandCursor);
            // hasAction() has already established that the function is set, so the call cannot hit
            // an empty std::function. The copy keeps it valid for as long as the connection lives.
            connect(action, &QPushButton::clicked, this, [run = data.action]() { run(); });
            _action = action;
            layout->addWidget(action, 0, Qt::AlignVCenter);
        }
        if (showClose) {
            auto *close = new KavelinNoticeCloseButton(std::nullopt, this);
            connect(close, &QAbstractButton::clicked, this, [dismiss]() { dismiss(); });
            layout->addWidget(close, 0, Qt::AlignVCenter);
        }
        // Has to be set during construction: KavelinDismissibleNotice announces this name right
        // after the builder returns.
        setAccessibleName(data.text);
        applyTheme(theme);
    }

    void applyTheme(const KavelinTheme &theme) {
        const auto &tokens = theme.tokenSet();
        _label->setFont(theme.font(KavelinTextRole::bodyMedium, 500));
        QPalette palette = _label->palette();
        palette.setColor(QPalette::WindowText, tokens.noticeText);
        _label->setPalette(palette);
        // Stays null for a notice without an action, hence the test.
        if (_action) {
            _action->setFont(theme.font(KavelinTextRole::labelLarge, 700));
            QPalette ap = _action->palette();
            ap.setColor(QPalette::ButtonText, tokens.noticeText);
            _action->setPalette(ap);
        }
    }

protected:
    void changeEvent(QEvent *event) override {
        // applyTheme() sets palettes on the children only and not on the card, so handling this
        // event does not trigger it again here.
        if (event->type() == QEvent::PaletteChange) applyTheme(kavelinThemeOf(this));
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        const auto &tokens = theme.tokenSet();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A one-pixel pen is centred on its path; the half-pixel inset keeps the whole border
        // inside the widget and aligned to pixels.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        p.fillPath(path, colors::blend(colors::withOpacity(tokens.noticeSurface, 0.75), tokens.fieldFill));
        p.setPen(QPen(tokens.border, 1));
        p.drawPath(path);
    }

private:
    QLabel *_label = nullptr;
    QPushButton *_action = nullptr;
};

} // namespace

ChatUiInlineNotice::ChatUiInlineNotice(ChatInlineNoticeData data, bool showCloseButton, std::optional<QString> scope,
                                       QWidget *parent)
    : QWidget(parent), _data(std::move(data)) {
    // Built from the values that tell one notice from another. The action is left out because a
    // std::function cannot be compared, and a missing scope counts the same as an empty one.
    const QVariant identity =
        QVariantList{scope.value_or(QString()), _data.id, _data.text, _data.kind, _data.actionLabel};
    // The builder owns this copy because the holder may call it again after its identity changes,
    // long after this constructor has returned.
    const ChatInlineNoticeData copy = _data;
    _notice = new KavelinDismissibleNotice(identity, [copy, showCloseButton](std::function<void()> dismiss) -> QWidget * {
        return new NoticeCard(copy, showCloseButton, std::move(dismiss));
    }, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_notice);
    setMaximumWidth(maxCardWidth);
}

// The card never grows past the limit, so the height must be asked for at the capped width: an
// offer of 1000 is measured at 760. Using the full width would count too few lines of wrapped
// text.
int ChatUiInlineNotice::heightForWidth(int width) const {
    return layout()->heightForWidth(std::min(width, maxCardWidth));
}

QSize ChatUiInlineNotice::sizeHint() const {
    return layout()->sizeHint().boundedTo(QSize(maxCardWidth, QWIDGETSIZE_MAX));
}

} // namespace kavelin::message
