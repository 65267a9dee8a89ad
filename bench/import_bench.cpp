// Preview reading of large import files: CSV, calendar and Evernote texts of 10 and 20 MiB,
// generated here. Reports throughput; the two sizes show whether time grows linearly. The CSV is
// also read by the CSV reader alone, without the look at what the file is (UTF-16, spreadsheet,
// PDF, JSON, no text): the floor that look must stay close to.
#include <benchmark/benchmark.h>

#include <string>

#include "gemeinsam/datum.h"
#include "import/csv.h"
#include "import/lesen.h"

namespace {

// Sizes are given in MiB via state.range(0).
constexpr std::size_t kMiB = 1024 * 1024;
// The store refuses previews above 5,000 rows; it asks the reader to keep one more than that.
constexpr std::size_t kVorschauLimit = 5001;

// Appends whole rows until the text reaches groesse, so it can end up to one row longer. Rows
// cycle through three interval forms and mark every seventh priority hoch; the quoted note
// contains a semicolon, which is the delimiter.
std::string csv_text(std::size_t groesse) {
  // Starts with three fixed bytes before the header row; BM_CsvOhnePruefung skips exactly those.
  std::string t = "\xEF\xBB\xBF" "Aufgabe;Bereich;Intervall;Zuletzt erledigt;Priorität;Notiz;Zuständig\r\n";
  for (std::size_t i = 0; t.size() < groesse; ++i) {
    t += "Heizung entlüften " + std::to_string(i) + ";Haus;" +
         (i % 3 == 0 ? "jährlich" : i % 3 == 1 ? "alle 3 Monate" : "") + ";15.10.2023;" +
         (i % 7 == 0 ? "hoch" : "") + ";\"vor dem Winter; alle Räume\";Ana\r\n";
  }
  return t;
}

std::string ics_text(std::size_t groesse) {
  std::string t = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//DE\r\n";
  for (std::size_t i = 0; t.size() < groesse; ++i) {
    // Each event has a folded SUMMARY line (CRLF followed by a space continues it), an escaped
    // comma, semicolon and newline in DESCRIPTION, a recurrence rule and an alarm.
    t += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) +
         "@bench\r\nDTSTART;TZID=Europe/Berlin:20240115T090000\r\n"
         "SUMMARY:Zähler ablesen und die Werte in die Tabelle der Hausverwaltung eintra\r\n gen " +
         std::to_string(i) +
         "\r\nDESCRIPTION:Strom\\, Gas\\; Wasser\\nim Keller\r\nRRULE:FREQ=MONTHLY;INTERVAL=1\r\n"
         "CATEGORIES:Haus,Zähler\r\nBEGIN:VALARM\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Alarm\r\n"
         "END:VALARM\r\nEND:VEVENT\r\n";
  }
  return t + "END:VCALENDAR\r\n";
}

std::string enex_text(std::size_t groesse) {
  std::string t =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-export SYSTEM "
      "\"http://xml.evernote.com/pub/evernote-export4.dtd\">\n<en-export>\n";
  for (std::size_t i = 0; t.size() < groesse; ++i) {
    // Each note carries XML entities, a CDATA body with checked and open to-dos, and a task with a
    // due date and a recurrence.
    t += "<note><title>Garten &amp; Hof " + std::to_string(i) +
         "</title><tag>Draußen</tag><note-attributes><reminder-time>20240701T080000Z"
         "</reminder-time><source-url>https://example.org/</source-url></note-attributes>"
         "<content><![CDATA[<en-note><div>Hecke schneiden &lt;sorgfältig&gt;</div>"
         "<div><en-todo checked=\"true\"/>Schere</div><div><en-todo/>Handschuhe</div>"
         "</en-note>]]></content><task><title>Rasen düngen</title><taskFlag>true</taskFlag>"
         "<dueDate>20240301T090000Z</dueDate><recurrence>FREQ=MONTHLY;INTERVAL=2</recurrence>"
         "</task></note>\n";
  }
  return t + "</en-export>\n";
}

void lesen(benchmark::State& state, std::string (*erzeugen)(std::size_t), const char* name) {
  // The text is built once, outside the timed loop.
  const std::string text = erzeugen(static_cast<std::size_t>(state.range(0)) * kMiB);
  const kh_core::Datum heute = *kh_core::Datum::aus(2024, 6, 10);
  std::size_t zeilen = 0;
  for (auto _ : state) {
    auto r = kh_core::import::lesen(text, name, heute, kVorschauLimit);
    // Keeps the row count of the last run for the zeilen counter; DoNotOptimize stops the result
    // from being discarded.
    zeilen = r.anzahl;
    benchmark::DoNotOptimize(r);
  }
  // Bytes per iteration times iterations lets the library report throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["zeilen"] = static_cast<double>(zeilen);
}

void BM_Csv(benchmark::State& s) { lesen(s, csv_text, "liste.csv"); }

void BM_CsvOhnePruefung(benchmark::State& state) {
  const std::string text = csv_text(static_cast<std::size_t>(state.range(0)) * kMiB);
  const kh_core::Datum heute = *kh_core::Datum::aus(2024, 6, 10);
  std::size_t zeilen = 0;
  for (auto _ : state) {
    // Calls the CSV reader directly, past the three leading bytes, bypassing the format check that
    // lesen does first.
    auto r = kh_core::import::csv_lesen(std::string_view(text).substr(3), heute, kVorschauLimit);
    zeilen = r.anzahl;
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["zeilen"] = static_cast<double>(zeilen);
}
void BM_Ics(benchmark::State& s) { lesen(s, ics_text, "kalender.ics"); }
void BM_Enex(benchmark::State& s) { lesen(s, enex_text, "export.enex"); }

// Each size is reported in milliseconds.
BENCHMARK(BM_Csv)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvOhnePruefung)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ics)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enex)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
