// The last list answers, kept as text: a list read again while the database has not changed is
// answered from here without reading and sorting thousands of rows under the connection lock.
//
// A kept answer belongs to one connection, one filter, one day and one state of the database
// (db::Datenstand, read under the connection lock before the rows the answer is made of). Any
// change, from this process or another, makes the state differ, so a kept answer is never older
// than the data. Safe from
// any thread; the stored texts are shared, never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "http/teiltext.h"
#include "laufzeit/zelle.h"
#include "store/liste.h"

namespace kh_server {

using db::Datenstand;

class ListenSpeicher {
 public:
  using Text = std::shared_ptr<const Teiltext>;

  // The kept answer for exactly this connection, filter, day and state, or nullptr.
  Text suchen(const std::shared_ptr<Gesperrt<db::Verbindung>>& verbindung,
              const store::Filter& filter, kh_core::Datum heute, const Datenstand& stand);
  // Keeps `text` as the answer for these inputs (the oldest of a few kept answers goes).
  void ablegen(const std::shared_ptr<Gesperrt<db::Verbindung>>& verbindung,
               const store::Filter& filter, kh_core::Datum heute, const Datenstand& stand,
               Text text);
  // Lets every kept answer go (while the server is idle, to give the memory back).
  void leeren();
  // How many answers are kept.
  std::size_t anzahl();

  // The one store of the process.
  static ListenSpeicher& prozess();

 private:
  struct Platz {
    std::weak_ptr<Gesperrt<db::Verbindung>> verbindung;
    store::Filter filter;
    kh_core::Datum heute;
    Datenstand stand;
    Text text;
  };
  static constexpr std::size_t PLAETZE = 4;

  Gesperrt<std::vector<Platz>> plaetze_;  // newest last
};

}  // namespace kh_server
