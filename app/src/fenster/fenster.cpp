#include "fenster/fenster.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// The window and what is remembered of it while it lives.
struct Hauptfenster {
  GtkWindow* fenster = nullptr;
  GtkWidget* leiste = nullptr;  // the menu bar
  WebKitWebView* ansicht = nullptr;
  std::optional<std::filesystem::path> zustand_datei;
  FensterZustand zustand;   // the last unmaximized size and position, and the flags
  bool positionen = false;  // the display lets a program place its windows (X11, not Wayland)
  bool endet = false;       // an end is under way: a second close or signal waits for it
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

// How long an end waits for the page's save to be answered.
constexpr guint SICHERN_FRIST_MS = 2000;

// The page's own save of what is being edited; "true" when it found something to send. A page
// without it (the error page) has nothing.
constexpr const char* SICHERN_SKRIPT =
    "if (typeof window.merivoSichern !== 'function') return false;"
    "return (await window.merivoSichern()) === true;";

// The text of the field being typed into, to see when the keys typed before the end have all
// arrived.
constexpr const char* EINGABE_SKRIPT =
    "const e = document.activeElement;"
    "return e && typeof e.value === 'string' ? e.value : '';";

// Runs `skript` as the body of an async function in the page and runs the main loop until its
// answer, or until `frist` (a monotonic time) has passed. The answer as text; none when the time
// ran out. A failing script answers "".
std::optional<std::string> seite_fragen(Hauptfenster& h, const char* skript, gint64 frist) {
  struct Antwort {
    bool fertig = false;
    std::string text;
  };
  auto antwort = std::make_shared<Antwort>();
  auto abbruch = GObjekt<GCancellable>::uebernehmen(g_cancellable_new());
  webkit_web_view_call_async_javascript_function(
      h.ansicht, skript, -1, nullptr, nullptr, nullptr, abbruch.get(),
      +[](GObject* quelle, GAsyncResult* ergebnis, gpointer daten) {
        std::unique_ptr<std::shared_ptr<Antwort>> a(static_cast<std::shared_ptr<Antwort>*>(daten));
        GFehler fehler;
        JSCValue* wert = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(quelle), ergebnis, fehler.ziel());
        if (wert) {
          char* text = jsc_value_to_string(wert);
          if (text) (*a)->text = text;
          g_free(text);
          g_object_unref(wert);
        }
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
  return antwort->text;
}

// Asks the page to save what is being edited and waits until that save has been answered, at
// most SICHERN_FRIST_MS in all. Keys typed just before the end may still be on their way: the
// web view hands them to the page one at a time. So first the field is read until it stays the
// same for a moment (each cheap question lets the next key through), then the page saves, and
// again while it still finds something to send.
void seite_sichern(Hauptfenster& h) {
  if (!h.ansicht) return;
  // Keys the display already has for us (typed just before a signal came) reach the web view
  // first: a round trip to the display brings them in, then they are handled (bounded: drawing
  // keeps adding work while the page animates).
  gdk_display_sync(gdk_display_get_default());
  for (int i = 0; i < 200 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  const gint64 frist = g_get_monotonic_time() + gint64(SICHERN_FRIST_MS) * 1000;
  const gint64 eingabe_frist = g_get_monotonic_time() + gint64(SICHERN_FRIST_MS) * 1000 / 2;
  // The page handles a key in a task of its own, so an answer may come before a key that is
  // already there: the field counts as complete once it has not changed for RUHIG_US.
  constexpr gint64 RUHIG_US = 150 * 1000;
  std::optional<std::string> vorher;
  gint64 geaendert = g_get_monotonic_time();
  for (;;) {
    auto jetzt = seite_fragen(h, EINGABE_SKRIPT, eingabe_frist);
    if (!jetzt) break;
    if (jetzt != vorher) {
      vorher = std::move(jetzt);
      geaendert = g_get_monotonic_time();
    } else if (g_get_monotonic_time() - geaendert >= RUHIG_US) {
      break;
    }
  }
  while (g_get_monotonic_time() < frist) {
    auto gesendet = seite_fragen(h, SICHERN_SKRIPT, frist);
    if (!gesendet) {
      std::fprintf(stderr, "Merivo: die Seite hat ihr Speichern nicht rechtzeitig bestätigt.\n");
      break;
    }
    if (*gesendet != "true") break;
  }
}

// What every end does before the process ends or is replaced: the page's edits, then the
// window state.
void vor_dem_ende(Hauptfenster& h) {
  seite_sichern(h);
  sichern(h);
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
// here. The window stays until the page has saved; the process then ends.
gboolean bei_schliessen(GtkWidget*, GdkEvent*, gpointer daten) {
  auto& h = *static_cast<Hauptfenster*>(daten);
  if (h.endet) return TRUE;
  h.endet = true;
  vor_dem_ende(h);
  gtk_main_quit();
  return TRUE;
}

// Closes what covers the window: open menus pop down, dialogs get the answer of their close
// button (which also ends a dialog's own loop), any other window of the program is hidden. Until
// then their grab would keep the main window from closing.
void offenes_schliessen(Hauptfenster& h) {
  if (h.leiste) gtk_menu_shell_deactivate(GTK_MENU_SHELL(h.leiste));
  GList* alle = gtk_window_list_toplevels();
  for (GList* e = alle; e; e = e->next) g_object_ref(e->data);  // a response may destroy one
  for (GList* e = alle; e; e = e->next) {
    auto* w = GTK_WINDOW(e->data);
    if (w == h.fenster) continue;
    GtkWidget* inhalt = gtk_bin_get_child(GTK_BIN(w));
    if (inhalt && GTK_IS_MENU_SHELL(inhalt))
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(inhalt));
    else if (GTK_IS_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)))
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
    if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL) gtk_widget_hide(GTK_WIDGET(w));
  }
  g_list_free_full(alle, g_object_unref);
}

// SIGINT, SIGTERM (also at logout) or SIGHUP (the terminal closed): ends the program whatever is
// open, with the page's edits and the window state saved.
gboolean bei_signal(gpointer daten) {
  auto& h = *static_cast<Hauptfenster*>(daten);
  if (h.endet) return G_SOURCE_CONTINUE;
  h.endet = true;
  offenes_schliessen(h);
  vor_dem_ende(h);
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
  g_signal_connect(h.fenster, "window-state-event", G_CALLBACK(bei_zustand), &h);
  g_signal_connect(h.fenster, "delete-event", G_CALLBACK(bei_schliessen), &h);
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
  if (g_main_context_is_owner(g_main_context_default())) return vor_dem_ende(h);
  auto fertig = std::make_shared<std::promise<void>>();
  auto ergebnis = fertig->get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer daten) -> gboolean {
        std::unique_ptr<std::shared_ptr<std::promise<void>>> versprechen(
            static_cast<std::shared_ptr<std::promise<void>>*>(daten));
        vor_dem_ende(h);
        (*versprechen)->set_value();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<std::promise<void>>(fertig));
  // The page's save takes at most SICHERN_FRIST_MS of it.
  ergebnis.wait_for(std::chrono::seconds(4));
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
