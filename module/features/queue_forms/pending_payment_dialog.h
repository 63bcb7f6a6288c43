#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "queue_forms/pending_payment.h"
#include "runtime/clock/clock.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::queue_forms {

class PendingPaymentChoice;
class PendingPaymentListModel;
class PendingPaymentRefresh;
class PendingPaymentTileDelegate;

// The Queue Form dialog: the pending registration forms as a mosaic of cards, 100 a page,
// filtered by country, kept current (every 15 s while the application is active, and after each
// label save), closed when the signed-in user changes; a card opens its conversation once the
// form is read again and found still pending. It answers through `finished`.
class PendingPaymentDialog final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        std::function<Task<PendingPaymentPage>(QString country, int hours, int offset, QString sort)> load;
        std::function<std::optional<QString>()> actor; // the signed-in user id
        Clock *clock = nullptr;                          // none: the shared clock
        std::function<void(QString)> notify;            // none: a 4 s snack bar of the window's feedback layer
        std::function<bool(QString)> copy;              // none: the host's clipboard; false when unavailable
        std::function<Instant()> now;                    // none: the clock's
    };
    static inline const QString kChanged = QStringLiteral("La liste a changé. Ce dossier n’est plus en attente.");
    static inline const QString kRecheckFailed = QStringLiteral("Impossible de vérifier ce dossier. Réessayez.");
    static inline const QString kLoadFailed = QStringLiteral("Analyse indisponible. Vérifiez votre connexion et vos accès.");
    static inline const QString kEmpty = QStringLiteral("Aucun formulaire en attente.");

    explicit PendingPaymentDialog(Dependencies dependencies, QWidget *parent = nullptr);
    ~PendingPaymentDialog() override;

    // The dialog's state, as its views show it.
    enum class Body { loading, error, empty, cards };
    Body body() const;
    int offset() const { return _offset; }
    const QString &country() const { return _country; }
    bool busy() const { return _busy; }
    const std::optional<PendingPaymentPage> &page() const { return _page; }
    QString statusText() const;
    bool pagerShown() const;
    QString pagerText() const;
    bool canGoBack() const;
    bool canGoOn() const;
    bool isClosed() const { return _closed; }
    PendingPaymentListModel &cards() const { return *_model; }
    PendingPaymentRefresh &refresh() const { return *_refresh; }
    PendingPaymentChoice &countryFilter() const { return *_countryFilter; }

    // What the header, the pager and the cards do.
    void selectCountry(const QString &code);
    void previousPage();
    void nextPage();
    Task<void> reloadForeground();
    Task<void> openCard(QString conversationId);
    void copyNumber(const QString &number);
    // Another sign-in (none: signed out) reported by the backend client.
    void actorChanged(std::optional<QString> userId);
    // Closes without a value.
    void close() { finish(QVariant()); }
    // The size the popup gives it: the layout's width for the window, most of its height.
    void setPreferredSize(const QSize &size) { _preferred = size; updateGeometry(); }
    QSize sizeHint() const override { return _preferred.isValid() ? _preferred : QWidget::sizeHint(); }

signals:
    // A conversation id, or an invalid value when closed otherwise.
    void finished(const QVariant &result);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    Task<void> load(bool foreground);
    void labelsSaved();
    void finish(const QVariant &result);
    void showPage();
    void render();
    void relayout();
    void notify(const QString &text);

    Dependencies _deps;
    Clock &_clock;
    int _offset = 0;
    quint64 _loadGeneration = 0;
    quint64 _openGeneration = 0;
    QString _country;
    std::optional<PendingPaymentPage> _page;
    bool _loading = true;
    bool _error = false;
    bool _busy = false;
    bool _reloadPending = false;
    bool _closed = false;
    std::optional<QString> _actor;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    QSize _preferred;

    PendingPaymentRefresh *_refresh = nullptr;
    PendingPaymentListModel *_model = nullptr;
    PendingPaymentTileDelegate *_delegate = nullptr;
    PendingPaymentChoice *_countryFilter = nullptr;
    QLabel *_status = nullptr;
    QToolButton *_reload = nullptr;
    QStackedWidget *_bodies = nullptr;
    QListView *_mosaic = nullptr;
    QWidget *_pager = nullptr;
    QLabel *_pagerText = nullptr;
    QPushButton *_back = nullptr;
    QPushButton *_on = nullptr;
    QMetaObject::Connection _revision;
};

// Opens the dialog over `context` (workspace mode with a workspace id, integrated mode without);
// the conversation id it was closed with, or none.
Task<std::optional<QString>> showPendingPayments(QWidget *context, QString workspaceId, supabase::SupabaseClient *client = nullptr,
                                                 Clock *clock = nullptr);
// Puts the number on the clipboard and says so ("Numéro copié." or "Copie indisponible.").
void copyPendingPaymentNumber(QWidget *context, const QString &number);
// Opens the conversation of a form chosen from the chat page, through the Queue Form navigation
// host above `context` (without a workspace id); "Impossible de charger cette conversation.
// Réessayez." when it cannot while the same user is signed in.
Task<void> openPendingPaymentConversation(QPointer<QWidget> context, QString conversationId,
                                          supabase::SupabaseClient *client = nullptr);

} // namespace kavelin::queue_forms
