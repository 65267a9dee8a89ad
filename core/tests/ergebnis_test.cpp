/*
 * Checks the result type that holds either a value or an error. fehlschlag builds the error side,
 * and a plain value or Ok{} builds the success side. The tests read the outcome back through ok(),
 * the bool test, dereference, fehler() and wert_oder.
 */
#include "gemeinsam/ergebnis.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kh_core {
namespace {

Ergebnis<int, std::string> halbieren(int x) {
  if (x % 2 != 0) return fehlschlag("ungerade: " + std::to_string(x));
  return x / 2;
}

Ergebnis<void, std::string> pruefen(bool gut) {
  if (!gut) return fehlschlag(std::string("nein"));
  return Ok{};
}

TEST(Ergebnis, ValueOrError) {
  auto a = halbieren(8);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 4);
  EXPECT_EQ(a.wert_oder(-1), 4);
  auto b = halbieren(3);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.fehler(), "ungerade: 3");
  EXPECT_EQ(b.wert_oder(-1), -1);
  EXPECT_TRUE(pruefen(true).ok());
  EXPECT_EQ(pruefen(false).fehler(), "nein");
}

TEST(Ergebnis, SameTypeOnBothSidesAndMoveOnlyValues) {
  // Even with the same type on both sides, the result knows its side from how it was built.
  Ergebnis<std::string, std::string> gut = std::string("wert");
  Ergebnis<std::string, std::string> schlecht = fehlschlag(std::string("fehler"));
  EXPECT_TRUE(gut.ok());
  EXPECT_EQ(*gut, "wert");
  EXPECT_FALSE(schlecht.ok());
  EXPECT_EQ(schlecht.fehler(), "fehler");
  Ergebnis<std::unique_ptr<int>, int> zeiger = std::make_unique<int>(5);
  // A move-only value is taken out through wert() on an rvalue.
  std::unique_ptr<int> genommen = std::move(zeiger).wert();
  EXPECT_EQ(*genommen, 5);
}

}  // namespace
}  // namespace kh_core
