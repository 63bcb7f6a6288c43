/*
 * Shows a warning box that the user can close and leaves the open or closed state to a
 * KavelinDismissibleNotice. The panel stores the content, gives the notice an identity drawn from
 * it, and supplies `build`, which makes the widgets from the stored content. New content must
 * therefore be stored before the identity changes. The box, icon and title read their theme
 * colours when painted, whereas the fonts are fixed when the widgets are built.
 */
#include "queue_delay/queue_delay_warning_panel.h"

#include "feedback/kavelin_dismissible_notice.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::relance {

namespace warning_panel {

// The parts stay separate strings in a list, so "ab" + "c" and "a" + "bc" remain different
// warnings. Absent details count the same as empty ones. The action and footer take no part, as
// std::function objects cannot be compared with each other.
QVariant identityOf(const QueueDelayWarningPanel::Content &content) {
    return QStringList{content.tone == QueueDelayWarningTone::error ? QStringLiteral("error") : QStringLiteral("warning"),
                       content.title, content.message, content.details.value_or(QString())};
}

QColor errorContainer(const theme::KavelinTheme &look) {
    // The dark look mixes in more of the error colour, 0.38 against 0.2.
    return theme::colors::lerp(look.scheme.surface, look.scheme.error, look.isDark() ? 0.38 : 0.2);
}

QColor onErrorContainer(const theme::KavelinTheme &look) {
    // Moves the ink away from the container: `lighter(150)` multiplies the colour's HSV value by
    // 1.5, `darker(160)` divides it by 1.6, so 200 becomes 125.
    return look.isDark() ? look.scheme.error.lighter(150) : look.scheme.error.darker(160);
}

const QColor kAmber = QColor::fromRgb(0xF5, 0x9E, 0x0B);
const QColor kPaleAmber = QColor::fromRgb(0xFE, 0xF3, 0xC7);

// The rounded box, coloured by its tone.
class Box final : public QWidget {
public:
    Box(QueueDelayWarningTone tone, QWidget *parent = nullptr) : QWidget(parent), _tone(tone) {}

protected:
    void paintEvent(QPaintEvent *) override {
        const theme::KavelinTheme look = theme::kavelinThemeOf(this);
        QColor border, fill;
        if (_tone == QueueDelayWarningTone::error) {
            border = theme::colors::withOpacity(look.scheme.error, 0.64);
            fill = theme::colors::withOpacity(errorContainer(look), 0.54);
        } else {
            border = theme::colors::withOpacity(kAmber, 0.64);
            // The pale amber is the same in both looks, so its opacity adapts instead: 0.18 on
            // dark lets most of the background through, 0.66 on light gives a clear tint.
            fill = theme::colors::withOpacity(kPaleAmber, look.isDark() ? 0.18 : 0.66);
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    }

private:
    QueueDelayWarningTone _tone;
};

// The icon's and the title's colour, read when painted so that a change of look follows.
QColor inkOf(QueueDelayWarningTone tone, const QWidget *widget) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(widget);
    return tone == QueueDelayWarningTone::error ? onErrorContainer(look) : look.scheme.onSurface;
}

// Corrects its palette just before the base class draws the text. The repaint that `setPalette`
// requests then finds the ink equal and changes nothing, which ends the cycle.
class Title final : public QLabel {
public:
    Title(QueueDelayWarningTone tone, const QString &text) : QLabel(text), _tone(tone) {}

protected:
    void paintEvent(QPaintEvent *event) override {
        const QColor ink = inkOf(_tone, this);
        if (palette().color(QPalette::WindowText) != ink) { // only on a change: a new palette repaints
            QPalette next = palette();
            next.setColor(QPalette::WindowText, ink);
            setPalette(next);
        }
        QLabel::paintEvent(event);
    }

private:
    QueueDelayWarningTone _tone;
};

// An outlined error sign or a warning triangle.
class ToneIcon final : public QWidget {
public:
    ToneIcon(QueueDelayWarningTone tone, QWidget *parent = nullptr) : QWidget(parent), _tone(tone) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(inkOf(_tone, this), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // Two pixels of inset leave a 16 x 16 box and keep the 1.8 pen inside the 20 x 20 widget.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (_tone == QueueDelayWarningTone::error) {
            painter.drawEllipse(box);
        } else {
            QPainterPath triangle;
            triangle.moveTo(box.center().x(), box.top());
            triangle.lineTo(box.right(), box.bottom());
            triangle.lineTo(box.left(), box.bottom());
            triangle.closeSubpath();
            painter.drawPath(triangle);
        }
        // The exclamation mark, common to both tones: a stroke from y 6.8 to 11.6 and a point at
        // 14.48, which the round cap turns into a dot.
        const double x = box.center().x();
        painter.drawLine(QPointF(x, box.top() + box.height() * 0.3), QPointF(x, box.top() + box.height() * 0.6));
        painter.drawPoint(QPointF(x, box.top() + box.height() * 0.78));
    }

private:
    QueueDelayWarningTone _tone;
};

} // namespace warning_panel

QueueDelayWarningPanel::QueueDelayWarningPanel(Content content, QWidget *parent) : QWidget(parent), _content(std::move(content)) {
    auto *layout = new QVBoxLayout(this);
    // Without margins the panel is exactly as large as its notice, which is what lets the size
    // methods below forward to it.
    layout->setContentsMargins(0, 0, 0, 0);
    // The identity is read from `_content` because the parameter has already been moved from. The
    // builder captures the panel, which is also the notice's parent.
    _notice = new message::KavelinDismissibleNotice(
        warning_panel::identityOf(_content), [this](std::function<void()> dismiss) { return build(std::move(dismiss)); }, this);
    layout->addWidget(_notice);
}

void QueueDelayWarningPanel::setContent(Content content) {
    _content = std::move(content);
    // Comes after the assignment because `build` reads `_content`: in the other order, a rebuild
    // started by the new identity would show the old texts.
    _notice->setIdentity(warning_panel::identityOf(_content));
    // The size hints depend on the notice, so the surrounding layout has to ask for them again.
    updateGeometry();
}

bool QueueDelayWarningPanel::isDismissed() const { return _notice->isDismissed(); }

QWidget *QueueDelayWarningPanel::closeButton() const {
    QWidget *content = _notice->content();
    // Found by its object name, which must stay the same as the one set in `build`.
    return content ? content->findChild<QToolButton *>(QStringLiteral("kavelin.queueDelayWarning.close")) : nullptr;
}

QSize QueueDelayWarningPanel::sizeHint() const { return _notice->sizeHint(); }
bool QueueDelayWarningPanel::hasHeightForWidth() const { return _notice->hasHeightForWidth(); }
int QueueDelayWarningPanel::heightForWidth(int width) const { return _notice->heightForWidth(width); }

// Returns a box without a parent, for the notice to place. The widgets below are also created
// without one: they become children of the box once their layout is attached to it, and are
// deleted with it.
QWidget *QueueDelayWarningPanel::build(std::function<void()> dismiss) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);

    auto *box = new warning_panel::Box(_content.tone);
    box->setObjectName(QStringLiteral("kavelin.queueDelayWarning"));
    box->setAccessibleName(_content.title);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(new warning_panel::ToneIcon(_content.tone));
    auto *title = new warning_panel::Title(_content.tone, _content.title);
    title->setObjectName(QStringLiteral("kavelin.queueDelayWarning.title"));
    title->setWordWrap(true);
    title->setFont(look.font(theme::KavelinTextRole::titleSmall, QFont::ExtraBold));
    top->addWidget(title, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("kavelin.queueDelayWarning.close"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Fermer"));
    close->setAutoRaise(true);
    // The handler holds its own copy of `dismiss`, and the connection ends with the box.
    QObject::connect(close, &QToolButton::clicked, box, [dismiss]() { dismiss(); });
    top->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(top);

    auto *message = new QLabel(_content.message);
    message->setObjectName(QStringLiteral("kavelin.queueDelayWarning.message"));
    message->setWordWrap(true);
    message->setFont(look.font(theme::KavelinTextRole::bodyMedium));
    column->addWidget(message);

    // The factories run anew for each box, since their widgets belong to the box they were added
    // to. An empty factory or a null result adds no row.
    if (_content.action)
        if (QWidget *action = _content.action()) column->addWidget(action, 0, Qt::AlignLeft);
    if (_content.footer)
        if (QWidget *footer = _content.footer()) column->addWidget(footer);

    // Trimmed for the test alone: details of blanks give no toggle, and other details are shown
    // below with their spacing kept.
    const QString details = _content.details.value_or(QString()).trimmed();
    if (!details.isEmpty()) {
        auto *toggle = new QToolButton;
        toggle->setObjectName(QStringLiteral("kavelin.queueDelayWarning.detailsToggle"));
        toggle->setText(QStringLiteral("Détails techniques"));
        toggle->setCheckable(true);
        toggle->setAutoRaise(true);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setArrowType(Qt::RightArrow);
        column->addWidget(toggle, 0, Qt::AlignLeft);
        auto *text = new QLabel(_content.details.value_or(QString()));
        text->setObjectName(QStringLiteral("kavelin.queueDelayWarning.details"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setFont(look.font(theme::KavelinTextRole::bodySmall));
        // `toggled` fires on a change and not for the initial state, so the folded text and the
        // right arrow are set by hand to agree with the unchecked button.
        text->setVisible(false);
        column->addWidget(text);
        QObject::connect(toggle, &QToolButton::toggled, text, [toggle, text](bool open) {
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            text->setVisible(open);
        });
    }
    return box;
}

} // namespace kavelin::relance
