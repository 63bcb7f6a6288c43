/*
 * Builds the small widget shown under the bubble of an outbox message: a spinner while the send
 * runs, a wrapping failure box once it has failed, and no widget otherwise. buildOutboxStatus
 * branches on the effective delivery status and takes the wording, and possibly a blocking
 * conversation, from bubbleOutboxFailureFor; that conversation decides whether an open button can
 * appear. The result is a snapshot of the message and does not follow later status changes, so a
 * new status needs a newly built widget. outboxFailureInk is separate: it picks a readable ink,
 * while the builder paints with whatever primary colour it is given.
 */
#include "bubbles/bubble_outbox_status.h"

#include "errors/error_sanitizer.h"
#include "chat_models/message.h"
#include "chat_models/message_status.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "bubbles/bubble_spinner.h"
#include "runtime/ids/uuid.h"
#include "theme/colour_contrast.h"
#include "theme/kavelin_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace kavelin::message {

using namespace kavelin::core;
using namespace kavelin::theme;

namespace {

const QString sendFailed = QStringLiteral("Échec de l'envoi");

// The error-outline icon of the box.
class OutboxErrorIcon final : public QWidget {
public:
    // The painting uses absolute coordinates for a 16 x 16 box, so the size and the drawing have
    // to change together.
    explicit OutboxErrorIcon(QColor color) : _color(color) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(_color, 1.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 4.8), QPointF(8, 8.8));
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(QPointF(8, 11.2), 0.9, 0.9);
    }

private:
    QColor _color;
};

// A fully rounded pill button in the primary colour; "Lecture seule" carries a lock.
class OutboxPillButton final : public QPushButton {
public:
    OutboxPillButton(const QString &text, QColor primary, bool filled, bool lock)
        : QPushButton(text), _primary(primary), _filled(filled), _lock(lock) {
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::Bold);
        setFont(f);
        setCursor(Qt::PointingHandCursor);
    }
    // Must agree with the offsets in paintEvent: 12 px on either side of the content, plus 14 for
    // the lock and 6 for its gap. An 80 px label with a lock gives 80 + 20 + 24 = 124 px.
    QSize sizeHint() const override {
        const int text = QFontMetrics(font()).horizontalAdvance(this->text());
        return {text + (_lock ? 14 + 6 : 0) + 24, 28};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the 1 px border inside the widget instead of having its outer
        // half clipped.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, box.height() / 2, box.height() / 2);
        if (_filled) {
            p.fillPath(path, colors::withOpacity(_primary, 0.14));
            p.setPen(QPen(colors::withOpacity(_primary, 0.32), 1));
            p.drawPath(path);
        }
        // This 0.6 is also the opacity outboxFailureInk tests, so the two values have to stay
        // equal.
        const QColor ink = isEnabled() ? _primary : colors::withOpacity(_primary, 0.6);
        double x = 12;
        if (_lock) {
            p.setPen(QPen(ink, 1.4));
            p.setBrush(Qt::NoBrush);
            const double top = (height() - 14) / 2.0;
            // Qt counts arc angles in sixteenths of a degree, so 180 * 16 draws the upper half of
            // the ellipse, the shackle of the lock.
            p.drawArc(QRectF(x + 3.5, top + 1, 7, 8), 0, 180 * 16);
            p.setBrush(ink);
            p.drawRoundedRect(QRectF(x + 2, top + 6, 10, 8), 1.5, 1.5);
            x += 14 + 6;
        }
        p.setPen(ink);
        p.drawText(QRectF(x, 0, width() - x - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QColor _primary;
    bool _filled;
    bool _lock;
};

// The box's parts wrapped onto a second line when space is short (6 apart, 4 between lines).
class OutboxWrapRow final : public QWidget {
public:
    // The row becomes the part's parent and so its owner. Adding does not place the part:
    // positions are set on the next resize, in the order of the calls.
    void addPart(QWidget *part) {
        part->setParent(this);
        _parts.append(part);
    }
    // The preferred size is everything on one line; the gap is added only before a part that
    // follows another.
    QSize sizeHint() const override {
        int w = 0, h = 0;
        for (auto *part : _parts) {
            w += part->sizeHint().width() + (w ? 6 : 0);
            h = std::max(h, part->sizeHint().height());
        }
        return {w, h};
    }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the routine that also places the parts, so the height reported and the height
    // used cannot disagree.
    int heightForWidth(int width) const override { return layoutParts(width, false); }

protected:
    void resizeEvent(QResizeEvent *) override { layoutParts(width(), true); }

private:
    int layoutParts(int width, bool apply) const {
        int x = 0, y = 0, lineHeight = 0;
        for (auto *part : _parts) {
            const QSize s = part->sizeHint();
            // The x > 0 test keeps a part wider than the row on the line it starts, rather than
            // leaving an empty line above it. With 28 px high parts of 60, 120 and 70 px in a 200
            // px row, the second ends at 186; the third would end at 262, so it moves to y = 32
            // and the total height is 60.
            if (x > 0 && x + s.width() > width) {
                x = 0;
                y += lineHeight + 4;
                lineHeight = 0;
            }
            if (apply) part->setGeometry(x, y, s.width(), s.height());
            x += s.width() + 6;
            lineHeight = std::max(lineHeight, s.height());
        }
        return y + lineHeight;
    }
    QList<QWidget *> _parts;
};

} // namespace

std::optional<BubbleOutboxFailure> bubbleOutboxFailureFor(const Message &message) {
    if (!message.isOutbox() || effectiveDeliveryStatus(message) != DeliveryStatus::failed) return std::nullopt;
    const QString error = message.lastError().value_or(QString()).trimmed();
    const QString label = message.lastErrorLabel().value_or(QString()).trimmed();
    // The error text takes precedence: the label is searched for guard information only when the
    // error is blank.
    const auto guard = SupportGuardFormatter::parseGuardInfo(!error.isEmpty() ? error : label);
    BubbleOutboxFailure failure;
    QString reason;
    if (guard) {
        const QString blockerId = guard->blockerConversationId.value_or(QString());
        // A label from the message names the blocker if there is one; otherwise its id does.
        const QString blockerLabel = !label.isEmpty() ? label : blockerId;
        reason = SupportGuardFormatter::guardUserMessage(guard->code, guard->blockerConversationId, blockerLabel);
        // The id comes out of an error text: only a conversation id may reach the opener.
        const QString token = blockerId.section(QLatin1Char(' '), 0, 0).trimmed();
        // Only the text before the first space is tested, so an id followed by other words is
        // still recognised. If the test fails, the tooltip keeps its reason but no open button is
        // built.
        if (uuid::isUuid(token)) failure.blockerConversationId = token;
    } else {
        // An error text that is not a guard is never shown itself; only the label can serve as the
        // reason.
        reason = label;
    }
    // Sanitised after both branches so that guard wording and plain label alike pass through it.
    // If nothing is left, the tooltip falls back to the fixed wording.
    reason = ErrorSanitizer::sanitize(reason);
    failure.tooltip = !reason.isEmpty() && reason != sendFailed ? reason : sendFailed;
    return failure;
}

QColor outboxFailureInk(QColor primary, QColor onColor, const QList<QColor> &bubble) {
    for (const QColor &under : bubble) {
        // Contrast is measured between opaque colours, so a translucent bubble colour is first
        // flattened onto black. One bubble colour below 3.0 is enough to reject the primary:
        // ratios of 4.1 and 2.8 give onColor. An empty list gives the primary.
        const QColor opaque = colors::blend(under, QColor(Qt::black));
        if (colors::contrastRatio(colors::blend(colors::withOpacity(primary, 0.6), opaque), opaque) < 3.0) return onColor;
    }
    return primary;
}

// The returned widget has no parent, so the caller must take ownership of it, and must also expect
// a null result.
QWidget *buildOutboxStatus(const Message &message, QColor onColor, QColor primary,
                           std::function<void(const QString &)> openConversation) {
    if (!message.isOutbox()) return nullptr;
    const DeliveryStatus status = effectiveDeliveryStatus(message);
    if (status == DeliveryStatus::queued || status == DeliveryStatus::sending) {
        auto *spinner = new BubbleSpinner(14, 2, primary);
        spinner->setObjectName(QStringLiteral("kavelin.message.outbox_spinner"));
        return spinner;
    }
    const auto failure = bubbleOutboxFailureFor(message);
    if (!failure) return nullptr;
    auto *box = new OutboxWrapRow;
    box->setObjectName(QStringLiteral("kavelin.message.outbox_failure"));
    box->setToolTip(failure->tooltip);
    box->setAccessibleName(QStringLiteral("Échec"));
    box->setAccessibleDescription(failure->tooltip);

    auto *head = new QWidget;
    auto *headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(0, 0, 0, 0);
    headLayout->setSpacing(6);
    headLayout->addWidget(new OutboxErrorIcon(primary));
    auto *word = new QLabel(QStringLiteral("Échec"));
    QFont f = word->font();
    f.setPixelSize(12);
    f.setWeight(QFont::Bold);
    word->setFont(f);
    QPalette palette = word->palette();
    palette.setColor(QPalette::WindowText, colors::withOpacity(onColor, 0.88));
    word->setPalette(palette);
    headLayout->addWidget(word);
    box->addPart(head);

    auto *readOnly = new OutboxPillButton(QStringLiteral("Lecture seule"), primary, true, true);
    readOnly->setObjectName(QStringLiteral("kavelin.message.outbox_read_only"));
    readOnly->setToolTip(QStringLiteral("Envoi desactive dans cet apercu"));
    // Being disabled also makes the pill draw its lock and text at 60 % opacity.
    readOnly->setEnabled(false); // failed messages are not re-sent from the bubble
    box->addPart(readOnly);

    // Both are needed: without a callback, which is the default, the button would have nothing to
    // call.
    if (failure->blockerConversationId && openConversation) {
        auto *open = new OutboxPillButton(QStringLiteral("Ouvrir"), primary, false, false);
        open->setObjectName(QStringLiteral("kavelin.message.outbox_open"));
        const QString id = *failure->blockerConversationId;
        // The callback and the id are captured by value because the click comes long after this
        // function has returned. Using the button as context ends the connection with it.
        QObject::connect(open, &QPushButton::clicked, open, [openConversation, id]() { openConversation(id); });
        box->addPart(open);
    }
    return box;
}

} // namespace kavelin::message
