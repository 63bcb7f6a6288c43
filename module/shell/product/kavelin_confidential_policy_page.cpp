/*
 * Builds a fixed text page entirely in the constructor: a card holding the policy text goes into
 * the module page frame, which fills this widget. Nothing changes after construction.
 */
#include "product/kavelin_confidential_policy_page.h"

#include "shell_kit/kavelin_shell_widgets.h"
#include "shell_pages/kavelin_clone_module_scaffold.h"

#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::theme;

KavelinConfidentialPolicyPage::KavelinConfidentialPolicyPage(KavelinAccessContext accessContext, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-confidential-policy-page"));
    auto *card = new KavelinShellBox(16);
    card->setObjectName(QStringLiteral("confidential-policy-card"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    auto *text = new KavelinShellLabel(kPolicy, KavelinTextRole::bodyMedium);
    // The policy is two long sentences; without wrapping, the label would ask for their full width
    // on one line.
    text->setWordWrap(true);
    column->addWidget(text);
    KavelinCloneModuleScaffold::Options options;
    options.accessContext = std::move(accessContext);
    options.title = kTitle;
    options.subtitle = kSubtitle;
    options.icon = KavelinShellIcon::person;
    // The card is created without a parent and handed to the frame through the options, which are
    // themselves moved in below.
    options.children = {card};
    options.compact = false;
    options.maxWidth = 1280;
    options.showReadonlyNotice = true;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KavelinCloneModuleScaffold(std::move(options)));
}

} // namespace kavelin::shell
