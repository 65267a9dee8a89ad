#include "http/eintrag_routen.h"

#include "http/listen_speicher.h"
#include "laufzeit/mit.h"
#include "store/eingabe.h"
#include "store/eintrag_schreiben.h"
#include "store/erledigen.h"
#include "store/lesen.h"
#include "store/liste.h"
#include "store/papierkorb.h"

namespace kh_server {

using kh_core::Datum;

namespace {

// The entry as a generic document: the same keys and values, every object's keys sorted. Text
// that is not valid UTF-8 is replaced, as in every other answer, so a stored broken title cannot
// turn a completed move to the trash into a failure.
nlohmann::json sortiert(const kh_core::json::Wert& w) {
  return nlohmann::json::parse(w.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

store::Ergebnis<nlohmann::json> loeschen_job(db::Verbindung& v, int64_t id, bool endgueltig,
                                             Datum heute) {
  if (endgueltig) {
    auto r = store::endgueltig_loeschen(v, id, heute);
    if (!r) return kh_core::fehlschlag(std::move(r).fehler());
    return nlohmann::json{{"ok", true}};
  }
  auto e = store::in_papierkorb(v, id, heute);
  if (!e) return kh_core::fehlschlag(std::move(e).fehler());
  return sortiert(store::als_json(e.wert()));
}

// A list job's result: the kept answer, or the rows read and the state they were read in.
struct ListenAbruf {
  ListenSpeicher::Text text;
  std::vector<store::Eintrag> eintraege;
  Datenstand stand;
  Datum heute;
};

// An action with the path id only; whatever body came is ignored.
template <class Operation>
asio::awaitable<Antwort> aktion(const Anfrage& a, Operation op) {
  auto job = [id = a.id, op](db::Verbindung& v, Datum heute) { return op(v, id, heute); };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

}  // namespace

kh_core::Ergebnis<LoeschenQuery, std::string> loeschen_query_lesen(const Query& query) {
  auto e = query.wahrheit("endgueltig");
  if (!e) return kh_core::fehlschlag(std::move(e).fehler());
  return LoeschenQuery{e.wert().value_or(false)};
}

// Only the rows are read under the connection lock; an unchanged list is not read at all, and
// the answer's text is written after the lock is given back.
asio::awaitable<Antwort> liste(Anfrage a) {
  auto filter = store::filter_aus_query(Query::lesen(a.query).paare());
  if (!filter) co_return query_abweisung(filter.fehler().text());
  auto job = [f = filter.wert(), verbindung = a.zustand.verbindung](
                 db::Verbindung& v, Datum heute) -> store::Ergebnis<ListenAbruf> {
    auto stand = datenstand(v);
    if (!stand) return kh_core::fehlschlag(store::Fehler(std::move(stand).fehler()));
    if (auto text = ListenSpeicher::prozess().suchen(verbindung, f, heute, stand.wert()))
      return ListenAbruf{std::move(text), {}, stand.wert(), heute};
    auto l = store::liste(v, f, heute);
    if (!l) return kh_core::fehlschlag(std::move(l).fehler());
    return ListenAbruf{nullptr, std::move(l).wert(), stand.wert(), heute};
  };
  auto r = co_await mit(a.zustand, std::move(job));
  if (!r) co_return fehler_antwort(r.fehler());
  ListenAbruf& abruf = r.wert();
  if (!abruf.text) {
    abruf.text = std::make_shared<const std::string>(json_text(abruf.eintraege));
    std::vector<store::Eintrag>().swap(abruf.eintraege);
    ListenSpeicher::prozess().ablegen(a.zustand.verbindung, filter.wert(), abruf.heute,
                                      abruf.stand, abruf.text);
  }
  co_return Antwort{200, {{"content-type", "application/json"}}, *abruf.text};
}

asio::awaitable<Antwort> anlegen(Anfrage a) {
  auto e = json_koerper<store::EintragEingabe>(a);
  if (!e) co_return std::move(e).fehler();
  auto job = [e = std::move(e).wert()](db::Verbindung& v, Datum heute) {
    return store::eintrag_anlegen(v, e, heute);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> detail(Anfrage a) {
  auto job = [id = a.id](db::Verbindung& v, Datum heute) {
    return store::eintrag_detail(v, id, heute);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> aendern(Anfrage a) {
  auto e = json_koerper<store::EintragEingabe>(a);
  if (!e) co_return std::move(e).fehler();
  auto job = [id = a.id, e = std::move(e).wert()](db::Verbindung& v, Datum heute) {
    return store::eintrag_aendern(v, id, e, heute);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> loeschen(Anfrage a) {
  auto q = loeschen_query_lesen(Query::lesen(a.query));
  if (!q) co_return query_abweisung(q.fehler());
  auto job = [id = a.id, endgueltig = q.wert().endgueltig](db::Verbindung& v, Datum heute) {
    return loeschen_job(v, id, endgueltig, heute);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> erledigen(Anfrage a) {
  // Without a Content-Type header the session read no body: a plain completion.
  store::ErledigenEingabe eingabe;
  if (a.koerper) {
    auto e = json_koerper<store::ErledigenEingabe>(a);
    if (!e) co_return std::move(e).fehler();
    eingabe = std::move(e).wert();
  }
  auto job = [id = a.id, e = std::move(eingabe)](db::Verbindung& v, Datum heute) {
    return store::erledigen(v, id, e, heute);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> zurueckstellen(Anfrage a) {
  // The array form holds one element; a second one counts as broken JSON, not a wrong shape.
  if (auto w = kh_core::json::parsen(a.koerper.value_or(""));
      w && w.wert().is_array() && w.wert().size() > 1)
    co_return json_syntax_abweisung("trailing characters");
  auto e = json_koerper<ZurueckstellenEingabe>(a);
  if (!e) co_return std::move(e).fehler();
  auto job = [id = a.id, bis = e.wert().bis](db::Verbindung& v, Datum heute) {
    return store::zurueckstellen(v, id, bis, heute);
  };
  auto r = co_await mit(a.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> zuruecknehmen(Anfrage a) {
  co_return co_await aktion(a, [](db::Verbindung& v, int64_t id, Datum heute) {
    return store::erledigung_zuruecknehmen(v, id, heute);
  });
}

asio::awaitable<Antwort> pausieren(Anfrage a) {
  co_return co_await aktion(
      a, [](db::Verbindung& v, int64_t id, Datum heute) { return store::pausieren(v, id, heute); });
}

asio::awaitable<Antwort> fortsetzen(Anfrage a) {
  co_return co_await aktion(a, [](db::Verbindung& v, int64_t id, Datum heute) {
    return store::fortsetzen(v, id, heute);
  });
}

asio::awaitable<Antwort> wiederherstellen(Anfrage a) {
  co_return co_await aktion(a, [](db::Verbindung& v, int64_t id, Datum heute) {
    return store::wiederherstellen(v, id, heute);
  });
}

}  // namespace kh_server

namespace kh_core::json {

FormErgebnis<kh_server::ZurueckstellenEingabe> Leser<kh_server::ZurueckstellenEingabe>::lesen(
    const Wert& w, const std::string& pfad) {
  auto o = Objekt::oeffnen(w, "ZurueckstellenEingabe", {"bis"}, pfad);
  if (!o) return fehlschlag(std::move(o).fehler());
  auto bis = o.wert().optional<Datum>("bis");
  if (!bis) return fehlschlag(std::move(bis).fehler());
  return kh_server::ZurueckstellenEingabe{bis.wert()};
}

}  // namespace kh_core::json
