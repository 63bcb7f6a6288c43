/*
 * Answers storage requests from an index in memory and a temporary folder: hashes hold buckets,
 * names and metadata, and one file per object holds the bytes. A request enters through handle,
 * which cuts off the route prefix, checks bucket and key, and passes on to the code for upload,
 * download, listing, removal or signing. Seeding runs through the same upload code, so seeded and
 * uploaded objects are alike. A signed link is made with the auth service's signature, and both
 * that signature and the clock are consulted again when the link is used.
 */
#include "standin/storage_service.h"

#include "standin/auth_service.h"

#include "runtime/clock/clock.h"
#include "runtime/ids/uuid.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace standin {
namespace {

// The storage API answers most refusals with HTTP 400 and names the kind in `statusCode`.
Response storageError(int status, const char *error, const QString &message, int statusCode = 0) {
    // The body carries its own status as text, which defaults to the HTTP status. With 400 and 404
    // passed in, the answer goes out as HTTP 400 with "404" in the body.
    return Response::json(
        Json{{"statusCode", QString::number(statusCode ? statusCode : status)}, {"error", error}, {"message", message}},
        status);
}

// The pattern takes one character, or a first and a last one with up to 98 between them, 100 in
// all. Slashes are left out, so the first slash of a path always ends the bucket.
bool validBucket(const QString &bucket) {
    // Inner spaces are allowed, as in the product's "Formation QVTR" bucket.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]([A-Za-z0-9_. -]{0,98}[A-Za-z0-9_.-])?$"));
    // A dot is a permitted character, so these two names pass the pattern and have to be refused
    // by value.
    return pattern.match(bucket).hasMatch() && bucket != QStringLiteral(".") && bucket != QStringLiteral("..");
}

// An object key may not climb out of its bucket or name a file system path.
bool validKey(const QString &name) {
    // size() counts UTF-16 units, so a character outside the basic plane uses up two of the 1024.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)) || name.size() > 1024)
        return false;
    // split keeps empty parts, so this refuses "a//b" as well as "a/". Whole segments are
    // compared, which is why "a..b" still passes.
    for (const QString &segment : name.split(QLatin1Char('/')))
        if (segment.isEmpty() || segment == QStringLiteral(".") || segment == QStringLiteral("..")) return false;
    return true;
}

} // namespace

// Both are kept as references, so the clock and the auth service must outlive this object.
StorageService::StorageService(Clock &clock, AuthService &auth) : _clock(clock), _auth(auth) {}

StorageService::~StorageService() = default;

// The mark belongs to the name alone, so it can be set before the bucket holds an object. Only the
// public/ route looks at it.
void StorageService::setBucketPublic(const QString &bucket, bool isPublic) {
    if (isPublic) _publicBuckets.insert(bucket);
    else _publicBuckets.remove(bucket);
}

// Files are named by a hash of bucket and key, so no caller text ever becomes a path.
QString StorageService::fileFor(const QString &bucket, const QString &name) const {
    // The line feed keeps the two parts distinct. Without it, bucket "ab" with key "c" and bucket
    // "a" with key "bc" would share one file.
    const QByteArray digest =
        QCryptographicHash::hash((bucket + QLatin1Char('\n') + name).toUtf8(), QCryptographicHash::Sha256).toHex();
    return _folder.filePath(QString::fromLatin1(digest));
}

// Reads are not recorded, so last_accessed_at repeats the time of the last update.
Json StorageService::objectJson(const QString &bucket, const QString &name, const Object &object) const {
    // Times are kept in whole seconds while fromMicros takes microseconds, so 5 becomes 5000000.
    const QString updated = Instant::fromMicros(object.updatedAt * 1000 * 1000).toIsoUtc();
    const QString created = Instant::fromMicros(object.createdAt * 1000 * 1000).toIsoUtc();
    return Json{{"name", name},
                {"bucket_id", bucket},
                {"id", object.id},
                {"updated_at", updated},
                {"created_at", created},
                {"last_accessed_at", updated},
                {"metadata", Json{{"size", object.size}, {"mimetype", QString::fromUtf8(object.contentType)}}}};
}

// A second call for the same path replaces bytes and type but keeps the id and the creation time.
// The answer of upload is dropped, so a caller who needs the outcome uses put, which also checks
// bucket and key.
void StorageService::putObject(const QString &bucket, const QString &name, const QByteArray &bytes,
                               const QByteArray &contentType) {
    Request request;
    request.method = "POST";
    request.body = bytes;
    request.headers.insert("content-type", contentType);
    upload(request, bucket, name, true);
}

// The joined text must be built exactly as refusal builds it, or the lookup misses. The object
// need not exist yet.
void StorageService::setObjectForbidden(const QString &bucket, const QString &name, bool forbidden) {
    const QString key = bucket + QLatin1Char('/') + name;
    if (forbidden) _forbidden.insert(key);
    else _forbidden.remove(key);
}

// An empty result lets the request go on. handle asks before it looks at the method, so an upload
// to a forbidden path is refused too, and a forbidden path without an object answers 403 instead
// of not found.
std::optional<Response> StorageService::refusal(const QString &bucket, const QString &name) const {
    if (!_forbidden.contains(bucket + QLatin1Char('/') + name)) return std::nullopt;
    return storageError(403, "Unauthorized", QStringLiteral("new row violates row-level security policy"));
}

// The path comes without its /storage/v1/ part, which is put back only for the message.
// "object/sign/docs/a/b.pdf" gives kind "sign", bucket "docs" and key "a/b.pdf", since only the
// first slash after the prefix splits.
Response StorageService::handle(const Request &request, const QString &path) {
    const auto noRoute = [&]() {
        return storageError(404, "not_found", QStringLiteral("Route %1:/storage/v1/%2 not found")
                                                  .arg(QString::fromLatin1(request.method), path));
    };
    if (!path.startsWith(QStringLiteral("object/"))) return noRoute();
    QString rest = path.mid(7);
    // Routes of the service that are not buckets: listing is served, the others are not.
    const QString head = rest.section(QLatin1Char('/'), 0, 0);
    if (head == QStringLiteral("list")) {
        // This takes everything after the first slash, so "list/docs/x" yields "docs/x" and fails
        // the slash test below instead of being shortened to "docs".
        const QString bucket = rest.section(QLatin1Char('/'), 1);
        if (request.method != "POST" || bucket.isEmpty() || bucket.contains(QLatin1Char('/'))) return noRoute();
        if (!validBucket(bucket)) return storageError(400, "InvalidBucketName", QStringLiteral("Invalid bucket name"));
        // Listing reads the index alone, so it is served ahead of the folder check further down.
        return list(request, bucket);
    }
    static const QStringList reserved = {QStringLiteral("move"), QStringLiteral("copy"), QStringLiteral("upload"),
                                         QStringLiteral("info"), QStringLiteral("render")};
    // The first segment is judged before it is read as a bucket, so a bucket called "info" is out
    // of reach on the plain route. After a prefix, as in "public/info/a.txt", it is an ordinary
    // bucket.
    if (reserved.contains(head)) return noRoute();
    QString kind;
    for (const QString &prefix : {QStringLiteral("sign/"), QStringLiteral("public/"), QStringLiteral("authenticated/")})
        if (rest.startsWith(prefix)) {
            // The slash is dropped only now because the match needs it: without it, a bucket
            // called "signatures" would be taken for the signing route.
            kind = prefix.chopped(1);
            rest = rest.mid(prefix.size());
            // One prefix at most is removed. In "public/authenticated/a" the bucket is
            // "authenticated" and the key "a"; without the stop both prefixes would go.
            break;
        }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString bucket = slash < 0 ? rest : rest.left(slash);
    const QString name = slash < 0 ? QString() : rest.mid(slash + 1);
    if (!validBucket(bucket)) return storageError(400, "InvalidBucketName", QStringLiteral("Invalid bucket name"));
    // The slash decides, not the text after it. "docs/" therefore fails as an invalid key and is
    // not mistaken for a request on the whole bucket.
    const bool hasName = slash >= 0;
    if (hasName && !validKey(name)) return storageError(400, "InvalidKey", QStringLiteral("Invalid key: %1").arg(name));
    // This stands ahead of the routing, so bulk signing, which opens no file, also answers 500
    // when the temporary folder could not be created.
    if (!_folder.isValid()) return storageError(500, "internal", QStringLiteral("Storage folder unavailable"));

    const QByteArray &method = request.method;
    if (hasName)
        if (auto refused = refusal(bucket, name)) return *refused;
    const QByteArray range = request.header("range");
    // One prefix serves both ends of a link: POST issues it, for the key in the path or for many
    // keys in the body, and GET or HEAD redeems it by its token.
    if (kind == QStringLiteral("sign")) {
        if (method == "POST") return hasName ? signOne(request, bucket, name) : signMany(request, bucket);
        if ((method == "GET" || method == "HEAD") && hasName) return downloadSigned(request, bucket, name);
    } else if (kind == QStringLiteral("public")) {
        if ((method == "GET" || method == "HEAD") && hasName) {
            // A private bucket gives the same answer as a missing object, so a caller cannot tell
            // the two apart.
            if (!_publicBuckets.contains(bucket))
                return storageError(400, "not_found", QStringLiteral("Object not found"), 404);
            return download(bucket, name, range);
        }
    } else if (kind == QStringLiteral("authenticated") || kind.isEmpty()) {
        if ((method == "GET" || method == "HEAD") && hasName) return download(bucket, name, range);
        // POST overwrites only when x-upsert reads "true" in any letter case, while PUT needs no
        // header. Writes ask for an empty kind, which keeps the authenticated/ form to reading.
        if (kind.isEmpty() && method == "POST" && hasName)
            return upload(request, bucket, name, request.header("x-upsert").toLower() == "true");
        if (kind.isEmpty() && method == "PUT" && hasName) return upload(request, bucket, name, true);
        if (kind.isEmpty() && method == "DELETE" && !hasName) return removeObjects(request, bucket);
    }
    // Valid paths with a method that is not served end here as well, such as DELETE with a key in
    // the path.
    return noRoute();
}

bool StorageService::put(const QString &bucket, const QString &name, const QByteArray &bytes,
                         const QByteArray &contentType) {
    // These repeat the checks of handle, because this call goes straight to upload, which makes
    // none of them. The forbidden list is not consulted, so a forbidden path can still be seeded.
    if (!validBucket(bucket) || !validKey(name) || !_folder.isValid()) return false;
    Request request;
    request.method = "PUT";
    request.body = bytes;
    request.headers.insert("content-type", contentType);
    // With upsert on, an existing object is no conflict, so what is left to fail in upload is
    // storing the file.
    return upload(request, bucket, name, true).status == 200;
}

// The objects and folders right under `prefix`, as the service's search lists them.
Response StorageService::list(const Request &request, const QString &bucket) const {
    const auto body = request.json();
    if (!body || !body->is_object()) return storageError(400, "invalid_request", QStringLiteral("body must be object"));
    const Json &prefixValue = json::member(*body, "prefix");
    if (!prefixValue.is_string() && !prefixValue.is_null())
        return storageError(400, "invalid_request", QStringLiteral("body/prefix must be string"));
    // Reads an optional whole number: null takes the fallback, while a negative number or a real
    // such as 10.0 fails the request. A limit of 0 is accepted and gives an empty page.
    const auto integer = [&](const char *key, qint64 fallback, qint64 *out) {
        const Json &value = json::member(*body, key);
        if (value.is_null()) {
            *out = fallback;
            return true;
        }
        if (!value.is_number_integer() || value.get<qint64>() < 0) return false;
        *out = value.get<qint64>();
        return true;
    };
    qint64 limit = 100;
    qint64 offset = 0;
    if (!integer("limit", 100, &limit) || !integer("offset", 0, &offset))
        return storageError(400, "invalid_request", QStringLiteral("body/limit and body/offset must be integers >= 0"));
    // "/docs", "docs" and "docs/" all end up as "docs/". The closing slash matters: a bare "docs"
    // would also match "docs2/a.txt".
    QString prefix = json::string(prefixValue);
    while (prefix.startsWith(QLatin1Char('/'))) prefix.remove(0, 1);
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    const QString search = json::string(json::member(*body, "search"));
    const Json &sortBy = json::member(*body, "sortBy");
    QString column = json::string(json::member(sortBy, "column"), QStringLiteral("name"));
    const QString order = json::string(json::member(sortBy, "order"), QStringLiteral("asc")).toLower();
    static const QStringList columns = {QStringLiteral("name"), QStringLiteral("updated_at"), QStringLiteral("created_at"),
                                        QStringLiteral("last_accessed_at")};
    if (!columns.contains(column) || (order != QStringLiteral("asc") && order != QStringLiteral("desc")))
        return storageError(400, "invalid_request", QStringLiteral("Invalid sortBy"));

    // name is relative to the prefix and objectName is the full key, left empty for a folder. The
    // pointers lead into _objects, so the index must not change while the entries are in use.
    struct Entry {
        QString name;
        const Object *object = nullptr; // null for a folder
        QString objectName;
    };
    std::vector<Entry> entries;
    // Many keys can share a folder: "a/1" and "a/2" must give a single entry "a".
    QSet<QString> folders;
    const auto objects = _objects.constFind(bucket);
    if (objects != _objects.constEnd())
        for (auto it = objects->cbegin(); it != objects->cend(); ++it) {
            if (!it.key().startsWith(prefix)) continue;
            const QString rest = it.key().mid(prefix.size());
            // search is matched at the start of what follows the prefix and ignores case, unlike
            // the prefix itself. Under "docs/", "re" finds "docs/Report.pdf" but not
            // "docs/old/report.pdf".
            if (!rest.startsWith(search, Qt::CaseInsensitive)) continue;
            const qsizetype slash = rest.indexOf(QLatin1Char('/'));
            // A slash in the rest means that the object lies deeper, so only its next folder is
            // shown: under "docs/", "docs/old/a.txt" appears as "old".
            if (slash >= 0) {
                const QString folder = rest.left(slash);
                if (!folders.contains(folder)) {
                    folders.insert(folder);
                    entries.push_back(Entry{folder, nullptr, {}});
                }
                continue;
            }
            entries.push_back(Entry{rest, &it.value(), it.key()});
        }
    const bool descending = order == QStringLiteral("desc");
    // A QHash has no fixed order, so paging by offset and limit depends on this sort. Equal times
    // fall back to the name, in the same direction.
    std::sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
        if (column != QStringLiteral("name")) {
            // Folders have no time and count as -1, which puts them first in ascending and last in
            // descending order. last_accessed_at sorts by updatedAt, the value objectJson reports
            // for it.
            const qint64 left = a.object ? (column == QStringLiteral("created_at") ? a.object->createdAt : a.object->updatedAt) : -1;
            const qint64 right = b.object ? (column == QStringLiteral("created_at") ? b.object->createdAt : b.object->updatedAt) : -1;
            if (left != right) return descending ? left > right : left < right;
        }
        // QString compares code units, so "Z" comes before "a".
        return descending ? a.name > b.name : a.name < b.name;
    });
    Json out = Json::array();
    // An offset past the end is clamped to the number of entries and gives an empty page. With 5
    // entries, offset 3 and limit 10, the page holds entries 3 and 4.
    for (size_t i = size_t(std::min<qint64>(offset, qint64(entries.size()))); i < entries.size() && qint64(out.size()) < limit; ++i) {
        const Entry &entry = entries[i];
        // The null id is what sets a folder apart from an object, whose id is filled on upload.
        if (!entry.object) {
            out.push_back(Json{{"name", entry.name}, {"id", nullptr}, {"updated_at", nullptr}, {"created_at", nullptr},
                               {"last_accessed_at", nullptr}, {"metadata", nullptr}});
            continue;
        }
        Json item = objectJson(bucket, entry.objectName, *entry.object);
        // objectJson wrote the full key, but a listing shows the part after the prefix and omits
        // the bucket, which the caller has just named.
        item["name"] = entry.name;
        item.erase("bucket_id");
        out.push_back(item);
    }
    return Response::json(out);
}

Response StorageService::upload(const Request &request, const QString &bucket, const QString &name, bool upsert) {
    // operator[] creates the entry on first use, so buckets need no declaration. One left empty by
    // a refused upload reads like an absent bucket in list and download.
    auto &objects = _objects[bucket];
    if (!upsert && objects.contains(name))
        return storageError(400, "Duplicate", QStringLiteral("The resource already exists"), 409);
    QFile file(fileFor(bucket, name));
    // A short write counts as a failure, hence the size comparison. The index is updated further
    // down, so a new object that fails here is not listed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(request.body) != request.body.size())
        return storageError(500, "internal", QStringLiteral("Could not store the object"));
    file.close();
    // For a new name value() returns a default Object with an empty id and a creation time of 0.
    // The two tests below fill those in, so an overwrite keeps both.
    Object object = objects.value(name);
    if (object.id.isEmpty()) object.id = uuid::v4();
    object.contentType = request.header("content-type").isEmpty() ? QByteArray("application/octet-stream")
                                                                   : request.header("content-type");
    object.size = request.body.size();
    // Integer division drops the fraction: 1500000 microseconds become second 1, and two uploads
    // within one second share a timestamp.
    object.updatedAt = _clock.now().micros() / (1000 * 1000);
    if (object.createdAt == 0) object.createdAt = object.updatedAt;
    objects.insert(name, object);
    return Response::json(Json{{"Key", bucket + QLatin1Char('/') + name}, {"Id", object.id}});
}

// The index decides whether an object exists. An empty result means either no entry or a file that
// cannot be opened, while an object of zero bytes gives an empty array.
std::optional<QByteArray> StorageService::objectBytes(const QString &bucket, const QString &name) const {
    const auto objects = _objects.constFind(bucket);
    if (objects == _objects.constEnd() || !objects->contains(name)) return std::nullopt;
    QFile file(fileFor(bucket, name));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

Response StorageService::download(const QString &bucket, const QString &name, const QByteArray &range) const {
    const auto objects = _objects.constFind(bucket);
    if (objects == _objects.constEnd() || !objects->contains(name))
        return storageError(400, "not_found", QStringLiteral("Object not found"), 404);
    QFile file(fileFor(bucket, name));
    if (!file.open(QIODevice::ReadOnly)) return storageError(500, "internal", QStringLiteral("Could not read the object"));
    Response response;
    response.body = file.readAll();
    response.headers.insert("content-type", objects->value(name).contentType);
    // One range with a start is understood. "bytes=-5" and "bytes=0-1,4-5" do not match, so the
    // whole object is returned.
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const auto match = rangePattern.match(QString::fromLatin1(range).trimmed());
    if (match.hasMatch()) {
        const qint64 size = response.body.size();
        const qint64 first = match.captured(1).toLongLong();
        // An open end, or one past the object, stops at the last byte. For 10 bytes, "bytes=4-"
        // and "bytes=4-99" both give 4 to 9, answered as "bytes 4-9/10".
        const qint64 last = match.captured(2).isEmpty() ? size - 1 : std::min(match.captured(2).toLongLong(), size - 1);
        // An empty object ends here for any range that matches, since first cannot be below its
        // size of 0. So does a reversed range such as 5-3.
        if (first >= size || last < first) {
            Response unsatisfiable = storageError(416, "InvalidRange", QStringLiteral("The requested range is not satisfiable"));
            unsatisfiable.headers.insert("content-range", "bytes */" + QByteArray::number(size));
            return unsatisfiable;
        }
        response.status = 206;
        // last is inclusive, so the slice from 4 to 9 has 9 - 4 + 1 = 6 bytes.
        response.body = response.body.mid(first, last - first + 1);
        response.headers.insert("content-range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) +
                                                     '/' + QByteArray::number(size));
    }
    return response;
}

// An entry of prefixes is matched as a whole key: "docs" removes an object of that name and leaves
// "docs/a.txt" alone.
Response StorageService::removeObjects(const Request &request, const QString &bucket) {
    const auto body = request.json();
    const Json &prefixes = body ? json::member(*body, "prefixes") : json::member(Json(), "prefixes");
    if (!prefixes.is_array() || prefixes.empty())
        return storageError(400, "invalid_request", QStringLiteral("body must have required property 'prefixes'"));
    Json removed = Json::array();
    auto &objects = _objects[bucket];
    // Checking all keys in a pass of their own means that one invalid key refuses the request
    // before anything is deleted.
    for (const Json &prefix : prefixes) {
        const QString name = json::string(prefix);
        if (!validKey(name)) return storageError(400, "InvalidKey", QStringLiteral("Invalid key: %1").arg(name));
    }
    for (const Json &prefix : prefixes) {
        const QString name = json::string(prefix);
        const auto it = objects.find(name);
        // Unknown keys, and the second mention of a repeated one, are passed over, so the answer
        // names just what was removed.
        if (it == objects.end()) continue;
        // The description has to be built before erase, which invalidates the iterator.
        removed.push_back(objectJson(bucket, name, it.value()));
        QFile::remove(fileFor(bucket, name));
        objects.erase(it);
    }
    return Response::json(removed);
}

// The url claim ties the token to one object. downloadSigned compares it with the same
// "bucket/name" text, so the two places must change together.
QString StorageService::signedUrl(const QString &bucket, const QString &name, qint64 expiresIn) const {
    const qint64 now = _clock.now().micros() / (1000 * 1000);
    const QString token = _auth.sign(Json{{"url", bucket + QLatin1Char('/') + name}, {"iat", now}, {"exp", now + expiresIn}});
    // The path comes back as it is, unencoded, as the service answers it; clients encode it once.
    return QStringLiteral("/object/sign/") + bucket + QLatin1Char('/') + name + QStringLiteral("?token=") + token;
}

Response StorageService::signOne(const Request &request, const QString &bucket, const QString &name) {
    const auto body = request.json();
    const Json &expires = body ? json::member(*body, "expiresIn") : json::member(Json(), "expiresIn");
    // The lower bound of 1 still holds after the later cast to whole seconds, where 90.7 becomes
    // 90.
    if (!expires.is_number() || expires.get<double>() < 1)
        return storageError(400, "invalid_request", QStringLiteral("body must have required property 'expiresIn'"));
    // The object must exist when the link is made, but it can be removed before the link is used,
    // in which case the download answers not found.
    const auto objects = _objects.constFind(bucket);
    if (objects == _objects.constEnd() || !objects->contains(name))
        return storageError(400, "not_found", QStringLiteral("Object not found"), 404);
    return Response::json(Json{{"signedURL", signedUrl(bucket, name, qint64(expires.get<double>()))}});
}

Response StorageService::signMany(const Request &request, const QString &bucket) {
    const auto body = request.json();
    const Json &expires = body ? json::member(*body, "expiresIn") : json::member(Json(), "expiresIn");
    const Json &paths = body ? json::member(*body, "paths") : json::member(Json(), "paths");
    if (!expires.is_number() || expires.get<double>() < 1 || !paths.is_array())
        return storageError(400, "invalid_request", QStringLiteral("body must have required property 'expiresIn'"));
    Json out = Json::array();
    const auto objects = _objects.constFind(bucket);
    // Every path gets its own entry, in the order of the request, so a missing or invalid key does
    // not fail the others.
    for (const Json &path : paths) {
        const QString name = json::string(path);
        // The order counts: the end test must come before the iterator is followed, as an unknown
        // bucket has no entry.
        const bool exists = validKey(name) && objects != _objects.constEnd() && objects->contains(name);
        out.push_back(Json{{"error", exists ? Json() : Json("Either the object does not exist or you do not have access to it")},
                           {"path", name},
                           {"signedURL", exists ? Json(signedUrl(bucket, name, qint64(expires.get<double>()))) : Json()}});
    }
    return Response::json(out);
}

Response StorageService::downloadSigned(const Request &request, const QString &bucket, const QString &name) const {
    const QString token = request.queryValue(QStringLiteral("token"));
    if (token.isEmpty()) return storageError(400, "InvalidJWT", QStringLiteral("querystring must have required property 'token'"));
    // The signature comes first, so expiry and url are read only from claims that the auth service
    // has verified.
    const auto claims = _auth.verifySignature(token);
    if (!claims) return storageError(400, "InvalidJWT", QStringLiteral("invalid signature"));
    const qint64 now = _clock.now().micros() / (1000 * 1000);
    const Json &exp = json::member(*claims, "exp");
    // The expiry second itself is already too late: a link made at 1000 for 60 seconds works up to
    // 1059 and is refused at 1060.
    if (!exp.is_number() || exp.get<qint64>() <= now)
        return storageError(400, "InvalidJWT", QStringLiteral("\"exp\" claim timestamp check failed"));
    // Without this comparison, a link made for "docs/a.txt" would also open "docs/b.txt".
    if (json::string(json::member(*claims, "url")) != bucket + QLatin1Char('/') + name)
        return storageError(400, "InvalidSignature", QStringLiteral("The url do not match the signature"));
    return download(bucket, name, request.header("range"));
}

} // namespace standin
