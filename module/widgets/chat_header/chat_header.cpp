/*
 * Lays out the title row of a conversation: back button, identity block, then either a toolbar of
 * controls and actions or an options button. ChatHeader::relayout decides between the two from the
 * width, the touch flag and the actions' maximum width, and runs again whenever the identity or
 * the actions block asks for another size. The options button lends the same action and control
 * widgets to a bottom sheet, and they are reparented back when it closes. The actions block's
 * parent and _sheetOpen therefore tell relayout what it may place. The identity refills its two
 * text lines on each masking change, and its contact line computes positions from the right edge
 * for both child placement and painting.
 */
#include "chat_header/chat_header.h"
#include "app_services/host_plugins.h"
#include "app_widgets/chat_list_scroll_bar_style.h"

#include "feedback/conversation_feedback.h"
#include "chat_rules/phone_country_utils.h"
#include "chat_header/chat_header_invoice_reference.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "conversation_list/conversation_tile_icon_view.h"
#include "popups/kavelin_popups.h"
#include "plugin_api/clipboard_text.h"
#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"
#include "app_widgets/app_avatar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::privacy;
using namespace kavelin::services;
using namespace kavelin::theme;
using namespace kavelin::utils;
using namespace kavelin::widgets;

namespace chat_header {

// A QFont sized in points reports a pixel size of -1. The fallback of 12 gives callers a positive
// number to compute with, as rebuild does when it takes one pixel off for the age label.
QFont smallBody(const QWidget *widget) {
    QFont f = kavelinThemeOf(widget).font(KavelinTextRole::bodySmall);
    if (f.pixelSize() <= 0) f.setPixelSize(12);
    return f;
}

// A text drawn on one line with an ellipsis.
class ElidedText final : public QLabel {
public:
    // The whole text stays in _full and is shortened while painting, so widening the widget brings
    // the hidden letters back without setting the text again.
    explicit ElidedText(QString text, QWidget *parent = nullptr) : QLabel(parent), _full(std::move(text)) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMinimumWidth(0);
        QLabel::setText(_full);
    }
    QString full() const { return _full; }
    // Measured on the whole text, so a layout with room gives enough to avoid the ellipsis. The 2
    // extra pixels absorb rounding between this integer measure and the elision. The identity's
    // titleWidthHint depends on this hint.
    QSize sizeHint() const override {
        const QFontMetrics m(font());
        return {m.horizontalAdvance(_full) + 2, m.height()};
    }
    // A minimum of zero width lets a layout squeeze the text down to its ellipsis instead of
    // pushing its neighbours out.
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        if (_color.isValid()) p.setPen(_color);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(_full, Qt::ElideRight, width()));
    }

public:
    // Takes precedence over the palette's colour in paintEvent. Passing an invalid colour goes
    // back to the palette.
    void setColor(const QColor &color) {
        _color = color;
        update();
    }

private:
    QString _full;
    QColor _color;
};

// A scroller that does not resize its content keeps it at its size hint: the chips are measured
// again once the header's look (its fonts) reaches them, so no label is cut while room is left.
class FitContent final : public QObject {
public:
    // The filter is a child of the content it watches and dies with it. The scroller can go first,
    // when lent content is taken back out of it, hence the QPointer.
    FitContent(QScrollArea *scroll, QWidget *content) : QObject(content), _scroll(scroll) {}
    // Once the scroller is made resizable it sizes the content itself, so the filter then stands
    // aside. Returning false lets the event go on to the content, whose layout still needs it.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange) && _scroll &&
            !_scroll->widgetResizable())
            static_cast<QWidget *>(watched)->adjustSize();
        return false;
    }

private:
    QPointer<QScrollArea> _scroll;
};

// Gives back a scroller without a parent, which the caller must place in a layout. The content
// must already have its layout and children, because it is measured here. A height of zero or less
// leaves the height to the caller.
QScrollArea *horizontalScroller(QWidget *content, const QString &name, int height = -1) {
    auto *scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(false);
    // The scroll area becomes the content's owner and deletes it along with itself. A widget that
    // is only lent must be reparented away before that happens, which is what LentViewsHolder does
    // for the options sheet.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    // Nothing of the scroller paints: no frame, no viewport fill (a style sheet here would put
    // every chip through the style sheet engine, the most of a labelled header's build).
    scroll->setAttribute(Qt::WA_NoSystemBackground);
    content->setAutoFillBackground(false);
    if (height > 0) scroll->setFixedHeight(height);
    content->adjustSize();
    content->installEventFilter(new FitContent(scroll, content));
    // Dragging scrolls with the mouse too, clamped at both ends.
    QScroller::grabGesture(scroll->viewport(), QScroller::LeftMouseButtonGesture);
    // scrollerProperties returns a copy, so the changed metrics take effect only when they are set
    // back on the scroller below.
    QScrollerProperties props = QScroller::scroller(scroll->viewport())->scrollerProperties();
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, QScrollerProperties::OvershootAlwaysOff);
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, QScrollerProperties::OvershootAlwaysOff);
    QScroller::scroller(scroll->viewport())->setScrollerProperties(props);
    return scroll;
}

// The placeholder chip of a conversation without labels.
class EmptyLabelChip final : public QWidget {
public:
    explicit EmptyLabelChip(QWidget *parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("chat_header_empty_label"));
        setToolTip(QStringLiteral("Cette conversation n'a pas encore d'étiquette."));
        setAccessibleName(QStringLiteral("Aucune étiquette"));
        QFont f = font();
        f.setPixelSize(10);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        fit();
    }

protected:
    // The header's font reaches the chip once it is placed (another family, wider text): the
    // chip measures its text again so that it is never cut.
    void changeEvent(QEvent *event) override {
        if (event->type() == QEvent::FontChange) fit();
        QWidget::changeEvent(event);
    }

    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainterPath path;
        // The half pixel inset puts the 1 pixel border on pixel centres inside the widget. On the
        // bare rectangle, half of the stroke would fall outside and be clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(path, colors::withOpacity(theme.muted(), 0.12));
        p.setPen(QPen(colors::withOpacity(theme.muted(), 0.35), 1));
        p.drawPath(path);
        p.setPen(theme.muted());
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Aucune étiquette"));
    }

private:
    // Leaves 7 pixels on each side of the text and at least 16 in height: a text 80 wide and 12
    // high gives a chip of 94 by 16. It must measure the same text that paintEvent draws.
    void fit() {
        const QFontMetrics metrics(font());
        setFixedSize(metrics.horizontalAdvance(QStringLiteral("Aucune étiquette")) + 14, std::max(16, metrics.height() + 2));
    }
};

// Returns a widget without a parent, or null when no label is left and no placeholder is wanted,
// so callers must test it. A maxWidth of zero or less sets no limit: the identity passes -1 for
// the strip on its own row and 100 for the one sharing the second line.
QWidget *labelStrip(const QList<LabelChipData> &labels, bool showEmpty, const QColor &primary, int maxWidth) {
    const QList<LabelChipData> kept = dedupeHeaderLabels(labels);
    if (kept.isEmpty() && !showEmpty) return nullptr;
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    if (kept.isEmpty()) {
        // The placeholder alone is never scrolled nor cut: it keeps its whole width.
        row->setObjectName(QStringLiteral("chat_header_empty_label_strip"));
        layout->addWidget(new EmptyLabelChip);
        row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        return row;
    }
    // A label whose colour text does not parse takes the primary colour. Repeated and blank labels
    // are already gone at this point.
    for (const LabelChipData &label : kept)
        layout->addWidget(chip(label.name, colorFromHex(label.colorHex).value_or(primary), label.helpText));
    auto *scroll = horizontalScroller(row, QStringLiteral("chat_header_labels_scroll"), 18);
    if (maxWidth > 0) scroll->setMaximumWidth(maxWidth);
    // The strip may shrink to nothing in a narrow header, and dragging then reaches the chips that
    // are out of view.
    scroll->setMinimumWidth(0);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return scroll;
}

} // namespace chat_header

// An unknown state gives an empty text, not the offline one. The contact line treats an empty
// presence as absent and moves the phone to the left.
QString chatHeaderPresenceText(bool showPresence, const std::optional<bool> &online) {
    if (!showPresence || !online) return {};
    return *online ? QStringLiteral("En ligne") : QStringLiteral("Hors ligne");
}

// The wide form takes 30% of the room, held between 240 and 460 but never above 48% of it. At 1000
// with a back button the room is 952 and the share 285.6. At 700 without one the room is 688, and
// 206.4 is raised to 240. The narrow form keeps 96 pixels for the buttons: at 360 with a back
// button the identity is 264 wide and ends at 306, ahead of the options button at 324.
double chatHeaderIdentityWidth(double availableWidth, bool wide, bool hasBack) {
    if (!wide) return std::max(0.0, availableWidth - 96);
    const double room = std::max(0.0, availableWidth - 12 - (hasBack ? 36 : 0));
    return std::clamp(std::clamp(0.3 * room, 240.0, 460.0), 0.0, 0.48 * room);
}

// A touch platform gets the compact form at any width, so a wide tablet also reaches its actions
// through the options button.
bool chatHeaderIsWide(double availableWidth, bool touchPlatform) {
    return availableWidth >= 700 && !touchPlatform;
}

// Keeps the first label of each key in the given order and drops labels whose trimmed name is
// empty, even when they have an id. Labels are stored as received: trimming serves the comparison
// alone.
QList<LabelChipData> dedupeHeaderLabels(const QList<LabelChipData> &labels) {
    QList<LabelChipData> kept;
    QSet<QString> keys;
    for (const LabelChipData &label : labels) {
        const QString name = label.name.trimmed();
        if (name.isEmpty()) continue;
        const QString id = label.id.trimmed();
        // The prefixes keep the two kinds of key apart, so a label with the id vip and another
        // without an id but named vip both stay. Two labels with the same name and different ids
        // both stay as well.
        const QString key = id.isEmpty() ? QStringLiteral("name:") + name : QStringLiteral("id:") + id;
        if (keys.contains(key)) continue;
        keys.insert(key);
        kept.append(label);
    }
    return kept;
}

// --- contact line ---

ChatHeaderContactLine::ChatHeaderContactLine(QString presence, QString phone, QString country, QFont font,
                                             std::function<void()> onCopy, QWidget *parent)
    : QWidget(parent), _presence(std::move(presence)), _phone(std::move(phone)), _country(std::move(country)),
      _onCopy(std::move(onCopy)) {
    setObjectName(QStringLiteral("chat_header_contact_line"));
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The tests read the members filled in the initialiser list, since the constructor's own
    // string parameters have been moved from by now. Flag and copy button are decided once here; a
    // change of phone or country needs a new line, which rebuild makes.
    if (showsFlag()) _flag = new AppFlag(_country, this);
    if (showsCopy()) {
        KavelinCompactHeaderActionButton::Options options;
        options.tooltip = QStringLiteral("Copier le numéro WhatsApp complet");
        options.icon = ConversationTileIcon::copy;
        options.onPressed = _onCopy;
        options.controlId = QStringLiteral("chat_header_copy_phone");
        _copy = new KavelinCompactHeaderActionButton(options, this);
        _copy->setFixedSize(24, 22);
    }
}

bool ChatHeaderContactLine::showsFlag() const {
    return !_phone.isEmpty() && _country.size() == 2;
}

// The phone has its full width as long as the fixed parts leave it: 5 for the gap after a
// presence, 23 for the flag, 24 for the copy button. In 200 pixels with all three, 148 remain, so
// a number of 110 is shown whole. In less than 52 the result is zero, not negative.
double ChatHeaderContactLine::phoneWidth(double availableWidth) const {
    if (_phone.isEmpty()) return 0;
    const double gap = _presence.isEmpty() ? 0 : 5;
    const double copyRoom = showsCopy() ? 24 : 0;
    const double flagRoom = showsFlag() ? 23 : 0;
    const double measured = std::ceil(QFontMetricsF(font()).horizontalAdvance(_phone));
    return std::max(0.0, std::min(measured, availableWidth - (gap + flagRoom + copyRoom)));
}

// The extra pixel after the phone covers the rounding up in phoneWidth. Without it a line given
// exactly its hint could end up a pixel short and elide the number. The height is at least 22 to
// hold the copy button.
QSize ChatHeaderContactLine::sizeHint() const {
    const QFontMetrics m(font());
    int w = m.horizontalAdvance(_presence);
    if (!_phone.isEmpty())
        w += (_presence.isEmpty() ? 0 : 5) + (showsFlag() ? 23 : 0) + m.horizontalAdvance(_phone) + 1 + (showsCopy() ? 24 : 0);
    return {w, std::max(22, m.height())};
}

QSize ChatHeaderContactLine::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void ChatHeaderContactLine::resizeEvent(QResizeEvent *) {
    place();
}

// Right end of the flag, phone and copy group. With a flag, a number of 110 and a copy button but
// no presence it is 23 + 110 + 24 = 157, even in a line of 200, so the group stays together at the
// left. With a presence the group is pushed against the right edge.
double ChatHeaderContactLine::contentRight() const {
    // The presence text takes what is left; without it, flag, phone and copy start at the left.
    if (!_presence.isEmpty() || _phone.isEmpty()) return width();
    const double used = (showsFlag() ? 23 : 0) + phoneWidth(width()) + (showsCopy() ? 24 : 0);
    return std::min<double>(width(), used);
}

// Walks leftwards from contentRight. In the case ending at 157 the copy button goes to 133, the
// phone starts at 23 and the flag at 0, its 20 pixels leaving 3 before the number. paintEvent
// repeats this arithmetic for the texts, so the widths 24 and 23 must change in both places, and
// in phoneWidth, contentRight and sizeHint.
void ChatHeaderContactLine::place() {
    const double phone = phoneWidth(width());
    double right = contentRight();
    if (_copy) {
        right -= 24;
        _copy->setGeometry(int(right), (height() - 22) / 2, 24, 22);
    }
    right -= phone;
    if (_flag) {
        right -= 23;
        _flag->setGeometry(int(right), (height() - 15) / 2, 20, 15);
    }
}

void ChatHeaderContactLine::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const KavelinTheme theme = kavelinThemeOf(this);
    p.setPen(theme.muted());
    const QFontMetrics m(font());
    const double phone = phoneWidth(width());
    double phoneLeft = contentRight() - (showsCopy() ? 24 : 0) - phone;
    if (!_phone.isEmpty())
        p.drawText(QRectF(phoneLeft, 0, phone, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText(_phone, Qt::ElideRight, int(phone)));
    if (!_presence.isEmpty()) {
        const double left = 0;
        // The presence stops 5 pixels before the flag, or before the phone when there is no flag.
        // In 200 pixels with a number of 110, a flag and a copy button, the phone starts at 66 and
        // the presence has 38, beyond which it is elided.
        double right = _phone.isEmpty() ? width() : phoneLeft - (showsFlag() ? 23 : 0) - 5;
        p.drawText(QRectF(left, 0, std::max(0.0, right - left), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText(_presence, Qt::ElideRight, int(std::max(0.0, right - left))));
    }
}

// --- invoice copy ---

ChatHeaderInvoiceCopy::ChatHeaderInvoiceCopy(QString reference, QWidget *parent)
    : QWidget(parent), _reference(std::move(reference)) {
    setObjectName(QStringLiteral("chat-header-copy-invoice"));
    KavelinCompactHeaderActionButton::Options options;
    options.tooltip = QStringLiteral("Copier le numéro de facture");
    options.icon = ConversationTileIcon::copy;
    options.onPressed = [this]() { copy(); };
    options.controlId = QStringLiteral("chat_header_copy_invoice");
    auto *button = new KavelinCompactHeaderActionButton(options, this);
    button->setFixedSize(24, 24);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    setFixedSize(24, 24);
}

void ChatHeaderInvoiceCopy::copy() {
    if (const auto clipboard = host_plugins::get<ClipboardText>()) clipboard->setText(_reference);
    // The notice is anchored to this widget. One taken out of the title line by a rebuild is
    // hidden before its deferred deletion, and this test keeps it from showing a notice in that
    // interval.
    if (isVisible()) ConversationFeedback::instance().showNotice(this, QStringLiteral("Numéro de facture copié"));
}

// --- identity ---

struct ChatCompactHeaderIdentity::Data {
    ChatHeaderInputs inputs;
    QString presence;
    QString phone;
    QString country;
    bool online = false;
    bool ownerBadge = false;
};

ChatCompactHeaderIdentity::ChatCompactHeaderIdentity(const ChatHeaderInputs &inputs, QWidget *parent)
    : QWidget(parent), _d(std::make_shared<Data>()) {
    setObjectName(QStringLiteral("chat_header_identity"));
    _d->inputs = inputs;
    // Controls and actions are placed by the header's toolbar. Dropping them from this copy keeps
    // the identity from holding pointers to widgets it does not manage and which may be destroyed
    // before it.
    _d->inputs.controls = nullptr;
    _d->inputs.actions.clear();
    // Presence switched off also removes the green dot, even if the contact is known to be online.
    // An unknown state counts as not online here.
    _d->online = inputs.showPresence && inputs.online.value_or(false);
    _d->presence = chatHeaderPresenceText(inputs.showPresence, inputs.online);
    _d->phone = normalizePhone(inputs.phone);
    // When no country can be found the text is empty, and the contact line then shows no flag.
    _d->country = isoFromPhone(inputs.phone, inputs.countryCode).value_or(QString());
    _d->ownerBadge = inputs.showOwnerBadge && !inputs.isMessenger;
    if (inputs.onIdentityTap) setCursor(Qt::PointingHandCursor);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(8);
    const KavelinTheme theme = kavelinThemeOf(parent);
    auto *avatar = new AppAvatar(22, inputs.title, _d->phone, inputs.avatarUrl.value_or(QString()), std::nullopt,
                                 theme.scheme.onPrimary, this);
    row->addWidget(avatar, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->addLayout(column, 1);
    _titleLine = new QWidget(this);
    _secondLine = new QWidget(this);
    column->addWidget(_titleLine);
    column->addSpacing(2);
    column->addWidget(_secondLine);
    // Here the strip gets a row of its own and is built once, outside what rebuild clears. For a
    // messenger conversation the labels sit on the second line instead, and rebuild makes them
    // again each time.
    if (!inputs.isMessenger) {
        _labels = chat_header::labelStrip(inputs.labels, inputs.showEmptyLabelChip, theme.scheme.primary, -1);
        if (_labels) {
            column->addSpacing(1);
            column->addWidget(_labels);
        }
    }
    // rebuild reaches each line through its layout, so both layouts must exist before the masking
    // watch below can call it.
    new QHBoxLayout(_titleLine);
    new QHBoxLayout(_secondLine);
    for (QWidget *line : {_titleLine, _secondLine}) {
        line->layout()->setContentsMargins(0, 0, 0, 0);
        static_cast<QHBoxLayout *>(line->layout())->setSpacing(0);
    }
    // The callback is held outside this widget's code, so it goes through a QPointer and does
    // nothing once the identity is gone.
    QPointer<ChatCompactHeaderIdentity> self(this);
    PrivacyMaskingBuilder::watch(this, [self](bool masked) {
        if (self) self->rebuild(masked);
    });
}

// Width the identity needs to show its title line uncut. It counts on the avatar being the first
// item of the row. With an avatar hint of 44 and a title line of 200 it is 44 + 8 + 200 + 2 = 254,
// the outer side margins being zero. relayout compares this with the identity's share.
int ChatCompactHeaderIdentity::titleWidthHint() const {
    const auto *row = static_cast<const QHBoxLayout *>(layout());
    const int avatar = row->count() > 0 ? row->itemAt(0)->sizeHint().width() : 22;
    const QMargins margins = row->contentsMargins();
    return margins.left() + avatar + row->spacing() + _titleLine->sizeHint().width() + margins.right() + 2;
}

bool ChatCompactHeaderIdentity::showsOwnerBadge() const {
    return _d->ownerBadge;
}

// The cast holds because rebuild stores an ElidedText in _name. The text is the whole one,
// including a reference appended to the title, whatever is cut on screen.
QString ChatCompactHeaderIdentity::nameText() const {
    return _name ? static_cast<chat_header::ElidedText *>(_name)->full() : QString();
}

// Empties and refills both lines from the stored inputs instead of updating them, so pointers to
// their children taken earlier must not be kept across a call. The new widgets change the line's
// size hint, and the resulting layout request makes the header run relayout through its event
// filter.
void ChatCompactHeaderIdentity::rebuild(bool masked) {
    const ChatHeaderInputs &in = _d->inputs;
    const KavelinTheme theme = kavelinThemeOf(this);
    auto clear = [](QWidget *line) {
        while (QLayoutItem *item = line->layout()->takeAt(0)) {
            // Spacers and stretches have no widget. A real widget is hidden at once so that it
            // does not show beside its replacement, and deleted later in case one of its own
            // events is still running. The layout item belongs to the caller after takeAt, hence
            // the delete below.
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
    };
    // Title line.
    clear(_titleLine);
    // The old button is already on its way to deletion, and under masking none replaces it, so the
    // pointer must not keep naming it.
    _invoice = nullptr;
    auto *title = static_cast<QHBoxLayout *>(_titleLine->layout());
    // Two values are needed: the resolved reference, which the copy button puts on the clipboard,
    // and the given reference after masking, which is displayed. The resolver also receives the
    // title, so a button can appear when no separate reference is shown.
    const auto reference = resolveHeaderInvoiceReference(in.invoiceReference.value_or(QString()), in.title);
    const QString shownReference = maskSensitiveNumber(in.invoiceReference.value_or(QString()), masked);
    if (!masked && reference) {
        _invoice = new ChatHeaderInvoiceCopy(*reference, _titleLine);
        title->addWidget(_invoice);
        title->addSpacing(4);
    }
    const QString nameText = shownReference.isEmpty() ? in.title : in.title + QStringLiteral("  ") + shownReference;
    auto *name = new chat_header::ElidedText(nameText, _titleLine);
    name->setObjectName(QStringLiteral("chat-header-full-name"));
    QFont nameFont = theme.font(KavelinTextRole::titleSmall, 600);
    // A missing or blank full name falls back to the title. The value is dereferenced only in the
    // other branch, where a text that is not blank proves it is present.
    name->setFont(nameFont);
    // The full name serves accessibility only: no tooltip opens on hover.
    name->setAccessibleDescription(in.fullName.value_or(QString()).trimmed().isEmpty() ? in.title : *in.fullName);
    _name = name;
    title->addWidget(name);
    if (_d->ownerBadge) {
        title->addSpacing(3);
        title->addWidget(new ConversationTileIconView(ConversationTileIcon::verified, QColor(0x2F, 0x8F, 0xD8), 13, _titleLine));
    }
    const QString age = in.contactAgeLabel.value_or(QString()).trimmed();
    if (!age.isEmpty()) {
        auto *ageLabel = new QLabel(age, _titleLine);
        ageLabel->setObjectName(QStringLiteral("chat_header_age"));
        QFont f = chat_header::smallBody(this);
        f.setPixelSize(std::max(9, f.pixelSize() - 1));
        ageLabel->setFont(f);
        title->addSpacing(4);
        title->addWidget(ageLabel);
    }
    // Takes the width left over, so that name, badge and age stay together at the left.
    title->addStretch(1);

    // Second line.
    clear(_secondLine);
    auto *second = static_cast<QHBoxLayout *>(_secondLine->layout());
    if (in.isMessenger) {
        if (QWidget *strip = chat_header::labelStrip(in.labels, in.showEmptyLabelChip, theme.scheme.primary, 100)) {
            strip->setParent(_secondLine);
            second->addWidget(strip);
            second->addSpacing(5);
        }
    }
    if (_d->online) {
        class Dot final : public QWidget {
        public:
            explicit Dot(QWidget *p) : QWidget(p) { setFixedSize(6, 6); }

        protected:
            void paintEvent(QPaintEvent *) override {
                QPainter p(this);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0x22, 0xC5, 0x5E));
                p.drawEllipse(rect());
            }
        };
        auto *dot = new Dot(_secondLine);
        dot->setObjectName(QStringLiteral("chat_header_online_dot"));
        second->addWidget(dot, 0, Qt::AlignVCenter);
        second->addSpacing(4);
    }
    // The phone is masked before it reaches the line, so its measuring and painting work on the
    // displayed text. Without a phone the copy callback is withheld too.
    QFont lineFont = chat_header::smallBody(this);
    _contact = new ChatHeaderContactLine(_d->presence, maskSensitiveNumber(_d->phone, masked), _d->country, lineFont,
                                         _d->phone.isEmpty() ? std::function<void()>() : in.onCopyPhone, _secondLine);
    _contact->setObjectName(QStringLiteral("chat_header_phone"));
    second->addWidget(_contact, 1);
}

// A tap counts on release and only inside the identity, so sliding off before letting go cancels
// it. Without a handler the event takes the default path to the parent.
void ChatCompactHeaderIdentity::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _d->inputs.onIdentityTap) {
        _d->inputs.onIdentityTap();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// --- actions block ---

namespace chat_header {
class CloseButton final : public QAbstractButton {
public:
    CloseButton(std::function<void()> onClose, QWidget *parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("chat_header_close"));
        setToolTip(QStringLiteral("Fermer le chat"));
        setAccessibleName(QStringLiteral("Fermer le chat"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(32, 32);
        // The callback is copied into the connection and may be empty, in which case a click does
        // nothing.
        connect(this, &QAbstractButton::clicked, this, [onClose]() {
            if (onClose) onClose();
        });
    }

    // In the options sheet the button says what it closes beside its icon: alone among the
    // sheet's rows, a bare cross read as closing the sheet.
    void setLabelled(bool labelled) {
        if (_labelled == labelled) return;
        _labelled = labelled;
        // The labelled width is the 32 pixel icon cell, a gap of 6, the text and 12 at the end: a
        // text of 100 gives 150. It is measured with labelFont, the font paintEvent draws with.
        setFixedSize(labelled ? 32 + 6 + int(std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(text()))) + 12 : 32, 32);
        update();
    }
    bool labelled() const { return _labelled; }
    QString text() const { return QStringLiteral("Fermer le chat"); }

protected:
    QFont labelFont() const {
        QFont f = font();
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        return f;
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavelinTheme theme = kavelinThemeOf(this);
        // The icon is about 18 pixels, and with 3 of padding the box is about 24, centred in the
        // first 32. Its place is the same with and without the label. Labelled, the box stretches
        // into a pill with equal margins on both sides, and the text starts at about 32.
        const double icon = 29.04 * 0.62;
        const QRectF box(QPointF(16 - icon / 2 - 3, height() / 2.0 - icon / 2 - 3), QSizeF(icon + 6, icon + 6));
        QPainterPath path;
        if (_labelled) path.addRoundedRect(QRectF(box.topLeft(), QSizeF(width() - 2 * box.left(), box.height())),
                                           box.height() / 2, box.height() / 2);
        else path.addRoundedRect(box, 0.72 * icon / 1.6, 0.72 * icon / 1.6);
        p.fillPath(path, colors::withOpacity(theme.scheme.onSurface, 0.06));
        p.setPen(QPen(colors::withOpacity(theme.scheme.onSurface, 0.12), 0.8));
        p.drawPath(path);
        ConversationTileIcons::paint(p, ConversationTileIcon::close, box.adjusted(3, 3, -3, -3), theme.scheme.onSurface);
        if (!_labelled) return;
        p.setFont(labelFont());
        p.setPen(theme.scheme.onSurface);
        p.drawText(QRectF(box.right() + 4, 0, width() - box.right() - 4, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    bool _labelled = false;
};
} // namespace chat_header

// The given widgets become children of the row through its layout, in their list order, with the
// close button last. The row sits in a scroller, so a block narrower than its content can still be
// dragged.
ChatHeaderActions::ChatHeaderActions(QList<QWidget *> actions, bool showClose, std::function<void()> onClose,
                                     QWidget *parent)
    : QWidget(parent), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("chat_header_actions"));
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (QWidget *action : _actions) layout->addWidget(action);
    if (showClose) {
        _close = new chat_header::CloseButton(std::move(onClose), row);
        layout->addWidget(_close);
    }
    row->adjustSize();
    _row = row;
    auto *scroll = chat_header::horizontalScroller(row, QStringLiteral("chat_header_actions_viewport"));
    scroll->setFixedHeight(std::max(32, row->sizeHint().height()));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The maximum width doubles as the statement of how much the actions need: relayout reads
    // maximumWidth instead of a size hint. Each change of the row's content must therefore update
    // it.
    setMaximumWidth(row->sizeHint().width() + 2);
    row->installEventFilter(this);
}

bool ChatHeaderActions::eventFilter(QObject *watched, QEvent *event) {
    // The row fits its content as actions fill in later; the block's width follows, so the
    // header lays the actions out whole again (the close button stayed cut off otherwise).
    if (watched == _row && event->type() == QEvent::Resize && maximumWidth() != _row->width() + 2) {
        // The comparison above stops repeats: a resize that leaves the limit correct emits
        // nothing, so the relayout it triggers cannot loop back here.
        setMaximumWidth(_row->width() + 2);
        emit widthChanged();
    }
    return QWidget::eventFilter(watched, event);
}

// Does nothing without a close button or when the state is unchanged. The limit is also set
// directly because Qt holds back the resize event of a hidden widget until it is shown, and the
// event filter would then be late.
void ChatHeaderActions::setInSheet(bool inSheet) {
    auto *close = static_cast<chat_header::CloseButton *>(_close);
    if (!close || close->labelled() == inSheet) return;
    close->setLabelled(inSheet);
    _row->adjustSize();
    setMaximumWidth(_row->sizeHint().width() + 2);
}

// --- header ---

ChatHeader::ChatHeader(ChatHeaderInputs inputs, QWidget *parent) : QWidget(parent), _inputs(std::move(inputs)) {
    // The order matters at the end: relayout uses the identity, the options button, the toolbar
    // and the actions block without testing them, so it is called once all of them exist.
    setObjectName(QStringLiteral("chat_compact_header"));
    setMinimumHeight(60);
    if (_inputs.onBack) {
        KavelinCompactHeaderActionButton::Options back;
        back.tooltip = QStringLiteral("Retour");
        back.icon = ConversationTileIcon::arrowBack;
        back.onPressed = _inputs.onBack;
        back.controlId = QStringLiteral("chat_header_back");
        _back = new KavelinCompactHeaderActionButton(back, this);
    }
    _identity = new ChatCompactHeaderIdentity(_inputs, this);
    // A title line rebuilt (masking, a font arriving) may need another width.
    _identity->installEventFilter(this);
    KavelinCompactHeaderActionButton::Options more;
    more.tooltip = QStringLiteral("Options de conversation");
    more.icon = ConversationTileIcon::moreVertical;
    more.onPressed = [this]() { openOptions(); };
    more.controlId = QStringLiteral("chat_header_options_toggle");
    _options = new KavelinCompactHeaderActionButton(more, this);
    _options->setProperty("elementKey", QStringLiteral("chat_header_options_toggle"));

    _toolbar = new QWidget(this);
    _toolbar->setObjectName(QStringLiteral("chat_header_toolbar"));
    // The controls keep their own size inside this widget, which clips them when the actions leave
    // less room.
    _controlsViewport = new QWidget(_toolbar);
    _controlsViewport->setObjectName(QStringLiteral("chat_header_controls_viewport"));
    if (_inputs.controls) {
        _controls = _inputs.controls;
        _controls->setParent(_controlsViewport);
    }
    // Closing the conversation from the sheet closes the sheet first.
    QPointer<ChatHeader> self(this);
    std::function<void()> onClose;
    if (_inputs.onClose)
        onClose = [self, close = _inputs.onClose]() {
            if (self) self->closeOptionsSheet();
            close();
        };
    _actionsBlock = new ChatHeaderActions(_inputs.actions, _inputs.showCloseButton, std::move(onClose), _toolbar);
    connect(_actionsBlock, &ChatHeaderActions::widthChanged, this, [this]() { relayout(); });
    relayout();
}

ChatHeader::~ChatHeader() {
    // Must come before the sheet is closed. Closing can resume the coroutine waiting in
    // openOptions while its QPointer to this header is still set, since QPointers are cleared
    // later in destruction. The flag is what makes it stop there instead of laying out a header
    // being torn down.
    _closing = true;
    _longPress.cancel();
    // A sheet left open would outlive the conversation it acts on.
    closeOptionsSheet();
}

void ChatHeader::closeOptionsSheet() {
    // Two tests for two cases: no sheet was opened yet, or the shared pointer exists but its sheet
    // is not built or already destroyed.
    if (_sheet && *_sheet) closeKavelinPopup(_sheet->data());
}

void ChatHeader::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // The conversation left the screen (closed, or another one shown): its sheet goes with it.
    // A minimised window hides nothing of its own.
    if (!event->spontaneous()) closeOptionsSheet();
}

bool ChatHeader::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _identity && event->type() == QEvent::LayoutRequest && !_closing) relayout();
    return QWidget::eventFilter(watched, event);
}

void ChatHeader::setTouchPlatform(bool touch) {
    _touch = touch;
    relayout();
}

QSize ChatHeader::sizeHint() const {
    return {900, std::max(60, _identity->sizeHint().height())};
}

QSize ChatHeader::minimumSizeHint() const {
    return {120, std::max(60, _identity->minimumSizeHint().height())};
}

void ChatHeader::resizeEvent(QResizeEvent *) {
    relayout();
}

// Example at 1000 with a back button, no controls and 300 of actions: x is 36, the identity's
// share 285 and the room 667, so all fits. A title needing 400 takes 115 of the 367 spare. With
// 700 of actions the room is 33 short and the identity yields down to 252, if the floor allows it.
void ChatHeader::relayout() {
    const int w = width();
    const int h = std::max(height(), 60);
    _wide = chatHeaderIsWide(w, _touch);
    int x = 0;
    if (_back) {
        _back->setGeometry(x + 3, (h - 30) / 2, 30, 30);
        x += 36;
    }
    int identityWidth = int(chatHeaderIdentityWidth(w, _wide, bool(_back)));
    // The actions keep their whole width, the close button last among them: the identity gives
    // way first, down to a floor; when they still do not fit, they move to the options sheet.
    // While the sheet holds them, the decision taken before it opened stands.
    if (_wide && _actionsBlock->parentWidget() == _toolbar) {
        // Controls count for 48 pixels here, the least the toolbar reserves for them. Their full
        // width matters only when a long title asks for more, further down.
        const int need = _actionsBlock->maximumWidth() + (_controls ? 48 : 0);
        const int room = w - x - 6 - identityWidth - 6;
        if (room < need) {
            identityWidth = std::max(kMinWideIdentityWidth, identityWidth - (need - room));
        } else if (const int title = _identity->titleWidthHint(); title > identityWidth) {
            // A title line longer than its share (a name with its invoice reference) takes the
            // free room the actions and the screen's controls leave, never theirs.
            const int controls = _controls ? _controls->sizeHint().width() + 4 : 0;
            const int spare = room - std::max(need, _actionsBlock->maximumWidth() + controls);
            if (spare > 0) identityWidth += std::min(title - identityWidth, spare);
        }
        // Computed again with the adjusted identity: if the floor stopped it from yielding enough,
        // the actions still do not fit. The result is a member because it must outlive this call
        // while the sheet has the actions.
        _actionsOverflow = w - x - 6 - identityWidth - 6 < need;
    }
    // Falls back to the narrow form at a wide size. The identity's width is computed afresh, since
    // the narrow formula leaves room for the options button alone.
    if (_wide && _actionsOverflow) {
        _wide = false;
        identityWidth = int(chatHeaderIdentityWidth(w, false, bool(_back)));
    }
    _identity->setGeometry(x + 6, 0, std::max(0, identityWidth), h);
    x += 6 + identityWidth;
    if (_wide) {
        _options->hide();
        // While the sheet is open its views are borrowed, so the toolbar is left as it was.
        // openOptions calls relayout again after they return.
        if (!_sheetOpen && _actionsBlock->parentWidget() == _toolbar) {
            _toolbar->show();
            _actionsBlock->show();
            const int toolbarWidth = std::max(0, w - x - 6);
            _toolbar->setGeometry(x, 0, toolbarWidth, h);
            // The actions are set against the right end and the controls get what lies before
            // them, less 4. In a toolbar of 667 with 300 of actions, these start at 367 and the
            // controls' viewport is 363 wide.
            const int actionsMax = _controls ? std::max(0, toolbarWidth - 48) : toolbarWidth;
            const int actionsWidth = std::min(actionsMax, _actionsBlock->maximumWidth());
            _actionsBlock->setGeometry(toolbarWidth - actionsWidth, (h - 32) / 2, actionsWidth, 32);
            if (_controls) {
                _controlsViewport->setGeometry(0, 0, std::max(0, toolbarWidth - actionsWidth - 4), h);
                _controls->setGeometry(0, (h - _controls->sizeHint().height()) / 2, _controls->sizeHint().width(),
                                       _controls->sizeHint().height());
                _controlsViewport->show();
                _controls->show();
            } else {
                _controlsViewport->hide();
            }
        }
    } else {
        _toolbar->hide();
        _options->show();
        _options->setGeometry(w - 36, (h - 30) / 2, 30, 30);
    }
    update();
}

void ChatHeader::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const KavelinTheme theme = kavelinThemeOf(this);
    // Draws the separator on the bottom row of pixels, in the theme's divider colour when the
    // scheme has no valid outline colour.
    p.setPen(QPen(colors::withOpacity(theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : theme.divider, 0.6), 1));
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

void ChatHeader::mousePressEvent(QMouseEvent *event) {
    const QPoint at = event->globalPosition().toPoint();
    // The secondary button alone: a press of both is no right click.
    if (event->button() == Qt::RightButton && event->buttons() == Qt::RightButton && _inputs.onContextMenu) {
        _inputs.onContextMenu(at);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // The timer can fire after the header is destroyed, so the callback holds a QPointer and
        // the press position by value. A release reaching the header cancels it. With no context
        // menu set for long presses, holding opens the options.
        QPointer<ChatHeader> self(this);
        Clock &clock = _inputs.clock ? *_inputs.clock : Clock::shared();
        _longPress = clock.singleShot(500'000, [self, at]() {
            if (!self) return;
            if (self->_inputs.onContextMenu && self->_inputs.contextMenuOnLongPress) self->_inputs.onContextMenu(at);
            else self->openOptions();
        });
    }
    QWidget::mousePressEvent(event);
}

void ChatHeader::mouseReleaseEvent(QMouseEvent *event) {
    _longPress.cancel();
    QWidget::mouseReleaseEvent(event);
}

void ChatHeader::openOptions() {
    // A host with its own options view replaces the sheet altogether. In that case nothing is lent
    // and _sheetOpen stays false.
    if (_inputs.onOpenOptions) {
        _inputs.onOpenOptions();
        return;
    }
    if (_sheetOpen) return;
    _sheetOpen = true;
    // Each opening gets a fresh holder, which the sheet's builder fills. Until then
    // closeOptionsSheet finds it empty and does nothing.
    _sheet = std::make_shared<QPointer<QWidget>>();
    QPointer<ChatHeader> self(this);
    // The header is passed as an argument, not captured: a coroutine copies its parameters into
    // its frame, whereas captures live in the lambda object, which is gone when this function
    // returns.
    auto run = [](QPointer<ChatHeader> header) -> Task<void> {
        auto sheet = showChatCompactHeaderOptions(header, header->_actionsBlock, header->_controls, header->_sheet);
        co_await std::move(sheet);
        // The wait may end because the header is being destroyed. Past this test, _sheetOpen is
        // cleared before relayout, which would otherwise refuse to place the toolbar. The views
        // come back hidden and are shown explicitly, so that they appear with the toolbar later
        // even if the header is narrow now.
        if (!header || header->_closing) co_return;
        header->_sheetOpen = false;
        header->relayout();
        header->_actionsBlock->show();
        if (header->_controls) header->_controls->show();
    };
    auto task = run(self);
    (void)task;
}

namespace chat_header {
// The sheet's root: before anything inside it is destroyed, the views lent to it go home.
class LentViewsHolder final : public QWidget {
public:
    struct Loan {
        QPointer<QWidget> view;
        QPointer<QWidget> home;
    };
    explicit LentViewsHolder(QList<Loan> loans) : _loans(std::move(loans)) {}
    // This body runs before QWidget's destructor deletes the children, which is the last moment to
    // take a lent view out. Views already returned are no longer descendants and are skipped. A
    // view whose home has died is detached and deleted, as no other parent would do it.
    ~LentViewsHolder() override {
        for (const Loan &loan : _loans) {
            if (!loan.view || !isAncestorOf(loan.view)) continue;
            loan.view->hide();
            loan.view->setParent(loan.home);
            if (!loan.home) loan.view->deleteLater();
        }
    }

private:
    QList<Loan> _loans;
};
} // namespace chat_header

Task<void> showChatCompactHeaderOptions(QWidget *context, QWidget *actions, QWidget *controls,
                                        std::shared_ptr<QPointer<QWidget>> openSheet) {
    // Everything used after the wait is held by QPointer, since header and views can die while the
    // sheet is open. The homes are noted now because the builder changes the parents.
    const QPointer<QWidget> actionsView(actions);
    const QPointer<QWidget> controlsView(controls);
    const QPointer<QWidget> actionsHome(actions ? actions->parentWidget() : nullptr);
    const QPointer<QWidget> controlsHome(controls ? controls->parentWidget() : nullptr);
    const QPointer<ChatHeaderActions> headerActions = qobject_cast<ChatHeaderActions *>(actions);
    // Done before the sheet is built, so that the content is measured with the wider, labelled
    // close button.
    if (headerActions) headerActions->setInSheet(true);
    KavelinSheetOptions options;
    options.isScrollControlled = true;
    options.showDragHandle = true;
    options.useSafeArea = true;
    // At most 640 wide and 70% of the window's height: 560 for a window of 800.
    if (context && context->window()) options.constraints = QSize(640, int(context->window()->height() * 0.7));
    // An opaque sheet: without its own surface, the composer under it showed through and the
    // sheet seemed drawn beneath it.
    options.backgroundColor = kavelinThemeOf(context).scheme.surfaceContainerHigh;
    KavelinPopupBuilder builder = [actionsView, controlsView, actionsHome, controlsHome, openSheet](QWidget *sheetContext) -> QWidget * {
        auto *holder = new chat_header::LentViewsHolder({{actionsView, actionsHome}, {controlsView, controlsHome}});
        holder->setObjectName(QStringLiteral("chat_header_options_sheet_root"));
        if (openSheet) *openSheet = holder;
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(12, 4, 12, 12);
        column->setSpacing(0);
        auto *titleRow = new QHBoxLayout;
        auto *title = new QLabel(QStringLiteral("Options de conversation"));
        QFont f = title->font();
        f.setPixelSize(15);
        f.setWeight(QFont::Bold);
        title->setFont(f);
        // The look's text colour on the look's sheet surface.
        QPalette titleColours = title->palette();
        titleColours.setColor(QPalette::WindowText, kavelinThemeOf(sheetContext).scheme.onSurface);
        title->setPalette(titleColours);
        titleRow->addWidget(title, 1);
        KavelinCompactHeaderActionButton::Options close;
        close.tooltip = QStringLiteral("Fermer");
        close.icon = ConversationTileIcon::close;
        close.controlId = QStringLiteral("chat_header_options_close");
        // The close action needs the button's own address to find its popup, so the button is
        // created first and receives its completed options afterwards.
        auto *closeButton = new KavelinCompactHeaderActionButton(close);
        close.onPressed = [closeButton]() { closeKavelinPopup(closeButton); };
        closeButton->setOptions(close);
        titleRow->addWidget(closeButton);
        column->addLayout(titleRow);
        column->addSpacing(8);
        if (controlsView) {
            auto *scroll = chat_header::horizontalScroller(controlsView, QStringLiteral("chat_header_options_controls"),
                                                          controlsView->sizeHint().height() + 4);
            // Qt hides a widget when its parent changes, so both lent views must be shown again
            // after moving into the sheet.
            controlsView->show();
            column->addWidget(scroll);
            column->addSpacing(8);
        }
        if (actionsView) {
            actionsView->setParent(content);
            actionsView->show();
            column->addWidget(actionsView);
        }
        auto *outer = chat_header::horizontalScroller(content, QStringLiteral("chat_header_options_sheet"));
        // The content now follows the scroller's width and scrolls vertically. This also silences
        // the FitContent filter installed by horizontalScroller, which would pull the content back
        // to its size hint.
        outer->setWidgetResizable(true);
        outer->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        ChatListScrollBarStyle::install(outer->verticalScrollBar());
        // A short sheet keeps its full height, and a tall one asks for no more than 600 and
        // scrolls the rest: 250 stays 250, 900 becomes 600.
        outer->setMinimumHeight(std::min(content->sizeHint().height(), 600));
        holderLayout->addWidget(outer);
        return holder;
    };
    auto shown = showKavelinModalBottomSheet(context, builder, options);
    co_await std::move(shown);
    // The sheet may be destroyed later: the lent views go home now.
    const std::pair<QPointer<QWidget>, QPointer<QWidget>> loans[] = {{actionsView, actionsHome}, {controlsView, controlsHome}};
    // Skips views that are gone or already back. One whose home is gone is left in the sheet,
    // where LentViewsHolder disposes of it.
    for (const auto &[view, home] : loans) {
        if (!view || !home || view->parentWidget() == home) continue;
        view->hide();
        view->setParent(home);
    }
    // Last, once the block is back in the toolbar: the close button returns to its bare cross and
    // the maximum width to what relayout expects in the header.
    if (headerActions) headerActions->setInSheet(false);
}

} // namespace kavelin::message
