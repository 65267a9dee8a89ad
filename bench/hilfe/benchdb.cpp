/*
 * Generates the benchmark database from one seeded mt19937_64, so every run with the same entry
 * count writes identical rows. bench_db_fuellen opens a transaction and adds categories and
 * people, then reads their ids back. It then creates top-level entries, sub-items under random
 * top-level entries and deeper sub-items under random first-level sub-items, and finally
 * completions against random entries. Each insert reuses one prepared statement that is bound,
 * executed and reset in that order. All randomness flows through a shared Zufall, so adding,
 * removing or reordering any draw changes every value generated after it.
 */
#include "hilfe/benchdb.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/oeffnen.h"
#include "db/transaktion.h"

namespace {

using kh_core::Datum;
using kh_server::db::Anweisung;
using kh_server::db::Verbindung;

// Prints the step and the error chain and exits with status 1; because it never returns, pruefen
// needs no fallback value.
[[noreturn]] void abbrechen(const std::string& schritt, const kh_server::db::Fehler& f) {
  std::fprintf(stderr, "bench_db: %s: %s\n", schritt.c_str(), f.kette().c_str());
  std::exit(1);
}

// Binds the values to the parameters start, start + 1, ...
template <class... T>
void binden_ab(Anweisung& a, int start, const T&... werte) {
  // Parameter numbers follow the SQL placeholders and the fold binds in argument order:
  // binden_ab(a, 28, x, y) binds x to ?28 and y to ?29.
  int i = start;
  (a.binden(i++, werte), ...);
}

// Unwraps a DbErgebnis or aborts with the step name; for DbErgebnis<void> it only checks for
// success and returns nothing.
template <class T>
T pruefen(kh_server::db::DbErgebnis<T> r, const char* schritt) {
  if (!r) abbrechen(schritt, r.fehler());
  if constexpr (!std::is_void_v<T>) return std::move(r).wert();
}

// Fixed timestamp written to every erstellt, geaendert and geloescht_am column, so no row depends
// on the wall clock.
constexpr std::string_view ZEIT = "2027-01-04T08:00:00";

// Appended after the categories already in the database; their sortierung runs upward from 8 in
// this order.
constexpr std::array<std::string_view, 13> WEITERE_KATEGORIEN = {
    "Büro", "Kinder", "Haustiere", "Küche", "Keller", "Dach", "Fahrrad",
    "Versicherungen", "Steuern", "Verträge", "Computer", "Hobby", "Verein"};
constexpr std::array<std::string_view, 5> PERSONEN = {"Anna", "Bernd", "Jürgen", "Özlem", "Lea"};
constexpr std::array<std::string_view, 24> TITEL = {
    "Ölfilter wechseln", "Heizung entlüften", "Rauchmelder prüfen", "Dachrinne reinigen",
    "Steuererklärung abgeben", "Reifen wechseln", "Zahnarzt Kontrolle", "Rasen düngen",
    "Kaffeemaschine entkalken", "Backup prüfen", "Fenster putzen", "Kfz-Versicherung vergleichen",
    "Wasserfilter tauschen", "Hecke schneiden", "Impfpass prüfen", "Router neu starten",
    "Kamin kehren lassen", "Pflanzen gießen", "Stromzähler ablesen", "Fahrrad ölen",
    "Abo kündigen", "Geschenk besorgen", "Keller aufräumen", "Garantie prüfen"};
constexpr std::array<std::string_view, 6> SAETZE = {
    "Beim letzten Mal hat es knapp zwei Stunden gedauert.",
    "Werkzeug liegt im Keller, zweites Regal.",
    "Rechnung aufheben und im Ordner Haus ablegen.",
    "Vorher Termin vereinbaren, die Nummer steht im Adressbuch.",
    "Ersatzteile sind bestellt, Lieferung dauert etwa eine Woche.",
    "Nicht bei Regen erledigen."};
// Interval unit names stored in iv_einheit, each drawn with equal chance.
constexpr std::array<std::string_view, 4> EINHEITEN = {"tage", "wochen", "monate", "jahre"};

// Deterministic wrapper over mt19937_64; one instance is shared by every generator below, so their
// draws interleave in a fixed order.
class Zufall {
 public:
  explicit Zufall(uint64_t saat) : gen_(saat) {}
  // 0 .. n-1; plain modulo keeps the sequence the same on every standard library.
  int64_t bis(int64_t n) { return static_cast<int64_t>(gen_() % static_cast<uint64_t>(n)); }
  // True with p percent chance: prozent(30) is true for the draws 0..29 out of 0..99.
  bool prozent(int p) { return bis(100) < p; }
  // 32 lower-case hex digits from two 64-bit draws, least significant nibble first; used for the
  // uid columns.
  std::string hex32() {
    static constexpr char ziffern[] = "0123456789abcdef";
    std::string s(32, '0');
    uint64_t a = gen_(), b = gen_();
    for (int i = 0; i < 16; ++i) s[i] = ziffern[(a >> (4 * i)) & 15];
    for (int i = 0; i < 16; ++i) s[16 + i] = ziffern[(b >> (4 * i)) & 15];
    return s;
  }
  // Returns an element chosen with equal chance; the container must not be empty, because bis(0)
  // would take a modulo by zero.
  template <class C>
  const typename C::value_type& eins(const C& c) {
    return c[static_cast<std::size_t>(bis(static_cast<int64_t>(c.size())))];
  }

 private:
  std::mt19937_64 gen_;
};

// Collects the first column of every row as int64, in the order the query returns them.
std::vector<int64_t> ids(Verbindung& v, std::string_view sql) {
  auto a = pruefen(v.anweisung(sql), "ids lesen");
  std::vector<int64_t> aus;
  while (pruefen(a.schritt(), "ids lesen")) aus.push_back(pruefen(a.spalte<int64_t>(0), "id"));
  return aus;
}

// Inserts the 13 extra categories and 5 people; it must run inside the fill transaction and before
// ids() reads their ids.
void stammdaten(Verbindung& v) {
  auto k = pruefen(v.anweisung("INSERT INTO kategorien(name, farbe, eskalation_tage, sortierung, "
                               "tageslimit) VALUES(?1, ?2, ?3, ?4, ?5)"),
                   "Kategorie vorbereiten");
  // sortierung of the first extra category; each step adds one, giving 8..20. eskalation_tage is
  // NULL when pos is a multiple of 3 (9, 12, 15, 18) and 10 otherwise.
  int pos = 8;
  for (std::string_view name : WEITERE_KATEGORIEN) {
    std::optional<int64_t> limit;
    // Büro is the only new category with a daily limit; the others bind an empty optional, which
    // becomes NULL.
    if (name == "Büro") limit = 2;
    k.binden_alle(name, "#4a7", pos % 3 == 0 ? std::optional<int64_t>{} : std::optional<int64_t>{10},
                  pos, limit);
    pruefen(k.ausfuehren(), "Kategorie anlegen");
    // Resetting after each execution lets the same prepared statement be rebound for the next row.
    k.zuruecksetzen();
    ++pos;
  }
  // These updates only touch rows already named Garten and Technik; the inserts above add neither
  // name.
  pruefen(v.ausfuehren("UPDATE kategorien SET tageslimit = 3 WHERE name = 'Garten';"
                       "UPDATE kategorien SET tageslimit = 4 WHERE name = 'Technik';"),
          "Tageslimits");
  auto p = pruefen(v.anweisung("INSERT INTO personen(name, farbe, erstellt) VALUES(?1, ?2, ?3)"),
                   "Person vorbereiten");
  for (std::string_view name : PERSONEN) {
    p.binden_alle(name, "#36c", ZEIT);
    pruefen(p.ausfuehren(), "Person anlegen");
    p.zuruecksetzen();
  }
}

// 30 placeholders in column order; anlegen binds every one of them by number.
constexpr std::string_view NEUER_EINTRAG =
    "INSERT INTO eintraege(uid, eltern_id, titel, beschreibung, stand, naechster_schritt, "
    "kategorie_id, person_id, prioritaet, faellig, zurueckgestellt_bis, quelle, iv_anzahl, "
    "iv_einheit, iv_berechnung, iv_anker, iv_pause_von, iv_pause_bis, iv_pausiert, status, "
    "status_vorher, erledigt_am, geloescht_am, erstellt, geaendert, mess_name, mess_einheit, "
    "abstand_anzahl, abstand_einheit, bestellung) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, "
    "?28, ?29, ?30)";

// What later steps need from a created entry: its row id, the category a child may inherit, and
// whether its completions get a measured value.
struct Erzeugt {
  int64_t id = 0;
  int64_t kategorie = 0;
  bool misst = false;
};

// Holds the prepared entry insert for all entries; v_ and z_ are references, so the connection and
// generator must outlive it.
class Eintraege {
 public:
  Eintraege(Verbindung& v, Zufall& z, std::vector<int64_t> kategorien,
            std::vector<int64_t> personen)
      : v_(v), z_(z), a_(pruefen(v.anweisung(NEUER_EINTRAG), "Eintrag vorbereiten")),
        kategorien_(std::move(kategorien)), personen_(std::move(personen)) {}

  // Every random draw is its own statement, so the sequence never depends on the compiler's
  // order of evaluating arguments.
  Erzeugt anlegen(int nr, const Erzeugt* eltern) {
    // tag(n) is the date n days after bench_heute().
    const Datum heute = bench_heute();
    auto tag = [&](int64_t versatz) { return *heute.plus_tage(versatz); };
    auto text_oder_leer = [&](int p, std::string_view t) {
      return z_.prozent(p) ? t : std::string_view{""};
    };
    Erzeugt e;
    // A child takes its parent's category with 80 % chance and a random one otherwise; prozent(80)
    // is only drawn when there is a parent.
    e.kategorie = eltern && z_.prozent(80) ? eltern->kategorie : z_.eins(kategorien_);
    a_.binden(1, z_.hex32());
    a_.binden(2, eltern ? std::optional<int64_t>{eltern->id} : std::nullopt);
    a_.binden(3, std::string(z_.eins(TITEL)) + " " + std::to_string(nr));
    a_.binden(4, text_oder_leer(50, z_.eins(SAETZE)));
    a_.binden(5, text_oder_leer(20, "Angebot liegt vor."));
    a_.binden(6, text_oder_leer(20, "Handwerker anrufen"));
    // Children always store a category; top-level entries leave it NULL 10 % of the time.
    a_.binden(7, eltern || z_.prozent(90) ? std::optional<int64_t>{e.kategorie} : std::nullopt);
    a_.binden(8, z_.prozent(40) ? std::optional<int64_t>{z_.eins(personen_)} : std::nullopt);
    a_.binden(9, z_.prozent(10) ? "hoch" : "normal");
    std::optional<Datum> faellig;
    // Due dates range from 120 days before to 180 days after heute: bis(301) gives 0..300, minus
    // 120.
    if (z_.prozent(90)) faellig = tag(z_.bis(301) - 120);
    // Only top-level entries recur. A recurring entry without a due date gets one from -20 to +39
    // days, and ?16 uses the same date as its anchor.
    const bool wiederkehrend = !eltern && z_.prozent(30);
    if (wiederkehrend && !faellig) faellig = tag(z_.bis(60) - 20);
    a_.binden(10, faellig);
    a_.binden(11, z_.prozent(5) ? std::optional<Datum>{tag(1 + z_.bis(30))} : std::nullopt);
    a_.binden(12, "manuell");
    if (wiederkehrend) {
      a_.binden(13, 1 + z_.bis(6));
      a_.binden(14, z_.eins(EINHEITEN));
      a_.binden(15, z_.prozent(50) ? "fix_ab_faelligkeit" : "ab_erledigung");
      a_.binden(16, faellig);
      // 10 % of recurrences get a pause window with the values 11 and 2 in iv_pause_von and
      // iv_pause_bis.
      const bool saison = z_.prozent(10);
      a_.binden(17, saison ? std::optional<int64_t>{11} : std::nullopt);
      a_.binden(18, saison ? std::optional<int64_t>{2} : std::nullopt);
      a_.binden(19, z_.prozent(10) ? 1 : 0);
    } else {
      // Non-recurring entries bind NULL to ?13..?18 and 0 to iv_pausiert.
      binden_ab(a_, 13, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt, 0);
    }
    // One draw picks the status: 0..71 open (72 %), 72..93 done (22 %), 94..99 deleted (6 %).
    const int64_t status_wurf = z_.bis(100);
    const bool erledigt = status_wurf >= 72 && status_wurf < 94;
    const bool geloescht = status_wurf >= 94;
    a_.binden(20, erledigt ? "erledigt" : geloescht ? "geloescht" : "offen");
    // Deleted entries keep offen as their previous status; done entries get a completion date
    // 0..364 days back.
    a_.binden(21, geloescht ? std::optional<std::string_view>{"offen"} : std::nullopt);
    a_.binden(22, erledigt ? std::optional<Datum>{tag(-z_.bis(365))} : std::nullopt);
    a_.binden(23, geloescht ? std::optional<std::string_view>{ZEIT} : std::nullopt);
    a_.binden(24, ZEIT);
    a_.binden(25, ZEIT);
    e.misst = z_.prozent(5);
    a_.binden(26, e.misst ? std::optional<std::string_view>{"Zählerstand"} : std::nullopt);
    a_.binden(27, e.misst ? std::optional<std::string_view>{"kWh"} : std::nullopt);
    // 30 % of children get an offset of -30..+30 days in ?28 and ?29; every other entry binds NULL
    // to both.
    if (eltern && z_.prozent(30))
      binden_ab(a_, 28, z_.bis(61) - 30, "tage");
    else
      binden_ab(a_, 28, std::nullopt, std::nullopt);
    // 3 % of entries carry an order JSON whose number is built from the entry number.
    a_.binden(30, z_.prozent(3) ? std::optional<std::string>{bestellung(nr)} : std::nullopt);
    pruefen(a_.ausfuehren(), "Eintrag anlegen");
    a_.zuruecksetzen();
    // Read right after the insert and before any other one on this connection, so it is this
    // entry's id.
    e.id = v_.letzte_id();
    return e;
  }

 private:
  static std::string bestellung(int nr) {
    return R"({"haendler":"Elektro Müller","nummer":"B-)" + std::to_string(nr) +
           R"(","preis":49.9,"status":"versandt","sendung":"","rueckgabe_bis":null,)"
           R"("garantie_bis":null,"verlauf":[{"status":"bestellt","datum":"2027-03-01"}]})";
  }

  Verbindung& v_;
  Zufall& z_;
  Anweisung a_;
  std::vector<int64_t> kategorien_;
  std::vector<int64_t> personen_;
};

// Inserts zahl completions for entries drawn with equal chance, so some entries get several
// completions and some none.
void erledigungen(Verbindung& v, Zufall& z, const std::vector<Erzeugt>& eintraege,
                  const std::vector<int64_t>& personen, int zahl) {
  auto a = pruefen(
      v.anweisung("INSERT INTO erledigungen(eintrag_id, datum, faellig_war, naechster, person_id, "
                  "notiz, rueckgaengig, erstellt, wert, uid) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                  "?8, ?9, ?10)"),
      "Erledigung vorbereiten");
  const Datum heute = bench_heute();
  for (int i = 0; i < zahl; ++i) {
    const Erzeugt& e = z.eins(eintraege);
    // About half a percent today, so that the daily limits are reached.
    const bool heutig = z.bis(200) == 0;
    // Completions not dated today fall 1..400 days before heute; faellig_war lies 0..4 days before
    // that day.
    const Datum tag = heutig ? heute : *heute.plus_tage(-1 - z.bis(400));
    a.binden(1, e.id);
    a.binden(2, tag);
    a.binden(3, *tag.plus_tage(-z.bis(5)));
    a.binden(4, std::nullopt);
    a.binden(5, z.prozent(30) ? std::optional<int64_t>{z.eins(personen)} : std::nullopt);
    a.binden(6, z.prozent(10) ? std::string_view{"ging schnell"} : std::string_view{""});
    a.binden(7, z.prozent(5) ? 1 : 0);
    a.binden(8, ZEIT);
    // Only measuring entries get a value, from 1000.0 to 1499.9 in steps of 0.1; the others bind
    // NULL.
    a.binden(9, e.misst ? std::optional<double>{1000.0 + static_cast<double>(z.bis(5000)) / 10.0}
                        : std::nullopt);
    a.binden(10, z.hex32());
    pruefen(a.ausfuehren(), "Erledigung anlegen");
    a.zuruecksetzen();
  }
}

}  // namespace

// Fixed reference day, so generated dates do not move with the real clock.
kh_core::Datum bench_heute() { return *kh_core::Datum::aus(2027, 3, 15); }

void bench_db_fuellen(Verbindung& verbindung, int eintraege) {
  // Fixed seed: the same entry count always yields the same rows.
  Zufall z(20270315);
  // Everything runs in one transaction, which festschreiben commits at the end.
  auto t = pruefen(kh_server::db::Transaktion::beginnen(verbindung), "Transaktion");
  stammdaten(verbindung);
  // Category and person ids are read back after stammdaten, because entries refer to them.
  Eintraege neu(verbindung, z, ids(verbindung, "SELECT id FROM kategorien ORDER BY id"),
                ids(verbindung, "SELECT id FROM personen ORDER BY id"));
  // Split for n = 10000: 2000 sub-items, 8000 top-level entries, 500 deeper items and 1500 on the
  // first sub-level.
  const int unterpunkte = eintraege / 5;
  const int oben = eintraege - unterpunkte;
  const int tiefer = unterpunkte / 4;
  std::vector<Erzeugt> alle;
  alle.reserve(static_cast<std::size_t>(eintraege));
  for (int i = 0; i < oben; ++i) alle.push_back(neu.anlegen(i + 1, nullptr));
  for (int i = 0; i < unterpunkte - tiefer; ++i) {
    // The parent is copied into a local, so &eltern points at that copy and not into alle while
    // alle grows.
    const Erzeugt eltern = alle[static_cast<std::size_t>(z.bis(oben))];
    alle.push_back(neu.anlegen(oben + i + 1, &eltern));
  }
  const int ebene1 = unterpunkte - tiefer;
  for (int i = 0; i < tiefer; ++i) {
    // Deeper items hang below first-level sub-items, which sit at indices oben..oben+ebene1-1;
    // std::max keeps the argument of bis positive.
    const Erzeugt eltern = alle[static_cast<std::size_t>(oben + z.bis(std::max(ebene1, 1)))];
    alle.push_back(neu.anlegen(oben + ebene1 + i + 1, &eltern));
  }
  // Twice as many completions as entries.
  erledigungen(verbindung, z, alle, ids(verbindung, "SELECT id FROM personen ORDER BY id"),
               2 * eintraege);
  pruefen(t.festschreiben(), "Festschreiben");
}

// The open connection is returned for the caller to use further.
kh_server::db::Verbindung bench_db_anlegen(const std::filesystem::path& pfad, int eintraege) {
  auto v = pruefen(kh_server::db::oeffnen(pfad), "Datenbank öffnen");
  bench_db_fuellen(v, eintraege);
  return v;
}
