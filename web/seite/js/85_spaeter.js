// Hooks that the settings sheet, the sync section and the update check fill in.

function einstellungen(tab) {
  void tab;
}

function updateSuchen(laut) {
  void laut;
}

function updateTaeglich() {}

function abgleichGezeigt() {}

function detailSichern() {}
