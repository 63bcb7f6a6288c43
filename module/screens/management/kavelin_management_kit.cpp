/*
 * Paints and lays out the small controls of the management pages and runs their notices and choice
 * dialogs. A button's state is gathered in a KavelinManagementButtonLook, which
 * managementButtonSize measures and paintManagementButton draws; neither needs a button widget, so
 * a card can paint the same button itself. The pixel numbers of those two functions belong
 * together and have to change together. The two dialog coroutines make a list of button texts with
 * their values and await management_kit::showChoice, which hands back the value of the button
 * pressed.
 */
#include "management/kavelin_management_kit.h"

#include "feedback/feedback_messenger.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "shell_pages/kavelin_clone_module_scaffold.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace kavelin::management {

using namespace kavelin::theme;
using namespace kavelin::message;

// Draws the glyph as strokes in the largest square centred in `box`, so a wide box does not
// stretch it. The painter's pen, brush and hints are saved first and restored at the end; a new
// case must therefore leave by `break`, not by `return`.
void paintManagementGlyph(QPainter &p, ManagementGlyph glyph, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // Maps fractions of the square to painter coordinates, with (0, 0) at its top left and (1, 1)
    // at its bottom right. In a 20-pixel square at the origin, at(0.22, 0.78) is the point (4.4,
    // 15.6).
    const auto at = [&r](double x, double y) { return QPointF(r.left() + r.width() * x, r.top() + r.height() * y); };
    // The stroke grows with the glyph but stops thinning at 1.4: a side of 24 gives 2, while a
    // side of 12 would give 1 and gets 1.4.
    QPen pen(color, std::max(1.4, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF inner = r.adjusted(s * 0.18, s * 0.18, -s * 0.18, -s * 0.18);
    switch (glyph) {
    case ManagementGlyph::edit:
        p.drawLine(at(0.22, 0.78), at(0.72, 0.28));
        p.drawLine(at(0.64, 0.2), at(0.8, 0.36));
        p.drawLine(at(0.2, 0.82), at(0.34, 0.8));
        break;
    case ManagementGlyph::trash:
        p.drawLine(at(0.2, 0.3), at(0.8, 0.3));
        p.drawLine(at(0.4, 0.2), at(0.6, 0.2));
        p.drawRoundedRect(QRectF(at(0.3, 0.3), at(0.7, 0.82)), 2, 2);
        break;
    case ManagementGlyph::copy:
        p.drawRoundedRect(QRectF(at(0.34, 0.34), at(0.8, 0.82)), 2, 2);
        p.drawPolyline(QPolygonF({at(0.22, 0.66), at(0.22, 0.2), at(0.64, 0.2)}));
        break;
    case ManagementGlyph::lock:
        p.drawRoundedRect(QRectF(at(0.24, 0.46), at(0.76, 0.82)), 2, 2);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock, so
        // 0 to 180 * 16 is the upper half of the ellipse.
        p.drawArc(QRectF(at(0.34, 0.18), at(0.66, 0.62)), 0, 180 * 16);
        break;
    case ManagementGlyph::palette:
        p.drawEllipse(inner);
        // The dots are filled with the ink, while the outline above had to be drawn before the
        // brush was set or it would be filled too.
        p.setBrush(color);
        for (const QPointF c : {at(0.38, 0.38), at(0.6, 0.36), at(0.66, 0.56)}) p.drawEllipse(c, s * 0.05, s * 0.05);
        break;
    case ManagementGlyph::save:
        p.drawRoundedRect(inner, 2, 2);
        p.drawRect(QRectF(at(0.34, 0.2), at(0.62, 0.4)));
        p.drawRect(QRectF(at(0.32, 0.56), at(0.68, 0.82)));
        break;
    case ManagementGlyph::add:
        p.drawLine(at(0.5, 0.2), at(0.5, 0.8));
        p.drawLine(at(0.2, 0.5), at(0.8, 0.5));
        break;
    case ManagementGlyph::archive:
    case ManagementGlyph::unarchive:
        p.drawRect(QRectF(at(0.18, 0.22), at(0.82, 0.38)));
        p.drawRect(QRectF(at(0.24, 0.38), at(0.76, 0.8)));
        if (glyph == ManagementGlyph::archive) p.drawLine(at(0.42, 0.52), at(0.58, 0.52));
        else {
            p.drawLine(at(0.5, 0.72), at(0.5, 0.48));
            p.drawPolyline(QPolygonF({at(0.42, 0.56), at(0.5, 0.48), at(0.58, 0.56)}));
        }
        break;
    case ManagementGlyph::eye: {
        QPainterPath eye;
        eye.moveTo(at(0.14, 0.5));
        eye.quadTo(at(0.5, 0.14), at(0.86, 0.5));
        eye.quadTo(at(0.5, 0.86), at(0.14, 0.5));
        p.drawPath(eye);
        p.drawEllipse(r.center(), s * 0.1, s * 0.1);
        break;
    }
    case ManagementGlyph::shield: {
        QPainterPath shield;
        shield.moveTo(at(0.5, 0.16));
        shield.lineTo(at(0.8, 0.28));
        shield.quadTo(at(0.8, 0.7), at(0.5, 0.86));
        shield.quadTo(at(0.2, 0.7), at(0.2, 0.28));
        shield.closeSubpath();
        p.drawPath(shield);
        break;
    }
    case ManagementGlyph::badge:
        p.drawRoundedRect(QRectF(at(0.2, 0.3), at(0.8, 0.8)), 2, 2);
        p.drawEllipse(at(0.38, 0.52), s * 0.07, s * 0.07);
        p.drawLine(at(0.52, 0.5), at(0.7, 0.5));
        p.drawLine(at(0.52, 0.62), at(0.66, 0.62));
        break;
    case ManagementGlyph::premium:
        p.drawPolygon(QPolygonF({at(0.2, 0.7), at(0.24, 0.32), at(0.4, 0.5), at(0.5, 0.26), at(0.6, 0.5), at(0.76, 0.32),
                                 at(0.8, 0.7)}));
        break;
    case ManagementGlyph::folder:
        p.drawPolygon(QPolygonF({at(0.18, 0.3), at(0.42, 0.3), at(0.5, 0.38), at(0.82, 0.38), at(0.82, 0.76), at(0.18, 0.76)}));
        break;
    case ManagementGlyph::timelapse:
    case ManagementGlyph::hourglass:
        if (glyph == ManagementGlyph::timelapse) {
            p.drawEllipse(inner);
            p.drawLine(r.center(), at(0.5, 0.3));
            p.drawLine(r.center(), at(0.64, 0.6));
        } else {
            // The outline passes through the centre twice, which makes two triangles that meet at
            // their tips.
            p.drawPolygon(QPolygonF({at(0.3, 0.2), at(0.7, 0.2), at(0.5, 0.5), at(0.7, 0.8), at(0.3, 0.8), at(0.5, 0.5)}));
        }
        break;
    case ManagementGlyph::chat: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(at(0.18, 0.22), at(0.82, 0.66)), s * 0.1, s * 0.1);
        p.drawPath(bubble);
        p.drawPolyline(QPolygonF({at(0.34, 0.66), at(0.3, 0.82), at(0.48, 0.66)}));
        break;
    }
    case ManagementGlyph::mail:
        p.drawRoundedRect(QRectF(at(0.16, 0.28), at(0.84, 0.74)), 2, 2);
        p.drawPolyline(QPolygonF({at(0.18, 0.32), at(0.5, 0.54), at(0.82, 0.32)}));
        break;
    case ManagementGlyph::receipt:
        p.drawPolygon(QPolygonF({at(0.26, 0.16), at(0.74, 0.16), at(0.74, 0.84), at(0.62, 0.76), at(0.5, 0.84), at(0.38, 0.76),
                                 at(0.26, 0.84)}));
        p.drawLine(at(0.36, 0.36), at(0.64, 0.36));
        p.drawLine(at(0.36, 0.52), at(0.64, 0.52));
        break;
    case ManagementGlyph::personAdd:
    case ManagementGlyph::agent:
        p.drawEllipse(at(0.42, 0.34), s * 0.14, s * 0.14);
        // The rectangle reaches below the square (1.06), but only the upper half of its ellipse is
        // drawn, so the shoulders end at 0.81 and stay inside.
        p.drawArc(QRectF(at(0.16, 0.56), at(0.68, 1.06)), 0, 180 * 16);
        if (glyph == ManagementGlyph::personAdd) {
            p.drawLine(at(0.78, 0.3), at(0.78, 0.54));
            p.drawLine(at(0.66, 0.42), at(0.9, 0.42));
        }
        break;
    case ManagementGlyph::sync:
    case ManagementGlyph::refresh:
        // The arc runs from 40 to 310 degrees and leaves a gap of 90 on the right; the arrowhead
        // below sits at its 40-degree end.
        p.drawArc(inner, 40 * 16, 270 * 16);
        p.drawPolyline(QPolygonF({at(0.66, 0.18), at(0.76, 0.3), at(0.62, 0.36)}));
        break;
    case ManagementGlyph::close:
        p.drawLine(at(0.28, 0.28), at(0.72, 0.72));
        p.drawLine(at(0.72, 0.28), at(0.28, 0.72));
        break;
    case ManagementGlyph::search:
        p.drawEllipse(at(0.44, 0.44), s * 0.2, s * 0.2);
        p.drawLine(at(0.6, 0.6), at(0.8, 0.8));
        break;
    case ManagementGlyph::label:
        p.drawPolygon(QPolygonF({at(0.16, 0.3), at(0.62, 0.3), at(0.84, 0.5), at(0.62, 0.7), at(0.16, 0.7)}));
        break;
    }
    p.restore();
}

// ---- the button

KavelinManagementWrap::KavelinManagementWrap(int spacing, int hintWidth, int minimumWidth, QWidget *parent)
    : QWidget(parent), _spacing(spacing), _hintWidth(hintWidth), _minimumWidth(minimumWidth) {}

// Items are laid out in the order they are added. The row becomes their parent but also keeps
// plain pointers that it never drops, so an item must not be deleted before the row is. Nothing is
// placed here; that happens on a resize.
void KavelinManagementWrap::add(QWidget *item) {
    item->setParent(this);
    _items.append(item);
}

QSize KavelinManagementWrap::sizeHint() const { return {_hintWidth, heightForWidth(_hintWidth)}; }

// Uses the current width once it exceeds the minimum, because a wider row needs fewer lines and
// the height for the minimum width would ask for too much.
QSize KavelinManagementWrap::minimumSizeHint() const {
    return {_minimumWidth, heightForWidth(std::max(_minimumWidth, width()))};
}

// Places the items, then sets the height they need at this width as the minimum, so that a layout
// cannot squeeze the lower lines away. The second pass only measures.
void KavelinManagementWrap::resizeEvent(QResizeEvent *) {
    place(width(), true);
    setMinimumHeight(place(width(), false));
}

// Walks the items from left to right and returns the total height; with `move` false it only
// measures, so both uses share the same line breaks. With a width of 300, a spacing of 8 and items
// 120, 120 and 100 wide and 38 high, the first two start at 0 and 128. The third would end at 356,
// so it goes to y = 46 and the height is 84.
int KavelinManagementWrap::place(int width, bool move) const {
    int x = 0, y = 0, row = 0;
    for (QWidget *item : _items) {
        // isVisible() would also be false whenever a parent is hidden; this asks about the item
        // itself. A skipped item takes neither room nor spacing.
        if (item->isHidden()) continue;
        QSize size = item->sizeHint().expandedTo(item->minimumSize());
        // An item with a maximum width of its own gets exactly that width, even when its hint is
        // narrower; the row's width still limits it on the next line.
        if (item->maximumWidth() < QWIDGETSIZE_MAX) size.setWidth(item->maximumWidth());
        const int w = std::min(size.width(), width);
        const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : size.height();
        // The first item of a line never wraps, which avoids an empty line above an item as wide
        // as the row. The spacing after the last item is not counted, so an exact fit stays on its
        // line.
        if (x > 0 && x + w > width) {
            x = 0;
            y += row + _spacing;
            row = 0;
        }
        if (move) item->setGeometry(x, y, w, h);
        x += w + _spacing;
        row = std::max(row, h);
    }
    return y + row;
}

// An icon button does not paint its text, so the text is given as the accessible name instead.
KavelinManagementButton::KavelinManagementButton(const QString &text, Kind kind, std::optional<ManagementGlyph> glyph,
                                                 QWidget *parent)
    : QAbstractButton(parent), _kind(kind), _glyph(glyph) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    if (kind == Kind::icon) setAccessibleName(text);
}

void KavelinManagementButton::setGlyph(std::optional<ManagementGlyph> glyph) {
    _glyph = glyph;
    // Gaining or losing the glyph changes the size hint by 24 pixels, so the layout has to ask for
    // it again.
    updateGeometry();
    update();
}

// Changes the look only. The button stays enabled and still emits clicks, so a caller that must
// prevent a second run has to guard against it separately.
void KavelinManagementButton::setBusy(bool busy) {
    _busy = busy;
    update();
}

// Without a value the button returns to the theme's primary colour. A colour has no effect on the
// size, so a repaint is enough.
void KavelinManagementButton::setAccent(std::optional<QColor> accent) {
    _accent = accent;
    update();
}

// The text gets 32 pixels of margin in all, and 24 more for a glyph or a busy ring, counted once
// because they share one place. A text 100 wide with a glyph gives 156 by 38: painting starts the
// text at 40 and stops 12 before the right edge, which leaves it 104.
QSize managementButtonSize(const KavelinTheme &theme, const KavelinManagementButtonLook &look) {
    if (look.kind == KavelinManagementButton::Kind::icon) return {36, 36};
    const QFont font = theme.font(KavelinTextRole::labelLarge, QFont::DemiBold);
    const int textWidth = QFontMetrics(font).horizontalAdvance(look.text);
    return {textWidth + 32 + ((look.glyph || look.busy) ? 24 : 0), 38};
}

// Only the fields that affect the size are filled in; accent, hover and focus do not.
QSize KavelinManagementButton::sizeHint() const {
    KavelinManagementButtonLook look;
    look.text = text();
    look.kind = _kind;
    look.glyph = _glyph;
    look.busy = _busy;
    return managementButtonSize(kavelinThemeOf(this), look);
}

void KavelinManagementButton::enterEvent(QEnterEvent *event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void KavelinManagementButton::leaveEvent(QEvent *event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void KavelinManagementButton::paintEvent(QPaintEvent *) {
    KavelinManagementButtonLook look;
    look.text = text();
    look.kind = _kind;
    look.glyph = _glyph;
    look.accent = _accent;
    look.enabled = isEnabled();
    look.hovered = _hovered;
    look.focused = hasFocus();
    look.busy = _busy;
    QPainter p(this);
    paintManagementButton(p, QRectF(rect()), kavelinThemeOf(this), look);
}

// Opens its own painter on `widget`, so it belongs in that widget's paint event, before or after
// any other painter there but not while one is active. A theme without the variant outline or the
// low container colour falls back to the plain outline or surface.
void paintManagementPanel(QWidget *widget, qreal radius, bool filled) {
    const KavelinTheme theme = kavelinThemeOf(widget);
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : theme.scheme.outline, 1));
    if (filled)
        p.setBrush(theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface);
    else
        p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1-pixel outline on whole pixels and keeps it from being cut
    // at the widget's edge.
    p.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// The colours are settled in steps that override each other: first the kind, then hover, then
// disabled. Their order matters, since a disabled button must end up muted whatever came before.
void paintManagementButton(QPainter &p, const QRectF &rect, const KavelinTheme &theme, const KavelinManagementButtonLook &look) {
    using Kind = KavelinManagementButton::Kind;
    const Kind kind = look.kind;
    const QColor accent = look.accent.value_or(theme.scheme.primary);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = look.enabled;
    QColor ink = kind == Kind::filled ? theme.scheme.onPrimary : (kind == Kind::icon ? theme.scheme.onSurface : accent);
    // A custom accent has no matching ink in the theme, so its lightness picks black or white. For
    // example #22D3EE has an HSL lightness of about 0.53, not above 0.6, and gets white.
    if (kind == Kind::filled && look.accent) ink = accent.lightnessF() > 0.6 ? Qt::black : Qt::white;
    const QRectF box = rect.adjusted(1, 1, -1, -1);
    // Half of the standard height of 38, which gives such a button fully round ends.
    const double radius = kind == Kind::icon ? box.height() / 2 : 19;
    QColor fill = Qt::transparent;
    if (kind == Kind::filled) fill = accent;
    if (kind == Kind::tonal) fill = QColor(accent.red(), accent.green(), accent.blue(), 40);
    if (look.hovered && enabled) fill = kind == Kind::filled ? accent.lighter(112) : QColor(accent.red(), accent.green(), accent.blue(), 28);
    if (!enabled) {
        ink = theme.muted();
        ink.setAlphaF(0.5);
        // Only the kinds that have a fill keep a muted one; outlined, text and icon buttons stay
        // transparent, as hover is ignored while disabled.
        if (kind == Kind::filled || kind == Kind::tonal) fill = QColor(theme.muted().red(), theme.muted().green(), theme.muted().blue(), 36);
    }
    p.setPen(kind == Kind::outlined ? QPen(enabled ? accent : ink, 1) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    if (look.focused) {
        p.setPen(QPen(theme.scheme.primary, 1.5, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), radius, radius);
    }
    if (kind == Kind::icon) {
        // An inset of 8 leaves a 20-pixel glyph in the 36-pixel button.
        if (look.glyph) paintManagementGlyph(p, *look.glyph, rect.adjusted(8, 8, -8, -8), ink);
        p.restore();
        return;
    }
    double x = rect.left() + 16;
    const double middle = rect.center().y();
    // Busy wins over the glyph. The ring is 16 wide with a gap of 8 and the glyph 18 with a gap of
    // 6, so the text starts at the same x either way and does not jump when the state changes.
    if (look.busy) {
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(x, middle - 8, 16, 16), 90 * 16, 270 * 16);
        x += 24;
    } else if (look.glyph) {
        paintManagementGlyph(p, *look.glyph, QRectF(x, middle - 9, 18, 18), ink);
        x += 24;
    }
    p.setPen(ink);
    p.setFont(theme.font(KavelinTextRole::labelLarge, QFont::DemiBold));
    p.drawText(QRectF(x, rect.top(), rect.right() - x - 12, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, look.text);
    p.restore();
}

// ---- notices and dialogs

QLabel *managementLengthNotice(QLineEdit *field, const QString &what) {
    // The limit in the sentence and the object name are read once, so the field needs its maximum
    // length and its name before this call. Only the literal goes through arg(), so a percent sign
    // in `what` is left alone.
    auto *notice = new QLabel(what + QStringLiteral(" limité à %1 caractères : la suite n’est pas prise.").arg(field->maxLength()));
    notice->setObjectName(field->objectName() + QStringLiteral("-length-notice"));
    notice->setWordWrap(true);
    setWorkspaceLabelInk(notice, WorkspaceLabelInk::muted);
    const auto full = [field]() { return field->text().size() >= field->maxLength(); };
    // The notice is the context of the connection, which therefore ends with it. The limit is read
    // again at each change of the text.
    QObject::connect(field, &QLineEdit::textChanged, notice, [notice, full]() { notice->setVisible(full()); });
    // Still without a parent: shown with it when full, never as a window of its own.
    if (!full()) notice->hide();
    return notice;
}

// Does nothing without a context, a text or a messenger, so callers need not check first, but they
// are not told either. The duration is in microseconds: 4'000'000 is 4 seconds.
void showManagementSnack(QWidget *context, const QString &text, qint64 durationMicros) {
    if (!context || text.isEmpty()) return;
    FeedbackMessenger *messenger = feedback::messengerOf(context);
    if (!messenger) return;
    SnackBar bar;
    bar.key = QStringLiteral("management-notice");
    bar.text = text;
    bar.durationMicros = durationMicros;
    bar.showCloseIcon = true;
    messenger->showSnackBar(bar);
}

namespace management_kit {

// `text` with a break opportunity (a zero-width space) between the characters of every run
// too long to wrap at a word: an 80-character label name stays inside the dialog's card.
QString breakableDialogText(const QString &text) {
    // Counts UTF-16 units since the last space. The count is not reset after a break, so each
    // further character gets one before it: a word of 20 plain letters gets 4, before the 17th to
    // the 20th.
    constexpr int longestRun = 16;
    QString out;
    // At most one break is added per character, so twice the length always suffices.
    out.reserve(text.size() * 2);
    int run = 0;
    for (const QChar ch : text) {
        if (ch.isSpace()) {
            // No break goes before a low surrogate or a combining mark, as it would split a
            // character in two or part an accent from its letter.
            run = 0;
        } else if (++run > longestRun && !ch.isLowSurrogate() && !ch.isMark()) {
            out.append(QChar(0x200B));
        }
        out.append(ch);
    }
    return out;
}

// `themed` only supplies the theme for the font; the label is returned without a parent, for the
// caller's layout to adopt.
QLabel *dialogText(const QString &text, KavelinTextRole role, int weight, WorkspaceLabelInk ink, QWidget *themed) {
    auto *label = new QLabel(breakableDialogText(text));
    label->setWordWrap(true);
    label->setFont(kavelinThemeOf(themed).font(role, weight));
    setWorkspaceLabelInk(label, ink);
    return label;
}

// Takes its arguments by value, because a coroutine's references could dangle while the dialog is
// open. The result is an invalid QVariant when the context is already gone.
Task<QVariant> showChoice(QPointer<QWidget> context, QString objectName, QString title, QString text,
                          QList<std::pair<QString, QVariant>> buttons) {
    if (!context) co_return QVariant();
    KavelinPopupBuilder builder = [objectName, title, text, buttons](QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(objectName);
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(dialogText(title, KavelinTextRole::titleMedium, QFont::Bold, WorkspaceLabelInk::onSurface, content));
        layout->addWidget(dialogText(text, KavelinTextRole::bodyMedium, -1, WorkspaceLabelInk::onSurface, content));
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        auto *surface = new WorkspaceLabelsSurface(content, 420);
        for (int i = 0; i < buttons.size(); ++i) {
            // The last button is the filled one, so callers put the main answer last. The index
            // also names the buttons: a confirmation has `-button-0` to cancel and `-button-1` to
            // confirm.
            const bool last = i == buttons.size() - 1;
            auto *button = new KavelinManagementButton(buttons[i].first, last ? KavelinManagementButton::Kind::filled
                                                                               : KavelinManagementButton::Kind::text);
            button->setObjectName(objectName + QStringLiteral("-button-") + QString::number(i));
            // Copied for the click handler, which runs long after this loop and its list of
            // buttons.
            const QVariant value = buttons[i].second;
            QObject::connect(button, &QAbstractButton::clicked, surface, [surface, value]() { closeKavelinPopup(surface, value); });
            actions->addWidget(button);
        }
        layout->addLayout(actions);
        return surface;
    };
    KavelinDialogOptions options;
    // An alpha of 64 out of 255 darkens the page behind by about a quarter.
    options.barrierColor = QColor(0, 0, 0, 64);
    co_return co_await showKavelinDialog(context.data(), builder, options);
}

} // namespace management_kit

Task<bool> confirmManagementAction(QWidget *context, QString objectName, QString title, QString text, QString cancel,
                                   QString confirm) {
    QList<std::pair<QString, QVariant>> buttons;
    buttons.append({cancel, QVariant(false)});
    buttons.append({confirm, QVariant(true)});
    const QVariant answer = co_await management_kit::showChoice(QPointer<QWidget>(context), objectName, title, text, buttons);
    // An answer without a value counts as a refusal, so an action never goes ahead unless its
    // button was pressed.
    co_return answer.isValid() && answer.toBool();
}

// The single button is also the last, hence filled. Its value is dropped; awaiting this only tells
// the caller that the dialog is over.
Task<void> showManagementInfo(QWidget *context, QString objectName, QString title, QString text, QString button) {
    QList<std::pair<QString, QVariant>> buttons;
    buttons.append({button, QVariant(true)});
    co_await management_kit::showChoice(QPointer<QWidget>(context), objectName, title, text, buttons);
}

// The returned action is not connected to anything; the caller connects its click.
KavelinManagementButton *installManagementFrame(QWidget *page, const access::KavelinAccessContext &context, QWidget *body,
                                                const KavelinManagementFrame &frame) {
    auto *action = new KavelinManagementButton(frame.action, KavelinManagementButton::Kind::icon, frame.glyph);
    action->setObjectName(frame.actionName);
    action->setToolTip(frame.action);
    shell::KavelinCloneModuleScaffold::Options options;
    options.accessContext = context;
    options.title = frame.title;
    options.subtitle = frame.subtitle;
    options.icon = frame.icon;
    options.children = {body};
    options.actions = {action};
    options.compact = true;
    options.maxWidth = frame.maxWidth;
    // Qt does not replace a layout that is already set, so `page` has to come without one.
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new shell::KavelinCloneModuleScaffold(std::move(options)));
    return action;
}

// An empty result means that nothing is selected; callers should test for it before using the id.
QString selectedManagementWorkspaceId(const access::KavelinAccessContext &context) {
    const std::optional<access::KavelinWorkspaceContext> selected = context.selectedWorkspaceStrict();
    return selected ? selected->workspaceId : QString();
}

} // namespace kavelin::management
