#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "commerce/kavelin_sales_catalog_dialogs.h"

#include <QAbstractButton>
#include <QColor>
#include <QRectF>
#include <memory>
#include <optional>

class QPainter;

namespace kavelin::commerce {

// The round icon buttons of the bars and strips: a disc of the look's raised control at 64 %
// (lighter under the pointer or focus) painted on `p`; answers the 18 px icon box at its centre
// and the ink the icon takes (dimmed when the button is disabled).
struct KavelinDiscIconInk {
    QRectF box;
    QColor ink;
};
KavelinDiscIconInk paintKavelinDiscIconButton(QPainter &p, const QAbstractButton &button);

// The round icon button both shortcuts share: the look's raised control at 64 % behind an icon
// in the look's ink, the tooltip as accessible name.
class KavelinCatalogIconButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Icon { hourglass, storefront };
    QSize sizeHint() const override { return {36, 36}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    Icon icon() const { return _icon; }

protected:
    KavelinCatalogIconButton(Icon icon, const QString &tooltip, std::shared_ptr<KavelinSalesCatalogDialogs> dialogs,
                             QWidget *parent);
    void paintEvent(QPaintEvent *event) override;
    std::shared_ptr<KavelinSalesCatalogDialogs> _dialogs;

private:
    Icon _icon;
};

// The hourglass: the waitlist of the whole workspace (no conversation) or of one conversation.
class KavelinWaitlistButton final : public KavelinCatalogIconButton {
    Q_OBJECT
public:
    // No dialogs: the program's default.
    KavelinWaitlistButton(QString workspaceId, std::optional<QString> conversationId, QWidget *parent = nullptr,
                          std::shared_ptr<KavelinSalesCatalogDialogs> dialogs = nullptr);
    QString workspaceId() const { return _workspaceId; }
    std::optional<QString> conversationId() const { return _conversationId; }
    static QString tooltipFor(bool withConversation);
    // What a press does: the waitlist dialog, until it closes.
    Task<void> open();

private:
    QString _workspaceId;
    std::optional<QString> _conversationId;
};

// The storefront: the shops and products associated with one conversation.
class KavelinCommerceButton final : public KavelinCatalogIconButton {
    Q_OBJECT
public:
    KavelinCommerceButton(QString workspaceId, QString conversationId, QWidget *parent = nullptr,
                          std::shared_ptr<KavelinSalesCatalogDialogs> dialogs = nullptr);
    QString workspaceId() const { return _workspaceId; }
    QString conversationId() const { return _conversationId; }
    static QString tooltip() { return QStringLiteral("Boutiques et produits associés"); }
    Task<void> open();

private:
    QString _workspaceId;
    QString _conversationId;
};

} // namespace kavelin::commerce
