#pragma once
#include <set>
#include <string>

// Names of the symbols a shared library defines in its dynamic symbol table
// (what another module can bind to), read from the ELF file itself.
std::set<std::string> DefinedDynamicSymbols(const std::string& path);
