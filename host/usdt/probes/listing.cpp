#include "listing.h"

#include <elf.h>
#include <fnmatch.h>
#include <stdio.h>

#include <map>
#include <utility>

namespace vetlprobes {

namespace {

// A note's operands, "-8@%rdi 8@[x29, 16]", one by one.
std::vector<std::string> splitOperands(const std::string &operands) {
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;
    for (char character : operands) {
        depth += character == '[' ? 1 : character == ']' ? -1 : 0;
        if (character == ' ' && depth == 0) {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += character;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

const char *kindWord(uint8_t kind) {
    switch (kind) {
        case usdt::kSignedInteger:
            return "signed";
        case usdt::kUnsignedInteger:
            return "unsigned";
        case usdt::kFloatBits:
            return "float-bits";
        case usdt::kDoubleBits:
            return "double-bits";
        case usdt::kTextPointer:
            return "text";
        default:
            return "unknown";
    }
}

// The parameters of a site: from the section, else one per operand, its
// kind from the operand's sign.
std::vector<usdt::JavaParameter> parametersOf(const ProbeObject &object, size_t site) {
    if (object.hasSection) {
        return object.section.sites[site].java.parameters;
    }
    std::vector<usdt::JavaParameter> parameters;
    for (const std::string &operand : splitOperands(object.notes[site].operands)) {
        usdt::JavaParameter parameter;
        parameter.kind = operand[0] == '-' ? usdt::kSignedInteger : usdt::kUnsignedInteger;
        parameters.push_back(parameter);
    }
    return parameters;
}

std::string argumentText(size_t index, const usdt::JavaParameter &parameter) {
    std::string text =
        "arg" + std::to_string(index) + " " + (parameter.type.empty() ? kindWord(parameter.kind) : parameter.type);
    if (!parameter.name.empty()) {
        text += " " + parameter.name;
    }
    if (!parameter.type.empty() && parameter.kind == usdt::kTextPointer) {
        text += " (text)";
    } else if (!parameter.type.empty() && (parameter.kind == usdt::kFloatBits || parameter.kind == usdt::kDoubleBits)) {
        text += " (raw bits)";
    }
    return text;
}

std::string shownPath(const MappedObject &mapped) {
    return mapped.path + (mapped.memoryFile ? " (memory file " + mapped.mappedAs + ")" : "");
}

std::string providerOf(const ProbeObject &object) {
    if (object.hasSection) {
        return object.section.provider;
    }
    return object.notes.empty() ? "" : object.notes[0].provider;
}

std::string json(const std::string &text) {
    std::string quoted = "\"";
    for (unsigned char character : text) {
        switch (character) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (character < 0x20) {
                    char escaped[8];
                    snprintf(escaped, sizeof escaped, "\\u%04x", character);
                    quoted += escaped;
                } else {
                    quoted += static_cast<char>(character);
                }
        }
    }
    return quoted + "\"";
}

bool matches(const ProbePattern &pattern, const ProbeNote &note) {
    return fnmatch(pattern.provider.c_str(), note.provider.c_str(), 0) == 0 &&
           fnmatch(pattern.probe.c_str(), note.name.c_str(), 0) == 0;
}

// Each distinct file once, in the order of the scan: a file that several
// processes map (one object directory shared) is one, named by the path that
// outlives any one of them where there is such (not through /proc).
template <typename Visit>
void forEachFile(const ScanResult &scan, Visit visit) {
    std::vector<const MappedObject *> files;
    std::map<std::pair<dev_t, ino_t>, size_t> indexOf;
    for (const ScannedProcess &process : scan.processes) {
        for (const MappedObject &mapped : process.objects) {
            auto found = indexOf.emplace(std::make_pair(mapped.device, mapped.inode), files.size());
            if (found.second) {
                files.push_back(&mapped);
            } else if (files[found.first->second]->path.compare(0, 6, "/proc/") == 0 &&
                       mapped.path.compare(0, 6, "/proc/") != 0) {
                files[found.first->second] = &mapped;
            }
        }
    }
    for (const MappedObject *mapped : files) {
        visit(*mapped);
    }
}

// What the kernel takes as a group or event name, as the jar's Objects
// command makes it: a C identifier, within the kernel's 63 bytes, room left
// for a suffix.
constexpr size_t kEventNameLength = 63;
std::string eventPart(const std::string &name, size_t bound) {
    std::string part;
    for (char character : name) {
        const bool plain = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                           (character >= '0' && character <= '9') || character == '_';
        part += plain ? character : '_';
    }
    if (part.empty() || (part[0] >= '0' && part[0] <= '9')) {
        part.insert(0, 1, '_');
    }
    return part.substr(0, bound);
}

}  // namespace

// A note operand as uprobe_events fetches it: "-8@%rdi" is "%di:s64",
// "-8@16(%rbp)" "+16(%bp):s64", "8@x1" "%x1:u64", "-8@[x29, 16]" "+16(%x29):s64";
// text is read where the word points: "+0(%si):string".
std::string fetchOf(const std::string &operand, bool text) {
    const size_t at = operand.find('@');
    if (at == std::string::npos) {
        return "";
    }
    const std::string type = operand[0] == '-' ? ":s64" : ":u64";
    const std::string place = operand.substr(at + 1);
    std::string fetch;
    auto registerName = [](std::string name) {
        if (!name.empty() && name[0] == '%') {
            name = name.substr(1);
        }
        // x86-64's 64-bit names as the kernel's pt_regs names them.
        if (name.size() == 3 && name[0] == 'r' && name != "r8" && name != "r9") {
            name = name.substr(1);
        }
        return "%" + name;
    };
    if (place.size() > 1 && place[0] == '[') {
        const size_t comma = place.find(',');
        const size_t close = place.find(']');
        if (comma == std::string::npos || close == std::string::npos || close < comma) {
            return "";
        }
        std::string offset = place.substr(comma + 1, close - comma - 1);
        offset.erase(0, offset.find_first_not_of(' '));
        fetch = "+" + offset + "(" + registerName(place.substr(1, comma - 1)) + ")";
    } else if (place.find('(') != std::string::npos) {
        const size_t open = place.find('(');
        const size_t close = place.find(')', open);
        if (close == std::string::npos) {
            return "";
        }
        fetch = "+" + place.substr(0, open) + "(" + registerName(place.substr(open + 1, close - open - 1)) + ")";
    } else {
        fetch = registerName(place);
    }
    return text ? "+0(" + fetch + "):string" : fetch + type;
}

std::string listText(const ScanResult &scan) {
    std::string out;
    for (const ScannedProcess &process : scan.processes) {
        out += "pid " + std::to_string(process.pid) + " (" + process.command + "), pid " +
               std::to_string(process.namespacePid) + " in its namespace, cgroup " +
               (process.cgroup.empty() ? "unknown" : process.cgroup) + "\n";
        for (const MappedObject &mapped : process.objects) {
            const ProbeObject &object = mapped.object;
            out += "  provider " + providerOf(object) + "  " + shownPath(mapped) + "\n";
            if (!object.hasSection) {
                out += "    (" + object.sectionProblem + ": names and kinds from the notes alone)\n";
            }
            for (size_t site = 0; site < object.notes.size(); site++) {
                const std::vector<usdt::JavaParameter> parameters = parametersOf(object, site);
                std::string line = "    " + object.notes[site].name + "(";
                for (size_t index = 0; index < parameters.size(); index++) {
                    line += (index > 0 ? ", " : "") + argumentText(index, parameters[index]);
                }
                line += ")";
                if (object.hasSection) {
                    const usdt::ProbeSectionSite &described = object.section.sites[site];
                    if (!described.java.interfaceName.empty()) {
                        line += "  " + described.java.interfaceName + "." + described.java.method;
                    }
                    if (!described.function.empty()) {
                        line += "  function " + described.function;
                    }
                }
                out += line + "\n";
            }
        }
    }
    return out;
}

std::string listJson(const ScanResult &scan) {
    std::string out = "{\"processes\":[";
    for (size_t processIndex = 0; processIndex < scan.processes.size(); processIndex++) {
        const ScannedProcess &process = scan.processes[processIndex];
        out += std::string(processIndex > 0 ? "," : "") + "\n {\"pid\":" + std::to_string(process.pid) +
               ",\"namespacePid\":" + std::to_string(process.namespacePid) + ",\"command\":" + json(process.command) +
               ",\"cgroup\":" + json(process.cgroup) + ",\"objects\":[";
        for (size_t objectIndex = 0; objectIndex < process.objects.size(); objectIndex++) {
            const MappedObject &mapped = process.objects[objectIndex];
            const ProbeObject &object = mapped.object;
            out += std::string(objectIndex > 0 ? "," : "") + "\n  {\"provider\":" + json(providerOf(object)) +
                   ",\"path\":" + json(mapped.path) + ",\"mappedAs\":" + json(mapped.mappedAs) +
                   ",\"memoryFile\":" + (mapped.memoryFile ? "true" : "false") +
                   ",\"probeSection\":" + (object.hasSection ? std::to_string(usdt::kProbeSectionVersion) : "null") +
                   ",\"probes\":[";
            for (size_t site = 0; site < object.notes.size(); site++) {
                const usdt::ProbeSectionSite *described = object.hasSection ? &object.section.sites[site] : nullptr;
                out += std::string(site > 0 ? "," : "") + "\n   {\"name\":" + json(object.notes[site].name) +
                       ",\"operands\":" + json(object.notes[site].operands);
                if (described != nullptr) {
                    out += ",\"function\":" + json(described->function) +
                           ",\"interface\":" + json(described->java.interfaceName) +
                           ",\"method\":" + json(described->java.method) +
                           ",\"descriptor\":" + json(described->java.descriptor);
                }
                out += ",\"arguments\":[";
                const std::vector<usdt::JavaParameter> parameters = parametersOf(object, site);
                for (size_t index = 0; index < parameters.size(); index++) {
                    out += std::string(index > 0 ? "," : "") + "{\"kind\":" + json(kindWord(parameters[index].kind)) +
                           ",\"type\":" + json(parameters[index].type) + ",\"name\":" + json(parameters[index].name) +
                           "}";
                }
                out += "]}";
            }
            out += "]}";
        }
        out += "]}";
    }
    out += "],\n\"problems\":[";
    for (size_t index = 0; index < scan.problems.size(); index++) {
        const ScanProblem &problem = scan.problems[index];
        out += std::string(index > 0 ? "," : "") + "\n {\"pid\":" + std::to_string(problem.pid) +
               ",\"command\":" + json(problem.command) + ",\"what\":" + json(problem.what) +
               ",\"reason\":" + json(problem.reason) + "}";
    }
    return out + "]}\n";
}

bool parsePattern(const std::string &text, ProbePattern *pattern) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
        text.find(':', colon + 1) != std::string::npos) {
        return false;
    }
    pattern->provider = text.substr(0, colon);
    pattern->probe = text.substr(colon + 1);
    return true;
}

std::string attachList(const ScanResult &scan, const ProbePattern &pattern) {
    std::string out;
    forEachFile(scan, [&](const MappedObject &mapped) {
        for (const ProbeNote &note : mapped.object.notes) {
            if (matches(pattern, note)) {
                out += std::string(out.empty() ? "" : ",\n") + "usdt:" + mapped.path + ":" + pattern.provider + ":" +
                       pattern.probe;
                return;
            }
        }
    });
    return out;
}

std::string perfEvents(const ScanResult &scan, const ProbePattern &pattern) {
    std::string out;
    std::map<std::string, int> named;
    forEachFile(scan, [&](const MappedObject &mapped) {
        for (const ProbeNote &note : mapped.object.notes) {
            if (!matches(pattern, note)) {
                continue;
            }
            const std::string group = ("sdt_" + eventPart(note.provider, kEventNameLength)).substr(0, kEventNameLength);
            std::string event = group + "/" + eventPart(note.name, kEventNameLength - 4);
            const int count = ++named[event];
            event += count > 1 ? "_" + std::to_string(count) : "";
            char offsets[64];
            snprintf(offsets, sizeof offsets, ":0x%llx", static_cast<unsigned long long>(note.pcOffset));
            std::string line = "p:" + event + " " + mapped.path + offsets;
            if (note.semaphoreOffset != 0) {
                snprintf(offsets, sizeof offsets, "(0x%llx)", static_cast<unsigned long long>(note.semaphoreOffset));
                line += offsets;
            }
            const std::vector<std::string> operands = splitOperands(note.operands);
            const size_t site = static_cast<size_t>(&note - mapped.object.notes.data());
            const std::vector<usdt::JavaParameter> parameters = parametersOf(mapped.object, site);
            for (size_t index = 0; index < operands.size(); index++) {
                const bool text = index < parameters.size() && parameters[index].kind == usdt::kTextPointer;
                line += " arg" + std::to_string(index + 1) + "=" + fetchOf(operands[index], text);
            }
            out += line + "\n";
        }
    });
    return out;
}

std::string problemsText(const ScanResult &scan) {
    std::map<std::string, std::string> unreadMaps;  // by reason, the processes
    std::map<std::string, size_t> unreadCounts;
    std::string out;
    for (const ScanProblem &problem : scan.problems) {
        const std::string who = problem.pid != 0 ? "pid " + std::to_string(problem.pid) +
                                                       (problem.command.empty() ? "" : " (" + problem.command + ")")
                                                 : "";
        if (problem.pid != 0 && problem.what == "/proc/" + std::to_string(problem.pid) + "/maps") {
            unreadMaps[problem.reason] += (unreadMaps[problem.reason].empty() ? "" : ", ") + who.substr(4);
            unreadCounts[problem.reason]++;
            continue;
        }
        out += "vetl-probes: " + (who.empty() ? "" : who + ": ") + "cannot read " + problem.what + ": " +
               problem.reason + "\n";
    }
    for (const auto &entry : unreadMaps) {
        out += "vetl-probes: cannot read the maps of " + std::to_string(unreadCounts[entry.first]) + " processes (" +
               entry.first + "), so their probes are not listed: " + entry.second + "\n";
    }
    return out;
}

}  // namespace vetlprobes
