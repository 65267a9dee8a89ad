#include "gemeinsam/text.h"

#include <gtest/gtest.h>

#include "gemeinsam/json.h"

namespace kh_core::text {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"  a b  ", "a b"},
      {"\t\r\n a \x0B\x0C", "a"},
      {"\xC2\xA0" "a" "\xC2\xA0", "a"},                  // U+00A0
      {"\xE2\x80\x80" "a" "\xE2\x80\x8A", "a"},          // U+2000, U+200A
      {"\xE3\x80\x80" "Haus" "\xE3\x80\x80", "Haus"},    // U+3000
      {"\xC2\x85" "a" "\xE2\x80\xA8", "a"},              // U+0085, U+2028
      {"\xE2\x80\xAF" "a" "\xE2\x81\x9F", "a"},          // U+202F, U+205F
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},          // U+FEFF is no white space
      {"a" "\xE2\x80\x8B", "a" "\xE2\x80\x8B"},          // U+200B neither
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},                                 // malformed bytes stay
      {" \xC2", "\xC2"},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(trimmen(ein), aus) << ein;
  EXPECT_EQ(trimmen_links("  a  "), "a  ");
  EXPECT_EQ(trimmen_rechts("  a  "), "  a");
  EXPECT_TRUE(ist_leer("\xC2\xA0 \t"));
  EXPECT_FALSE(ist_leer("\xE2\x80\x8B"));
  EXPECT_TRUE(ist_leerraum(0x3000));
  EXPECT_FALSE(ist_leerraum(0xFEFF));
  EXPECT_FALSE(ist_leerraum(0x110000));
}

TEST(Text, FullCaseMappingInRootLocale) {
  EXPECT_EQ(klein("MÄRZ"), "märz");
  EXPECT_EQ(gross("ß"), "SS");
  EXPECT_EQ(gross("straße"), "STRASSE");
  EXPECT_EQ(klein("İ"), "i̇");  // root locale, not Turkish
  EXPECT_EQ(gross("ǆ"), "Ǆ");
  EXPECT_EQ(klein("ΣΟΦΟΣ"), "σοφος");  // final sigma
  EXPECT_EQ(klein("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(ascii_klein("ÄRGER Ab"), "Ärger ab");
  EXPECT_EQ(ascii_gross("äb"), "äB");
  EXPECT_TRUE(ascii_gleich_ohne_fall("TYPE,Content", "type,content"));
  EXPECT_FALSE(ascii_gleich_ohne_fall("Ä", "ä"));
  EXPECT_TRUE(beginnt_ascii_ohne_fall("BEGIN:VCALENDAR", "begin:"));
  EXPECT_FALSE(beginnt_ascii_ohne_fall("BE", "begin"));
}

TEST(Text, WordsSplitAtWhiteSpaceRuns) {
  EXPECT_EQ(woerter("  jeden \xC2\xA0 2.\tMonat "),
            (std::vector<std::string_view>{"jeden", "2.", "Monat"}));
  EXPECT_TRUE(woerter(" \xE3\x80\x80 ").empty());
  EXPECT_EQ(woerter("a\xFF b"), (std::vector<std::string_view>{"a\xFF", "b"}));
}

TEST(Text, CodePointsCountAndCut) {
  EXPECT_EQ(zeichen_zahl(""), 0u);
  EXPECT_EQ(zeichen_zahl("Grüße 😀"), 7u);
  EXPECT_EQ(zeichen_kuerzen("Grüße 😀", 3), "Grü");
  EXPECT_EQ(zeichen_kuerzen("Grüße 😀", 7), "Grüße 😀");
  EXPECT_EQ(zeichen_kuerzen("😀😀", 1), "😀");
  EXPECT_EQ(zeichen_kuerzen("abc", 0), "");
  EXPECT_EQ(zeichen_kuerzen("abc", 100), "abc");
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(ist_gueltiges_utf8("Grüße 😀"));
  EXPECT_FALSE(ist_gueltiges_utf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(ist_gueltiges_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(ist_gueltiges_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(ist_gueltiges_utf8("\xE2\x82"));          // cut short
  std::string s;
  for (char32_t z : {U'a', U'ä', U'€', U'😀'}) utf8_anhaengen(s, z);
  EXPECT_EQ(s, "aä€😀");
  std::string ersatz;
  utf8_anhaengen(ersatz, 0xD800);
  EXPECT_EQ(ersatz, "\xEF\xBF\xBD");
}

// Each ill-formed part is replaced by one U+FFFD: the longest start of a well-formed sequence,
// else one byte. The JSON writer's replacement is the oracle, since answers and sync files go
// through it.
TEST(Text, IllFormedPartsBecomeOneReplacementEach) {
  const std::string ersatz = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"Grüße 😀", "Grüße 😀"},
      {"a\xFF" "b", "a" + ersatz + "b"},
      {"\xE2\x82" "A", ersatz + "A"},                          // cut short, then ASCII
      {"\xE2\x82", ersatz},                                    // cut short at the end
      {"\xF0\x9F\x98", ersatz},
      {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", ersatz + "😀"},
      {"\xC0\x80", ersatz + ersatz},                          // overlong: no valid start
      {"\xE0\x80\x80", ersatz + ersatz + ersatz},
      {"\xED\xA0\x80", ersatz + ersatz + ersatz},            // surrogate
      {"\xF4\x90\x80\x80", ersatz + ersatz + ersatz + ersatz},  // past U+10FFFF
      {"\x80\x80", ersatz + ersatz},                          // stray continuation bytes
      {"\xC3" "\xC3\xA4", ersatz + "ä"},
  };
  for (const auto& [ein, aus] : faelle) {
    EXPECT_EQ(gueltiges_utf8(ein), aus) << ein;
    const std::string json = json::Wert(ein).dump(-1, ' ', false, json::Wert::error_handler_t::replace);
    EXPECT_EQ(json::Wert::parse(json).get<std::string>(), aus) << ein;
  }
  const Utf8Schritt z = utf8_schritt("x\xE2\x82\xAC", 1);
  EXPECT_TRUE(z.gueltig);
  EXPECT_EQ(z.wert, U'€');
  EXPECT_EQ(z.laenge, 3u);
}

// Latin-1 text is lower-cased (ASCII upper-cased) without ICU; a trailing "€" sends the same
// text through ICU, which must agree.
TEST(Text, CaseMappingShortcutsAgreeWithIcu) {
  std::string alle;
  for (char32_t z = 1; z <= 0xFF; ++z) utf8_anhaengen(alle, z);
  ASSERT_TRUE(ist_latin1(alle));
  EXPECT_EQ(klein(alle) + "€", klein(alle + "€"));
  for (char32_t z = 1; z <= 0xFF; ++z) {
    std::string eins;
    utf8_anhaengen(eins, z);
    EXPECT_EQ(klein(eins) + "€", klein(eins + "€")) << static_cast<uint32_t>(z);
    if (z < 0x80) {
      EXPECT_EQ(gross(eins) + "€", gross(eins + "€")) << static_cast<uint32_t>(z);
    }
  }
  EXPECT_FALSE(ist_latin1("Ā"));
  EXPECT_FALSE(ist_latin1("\xC3"));
  EXPECT_FALSE(ist_latin1("\xC3("));
  EXPECT_EQ(klein("ÄRGER mit ÖL"), "ärger mit öl");
  EXPECT_EQ(klein("\xC3("), "\xEF\xBF\xBD(");  // not Latin-1 text: ICU replaces
}

}  // namespace
}  // namespace kh_core::text
