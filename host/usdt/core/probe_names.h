/*
 * Names as tracers see them: the test of what a tracer can address, and the
 * reduction of a name to the characters a symbol or a file name may hold.
 * Names are real UTF-8, as text_codec.h makes them from Java's UTF-16.
 */
#ifndef VETL_USDT_PROBE_NAMES_H
#define VETL_USDT_PROBE_NAMES_H

#include <string>

namespace usdt {

// Why a provider or probe name cannot be addressed by a tracer, or null when it can.
const char *nameProblem(const std::string &utf8);

// Every byte outside [A-Za-z0-9_] becomes '_'.
std::string symbolPart(const std::string &utf8);

// Every byte outside [A-Za-z0-9._-] becomes '_'.
std::string fileNamePart(const std::string &utf8);

}  // namespace usdt

#endif
