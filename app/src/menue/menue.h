// The menu bar of the main window and the two items that reach the page: "Nach Updates
// suchen …" and "Einstellungen …" run a script in the page that calls the page's function when
// it exists. Every other item acts through GTK or WebKit directly; the keys of undo and redo,
// which WebKit does not act on itself, reach the page first and then act as the items do. Main
// thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace kh_app {

// The page script of a menu item id ("updates", "einstellungen"; exact, case-sensitive); none
// for every other id.
std::optional<std::string_view> menue_skript(std::string_view id);

// The editing command of a key press that the page did not handle: Ctrl+Z undo, Ctrl+Shift+Z
// redo (the keys the menu shows beside "Widerrufen" and "Wiederholen"); nullptr for any other
// key or further modifier. Caps Lock and Num Lock do not count.
const char* bearbeiten_befehl(guint zeichen, GdkModifierType zusatz);

// Menu event: runs the item's script in the web view without waiting for it; errors are dropped.
// Does nothing for other ids or without a web view.
void menue_ereignis(WebKitWebView* ansicht, std::string_view id);

// What the items act on. "Merivo beenden" (Ctrl+Q) and "Fenster schließen" (Ctrl+W) both close
// the window like its close button, which ends the program.
struct MenueZiele {
  GtkWindow* fenster = nullptr;
  WebKitWebView* ansicht = nullptr;
};

// Builds the menu bar ("Merivo", "Bearbeiten", "Darstellung", "Fenster") and installs its
// keyboard shortcuts on the window. The widget is floating: the caller packs it.
GtkWidget* menue(const MenueZiele& ziele);

}  // namespace kh_app
