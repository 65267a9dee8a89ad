// The parser follows the error texts and positions of the Rust JSON reader (serde_json) that the
// clients of the API know: the same description for the same fault, the line counted from 1 and
// the column counted in bytes on that line, pointing at the byte that was read or looked at when
// the fault was found.
#include "gemeinsam/json.h"
#include "gemeinsam/json_pruefen.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <limits>
#include <locale.h>

#include "gemeinsam/text.h"
#include "gemeinsam/wortweise.h"

namespace kh_core::json {
namespace {

constexpr int kTiefe = 128;

// What the tree may cost beyond the text's own size. A value takes 16 bytes in its container,
// and containers grow by doubling; a string or container owns a heap block besides. Small values
// in a large text would make the tree many times the text ("[0,0,...]" about eighteen times),
// so the parser counts what it builds and gives up past the text's size plus this allowance,
// which leaves every request of the API (an import of the most rows allowed included) well
// inside it.
constexpr std::size_t kZusatzSpeicher = 16u * 1024u * 1024u;
constexpr std::size_t kWertKosten = 32;      // the slot in its container, with growth slack
constexpr std::size_t kBlockKosten = 48;     // a heap block (container or string) with its header
constexpr std::size_t kMitgliedKosten = 96;  // key, value and pair in an object, with slack

// A string value from this many decoded bytes on is decoded where it stands in a text the parser
// may change (decoded bytes never outrun the raw ones), and the largest such string takes over
// the text's memory at the end: a body that is one large text is then held once, not twice.
constexpr std::size_t kVorOrtAb = 64 * 1024;
// The subtype of the byte array that marks such a string in the tree until it is finished. The
// parser makes byte arrays for nothing else.
constexpr std::uint64_t kVorOrtArt = 0x6b69;

// A run of bytes from 0x80 on (the bytes of characters beyond ASCII) holds only whole, valid
// characters. A lone two-byte character (a Latin letter with a mark) is the common case.
bool mehrbyte_gueltig(std::string_view lauf) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(lauf[k]); };
  if (lauf.size() == 2 && b(0) >= 0xC2 && b(0) <= 0xDF && b(1) <= 0xBF) return true;
  return text::ist_gueltiges_utf8(lauf);
}

// What a body's tree may cost before the body is read lazily instead (see parsen_koerper): twice
// the text besides the text itself, so text and tree stay within three times a body at the limit,
// plus the allowance above for the many small records of an import.
std::size_t koerper_budget(std::size_t laenge) { return 2 * laenge + kZusatzSpeicher; }

class Zerleger {
 public:
  enum class Modus {
    Bauen,    // the tree, within the text's size plus kZusatzSpeicher
    Frei,     // the tree, its cost checked beforehand
    Pruefen,  // no tree: only the faults and what the tree would cost
  };
  explicit Zerleger(std::string_view text, Modus modus = Modus::Bauen)
      : s_(text),
        bauen_(modus != Modus::Pruefen),
        begrenzt_(modus == Modus::Bauen),
        speicher_rest_(text.size() + kZusatzSpeicher) {}
  // The parser may write into `text`, and its largest string may take over its memory.
  explicit Zerleger(std::string& text, Modus modus = Modus::Bauen) : Zerleger(std::string_view(text), modus) {
    eigen_ = &text;
  }

  Ergebnis<Wert, SyntaxFehler> alles() {
    Wert w;
    if (!wert(w)) return fehlschlag(std::move(*fehler_));
    if (leerraum() >= 0) {
      blick_fehler("trailing characters");
      return fehlschlag(std::move(*fehler_));
    }
    vor_ort_abschliessen(w);
    return w;
  }

  // Pruefen: the cost of the tree the text would give, or its first fault.
  Ergebnis<std::size_t, SyntaxFehler> kosten_pruefen() {
    Wert w;
    if (!wert(w) || (leerraum() >= 0 && !blick_fehler("trailing characters")))
      return fehlschlag(std::move(*fehler_));
    return verbraucht_;
  }

  // Pruefen on the first bytes of a text: a fault that the whole text has as well. Faults at the
  // end of these bytes (an unfinished value, a number that may go on) say nothing yet.
  std::optional<SyntaxFehler> anfang_pruefen() {
    Wert w;
    if (wert(w) && (leerraum() < 0 || blick_fehler("trailing characters"))) return std::nullopt;
    if (i_ >= s_.size() || fehler_->beschreibung.starts_with("EOF while parsing")) return std::nullopt;
    return std::move(fehler_);
  }

 private:
  // Position of byte index `i`: the line, and the number of bytes before `i` on that line.
  bool fehler_bei(std::size_t index, const char* beschreibung) {
    std::size_t zeile = 1;
    std::size_t spalte = 0;
    std::size_t naechste = 0;  // the first stretch decoded in place that ends after k
    for (std::size_t k = 0; k < index; ++k) {
      // A stretch decoded in place held no line feed as written (a string cannot), whatever
      // its decoded bytes hold now.
      while (naechste < vor_ort_.size() && k >= vor_ort_[naechste].anfang + vor_ort_[naechste].laenge)
        ++naechste;
      if (naechste < vor_ort_.size() && k >= vor_ort_[naechste].anfang) {
        ++spalte;
      } else if (s_[k] == '\n') {
        ++zeile;
        spalte = 0;
      } else {
        ++spalte;
      }
    }
    fehler_ = SyntaxFehler{beschreibung, zeile, spalte};
    return false;
  }
  // A fault found after reading the offending byte.
  bool fehler(const char* b) { return fehler_bei(i_, b); }
  // A fault found while looking at the next byte without reading it.
  bool blick_fehler(const char* b) { return fehler_bei(std::min(s_.size(), i_ + 1), b); }

  int blick() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  // Counts `kosten` bytes against the allowance; false (with the fault set) once it is used up.
  bool kosten(std::size_t n) {
    verbraucht_ += n;
    if (!begrenzt_ || n <= speicher_rest_) {
      speicher_rest_ -= n;
      return true;
    }
    return blick_fehler("memory limit exceeded");
  }

  int leerraum() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    return blick();
  }

  bool wert(Wert& ziel) {
    const int c = leerraum();
    if (c < 0) return blick_fehler("EOF while parsing a value");
    if (!kosten(kWertKosten)) return false;
    switch (c) {
      case 'n':
        ++i_;
        ziel = nullptr;
        return bezeichner("ull");
      case 't':
        ++i_;
        ziel = true;
        return bezeichner("rue");
      case 'f':
        ++i_;
        ziel = false;
        return bezeichner("alse");
      case '-':
        ++i_;
        return zahl(false, ziel);
      case '"': {
        ++i_;
        if (!bauen_) {
          const std::size_t anfang = i_;
          return zeichenkette(escape_puffer_) && kosten(kBlockKosten + (i_ - anfang));
        }
        std::string s;
        bool vor_ort = false;
        if (!zeichenkette(s, &vor_ort)) return false;
        if (!kosten(kBlockKosten + (vor_ort ? vor_ort_.back().laenge : s.size()))) return false;
        // A string decoded in place is a mark until the tree is finished: the containers around
        // it still grow and may move or copy their values, so no address is kept before then.
        if (vor_ort)
          ziel = Wert::binary({}, kVorOrtArt);
        else
          ziel = std::move(s);
        return true;
      }
      case '[':
      case '{': {
        if (--tiefe_rest_ == 0) return blick_fehler("recursion limit exceeded");
        if (!kosten(kBlockKosten)) return false;
        ++i_;
        const bool gut = c == '[' ? liste(ziel) : objekt(ziel);
        ++tiefe_rest_;
        return gut;
      }
      default:
        if (c >= '0' && c <= '9') return zahl(true, ziel);
        return blick_fehler("expected value");
    }
  }

  bool bezeichner(std::string_view rest) {
    for (char erwartet : rest) {
      if (i_ >= s_.size()) return fehler("EOF while parsing a value");
      if (s_[i_++] != erwartet) return fehler("expected ident");
    }
    return true;
  }

  bool liste(Wert& ziel) {
    if (bauen_) ziel = Wert::array();
    for (bool erstes = true;; erstes = false) {
      int c = leerraum();
      if (c < 0) return blick_fehler("EOF while parsing a list");
      if (c == ']') break;
      if (!erstes) {
        if (c != ',') return blick_fehler("expected `,` or `]`");
        ++i_;
        c = leerraum();
        if (c == ']') return blick_fehler("trailing comma");
        if (c < 0) return blick_fehler("EOF while parsing a value");
      }
      Wert element;
      if (!wert(element)) return false;
      if (bauen_) ziel.push_back(std::move(element));
    }
    ++i_;
    return true;
  }

  bool objekt(Wert& ziel) {
    if (bauen_) ziel = Wert::object();
    // Members go straight into the underlying vector: a key given twice stays twice.
    Wert::object_t::Container* mitglieder =
        bauen_ ? &static_cast<Wert::object_t::Container&>(ziel.get_ref<Wert::object_t&>()) : nullptr;
    for (bool erstes = true;; erstes = false) {
      int c = leerraum();
      if (c < 0) return blick_fehler("EOF while parsing an object");
      if (c == '}') break;
      if (erstes) {
        if (c != '"') return blick_fehler("key must be a string");
      } else {
        if (c != ',') return blick_fehler("expected `,` or `}`");
        ++i_;
        c = leerraum();
        if (c == '}') return blick_fehler("trailing comma");
        if (c < 0) return blick_fehler("EOF while parsing a value");
        if (c != '"') return blick_fehler("key must be a string");
      }
      ++i_;
      std::string schluessel;
      const std::size_t anfang = i_;
      if (!zeichenkette(bauen_ ? schluessel : escape_puffer_) || !kosten(kMitgliedKosten + (i_ - anfang)))
        return false;
      c = leerraum();
      if (c < 0) return blick_fehler("EOF while parsing an object");
      if (c != ':') return blick_fehler("expected `:`");
      ++i_;
      Wert w;
      if (!wert(w)) return false;
      if (mitglieder) mitglieder->emplace_back(std::move(schluessel), std::move(w));
    }
    ++i_;
    return true;
  }

  // After the opening quote. A string value (`vor_ort` given) may be decoded in place, see
  // kVorOrtAb; then `aus` stays empty and the stretch is the last of vor_ort_.
  bool zeichenkette(std::string& aus, bool* vor_ort = nullptr) {
    const std::size_t start = i_;
    bool im_text = false;
    bool gueltig = true;  // checked at the closing quote, so an earlier fault is named first
    auto anhaengen = [&](std::string_view stueck) {
      if (!bauen_) return;
      if (im_text) {
        VorOrt& v = vor_ort_.back();
        char* z = eigen_->data() + v.anfang + v.laenge;
        if (z != stueck.data()) std::memmove(z, stueck.data(), stueck.size());
        v.laenge += stueck.size();
        return;
      }
      aus.append(stueck);
      if (vor_ort && eigen_ && aus.size() >= kVorOrtAb) {
        std::memcpy(eigen_->data() + start, aus.data(), aus.size());
        vor_ort_.push_back({start, aus.size()});
        std::string().swap(aus);
        im_text = *vor_ort = true;
      }
    };
    std::size_t anfang = i_;
    const std::size_t n = s_.size();
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s_[k]); };
    for (;;) {
      // Plain ASCII in long strides; characters beyond ASCII are checked where they stand.
      for (;;) {
        i_ = wortweise::suchen(s_, i_, '"', '\\', '"', '\\', true);
        if (i_ == n || byte(i_) < 0x80) break;
        std::size_t ende = i_ + 1;
        while (ende < n && byte(ende) >= 0x80) ++ende;
        if (gueltig) gueltig = mehrbyte_gueltig(s_.substr(i_, ende - i_));
        i_ = ende;
      }
      if (i_ == s_.size()) return fehler("EOF while parsing a string");
      const char c = s_[i_];
      if (c == '"' || c == '\\') {
        // Escapes always give whole characters: checking the raw stretches checks the string.
        anhaengen(s_.substr(anfang, i_ - anfang));
        ++i_;
        if (c == '"') return gueltig || fehler("invalid unicode code point");
        if (im_text) {
          escape_puffer_.clear();
          if (!escape(escape_puffer_)) return false;
          anhaengen(escape_puffer_);
        } else if (!escape(aus)) {
          return false;
        } else if (!bauen_) {
          aus.clear();
        }
        anfang = i_;
        continue;
      }
      ++i_;
      return fehler("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  // Puts the strings decoded in place into the finished value, in place of their marks (in
  // document order, the order of vor_ort_): the largest takes over the text's memory, the others
  // are copied out of it first.
  void vor_ort_abschliessen(Wert& wurzel) {
    if (vor_ort_.empty()) return;
    std::vector<Wert*> plaetze;
    plaetze.reserve(vor_ort_.size());
    marken_sammeln(wurzel, plaetze);
    const std::size_t groesster = static_cast<std::size_t>(
        std::max_element(vor_ort_.begin(), vor_ort_.end(),
                         [](const VorOrt& a, const VorOrt& b) { return a.laenge < b.laenge; }) -
        vor_ort_.begin());
    const auto kopie = [&](std::size_t k) {
      return std::string(eigen_->data() + vor_ort_[k].anfang, vor_ort_[k].laenge);
    };
    for (std::size_t k = 0; k < vor_ort_.size(); ++k)
      if (k != groesster) *plaetze[k] = kopie(k);
    const VorOrt& g = vor_ort_[groesster];
    if (g.laenge < eigen_->size() / 2) {
      *plaetze[groesster] = kopie(groesster);
      return;
    }
    std::memmove(eigen_->data(), eigen_->data() + g.anfang, g.laenge);
    eigen_->resize(g.laenge);
    *plaetze[groesster] = std::move(*eigen_);
  }

  // The marks of strings decoded in place, in document order, until all are found.
  void marken_sammeln(Wert& w, std::vector<Wert*>& plaetze) {
    if (plaetze.size() == vor_ort_.size()) return;
    if (w.is_binary()) {
      plaetze.push_back(&w);
    } else if (w.is_array()) {
      for (Wert& e : w) marken_sammeln(e, plaetze);
    } else if (w.is_object()) {
      for (auto& glied : w.get_ref<Wert::object_t&>()) marken_sammeln(glied.second, plaetze);
    }
  }

  bool escape(std::string& aus) {
    if (i_ >= s_.size()) return fehler("EOF while parsing a string");
    switch (s_[i_++]) {
      case '"': aus.push_back('"'); return true;
      case '\\': aus.push_back('\\'); return true;
      case '/': aus.push_back('/'); return true;
      case 'b': aus.push_back('\b'); return true;
      case 'f': aus.push_back('\f'); return true;
      case 'n': aus.push_back('\n'); return true;
      case 'r': aus.push_back('\r'); return true;
      case 't': aus.push_back('\t'); return true;
      case 'u': return unicode_escape(aus);
      default: return fehler("invalid escape");
    }
  }

  bool hex4(uint32_t& n) {
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      return fehler("EOF while parsing a string");
    }
    n = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      uint32_t v;
      if (c >= '0' && c <= '9') {
        v = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return fehler("invalid escape");
      }
      n = (n << 4) | v;
    }
    return true;
  }

  bool unicode_escape(std::string& aus) {
    uint32_t n = 0;
    if (!hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fehler("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
      text::utf8_anhaengen(aus, n);
      return true;
    }
    for (char erwartet : {'\\', 'u'}) {
      if (i_ >= s_.size()) return fehler("EOF while parsing a string");
      if (s_[i_++] != erwartet) return fehler("unexpected end of hex escape");
    }
    uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fehler("lone leading surrogate in hex escape");
    text::utf8_anhaengen(aus, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  bool ziffer() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

  // After an optional minus sign. Integers that fit 64 bits stay integers (positive ones
  // unsigned); every other number becomes a double, and one too large for a double is refused.
  bool zahl(bool positiv, Wert& ziel) {
    const std::size_t anfang = positiv ? i_ : i_ - 1;
    if (i_ >= s_.size()) return fehler("EOF while parsing a value");
    const char erste = s_[i_++];
    uint64_t betrag = erste - '0';
    bool ganz = true;
    bool nur_nullen = erste == '0';
    if (erste == '0') {
      if (ziffer()) return blick_fehler("invalid number");
    } else if (erste >= '1' && erste <= '9') {
      while (ziffer()) {
        const uint64_t d = static_cast<uint64_t>(s_[i_] - '0');
        if (ganz && betrag > (std::numeric_limits<uint64_t>::max() - d) / 10) ganz = false;
        if (ganz) betrag = betrag * 10 + d;
        ++i_;
      }
    } else {
      return fehler("invalid number");
    }
    if (blick() == '.') {
      ++i_;
      if (!ziffer()) {
        return blick() >= 0 ? blick_fehler("invalid number") : blick_fehler("EOF while parsing a value");
      }
      ganz = false;
      for (; ziffer(); ++i_) {
        if (s_[i_] != '0') nur_nullen = false;
      }
    }
    if (blick() == 'e' || blick() == 'E') {
      ganz = false;
      if (!exponent(nur_nullen)) return false;
    }
    if (ganz) {
      if (positiv) {
        ziel = betrag;
      } else if (betrag == 0) {
        ziel = -0.0;
      } else if (betrag <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
        ziel = static_cast<int64_t>(0 - betrag);
      } else {
        ziel = -static_cast<double>(betrag);
      }
      return true;
    }
    const double d = als_double(s_.substr(anfang, i_ - anfang));
    if (std::isinf(d)) return fehler("number out of range");
    ziel = d;
    return true;
  }

  bool exponent(bool nur_nullen) {
    ++i_;
    bool positiv = true;
    if (blick() == '+' || blick() == '-') positiv = s_[i_++] == '+';
    if (i_ >= s_.size()) return fehler("EOF while parsing a value");
    const char erste = s_[i_++];
    if (erste < '0' || erste > '9') return fehler("invalid number");
    int64_t e = erste - '0';
    while (ziffer()) {
      e = e * 10 + (s_[i_++] - '0');
      if (e > std::numeric_limits<int32_t>::max()) {
        if (!nur_nullen && positiv) return fehler("number out of range");
        while (ziffer()) ++i_;
        return true;
      }
    }
    return true;
  }

  static double als_double(std::string_view token) {
    // strtod under the "C" locale: the process locale may use a decimal comma.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string kopie(token);
    return strtod_l(kopie.c_str(), nullptr, c_locale);
  }

  // A string decoded in place: its bytes at [anfang, anfang + laenge) of the text.
  struct VorOrt {
    std::size_t anfang;
    std::size_t laenge;
  };

  std::string_view s_;
  std::string* eigen_ = nullptr;  // the text, when the parser may change it
  std::vector<VorOrt> vor_ort_;
  std::string escape_puffer_;  // one escape's bytes, for a string decoded in place
  std::size_t i_ = 0;
  int tiefe_rest_ = kTiefe;
  bool bauen_;
  bool begrenzt_;
  std::size_t speicher_rest_;
  std::size_t verbraucht_ = 0;
  std::optional<SyntaxFehler> fehler_;
};

// ---- bodies read lazily ----

// A container kept as its text (see parsen_koerper): a byte array of this subtype holding the
// text's address and length. The parser itself never makes byte arrays.
constexpr std::uint64_t kRohArt = 0x6b68;

Wert roh_wert(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::vector<std::uint8_t> b(sizeof p + sizeof n);
  std::memcpy(b.data(), &p, sizeof p);
  std::memcpy(b.data() + sizeof p, &n, sizeof n);
  return Wert::binary(std::move(b), kRohArt);
}

std::optional<std::string_view> roh_von(const Wert& w) {
  if (!w.is_binary()) return std::nullopt;
  const auto& b = w.get_binary();
  const char* p = nullptr;
  std::size_t n = 0;
  if (!b.has_subtype() || b.subtype() != kRohArt || b.size() != sizeof p + sizeof n) return std::nullopt;
  std::memcpy(&p, b.data(), sizeof p);
  std::memcpy(&n, b.data() + sizeof p, sizeof n);
  return std::string_view(p, n);
}

bool ist_leer(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::size_t leer_ueber(std::string_view s, std::size_t i) {
  while (i < s.size() && ist_leer(s[i])) ++i;
  return i;
}

std::string_view getrimmt(std::string_view s) {
  const std::size_t a = leer_ueber(s, 0);
  std::size_t e = s.size();
  while (e > a && ist_leer(s[e - 1])) --e;
  return s.substr(a, e - a);
}

// The scanners below walk text that the parser has already accepted, so they need no checks.
// Past the closing quote of the string whose opening quote is at `i`.
std::size_t text_ende(std::string_view s, std::size_t i) {
  for (i = wortweise::suchen(s, i + 1, '"', '\\', '"', '\\'); s[i] != '"';
       i = wortweise::suchen(s, i + 2, '"', '\\', '"', '\\')) {
  }
  return i + 1;
}

// Past the value that starts at `i`.
std::size_t wert_ende(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '"') return text_ende(s, i);
  if (c != '[' && c != '{') {
    while (i < s.size() && !ist_leer(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
    return i;
  }
  for (int tiefe = 0;; ++i) {
    switch (s[i]) {
      case '"': i = text_ende(s, i) - 1; break;
      case '[':
      case '{': ++tiefe; break;
      case ']':
      case '}':
        if (--tiefe == 0) return i + 1;
        break;
      default: break;
    }
  }
}

// Calls f(key as written with its quotes, or empty in an array; the value's text) for each
// member of a container kept as its text, in order, until f returns false.
template <class F>
void roh_durchgehen(std::string_view t, F&& f) {
  const bool objekt = t[0] == '{';
  std::size_t i = leer_ueber(t, 1);
  if (t[i] == ']' || t[i] == '}') return;
  for (;;) {
    std::string_view schluessel;
    if (objekt) {
      const std::size_t e = text_ende(t, i);
      schluessel = t.substr(i, e - i);
      i = leer_ueber(t, leer_ueber(t, e) + 1);
    }
    const std::size_t e = wert_ende(t, i);
    if (!f(schluessel, t.substr(i, e - i))) return;
    i = leer_ueber(t, e);
    if (t[i] != ',') return;
    i = leer_ueber(t, i + 1);
  }
}

// A key as written (with its quotes), decoded.
std::string schluessel_text(std::string_view roh) {
  if (roh.find('\\') == std::string_view::npos) return std::string(roh.substr(1, roh.size() - 2));
  auto w = Zerleger(roh, Zerleger::Modus::Frei).alles();
  return std::move(w).wert().get<std::string>();
}

// One part of a body read lazily: its tree when it is small, else (a large container) kept as
// its text again, so that a reader that skips it or refuses its type builds nothing, and one
// that walks into it builds one of its parts at a time. A small part's tree costs at most some
// 30 bytes per byte of text.
Wert teil_wert(std::string_view t) {
  constexpr std::size_t kKleinerTeil = 32 * 1024;
  if (t.size() > kKleinerTeil && (t[0] == '[' || t[0] == '{')) return roh_wert(t);
  return std::move(Zerleger(t, Zerleger::Modus::Frei).alles()).wert();
}

// The kind of a part of accepted text, from its first byte.
Art art_des_texts(std::string_view t) {
  switch (t[0]) {
    case 'n': return Art::Null;
    case 't':
    case 'f': return Art::Wahrheitswert;
    case '"': return Art::Text;
    case '[': return Art::Liste;
    case '{': return Art::Objekt;
    default: return Art::Zahl;
  }
}

// Whether a key as written (with its quotes) is `name`, without decoding a long key: an escape
// gives at least one byte for every six it takes.
bool schluessel_ist(std::string_view roh, std::string_view name) {
  const std::string_view innen = roh.substr(1, roh.size() - 2);
  if (innen.find('\\') == std::string_view::npos) return innen == name;
  return innen.size() <= 6 * name.size() && schluessel_text(roh) == name;
}

// A double as Rust prints it: the shortest digits that read back the same, never with an
// exponent, and ".0" added when there is no decimal point.
std::string gleitzahl_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char puffer[400];
  const auto r = std::to_chars(puffer, puffer + sizeof puffer, d, std::chars_format::fixed);
  std::string s(puffer, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

template <class T>
FormErgebnis<T> ganzzahl(const Wert& w, const std::string& pfad, std::string_view name) {
  using Grenzen = std::numeric_limits<T>;
  if (w.is_number_unsigned()) {
    const uint64_t v = w.get<uint64_t>();
    if (v > static_cast<uint64_t>(Grenzen::max())) return fehlschlag(wertfehler(w, name, pfad));
    return static_cast<T>(v);
  }
  if (w.is_number_integer()) {
    const int64_t v = w.get<int64_t>();
    const bool zu_klein = v < 0 && (!Grenzen::is_signed || v < static_cast<int64_t>(Grenzen::min()));
    const bool zu_gross = v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(Grenzen::max());
    if (zu_klein || zu_gross) return fehlschlag(wertfehler(w, name, pfad));
    return static_cast<T>(v);
  }
  return fehlschlag(typfehler(w, name, pfad));
}

}  // namespace

std::string debug_text(std::string_view s) {
  std::string aus = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': aus += "\\\""; break;
      case '\\': aus += "\\\\"; break;
      case '\n': aus += "\\n"; break;
      case '\r': aus += "\\r"; break;
      case '\t': aus += "\\t"; break;
      case '\0': aus += "\\0"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char puffer[12];
          std::snprintf(puffer, sizeof puffer, "\\u{%x}", b);
          aus += puffer;
        } else {
          aus.push_back(c);
        }
    }
  }
  return aus + "\"";
}

std::string SyntaxFehler::text() const {
  return beschreibung + " at line " + std::to_string(zeile) + " column " + std::to_string(spalte);
}

Ergebnis<Wert, SyntaxFehler> parsen(std::string_view text) { return Zerleger(text).alles(); }

Ergebnis<Wert, SyntaxFehler> parsen_nehmen(std::string&& text) {
  auto w = Zerleger(text).alles();
  std::string().swap(text);
  return w;
}

Ergebnis<Wert, SyntaxFehler> parsen_koerper(std::string_view text) {
  auto k = Zerleger(text, Zerleger::Modus::Pruefen).kosten_pruefen();
  if (!k) return fehlschlag(std::move(k).fehler());
  // A scalar costs at most its size and a block, so only a container exceeds the budget.
  if (*k > koerper_budget(text.size())) return roh_wert(getrimmt(text));
  return Zerleger(text, Zerleger::Modus::Frei).alles();
}

Ergebnis<Wert, SyntaxFehler> parsen_koerper_nehmen(std::string& text) {
  auto k = Zerleger(std::string_view(text), Zerleger::Modus::Pruefen).kosten_pruefen();
  if (!k) return fehlschlag(std::move(k).fehler());
  if (*k > koerper_budget(text.size())) return roh_wert(getrimmt(text));
  Zerleger z(text, Zerleger::Modus::Frei);
  auto w = z.alles();
  std::string().swap(text);
  return w;
}

Ergebnis<Wert, SyntaxFehler> parsen_als_text(std::string_view text) {
  auto k = Zerleger(text, Zerleger::Modus::Pruefen).kosten_pruefen();
  if (!k) return fehlschlag(std::move(k).fehler());
  const std::string_view kern = getrimmt(text);
  if (kern[0] == '[' || kern[0] == '{') return roh_wert(kern);
  return Zerleger(text, Zerleger::Modus::Frei).alles();
}

std::optional<SyntaxFehler> anfang_pruefen(std::string_view anfang) {
  return Zerleger(anfang, Zerleger::Modus::Pruefen).anfang_pruefen();
}

bool wohlgeformt(std::string_view text) {
  return Zerleger(text, Zerleger::Modus::Pruefen).kosten_pruefen().ok();
}

bool ist_roh(const Wert& w) { return roh_von(w).has_value(); }

Wert sortiert(const Wert& w) {
  if (ist_roh(w)) {
    Wert gebaut = ist_objekt(w) ? Wert::object() : Wert::array();
    mitglieder(w, [&](const std::string& k, const Wert& g) {
      gebaut[k] = sortiert(g);  // operator[] keeps one member per key: the last value
      return true;
    });
    elemente(w, [&](const Wert& e) {
      gebaut.push_back(sortiert(e));
      return true;
    });
    sortieren(gebaut);
    return gebaut;
  }
  Wert kopie = w;
  sortieren(kopie);
  return kopie;
}

void sortieren(Wert& w) {
  if (w.is_array()) {
    for (Wert& e : w) sortieren(e);
    return;
  }
  if (!w.is_object()) return;
  auto& glieder = static_cast<std::vector<std::pair<const std::string, Wert>>&>(
      w.get_ref<Wert::object_t&>());
  for (auto& [name, g] : glieder) sortieren(g);
  const auto kleiner = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Objects built in key order (the usual case) are left as they are.
  if (std::adjacent_find(glieder.begin(), glieder.end(), [](const auto& a, const auto& b) {
        return !(a.first < b.first);
      }) == glieder.end())
    return;
  std::vector<std::size_t> reihe(glieder.size());
  for (std::size_t i = 0; i < reihe.size(); ++i) reihe[i] = i;
  std::stable_sort(reihe.begin(), reihe.end(), [&](std::size_t a, std::size_t b) {
    return kleiner(glieder[a], glieder[b]);
  });
  Wert neu = Wert::object();
  auto& ziel = static_cast<std::vector<std::pair<const std::string, Wert>>&>(
      neu.get_ref<Wert::object_t&>());
  ziel.reserve(glieder.size());
  for (std::size_t i = 0; i < reihe.size(); ++i) {
    // Of a key given twice, the last member counts (stable order: the last of its run).
    if (i + 1 < reihe.size() && glieder[reihe[i]].first == glieder[reihe[i + 1]].first) continue;
    ziel.emplace_back(glieder[reihe[i]].first, std::move(glieder[reihe[i]].second));
  }
  w = std::move(neu);
}

namespace {

// What a byte asks of a JSON string: 0 copy as it is, 1 escape, 2 start of a multi-byte sequence
// (or a stray byte) to check.
constexpr std::array<uint8_t, 256> zeichenklassen = [] {
  std::array<uint8_t, 256> k{};
  for (size_t c = 0; c < 0x20; ++c) k[c] = 1;
  k['"'] = 1;
  k['\\'] = 1;
  for (size_t c = 0x80; c < 0x100; ++c) k[c] = 2;
  return k;
}();

// The bytes of the JSON string schreiben() writes for `t` (text that is not UTF-8 aside).
std::size_t zeichenkette_laenge(std::string_view t) {
  std::size_t n = 2 + t.size();
  for (char c : t) {
    if (zeichenklassen[static_cast<unsigned char>(c)] != 1) continue;
    const bool kurz = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
                      c == '\t';
    n += kurz ? 1 : 5;
  }
  return n;
}

}  // namespace

std::size_t text_laenge(const Wert& w) {
  if (auto t = roh_von(w)) return t->size();
  switch (w.type()) {
    case Wert::value_t::null: return 4;
    case Wert::value_t::boolean: return w.get<bool>() ? 4 : 5;
    case Wert::value_t::string: return zeichenkette_laenge(w.get_ref<const std::string&>());
    case Wert::value_t::array: {
      std::size_t n = w.empty() ? 2 : 1 + w.size();
      for (const Wert& e : w) n += text_laenge(e);
      return n;
    }
    case Wert::value_t::object: {
      std::size_t n = w.empty() ? 2 : 1 + w.size();
      for (const auto& [k, g] : w.get_ref<const Wert::object_t&>())
        n += zeichenkette_laenge(k) + 1 + text_laenge(g);
      return n;
    }
    default: return schreiben(w).size();
  }
}

std::string schreiben(const Wert& w, int einzug) {
  return w.dump(einzug, ' ', false, Wert::error_handler_t::replace);
}

// Without ensure_ascii: the short escapes, other control bytes as \u00xx, everything else as it
// is. Text that is not UTF-8 is rare and goes through schreiben(), so both forms agree byte for
// byte.
void zeichenkette_anhaengen(std::string& ziel, std::string_view t) {
  static constexpr char hex[] = "0123456789abcdef";
  const size_t anfang = ziel.size();
  ziel += '"';
  size_t kopiert = 0;
  size_t i = 0;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    const uint8_t klasse = zeichenklassen[c];
    if (klasse == 0) {
      ++i;
      continue;
    }
    if (klasse == 2) {
      const text::Utf8Schritt z = text::utf8_schritt(t, i);
      if (!z.gueltig) {
        ziel.resize(anfang);
        ziel += schreiben(Wert(std::string(t)));
        return;
      }
      i += z.laenge;
      continue;
    }
    ziel.append(t.data() + kopiert, i - kopiert);
    switch (c) {
      case '"': ziel += "\\\""; break;
      case '\\': ziel += "\\\\"; break;
      case '\b': ziel += "\\b"; break;
      case '\f': ziel += "\\f"; break;
      case '\n': ziel += "\\n"; break;
      case '\r': ziel += "\\r"; break;
      case '\t': ziel += "\\t"; break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        ziel.append(u, sizeof u);
      }
    }
    kopiert = ++i;
  }
  ziel.append(t.data() + kopiert, t.size() - kopiert);
  ziel += '"';
}

bool ist_liste(const Wert& w) {
  if (auto t = roh_von(w)) return (*t)[0] == '[';
  return w.is_array();
}

bool ist_objekt(const Wert& w) {
  if (auto t = roh_von(w)) return (*t)[0] == '{';
  return w.is_object();
}

std::size_t anzahl(const Wert& w) {
  if (auto t = roh_von(w)) {
    std::size_t n = 0;
    roh_durchgehen(*t, [&](std::string_view, std::string_view) {
      ++n;
      return true;
    });
    return n;
  }
  return w.is_array() || w.is_object() ? w.size() : 0;
}

void elemente(const Wert& liste, const std::function<bool(const Wert&)>& f) {
  if (auto t = roh_von(liste)) {
    if ((*t)[0] == '[') roh_durchgehen(*t, [&](std::string_view, std::string_view e) { return f(teil_wert(e)); });
    return;
  }
  if (!liste.is_array()) return;
  for (const Wert& e : liste)
    if (!f(e)) return;
}

void mitglieder(const Wert& objekt, const std::function<bool(const std::string&, const Wert&)>& f) {
  if (auto t = roh_von(objekt)) {
    if ((*t)[0] == '{')
      roh_durchgehen(*t, [&](std::string_view k, std::string_view w) { return f(schluessel_text(k), teil_wert(w)); });
    return;
  }
  if (!objekt.is_object()) return;
  for (const auto& [k, w] : objekt.get_ref<const Wert::object_t&>())
    if (!f(k, w)) return;
}

Art art(const Wert& w) {
  if (auto t = roh_von(w)) return art_des_texts(*t);
  switch (w.type()) {
    case Wert::value_t::boolean: return Art::Wahrheitswert;
    case Wert::value_t::number_integer:
    case Wert::value_t::number_unsigned:
    case Wert::value_t::number_float: return Art::Zahl;
    case Wert::value_t::string: return Art::Text;
    case Wert::value_t::array: return Art::Liste;
    case Wert::value_t::object: return Art::Objekt;
    default: return Art::Null;
  }
}

Teil Teil::aus_baum(const Wert& w) {
  Teil t;
  t.baum_ = &w;
  t.art_ = json::art(w);
  return t;
}

Teil Teil::aus_text(std::string_view text) {
  Teil t;
  t.text_ = text;
  t.art_ = art_des_texts(text);
  return t;
}

std::size_t Teil::groesse() const { return baum_ ? text_laenge(*baum_) : text_.size(); }

Wert Teil::wert() const { return baum_ ? *baum_ : teil_wert(text_); }

void mitglieder_sehen(const Wert& objekt,
                      const std::function<bool(const std::string&, const Teil&)>& f) {
  if (auto t = roh_von(objekt)) {
    if ((*t)[0] == '{')
      roh_durchgehen(*t, [&](std::string_view k, std::string_view w) {
        return f(schluessel_text(k), Teil::aus_text(w));
      });
    return;
  }
  if (!objekt.is_object()) return;
  for (const auto& [k, w] : objekt.get_ref<const Wert::object_t&>())
    if (!f(k, Teil::aus_baum(w))) return;
}

void elemente_sehen(const Wert& liste, const std::function<bool(const Teil&)>& f) {
  if (auto t = roh_von(liste)) {
    if ((*t)[0] == '[')
      roh_durchgehen(*t, [&](std::string_view, std::string_view e) {
        return f(Teil::aus_text(e));
      });
    return;
  }
  if (!liste.is_array()) return;
  for (const Wert& e : liste)
    if (!f(Teil::aus_baum(e))) return;
}

FormErgebnis<std::optional<Wert>> glied(const Wert& objekt, std::string_view name, Arten arten,
                                        std::string_view erwartet, std::size_t hoechstens,
                                        const std::string& pfad) {
  std::optional<Teil> gefunden;
  if (auto t = roh_von(objekt)) {
    if ((*t)[0] == '{')
      roh_durchgehen(*t, [&](std::string_view k, std::string_view w) {
        if (schluessel_ist(k, name)) gefunden = Teil::aus_text(w);
        return true;
      });
  } else if (objekt.is_object()) {
    for (const auto& [k, w] : objekt.get_ref<const Wert::object_t&>())
      if (k == name) gefunden = Teil::aus_baum(w);
  }
  if (!gefunden) return std::optional<Wert>{};
  std::string p = pfad_plus(pfad, name);
  if (const std::size_t n = gefunden->groesse(); n > hoechstens)
    return fehlschlag(FormFehler{std::move(p), "invalid length " + std::to_string(n) +
                                                   ", expected at most " +
                                                   std::to_string(hoechstens) + " bytes"});
  Wert w = gefunden->wert();
  if (!arten.enthaelt(gefunden->art())) return fehlschlag(typfehler(w, erwartet, std::move(p)));
  return std::optional<Wert>{std::move(w)};
}

std::string FormFehler::text() const { return pfad.empty() ? beschreibung : pfad + ": " + beschreibung; }

std::string art_von(const Wert& wert) {
  if (auto t = roh_von(wert)) return (*t)[0] == '[' ? "sequence" : "map";
  switch (wert.type()) {
    case Wert::value_t::null: return "null";
    case Wert::value_t::boolean: return wert.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Wert::value_t::number_unsigned: return "integer `" + std::to_string(wert.get<uint64_t>()) + "`";
    case Wert::value_t::number_integer: return "integer `" + std::to_string(wert.get<int64_t>()) + "`";
    case Wert::value_t::number_float: return "floating point `" + gleitzahl_text(wert.get<double>()) + "`";
    case Wert::value_t::string: return "string " + debug_text(wert.get_ref<const std::string&>());
    case Wert::value_t::array: return "sequence";
    case Wert::value_t::object: return "map";
    case Wert::value_t::binary: return "byte array";
    case Wert::value_t::discarded: break;
  }
  return "unit value";
}

FormFehler typfehler(const Wert& wert, std::string_view erwartet, std::string pfad) {
  return {std::move(pfad), "invalid type: " + art_von(wert) + ", expected " + std::string(erwartet)};
}

FormFehler wertfehler(const Wert& wert, std::string_view erwartet, std::string pfad) {
  return {std::move(pfad), "invalid value: " + art_von(wert) + ", expected " + std::string(erwartet)};
}

FormFehler variantenfehler(const Wert& wert, std::initializer_list<std::string_view> varianten,
                           std::string pfad) {
  if (!wert.is_string()) return typfehler(wert, "a string", std::move(pfad));
  return {std::move(pfad), unbekannte_variante(wert.get_ref<const std::string&>(), varianten)};
}

std::string unbekannte_variante(std::string_view text,
                                std::initializer_list<std::string_view> varianten) {
  std::string erwartet;
  const std::size_t n = varianten.size();
  std::size_t i = 0;
  for (std::string_view v : varianten) {
    if (i > 0) erwartet.append(n == 2 ? " or " : ", ");
    erwartet.push_back('`');
    erwartet.append(v);
    erwartet.push_back('`');
    ++i;
  }
  if (n == 0) erwartet = "no variants";
  if (n > 2) erwartet.insert(0, "one of ");
  std::string beschreibung = "unknown variant `";
  beschreibung.append(text);
  beschreibung.append("`, expected ");
  beschreibung.append(erwartet);
  return beschreibung;
}

std::string doppeltes_feld(std::string_view feld) {
  return "duplicate field `" + std::string(feld) + "`";
}

std::string pfad_plus(std::string_view pfad, std::string_view feld) {
  if (pfad.empty()) return std::string(feld);
  return std::string(pfad) + "." + std::string(feld);
}

std::string pfad_index(std::string_view pfad, std::size_t index) {
  return std::string(pfad) + "[" + std::to_string(index) + "]";
}

FormErgebnis<bool> Leser<bool>::lesen(const Wert& w, const std::string& pfad) {
  if (!w.is_boolean()) return fehlschlag(typfehler(w, "a boolean", pfad));
  return w.get<bool>();
}

FormErgebnis<std::string> Leser<std::string>::lesen(const Wert& w, const std::string& pfad) {
  if (!w.is_string()) return fehlschlag(typfehler(w, "a string", pfad));
  return w.get<std::string>();
}

FormErgebnis<int64_t> Leser<int64_t>::lesen(const Wert& w, const std::string& pfad) {
  return ganzzahl<int64_t>(w, pfad, "i64");
}
FormErgebnis<int32_t> Leser<int32_t>::lesen(const Wert& w, const std::string& pfad) {
  return ganzzahl<int32_t>(w, pfad, "i32");
}
FormErgebnis<uint64_t> Leser<uint64_t>::lesen(const Wert& w, const std::string& pfad) {
  return ganzzahl<uint64_t>(w, pfad, "u64");
}
FormErgebnis<uint32_t> Leser<uint32_t>::lesen(const Wert& w, const std::string& pfad) {
  return ganzzahl<uint32_t>(w, pfad, "u32");
}
FormErgebnis<uint16_t> Leser<uint16_t>::lesen(const Wert& w, const std::string& pfad) {
  return ganzzahl<uint16_t>(w, pfad, "u16");
}
FormErgebnis<uint8_t> Leser<uint8_t>::lesen(const Wert& w, const std::string& pfad) {
  return ganzzahl<uint8_t>(w, pfad, "u8");
}

FormErgebnis<double> Leser<double>::lesen(const Wert& w, const std::string& pfad) {
  if (!w.is_number()) return fehlschlag(typfehler(w, "f64", pfad));
  return w.get<double>();
}

FormErgebnis<Datum> Leser<Datum>::lesen(const Wert& w, const std::string& pfad) {
  constexpr std::string_view kErwartet = "a date YYYY-MM-DD";
  if (!w.is_string()) return fehlschlag(typfehler(w, kErwartet, pfad));
  auto d = Datum::lesen(w.get_ref<const std::string&>());
  if (!d) return fehlschlag(wertfehler(w, kErwartet, pfad));
  return *d;
}

FormErgebnis<Objekt> Objekt::oeffnen(const Wert& wert, std::string_view typname,
                                     std::initializer_list<std::string_view> felder,
                                     std::string pfad) {
  Objekt o;
  o.pfad_ = std::move(pfad);
  const std::string erwartet = "struct " + std::string(typname);
  if (auto t = roh_von(wert)) return o.roh_oeffnen(*t, erwartet, felder);
  if (wert.is_array()) {
    if (wert.size() != felder.size()) {
      return fehlschlag(FormFehler{o.pfad_, "invalid length " + std::to_string(wert.size()) +
                                                ", expected " + erwartet + " with " +
                                                std::to_string(felder.size()) + " elements"});
    }
    std::size_t i = 0;
    for (std::string_view f : felder) o.felder_.emplace_back(f, &wert[i++]);
    return o;
  }
  if (!wert.is_object()) return fehlschlag(typfehler(wert, erwartet, o.pfad_));
  for (std::string_view f : felder) o.felder_.emplace_back(f, nullptr);
  for (const auto& [schluessel, w] : wert.get_ref<const Wert::object_t&>()) {
    for (auto& [name, ziel] : o.felder_) {
      if (name != schluessel) continue;
      if (ziel) return fehlschlag(FormFehler{o.pfad_, doppeltes_feld(schluessel)});
      ziel = &w;
    }
  }
  return o;
}

FormErgebnis<Objekt> Objekt::roh_oeffnen(std::string_view t, const std::string& erwartet,
                                          std::initializer_list<std::string_view> felder) {
  eigen_ = std::make_shared<std::deque<Wert>>();
  if (t[0] == '[') {
    std::size_t n = 0;
    roh_durchgehen(t, [&](std::string_view, std::string_view) {
      ++n;
      return true;
    });
    if (n != felder.size()) {
      return fehlschlag(FormFehler{pfad_, "invalid length " + std::to_string(n) + ", expected " + erwartet +
                                              " with " + std::to_string(felder.size()) + " elements"});
    }
    auto f = felder.begin();
    roh_durchgehen(t, [&](std::string_view, std::string_view w) {
      felder_.emplace_back(*f++, &eigen_->emplace_back(teil_wert(w)));
      return true;
    });
    return std::move(*this);
  }
  for (std::string_view f : felder) felder_.emplace_back(f, nullptr);
  std::optional<FormFehler> fehler;
  roh_durchgehen(t, [&](std::string_view roh, std::string_view w) {
    const std::string schluessel = schluessel_text(roh);
    for (auto& [name, ziel] : felder_) {
      if (name != schluessel) continue;
      if (ziel) {
        fehler = FormFehler{pfad_, doppeltes_feld(schluessel)};
        return false;
      }
      ziel = &eigen_->emplace_back(teil_wert(w));
    }
    return true;
  });
  if (fehler) return fehlschlag(std::move(*fehler));
  return std::move(*this);
}

FormErgebnis<std::string> Objekt::pflicht_nehmen(std::string_view feld) const {
  const Wert* w = roh(feld);
  if (!w || !w->is_string()) return pflicht<std::string>(feld);
  // The value is the caller's own (see the header): taking from it is allowed.
  return std::move(const_cast<Wert*>(w)->get_ref<std::string&>());
}

const Wert* Objekt::roh(std::string_view feld) const {
  for (const auto& [name, w] : felder_) {
    if (name == feld) return w;
  }
  return nullptr;
}

}  // namespace kh_core::json
