/*
 * Ties the shortcut to the page's window and runs the labels manager as a coroutine, with a shared
 * flag that ignores further presses until it ends.
 */
#include "inbox_screen/kavelin_workspace_labels_entry.h"

#include "assignment_widgets/workspace_labels_manager.h"

#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace kavelin::mature_workspace {

void installWorkspaceLabelsEntry(QWidget *page, std::function<QString()> workspaceId) {
    auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+L")), page);
    shortcut->setContext(Qt::WindowShortcut);
    auto open = std::make_shared<bool>(false); // one manager at a time
    QPointer<QWidget> owner(page);
    QObject::connect(shortcut, &QShortcut::activated, page, [owner, workspaceId, open]() {
        if (!owner || *open) return;
        const QString id = workspaceId ? workspaceId().trimmed() : QString();
        if (id.isEmpty()) return;
        *open = true;
        // The values are parameters because a coroutine copies those into its frame, whereas
        // captures would vanish with the temporary closure.
        [](QPointer<QWidget> owner, QString id, std::shared_ptr<bool> open) -> Task<void> {
            co_await message::showWorkspaceLabelsManager(owner.data(), id);
            *open = false;
        }(owner, id, open);
    });
}

} // namespace kavelin::mature_workspace
