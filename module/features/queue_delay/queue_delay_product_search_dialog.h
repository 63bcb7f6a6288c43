#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#endif
#include "queue_delay/queue_delay_product_dialog_head.h"
#include "queue_delay/relance_records.h"
#include "plugin_api/subscription.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QStandardItemModel;

namespace kavelin::relance {
class QueueDelayGlassFrame;
}

namespace kavelin::relance {

// One page of products for a query, after the last option shown (none: the first page). The
// follow-up form passes the repository's search; the sales catalog's waitlist passes its own.
using QueueDelayProductSearch =
    std::function<Task<QueueDelayProductSearchPage>(QString query, std::optional<QueueDelayProductOption> after)>;

// The product search of the follow-up form: a query searched 300 ms after the last keystroke,
// pages appended by "Afficher la suite", and only the latest load's answer shown (a generation
// grows with every keystroke and every load). Picking a row answers that option.
class QueueDelayProductSearchDialog final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kDebounceMicros = millis(300);

    QueueDelayProductSearchDialog(QueueDelayProductSearch search, QString selectedName, Clock *clock = nullptr,
                                  QWidget *parent = nullptr);
    ~QueueDelayProductSearchDialog() override;

    // Shows the dialog over `context`; the option picked, or none when it was closed.
    static Task<std::optional<QueueDelayProductOption>> open(QWidget *context, QueueDelayProductSearch search, QString selectedName,
                                                             Clock *clock = nullptr);

    QLineEdit *queryField() const { return _query; }
    const QList<QueueDelayProductOption> &products() const { return _products; }
    bool isLoading() const { return _loading; }
    bool hasMore() const { return _hasMore; }
    bool hasFailed() const { return _failed; }
    int generation() const { return _generation; }

    void loadMore(); // "Afficher la suite"
    void retry();    // "Recherche indisponible — Réessayer"
    void pick(int row);
    QSize sizeHint() const override;
    QueueDelayGlassFrame *frame() const { return _frame; }

signals:
    void picked(const kavelin::relance::QueueDelayProductOption &option);
    void dismissed();

protected:
    void changeEvent(QEvent *event) override;

private:
    Task<void> load(bool append);
    void queryEdited();
    void refreshView();
    void applyMasking();

    QueueDelayProductSearch _search;
    QString _selectedName;
    Clock *_clock = nullptr;
    QList<QueueDelayProductOption> _products;
    Timer _debounce;
    int _generation = 0;
    bool _loading = false, _hasMore = false, _failed = false;
    std::optional<QueueDelayProductDialogHead> _head;
    QLineEdit *_query = nullptr;
    QProgressBar *_progress = nullptr;
    QPushButton *_retry = nullptr;
    QLabel *_empty = nullptr;
    QListView *_list = nullptr;
    QStandardItemModel *_model = nullptr;
    QueueDelayGlassFrame *_frame = nullptr;
    QPushButton *_more = nullptr;
    Subscription _privacy; // the query field hides while personal data is masked
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kavelin::relance
