/*
 * Attaches a notice controller to a widget as a named child object, so code deeper in the tree can
 * find it by walking up the parents. A screen calls install on its root; later changes go through
 * the setters, which signal when the value differs. The controller is held by a guarded pointer,
 * so a destroyed one reads as none.
 */
#include "inbox_screen/kavelin_mature_notice_scope.h"

#include "inbox_screen/kavelin_mature_notice_controller.h"

#include <QWidget>

namespace kavelin::mature_workspace {

namespace notice_scope {
constexpr const char *kObjectName = "kavelin-mature-notice-scope";
} // namespace notice_scope

KavelinMatureNoticeScope::KavelinMatureNoticeScope(QWidget *root) : QObject(root) {
    setObjectName(QLatin1String(notice_scope::kObjectName));
}

KavelinMatureNoticeScope *KavelinMatureNoticeScope::of(const QWidget *root) {
    if (!root) return nullptr;
    // Direct children only: a scope installed further down must not be taken for this widget's
    // own.
    return root->findChild<KavelinMatureNoticeScope *>(QLatin1String(notice_scope::kObjectName),
                                                      Qt::FindDirectChildrenOnly);
}

KavelinMatureNoticeScope *KavelinMatureNoticeScope::install(QWidget *root, KavelinMatureNoticeController *controller,
                                                            bool enabled) {
    if (!root) return nullptr;
    KavelinMatureNoticeScope *scope = of(root);
    if (!scope) scope = new KavelinMatureNoticeScope(root);
    scope->_controller = controller;
    scope->_enabled = enabled;
    emit scope->changed();
    return scope;
}

KavelinMatureNoticeController *KavelinMatureNoticeScope::maybeOf(const QWidget *widget) {
    for (const QWidget *at = widget; at; at = at->parentWidget()) {
        // The nearest scope decides even when disabled: the walk stops there and an enabled scope
        // higher up is not asked.
        if (const KavelinMatureNoticeScope *scope = of(at))
            return scope->_enabled ? scope->_controller.data() : nullptr;
    }
    return nullptr;
}

void KavelinMatureNoticeScope::setController(KavelinMatureNoticeController *controller) {
    if (_controller == controller) return;
    _controller = controller;
    emit changed();
}

void KavelinMatureNoticeScope::setEnabled(bool enabled) {
    if (_enabled == enabled) return;
    _enabled = enabled;
    emit changed();
}

} // namespace kavelin::mature_workspace
