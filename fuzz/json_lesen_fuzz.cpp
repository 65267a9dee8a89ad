// Feeds the strict JSON reader random and generated bodies and checks every way of reading one
// against nlohmann's own parser, run through a handler that keeps duplicate keys and member
// order as this reader does.
//
// Input: the first byte picks the mode. Odd: the other bytes are the text; with bit 1 set too,
// the byte at a place the last two bytes pick is first repeated 64 to 200 KiB times, so that raw
// texts reach the size at which a taken text's strings are decoded in place. Even: the bytes
// steer a generator (and when they run out, a random sequence seeded by them takes over, so that
// every input makes a whole document) of objects, arrays and shafts of up to 40 nested
// containers, with strings around and above those 64 KiB (up to four per document, as values at
// any depth and as keys, with members added after them to the containers around them), escapes
// and multi-byte characters, numbers at the edges of their kinds, keys mostly from a small set
// (so every member order and duplicates occur), white space, and sometimes one byte damaged or
// the text cut.
//
// Every text is read by parsen, parsen_nehmen, parsen_koerper, parsen_koerper_nehmen,
// parsen_als_text (the lazy form) and a record reader (koerper_nehmen, and on the lazy form).
// Checks: the reference and each reader agree on accepting; when both accept, the values are
// equal (numbers compared by value, as nlohmann's == does, so -0 and 0 are equal); the five
// parsers agree on each fault's text and position; the lazy views (mitglieder_sehen, glied,
// text_laenge) agree with the tree. A text above 32 KiB skips the body forms (at that size they
// are parsen's tree) and the member lookups, so that the short run gets through more inputs.
//
// Deliberate strictness of this reader, where nlohmann accepts:
//  - nesting of 128 containers or more: "recursion limit exceeded";
//  - a UTF-8 byte order mark before the value (nlohmann skips it): "expected value";
//  - a NUL byte after the value (nlohmann's input ends at a NUL outside a string, so it takes
//    "1\0x" as 1): "trailing characters" or another fault;
//  - a tree costing more than the text plus 16 MiB: "memory limit exceeded" (cannot happen at
//    these sizes, and is allowed only with that text).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/json.h"

namespace {

namespace kj = kh_core::json;
using kj::Wert;

void pruefen(bool bedingung) {
  if (!bedingung) std::abort();
}

Wert::object_t::Container& glieder(Wert& objekt) {
  return static_cast<Wert::object_t::Container&>(objekt.get_ref<Wert::object_t&>());
}

// nlohmann's parser building a tree that keeps a key given twice, in document order.
class Orakel : public nlohmann::json_sax<Wert> {
 public:
  Wert wurzel;

  bool null() override { return hinzu(nullptr); }
  bool boolean(bool b) override { return hinzu(b); }
  bool number_integer(number_integer_t n) override { return hinzu(n); }
  bool number_unsigned(number_unsigned_t n) override { return hinzu(n); }
  bool number_float(number_float_t n, const string_t&) override { return hinzu(n); }
  bool string(string_t& s) override { return hinzu(std::move(s)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    stapel_.push_back(hinzu_bei(Wert::object()));
    return true;
  }
  bool key(string_t& k) override {
    schluessel_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stapel_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    stapel_.push_back(hinzu_bei(Wert::array()));
    return true;
  }
  bool end_array() override {
    stapel_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  template <class V>
  bool hinzu(V&& v) {
    hinzu_bei(Wert(std::forward<V>(v)));
    return true;
  }
  // Only the innermost open container grows, so the pointers to the open ones stay valid.
  Wert* hinzu_bei(Wert v) {
    if (stapel_.empty()) {
      wurzel = std::move(v);
      return &wurzel;
    }
    Wert& oben = *stapel_.back();
    if (oben.is_array()) {
      oben.push_back(std::move(v));
      return &oben.back();
    }
    auto& g = glieder(oben);
    g.emplace_back(std::move(schluessel_), std::move(v));
    return &g.back().second;
  }

  std::vector<Wert*> stapel_;
  std::string schluessel_;
};

std::optional<Wert> referenz(std::string_view text) {
  Orakel o;
  if (!Wert::sax_parse(text, &o)) return std::nullopt;
  return std::move(o.wurzel);
}

// Containers nested in the deepest place.
int tiefe(const Wert& w) {
  if (!w.is_structured()) return 0;
  int t = 0;
  if (w.is_array())
    for (const Wert& e : w) t = std::max(t, tiefe(e));
  else
    for (const auto& [k, g] : w.get_ref<const Wert::object_t&>()) t = std::max(t, tiefe(g));
  return t + 1;
}

// A value of parsen_koerper as a whole tree, keys given twice kept, through the lazy views only.
Wert voll(const Wert& w) {
  if (kj::ist_objekt(w)) {
    Wert o = Wert::object();
    kj::mitglieder_sehen(w, [&](const std::string& k, const kj::Teil& t) {
      const Wert g = t.wert();
      pruefen(t.art() == kj::art(g));
      glieder(o).emplace_back(k, voll(g));
      return true;
    });
    return o;
  }
  if (kj::ist_liste(w)) {
    Wert a = Wert::array();
    kj::elemente(w, [&](const Wert& e) {
      a.push_back(voll(e));
      return true;
    });
    return a;
  }
  return w;
}

// The record the import preview reads, taken as the route takes it.
struct Anfrage {
  std::string dateiname;
  std::string text;
};

}  // namespace

template <>
struct kh_core::json::Leser<Anfrage> {
  static FormErgebnis<Anfrage> nehmen(Wert& w, const std::string& pfad) {
    auto o = Objekt::oeffnen(w, "Anfrage", {"dateiname", "text"}, pfad);
    KH_TRY(o);
    auto text = o->pflicht_nehmen("text");
    KH_TRY(text);
    auto name = o->pflicht<std::string>("dateiname");
    KH_TRY(name);
    return Anfrage{std::move(name).wert(), std::move(text).wert()};
  }
  static FormErgebnis<Anfrage> lesen(const Wert& w, const std::string& pfad) {
    Wert kopie = w;
    return nehmen(kopie, pfad);
  }
};

namespace {

// What the record reader must give for the reference tree: its two texts, or none (refused).
std::optional<Anfrage> erwartete_anfrage(const Wert& r) {
  const Wert* text = nullptr;
  const Wert* name = nullptr;
  if (r.is_array()) {
    if (r.size() != 2) return std::nullopt;
    name = &r[0];
    text = &r[1];
  } else if (r.is_object()) {
    for (const auto& [k, g] : r.get_ref<const Wert::object_t&>()) {
      const Wert** ziel = k == "text" ? &text : k == "dateiname" ? &name : nullptr;
      if (!ziel) continue;
      if (*ziel) return std::nullopt;  // duplicate field
      *ziel = &g;
    }
  }
  if (!text || !name || !text->is_string() || !name->is_string()) return std::nullopt;
  return Anfrage{name->get<std::string>(), text->get<std::string>()};
}

// ---- the generator ----

constexpr std::string_view kSchluessel[] = {"text", "dateiname", "format", "eintraege", "titel",
                                            "beschreibung", "a", "t\\u0065xt"};
// Pieces of strings as written, with the bytes each decodes to.
struct Stueck {
  std::string_view text;
  std::size_t bytes;
};
constexpr Stueck kStuecke[] = {{"y", 1},          {"ä", 2},      {"\\n", 1},
                               {"\\u00e4", 2},    {"\\\"", 1},   {"\\\\", 1},
                               {"\\ud83d\\ude00", 4}, {"Zoë;\\t", 6}, {"€", 3},
                               {"\\/", 1},        {"\U0001F600", 4}, {"ab", 2}};
// Numbers the reader takes; "1e400", which both parsers refuse, comes apart (it would make
// nearly every larger document a refused one).
constexpr std::string_view kZahlen[] = {"0",     "-0",   "1.5e3", "-12345678901234567890",
                                        "18446744073709551615", "18446744073709551616",
                                        "-9223372036854775808", "-9223372036854775809",
                                        "-1e-400", "0.0000", "3E+2",
                                        "0e999999999999", "2.5E-3", "1e-99999999999"};

// The generator's choices: from the input while it lasts, then from a random sequence seeded by
// the input, so that a short input still makes a whole document whose beginning it steers.
class Wahl {
 public:
  Wahl(const uint8_t* daten, size_t groesse)
      : f_(daten, groesse),
        zufall_(std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(daten), groesse))) {}

  template <class T>
  T zahl(T von, T bis) {
    if (f_.remaining_bytes() > 0) return f_.ConsumeIntegralInRange<T>(von, bis);
    return static_cast<T>(std::uniform_int_distribution<int64_t>(von, bis)(zufall_));
  }
  template <class T, std::size_t N>
  T eines(const T (&feld)[N]) {
    return feld[zahl<std::size_t>(0, N - 1)];
  }
  template <class T>
  T eines(std::initializer_list<T> liste) {
    return *(liste.begin() + zahl<std::size_t>(0, liste.size() - 1));
  }

 private:
  FuzzedDataProvider f_;
  std::mt19937_64 zufall_;
};

// Strings of 64 KiB and more take the reader's special path (decoded in place in a taken text),
// so the generator makes them often and everywhere: as values at any depth, as keys, several per
// document, with members added after them to every container around them.
constexpr std::size_t kLang = 64 * 1024;
constexpr int kLangeHoechstens = 4;                         // long strings and keys per document
constexpr std::size_t kLangeBytesHoechstens = 384 * 1024;  // their bytes together

class Erzeuger {
 public:
  explicit Erzeuger(Wahl& f) : f_(f) {
    // How often a string is long in this document: never, or one in 8, 32 or 128.
    selten_ = f_.eines({-1, 7, 31, 127});
    zu_gross_ = f_.zahl(0, 7) == 0;
  }

  // An object, an array or a shaft (a lone value needs no generator).
  std::string dokument() {
    std::string t;
    leer(t);
    switch (f_.zahl(0, 4)) {
      case 0:
      case 1: objekt(t, 0); break;
      case 2: liste(t, 0); break;
      default: schacht(t, 0);
    }
    leer(t);
    return t;
  }

 private:
  void leer(std::string& t) {
    if (f_.zahl(0, 7) == 0)
      t += f_.eines({" ", "\n", "\r\n\t ", "  "});
  }

  // The length of a long string, or none when this one is short or the document has no room.
  // Most lie around the 64 KiB at which the special path begins.
  std::optional<std::size_t> lange_laenge(bool gewollt) {
    if (selten_ < 0 || lange_ >= kLangeHoechstens) return std::nullopt;
    if (!gewollt && f_.zahl(0, selten_) != 0) return std::nullopt;
    std::size_t n = 0;
    switch (f_.zahl(0, 3)) {
      case 0:
      case 1: n = kLang - 8 + f_.zahl<std::size_t>(0, 24); break;
      case 2: n = f_.zahl<std::size_t>(kLang, kLang + kLang / 2); break;
      default: n = f_.zahl<std::size_t>(kLang, 200 * 1024);
    }
    if (lange_bytes_ + n > kLangeBytesHoechstens) return std::nullopt;
    ++lange_;
    lange_bytes_ += n;
    return n;
  }

  // A string of one piece repeated, long (in decoded bytes) when `lang` asks for it and there
  // is room, else 0 to 40 bytes.
  void zeichenkette(std::string& t, bool lang = false) {
    const std::size_t laenge = lange_laenge(lang).value_or(f_.zahl<std::size_t>(0, 40));
    const Stueck stueck = f_.eines(kStuecke);
    t += '"';
    for (std::size_t n = 0; n < laenge; n += stueck.bytes) t += stueck.text;
    t += '"';
  }

  void wert(std::string& t, int tiefe) {
    const int art = f_.zahl(0, tiefe < 4 ? 10 : 5);
    switch (art) {
      case 0:
      case 1:
      case 2: zeichenkette(t); return;
      case 3: t += zu_gross_ && f_.zahl(0, 3) == 0 ? "1e400" : f_.eines(kZahlen); return;
      case 4: t += f_.eines({"true", "false", "null"}); return;
      case 5: t += std::to_string(f_.zahl<int>(-32768, 32767)); return;
      case 6: schacht(t, tiefe); return;
      case 7:
      case 8: objekt(t, tiefe); return;
      default: liste(t, tiefe);
    }
  }

  // A key from a small set (so every member order and duplicates occur), or now and then one of
  // its own, long ones included.
  void schluessel(std::string& t) {
    if (f_.zahl(0, 7) != 0) {
      t += '"';
      t += f_.eines(kSchluessel);
      t += '"';
    } else {
      zeichenkette(t);
    }
  }

  void glied(std::string& t) {
    leer(t);
    schluessel(t);
    leer(t);
    t += ':';
    leer(t);
  }

  void objekt(std::string& t, int tiefe) {
    t += '{';
    const int n = f_.zahl(0, 7);
    for (int i = 0; i < n; ++i) {
      if (i > 0) t += ',';
      glied(t);
      wert(t, tiefe + 1);
    }
    t += '}';
  }

  void liste(std::string& t, int tiefe) {
    t += '[';
    const int n = f_.zahl(0, 5);
    for (int i = 0; i < n; ++i) {
      if (i > 0) t += ',';
      leer(t);
      wert(t, tiefe + 1);
    }
    t += ']';
  }

  // A shaft: 1 to 40 objects and arrays one inside the other with a long string at the bottom
  // (where there is room), and after it 0 to 7 members or elements added to each container on
  // the way out, so that the containers around the string grow after it was read.
  void schacht(std::string& t, int tiefe) {
    const int n = f_.zahl(1, 40);
    std::vector<char> zu;
    for (int i = 0; i < n; ++i) {
      const bool objekt = f_.zahl(0, 1) == 1;
      t += objekt ? '{' : '[';
      zu.push_back(objekt ? '}' : ']');
      for (int k = f_.zahl(0, 2); k > 0; --k) {
        if (objekt) glied(t);
        wert(t, tiefe + 4);
        t += ',';
      }
      if (objekt) glied(t);
    }
    zeichenkette(t, true);
    while (!zu.empty()) {
      for (int k = f_.zahl(0, 7); k > 0; --k) {
        t += ',';
        if (zu.back() == '}') glied(t);
        wert(t, tiefe + 4);
      }
      t += zu.back();
      zu.pop_back();
    }
  }

  Wahl& f_;
  int selten_ = -1;
  bool zu_gross_ = false;  // numbers out of range in one document in eight
  int lange_ = 0;
  std::size_t lange_bytes_ = 0;
};

std::string erzeugen(const uint8_t* daten, size_t groesse) {
  Wahl f(daten, groesse);
  Erzeuger e(f);
  std::string text = e.dokument();
  // Damage: one byte changed, or the text cut, at a place the input picks.
  switch (f.zahl(0, 7)) {
    case 0:
      if (!text.empty())
        text[f.zahl<std::size_t>(0, text.size() - 1)] = static_cast<char>(f.zahl(-128, 127));
      break;
    case 1: text.resize(f.zahl<std::size_t>(0, text.size())); break;
    default: break;
  }
  return text;
}

// A text as given, but with the byte at a place its last two bytes pick repeated 64 to 200 KiB
// times: inside a string, a long string of the text's own making; elsewhere long white space, a
// long number, or a fault far into the text.
std::string strecken(std::string text) {
  if (text.size() < 3) return text;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[text.size() - k]); };
  const std::size_t stelle = (b(2) << 8 | b(1)) % (text.size() - 2);
  const std::size_t n = kLang - 8 + (b(1) & 1 ? b(2) % 17 : (b(2) * 541) % (136 * 1024));
  text.resize(text.size() - 2);
  text.insert(stelle, n, text[stelle]);
  return text;
}

// ---- the comparison ----

bool gleicher_fehler(const kj::SyntaxFehler& a, const kj::SyntaxFehler& b) {
  return a.beschreibung == b.beschreibung && a.zeile == b.zeile && a.spalte == b.spalte;
}

void vergleichen(const std::string& text) {
  const std::optional<Wert> ref = referenz(text);
  auto gelesen = kj::parsen(text);

  // Agreement on accepting, with the deliberate differences named above.
  if (gelesen.ok()) {
    pruefen(ref.has_value());
    pruefen(*gelesen == *ref);
  } else if (ref) {
    const std::string& b = gelesen.fehler().beschreibung;
    const bool bom = text.starts_with("\xEF\xBB\xBF");
    const bool nul = text.find('\0') != std::string::npos;
    pruefen((b == "recursion limit exceeded" && tiefe(*ref) >= 128) ||
            (bom && b == "expected value") || nul || b == "memory limit exceeded");
  }
  if (gelesen.ok()) pruefen(tiefe(*ref) < 128);

  // Every other way of reading gives the same value or the same fault.
  // A long text takes the quicker round (the body forms of a text this size are the tree of
  // parsen, and the lookups one by one are quadratic), so that many more inputs are run.
  const bool lang = text.size() > 32 * 1024;
  auto genommen = kj::parsen_nehmen(std::string(text));
  auto koerper = lang ? gelesen : kj::parsen_koerper(text);
  std::string eigen = text;
  auto koerper_genommen = lang ? gelesen : kj::parsen_koerper_nehmen(eigen);
  // The lazy form at every size (bodies this small are otherwise read as trees).
  auto roh = kj::parsen_als_text(text);
  for (auto* r : {&genommen, &koerper, &koerper_genommen, &roh}) {
    pruefen(r->ok() == gelesen.ok());
    if (!r->ok()) pruefen(gleicher_fehler(r->fehler(), gelesen.fehler()));
  }
  if (!gelesen.ok()) return;
  pruefen(*genommen == *gelesen);
  if (!lang) pruefen(kj::text_laenge(*gelesen) == kj::schreiben(*gelesen).size());
  for (auto* r : {&koerper, &koerper_genommen, &roh}) {
    if (lang && r != &roh) continue;
    const Wert ganz = voll(r->wert());
    pruefen(ganz == *gelesen);
    pruefen(kj::anzahl(r->wert()) == kj::anzahl(*gelesen));
    // Each member looked up alone: the last of its key, checked before it is built.
    if (!gelesen->is_object() || lang) continue;
    for (const auto& [k, g] : gelesen->get_ref<const Wert::object_t&>()) {
      const Wert* letzter = nullptr;
      for (const auto& [k2, g2] : gelesen->get_ref<const Wert::object_t&>())
        if (k2 == k) letzter = &g2;
      auto alles = kj::glied(r->wert(), k, {kj::Art::Null, kj::Art::Wahrheitswert, kj::Art::Zahl,
                                            kj::Art::Text, kj::Art::Liste, kj::Art::Objekt},
                             "any", SIZE_MAX);
      pruefen(alles.ok() && alles->has_value() && voll(**alles) == *letzter);
      // The size as written may differ from the size as schreiben() writes it (escapes, white
      // space) for a part kept as text only.
      auto nur_text = kj::glied(r->wert(), k, {kj::Art::Text}, "a string", 100);
      if (nur_text.ok())
        pruefen(letzter->is_string() && nur_text->has_value() && **nur_text == *letzter);
      else if (!kj::ist_roh(r->wert()))
        pruefen(!letzter->is_string() || kj::text_laenge(*letzter) > 100);
      (void)g;
    }
  }
  auto anfrage_roh = kj::lesen<Anfrage>(*roh);
  const std::optional<Anfrage> erwartet_roh = erwartete_anfrage(*ref);
  pruefen(anfrage_roh.ok() == erwartet_roh.has_value());
  if (erwartet_roh)
    pruefen(anfrage_roh->text == erwartet_roh->text &&
            anfrage_roh->dateiname == erwartet_roh->dateiname);

  // The record reader that the import routes use, on a taken text.
  auto anfrage = kj::koerper_nehmen<Anfrage>(std::string(text));
  const std::optional<Anfrage> erwartet = erwartete_anfrage(*ref);
  pruefen(anfrage.ok() == erwartet.has_value());
  if (erwartet)
    pruefen(anfrage->text == erwartet->text && anfrage->dateiname == erwartet->dateiname);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  if (groesse == 0) return 0;
  if (daten[0] & 1) {
    std::string text(reinterpret_cast<const char*>(daten) + 1, groesse - 1);
    vergleichen(daten[0] & 2 ? strecken(std::move(text)) : std::move(text));
  } else {
    vergleichen(erzeugen(daten + 1, groesse - 1));
  }
  return 0;
}
