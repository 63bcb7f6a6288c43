#pragma once

#include "plugin_api/subscription.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::message {

// A notice that stays until the agent closes it, comes back when its identity changes, and
// goes away when the signed-in user changes. Dismissal lives only in this widget.
class KavelinDismissibleNotice final : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(std::function<void()> dismiss)>;
    KavelinDismissibleNotice(QVariant identity, Builder builder, QWidget *parent = nullptr);

    const QVariant &identity() const { return _identity; }
    // A different identity shows the notice again; an equal one keeps it as it is.
    void setIdentity(const QVariant &identity);
    bool isDismissed() const { return _dismissed; }
    QWidget *content() const { return _content; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

private:
    void rebuild();
    void dismiss(const QVariant &identityAtBuild);

    QVariant _identity;
    Builder _builder;
    QPointer<QWidget> _content;
    bool _dismissed = false;
    std::optional<QString> _userId;
    Subscription _auth;
};

} // namespace kavelin::message
