// The six templates every database receives, as the list answers them: a table of their
// texts and the JSON text written out by hand, shared by the storage and the route tests.
#pragma once

#include <string>
#include <vector>

namespace kh_test {

// One shipped point in its JSON spelling. Every shipped point has a distance, so no null case is
// needed.
struct MitgelieferterPunkt {
  const char* titel;
  int anzahl;
  const char* einheit;
};
// One shipped template with the id it is stored under and its points in list order.
struct Mitgeliefert {
  int id;
  const char* name;
  const char* beschreibung;
  std::vector<MitgelieferterPunkt> punkte;
};

// Written out by hand so that key order, escaping and every text are checked.
inline std::string erwartet_json(const Mitgeliefert& m) {
  // Keys appear in the order the server writes them. Shipped templates always have mitgeliefert
  // true, no category and "normal" priority. Texts are inserted unescaped, so none may contain a
  // quote or backslash, and characters such as ä stay raw; the comparison holds only if the
  // serializer also writes them unescaped.
  std::string s = "{\"id\":" + std::to_string(m.id) + ",\"name\":\"" + m.name +
                  "\",\"beschreibung\":\"" + m.beschreibung +
                  "\",\"mitgeliefert\":true,\"kategorie_id\":null,\"prioritaet\":\"normal\","
                  "\"punkte\":[";
  for (std::size_t i = 0; i < m.punkte.size(); ++i) {
    // A comma goes before every point except the first.
    if (i) s += ",";
    s += std::string("{\"titel\":\"") + m.punkte[i].titel + "\",\"abstand\":{\"anzahl\":" +
         std::to_string(m.punkte[i].anzahl) + ",\"einheit\":\"" + m.punkte[i].einheit + "\"}}";
  }
  return s + "]}";
}

// In list order (by name, ASCII case ignored); ids in the order the migration inserts them.
inline const std::vector<Mitgeliefert>& mitgelieferte() {
  // Built once on the first call and handed out by reference. Because the list is sorted by name,
  // ids run from 6 down to 1, and each template's points are in their stored order.
  static const std::vector<Mitgeliefert> liste = {
      {6, "Garten Saisonstart", "Termin = Saisonbeginn",
       {{"Rasenmäher-Service", -1, "monate"},
        {"Hochbeete vorbereiten", -2, "wochen"},
        {"Außenwasser aufdrehen, Leitungen prüfen", 0, "tage"},
        {"Bewässerung in Betrieb nehmen", 0, "tage"},
        {"Gartenmöbel aufstellen", 1, "wochen"},
        {"Rasen vertikutieren und düngen", 2, "wochen"}}},
      {5, "Garten winterfest", "Termin = erster Frost (ungefähr)",
       {{"Gartenmöbel einlagern", -3, "wochen"},
        {"Rasen ein letztes Mal mähen", -2, "wochen"},
        {"Außenwasser abdrehen und Leitungen entleeren", -1, "wochen"},
        {"Bewässerung und Pumpen winterfest machen", -1, "wochen"},
        {"Empfindliche Pflanzen einwintern", -1, "wochen"},
        {"Rasenmäher reinigen und einlagern", 1, "wochen"}}},
      {4, "Geburtstagsfeier", "Termin = Feier",
       {{"Ort reservieren", -6, "wochen"},
        {"Gäste einladen", -4, "wochen"},
        {"Torte bestellen", -1, "wochen"},
        {"Einkaufen", -2, "tage"},
        {"Dekorieren", -1, "tage"},
        {"Fotos an die Gäste schicken", 3, "tage"}}},
      {3, "Neues Auto", "Termin = Übergabe",
       {{"Versicherung abschließen", -2, "wochen"},
        {"Zulassung und Kennzeichen", -1, "wochen"},
        {"Zweiten Reifensatz klären", -1, "wochen"},
        {"Altes Auto verkaufen oder abmelden", 1, "wochen"},
        {"Mautvignette und Parkpickerl übertragen", 1, "wochen"},
        {"Erstes Service vormerken", 11, "monate"}}},
      {2, "Umzug", "Termin = Umzugstag",
       {{"Mietvertrag kündigen", -3, "monate"},
        {"Umzugsfirma oder Transporter buchen", -2, "monate"},
        {"Urlaub für den Umzug eintragen", -2, "monate"},
        {"Halteverbot beantragen", -3, "wochen"},
        {"Kartons besorgen", -3, "wochen"},
        {"Nachsendeauftrag einrichten", -2, "wochen"},
        {"Strom, Gas und Internet ummelden", -2, "wochen"},
        {"Zählerstände ablesen", 0, "tage"},
        {"Wohnsitz ummelden", 3, "tage"},
        {"Adresse bei Bank, Versicherungen und Arbeitgeber ändern", 1, "wochen"},
        {"Kaution zurückfordern", 1, "monate"}}},
      {1, "Urlaubsreise", "Termin = Abreise",
       {{"Flug buchen", -6, "monate"},
        {"Unterkunft buchen", -5, "monate"},
        {"Reisepass und Visum prüfen", -4, "monate"},
        {"Mietauto buchen", -3, "monate"},
        {"Reiseversicherung prüfen", -2, "monate"},
        {"Flughafenparkplatz buchen", -1, "monate"},
        {"Betreuung für Haustiere und Pflanzen organisieren", -3, "wochen"},
        {"Aktivitäten raussuchen", -2, "wochen"},
        {"Smart Home auf Abwesenheit stellen", -1, "tage"},
        {"Online einchecken", -1, "tage"},
        {"Koffer packen", -1, "tage"},
        {"Fotos sichern und sortieren", 1, "wochen"},
        {"Fotobuch bestellen", 2, "wochen"}}},
  };
  return liste;
}

// The whole list in list order.
inline std::string mitgelieferte_json() {
  std::string s = "[";
  // Joined the same way as the points: a comma before every template except the first.
  for (std::size_t i = 0; i < mitgelieferte().size(); ++i)
    s += (i ? "," : "") + erwartet_json(mitgelieferte()[i]);
  return s + "]";
}

}  // namespace kh_test
