// The eight migration scripts. Script N takes a file from schema version N-1 to N; every step
// runs in order, also for a new file, so the physical column order of each table is the same
// however old the file was. Later code (sync) reads the column list from the tables themselves.
#include "db/schema.h"

namespace kh_server::db {

// Entry i is the script for schema version i+1, and the array holds SCHEMA_VERSION of them. In
// script 7 each trigger fires only while sync_meta 'anwenden' is '0', so with it set to '1', rows
// are written without new stamps or tombstones. A stamp is the UTC time as fourteen digits, then
// the milliseconds (characters 4 to 6 of strftime '%f', so "07.123" gives "123"), a dash and the
// twelve hex digits of 'geraet'. In script 5 a template name that is already taken keeps its row,
// and that row gets no points unless it is the shipped one.
const std::array<std::string_view, SCHEMA_VERSION> MIGRATIONEN = {
    // 1: tables, indexes, starting categories
    R"sql(
CREATE TABLE personen (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  farbe TEXT,
  archiviert INTEGER NOT NULL DEFAULT 0,
  erstellt TEXT NOT NULL
);
CREATE TABLE kategorien (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  farbe TEXT,
  eskalation_tage INTEGER,
  sortierung INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE eintraege (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  eltern_id INTEGER REFERENCES eintraege(id) ON DELETE CASCADE,
  titel TEXT NOT NULL,
  beschreibung TEXT NOT NULL DEFAULT '',
  stand TEXT NOT NULL DEFAULT '',
  naechster_schritt TEXT NOT NULL DEFAULT '',
  kategorie_id INTEGER REFERENCES kategorien(id) ON DELETE SET NULL,
  person_id INTEGER REFERENCES personen(id) ON DELETE SET NULL,
  prioritaet TEXT NOT NULL DEFAULT 'normal' CHECK (prioritaet IN ('normal','hoch')),
  faellig TEXT,
  zurueckgestellt_bis TEXT,
  link TEXT,
  quelle TEXT NOT NULL DEFAULT 'manuell',
  iv_anzahl INTEGER,
  iv_einheit TEXT CHECK (iv_einheit IN ('tage','wochen','monate','jahre')),
  iv_berechnung TEXT CHECK (iv_berechnung IN ('fix_ab_faelligkeit','ab_erledigung')),
  iv_anker TEXT,
  iv_pause_von INTEGER,
  iv_pause_bis INTEGER,
  iv_pausiert INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'offen' CHECK (status IN ('offen','erledigt','geloescht')),
  status_vorher TEXT,
  erledigt_am TEXT,
  geloescht_am TEXT,
  erstellt TEXT NOT NULL,
  geaendert TEXT NOT NULL
);
CREATE INDEX e_status_faellig ON eintraege(status, faellig);
CREATE INDEX e_eltern ON eintraege(eltern_id);
CREATE TABLE erledigungen (
  id INTEGER PRIMARY KEY,
  eintrag_id INTEGER NOT NULL REFERENCES eintraege(id) ON DELETE CASCADE,
  datum TEXT NOT NULL,
  faellig_war TEXT,
  naechster TEXT,
  person_id INTEGER REFERENCES personen(id) ON DELETE SET NULL,
  notiz TEXT NOT NULL DEFAULT '',
  rueckgaengig INTEGER NOT NULL DEFAULT 0,
  erstellt TEXT NOT NULL
);
CREATE INDEX er_eintrag ON erledigungen(eintrag_id, id);
INSERT INTO kategorien(name, farbe, eskalation_tage, sortierung) VALUES
  ('Haus', NULL, 14, 1),
  ('Garten', NULL, 14, 2),
  ('Technik', NULL, 14, 3),
  ('Fahrzeuge', NULL, 14, 4),
  ('Finanzen', NULL, 3, 5),
  ('Gesundheit', NULL, 7, 6),
  ('Sonstiges', NULL, NULL, 7);
)sql",
    // 2: measured values
    R"sql(
ALTER TABLE eintraege ADD COLUMN mess_name TEXT;
ALTER TABLE eintraege ADD COLUMN mess_einheit TEXT;
ALTER TABLE erledigungen ADD COLUMN wert REAL;
)sql",
    // 3: daily limit of a category
    R"sql(
ALTER TABLE kategorien ADD COLUMN tageslimit INTEGER;
)sql",
    // 4: sub-item offsets, templates
    R"sql(
ALTER TABLE eintraege ADD COLUMN abstand_anzahl INTEGER;
ALTER TABLE eintraege ADD COLUMN abstand_einheit TEXT;
CREATE TABLE vorlagen (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  beschreibung TEXT NOT NULL DEFAULT '',
  mitgeliefert INTEGER NOT NULL DEFAULT 0,
  erstellt TEXT NOT NULL
);
CREATE TABLE vorlage_punkte (
  id INTEGER PRIMARY KEY,
  vorlage_id INTEGER NOT NULL REFERENCES vorlagen(id) ON DELETE CASCADE,
  pos INTEGER NOT NULL,
  titel TEXT NOT NULL,
  abstand_anzahl INTEGER,
  abstand_einheit TEXT
);
)sql",
    // 5: shipped templates; a name already taken keeps the user's own template
    R"sql(
INSERT INTO vorlagen(name, beschreibung, mitgeliefert, erstellt)
  SELECT 'Urlaubsreise', 'Termin = Abreise', 1, '2026-11-30'
  WHERE NOT EXISTS (SELECT 1 FROM vorlagen WHERE name = 'Urlaubsreise');
INSERT INTO vorlage_punkte(vorlage_id, pos, titel, abstand_anzahl, abstand_einheit)
  SELECT (SELECT id FROM vorlagen WHERE name = 'Urlaubsreise' AND mitgeliefert = 1), column1, column2, column3, column4 FROM (VALUES
    (0, 'Flug buchen', -6, 'monate'),
    (1, 'Unterkunft buchen', -5, 'monate'),
    (2, 'Reisepass und Visum prüfen', -4, 'monate'),
    (3, 'Mietauto buchen', -3, 'monate'),
    (4, 'Reiseversicherung prüfen', -2, 'monate'),
    (5, 'Flughafenparkplatz buchen', -1, 'monate'),
    (6, 'Betreuung für Haustiere und Pflanzen organisieren', -3, 'wochen'),
    (7, 'Aktivitäten raussuchen', -2, 'wochen'),
    (8, 'Smart Home auf Abwesenheit stellen', -1, 'tage'),
    (9, 'Online einchecken', -1, 'tage'),
    (10, 'Koffer packen', -1, 'tage'),
    (11, 'Fotos sichern und sortieren', 1, 'wochen'),
    (12, 'Fotobuch bestellen', 2, 'wochen'))
  WHERE (SELECT id FROM vorlagen WHERE name = 'Urlaubsreise' AND mitgeliefert = 1) IS NOT NULL;
INSERT INTO vorlagen(name, beschreibung, mitgeliefert, erstellt)
  SELECT 'Umzug', 'Termin = Umzugstag', 1, '2026-11-30'
  WHERE NOT EXISTS (SELECT 1 FROM vorlagen WHERE name = 'Umzug');
INSERT INTO vorlage_punkte(vorlage_id, pos, titel, abstand_anzahl, abstand_einheit)
  SELECT (SELECT id FROM vorlagen WHERE name = 'Umzug' AND mitgeliefert = 1), column1, column2, column3, column4 FROM (VALUES
    (0, 'Mietvertrag kündigen', -3, 'monate'),
    (1, 'Umzugsfirma oder Transporter buchen', -2, 'monate'),
    (2, 'Urlaub für den Umzug eintragen', -2, 'monate'),
    (3, 'Halteverbot beantragen', -3, 'wochen'),
    (4, 'Kartons besorgen', -3, 'wochen'),
    (5, 'Nachsendeauftrag einrichten', -2, 'wochen'),
    (6, 'Strom, Gas und Internet ummelden', -2, 'wochen'),
    (7, 'Zählerstände ablesen', 0, 'tage'),
    (8, 'Wohnsitz ummelden', 3, 'tage'),
    (9, 'Adresse bei Bank, Versicherungen und Arbeitgeber ändern', 1, 'wochen'),
    (10, 'Kaution zurückfordern', 1, 'monate'))
  WHERE (SELECT id FROM vorlagen WHERE name = 'Umzug' AND mitgeliefert = 1) IS NOT NULL;
INSERT INTO vorlagen(name, beschreibung, mitgeliefert, erstellt)
  SELECT 'Neues Auto', 'Termin = Übergabe', 1, '2026-11-30'
  WHERE NOT EXISTS (SELECT 1 FROM vorlagen WHERE name = 'Neues Auto');
INSERT INTO vorlage_punkte(vorlage_id, pos, titel, abstand_anzahl, abstand_einheit)
  SELECT (SELECT id FROM vorlagen WHERE name = 'Neues Auto' AND mitgeliefert = 1), column1, column2, column3, column4 FROM (VALUES
    (0, 'Versicherung abschließen', -2, 'wochen'),
    (1, 'Zulassung und Kennzeichen', -1, 'wochen'),
    (2, 'Zweiten Reifensatz klären', -1, 'wochen'),
    (3, 'Altes Auto verkaufen oder abmelden', 1, 'wochen'),
    (4, 'Mautvignette und Parkpickerl übertragen', 1, 'wochen'),
    (5, 'Erstes Service vormerken', 11, 'monate'))
  WHERE (SELECT id FROM vorlagen WHERE name = 'Neues Auto' AND mitgeliefert = 1) IS NOT NULL;
INSERT INTO vorlagen(name, beschreibung, mitgeliefert, erstellt)
  SELECT 'Geburtstagsfeier', 'Termin = Feier', 1, '2026-11-30'
  WHERE NOT EXISTS (SELECT 1 FROM vorlagen WHERE name = 'Geburtstagsfeier');
INSERT INTO vorlage_punkte(vorlage_id, pos, titel, abstand_anzahl, abstand_einheit)
  SELECT (SELECT id FROM vorlagen WHERE name = 'Geburtstagsfeier' AND mitgeliefert = 1), column1, column2, column3, column4 FROM (VALUES
    (0, 'Ort reservieren', -6, 'wochen'),
    (1, 'Gäste einladen', -4, 'wochen'),
    (2, 'Torte bestellen', -1, 'wochen'),
    (3, 'Einkaufen', -2, 'tage'),
    (4, 'Dekorieren', -1, 'tage'),
    (5, 'Fotos an die Gäste schicken', 3, 'tage'))
  WHERE (SELECT id FROM vorlagen WHERE name = 'Geburtstagsfeier' AND mitgeliefert = 1) IS NOT NULL;
INSERT INTO vorlagen(name, beschreibung, mitgeliefert, erstellt)
  SELECT 'Garten winterfest', 'Termin = erster Frost (ungefähr)', 1, '2026-11-30'
  WHERE NOT EXISTS (SELECT 1 FROM vorlagen WHERE name = 'Garten winterfest');
INSERT INTO vorlage_punkte(vorlage_id, pos, titel, abstand_anzahl, abstand_einheit)
  SELECT (SELECT id FROM vorlagen WHERE name = 'Garten winterfest' AND mitgeliefert = 1), column1, column2, column3, column4 FROM (VALUES
    (0, 'Gartenmöbel einlagern', -3, 'wochen'),
    (1, 'Rasen ein letztes Mal mähen', -2, 'wochen'),
    (2, 'Außenwasser abdrehen und Leitungen entleeren', -1, 'wochen'),
    (3, 'Bewässerung und Pumpen winterfest machen', -1, 'wochen'),
    (4, 'Empfindliche Pflanzen einwintern', -1, 'wochen'),
    (5, 'Rasenmäher reinigen und einlagern', 1, 'wochen'))
  WHERE (SELECT id FROM vorlagen WHERE name = 'Garten winterfest' AND mitgeliefert = 1) IS NOT NULL;
INSERT INTO vorlagen(name, beschreibung, mitgeliefert, erstellt)
  SELECT 'Garten Saisonstart', 'Termin = Saisonbeginn', 1, '2026-11-30'
  WHERE NOT EXISTS (SELECT 1 FROM vorlagen WHERE name = 'Garten Saisonstart');
INSERT INTO vorlage_punkte(vorlage_id, pos, titel, abstand_anzahl, abstand_einheit)
  SELECT (SELECT id FROM vorlagen WHERE name = 'Garten Saisonstart' AND mitgeliefert = 1), column1, column2, column3, column4 FROM (VALUES
    (0, 'Rasenmäher-Service', -1, 'monate'),
    (1, 'Hochbeete vorbereiten', -2, 'wochen'),
    (2, 'Außenwasser aufdrehen, Leitungen prüfen', 0, 'tage'),
    (3, 'Bewässerung in Betrieb nehmen', 0, 'tage'),
    (4, 'Gartenmöbel aufstellen', 1, 'wochen'),
    (5, 'Rasen vertikutieren und düngen', 2, 'wochen'))
  WHERE (SELECT id FROM vorlagen WHERE name = 'Garten Saisonstart' AND mitgeliefert = 1) IS NOT NULL;
)sql",
    // 6: order tracking
    R"sql(
ALTER TABLE eintraege ADD COLUMN bestellung TEXT;
)sql",
    // 7: sync: device meta, tombstones, uids, stamps and triggers
    R"sql(
CREATE TABLE sync_meta (schluessel TEXT PRIMARY KEY, wert TEXT NOT NULL);
INSERT INTO sync_meta(schluessel, wert) VALUES('geraet', lower(hex(randomblob(6))));
INSERT INTO sync_meta(schluessel, wert) VALUES('anwenden', '0');
CREATE TABLE sync_geloescht (uid TEXT PRIMARY KEY, tabelle TEXT NOT NULL, stand TEXT NOT NULL);
ALTER TABLE personen ADD COLUMN uid TEXT;
ALTER TABLE personen ADD COLUMN sync_stand TEXT NOT NULL DEFAULT '0';
UPDATE personen SET sync_stand = CASE WHEN EXISTS(SELECT 1 FROM eintraege) THEN '1' ELSE '0' END;
UPDATE personen SET uid = CASE WHEN id = (SELECT min(x.id) FROM personen x WHERE lower(x.name) = lower(personen.name)) THEN 'person:' || lower(name) ELSE lower(hex(randomblob(16))) END;
CREATE UNIQUE INDEX personen_uid ON personen(uid);
CREATE TRIGGER personen_sync_neu AFTER INSERT ON personen WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE personen SET uid = coalesce(NEW.uid, CASE WHEN EXISTS(SELECT 1 FROM personen x WHERE x.uid = 'person:' || lower(NEW.name)) THEN lower(hex(randomblob(16))) ELSE 'person:' || lower(NEW.name) END), sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.id;
END;
CREATE TRIGGER personen_sync_aend AFTER UPDATE ON personen WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE personen SET sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.id;
END;
CREATE TRIGGER personen_sync_weg AFTER DELETE ON personen WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0' AND OLD.uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO sync_geloescht(uid, tabelle, stand) VALUES(OLD.uid, 'personen', (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')));
END;
ALTER TABLE kategorien ADD COLUMN uid TEXT;
ALTER TABLE kategorien ADD COLUMN sync_stand TEXT NOT NULL DEFAULT '0';
UPDATE kategorien SET sync_stand = CASE WHEN EXISTS(SELECT 1 FROM eintraege) THEN '1' ELSE '0' END;
UPDATE kategorien SET uid = CASE WHEN id = (SELECT min(x.id) FROM kategorien x WHERE lower(x.name) = lower(kategorien.name)) THEN 'kat:' || lower(name) ELSE lower(hex(randomblob(16))) END;
CREATE UNIQUE INDEX kategorien_uid ON kategorien(uid);
CREATE TRIGGER kategorien_sync_neu AFTER INSERT ON kategorien WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE kategorien SET uid = coalesce(NEW.uid, CASE WHEN EXISTS(SELECT 1 FROM kategorien x WHERE x.uid = 'kat:' || lower(NEW.name)) THEN lower(hex(randomblob(16))) ELSE 'kat:' || lower(NEW.name) END), sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.id;
END;
CREATE TRIGGER kategorien_sync_aend AFTER UPDATE ON kategorien WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE kategorien SET sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.id;
END;
CREATE TRIGGER kategorien_sync_weg AFTER DELETE ON kategorien WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0' AND OLD.uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO sync_geloescht(uid, tabelle, stand) VALUES(OLD.uid, 'kategorien', (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')));
END;
ALTER TABLE vorlagen ADD COLUMN uid TEXT;
ALTER TABLE vorlagen ADD COLUMN sync_stand TEXT NOT NULL DEFAULT '0';
UPDATE vorlagen SET sync_stand = CASE WHEN EXISTS(SELECT 1 FROM eintraege) THEN '1' ELSE '0' END;
UPDATE vorlagen SET uid = CASE WHEN id = (SELECT min(x.id) FROM vorlagen x WHERE lower(x.name) = lower(vorlagen.name)) THEN 'vorlage:' || lower(name) ELSE lower(hex(randomblob(16))) END;
CREATE UNIQUE INDEX vorlagen_uid ON vorlagen(uid);
CREATE TRIGGER vorlagen_sync_neu AFTER INSERT ON vorlagen WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE vorlagen SET uid = coalesce(NEW.uid, CASE WHEN EXISTS(SELECT 1 FROM vorlagen x WHERE x.uid = 'vorlage:' || lower(NEW.name)) THEN lower(hex(randomblob(16))) ELSE 'vorlage:' || lower(NEW.name) END), sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.id;
END;
CREATE TRIGGER vorlagen_sync_aend AFTER UPDATE ON vorlagen WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE vorlagen SET sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.id;
END;
CREATE TRIGGER vorlagen_sync_weg AFTER DELETE ON vorlagen WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0' AND OLD.uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO sync_geloescht(uid, tabelle, stand) VALUES(OLD.uid, 'vorlagen', (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')));
END;
ALTER TABLE eintraege ADD COLUMN sync_stand TEXT NOT NULL DEFAULT '0';
UPDATE eintraege SET sync_stand = CASE WHEN EXISTS(SELECT 1 FROM eintraege) THEN '1' ELSE '0' END;
CREATE TRIGGER eintraege_sync_neu AFTER INSERT ON eintraege WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE eintraege SET uid = coalesce(NEW.uid, lower(hex(randomblob(16)))), sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.id;
END;
CREATE TRIGGER eintraege_sync_aend AFTER UPDATE ON eintraege WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE eintraege SET sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.id;
END;
CREATE TRIGGER eintraege_sync_weg AFTER DELETE ON eintraege WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0' AND OLD.uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO sync_geloescht(uid, tabelle, stand) VALUES(OLD.uid, 'eintraege', (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')));
END;
ALTER TABLE erledigungen ADD COLUMN uid TEXT;
ALTER TABLE erledigungen ADD COLUMN sync_stand TEXT NOT NULL DEFAULT '0';
UPDATE erledigungen SET sync_stand = CASE WHEN EXISTS(SELECT 1 FROM eintraege) THEN '1' ELSE '0' END;
UPDATE erledigungen SET uid = lower(hex(randomblob(16)));
CREATE UNIQUE INDEX erledigungen_uid ON erledigungen(uid);
CREATE TRIGGER erledigungen_sync_neu AFTER INSERT ON erledigungen WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE erledigungen SET uid = coalesce(NEW.uid, lower(hex(randomblob(16)))), sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.id;
END;
CREATE TRIGGER erledigungen_sync_aend AFTER UPDATE ON erledigungen WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE erledigungen SET sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.id;
END;
CREATE TRIGGER erledigungen_sync_weg AFTER DELETE ON erledigungen WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0' AND OLD.uid IS NOT NULL
BEGIN
  INSERT OR REPLACE INTO sync_geloescht(uid, tabelle, stand) VALUES(OLD.uid, 'erledigungen', (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')));
END;
CREATE TRIGGER vorlage_punkte_sync_insert AFTER INSERT ON vorlage_punkte WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE vorlagen SET sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.vorlage_id;
END;
CREATE TRIGGER vorlage_punkte_sync_update AFTER UPDATE ON vorlage_punkte WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE vorlagen SET sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = NEW.vorlage_id;
END;
CREATE TRIGGER vorlage_punkte_sync_delete AFTER DELETE ON vorlage_punkte WHEN (SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0'
BEGIN
  UPDATE vorlagen SET sync_stand = (strftime('%Y%m%d%H%M%S', 'now') || substr(strftime('%f', 'now'), 4, 3) || '-' || (SELECT wert FROM sync_meta WHERE schluessel = 'geraet')) WHERE id = OLD.vorlage_id;
END;
)sql",
    // 8: category and priority of templates
    R"sql(
ALTER TABLE vorlagen ADD COLUMN kategorie_id INTEGER REFERENCES kategorien(id) ON DELETE SET NULL;
ALTER TABLE vorlagen ADD COLUMN prioritaet TEXT NOT NULL DEFAULT 'normal';
)sql",
};

}  // namespace kh_server::db
