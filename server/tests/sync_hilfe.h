// Texts another device writes into the shared folder, for the sync tests: rows of its snapshot
// and its device card.
#pragma once

#include <string>

namespace kh_test {

// One entry row of a foreign snapshot: uid, stamp and title, fixed creation and change texts, then
// `mehr` (further members, each led by a comma).
inline std::string fremder_eintrag(const std::string& uid, const std::string& stand,
                                   const std::string& titel, const std::string& mehr = "") {
  return R"({"uid":")" + uid + R"(","sync_stand":")" + stand + R"(","titel":")" + titel +
         R"(","erstellt":"e","geaendert":"g")" + mehr + "}";
}

// A device card (`geraet.json`) of a Mac with the given id and name.
inline std::string geraete_karte(const std::string& id, const std::string& name,
                                 const std::string& version = "1",
                                 const std::string& zuletzt = "z") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","art":"mac","version":")" + version +
         R"(","zuletzt":")" + zuletzt + R"("})";
}

}  // namespace kh_test
