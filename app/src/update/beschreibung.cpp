/*
 * Parses the release description from the update endpoint and decides whether it offers an update.
 * The JSON's "version" is turned into numbers by version_lesen and compared with the running
 * version by neuer. Only for a newer version are the notes and this platform's entry read into an
 * Angebot. Each malformed part fails with a text built by unlesbar; a missing platform entry gets
 * its own German text.
 */
#include "update/beschreibung.h"

#include <sys/utsname.h>

#include <charconv>

#include "gemeinsam/json.h"

namespace kh_app::update {

namespace {

using kh_core::fehlschlag;
using kh_core::json::Wert;

std::string unlesbar(std::string_view warum) {
  return "Could not fetch a valid release JSON from the remote (" + std::string(warum) + ")";
}

// Null both for a missing member and for one that is not a string, so callers treat the two alike.
const Wert* text_feld(const Wert& objekt, const char* name) {
  auto it = objekt.find(name);
  return it != objekt.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

std::optional<std::vector<unsigned long>> version_lesen(std::string_view text) {
  std::vector<unsigned long> teile;
  while (true) {
    const auto punkt = text.find('.');
    const std::string_view teil = text.substr(0, punkt);
    unsigned long zahl = 0;
    // from_chars accepts no sign or blank and fails beyond unsigned long, and `ende` must reach
    // the part's end: "1.2a" stops at 'a' and "1..2" yields an empty part, so both give none.
    auto [ende, fehler] = std::from_chars(teil.data(), teil.data() + teil.size(), zahl);
    if (teil.empty() || fehler != std::errc() || ende != teil.data() + teil.size())
      return std::nullopt;
    teile.push_back(zahl);
    if (punkt == std::string_view::npos) return teile;
    text.remove_prefix(punkt + 1);
  }
}

// The first differing part decides: {1,10} against {1,9,5} is newer at the second part, while
// {1,2} against {1,2,0} never differs and so is not newer.
bool neuer(const std::vector<unsigned long>& angeboten, const std::vector<unsigned long>& laufend) {
  for (std::size_t i = 0; i < std::max(angeboten.size(), laufend.size()); ++i) {
    const unsigned long a = i < angeboten.size() ? angeboten[i] : 0;
    const unsigned long l = i < laufend.size() ? laufend[i] : 0;
    if (a != l) return a > l;
  }
  return false;
}

std::string plattform() {
  utsname u{};
  if (::uname(&u) != 0) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

kh_core::Ergebnis<std::optional<Angebot>, std::string> beschreibung_lesen(
    std::string_view json, std::string_view laufend, std::string_view plattform) {
  auto wert = kh_core::json::parsen(json);
  if (!wert) return fehlschlag(unlesbar(wert.fehler().text()));
  const Wert& w = *wert;
  if (!w.is_object()) return fehlschlag(unlesbar("not an object"));
  const Wert* version = text_feld(w, "version");
  auto angeboten = version ? version_lesen(version->get_ref<const std::string&>()) : std::nullopt;
  if (!angeboten) return fehlschlag(unlesbar("version"));
  // When the running version itself cannot be read, `lauf` is none and any readable offered
  // version counts as an update.
  auto lauf = version_lesen(laufend);
  if (lauf && !neuer(*angeboten, *lauf)) return std::optional<Angebot>();

  Angebot a;
  a.version = version->get<std::string>();
  if (auto n = w.find("notes"); n != w.end() && !n->is_null()) {
    if (!n->is_string()) return fehlschlag(unlesbar("notes"));
    a.notizen = n->get<std::string>();
  }
  auto plattformen = w.find("platforms");
  if (plattformen == w.end() || !plattformen->is_object()) return fehlschlag(unlesbar("platforms"));
  auto eintrag = plattformen->find(std::string(plattform));
  if (eintrag == plattformen->end() || !eintrag->is_object())
    return fehlschlag("Das Update gibt es nicht für diese Plattform (" + std::string(plattform) +
                      ").");
  const Wert* url = text_feld(*eintrag, "url");
  const Wert* signatur = text_feld(*eintrag, "signature");
  if (!url || !signatur) return fehlschlag(unlesbar("platform entry"));
  a.url = url->get<std::string>();
  a.signatur = signatur->get<std::string>();
  return std::optional<Angebot>(std::move(a));
}

}  // namespace kh_app::update
