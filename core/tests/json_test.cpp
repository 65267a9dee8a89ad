/*
 * Tests the JSON layer. parsen and parsen_nehmen turn text into a Wert, or into a fault with
 * description, line and column. The Leser templates map a Wert onto typed values and prefix each
 * fault with the member's path. koerper_lesen runs both steps for a request body and tells syntax
 * faults from shape faults, and anfang_pruefen judges a body from its first bytes. sortiert,
 * sortieren, schreiben and zeichenkette_anhaengen write JSON. The Probe record and its Leser
 * specialisation give the reader tests one field of each kind, and several tests check results
 * against nlohmann::json.
 */
#include "gemeinsam/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace kh_core::json {
namespace {

// One malformed input and the full fault text it must produce.
struct SyntaxFall {
  std::string eingabe;
  std::string erwartet;
};

// Columns count the bytes read on the fault's line: an empty input fails at column 0, and [1,]
// fails at column 4, its closing bracket. A leading byte order mark is not skipped, and a number
// out of range fails after its last digit.
TEST(JsonParsen, BrokenTextNamesFaultAndPosition) {
  const std::vector<SyntaxFall> faelle = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"123abc", "trailing characters at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      // A raw line break inside a string is counted as the start of the next line.
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
  };
  for (const auto& f : faelle) {
    auto r = parsen(f.eingabe);
    ASSERT_FALSE(r.ok()) << f.eingabe;
    EXPECT_EQ(r.fehler().text(), f.erwartet) << f.eingabe;
  }
}

// 127 nested arrays parse, and the 128th opening bracket fails at its own column. Each {"a": is
// five bytes, so the 128th object opens at column 127×5+1 = 636.
TEST(JsonParsen, NestingDepthLimit) {
  const std::string tief127 = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parsen(tief127).ok());
  const std::string tief128 = std::string(128, '[') + std::string(128, ']');
  auto r = parsen(tief128);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().text(), "recursion limit exceeded at line 1 column 128");
  auto o = parsen(std::string(200, '{'));
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.fehler().beschreibung, "key must be a string");  // the second '{' is no key
  std::string objekte;
  for (int i = 0; i < 130; ++i) objekte += "{\"a\":";
  EXPECT_EQ(parsen(objekte).fehler().text(), "recursion limit exceeded at line 1 column 636");
}

// Integers that fit u64 stay unsigned, negatives that fit i64 stay signed, and anything larger
// becomes a double. -0, a fraction or an exponent always gives a double, and an exponent that
// underflows or multiplies zero gives 0.0 rather than a range fault.
TEST(JsonParsen, NumbersKeepIntegerOrFloatKind) {
  struct Fall {
    std::string eingabe;
    Wert::value_t art;
    std::string geschrieben;
  };
  const std::vector<Fall> faelle = {
      {"0", Wert::value_t::number_unsigned, "0"},
      {"18446744073709551615", Wert::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Wert::value_t::number_float, "1.8446744073709552e+19"},
      {"-1", Wert::value_t::number_integer, "-1"},
      {"-9223372036854775808", Wert::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Wert::value_t::number_float, "-9.223372036854776e+18"},
      {"-0", Wert::value_t::number_float, "-0.0"},
      {"2.0", Wert::value_t::number_float, "2.0"},
      {"1E2", Wert::value_t::number_float, "100.0"},
      {"1e-400", Wert::value_t::number_float, "0.0"},
      {"0e99999999999", Wert::value_t::number_float, "0.0"},
  };
  for (const auto& f : faelle) {
    auto r = parsen(f.eingabe);
    ASSERT_TRUE(r.ok()) << f.eingabe << ": " << r.fehler().text();
    EXPECT_EQ(r->type(), f.art) << f.eingabe;
    EXPECT_EQ(r->dump(), f.geschrieben) << f.eingabe;
  }
}

TEST(JsonParsen, StringsAndEscapes) {
  auto r = parsen(R"(["a\"b\\\/\b\f\n\r\t", "\u00e4\ud83d\ude00", "\u0000", "Zoë"])");
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ((*r)[0].get<std::string>(), "a\"b\\/\b\f\n\r\t");
  EXPECT_EQ((*r)[1].get<std::string>(), "\xC3\xA4\xF0\x9F\x98\x80");
  EXPECT_EQ((*r)[2].get<std::string>(), std::string(1, '\0'));
  EXPECT_EQ((*r)[3].get<std::string>(), "Zoë");
}

// The string scanner reads eight bytes at a time: quotes, escapes, control characters and
// non-ASCII bytes must be found at every offset of such a word.
TEST(JsonParsen, FindsEveryStopInALongString) {
  // Running k from 0 to 19 moves each stop byte across every offset of two consecutive eight-byte
  // words.
  for (std::size_t k = 0; k < 20; ++k) {
    const std::string a(k, 'a');
    auto r = parsen("\"" + a + "\\\"" + a + "ä\"");
    ASSERT_TRUE(r.ok()) << k;
    EXPECT_EQ(r->get<std::string>(), a + "\"" + a + "ä") << k;
    auto steuer = parsen("\"" + a + "\x1F" + a + "\"");
    ASSERT_FALSE(steuer.ok()) << k;
    // The control byte sits after the quote and k letters, so it is reported at column k+2.
    EXPECT_EQ(steuer.fehler().spalte, k + 2) << k;
    // Each malformed byte sequence must be refused with the same description wherever it falls.
    for (const char* falsch : {"\xC3", "\xC3\xC3", "\xA4", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF"}) {
      auto kaputt = parsen("\"" + a + falsch + a + "b\"");
      ASSERT_FALSE(kaputt.ok()) << k << falsch;
      EXPECT_EQ(kaputt.fehler().beschreibung, "invalid unicode code point") << k << falsch;
    }
  }
}

// A text given away may be decoded in place: the value and every fault with its position are
// the same as when the text is only read.
TEST(JsonParsen, TakingTheTextChangesNothingSeen) {
  std::string gross;  // > 64 KiB, with every kind of escape and raw UTF-8
  // Appends numbered lines until the text passes 90 KiB; each line holds escaped quotes, tabs,
  // surrogate pairs and raw non-ASCII.
  for (int i = 0; gross.size() < 90 * 1024; ++i)
    gross += "Zeile " + std::to_string(i) + R"(;\"ä\";Zoë\t\u00e4\ud83d\ude00\\ \/\n)";
  const std::string halb = gross.substr(0, gross.size() / 2);
  // Cases put faults before, inside and after large strings, and mix large and small strings with
  // other members and duplicate keys, so in-place decoding is tried where positions and members
  // shift.
  const std::vector<std::pair<const char*, std::string>> faelle = {
      {"Körper", R"({"dateiname":"a.csv","text":")" + gross + "\"}"},
      {"nur Text", "\"" + gross + "\""},
      {"zwei große, der größere übernimmt", "[\"" + halb + "\",\"" + gross + "\",\"klein\"]"},
      {"zwei gleich große", "[\"" + gross + "\",\"" + gross + "\"]"},
      {"Fehler danach", "{\"text\":\"" + gross + "\"\n,\n x}"},
      {"Fehler nach zwei", "[\"" + gross + "\",\n\"" + gross + "\"\n,1e400]"},
      {"kaputtes Escape im großen Text", "\n\"" + gross + "\\x\""},
      {"Zeilenumbruch im großen Text", "\n\"" + gross + "\n\""},
      {"ungültiges UTF-8 vor einem kaputten Escape", "\"" + gross + "\xFF" + gross + "\\q\""},
      {"ungültiges UTF-8", "\"" + gross + "\xFF" + gross + "\""},
      {"offen bis zum Ende", "[\n\"" + gross},
      // Members after a long string make its object grow (and move its members) after it.
      {"großer Text vor anderen Gliedern", R"({"text":")" + gross + R"(","dateiname":"x.csv"})"},
      {"viele Glieder um große Texte",
       R"({"a":")" + halb + R"(","b":1,"c":{"d":")" + gross + R"(","e":2,"f":3,"g":4},"h":5,)" +
           R"("i":[")" + halb + R"(",6,7,8,9],"j":")" + gross + R"(","k":10,"l":11,"m":12})"},
      {"doppelter Schlüssel", R"({"t":")" + gross + R"(","t":")" + halb + R"(","u":0})"},
  };
  for (const auto& [name, text] : faelle) {
    auto gelesen = parsen(text);
    // parsen_nehmen takes a fresh copy, leaving text unchanged for the comparison.
    auto genommen = parsen_nehmen(std::string(text));
    // Both calls must agree on success: values must compare equal, and fault texts, including
    // their positions, must match.
    ASSERT_EQ(gelesen.ok(), genommen.ok()) << name;
    if (gelesen.ok())
      EXPECT_TRUE(*gelesen == *genommen) << name;
    else
      EXPECT_EQ(gelesen.fehler().text(), genommen.fehler().text()) << name;
  }
}

// Member order and the repeated b both stay as written, unlike in a map.
TEST(JsonParsen, KeepsMemberOrderAndDuplicateKeys) {
  auto r = parsen(" {\"b\":1,\"a\":2,\"b\":3} \n");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3u);
  std::vector<std::string> schluessel;
  for (const auto& [k, v] : r->items()) schluessel.push_back(k);
  EXPECT_EQ(schluessel, (std::vector<std::string>{"b", "a", "b"}));
}

// muster is parsed by nlohmann::json and written with indent 2, and parsen must read back an equal
// value.
TEST(JsonParsen, ReadsWhatNlohmannWritesAndSurvivesDamage) {
  const Wert muster = Wert::parse(R"({"titel":"Heizung entlüften \u00e4 \ud83d\ude00","anzahl":3,
      "liste":[1,-2,3.25,true,false,null,{"a":[[]],"b":{}}],"leer":"","x":1e-7,"y":-12345678901234})");
  const std::string text = muster.dump(2);
  auto r = parsen(text);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(*r, muster);
  // Every cut fails, and every single-byte change either parses or fails with a position.
  std::mt19937 zufall(7);
  // Every proper prefix, down to the empty one, fails with a column no later than the cut.
  for (std::size_t n = 0; n < text.size(); ++n) {
    auto teil = parsen(std::string_view(text).substr(0, n));
    ASSERT_FALSE(teil.ok()) << n;
    EXPECT_LE(teil.fehler().spalte, n);
  }
  // Makes 3000 random one-byte changes from a fixed seed; any failure must still carry a
  // description and a line of at least 1.
  for (int i = 0; i < 3000; ++i) {
    std::string kaputt = text;
    kaputt[zufall() % kaputt.size()] = static_cast<char>(zufall() % 256);
    auto k = parsen(kaputt);
    if (!k.ok()) {
      EXPECT_FALSE(k.fehler().beschreibung.empty());
      EXPECT_GE(k.fehler().zeile, 1u);
    }
  }
}

// A record with the shapes the request readers need.
struct Probe {
  std::string titel;
  uint32_t anzahl = 0;
  // Stays empty both when the member is absent and when it is null.
  std::optional<std::string> notiz;
  // Becomes false when the member is absent.
  bool hoch = false;
  // Keeps absent, null and a value apart.
  Aenderung<int64_t> person;
};

}  // namespace

// An explicit specialisation must sit in the template's namespace, so the unnamed namespace is
// closed around it.
template <>
struct Leser<Probe> {
  static FormErgebnis<Probe> lesen(const Wert& w, const std::string& pfad) {
    // The listed names are the accepted keys. Their order gives the record's array form, their
    // count gives its expected length, and a repeat of a listed key is refused.
    auto o = Objekt::oeffnen(w, "Probe", {"titel", "anzahl", "notiz", "hoch", "person"}, pfad);
    if (!o) return fehlschlag(std::move(o).fehler());
    Probe p;
    // Each field is read in turn, and the first fault is returned carrying its member path.
    auto titel = o->pflicht<std::string>("titel");
    if (!titel) return fehlschlag(std::move(titel).fehler());
    p.titel = *titel;
    auto anzahl = o->pflicht<uint32_t>("anzahl");
    if (!anzahl) return fehlschlag(std::move(anzahl).fehler());
    p.anzahl = *anzahl;
    auto notiz = o->optional<std::string>("notiz");
    if (!notiz) return fehlschlag(std::move(notiz).fehler());
    p.notiz = *notiz;
    // oder fills in false when hoch is absent, but still refuses null or a non-boolean.
    auto hoch = o->oder<bool>("hoch", false);
    if (!hoch) return fehlschlag(std::move(hoch).fehler());
    p.hoch = *hoch;
    auto person = o->aenderung<int64_t>("person");
    if (!person) return fehlschlag(std::move(person).fehler());
    p.person = *person;
    return p;
  }
};

namespace {

TEST(JsonKoerper, StartOfATextIsRefusedOnlyForAFaultOfTheWhole) {
  // The start of a body is checked while the rest is still coming: a fault found there must be
  // exactly the whole body's, and a start that a valid body may have is never refused.
  const struct {
    std::string anfang;
    std::string erwartet;  // empty: nothing said yet
  } faelle[] = {
      {"xxxxxxxx", "expected value at line 1 column 1"},
      {"<!DOCTYPE html>", "expected value at line 1 column 1"},
      {"{\"a\":1}  x", "trailing characters at line 1 column 10"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"\n\n  nul", ""},
      {"[1,2", ""},
      {"[1e", ""},
      {"[-", ""},
      {"\"\\ud83d", ""},
      {"\"\xC3", ""},
      {"123", ""},
      {"", ""},
  };
  for (const auto& f : faelle) {
    // anfang_pruefen returns a fault only when the prefix already decides it; an empty expectation
    // means no fault yet.
    auto r = anfang_pruefen(f.anfang);
    EXPECT_EQ(r ? r->text() : "", f.erwartet) << f.anfang;
  }

  const std::string text = Wert::parse(R"({"titel":"Heizung entlüften \u00e4 \ud83d\ude00","anzahl":3,
      "liste":[1,-2,3.25e10,true,false,null,{"a":[[]],"b":{}}],"leer":"\"\\","y":-12345678901234})").dump(1);
  // Every prefix of a valid body, including the whole body, must pass.
  for (std::size_t n = 0; n <= text.size(); ++n)
    EXPECT_FALSE(anfang_pruefen(std::string_view(text).substr(0, n))) << n;
  std::mt19937 zufall(11);
  // For 400 damaged bodies, any refused prefix must carry exactly the fault the whole body gets.
  for (int i = 0; i < 400; ++i) {
    std::string kaputt = text;
    kaputt[zufall() % kaputt.size()] = static_cast<char>(zufall() % 256);
    auto ganz = parsen(kaputt);
    for (std::size_t n = 0; n <= kaputt.size(); ++n) {
      auto r = anfang_pruefen(std::string_view(kaputt).substr(0, n));
      if (!r) continue;
      ASSERT_FALSE(ganz.ok()) << kaputt;
      ASSERT_EQ(r->text(), ganz.fehler().text()) << kaputt << " / " << n;
    }
  }
}

// Text faults from parsing are Syntax, and shape faults found by Leser<Probe> are Form. Top-level
// shape faults have no path, member faults start with the member name, and 2.0 is refused as u32
// like any other float.
TEST(JsonKoerper, SyntaxAndShapeFaultsAreToldApart) {
  struct Fall {
    std::string koerper;
    KoerperFehler::Art art;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"", KoerperFehler::Art::Syntax, "EOF while parsing a value at line 1 column 0"},
      {R"({"titel":"a","anzahl":1} x)", KoerperFehler::Art::Syntax,
       "trailing characters at line 1 column 26"},
      {R"({"titel":"a","anzahl":1e999})", KoerperFehler::Art::Syntax,
       "number out of range at line 1 column 27"},
      {"null", KoerperFehler::Art::Form, "invalid type: null, expected struct Probe"},
      {"5", KoerperFehler::Art::Form, "invalid type: integer `5`, expected struct Probe"},
      {R"({"anzahl":1})", KoerperFehler::Art::Form, "missing field `titel`"},
      {R"({"titel":"a","titel":"b","anzahl":1})", KoerperFehler::Art::Form, "duplicate field `titel`"},
      {R"({"titel":5,"anzahl":1})", KoerperFehler::Art::Form,
       "titel: invalid type: integer `5`, expected a string"},
      {R"({"titel":"a","anzahl":"3"})", KoerperFehler::Art::Form,
       "anzahl: invalid type: string \"3\", expected u32"},
      {R"({"titel":"a","anzahl":2.0})", KoerperFehler::Art::Form,
       "anzahl: invalid type: floating point `2.0`, expected u32"},
      {R"({"titel":"a","anzahl":1.5})", KoerperFehler::Art::Form,
       "anzahl: invalid type: floating point `1.5`, expected u32"},
      {R"({"titel":"a","anzahl":-1})", KoerperFehler::Art::Form,
       "anzahl: invalid value: integer `-1`, expected u32"},
      {R"({"titel":"a","anzahl":4294967296})", KoerperFehler::Art::Form,
       "anzahl: invalid value: integer `4294967296`, expected u32"},
      {R"({"titel":"a","anzahl":null})", KoerperFehler::Art::Form,
       "anzahl: invalid type: null, expected u32"},
      {R"({"titel":"a","anzahl":1,"hoch":null})", KoerperFehler::Art::Form,
       "hoch: invalid type: null, expected a boolean"},
      {R"({"titel":"a","anzahl":1,"hoch":"ja"})", KoerperFehler::Art::Form,
       "hoch: invalid type: string \"ja\", expected a boolean"},
      {R"({"titel":"a","anzahl":1,"notiz":[]})", KoerperFehler::Art::Form,
       "notiz: invalid type: sequence, expected a string"},
      {R"({"titel":"a","anzahl":1,"person":{}})", KoerperFehler::Art::Form,
       "person: invalid type: map, expected i64"},
      {R"({"titel":"a","anzahl":1,"person":9223372036854775808})", KoerperFehler::Art::Form,
       "person: invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["a"])", KoerperFehler::Art::Form, "invalid length 1, expected struct Probe with 5 elements"},
  };
  for (const auto& f : faelle) {
    // koerper_lesen parses and then reads Probe; art tells which of the two steps failed.
    auto r = koerper_lesen<Probe>(f.koerper);
    ASSERT_FALSE(r.ok()) << f.koerper;
    EXPECT_EQ(r.fehler().art, f.art) << f.koerper;
    EXPECT_EQ(r.fehler().text, f.text) << f.koerper;
  }
}

// An unknown key with nested content is skipped. A missing person leaves the Aenderung empty,
// while null gives it an empty inner value; notiz is empty whether it is missing or null.
TEST(JsonKoerper, AbsentNullAndValueStayApart) {
  auto fehlt = koerper_lesen<Probe>(R"({"titel":"a","anzahl":1,"unbekannt":[1,{"x":2}]})");
  ASSERT_TRUE(fehlt.ok()) << fehlt.fehler().text;
  EXPECT_FALSE(fehlt->person.has_value());
  EXPECT_FALSE(fehlt->notiz.has_value());
  EXPECT_FALSE(fehlt->hoch);

  auto null = koerper_lesen<Probe>(R"({"titel":"a","anzahl":1,"person":null,"notiz":null})");
  ASSERT_TRUE(null.ok());
  ASSERT_TRUE(null->person.has_value());
  EXPECT_FALSE(null->person->has_value());
  EXPECT_FALSE(null->notiz.has_value());

  auto wert = koerper_lesen<Probe>(R"({"titel":"a","anzahl":4294967295,"person":-7,"hoch":true})");
  ASSERT_TRUE(wert.ok());
  EXPECT_EQ(wert->anzahl, 4294967295u);
  EXPECT_EQ(wert->person, Aenderung<int64_t>(std::optional<int64_t>(-7)));
  EXPECT_TRUE(wert->hoch);
}

TEST(JsonKoerper, RecordAsArrayInDeclaredOrder) {
  // Array members follow the order of the names given to Objekt::oeffnen: titel, anzahl, notiz,
  // hoch, person. A fault names the field, not the index.
  auto r = koerper_lesen<Probe>(R"(["t", 3, null, true, 9])");
  ASSERT_TRUE(r.ok()) << r.fehler().text;
  EXPECT_EQ(r->titel, "t");
  EXPECT_EQ(r->anzahl, 3u);
  EXPECT_TRUE(r->hoch);
  EXPECT_EQ(r->person, Aenderung<int64_t>(std::optional<int64_t>(9)));
  auto falsch = koerper_lesen<Probe>(R"([1, 3, null, true, 9])");
  ASSERT_FALSE(falsch.ok());
  EXPECT_EQ(falsch.fehler().text, "titel: invalid type: integer `1`, expected a string");
}

TEST(JsonLeser, DuplicateOfUnknownKeyIsIgnored) {
  // Only listed keys are checked for repeats.
  EXPECT_TRUE(koerper_lesen<Probe>(R"({"titel":"a","anzahl":1,"x":1,"x":2})").ok());
}

TEST(JsonLeser, NestedPathsAndVectors) {
  auto w = parsen(R"({"punkte":[{"titel":"a","anzahl":1},{"titel":"b","anzahl":true}]})");
  ASSERT_TRUE(w.ok());
  // Vector elements add their index to the path, and members add their name.
  auto r = lesen<std::vector<Probe>>((*w)["punkte"], "punkte");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().text(), "punkte[1].anzahl: invalid type: boolean `true`, expected u32");
  auto kein = lesen<std::vector<Probe>>(Wert("x"), "punkte");
  EXPECT_EQ(kein.fehler().text(), "punkte: invalid type: string \"x\", expected a sequence");
}

// Each integer type has its own range check and names itself in the fault; double also accepts
// integer input.
TEST(JsonLeser, IntegerRangesPerType) {
  auto w = [](std::string_view t) { return parsen(t).wert(); };
  EXPECT_EQ(*lesen<uint8_t>(w("255")), 255);
  EXPECT_EQ(lesen<uint8_t>(w("256")).fehler().beschreibung, "invalid value: integer `256`, expected u8");
  EXPECT_EQ(lesen<uint16_t>(w("65536")).fehler().beschreibung,
            "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(*lesen<int32_t>(w("-2147483648")), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(lesen<int32_t>(w("2147483648")).fehler().beschreibung,
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(*lesen<uint64_t>(w("18446744073709551615")), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(lesen<uint64_t>(w("-1")).fehler().beschreibung, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(*lesen<int64_t>(w("-9223372036854775808")), std::numeric_limits<int64_t>::min());
  // Values built in code (signed even when positive) are range-checked the same way.
  EXPECT_EQ(*lesen<uint32_t>(Wert(static_cast<int64_t>(7))), 7u);
  EXPECT_EQ(*lesen<double>(w("3")), 3.0);
  EXPECT_EQ(*lesen<double>(w("-0.25")), -0.25);
  EXPECT_EQ(lesen<double>(w("\"1\"")).fehler().beschreibung, "invalid type: string \"1\", expected f64");
}

// art_von describes a value for type faults: strings are quoted with their escapes, floats are
// written in full with a .0, and large unsigned integers are shown whole.
TEST(JsonLeser, TypeErrorsDescribeTheValue) {
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"null", "null"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {"0.1", "floating point `0.1`"},
      {"-0", "floating point `-0.0`"},
      {R"("a\"b\\c\nd")", R"(string "a\"b\\c\nd")"},
      {"[]", "sequence"},
      {"{}", "map"},
      {"18446744073709551615", "integer `18446744073709551615`"},
  };
  for (const auto& [eingabe, art] : faelle) {
    auto w = parsen(eingabe);
    ASSERT_TRUE(w.ok()) << eingabe;
    EXPECT_EQ(art_von(*w), art) << eingabe;
  }
}

// Two choices are joined with or, three or more are listed after one of, and a single choice
// stands alone; a non-string gets a type fault instead. Dates must exist, so 2023-02-29 is
// refused, and null reads as an empty optional date.
TEST(JsonLeser, VariantsAndDates) {
  EXPECT_EQ(variantenfehler(Wert("Hoch"), {"normal", "hoch"}, "").beschreibung,
            "unknown variant `Hoch`, expected `normal` or `hoch`");
  EXPECT_EQ(variantenfehler(Wert("x"), {"a", "b", "c"}, "").beschreibung,
            "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(variantenfehler(Wert("x"), {"a"}, "").beschreibung, "unknown variant `x`, expected `a`");
  EXPECT_EQ(variantenfehler(Wert(3), {"a", "b"}, "p").text(),
            "p: invalid type: integer `3`, expected a string");

  EXPECT_EQ(lesen<Datum>(Wert("2024-02-29"))->text(), "2024-02-29");
  EXPECT_EQ(lesen<Datum>(Wert("2023-02-29"), "faellig").fehler().text(),
            "faellig: invalid value: string \"2023-02-29\", expected a date YYYY-MM-DD");
  EXPECT_EQ(lesen<Datum>(Wert(20240229)).fehler().beschreibung,
            "invalid type: integer `20240229`, expected a date YYYY-MM-DD");
  EXPECT_FALSE(lesen<std::optional<Datum>>(Wert(nullptr))->has_value());
}

// An empty base gives just the name or the bracketed index.
TEST(JsonPfad, Joining) {
  EXPECT_EQ(pfad_plus("", "b"), "b");
  EXPECT_EQ(pfad_plus("a", "b"), "a.b");
  EXPECT_EQ(pfad_index("", 2), "[2]");
  EXPECT_EQ(pfad_index("punkte", 0), "punkte[0]");
}

// Sorted documents must keep the key order clients and stored files have always had: that of a
// plain nlohmann::json (a std::map), with a key given twice keeping its last value.
TEST(JsonSchreiben, SortedKeysAsAMapOrdersThem) {
  const char* faelle[] = {
      R"({"b":1,"a":2,"B":3,"aa":4,"":5,"\u00e4":6,"z":7})",
      R"({"x":{"d":1,"c":[{"f":1,"e":2}]},"w":[3,1,2]})",
      R"({"a":1,"b":2,"a":3})",
      R"({"k":{"q":1,"p":2,"q":{"s":1,"r":2}},"k":{"n":1,"m":2}})",
      R"([{"b":1,"a":1},[{"d":true,"c":null}],"t",1.5,-7])",
      R"({"a":0,"b":{"c":1}})",
      "{}",
      "12"};
  for (const char* text : faelle) {
    const std::string erwartet = nlohmann::json::parse(text).dump();
    // sortiert returns a sorted copy and sortieren sorts in place; both must write exactly what
    // nlohmann writes.
    EXPECT_EQ(schreiben(sortiert(*parsen(text))), erwartet) << text;
    Wert w = *parsen(text);
    sortieren(w);
    EXPECT_EQ(schreiben(w), erwartet) << text;
  }
  // A value kept as text is built in full on the way.
  const std::string gross = "{\"z\":1," + std::string(1 << 20, ' ') + "\"y\":{\"b\":1,\"a\":2}}";
  // parsen_koerper reads a body of over 1 MiB; its leading spaces do not show in the sorted
  // output.
  auto roh = parsen_koerper(gross);
  ASSERT_TRUE(roh.ok());
  EXPECT_EQ(schreiben(sortiert(*roh)), R"({"y":{"a":2,"b":1},"z":1})");
}

TEST(JsonSchreiben, StringsAsNlohmannWritesThem) {
  const std::string faelle[] = {"", "plain", "quote\" back\\ nl\n tab\t", std::string("nul\0x", 5),
                                "\x01\x1f\x7f", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80",
                                "broken \xff tail", "cut \xe2\x82", "\xed\xa0\x80"};
  for (const std::string& t : faelle) {
    std::string angehaengt = "x";
    // zeichenkette_anhaengen appends after existing text. It quotes and escapes like nlohmann's
    // dump with ensure_ascii off, and replaces invalid UTF-8 instead of throwing.
    zeichenkette_anhaengen(angehaengt, t);
    EXPECT_EQ(angehaengt, "x" + Wert(t).dump(-1, ' ', false, Wert::error_handler_t::replace)) << t;
  }
  // Without sorting, schreiben keeps members as built, b before a, and indents each nested level
  // by two more spaces.
  EXPECT_EQ(schreiben(Wert{{"b", 1}, {"a", Wert::array({1, 2})}}, 2),
            "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}");
}

}  // namespace
}  // namespace kh_core::json
