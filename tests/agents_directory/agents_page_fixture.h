/*
 * Puts the agents page in a window over a ManagementFixture, so that tests can drive it by clicks,
 * clock steps and lifecycle changes. The Page struct gives the page its clock, foreground state,
 * access-refresh counter and invitation opener, then waits for one load to finish, so a test
 * starts from a loaded or a failed view. After that, tests follow further loads through the page's
 * running counts.
 */
#pragma once

#include "management/management_fixture.h"
#include "support/test_registry.h"

#include "management/kavelin_agent_card.h"
#include "management/kavelin_agent_invitation_dialog.h"
#include "management/kavelin_agent_mutations.h"
#include "management/kavelin_agent_profile_dialog.h"
#include "management/kavelin_agents_support_page.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "runtime/async/shared_completion.h"
#include "supabase/errors.h"
#include "theme/offscreen_render.h"
#include "ui/foreground_state.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QDir>
#include <QLineEdit>
#include <QTest>

using namespace managementtest;
using namespace kavelin::management;
using namespace kavelin::workspace_actions;

namespace agentspagetest {

const QString kJoel = QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000013");   // legacy, name revision 0, malformed colour
const QString kCarine = QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000010"); // profile 4, name revision 2
const QString kRodrigue = QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000011"); // profile 2, no name revision
const QString kLine = QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000012");    // profile revision 0
const QString kDidier = QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000014");  // archived

// An absent id gives a default-constructed agent, so the caller sees empty fields rather than an
// error.
KavelinSupportAgent find(const QList<KavelinSupportAgent> &agents, const QString &id) {
    for (const KavelinSupportAgent &a : agents)
        if (a.agentId == id) return a;
    return {};
}

// A null pointer means that nothing was thrown and gives "ok"; anything else becomes the French
// text for that error.
QString outcome(std::exception_ptr error) {
    if (!error) return QStringLiteral("ok");
    return kavelinAgentProfileError(error);
}

// The page of Douala, its directory loaded, on the fixture's clock and foreground.
struct Page {
    // Members are built in declaration order: foreground takes lifecycle and window takes page, so
    // neither pair may be swapped.
    std::shared_ptr<ManualAppLifecycle> lifecycle = std::make_shared<ManualAppLifecycle>();
    kavelin::ui::ForegroundState foreground{lifecycle};
    int accessRefreshes = 0;
    KavelinAgentsSupportPage *page;
    Window window;
    Page(ManagementFixture &fx, bool manage, QString workspace = QString::fromLatin1(kDouala),
         KavelinAgentsSupportPage::InvitationOpener opener = {})
        : page(new KavelinAgentsSupportPage(accessContext(workspace, manage), deps(fx, opener))), window(page, QSize(1500, 1000)) {
        spinUntil([this]() { return page->finishedLoads() >= 1; });
    }
    KavelinAgentsSupportPage::Dependencies deps(ManagementFixture &fx, KavelinAgentsSupportPage::InvitationOpener opener) {
        KavelinAgentsSupportPage::Dependencies d;
        // The callback captures this and the page is handed the address of foreground, so a Page
        // must stay where it was built.
        d.refreshAccess = [this]() { ++accessRefreshes; };
        d.clock = &fx.clock;
        d.foreground = &foreground;
        d.openInvitation = std::move(opener);
        return d;
    }
    // The number is a total since construction, not an increment: the constructor has already
    // waited for load 1, so the next one is settle(2).
    void settle(int loads) { spinUntil([this, loads]() { return page->finishedLoads() >= loads; }); }
    // The card of the agent with this identity key (row -1 when it is not shown).
    CardAt<KavelinAgentCardAction> card(const QString &identityKey) const { return {page->grid(), page->cardRow(identityKey)}; }
    // The agent as its card shows it.
    const KavelinSupportAgent &shown(const QString &identityKey) const { return page->agentsModel()->agent(page->cardRow(identityKey)); }
};

} // namespace agentspagetest
