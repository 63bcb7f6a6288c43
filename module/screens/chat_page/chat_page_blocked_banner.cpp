/*
 * Shows the bar for a blocked number and carries out the unblocking, for a whole conversation or
 * for one group member. The banner rebuilds its notice when the content changes and otherwise
 * swaps just the callback behind its button. The actions hold no state: the prompt yields a
 * reason, or nothing on cancel, and the unblock call sends it to the backend function and reports
 * through the callbacks it was given. Widgets and view models that may vanish during a wait are
 * held by QPointer.
 */
#include "chat_page/chat_page_blocked_banner.h"

#include "chat_view_model/chat_view_model.h"
#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/kavelin_notice_close_button.h"
#include "conversation_list/conversation_tile_icons.h"
#include "popups/kavelin_popups.h"
#include "runtime/json/json_lenient.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "ui/overlay_host.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace kavelin::message {

namespace blocked_banner_detail {

// An 18 by 18 block symbol. The error colour is looked up at each paint, so a repaint after a
// theme change uses the new one.
class BlockIcon final : public QWidget {
public:
    explicit BlockIcon(QWidget *parent) : QWidget(parent) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        ConversationTileIcons::paint(painter, ConversationTileIcon::block, QRectF(rect()),
                                     theme::kavelinThemeOf(this).scheme.error);
    }
};

// Turns an exception from the block function into the French tail of the failure notice. An HTTP
// refusal keeps its status, so 403 gives "wa-block-users failed (status 403)"; everything else is
// sorted by failure code.
QString functionFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const supabase::FunctionException &refusal) {
        // A status below 400 is no HTTP refusal, so it leaves the handler and takes the general
        // classification below.
        if (refusal.status >= 400) return QStringLiteral("wa-block-users failed (status %1)").arg(refusal.status);
    } catch (...) {
    }
    // Works from the original pointer, which stays valid after the rethrow above. Codes other than
    // the two tested end in the general refusal sentence.
    const services::SafeSupabaseFailure failure = services::SafeSupabaseFailure::from(error);
    if (failure.code == QLatin1String("timeout")) return QStringLiteral("le serveur n'a pas répondu à temps.");
    if (failure.code == QLatin1String("client_unavailable")) return QStringLiteral("serveur indisponible pour le moment.");
    return QStringLiteral("le serveur a refusé l'action.");
}

} // namespace blocked_banner_detail

namespace bd = blocked_banner_detail;

ChatPageBlockedBanner::ChatPageBlockedBanner(QWidget *parent) : ChatPageNoticeBanner(QStringLiteral("chat_page_blocked_banner"), parent) {
    // A notice of the page goes below the bar, never over it and its "Débloquer".
    setProperty(KavelinFeedbackBoundary::kKeepClearProperty, true);
    // Starts hidden, since a new page has not yet been told of any block.
    hide();
}

namespace {

// A notice already shown keeps clear of the bar as it comes and goes.
void relayoutBlockedBannerOverlays(QWidget *banner) {
    // Tested first so that a window without an overlay host is left alone.
    if (!banner->window()->property("kavelin.overlayHost").isValid()) return;
    if (auto *host = ui::OverlayHost::of(banner)) host->relayout();
}

} // namespace

void ChatPageBlockedBanner::showEvent(QShowEvent *event) {
    // The base handler runs before the relayout, here and on hide, so the overlays are placed
    // after the banner's own handling.
    QWidget::showEvent(event);
    relayoutBlockedBannerOverlays(this);
}

void ChatPageBlockedBanner::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    relayoutBlockedBannerOverlays(this);
}

// Gives none, one or both lines, in this order. A blank reason is left out, so a reason of spaces
// with a time gives just the "Depuis" line.
QStringList ChatPageBlockedBanner::details(const std::optional<QString> &reason, std::optional<Instant> at,
                                           const QTimeZone &zone) {
    QStringList lines;
    if (reason && !reason->trimmed().isEmpty()) lines << reason->trimmed();
    // The instant is converted to the given zone before formatting, and the quotes in the pattern
    // keep "à" as literal text.
    if (at) lines << QStringLiteral("Depuis ") + at->toZone(zone).toString(QStringLiteral("dd/MM 'à' HH:mm"));
    return lines;
}

// Can be called repeatedly with the same values: the notice is rebuilt only when its text, its
// identity or the presence of a button differs.
void ChatPageBlockedBanner::update(bool blocked, const QString &conversationId, std::optional<QString> reason,
                                   std::optional<Instant> at, std::function<void()> unblock, const QTimeZone &zone) {
    if (!blocked) {
        setVisible(false);
        return;
    }
    // What a closed notice is remembered by. A missing reason equals an empty one, while a missing
    // time is an invalid variant and so differs from a time of zero.
    const QVariant identity = QVariantList{QStringLiteral("blocked"), conversationId, reason.value_or(QString()),
                                           at ? QVariant(at->micros()) : QVariant()};
    if (staysClosed(identity)) return;
    const QStringList lines = QStringList{title} + details(reason, at, zone);
    // Two std::function objects cannot be compared, so only whether there is a callback counts;
    // that decides if the button exists.
    const bool same = _notice && lines == _lines && identity == _identity && bool(unblock) == bool(_unblock);
    // Stored before the early return, because the button reads this member when clicked. A fresh
    // callback thus takes effect without a rebuild.
    _unblock = std::move(unblock);
    if (same) return;
    _lines = lines;
    _identity = identity;
    QPointer<ChatPageBlockedBanner> self(this);
    // Deferred to the event loop, so an update set off by the notice's own button does not destroy
    // it while its click handler is running.
    if (_notice) _notice->deleteLater();
    _notice = new KavelinDismissibleNotice(identity, [self, identity](std::function<void()> dismiss) -> QWidget * {
        auto *box = new ChatPageNoticeBox(ChatPageNoticeBox::Tone::error);
        // The notice may call this builder once the banner is gone; it then gets a plain box, as
        // there are no lines or theme to read.
        if (!self) return box;
        const theme::KavelinTheme theme = theme::kavelinThemeOf(self);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        row->addWidget(new bd::BlockIcon(box), 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        for (int i = 0; i < self->_lines.size(); ++i) {
            auto *line = new QLabel(self->_lines.at(i), box);
            line->setTextFormat(Qt::PlainText); // a reason is data, never markup
            line->setWordWrap(true);
            QFont f = line->font();
            f.setPixelSize(i == 0 ? 13 : 12);
            f.setBold(i == 0);
            line->setFont(f);
            line->setStyleSheet(QStringLiteral("color: %1;").arg(theme.scheme.onSurface.name()));
            column->addWidget(line);
        }
        row->addLayout(column, 1);
        if (self->_unblock) {
            auto *button = new widgets::QzGlassButton(QStringLiteral("Débloquer"), widgets::QzGlassButtonTone::primary, box);
            button->setObjectName(QStringLiteral("chat_page_unblock"));
            button->setBaseColor(theme.scheme.error);
            button->setForegroundColor(theme.scheme.onError);
            QPointer<ChatPageBlockedBanner> banner = self;
            // The box is the connection's context, so the link ends with it. The callback is
            // looked up through the banner at click time, not captured.
            QObject::connect(button, &QAbstractButton::clicked, box, [banner]() {
                if (banner && banner->_unblock) banner->_unblock();
            });
            row->addWidget(button, 0, Qt::AlignTop);
        }
        // Passes the captured identity, the one this notice was built for, not the member, which a
        // later update may have replaced.
        self->addCloseButton(row, box, QStringLiteral("chat_page_blocked_close"), identity, dismiss);
        return box;
    }, this);
    _layout->addWidget(_notice);
}

// Keeps two outcomes apart: nothing means the agent backed out, while an empty string means
// confirmed without a reason. A context that is already gone counts as backing out.
Task<std::optional<QString>> ChatUiBlockActions::promptUnblockReason(QPointer<QWidget> context) {
    if (!context) co_return std::nullopt;
    // Shared between the builder, which fills it when the dialog is made, and this coroutine,
    // which reads it after the dialog closes. The inner QPointer turns null if the field is
    // destroyed first.
    auto field = std::make_shared<QPointer<QLineEdit>>();
    KavelinPopupBuilder builder = [field](QWidget *host) -> QWidget * {
        // Text colour is taken from the popup's own surface, which can differ from the page's
        // theme.
        const QColor ink =
            widgets::QzPopupSurface::themeOf(host, widgets::QzPopupSurface::resolveSurfaceColor(host)).scheme.onSurface;
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("chat_unblock_dialog"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(24, 20, 24, 16);
        column->setSpacing(12);
        // Created without a parent; adding it to the layout hands it to the content widget, as
        // with the other widgets here.
        auto *title = new QLabel(QStringLiteral("Débloquer le contact ?"));
        QFont f = title->font();
        f.setPixelSize(17);
        f.setWeight(QFont::Bold);
        title->setFont(f);
        title->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
        column->addWidget(title);
        auto *label = new QLabel(QStringLiteral("Motif (facultatif)"));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
        column->addWidget(label);
        auto *edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("chat_unblock_reason"));
        edit->setMinimumWidth(360);
        *field = edit;
        column->addWidget(edit);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *cancel = new widgets::QzGlassButton(QStringLiteral("Annuler"), widgets::QzGlassButtonTone::surface);
        auto *confirm = new widgets::QzGlassButton(QStringLiteral("Débloquer"), widgets::QzGlassButtonTone::primary);
        cancel->setObjectName(QStringLiteral("chat_unblock_cancel"));
        confirm->setObjectName(QStringLiteral("chat_unblock_confirm"));
        // The value given on closing becomes the dialog's answer: false here, true for the confirm
        // button.
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, [cancel]() { closeKavelinPopup(cancel, false); });
        QObject::connect(confirm, &QAbstractButton::clicked, confirm, [confirm]() { closeKavelinPopup(confirm, true); });
        buttons->addWidget(cancel);
        buttons->addWidget(confirm);
        column->addLayout(buttons);
        return new widgets::QzPopupSurface(content);
    };
    Task<QVariant> showing = showKavelinDialog(context.data(), builder);
    const QVariant answer = co_await std::move(showing);
    // An invalid answer, from a dialog closed without either button, is treated as a cancel.
    if (!answer.isValid() || !answer.toBool()) co_return std::nullopt;
    co_return *field ? (*field)->text().trimmed() : QString();
}

// Asks for the reason, calls the backend function and clears the blocked state only after an
// explicit ok. Each failure sets one text that the last line reports; a cancelled prompt ends
// without a notice.
Task<void> ChatUiBlockActions::handleUnblock(supabase::SupabaseClient *client, QString conversationId, ReasonPrompt prompt,
                                             BlockedState setBlocked, Notice notice) {
    const auto say = [notice](const QString &text) {
        if (notice) notice(text);
    };
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) {
        say(QStringLiteral("Conversation introuvable pour le déblocage."));
        co_return;
    }
    // Starts as an empty reason, not as nothing, so that without a prompt the unblock goes ahead.
    // Only a cancelled prompt leaves it unset.
    std::optional<QString> reason = QString();
    if (prompt) {
        Task<std::optional<QString>> asking = prompt();
        reason = co_await std::move(asking);
    }
    if (!reason) co_return;
    supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
    QString failure;
    try {
        // Thrown inside the try so that a missing client is reported by the same route as a failed
        // call.
        if (!backend) throw std::runtime_error("backend client unavailable");
        supabase::FunctionInvokeOptions options;
        options.body = Json::object();
        options.body["conversation_id"] = id;
        options.body["action"] = "unblock";
        // The field is left out when blank; " erreur " is sent as "erreur".
        if (!reason->trimmed().isEmpty()) options.body["reason"] = reason->trimmed();
        options.timeoutMicros = kCallTimeoutMicros;
        const QString function = QStringLiteral("wa-block-users");
        Task<supabase::FunctionResponse> invoking = backend->functions().invoke(function, options);
        const supabase::FunctionResponse answer = co_await std::move(invoking);
        // Covers an error status that comes back as a response instead of an exception, with the
        // same wording as functionFailure.
        if (answer.status >= 400) {
            failure = QStringLiteral("wa-block-users failed (status %1)").arg(answer.status);
        } else if (answer.data()["ok"].boolean()) {
            // The page's state changes before the notice, so the text does not appear while the
            // page still counts as blocked.
            if (setBlocked) setBlocked(false);
            say(QStringLiteral("Numéro débloqué."));
            co_return;
        } else {
            const json::View error = answer.data()["error"];
            // The function's own code is a short token; anything longer stays off the screen.
            const QString code = error.isString() ? json::lenient::text(error).trimmed() : QString();
            // Built once and reused. "NOT_FOUND" matches and is shown in brackets; an empty code,
            // or one with spaces such as "not found", gives UNKNOWN_ERROR.
            static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9_]{1,64}$"));
            failure = token.match(code).hasMatch() ? QStringLiteral("le serveur a refusé l'action (%1).").arg(code)
                                                   : QStringLiteral("UNKNOWN_ERROR");
        }
    } catch (...) {
        failure = bd::functionFailure(std::current_exception());
    }
    // Reached only on failure, since success has already returned.
    say(QStringLiteral("Déblocage impossible : ") + failure);
}

QString ChatUiBlockActions::memberSuccessText(MemberAction action) {
    return action == MemberAction::block ? QStringLiteral("Membre bloqué. Ses messages sont désormais masqués.")
                                         : QStringLiteral("Membre débloqué.");
}

QString ChatUiBlockActions::memberFailureText(MemberAction action, const QString &error) {
    return (action == MemberAction::block ? QStringLiteral("Blocage impossible : ") : QStringLiteral("Déblocage impossible : ")) +
           error;
}

// Runs one member action and reports its outcome. The view model is tested before the call and not
// used after the wait, so it may vanish meanwhile.
Task<void> ChatUiBlockActions::handleMemberAction(QPointer<ChatViewModel> viewModel, MemberAction action, QString memberId,
                                                  bool mounted, Notice notice) {
    if (!viewModel) co_return;
    // Both calls answer with an optional error: none means success, and any value, even an empty
    // string, is reported as a failure.
    Task<std::optional<QString>> running =
        action == MemberAction::block ? viewModel->blockMember(memberId) : viewModel->unblockMember(memberId);
    const std::optional<QString> error = co_await std::move(running);
    // The flag is a copy from the time of the call and is not refreshed by the wait, so the notice
    // callback must still be callable then.
    if (!mounted || !notice) co_return;
    notice(error ? memberFailureText(action, *error) : memberSuccessText(action));
}

} // namespace kavelin::message
