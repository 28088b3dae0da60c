#pragma once
// The atoms of one X connection by name, each asked of the server once: the thread queue's
// connection and the web views' own use it alike. Not locked: each connection keeps its own cache
// and asks from the one thread that owns that connection.

#include <X11/Xlib.h>

#include <map>
#include <string>

namespace Platform::Detail
{

class XAtomCache
{
public:
    ::Atom Intern(::Display* display, const char* name)
    {
        auto it = m_atoms.find(name);
        if (it != m_atoms.end())
            return it->second;
        ::Atom atom = XInternAtom(display, name, False);
        m_atoms.emplace(name, atom);
        return atom;
    }
    // For a connection closed: its atoms mean nothing to the next one.
    void Clear() { m_atoms.clear(); }

private:
    std::map<std::string, ::Atom> m_atoms;
};

} // namespace Platform::Detail
