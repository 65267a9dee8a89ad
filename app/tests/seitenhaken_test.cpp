// What the shell hands the page: the version script, the menu scripts, and which new-window
// addresses go to the browser.
#include <gtest/gtest.h>

#include "fenster/fehlerseite.h"
#include "fenster/neues_fenster.h"
#include "fenster/startskript.h"
#include "menue/menue.h"

namespace {

// The version goes into the page as one JavaScript string literal, and anything in it that could
// end the string or the line is escaped.
TEST(Seitenhaken, VersionScriptIsAQuotedLiteral) {
  EXPECT_EQ(kh_app::versionsskript("0.1.23"), R"(window.__KH_VERSION = "0.1.23";)");
  // A value containing quotes stays inside the literal, because each quote gets a backslash and no
  // statement can follow.
  EXPECT_EQ(kh_app::versionsskript(R"(1"; alert(1); ")"),
            R"(window.__KH_VERSION = "1\"; alert(1); \"";)");
  // A backslash is doubled and a raw newline becomes the two characters backslash and n, so the
  // script stays on one line.
  EXPECT_EQ(kh_app::versionsskript("a\\b\n"), R"(window.__KH_VERSION = "a\\b\n";)");
  EXPECT_EQ(kh_app::versionsskript("x\xE2\x80\xA8y"), R"(window.__KH_VERSION = "x\u2028y";)");
}

// Only the two exact ids give a script, and each script first checks that the page function exists
// before calling it.
TEST(Seitenhaken, MenuScriptsOnlyForTheExactIds) {
  EXPECT_EQ(kh_app::menue_skript("updates"), "window.updateSuchen && updateSuchen(true)");
  EXPECT_EQ(kh_app::menue_skript("einstellungen"), "window.einstellungen && einstellungen()");
  // Near misses give nothing: a different case, a trailing space, the empty id, an unknown id and
  // a prefix of a known id.
  for (const char* id : {"Updates", "einstellungen ", "", "quit", "update"})
    EXPECT_FALSE(kh_app::menue_skript(id)) << id;
}

// Ctrl+Z undoes and Ctrl+Shift+Z redoes, whether the key arrives as upper or lower case z.
TEST(Seitenhaken, UndoAndRedoKeysWithExactlyTheirModifiers) {
  const auto strg = GDK_CONTROL_MASK, umschalt = GDK_SHIFT_MASK;
  struct Fall {
    guint taste;
    unsigned zusatz;
    const char* befehl;
  };
  // Caps Lock and the MOD2 mask are ignored, so the fourth case still undoes; an extra Alt (MOD1)
  // or Super, a missing Ctrl, or the keys Y and X give no command.
  const Fall faelle[] = {
      {GDK_KEY_z, strg, WEBKIT_EDITING_COMMAND_UNDO},
      {GDK_KEY_Z, strg | umschalt, WEBKIT_EDITING_COMMAND_REDO},
      {GDK_KEY_z, strg | umschalt, WEBKIT_EDITING_COMMAND_REDO},
      {GDK_KEY_z, strg | GDK_LOCK_MASK | GDK_MOD2_MASK, WEBKIT_EDITING_COMMAND_UNDO},
      {GDK_KEY_z, 0, nullptr},
      {GDK_KEY_Z, umschalt, nullptr},
      {GDK_KEY_z, strg | GDK_MOD1_MASK, nullptr},
      {GDK_KEY_z, strg | GDK_SUPER_MASK, nullptr},
      {GDK_KEY_y, strg, nullptr},
      {GDK_KEY_x, strg, nullptr},
  };
  for (const Fall& f : faelle) {
    // The table keeps the masks as unsigned so they can be combined with |, and the value is cast
    // back to GdkModifierType for the call.
    const char* befehl = kh_app::bearbeiten_befehl(f.taste, GdkModifierType(f.zusatz));
    EXPECT_STREQ(befehl, f.befehl) << f.taste << " " << f.zusatz;
  }
}

TEST(Seitenhaken, OnlyWebAddressesGoToTheBrowser) {
  struct Fall {
    const char* adresse;
    bool browser;
  };
  // Only the http and https schemes, in any letter case, go to the browser; other schemes, the
  // lookalike httpx, a relative path and the empty address do not.
  const Fall faelle[] = {
      {"https://example.org/a?b=1&c=2", true},
      {"http://example.org/", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"mailto:a@example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"httpx://example.org", false},
      {"/relativ", false},
      {"", false},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(kh_app::im_browser_oeffnen(f.adresse), f.browser) << f.adresse;
}

// Without a reason, the page must be a complete German document with its own light and dark
// colours inline.
TEST(Seitenhaken, ErrorPageIsStandaloneGerman) {
  const std::string seite(kh_app::fehlerseite());
  for (const char* teil :
       {"<html lang=\"de\">", "<meta charset=\"utf-8\">", "<title>Kelmarheft</title>",
        "<h2>Kelmarheft konnte nicht starten</h2>",
        "<p>Die Datenbank ließ sich nicht öffnen. Bitte die App neu starten. Hilft das nicht, "
        "bitte an support@merivo.app wenden.</p>",
        "background: #f6f7f7", "color: #1c2b29", "font: 15px", "color: #6b7b78", "max-width: 28em",
        "prefers-color-scheme: dark", "background: #111816", "color: #d6e4e1"})
    EXPECT_NE(seite.find(teil), std::string::npos) << teil;
  // No script, link, image, stylesheet import or source attribute may appear, so the page loads
  // nothing and runs nothing.
  for (const char* verboten : {"<script", "<a ", "<img", "<link", "url(", "@import", "src="})
    EXPECT_EQ(seite.find(verboten), std::string::npos) << verboten;
  EXPECT_EQ(seite.find("Grund:"), std::string::npos) << "no reason, no line for it";
}

// The server's reason for not starting is shown as text, never as markup.
TEST(Seitenhaken, ErrorPageNamesTheReasonAsText) {
  // The reason holds <, >, & and quotes, so the test can check that each one is written as an
  // entity.
  const std::string seite = kh_app::fehlerseite(
      "Der Ordner /home/a/<b>&\"x\" ist für andere Benutzer beschreibbar und hat kein Sticky-Bit");
  EXPECT_NE(seite.find("<p class=\"grund\">Grund: Der Ordner /home/a/&lt;b&gt;&amp;&quot;x&quot; ist für "
                       "andere Benutzer beschreibbar und hat kein Sticky-Bit</p>"),
            std::string::npos)
      << seite;
  // The only <b> in the input must not survive as a tag.
  EXPECT_EQ(seite.find("<b>"), std::string::npos);
  // The general message comes first and the reason line follows it.
  EXPECT_LT(seite.find("Die Datenbank ließ sich nicht öffnen"), seite.find("Grund:"));
}

}  // namespace
