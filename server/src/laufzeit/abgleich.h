// The sync thread as the server starts it: the wake-up end of its queue and its start. The
// records it shares with the server (location, status, device card) are the sync layer's.
#pragma once

#include <functional>
#include <memory>

#include "db/verbindung.h"
#include "laufzeit/zelle.h"
#include "sync/zustand.h"

namespace kh_server {

namespace sync {
// Sending end of the sync thread's wake-up queue: calling it sends one empty message and never
// blocks; a thread that has ended makes it do nothing. When every copy is gone the queue counts
// as disconnected and the thread ends after its current iteration.
using Wecker = std::function<void()>;
}  // namespace sync

// Starts the one detached sync thread for `ort` and returns the sending end of its queue. The
// thread takes `verbindung` for each whole run and writes its result into `status` under its
// mutex with status_zurueckschreiben(); it never holds both locks at once.
sync::Wecker abgleich_starten(sync::Ort ort, std::shared_ptr<Gesperrt<db::Verbindung>> verbindung,
                              std::shared_ptr<Gesperrt<sync::Zustand>> status);

// Writes a run's status `lauf`, which started as a copy of `vorher`, into the shared status
// `jetzt`. The run's own facts (device id, folder, last run, error, count, the cards) are the
// thread's alone and always written. `ein`, `aktiv`, `hinweis` and `name` are also set by the
// sync route: one that no longer holds what the run started from was changed while the run went
// on, which is newer than what the run read, and is kept (a kept name also names the own card).
void status_zurueckschreiben(const sync::Zustand& vorher, sync::Zustand lauf, sync::Zustand& jetzt);

}  // namespace kh_server
