#include "sync/fremdstand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "gemeinsam/besitz.h"
#include "gemeinsam/datei.h"
#include "sync/stand.h"

namespace kh_server::sync {

using Json = kh_core::json::Wert;

// ---- FremdeZeilen: each member is its name (2 bytes) and kind (1 byte), then an integer as a
// ---- zigzag varint, a real as 8 bytes, or a text as its size (varint) and bytes.

namespace {

constexpr std::size_t BLOCK = std::size_t{1} << 20;

void varint_anhaengen(std::string& ziel, uint64_t wert) {
  while (wert >= 0x80) {
    ziel.push_back(static_cast<char>((wert & 0x7f) | 0x80));
    wert >>= 7;
  }
  ziel.push_back(static_cast<char>(wert));
}

uint64_t varint_lesen(const char*& p) {
  uint64_t wert = 0;
  for (int schiebe = 0;; schiebe += 7) {
    const auto b = static_cast<uint8_t>(*p++);
    wert |= uint64_t{b & 0x7fu} << schiebe;
    if ((b & 0x80) == 0) return wert;
  }
}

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

std::vector<Feld> zerlegen(const char* p, const char* ende) {
  std::vector<Feld> felder;
  while (p < ende) {
    Feld f;
    f.name = roh_lesen<uint16_t>(p);
    f.art = static_cast<Wertart>(roh_lesen<uint8_t>(p));
    switch (f.art) {
      case Wertart::Null: break;
      case Wertart::Ganz: {
        const uint64_t z = varint_lesen(p);
        f.ganz = static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
        break;
      }
      case Wertart::Real: f.real = roh_lesen<double>(p); break;
      case Wertart::Text:
      case Wertart::Json: {
        const auto n = static_cast<std::size_t>(varint_lesen(p));
        f.text = std::string_view(p, n);
        p += n;
        break;
      }
    }
    felder.push_back(f);
  }
  return felder;
}

std::optional<std::string_view> letzter_text(const std::vector<Feld>& felder, uint16_t name) {
  std::optional<std::string_view> gefunden;
  for (const Feld& f : felder)
    if (f.name == name) gefunden = f.art == Wertart::Text ? std::optional(f.text) : std::nullopt;
  return gefunden;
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

FremdeZeilen& FremdeZeilen::operator=(FremdeZeilen&& andere) noexcept {
  namen_ = std::move(andere.namen_);
  nach_name_ = std::move(andere.nach_name_);
  zeile_ = std::move(andere.zeile_);
  bloecke_ = std::move(andere.bloecke_);
  zeilen_ = std::move(andere.zeilen_);
  frei_ = std::exchange(andere.frei_, nullptr);
  frei_groesse_ = std::exchange(andere.frei_groesse_, 0);
  andere.bloecke_.clear();
  andere.zeilen_.clear();
  return *this;
}

void FremdeZeilen::zeile_beginnen() { zeile_.clear(); }

void FremdeZeilen::feld_anhaengen(uint16_t name, Wertart art, int64_t ganz, double real, std::string_view text) {
  roh_anhaengen(zeile_, name);
  roh_anhaengen(zeile_, static_cast<uint8_t>(art));
  switch (art) {
    case Wertart::Null: break;
    case Wertart::Ganz:
      varint_anhaengen(zeile_, (static_cast<uint64_t>(ganz) << 1) ^ static_cast<uint64_t>(ganz >> 63));
      break;
    case Wertart::Real: roh_anhaengen(zeile_, real); break;
    case Wertart::Text:
    case Wertart::Json:
      varint_anhaengen(zeile_, text.size());
      zeile_.append(text);
      break;
  }
}

std::optional<std::string_view> FremdeZeilen::text_im_aufbau(std::optional<uint16_t> name) const {
  if (!name) return std::nullopt;
  return letzter_text(zerlegen(zeile_.data(), zeile_.data() + zeile_.size()), *name);
}

// A kept row goes into the rest of the last block; a row that does not fit starts a new block
// (one of its own when it is large, so little of a block is left unused).
void FremdeZeilen::zeile_beenden(bool behalten) {
  if (!behalten) return;
  std::string kopf;
  varint_anhaengen(kopf, zeile_.size());
  const std::size_t noetig = kopf.size() + zeile_.size();
  if (noetig > frei_groesse_) {
    const std::size_t groesse = noetig > BLOCK / 4 ? noetig : BLOCK;
    bloecke_.push_back(std::make_unique_for_overwrite<char[]>(groesse));
    frei_ = bloecke_.back().get();
    frei_groesse_ = groesse;
  }
  char* ziel = frei_;
  std::memcpy(ziel, kopf.data(), kopf.size());
  std::memcpy(ziel + kopf.size(), zeile_.data(), zeile_.size());
  if (noetig == frei_groesse_) {
    frei_ = nullptr;
    frei_groesse_ = 0;
  } else {
    frei_ += noetig;
    frei_groesse_ -= noetig;
  }
  zeilen_.push_back(ziel);
}

void FremdeZeilen::verkleinern() {
  zeilen_.shrink_to_fit();
  std::string().swap(zeile_);
}

std::vector<Feld> FremdeZeilen::zeile(std::size_t i) const {
  const char* p = zeilen_[i];
  const auto n = static_cast<std::size_t>(varint_lesen(p));
  return zerlegen(p, p + n);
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

// ---- The input: a file (or a text) handed to the parser one character at a time. A text longer
// ---- than TEXT_GRENZE is cut short where the rest can be dropped without breaking the JSON (not
// ---- inside an escape, a surrogate pair or a UTF-8 sequence): the parser never holds more of
// ---- it, and the reader learns from the count of cuts that the text it got is not whole.

class Quelle {
 public:
  Quelle(int fd, uint64_t grenze) : fd_(fd), grenze_(grenze), puffer_(1 << 16) { vorruecken(); }
  explicit Quelle(std::string_view text) : text_(text) { vorruecken(); }
  bool am_ende() const { return pos_ >= ende_; }
  char jetzt() const { return daten_[pos_]; }
  void weiter() {
    ++pos_;
    vorruecken();
  }
  int fehler() const { return fehler_; }
  bool zu_gross() const { return gelesen_ > grenze_; }
  uint64_t gekuerzt() const { return gekuerzt_; }

 private:
  // Moves on to the next character that is not dropped, loading pieces as needed (a loop, so a
  // long dropped text does not deepen the stack).
  void vorruecken() {
    while (true) {
      if (abbruch_) {
        pos_ = ende_ = 0;
        return;
      }
      if (pos_ >= ende_) {
        laden();
        if (am_ende()) return;
      }
      if (!weglassen(daten_[pos_])) return;
      ++pos_;
    }
  }

  void laden() {
    pos_ = ende_ = 0;
    if (fd_ < 0) {
      daten_ = text_.data();
      ende_ = text_.size();
      text_ = {};
      return;
    }
    if (zu_gross()) return;  // a file that grows while it is read is held to the same bound
    daten_ = puffer_.data();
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

  // Looks at each character once, as it comes up: true when it is to be dropped.
  bool weglassen(char z) {
    const auto c = static_cast<unsigned char>(z);
    if (!im_text_) return ausserhalb(c);
    if (auslassen_) {  // only the closing quote is still wanted
      if (escape_) {
        escape_ = 0;
        return true;
      }
      if (c == '\\') escape_ = -1;
      if (c != '"') return true;
      auslassen_ = im_text_ = false;
      return false;
    }
    if (escape_ == 0 && !hoch_ && laenge_ >= TEXT_GRENZE && c != '"' && (c & 0xc0) != 0x80) {
      auslassen_ = true;
      ++gekuerzt_;
      if (c == '\\') escape_ = -1;
      return true;
    }
    ++laenge_;
    if (escape_ == -1) {
      escape_ = c == 'u' ? 4 : 0;
      wert_ = 0;
    } else if (escape_ > 0) {
      wert_ = wert_ * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      if (--escape_ == 0) hoch_ = wert_ >= 0xd800 && wert_ <= 0xdbff;
    } else if (c == '\\') {
      escape_ = -1;
    } else if (c == '"') {
      im_text_ = false;
    }
    return false;
  }

  // Between texts. The parser keeps every character since the last text, number or literal for
  // its messages, so a long run of nothing else (empty rows "{},{},…", brackets, blanks) would
  // be held whole: blanks after a blank are dropped (they separate nothing more), and a run of
  // brackets and commas above LAUF_GRENZE, or a number above ZAHL_GRENZE characters, ends the
  // input (no snapshot this program writes has either).
  static constexpr std::size_t LAUF_GRENZE = std::size_t{1} << 20;
  static constexpr std::size_t ZAHL_GRENZE = 512;
  bool ausserhalb(unsigned char c) {
    const bool leer = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (leer && vorher_leer_) return true;
    vorher_leer_ = leer;
    if (c == '"') {
      im_text_ = true;
      laenge_ = 0;
      escape_ = 0;
      hoch_ = false;
      lauf_ = zahl_ = 0;
    } else if (leer || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
      zahl_ = 0;
      if (++lauf_ > LAUF_GRENZE) abbrechen("zu viele leere Werte hintereinander");
    } else {
      lauf_ = 0;
      if (++zahl_ > ZAHL_GRENZE) abbrechen("ein Wert ist zu lang");
    }
    return false;
  }

  void abbrechen(const char* grund) {
    if (!abbruch_) abbruch_ = grund;
  }

 public:
  // Why the input was ended early, if it was.
  const char* abbruch() const { return abbruch_; }

 private:
  const char* abbruch_ = nullptr;
  bool vorher_leer_ = false;
  std::size_t lauf_ = 0, zahl_ = 0;
  int fd_ = -1;
  uint64_t grenze_ = 0;
  std::string_view text_;
  std::vector<char> puffer_;
  const char* daten_ = nullptr;
  std::size_t pos_ = 0, ende_ = 0;
  uint64_t gelesen_ = 0;
  int fehler_ = 0;
  // Within a text: its length so far, an escape under way (-1 after the backslash, else the hex
  // digits still due), whether the last escape was the first half of a surrogate pair.
  bool im_text_ = false, auslassen_ = false, hoch_ = false;
  int escape_ = 0;
  unsigned wert_ = 0;
  std::size_t laenge_ = 0;
  uint64_t gekuerzt_ = 0;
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

// ---- The SAX reader: a small state machine over the snapshot's fixed shape. A template's points
// ---- are written out as compact text while they are read; any other nested value is only
// ---- walked through (its row is refused).

constexpr std::size_t TIEFE_GRENZE = 64;  // nesting inside a row value
constexpr std::size_t NAMEN_GRENZE = 4096;  // distinct member names per table

std::string json_text(std::string_view s) { return Json(std::string(s)).dump(); }

class Leser : public nlohmann::json_sax<Json> {
 public:
  explicit Leser(const Quelle& quelle) : quelle_(quelle) {}
  FremderStand stand;
  std::string fehler;  // set when the shape is wrong

  bool fertig() const { return hat_geraet_ && hat_tabellen_ && fehler.empty(); }

  bool null() override { return wert(Wertart::Null, 0, 0, {}); }
  bool boolean(bool b) override {
    if (ort_ == Ort::Verschachtelt) return verschachtelt_anhaengen(b ? "true" : "false", true);
    return wert(Wertart::Ganz, b ? 1 : 0, 0, {});
  }
  bool number_integer(number_integer_t n) override { return wert(Wertart::Ganz, n, 0, {}); }
  bool number_unsigned(number_unsigned_t n) override {
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return wert(Wertart::Ganz, static_cast<int64_t>(n), 0, {});
    if (ort_ == Ort::Verschachtelt) return verschachtelt_anhaengen(std::to_string(n), true);
    return wert(Wertart::Real, 0, static_cast<double>(n), {});
  }
  bool number_float(number_float_t d, const string_t&) override { return wert(Wertart::Real, 0, d, {}); }
  bool string(string_t& s) override {
    if (gekuerzt()) {
      if (ort_ == Ort::Ueberspringen || (ort_ == Ort::Zeile && (ignorieren_ || !behalten()))) return true;
      if (ort_ != Ort::Zeile && ort_ != Ort::Verschachtelt) return falsch("Text zu lang");
      ablehnen("„" + feldname() + "“: Text länger als " + std::to_string(TEXT_GRENZE >> 20) + " MiB");
      if (ort_ == Ort::Zeile) return fehler.empty();
      verschachtelt_behalten_ = false;
      std::string().swap(verschachtelt_);
    }
    return wert(Wertart::Text, 0, 0, s);
  }
  bool binary(binary_t&) override { return falsch("unerwarteter Wert"); }

  bool start_object(std::size_t) override { return beginnen(true); }
  bool start_array(std::size_t) override { return beginnen(false); }
  bool end_object() override { return schliessen('}'); }
  bool end_array() override { return schliessen(']'); }

  bool key(string_t& k) override {
    const bool zu_lang = gekuerzt();
    switch (ort_) {
      case Ort::Wurzel:
      case Ort::Tabellen:
        if (zu_lang) return falsch("Name zu lang");
        schluessel_ = k;
        return true;
      case Ort::Zeile: return zeilen_schluessel(k, zu_lang);
      case Ort::Verschachtelt:
        if (zu_lang) ablehnen("„" + feldname() + "“: Name länger als " + std::to_string(NAME_GRENZE) + " Bytes");
        if (!stapel_.empty() && stapel_.back()) stapel_.back() = false;
        else verschachtelt_anhaengen(",");
        return verschachtelt_anhaengen(json_text(k) + ":", false);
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

  bool gekuerzt() {
    const bool neu = quelle_.gekuerzt() != gekuerzt_gesehen_;
    gekuerzt_gesehen_ = quelle_.gekuerzt();
    return neu;
  }

  bool grabsteine() const { return zeilen_ == &stand.geloescht; }
  bool behalten() const { return zeilen_ != &verworfen_; }
  std::string feldname() const { return feld_ < zeilen_->namen().size() ? zeilen_->namen()[feld_] : std::string(); }

  // The row under way is refused with its first reason; a tombstone cannot be, the snapshot can.
  void ablehnen(std::string grund) {
    if (!behalten() || ablehnung_) return;
    if (grabsteine()) {
      falsch("unvollständiger Grabstein");
      return;
    }
    ablehnung_ = std::move(grund);
  }

  bool zeilen_schluessel(std::string_view k, bool zu_lang) {
    if (++felder_ > FELDER_GRENZE)
      ablehnen("mehr als " + std::to_string(FELDER_GRENZE) + " Felder");
    if (zu_lang || k.size() > NAME_GRENZE) {
      ablehnen("ein Feldname ist länger als " + std::to_string(NAME_GRENZE) + " Bytes");
      ignorieren_ = true;
      return true;
    }
    // A tombstone keeps its three texts only.
    ignorieren_ = grabsteine() && k != "uid" && k != "tabelle" && k != "stand";
    if (ignorieren_ || !behalten()) return true;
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
    } else if (schluessel_ == "baumregeln") {
      if (art == Wertart::Ganz) stand.baumregeln = ganz;
    } else if (schluessel_ == "tabellen" || schluessel_ == "geloescht") {
      return falsch("„" + schluessel_ + "“ hat die falsche Form");
    }
    return true;
  }

  bool wert(Wertart art, int64_t ganz, double real, std::string_view text) {
    switch (ort_) {
      case Ort::Wurzel: return wurzel_wert(art, ganz, text);
      case Ort::Zeile:
        if (behalten() && !ignorieren_) {
          zeilen_->feld_anhaengen(feld_, art, ganz, real, text);
          if (zeilen_->zeile_groesse() > ZEILE_GRENZE) {
            ablehnen("Zeile größer als " + std::to_string(ZEILE_GRENZE >> 20) + " MiB");
            // Its contents are of no use any more but its uid, for the message.
            if (auto uid = zeilen_->text_im_aufbau(zeilen_->index("uid"))) uid_gesichert_ = std::string(*uid);
            zeilen_->zeile_beginnen();
          }
        }
        return true;
      case Ort::Verschachtelt: return verschachtelt_wert(art, ganz, real, text);
      case Ort::Ueberspringen: return true;
      case Ort::Anfang: return falsch("kein JSON-Objekt");
      default: return falsch("unerwarteter Wert");
    }
  }

  // ---- A nested value: written out when it is kept, else only walked through.

  // Appends `teil`, led by a comma when `trennen` and it is not the first element of an array.
  bool verschachtelt_anhaengen(const std::string& teil, bool trennen = false) {
    bool komma = false;
    if (trennen && !stapel_.empty()) {
      komma = !stapel_.back() && !stapel_objekt_.back();
      stapel_.back() = false;
    }
    if (!verschachtelt_behalten_) return true;
    if (komma) verschachtelt_.push_back(',');
    if (verschachtelt_.size() + teil.size() > PUNKTE_GRENZE) {
      ablehnen("„" + feldname() + "“ größer als " + std::to_string(PUNKTE_GRENZE >> 20) + " MiB");
      verschachtelt_behalten_ = false;
      std::string().swap(verschachtelt_);
      return true;
    }
    verschachtelt_ += teil;
    return true;
  }

  bool verschachtelt_wert(Wertart art, int64_t ganz, double real, std::string_view text) {
    std::string teil;
    switch (art) {
      case Wertart::Null: teil = "null"; break;
      case Wertart::Ganz: teil = std::to_string(ganz); break;
      case Wertart::Real: teil = Json(real).dump(); break;
      case Wertart::Text: teil = verschachtelt_behalten_ ? json_text(text) : std::string(); break;
      case Wertart::Json: break;
    }
    return verschachtelt_anhaengen(teil, true);
  }

  bool verschachtelt_oeffnen(bool objekt) {
    if (stapel_.size() >= TIEFE_GRENZE) return falsch("zu tief verschachtelt");
    verschachtelt_anhaengen(objekt ? "{" : "[", !stapel_.empty());
    stapel_.push_back(true);  // no member yet
    stapel_objekt_.push_back(objekt);
    return true;
  }

  bool verschachtelt_schliessen(char zeichen) {
    verschachtelt_anhaengen(std::string(1, zeichen));
    stapel_.pop_back();
    stapel_objekt_.pop_back();
    if (!stapel_.empty()) return true;
    if (verschachtelt_behalten_ && behalten())
      zeilen_->feld_anhaengen(feld_, Wertart::Json, 0, 0, verschachtelt_);
    std::string().swap(verschachtelt_);
    ort_ = Ort::Zeile;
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
          tabelle_ = "geloescht";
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
        tabelle_ = schluessel_;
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
        felder_ = 0;
        ignorieren_ = false;
        ablehnung_.reset();
        uid_gesichert_.reset();
        if (behalten()) zeilen_->zeile_beginnen();
        return true;
      case Ort::Zeile:
        // Only a template's points may be nested; elsewhere the row is refused.
        verschachtelt_behalten_ = behalten() && !ignorieren_ && tabelle_ == "vorlagen" && feldname() == "punkte";
        if (!verschachtelt_behalten_ && !ignorieren_) ablehnen("„" + feldname() + "“: verschachtelter Wert");
        verschachtelt_.clear();
        stapel_.clear();
        stapel_objekt_.clear();
        ort_ = Ort::Verschachtelt;
        return fehler.empty() && verschachtelt_oeffnen(objekt);
      case Ort::Verschachtelt: return verschachtelt_oeffnen(objekt);
      case Ort::Ueberspringen: ++tiefe_; return true;
      default: return falsch("unerwarteter Wert");
    }
  }

  // The row is kept when nothing refused it and it can be placed (a uid and a stamp as texts).
  void zeile_abschliessen() {
    if (!behalten()) return;
    if (grabsteine()) return zeilen_->zeile_beenden(true);
    if (ablehnung_) {
      ++stand.abgelehnt;
      if (!stand.erste_ablehnung) {
        const auto uid = zeilen_->text_im_aufbau(zeilen_->index("uid"));
        stand.erste_ablehnung =
            tabelle_ + " " + (uid ? std::string(*uid) : uid_gesichert_.value_or("?")) + ": " + *ablehnung_;
      }
      return zeilen_->zeile_beenden(false);
    }
    const bool platzierbar = zeilen_->text_im_aufbau(zeilen_->index("uid")) &&
                             zeilen_->text_im_aufbau(zeilen_->index("sync_stand"));
    zeilen_->zeile_beenden(platzierbar);
  }

  bool schliessen(char zeichen) {
    switch (ort_) {
      case Ort::Wurzel: ort_ = Ort::Ende; return true;
      case Ort::Tabellen: ort_ = Ort::Wurzel; return true;
      case Ort::Zeilen: ort_ = Ort::Tabellen; return true;
      case Ort::Geloescht: ort_ = Ort::Wurzel; return true;
      case Ort::Zeile:
        zeile_abschliessen();
        ort_ = zurueck_;
        return true;
      case Ort::Verschachtelt: return verschachtelt_schliessen(zeichen);
      case Ort::Ueberspringen:
        if (--tiefe_ == 0) ort_ = Ort::Wurzel;
        return true;
      default: return falsch("unerwartetes Ende");
    }
  }

  const Quelle& quelle_;
  uint64_t gekuerzt_gesehen_ = 0;
  Ort ort_ = Ort::Anfang;
  Ort zurueck_ = Ort::Zeilen;
  std::string schluessel_;
  std::string tabelle_;  // the table whose rows are read
  FremdeZeilen* zeilen_ = nullptr;
  FremdeZeilen verworfen_;  // rows of tables that are not synced: checked, not kept
  std::set<std::string> andere_tabellen_;
  uint16_t feld_ = 0;
  bool ignorieren_ = false;  // the current member is not kept
  std::size_t felder_ = 0;   // members of the current row
  std::optional<std::string> ablehnung_;  // why the current row is refused
  std::optional<std::string> uid_gesichert_;  // its uid, when its members were let go
  std::vector<uint16_t> folge_;  // member order of the last row of `folge_tabelle_`
  const FremdeZeilen* folge_tabelle_ = nullptr;
  std::size_t pos_ = 0;
  // A nested value under way: its text so far (when kept), and per level whether it has no
  // member yet and whether it is an object.
  bool verschachtelt_behalten_ = false;
  std::string verschachtelt_;
  std::vector<bool> stapel_, stapel_objekt_;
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

kh_core::Ergebnis<FremderStand, LeseFehler> lesen_aus(Quelle& quelle) {
  Leser leser(quelle);
  const bool ok = Json::sax_parse(QuellIter(&quelle), QuellIter(), &leser, Json::input_format_t::json, true);
  if (quelle.abbruch()) return kaputt(quelle.abbruch());
  if (!ok || !leser.fertig()) return kaputt(leser.fehler.empty() ? "„geraet“ oder „tabellen“ fehlt" : leser.fehler);
  if (!grabsteine_vollstaendig(leser.stand.geloescht)) return kaputt("unvollständiger Grabstein");
  for (auto& [name, t] : leser.stand.tabellen) t.verkleinern();
  leser.stand.geloescht.verkleinern();
  return std::move(leser.stand);
}

}  // namespace

kh_core::Ergebnis<FremderStand, LeseFehler> fremdstand_aus_text(std::string_view text) {
  Quelle quelle(text);
  return lesen_aus(quelle);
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
  if (!kh_core::besitz::eigen_oder_root(st.st_uid))
    return kh_core::fehlschlag(LeseFehler{LeseFehler::Art::Unlesbar, "gehört einem anderen Benutzer"});
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > grenze)
    return kh_core::fehlschlag(LeseFehler{
        LeseFehler::Art::Zu_gross, "zu groß (" + std::to_string((st.st_size + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB, höchstens " +
                                       std::to_string(grenze / (1024 * 1024)) + " MiB)"});
  Quelle quelle(datei.fd(), grenze);
  auto stand = lesen_aus(quelle);
  if (quelle.fehler() != 0)
    return kh_core::fehlschlag(LeseFehler{LeseFehler::Art::Unlesbar,
                                          std::string("nicht lesbar (") + std::strerror(quelle.fehler()) + ")"});
  if (quelle.zu_gross())
    return kh_core::fehlschlag(LeseFehler{LeseFehler::Art::Zu_gross, "zu groß"});
  return stand;
}

}  // namespace kh_server::sync
