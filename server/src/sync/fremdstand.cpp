#include "sync/fremdstand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "gemeinsam/datei.h"
#include "sync/stand.h"

namespace kh_server::sync {

using Json = kh_core::json::Wert;

// ---- FremdeZeilen: each member is name (2 bytes), kind (1 byte), then 8 bytes of number or a
// ---- 4-byte length and the text.

namespace {

template <class T>
void roh_anhaengen(std::string& ziel, T wert) {
  ziel.append(reinterpret_cast<const char*>(&wert), sizeof wert);
}

template <class T>
T roh_lesen(const char*& p) {
  T wert;
  std::memcpy(&wert, p, sizeof wert);
  p += sizeof wert;
  return wert;
}

}  // namespace

std::optional<uint16_t> FremdeZeilen::index(std::string_view name) const {
  auto it = nach_name_.find(name);
  if (it == nach_name_.end()) return std::nullopt;
  return it->second;
}

uint16_t FremdeZeilen::name_anmelden(std::string_view name) {
  auto it = nach_name_.find(name);
  if (it != nach_name_.end()) return it->second;
  const auto i = static_cast<uint16_t>(namen_.size());
  namen_.emplace_back(name);
  nach_name_.emplace(std::string(name), i);
  return i;
}

void FremdeZeilen::zeile_beginnen() {
  if (anfang_.empty()) anfang_.push_back(0);
}

void FremdeZeilen::feld_anhaengen(uint16_t name, Wertart art, int64_t ganz, double real,
                                  std::string_view text) {
  roh_anhaengen(daten_, name);
  roh_anhaengen(daten_, static_cast<uint8_t>(art));
  switch (art) {
    case Wertart::Null: break;
    case Wertart::Ganz: roh_anhaengen(daten_, ganz); break;
    case Wertart::Real: roh_anhaengen(daten_, real); break;
    case Wertart::Text:
    case Wertart::Json:
      roh_anhaengen(daten_, static_cast<uint32_t>(text.size()));
      daten_.append(text);
      break;
  }
}

void FremdeZeilen::zeile_beenden() { anfang_.push_back(daten_.size()); }

void FremdeZeilen::verkleinern() {
  daten_.shrink_to_fit();
  anfang_.shrink_to_fit();
}

std::vector<Feld> FremdeZeilen::zeile(std::size_t i) const {
  std::vector<Feld> felder;
  const char* p = daten_.data() + anfang_[i];
  const char* ende = daten_.data() + anfang_[i + 1];
  while (p < ende) {
    Feld f;
    f.name = roh_lesen<uint16_t>(p);
    f.art = static_cast<Wertart>(roh_lesen<uint8_t>(p));
    switch (f.art) {
      case Wertart::Null: break;
      case Wertart::Ganz: f.ganz = roh_lesen<int64_t>(p); break;
      case Wertart::Real: f.real = roh_lesen<double>(p); break;
      case Wertart::Text:
      case Wertart::Json: {
        const auto n = roh_lesen<uint32_t>(p);
        f.text = std::string_view(p, n);
        p += n;
        break;
      }
    }
    felder.push_back(f);
  }
  return felder;
}

std::optional<Feld> FremdeZeilen::feld(std::size_t i, uint16_t name) const {
  std::optional<Feld> gefunden;
  for (const Feld& f : zeile(i))
    if (f.name == name) gefunden = f;
  return gefunden;
}

std::optional<std::string_view> FremdeZeilen::text(std::size_t i, std::optional<uint16_t> name) const {
  if (!name) return std::nullopt;
  auto f = feld(i, *name);
  if (!f || f->art != Wertart::Text) return std::nullopt;
  return f->text;
}

const FremdeZeilen* FremderStand::tabelle(std::string_view name) const {
  auto it = tabellen.find(name);
  return it == tabellen.end() ? nullptr : &it->second;
}

FremderGrabstein FremderStand::grabstein(std::size_t i) const {
  return {*geloescht.text(i, geloescht.index("uid")), *geloescht.text(i, geloescht.index("tabelle")),
          *geloescht.text(i, geloescht.index("stand"))};
}

namespace {

// ---- The SAX reader: a small state machine over the snapshot's fixed shape. A value nested in
// ---- a row (an array or object) is built as a JSON value and kept as its compact text.

constexpr std::size_t TIEFE_GRENZE = 64;  // nesting inside a row value
constexpr std::size_t NAMEN_GRENZE = 4096;  // distinct member names per table

class Leser : public nlohmann::json_sax<Json> {
 public:
  FremderStand stand;
  std::string fehler;  // set when the shape is wrong

  bool fertig() const { return hat_geraet_ && hat_tabellen_ && fehler.empty(); }

  bool null() override { return wert(Wertart::Null, 0, 0, {}, Json()); }
  bool boolean(bool b) override { return wert(Wertart::Ganz, b ? 1 : 0, 0, {}, Json(b)); }
  bool number_integer(number_integer_t n) override { return wert(Wertart::Ganz, n, 0, {}, Json(n)); }
  bool number_unsigned(number_unsigned_t n) override {
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return wert(Wertart::Ganz, static_cast<int64_t>(n), 0, {}, Json(n));
    return wert(Wertart::Real, 0, static_cast<double>(n), {}, Json(n));
  }
  bool number_float(number_float_t d, const string_t&) override { return wert(Wertart::Real, 0, d, {}, Json(d)); }
  bool string(string_t& s) override { return wert(Wertart::Text, 0, 0, s, Json()); }
  bool binary(binary_t&) override { return falsch("unerwarteter Wert"); }

  bool start_object(std::size_t) override { return beginnen(true); }
  bool start_array(std::size_t) override { return beginnen(false); }
  bool end_object() override { return schliessen(); }
  bool end_array() override { return schliessen(); }

  bool key(string_t& k) override {
    switch (ort_) {
      case Ort::Wurzel: schluessel_ = k; return true;
      case Ort::Tabellen: schluessel_ = k; return true;
      case Ort::Zeile: {
        // Rows of one table nearly always name their members in the same order: the previous
        // row's order is tried first, the name table only when it differs.
        if (pos_ < folge_.size() && zeilen_->namen()[folge_[pos_]] == k) {
          feld_ = folge_[pos_];
        } else {
          feld_ = zeilen_->name_anmelden(k);
          if (zeilen_->namen().size() > NAMEN_GRENZE) return falsch("zu viele verschiedene Felder");
          folge_.resize(pos_ + 1);
          folge_[pos_] = feld_;
        }
        ++pos_;
        return true;
      }
      case Ort::Verschachtelt:
        schluessel_ = k;
        return true;
      case Ort::Ueberspringen: return true;
      default: return falsch("unerwarteter Schlüssel");
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (fehler.empty()) fehler = e.what();
    return false;
  }

 private:
  // Where the reader stands.
  enum class Ort { Anfang, Wurzel, Tabellen, Zeilen, Zeile, Geloescht, Verschachtelt, Ueberspringen, Ende };

  bool falsch(std::string text) {
    if (fehler.empty()) fehler = std::move(text);
    return false;
  }

  // A member of the root object (not a container).
  bool wurzel_wert(Wertart art, int64_t ganz, std::string_view text) {
    if (schluessel_ == "geraet") {
      if (art != Wertart::Text || hat_geraet_) return falsch("„geraet“ ist kein Text");
      stand.geraet = std::string(text);
      hat_geraet_ = true;
    } else if (schluessel_ == "schema") {
      if (art != Wertart::Ganz || hat_schema_) return falsch("„schema“ ist keine ganze Zahl");
      stand.schema = ganz;
      hat_schema_ = true;
    } else if (schluessel_ == "tabellen" || schluessel_ == "geloescht") {
      return falsch("„" + schluessel_ + "“ hat die falsche Form");
    }
    return true;
  }

  bool wert(Wertart art, int64_t ganz, double real, std::string_view text, Json json) {
    switch (ort_) {
      case Ort::Wurzel: return wurzel_wert(art, ganz, text);
      case Ort::Zeile:
        if (zeilen_ != &verworfen_) zeilen_->feld_anhaengen(feld_, art, ganz, real, text);
        return true;
      case Ort::Verschachtelt:
        return einfuegen(art == Wertart::Text ? Json(std::string(text)) : std::move(json));
      case Ort::Ueberspringen: return true;
      case Ort::Anfang: return falsch("kein JSON-Objekt");
      default: return falsch("unerwarteter Wert");
    }
  }

  bool einfuegen(Json w) {
    Json& oben = *stapel_.back();
    if (oben.is_object()) {
      Json& ziel = oben[schluessel_];
      ziel = std::move(w);
      return true;
    }
    oben.push_back(std::move(w));
    return true;
  }

  bool beginnen(bool objekt) {
    switch (ort_) {
      case Ort::Anfang:
        if (!objekt) return falsch("kein JSON-Objekt");
        ort_ = Ort::Wurzel;
        return true;
      case Ort::Wurzel:
        if (schluessel_ == "tabellen" && objekt && !hat_tabellen_) {
          hat_tabellen_ = true;
          ort_ = Ort::Tabellen;
          return true;
        }
        if (schluessel_ == "geloescht" && !objekt && !hat_geloescht_) {
          hat_geloescht_ = true;
          zeilen_ = &stand.geloescht;
          ort_ = Ort::Geloescht;
          return true;
        }
        if (schluessel_ == "geraet" || schluessel_ == "schema" || schluessel_ == "tabellen" ||
            schluessel_ == "geloescht")
          return falsch("„" + schluessel_ + "“ hat die falsche Form");
        ort_ = Ort::Ueberspringen;
        tiefe_ = 1;
        return true;
      case Ort::Tabellen: {
        if (objekt) return falsch("Tabelle „" + schluessel_ + "“ ist keine Liste");
        const bool synchron = sync_tabelle(schluessel_) != nullptr;
        if (synchron) {
          auto [it, neu] = stand.tabellen.try_emplace(schluessel_);
          if (!neu) return falsch("Tabelle „" + schluessel_ + "“ doppelt");
          zeilen_ = &it->second;
        } else {
          if (!andere_tabellen_.insert(schluessel_).second)
            return falsch("Tabelle „" + schluessel_ + "“ doppelt");
          zeilen_ = &verworfen_;
        }
        ort_ = Ort::Zeilen;
        return true;
      }
      case Ort::Zeilen:
      case Ort::Geloescht:
        if (!objekt) return falsch("eine Zeile ist kein Objekt");
        zurueck_ = ort_;
        ort_ = Ort::Zeile;
        if (folge_tabelle_ != zeilen_) {
          folge_.clear();
          folge_tabelle_ = zeilen_;
        }
        pos_ = 0;
        if (zeilen_ != &verworfen_) zeilen_->zeile_beginnen();
        return true;
      case Ort::Zeile:
        wurzelwert_ = objekt ? Json::object() : Json::array();
        stapel_.assign(1, &wurzelwert_);
        ort_ = Ort::Verschachtelt;
        return true;
      case Ort::Verschachtelt: {
        if (stapel_.size() >= TIEFE_GRENZE) return falsch("zu tief verschachtelt");
        Json& oben = *stapel_.back();
        Json* neu = nullptr;
        if (oben.is_object()) {
          neu = &(oben[schluessel_] = objekt ? Json::object() : Json::array());
        } else {
          oben.push_back(objekt ? Json::object() : Json::array());
          neu = &oben.back();
        }
        stapel_.push_back(neu);
        return true;
      }
      case Ort::Ueberspringen: ++tiefe_; return true;
      default: return falsch("unerwarteter Wert");
    }
  }

  bool schliessen() {
    switch (ort_) {
      case Ort::Wurzel: ort_ = Ort::Ende; return true;
      case Ort::Tabellen: ort_ = Ort::Wurzel; return true;
      case Ort::Zeilen: ort_ = Ort::Tabellen; return true;
      case Ort::Geloescht: ort_ = Ort::Wurzel; return true;
      case Ort::Zeile:
        if (zeilen_ != &verworfen_) zeilen_->zeile_beenden();
        ort_ = zurueck_;
        return true;
      case Ort::Verschachtelt:
        stapel_.pop_back();
        if (stapel_.empty()) {
          if (zeilen_ != &verworfen_) {
            kh_core::json::sortieren(wurzelwert_);  // stored with its keys in ascending order
            zeilen_->feld_anhaengen(feld_, Wertart::Json, 0, 0,
                                    kh_core::json::schreiben(wurzelwert_));
          }
          wurzelwert_ = Json();
          ort_ = Ort::Zeile;
        }
        return true;
      case Ort::Ueberspringen:
        if (--tiefe_ == 0) ort_ = Ort::Wurzel;
        return true;
      default: return falsch("unerwartetes Ende");
    }
  }

  Ort ort_ = Ort::Anfang;
  Ort zurueck_ = Ort::Zeilen;
  std::string schluessel_;
  FremdeZeilen* zeilen_ = nullptr;
  FremdeZeilen verworfen_;  // rows of tables that are not synced: checked, not kept
  std::set<std::string> andere_tabellen_;
  uint16_t feld_ = 0;
  std::vector<uint16_t> folge_;  // member order of the last row of `folge_tabelle_`
  const FremdeZeilen* folge_tabelle_ = nullptr;
  std::size_t pos_ = 0;
  Json wurzelwert_;
  std::vector<Json*> stapel_;
  std::size_t tiefe_ = 0;
  bool hat_geraet_ = false, hat_schema_ = false, hat_tabellen_ = false, hat_geloescht_ = false;
};

// Tombstones need their three texts, else the snapshot is unreadable.
bool grabsteine_vollstaendig(const FremdeZeilen& g) {
  const auto uid = g.index("uid"), tabelle = g.index("tabelle"), stand = g.index("stand");
  for (std::size_t i = 0; i < g.zahl(); ++i)
    if (!g.text(i, uid) || !g.text(i, tabelle) || !g.text(i, stand)) return false;
  return true;
}

kh_core::Fehlschlag<LeseFehler> kaputt(std::string text) {
  return kh_core::fehlschlag(LeseFehler{LeseFehler::Art::Kaputt, "kein gültiger Stand (" + text + ")"});
}

template <class Iter>
kh_core::Ergebnis<FremderStand, LeseFehler> lesen_aus(Iter anfang, Iter ende) {
  Leser leser;
  const bool ok = Json::sax_parse(anfang, ende, &leser, Json::input_format_t::json, true);
  if (!ok || !leser.fertig()) return kaputt(leser.fehler.empty() ? "„geraet“ oder „tabellen“ fehlt" : leser.fehler);
  if (!grabsteine_vollstaendig(leser.stand.geloescht)) return kaputt("unvollständiger Grabstein");
  for (auto& [name, t] : leser.stand.tabellen) t.verkleinern();
  leser.stand.geloescht.verkleinern();
  return std::move(leser.stand);
}

// A file read in pieces: the parser's input iterator pulls the next piece when it reaches the
// end of the current one.
class Quelle {
 public:
  Quelle(int fd, uint64_t grenze) : fd_(fd), grenze_(grenze), puffer_(1 << 16) { nachladen(); }
  bool am_ende() const { return pos_ >= ende_; }
  char jetzt() const { return puffer_[pos_]; }
  void weiter() {
    if (++pos_ >= ende_) nachladen();
  }
  int fehler() const { return fehler_; }
  bool zu_gross() const { return gelesen_ > grenze_; }

 private:
  void nachladen() {
    pos_ = ende_ = 0;
    if (zu_gross()) return;  // a file that grows while it is read is held to the same bound
    while (true) {
      const ssize_t n = ::read(fd_, puffer_.data(), puffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fehler_ = errno;
      if (n > 0) {
        ende_ = static_cast<std::size_t>(n);
        gelesen_ += ende_;
      }
      return;
    }
  }
  int fd_;
  uint64_t grenze_;
  std::vector<char> puffer_;
  std::size_t pos_ = 0, ende_ = 0;
  uint64_t gelesen_ = 0;
  int fehler_ = 0;
};

class QuellIter {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  QuellIter() = default;
  explicit QuellIter(Quelle* q) : q_(q) {}
  char operator*() const { return q_->jetzt(); }
  QuellIter& operator++() {
    q_->weiter();
    return *this;
  }
  QuellIter operator++(int) {
    QuellIter alt = *this;
    q_->weiter();
    return alt;
  }
  bool operator==(const QuellIter& o) const { return fertig() == o.fertig(); }
  bool operator!=(const QuellIter& o) const { return !(*this == o); }

 private:
  bool fertig() const { return !q_ || q_->am_ende(); }
  Quelle* q_ = nullptr;
};

}  // namespace

kh_core::Ergebnis<FremderStand, LeseFehler> fremdstand_aus_text(std::string_view text) {
  return lesen_aus(text.begin(), text.end());
}

kh_core::Ergebnis<FremderStand, LeseFehler> fremdstand_lesen(const std::filesystem::path& pfad,
                                                            uint64_t grenze) {
  kh_core::Datei datei(::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (datei.fd() < 0) {
    if (errno == ENOENT) return kh_core::fehlschlag(LeseFehler{LeseFehler::Art::Fehlt, "fehlt"});
    return kh_core::fehlschlag(LeseFehler{LeseFehler::Art::Unlesbar, std::string("nicht lesbar (") + std::strerror(errno) + ")"});
  }
  struct stat st {};
  if (::fstat(datei.fd(), &st) != 0 || !S_ISREG(st.st_mode))
    return kh_core::fehlschlag(LeseFehler{LeseFehler::Art::Unlesbar, "keine gewöhnliche Datei"});
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > grenze)
    return kh_core::fehlschlag(LeseFehler{
        LeseFehler::Art::Zu_gross, "zu groß (" + std::to_string((st.st_size + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB, höchstens " +
                                       std::to_string(grenze / (1024 * 1024)) + " MiB)"});
  Quelle quelle(datei.fd(), grenze);
  auto stand = lesen_aus(QuellIter(&quelle), QuellIter());
  if (quelle.fehler() != 0)
    return kh_core::fehlschlag(LeseFehler{LeseFehler::Art::Unlesbar,
                                          std::string("nicht lesbar (") + std::strerror(quelle.fehler()) + ")"});
  if (quelle.zu_gross())
    return kh_core::fehlschlag(LeseFehler{LeseFehler::Art::Zu_gross, "zu groß"});
  return stand;
}

}  // namespace kh_server::sync
