// Unpacking an update into the app folder and swapping its Contents.
#include <gtest/gtest.h>

#include "update/bundle.h"
#include "update_hilfe.h"

namespace {

namespace fs = std::filesystem;
using kh_test::Eintrag;

// The versions of an update that goes forward: the test archives' own, offered, over the build's.
const kh_app::update::Versionen VORWAERTS{kh_test::NEUE_VERSION, "0.1.23"};

// Passes VORWAERTS so every caller clears the version check; grenze defaults to ENTPACK_GRENZE and
// only the size-limit test lowers it.
kh_core::Ergebnis<void, std::string> ersetzen(
    const std::optional<fs::path>& bundle, std::string_view archiv,
    std::uint64_t grenze = kh_app::mac_update::ENTPACK_GRENZE) {
  return kh_app::mac_update::im_bundle_ersetzen(bundle, archiv, VORWAERTS, grenze);
}

// An installed-looking app folder "<ordner>/Merivo.app" with an old Contents.
struct AltesApp {
  kh_test::TempOrdner ordner;
  // Initialised from ordner, so ordner must stay declared before bundle.
  fs::path bundle = ordner / "Merivo.app";
  AltesApp() {
    kh_test::datei_schreiben(bundle / "Contents" / "Info.plist", "alt");
    kh_test::datei_schreiben(bundle / "Contents" / "MacOS" / "merivo", "altes Programm");
  }
  bool unveraendert() const {
    return kh_test::datei_lesen(bundle / "Contents" / "Info.plist") == "alt" &&
           kh_test::datei_lesen(bundle / "Contents" / "MacOS" / "merivo") == "altes Programm";
  }
  // These hidden folders inside the app folder are the swap's work folders; every outcome,
  // accepted or refused, must leave neither behind.
  bool ohne_arbeitsordner() const {
    return !fs::exists(bundle / ".merivo-update-neu") && !fs::exists(bundle / ".merivo-update-alt");
  }
};

// a is taken by value, so the caller's list is copied before b is appended.
std::vector<Eintrag> plus(std::vector<Eintrag> a, const std::vector<Eintrag>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The archive's top folder has another name, yet its Contents replaces Merivo.app's. The extras
// check four things: a 04755 file installs as 0755; an inward relative symlink keeps its target; a
// hard link to Info.plist gets its content; and a path with "//" and "./" still yields an empty
// file.
TEST(UpdateBundle, SwapsContentsWhateverTheTopFolderIsCalled) {
  AltesApp app;
  auto eintraege =
      plus(kh_test::app_eintraege("Irgendwie.app", "neues Programm"),
           {{Eintrag::Datei, "Irgendwie.app/Contents/Resources/setuid", "x", 04755},
            {Eintrag::Symlink, "Irgendwie.app/Contents/MacOS/kurz", "../Resources/setuid"},
            {Eintrag::Hardlink, "Irgendwie.app/Contents/Resources/zweit",
             "Irgendwie.app/Contents/Info.plist"},
            {Eintrag::Datei, "Irgendwie.app//Contents/./Resources/leer.txt", "", 0600}});
  auto r = ersetzen(app.bundle, kh_test::archiv(eintraege));
  ASSERT_TRUE(r) << r.fehler();

  const fs::path c = app.bundle / "Contents";
  EXPECT_EQ(kh_test::datei_lesen(c / "Info.plist"), kh_test::info_plist(kh_test::NEUE_VERSION));
  EXPECT_EQ(kh_test::datei_lesen(c / "MacOS" / "merivo"), "neues Programm");
  EXPECT_EQ(fs::status(c / "MacOS" / "merivo").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(c / "Resources" / "setuid").permissions(), fs::perms(0755))
      << "set-user bit dropped";
  EXPECT_EQ(fs::read_symlink(c / "MacOS" / "kurz"), "../Resources/setuid");
  EXPECT_EQ(kh_test::datei_lesen(c / "Resources" / "zweit"), kh_test::info_plist(kh_test::NEUE_VERSION));
  EXPECT_TRUE(fs::exists(c / "Resources" / "leer.txt"));
  EXPECT_TRUE(app.ohne_arbeitsordner());
}

// Parent steps, absolute paths, and links whose target leaves the app give "ungültiger Pfad". That
// includes "MacOS/../../..", which climbs past where it started. A FIFO is refused on its own.
// Archives without a regular Info.plist under a top folder, including ones whose paths begin with
// "./", give "keine App".
TEST(UpdateBundle, RefusalsLeaveTheOldAppAndNothingOutside) {
  struct Fall {
    const char* name;
    std::vector<Eintrag> eintraege;
    std::string fehler;  // start of the error text
  };
  const std::string pfad = "ungültiger Pfad im Update";
  const std::string keine_app = "Update enthält keine App";
  const Fall faelle[] = {
      {"parent step",
       plus(kh_test::app_eintraege(), {{Eintrag::Datei, "Merivo.app/Contents/../../raus", "x"}}),
       pfad},
      {"parent step at the top", plus(kh_test::app_eintraege(), {{Eintrag::Datei, "../raus", "x"}}),
       pfad},
      {"absolute path", plus(kh_test::app_eintraege(), {{Eintrag::Datei, "/raus", "x"}}), pfad},
      {"symlink outside",
       plus(kh_test::app_eintraege(), {{Eintrag::Symlink, "Merivo.app/Contents/l", "../../.."}}),
       pfad},
      {"symlink to an absolute path",
       plus(kh_test::app_eintraege(), {{Eintrag::Symlink, "Merivo.app/Contents/l", "/etc"}}), pfad},
      {"symlink stepping up after a name",
       plus(kh_test::app_eintraege(),
            {{Eintrag::Symlink, "Merivo.app/Contents/l", "MacOS/../../.."}}),
       pfad},
      {"hard link outside",
       plus(kh_test::app_eintraege(),
            {{Eintrag::Hardlink, "Merivo.app/Contents/h", "Merivo.app/../../raus"}}),
       pfad},
      {"hard link to an absolute path",
       plus(kh_test::app_eintraege(),
            {{Eintrag::Hardlink, "Merivo.app/Contents/h", "/etc/hostname"}}),
       pfad},
      {"FIFO", plus(kh_test::app_eintraege(), {{Eintrag::Fifo, "Merivo.app/Contents/rohr", ""}}),
       "Update enthält etwas anderes als Dateien, Ordner und Links"},
      {"no Info.plist",
       {{Eintrag::Datei, "Merivo.app/Contents/MacOS/merivo", "x", 0755}},
       keine_app},
      {"Info.plist is a folder",
       {{Eintrag::Ordner, "Merivo.app/Contents/Info.plist/", "", 0755}},
       keine_app},
      {"paths begin with ./",
       {{Eintrag::Datei, "./Merivo.app/Contents/Info.plist", "neu"}},
       keine_app},
      {"no top folder", {{Eintrag::Datei, "Contents/Info.plist", "neu"}}, keine_app},
  };
  for (const Fall& f : faelle) {
    AltesApp app;
    auto r = ersetzen(app.bundle, kh_test::archiv(f.eintraege));
    ASSERT_FALSE(r) << f.name;
    // rfind(text, 0) returns 0 only when the error begins with text, so this is a starts-with
    // test.
    EXPECT_EQ(r.fehler().rfind(f.fehler, 0), 0u) << f.name << ": " << r.fehler();
    EXPECT_TRUE(app.unveraendert()) << f.name;
    EXPECT_TRUE(app.ohne_arbeitsordner()) << f.name;
    EXPECT_FALSE(fs::exists(app.ordner / "raus")) << f.name;
    // Checks the filesystem root as well, for the absolute-path cases.
    EXPECT_FALSE(fs::exists("/raus")) << f.name;
  }
}

// An uncompressed tar, bytes that are no archive, and a gzip archive cut in half are all refused,
// leaving the old app and no work folder. A missing bundle gives exactly "kein App-Ordner".
TEST(UpdateBundle, OnlyGzipTarFromAnAppFolder) {
  AltesApp app;
  auto ohne_gzip = ersetzen(app.bundle, kh_test::archiv(kh_test::app_eintraege(), false));
  ASSERT_FALSE(ohne_gzip);
  auto kaputt = ersetzen(app.bundle, "kein Archiv");
  ASSERT_FALSE(kaputt);
  auto abgeschnitten = kh_test::archiv(kh_test::app_eintraege());
  // Halving the bytes cuts the gzip stream, so its end and trailer are missing.
  abgeschnitten.resize(abgeschnitten.size() / 2);
  EXPECT_FALSE(ersetzen(app.bundle, abgeschnitten));
  EXPECT_TRUE(app.unveraendert());
  EXPECT_TRUE(app.ohne_arbeitsordner());

  auto ohne_bundle = ersetzen(std::nullopt, kh_test::archiv(kh_test::app_eintraege()));
  ASSERT_FALSE(ohne_bundle);
  EXPECT_EQ(ohne_bundle.fehler(), "kein App-Ordner");
}

// After links are resolved, the app folder is the one three levels above the executable. It counts
// only if its name ends in exactly ".app" with something before it; ".app" alone and "M.APP" are
// refused, as are missing paths.
TEST(UpdateBundle, AppFolderOfAnExecutable) {
  kh_test::TempOrdner ordner;
  const fs::path programm = ordner / "Merivo.app" / "Contents" / "MacOS" / "merivo";
  kh_test::datei_schreiben(programm, "x");
  kh_test::datei_schreiben(ordner / "lose" / "a" / "b" / "merivo", "x");
  kh_test::datei_schreiben(ordner / ".app" / "a" / "b" / "merivo", "x");
  kh_test::datei_schreiben(ordner / "M.APP" / "a" / "b" / "merivo", "x");
  fs::create_symlink(programm, ordner / "verweis");

  using kh_app::mac_update::bundle_von;
  EXPECT_EQ(bundle_von(programm), fs::canonical(ordner / "Merivo.app"));
  EXPECT_EQ(bundle_von(ordner / "verweis"), fs::canonical(ordner / "Merivo.app"))
      << "links are resolved";
  EXPECT_FALSE(bundle_von(ordner / "lose" / "a" / "b" / "merivo"));
  EXPECT_FALSE(bundle_von(ordner / ".app" / "a" / "b" / "merivo"));
  EXPECT_FALSE(bundle_von(ordner / "M.APP" / "a" / "b" / "merivo"));
  EXPECT_FALSE(bundle_von(ordner / "fehlt"));
  // /proc/self/exe is the link to the running test binary, which lies in no app folder.
  EXPECT_FALSE(bundle_von("/proc/self/exe")) << "the test program is not inside an app folder";
}

TEST(UpdateBundle, StartCleanUpRemovesLeftovers) {
  AltesApp app;
  kh_test::datei_schreiben(app.bundle / ".merivo-update-neu" / "Contents" / "Info.plist", "halb");
  kh_test::datei_schreiben(app.bundle / ".merivo-update-alt" / "MacOS" / "merivo", "alt");
  // A non-root user cannot delete entries of a 0555 folder, so aufraeumen must remove the
  // leftovers despite this.
  fs::permissions(app.bundle / ".merivo-update-alt" / "MacOS", fs::perms(0555));
  kh_app::mac_update::aufraeumen(app.bundle);
  EXPECT_TRUE(app.ohne_arbeitsordner());
  EXPECT_TRUE(app.unveraendert());
  // With nothing left to remove, a second call must not disturb the installed Contents.
  kh_app::mac_update::aufraeumen(app.bundle);  // nothing to remove: no harm
  EXPECT_TRUE(app.unveraendert());
}

}  // namespace

namespace {

TEST(UpdateBundle, AppFolderReachedThroughALink) {
  AltesApp app;
  // The app folder is then reached through a directory symlink to its parent. The check reads
  // app.bundle, the path without the link, so the real folder must have been replaced.
  fs::create_directory_symlink(app.ordner.pfad(), app.ordner / "verweis");
  auto r = ersetzen(app.ordner / "verweis" / "Merivo.app",
                              kh_test::archiv(kh_test::app_eintraege()));
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(kh_test::datei_lesen(app.bundle / "Contents" / "Info.plist"), kh_test::info_plist(kh_test::NEUE_VERSION));
  EXPECT_TRUE(app.ohne_arbeitsordner());
}

}  // namespace

namespace {

// Every entry counts its size in whole 4 KiB blocks, at least one; the entry that would pass the
// limit is refused and the work folder goes.
TEST(UpdateBundle, UnpackingStopsAtTheSizeLimit) {
  // 64 KiB is 16 blocks of 4 KiB.
  constexpr std::uint64_t GRENZE = 64 * 1024;
  auto dateien = [](int anzahl, std::size_t groesse) {
    std::vector<Eintrag> e = kh_test::app_eintraege();  // Info.plist and merivo: 2 blocks
    for (int i = 0; i < anzahl; ++i)
      e.push_back({Eintrag::Datei, "Merivo.app/Contents/Resources/d" + std::to_string(i),
                   std::string(groesse, 'x')});
    return e;
  };
  struct Fall {
    const char* name;
    std::vector<Eintrag> eintraege;
    bool erlaubt;
  };
  // Worked counts against 16 blocks: 2 + 14 = 16 is allowed. 2 + 13 + 2 = 17 is refused, because
  // 4097 bytes round up to two blocks. 2 + 16 = 18 is refused. Twenty empty files count one block
  // each, 2 + 20 = 22, refused.
  const Fall faelle[] = {
      {"exactly at the limit", dateien(14, 4096), true},
      {"one byte into a further block",
       plus(dateien(13, 4096),
            {{Eintrag::Datei, "Merivo.app/Contents/Resources/e", std::string(4097, 'x')}}),
       false},
      {"one file over the limit", dateien(1, GRENZE), false},
      {"many empty files", dateien(20, 0), false},
  };
  for (const Fall& f : faelle) {
    AltesApp app;
    auto r = ersetzen(app.bundle, kh_test::archiv(f.eintraege), GRENZE);
    EXPECT_EQ(bool(r), f.erlaubt) << f.name;
    if (!r) {
      // The error states the limit in KiB, here 64.
      EXPECT_EQ(r.fehler(), "Update ausgepackt größer als 64 KiB") << f.name;
      EXPECT_TRUE(app.unveraendert()) << f.name;
    }
    // Checked for accepted and refused cases alike: the work folder must never remain.
    EXPECT_TRUE(app.ohne_arbeitsordner()) << f.name;
  }
}

}  // namespace

namespace {

// The archive of zeros the size-limit tests use is a sound archive: below the limit it unpacks
// whole.
TEST(UpdateBundle, ArchiveOfZerosBelowTheLimitUnpacks) {
  AltesApp app;
  // 5 MiB + 3 bytes is no multiple of 512. nullen_archiv pads it to 5 MiB + 512, adds 1024 end
  // bytes, and so emits five repeated MiB chunks and a 1536-byte rest; the exact file size proves
  // all of it was read.
  const std::uint64_t groesse = (std::uint64_t{5} << 20) + 3;
  auto r = ersetzen(app.bundle, kh_test::nullen_archiv(groesse));
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(fs::file_size(app.bundle / "Contents" / "Resources" / "nullen"), groesse);
  EXPECT_EQ(kh_test::datei_lesen(app.bundle / "Contents" / "Info.plist"), kh_test::info_plist(kh_test::NEUE_VERSION));
}

}  // namespace

namespace {

// Whatever modes the archive gives and whatever the umask, nothing installed is writable by
// group or others, and no set-id or sticky bit survives (folders the unpacking made on its own
// included: "Contents" is not in the archive).
TEST(UpdateBundle, InstalledFilesAreNeverWritableByOthers) {
  // Worked results show that the installed mode is the archive mode with 07022 cleared. 0666 gives
  // 0644, 04777 gives 0755, 01777 gives 0755, and 0600 stays 0600, since no bit is ever added.
  struct Fall {
    const char* pfad;  // below the app folder
    Eintrag::Art art;
    unsigned modus;     // in the archive
    unsigned erwartet;  // installed
  };
  const Fall faelle[] = {
      {"Contents/MacOS/merivo", Eintrag::Datei, 0777, 0755},
      {"Contents/Info.plist", Eintrag::Datei, 0666, 0644},
      {"Contents/Resources/setuid", Eintrag::Datei, 04777, 0755},
      {"Contents/Resources/setgid", Eintrag::Datei, 02775, 0755},
      {"Contents/Resources/privat", Eintrag::Datei, 0600, 0600},
      {"Contents/Resources/offen/", Eintrag::Ordner, 0777, 0755},
      {"Contents/Resources/sticky/", Eintrag::Ordner, 01777, 0755},
      {"Contents/Resources/gruppe/", Eintrag::Ordner, 02775, 0755},
  };
  std::vector<Eintrag> eintraege{{Eintrag::Ordner, "Merivo.app/", "", 0777}};
  for (const Fall& f : faelle)
    eintraege.push_back({f.art, std::string("Merivo.app/") + f.pfad,
                         std::string(f.pfad) == "Contents/Info.plist"
                             ? kh_test::info_plist(kh_test::NEUE_VERSION)
                             : "x",
                         f.modus});
  // umask is process-wide, so it is set just around the unpacking and restored at once. 0 would
  // let 0777 through unchanged, while 002 and 022 are common settings; the outcome must be the
  // same under each.
  for (const mode_t maske : {mode_t{0}, mode_t{002}, mode_t{022}}) {
    AltesApp app;
    const mode_t vorher = ::umask(maske);
    auto r = ersetzen(app.bundle, kh_test::archiv(eintraege));
    ::umask(vorher);
    ASSERT_TRUE(r) << r.fehler();
    for (const Fall& f : faelle) {
      std::string pfad = f.pfad;
      // Folder entries carry a trailing slash in the archive, dropped here to name the installed
      // folder.
      if (pfad.back() == '/') pfad.pop_back();
      EXPECT_EQ(fs::symlink_status(app.bundle / pfad).permissions(), fs::perms(f.erwartet))
          << f.pfad << " under umask " << std::oct << maske;
    }
    // Walks everything installed, including folders made implicitly such as MacOS. The mask 07022
    // catches set-id, sticky, and group or other write bits.
    for (const auto& e : fs::recursive_directory_iterator(app.bundle / "Contents")) {
      const auto rechte = static_cast<unsigned>(e.symlink_status().permissions());
      EXPECT_EQ(rechte & 07022, 0u) << e.path() << " under umask " << std::oct << maske;
    }
    EXPECT_EQ(static_cast<unsigned>(fs::status(app.bundle / "Contents").permissions()), 0755u)
        << "the folder the unpacking made, under umask " << std::oct << maske;
  }
}

// The archive's own Info.plist decides which version it is: it must be the offered one and
// newer than the running one; otherwise the installed app stays as it was.
TEST(UpdateBundle, OnlyTheOfferedNewerVersionIsInstalled) {
  const std::string unlesbar =
      "Version des Updates nicht lesbar (CFBundleShortVersionString in Contents/Info.plist)";
  const std::string zweimal = kh_test::info_plist("0.2.0") +
                              "<key>CFBundleShortVersionString</key><string>0.2.0</string>";
  struct Fall {
    const char* name;
    std::string plist;
    kh_app::update::Versionen versionen;
    std::string fehler;  // empty: installed
  };
  const Fall faelle[] = {
      {"forward", kh_test::info_plist("0.2.0"), {"0.2.0", "0.1.23"}, ""},
      {"forward, fewer parts", kh_test::info_plist("1.0"), {"1.0.0", "0.1.23"}, ""},
      {"offered as newer, an older build inside", kh_test::info_plist("0.1.22"),
       {"0.1.24", "0.1.23"}, "Update enthält Version 0.1.22, angeboten war 0.1.24"},
      {"offered as newer, a newer build inside", kh_test::info_plist("0.3.0"),
       {"0.2.0", "0.1.23"}, "Update enthält Version 0.3.0, angeboten war 0.2.0"},
      {"an older version as itself", kh_test::info_plist("0.0.1"), {"0.0.1", "0.1.23"},
       "Update enthält Version 0.0.1, nicht neuer als die installierte 0.1.23"},
      {"the running version again", kh_test::info_plist("0.1.23"), {"0.1.23", "0.1.23"},
       "Update enthält Version 0.1.23, nicht neuer als die installierte 0.1.23"},
      {"running version no number", kh_test::info_plist("0.2.0"), {"0.2.0", "dev"},
       "Update enthält Version 0.2.0, nicht neuer als die installierte dev"},
      {"no version in the plist", "<plist><dict></dict></plist>", {"0.2.0", "0.1.23"}, unlesbar},
      {"version key twice", zweimal, {"0.2.0", "0.1.23"}, unlesbar},
      {"version no number", kh_test::info_plist("0.2.0-beta"), {"0.2.0", "0.1.23"}, unlesbar},
      {"version in another element", kh_test::info_plist("0.2.0").replace(
           kh_test::info_plist("0.2.0").find("<string>0.2.0"), 8, "<integer>"),
       {"0.2.0", "0.1.23"}, unlesbar},
  };
  for (const Fall& f : faelle) {
    AltesApp app;
    auto eintraege = kh_test::app_eintraege();
    // Index 1 is Info.plist in app_eintraege, after the top folder entry.
    eintraege[1].inhalt = f.plist;
    const std::string archiv = kh_test::archiv(eintraege);
    // version_im_archiv reads the version straight from the archive bytes and must agree with
    // plist_version on the same text, unreadable cases included.
    EXPECT_EQ(kh_app::mac_update::version_im_archiv(archiv), kh_app::update::plist_version(f.plist))
        << f.name << ": the early look reads what the unpacked file says";
    // Called directly so that each case supplies its own Versionen instead of VORWAERTS.
    auto r = kh_app::mac_update::im_bundle_ersetzen(app.bundle, archiv, f.versionen);
    if (f.fehler.empty()) {
      EXPECT_TRUE(r) << f.name << ": " << r.fehler();
      EXPECT_EQ(kh_test::datei_lesen(app.bundle / "Contents" / "Info.plist"), f.plist) << f.name;
    } else {
      ASSERT_FALSE(r) << f.name;
      EXPECT_EQ(r.fehler(), f.fehler) << f.name;
      EXPECT_TRUE(app.unveraendert()) << f.name;
    }
    EXPECT_TRUE(app.ohne_arbeitsordner()) << f.name;
  }
  using kh_app::mac_update::version_im_archiv;
  // An archive without Info.plist, one where it is a symlink, or bytes that are no archive give no
  // version.
  EXPECT_FALSE(version_im_archiv(
      kh_test::archiv({{Eintrag::Datei, "Merivo.app/Contents/MacOS/merivo", "x", 0755}})));
  EXPECT_FALSE(version_im_archiv(kh_test::archiv(
      {{Eintrag::Symlink, "Merivo.app/Contents/Info.plist", "../x"}})));
  EXPECT_FALSE(version_im_archiv("kein Archiv"));
}

}  // namespace
