/*
 * Builds and runs the form that opens the payload carried by the program's own file; whatever it
 * shows or asks goes through an IStubScreen. The constructor lays out the controls, locates the
 * payload and settles on one of three modes: two passphrases, a list of people, or a keyfile.
 * Unlock clicks only record that a passphrase was entered, and UpdateState derives from those
 * flags what is enabled and visible. ExtractClick and WalkPayload both turn the entries into keys
 * with BuildKeys, then hand their work to RunPayload, which holds the busy state, progress,
 * stopping and error reports. A wrong passphrase or keyfile therefore shows up during a run, not
 * when it is entered.
 */
#include "stub/stub_form.h"

#include "crypto/oru_crypto.h"
#include "platform/plat_fs.h"
#include "platform/plat_path.h"
#include "platform/plat_stop.h"
#include "platform/plat_text.h"
#include "sfx/vel_sfx.h"
#include "ui/ui_path.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace stub {

namespace {

constexpr char KeyFileFilter[] = "Keyfiles (*.qkey)|*.qkey|All files (*.*)|*.*";

// The folder part of a path, with its trailing separator.
std::string FolderOf(const std::string& Path) {
    // The slash is kept: "/a/b" gives "/a/". A bare name without a slash gives an empty string,
    // not ".".
    const size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

// What damage found part-way leaves in Folder, said so that nobody throws
// away the files that came out whole or trusts the ones that did not.
std::string WholeBeforeDamage(int64_t Files, const std::string& Folder) {
    // ExtractClick appends this text to the damage message. Files == 1 gives "1 file before the
    // damage was extracted whole into ..."; zero has its own sentence, which names no folder.
    if (Files == 0) {
        return "No file before the damage was extracted whole; nothing was extracted.";
    }
    return std::to_string(Files) +
           (Files == 1 ? " file before the damage was" : " files before the damage were") +
           " extracted whole into " + Folder + "; the rest was not extracted.";
}

// The program's own file as a run reads it, telling how far into the file
// it has read; the reading thread moves it, the window asks.
class TReadCounter : public plat::TStream {
public:
    // Counting starts from where the inner stream already stands, so At() is a position in the
    // file and not a number of bytes read. RunPayload relies on this when it subtracts FOffset.
    explicit TReadCounter(plat::TStream& AInner) : FInner(AInner), FAt(AInner.Position()) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        const int32_t Got = FInner.Read(Buffer, Count);
        // A negative result must not move the position back, hence the max with 0. Relaxed order
        // is enough because the number stands alone: no other data is handed over through it.
        FAt.fetch_add(std::max(Got, 0), std::memory_order_relaxed);
        return Got;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, plat::TSeekOrigin Origin) override {
        const int64_t At = FInner.Seek(Offset, Origin);
        // A seek replaces the position instead of adding to it, so the count also follows jumps
        // backwards.
        FAt.store(At, std::memory_order_relaxed);
        return At;
    }
    int64_t At() const { return FAt.load(std::memory_order_relaxed); }

private:
    plat::TStream& FInner;
    std::atomic<int64_t> FAt;
};

} // namespace

// Steps are powers of 1024: 1023 gives "1023 bytes" and 1536 gives "1.5 KB". The unit is chosen
// before rounding, so 1048575 still reads "1024.0 KB".
std::string SizeText(int64_t Count) {
    char Buf[64];
    if (Count < 1024) {
        std::snprintf(Buf, sizeof Buf, "%lld bytes", static_cast<long long>(Count));
    } else if (Count < 1048576) {
        std::snprintf(Buf, sizeof Buf, "%.1f KB", static_cast<double>(Count) / 1024.0);
    } else {
        std::snprintf(Buf, sizeof Buf, "%.1f MB", static_cast<double>(Count) / 1048576.0);
    }
    return Buf;
}

// Makes the whole set of controls first, whatever the mode, then looks for the payload and hides
// or moves what that mode doesn't need. FStatus has to exist before the search, since the search
// reports its failures there. The order of creation is the order in FControls, which is also the
// tab order.
TStubForm::TStubForm(IStubScreen& AScreen) : FScreen(AScreen) {
    FExePath = FScreen.OwnPath();
    FPixelsPerInch = FScreen.PixelsPerInch();
    FCaption = "Quorvel - secure file";
    FClientWidth = 500;
    FClientHeight = 330;

    FLblTitle = MakeLabel("FLblTitle", "This file is locked", 20, 14, 460);
    FLblTitle->Bounds.Height = 24;
    FLblTitle->FontBold = true;
    // 12 points.
    FLblTitle->FontHeight = 16;
    FLblInfo = MakeLabel("FLblInfo", "", 20, 42, 370);
    FLblInfo->Bounds.Height = 34;
    // Narrowed from 460 so that the title ends at 390, left of the picture, which starts at 405.
    FLblTitle->Bounds.Width = 370;
    CreatePicture();
    FLblP1 = MakeLabel("FLblP1", "", 20, 86, 460);
    FEdP1 = MakeEdit("FEdP1", 20, 106, 370);
    FBtnUnlock1 = MakeButton("FBtnUnlock1", "Unlock 1", 400, 105, 80, &TStubForm::UnlockClick);
    FLblP2 = MakeLabel("FLblP2", "Second passphrase", 20, 140, 460);
    FEdP2 = MakeEdit("FEdP2", 20, 160, 370);
    FBtnUnlock2 = MakeButton("FBtnUnlock2", "Unlock 2", 400, 159, 80, &TStubForm::UnlockClick);
    // Stands in the same place as FBtnUnlock1. Each mode hides at least one of the two, so they
    // don't overlap on screen.
    FBtnBrowseKey =
        MakeButton("FBtnBrowseKey", "Browse...", 400, 105, 80, &TStubForm::BrowseKeyClick);
    FOk1 = MakeLabel("FOk1", "Accepted \u2713", 400, 110, 80);
    StyleAcceptedLabel(*FOk1);
    FOk2 = MakeLabel("FOk2", "Accepted \u2713", 400, 164, 80);
    StyleAcceptedLabel(*FOk2);
    FLblDest = MakeLabel("FLblDest", "Extract to folder", 20, 202, 460);
    FEdDest = MakeEdit("FEdDest", 20, 222, 370);
    FEdDest->Text = plat::ShownPath(FolderOf(FExePath));
    FEdDest->AccessibleName = "Extract to folder";
    FBtnBrowseDest =
        MakeButton("FBtnBrowseDest", "Browse...", 400, 221, 80, &TStubForm::BrowseDestClick);
    FBtnExtract = MakeButton("FBtnExtract", "Extract", 20, 262, 120, &TStubForm::ExtractClick);
    FProgress = Add(TControlKind::ckProgressBar, "FProgress", {150, 266, 330, 18});
    FStatus = MakeLabel("FStatus", "", 20, 296, 460);

    FOffset = 0;
    FLen = 0;
    bool Found = false;
    // A file that cannot be opened, or whose payload is cut or damaged, is
    // not the empty stub: it says what is wrong, and only that.
    bool Failed = false;
    try {
        plat::TStream& Own = FScreen.OwnFile();
        const vel::TPayloadLocation Location = vel::FindPayload(Own);
        FOffset = Location.Offset;
        FLen = Location.Len;
        if (Location.Incomplete) {
            SetStatus(vel::IncompleteText, true);
            Failed = true;
        }
        if (Location.Found) {
            FMode = vel::ReadPayloadMode(Own, FOffset);
            if (FMode == vel::lmPeople) {
                // The names as written: they are checked when chunk 0 opens.
                Own.Seek(FOffset, plat::TSeekOrigin::soBeginning);
                // Runs inside the try, so a header that fails to decode ends as an error in the
                // status line with no payload found, rather than as an exception out of the
                // constructor.
                LayoutForPeople(vel::DecodeHeader(vel::ReadHeaderBytes(Own)));
            }
            Found = true;
        }
    } catch (const std::exception& E) {
        SetStatus(E.what(), true);
        Failed = true;
        Found = false;
    }
    if (!Found) {
        // Nothing was found: the numbers stay as they are when there is none.
        FOffset = 0;
        FLen = 0;
        if (Failed) {
            FLblInfo->Text = "";
        } else {
            FLblTitle->Text = "Quorvel self-extracting stub";
            FLblInfo->Text = "There is nothing inside this file. It is only the empty shell that "
                             "Quorvel builds locked files from.";
        }
        // Extract is not in this list: it stays visible, and UpdateState keeps it disabled because
        // FFound is false. FStatus stays too, as it may hold the reason for the failure.
        for (TControl* C : {FLblP1, FLblP2, FEdP1, FEdP2, FBtnBrowseKey, FBtnUnlock1, FBtnUnlock2,
                            FLblDest, FEdDest, FBtnBrowseDest, FProgress}) {
            C->Visible = false;
        }
        // Must be set before UpdateState, which shows the two Unlock buttons again in passphrase
        // mode when FFound is true.
        FFound = false;
        UpdateState();
        return;
    }
    if (FMode == vel::lmPeople) {
        FFound = true;
        SetStatus("Payload: " + SizeText(FLen) + " encrypted.", false);
        PeopleStatus();
        UpdateState();
        return;
    }
    if (FMode == vel::lmPassphrases) {
        FFound = true;
        FLblInfo->Text = "Two people are needed to open it. Each person types their own "
                         "passphrase and presses Unlock.";
        FLblP1->Text = "First passphrase";
        FEdP1->PasswordChar = '*';
        FEdP2->PasswordChar = '*';
        FBtnBrowseKey->Visible = false;
        LayoutForPassphrases();
    } else {
        FFound = true;
        FBtnUnlock1->Visible = false;
        FBtnUnlock2->Visible = false;
        FLblInfo->Text = "This file opens with a keyfile.";
        FLblP1->Text = "Keyfile";
        FEdP1->AccessibleName = "Keyfile";
        FLblP2->Visible = false;
        FEdP2->Visible = false;
        FEdP1->Bounds.Width = 370;
        LayoutForKeyFile();
    }
    SetStatus("Payload: " + SizeText(FLen) + " encrypted.", false);
    UpdateState();
}

TStubForm::~TStubForm() = default;

// Returns a reference, so an unknown name throws instead of giving null.
const TControl& TStubForm::Find(std::string_view Name) const {
    for (const TControl* C : FControls) {
        if (C->Name == Name) {
            return *C;
        }
    }
    throw std::out_of_range("No control " + std::string(Name));
}

// Control bounds are held unscaled; in this class only the size at which the picture is loaded
// goes through here.
int TStubForm::Scale(int Value) const {
    return ui::Scale(Value, FPixelsPerInch);
}

void TStubForm::Click(const TControl& Sender) {
    Dispatch(Sender, ui::TEventKind::ekClick);
}

// The edit is looked up by address to get a writable control from the const one passed in. Changes
// to a disabled edit are dropped, so text cannot change during a run or after its passphrase was
// entered.
void TStubForm::EditChanged(const TControl& Edit, std::string_view Text) {
    for (TControl* C : FControls) {
        if (C == &Edit && C->Kind == TControlKind::ckEdit && C->Enabled) {
            C->Text = Text;
        }
    }
}

// Activating an edit presses the button that goes with it: its own Unlock for a passphrase,
// Extract for the destination or the keyfile path.
void TStubForm::EditActivated(const TControl& Edit) {
    for (const TPersonRow& Person : FPeopleRows) {
        if (&Edit == Person.Edit) {
            Click(*Person.Unlock);
            return;
        }
    }
    const bool P = FMode == vel::lmPassphrases;
    if (P && &Edit == FEdP1) {
        Click(*FBtnUnlock1);
    } else if (P && &Edit == FEdP2) {
        Click(*FBtnUnlock2);
    } else if (&Edit == FEdP1 || &Edit == FEdDest) {
        Click(*FBtnExtract);
    }
}

// While a run is going the answer is false even after the user agrees to stop, because the run
// must unwind first. The wish to close is kept in FCloseAfterStop and handed out later by
// TakeCloseRequest.
bool TStubForm::CloseQuery() {
    if (!FBusy) {
        return true;
    }
    if (AskToStop()) {
        FCloseAfterStop = true;
    }
    return false;
}

void TStubForm::EscapeQuery() {
    if (FBusy) {
        AskToStop();
    }
}

// After a Yes the question is not asked again during the same run; after a No it may be. This only
// sets the flag: ExtractProgress passes it on to the run, and RunPayload clears it for the next
// one.
bool TStubForm::AskToStop() {
    if (!FStopAsked && FScreen.AskStop("Stop unlocking?")) {
        FStopAsked = true;
    }
    return FStopAsked;
}

// FBusy is tested first so that asking during a run does not use up the request. Once the run is
// over the exchange reports it a single time.
bool TStubForm::TakeCloseRequest() {
    return !FBusy && std::exchange(FCloseAfterStop, false);
}

// Hands out the pending request once; null means that the focus stays where it is.
const TControl* TStubForm::TakeFocusRequest() {
    return std::exchange(FFocusRequest, nullptr);
}

void TStubForm::RequestFocus(TControl* Control) {
    FFocusRequest = Control;
}

// Does nothing without a payload, or when the line is already there, so the form grows only once.
// Controls from 80 down move by 40, hidden ones included: a passphrase edit at 84 goes to 124,
// which leaves room for a label from 80 to 114.
void TStubForm::ShowProgramPart(const std::string& Line, bool Trusted) {
    if (!FFound || FLblProgram != nullptr) {
        return;
    }
    // Two lines at most, between the explanation and the first edit.
    constexpr int Top = 80;
    constexpr int Room = 40;
    for (TControl* C : FControls) {
        if (C->Bounds.Top >= Top) {
            C->Bounds.Top += Room;
        }
    }
    FClientHeight += Room;
    // Made after the shift, because its own Top of 80 would otherwise be moved as well.
    FLblProgram = MakeLabel("FLblProgram", Line, 20, Top, 460);
    FLblProgram->Bounds.Height = 34;
    FLblProgram->Tone = Trusted ? TTextTone::ttNormal : TTextTone::ttError;
    FLblProgram->FontBold = !Trusted;
    // In reading order, after the explanation.
    FControls.pop_back();
    // MakeLabel put the pointer at the end of the list, and it was taken off there just before
    // this. Only the order changes; FOwned still owns the control.
    FControls.insert(std::find(FControls.begin(), FControls.end(), FLblInfo) + 1, FLblProgram);
}

// FOwned owns the control while FControls holds plain pointers in display order. Since each
// control has its own allocation, pointers to it stay valid when either list grows or FControls is
// reordered.
TControl* TStubForm::Add(TControlKind Kind, std::string Name, const TBounds& Bounds) {
    auto Control = std::make_unique<TControl>();
    Control->Kind = Kind;
    Control->Name = std::move(Name);
    Control->Bounds = Bounds;
    FControls.push_back(Control.get());
    FOwned.push_back(std::move(Control));
    return FControls.back();
}

TControl* TStubForm::MakeLabel(std::string Name, const std::string& Caption, int Left, int Top,
                               int Width) {
    TControl* Label = Add(TControlKind::ckLabel, std::move(Name), {Left, Top, Width, 17});
    Label->WordWrap = true;
    Label->Text = Caption;
    return Label;
}

TControl* TStubForm::MakeEdit(std::string Name, int Left, int Top, int Width) {
    TControl* Edit = Add(TControlKind::ckEdit, std::move(Name), {Left, Top, Width, 25});
    SetEvents(*Edit,
              {.OnChange = &TStubForm::EditChanged, .OnActivate = &TStubForm::EditActivated});
    return Edit;
}

TControl* TStubForm::MakeButton(std::string Name, const std::string& Caption, int Left, int Top,
                                int Width, TClickHandler Handler) {
    TControl* Button = Add(TControlKind::ckButton, std::move(Name), {Left, Top, Width, 27});
    Button->Text = Caption;
    SetEvents(*Button, {.OnClick = Handler});
    return Button;
}

// Starts hidden; UpdateState swaps it with the Unlock button in the same place once the passphrase
// is entered.
void TStubForm::StyleAcceptedLabel(TControl& Label) {
    Label.Alignment = ui::TAlignment::taCenter;
    Label.WordWrap = false;
    Label.FontBold = true;
    Label.Tone = TTextTone::ttSuccess;
    Label.Visible = false;
}

// The picture is optional: without the resource, with a null result from loading or after an
// exception, the control stays in the list but hidden.
void TStubForm::CreatePicture() {
    FPic = Add(TControlKind::ckImage, "FPic", {405, 6, 80, 80});
    FPic->AccessibleName = "Padlock";
    try {
        const std::optional<vel::TBytes> Png = FScreen.OwnRawResource("LOCKPIC");
        if (Png) {
            FPic->Picture = FScreen.LoadPicture(*Png, Scale(80), Scale(80));
        }
        FPic->Visible = FPic->Picture != nullptr;
    } catch (const std::exception&) {
        // A missing picture only leaves its place empty.
        FPic->Visible = false;
    }
}

// The labels above the edits give way to hints inside them, which lets both rows move up. Rows are
// 30 apart, with each button 1 above its edit and each accepted label 4 below the edit's top.
void TStubForm::LayoutForPassphrases() {
    FLblP1->Visible = false;
    FLblP2->Visible = false;
    FEdP1->Hint = "First passphrase";
    FEdP2->Hint = "Second passphrase";
    FEdP1->Bounds.Top = 84;
    FBtnUnlock1->Bounds.Top = 83;
    FOk1->Bounds.Top = 88;
    FEdP2->Bounds.Top = 114;
    FBtnUnlock2->Bounds.Top = 113;
    FOk2->Bounds.Top = 118;
    FLblDest->Bounds.Top = 146;
    FEdDest->Bounds.Top = 164;
    FBtnBrowseDest->Bounds.Top = 163;
    FBtnExtract->Bounds.Top = 202;
    FProgress->Bounds.Top = 206;
    FStatus->Bounds.Top = 238;
    FClientHeight = 262;
}

// Adds one row of label, edit, button and accepted label for each person in the header, in header
// order. BuildKeys and the wrong-row report depend on FPeopleRows keeping that order.
void TStubForm::LayoutForPeople(const vel::THeader& Header) {
    FNeeded = Header.Needed;
    const size_t N = Header.People.size();
    FLblInfo->Text = "Any " + std::to_string(FNeeded) + " of these " + std::to_string(N) +
                     " people open it. Each types their own passphrase and presses Unlock.";
    for (TControl* C : {FLblP1, FLblP2, FEdP1, FEdP2, FBtnBrowseKey, FBtnUnlock1, FBtnUnlock2}) {
        C->Visible = false;
    }
    // The rows go where the two passphrase rows stand in the tab order.
    const auto At = std::ranges::find(FControls, FLblDest) - FControls.begin();
    // Both places are kept as indexes, not iterators, because the controls added below may make
    // the vector reallocate.
    const size_t Before = FControls.size();
    constexpr int RowTop = 84;
    constexpr int RowStep = 30;
    for (size_t I = 0; I < N; ++I) {
        const int Top = RowTop + static_cast<int>(I) * RowStep;
        const std::string Row = std::to_string(I + 1);
        TPersonRow P;
        P.Name = Header.People[I].Name;
        P.Label = MakeLabel("FLblPerson" + Row, P.Name, 20, Top + 4, 120);
        P.Label->WordWrap = false;
        // A long name ends in "..." in its row; its tooltip shows all of it.
        P.Label->Hint = P.Name;
        P.Label->ShowHint = true;
        P.Edit = MakeEdit("FEdPerson" + Row, 145, Top, 245);
        P.Edit->PasswordChar = '*';
        P.Edit->Hint = "Passphrase of " + P.Name;
        P.Edit->AccessibleName = P.Edit->Hint;
        P.Unlock = MakeButton("FBtnUnlockPerson" + Row, "Unlock", 400, Top - 1, 80,
                              &TStubForm::PersonUnlockClick);
        P.Unlock->AccessibleName = "Unlock for " + P.Name;
        P.Ok = MakeLabel("FOkPerson" + Row, "Accepted \u2713", 400, Top + 4, 80);
        StyleAcceptedLabel(*P.Ok);
        FPeopleRows.push_back(std::move(P));
    }
    // Moves the new controls from the end to just before FLblDest. With three people, 12 new
    // entries at 18 to 29 go to 12 to 23, and FLblDest moves from 12 to 24.
    std::rotate(FControls.begin() + At, FControls.begin() + static_cast<std::ptrdiff_t>(Before),
                FControls.end());
    // For two people Below is 144, which gives exactly the positions of LayoutForPassphrases: 146
    // for the destination label and 262 for the height. Each further person adds 30.
    const int Below = RowTop + static_cast<int>(N) * RowStep;
    FLblDest->Bounds.Top = Below + 2;
    FEdDest->Bounds.Top = Below + 20;
    FBtnBrowseDest->Bounds.Top = Below + 19;
    FBtnExtract->Bounds.Top = Below + 58;
    FProgress->Bounds.Top = Below + 62;
    FStatus->Bounds.Top = Below + 94;
    FClientHeight = Below + 118;
}

size_t TStubForm::EnteredPeople() const {
    return static_cast<size_t>(
        std::ranges::count_if(FPeopleRows, [](const TPersonRow& P) { return P.Entered; }));
}

// For example, "2 of 5 passphrases entered, 2 needed. Press Extract."
void TStubForm::PeopleStatus() {
    const size_t Entered = EnteredPeople();
    SetStatus(std::to_string(Entered) + " of " + std::to_string(FPeopleRows.size()) +
                  " passphrases entered, " + std::to_string(FNeeded) + " needed" +
                  (Entered >= FNeeded ? ". Press Extract." : "."),
              false);
}

// Records the entry without testing the passphrase; only an empty one is refused. UpdateState then
// locks the edit, so the text used by the run is the text that was entered.
void TStubForm::PersonUnlockClick(const TControl& Sender) {
    for (size_t I = 0; I < FPeopleRows.size(); ++I) {
        TPersonRow& P = FPeopleRows[I];
        if (P.Unlock != &Sender) {
            continue;
        }
        if (P.Edit->Text.empty()) {
            SetStatus("Type the passphrase of " + P.Name + " first, then press its Unlock button.",
                      true);
            return;
        }
        P.Entered = true;
        // On to the next person who has not entered theirs, then to Extract.
        TControl* Next = FBtnExtract;
        // The search starts at the row after this one and wraps round. With four people and the
        // third just entered it tries the fourth, the first, then the second. This row comes last
        // and is skipped, as its Entered is already set.
        if (EnteredPeople() < FNeeded) {
            for (size_t J = 1; J <= FPeopleRows.size(); ++J) {
                const TPersonRow& O = FPeopleRows[(I + J) % FPeopleRows.size()];
                if (!O.Entered) {
                    Next = O.Edit;
                    break;
                }
            }
        }
        RequestFocus(Next);
        PeopleStatus();
        UpdateState();
        return;
    }
}

// Without a second passphrase row the destination moves up by 64, its label from 202 to 138.
void TStubForm::LayoutForKeyFile() {
    FLblDest->Bounds.Top = 138;
    FEdDest->Bounds.Top = 158;
    FBtnBrowseDest->Bounds.Top = 157;
    FBtnExtract->Bounds.Top = 197;
    FProgress->Bounds.Top = 201;
    FStatus->Bounds.Top = 233;
    FClientHeight = 258;
}

// Repaints at once, so the text is seen even if the caller goes straight on to long work.
// PutStatus only changes the control and leaves painting to the screen.
void TStubForm::SetStatus(const std::string& Text, bool IsError) {
    PutStatus(Text, IsError);
    FScreen.RepaintNow(*FStatus);
}

void TStubForm::PutStatus(const std::string& Text, bool IsError) {
    FStatus->Text = Text;
    FStatus->Tone = IsError ? TTextTone::ttError : TTextTone::ttNormal;
}

// Works out the state afresh from FBusy, FFound, FMode and the entered flags, so it must be called
// after a change to one of them.
void TStubForm::UpdateState() {
    const bool P = FMode == vel::lmPassphrases;
    // FEdP1 also holds the keyfile path, so an entry locks it only in passphrase mode.
    FEdP1->Enabled = !FBusy && !(P && FEntered[0]);
    FEdP2->Enabled = !FBusy && !FEntered[1];
    FBtnUnlock1->Enabled = !FBusy;
    FBtnUnlock2->Enabled = !FBusy;
    // Without this condition the buttons that the constructor hid for the other modes, or for a
    // file without a payload, would come back.
    if (P && FFound) {
        FBtnUnlock1->Visible = !FEntered[0];
        FBtnUnlock2->Visible = !FEntered[1];
    }
    FOk1->Visible = P && FEntered[0];
    FOk2->Visible = P && FEntered[1];
    FEdDest->Enabled = !FBusy;
    FBtnBrowseDest->Enabled = !FBusy;
    FBtnBrowseKey->Enabled = !FBusy;
    for (TPersonRow& Person : FPeopleRows) {
        Person.Edit->Enabled = !FBusy && !Person.Entered;
        Person.Unlock->Enabled = !FBusy;
        Person.Unlock->Visible = !Person.Entered;
        Person.Ok->Visible = Person.Entered;
    }
    // In keyfile mode Extract is ready even with an empty path; BuildKeys then asks for the
    // keyfile.
    const bool Ready =
        FMode == vel::lmPeople ? EnteredPeople() >= FNeeded : !P || (FEntered[0] && FEntered[1]);
    FBtnExtract->Enabled = FFound && !FBusy && Ready;
}

void TStubForm::UnlockClick(const TControl& Sender) {
    const size_t I = &Sender == FBtnUnlock1 ? 0 : 1;
    const TControl& Edit = I == 0 ? *FEdP1 : *FEdP2;
    if (Edit.Text.empty()) {
        SetStatus("Type the passphrase first, then press its Unlock button.", true);
        return;
    }
    FEntered[I] = true;
    // On to the next person's box, then to Extract.
    const size_t Other = 1 - I;
    RequestFocus(FEntered[Other] ? FBtnExtract : Other == 0 ? FEdP1 : FEdP2);
    if (FEntered[0] && FEntered[1]) {
        SetStatus("Both passphrases entered. Press Extract.", false);
    } else if (FEntered[0]) {
        SetStatus("First passphrase entered. Waiting for the second person.", false);
    } else {
        SetStatus("Second passphrase entered. Waiting for the first person.", false);
    }
    UpdateState();
}

void TStubForm::BrowseKeyClick(const TControl&) {
    ui::TFileDialogOptions Options;
    Options.Title = "Choose the keyfile";
    Options.Filter = KeyFileFilter;
    const std::optional<std::string> Path = FScreen.OpenFileDialog(Options);
    if (Path) {
        FEdP1->Text = plat::ShownPath(*Path);
    }
}

void TStubForm::BrowseDestClick(const TControl&) {
    std::string Start;
    const std::string Typed = ui::ExpandHome(FEdDest->Text.Str());
    // What is typed serves as the starting folder only if it is an existing directory; otherwise
    // the dialog gets an empty start.
    if (!Typed.empty() && plat::KindOfPath(Typed) == plat::TDirKind::dkDirectory) {
        Start = Typed;
    }
    const std::optional<std::string> Folder =
        FScreen.PickFolderDialog("Extract to which folder?", Start);
    if (Folder) {
        FEdDest->Text = plat::ShownPath(*Folder);
    }
}

void TStubForm::ExtractClick(const TControl&) {
    // Cleared first, so that afterwards it holds either the failure of this run or null. Problems
    // met before the run starts, such as a missing folder or keyfile, go only to the status line.
    FLastFailure = nullptr;
    const std::string Dest = ui::ExpandHome(plat::TrimText(FEdDest->Text));
    if (Dest.empty()) {
        SetStatus("Choose a folder to extract to.", true);
        return;
    }
    std::optional<vel::TVelKeys> Keys = BuildKeys();
    if (!Keys) {
        return;
    }
    // RunPayload finishes before it returns, so both functions may capture locals by reference.
    // The keys are moved out, which is fine because the work is called once.
    RunPayload(
        [&](plat::TStream& Own, const vel::TVelProgress& Progress) {
            try {
                vel::ExtractPayload(Own, Dest, std::move(*Keys), FOverwrite, Progress);
            } catch (const vel::EVelDamagedPartWay& E) {
                // Thrown again with the count of whole files and the folder in its text, since
                // RunPayload shows nothing but the message.
                throw vel::EVelDamaged(std::string(E.what()) + ". " +
                                       WholeBeforeDamage(E.FilesWhole(), Dest));
            }
        },
        [&] {
            SetStatus("Done. Files extracted to " + plat::ShownPath(Dest), false);
            FScreen.OpenFolder(Dest);
        });
}

// Goes the same way as ExtractClick but gives the entries to Visit and needs no destination. The
// result is true only if the run got as far as its Done step. On false, the reason is in the
// status line, and FLastFailure is set if the run itself failed.
bool TStubForm::WalkPayload(const vel::TVelEntryVisit& Visit) {
    FLastFailure = nullptr;
    std::optional<vel::TVelKeys> Keys = BuildKeys();
    if (!Keys) {
        return false;
    }
    bool Walked = false;
    RunPayload(
        [&](plat::TStream& Own, const vel::TVelProgress& Progress) {
            vel::WalkPayload(Own, std::move(*Keys), Visit, Progress);
        },
        [&] {
            // Emptied so that a report of a passphrase that did not match, appended by RunPayload,
            // stands alone.
            SetStatus("", false);
            Walked = true;
        });
    return Walked;
}

// None means that the reason is already in the status line, including when loading or deriving the
// keys threw. Keys that are returned have not yet been tried on the payload.
std::optional<vel::TVelKeys> TStubForm::BuildKeys() {
    vel::TVelKeys Keys;
    try {
        if (FMode == vel::lmPeople) {
            std::vector<std::string_view> Passes;
            for (const TPersonRow& Person : FPeopleRows) {
                // People who have not pressed Unlock get an empty entry, even if something is
                // typed in their box. Leaving them out would shift the positions, and an index
                // would no longer name the right row.
                Passes.push_back(Person.Entered ? Person.Edit->Text.View() : std::string_view());
            }
            Keys = vel::KeysFromPeople(Passes);
            FWrongRows.clear();
            // Set after the assignment above, which would have replaced it. The rows are only
            // collected here and reported once the run has succeeded; the clear drops any left
            // over from a run that failed.
            Keys.WrongPerson = [this](size_t Row) { FWrongRows.push_back(Row); };
        } else if (FMode == vel::lmPassphrases) {
            if (FEdP1->Text.empty() || FEdP2->Text.empty()) {
                SetStatus("Both passphrases are needed.", true);
                return std::nullopt;
            }
            Keys = vel::KeysFromPassphrases(FEdP1->Text, FEdP2->Text);
        } else {
            // Only a regular file counts: opening a FIFO or a device would
            // hang the window or read without end.
            const std::string KeyPath = ui::ExpandHome(FEdP1->Text.Str());
            if (KeyPath.empty()) {
                SetStatus("Choose the keyfile.", true);
                return std::nullopt;
            }
            if (const std::string Problem = vel::KeyFilePathProblem(KeyPath); !Problem.empty()) {
                SetStatus(Problem, true);
                return std::nullopt;
            }
            Keys.Mode = vel::lmKeyFile;
            Keys.KeyFile = vel::LoadKeyFile(KeyPath);
        }
    } catch (const std::exception& E) {
        SetStatus(E.what(), true);
        return std::nullopt;
    }
    return Keys;
}

// Runs Work on the program's own file, and Done only if Work did not throw. Exceptions caught
// below become a status text and FLastFailure instead of reaching the caller.
void TStubForm::RunPayload(const TPayloadWork& Work, const std::function<void()>& Done) {
    // A Yes to stopping or a request to close belongs to one run; left set, it would stop this one
    // at its first progress report.
    FStopAsked = false;
    FCloseAfterStop = false;
    SetBusy(true);
    // Leaves the busy state at the end of the run on every path.
    struct TEndBusy {
        TStubForm& Form;
        ~TEndBusy() { Form.SetBusy(false); }
    } const EndBusy{*this};
    // EndBusy is destroyed after the handlers below have run, so its call to UpdateState sees the
    // entries already cleared and unlocks the edits again.
    try {
        SetStatus("Unlocking...", false);
        FProgress->Position = 0;
        FScreen.ProcessMessages();
        {
            // A signal during the run stops it with the clean-up of a
            // failure, then ends the program as the signal asks; so does the
            // user's Yes to stopping it.
            const plat::TStopOnSignals Stop;
            TReadCounter Own(FScreen.OwnFile());
            Work(Own, [this, &Own](int64_t Written, int64_t) {
                // Turns a file position into bytes of payload read: with the payload at 1000 and
                // the reader at 1500, this is 500.
                ExtractProgress(Written, Own.At() - FOffset);
            });
        }
        StopProgress(FProgress->Max);
        // After a success the entries are wiped before Done reports, so another run needs them
        // typed again.
        ForgetEntries();
        Done();
        for (const size_t Row : FWrongRows) {
            // Told after the run's own report: the data came out with others.
            SetStatus(FStatus->Text.Str() + (FStatus->Text.empty() ? "" : " ") +
                          "The passphrase of " + FPeopleRows.at(Row).Name +
                          " did not match; it was cleared.",
                      false);
        }
        FWrongRows.clear();
    } catch (const vel::EVelWrongKey&) {
        // Keeps the exception itself, type included, as the status line holds only its text.
        FLastFailure = std::current_exception();
        StopProgress(0);
        if (FMode == vel::lmPeople) {
            ForgetEntries();
            // A request and not a direct move, because the edit is still disabled until EndBusy
            // ends the busy state.
            RequestFocus(FPeopleRows.front().Edit);
            SetStatus("Wrong passphrases. Each person must enter theirs again.", true);
        } else if (FMode == vel::lmPassphrases) {
            ForgetEntries();
            RequestFocus(FEdP1);
            SetStatus("Wrong passphrases. Both people must enter theirs again.", true);
        } else {
            // The path is left in place, so that it can be corrected.
            SetStatus("Wrong keyfile.", true);
        }
    } catch (const std::exception& E) {
        // Other failures keep the entries, so Extract can be pressed again without typing the
        // passphrases anew.
        FLastFailure = std::current_exception();
        StopProgress(0);
        SetStatus(E.what(), true);
    }
}

void TStubForm::StopProgress(int Position) {
    FProgress->Position = Position;
}

// Both edits emptied (their old texts wiped) and neither person counted as entered.
void TStubForm::ForgetEntries() {
    // In keyfile mode this empties the path, as FEdP1 serves for both. UpdateState is not called
    // here; the end of the busy state does that.
    FEdP1->Text.Clear();
    FEdP2->Text.Clear();
    FEntered = {false, false};
    for (TPersonRow& Person : FPeopleRows) {
        Person.Edit->Text.Clear();
        Person.Entered = false;
    }
}

void TStubForm::SetBusy(bool Value) {
    FBusy = Value;
    FScreen.SetBusyCursor(Value);
    UpdateState();
}

// Called by the run as it goes. It is also where the screen gets to handle events meanwhile, so a
// request to close or stop is noticed only at these calls.
void TStubForm::ExtractProgress(int64_t Done, int64_t PayloadRead) {
    // Shown at the screen's next pass, not painted at once: the run reports
    // every block.
    PutStatus("Extracting... " + SizeText(Done), false);
    // The bar shows how much of the payload has been read.
    if (FLen > 0) {
        // The reader can stand before the payload, which makes the difference negative; the clamp
        // keeps the bar within its range. The test of FLen above prevents a division by zero.
        const int64_t Read = std::clamp<int64_t>(PayloadRead, 0, FLen);
        // Multiplied in 64 bits before dividing: with a range of 0 to 100, 500 of 2000 bytes gives
        // 25, while dividing first would give 0.
        FProgress->Position =
            FProgress->Min + static_cast<int>(Read * (FProgress->Max - FProgress->Min) / FLen);
    }
    FScreen.ProcessRunMessages();
    // The answer to "Stop unlocking?" comes while events are processed.
    if (FStopAsked) {
        // FStopAsked stays set until the next run begins, so the request is repeated at each later
        // report for as long as this run goes on.
        plat::RequestStop();
    }
}

} // namespace stub
