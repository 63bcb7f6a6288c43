#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace kavelin::management {
class KavelinManagementButton;
}
namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::commerce {

// The block the catalog's forms share: a muted caption over a field, and an optional note under
// it; `captionOut` receives the caption.
QWidget *kavelinCatalogCaptioned(const QString &caption, QWidget *field, const QString &note = {}, QLabel **captionOut = nullptr);
// The frame the catalog's dialogs share: `owner`'s column holding a bold title over `form` in a
// transparent scroll area `width` wide; the caller adds its actions under it.
QVBoxLayout *kavelinCatalogDialogColumn(QWidget *owner, const QString &title, QWidget *form, int minimumHeight,
                                        QLabel **titleOut = nullptr, int width = 560);

// The "Annuler" and "Enregistrer" row of the catalog's editors, added under `layout` and named
// `prefix` + "-cancel" and "-save": "Annuler" closes `owner`'s dialog unless `busy()`,
// "Enregistrer" runs `save`.
struct KavelinCatalogEditorActions {
    management::KavelinManagementButton *cancel = nullptr;
    management::KavelinManagementButton *save = nullptr;
};
KavelinCatalogEditorActions kavelinCatalogEditorActions(QWidget *owner, QVBoxLayout *layout, const QString &prefix,
                                                        std::function<bool()> busy, std::function<void()> save);
// The error line of the catalog's forms: plain, wrapped text in the error ink, named `objectName`.
QLabel *kavelinCatalogErrorLabel(const QString &objectName);
// The style sheet of the forms' drop-downs and text boxes in `theme`'s look.
QString kavelinCatalogBoxStyle(const theme::KavelinTheme &theme);

// The price terms of a product as the editor edits them: the instalment plans of 3 and 5 and
// the quantity offers. The two lists belong to the editor and are changed in place; typed text
// lands in its plan or offer at once, so rows rebuilt after an addition or removal keep it.
class KavelinProductTermsEditor final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxBundles = 100;

    KavelinProductTermsEditor(QList<Json> *installments, QList<Json> *bundles, QString currencyCode,
                              std::function<void()> onChanged, QWidget *parent = nullptr);
    void setCurrencyCode(QString currencyCode);
    // Builds the rows again from the lists.
    void rebuild();

    // The plan switch of 3 or 5 instalments, as the user turns it.
    void setPlan(int count, bool on);
    void addBundle();
    void removeBundle(int index);

private:
    QList<Json> *_installments;
    QList<Json> *_bundles;
    QString _currency;
    std::function<void()> _onChanged;
    QVBoxLayout *_rows = nullptr;
};

} // namespace kavelin::commerce
