// Names that differ only in letter case, by Unicode's simple case folding: the
// same table and the same refusals on Linux and Windows, since a locked
// program made on either may be opened on Windows.
#include "core/vel_pipeline.h"
#include "platform/plat_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SimpleCaseFold, Table) {
    const struct {
        char32_t From, To;
    } Cases[] = {
        {U'A', U'a'},         {U'z', U'z'},     {U'0', U'0'}, {0x00C4, 0x00E4}, // Ä
        {0x00DF, 0x00DF},                       // ß has only a full folding ("ss")
        {0x1E9E, 0x00DF},                       // capital sharp s
        {0x03A3, 0x03C3},                       // Σ
        {0x03C2, 0x03C3},                       // final ς
        {0x0130, 0x0130},                       // İ folds only in Turkish or fully
        {0x0131, 0x0131},                       // dotless ı
        {0x212A, U'k'},                         // Kelvin sign
        {0x2126, 0x03C9},                       // Ohm sign
        {0x0100, 0x0101},     {0x0101, 0x0101}, // every second code point of a run
        {0x01C5, 0x01C6},                       // title-case ǅ
        {0x13F8, 0x13F0},                       // Cherokee small ye
        {0xAB70, 0x13A0},                       // Cherokee small a folds to the capital
        {0x10400, 0x10428},                     // Deseret, beyond the BMP
        {0x1E921, 0x1E943},                     // Adlam
        {0x10FFFF, 0x10FFFF},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(static_cast<uint32_t>(vel::SimpleCaseFold(C.From)), static_cast<uint32_t>(C.To))
            << std::hex << static_cast<uint32_t>(C.From);
    }
}

TEST(CheckCaseDistinctNames, RefusesNamesThatDifferOnlyInCase) {
    const std::string Prefix = "Two names differ only in letter case, which Windows cannot hold in "
                               "one folder, and the locked program may be opened there: ";
    const struct {
        std::vector<std::string> Rels;
        std::string A, B; // the clash, or both empty
    } Cases[] = {
        {{"S", "S/Readme.txt", "S/README.TXT"}, "S/Readme.txt", "S/README.TXT"},
        {{"S", "S/Readme.txt", "S/Readme.txt.bak"}, "", ""},
        {{"S",
          "S/stra\xC3\x9F"
          "e",
          "S/STRA\xE1\xBA\x9E"
          "E"},
         "S/stra\xC3\x9F"
         "e",
         "S/STRA\xE1\xBA\x9E"
         "E"},
        {{"S",
          "S/Stra\xC3\x9F"
          "e",
          "S/STRASSE"},
         "",
         ""},
        {{"S", "S/\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82",
          "S/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3"},
         "S/\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82",
         "S/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3"},
        {{"S", "S/\xC4\xB1", "S/I"}, "", ""},
        {{"S", "S/\xE2\x84\xAA", "S/k"}, "S/\xE2\x84\xAA", "S/k"},
        {{"S", "S/Dir", "S/Dir/a", "S/dir", "S/dir/b"}, "S/Dir", "S/dir"},
        {{"S", "S/a", "S/b", "S/b/A"}, "", ""},
        {{"file.TXT"}, "", ""},
    };
    for (const auto& C : Cases) {
        std::vector<vel::TSrcEntry> List;
        for (const std::string& Rel : C.Rels) {
            List.push_back({Rel, "/src/" + Rel, false, 0});
        }
        std::string Error;
        try {
            vel::CheckCaseDistinctNames(List);
        } catch (const vel::EVelError& E) {
            Error = E.what();
        }
        EXPECT_EQ(Error, C.A.empty()
                             ? std::string()
                             : Prefix + plat::ShownPath(C.A) + " and " + plat::ShownPath(C.B))
            << C.Rels.back();
    }
}

} // namespace
