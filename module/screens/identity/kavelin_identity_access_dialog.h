#pragma once

#include "identity/kavelin_identity_records.h"
#include "runtime/async/task.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;

namespace kavelin::identity {

// "Droits Kavelin": the applications of this product's scope that one employee may use, each
// with its role and visibility. Applications of other products are not shown; the write keeps
// them. Closes with the chosen list in its order ("Enregistrer les droits") or with nothing.
class KavelinIdentityAccessDialog final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinIdentityAccessDialog(IdentityEmployee employee, QWidget *parent = nullptr);

    // Stores `productKey` with the given role and visibility, else the stored ones, else
    // "viewer" and "self"; a new product goes to the end.
    void set(const QString &productKey, std::optional<QString> role = std::nullopt,
             std::optional<QString> visibility = std::nullopt);
    void remove(const QString &productKey);
    QList<IdentityApplication> chosen() const;
    QCheckBox *productBox(const QString &productKey) const;

signals:
    void saved();
    void cancelled();

private:
    void sync();

    IdentityEmployee _employee;
    std::vector<std::pair<QString, IdentityApplication>> _apps; // product key → application, in order
    struct Row {
        QString product;
        QCheckBox *box = nullptr;
        QWidget *choices = nullptr;
        QComboBox *role = nullptr;
        QComboBox *visibility = nullptr;
    };
    QList<Row> _rows;
};

// Shows the access dialog over `context`; the chosen list, or nothing when cancelled,
// dismissed or when `context` went away meanwhile.
Task<std::optional<QList<IdentityApplication>>> identityAccessChoice(QWidget *context, IdentityEmployee employee);

} // namespace kavelin::identity
