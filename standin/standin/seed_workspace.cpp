/*
 * Generates about a month of chat data for two workspaces from a random generator with a fixed
 * seed, so a given time yields the same conversations again. Agents and labels are set up first,
 * because the conversations draw from them; each conversation then passes its messages through one
 * function that collects a running summary, and the summary becomes the conversation's row. All
 * draws come from one engine, so adding, removing or moving a draw changes everything generated
 * after it. The latest model is cached without real accounts, and these are filled in on a copy
 * for each caller.
 */
#include "standin/seed_workspace.h"

#include "standin/seed_media.h"

#include "runtime/ids/uuid.h"

#include <QStringList>
#include <cmath>
#include <memory>
#include <random>

namespace standin::seed_workspace {
namespace {

// Ids of seeded rows are name-based, so that a row keeps its id from run to run.
const QString seedNamespace = QStringLiteral("3d9c1f0e-7a41-4c55-9f0b-6b2f5a0c7e11");
// These are microseconds, so a day is 86,400,000,000 and needs the 64-bit type.
constexpr qint64 minute = 60LL * 1000 * 1000;
constexpr qint64 hour = 60 * minute;
constexpr qint64 day = 24 * hour;

// The names passed in begin with the kind of row, such as conversation/, message/ or client/,
// which keeps ids of different kinds apart even where the rest is the same.
QString seedId(const QString &name) {
    return uuid::v5(seedNamespace, name);
}

QString iso(Instant at) {
    return at.toIsoUtcMicros();
}

// A pick costs one draw whatever the length of the list. Changing the number of entries alters
// which names are chosen but does not shift the draws that follow.
const QStringList firstNames = {
    QStringLiteral("Jean"),      QStringLiteral("Marie"),    QStringLiteral("Paul"),      QStringLiteral("Clarisse"),
    QStringLiteral("Aïcha"),     QStringLiteral("Boris"),    QStringLiteral("Christelle"), QStringLiteral("Hervé"),
    QStringLiteral("Josiane"),   QStringLiteral("Landry"),   QStringLiteral("Murielle"),  QStringLiteral("Armel"),
    QStringLiteral("Sandrine"),  QStringLiteral("Yannick"),  QStringLiteral("Rodrigue"),  QStringLiteral("Nadège"),
    QStringLiteral("Brice"),     QStringLiteral("Ornella"),  QStringLiteral("Serge"),     QStringLiteral("Carine"),
    QStringLiteral("Franck"),    QStringLiteral("Estelle"),  QStringLiteral("Thierry"),   QStringLiteral("Vanessa"),
    QStringLiteral("Ulrich"),    QStringLiteral("Gaëlle"),   QStringLiteral("Cédric"),    QStringLiteral("Mireille"),
    QStringLiteral("Patrice"),   QStringLiteral("Blaise"),   QStringLiteral("Ibrahim"),   QStringLiteral("Fatimé"),
    QStringLiteral("Moussa"),    QStringLiteral("Hadja"),    QStringLiteral("Alain"),     QStringLiteral("Béatrice"),
    QStringLiteral("Guy"),       QStringLiteral("Solange"),  QStringLiteral("Dieudonné"), QStringLiteral("Pélagie"),
    QStringLiteral("Stéphane"),  QStringLiteral("Raïssa"),   QStringLiteral("Joël"),      QStringLiteral("Laure"),
    QStringLiteral("Aboubakar"), QStringLiteral("Hortense"), QStringLiteral("Valentin"),  QStringLiteral("Chantal"),
};

const QStringList lastNames = {
    QStringLiteral("Mbarga"),  QStringLiteral("Ngo Bassa"), QStringLiteral("Essomba"),   QStringLiteral("Nkolo"),
    QStringLiteral("Fotso"),   QStringLiteral("Tchinda"),   QStringLiteral("Kamga"),     QStringLiteral("Ndongo"),
    QStringLiteral("Atangana"), QStringLiteral("Mballa"),   QStringLiteral("Onana"),     QStringLiteral("Nguema"),
    QStringLiteral("Ekambi"),  QStringLiteral("Tchakounté"), QStringLiteral("Djoumessi"), QStringLiteral("Kenfack"),
    QStringLiteral("Nana"),    QStringLiteral("Wamba"),     QStringLiteral("Moukoko"),   QStringLiteral("Ebolo"),
    QStringLiteral("Manga"),   QStringLiteral("Abena"),     QStringLiteral("Owona"),     QStringLiteral("Bello"),
    QStringLiteral("Hamadou"), QStringLiteral("Ndjock"),    QStringLiteral("Mvondo"),    QStringLiteral("Tagne"),
    QStringLiteral("Simo"),    QStringLiteral("Feudjio"),   QStringLiteral("Ngassa"),    QStringLiteral("Eyenga"),
    QStringLiteral("Bilong"),  QStringLiteral("Ewane"),     QStringLiteral("Mengue"),    QStringLiteral("Yimga"),
};

const QStringList quarters = {
    QStringLiteral("Akwa"),     QStringLiteral("Bonabéri"), QStringLiteral("Bonapriso"), QStringLiteral("Makepe"),
    QStringLiteral("Deïdo"),    QStringLiteral("Bépanda"),  QStringLiteral("Logbessou"), QStringLiteral("Kotto"),
    QStringLiteral("Bastos"),   QStringLiteral("Mvog-Mbi"), QStringLiteral("Essos"),     QStringLiteral("Biyem-Assi"),
};

// Each entry begins with its article in lower case, because script puts it in the middle of a
// sentence, as in "je veux commander la chemise en bazin".
const QStringList products = {
    QStringLiteral("la robe en pagne taille M"),   QStringLiteral("les sandales dorées pointure 39"),
    QStringLiteral("le sac en cuir marron"),       QStringLiteral("le lot de 3 pagnes wax"),
    QStringLiteral("la chemise en bazin"),         QStringLiteral("les boucles d'oreilles en perles"),
    QStringLiteral("le parfum 100 ml"),            QStringLiteral("la montre argentée"),
    QStringLiteral("le kit de soins karité"),      QStringLiteral("le pantalon en lin beige"),
};

// Used for prices quoted in the chat and, in a separate pick, for the amount in a PDF, so the two
// need not agree within a conversation.
const QStringList prices = {QStringLiteral("8 500 FCFA"),  QStringLiteral("12 000 FCFA"), QStringLiteral("15 000 FCFA"),
                            QStringLiteral("18 500 FCFA"), QStringLiteral("25 000 FCFA"), QStringLiteral("32 000 FCFA")};

// Each has to read well before a comma, since script continues the sentence after it.
const QStringList openers = {
    QStringLiteral("Bonjour"), QStringLiteral("Bonsoir"), QStringLiteral("Bonjour madame"),
    QStringLiteral("Bjr"),     QStringLiteral("Salut"),   QStringLiteral("Bonjour, svp"),
};

// Complete messages that make sense without what was said before. They close recent conversations
// in which the agent spoke last, and customerText hands them out as well.
const QStringList spontaneous = {
    QStringLiteral("Bonjour, vous êtes ouverts aujourd'hui ?"),
    QStringLiteral("Svp le livreur est où ? Je l'attends depuis ce matin"),
    QStringLiteral("Vous avez encore la taille L ?"),
    QStringLiteral("Je peux payer par Orange Money ?"),
    QStringLiteral("Merci pour la livraison, tout est parfait 🙏"),
    QStringLiteral("C'est combien la livraison à Bonabéri ?"),
    QStringLiteral("Je voudrais changer l'adresse de livraison"),
    QStringLiteral("Vous livrez à Yaoundé aussi ?"),
    QStringLiteral("J'ai envoyé le paiement MoMo, vous confirmez ?"),
    QStringLiteral("Le colis est arrivé mais il manque un article"),
    QStringLiteral("Bonsoir, je peux passer récupérer demain ?"),
    QStringLiteral("Ok d'accord je confirme la commande"),
};

// One step of a conversation: who speaks, what kind of message, and its text.
struct Step {
    // The direction decides more than the sender: only outbound messages get a client id, delivery
    // times or a quoted message.
    bool inbound;
    // One of text, image, voice, document, location, contact, reminder or template. addMessage has
    // a branch for each type that needs extra fields; text needs none.
    const char *type;
    // Its meaning depends on the type: the caption of an image, the title of a document, the name
    // of a place. It is empty for a voice note, and for a contact, whose name addMessage fills in.
    QString body;
};

// Uses the engine's raw output alone. The C++ standard fixes that output for a given seed, whereas
// the results of the library's distributions may differ from one implementation to another.
struct Rng {
    std::mt19937 engine;
    explicit Rng(quint32 seed) : engine(seed) {}
    // Gives 0 to n - 1. For n of 1 or less it returns 0 without drawing, so such a call does not
    // advance the engine.
    int below(int n) { return n <= 1 ? 0 : int(engine() % quint32(n)); }
    // Both ends are included: the engine's largest value gives exactly 1.
    double unit() { return double(engine()) / double(std::mt19937::max()); }
    bool chance(double p) { return unit() < p; }
    // The list must not be empty: below(0) returns 0, and there would be no element at that place.
    // The result refers into the list, so the list has to outlive it.
    template<typename T>
    const T &pick(const QList<T> &list) { return list[below(int(list.size()))]; }
    // The first digit can be 0. A caller that needs a number without a leading zero has to supply
    // the first digit itself, as the Messenger handle does.
    QString digits(int count) {
        QString out;
        for (int i = 0; i < count; ++i) out += QChar(u'0' + below(10));
        return out;
    }
    QString hex(int count) {
        static const char *alphabet = "0123456789abcdef";
        QString out;
        for (int i = 0; i < count; ++i) out += QLatin1Char(alphabet[below(16)]);
        return out;
    }
};

// A Cameroonian mobile number: MTN (67x, 68x, 650-654) or Orange (69x, 655-659).
QString phoneNumber(Rng &rng) {
    // The leading 6 of these prefixes is already part of the text joined below, so only the second
    // digit is taken: 67 gives +2376, then 7, then seven random digits, which makes nine digits
    // after the country code.
    static const QStringList prefixes = {QStringLiteral("67"), QStringLiteral("68"), QStringLiteral("69"),
                                         QStringLiteral("65")};
    const QString prefix = rng.pick(prefixes);
    return QStringLiteral("+2376") + prefix.mid(1) + rng.digits(7);
}

QString displayPhone(const QString &e164) {
    // +237 6 71 23 45 67
    const QString local = e164.mid(4);
    // The country code has been cut off as four characters, so the input must be +237 followed by
    // nine digits; these are then split as 1, 2, 2, 2, 2.
    return QStringLiteral("+237 %1 %2 %3 %4 %5").arg(local.left(1), local.mid(1, 2), local.mid(3, 2), local.mid(5, 2), local.mid(7, 2));
}

// The threads customers and agents have, with the kinds of messages each brings.
QList<Step> script(Rng &rng, const QString &channel, const QString &firstName) {
    // All four are drawn before the script is chosen, even though no script uses all of them. Each
    // call therefore costs five draws, whichever script comes out.
    const QString product = rng.pick(products);
    const QString price = rng.pick(prices);
    const QString quarter = rng.pick(quarters);
    const QString hello = rng.pick(openers);
    const bool whatsapp = channel == QStringLiteral("whatsapp");
    // Eight values for seven scripts: 7 goes to the default, and so does 6 outside WhatsApp.
    // Opening hours thus come up one time in eight on WhatsApp and one in four elsewhere.
    switch (rng.below(8)) {
    // The longest script. The caller may cut up to two steps from the end, so each script has to
    // make sense when it stops early.
    case 0: // an order and its delivery
        return {
            {true, "text", QStringLiteral("%1, je veux commander %2").arg(hello, product)},
            {false, "text", QStringLiteral("Bonjour %1 ! Oui c'est disponible, le prix est de %2.").arg(firstName, price)},
            {true, "text", QStringLiteral("Vous livrez à %1 ?").arg(quarter)},
            {false, "text", QStringLiteral("Oui, la livraison à %1 coûte 1 500 FCFA, sous 24 h.").arg(quarter)},
            {true, "location", QStringLiteral("%1, Douala").arg(quarter)},
            {false, "document", QStringLiteral("Facture commande")},
            {true, "text", QStringLiteral("Je paie par MoMo à la livraison")},
            {false, "text", QStringLiteral("Parfait, le livreur vous appelle avant de passer. Merci !")},
        };
    case 1: // a picture of what the customer wants
        return {
            {true, "image", QStringLiteral("Vous avez ce modèle ?")},
            {false, "text", QStringLiteral("Bonjour ! Oui, nous l'avons en plusieurs couleurs.")},
            {false, "image", QStringLiteral("Voici les couleurs disponibles")},
            {true, "text", QStringLiteral("Le bleu svp. C'est combien ?")},
            {false, "text", QStringLiteral("%1, livraison comprise à Douala.").arg(price)},
            {true, "text", QStringLiteral("D'accord je prends")},
        };
    // The voice notes carry no text; their sound and length are made in addMessage.
    case 2: // a voice note
        return {
            {true, "voice", QString()},
            {false, "text", QStringLiteral("Bien reçu votre message vocal %1, je vérifie le stock.").arg(firstName)},
            {false, "text", QStringLiteral("C'est bon, %1 est disponible.").arg(product)},
            {true, "voice", QString()},
            {false, "text", QStringLiteral("Très bien, je vous réserve l'article jusqu'à demain.")},
        };
    // The reminder counts as a message of the conversation but is never shown as its last one,
    // even when the cut leaves it at the end.
    case 3: // a payment check
        return {
            {true, "text", QStringLiteral("%1, j'ai fait le dépôt Orange Money de %2").arg(hello, price)},
            {true, "image", QStringLiteral("Capture du paiement")},
            {false, "text", QStringLiteral("Merci %1, je confirme la réception du paiement.").arg(firstName)},
            {false, "reminder", QStringLiteral("Vérifier le paiement dans le relevé Orange Money")},
            {false, "document", QStringLiteral("Reçu de paiement")},
            {true, "text", QStringLiteral("Merci beaucoup 🙏")},
        };
    case 4: // a complaint
        return {
            {true, "text", QStringLiteral("Bonjour, le colis est arrivé mais %1 est abîmé").arg(product)},
            {true, "image", QStringLiteral("Voilà l'état du colis")},
            {false, "text", QStringLiteral("Toutes nos excuses %1. Nous allons vous l'échanger.").arg(firstName)},
            {false, "text", QStringLiteral("Le livreur passe le récupérer demain à %1.").arg(quarter)},
            {true, "text", QStringLiteral("D'accord, merci de votre réactivité")},
        };
    // The contact's name and number are not known here. addMessage invents them and uses the name
    // as the body.
    case 5: // a contact passed on
        return {
            {true, "text", QStringLiteral("Ma sœur veut aussi commander, je vous envoie son numéro")},
            {true, "contact", QString()},
            {false, "text", QStringLiteral("Merci %1, nous la contactons aujourd'hui.").arg(firstName)},
            {false, "reminder", QStringLiteral("Appeler le contact partagé avant 17 h")},
        };
    // Templates are a WhatsApp feature, so on other channels this case yields the opening-hours
    // script instead.
    case 6: // a follow-up after the 24-hour window (a template on WhatsApp)
        if (whatsapp)
            return {
                {true, "text", QStringLiteral("Je réfléchis et je vous reviens pour %1").arg(product)},
                {false, "text", QStringLiteral("Pas de souci, nous restons disponibles.")},
                {false, "template",
                 QStringLiteral("Bonjour %1, %2 vous attend toujours. Répondez OUI pour confirmer votre commande.")
                     .arg(firstName, product)},
                {true, "text", QStringLiteral("OUI")},
                {false, "text", QStringLiteral("Merci ! Votre commande est confirmée, livraison demain.")},
            };
        [[fallthrough]];
    default: // opening hours and directions
        return {
            {true, "text", QStringLiteral("%1, vous êtes ouverts le dimanche ?").arg(hello)},
            {false, "text", QStringLiteral("Bonjour ! Nous sommes ouverts du lundi au samedi, de 8 h à 19 h.")},
            {true, "text", QStringLiteral("La boutique se trouve où exactement ?")},
            {false, "location", QStringLiteral("Boutique, rue Joss, Akwa")},
            {true, "text", QStringLiteral("Merci, je passe demain")},
        };
    }
}

// What the conversation list shows for its last message. A document is shown by its file name, not
// its title, and a location or contact by a fixed text. Text and template messages fall through to
// their own body.
QString previewOf(const QString &type, const QString &body, const QString &fileName) {
    if (type == QStringLiteral("image")) return body.isEmpty() ? QStringLiteral("📷 Photo") : QStringLiteral("📷 ") + body;
    if (type == QStringLiteral("voice")) return QStringLiteral("🎤 Message vocal");
    if (type == QStringLiteral("document")) return QStringLiteral("📄 ") + fileName;
    if (type == QStringLiteral("location")) return QStringLiteral("📍 Position");
    if (type == QStringLiteral("contact")) return QStringLiteral("👤 Contact");
    return body;
}

// An empty userId means an agent nobody can log in as, and it is stored as null.
struct AgentSeed {
    QString id;
    QString userId;
    QString email;
    QString name;
    const char *workspace;
    const char *role;
};

// The ids are fixed because other code finds agents by them: agentsWith recognises those ending in
// 000001, 000002 and 000006, and loadPendingQueue uses the ones ending in 000001 and 000007. The
// first two rows are one user, once in each workspace with a different role.
QList<AgentSeed> agentSeeds(const Accounts &accounts) {
    return {
        {QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000001"), accounts.agentUserId, accounts.agentEmail,
         QStringLiteral("Agent Local"), kBoutiqueDouala, "agent"},
        {QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000002"), accounts.agentUserId, accounts.agentEmail,
         QStringLiteral("Agent Local"), kServiceClientYaounde, "owner"},
        {QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000003"), QString(), QStringLiteral("collegue@kavelin.test"),
         QStringLiteral("Aïcha Collègue"), kBoutiqueDouala, "agent"},
        {QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000004"), QString(), QStringLiteral("brice.tchinda@kavelin.test"),
         QStringLiteral("Brice Tchinda"), kBoutiqueDouala, "agent"},
        {QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000005"), QString(), QStringLiteral("murielle.ngo@kavelin.test"),
         QStringLiteral("Murielle Ngo Bassa"), kBoutiqueDouala, "supervisor"},
        {QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000006"), accounts.shiftClosedUserId, accounts.shiftClosedEmail,
         QStringLiteral("Estelle Kamga"), kBoutiqueDouala, "agent"},
        {QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000007"), QString(), QStringLiteral("herve.atangana@kavelin.test"),
         QStringLiteral("Hervé Atangana"), kServiceClientYaounde, "agent"},
        {QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000008"), QString(), QStringLiteral("sandrine.owona@kavelin.test"),
         QStringLiteral("Sandrine Owona"), kServiceClientYaounde, "agent"},
        {QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000009"), QString(), QStringLiteral("yannick.mballa@kavelin.test"),
         QStringLiteral("Yannick Mballa"), kServiceClientYaounde, "supervisor"},
    };
}

struct LabelSeed {
    const char *id;
    const char *workspace;
    const char *name;
    const char *color;
};

// The ids are written out because firstConversations refers to some of them. Each label belongs to
// one workspace, and generated conversations pick from their own workspace's labels: six in
// Douala, four in Yaoundé.
const QList<LabelSeed> labelSeeds = {
    {"5b1e0c1a-0000-4000-8000-000000000001", kBoutiqueDouala, "Urgent", "#D64545"},
    {"5b1e0c1a-0000-4000-8000-000000000002", kBoutiqueDouala, "Commande", "#2F80ED"},
    {"5b1e0c1a-0000-4000-8000-000000000003", kServiceClientYaounde, "Réclamation", "#F2994A"},
    {"5b1e0c1a-0000-4000-8000-000000000004", kBoutiqueDouala, "Livraison", "#27AE60"},
    {"5b1e0c1a-0000-4000-8000-000000000005", kBoutiqueDouala, "Paiement MoMo", "#F2C94C"},
    {"5b1e0c1a-0000-4000-8000-000000000006", kBoutiqueDouala, "Client VIP", "#9B51E0"},
    {"5b1e0c1a-0000-4000-8000-000000000007", kBoutiqueDouala, "Relance", "#56CCF2"},
    {"5b1e0c1a-0000-4000-8000-000000000008", kServiceClientYaounde, "Remboursement", "#EB5757"},
    {"5b1e0c1a-0000-4000-8000-000000000009", kServiceClientYaounde, "Technique", "#828282"},
    {"5b1e0c1a-0000-4000-8000-000000000010", kServiceClientYaounde, "Suivi", "#219653"},
};

// Holds the state of one generation run. It is meant for a single call of build, which moves the
// finished model out of the object.
class Builder {
public:
    // The seed is a constant, so what varies between two runs is the time and the accounts passed
    // in.
    Builder(Instant now, const Accounts &accounts) : _now(now), _accounts(accounts), _rng(20260115u) {}

    // The order matters twice. The agent and label lists per workspace must be filled before any
    // conversation picks from them, as picking from an empty list is not allowed. The fixed
    // conversations also consume random draws, so moving them after the loops would change the
    // generated ones.
    Model build() {
        workspaces();
        for (const AgentSeed &agent : agentSeeds(_accounts)) {
            _model.agents.push_back(Json{{"id", agent.id},
                                         {"user_id", agent.userId.isEmpty() ? Json() : Json(agent.userId)},
                                         {"email", agent.email},
                                         {"display_name", agent.name},
                                         {"workspace_id", agent.workspace},
                                         {"role", agent.role},
                                         {"active", true},
                                         {"created_at", iso(_now.plusMicros(-40 * day))}});
            // Remembers the agents by workspace, so that a conversation is assigned to and
            // answered by its own workspace's agents.
            _agentsByWorkspace[QString::fromLatin1(agent.workspace)].append(agent);
        }
        for (const LabelSeed &label : labelSeeds) {
            _model.labels.push_back(Json{{"id", label.id}, {"workspace_id", label.workspace}, {"name", label.name},
                                         {"color", label.color}, {"created_at", iso(_now.plusMicros(-40 * day))}});
            _labelsByWorkspace[QString::fromLatin1(label.workspace)].append(QString::fromLatin1(label.id));
        }
        firstConversations();
        // With the four fixed conversations this makes 344. The index is part of the
        // conversation's id together with the workspace, so both loops can start at 0, and raising
        // a count leaves the existing ids alone.
        for (int i = 0; i < 210; ++i) conversation(QString::fromLatin1(kBoutiqueDouala), i);
        for (int i = 0; i < 130; ++i) conversation(QString::fromLatin1(kServiceClientYaounde), i);
        // A member is not moved by a plain return. The explicit move avoids copying all rows and
        // media, and leaves the builder without its model.
        return std::move(_model);
    }

private:
    // The creation dates are fixed, unlike those of agents and labels, which are set 40 days
    // before the given time.
    void workspaces() {
        _model.workspaces = Json::array({
            Json{{"id", kBoutiqueDouala}, {"name", "Boutique Douala"}, {"slug", "boutique-douala"},
                 {"time_zone", "Africa/Douala"}, {"created_at", "2026-01-05T08:00:00Z"}, {"country_code", "CM"},
                 {"currency", "XAF"}},
            // Its service team answers from Abidjan: its times and days follow that zone.
            Json{{"id", kServiceClientYaounde}, {"name", "Service client Yaoundé"}, {"slug", "service-client-yaounde"},
                 {"time_zone", "Africa/Abidjan"}, {"created_at", "2026-01-06T08:00:00Z"}, {"country_code", "CM"},
                 {"currency", "XAF"}},
        });
    }

    // The four conversations every earlier run had, with their ids and words, dated to now.
    void firstConversations() {
        // Each message comes with its own id here, so these rows do not depend on the naming
        // scheme of the generated ones. The age is that of the last message.
        struct First {
            const char *id;
            const char *workspace;
            const char *channel;
            const char *name;
            const char *handle;
            const char *status;
            int unread;
            qint64 ago;
            QStringList labels;
            QList<std::pair<const char *, Step>> messages;
        };
        const QList<First> firsts = {
            {"c0a80001-0000-4000-8000-000000000001", kBoutiqueDouala, "whatsapp", "Jean Mbarga", "+237670000001", "open", 2,
             12 * minute, {QStringLiteral("5b1e0c1a-0000-4000-8000-000000000002")},
             {{"e1000000-0000-4000-8000-000000000001", {true, "text", QStringLiteral("Bonjour, ma commande est-elle partie ?")}}}},
            {"c0a80001-0000-4000-8000-000000000002", kBoutiqueDouala, "messenger", "Clarisse Ngo", "messenger:4410001", "pending",
             1, 40 * minute, {},
             {{"e1000000-0000-4000-8000-000000000002", {true, "text", QStringLiteral("Vous livrez à Bonabéri ?")}}}},
            {"c0a80001-0000-4000-8000-000000000003", kBoutiqueDouala, "webvisitor", "Visiteur 8F2C", "visitor:8f2c", "open", 0,
             2 * hour, {QStringLiteral("5b1e0c1a-0000-4000-8000-000000000001")},
             {{"e1000000-0000-4000-8000-000000000003", {true, "text", QStringLiteral("Quels sont vos horaires ?")}}}},
            {"c0a80001-0000-4000-8000-000000000004", kServiceClientYaounde, "whatsapp", "Paul Essomba", "+237690000004", "done", 0,
             day, {QStringLiteral("5b1e0c1a-0000-4000-8000-000000000003")},
             {{"e1000000-0000-4000-8000-000000000004", {false, "text", QStringLiteral("Votre remboursement est parti ce matin.")}},
              {"e1000000-0000-4000-8000-000000000005", {true, "text", QStringLiteral("Merci, c'est réglé.")}}}},
        };
        for (const First &first : firsts) {
            const QString workspace = QString::fromLatin1(first.workspace);
            const Instant last = _now.plusMicros(-first.ago);
            Conversation conversation;
            conversation.id = QString::fromLatin1(first.id);
            conversation.workspace = workspace;
            conversation.channel = QString::fromLatin1(first.channel);
            conversation.name = QString::fromUtf8(first.name);
            conversation.handle = QString::fromLatin1(first.handle);
            conversation.status = QString::fromLatin1(first.status);
            conversation.unread = first.unread;
            conversation.labels = first.labels;
            // The same agent holds all four, through the row that belongs to the conversation's
            // workspace.
            conversation.assigned = QString::fromLatin1(first.workspace) == QLatin1String(kBoutiqueDouala)
                                        ? QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000001")
                                        : QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000002");
            // Messages are five minutes apart and the last falls exactly on the given age. With
            // two messages the offsets are -5 and 0 minutes; with one it is 0.
            qint64 offset = -5 * minute * (first.messages.size() - 1);
            for (const auto &[id, step] : first.messages) {
                addMessage(conversation, QString::fromLatin1(id), step, last.plusMicros(offset), first.unread > 0);
                offset += 5 * minute;
            }
            // Ten minutes before the last message, which is still five minutes before the first
            // where there are two.
            finish(conversation, last.plusMicros(-10 * minute));
        }
    }

    // Collects what the conversation's row needs while its messages are being added. addMessage
    // updates the count and the last rows, and finish reads them, so finish has to come after the
    // last message.
    struct Conversation {
        QString id;
        QString workspace;
        QString channel;
        QString name;
        QString handle;
        QString phone;
        QString status;
        QString assigned;
        QStringList labels;
        int unread = 0;
        int messageCount = 0;
        // The newest message that is not a reminder.
        Json last;
        // The customer's newest message. It supplies the last inbound time, and the message that
        // an agent's answer quotes.
        Json lastInbound;
    };

    // Generates one conversation from its outside in: channel and customer first, then its age,
    // the status that suits that age, and finally messages spread so that the last falls on that
    // age.
    void conversation(const QString &workspace, int index) {
        Conversation c;
        c.id = seedId(QStringLiteral("conversation/%1/%2").arg(workspace).arg(index));
        c.workspace = workspace;
        const double roll = _rng.unit();
        // A single draw splits the channels into 60% WhatsApp, 25% Messenger and 15% web visitors.
        c.channel = roll < 0.6 ? QStringLiteral("whatsapp") : roll < 0.85 ? QStringLiteral("messenger") : QStringLiteral("webvisitor");
        const QString first = _rng.pick(firstNames);
        const QString last = _rng.pick(lastNames);
        c.name = first + QLatin1Char(' ') + last;
        if (c.channel == QStringLiteral("whatsapp")) {
            c.phone = phoneNumber(_rng);
            c.handle = c.phone;
        } else if (c.channel == QStringLiteral("messenger")) {
            // The first digit is drawn from 1 to 9, so the sixteen-digit number does not begin
            // with a zero.
            c.handle = QStringLiteral("messenger:") + QString::number(1 + _rng.below(9)) + _rng.digits(15);
        } else {
            // The handle and the name share these digits: the handle visitor:8f2c followed by four
            // more digits goes with the name Visiteur 8F2C. The remaining 45% keep the full name
            // drawn above.
            const QString visitor = _rng.hex(8);
            c.handle = QStringLiteral("visitor:") + visitor;
            if (_rng.chance(0.55)) c.name = QStringLiteral("Visiteur ") + visitor.left(4).toUpper();
        }
        // Recent days are busier: most conversations moved in the last week.
        const qint64 ago = qint64(std::pow(_rng.unit(), 1.8) * 30 * day) + 3 * minute + _rng.below(int(20 * minute / 1000000)) * 1000000LL;
        // The age is at least three minutes, so the last message lies in the past. The power pulls
        // ages towards the present: a draw of 0.5 gives about 0.287 × 30, or 8.6 days, instead of
        // 15.
        const Instant lastAt = _now.plusMicros(-ago);
        // Two days is the line between live and settled conversations. Only a recent one can be
        // pending, a rule loadPendingQueue relies on for its 49 and 50 hour old entries to be the
        // oldest in the queue.
        const bool recent = ago < 2 * day;
        if (recent) c.status = _rng.chance(0.55) ? QStringLiteral("open") : QStringLiteral("pending");
        else c.status = _rng.chance(0.8) ? QStringLiteral("done") : QStringLiteral("open");
        const QList<AgentSeed> &agents = _agentsByWorkspace[workspace];
        // Open and finished conversations always have an agent; a pending one has one in 30% of
        // cases. The second draw happens only for pending ones, because the condition stops early
        // for the others.
        if (c.status != QStringLiteral("pending") || _rng.chance(0.3)) c.assigned = agents[_rng.below(int(agents.size()))].id;
        const QStringList &labels = _labelsByWorkspace[workspace];
        // Draws up to two labels. If the same one comes twice it is kept once, so two draws may
        // leave a single label.
        for (int i = _rng.below(3); i > 0; --i) {
            const QString label = labels[_rng.below(int(labels.size()))];
            if (!c.labels.contains(label)) c.labels.append(label);
        }
        QList<Step> steps = script(_rng, c.channel, first);
        // Cuts up to two steps from the end but leaves at least two, so that conversations also
        // stop midway: a script of eight keeps six to eight, a script of four keeps two to four.
        const int keep = std::max(2, int(steps.size()) - _rng.below(3));
        while (steps.size() > keep) steps.removeLast();
        // Ends a recent conversation with the customer speaking, so that it waits for an answer.
        // Older ones may end with the agent.
        if (recent && c.status != QStringLiteral("done") && !steps.last().inbound)
            steps.append({true, "text", spontaneous[_rng.below(int(spontaneous.size()))]});
        // A recent exchange takes 2 to 11 minutes for each step, so five steps span 10 to 55
        // minutes. An older one takes 1 to 48 hours in all, however many steps it has.
        const qint64 span = recent ? qint64(steps.size()) * (2 + _rng.below(10)) * minute : (1 + _rng.below(48)) * hour;
        const bool unread = recent && steps.last().inbound && c.status != QStringLiteral("done");
        // Zero unless the conversation is recent and ends with the customer, otherwise one to
        // three.
        c.unread = unread ? 1 + _rng.below(3) : 0;
        const Instant start = lastAt.plusMicros(-span);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            // Spreads the steps evenly, with the first at the start and the last exactly at the
            // end: five steps over 20 minutes fall at 0, 5, 10, 15 and 20. Multiplying before
            // dividing keeps the precision, and the test for one step avoids a division by zero.
            const qint64 at = steps.size() == 1 ? 0 : span * i / (steps.size() - 1);
            // The flag covers the last messages, as many as are unread: with five steps and two
            // unread, those at positions 3 and 4. An agent's message among them ignores the flag,
            // so fewer customer messages than the counter says may be marked as delivered.
            addMessage(c, seedId(QStringLiteral("message/%1/%2").arg(c.id).arg(i)), steps[i], start.plusMicros(at),
                       unread && i + c.unread >= steps.size());
        }
        // Starts the conversation up to three days before its first message. The draw is in
        // seconds, 259,200 at most, because the microseconds would not fit the int that below
        // takes.
        finish(c, start.plusMicros(-_rng.below(int(3 * day / 1000000)) * 1000000LL));
    }

    // Builds the row in stages: the fields common to all types, then delivery details, then what
    // the type requires, and finally the summary in the conversation. The row must be complete
    // before it is stored, since both the model and the summary receive it at the end.
    void addMessage(Conversation &c, const QString &id, const Step &step, Instant at, bool unreadByAgents) {
        const QString type = QString::fromLatin1(step.type);
        const bool inbound = step.inbound;
        // A message sent less than half an hour ago is at most delivered, not yet read or failed.
        const bool fresh = _now.microsSince(at) < 30 * minute;
        QString status;
        // The status of an inbound message tells whether agents have read it; that of an outbound
        // one tells how far it got. Once past half an hour, 3% of the agent's messages have
        // failed, and of the rest 85% are read and 15% delivered. Reminders are not sent to anyone
        // and keep a single status.
        if (inbound) status = unreadByAgents ? QStringLiteral("delivered") : QStringLiteral("read");
        else if (type == QStringLiteral("reminder")) status = QStringLiteral("sent");
        else if (fresh) status = _rng.chance(0.5) ? QStringLiteral("sent") : QStringLiteral("delivered");
        else status = _rng.chance(0.03) ? QStringLiteral("failed") : (_rng.chance(0.85) ? QStringLiteral("read") : QStringLiteral("delivered"));
        const QList<AgentSeed> &agents = _agentsByWorkspace[c.workspace];
        QString senderAgent;
        QString senderName = c.name;
        if (!inbound) {
            // Without an assignee the sender is drawn anew for each message, so several agents may
            // answer in one unassigned conversation.
            senderAgent = c.assigned.isEmpty() ? agents[_rng.below(int(agents.size()))].id : c.assigned;
            for (const AgentSeed &agent : agents)
                if (agent.id == senderAgent) senderName = agent.name;
        }
        // Fields that do not apply are written as null instead of being left out, so each message
        // has the same basic columns. The branches below replace those their type uses.
        Json row{{"id", id},
                 {"conversation_id", c.id},
                 {"direction", inbound ? "inbound" : "outbound"},
                 {"body", step.body.isEmpty() ? Json() : Json(step.body)},
                 {"created_at", iso(at)},
                 {"client_message_id", inbound ? Json() : Json(seedId(QStringLiteral("client/") + id))},
                 {"workspace_id", c.workspace},
                 {"channel", c.channel},
                 {"type", type},
                 {"status", status},
                 {"sender_agent_id", senderAgent.isEmpty() ? Json() : Json(senderAgent)},
                 {"sender_name", senderName},
                 {"external_message_id", type == QStringLiteral("reminder") ? Json()
                                         : Json((c.channel == QStringLiteral("whatsapp") ? QStringLiteral("wamid.") : QStringLiteral("mid.")) +
                                                _rng.hex(24))},
                 {"media_path", nullptr},
                 {"mime_type", nullptr},
                 {"file_name", nullptr},
                 {"media_size", nullptr},
                 {"duration_ms", nullptr},
                 {"location", nullptr},
                 {"shared_contact", nullptr},
                 {"template_name", nullptr},
                 {"reminder_at", nullptr},
                 {"delivered_at", nullptr},
                 {"read_at", nullptr},
                 {"metadata", Json::object()}};
        // Delivery follows 5 to 64 seconds after sending and reading 2 to 51 minutes after, so a
        // message is never read before it is delivered.
        if (!inbound && (status == QStringLiteral("delivered") || status == QStringLiteral("read")))
            row["delivered_at"] = iso(at.plusMicros((5 + _rng.below(60)) * 1000000LL));
        if (!inbound && status == QStringLiteral("read")) row["read_at"] = iso(at.plusMicros((2 + _rng.below(50)) * minute));
        // Puts the reason for the failure in the metadata. The image and template branches below
        // replace the metadata as a whole, so on such a message the reason does not remain.
        if (!inbound && status == QStringLiteral("failed")) row["metadata"] = Json{{"error", "Le destinataire est injoignable"}};
        // Some WhatsApp answers quote the customer's last message, as an agent's reply does.
        if (!inbound && type == QStringLiteral("text") && c.channel == QStringLiteral("whatsapp") && c.lastInbound.is_object() &&
            c.messageCount % 4 == 3) {
            // Applies to an answer that is the fourth, eighth and so on of its conversation, as
            // the count does not yet include this message. Both the row's id and the channel's id
            // of the quoted message are stored. The summary still holds the customer's previous
            // message here, because it is updated at the end.
            row["reply_to_message_id"] = c.lastInbound["id"];
            row["reply_to_external_message_id"] = c.lastInbound["external_message_id"];
        }
        // Files are stored by workspace and conversation and named after the message's id, so two
        // messages never share a path even when their bytes are the same.
        const QString folder = c.workspace + QLatin1Char('/') + c.id + QLatin1Char('/');
        if (type == QStringLiteral("image")) {
            // Photos as a phone's camera takes them (a small PNG where no JPEG encoder is found).
            const int variant = _rng.below(8);
            // A run needs at most eight pictures, one for each variant. The map saves asking for
            // the same picture again, including the fallback where encoding a photo has failed.
            if (!_pictures.contains(variant)) {
                QByteArray photo = seed_media::cameraJpeg(variant);
                _pictures.insert(variant, photo.isEmpty() ? seed_media::png(240, 180, variant) : photo);
            }
            const QByteArray bytes = _pictures.value(variant);
            // The format is read from the first two bytes of the data, the JPEG start marker, so
            // extension, content type and dimensions follow what was really produced.
            const bool jpeg = bytes.startsWith("\xFF\xD8");
            const QString path = folder + id + (jpeg ? QStringLiteral(".jpg") : QStringLiteral(".png"));
            // Hides the outer variable of the same name within this branch. After the branch, type
            // means the message's type again.
            const char *type = jpeg ? "image/jpeg" : "image/png";
            media(path, bytes, type);
            row["media_path"] = path;
            row["mime_type"] = type;
            row["media_size"] = bytes.size();
            // The sizes are not read from the file. Those for the PNG have to match the call above
            // that draws it.
            row["metadata"] = jpeg ? Json{{"width", seed_media::cameraWidth}, {"height", seed_media::cameraHeight}}
                                   : Json{{"width", 240}, {"height", 180}};
        } else if (type == QStringLiteral("voice")) {
            // Whole seconds from 3 to 12, so there are at most ten different recordings to make
            // and keep.
            const int duration = (3 + _rng.below(10)) * 1000;
            if (!_voices.contains(duration)) _voices.insert(duration, seed_media::oggOpusVoiceNote(duration));
            const QByteArray bytes = _voices.value(duration);
            const QString path = folder + id + QStringLiteral(".ogg");
            media(path, bytes, "audio/ogg");
            row["media_path"] = path;
            row["mime_type"] = "audio/ogg; codecs=opus";
            row["media_size"] = bytes.size();
            row["duration_ms"] = duration;
        } else if (type == QStringLiteral("document")) {
            // Always four digits, 1000 to 9999. The number is random and not checked for repeats,
            // so two documents may carry the same one.
            const QString number = QStringLiteral("FA-2026-%1").arg(1000 + _rng.below(9000));
            // Only the title is put in lower case, as the number is added afterwards: "Facture
            // commande" becomes facture-commande-FA-2026-1234.pdf for number 1234.
            const QString fileName = QString(step.body).replace(QLatin1Char(' '), QLatin1Char('-')).toLower() + QLatin1Char('-') +
                                     number + QStringLiteral(".pdf");
            // Made afresh for each message, because the number and the customer's name are part of
            // the page. The PDF writer replaces accented letters by question marks, while the file
            // name keeps them.
            const QByteArray bytes = seed_media::pdf(step.body + QStringLiteral(" ") + number,
                                                     {QStringLiteral("Client : ") + c.name, QStringLiteral("Montant : ") + _rng.pick(prices),
                                                      QStringLiteral("Merci pour votre confiance.")});
            const QString path = folder + id + QStringLiteral(".pdf");
            media(path, bytes, "application/pdf");
            row["media_path"] = path;
            row["mime_type"] = "application/pdf";
            row["file_name"] = fileName;
            row["media_size"] = bytes.size();
        } else if (type == QStringLiteral("location")) {
            const bool yaounde = c.workspace == QLatin1String(kServiceClientYaounde);
            // A point within about 0.03 degrees of the city's centre in each direction, some three
            // kilometres. Six decimals, roughly ten centimetres, are kept.
            const double latitude = (yaounde ? 3.8480 : 4.0511) + (_rng.unit() - 0.5) * 0.06;
            const double longitude = (yaounde ? 11.5021 : 9.7679) + (_rng.unit() - 0.5) * 0.06;
            row["location"] = Json{{"latitude", std::round(latitude * 1e6) / 1e6}, {"longitude", std::round(longitude * 1e6) / 1e6},
                                   {"name", step.body}, {"address", step.body + QStringLiteral(", Cameroun")}};
        } else if (type == QStringLiteral("contact")) {
            const QString phone = phoneNumber(_rng);
            // A new first name with the customer's family name, as for a relative. Everything
            // after the first space is taken, so a family name in two words stays whole.
            const QString name = _rng.pick(firstNames) + QLatin1Char(' ') + c.name.section(QLatin1Char(' '), 1);
            // The number appears in two forms: spaced for reading, and as plain digits without the
            // plus sign for wa_id.
            row["shared_contact"] = Json{{"name", name}, {"phones", Json::array({Json{{"phone", displayPhone(phone)}, {"wa_id", phone.mid(1)}}})}};
            // The step had no text, so the name stands in as the body.
            row["body"] = name;
        } else if (type == QStringLiteral("template")) {
            row["template_name"] = "relance_commande";
            row["metadata"] = Json{{"language", "fr"}, {"buttons", Json::array({"OUI", "NON"})}};
        } else if (type == QStringLiteral("reminder")) {
            // Due 1 to 48 hours after the message, which for a recent conversation may lie in the
            // future.
            row["reminder_at"] = iso(at.plusMicros((1 + _rng.below(48)) * hour));
            row["external_message_id"] = nullptr;
        }
        _model.messages.push_back(row);
        ++c.messageCount;
        // Reminders are left out of the summary, so the conversation list shows what was last said
        // to or by the customer, although the count above includes them.
        if (type != QStringLiteral("reminder")) c.last = row;
        if (inbound) c.lastInbound = row;
    }

    // The path stored here must be the one written in the message's media_path, as it is the only
    // link between the two. That is why each caller computes it once and uses it for both.
    void media(const QString &path, const QByteArray &bytes, const char *contentType) {
        _model.media.append(MediaObject{QString::fromLatin1(kMediaBucket), path, bytes, QByteArray(contentType)});
    }

    // Turns the collected state into the conversation's row. It needs at least one message that is
    // not a reminder, because preview, direction, status and last time are copied from it. The
    // conversation counts as updated when that message was sent.
    void finish(const Conversation &c, Instant createdAt) {
        const Json &last = c.last;
        const QString type = json::string(last["type"]);
        _model.conversations.push_back(Json{
            {"id", c.id},
            {"workspace_id", c.workspace},
            {"channel", c.channel},
            {"contact_name", c.name},
            {"contact_handle", c.handle},
            {"status", c.status},
            {"last_message_preview", previewOf(type, json::string(last["body"]), json::string(last["file_name"]))},
            {"last_message_at", last["created_at"]},
            {"unread_count", c.unread},
            {"label_ids", Json(c.labels)},
            {"contact_phone", c.phone.isEmpty() ? Json() : Json(c.phone)},
            {"assigned_agent_id", c.assigned.isEmpty() ? Json() : Json(c.assigned)},
            {"last_message_direction", last["direction"]},
            {"last_message_from_customer", json::string(last["direction"]) == QLatin1String("inbound")},
            {"last_message_type", type},
            {"last_message_status", last["status"]},
            {"last_inbound_at", c.lastInbound.is_null() ? Json() : c.lastInbound["created_at"]},
            {"message_count", c.messageCount},
            {"archived", false},
            {"country_code", "CM"},
            {"created_at", iso(createdAt)},
            {"updated_at", last["created_at"]},
        });
    }

    Instant _now;
    Accounts _accounts;
    // The single source of chance for the whole run, which makes the order of calls part of the
    // result.
    Rng _rng;
    Model _model;
    // The keys are workspace ids. Filled by build before conversations are made and only read
    // after that.
    QHash<QString, QList<AgentSeed>> _agentsByWorkspace;
    QHash<QString, QStringList> _labelsByWorkspace;
    QHash<int, QByteArray> _pictures; // by variant: made once, stored under each message's path
    QHash<int, QByteArray> _voices;   // by duration
};

} // namespace

std::shared_ptr<const Model> sharedModel(Instant now) {
    // Tests seed many servers at the same fake time: the model is built once per time.
    static std::shared_ptr<const Model> last;
    static qint64 lastAt = 0;
    // The pointer is tested first, since the initial time of 0 could be a real argument. Only the
    // latest model is kept: calls that alternate between two times rebuild it each time, while
    // pointers handed out earlier keep their model alive.
    if (!last || lastAt != now.micros()) {
        // Built with empty accounts because the cache is shared by callers with different ones. In
        // this model the account-bound agents have no user and an empty email; agentsWith fills
        // them in.
        last = std::make_shared<const Model>(Builder(now, Accounts{}).build());
        lastAt = now.micros();
    }
    return last;
}

// Works on a copy, as the model passed in may be the shared one. Agents are recognised by the end
// of their id, so the ids in agentSeeds and the endings here have to change together; other agents
// pass through unchanged.
Json agentsWith(const Model &model, const Accounts &accounts) {
    Json agents = model.agents;
    // An account that is not given is stored as null, the same form build uses for agents without
    // a user.
    const auto account = [](const QString &value) { return value.isEmpty() ? Json() : Json(value); };
    for (Json &agent : agents) {
        const QString id = json::string(agent["id"]);
        // Both rows of the local agent, one in each workspace, get the same account.
        if (id.endsWith(QLatin1String("000001")) || id.endsWith(QLatin1String("000002"))) {
            agent["user_id"] = account(accounts.agentUserId);
            agent["email"] = accounts.agentEmail;
        } else if (id.endsWith(QLatin1String("000006"))) {
            agent["user_id"] = account(accounts.shiftClosedUserId);
            agent["email"] = accounts.shiftClosedEmail;
        }
    }
    return agents;
}

// Returns a copy of the cached model with the accounts filled in, so the caller may change it
// without affecting later callers. Where the shared model itself will do, sharedModel with
// agentsWith avoids copying the rest.
Model build(Instant now, const Accounts &accounts) {
    Model model = *sharedModel(now);
    model.agents = agentsWith(model, accounts);
    return model;
}

// Any number is accepted, as it wraps around the twelve texts: 0 and 12 give the same one. The
// remainder is taken on unsigned values, so the index cannot be negative.
QString customerText(quint32 pick) {
    return spontaneous[int(pick % quint32(spontaneous.size()))];
}

} // namespace standin::seed_workspace
