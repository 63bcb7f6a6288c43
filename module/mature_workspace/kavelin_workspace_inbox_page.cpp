#include "mature_workspace/kavelin_workspace_inbox_page.h"

#include "identity/kavelin_logout_button.h"
#include "runtime/json/json.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_switcher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

KavelinWorkspaceInboxPage::KavelinWorkspaceInboxPage(const KavelinGatedPageInputs &, std::optional<QString> initialConversationId,
                                                     QWidget *parent)
    : QWidget(parent), _initialConversationId(std::move(initialConversationId)) {
    setObjectName(QStringLiteral("kavelin_workspace_inbox_page"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("kavelin_inbox_top_bar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 12, 8);
    auto *title = new QLabel(QStringLiteral("Kavelin"), bar);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(18);
    title->setFont(titleFont);
    row->addWidget(title);
    row->addStretch();
    QString account;
    if (auto *client = supabase::SupabaseClient::shared())
        if (const auto session = client->auth().currentSession()) account = json::string(json::member(session->user, "email"));
    auto *who = new QLabel(account, bar);
    who->setObjectName(QStringLiteral("kavelin_inbox_account"));
    row->addWidget(who);
    row->addWidget(new KavelinThemeSwitcher(bar));
    row->addWidget(new KavelinLogoutButton(bar));
    column->addWidget(bar);
    column->addStretch();
    auto *heading = new QLabel(QStringLiteral("Boîte de réception"), this);
    heading->setObjectName(QStringLiteral("kavelin_inbox_heading"));
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPixelSize(26);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto *text = new QLabel(QStringLiteral("Vous êtes connecté. Les conversations de votre espace de travail s’afficheront ici."),
                            this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch();
}

void KavelinWorkspaceInboxPage::paintEvent(QPaintEvent *) {
    // The look's own background, so its text colours read on it.
    QPainter painter(this);
    painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
}
