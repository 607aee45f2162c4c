// Files dropped onto the skin: the target side of XDND, version 5. Only a
// text/uri-list is taken, and of it the first local file; whatever else is
// offered is refused in the status reply, so the source shows it cannot drop.
#include <X11/Xatom.h>
#include <algorithm>
#include <vector>

#include "platform/bus_text.h"
#include "platform/x11.h"

namespace {

constexpr long xdnd_version = 5;

struct Atoms {
    Atom aware, enter, position, status, leave, drop, finished, selection, type_list, action_copy, uri_list,
        property;
};
Atoms atoms{};

// The drag in progress over the skin.
Window source = 0;
bool offered = false; // the source offers a text/uri-list

void Send(Atom type, long accepted, Atom action) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = x11::display;
    event.xclient.window = source;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x11::windows[skin_window].id);
    event.xclient.data.l[1] = accepted;
    if (type == atoms.status) {
        // Bit 1: positions keep coming, so no rectangle to stay quiet in.
        event.xclient.data.l[1] |= 2;
        event.xclient.data.l[4] = static_cast<long>(action);
    } else {
        event.xclient.data.l[2] = static_cast<long>(action);
    }
    XSendEvent(x11::display, source, False, NoEventMask, &event);
    XFlush(x11::display);
}

void Finish(bool accepted) {
    Send(atoms.finished, accepted ? 1 : 0, accepted ? atoms.action_copy : None);
    source = 0;
    offered = false;
}

std::vector<Atom> Offered_Types(const XClientMessageEvent& enter) {
    std::vector<Atom> types;
    if (!(enter.data.l[1] & 1)) {
        for (int i = 2; i <= 4; ++i)
            if (enter.data.l[i]) types.push_back(static_cast<Atom>(enter.data.l[i]));
        return types;
    }
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x11::display, source, atoms.type_list, 0, 1024, False, XA_ATOM, &type, &format,
                           &count, &left, &data) == Success &&
        data && format == 32) {
        const auto* list = reinterpret_cast<const unsigned long*>(data);
        types.assign(list, list + count);
    }
    if (data) XFree(data);
    return types;
}

void On_Message(const XClientMessageEvent& message) {
    const auto from = static_cast<Window>(message.data.l[0]);
    if (message.message_type == atoms.enter) {
        source = from;
        const std::vector<Atom> types = Offered_Types(message);
        offered = message.data.l[1] >> 24 >= 2 &&
                  std::find(types.begin(), types.end(), atoms.uri_list) != types.end();
        return;
    }
    if (from != source || !source) return;
    if (message.message_type == atoms.position) {
        Send(atoms.status, offered ? 1 : 0, offered ? atoms.action_copy : None);
    } else if (message.message_type == atoms.leave) {
        source = 0;
        offered = false;
    } else if (message.message_type == atoms.drop) {
        if (!offered) {
            Finish(false);
            return;
        }
        XConvertSelection(x11::display, atoms.selection, atoms.uri_list, atoms.property,
                          x11::windows[skin_window].id, static_cast<Time>(message.data.l[2]));
        XFlush(x11::display);
    }
}

// The list's first entry that names a local file; comments start with '#'.
std::string First_File(const std::string& list) {
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') {
            const std::string file = File_Of_Uri(line);
            if (!file.empty()) return file;
        }
        start = end + 1;
    }
    return {};
}

void On_Selection(const XSelectionEvent& selection) {
    if (!source || selection.selection != atoms.selection) return;
    std::string list;
    if (selection.property != None) {
        Atom type;
        int format;
        unsigned long count, left;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x11::display, x11::windows[skin_window].id, selection.property, 0, 64 * 1024,
                               True, AnyPropertyType, &type, &format, &count, &left, &data) == Success &&
            data && format == 8)
            list.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
    }
    const std::string file = First_File(list);
    if (!file.empty()) x11::Ask({Desktop_Request::open, file});
    Finish(!file.empty());
}

} // namespace

namespace x11 {

void Accept_Drops() {
    Display* display = x11::display;
    const Window skin = windows[skin_window].id;
    if (!display || !skin) return;
    const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    atoms = {atom("XdndAware"),    atom("XdndEnter"),      atom("XdndPosition"),  atom("XdndStatus"),
             atom("XdndLeave"),    atom("XdndDrop"),       atom("XdndFinished"),  atom("XdndSelection"),
             atom("XdndTypeList"), atom("XdndActionCopy"), atom("text/uri-list"), atom("KORVELT_DROP")};
    XChangeProperty(display, skin, atoms.aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&xdnd_version), 1);
    XFlush(display);
}

bool Handle_Drop(const XEvent& event) {
    if (!atoms.aware) return false;
    if (event.type == SelectionNotify) {
        On_Selection(event.xselection);
        return true;
    }
    if (event.type != ClientMessage) return false;
    const Atom type = event.xclient.message_type;
    if (type != atoms.enter && type != atoms.position && type != atoms.leave && type != atoms.drop)
        return false;
    On_Message(event.xclient);
    return true;
}

} // namespace x11
