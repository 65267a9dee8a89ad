// Unpacking an update into the app folder and swapping its Contents.
#include <gtest/gtest.h>

#include "update/bundle.h"
#include "update_hilfe.h"

namespace {

namespace fs = std::filesystem;
using kh_app::mac_update::im_bundle_ersetzen;
using kh_test::Eintrag;

// An installed-looking app folder "<ordner>/Merivo.app" with an old Contents.
struct AltesApp {
  kh_test::TempOrdner ordner;
  fs::path bundle = ordner / "Merivo.app";
  AltesApp() {
    kh_test::datei_schreiben(bundle / "Contents" / "Info.plist", "alt");
    kh_test::datei_schreiben(bundle / "Contents" / "MacOS" / "merivo", "altes Programm");
  }
  bool unveraendert() const {
    return kh_test::datei_lesen(bundle / "Contents" / "Info.plist") == "alt" &&
           kh_test::datei_lesen(bundle / "Contents" / "MacOS" / "merivo") == "altes Programm";
  }
  bool ohne_arbeitsordner() const {
    return !fs::exists(bundle / ".merivo-update-neu") && !fs::exists(bundle / ".merivo-update-alt");
  }
};

std::vector<Eintrag> plus(std::vector<Eintrag> a, const std::vector<Eintrag>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UpdateBundle, SwapsContentsWhateverTheTopFolderIsCalled) {
  AltesApp app;
  auto eintraege =
      plus(kh_test::app_eintraege("Irgendwie.app", "neues Programm"),
           {{Eintrag::Datei, "Irgendwie.app/Contents/Resources/setuid", "x", 04755},
            {Eintrag::Symlink, "Irgendwie.app/Contents/MacOS/kurz", "../Resources/setuid"},
            {Eintrag::Hardlink, "Irgendwie.app/Contents/Resources/zweit",
             "Irgendwie.app/Contents/Info.plist"},
            {Eintrag::Datei, "Irgendwie.app//Contents/./Resources/leer.txt", "", 0600}});
  auto r = im_bundle_ersetzen(app.bundle, kh_test::archiv(eintraege));
  ASSERT_TRUE(r) << r.fehler();

  const fs::path c = app.bundle / "Contents";
  EXPECT_EQ(kh_test::datei_lesen(c / "Info.plist"), "neu");
  EXPECT_EQ(kh_test::datei_lesen(c / "MacOS" / "merivo"), "neues Programm");
  EXPECT_EQ(fs::status(c / "MacOS" / "merivo").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(c / "Resources" / "setuid").permissions(), fs::perms(0755))
      << "set-user bit dropped";
  EXPECT_EQ(fs::read_symlink(c / "MacOS" / "kurz"), "../Resources/setuid");
  EXPECT_EQ(kh_test::datei_lesen(c / "Resources" / "zweit"), "neu");
  EXPECT_TRUE(fs::exists(c / "Resources" / "leer.txt"));
  EXPECT_TRUE(app.ohne_arbeitsordner());
}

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
    auto r = im_bundle_ersetzen(app.bundle, kh_test::archiv(f.eintraege));
    ASSERT_FALSE(r) << f.name;
    EXPECT_EQ(r.fehler().rfind(f.fehler, 0), 0u) << f.name << ": " << r.fehler();
    EXPECT_TRUE(app.unveraendert()) << f.name;
    EXPECT_TRUE(app.ohne_arbeitsordner()) << f.name;
    EXPECT_FALSE(fs::exists(app.ordner / "raus")) << f.name;
    EXPECT_FALSE(fs::exists("/raus")) << f.name;
  }
}

TEST(UpdateBundle, OnlyGzipTarFromAnAppFolder) {
  AltesApp app;
  auto ohne_gzip = im_bundle_ersetzen(app.bundle, kh_test::archiv(kh_test::app_eintraege(), false));
  ASSERT_FALSE(ohne_gzip);
  auto kaputt = im_bundle_ersetzen(app.bundle, "kein Archiv");
  ASSERT_FALSE(kaputt);
  auto abgeschnitten = kh_test::archiv(kh_test::app_eintraege());
  abgeschnitten.resize(abgeschnitten.size() / 2);
  EXPECT_FALSE(im_bundle_ersetzen(app.bundle, abgeschnitten));
  EXPECT_TRUE(app.unveraendert());
  EXPECT_TRUE(app.ohne_arbeitsordner());

  auto ohne_bundle = im_bundle_ersetzen(std::nullopt, kh_test::archiv(kh_test::app_eintraege()));
  ASSERT_FALSE(ohne_bundle);
  EXPECT_EQ(ohne_bundle.fehler(), "kein App-Ordner");
}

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
  EXPECT_FALSE(bundle_von("/proc/self/exe")) << "the test program is not inside an app folder";
}

TEST(UpdateBundle, StartCleanUpRemovesLeftovers) {
  AltesApp app;
  kh_test::datei_schreiben(app.bundle / ".merivo-update-neu" / "Contents" / "Info.plist", "halb");
  kh_test::datei_schreiben(app.bundle / ".merivo-update-alt" / "MacOS" / "merivo", "alt");
  fs::permissions(app.bundle / ".merivo-update-alt" / "MacOS", fs::perms(0555));
  kh_app::mac_update::aufraeumen(app.bundle);
  EXPECT_TRUE(app.ohne_arbeitsordner());
  EXPECT_TRUE(app.unveraendert());
  kh_app::mac_update::aufraeumen(app.bundle);  // nothing to remove: no harm
  EXPECT_TRUE(app.unveraendert());
}

}  // namespace

namespace {

TEST(UpdateBundle, AppFolderReachedThroughALink) {
  AltesApp app;
  fs::create_directory_symlink(app.ordner.pfad(), app.ordner / "verweis");
  auto r = im_bundle_ersetzen(app.ordner / "verweis" / "Merivo.app",
                              kh_test::archiv(kh_test::app_eintraege()));
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(kh_test::datei_lesen(app.bundle / "Contents" / "Info.plist"), "neu");
  EXPECT_TRUE(app.ohne_arbeitsordner());
}

}  // namespace

namespace {

// Every entry counts its size in whole 4 KiB blocks, at least one; the entry that would pass the
// limit is refused and the work folder goes.
TEST(UpdateBundle, UnpackingStopsAtTheSizeLimit) {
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
    auto r = im_bundle_ersetzen(app.bundle, kh_test::archiv(f.eintraege), GRENZE);
    EXPECT_EQ(bool(r), f.erlaubt) << f.name;
    if (!r) {
      EXPECT_EQ(r.fehler(), "Update ausgepackt größer als 64 KiB") << f.name;
      EXPECT_TRUE(app.unveraendert()) << f.name;
    }
    EXPECT_TRUE(app.ohne_arbeitsordner()) << f.name;
  }
}

}  // namespace

namespace {

// The archive of zeros the size-limit tests use is a sound archive: below the limit it unpacks
// whole.
TEST(UpdateBundle, ArchiveOfZerosBelowTheLimitUnpacks) {
  AltesApp app;
  const std::uint64_t groesse = (std::uint64_t{5} << 20) + 3;
  auto r = im_bundle_ersetzen(app.bundle, kh_test::nullen_archiv(groesse));
  ASSERT_TRUE(r) << r.fehler();
  EXPECT_EQ(fs::file_size(app.bundle / "Contents" / "Resources" / "nullen"), groesse);
  EXPECT_EQ(kh_test::datei_lesen(app.bundle / "Contents" / "Info.plist"), "neu");
}

}  // namespace
