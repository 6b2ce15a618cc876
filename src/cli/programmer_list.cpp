/*
 * Turns the text of a programmer list into names, and those names into attached programmers.
 * Duplicates are looked for in both steps: parsing compares the names alone, with leading zeros
 * ignored, while resolving compares the line numbers of the programmers found. The second check
 * catches what the first cannot, such as one programmer given by its line number and again by its
 * serial number.
 */
#include "cli/programmer_list.h"

#include <algorithm>
#include <ostream>
#include <sstream>

namespace cli {

namespace {

// "1" and "01" are the same line.
std::string Key(const std::string& name) {
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return name;
    // "007" gives "#7" and "000" gives "#0". A name holding anything but digits was returned
    // unchanged above.
    const size_t first = name.find_first_not_of('0');
    return "#" + (first == std::string::npos ? std::string("0") : name.substr(first));
}

}  // namespace

int ParseProgrammerList(std::ostream& err, const std::string& who, const std::string& text,
                        ProgrammerList& list) {
    // Old contents are dropped at once, but a duplicate refused below leaves the names before it
    // in `list`, so use it only after kOk.
    list = {};
    if (text == "all") {
        list.all = true;
        return kOk;
    }
    // An empty name in the list would silently narrow or widen the run.
    if (text.empty() || text.front() == ',' || text.back() == ',' ||
        text.find(",,") != std::string::npos) {
        err << who << ": --programmers " << text << " holds an empty name\n";
        return kUsage;
    }
    std::vector<std::string> keys;
    // getline yields no empty name after a final comma, so "1,2," would pass as two names without
    // the check above.
    std::stringstream names(text);
    for (std::string name; std::getline(names, name, ',');) {
        const std::string key = Key(name);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
            err << who << ": programmer " << name << " is named twice in --programmers " << text
                << "\n";
            return kUsage;
        }
        // The normalised key serves only the comparison; the name is kept as typed, for the lookup
        // and for messages.
        keys.push_back(key);
        list.names.push_back(name);
    }
    return kOk;
}

int ResolveProgrammerList(std::ostream& err, const std::string& who, const ProgrammerList& list,
                          const std::vector<FoundProgrammer>& attached,
                          std::vector<FoundProgrammer>& chosen) {
    chosen.clear();
    if (list.all) {
        if (attached.empty()) {
            err << who << ": no programmer is attached; 'kvz list' shows them\n";
            return kNoProgrammer;
        }
        chosen = attached;
        // "all" runs in order of line number, while a list of names keeps the order in which it
        // was given.
        std::sort(
            chosen.begin(), chosen.end(),
            [](const FoundProgrammer& a, const FoundProgrammer& b) { return a.line < b.line; });
        return kOk;
    }
    for (const auto& name : list.names) {
        const FoundProgrammer* p = Session::Find(attached, name);
        // One missing name refuses the whole list; `chosen` may then already hold earlier
        // programmers.
        if (!p) {
            err << who << ": no programmer " << name << " (" << attached.size()
                << " attached); 'kvz list' shows them\n";
            return kNoProgrammer;
        }
        for (const auto& taken : chosen) {
            if (taken.line == p->line) {
                err << who << ": programmer " << name << " is programmer " << p->line
                    << " again; a LIST names each programmer once\n";
                return kUsage;
            }
        }
        chosen.push_back(*p);
    }
    return kOk;
}

}  // namespace cli
