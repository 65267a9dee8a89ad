/*
 * Tests the Evernote export reader. Small XML helpers pull fields and decode entities, `enml_text`
 * turns note content into plain lines, and `enex_lesen` or `lesen` turn notes and their tasks into
 * import items against the fixed today 2024-06-10. The helpers `notiz` and `lies` wrap test pieces
 * into one note and into an en-export root. Tasks follow their note in the result and point back
 * to it through `eltern`.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/enex.h"
#include "import/lesen.h"
#include "import_hilfe.h"

namespace {

using kh_core::Datum;
using kh_core::import::Format;
using kh_core::intervall::Einheit;
using kh_import_test::Hinweise;

using kh_import_test::D;
using kh_import_test::kHeute;

// `rest` lands inside the note after the content, so callers can add attributes, tags or tasks.
std::string notiz(const std::string& titel, const std::string& inhalt,
                  const std::string& rest = "") {
  return "<note><title>" + titel + "</title><content><![CDATA[" + inhalt + "]]></content>" + rest +
         "</note>";
}

kh_core::import::Leseergebnis lies(const std::string& notizen) {
  return kh_core::import::enex_lesen("<en-export>" + notizen + "</en-export>", kHeute);
}

TEST(ImportEnex, XmlFunktionen) {
  using kh_core::import::xml_alle;
  using kh_core::import::xml_feld;
  using kh_core::import::xml_text;
  // Only the first match is returned. A tag with attributes does not match a bare "<a>", and an
  // unclosed tag gives nothing.
  EXPECT_EQ(xml_feld("<a>x</a><a>y</a>", "a"), "x");
  EXPECT_EQ(xml_feld("<a id=\"1\">x</a>", "a"), std::nullopt);
  EXPECT_EQ(xml_feld("<a>x", "a"), std::nullopt);
  // `xml_alle` collects every closed occurrence and drops the trailing unclosed "<a>z".
  EXPECT_EQ(xml_alle("<a>x</a> <a>y</a><a>z", "a"), (std::vector<std::string_view>{"x", "y"}));
  // Decoding is a single pass. `&amp;lt;` becomes "&lt;" and is not decoded again, `&nbsp;`
  // becomes a plain space, and `&copy;` and `&#228;` stay as written.
  EXPECT_EQ(xml_text("&lt;b&gt; &quot;&apos;&#39;&nbsp;&amp; &amp;lt; &copy; &#228;"),
            "<b> \"'' & &lt; &copy; &#228;");
}

struct EnmlFall {
  const char* inhalt;
  const char* text;
};

TEST(ImportEnex, Notiztext) {
  // Checked to-dos become ☑ and open ones ☐. Nested CDATA wrappers and outer blanks are removed.
  // Block tags such as div, p, br, h1 and li break lines in any letter case, while span does not,
  // so "c<span>d</span>e" gives "cde". Blank lines are dropped, and a bare '>' in text survives.
  const EnmlFall faelle[] = {
      {"<div>&lt;b&gt;</div>", "<b>"},
      {"<div><en-todo checked=\"true\"/>Kaufen</div><div><en-todo/>Bohren</div>",
       "☑ Kaufen\n☐ Bohren"},
      {"  <![CDATA[<![CDATA[<p>a</p>]]>]]>  ", "a"},
      {"<DIV>a</DIV>b<br/>c<span>d</span>e", "a\nb\ncde"},
      {"<p>  a  </p>\n\n<p></p><p>b</p>", "a\nb"},
      {"a > b", "a > b"},
      {"<h1>T</h1><ul><li>x</li><li>y</li></ul>", "T\nx\ny"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(kh_core::import::enml_text(f.inhalt), f.text) << f.inhalt;
  }
}

TEST(ImportEnex, ExportMitDeklarationUndAufgaben) {
  // A full export with an XML declaration, a DOCTYPE, root attributes, tags, a reminder, a source
  // URL, three tasks and two more notes.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
      "<en-export export-date=\"20240601T101010Z\" application=\"Evernote\" version=\"10.90\">\n"
      "  <note>\n"
      "    <title>Garten &amp; Hof</title>\n"
      "    <created>20230101T100000Z</created>\n"
      "    <tag> Draußen </tag>\n"
      "    <tag>Sommer</tag>\n"
      "    <note-attributes>\n"
      "      <reminder-time>20240701T080000Z</reminder-time>\n"
      "      <source-url>https://example.org/garten?a=1&amp;b=2</source-url>\n"
      "    </note-attributes>\n"
      "    <content>\n"
      "      <![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">"
      "<en-note><div>Hecke schneiden</div><div><en-todo checked=\"true\"/>Schere</div></en-note>]]>\n"
      "    </content>\n"
      "    <task>\n"
      "      <title>Rasen düngen</title>\n"
      "      <taskFlag>true</taskFlag>\n"
      "      <dueDate>20240301T090000Z</dueDate>\n"
      "      <recurrence>FREQ=MONTHLY;INTERVAL=2</recurrence>\n"
      "      <repeatAfterCompletion>true</repeatAfterCompletion>\n"
      "      <taskStatus>open</taskStatus>\n"
      "    </task>\n"
      "    <task><title>Erledigt</title><taskStatus> completed </taskStatus></task>\n"
      "    <task><title> </title></task>\n"
      "  </note>\n"
      "  <note><title>Nur Text</title><content>Hallo</content>"
      "<note-attributes><source-url>example.org</source-url>"
      "<reminder-time>20240101T000000Z</reminder-time></note-attributes></note>\n"
      "  <note><title>Vorbei</title><note-attributes><reminder-done-time>20240101T000000Z"
      "</reminder-done-time></note-attributes></note>\n"
      "</en-export>\n";
  auto r = kh_core::import::lesen(text, "Export.enex", kHeute);
  EXPECT_EQ(r.format, Format::Evernote);
  // The third note has only a done reminder and no tasks, so it yields no item, only this counted
  // hint.
  EXPECT_EQ(r.hinweise, Hinweise{"1 Notizen mit erledigter Erinnerung übersprungen."});
  // The three items are the garden note, its open task, and "Nur Text". The completed task and the
  // task with a blank title yield no item.
  ASSERT_EQ(r.eintraege.size(), 3u);
  const auto& garten = r.eintraege[0];
  EXPECT_EQ(garten.titel, "Garten & Hof");
  EXPECT_EQ(garten.beschreibung, "Hecke schneiden\n☑ Schere");
  // The first tag, trimmed, becomes the category; the second tag is not used. Entities in the
  // title and the URL are decoded.
  EXPECT_EQ(garten.kategorie, "Draußen");
  EXPECT_EQ(garten.link, "https://example.org/garten?a=1&b=2");
  EXPECT_EQ(garten.faellig, D("2024-07-01"));
  const auto& rasen = r.eintraege[1];
  EXPECT_EQ(rasen.titel, "Rasen düngen");
  // `eltern` 0 is the index of the task's note in `eintraege`. `taskFlag` sets `hoch`,
  // `repeatAfterCompletion` sets `ab_erledigung`, and INTERVAL=2 with MONTHLY gives two months.
  EXPECT_EQ(rasen.eltern, 0u);
  EXPECT_TRUE(rasen.hoch);
  EXPECT_TRUE(rasen.ab_erledigung);
  EXPECT_EQ(rasen.intervall_anzahl, 2u);
  EXPECT_EQ(rasen.intervall_einheit, Einheit::Monate);
  // The due date 2024-03-01 moves by two months to 05-01 and then 07-01, the first date not before
  // today.
  EXPECT_EQ(rasen.faellig, D("2024-07-01"));
  // The task does not inherit the note's tag.
  EXPECT_FALSE(rasen.kategorie);
  const auto& text_notiz = r.eintraege[2];
  EXPECT_EQ(text_notiz.beschreibung, "Hallo");
  // "example.org" has no scheme and yields no link. The reminder 2024-01-01 lies before today, so
  // the item is past.
  EXPECT_FALSE(text_notiz.link);
  EXPECT_TRUE(text_notiz.vergangen);
}

// Open tasks keep a note with a done reminder, and no skip hint appears. The completed task yields
// no item, leaving the note and one task.
TEST(ImportEnex, ErledigteErinnerungMitAufgabenBleibt) {
  auto r = lies(notiz("Haus", "",
                      "<note-attributes><reminder-done-time>1</reminder-done-time>"
                      "</note-attributes><task><title>offen</title></task>"
                      "<task><title>zu</title><taskStatus>completed</taskStatus></task>"));
  ASSERT_EQ(r.eintraege.size(), 2u);
  EXPECT_EQ(r.eintraege[1].eltern, 0u);
  EXPECT_TRUE(r.hinweise.empty());
}

TEST(ImportEnex, TextlaengeGrenze) {
  // 3999 'x' plus "ä" make 4001 bytes, kept whole. With "äö" the text stops after "ä" and gets "
  // …", and the item carries a hint.
  auto genau = lies(notiz("a", std::string(3999, 'x') + "ä"));
  EXPECT_EQ(genau.eintraege[0].beschreibung.size(), 4001u);
  EXPECT_TRUE(genau.eintraege[0].hinweise.empty());
  auto zu_lang = lies(notiz("a", std::string(3999, 'x') + "äö"));
  EXPECT_EQ(zu_lang.eintraege[0].beschreibung, std::string(3999, 'x') + "ä …");
  EXPECT_EQ(zu_lang.eintraege[0].hinweise, Hinweise{"Notiztext gekürzt"});
}

TEST(ImportEnex, LeereExporte) {
  // A note with an empty title yields no item, and the trailing unclosed note is ignored.
  auto r = lies(notiz("", "x") + "<note><title>offen");
  EXPECT_TRUE(r.eintraege.empty());
  EXPECT_EQ(r.hinweise, Hinweise{"Keine Notizen gefunden."});
  auto nur_erledigt = lies(
      "<note><title>a</title><note-attributes><reminder-done-time>1</reminder-done-time>"
      "</note-attributes></note>");
  // The skip hint comes before the no-notes hint.
  EXPECT_EQ(nur_erledigt.hinweise,
            (Hinweise{"1 Notizen mit erledigter Erinnerung übersprungen.",
                      "Keine Notizen gefunden."}));
}

}  // namespace
