#include "gemeinsam/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kh_core::text
