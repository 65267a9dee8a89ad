#include "sync/baum.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace kh_server::sync::baum {

namespace {

constexpr int32_t KEINER = -1;
// How far a side's chain is followed upwards: past every real chain, and a loop ends there.
constexpr int KETTE_HOECHSTENS = 16;

// The tree being repaired: parents as indexes, and the stamps of the entries moved so far.
struct Arbeit {
  const std::vector<Knoten>& k;
  std::vector<int32_t> eltern;
  std::unordered_map<uint32_t, std::string> neu_gestempelt;
  std::vector<Abhaengung> aus;

  explicit Arbeit(const std::vector<Knoten>& knoten) : k(knoten) {
    eltern.reserve(k.size());
    for (const Knoten& x : k)
      eltern.push_back(x.eltern >= 0 && static_cast<size_t>(x.eltern) < k.size() ? x.eltern : KEINER);
  }

  std::string_view stand(uint32_t i) const {
    auto it = neu_gestempelt.find(i);
    return it == neu_gestempelt.end() ? k[i].stand : std::string_view(it->second);
  }

  // Whether `a` comes after `b`: the later stamp, on a tie the larger uid.
  bool spaeter(uint32_t a, uint32_t b) const {
    return std::pair(stand(a), k[a].uid) > std::pair(stand(b), k[b].uid);
  }

  void abhaengen(uint32_t i, Grund grund) {
    std::string neu = reparatur_stand(stand(i), grund);
    eltern[i] = KEINER;
    aus.push_back({i, neu, grund});
    neu_gestempelt[i] = std::move(neu);
  }

  std::vector<int32_t> tiefen() const {
    std::vector<int32_t> t(k.size(), KEINER);
    std::vector<uint32_t> weg;
    for (uint32_t i = 0; i < k.size(); ++i) {
      int32_t j = static_cast<int32_t>(i);
      while (j != KEINER && t[static_cast<uint32_t>(j)] == KEINER) {
        weg.push_back(static_cast<uint32_t>(j));
        j = eltern[static_cast<uint32_t>(j)];
      }
      int32_t tiefe = j == KEINER ? -1 : t[static_cast<uint32_t>(j)];
      for (auto it = weg.rbegin(); it != weg.rend(); ++it) t[*it] = ++tiefe;
      weg.clear();
    }
    return t;
  }
};

// Every loop (a functional graph's cycles are disjoint, so each is met once) loses the link of
// its latest member.
void schleifen_loesen(Arbeit& a) {
  std::vector<uint8_t> zustand(a.k.size(), 0);  // 0 unseen, 1 on the walk, 2 done
  std::vector<uint32_t> weg;
  for (uint32_t i = 0; i < a.k.size(); ++i) {
    int32_t j = static_cast<int32_t>(i);
    while (j != KEINER && zustand[static_cast<uint32_t>(j)] == 0) {
      zustand[static_cast<uint32_t>(j)] = 1;
      weg.push_back(static_cast<uint32_t>(j));
      j = a.eltern[static_cast<uint32_t>(j)];
    }
    if (j != KEINER && zustand[static_cast<uint32_t>(j)] == 1) {
      auto anfang = std::find(weg.begin(), weg.end(), static_cast<uint32_t>(j));
      uint32_t spaetester = *anfang;
      for (auto it = anfang; it != weg.end(); ++it)
        if (a.spaeter(*it, spaetester)) spaetester = *it;
      a.abhaengen(spaetester, Grund::Schleife);
    }
    for (uint32_t w : weg) zustand[w] = 2;
    weg.clear();
  }
}

// Every chain deeper than three levels (a top entry, its sub-item c1, c1's sub-item c2 and c2's
// sub-items), in one walk from the top down. At each entry c1 on the second level, every sub-item
// c2 that has sub-items of its own is looked at: of the links of c1 and c2 the later one (m) goes
// when some sub-item below c2 is older than m, else those sub-items go. When m is c1's link for
// any c2, c1 goes with its whole sub-tree and the others need nothing. A choice depends only on
// the sub-tree below c1, never on the order of the list. Each moved entry is a new top whose
// sub-tree is walked in turn; an entry is looked at a bounded number of times, so a chain as long
// as the list costs one walk.
void zu_tiefe_kuerzen(Arbeit& a) {
  const auto n = static_cast<uint32_t>(a.k.size());
  std::vector<uint32_t> anfang(n + 1, 0), kinder(n);
  for (uint32_t i = 0; i < n; ++i)
    if (a.eltern[i] != KEINER) ++anfang[static_cast<uint32_t>(a.eltern[i]) + 1];
  for (uint32_t i = 0; i < n; ++i) anfang[i + 1] += anfang[i];
  std::vector<uint32_t> frei(anfang.begin(), anfang.end() - 1);
  for (uint32_t i = 0; i < n; ++i)
    if (a.eltern[i] != KEINER) kinder[frei[static_cast<uint32_t>(a.eltern[i])]++] = i;
  // Calls `f` for each sub-item still under `x`.
  const auto je_kind = [&](uint32_t x, const auto& f) {
    for (uint32_t p = anfang[x]; p < anfang[x + 1]; ++p)
      if (a.eltern[kinder[p]] == static_cast<int32_t>(x)) f(kinder[p]);
  };
  const auto spaetere = [&](uint32_t x, uint32_t y) { return a.spaeter(x, y) ? x : y; };
  // Whether a sub-item of `c2` is older than `m`.
  const auto aelteres_kind = [&](uint32_t c2, uint32_t m) {
    bool gefunden = false;
    je_kind(c2, [&](uint32_t k) { gefunden = gefunden || !a.spaeter(k, m); });
    return gefunden;
  };

  std::vector<uint32_t> oben;
  for (uint32_t i = 0; i < n; ++i)
    if (a.eltern[i] == KEINER) oben.push_back(i);
  const std::size_t vorher = a.aus.size();
  const auto weg = [&](uint32_t x) {
    a.abhaengen(x, Grund::Zu_tief);
    oben.push_back(x);
  };
  const auto zweite_ebene = [&](uint32_t c1) {
    bool c1_weg = false;
    je_kind(c1, [&](uint32_t c2) { c1_weg = c1_weg || (spaetere(c1, c2) == c1 && aelteres_kind(c2, c1)); });
    if (c1_weg) return weg(c1);
    je_kind(c1, [&](uint32_t c2) {
      if (aelteres_kind(c2, spaetere(c1, c2))) return weg(c2);
      je_kind(c2, weg);
    });
  };
  for (std::size_t w = 0; w < oben.size(); ++w) je_kind(oben[w], zweite_ebene);
  std::sort(a.aus.begin() + static_cast<std::ptrdiff_t>(vorher), a.aus.end(),
            [&](const Abhaengung& x, const Abhaengung& y) { return a.k[x.knoten].uid < a.k[y.knoten].uid; });
}

// Whether the side had `kind` below `vorfahr` with `vorfahr` in the trash, by rows whose word
// counts there (Lage::selbst).
bool seite_hatte(const Blick& seite, std::string_view kind, std::string_view vorfahr) {
  auto v = seite(vorfahr);
  if (!v || !v->papierkorb || !v->selbst) return false;
  auto k = seite(kind);
  if (!k || !k->selbst) return false;
  std::optional<std::string> e = k->eltern;
  for (int n = 0; e && n < KETTE_HOECHSTENS; ++n) {
    if (*e == vorfahr) return true;
    auto oben = seite(*e);
    if (!oben || !oben->selbst) return false;
    e = oben->eltern;
  }
  return false;
}

// Every active entry under a trashed one, parents first: it stays hidden there only when one
// side had it below its nearest trashed entry with that entry in the trash (the local rule of
// the trash); else the trash and the link met only in the merge, and the entry goes to the top
// level.
void papierkorb_pruefen(Arbeit& a, const Blick& vorher, const Blick& fremd) {
  const std::vector<int32_t> t = a.tiefen();
  std::vector<uint32_t> reihe;
  for (uint32_t i = 0; i < a.k.size(); ++i)
    if (!a.k[i].papierkorb && a.eltern[i] != KEINER) reihe.push_back(i);
  std::sort(reihe.begin(), reihe.end(), [&](uint32_t x, uint32_t y) {
    return std::tie(t[x], a.k[x].uid) < std::tie(t[y], a.k[y].uid);
  });
  for (uint32_t i : reihe) {
    int32_t j = a.eltern[i];
    while (j != KEINER && !a.k[static_cast<uint32_t>(j)].papierkorb) j = a.eltern[static_cast<uint32_t>(j)];
    if (j == KEINER) continue;
    const Knoten& oben = a.k[static_cast<uint32_t>(j)];
    if (seite_hatte(vorher, a.k[i].uid, oben.uid) || seite_hatte(fremd, a.k[i].uid, oben.uid)) continue;
    a.abhaengen(i, Grund::Papierkorb);
  }
}

}  // namespace

std::string_view grund_text(Grund grund) {
  switch (grund) {
    case Grund::Schleife: return "er stand unter seinem eigenen Unterpunkt";
    case Grund::Zu_tief: return "er läge tiefer als drei Ebenen";
    case Grund::Papierkorb: return "sein Hauptvorgang liegt im Papierkorb";
    case Grund::Geloescht: return "sein Hauptvorgang wurde endgültig gelöscht";
    case Grund::Aeltere_version: return "ein Gerät mit älterer Version hat ihn verschoben";
  }
  return "";
}

namespace {
constexpr std::pair<Grund, char> BUCHSTABEN[] = {
    {Grund::Schleife, 's'}, {Grund::Zu_tief, 't'}, {Grund::Papierkorb, 'p'}, {Grund::Geloescht, 'g'}};
}  // namespace

std::string reparatur_stand(std::string_view eigener, Grund grund) {
  std::string s(eigener);
  s += '~';
  for (const auto& [g, b] : BUCHSTABEN)
    if (g == grund) s += b;
  return s;
}

std::optional<Grund> reparatur_grund(std::string_view stand) {
  const std::size_t tilde = stand.rfind('~');
  if (tilde == std::string_view::npos || tilde + 2 != stand.size()) return std::nullopt;
  for (const auto& [g, b] : BUCHSTABEN)
    if (b == stand.back()) return g;
  return std::nullopt;
}

namespace {

bool ziffer(char c) { return c >= '0' && c <= '9'; }

// A version kept over a repair of the previous release: "<the repair's stamp>~v<the version>".
constexpr std::string_view VORRANG = "~v";
struct Behalten {
  std::string_view anker;    // the repair's stamp
  std::string_view fassung;  // the version kept
};
std::optional<Behalten> behalten(std::string_view stand) {
  const std::size_t p = stand.rfind(VORRANG);
  if (p == std::string_view::npos || p + VORRANG.size() >= stand.size() || !ziffer(stand[p + VORRANG.size()]))
    return std::nullopt;
  return Behalten{stand.substr(0, p), stand.substr(p + VORRANG.size())};
}

// The version a repair of the previous release was made from: what follows its first "~" that
// a stamp follows ("<stamp>~<former stamp>"; its stamp may carry a reason of this release).
std::optional<std::string_view> alte_grundlage(std::string_view stand) {
  if (reparatur_grund(stand) || behalten(stand)) return std::nullopt;
  for (std::size_t p = stand.find('~'); p != std::string_view::npos; p = stand.find('~', p + 1))
    if (p + 1 < stand.size() && ziffer(stand[p + 1])) return stand.substr(p + 1);
  return std::nullopt;
}

// The version a row of this database holds, as a repair of the previous release is weighed
// against it: a kept version's, a repair of this release's without its reason (it moves the same
// content to the top level as the older one would); none for a repair of the previous release.
std::optional<std::string_view> eigene_fassung(std::string_view stand) {
  if (auto b = behalten(stand)) {
    stand = b->fassung;
  } else if (alte_grundlage(stand)) {
    return std::nullopt;
  }
  if (reparatur_grund(stand)) stand.remove_suffix(2);
  return stand;
}

}  // namespace

bool alte_reparatur(std::string_view stand) {
  return stand.find('~') != std::string_view::npos && !reparatur_grund(stand) && !behalten(stand);
}

std::string_view macher(std::string_view stand) {
  if (auto b = behalten(stand)) stand = b->fassung;
  const std::string_view ohne = stand.substr(0, stand.find('~'));
  const std::size_t strich = ohne.rfind('-');
  return strich == std::string_view::npos ? std::string_view() : ohne.substr(strich + 1);
}

bool von_geraet(std::string_view stand, std::string_view geraet) {
  const std::string_view m = macher(stand);
  return m.empty() || m == geraet;
}

std::optional<std::string> vorrang_stand(std::string_view eigener, std::string_view fremder) {
  std::string_view anker, fremde;
  if (auto b = behalten(fremder)) {
    anker = b->anker;
    fremde = b->fassung;
  } else if (auto g = alte_grundlage(fremder)) {
    anker = fremder;
    fremde = *g;
  } else {
    return std::nullopt;
  }
  auto eigene = eigene_fassung(eigener);
  if (!eigene || *eigene <= fremde) return std::nullopt;
  std::string neu = std::string(anker) + std::string(VORRANG) + std::string(*eigene);
  if (neu <= fremder) return std::nullopt;
  return neu;
}

std::vector<Abhaengung> reparieren(const std::vector<Knoten>& knoten, const Vorher& vorher, const Blick& fremd) {
  Arbeit a(knoten);
  schleifen_loesen(a);
  zu_tiefe_kuerzen(a);
  // Entries by uid, for how this database had those the merge did not change: as the list has
  // them before any move. Built only when the trash rule asks.
  std::vector<uint32_t> nach_uid;
  const Blick davor = [&](std::string_view uid) -> std::optional<Lage> {
    if (auto geaendert = vorher(uid)) return *geaendert;
    if (nach_uid.empty()) {
      nach_uid.resize(knoten.size());
      for (uint32_t i = 0; i < knoten.size(); ++i) nach_uid[i] = i;
      std::sort(nach_uid.begin(), nach_uid.end(), [&](uint32_t x, uint32_t y) { return knoten[x].uid < knoten[y].uid; });
    }
    auto it = std::lower_bound(nach_uid.begin(), nach_uid.end(), uid,
                               [&](uint32_t x, std::string_view u) { return knoten[x].uid < u; });
    if (it == nach_uid.end() || knoten[*it].uid != uid) return std::nullopt;
    const Knoten& x = knoten[*it];
    Lage l;
    if (x.eltern >= 0 && static_cast<size_t>(x.eltern) < knoten.size()) l.eltern = std::string(knoten[static_cast<size_t>(x.eltern)].uid);
    l.papierkorb = x.papierkorb;
    return l;
  };
  papierkorb_pruefen(a, davor, fremd);
  return std::move(a.aus);
}

FremdeEintraege::FremdeEintraege(const FremderStand& stand)
    : zeilen_(stand.tabelle("eintraege")), geraet_(stand.geraet), haelt_regeln_(stand.baumregeln >= 1) {
  if (!zeilen_) return;
  uid_ = zeilen_->index("uid");
  eltern_ = zeilen_->index("eltern_uid");
  status_ = zeilen_->index("status");
  stand_ = zeilen_->index("sync_stand");
  const auto n = static_cast<uint32_t>(zeilen_->zahl());
  // The uids held apart while the order is worked out, so a row is decoded once, not per look-up.
  std::vector<std::string_view> uids(n);
  for (uint32_t i = 0; i < n; ++i)
    if (auto u = zeilen_->text(i, uid_)) {
      uids[i] = *u;
      nach_uid_.push_back(i);
    }
  std::stable_sort(nach_uid_.begin(), nach_uid_.end(), [&](uint32_t a, uint32_t b) { return uids[a] < uids[b]; });
  const auto finden_in = [&](std::string_view uid) -> int32_t {
    auto it = std::upper_bound(nach_uid_.begin(), nach_uid_.end(), uid,
                               [&](std::string_view u, uint32_t b) { return u < uids[b]; });
    if (it == nach_uid_.begin() || uids[*(it - 1)] != uid) return KEINER;
    return static_cast<int32_t>(*(it - 1));
  };

  // Each row's parent row; loops cut at their latest member.
  const auto stand_index = zeilen_->index("sync_stand");
  std::vector<int32_t> eltern(n, KEINER);
  std::vector<uint8_t> hat_eltern(n, 0);
  for (uint32_t i = 0; i < n; ++i)
    if (auto e = zeilen_->text(i, eltern_)) {
      hat_eltern[i] = 1;
      eltern[i] = finden_in(*e);
    }
  const auto spaeter = [&](uint32_t a, uint32_t b) {
    const std::string_view sa = zeilen_->text(a, stand_index).value_or(""), sb = zeilen_->text(b, stand_index).value_or("");
    return std::pair(sa, uids[a]) > std::pair(sb, uids[b]);
  };
  std::vector<uint8_t> zustand(n, 0);
  std::vector<uint32_t> weg;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t j = static_cast<int32_t>(i);
    while (j != KEINER && zustand[static_cast<uint32_t>(j)] == 0) {
      zustand[static_cast<uint32_t>(j)] = 1;
      weg.push_back(static_cast<uint32_t>(j));
      j = eltern[static_cast<uint32_t>(j)];
    }
    if (j != KEINER && zustand[static_cast<uint32_t>(j)] == 1) {
      auto anfang = std::find(weg.begin(), weg.end(), static_cast<uint32_t>(j));
      uint32_t spaetester = *anfang;
      for (auto it = anfang; it != weg.end(); ++it)
        if (spaeter(*it, spaetester)) spaetester = *it;
      const std::string_view st = zeilen_->text(spaetester, stand_index).value_or("");
      schnitte_.emplace_back(spaetester, reparatur_stand(st, Grund::Schleife));
      eltern[spaetester] = KEINER;
      hat_eltern[spaetester] = 0;
    }
    for (uint32_t w : weg) zustand[w] = 2;
    weg.clear();
  }
  std::sort(schnitte_.begin(), schnitte_.end());

  // Depth: 0 at the top; a parent not in the snapshot counts as one level.
  std::vector<uint32_t> tiefe(n, UINT32_MAX);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t j = static_cast<int32_t>(i);
    while (j != KEINER && tiefe[static_cast<uint32_t>(j)] == UINT32_MAX) {
      weg.push_back(static_cast<uint32_t>(j));
      j = eltern[static_cast<uint32_t>(j)];
    }
    if (weg.empty()) continue;
    uint32_t t = j != KEINER ? tiefe[static_cast<uint32_t>(j)] + 1 : hat_eltern[weg.back()];
    for (auto it = weg.rbegin(); it != weg.rend(); ++it, ++t) tiefe[*it] = t;
    weg.clear();
  }
  reihe_.resize(n);
  for (uint32_t i = 0; i < n; ++i) reihe_[i] = i;
  std::stable_sort(reihe_.begin(), reihe_.end(), [&](uint32_t a, uint32_t b) { return tiefe[a] < tiefe[b]; });
}

std::optional<uint32_t> FremdeEintraege::finden(std::string_view uid) const {
  auto it = std::upper_bound(nach_uid_.begin(), nach_uid_.end(), uid,
                             [&](std::string_view u, uint32_t b) { return u < *zeilen_->text(b, uid_); });
  if (it == nach_uid_.begin() || *zeilen_->text(*(it - 1), uid_) != uid) return std::nullopt;
  return *(it - 1);
}

std::optional<Lage> FremdeEintraege::lage(std::string_view uid) const {
  if (!zeilen_) return std::nullopt;
  auto z = finden(uid);
  if (!z) return std::nullopt;
  Lage l;
  if (auto e = zeilen_->text(*z, eltern_)) l.eltern = std::string(*e);
  l.papierkorb = zeilen_->text(*z, status_) == std::optional<std::string_view>("geloescht");
  const std::string_view st = zeilen_->text(*z, stand_).value_or("");
  l.selbst = haelt_regeln_ || von_geraet(st, geraet_);
  if (!l.selbst) {
    auto it = gekannt_.find(macher(st));
    l.selbst = it != gekannt_.end() && st <= it->second;
  }
  return l;
}

std::map<std::string, std::string, std::less<>> FremdeEintraege::neueste_staende() const {
  std::map<std::string, std::string, std::less<>> neueste;
  if (!zeilen_) return neueste;
  for (uint32_t i = 0; i < zeilen_->zahl(); ++i) {
    const std::string_view st = zeilen_->text(i, stand_).value_or("");
    const std::string_view m = macher(st);
    if (m.empty()) continue;
    auto it = neueste.find(m);
    if (it == neueste.end()) {
      neueste.emplace(std::string(m), std::string(st));
    } else if (st > it->second) {
      it->second = std::string(st);
    }
  }
  while (neueste.size() > GEKANNT_HOECHSTENS) neueste.erase(std::prev(neueste.end()));
  return neueste;
}

std::optional<std::string> FremdeEintraege::schnitt(uint32_t zeile) const {
  auto it = std::lower_bound(schnitte_.begin(), schnitte_.end(), zeile,
                             [](const auto& s, uint32_t z) { return s.first < z; });
  if (it == schnitte_.end() || it->first != zeile) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> FremdeGrabsteine::stand(std::string_view uid) {
  if (!nach_uid_) {
    nach_uid_.emplace();
    nach_uid_->reserve(stand_.grabstein_zahl());
    for (std::size_t i = 0; i < stand_.grabstein_zahl(); ++i) {
      const FremderGrabstein g = stand_.grabstein(i);
      nach_uid_->emplace_back(g.uid, g.stand);
    }
    std::sort(nach_uid_->begin(), nach_uid_->end());
  }
  auto it = std::upper_bound(nach_uid_->begin(), nach_uid_->end(), uid,
                             [](std::string_view u, const auto& g) { return u < g.first; });
  if (it == nach_uid_->begin() || (it - 1)->first != uid) return std::nullopt;
  return (it - 1)->second;
}

}  // namespace kh_server::sync::baum
