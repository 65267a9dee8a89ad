# Joins the page's sources into the one document that is embedded:
#   cmake -DRAHMEN=<frame> -DSTILE=<a.css|b.css> -DSKRIPTE=<a.js|b.js> -DAUSGABE=<page.html>
#         -DSKRIPT_AUSGABE=<script.js> -P zusammenfuegen.cmake
# The styles replace the marker /*@STIL@*/ of the frame, the scripts /*@SKRIPT@*/, each in the
# order given. The joined script is also written alone so that it can be syntax-checked.
function(lies_alle liste ergebnis)
  string(REPLACE "|" ";" dateien "${liste}")
  set(text "")
  foreach(datei IN LISTS dateien)
    file(READ "${datei}" inhalt)
    get_filename_component(name "${datei}" NAME)
    string(APPEND text "/* ${name} */\n${inhalt}\n")
  endforeach()
  set(${ergebnis} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${RAHMEN}" seite)
lies_alle("${STILE}" stil)
lies_alle("${SKRIPTE}" skript)
string(FIND "${seite}" "/*@STIL@*/" s)
string(FIND "${seite}" "/*@SKRIPT@*/" k)
if(s EQUAL -1 OR k EQUAL -1)
  message(FATAL_ERROR "Frame ${RAHMEN} lacks a marker")
endif()
string(REPLACE "/*@STIL@*/" "${stil}" seite "${seite}")
string(REPLACE "/*@SKRIPT@*/" "${skript}" seite "${seite}")
file(WRITE "${AUSGABE}.neu" "${seite}")
file(RENAME "${AUSGABE}.neu" "${AUSGABE}")
file(WRITE "${SKRIPT_AUSGABE}.neu" "${skript}")
file(RENAME "${SKRIPT_AUSGABE}.neu" "${SKRIPT_AUSGABE}")
