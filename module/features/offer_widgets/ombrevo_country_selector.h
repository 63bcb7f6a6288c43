#pragma once

#include "pricing/galbern_country.h"
#include "offer_widgets/ombrevo_clipboard.h"
#include "runtime/async/task.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <optional>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kavelin::ombrevo {

class OmbrevoController;

// The display texts of one pricing-product country.
struct OmbrevoCountryDisplay {
    galbern::GalbernCountry country;

    // The name (else the label) without flag letters, one space between words.
    QString name() const;
    // "+" and the dial code without its own plus signs.
    QString dial() const;
    QString tooltip() const { return name() + QStringLiteral(" (") + dial() + QLatin1Char(')'); }
    QString chipLabel() const { return dial() + QLatin1Char(' ') + shortName(); }
    QString shortName() const;
    static QString clean(const QString &text);
};

// A country's flag as a small icon (the shared flag widget, painted once per code).
QIcon ombrevoFlagIcon(const QString &iso2);

// The customer's country when prices come from the pricing product: a search button and one chip
// per loaded country. A picked country is priced, then its offer goes to the clipboard. Rebuilt
// in place from the controller; the chips are rebuilt only when the countries change.
class OmbrevoCountrySelector final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kCopyFailed = QStringLiteral("Copie impossible. Utilisez Copier l’offre.");

    OmbrevoCountrySelector(OmbrevoController *controller, bool pickerOnly, bool showPickerButton, OmbrevoClipboardWrite clipboard,
                           QWidget *parent = nullptr);
    void refresh();
    QPushButton *pickerButton() const { return _picker; }
    QPushButton *chip(const QString &iso2) const;
    QPushButton *retryButton() const { return _retry; }

    Task<void> search();
    Task<void> selectAndCopy(QString code);

private:
    void rebuildChips();

    QPointer<OmbrevoController> _controller;
    const bool _pickerOnly;
    const bool _showPickerButton;
    OmbrevoClipboardWrite _clipboard;
    QPushButton *_retry = nullptr;
    QProgressBar *_loading = nullptr;
    QPushButton *_picker = nullptr;
    QWidget *_chipBox = nullptr;
    QList<QPushButton *> _chips;
    QList<galbern::GalbernCountry> _shown;
};

// The results of the country search: the countries whose name, label, code or dial code contain
// the query, in list order.
class OmbrevoCountryResults final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { CodeRole = Qt::UserRole + 1, CurrencyRole, SelectedRole };
    OmbrevoCountryResults(QList<galbern::GalbernCountry> countries, QString selectedIso2, QObject *parent = nullptr);
    void setQuery(const QString &query);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QString codeAt(int row) const { return _shown.value(row).iso2; }

    static bool matches(const galbern::GalbernCountry &country, const QString &query);

private:
    QList<galbern::GalbernCountry> _countries, _shown;
    QString _selected;
};

// One result: the flag, the dial code and name, the currency under them, a check for the
// chosen one.
class OmbrevoCountryResultDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The search sheet: the picked code, or none when it is closed otherwise.
Task<std::optional<QString>> showOmbrevoCountrySearch(QWidget *context, QList<galbern::GalbernCountry> countries, QString selectedIso2);

} // namespace kavelin::ombrevo
