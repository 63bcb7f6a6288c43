/*
 * Shows a list of pending forms in a popup and returns the conversation the user picks.
 * showPendingPayments() wraps the dialog in a surface and waits; the dialog loads its entries when
 * first shown, and its `chosen` and `closed` signals close the popup with or without an id.
 * Entries and list rows share one order, so a row number identifies its entry. Loading is a
 * coroutine that can outlive the dialog, which is why it checks `_alive` after its wait.
 */
#include "features/queue_forms/pending_payments_dialog.h"

#include "features/relance/relances_repository.h"
#include "message/shared/popups/kavelin_popups.h"
#include "runtime/time/instant.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::queue_forms {

using namespace kavelin::widgets;
using kavelin::theme::kavelinThemeOf;

namespace pending_dialog {

// A value that is not a string gives an empty text, so a malformed field never fails the whole
// entry.
QString textOf(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    return value.is_string() ? json::string(value).trimmed() : QString();
}

// Two lines: name and phone, then form name and date. Empty parts are left out along with their
// separator, and a date that cannot be parsed is dropped. The time is converted from microseconds
// to milliseconds and shown in local time.
QString rowText(const QueueFormEntry &entry) {
    QStringList first{entry.displayName.isEmpty() ? QStringLiteral("Client") : entry.displayName};
    if (!entry.phone.isEmpty()) first << entry.phone;
    QStringList second;
    if (!entry.formName.isEmpty()) second << entry.formName;
    if (const std::optional<Instant> at = Instant::parseIso8601(entry.submittedAt))
        second << QStringLiteral("reçu le ") +
                      QDateTime::fromMSecsSinceEpoch(at->micros() / 1000).toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    return first.join(QStringLiteral(" · ")) + QLatin1Char('\n') + second.join(QStringLiteral(" · "));
}

} // namespace pending_dialog

// No field is required here. An entry without a conversation id is still listed, but choose()
// ignores it.
QueueFormEntry QueueFormEntry::fromMap(const Json &map) {
    using pending_dialog::textOf;
    QueueFormEntry entry;
    entry.id = textOf(map, "id");
    entry.conversationId = textOf(map, "conversation_id");
    entry.displayName = textOf(map, "display_name");
    entry.phone = textOf(map, "phone_e164");
    entry.formName = textOf(map, "form_name");
    entry.submittedAt = textOf(map, "submitted_at");
    return entry;
}

// Only builds the widgets; the first load waits for showEvent(). An empty `rpc` selects the
// default caller.
QueueFormPendingDialog::QueueFormPendingDialog(QString workspaceId, QueueFormRpc rpc, QWidget *parent)
    : QWidget(parent), _workspaceId(std::move(workspaceId)), _rpc(rpc ? std::move(rpc) : defaultQueueFormRpc()) {
    setObjectName(QStringLiteral("kavelin.queueFormDialog"));
    setMinimumWidth(440);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Queue Form — Formulaires en attente"));
    QFont font = title->font();
    font.setPointSize(font.pointSize() + 3);
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    _status = new QLabel(QStringLiteral("Chargement…"));
    _status->setWordWrap(true);
    column->addWidget(_status);
    _list = new QListWidget;
    _list->setObjectName(QStringLiteral("kavelin.queueFormDialog.list"));
    _list->setMinimumHeight(220);
    _list->setSpacing(4);
    _list->setAccessibleName(QStringLiteral("Formulaires en attente"));
    column->addWidget(_list);
    auto *buttons = new QHBoxLayout;
    _retry = new QzGlassButton(QStringLiteral("Réessayer"), QzGlassButtonTone::surface);
    _retry->hide();
    auto *close = new QzGlassButton(QStringLiteral("Fermer"), QzGlassButtonTone::surface);
    auto *open = new QzGlassButton(QStringLiteral("Ouvrir la conversation"), QzGlassButtonTone::primary);
    buttons->addWidget(_retry);
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addWidget(open);
    column->addLayout(buttons);
    connect(_retry, &QAbstractButton::clicked, this, [this]() { reload(); });
    connect(close, &QAbstractButton::clicked, this, &QueueFormPendingDialog::closed);
    // currentRow() is -1 when nothing is selected, which choose() rejects.
    connect(open, &QAbstractButton::clicked, this, [this]() { choose(_list->currentRow()); });
    connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { choose(_list->row(item)); });
}

// Tells a reload() still waiting for its answer that the members are gone.
QueueFormPendingDialog::~QueueFormPendingDialog() { *_alive = false; }

void QueueFormPendingDialog::showEvent(QShowEvent *event) {
    setPalette(kavelinThemeOf(this).palette());
    QWidget::showEvent(event);
    // Only the first show loads; later ones just refresh the palette. After that, the retry button
    // is the way to load again.
    if (!_started) {
        _started = true;
        reload();
    }
}

QSize QueueFormPendingDialog::sizeHint() const { return {520, QWidget::sizeHint().height()}; }

// isVisibleTo() asks whether the label would show if the dialog did, so the text is right even
// while the dialog itself is hidden.
QString QueueFormPendingDialog::statusText() const { return _status->isVisibleTo(this) ? _status->text() : QString(); }

void QueueFormPendingDialog::choose(int index) {
    if (index < 0 || index >= _entries.size() || _entries[index].conversationId.isEmpty()) return;
    emit chosen(_entries[index].conversationId);
}

Task<void> QueueFormPendingDialog::reload() {
    // One load at a time: a call made during another returns at once and starts nothing.
    if (_loading) co_return;
    _loading = true;
    _retry->hide();
    _status->setText(QStringLiteral("Chargement…"));
    _status->show();
    // Shared ownership keeps the flag readable after the dialog is destroyed, and the copy of
    // `rpc` keeps the function alive through the wait.
    const std::shared_ptr<bool> alive = _alive;
    const QueueFormRpc rpc = _rpc;
    std::optional<Json> answer;
    Json params = Json::object();
    params["p_workspace_id"] = _workspaceId.toStdString();
    try {
        // Any exception leaves `answer` empty, which is how a failure is recognised below. The
        // callers in this dialog drop the Task, so the failure has to be handled here.
        answer = co_await rpc(QStringLiteral("kavelin_queue_form_pending_v1"), params);
    } catch (...) {
    }
    // Must come before any member is touched, as the dialog may have been destroyed during the
    // wait.
    if (!*alive) co_return;
    _loading = false;
    if (!answer) {
        _status->setText(kLoadFailed);
        _retry->show();
        co_return;
    }
    // Cleared only once an answer has arrived, so a failed reload keeps the previous entries.
    _entries.clear();
    _list->clear();
    // An answer whose "entries" is not an array counts as an empty list and not as a failure.
    const Json &rows = json::member(*answer, "entries");
    if (rows.is_array())
        for (const Json &row : rows)
            if (row.is_object()) _entries.append(QueueFormEntry::fromMap(row));
    // One item per entry, in order: choose() uses the list's row as an index into `_entries`.
    for (const QueueFormEntry &entry : _entries) _list->addItem(pending_dialog::rowText(entry));
    _status->setText(kEmpty);
    _status->setVisible(_entries.isEmpty());
    // Preselecting the first row lets the open button work without a prior click.
    if (!_entries.isEmpty()) _list->setCurrentRow(0);
}

QueueFormRpc defaultQueueFormRpc() {
    const relance::RelanceRpcInvoker invoke = relance::boundedRelanceRpcInvoker();
    // Fixes the schema to "chat", so callers name only the function and its parameters.
    return [invoke](QString function, Json params) { return invoke(QStringLiteral("chat"), std::move(function), std::move(params)); };
}

Task<std::optional<QString>> showPendingPayments(QWidget *context, QString workspaceId, QueueFormRpc rpc) {
    QPointer<QWidget> where(context);
    // A null context ends the call without showing anything.
    if (!where) co_return std::nullopt;
    message::KavelinPopupBuilder builder = [workspaceId, rpc](QWidget *) -> QWidget * {
        auto *dialog = new QueueFormPendingDialog(workspaceId, rpc);
        auto *surface = new QzPopupSurface(dialog);
        surface->setMaxWidth(560);
        // The surface is the context object of both connections, so they end with it.
        QObject::connect(dialog, &QueueFormPendingDialog::closed, surface, [surface]() { message::closeKavelinPopup(surface); });
        QObject::connect(dialog, &QueueFormPendingDialog::chosen, surface,
                         [surface](const QString &conversationId) { message::closeKavelinPopup(surface, conversationId); });
        return surface;
    };
    message::KavelinDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 64);
    const QVariant result = co_await message::showKavelinDialog(where.data(), builder, options);
    // Only a choice closes the popup with a string; any other result means that nothing was
    // chosen.
    if (result.typeId() != QMetaType::QString) co_return std::nullopt;
    co_return result.toString();
}

} // namespace kavelin::queue_forms
