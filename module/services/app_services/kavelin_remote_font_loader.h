#pragma once

#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class HttpTransport;
struct HttpResponse;
}

namespace kavelin::widgets {

// Registers the product's typefaces: two files ship with the program, the others come from the
// private-assets edge function's signed addresses. Every failure is silent; text then falls
// back to the theme's fallback families.
class KavelinRemoteFontLoader final {
public:
    struct Options {
        QUrl apiOrigin;                          // the only origin fonts are fetched from
        qint64 maxFontBytes = 8 * 1024 * 1024;   // a larger answer is refused
        qint64 maxIndexBytes = 1024 * 1024;
        Clock *clock = nullptr;                  // nullptr: Clock::shared()
        supabase::HttpTransport *transport = nullptr; // nullptr: one of the loader's own, on `clock`
        // Bytes of a packaged file; none when it is not packaged.
        std::function<std::optional<QByteArray>(const QString &assetPath)> readAsset;
        // Registers the files of a family; answers whether any of them parsed as a font.
        std::function<bool(const QString &family, const QList<QByteArray> &files)> registerFamily;
    };

    explicit KavelinRemoteFontLoader(Options options);
    ~KavelinRemoteFontLoader();
    // The composition root's loader, on the approved origin.
    static KavelinRemoteFontLoader &shared();

    Task<void> ensurePrimaryLoaded();
    Task<void> ensureSecondaryLoaded();
    QStringList registeredFamilies() const { return _registered; }

    // https on the API origin only (plain http only when the origin itself is a loopback http one).
    static bool isAllowedFontUrl(const QUrl &url, const QUrl &apiOrigin);

    // The registration used by the program: Qt's font database, the family name mapped onto
    // the file's own family when they differ.
    static bool registerWithFontDatabase(const QString &family, const QList<QByteArray> &files);

private:
    // A file's name (its own, and the last part of its path), lower-cased, to its signed URL.
    using FontIndex = QHash<QString, QString>;
    Task<void> loadFamilies(QStringList families);
    Task<void> loadFamily(QString family, QStringList files);
    Task<std::optional<QByteArray>> fontBytes(QString file);
    Task<FontIndex> fontIndex();
    Task<FontIndex> loadFontIndex();
    Task<supabase::HttpResponse> readFontResource(QUrl url, qint64 timeoutMicros, qint64 maxBytes);
    Clock &clock() const;

    Options _options;
    std::unique_ptr<supabase::HttpTransport> _ownTransport;
    supabase::HttpTransport *_transport;
    std::optional<SharedCompletion<void>> _primary;
    std::optional<SharedCompletion<void>> _secondary;
    std::optional<SharedCompletion<FontIndex>> _index;
    QStringList _registered;
};

} // namespace kavelin::widgets
