/*
 * Connects templates with entries in both directions. anwenden first writes a new due date if one
 * is given, then hands category and priority over through uebergeben. It then checks status, depth
 * and dates before unterpunkte_anlegen creates one sub-item per point inside a transaction.
 * neu_aus_vorlage creates the entry and passes it to anwenden without a date, because the entry
 * already holds it. aus_eintrag goes the other way: the entry's sub-items, sorted by due date,
 * become points through punkt_aus, freier_name picks a name, and vorlage_anlegen stores the
 * result.
 */
#include "vorlagen/anwenden.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "db/transaktion.h"
#include "gemeinsam/text.h"
#include "store/eingabe.h"
#include "store/eingabedatum.h"
#include "store/eintrag_schreiben.h"
#include "store/lesen.h"

namespace kh_server::vorlagen {

namespace {

using kh_core::Datum;
using kh_core::fehlschlag;
using kh_core::prioritaet::Prioritaet;
using store::Eintrag;
using store::EintragEingabe;

const char* const NUR_OFFEN = "Eine Vorlage lässt sich nur auf einen offenen Eintrag anwenden.";
const char* const ZU_TIEF =
    "Hier passen keine Unterpunkte mehr hin (höchstens drei Ebenen). Bitte die Vorlage weiter "
    "oben anwenden.";
const char* const STICHTAG_WAEHLEN =
    "Bitte den Stichtag wählen – die Unterpunkte richten sich danach.";
const char* const KEINE_UNTERPUNKTE =
    "Dieser Eintrag hat keine Unterpunkte, die sich als Vorlage speichern ließen.";

std::string termin_fehlt(const std::string& titel) {
  return "Bitte zuerst den Termin von „" + titel + "“ setzen – die Unterpunkte richten sich danach.";
}

// A three-way key that is present: the value, or null when there is none.
template <class T>
kh_core::json::Aenderung<T> gesetzt(const std::optional<T>& wert) {
  return kh_core::json::Aenderung<T>(std::in_place, wert);
}

std::string quelle(const Vorlage& t) { return "Vorlage " + t.name; }

bool hat_abstaende(const Vorlage& t) {
  return std::any_of(t.punkte.begin(), t.punkte.end(),
                     [](const VorlagePunkt& p) { return p.abstand.has_value(); });
}

// Category only when the entry has none; "hoch" raises, "normal" never lowers. At most one
// change; the changed entry comes back in `e`.
store::Ergebnis<void> uebergeben(db::Verbindung& v, const Vorlage& t, Eintrag& e, Datum heute) {
  EintragEingabe form;
  const bool hoch = t.prioritaet == Prioritaet::Hoch;
  // Example: a high template with category 3 and an entry without category at normal gives one
  // change that sets both. An entry that already has category 5 at normal only gets its priority
  // raised, and category 5 stays.
  if (t.kategorie_id && !e.kategorie_id) {
    form.kategorie_id = gesetzt(t.kategorie_id);
    if (hoch) form.prioritaet = Prioritaet::Hoch;
  } else if (hoch && e.prioritaet == Prioritaet::Normal) {
    form.prioritaet = Prioritaet::Hoch;
  } else {
    // Nothing to hand over: no store call is made and `e` stays as read.
    return kh_core::Ok{};
  }
  // The returned entry replaces `e`, so the caller's later status, depth and date checks see what
  // the store now holds.
  auto neu = store::eintrag_aendern(v, e.id, form, heute);
  KH_TRY(neu);
  e = std::move(neu).wert();
  return kh_core::Ok{};
}

// The sub-item a point becomes; only these keys are present, the store's defaults do the rest.
EintragEingabe unterpunkt_form(const Eintrag& e, const Vorlage& t, const VorlagePunkt& p,
                               std::optional<Datum> faellig) {
  EintragEingabe form;
  // Each sub-item inherits the entry's category, person and priority, not the template's.
  // uebergeben runs first, so the template's values have already reached the entry where the entry
  // had none.
  form.eltern_id = gesetzt(std::optional<int64_t>(e.id));
  form.titel = p.titel;
  form.kategorie_id = gesetzt(e.kategorie_id);
  form.person_id = gesetzt(e.person_id);
  form.prioritaet = e.prioritaet;
  form.faellig = gesetzt(faellig);
  form.quelle = quelle(t);
  return form;
}

store::Ergebnis<void> abstand_schreiben(db::Verbindung& v, int64_t id, const Abstand& a) {
  auto u = v.anweisung(
      "UPDATE eintraege SET abstand_anzahl = ?1, abstand_einheit = ?2 WHERE id = ?3");
  KH_TRY(u);
  KH_TRY(u->binden_alle(a.anzahl, text(a.einheit), id).ausfuehren());
  return kh_core::Ok{};
}

// Every point becomes a sub-item, in one transaction: all of them or none.
store::Ergebnis<void> unterpunkte_anlegen(db::Verbindung& v, const Eintrag& e, const Vorlage& t,
                                          Datum heute) {
  auto tx = db::Transaktion::beginnen(v);
  KH_TRY(tx);
  for (const VorlagePunkt& p : t.punkte) {
    // A point gets a date only when the entry has a due date and the point has an offset;
    // otherwise the sub-item is created undated.
    const bool datiert = e.faellig && p.abstand;
    std::optional<Datum> faellig;
    // The offset is counted from the entry's due date. A result before today is moved up to
    // `heute`, so no sub-item is created overdue.
    if (datiert) faellig = std::max(p.abstand->ab(*e.faellig), heute);
    auto neu = store::eintrag_anlegen(v, unterpunkt_form(e, t, p, faellig), heute);
    KH_TRY(neu);
    // The template's offset, also when the date was moved up to today.
    if (datiert) KH_TRY(abstand_schreiben(v, neu->id, *p.abstand));
  }
  // Commit happens only after every point is created. An early return from a KH_TRY above skips
  // this, and the transaction then keeps none of the sub-items.
  KH_TRY(tx->festschreiben());
  return kh_core::Ok{};
}

// The point a sub-item becomes: its stored offset, else the distance of the two due dates in
// whole weeks (not zero) or in days.
VorlagePunkt punkt_aus(const Eintrag& eltern, const Eintrag& u) {
  VorlagePunkt p{u.titel, u.abstand};
  if (!p.abstand && eltern.faellig && u.faellig) {
    // Example: a distance of 14 days becomes 2 weeks, 10 days stays 10 days, and 0 becomes 0 days
    // because zero weeks is excluded. A negative multiple of 7 such as -14 becomes -2 weeks.
    const auto d = static_cast<int32_t>(kh_core::tage_zwischen(*eltern.faellig, *u.faellig));
    if (d != 0 && d % 7 == 0)
      p.abstand = Abstand{d / 7, AbstandEinheit::Wochen};
    else
      p.abstand = Abstand{d, AbstandEinheit::Tage};
  }
  return p;
}

// The entry's title, else "title 2", "title 3", ... (the column's NOCASE ignores ASCII case).
store::Ergebnis<std::string> freier_name(db::Verbindung& v, const std::string& titel) {
  // The statement is prepared once and reset before each candidate. The loop ends only by
  // returning the first name that has no row, or on a database error.
  auto a = v.anweisung("SELECT 1 FROM vorlagen WHERE name = ?1");
  KH_TRY(a);
  std::string kandidat = titel;
  for (int zaehler = 2;; ++zaehler) {
    a->zuruecksetzen();
    a->binden(1, kandidat);
    auto s = a->schritt();
    KH_TRY(s);
    // No row means the candidate is free. Example: with "Umzug" and "Umzug 2" taken, it tries
    // "Umzug", then "Umzug 2", and returns "Umzug 3"; each candidate is the plain title plus a
    // number.
    if (!s.wert()) return kandidat;
    kandidat = titel + " " + std::to_string(zaehler);
  }
}

}  // namespace

store::Ergebnis<Eintrag> anwenden(db::Verbindung& v, int64_t eintrag_id, int64_t vorlage_id,
                                  std::optional<Datum> termin, Datum heute) {
  // The date is checked before anything is written, so an invalid `termin` changes nothing.
  KH_TRY(store::eingabedatum_pruefen("termin", termin));
  if (termin) {
    auto vorher = store::eintrag(v, eintrag_id, heute);
    KH_TRY(vorher);
    // Only a differing date is written, so repeating the current due date makes no store change.
    if (vorher->faellig != termin) {
      EintragEingabe form;
      form.faellig = gesetzt(termin);
      KH_TRY(store::eintrag_aendern(v, eintrag_id, form, heute));
    }
  }
  // Read after the date write, so `e` carries the due date the points are counted from.
  auto e = store::eintrag(v, eintrag_id, heute);
  KH_TRY(e);
  auto t = vorlage(v, vorlage_id);
  KH_TRY(t);
  // This check comes before uebergeben, so an entry that is not open is never changed. The check
  // after it tests the entry as the store returned it.
  if (e->status != store::Status::Offen) return store::ungueltig(NUR_OFFEN);

  KH_TRY(uebergeben(v, *t, *e, heute));
  if (e->status != store::Status::Offen) return store::ungueltig(NUR_OFFEN);
  // Only entries at level 0 or 1 can take sub-items here; a deeper entry is refused after the
  // handover has already been written.
  if (e->ebene > 1) return store::ungueltig(ZU_TIEF);
  // Undated points need no reference date; only a template with offsets requires the entry to have
  // a due date.
  if (!e->faellig && hat_abstaende(*t)) return store::ungueltig(termin_fehlt(e->titel));

  KH_TRY(unterpunkte_anlegen(v, *e, *t, heute));
  // Read afresh so the returned entry reflects the new sub-items and the handed-over fields.
  return store::eintrag(v, eintrag_id, heute);
}

store::Ergebnis<Eintrag> neu_aus_vorlage(db::Verbindung& v, int64_t vorlage_id,
                                         std::optional<std::string> titel,
                                         std::optional<Datum> termin, Datum heute) {
  KH_TRY(store::eingabedatum_pruefen("termin", termin));
  auto t = vorlage(v, vorlage_id);
  KH_TRY(t);
  // Checked before the entry is created, so a missing reference date leaves no new entry behind.
  if (!termin && hat_abstaende(*t)) return store::ungueltig(STICHTAG_WAEHLEN);

  // A title of only whitespace counts as none, and the template's name is used instead.
  std::string_view gewuenscht = titel ? kh_core::text::trimmen(*titel) : std::string_view();
  EintragEingabe form;
  form.titel = gewuenscht.empty() ? t->name : std::string(gewuenscht);
  form.kategorie_id = gesetzt(t->kategorie_id);
  form.prioritaet = t->prioritaet;
  form.faellig = gesetzt(termin);
  form.quelle = quelle(*t);
  auto neu = store::eintrag_anlegen(v, form, heute);
  KH_TRY(neu);
  // The new entry already carries the template's category, priority and due date.
  return anwenden(v, neu->id, vorlage_id, std::nullopt, heute);
}

store::Ergebnis<Vorlage> aus_eintrag(db::Verbindung& v, int64_t eintrag_id, Datum heute) {
  auto d = store::eintrag_detail(v, eintrag_id, heute);
  KH_TRY(d);
  if (d->unterpunkte.empty()) return store::ungueltig(KEINE_UNTERPUNKTE);

  std::vector<Eintrag> unterpunkte = d->unterpunkte;
  // Dated sub-items come first by due date and undated ones last: `!faellig` is false for dated
  // entries, so they sort ahead. The id breaks ties, so equal dates keep a fixed order.
  std::stable_sort(unterpunkte.begin(), unterpunkte.end(), [](const Eintrag& a, const Eintrag& b) {
    return std::make_tuple(!a.faellig, a.faellig, a.id) <
           std::make_tuple(!b.faellig, b.faellig, b.id);
  });
  VorlageEingabe eingabe;
  for (const Eintrag& u : unterpunkte) eingabe.punkte.push_back(punkt_aus(d->eintrag, u));

  auto name = freier_name(v, d->eintrag.titel);
  KH_TRY(name);
  eingabe.name = std::move(name).wert();
  // Category and priority are taken from the entry as it is now, including anything an earlier
  // template handed over.
  eingabe.kategorie_id = d->eintrag.kategorie_id;
  eingabe.prioritaet = d->eintrag.prioritaet;
  return vorlage_anlegen(v, eingabe);
}

}  // namespace kh_server::vorlagen
