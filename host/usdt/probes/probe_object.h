/*
 * One object of the host as vetl-probes reads it from a file: its USDT notes
 * and, where it has one of a version this reader knows, the probe section
 * (probe_section.h). Read with no library, so that the command links
 * statically.
 */
#ifndef VETL_PROBES_PROBE_OBJECT_H
#define VETL_PROBES_PROBE_OBJECT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "probe_section.h"

namespace vetlprobes {

// One .note.stapsdt note, its addresses turned into file offsets.
struct ProbeNote {
    std::string provider;
    std::string name;
    std::string operands;          // "-8@%rdi 8@%rsi"
    uint64_t pcOffset = 0;         // the probe point's file offset
    uint64_t semaphoreOffset = 0;  // 0 without a semaphore
};

struct ProbeObject {
    uint16_t machine = 0;  // e_machine
    std::vector<ProbeNote> notes;
    bool hasSection = false;  // a probe section this reader knows, as many sites as notes
    usdt::ProbeSection section;
    std::string sectionProblem;  // why there is none, "" when there is
};

// Reads the object from an open descriptor; false with the reason.
bool readProbeObject(int fd, ProbeObject *object, std::string *error);

}  // namespace vetlprobes

#endif
