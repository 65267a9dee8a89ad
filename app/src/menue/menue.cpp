/*
 * Builds the four submenus into one menu bar and wires each item to the window, the web view or a
 * page script. Items whose handler needs a name at activation carry a string under ID_SCHLUESSEL,
 * which shared handlers read back. The accelerator group created in menue is owned by the window
 * afterwards. Undo and redo use one key table twice: nur_anzeigen shows the keys on the items, and
 * nach_der_seite matches them through bearbeiten_befehl after the page had its chance.
 */
#include "menue/menue.h"

#include <string>

#include "fenster/gobjekt.h"
#include "fenster/symbol.h"
#include "update/version.h"

namespace kh_app {

namespace {

// Object-data key for an item's id or editing command. Every stored string is a literal, so no
// destroy function is given.
constexpr const char* ID_SCHLUESSEL = "merivo-menue-id";

// A key as a GDK keyval plus modifiers. zeichen is lower case because ist lowers the incoming
// keyval before comparing.
struct Taste {
  guint zeichen = 0;
  GdkModifierType zusatz = GdkModifierType(0);
};

constexpr Taste WIDERRUFEN{GDK_KEY_z, GDK_CONTROL_MASK};
constexpr Taste WIEDERHOLEN{GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)};
// The modifiers a shortcut is told apart by; Caps Lock and Num Lock do not count.
constexpr unsigned ZUSATZ_MASKE = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK |
                                  GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;

bool ist(Taste taste, guint zeichen, GdkModifierType zusatz) {
  // Ctrl+Shift+Z arrives as GDK_KEY_Z with Control|Shift, and lowered to z it matches WIEDERHOLEN.
  // Ctrl+Alt+Z keeps the MOD1 bit after masking and matches neither key. Ctrl+Z with Caps Lock on
  // still matches WIDERRUFEN.
  return gdk_keyval_to_lower(zeichen) == taste.zeichen &&
         (zusatz & ZUSATZ_MASKE) == static_cast<unsigned>(taste.zusatz);
}

GtkWidget* eintrag(GtkWidget* menue, const char* text) {
  // The shell takes the new item, so the caller does not release it.
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  gtk_menu_shell_append(GTK_MENU_SHELL(menue), item);
  return item;
}

void trenner(GtkWidget* menue) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menue), gtk_separator_menu_item_new());
}

// A shortcut that the window acts on.
void kuerzel(GtkWidget* item, GtkAccelGroup* gruppe, Taste taste) {
  gtk_widget_add_accelerator(item, "activate", gruppe, taste.zeichen, taste.zusatz,
                             GTK_ACCEL_VISIBLE);
}

// A shortcut shown beside the item only: the web view handles the key itself, so editing keys
// keep working in text fields exactly as the page expects.
void nur_anzeigen(GtkWidget* item, Taste taste) {
  // The child of a label item is a GtkAccelLabel. This only sets the text shown beside the label,
  // and installs no accelerator.
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), taste.zeichen,
                            taste.zusatz);
}

GtkWidget* untermenue(GtkWidget* leiste, const char* text) {
  GtkWidget* menue = gtk_menu_new();
  GtkWidget* kopf = gtk_menu_item_new_with_label(text);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(kopf), menue);
  gtk_menu_shell_append(GTK_MENU_SHELL(leiste), kopf);
  return menue;
}

// Shared handler of the id items: the id stored on the item picks the script, and an item without
// one does nothing.
void bei_id(GtkMenuItem* item, gpointer ansicht) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ID_SCHLUESSEL));
  if (id) menue_ereignis(WEBKIT_WEB_VIEW(ansicht), id);
}

GtkWidget* id_eintrag(GtkWidget* menue, const char* text, const char* id, WebKitWebView* ansicht) {
  GtkWidget* item = eintrag(menue, text);
  g_object_set_data(G_OBJECT(item), ID_SCHLUESSEL, const_cast<char*>(id));
  // The view is passed as plain handler data without a reference of its own.
  g_signal_connect(item, "activate", G_CALLBACK(bei_id), ansicht);
  return item;
}

bool hat_zustand(GtkWindow* fenster, GdkWindowState zustand) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(fenster));
  // Before the window is realized there is no GdkWindow, and every state reads as unset.
  return g && (gdk_window_get_state(g) & zustand);
}

void ueber(GtkMenuItem*, gpointer fenster) {
  // Without a logo of its own the dialog shows a placeholder for a missing image.
  auto logo = GObjekt<GdkPixbuf>::uebernehmen(app_symbol(128));
  // Properties are given by name, ended by nullptr. The temporary version string lives until the
  // full expression ends, which covers the call.
  gtk_show_about_dialog(
      GTK_WINDOW(fenster), "program-name", "Merivo", "version", std::string(APP_VERSION).c_str(),
      "comments", "Wiederkehrende Wartung und Aufgaben im Blick.", "logo", logo.get(), nullptr);
}

// Keys that the page and WebKit left alone come back here: WebKit hands such a key back to GTK,
// and then the view's own handler lets it pass. So a page that handles Ctrl+Z itself keeps it.
gboolean nach_der_seite(GtkWidget* ansicht, GdkEventKey* ereignis, gpointer) {
  // Only undo and redo are matched. Every other key returns FALSE and goes on to later handlers.
  const char* befehl = bearbeiten_befehl(ereignis->keyval, GdkModifierType(ereignis->state));
  if (!befehl) return FALSE;
  webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(ansicht), befehl);
  return TRUE;
}

void bearbeiten(GtkWidget* menue, WebKitWebView* ansicht, const char* text, const char* befehl,
                Taste taste) {
  GtkWidget* item = eintrag(menue, text);
  // The command name is stored on the item like an id, so one captureless lambda serves every
  // editing item.
  g_object_set_data(G_OBJECT(item), ID_SCHLUESSEL, const_cast<char*>(befehl));
  nur_anzeigen(item, taste);
  // The unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK can
  // cast.
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer a) {
                     const auto* b =
                         static_cast<const char*>(g_object_get_data(G_OBJECT(i), ID_SCHLUESSEL));
                     webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(a), b);
                   }),
                   ansicht);
}

void merivo_menue(GtkWidget* leiste, GtkAccelGroup* gruppe, const MenueZiele& z) {
  GtkWidget* m = untermenue(leiste, "Merivo");
  g_signal_connect(eintrag(m, "Über Merivo"), "activate", G_CALLBACK(ueber), z.fenster);
  trenner(m);
  // Id items run a page script through menue_ereignis. An id that menue_skript does not know makes
  // the item do nothing.
  id_eintrag(m, "Nach Updates suchen …", "updates", z.ansicht);
  trenner(m);
  // Ctrl+comma is installed on the window through the group, unlike the editing keys.
  kuerzel(id_eintrag(m, "Einstellungen …", "einstellungen", z.ansicht), gruppe,
          {GDK_KEY_comma, GDK_CONTROL_MASK});
  trenner(m);
  GtkWidget* beenden = eintrag(m, "Merivo beenden");
  kuerzel(beenden, gruppe, {GDK_KEY_q, GDK_CONTROL_MASK});
  // The program ends with its one window.
  g_signal_connect_swapped(beenden, "activate", G_CALLBACK(gtk_window_close), z.fenster);
}

void bearbeiten_menue(GtkWidget* leiste, const MenueZiele& z) {
  GtkWidget* m = untermenue(leiste, "Bearbeiten");
  bearbeiten(m, z.ansicht, "Widerrufen", WEBKIT_EDITING_COMMAND_UNDO, WIDERRUFEN);
  bearbeiten(m, z.ansicht, "Wiederholen", WEBKIT_EDITING_COMMAND_REDO, WIEDERHOLEN);
  // WebKit acts on the other editing keys in a page field itself, but not on these two.
  g_signal_connect_after(z.ansicht, "key-press-event", G_CALLBACK(nach_der_seite), nullptr);
  trenner(m);
  bearbeiten(m, z.ansicht, "Ausschneiden", WEBKIT_EDITING_COMMAND_CUT,
             {GDK_KEY_x, GDK_CONTROL_MASK});
  bearbeiten(m, z.ansicht, "Kopieren", WEBKIT_EDITING_COMMAND_COPY, {GDK_KEY_c, GDK_CONTROL_MASK});
  bearbeiten(m, z.ansicht, "Einsetzen", WEBKIT_EDITING_COMMAND_PASTE,
             {GDK_KEY_v, GDK_CONTROL_MASK});
  bearbeiten(m, z.ansicht, "Alles auswählen", WEBKIT_EDITING_COMMAND_SELECT_ALL,
             {GDK_KEY_a, GDK_CONTROL_MASK});
}

void darstellung_menue(GtkWidget* leiste, GtkAccelGroup* gruppe, const MenueZiele& z) {
  GtkWidget* m = untermenue(leiste, "Darstellung");
  GtkWidget* vollbild = eintrag(m, "Vollbildmodus");
  // F11 with no modifier at all.
  kuerzel(vollbild, gruppe, {GDK_KEY_F11, GdkModifierType(0)});
  g_signal_connect(vollbild, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer f) {
                     // The toggle reads the window's actual state, so it also leaves a full screen
                     // that was entered some other way.
                     if (hat_zustand(GTK_WINDOW(f), GDK_WINDOW_STATE_FULLSCREEN))
                       gtk_window_unfullscreen(GTK_WINDOW(f));
                     else
                       gtk_window_fullscreen(GTK_WINDOW(f));
                   }),
                   z.fenster);
}

void fenster_menue(GtkWidget* leiste, GtkAccelGroup* gruppe, const MenueZiele& z) {
  GtkWidget* m = untermenue(leiste, "Fenster");
  GtkWidget* ablegen = eintrag(m, "Im Dock ablegen");
  kuerzel(ablegen, gruppe, {GDK_KEY_m, GDK_CONTROL_MASK});
  // Swapped so that the window is the first argument of gtk_window_iconify.
  g_signal_connect_swapped(ablegen, "activate", G_CALLBACK(gtk_window_iconify), z.fenster);
  g_signal_connect(eintrag(m, "Zoomen"), "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer f) {
                     // Zoomen toggles between maximized and normal, by the window's current state.
                     if (gtk_window_is_maximized(GTK_WINDOW(f)))
                       gtk_window_unmaximize(GTK_WINDOW(f));
                     else
                       gtk_window_maximize(GTK_WINDOW(f));
                   }),
                   z.fenster);
  trenner(m);
  GtkWidget* schliessen = eintrag(m, "Fenster schließen");
  kuerzel(schliessen, gruppe, {GDK_KEY_w, GDK_CONTROL_MASK});
  // Closing goes the same way as the title bar's close button.
  g_signal_connect_swapped(schliessen, "activate", G_CALLBACK(gtk_window_close), z.fenster);
}

}  // namespace

std::optional<std::string_view> menue_skript(std::string_view id) {
  // Each script tests that the page function exists before calling it, so a page without it runs
  // the script without an error.
  if (id == "updates") return "window.updateSuchen && updateSuchen(true)";
  if (id == "einstellungen") return "window.einstellungen && einstellungen()";
  return std::nullopt;
}

const char* bearbeiten_befehl(guint zeichen, GdkModifierType zusatz) {
  if (ist(WIDERRUFEN, zeichen, zusatz)) return WEBKIT_EDITING_COMMAND_UNDO;
  if (ist(WIEDERHOLEN, zeichen, zusatz)) return WEBKIT_EDITING_COMMAND_REDO;
  return nullptr;
}

void menue_ereignis(WebKitWebView* ansicht, std::string_view id) {
  auto skript = menue_skript(id);
  // An unknown id or a null view runs nothing.
  if (!skript || !ansicht) return;
  // No cancellable and no callback are given, so the result and any error are discarded.
  webkit_web_view_evaluate_javascript(ansicht, skript->data(), static_cast<gssize>(skript->size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

GtkWidget* menue(const MenueZiele& ziele) {
  GtkAccelGroup* gruppe = gtk_accel_group_new();
  gtk_window_add_accel_group(ziele.fenster, gruppe);
  // gruppe stays usable below only because the window keeps its own reference alive.
  g_object_unref(gruppe);  // the window holds it now
  GtkWidget* leiste = gtk_menu_bar_new();
  // The submenus appear on the bar in the order of these calls.
  merivo_menue(leiste, gruppe, ziele);
  bearbeiten_menue(leiste, ziele);
  darstellung_menue(leiste, gruppe, ziele);
  fenster_menue(leiste, gruppe, ziele);
  return leiste;
}

}  // namespace kh_app
