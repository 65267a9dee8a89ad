#include "fenster/fenster.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "fenster/darstellung.h"
#include "fenster/fehlerseite.h"
#include "fenster/gobjekt.h"
#include "fenster/neues_fenster.h"
#include "fenster/startskript.h"
#include "fensterzustand/fensterzustand.h"
#include "menue/menue.h"
#include "update/version.h"

namespace kh_app {

namespace {

// The module does not link the process side (prozess/umgebung.h), so it reads its own.
std::optional<std::string_view> variable(const char* name) {
  const char* wert = std::getenv(name);
  if (!wert) return std::nullopt;
  return std::string_view(wert);
}

// What the page's save at an end found.
struct Sicherung {
  enum class Art { Nichts, Gespeichert, Verweigert, KeineAntwort };
  Art art = Art::Nichts;
  std::string grund;  // why the save was refused or not confirmed
  std::string text;   // what was refused (the fields as the page sent them)
};

// The window and what is remembered of it while it lives.
struct Hauptfenster {
  GtkWindow* fenster = nullptr;
  GtkWidget* leiste = nullptr;  // the menu bar
  WebKitWebView* ansicht = nullptr;
  std::optional<std::filesystem::path> zustand_datei;
  FensterZustand zustand;   // the last unmaximized size and position, and the flags
  bool positionen = false;  // the display lets a program place its windows (X11, not Wayland)
  bool endet = false;       // an end is under way: a second close or signal waits for it
  bool signal_kam = false;  // a signal came while a close was under way
  bool verweigert = false;  // a close kept the window open for a refused save, no key since
  GdkRectangle ansicht_groesse{};  // the web view's last size
  guint neu_gestalten = 0;         // the pending look at the page's size after a resize
  unsigned groesse_nummer = 0;     // counts the sizes, so an answer for an older one is dropped
  void (*vor_ende)() = nullptr;
};

std::vector<Rechteck> monitore(GdkDisplay* anzeige) {
  std::vector<Rechteck> alle;
  for (int i = 0; i < gdk_display_get_n_monitors(anzeige); ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(anzeige, i), &r);
    alle.push_back({r.x, r.y, r.width, r.height});
  }
  return alle;
}

// Takes size and position from the window while it is neither maximized nor full screen.
void normale_lage_merken(Hauptfenster& h) {
  if (h.zustand.maximiert || h.zustand.vollbild) return;
  int breite = 0, hoehe = 0;
  gtk_window_get_size(h.fenster, &breite, &hoehe);
  if (breite > 0 && hoehe > 0) {
    h.zustand.breite = breite;
    h.zustand.hoehe = hoehe;
  }
  if (h.positionen) {
    int x = 0, y = 0;
    gtk_window_get_position(h.fenster, &x, &y);
    h.zustand.x = x;
    h.zustand.y = y;
  }
}

gboolean bei_lage(GtkWidget*, GdkEvent*, gpointer daten) {
  normale_lage_merken(*static_cast<Hauptfenster*>(daten));
  return FALSE;
}

gboolean bei_zustand(GtkWidget*, GdkEventWindowState* ereignis, gpointer daten) {
  auto& h = *static_cast<Hauptfenster*>(daten);
  h.zustand.maximiert = ereignis->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  h.zustand.vollbild = ereignis->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

void sichern(Hauptfenster& h) {
  if (!h.fenster) return;  // an end before the window was built
  normale_lage_merken(h);
  if (h.zustand_datei && !zustand_speichern(*h.zustand_datei, h.zustand))
    std::fprintf(stderr, "Fensterzustand: %s ließ sich nicht schreiben.\n",
                 h.zustand_datei->c_str());
}

// An end waits for the keys typed before it as long as the page takes them: on a busy machine the
// page takes keys typed in half a second for several seconds, thousands of fast keys for longer.
// It stops waiting when the page took no key for this long (a hung or gone web process).
constexpr gint64 STILLSTAND_MS = 4000;
// Once every key is in, the time the page's save itself may take (one request to this process).
constexpr gint64 SPEICHERN_FRIST_MS = 5000;
// How long one question waits in the page for the mark before it tells how many keys came.
constexpr double NACHFRAGE_MS = 250;

// The key sent behind the keys typed before an end, as a mark: the web view hands keys to the page
// one at a time, each once the one before is handled, so when the page sees the mark every key
// before it has reached its field. No keyboard has it: the page sees a key without name or code
// ("Unidentified"), and acts on no such key.
constexpr guint MARKE_TASTE = GDK_KEY_F35;

// Makes the page wait for the mark (before it is sent: the page may see it at once) and count the
// keys that come before it. False when the page has no save of its own (the error page).
constexpr const char* MARKE_SKRIPT = R"js(
if (typeof window.merivoSichern !== 'function') return false;
const z = { tasten: 0, marke: false };
z.da = new Promise((da) => {
  const marke = (ev) => {
    if (ev.key !== 'Unidentified' || ev.code !== 'Unidentified') {
      if (ev.type === 'keydown') z.tasten++;
      return;
    }
    ev.preventDefault();
    ev.stopImmediatePropagation();
    if (ev.type === 'keydown') {
      z.marke = true;
      da();
    } else {
      removeEventListener('keydown', marke, true);
      removeEventListener('keyup', marke, true);
    }
  };
  addEventListener('keydown', marke, true);
  addEventListener('keyup', marke, true);
});
window.__merivoMarke = z;
return true;
)js";

// Waits up to `warten` ms for the mark, then answers whether it came and how many keys came
// before it so far: { marke, tasten }.
constexpr const char* WARTE_SKRIPT = R"js(
const z = window.__merivoMarke;
if (!z.marke) await Promise.race([z.da, new Promise((weiter) => setTimeout(weiter, warten))]);
return { marke: z.marke, tasten: z.tasten };
)js";

// Has the page save what is being edited and answers what its save found: { gesendet, fehler,
// text } (see the page's `merivoSichern`).
constexpr const char* SICHERN_SKRIPT = "return await window.merivoSichern();";

// The last time an end under way saw the page take a key (monotonic µs): an update restart waits
// for the main thread as long as the page goes on.
std::atomic<gint64> lebenszeichen{0};

// An answer of the page; none when the time ran out. A failing script answers undefined.
using SeitenWert = std::optional<GObjekt<JSCValue>>;

// Runs `skript` as the body of an async function in the page (with `argumente`, a GVariant
// dictionary or nullptr) and runs the main loop until its answer, or until `frist` (a monotonic
// time) has passed.
SeitenWert seite_fragen(Hauptfenster& h, const char* skript, GVariant* argumente, gint64 frist) {
  struct Antwort {
    bool fertig = false;
    GObjekt<JSCValue> wert;
  };
  auto antwort = std::make_shared<Antwort>();
  auto abbruch = GObjekt<GCancellable>::uebernehmen(g_cancellable_new());
  webkit_web_view_call_async_javascript_function(
      h.ansicht, skript, -1, argumente, nullptr, nullptr, abbruch.get(),
      +[](GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
        std::unique_ptr<std::shared_ptr<Antwort>> a(static_cast<std::shared_ptr<Antwort>*>(daten));
        GFehler fehler;
        (*a)->wert = GObjekt<JSCValue>::uebernehmen(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(quelle), ergebnis, fehler.ziel()));
        (*a)->fertig = true;
      },
      new std::shared_ptr<Antwort>(antwort));
  bool abgelaufen = false;
  const gint64 rest_ms = std::max<gint64>(0, (frist - g_get_monotonic_time()) / 1000);
  const guint uhr = g_timeout_add(
      static_cast<guint>(rest_ms),
      +[](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
      },
      &abgelaufen);
  while (!antwort->fertig && !abgelaufen) g_main_context_iteration(nullptr, TRUE);
  if (abgelaufen) {
    g_cancellable_cancel(abbruch.get());
    return std::nullopt;
  }
  g_source_remove(uhr);
  return std::move(antwort->wert);
}

bool wahr(JSCValue* objekt, const char* name) {
  if (!objekt || !jsc_value_is_object(objekt)) return false;
  auto wert = GObjekt<JSCValue>::uebernehmen(jsc_value_object_get_property(objekt, name));
  return wert && jsc_value_to_boolean(wert.get());
}

double zahl(JSCValue* objekt, const char* name) {
  if (!objekt || !jsc_value_is_object(objekt)) return 0;
  auto wert = GObjekt<JSCValue>::uebernehmen(jsc_value_object_get_property(objekt, name));
  return wert && jsc_value_is_number(wert.get()) ? jsc_value_to_double(wert.get()) : 0;
}

std::string text(JSCValue* objekt, const char* name) {
  if (!objekt || !jsc_value_is_object(objekt)) return "";
  auto wert = GObjekt<JSCValue>::uebernehmen(jsc_value_object_get_property(objekt, name));
  if (!wert || !jsc_value_is_string(wert.get())) return "";
  char* t = jsc_value_to_string(wert.get());
  std::string ergebnis = t ? t : "";
  g_free(t);
  return ergebnis;
}

// Puts the mark behind every key the web view has been given. Sent to the view itself, past the
// window's shortcuts.
void marke_senden(Hauptfenster& h) {
  GdkWindow* ziel = gtk_widget_get_window(GTK_WIDGET(h.ansicht));
  if (!ziel) return;
  GdkSeat* sitz = gdk_display_get_default_seat(gdk_window_get_display(ziel));
  GdkDevice* tastatur = sitz ? gdk_seat_get_keyboard(sitz) : nullptr;
  for (GdkEventType art : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(art);
    e->key.window = GDK_WINDOW(g_object_ref(ziel));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = MARKE_TASTE;
    e->key.string = g_strdup("");
    if (tastatur) gdk_event_set_device(e, tastatur);
    gtk_widget_event(GTK_WIDGET(h.ansicht), e);
    gdk_event_free(e);
  }
}

void bei_ereignis(GdkEvent* ereignis, gpointer daten);

// Takes in every event the display has for the program (keys typed just before a signal came, or
// behind the closing key) and hands it on, so those keys have been given to the web view. Only
// the display's events: drawing keeps adding work of its own while the page animates.
void anstehendes_annehmen(Hauptfenster& h) {
  gdk_display_sync(gdk_display_get_default());
  const gint64 bis = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (gdk_events_pending() && g_get_monotonic_time() < bis) {
    GdkEvent* e = gdk_event_get();
    if (!e) break;
    bei_ereignis(e, &h);
    gdk_event_free(e);
  }
}

// Waits until the page has seen the mark, as long as it goes on taking keys; false when it took
// none for STILLSTAND_MS or stopped answering.
bool marke_abwarten(Hauptfenster& h) {
  gint64 fortschritt = g_get_monotonic_time();
  double tasten = 0;
  for (;;) {
    GVariantDict argumente;
    g_variant_dict_init(&argumente, nullptr);
    g_variant_dict_insert(&argumente, "warten", "d", NACHFRAGE_MS);
    auto antwort = seite_fragen(h, WARTE_SKRIPT, g_variant_dict_end(&argumente),
                                fortschritt + STILLSTAND_MS * 1000);
    if (!antwort || !*antwort) return false;
    if (wahr(antwort->get(), "marke")) return true;
    const gint64 jetzt = g_get_monotonic_time();
    if (const double n = zahl(antwort->get(), "tasten"); n != tasten) {
      tasten = n;
      fortschritt = jetzt;
      lebenszeichen = jetzt;
    } else if (jetzt - fortschritt >= STILLSTAND_MS * 1000) {
      return false;
    }
  }
}

// Asks the page to save what is being edited and waits until that save has been answered. Keys
// typed just before the end may still be on their way: first the display's queue is taken in, so
// every key typed before the end has been given to the web view; then the mark goes behind them,
// and the page saves once it has seen the mark, or once it stopped taking keys.
Sicherung seite_sichern(Hauptfenster& h) {
  if (!h.ansicht) return {};
  lebenszeichen = g_get_monotonic_time();
  anstehendes_annehmen(h);
  auto bereit =
      seite_fragen(h, MARKE_SKRIPT, nullptr, g_get_monotonic_time() + STILLSTAND_MS * 1000);
  if (!bereit) return {Sicherung::Art::KeineAntwort, "Die Seite antwortete nicht.", ""};
  if (!*bereit || !jsc_value_to_boolean(bereit->get())) return {};
  marke_senden(h);
  if (!marke_abwarten(h)) spdlog::warn("Beim Beenden kamen nicht alle Tasten bei der Seite an.");
  lebenszeichen = g_get_monotonic_time();
  auto antwort =
      seite_fragen(h, SICHERN_SKRIPT, nullptr, g_get_monotonic_time() + SPEICHERN_FRIST_MS * 1000);
  if (!antwort || !*antwort)
    return {Sicherung::Art::KeineAntwort, "Die Seite hat ihr Speichern nicht rechtzeitig bestätigt.",
            ""};
  JSCValue* ergebnis = antwort->get();
  const std::string grund = text(ergebnis, "fehler");
  if (!grund.empty()) return {Sicherung::Art::Verweigert, grund, text(ergebnis, "text")};
  return {wahr(ergebnis, "gesendet") ? Sicherung::Art::Gespeichert : Sicherung::Art::Nichts, "", ""};
}

// A save that was refused or not confirmed at an end that goes on: what was lost, in the log.
void verlust_melden(const Sicherung& s) {
  if (s.art == Sicherung::Art::Verweigert)
    spdlog::error("Beim Beenden nicht gespeichert ({}): {}", s.grund, s.text);
  else if (s.art == Sicherung::Art::KeineAntwort)
    spdlog::error("Beim Beenden nicht gespeichert: {}", s.grund);
}

// What every end does before the process ends or is replaced: the page's edits, then the
// window state. What the page's save found.
Sicherung vor_dem_ende(Hauptfenster& h) {
  Sicherung s = seite_sichern(h);
  sichern(h);
  return s;
}

// The process ends without static destructors: the server threads still run. `vor_ende` closes
// the database first.
[[noreturn]] void prozess_beenden(const Hauptfenster& h) {
  if (h.vor_ende) h.vor_ende();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

// Every way of closing the window (its close button, Alt+F4, Ctrl+W, Ctrl+Q, the menu) ends up
// here. The window stays until the page has saved; the process then ends. A save the server
// refused keeps the window open, with the page showing why; a close with no key typed since ends
// it, and the loss goes to the log, as it does when a signal came meanwhile.
gboolean bei_schliessen(GtkWidget*, GdkEvent*, gpointer daten) {
  auto& h = *static_cast<Hauptfenster*>(daten);
  if (h.endet) return TRUE;
  h.endet = true;
  const Sicherung s = vor_dem_ende(h);
  if (s.art == Sicherung::Art::Verweigert && !h.verweigert && !h.signal_kam) {
    h.verweigert = true;
    h.endet = false;
    return TRUE;
  }
  verlust_melden(s);
  gtk_main_quit();
  return TRUE;
}

// Closes what covers the window: open menus pop down; with `alles` also dialogs get the answer of
// their close button (which also ends a dialog's own loop) and any other window of the program is
// hidden. Until then their grab would keep the main window from closing.
void offenes_schliessen(Hauptfenster& h, bool alles = true) {
  if (h.leiste) gtk_menu_shell_deactivate(GTK_MENU_SHELL(h.leiste));
  GList* alle = gtk_window_list_toplevels();
  for (GList* e = alle; e; e = e->next) g_object_ref(e->data);  // a response may destroy one
  for (GList* e = alle; e; e = e->next) {
    auto* w = GTK_WINDOW(e->data);
    if (w == h.fenster) continue;
    GtkWidget* inhalt = gtk_bin_get_child(GTK_BIN(w));
    if (inhalt && GTK_IS_MENU_SHELL(inhalt))
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(inhalt));
    else if (alles && GTK_IS_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)))
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
    if (alles && gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL)
      gtk_widget_hide(GTK_WIDGET(w));
  }
  g_list_free_full(alle, g_object_unref);
}

// Every event of the display passes here. GTK drops the window manager's close (its close button,
// Alt+F4, `wmctrl -c`) while a menu holds the input: open menus pop down first, then the close
// takes its usual way. A modal dialog's grab still keeps it out.
void bei_ereignis(GdkEvent* ereignis, gpointer daten) {
  auto& h = *static_cast<Hauptfenster*>(daten);
  if (ereignis->type == GDK_DELETE && h.fenster &&
      ereignis->any.window == gtk_widget_get_window(GTK_WIDGET(h.fenster))) {
    GtkWidget* griff = gtk_window_group_get_current_grab(gtk_window_get_group(h.fenster));
    if (griff && gtk_widget_get_toplevel(griff) != GTK_WIDGET(h.fenster))
      offenes_schliessen(h, false);
  }
  gtk_main_do_event(ereignis);
}

// A key the page is given after a refused save: the user goes on, so a new refusal keeps the
// window open again.
gboolean bei_taste(GtkWidget*, GdkEventKey* ereignis, gpointer daten) {
  if (ereignis->keyval != MARKE_TASTE && !ereignis->is_modifier)
    static_cast<Hauptfenster*>(daten)->verweigert = false;
  return FALSE;
}

// SIGINT, SIGTERM (also at logout) or SIGHUP (the terminal closed): ends the program whatever is
// open, with the page's edits and the window state saved.
gboolean bei_signal(gpointer daten) {
  auto& h = *static_cast<Hauptfenster*>(daten);
  if (h.endet) {
    h.signal_kam = true;
    return G_SOURCE_CONTINUE;
  }
  h.endet = true;
  offenes_schliessen(h);
  verlust_melden(vor_dem_ende(h));
  // A loop of its own (a dialog run by GTK or WebKit) would outlive the quit below; before the
  // main loop runs there is none to quit.
  if (gtk_main_level() != 1) prozess_beenden(h);
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// The program blocks SIGINT, SIGTERM and SIGHUP in every thread from its first moment, so one
// that came during the start is still pending. From here on (before WebKit starts its helper
// processes, which would inherit the blocked mask) this thread takes them: GLib's handler runs,
// and the main context calls bei_signal the next time it runs.
void ende_signale_annehmen() {
  sigset_t signale;
  sigemptyset(&signale);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signale, s);
  pthread_sigmask(SIG_UNBLOCK, &signale, nullptr);
}

// A new size of the web view: WebKit drawing without a GPU lays the page out for the new width but
// may keep its styles for the old one (the wide layout squeezed into a narrow window) for seconds,
// until something else changes. A change of the zoom has the styles taken anew; it is undone at
// once. It is made once the page itself has the view's final size: WebKit hands a size on only
// after the page took the one before, which on a busy machine is long after a drag has rested.
void groesse_pruefen_planen(Hauptfenster& h, guint ms);

// The page's size in view pixels as it answered; restyles when it is the view's size, else looks
// again in a moment.
struct GroessenFrage {
  Hauptfenster* h;
  unsigned nummer;  // the size asked about
};

void bei_seitengroesse(GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
  const std::unique_ptr<GroessenFrage> frage(static_cast<GroessenFrage*>(daten));
  auto wert = GObjekt<JSCValue>::uebernehmen(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(quelle), ergebnis, nullptr));
  Hauptfenster& h = *frage->h;
  if (frage->nummer != h.groesse_nummer || !wert) return;  // a newer size, or no page
  const double zoom = webkit_web_view_get_zoom_level(h.ansicht);
  auto passt = [&](const char* name, int soll) {
    return std::abs(zahl(wert.get(), name) * zoom - soll) <= 1.5;
  };
  if (!passt("b", h.ansicht_groesse.width) || !passt("h", h.ansicht_groesse.height))
    return groesse_pruefen_planen(h, 100);
  webkit_web_view_set_zoom_level(h.ansicht, zoom * 1.001);
  webkit_web_view_set_zoom_level(h.ansicht, zoom);
}

void groesse_pruefen_planen(Hauptfenster& h, guint ms) {
  if (h.neu_gestalten) g_source_remove(h.neu_gestalten);
  h.neu_gestalten = g_timeout_add(
      ms,
      +[](gpointer d) -> gboolean {
        auto& hf = *static_cast<Hauptfenster*>(d);
        hf.neu_gestalten = 0;
        constexpr const char* skript = "({ b: innerWidth, h: innerHeight })";
        webkit_web_view_evaluate_javascript(hf.ansicht, skript, -1, nullptr, nullptr, nullptr,
                                            bei_seitengroesse,
                                            new GroessenFrage{&hf, hf.groesse_nummer});
        return G_SOURCE_REMOVE;
      },
      &h);
}

void bei_groesse(GtkWidget*, GdkRectangle* flaeche, gpointer daten) {
  auto& h = *static_cast<Hauptfenster*>(daten);
  if (flaeche->width == h.ansicht_groesse.width && flaeche->height == h.ansicht_groesse.height)
    return;
  h.ansicht_groesse = *flaeche;
  ++h.groesse_nummer;
  // A drag resizes many times a second: the page is asked once the size has rested a moment.
  groesse_pruefen_planen(h, 50);
}

// The page asks for a new window: never granted; http(s) goes to the browser.
GtkWidget* bei_neuem_fenster(WebKitWebView*, WebKitNavigationAction* aktion, gpointer) {
  WebKitURIRequest* anfrage = webkit_navigation_action_get_request(aktion);
  const char* adresse = anfrage ? webkit_uri_request_get_uri(anfrage) : nullptr;
  if (adresse) neues_fenster_angefragt(adresse);
  return nullptr;
}

WebKitWebView* ansicht_bauen() {
  auto inhalte = GObjekt<WebKitUserContentManager>::uebernehmen(webkit_user_content_manager_new());
  const std::string skript = versionsskript(APP_VERSION);
  WebKitUserScript* start =
      webkit_user_script_new(skript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(inhalte.get(), start);
  webkit_user_script_unref(start);
  // The view takes its own reference to the content manager.
  auto* ansicht = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(inhalte.get()));
  darstellung_waehlen(webkit_web_view_get_settings(ansicht));
  g_signal_connect(ansicht, "create", G_CALLBACK(bei_neuem_fenster), nullptr);
  return ansicht;
}

void fenster_bauen(Hauptfenster& h) {
  h.fenster = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(h.fenster, "Merivo");
  GdkGeometry grenzen{};
  grenzen.min_width = FensterZustand::MIN_BREITE;
  grenzen.min_height = FensterZustand::MIN_HOEHE;
  gtk_window_set_geometry_hints(h.fenster, nullptr, &grenzen, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(h.fenster, h.zustand.breite, h.zustand.hoehe);
  if (h.zustand.x && h.zustand.y) gtk_window_move(h.fenster, *h.zustand.x, *h.zustand.y);
  if (h.zustand.maximiert) gtk_window_maximize(h.fenster);
  if (h.zustand.vollbild) gtk_window_fullscreen(h.fenster);

  h.ansicht = ansicht_bauen();
  GtkWidget* spalte = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  h.leiste = menue({h.fenster, h.ansicht});
  gtk_box_pack_start(GTK_BOX(spalte), h.leiste, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(spalte), GTK_WIDGET(h.ansicht), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(h.fenster), spalte);

  g_signal_connect(h.fenster, "configure-event", G_CALLBACK(bei_lage), &h);
  g_signal_connect(h.ansicht, "size-allocate", G_CALLBACK(bei_groesse), &h);
  g_signal_connect(h.fenster, "window-state-event", G_CALLBACK(bei_zustand), &h);
  g_signal_connect(h.fenster, "delete-event", G_CALLBACK(bei_schliessen), &h);
  g_signal_connect(h.ansicht, "key-press-event", G_CALLBACK(bei_taste), &h);
}

void seite_laden(WebKitWebView* ansicht, const FensterStart& start) {
  if (start.port) {
    const std::string adresse = "http://127.0.0.1:" + std::to_string(*start.port) + "/";
    webkit_web_view_load_uri(ansicht, adresse.c_str());
  } else {
    const std::string seite = fehlerseite(start.grund);
    webkit_web_view_load_html(ansicht, seite.c_str(), nullptr);
  }
}

// Lives until the process ends: the signal handlers point into it. Main thread only.
Hauptfenster h;
std::atomic<bool> fenster_offen{false};

}  // namespace

bool anzeige_oeffnen(int& argc, char**& argv) {
  // The program name, not the file name, names the window class and WebKit's data folders (the
  // page's local storage), so a renamed program file keeps them.
  g_set_prgname("merivo");
  g_set_application_name("Merivo");
  return gtk_init_check(&argc, &argv);
}

void vor_neustart() {
  if (!fenster_offen) return;
  if (g_main_context_is_owner(g_main_context_default())) return verlust_melden(vor_dem_ende(h));
  auto fertig = std::make_shared<std::promise<void>>();
  auto ergebnis = fertig->get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer daten) -> gboolean {
        std::unique_ptr<std::shared_ptr<std::promise<void>>> versprechen(
            static_cast<std::shared_ptr<std::promise<void>>*>(daten));
        verlust_melden(vor_dem_ende(h));
        (*versprechen)->set_value();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<std::promise<void>>(fertig));
  // As long as the page goes on taking keys, then for its save.
  lebenszeichen = g_get_monotonic_time();
  const gint64 grenze_us = (STILLSTAND_MS + SPEICHERN_FRIST_MS + 2000) * 1000;
  while (ergebnis.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (g_get_monotonic_time() - lebenszeichen > grenze_us) return;
}

void mit_fenster(const FensterStart& start) {
  h.vor_ende = start.vor_ende;
  g_unix_signal_add(SIGTERM, bei_signal, &h);
  g_unix_signal_add(SIGINT, bei_signal, &h);
  g_unix_signal_add(SIGHUP, bei_signal, &h);
  ende_signale_annehmen();
  GdkDisplay* anzeige = gdk_display_get_default();
  h.positionen = GDK_IS_X11_DISPLAY(anzeige);
  h.zustand_datei = zustand_pfad(variable("XDG_CONFIG_HOME"), variable("HOME"));
  if (h.zustand_datei) h.zustand = zustand_laden(*h.zustand_datei);
  if (!h.positionen) h.zustand.x = h.zustand.y = std::nullopt;
  h.zustand = auf_monitore_pruefen(h.zustand, monitore(anzeige));

  // The installed icon; without an installation a calendar from the icon theme.
  const bool eigenes = gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "merivo");
  gtk_window_set_default_icon_name(eigenes ? "merivo" : "x-office-calendar");
  gdk_event_handler_set(bei_ereignis, &h, nullptr);
  fenster_bauen(h);
  seite_laden(h.ansicht, start);
  gtk_widget_show_all(GTK_WIDGET(h.fenster));
  gtk_widget_grab_focus(GTK_WIDGET(h.ansicht));
  fenster_offen = true;

  gtk_main();
  fenster_offen = false;
  prozess_beenden(h);
}

}  // namespace kh_app
