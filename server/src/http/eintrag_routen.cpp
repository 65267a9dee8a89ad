#include "http/eintrag_routen.h"

#include <algorithm>
#include <optional>

#include "http/auftrag.h"
#include "http/listen_speicher.h"
#include "store/eingabe.h"
#include "store/eintrag_schreiben.h"
#include "store/erledigen.h"
#include "store/lesen.h"
#include "store/liste.h"
#include "store/papierkorb.h"

namespace kh_server {

using kh_core::Datum;

namespace {

store::Ergebnis<kh_core::json::Wert> loeschen_job(db::Verbindung& v, int64_t id, bool endgueltig,
                                             Datum heute) {
  if (endgueltig) {
    KH_TRY(store::endgueltig_loeschen(v, id, heute));
    return kh_core::json::Wert{{"ok", true}};
  }
  auto e = store::in_papierkorb(v, id, heute);
  KH_TRY(e);
  // The entry as a generic document: the same keys and values, every object's keys sorted. Text
  // that is not valid UTF-8 is replaced by the writer, as in every other answer, so a stored
  // broken title cannot turn a completed move to the trash into a failure.
  kh_core::json::Wert w = store::als_json(e.wert());
  kh_core::json::sortieren(w);
  return w;
}

}  // namespace

kh_core::Ergebnis<LoeschenQuery, std::string> loeschen_query_lesen(const Query& query) {
  auto e = query.wahrheit("endgueltig");
  KH_TRY(e);
  return LoeschenQuery{e.wert().value_or(false)};
}

kh_core::json::FormErgebnis<store::Filter> filter_aus_query(const QueryWerte& werte) {
  store::Filter f;
  auto r = query_durchgehen(
      werte, {"ansicht", "suche", "kategorie", "person", "hoch"},
      [&f](std::string_view name, std::string_view wert) -> kh_core::Ergebnis<void, std::string> {
        if (name == "ansicht") {
          auto a = query_variante(wert, {"offen", "pausiert", "erledigt", "papierkorb"});
          KH_TRY(a);
          f.ansicht = *store::ansicht_aus(a.wert());
        } else if (name == "suche") {
          f.suche = std::string(wert);
        } else if (name == "hoch") {
          auto h = query_wahrheit(wert);
          KH_TRY(h);
          f.hoch = h.wert();
        } else {
          auto z = query_ganzzahl(wert);
          KH_TRY(z);
          (name == "kategorie" ? f.kategorie : f.person) = z.wert();
        }
        return kh_core::Ok{};
      });
  if (!r) return kh_core::fehlschlag(kh_core::json::FormFehler{"", std::move(r).fehler()});
  return f;
}

namespace {

kh_core::Ergebnis<store::Filter, Antwort> filter_lesen(const Anfrage& a) {
  auto filter = filter_aus_query(Query::lesen(a.query).paare());
  if (!filter) return kh_core::fehlschlag(query_abweisung(filter.fehler().text()));
  return std::move(filter).wert();
}

kh_core::Ergebnis<LoeschenQuery, Antwort> loeschen_lesen(const Anfrage& a) {
  auto q = loeschen_query_lesen(Query::lesen(a.query));
  if (!q) return kh_core::fehlschlag(query_abweisung(q.fehler()));
  return q.wert();
}

// Without a Content-Type header the session read no body: a plain completion.
kh_core::Ergebnis<store::ErledigenEingabe, Antwort> erledigen_lesen(const Anfrage& a) {
  if (!a.koerper) return store::ErledigenEingabe{};
  return json_koerper<store::ErledigenEingabe>(a);
}

// The array form holds one element; a second one counts as broken JSON, not a wrong shape.
kh_core::Ergebnis<ZurueckstellenEingabe, Antwort> zurueckstellen_lesen(const Anfrage& a) {
  const std::string_view text = a.koerper ? std::string_view(*a.koerper) : std::string_view();
  if (auto w = kh_core::json::parsen_koerper(text);
      w && kh_core::json::ist_liste(w.wert()) && kh_core::json::anzahl(w.wert()) > 1)
    return kh_core::fehlschlag(json_syntax_abweisung("trailing characters"));
  return json_koerper<ZurueckstellenEingabe>(a);
}

}  // namespace

namespace {

// A list job's result: the kept answer, or the list's text read afresh and the state it was
// read in.
struct ListenAbruf {
  ListenSpeicher::Text text;
  std::optional<store::ListenText> neu;
  Datenstand stand;
  Datum heute;
};

}  // namespace

// An unchanged list is not read at all. Otherwise the rows go straight into the answer's text
// while they are read (cheaper, under the lock too, than keeping a record per entry to write
// later), and that text is sent and kept as it was written.
asio::awaitable<Antwort> liste(Anfrage a) {
  auto filter = filter_lesen(a);
  if (!filter) co_return std::move(filter).fehler();
  auto job = [f = filter.wert(), verbindung = a.zustand.verbindung](
                 db::Verbindung& v, Datum heute) -> store::Ergebnis<ListenAbruf> {
    auto stand = v.datenstand();
    if (!stand) return kh_core::fehlschlag(store::Fehler(std::move(stand).fehler()));
    if (auto text = ListenSpeicher::prozess().suchen(verbindung, f, heute, stand.wert()))
      return ListenAbruf{std::move(text), std::nullopt, stand.wert(), heute};
    auto neu = store::liste_text(v, f, heute);
    KH_TRY(neu);
    return ListenAbruf{nullptr, std::move(neu).wert(), stand.wert(), heute};
  };
  auto r = co_await mit(a.zustand, std::move(job));
  if (!r) co_return fehler_antwort(r.fehler());
  ListenAbruf& abruf = r.wert();
  if (!abruf.text) {
    abruf.text = Teiltext::aus(std::move(*abruf.neu));
    abruf.neu.reset();
    ListenSpeicher::prozess().ablegen(a.zustand.verbindung, filter.wert(), abruf.heute,
                                      abruf.stand, abruf.text);
  }
  co_return Antwort{200, {{"content-type", "application/json"}}, {}, std::move(abruf.text)};
}

asio::awaitable<Antwort> anlegen(Anfrage a) {
  return beantworten(std::move(a), json_koerper<store::EintragEingabe>,
                     [](db::Verbindung& v, Datum heute, int64_t, const store::EintragEingabe& e) {
                       return store::eintrag_anlegen(v, e, heute);
                     });
}

asio::awaitable<Antwort> detail(Anfrage a) {
  return beantworten(std::move(a), [](db::Verbindung& v, Datum heute, int64_t id) {
    return store::eintrag_detail(v, id, heute);
  });
}

asio::awaitable<Antwort> aendern(Anfrage a) {
  return beantworten(
      std::move(a), json_koerper<store::EintragEingabe>,
      [](db::Verbindung& v, Datum heute, int64_t id, const store::EintragEingabe& e) {
        return store::eintrag_aendern(v, id, e, heute);
      });
}

asio::awaitable<Antwort> loeschen(Anfrage a) {
  return beantworten(std::move(a), loeschen_lesen,
                     [](db::Verbindung& v, Datum heute, int64_t id, const LoeschenQuery& q) {
                       return loeschen_job(v, id, q.endgueltig, heute);
                     });
}

asio::awaitable<Antwort> erledigen(Anfrage a) {
  return beantworten(
      std::move(a), erledigen_lesen,
      [](db::Verbindung& v, Datum heute, int64_t id, const store::ErledigenEingabe& e) {
        return store::erledigen(v, id, e, heute);
      });
}

asio::awaitable<Antwort> zurueckstellen(Anfrage a) {
  return beantworten(
      std::move(a), zurueckstellen_lesen,
      [](db::Verbindung& v, Datum heute, int64_t id, const ZurueckstellenEingabe& e) {
        return store::zurueckstellen(v, id, e.bis, heute);
      });
}

asio::awaitable<Antwort> zuruecknehmen(Anfrage a) {
  return beantworten(std::move(a), [](db::Verbindung& v, Datum heute, int64_t id) {
    return store::erledigung_zuruecknehmen(v, id, heute);
  });
}

asio::awaitable<Antwort> pausieren(Anfrage a) {
  return beantworten(std::move(a), [](db::Verbindung& v, Datum heute, int64_t id) {
    return store::pausieren(v, id, heute);
  });
}

asio::awaitable<Antwort> fortsetzen(Anfrage a) {
  return beantworten(std::move(a), [](db::Verbindung& v, Datum heute, int64_t id) {
    return store::fortsetzen(v, id, heute);
  });
}

asio::awaitable<Antwort> wiederherstellen(Anfrage a) {
  return beantworten(std::move(a), [](db::Verbindung& v, Datum heute, int64_t id) {
    return store::wiederherstellen(v, id, heute);
  });
}

}  // namespace kh_server

namespace kh_core::json {

FormErgebnis<kh_server::ZurueckstellenEingabe> Leser<kh_server::ZurueckstellenEingabe>::lesen(
    const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "ZurueckstellenEingabe", {"bis"}, pfad);
  KH_TRY(o);
  auto bis = o.wert().optional<Datum>("bis");
  KH_TRY(bis);
  return kh_server::ZurueckstellenEingabe{bis.wert()};
}

}  // namespace kh_core::json
