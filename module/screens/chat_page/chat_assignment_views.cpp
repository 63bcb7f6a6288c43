/*
 * Shows on the chat page who holds a conversation and tells the agent when it was lost.
 * chatAssignmentChipState reduces an assignment record to a kind, texts and colour,
 * ChatAssignmentChip paints that state, and chatHeaderBottomBar sets the chip under the optional
 * Messenger page row. For a lost conversation, ChatAssignmentToastController puts a
 * ChatAssignmentLostToast over the page; its close button and the timer both end in dismiss().
 */
#include "chat_page/chat_assignment_views.h"

#include "chat_header/kavelin_compact_header_controls.h"
#include "chat_header/kavelin_header_icons.h"
#include "chat_header/kavelin_header_primitives.h"
#include "inbox_kit/conversation_label_chips.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace kavelin::message {

namespace chat_assignment_views_detail {

// The close mark of the toast: 48 × 48, a white rounded cross of 20.
class ToastCloseButton final : public QAbstractButton {
public:
    explicit ToastCloseButton(QWidget *parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("assignment-lost-toast-close"));
        setToolTip(QStringLiteral("Fermer la notification"));
        setAccessibleName(QStringLiteral("Fermer la notification"));
        setCursor(Qt::PointingHandCursor);
        // Keeps a click on the mark from moving the keyboard focus out of the composer.
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // In the 48 px button the box runs from 18 to 30 on both axes; the round caps reach one
        // pixel further.
        const QRectF box(width() / 2.0 - 6, height() / 2.0 - 6, 12, 12);
        p.drawLine(box.topLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomLeft());
    }
};

} // namespace chat_assignment_views_detail

QString chatShortAssignedName(const std::optional<QString> &name) {
    if (!name) return QStringLiteral("agent");
    QString text = name->trimmed();
    // The longer titles first, each only as a whole word.
    static const QRegularExpression title(QStringLiteral(R"(^(?:mme\s+|(?:mrs|mr|m)(?:\.\s*|\s+)))"),
                                          QRegularExpression::CaseInsensitiveOption);
    // The pattern is anchored at the start, so one title at most goes. "M. Paul Diop" leaves "Paul
    // Diop", "M.Diop" leaves "Diop", and "Marie" stays whole because a dot or a blank must follow
    // the "M".
    text.remove(title);
    static const QRegularExpression blanks(QStringLiteral(R"(\s+)"));
    // The pattern's \s knows ASCII blanks only, while trimmed() also strips Unicode ones, so a
    // piece made just of no-break spaces is passed over.
    for (const QString &piece : text.split(blanks, Qt::SkipEmptyParts))
        if (!piece.trimmed().isEmpty()) return piece;
    return QStringLiteral("agent");
}

std::optional<ChatAssignmentChipState> chatAssignmentChipState(const ConversationAssignment &a,
                                                               const std::optional<QString> &memberId) {
    if (a.conversationId.trimmed().isEmpty()) return std::nullopt;
    const QString assignee = a.assigneeId.value_or(QString()).trimmed();
    // A blank assignee counts as unassigned even without the flag, and unassigned wins below: a
    // record marked as mine but naming nobody still gives the free chip.
    const bool unassigned = a.isUnassigned || assignee.isEmpty();
    // Both ids are compared trimmed, so assignee " 42 " matches member "42".
    const bool mine = a.isAssignedToMe || (memberId && !memberId->trimmed().isEmpty() && assignee == memberId->trimmed());
    ChatAssignmentChipState state;
    state.color = colorFromHex(a.colorHex.value_or(QString()));
    if (!unassigned && mine) {
        state.kind = ChatAssignmentChipState::Kind::mine;
        state.label = QStringLiteral("Assignée à moi");
        state.tooltip = QStringLiteral("Libérer la conversation");
    } else if (unassigned) {
        state.kind = ChatAssignmentChipState::Kind::free;
        state.label = QStringLiteral("Prendre");
        state.tooltip = QStringLiteral("Prendre la conversation");
    } else {
        state.kind = ChatAssignmentChipState::Kind::another;
        state.label = QStringLiteral("Prendre");
        // The label is the same as for a free conversation; the tooltip alone tells that someone
        // else holds it. Without a usable name it ends in "agent".
        state.tooltip = QStringLiteral("Reprendre à ") + chatShortAssignedName(a.assigneeName);
    }
    return state;
}

ChatAssignmentChip::ChatAssignmentChip(ChatAssignmentChipState state, QWidget *parent)
    : QAbstractButton(parent), _state(std::move(state)) {
    setObjectName(QStringLiteral("chat_assignment_chip"));
    setText(_state.label);
    setToolTip(_state.tooltip);
    ui::accessibility::setControl(this, QStringLiteral("chat_assignment_chip"), _state.label, _state.tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Set on the widget itself because sizeHint() measures font() and paintEvent() draws with it;
    // the two must agree or the label no longer fits.
    setFont(theme::kavelinThemeOf(this).font(theme::KavelinTextRole::labelMedium, QFont::Bold));
}

QSize ChatAssignmentChip::sizeHint() const {
    const QFontMetrics metrics(font());
    // Left inset 10, icon 16, gap 6, label, right inset 12: a label of 60 px makes the chip 104
    // wide. A font height of 20 gives 32, and smaller fonts stop at 30.
    return {10 + 16 + 6 + metrics.horizontalAdvance(text()) + 12, std::max(30, metrics.height() + 12)};
}

// The assignment's own colour comes first. Otherwise a held conversation takes the secondary
// colour and a free one the outline, or onSurface where the look has no valid outline.
QColor ChatAssignmentChip::tone() const {
    if (_state.color) return *_state.color;
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    if (_state.kind != ChatAssignmentChipState::Kind::free) return look.scheme.secondary;
    return look.scheme.outline.isValid() ? look.scheme.outline : look.scheme.onSurface;
}

void ChatAssignmentChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = tone();
    // The inset is half the 1.1 pen, which straddles the path, so the stroke stays inside the
    // widget. The radius of half the height below makes the ends full half circles.
    const QRectF box = QRectF(rect()).adjusted(0.55, 0.55, -0.55, -0.55);
    if (underMouse()) {
        QColor hover = color;
        hover.setAlphaF(0.08);
        p.setBrush(hover);
    } else {
        p.setBrush(Qt::NoBrush);
    }
    p.setPen(QPen(color, 1.1));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const QRectF icon(10, height() / 2.0 - 8, 16, 16);
    const KavelinHeaderIcon glyph = _state.kind == ChatAssignmentChipState::Kind::mine   ? KavelinHeaderIcon::personTick
                                    : _state.kind == ChatAssignmentChipState::Kind::free ? KavelinHeaderIcon::allInbox
                                                                                         : KavelinHeaderIcon::assignedPerson;
    KavelinHeaderIcons::paint(p, glyph, icon, color);
    p.setFont(font());
    p.setPen(color);
    // The text starts at 32, after the icon and the gap. In a chip 104 wide it gets 62 px for a
    // measured 60, as only 10 are kept free on the right here.
    p.drawText(QRectF(icon.right() + 6, 0, width() - icon.right() - 6 - 10, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
}

// paintEvent() reads underMouse(), so entering and leaving must each ask for a repaint; otherwise
// the hover fill would wait for the next one.
void ChatAssignmentChip::enterEvent(QEnterEvent *event) {
    QAbstractButton::enterEvent(event);
    update();
}

void ChatAssignmentChip::leaveEvent(QEvent *event) {
    QAbstractButton::leaveEvent(event);
    update();
}

// The result has no parent, so the caller must place or delete it. A chip passed in goes into the
// scroll row, whichever of the returns is taken.
QWidget *chatHeaderBottomBar(const QString &messengerPageName, QWidget *chip) {
    QWidget *bar = chip ? new KavelinCenteredHeaderScrollRow({chip}) : nullptr;
    if (bar) bar->setObjectName(QStringLiteral("chat_header_bottom_bar"));
    if (messengerPageName.trimmed().isEmpty()) return bar;
    auto *column = new QWidget;
    const theme::KavelinTheme look = theme::kavelinThemeOf(column);
    QWidget *page = messengerPageIdentityRow(messengerPageName, look.font(theme::KavelinTextRole::bodySmall), look.muted());
    // No row could be made of the name. The column is still empty and the bar not yet in it, so
    // deleting the column leaves the bar intact.
    if (!page) {
        delete column;
        return bar;
    }
    column->setObjectName(QStringLiteral("chat_header_messenger_page_bar"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The extra widget limits the 12 and 4 px margins to the page row; the chip's row keeps the
    // full width.
    auto *inset = new QWidget;
    auto *insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(12, 4, 12, 4);
    insetLayout->addWidget(page);
    layout->addWidget(inset);
    if (bar) layout->addWidget(bar);
    return column;
}

QString chatAssignmentToastDetails(const std::optional<QString> &name, const std::optional<QString> &countryCode,
                                   const std::optional<QString> &phone) {
    // Blank parts count as absent: "Ana", "sn" and a blank phone give "Ana | SN". With no part
    // left the result is empty, and the toast then drops its first line.
    QStringList parts;
    if (name && !name->trimmed().isEmpty()) parts << name->trimmed();
    if (countryCode && !countryCode->trimmed().isEmpty()) parts << countryCode->trimmed().toUpper();
    if (phone && !phone->trimmed().isEmpty()) parts << phone->trimmed();
    return parts.join(QStringLiteral(" | "));
}

ChatAssignmentLostToast::ChatAssignmentLostToast(QString details, QWidget *parent)
    : QWidget(parent), _details(std::move(details)) {
    setObjectName(QStringLiteral("assignment-lost-toast"));
    setFocusPolicy(Qt::NoFocus);
    // Clicks on the card that it doesn't handle stop here instead of passing on to the page
    // beneath.
    setAttribute(Qt::WA_NoMousePropagation);
    _close = new chat_assignment_views_detail::ToastCloseButton(this);
    connect(_close, &QAbstractButton::clicked, this, &ChatAssignmentLostToast::closeRequested);
    ui::accessibility::announce(this, _details.isEmpty() ? QString::fromUtf8(text)
                                                         : _details + QLatin1Char('\n') + QString::fromUtf8(text));
    // The filter lets the toast follow the page's size. The close button must exist before
    // place(), which moves it.
    if (parent) parent->installEventFilter(this);
    place();
}

void ChatAssignmentLostToast::place() {
    QWidget *host = parentWidget();
    if (!host) return;
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    const QFontMetrics small(look.font(theme::KavelinTextRole::labelSmall));
    const QFontMetrics body(look.font(theme::KavelinTextRole::bodyMedium));
    const int contentWidth = std::max(small.horizontalAdvance(_details), body.horizontalAdvance(QString::fromUtf8(text)));
    // A few pixels over the measure: the painter's text box rounds the advance up.
    const int width = std::min(host->width() - 32, 16 + contentWidth + 12 + 64);
    const int height = std::max(48, 10 + (_details.isEmpty() ? 0 : small.height() + 2) + body.height() + 10);
    // A host narrower than 32 px makes the computed width negative, hence the clamp. The button is
    // placed afterwards because it reads the new size.
    setGeometry((host->width() - width) / 2, 12, std::max(0, width), height);
    _close->move(this->width() - 6 - _close->width(), (this->height() - _close->height()) / 2);
    raise();
}

bool ChatAssignmentLostToast::eventFilter(QObject *watched, QEvent *event) {
    // The page already has its new size when this event arrives. The event is not consumed, so the
    // page still handles it.
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void ChatAssignmentLostToast::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 191));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    const QRectF content = QRectF(rect()).adjusted(16, 10, -64, -10);
    const QFont smallFont = look.font(theme::KavelinTextRole::labelSmall);
    const QFont bodyFont = look.font(theme::KavelinTextRole::bodyMedium);
    const int smallHeight = _details.isEmpty() ? 0 : QFontMetrics(smallFont).height() + 2;
    const int bodyHeight = QFontMetrics(bodyFont).height();
    // Centres the lines as one block. With line heights of 16 (gap included) and 18 in a 54 px
    // toast, y is 10; without details the toast is 48 high and y is 15.
    double y = content.top() + (content.height() - smallHeight - bodyHeight) / 2.0;
    if (!_details.isEmpty()) {
        p.setFont(smallFont);
        p.setPen(QColor(255, 255, 255, 179));
        p.drawText(QRectF(content.left(), y, content.width(), smallHeight), Qt::AlignCenter,
                   QFontMetrics(smallFont).elidedText(_details, Qt::ElideRight, int(content.width())));
        y += smallHeight;
    }
    p.setFont(bodyFont);
    p.setPen(Qt::white);
    p.drawText(QRectF(content.left(), y, content.width(), bodyHeight), Qt::AlignCenter,
               QFontMetrics(bodyFont).elidedText(QString::fromUtf8(text), Qt::ElideRight, int(content.width())));
}

ChatAssignmentToastController::ChatAssignmentToastController(QWidget *page, Clock *clock)
    : QObject(page), _page(page), _clock(clock ? clock : &Clock::shared()) {}

// The toast is a child of the page, not of the controller, and would otherwise stay when the
// controller goes first.
ChatAssignmentToastController::~ChatAssignmentToastController() { dismiss(); }

void ChatAssignmentToastController::show(const QString &details) {
    if (!_page || !_page->isVisible()) return;
    // Also cancels the former timer, which would cut the new toast short: with toasts at 0 s and 2
    // s, the second stays until 5 s.
    dismiss();
    auto *toast = new ChatAssignmentLostToast(details, _page);
    _toast = toast;
    connect(toast, &ChatAssignmentLostToast::closeRequested, this, [this]() { dismiss(); });
    toast->show();
    // The callback checks a guarded pointer, so it does nothing if the controller is gone when it
    // runs.
    QPointer<ChatAssignmentToastController> self(this);
    _timer = _clock->singleShot(durationMicros, [self]() {
        if (self) self->dismiss();
    });
}

void ChatAssignmentToastController::dismiss() {
    _timer.cancel();
    if (_toast) {
        // Hidden at once, since the deletion waits for the event loop. That wait is needed: a
        // click on the toast's own button leads here, and a direct delete would destroy the sender
        // during its signal.
        _toast->hide();
        _toast->deleteLater();
    }
    _toast = nullptr;
}

} // namespace kavelin::message
