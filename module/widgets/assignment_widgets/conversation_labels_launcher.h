#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "chat_models/inbox_conversation_local.h"
#include "labels/conversation_labels_support.h"
#include "assignment_widgets/conversation_labels_metrics.h"
#include "assignment_widgets/conversation_labels_sheet.h"
#include "runtime/clock/clock.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::message {

// The window-wide page of the labels popup: a faint backdrop that closes it when tapped (not
// while a save runs), and the sheet at its anchored place.
class ConversationLabelsPage final : public QWidget {
    Q_OBJECT
public:
    ConversationLabelsPage(ConversationLabelsSheetRequest request, QSize screen, Clock &clock = Clock::shared(),
                           QWidget *parent = nullptr);
    ~ConversationLabelsPage() override;
    ConversationLabelsSheet *sheet() const { return _sheet; }
    ConversationLabelsAnchoredPlacement placement() const { return _placement; }
    // A tap outside the sheet: closes the popup without a result unless a save runs.
    void tapOutside();

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    ConversationLabelsSheetRequest _request;
    ConversationLabelsAnchoredPlacement _placement;
    ConversationLabelsSheet *_sheet = nullptr;
    bool _pressedOutside = false;
};

// Shows the popup; the saved ids, or none when it closed without a save.
class ConversationLabelsPresenter {
public:
    static Task<std::optional<QStringList>> present(QWidget *context, ConversationLabelsSheetRequest request,
                                                    Clock &clock = Clock::shared());
    static ConversationLabelsAnchoredPlacement resolveAnchoredPlacement(const std::optional<QRectF> &anchorRect,
                                                                        QPointF anchorOffset, QSizeF screen) {
        return resolveConversationLabelsPlacement(anchorRect, anchorOffset, screen);
    }
};

// The header's labels action end to end: one popup in the whole process, the opening state,
// the popup at the action, and the saved set with its label maps handed to the caller.
class ConversationLabelsLauncher {
public:
    using OnSaved = std::function<Task<void>(QString channel, QStringList labelIds, QList<Json> labelsPayload)>;
    // Settles once the screen is calm; the default waits a zero-length delay and the next frame.
    using WaitForStability = std::function<Task<void>()>;
    using Present = std::function<Task<std::optional<QStringList>>(QWidget *context, ConversationLabelsSheetRequest request)>;
    static constexpr qint64 kDeferredWaitMicros = 160'000;
    static inline const QString kOpenFailed = QStringLiteral("Impossible d'ouvrir les étiquettes.");

    explicit ConversationLabelsLauncher(ConversationLabelsSupport &support, Clock &clock = Clock::shared());

    // Ends when the whole action is over; failures end in the conversation notice.
    Task<void> openConversationLabels(std::optional<QRectF> anchorRect, QPointer<QWidget> context,
                                      std::optional<InboxConversationLocal> conversation, QString conversationId,
                                      QPointF anchorOffset, OnSaved onSaved, QString tabChannel);

    // Tests replace the wait and the popup.
    void setWaitForStability(WaitForStability wait) { _wait = std::move(wait); }
    void setPresent(Present present) { _present = std::move(present); }
    using ResolveDeferred = std::function<Task<ConversationLabelsOpenState>(
        QString conversationId, std::optional<InboxConversationLocal> conversation, QString tabChannel)>;
    void setResolveDeferred(ResolveDeferred resolve) { _resolveDeferred = std::move(resolve); }

    static const QSet<QString> &activeConversationIds();

private:
    ConversationLabelsSupport &_support;
    Clock &_clock;
    WaitForStability _wait;
    Present _present;
    ResolveDeferred _resolveDeferred;
};

// The chat header's labels support over the process's repository and the inbox's channel rule.
ConversationLabelsSupport &defaultConversationLabelsSupport();

} // namespace kavelin::message
