/*
 * Builds two widgets for the automation page: a centred message, laid out once from its arguments,
 * and a closable notice that counts historical profiles. The notice gives KavelinDismissibleNotice
 * an identity and a card builder, and asks it for the dismissed state. Builder and widget share
 * one counter on the heap; setCount writes it before passing on the new identity.
 */
#include "automation_pages/kavelin_workspace_automation_panels.h"

#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_notice_close_button.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kavelin::workspace_automation {

using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::message;

namespace automation_panels {

// The list keeps three places even without a route: a count of 3 gives "legacy", 3 and an invalid
// QVariant. A new count or route thus gives a list unequal to the former one.
QVariant legacyIdentity(qint64 count, const std::optional<QString> &routeName) {
    return QVariantList{QStringLiteral("legacy"), count, routeName ? QVariant(*routeName) : QVariant()};
}

} // namespace automation_panels

KavelinAutomationMessage::KavelinAutomationMessage(KavelinShellIcon icon, const QString &title, const QString &message,
                                                   QWidget *action, QWidget *parent)
    : QWidget(parent), _title(title) {
    setObjectName(QStringLiteral("automation-message"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(new KavelinIconView(icon, 44, KavelinIconView::Tone::muted), 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto *heading = new KavelinShellLabel(title, KavelinTextRole::titleMedium, 700);
    heading->setObjectName(QStringLiteral("automation-message-title"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    column->addWidget(heading);
    column->addSpacing(6);
    auto *text = new KavelinShellLabel(message, KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    text->setObjectName(QStringLiteral("automation-message-text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    // The layout makes the action a child of this widget, which then deletes it with itself.
    // Without an action the extra gap is left out too.
    if (action) {
        column->addSpacing(12);
        column->addWidget(action, 0, Qt::AlignHCenter);
    }
}

KavelinLegacyAutomationNotice::KavelinLegacyAutomationNotice(qint64 count, std::optional<QString> routeName, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("automation-legacy-notice"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    *_count = count;
    // The builder holds its own share of the counter rather than `this`, so it never reaches into
    // the notice's members.
    const std::shared_ptr<qint64> counted = _count;
    _notice = new KavelinDismissibleNotice(automation_panels::legacyIdentity(count, routeName),
                                           [counted](std::function<void()> dismiss) -> QWidget * {
        // Read when a card is built, so a later card shows the count set since; a card already
        // standing keeps its text.
        const qint64 shown = *counted;
        auto *card = new KavelinShellBox(14);
        card->setOutlined(true);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(14, 10, 4, 10);
        row->setSpacing(12);
        row->addWidget(new KavelinIconView(KavelinShellIcon::verifiedUser, 24, KavelinIconView::Tone::primary), 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new KavelinShellLabel(QStringLiteral("Configuration historique préservée"), KavelinTextRole::titleSmall, 700));
        auto *subtitle = new KavelinShellLabel(
            QString::number(shown) + QStringLiteral(" profil(s) historique(s) restent liés à cette workspace sans écrasement."),
            KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
        subtitle->setObjectName(QStringLiteral("automation-legacy-text"));
        subtitle->setWordWrap(true);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        auto *close = new KavelinNoticeCloseButton;
        close->setObjectName(QStringLiteral("automation-legacy-close"));
        // With the card as context object the connection ends with the card. The lambda copies
        // dismiss, as the builder's argument is gone by the time of a click.
        QObject::connect(close, &QAbstractButton::clicked, card, [dismiss]() { dismiss(); });
        row->addWidget(close, 0, Qt::AlignVCenter);
        return card;
    });
    layout->addWidget(_notice);
}

void KavelinLegacyAutomationNotice::setCount(qint64 count, std::optional<QString> routeName) {
    *_count = count;
    // The counter must already hold the new value here, since a card built in answer to the new
    // identity reads it.
    _notice->setIdentity(automation_panels::legacyIdentity(count, routeName));
}

bool KavelinLegacyAutomationNotice::isDismissed() const { return _notice->isDismissed(); }

} // namespace kavelin::workspace_automation
