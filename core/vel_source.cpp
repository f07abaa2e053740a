#include "core/vel_pipeline.h"
#include "platform/plat_dir.h"
#include "platform/plat_fs.h"
#include "platform/plat_path.h"
#include "platform/plat_text.h"

namespace vel {

namespace {

// The folder Full with everything below it; MTime is the folder's own.
void CollectFolder(const std::string& Full, const std::string& Rel, int64_t MTime,
                   std::vector<TSrcEntry>& List, int64_t& Total) {
    CheckStop();
    List.push_back({Rel, Full, true, 0, MTime, false});
    const std::string Dir = Full.ends_with('/') ? Full : Full + "/";
    // A folder that cannot be read stops the listing with its path: passing
    // over it would lock less than the user chose and say nothing.
    for (const plat::TDirItem& Item : plat::FindItems(Dir)) {
        switch (Item.Kind) {
        case plat::TDirKind::dkDirectory:
            CollectFolder(Dir + Item.Name, Rel + "/" + Item.Name, Item.MTime, List, Total);
            break;
        case plat::TDirKind::dkFile:
            List.push_back({Rel + "/" + Item.Name, Dir + Item.Name, false, Item.Size, Item.MTime,
                            Item.Executable});
            Total += Item.Size;
            break;
        case plat::TDirKind::dkLink:
        case plat::TDirKind::dkOther:
            // Links are neither listed nor followed; FIFOs, sockets and devices
            // have no content to copy (reading a FIFO would block forever).
            break;
        }
    }
}

} // namespace

void CollectSource(const std::string& Full, const std::string& Rel, std::vector<TSrcEntry>& List,
                   int64_t& Total) {
    CollectFolder(Full, Rel, plat::StatPath(Full, true).MTime, List, Total);
}

void RaiseChanged(const std::string& Full) {
    throw EVelError("A file changed while it was being read: " +
                    plat::DisplayText(plat::ShownPath(Full)));
}

std::unique_ptr<plat::TFileStream> OpenListedFile(const std::string& Full, bool FollowLinks) {
    plat::TRegularOpen Why = plat::TRegularOpen::roOpened;
    std::unique_ptr<plat::TFileStream> F = plat::OpenRegularFile(Full, FollowLinks, Why);
    if (!F) {
        RaiseChanged(Full);
    }
    return F;
}

std::vector<TSrcEntry> EnumerateSource(const std::string& Source, int64_t& Total, TListFor For) {
    const std::string P = NormalSourcePath(Source);
    const std::string Name = LastComponent(P);
    Total = 0;
    // The source itself is followed when it is a link: the user chose it.
    const plat::TPathStat St = plat::StatPath(P, true);
    // "/" has no name to store the tree under.
    if (Name.empty() || !St.Exists ||
        (St.Kind != plat::TDirKind::dkDirectory && St.Kind != plat::TDirKind::dkFile)) {
        throw EVelError("Nothing to encrypt: " + plat::DisplayText(plat::ShownPath(Source)));
    }
    std::vector<TSrcEntry> List;
    if (St.Kind == plat::TDirKind::dkDirectory) {
        CollectFolder(P, Name, St.MTime, List, Total);
    } else {
        Total = For == TListFor::lfLock ? OpenListedFile(P, true)->Size() : St.Size;
        List.push_back({Name, P, false, Total, St.MTime, St.Executable});
    }
    // Shown or locked alike: the refusal comes as soon as the source is chosen,
    // before anyone types a passphrase.
    CheckCaseDistinctNames(List);
    if (For == TListFor::lfLock) {
        CheckStorableNames(List);
    }
    return List;
}

std::vector<TVelFileInfo> ListSource(const std::string& Path, int64_t& Total) {
    const std::vector<TSrcEntry> List = EnumerateSource(Path, Total, TListFor::lfShow);
    std::vector<TVelFileInfo> Infos;
    Infos.reserve(List.size());
    for (const TSrcEntry& E : List) {
        Infos.push_back({E.Rel, E.Size, E.IsDir});
    }
    return Infos;
}

} // namespace vel
