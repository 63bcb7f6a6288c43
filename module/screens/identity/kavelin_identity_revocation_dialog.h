#pragma once

#include "runtime/async/task.h"

#include <QWidget>
#include <optional>

class QAbstractButton;
class QLineEdit;

namespace kavelin::identity {

// "Révoquer cette invitation": a reason of more than two characters (at most 300) is required.
class KavelinIdentityRevocationDialog final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinIdentityRevocationDialog(QWidget *parent = nullptr);
    QLineEdit *reasonField() const { return _reason; }
    QAbstractButton *revokeButton() const { return _revoke; }
    QString reason() const;

signals:
    void revoked();
    void cancelled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *_reason = nullptr;
    QAbstractButton *_revoke = nullptr;
};

// Shows the revocation dialog over `context`: the trimmed reason, or nothing when cancelled,
// dismissed or when `context` went away meanwhile.
Task<std::optional<QString>> identityRevocationReason(QWidget *context);

} // namespace kavelin::identity
