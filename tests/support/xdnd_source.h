// A drag source of our own over a second X connection: it drops on a window
// by the XDND protocol, step by step, each step waiting for the target's
// reply, so a test needs no pointer, no window manager and no fixed wait.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qvel_test {

class TXdndSource {
public:
    // What the drop offers: type name -> the bytes handed over for it, in the
    // order of the map's keys.
    using TOffer = std::map<std::string, std::string>;

    struct TResult {
        bool Accepted = false;  // the target's status took the drop
        bool Finished = false;  // the target said it is done
        bool Succeeded = false; // ... and that the drop worked
        std::string Taken;      // the type the target asked for
        std::string Error;      // empty when every reply came
    };

    TXdndSource() : FDisplay(XOpenDisplay(nullptr)) {
        if (FDisplay != nullptr) {
            FWindow =
                XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, 0);
            XSelectInput(FDisplay, FWindow, PropertyChangeMask);
        }
    }
    ~TXdndSource() {
        if (FDisplay != nullptr) {
            XDestroyWindow(FDisplay, FWindow);
            XCloseDisplay(FDisplay);
        }
    }
    TXdndSource(const TXdndSource&) = delete;
    TXdndSource& operator=(const TXdndSource&) = delete;

    // Drops Offer at the root position (X, Y), over the toplevel Target:
    // Enter, Position, the status awaited, Drop, the data given when asked
    // for, the finish awaited. Each wait gives up after Bound.
    TResult Drop(Window Target, int X, int Y, const TOffer& Offer,
                 std::chrono::milliseconds Bound = std::chrono::seconds(10)) {
        TResult R;
        if (FDisplay == nullptr) {
            R.Error = "no second connection to the display";
            return R;
        }
        const Atom Selection = Intern("XdndSelection");
        XSetSelectionOwner(FDisplay, Selection, FWindow, CurrentTime);
        if (XGetSelectionOwner(FDisplay, Selection) != FWindow) {
            R.Error = "the drag selection could not be taken";
            return R;
        }
        std::vector<Atom> Types;
        for (const auto& Item : Offer) {
            Types.push_back(Intern(Item.first.c_str()));
        }
        XChangeProperty(FDisplay, FWindow, Intern("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(Types.data()),
                        static_cast<int>(Types.size()));
        const long Version = std::min(AwareVersion(Target), 5L);
        if (Version < 3) {
            R.Error = "the window is not a drop target";
            return R;
        }
        Send(Target, "XdndEnter",
             {static_cast<long>(FWindow), (Version << 24) | (Types.size() > 3 ? 1 : 0),
              Types.size() > 0 ? static_cast<long>(Types[0]) : 0,
              Types.size() > 1 ? static_cast<long>(Types[1]) : 0,
              Types.size() > 2 ? static_cast<long>(Types[2]) : 0});
        Send(Target, "XdndPosition",
             {static_cast<long>(FWindow), 0, (static_cast<long>(X) << 16) | (Y & 0xFFFF),
              CurrentTime, static_cast<long>(Intern("XdndActionCopy"))});
        XEvent E;
        if (!WaitFor(Bound, E, [&](const XEvent& Ev) { return IsMessage(Ev, "XdndStatus"); })) {
            R.Error = "no status reply to the position";
            return R;
        }
        R.Accepted = (E.xclient.data.l[1] & 1) != 0;
        if (!R.Accepted) {
            Send(Target, "XdndLeave", {static_cast<long>(FWindow), 0, 0, 0, 0});
            XFlush(FDisplay);
            return R;
        }
        Send(Target, "XdndDrop", {static_cast<long>(FWindow), 0, CurrentTime, 0, 0});
        const bool Done = WaitFor(Bound, E, [&](const XEvent& Ev) {
            if (Ev.type == SelectionRequest) {
                R.Taken = Answer(Ev.xselectionrequest, Offer);
                return false;
            }
            return IsMessage(Ev, "XdndFinished");
        });
        if (!Done) {
            R.Error = "no finish after the drop";
            return R;
        }
        R.Finished = true;
        R.Succeeded = Version < 5 || (E.xclient.data.l[1] & 1) != 0;
        return R;
    }

private:
    Atom Intern(const char* Name) const { return XInternAtom(FDisplay, Name, False); }

    long AwareVersion(Window W) const {
        Atom Type = None;
        int Format = 0;
        unsigned long Count = 0;
        unsigned long After = 0;
        unsigned char* Data = nullptr;
        long Version = 0;
        if (XGetWindowProperty(FDisplay, W, Intern("XdndAware"), 0, 1, False, XA_ATOM, &Type,
                               &Format, &Count, &After, &Data) == Success &&
            Data != nullptr && Count == 1 && Format == 32) {
            Version = static_cast<long>(*reinterpret_cast<Atom*>(Data));
        }
        if (Data != nullptr) {
            XFree(Data);
        }
        return Version;
    }

    void Send(Window Target, const char* Message, std::array<long, 5> Data) {
        XEvent E{};
        E.xclient.type = ClientMessage;
        E.xclient.window = Target;
        E.xclient.message_type = Intern(Message);
        E.xclient.format = 32;
        for (size_t I = 0; I < Data.size(); ++I) {
            E.xclient.data.l[I] = Data[I];
        }
        XSendEvent(FDisplay, Target, False, NoEventMask, &E);
        XFlush(FDisplay);
    }

    bool IsMessage(const XEvent& E, const char* Message) const {
        return E.type == ClientMessage && E.xclient.message_type == Intern(Message);
    }

    // Hands the bytes of the asked type to the requestor; a type not offered
    // is refused, as the protocol says, with no property.
    std::string Answer(const XSelectionRequestEvent& Q, const TOffer& Offer) {
        char* Name = XGetAtomName(FDisplay, Q.target);
        const std::string Type = Name != nullptr ? Name : "";
        if (Name != nullptr) {
            XFree(Name);
        }
        XEvent Reply{};
        Reply.xselection.type = SelectionNotify;
        Reply.xselection.requestor = Q.requestor;
        Reply.xselection.selection = Q.selection;
        Reply.xselection.target = Q.target;
        Reply.xselection.time = Q.time;
        Reply.xselection.property = None;
        const auto Found = Offer.find(Type);
        if (Found != Offer.end()) {
            const Atom Property = Q.property != None ? Q.property : Q.target;
            XChangeProperty(FDisplay, Q.requestor, Property, Q.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(Found->second.data()),
                            static_cast<int>(Found->second.size()));
            Reply.xselection.property = Property;
        }
        XSendEvent(FDisplay, Q.requestor, False, NoEventMask, &Reply);
        XFlush(FDisplay);
        return Type;
    }

    // Reads events until one is Wanted, or Bound has passed.
    template <class TWanted>
    bool WaitFor(std::chrono::milliseconds Bound, XEvent& E, TWanted Wanted) {
        const auto End = std::chrono::steady_clock::now() + Bound;
        for (;;) {
            while (XPending(FDisplay) > 0) {
                XNextEvent(FDisplay, &E);
                if (Wanted(E)) {
                    return true;
                }
            }
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                End - std::chrono::steady_clock::now());
            if (Left.count() <= 0) {
                return false;
            }
            pollfd Fd{ConnectionNumber(FDisplay), POLLIN, 0};
            poll(&Fd, 1, static_cast<int>(Left.count()));
        }
    }

    Display* FDisplay;
    Window FWindow = None;
};

} // namespace qvel_test
