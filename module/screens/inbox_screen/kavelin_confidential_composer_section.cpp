/*
 * Builds the bottom of an open conversation's panel: a dismissible banner when the conversation
 * belongs to another workspace, then the composer inside its surface, optionally wrapped by the
 * window gate. The right to write is worked out from the row and the reply permission, then flows
 * into the composer's inputs and the gate. The session key is captured once at construction, and
 * each send's preflight compares the live key with it. An update stores the new row first, then
 * pushes freshly built inputs to the composer and the new right to the gate.
 */
#include "inbox_screen/kavelin_confidential_composer_section.h"

#include "inbox_screen/kavelin_mature_composer_surface.h"
#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_notice_close_button.h"
#include "inbox_screen/kavelin_mature_notice_palette.h"
#include "inbox_screen/kavelin_mature_notice_show.h"
#include "inbox_screen/kavelin_mature_reply_preview.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace confidential_section {

// The notice of a conversation that belongs to another workspace, in the look's error colours,
// with the notices' close button; announced as a live region.
class ForeignBanner final : public QWidget {
public:
    // The label takes the spare width, so a long text wraps instead of pushing the close button
    // out. The dismiss callback is copied into the click handler, and an empty one makes the click
    // do nothing.
    ForeignBanner(std::function<void()> dismiss, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("kavelin-confidential-reply-notice"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 4, 14, 4);
        row->setSpacing(8);
        _icon = new KavelinIconView(KavelinShellIcon::lock, 18, KavelinIconView::Tone::muted, this);
        row->addWidget(_icon, 0, Qt::AlignVCenter);
        _label = new QLabel(KavelinMatureComposeGate::kForeignNotice, this);
        _label->setWordWrap(true);
        row->addWidget(_label, 1);
        _close = new message::KavelinNoticeCloseButton(std::nullopt, this);
        _close->setObjectName(QStringLiteral("kavelin-confidential-reply-notice-close"));
        _close->setToolTip(QStringLiteral("Fermer"));
        _close->setAccessibleName(QStringLiteral("Fermer"));
        connect(_close, &QAbstractButton::clicked, this, [dismiss]() {
            if (dismiss) dismiss();
        });
        row->addWidget(_close, 0, Qt::AlignVCenter);
        accessibility::setControl(this, QStringLiteral("kavelin.confidential.reply_denied"),
                                  KavelinMatureComposeGate::kForeignNotice);
        accessibility::announce(this, KavelinMatureComposeGate::kForeignNotice);
    }
    QLabel *label() const { return _label; }
    QAbstractButton *closeButton() const { return _close; }

protected:
    // The colours are read from the theme at each paint, so a change of theme shows at the next
    // repaint without a listener.
    void paintEvent(QPaintEvent *) override {
        const KavelinColorScheme scheme = kavelinThemeOf(this).scheme;
        QPalette text = _label->palette();
        // Setting a palette can ask for another paint, so it is done only when the colour really
        // differs; otherwise painting could keep triggering itself.
        if (text.color(QPalette::WindowText) != scheme.onError) {
            text.setColor(QPalette::WindowText, scheme.onError);
            _label->setPalette(text);
        }
        QColor fill = scheme.error;
        fill.setAlphaF(0.78f);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the 1 px border, which is centred on the path, wholly inside
        // the widget; without it the outer half would be cut off.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(path, fill);
        painter.setPen(QPen(scheme.error, 1));
        painter.drawPath(path);
    }

private:
    KavelinIconView *_icon = nullptr;
    QLabel *_label = nullptr;
    QAbstractButton *_close = nullptr;
};

} // namespace confidential_section

// Reads the session key before and after the ownership check. The second read catches a change of
// user while the check was waiting: captured "u1", check answers true, key now "u2", result false.
Task<bool> runKavelinMatureActorBoundPreflight(std::function<QString()> sessionKey, QString capturedSessionKey,
                                               std::function<Task<bool>()> ensureCurrentActor) {
    // Capturing by reference works because the parameter lives in the coroutine frame. Without a
    // key provider this gives "session", the same fallback the constructor captures, so the
    // comparison then holds.
    const auto current = [&sessionKey]() { return sessionKey ? sessionKey() : QStringLiteral("session"); };
    if (current() != capturedSessionKey) co_return false;
    // Without an ownership check the session key alone decides.
    bool owned = true;
    if (ensureCurrentActor) owned = co_await ensureCurrentActor();
    co_return owned && current() == capturedSessionKey;
}

// The row's own projection flag decides; no workspace ids are compared here.
bool KavelinConfidentialComposerSection::isForeign(const KavelinWorkspaceInboxItem &row) {
    return !row.conversation->confidentialProjection.workspaceMatches;
}

bool KavelinConfidentialComposerSection::canCompose(const KavelinWorkspaceInboxItem &row, bool mayReplyHere) {
    // The backend's reply permission for this conversation decides; the right to assign does
    // not stand in for it (the conversation is taken only when a send asks for it).
    return mayReplyHere && !isForeign(row);
}

KavelinConfidentialComposerSection::KavelinConfidentialComposerSection(KavelinConfidentialComposerSectionInputs inputs,
                                                                       QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("kavelin-confidential-composer-section"));
    // Must come before composerInputs() below, which copies the key into the preflight. It is not
    // read again later, so after a change of user the preflight answers no until a new section is
    // built.
    _capturedSessionKey = _inputs.sessionKey ? _inputs.sessionKey() : QStringLiteral("session");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (isForeign(_inputs.row)) {
        // Closed, it stays closed for this signed-in user, workspace and conversation only.
        const QVariant identity = QStringList{_capturedSessionKey, _inputs.workspaceId, _inputs.row.conversation->id,
                                              KavelinMatureComposeGate::kForeignNotice};
        // The text is part of the identity, so another wording counts as another notice and a past
        // dismissal does not cover it.
        _foreign = new message::KavelinDismissibleNotice(
            identity, [](std::function<void()> dismiss) { return new confidential_section::ForeignBanner(std::move(dismiss), nullptr); },
            this);
        column->addWidget(_foreign);
    }
    // The reply preview factory captures this raw pointer, so the privacy controller must outlive
    // the composer.
    privacy::KavelinPrivacyMaskingController *privacy = _inputs.extras.quickActions.privacy;
    _composer = new KavelinMatureComposer(composerInputs(), _inputs.extras, nullptr,
                                          [privacy](KavelinMatureComposerState &) -> QWidget * {
                                              return new KavelinMatureReplyPreview(nullptr, privacy);
                                          });
    _surface = new KavelinMatureComposerSurface(_inputs.notices, _composer);
    // The gate may answer null, the surface itself or a wrapper around it. Null falls back to the
    // bare surface, and only a real wrapper is remembered, because updateInputs has something to
    // tell only then.
    QWidget *gated = _inputs.windowGate ? _inputs.windowGate(_surface, canCompose()) : _surface;
    if (gated && gated != _surface) _gated = gated;
    column->addWidget(gated ? gated : _surface);
}

bool KavelinConfidentialComposerSection::canCompose() const { return canCompose(_inputs.row, _inputs.mayReplyHere); }

// Built at construction and again at each update, from the current _inputs. The preflight holds
// copies and not the section, so a send still waiting does not depend on this widget being there.
KavelinMatureComposerInputs KavelinConfidentialComposerSection::composerInputs() const {
    KavelinMatureComposerInputs inputs;
    inputs.workspaceId = _inputs.workspaceId;
    inputs.conversationId = _inputs.row.conversation->id;
    inputs.channel = _inputs.row.conversation->channel;
    inputs.enabled = canCompose();
    // Sets the two refusals apart: a foreign row is disabled with a guard code, while a row
    // without reply permission is disabled without one.
    if (isForeign(_inputs.row)) inputs.guardCode = kGuardCode;
    inputs.submit = _inputs.submit;
    const std::function<QString()> sessionKey = _inputs.sessionKey;
    const QString captured = _capturedSessionKey;
    const auto ensure = _inputs.ensureCurrentActor;
    const QString conversationId = inputs.conversationId;
    const QString workspaceId = inputs.workspaceId;
    inputs.preflight = [sessionKey, captured, ensure, conversationId, workspaceId]() -> Task<bool> {
        // Left empty when there is no ownership check, which the preflight reads as owned.
        // Otherwise it is bound to the conversation and workspace these inputs were built for.
        std::function<Task<bool>()> owned;
        if (ensure) owned = [ensure, conversationId, workspaceId]() { return ensure(conversationId, workspaceId); };
        return runKavelinMatureActorBoundPreflight(sessionKey, captured, owned);
    };
    // The cast is needed because this method is const while showNotice is not. The weak pointer
    // drops a notice that arrives after the section is destroyed.
    QPointer self = const_cast<KavelinConfidentialComposerSection *>(this);
    inputs.showNotice = [self](QString message) {
        if (self) self->showNotice(message);
    };
    inputs.onTyping = _inputs.onTyping;
    inputs.onTypingCleared = _inputs.onTypingCleared;
    inputs.openAutomation = _inputs.openAutomation;
    return inputs;
}

void KavelinConfidentialComposerSection::showNotice(const QString &message) {
    // Inside the conversation's notice scope this lands above the composer.
    showKavelinMatureNotice(this, message);
}

// The row and the permission are stored before anything is told, since composerInputs() and
// canCompose() both read them from _inputs. The banner and the captured session key stay as they
// were built.
void KavelinConfidentialComposerSection::updateInputs(KavelinWorkspaceInboxItem row, bool mayReplyHere) {
    _inputs.row = std::move(row);
    _inputs.mayReplyHere = mayReplyHere;
    if (_composer) _composer->updateInputs(composerInputs());
    if (_gated && _inputs.windowGateCanCompose) _inputs.windowGateCanCompose(_gated, canCompose());
}

} // namespace kavelin::mature_workspace
