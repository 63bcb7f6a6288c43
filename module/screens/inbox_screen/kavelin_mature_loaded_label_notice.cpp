/*
 * Lays out a count label and two buttons in one row, and refreshes them from the controller passed
 * to update(). The clicks act on another reference, the one kept by setController(), so both must
 * be the same object for the text and the buttons to agree. update() copies the state once per
 * call and subscribes to nothing: the owner calls it again after the rows, the filters or a
 * loading flag change.
 */
#include "inbox_screen/kavelin_mature_loaded_label_notice.h"

#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "shell_kit/kavelin_shell_widgets.h"

#include <QHBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::shell;
using namespace kavelin::theme;

KavelinMatureLoadedLabelNotice::KavelinMatureLoadedLabelNotice(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-local-label-notice"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 2, 8, 2);
    row->setSpacing(4);
    _count = new KavelinShellLabel(QString(), KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    _count->setObjectName(QStringLiteral("kavelin-local-label-count"));
    row->addWidget(_count, 1);
    _clear = new KavelinShellButton(QStringLiteral("Tout"), KavelinShellButton::Kind::text);
    _clear->setObjectName(QStringLiteral("kavelin-local-label-clear"));
    row->addWidget(_clear);
    _more = new KavelinShellButton(QStringLiteral("Charger la suite"), KavelinShellButton::Kind::text);
    _more->setObjectName(QStringLiteral("kavelin-local-label-more"));
    row->addWidget(_more);
    // `_controller` is a QPointer: before setController(), or once the controller is destroyed, it
    // is null and a click does nothing.
    connect(_clear, &QAbstractButton::clicked, this, [this]() {
        if (_controller) _controller->filters().clearLocalViewportFilters();
    });
    connect(_more, &QAbstractButton::clicked, this, [this]() {
        if (!_controller) return;
        Task<void> more = _controller->loadMore();
        Q_UNUSED(more);
    });
}

bool KavelinMatureLoadedLabelNotice::isComplete(const KavelinMatureWorkspaceController &controller) {
    const int read = controller.loadedQueryItemCount();
    // With no more pages, 40 items and 40 read, a total of 40 is complete; a total of 41 is not,
    // and the text keeps "chargée(s)".
    return !controller.hasMoreItems() && controller.listIdentityCommitted() && read == int(controller.items.size()) &&
           controller.counts.total == read;
}

QString KavelinMatureLoadedLabelNotice::countText(int shown, bool complete) {
    return QString::number(shown) +
           (complete ? QStringLiteral(" correspondance(s)") : QStringLiteral(" correspondance(s) chargée(s)"));
}

void KavelinMatureLoadedLabelNotice::update(const KavelinMatureWorkspaceController &controller, int shown) {
    _count->setText(countText(shown, isComplete(controller)));
    const bool more = controller.hasMoreItems();
    _more->setVisible(more);
    _more->setText(controller.loadingMore ? QStringLiteral("Chargement…") : QStringLiteral("Charger la suite"));
    // Only `loadingMore` changes the text, but a first load or a refresh disables the button too,
    // so a click cannot ask for a page meanwhile.
    _more->setEnabled(!controller.loadingMore && !controller.loading && !controller.refreshing);
}

QString KavelinMatureLoadedLabelNotice::text() const { return _count->text(); }
QAbstractButton *KavelinMatureLoadedLabelNotice::clearButton() const { return _clear; }
QAbstractButton *KavelinMatureLoadedLabelNotice::moreButton() const { return _more; }

} // namespace kavelin::mature_workspace
