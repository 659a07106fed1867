/*
 * What vetl-probes prints from a scan: the listing for people and for
 * programs (--json), bpftrace's probe list (--attach) and the lines of
 * tracefs's uprobe_events (--perf), and what could not be read.
 */
#ifndef VETL_PROBES_LISTING_H
#define VETL_PROBES_LISTING_H

#include <string>

#include "process_scan.h"

namespace vetlprobes {

std::string listText(const ScanResult &scan);
std::string listJson(const ScanResult &scan);

// A PROVIDER:PROBE specifier, each part a shell-style pattern (fnmatch).
struct ProbePattern {
    std::string provider;
    std::string probe;
};
bool parsePattern(const std::string &text, ProbePattern *pattern);

// One bpftrace probe per distinct file that has a matching probe, joined by
// ",\n"; "" when none has.
std::string attachList(const ScanResult &scan, const ProbePattern &pattern);

// uprobe_events lines, one per matching site of each distinct file, events
// named sdt_<provider>/<probe>, with _2, _3, ... where names meet, and the
// arguments arg1, arg2, ..., as the jar's Objects command prints them.
std::string perfEvents(const ScanResult &scan, const ProbePattern &pattern);

// One operand of a note as a fetch argument of uprobe_events; text reads the
// NUL-terminated string the word points to. "" for one it cannot say.
std::string fetchOf(const std::string &operand, bool text);

// The problems, one line each, those of processes whose maps could not be
// read for one reason in one line.
std::string problemsText(const ScanResult &scan);

}  // namespace vetlprobes

#endif
