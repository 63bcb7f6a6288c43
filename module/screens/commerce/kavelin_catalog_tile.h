#pragma once

#include "management/kavelin_management_kit.h"

#include <QAbstractButton>
#include <QString>

namespace kavelin::commerce {

// A tappable line of the catalog's forms: a glyph, a title and a muted subtitle in a rounded
// outline. A sensitive title is masked while the privacy mode is on.
class KavelinCatalogTile final : public QAbstractButton {
    Q_OBJECT
public:
    KavelinCatalogTile(management::ManagementGlyph glyph, QWidget *parent = nullptr);
    void setTexts(QString title, QString subtitle, bool sensitiveTitle = false);
    QString title() const { return _title; }
    QString subtitle() const { return _subtitle; }
    // The title as painted now.
    QString shownTitle() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    management::ManagementGlyph _glyph;
    QString _title;
    QString _subtitle;
    bool _sensitive = false;
};

} // namespace kavelin::commerce
