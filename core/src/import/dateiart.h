// What a picked file holds, before any reader sees it. The text comes as the page hands it on:
// the file's bytes when they are UTF-8, else each byte read as Windows-1252 (a reading that maps
// every byte to its own character, so the bytes can be had back); raw bytes are taken as well.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kh_core::import {

// The text of a file that begins with a UTF-16 byte-order mark (little or big endian), as
// UTF-8 without the mark; an unpaired surrogate becomes U+FFFD, an odd last byte is dropped.
// None when the text has no such mark.
std::optional<std::string> utf16_als_utf8(std::string_view text);

// The text without the NULs and DOS end marks (Ctrl+Z) some programs write after the last line,
// and without the line breaks around them.
std::string_view ohne_dateiende(std::string_view text);

// The hint for a file that is no text list but a document of its own kind: a spreadsheet
// (xlsx, ods, Numbers, old xls, an Excel XML spreadsheet), a web page (HTML), a PDF or a JSON
// export, naming it and what to do instead.
// Other archives and Office files get "Die Datei ist keine Textdatei.". None for anything else.
std::optional<std::string> fremdes_format(std::string_view text, std::string_view dateiname);

// A text that holds a NUL or mostly characters that stand in no text (a file that is no text,
// decoded anyway). One pass over the bytes.
bool ist_kein_text(std::string_view text);

}  // namespace kh_core::import
