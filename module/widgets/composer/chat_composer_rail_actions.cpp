/*
 * Builds the chat page's rail buttons and draws their icons as line art. A plain action is a rail
 * button that calls its callback; a quick-reply action awaits an asynchronous dispatch and keeps
 * itself disabled until the answer is in. Builders that take a conversation wrap their button in a
 * commercial-tool gate keyed by a tool name, and the others return the bare button. The widgets
 * are created without a parent, so the caller owns the result until it places it. The icon
 * functions share one signature, which lets them be passed as values.
 */
#include "composer/chat_composer_rail_actions.h"

#include "chat_models/quick_reply_rules.h"
#include "composer/chat_composer_action_rail.h"
#include "composer/workspace_commercial_tool.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace kavelin::message {

using namespace kavelin::widgets;

namespace rail_icons {

// The shared stroke of the rail icons. Their offsets are mostly fixed distances meant for a box of
// about 20 x 20, so a much smaller or larger box distorts them rather than scaling them.
QPen line(const QColor &color) {
    QPen pen(color, 1.7);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void globe(QPainter &p, const QRectF &b, const QColor &c) {
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    const QRectF r = b.adjusted(2, 2, -2, -2);
    p.drawEllipse(r);
    // The meridian: in a 20-wide box the circle is 16 wide and this ellipse 7.04, centred on the
    // same point.
    p.drawEllipse(QRectF(r.center().x() - r.width() * 0.22, r.top(), r.width() * 0.44, r.height()));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

void globeSearch(QPainter &p, const QRectF &b, const QColor &c) {
    // Must come first: globe() also leaves the pen and the empty brush that the lens and handle
    // below rely on. In a 20 x 20 box the globe gets 15.6, the lens spans 11 to 17 and the handle
    // runs from 16.2 to the corner.
    globe(p, QRectF(b.left(), b.top(), b.width() * 0.78, b.height() * 0.78), c);
    p.drawEllipse(QRectF(b.right() - 9, b.bottom() - 9, 6, 6));
    p.drawLine(QPointF(b.right() - 3.8, b.bottom() - 3.8), QPointF(b.right(), b.bottom()));
}

void banknotes(QPainter &p, const QRectF &b, const QColor &c) {
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    // In a 20 x 20 box the note spans 5 to 15 vertically, which leaves room above it for the edge
    // of a second note at 2.5.
    const QRectF note(b.left() + 1, b.top() + 5, b.width() - 2, b.height() - 10);
    p.drawRoundedRect(note, 2, 2);
    p.drawEllipse(note.center(), 2.6, 2.6);
    p.drawLine(QPointF(note.left() + 2, note.top() - 2.5), QPointF(note.right() - 2, note.top() - 2.5));
}

void priceTag(QPainter &p, const QRectF &b, const QColor &c) {
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath tag;
    // Starts at the left end of the slanted corner and goes clockwise; closeSubpath() draws the
    // last side back to this point.
    tag.moveTo(b.left() + 2, b.top() + 9);
    tag.lineTo(b.left() + 9, b.top() + 2);
    tag.lineTo(b.right() - 2, b.top() + 2);
    tag.lineTo(b.right() - 2, b.top() + 11);
    tag.lineTo(b.left() + 11, b.bottom() - 2);
    tag.closeSubpath();
    p.drawPath(tag);
    p.drawEllipse(QPointF(b.right() - 6, b.top() + 6), 1.5, 1.5);
}

void receipt(QPainter &p, const QRectF &b, const QColor &c) {
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    const QRectF r = b.adjusted(4, 1, -4, -1);
    p.drawRect(r);
    // Three text lines, 4.2 apart. In a 20-high box the sheet runs from 1 to 19 and the lines fall
    // at 5.2, 9.4 and 13.6.
    for (int i = 1; i <= 3; ++i) p.drawLine(QPointF(r.left() + 3, r.top() + i * 4.2), QPointF(r.right() - 3, r.top() + i * 4.2));
}

void campaign(QPainter &p, const QRectF &b, const QColor &c) {
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath horn;
    // Traced clockwise from the narrow end at the left; the two slanted sides open towards the
    // right edge.
    horn.moveTo(b.left() + 2, b.top() + 8);
    horn.lineTo(b.left() + 7, b.top() + 8);
    horn.lineTo(b.right() - 5, b.top() + 3);
    horn.lineTo(b.right() - 5, b.bottom() - 3);
    horn.lineTo(b.left() + 7, b.bottom() - 8);
    horn.lineTo(b.left() + 2, b.bottom() - 8);
    horn.closeSubpath();
    p.drawPath(horn);
    p.drawLine(QPointF(b.right() - 2, b.center().y() - 2), QPointF(b.right(), b.center().y() - 3));
}

void supportAgent(QPainter &p, const QRectF &b, const QColor &c) {
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(b.center().x(), b.top() + 7), 4, 4);
    p.drawArc(QRectF(b.left() + 3, b.top() + 1, b.width() - 6, 13), 0, 180 * 16);
    // Angles are in sixteenths of a degree, so this is the upper half of the ellipse. In a 20-high
    // box its rectangle runs from 13 to 25, past the bottom, but the drawn half ends at 19.
    p.drawArc(QRectF(b.left() + 3, b.center().y() + 3, b.width() - 6, 12), 0, 180 * 16);
}

} // namespace rail_icons

namespace rail_actions_detail {

// The painted icon or, while busy, a quarter ring.
class QuickReplyIcon final : public QWidget {
public:
    QuickReplyIcon(ChatComposerQuickReplyAction *owner, QzGlassButton *button, bool globeIcon)
        : QWidget(owner), _owner(owner), _button(button), _globe(globeIcon) {
        // The icon covers the whole button, so without this it would take the clicks meant for the
        // button beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Read at each paint, so the icon follows the button's current state, including the
        // disabled look during a dispatch.
        const QColor color = _button ? _button->resolvedColors().foreground : theme::kavelinThemeOf(this).scheme.primary;
        if (_owner && _owner->busy()) {
            QPen pen(color, 2);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            // Starts at twelve o'clock; the negative span runs 270 degrees clockwise and leaves
            // the upper left quarter open. The ring does not turn: it is the same in each busy
            // paint.
            p.drawArc(QRectF(width() / 2.0 - 9, height() / 2.0 - 9, 18, 18), 90 * 16, -270 * 16);
            return;
        }
        const QRectF box(width() / 2.0 - 10, height() / 2.0 - 10, 20, 20);
        if (_globe) rail_icons::globe(p, box, color);
        else rail_icons::supportAgent(p, box, color);
    }

private:
    QPointer<ChatComposerQuickReplyAction> _owner;
    QPointer<QzGlassButton> _button;
    bool _globe;
};

// Puts `child` behind the gate for `tool` in this conversation. The caller must place the returned
// wrapper, not the button inside it.
QWidget *gated(const QString &conversationId, const QString &tool, QWidget *child, supabase::SupabaseClient *backend) {
    return new WorkspaceCommercialTool(conversationId, tool, child, backend);
}

} // namespace rail_actions_detail

ChatComposerQuickReplyAction::ChatComposerQuickReplyAction(QString shortcut, QString label, QString failureText, Dispatch dispatch,
                                                           std::function<void(QString)> showFailure, bool globeIcon,
                                                           QWidget *parent)
    : QWidget(parent), _shortcut(std::move(shortcut)), _label(std::move(label)), _failureText(std::move(failureText)),
      _dispatch(std::move(dispatch)), _showFailure(std::move(showFailure)) {
    setFixedSize(42, 42);
    _button = new QzGlassButton(QString(), QzGlassButtonTone::primary, this);
    _button->setObjectName(QStringLiteral("chat_composer_quick_reply_button"));
    _button->setPadding(QMargins(10, 10, 10, 10));
    _button->setMinimumButtonSize(QSize(42, 42));
    _button->setGeometry(0, 0, 42, 42);
    _button->setAccessibleName(_label);
    _button->setToolTip(_label);
    // Created after the button so that it is stacked above it; both fill the same 42 x 42 square.
    auto *icon = new rail_actions_detail::QuickReplyIcon(this, _button, globeIcon);
    icon->setGeometry(0, 0, 42, 42);
    connect(_button, &QAbstractButton::clicked, this, [this]() { dispatchQuickReply(); });
}

// One run goes from busy to the awaited dispatch, then to the failure text if needed, idle again
// and finished(). An empty dispatch counts as not sent. If the widget dies during the wait,
// neither the failure text nor the signal follows.
Task<void> ChatComposerQuickReplyAction::dispatchQuickReply() {
    if (_busy) co_return;
    QPointer<ChatComposerQuickReplyAction> self(this);
    // Set before the first suspension, so a second call made while the dispatch is pending returns
    // at the check above. Disabling the button covers clicks alone, not direct calls.
    _busy = true;
    _button->setEnabled(false);
    update();
    bool sent = false;
    try {
        const QString normalized = QuickRepliesSupport::normalizeShortcut(_shortcut);
        // This copy lives in the coroutine's frame. If the callable is a coroutine lambda, its
        // captures stay alive through the wait even when the widget and its _dispatch are gone.
        const Dispatch dispatch = _dispatch;
        if (dispatch) {
            Task<bool> dispatching = dispatch(normalized);
            sent = co_await std::move(dispatching);
        }
    } catch (...) {
        // An exception from normalizing, from starting the dispatch or from awaiting it ends as an
        // ordinary failure, so the button is released below instead of staying disabled.
        sent = false;
    }
    // From here on members are used again, which is valid only if the widget outlived the wait.
    if (!self) co_return;
    // Runs while still busy, so a retry started directly from this callback is ignored.
    if (!sent && _showFailure) _showFailure(_failureText);
    _busy = false;
    _button->setEnabled(true);
    update();
    // Emitted last: a connected handler finds the action idle and may start the next dispatch at
    // once.
    emit finished(sent);
}

namespace chat_composer_rail_actions {

QWidget *buildCountrySequenceAction(const QString &conversationId, supabase::SupabaseClient *backend, std::function<void()> open) {
    auto *action = new ChatComposerRailAction(QStringLiteral("Galbern - sequence pays"), rail_icons::globeSearch, std::move(open));
    return rail_actions_detail::gated(conversationId, QStringLiteral("country_sequence"), action, backend);
}

QWidget *buildPaymentOptionsAction(const QString &conversationId, supabase::SupabaseClient *backend, std::function<void()> open,
                                   std::function<void()> openCountries) {
    // The long-press argument is a wrapper and so never empty: the button counts as having a long
    // press even when openCountries is empty, and holding it then does nothing. The press position
    // is dropped because openCountries takes none.
    auto *action = new ChatComposerRailAction(QStringLiteral("Moyens de paiement"), rail_icons::banknotes, std::move(open),
                                              [openCountries = std::move(openCountries)](QPointF) {
                                                  if (openCountries) openCountries();
                                              });
    return rail_actions_detail::gated(conversationId, QStringLiteral("payment_options"), action, backend);
}

QWidget *buildOmbrevoAction(const QString &conversationId, supabase::SupabaseClient *backend, std::function<void()> open,
                            std::function<void(QPointF)> openQuick) {
    auto *action = new ChatComposerRailAction(QStringLiteral("Ombrevo"), rail_icons::priceTag, std::move(open),
                                              [openQuick = std::move(openQuick)](QPointF at) {
                                                  // Passes on the global press position, so the
                                                  // callback can place what it opens at that point.
                                                  if (openQuick) openQuick(at);
                                              });
    return rail_actions_detail::gated(conversationId, QStringLiteral("ombrevo"), action, backend);
}

// Takes no conversation and has no gate, so the button does not depend on a configured tool.
QWidget *buildPendingPaymentAction(std::function<void()> open) {
    return new ChatComposerRailAction(QStringLiteral("Queue Form — Formulaires en attente"), rail_icons::receipt, std::move(open));
}

QWidget *buildMirlakAction(std::function<void()> open) {
    return new ChatComposerRailAction(QStringLiteral("Mirlak"), rail_icons::campaign, std::move(open));
}

QWidget *buildSupportContactAction(const QString &conversationId, supabase::SupabaseClient *backend,
                                   ChatComposerQuickReplyAction::Dispatch dispatch, std::function<void(QString)> showFailure) {
    // The final false selects the support figure instead of the globe.
    auto *button = new ChatComposerQuickReplyAction(
        QStringLiteral("WhatsAppSupport"), QStringLiteral("Envoyer les informations de contact support"),
        QStringLiteral("Réponse rapide WhatsAppSupport introuvable ou impossible à envoyer."), std::move(dispatch),
        std::move(showFailure), false);
    return rail_actions_detail::gated(conversationId, QStringLiteral("support_contact"), button, backend);
}

QWidget *buildWebAction(const QString &conversationId, supabase::SupabaseClient *backend, const QString &webShortcut,
                        ChatComposerQuickReplyAction::Dispatch dispatch, std::function<void(QString)> showFailure) {
    auto *button = new ChatComposerQuickReplyAction(
        webShortcut, QStringLiteral("Envoyer la reponse rapide Web Kavelin"),
        QStringLiteral("Reponse rapide ") + webShortcut + QStringLiteral(" introuvable ou impossible a envoyer."),
        std::move(dispatch), std::move(showFailure), true);
    return rail_actions_detail::gated(conversationId, QStringLiteral("web"), button, backend);
}

} // namespace chat_composer_rail_actions

} // namespace kavelin::message
