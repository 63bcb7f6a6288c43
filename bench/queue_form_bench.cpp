// The Queue Form's first page: the mosaic of 100 cards shown with every bundled flag decoded on
// the way, beside decoding the same PNG bytes alone, and a later page that finds every flag decoded.
#include "bench_support.h"

#include "queue_forms/pending_payment_tile.h"
#include "app_widgets/app_flag.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListView>
#include <benchmark/benchmark.h>

using namespace kavelin::queue_forms;

namespace queueformbench {

QStringList allCodes() { return QDir(QStringLiteral(":/app-flags")).entryList(); }

// A page of 100 forms over as many countries as there are flags.
QList<PendingPayment> page() {
    static const QStringList dial{"+237 6 70 00 00 ", "+225 07 00 00 00 ", "+221 77 000 00 ", "+222 22 00 00 ", "+49 151 00000", "+33 6 00 00 00 "};
    QList<PendingPayment> rows;
    for (int i = 0; i < 100; ++i) {
        PendingPayment row;
        row.conversationId = QStringLiteral("c%1").arg(i);
        row.displayName = QStringLiteral("Client %1").arg(i);
        row.phone = dial[i % dial.size()] + QString::number(10 + i);
        row.authorAssigned = i % 2 == 0;
        row.authorBadgeText = QStringLiteral("Clarisse");
        row.products = {QStringLiteral("Formation QVTR 2026")};
        row.labels = {QStringLiteral("Form"), QStringLiteral("Client VIP")};
        rows.append(row);
    }
    return rows;
}

// One mosaic page as the dialog shows it: the same view over its cards at a window's size,
// rendered once as a first show paints it (the cards in sight, the rest laid out).
struct Mosaic {
    PendingPaymentListModel model;
    PendingPaymentTileDelegate delegate;
    QListView view;
    QImage target{1200, 700, QImage::Format_ARGB32_Premultiplied};
    explicit Mosaic(QList<PendingPayment> rows) {
        const int count = int(rows.size());
        model.setRows(std::move(rows));
        setUpPendingPaymentMosaic(view, model, delegate);
        view.resize(target.size());
        layOutPendingPaymentMosaic(view, delegate, count);
    }
    void paint() {
        view.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
};

// A picture that is not a flag, made and decoded once.
void decodeAnotherPicture() {
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    benchmark::DoNotOptimize(QImage::fromData(png, "PNG"));
}

QList<PendingPayment> withoutFlags() {
    QList<PendingPayment> rows = page();
    for (PendingPayment &row : rows) row.phone.clear();
    return rows;
}

} // namespace queueformbench

// Once per process: the flags' cache fills here. A page without flags is shown and another
// picture decoded first, so that what the process pays once for any first paint (fonts, style)
// and any first decode (the image plug-ins) is not counted as the flags'.
static void BM_QueueFormFirstPageWithFlags(benchmark::State &state) {
    benchsupport::application();
    queueformbench::Mosaic(queueformbench::withoutFlags()).paint();
    queueformbench::decodeAnotherPicture();
    queueformbench::Mosaic mosaic(queueformbench::page());
    const QStringList codes = queueformbench::allCodes();
    for (auto _ : state) {
        kavelin::widgets::precacheAppFlags(codes);
        mosaic.paint();
    }
    state.counters["flags"] = double(codes.size());
}
BENCHMARK(BM_QueueFormFirstPageWithFlags)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same PNG bytes decoded one after the other, nothing else.
static void BM_QueueFormFlagBytesAlone(benchmark::State &state) {
    benchsupport::application();
    QList<QByteArray> bytes;
    for (const QString &code : queueformbench::allCodes()) {
        QFile file(QStringLiteral(":/app-flags/") + code);
        if (file.open(QIODevice::ReadOnly)) bytes.append(file.readAll());
    }
    for (auto _ : state)
        for (const QByteArray &png : bytes) benchmark::DoNotOptimize(QImage::fromData(png, "PNG"));
}
BENCHMARK(BM_QueueFormFlagBytesAlone)->Unit(benchmark::kMillisecond);

// A later page: every flag already decoded.
static void BM_QueueFormLaterPage(benchmark::State &state) {
    benchsupport::application();
    queueformbench::Mosaic mosaic(queueformbench::page());
    kavelin::widgets::precacheAppFlags(queueformbench::allCodes());
    for (auto _ : state) mosaic.paint();
}
BENCHMARK(BM_QueueFormLaterPage)->Unit(benchmark::kMillisecond);

// The page painted without any flag to draw (the flags' share of a page).
static void BM_QueueFormPageWithoutFlags(benchmark::State &state) {
    benchsupport::application();
    queueformbench::Mosaic mosaic(queueformbench::withoutFlags());
    for (auto _ : state) mosaic.paint();
}
BENCHMARK(BM_QueueFormPageWithoutFlags)->Unit(benchmark::kMillisecond);
