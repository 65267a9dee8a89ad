#include "fenster/fenster.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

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
  normale_lage_merken(h);
  if (h.zustand_datei && !zustand_speichern(*h.zustand_datei, h.zustand))
    std::fprintf(stderr, "Fensterzustand: %s ließ sich nicht schreiben.\n",
                 h.zustand_datei->c_str());
}

gboolean bei_schliessen(GtkWidget*, GdkEvent*, gpointer daten) {
  sichern(*static_cast<Hauptfenster*>(daten));
  gtk_main_quit();
  return FALSE;
}

// The process ends without static destructors: the server threads still run.
[[noreturn]] void prozess_beenden() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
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

// SIGINT or SIGTERM (also at logout): ends the program whatever is open, with the window state
// saved.
gboolean bei_signal(gpointer daten) {
  auto& h = *static_cast<Hauptfenster*>(daten);
  offenes_schliessen(h);
  sichern(h);
  // A loop of its own (a dialog run by GTK or WebKit) would outlive the quit below.
  if (gtk_main_level() > 1) prozess_beenden();
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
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

void seite_laden(WebKitWebView* ansicht, std::optional<uint16_t> port) {
  if (port) {
    const std::string adresse = "http://127.0.0.1:" + std::to_string(*port) + "/";
    webkit_web_view_load_uri(ansicht, adresse.c_str());
  } else {
    const std::string seite(fehlerseite());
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

void fensterzustand_sichern() {
  if (!fenster_offen) return;
  if (g_main_context_is_owner(g_main_context_default())) return sichern(h);
  auto fertig = std::make_shared<std::promise<void>>();
  auto ergebnis = fertig->get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer daten) -> gboolean {
        auto* versprechen = static_cast<std::shared_ptr<std::promise<void>>*>(daten);
        sichern(h);
        (*versprechen)->set_value();
        delete versprechen;
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<std::promise<void>>(fertig));
  ergebnis.wait_for(std::chrono::seconds(2));
}

void mit_fenster(std::optional<uint16_t> port) {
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
  seite_laden(h.ansicht, port);
  gtk_widget_show_all(GTK_WIDGET(h.fenster));
  gtk_widget_grab_focus(GTK_WIDGET(h.ansicht));
  fenster_offen = true;
  g_unix_signal_add(SIGTERM, bei_signal, &h);
  g_unix_signal_add(SIGINT, bei_signal, &h);

  gtk_main();
  fenster_offen = false;
  prozess_beenden();
}

}  // namespace kh_app
